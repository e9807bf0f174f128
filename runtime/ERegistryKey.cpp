/*
 * Holds one open registry key and reads and writes named values through it. CreateKey or OpenKey
 * must succeed before the value methods can use key_, and open_ records whether there is a handle
 * to close. A failed read gives the caller's default instead of an error.
 */
#include "runtime/ERegistryKey.h"

#include "runtime/QORHeap.h"

#include <cstring>

QORRESULT ERegistryKey::CreateKey(HKEY parent, const char* subKey, REGSAM access) {
    CloseKey();
    if (RegCreateKeyExA(parent, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key_,
                        nullptr) != ERROR_SUCCESS)
        return QOR_FAILURE;
    open_ = 1;
    return QOR_SUCCESS;
}

QORRESULT ERegistryKey::OpenKey(HKEY parent, const char* subKey, REGSAM access) {
    CloseKey();
    if (RegOpenKeyExA(parent, subKey, 0, access, &key_) != ERROR_SUCCESS)
        return QOR_FAILURE;
    open_ = 1;
    return QOR_SUCCESS;
}

LSTATUS ERegistryKey::CloseKey() {
    if (!open_)
        return ERROR_SUCCESS;
    const LSTATUS result = RegCloseKey(key_);
    // After a failed close both fields keep their values, so a later call tries again.
    if (result == ERROR_SUCCESS) {
        open_ = 0;
        key_ = nullptr;
    }
    return result;
}

QORRESULT ERegistryKey::DeleteKey(HKEY parent, const char* subKey) {
    return RegDeleteKeyA(parent, subKey) == ERROR_SUCCESS ? QOR_SUCCESS : QOR_FAILURE;
}

QORRESULT ERegistryKey::SetValue(const char* name, DWORD type, const void* data, DWORD size) {
    return RegSetValueExA(key_, name, 0, type, static_cast<const BYTE*>(data), size) ==
                   ERROR_SUCCESS
               ? QOR_SUCCESS
               : QOR_FAILURE;
}

QORRESULT ERegistryKey::SetInteger(const char* name, int value) {
    return SetValue(name, REG_DWORD, &value, sizeof value);
}

QORRESULT ERegistryKey::SetInteger64(const char* name, std::int64_t value) {
    return SetValue(name, REG_QWORD, &value, sizeof value);
}

QORRESULT ERegistryKey::SetString(const char* name, const char* text) {
    if (!text)
        text = "";
    const std::size_t length = std::strlen(text);
    // The stored size counts the terminator: "abc" takes 4 bytes. A length of 0xFFFFFFFF would
    // wrap to 0 in that addition.
    if (length >= 0xFFFFFFFFu)
        return QOR_FAILURE;
    return SetValue(name, REG_SZ, text, DWORD(length + 1));
}

// The stored type is not checked, only that the data fits in size bytes. Shorter data leaves the
// remaining bytes untouched, so callers start from 0: a 4-byte 7 reads as 7 through GetInteger64,
// while an 8-byte value makes GetInteger answer its default.
bool ERegistryKey::QueryValue(const char* name, void* data, DWORD size) {
    return RegQueryValueExA(key_, name, nullptr, nullptr, static_cast<BYTE*>(data), &size) ==
           ERROR_SUCCESS;
}

int ERegistryKey::GetInteger(const char* name, int defaultValue) {
    int value = 0;
    return QueryValue(name, &value, sizeof value) ? value : defaultValue;
}

std::int64_t ERegistryKey::GetInteger64(const char* name, std::int64_t defaultValue) {
    std::int64_t value = 0;
    return QueryValue(name, &value, sizeof value) ? value : defaultValue;
}

EString ERegistryKey::GetString(const char* name, const char* defaultText) {
    const char* fallback = defaultText ? defaultText : "";
    DWORD largest = 0;
    if (RegQueryInfoKeyA(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, &largest, nullptr, nullptr) != ERROR_SUCCESS ||
        largest >= 0xFFFFFFF0u)
        return EString(fallback);
    // The extra byte holds the terminator written at buffer[size], since stored data need not end
    // in one. A value that has outgrown largest by the time it is read gives the fallback.
    auto* buffer = static_cast<char*>(qorHeapAllocate(nullptr, largest + 1, 0));
    if (!buffer)
        return EString(fallback);
    DWORD size = largest;
    EString result(fallback);
    if (RegQueryValueExA(key_, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) ==
        ERROR_SUCCESS) {
        buffer[size] = 0;
        result = buffer;
    }
    qorHeapFree(nullptr, buffer, 0);
    return result;
}
