// A plug-in written in C drives a File through "ZUN_FILE_INTERFACE".
#include "../LibraryTestSupport.h"
#include "host/modules.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/file/ZUNFile.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNObjectInterface.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include <filesystem>

namespace librarytest {
namespace {

using Drive = ZUN_OBJECT* (*)(ZUN_OBJECT*, ZUNPluginHostTable*, const char16_t*, ZUN_OBJECT*,
                              std::int64_t*);

// Slots of the results array by position. The plug-in fills the array through a bare pointer, so
// this order has to match the order in which it stores its answers.
enum {
    kSameTable,
    kOpenWrite,
    kSave,
    kSavedLength,
    kOpenRead,
    kStreamLength,
    kStreamRead,
    kStreamOwns,
    kSeek,
    kLoad,
    kLoadedSet,
    kClosedStream,
};

TEST_F(LibraryTest, APluginSavesStreamsAndLoadsThroughTheFilesNativeTable) {
    ASSERT_EQ(Run(u"File f\n"), "");
    auto* file = DynamicCastToFile(ZUNReference::Follow(Global(u"f")));
    ASSERT_NE(file, nullptr);
    HMODULE plugin = LoadLibraryA(ZUN_FILE_PLUGIN);
    ASSERT_NE(plugin, nullptr);
    auto drive = reinterpret_cast<Drive>(GetProcAddress(plugin, "FilePluginDrive"));
    auto count = reinterpret_cast<int (*)()>(GetProcAddress(plugin, "FilePluginResultCount"));
    ASSERT_TRUE(drive && count);
    // The plug-in itself says how many slots it needs. The -7 matches none of the values expected
    // below, so a step that was skipped shows up as a failure.
    std::vector<std::int64_t> results(std::size_t(count()), -7);

    ZUNString saved(u"a saved line");
    ZUN_OBJECT* loaded = drive(GetObjectTable(file), &context->GetPluginHostTable()->table,
                               u"saved.dat", GetObjectTable(&saved), results.data());
    // Measured by the C++ library and not by the File, which gives the two length slots something
    // independent to agree with.
    const auto onDisk =
        std::int64_t(std::filesystem::file_size(std::filesystem::path(folder.Path()) / "saved.dat"));
    EXPECT_EQ(results[kSameTable], 1);
    EXPECT_EQ(results[kOpenWrite], 0);
    EXPECT_EQ(results[kSave], 0);
    ASSERT_GT(onDisk, 0);
    EXPECT_EQ(results[kSavedLength], onDisk);
    EXPECT_EQ(results[kOpenRead], 0);
    EXPECT_EQ(results[kStreamLength], onDisk);
    // One read is expected to give at most 64 bytes: a 40-byte file would give 40, a 200-byte file
    // 64.
    EXPECT_EQ(results[kStreamRead], std::min<std::int64_t>(onDisk, 64));
    EXPECT_EQ(results[kStreamOwns], 0) << "the stream leaves the file the File's";
    EXPECT_EQ(results[kSeek], 0);
    EXPECT_EQ(results[kLoad], 0);
    // Fatal, unlike its neighbours, because the returned object is dereferenced from here on.
    ASSERT_EQ(results[kLoadedSet], 1);
    EXPECT_EQ(results[kClosedStream], 1);
    auto* string = DynamicCastToString(GetTableOwner(loaded));
    ASSERT_NE(string, nullptr);
    ASSERT_NE(string->text.GetBuffer(), nullptr);
    EXPECT_EQ(std::u16string(string->text.GetBuffer()), u"a saved line");
    // The caller owns the returned object and gives it back through its own table, while the
    // plug-in is still loaded.
    loaded->Release(loaded);
    FreeLibrary(plugin);
}

} // namespace
} // namespace librarytest
