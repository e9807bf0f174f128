/*
 * Expands the message table into an array of text pointers in row order, so that an id's number is
 * the index of its text.
 */
#include "script/runtime/object/ZUNMessages.h"

// The array takes its length from Count, and ids and texts come from the same rows, so the two
// cannot drift apart. Each element is the address of a string literal, so the array is filled
// before any code runs and its texts live as long as the program.
const char* const g_ZUNMessages[static_cast<int>(ZUNMessageId::Count)] = {
#define ZUN_MESSAGE_TEXT(id, text) text,
    ZUN_MESSAGE_TABLE(ZUN_MESSAGE_TEXT)
#undef ZUN_MESSAGE_TEXT
};
