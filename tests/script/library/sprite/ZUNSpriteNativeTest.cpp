// A plug-in written in C drives script sprites through "ZUN_SPRITE_INTERFACE".
#include "../resource/ResourceTestSupport.h"
#include "codec/KFASoundFile.h"
#include "host/modules.h"
#include "image/DAVImageInfo.h"
#include "script/library/sprite/ZUNSprite.h"
#include "script/runtime/object/ZUNObjectInterface.h"
#include "sprite/ESpriteServer.h"

#include <memory>

namespace resourcetest {
namespace {

using Drive = void (*)(ZUN_OBJECT*, ZUN_OBJECT*, ZUN_OBJECT*, DAVImageInfo*, std::int32_t*);
using Parent = ZUN_OBJECT* (*)(ZUN_OBJECT*);

struct BufferDeleter {
    void operator()(DAVImageBuffer* buffer) const { ReleaseImageBuffer(buffer); }
};

class SpriteNativeTest : public ResourceTest {
protected:
    ZUNSprite* Sprite(const std::u16string& name) {
        return DynamicCastToSprite(ZUNReference::Follow(Global(name)));
    }
};

TEST_F(SpriteNativeTest, APluginDrivesASpriteThroughItsNativeTable) {
    std::vector<std::int16_t> samples(4000, 500);
    codectest::KFASoundFileShape shape;
    shape.rate = kMixRate;
    Write("a.kfa", codectest::KFASoundFile(shape, samples.data(), 2000));
    InstallMemoryServer();
    ASSERT_EQ(Run(u"Sprite s\n"
                  u"Sprite c\n"
                  u"made = c.CreateSprite(1, 4, 3)\n"
                  u"Resource r\n"
                  u"sound = r.LoadSound(\"a.kfa\")\n",
                  {u"made", u"sound"}),
              "");
    ASSERT_EQ(Integer(u"made"), 0);
    ASSERT_EQ(Integer(u"sound"), 0);
    ZUNSprite* sprite = Sprite(u"s");
    ZUNSprite* child = Sprite(u"c");
    ZUNResource* sound = Resource(u"r");
    ASSERT_TRUE(sprite && child && sound);
    ASSERT_NE(sound->resourceObject, nullptr) << "the Resource holds its sound";
    std::unique_ptr<DAVImageBuffer, BufferDeleter> mask(
        CreateImageBuffer(ImageKindGrey, 6, 5, 8, 0));
    ASSERT_NE(mask, nullptr);
    FillImageBuffer(mask.get(), 0x80);

    HMODULE plugin = LoadLibraryA(ZUN_SPRITE_PLUGIN);
    ASSERT_NE(plugin, nullptr);
    auto drive = reinterpret_cast<Drive>(GetProcAddress(plugin, "SpritePluginDrive"));
    auto parent = reinterpret_cast<Parent>(GetProcAddress(plugin, "SpritePluginParent"));
    auto count = reinterpret_cast<int (*)()>(GetProcAddress(plugin, "SpritePluginResultCount"));
    ASSERT_TRUE(drive && parent && count);
    std::vector<std::int32_t> results(std::size_t(count()), -7);
    drive(GetObjectTable(sprite), GetObjectTable(child), GetObjectTable(sound), mask.get(),
          results.data());
    const std::vector<std::int32_t> expected = {
        1,    // the same table, in lower case and twice
        0,    // a format 2 image made
        8,    // with 8 bits a pixel
        0,    // any other format
        32,   // with 32
        1,    // a size the engine refuses
        0,    // a sound Resource attached
        1,    // leaves the sprite without an image
        0,    // another Sprite attached
        1,    // shows its image
        1,    // no parent before it stands anywhere
        0,    // added
        1,    // the parent object is the sprite
        7,    // at its priority
        0,    // detached
        1,    // not a child any more
        0,    // moved
        3,    // to (3, 4)
        4,    //
        0,    // the parameters written back
        0,    // dynamic mode was off
        1,    // and then on
        1,    // a Z buffer made
        1,    // and deleted
        3,    // the screen position's z
        0x21, // the draw flags
        0x42, // the render flags
        0,    // the engine's transparency under the mask
        100,  // and the kept one
        1,    // a run going
        0,    // and finished
        0,    // a scale curve alone
        0,    // the blend envelope
    };
    EXPECT_EQ(results, expected);
    EXPECT_EQ(sprite->scaleCurve.GetCount(), 2u);
    EXPECT_EQ(sprite->positionCurve.GetCount(), 0u) << "the positions were not given";
    EXPECT_TRUE(sprite->moveCurveActive);
    EXPECT_EQ(sprite->blendDegreeCurve.GetCount(), 2u);

    // A sprite answers its own table, and no Resource table.
    EXPECT_EQ(sprite->GetInterface(u"ZUN_RESOURCE_INTERFACE"), nullptr);

    // Under a plain engine container there is no parent object.
    ESpriteServer plain;
    plain.AddSprite(0, child);
    EXPECT_EQ(parent(GetObjectTable(child)), nullptr);
    plain.DetachSprite(child);

    // Every sprite kind answers the table, reaching its own sprite (a new program: the
    // sprites above are gone).
    ASSERT_EQ(Run(u"SuperSprite effect\n"
                  u"madeToo = effect.CreateSprite(1, 5, 5)\n",
                  {u"madeToo"}),
              "");
    ZUNSprite* effect = Sprite(u"effect");
    ASSERT_NE(effect, nullptr);
    ASSERT_NE(effect->GetImageInfo(), nullptr);
    auto image = reinterpret_cast<DAVImageInfo* (*)(ZUN_OBJECT*)>(
        GetProcAddress(plugin, "SpritePluginImage"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image(GetObjectTable(effect)), effect->GetImageInfo());

    FreeLibrary(plugin);
}

} // namespace
} // namespace resourcetest
