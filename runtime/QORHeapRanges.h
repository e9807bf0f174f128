// Address ranges of released heap chunks kept for the next chunks: mapping and unmapping
// cost far more than dropping the pages. The first few megabytes keep their pages too.
#pragma once

#include <cstddef>

// A kept range of at least `size` bytes, committed again or cleared (it reads as zero), with
// its length in `length`. Null when none is kept that large; `refused` tells whether one
// was, and the system refused to commit it (the range stays kept). A caller that writes
// everything it reads passes cleared = false: a range that kept its pages then holds what
// its last user left.
void* TakeKeptRange(std::size_t size, std::size_t& length, bool& refused, bool cleared = true);
// The same, clearing (when `cleared`) only the first `size` bytes: a best fit may be far
// longer than the request. `dirtyTail` tells whether the bytes past them may hold what the
// range's last user left; the caller clears what it comes to use of them.
void* TakeKeptRangeHead(std::size_t size, std::size_t& length, bool& refused, bool cleared,
                        bool& dirtyTail);

// Keeps a whole region from VirtualAlloc for a later chunk while few enough are kept, its
// pages too while the warm budget lasts, else given back to the system; beyond the list's
// room it is released.
void KeepOrReleaseRange(void* range, std::size_t length);
