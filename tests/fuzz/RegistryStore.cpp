// The registry's file store: the input is a root key's file. A file the store reads must
// survive a change: after a value is set, the file reads back with the same keys.
#include "tests/fuzz/support/FuzzSupport.h"

#include "host/registry.h"

#include <cstdio>
#include <fstream>

namespace {

const std::string& StoreFile() {
    static const std::string path = [] {
        const std::string& folder = fuzzsupport::ScratchFolder();
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        return folder + "/Varok-soft/HKEY_CURRENT_USER.registry";
    }();
    return path;
}

DWORD SubKeyCount() {
    DWORD count = ~DWORD{0};
    RegQueryInfoKeyA(HKEY_CURRENT_USER, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr);
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = StoreFile();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));

    const DWORD keys = SubKeyCount();
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &opened) == ERROR_SUCCESS)
        RegCloseKey(opened);
    BYTE value[64];
    DWORD type = 0, length = sizeof value;
    RegQueryValueExA(HKEY_CURRENT_USER, nullptr, nullptr, &type, value, &length);

    const DWORD mark = 0x12345678;
    if (RegSetValueExA(HKEY_CURRENT_USER, "fuzz mark", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&mark), sizeof mark) != ERROR_SUCCESS)
        return 0; // a file that does not read is left alone
    DWORD back = 0;
    length = sizeof back;
    const LSTATUS read = RegQueryValueExA(HKEY_CURRENT_USER, "fuzz mark", nullptr, &type,
                                          reinterpret_cast<BYTE*>(&back), &length);
    fuzzsupport::Require(read == ERROR_SUCCESS && back == mark && SubKeyCount() == keys,
                         "the store lost what it read when it wrote it back");
    std::remove(path.c_str());
    return 0;
}
