// One open key of the registry, with typed reads that fall back to a default and typed
// writes that answer the library's result codes.
#pragma once

#include "host/registry.h"
#include "runtime/EString.h"
#include "runtime/QORResult.h"

#include <cstdint>

class ERegistryKey : public QORObject {
public:
    ERegistryKey() = default;
    ~ERegistryKey() override { CloseKey(); }
    ERegistryKey(const ERegistryKey&) = delete;
    ERegistryKey& operator=(const ERegistryKey&) = delete;

    QOR_DECLARE_CLASS(ERegistryKey, QORObject)

    // Both close any key held first.
    QORRESULT CreateKey(HKEY parent, const char* subKey, REGSAM access);
    QORRESULT OpenKey(HKEY parent, const char* subKey, REGSAM access);
    // The system's answer (0 on success); 0 when no key is held.
    LSTATUS CloseKey();
    static QORRESULT DeleteKey(HKEY parent, const char* subKey);

    QORRESULT SetInteger(const char* name, int value);
    QORRESULT SetInteger64(const char* name, std::int64_t value);
    // REG_SZ, its size counting the terminating zero.
    QORRESULT SetString(const char* name, const char* text);

    // The value's type is not looked at; a value larger than the result gives the default.
    int GetInteger(const char* name, int defaultValue);
    std::int64_t GetInteger64(const char* name, std::int64_t defaultValue);
    // The value cut at its first zero byte; a copy of the default (empty for null) on
    // any failure.
    EString GetString(const char* name, const char* defaultText);

    HKEY GetHandle() const { return key_; }
    bool IsOpen() const { return open_ != 0; }

private:
    QORRESULT SetValue(const char* name, DWORD type, const void* data, DWORD size);
    // True when the value exists and fits `size` bytes; the bytes land in `data`.
    bool QueryValue(const char* name, void* data, DWORD size);

    HKEY key_ = nullptr;
    int open_ = 0;
};
