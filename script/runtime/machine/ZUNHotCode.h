// Where the script machine's hot functions go: all in one run of code ahead of the rest of
// the program's, ordered by their keys and each starting a cache line. Their addresses
// relative to one another then depend on them alone; before, a change anywhere in the
// library could shift them against the 32- and 64-byte lines and move the call and loop
// rows by several per cent with the same instructions.
#pragma once

#define ZUN_HOT_CODE(key) [[gnu::section(".text.sorted.zunhot." key), gnu::aligned(64)]]

// The same for an explicit instantiation, where a template's own section is not taken. Only
// this spelling goes between `template` and the declaration with every compiler we build with.
#define ZUN_HOT_INSTANCE(key, align)                                                             \
    __attribute__((section(".text.sorted.zunhot." key), aligned(align)))
