// The script library's start-up: every built class's constructor goes into the object
// factory's table, so that scripts create it by its type name.
#pragma once

// Registers the library's classes and builds their member-name tables; repeated calls
// change nothing.
void InstallScriptLibrary();
