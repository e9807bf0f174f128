// Address ranges of released heap chunks, their memory already given back to the system,
// kept for the next chunks: mapping and unmapping cost far more than dropping the pages.
#pragma once

#include <cstddef>

// A kept range of at least `size` bytes, committed again (its pages read as zero), with
// its length in `length`. Null when none is kept that large; `refused` tells whether one
// was, and the system refused to commit it (the range stays kept).
void* TakeKeptRange(std::size_t size, std::size_t& length, bool& refused);

// Gives the memory of a whole region from VirtualAlloc back to the system at once, and
// keeps its addresses for a later chunk while few enough are kept; else releases it.
void KeepOrReleaseRange(void* range, std::size_t length);
