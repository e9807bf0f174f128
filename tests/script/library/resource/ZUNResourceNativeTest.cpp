// A plug-in written in C drives a Resource through "ZUN_RESOURCE_INTERFACE".
#include "ResourceTestSupport.h"
#include "codec/KFASoundFile.h"
#include "host/modules.h"
#include "image/DAVMediaLoader.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNObjectInterface.h"

namespace resourcetest {
namespace {

using LoadImage = void* (*)(ZUN_OBJECT*, ZUNPluginHostTable*, const char16_t*, std::int32_t*);
using Drive = void (*)(ZUN_OBJECT*, ZUNPluginHostTable*, const char16_t*, std::int32_t*);

// bits32.bmp at (1, 2): A = 245, R = 50, G = 200, B = 201.
constexpr std::uint32_t kPixel = 0xF532C8C9;

TEST_F(ResourceTest, APluginDrivesAResourceThroughItsNativeTable) {
    CopyFixture("media", "bits32.bmp");
    std::vector<std::int16_t> samples(4000, 500);
    codectest::KFASoundFileShape shape;
    shape.rate = kMixRate;
    Write("a.kfa", codectest::KFASoundFile(shape, samples.data(), 2000));
    InstallMemoryServer();
    ASSERT_EQ(Run(u"Resource r\n"), "");
    ZUNResource* resource = Resource(u"r");
    ASSERT_NE(resource, nullptr);

    HMODULE plugin = LoadLibraryA(ZUN_RESOURCE_PLUGIN);
    ASSERT_NE(plugin, nullptr);
    auto load = reinterpret_cast<LoadImage>(GetProcAddress(plugin, "ResourcePluginLoadImage"));
    auto drive = reinterpret_cast<Drive>(GetProcAddress(plugin, "ResourcePluginDrive"));
    auto count = reinterpret_cast<int (*)()>(GetProcAddress(plugin, "ResourcePluginResultCount"));
    ASSERT_TRUE(load && drive && count);
    std::vector<std::int32_t> results(std::size_t(count()), -7);
    ZUNPluginHostTable* host = &context->GetPluginHostTable()->table;
    auto* content = static_cast<QORObject*>(
        load(GetObjectTable(resource), host, u"bits32.bmp", results.data()));
    ASSERT_NE(content, nullptr);
    auto* loader = static_cast<DAVMediaLoader*>(content->DynamicCast("DAVMediaLoader"));
    ASSERT_NE(loader, nullptr) << "the content object itself";
    EXPECT_EQ(GetImagePixel(loader->GetImageInfo(), 1, 2), kPixel);
    drive(GetObjectTable(resource), host, u"a.kfa", results.data());
    const std::vector<std::int32_t> expected = {
        1,  // the same table twice
        0,  // the image loads through the context's files
        0,  // the sound too
        0,  // it plays
        1,  // and is playing
        50, // own volume set and read back
        25,
        0,  // an envelope of duration 0
        30, // sets the fourth point at once
        0,  // and leaves no curve running
        0,  // Stop
        0,  // not playing afterwards
        75, // a group's volume set and read back
        1,  // an index that is no group
    };
    EXPECT_EQ(results, expected);
    FreeLibrary(plugin);
}

} // namespace
} // namespace resourcetest
