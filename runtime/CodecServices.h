// What the library's start-up needs of the codecs. The codec library implements these;
// the runtime only calls them.
#pragma once

// Computes the cosine tables of the codecs' transforms; later calls do nothing.
void InitializeCosineTables();
