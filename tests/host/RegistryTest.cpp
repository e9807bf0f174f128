// The registry's file store, in a temporary configuration folder of each test's own.
#include "host/registry.h"
#include "support/SelfProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// Checks the registry functions against their file store, which SetUp moves into a new temporary
// folder through XDG_CONFIG_HOME, so each fixture test starts without keys. The tests set values
// through one handle and read them through another, enumerate and delete keys, and inspect or
// spoil the file itself. The last one starts two processes that write to one key at once. The
// writer is the plain test at the end, which does not use this fixture and so keeps the
// XDG_CONFIG_HOME it was started with.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        // Stops here if no folder could be made: XDG rules treat an empty XDG_CONFIG_HOME as
        // unset, and the tests could then reach the user's own configuration.
        ASSERT_FALSE(folder_.Path().empty());
        setenv("XDG_CONFIG_HOME", folder_.Path().c_str(), 1);
    }
    std::string StoreFile() const {
        return folder_.Path() + "/Varok-soft/HKEY_CURRENT_USER.registry";
    }
    // Opens the key if it exists and makes it otherwise. A failure is noted but does not stop the
    // test, since a fatal assertion cannot stand in a function that returns a value; the caller
    // then gets what the call left in key. The caller closes the handle.
    static HKEY Create(const char* path, REGSAM access = KEY_ALL_ACCESS) {
        HKEY key = nullptr;
        EXPECT_EQ(
            RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, access, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        return key;
    }
    // Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
    // empty string.
    static std::string Read(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    kmwtest::TemporaryFolder folder_;
};

// Makes REG_SZ data with or without its closing zero, since the registry stores the bytes it is
// given and the zero counts in their size.
Bytes Text(const char* text, bool terminated) {
    Bytes bytes(text, text + std::strlen(text));
    if (terminated)
        bytes.push_back(0);
    return bytes;
}

} // namespace

TEST_F(Registry, ValuesKeepTheirTypeAndBytesAcrossReopening) {
    struct Case {
        const char* name;
        DWORD type;
        Bytes data;
    };
    // The data and names hold what a text store must escape or encode: quotes, backslashes,
    // newlines, zero bytes, a closing bracket (0x5D). The first value is -100 as a little-endian
    // DWORD. The odd dword has two bytes instead of four and must still come back with its type
    // and both bytes.
    const std::vector<Case> cases = {
        {"x", REG_DWORD, {0x9C, 0xFF, 0xFF, 0xFF}},
        {"big", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0x80}},
        {"path", REG_SZ, Text("C:\\画像\\\"左右\".bmp\n", true)},
        {"unterminated", REG_SZ, Text("no zero", false)},
        {"blob", REG_BINARY, {0, 0x0A, 0, 0x5D, 0x22}},
        {"empty", REG_BINARY, {}},
        {"odd dword", REG_DWORD, {1, 2}},
        {"名前 \"=\\\n", REG_SZ, Text("値", true)},
        {"", REG_SZ, Text("default", true)},
    };
    DWORD disposition = 0;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Varok-soft\\Test", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    for (const Case& c : cases)
        ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, c.data.data(),
                                 static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS)
            << c.name;
    // A second setting replaces the first, whatever the case of its name.
    const DWORD hundred = 100;
    ASSERT_EQ(RegSetValueExA(key, "X", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&hundred), 4),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

    HKEY again = nullptr;
    // The path differs from the first one only in case, so it must open the same key rather than
    // make a second one. The new handle can only read.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "software\\VAROK-SOFT\\test", 0, nullptr, 0,
                              KEY_READ, nullptr, &again, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    for (const Case& c : cases) {
        DWORD type = 0, size = 0;
        // Null data asks for the size alone, which then sizes the buffer for the second query.
        ASSERT_EQ(RegQueryValueExA(again, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS)
            << c.name;
        // One byte more than needed keeps the pointer non-null for a value of no bytes, as null
        // would ask for the size again. The call is still told the exact size, and the filler 0xEE
        // shows up in the comparison if fewer bytes are written than reported.
        Bytes data(size + 1, 0xEE);
        ASSERT_EQ(RegQueryValueExA(again, c.name, nullptr, &type, data.data(), &size),
                  ERROR_SUCCESS);
        data.resize(size);
        // Only x differs from the table: it was set again to 100 under the name X, and 100 is the
        // bytes 100, 0, 0, 0.
        const Bytes expected = std::string(c.name) == "x" ? Bytes{100, 0, 0, 0} : c.data;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, expected) << c.name;
    }
    DWORD size = 2;
    BYTE small[2];
    // Two bytes cannot hold the eight of big, so the call fails and puts the needed size, 8, in
    // the same variable.
    EXPECT_EQ(RegQueryValueExA(again, "big", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(RegQueryValueExA(again, "absent", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);

    // The subkey count starts at 9 so that the expected 0 must have been written by the call.
    DWORD values = 0, longestName = 0, largest = 0, subKeys = 9;
    ASSERT_EQ(RegQueryInfoKeyA(again, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                               &values, &longestName, &largest, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(values, cases.size());
    // Lengths are counted in bytes without the zero: unterminated has 12, one more than the
    // Japanese name, which has 11 in UTF-8.
    EXPECT_EQ(longestName, std::strlen("unterminated"));
    // Data sizes do include the zero: the path takes 23 bytes in UTF-8 and 1 for its zero, 24 in
    // all.
    EXPECT_EQ(largest, Text("C:\\画像\\\"左右\".bmp\n", true).size());
    RegCloseKey(again);

    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Varok-soft", 0, KEY_READ, &parent),
              ERROR_SUCCESS);
    ASSERT_EQ(RegQueryInfoKeyA(parent, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                               &values, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // This key was made only on the way to Test, so it has that one subkey and no values.
    EXPECT_EQ(subKeys, 1u);
    EXPECT_EQ(values, 0u);
    RegCloseKey(parent);
}

TEST_F(Registry, KeysGoOnlyWithoutSubkeysAndHandlesToThemSaySo) {
    HKEY child = Create("Software\\A\\B");
    HKEY readOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\A", 0, KEY_READ, &readOnly),
              ERROR_SUCCESS);
    const DWORD one = 1;
    const auto* bytes = reinterpret_cast<const BYTE*>(&one);
    EXPECT_EQ(RegSetValueExA(readOnly, "v", 0, REG_DWORD, bytes, 4), ERROR_ACCESS_DENIED);
    HKEY made = nullptr;
    EXPECT_EQ(
        RegCreateKeyExA(readOnly, "C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr),
        ERROR_ACCESS_DENIED);
    // Refused because B is still below A; a delete does not take a whole tree with it.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\A"), ERROR_ACCESS_DENIED);
    // Deleting does not depend on the access the handle was opened with, so the read-only one
    // serves, and b finds B without regard to case.
    EXPECT_EQ(RegDeleteKeyA(readOnly, "b"), ERROR_SUCCESS);
    // The handle outlives its key: it is still known, so the answer is that the key was deleted,
    // not that the handle is invalid. It must still be closed below.
    EXPECT_EQ(RegSetValueExA(child, "v", 0, REG_DWORD, bytes, 4), ERROR_KEY_DELETED);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\A\\B", 0, KEY_READ, &made),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\A"), ERROR_SUCCESS);
    // Each path has an empty part, at the start, in the middle or at the end. Such paths are
    // refused, not tidied up.
    for (const char* bad : {"\\Software", "Software\\\\A", "Software\\"})
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, bad, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &made, nullptr),
                  ERROR_BAD_PATHNAME)
            << bad;
    EXPECT_EQ(RegSetValueExA(reinterpret_cast<HKEY>(0x1234), "v", 0, REG_DWORD, bytes, 4),
              ERROR_INVALID_HANDLE);
    RegCloseKey(child);
    RegCloseKey(readOnly);
}

TEST_F(Registry, SubkeysAndValuesAreEnumeratedByIndexUntilNoMoreItems) {
    // The parents on the way are made too. Only three of these paths lead to direct subkeys of E:
    // deep lies one level lower, and Other lies outside.
    for (const char* path :
         {"Software\\E\\beta", "Software\\E\\Alpha\\deep", "Software\\E\\gamma", "Software\\Other"})
        RegCloseKey(Create(path));
    HKEY key = Create("Software\\E");
    const DWORD one = 1;
    ASSERT_EQ(RegSetValueExA(key, "second", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "first", 0, REG_SZ, reinterpret_cast<const BYTE*>("ab"), 3),
              ERROR_SUCCESS);

    std::vector<std::string> names;
    char name[16];
    for (DWORD index = 0;; ++index) {
        // Set anew each turn, because the call takes the buffer's size here and replaces it with
        // the name's length without its zero.
        DWORD length = sizeof name;
        const LSTATUS status =
            RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(length, std::strlen(name));
        names.emplace_back(name);
    }
    // Alpha comes before beta although it was made later, so the order is by name and not by
    // creation.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "gamma"}))
        << "direct subkeys only, without case";
    DWORD small = 5;
    EXPECT_EQ(RegEnumKeyExA(key, 2, name, &small, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA)
        << "gamma needs six characters with its zero";

    // Values come in the order they were set, unlike subkeys: second stays ahead of first.
    struct Expected {
        const char* name;
        DWORD type;
        Bytes data;
    } values[] = {{"second", REG_DWORD, {1, 0, 0, 0}}, {"first", REG_SZ, Text("ab", true)}};
    for (DWORD index = 0; index < 2; ++index) {
        DWORD length = sizeof name, type = 0, size = 8;
        BYTE data[8] = {};
        ASSERT_EQ(RegEnumValueA(key, index, name, &length, nullptr, &type, data, &size),
                  ERROR_SUCCESS);
        EXPECT_STREQ(name, values[index].name);
        EXPECT_EQ(type, values[index].type);
        EXPECT_EQ(Bytes(data, data + size), values[index].data);
    }
    DWORD length = sizeof name, size = 2;
    BYTE two[2];
    EXPECT_EQ(RegEnumValueA(key, 0, name, &length, nullptr, nullptr, two, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    length = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 2, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);

    HKEY valuesOnly = nullptr;
    // KEY_QUERY_VALUE allows reading values but not listing subkeys, which is a right of its own.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\E", 0, KEY_QUERY_VALUE, &valuesOnly),
              ERROR_SUCCESS);
    length = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(valuesOnly, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_ACCESS_DENIED);
    RegCloseKey(valuesOnly);
    RegCloseKey(key);
}

TEST_F(Registry, FileIsReplacedWholeAndOneItCannotReadIsLeftAlone) {
    HKEY key = Create("Software\\Varok-soft\\Dovrel\\Window");
    // Each turn replaces the file, and the last leaves 2, which the file shows as eight
    // hexadecimal digits.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(RegSetValueExA(key, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4),
                  ERROR_SUCCESS);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path() + "/Varok-soft"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only the store and its lock may remain; a leftover from one of the replacements would show
    // up here. The names are sorted because a directory is listed in no fixed order.
    EXPECT_EQ(names, (std::vector<std::string>{"HKEY_CURRENT_USER.registry",
                                               "HKEY_CURRENT_USER.registry.lock"}));
    struct stat status;
    ASSERT_EQ(stat(StoreFile().c_str(), &status), 0);
    // The file and, below, its folder are open to their owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((folder_.Path() + "/Varok-soft").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_NE(
        Read(StoreFile()).find("[Software\\Varok-soft\\Dovrel\\Window]\n\"x\"=dword:00000002"),
        std::string::npos)
        << Read(StoreFile());

    // The store writes eight digits after dword:, so this two-digit value makes a file that it
    // cannot read.
    const std::string foreign = "[Software]\n\"x\"=dword:12\n";
    std::ofstream(StoreFile(), std::ios::binary | std::ios::trunc) << foreign;
    const DWORD seven = 7;
    // The write must fail rather than start a new store over the unreadable one, which would lose
    // what the file holds.
    EXPECT_EQ(RegSetValueExA(key, "y", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), 4),
              ERROR_BADDB);
    EXPECT_EQ(Read(StoreFile()), foreign);
    DWORD size = 4, value = 0;
    // Reading answers differently from writing: with the file unreadable, the open handle's key
    // counts as gone.
    EXPECT_EQ(RegQueryValueExA(key, "x", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_KEY_DELETED);
    RegCloseKey(key);
}

TEST_F(Registry, WritersInTwoProcessesKeepEachOthersValues) {
    // Both start writing when the start file appears.
    const std::string start = folder_.Path() + "/start";
    const int first = kmwtest::StartSelf(
        "RegistryChild.*", {{"KMW_REGISTRY_CHILD", "a"}, {"KMW_REGISTRY_START", start}});
    const int second = kmwtest::StartSelf(
        "RegistryChild.*", {{"KMW_REGISTRY_CHILD", "b"}, {"KMW_REGISTRY_START", start}});
    std::ofstream(start).put('x');
    EXPECT_EQ(kmwtest::WaitForSelf(first), 0);
    EXPECT_EQ(kmwtest::WaitForSelf(second), 0);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Shared", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    // The file is replaced whole, so a writer that did not take in the other's values first would
    // drop them. All 100 names must be there, a0 to a49 and b0 to b49, each holding its own
    // number.
    for (const char* prefix : {"a", "b"})
        for (DWORD i = 0; i < 50; ++i) {
            const std::string name = prefix + std::to_string(i);
            DWORD value = 0, size = 4;
            EXPECT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr,
                                       reinterpret_cast<BYTE*>(&value), &size),
                      ERROR_SUCCESS)
                << name;
            EXPECT_EQ(value, i);
        }
    RegCloseKey(key);
}

// The writer that the test above starts twice; it does nothing when run by itself.
TEST(RegistryChild, WritesNumberedValues) {
    const char* prefix = std::getenv("KMW_REGISTRY_CHILD");
    if (!prefix)
        GTEST_SKIP() << "started by Registry.WritersInTwoProcessesKeepEachOthersValues";
    const std::string start = std::getenv("KMW_REGISTRY_START");
    // Looks about once a millisecond, 5000 times at most, and then writes even if the start file
    // never came, so it cannot hang.
    for (int wait = 0; wait < 5000 && !std::filesystem::exists(start); ++wait)
        usleep(1000);
    HKEY key = nullptr;
    // Either process may get here first: one makes the key, the other opens it, and both succeed.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (DWORD i = 0; i < 50; ++i)
        ASSERT_EQ(RegSetValueExA(key, (prefix + std::to_string(i)).c_str(), 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&i), 4),
                  ERROR_SUCCESS);
    RegCloseKey(key);
}
