// Result codes of the standard runtime and their messages.
#pragma once

#include <cstdint>

// A small code, or, from 0x10000 on, the address of a message text: pointer-sized so
// that any message address fits. Negative values are codes: no message lives at an
// address that high.
using QORRESULT = std::intptr_t;

constexpr QORRESULT QOR_SUCCESS = 0;
constexpr QORRESULT QOR_FAILURE = 1;
constexpr QORRESULT QOR_ABORTED = 2;
constexpr QORRESULT QOR_INVALID_PARAMETER = 3;
constexpr QORRESULT QOR_TIMEOUT = 4;
constexpr QORRESULT QOR_PENDING = 5;
constexpr QORRESULT QOR_CONTINUING = 6;
constexpr QORRESULT QOR_NOT_IMPLEMENTED = -1;

// The lowest value that is a message's address rather than a code.
constexpr QORRESULT QOR_MESSAGE_RESULT_MIN = 0x10000;

inline QORRESULT QORMessageResult(const char* message) {
    return reinterpret_cast<QORRESULT>(message);
}
inline bool IsMessageResult(QORRESULT result) {
    return result >= QOR_MESSAGE_RESULT_MIN;
}

// The text of a code, or the message a result points at.
const char* GetErrorMessage(QORRESULT result);
