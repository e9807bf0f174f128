/*
 * Checks which points count as a hit on a sprite, which child lies at a point, how points map up
 * to the window, and how flags and input settings are read from a command element. A hit needs a
 * point inside the image that falls on an opaque enough pixel or, failing that, on a child that
 * can itself be hit; a flag on the sprite can rule out both. Hit points are given in the parent's
 * coordinates, while the search for a child uses the sprite's own.
 */
#include "RecordingInterface.h"

#include "display/EWindow.h"
#include "image/DAVImageFormat.h"
#include "runtime/EDescription.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using spritetest::EventLog;
using spritetest::RecordingInterface;

constexpr std::uint32_t kKeyedFormat = ImageFlagKeyColor | ImageKindRGB;
constexpr std::uint32_t kKey = 0x00FF00FF;

// An interface whose 4 x 4 image lands at (10, 10) of its parent, every pixel `pixel`.
class HitTest : public spritetest::SpriteTest {
protected:
    void TearDown() override {
        delete sprite_;
        SpriteTest::TearDown();
    }
    // Deletes the sprite of the previous row, children included, so rows can call it again and
    // again. The move to (10, 10) makes a tested point (11, 12) image pixel (1, 2). The key colour
    // is set for every format, so the tests can show which formats heed it.
    RecordingInterface* Make(std::uint32_t format, std::uint32_t pixel) {
        delete sprite_;
        sprite_ = new RecordingInterface("s", &log_);
        DAVImageInfo* image = sprite_->CreateImage(format, 4, 4, 32, 0);
        EXPECT_NE(image, nullptr);
        image->KeyColor = kKey;
        FillImageBuffer(image, pixel);
        sprite_->MovePosition(10, 10);
        return sprite_;
    }
    // A 2 x 2 child on image pixels (1, 1) to (2, 2).
    RecordingInterface* AddChild() {
        auto* child = new RecordingInterface("child", &log_);
        child->Place(1, 1, 2, 2);
        sprite_->AddSprite(0, child);
        return child;
    }

    EventLog log_;
    RecordingInterface* sprite_ = nullptr;
};

// A window host stands at the top of a tree.
class WindowTop : public ESpriteInterface, public EWindowInterface {
    QOR_DECLARE_CLASS_OF_TWO(WindowTop, ESpriteInterface, EWindowInterface)
};

} // namespace

// Alpha 0x7F misses and 0x80 hits, whatever the colour bits are. With a key only the exact colour
// misses, one bit off already hits. A format with neither flag hits everywhere, even on the key
// colour.
TEST_F(HitTest, OwnPixelsHitByAlphaKeyOrEverywhere) {
    const struct {
        std::uint32_t format;
        std::uint32_t pixel;
        bool hit;
    } cases[] = {
        {ImageFormatRGBAlpha, 0x7FFFFFFF, false},
        {ImageFormatRGBAlpha, 0x80000000, true},
        {ImageFormatRGBAlpha, 0xFF123456, true},
        {kKeyedFormat, kKey, false},
        {kKeyedFormat, kKey ^ 1, true},
        {ImageKindRGB, kKey, true},
        // Both bits: the alpha byte decides.
        {kKeyedFormat | ImageFlagAlpha, 0x80000000 | kKey, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << row.format << " " << row.pixel);
        Make(row.format, row.pixel);
        EXPECT_EQ(sprite_->IsHitSprite(11, 12), row.hit);
    }
}

// The child is placed to cover all four outside points, yet they miss, because the image bounds
// are tested before any child. (13, 13) is image pixel (3, 3), the last one inside.
TEST_F(HitTest, PointsOutsideTheImageMissEvenOverAChild) {
    Make(ImageKindRGB, 0);
    AddChild()->Place(-5, -5, 20, 20);
    const POINT outside[] = {{9, 10}, {10, 9}, {14, 10}, {10, 14}};
    for (const POINT& p : outside) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        EXPECT_FALSE(sprite_->IsHitSprite(p.x, p.y));
    }
    EXPECT_TRUE(sprite_->IsHitSprite(13, 13));
}

// Alpha 0x7F is just too transparent to hit, so the answer rests on the child alone. Disabling a
// child does not take it out of hit testing, but hiding it or marking it hit-transparent does.
TEST_F(HitTest, TransparentPixelsPassTheHitToTheChildrenBeneath) {
    const struct {
        const char* name;
        void (*change)(ESpriteInterface* child);
        bool hit;
    } cases[] = {
        {"plain child", [](ESpriteInterface*) {}, true},
        {"disabled child", [](ESpriteInterface* child) { child->Enable(false); }, true},
        {"hidden child", [](ESpriteInterface* child) { child->SetVisible(false); }, false},
        {"hit-transparent child",
         [](ESpriteInterface* child) { child->SetSpriteFlags(SpriteHitTransparent); }, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Make(ImageFormatRGBAlpha, 0x7F000000);
        row.change(AddChild());
        EXPECT_EQ(sprite_->IsHitSprite(11, 11), row.hit);
        // Image pixel (0, 0) lies outside the child, which starts at (1, 1), so no row can hit
        // there.
        EXPECT_FALSE(sprite_->IsHitSprite(10, 10));
    }
}

// The flag overrides both an opaque image and a child lying under the point.
TEST_F(HitTest, HitTransparentFlagNeverHits) {
    Make(ImageKindRGB, 0);
    AddChild();
    sprite_->SetSpriteFlags(SpriteDefaultFlags | SpriteHitTransparent);
    EXPECT_FALSE(sprite_->IsHitSprite(11, 11));
}

// This sprite is never moved, so its parent's coordinates and its own agree, and the child at (1,
// 1) to (2, 2) is the only thing to hit.
TEST_F(HitTest, WithoutAnImageOnlyChildrenHit) {
    sprite_ = new RecordingInterface("s", &log_);
    AddChild();
    EXPECT_TRUE(sprite_->IsHitSprite(2, 2));
    EXPECT_FALSE(sprite_->IsHitSprite(0, 0));
    EXPECT_FALSE(sprite_->IsHitSprite(3, 3));
}

// Null starts at the front child, and a given child is itself left out. Passing each answer back
// in therefore walks down through the overlapping children until null. A sprite that is not a
// child gives null instead of restarting at the front.
TEST_F(HitTest, SpriteAtPointStartsBehindTheChildGiven) {
    Make(ImageKindRGB, 0);
    RecordingInterface* front = AddChild();
    auto* back = new RecordingInterface("back", &log_);
    back->Place(0, 0, 4, 4);
    sprite_->AddSprite(1, back);
    ESpriteInterface stranger;
    EXPECT_EQ(sprite_->GetSpriteAtPoint(1, 1, nullptr, true), front);
    EXPECT_EQ(sprite_->GetSpriteAtPoint(1, 1, front, true), back);
    EXPECT_EQ(sprite_->GetSpriteAtPoint(1, 1, back, true), nullptr);
    EXPECT_EQ(sprite_->GetSpriteAtPoint(1, 1, &stranger, true), nullptr);
}

// The leaf's point gains each position on the way up: x 1 + 3 + 20 = 24, y 1 + 4 + 30 = 35. The
// climb ends at a window top without adding its position (5, 6). With no window the top's position
// is added as well, giving (29, 41), and the point is changed even though the call answers
// SpriteNoAncestor.
TEST_F(HitTest, PointsMapUpToTheWindowInterface) {
    const struct {
        bool window;
        QORRESULT answer;
        POINT point;
    } cases[] = {{true, QOR_SUCCESS, {1 + 3 + 20, 1 + 4 + 30}},
                 {false, SpriteNoAncestor, {1 + 3 + 20 + 5, 1 + 4 + 30 + 6}}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.window);
        ESpriteInterface* top =
            row.window ? static_cast<ESpriteInterface*>(new WindowTop) : new ESpriteInterface;
        top->MovePosition(5, 6);
        auto* middle = new RecordingInterface("middle", &log_);
        middle->Place(20, 30, 50, 50);
        top->AddSprite(0, middle);
        auto* leaf = new RecordingInterface("leaf", &log_);
        leaf->Place(3, 4, 10, 10);
        middle->AddSprite(0, leaf);
        POINT point{1, 1};
        EXPECT_EQ(leaf->SpriteToWindowPoint(&point), row.answer);
        EXPECT_EQ(point.x, row.point.x);
        EXPECT_EQ(point.y, row.point.y);
        // Frees middle and leaf too, as each was handed to its parent.
        delete top;
    }
}

TEST_F(HitTest, DeletingTheImageForgetsTheFormManager) {
    Make(ImageKindRGB, 0);
    int marker = 0;
    // The manager is merely the address of a local integer, so the sprite may store and forget it
    // but must not call through it.
    sprite_->SetFormResourceManager(reinterpret_cast<EFormResourceManager*>(&marker));
    sprite_->DeleteImage();
    EXPECT_EQ(sprite_->GetFormResourceManager(), nullptr);
    EXPECT_EQ(sprite_->GetImageInfo(), nullptr);
}

using CommandElementTest = spritetest::SpriteTest;

// A basic_flag element rewrites all three flags at once, so an empty one clears those set in
// kStart, and the later of two wins. Only the exact text "true" counts: "TRUE" and "yes" read as
// false. An input element changes just the attributes it carries, and its name matches in either
// case. Other elements and plain text are ignored, and every row still answers success.
TEST_F(CommandElementTest, SettingsAreReadFromTheElementsChildren) {
    constexpr std::uint32_t kStart = SpriteDefaultFlags | SpriteHitTransparent | SpriteModalFirst;
    // The three bits a basic_flag element controls. kStart sets two of them beforehand, so that a
    // row can show them being cleared as well as set.
    constexpr std::uint32_t kAllBasic = SpriteHitTransparent | SpriteModalFirst | SpriteModalEnd;
    const struct {
        const char16_t* text;
        std::uint32_t flags;
        bool key, wheel;
    } cases[] = {
        {u"<basic_flag hit_transparency=\"true\" modal_first=\"true\" modal_end=\"true\"/>",
         SpriteDefaultFlags | kAllBasic, true, false},
        // Absent attributes read as "false".
        {u"<basic_flag/>", SpriteDefaultFlags, true, false},
        {u"<basic_flag hit_transparency=\"TRUE\" modal_end=\"true\"/>",
         SpriteDefaultFlags | SpriteModalEnd, true, false},
        {u"<basic_flag modal_end=\"true\"/><basic_flag/>", SpriteDefaultFlags, true, false},
        // Absent attributes keep the current setting.
        {u"<input key=\"false\"/>", kStart, false, false},
        {u"<input wheel=\"true\"/>", kStart, true, true},
        {u"<Input key=\"yes\" wheel=\"true\"/>", kStart, false, true},
        {u"<other hit_transparency=\"true\" key=\"false\"/>text", kStart, true, false},
        {u"", kStart, true, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(
            std::string(row.text, row.text + std::char_traits<char16_t>::length(row.text)));
        EDescription command;
        EDescription::ETextStream stream(row.text);
        command.ParseDescription(stream, EDescription::kEscapeXml);
        ESpriteInterface sprite;
        // The starting flags and wheel setting are fixed before loading, since several rows check
        // that they survive. Key input is left at its initial value, which the empty row shows to
        // be on.
        sprite.SetSpriteFlags(kStart);
        sprite.SetWheelInput(false);
        EXPECT_EQ(sprite.LoadCommandElement(&command, 0), QOR_SUCCESS);
        EXPECT_EQ(sprite.GetSpriteFlags(), row.flags);
        EXPECT_EQ(sprite.IsKeyInput(), row.key);
        EXPECT_EQ(sprite.IsWheelInput(), row.wheel);
    }
}
