// The services a context offers plug-ins through its host table.
#pragma once

#include "script/runtime/object/ZUNPluginInterface.h"

// Fills every word of the table with the host's services; one set serves every context,
// each function finding its context two words in front of the table.
void FillPluginHostTable(ZUNPluginHostTable* table);
