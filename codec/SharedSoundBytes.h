// Sample bytes that several sounds may hold at once: a sound that shares another's bytes
// keeps them alive, so that the copy never plays from freed memory.
#pragma once

#include <cstdint>

// A block of `length` bytes held once, or null when the heap has none.
std::uint8_t* AllocateSharedSoundBytes(std::uint32_t length, bool zeroFill);
// Another holder of bytes from AllocateSharedSoundBytes; null is ignored.
void RetainSharedSoundBytes(std::uint8_t* bytes);
// The last release frees the block; null is ignored.
void ReleaseSharedSoundBytes(std::uint8_t* bytes);
