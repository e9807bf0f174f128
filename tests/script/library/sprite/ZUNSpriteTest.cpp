// The script Sprite: its state from scripts and natively, the alpha mask and tone filter on
// redraw, a child that throws while drawing, ID paths, the tab-stop flag, and leaving a
// shown tree under the first script window's lock.
#include "../resource/ResourceTestSupport.h"
#include "host/kernel.h"
#include "image/DAVImageFormat.h"
#include "image/DAVImageInfo.h"
#include "runtime/QORResult.h"
#include "script/library/resource/ZUNToneFilter.h"
#include "script/library/sprite/ZUNSprite.h"
#include "script/library/window/ZUNWindowLock.h"
#include "sprite/EWindowSpriteInterface.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

namespace resourcetest {
namespace {

// Opaque, with three different channels, so a swapped or skipped channel shows. Inverted it is
// 0xFF7FBF3F: 0x80 gives 0x7F, 0x40 gives 0xBF and 0xC0 gives 0x3F. The drawing tests set a back
// colour like this one, redraw with DrawRect and compare whole rows of pixels with values worked
// out by hand or by Faded; the other tests check state, lookups and the sprite tree.
constexpr std::uint32_t kColour = 0xFF8040C0;
// Its low blue byte rounds differently when truncated up: (29 x 28) mod 256 < 128.
constexpr std::uint32_t kMaskColour = 0xFF80401D;

// The buffers come from CreateImageBuffer, so they go back through ReleaseImageBuffer and not
// through delete.
struct BufferDeleter {
    void operator()(DAVImageBuffer* buffer) const { ReleaseImageBuffer(buffer); }
};
using Buffer = std::unique_ptr<DAVImageBuffer, BufferDeleter>;

// An 8-bit mask whose row y holds the values.
Buffer Mask(std::int32_t width, std::int32_t height, std::vector<std::uint8_t> values) {
    // The values repeat along the row, so a single value fills the whole mask and five values on a
    // width of 5 give one per column. The list must not be empty, since its size is the divisor.
    Buffer mask(CreateImageBuffer(ImageKindGrey, width, height, 8, 0));
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            SetImagePixel(mask.get(), x, y, values[std::size_t(x) % values.size()]);
    return mask;
}

// A 32-bit pixel through the mask factor f: colours (c f + 128) >> 8, alpha rounded from
// A f / 255.
std::uint32_t Faded(std::uint32_t pixel, std::uint32_t f) {
    // For blue 29 and f = 28 this gives (812 + 128) >> 8 = 3, where rounding up would give 4. For
    // alpha 255 and f = 28, p is 7140, and (7140 + 27 + 128) >> 8 gives 28 again, so an opaque
    // pixel ends with f itself as its alpha.
    std::uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
        out |= ((((pixel >> shift) & 0xFF) * f + 128) >> 8) << shift;
    const std::uint32_t p = (pixel >> 24) * f;
    return out | ((p + (p >> 8) + 128) >> 8) << 24;
}

// Reads through GetImagePixel, so a row can be compared as plain 32-bit values whatever the
// image's line layout is.
std::vector<std::uint32_t> Row(const DAVImageInfo* image, std::int32_t y) {
    std::vector<std::uint32_t> row;
    for (std::int32_t x = 0; x < image->Width; ++x)
        row.push_back(GetImagePixel(image, x, y));
    return row;
}

class SpriteTest : public ResourceTest {
protected:
    // Null when the global is not a Sprite. The context owns the result, so tests don't delete it.
    ZUNSprite* Sprite(const std::u16string& name) {
        return DynamicCastToSprite(ZUNReference::Follow(Global(name)));
    }
};

TEST_F(SpriteTest, ANewSpriteIsEmptyAndLoadsAnAnimationAsItsImage) {
    CopyFixture("resource", "three-frames.gif");
    ASSERT_EQ(Run(u"Sprite fresh\n"
                  u"Sprite s\n"
                  u"Sprite failed\n"
                  u"loaded = s.LoadImage(\"three-frames.gif\")\n"
                  u"missing = failed.LoadImage(\"absent.gif\")\n",
                  {u"loaded", u"missing"}),
              "");
    ZUNSprite* fresh = Sprite(u"fresh");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->GetImageInfo(), nullptr);
    EXPECT_EQ(fresh->GetSpriteTransparency(), 0);
    // 256 is a degree at which a mask blends nothing, so a new sprite starts with the mask out of
    // force.
    EXPECT_EQ(fresh->alphaDegree, 256);
    EXPECT_EQ(fresh->GetSpriteFlags(), ZUN_SPRITE_INITIAL_FLAGS);
    // The cast fixes which base the pointer is compared as; with several bases, the address of the
    // object can differ from one base to another.
    EXPECT_EQ(fresh->CastToType(u"Resource"), static_cast<ZUNObject*>(fresh));
    EXPECT_EQ(fresh->CastToType(u"Sprite"), static_cast<ZUNObject*>(fresh));
    EXPECT_EQ(fresh->CastToType(u"Window"), nullptr);
    EXPECT_EQ(DynamicCastToResource(fresh), static_cast<ZUNResource*>(fresh));

    EXPECT_EQ(Integer(u"loaded"), 0);
    ZUNSprite* s = Sprite(u"s");
    ASSERT_NE(s->GetAnimation(), nullptr) << "the loaded animation plays as the sprite's image";
    EXPECT_EQ(s->imageFrame, -1);
    ASSERT_NE(s->GetImageInfo(), nullptr);
    EXPECT_EQ(s->GetImageInfo()->Width, 4);
    EXPECT_EQ(s->GetImageInfo()->Height, 3);

    // A load that fails returns 1 to the script instead of stopping it, and the sprite keeps
    // neither an image nor a resource kind.
    EXPECT_EQ(Integer(u"missing"), 1);
    EXPECT_EQ(Sprite(u"failed")->GetImageInfo(), nullptr);
    EXPECT_EQ(Sprite(u"failed")->resourceKind, ZUN_RESOURCE_NOTHING);
}

// The Resource's members keep their indices, the Sprite's follow; names the Sprite takes
// over answer the not-implemented text until their members are built.
// A script sees a Sprite as the Resource it is built on.
TEST_F(SpriteTest, AScriptTakesASpriteAsAResource) {
    CopyFixture("resource", "three-frames.gif");
    // Two ways to the Resource part: passing the sprite to a Resource& parameter, and naming the
    // part as p.parent. Both have to load into the sprite itself, so the animation is looked for
    // on s and p afterwards.
    ASSERT_EQ(Run(u"Function Integer LoadInto(Resource& r)\n"
                  u" Return r.LoadImage(\"three-frames.gif\")\n"
                  u"EndFunc\n"
                  u"Sprite s\n"
                  u"Sprite p\n"
                  u"passed = LoadInto(s)\n"
                  u"viaParent = p.parent.LoadImage(\"three-frames.gif\")\n",
                  {u"passed", u"viaParent"}),
              "");
    EXPECT_EQ(Integer(u"passed"), 0);
    EXPECT_EQ(Integer(u"viaParent"), 0);
    EXPECT_NE(Sprite(u"s")->GetAnimation(), nullptr);
    EXPECT_NE(Sprite(u"p")->GetAnimation(), nullptr);
}

// The Resource's members take 0 to 26, and the Sprite's own start at 27 with GetInfo. Compiled
// calls work with these numbers, so inserting a member in the middle of the table shifts those
// behind it and breaks the checks here.
TEST_F(SpriteTest, MembersFollowTheResourcesIndices) {
    ASSERT_EQ(Run(u"Sprite s\n"), "");
    ZUNSprite* s = Sprite(u"s");
    int index = -1;
    EXPECT_EQ(s->QueryMemberFunction(context.get(), &index, u"LoadImage"), nullptr);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(s->QueryMemberFunction(context.get(), &index, u"GetInfo"), nullptr);
    EXPECT_EQ(index, 27);
    EXPECT_EQ(s->QueryMemberFunction(context.get(), &index, u"AttachToneFilter"), nullptr);
    EXPECT_EQ(index, 27 + 90);
    const std::string unknown = "Sprite の定義されていないメンバ関数を呼び出そうとしています。";
    EXPECT_EQ(s->QueryMemberFunction(context.get(), &index, u"Absent"), unknown);
    // 27 + 90 = 117 is still a member, so 118 is the first index past the end; -1 tests the lower
    // bound. Both calls must fail before they touch the null argument list.
    EXPECT_EQ(s->CallMemberFunction(context.get(), 118, nullptr), unknown);
    EXPECT_EQ(s->CallMemberFunction(context.get(), -1, nullptr), unknown);

    EPtrArray arguments;
    // One argument for a member that needs exactly two. The expected text is taken from
    // VerifyArgumentCount with the same list, so the member must have made that very check.
    arguments.Add(static_cast<ZUNObject*>(s));
    EXPECT_EQ(s->QueryMemberFunction(context.get(), &index, u"SetHitTestProcedure"), nullptr);
    EXPECT_EQ(s->CallMemberFunction(context.get(), index, &arguments),
              std::string(ZUNContextCore::VerifyArgumentCount(&arguments, 2, ZUN_EXACT_COUNT)))
        << "the last rows are built and check their arguments";
}

// The nine references answer their member indexes; a callback slot takes only an object of
// its script type and keeps what it held otherwise.
TEST_F(SpriteTest, ReferencesAnswerTheirIndexesAndCallbackSlotsTheirTypes) {
    // This interface has a single method, Down, while the record test's class of the same name has
    // two others. Both are accepted, so the slot goes by the class name and not by its methods.
    ASSERT_EQ(Run(u"Class SpriteKeyInterface\n"
                  u"Public\n"
                  u"Prototype Integer Down(Sprite& s, Integer key)\n"
                  u"EndClass\n"
                  u"Function Integer SpriteKeyInterface::Down(Sprite& s, Integer key)\n"
                  u" Return 0\n"
                  u"EndFunc\n"
                  u"Class Other\n"
                  u"Public\n"
                  u"Integer value\n"
                  u"EndClass\n"
                  u"Sprite s\n"
                  u"SpriteKeyInterface keys\n"
                  u"Other other\n"),
              "");
    ZUNSprite* s = Sprite(u"s");
    ASSERT_NE(s, nullptr);
    // Ordered by member index: entry i answers to index -(i + 2), so imageRef is -2 and
    // keyInterfaceRef is -10. A new reference has to keep this order.
    ZUNReference* const expected[] = {&s->imageRef,           &s->alphaImageRef,
                                      &s->parentRef,          &s->resourceManagerRef,
                                      &s->toneFilterRef,      &s->hitTestProcedureRef,
                                      &s->timerProcedureRef,  &s->mouseInterfaceRef,
                                      &s->keyInterfaceRef};
    for (int index = -2; index >= -10; --index) {
        ZUNReference* reference = expected[-index - 2];
        EXPECT_EQ(s->GetElementAt(index), reference) << index;
        // Each reference also knows its owner and its own index, which must agree with the index
        // it was fetched by.
        EXPECT_EQ(reference->parent, static_cast<ZUNObject*>(s)) << index;
        EXPECT_EQ(reference->indexInParent, index);
    }
    // The neighbours on both sides: -1 belongs to the Resource, while -11 and 0 are outside the
    // range and give null.
    EXPECT_NE(s->GetElementAt(-1), nullptr) << "the Resource's sound reference";
    EXPECT_EQ(s->GetElementAt(-11), nullptr);
    EXPECT_EQ(s->GetElementAt(0), nullptr);

    ZUNObject* keys = ZUNReference::Follow(Global(u"keys"));
    ZUNObject* other = ZUNReference::Follow(Global(u"other"));
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(s->SetCallback(ZUNSpriteCallback::key, keys, context.get()), 0);
    EXPECT_EQ(s->keyInterfaceRef.referent, keys);
    // 1 means refused, and the slot is then left alone; 0 means the slot was set.
    EXPECT_EQ(s->SetCallback(ZUNSpriteCallback::key, other, context.get()), 1);
    EXPECT_EQ(s->keyInterfaceRef.referent, keys) << "a refused object leaves the slot as it was";
    EXPECT_EQ(s->SetCallback(ZUNSpriteCallback::mouse, keys, context.get()), 1)
        << "a key interface is no mouse interface";
    EXPECT_EQ(s->mouseInterfaceRef.referent, nullptr);
    // Null is accepted for a slot and empties it.
    EXPECT_EQ(s->SetCallback(ZUNSpriteCallback::key, nullptr, context.get()), 0);
    EXPECT_EQ(s->keyInterfaceRef.referent, nullptr);
}

TEST_F(SpriteTest, TheMaskRunsTheTransparencyLikeAWipe) {
    // The body runs once for each processor word, so all sprites and the mask are built inside it
    // and nothing carries over from one run to the next.
    kmwtest::ForEachProcessorWord([](int) {
        // The values lie close around 128 because the edge of the wipe is steep. At transparency
        // 128 and degree 100 the factor rises by 100 per mask step: 127 gives 28, 129 gives 228.
        // 126 falls below 0 and clears the pixel, and 130 passes 256 and leaves it whole.
        Buffer mask = Mask(5, 1, {126, 127, 129, 130, 255});
        ZUNSprite masked;
        masked.SetBackColor(kMaskColour, true);
        // The sprite has no image yet; attaching the mask creates one of the mask's size in the
        // masked format.
        masked.AttachAlphaImage(mask.get(), 100);
        ASSERT_NE(masked.GetImageInfo(), nullptr);
        EXPECT_EQ(masked.GetImageInfo()->Format, ZUN_SPRITE_MASKED_FORMAT);
        EXPECT_EQ(masked.GetImageInfo()->Width, 5);
        EXPECT_EQ(masked.SetSpriteTransparency(128), 0);
        EXPECT_EQ(masked.GetTransparency(), 0u) << "the mask takes the transparency";
        EXPECT_EQ(masked.GetSpriteTransparency(), 128);
        // The rectangle includes its right and bottom edges, so 0 to 4 covers five pixels of one
        // row.
        masked.DrawRect(RECT{0, 0, 4, 0});
        EXPECT_EQ(Row(masked.GetImageInfo(), 0),
                  (std::vector<std::uint32_t>{0, Faded(kMaskColour, 28), Faded(kMaskColour, 228),
                                              kMaskColour, kMaskColour}));

        // Without a mask the same call sets the engine's own transparency, and the script's getter
        // still reports 128.
        ZUNSprite plain;
        plain.SetSpriteTransparency(128);
        EXPECT_EQ(plain.GetTransparency(), 128u);
        EXPECT_EQ(plain.GetSpriteTransparency(), 128);

        // At degree 256 or 0 the mask is attached but blends nothing.
        for (const std::int32_t degree : {256, 0}) {
            ZUNSprite idle;
            idle.SetBackColor(kMaskColour, true);
            idle.AttachAlphaImage(mask.get(), degree);
            ASSERT_NE(idle.GetImageInfo(), nullptr);
            EXPECT_EQ(idle.GetImageInfo()->Format, ZUN_SPRITE_MASKED_FORMAT);
            idle.SetSpriteTransparency(128);
            // With the mask idle the row keeps the back colour throughout, even under 126, which
            // cleared its pixel above.
            idle.DrawRect(RECT{0, 0, 4, 0});
            EXPECT_EQ(Row(idle.GetImageInfo(), 0), std::vector<std::uint32_t>(5, kMaskColour))
                << degree;
        }
    });
}

TEST_F(SpriteTest, AMaskOfAnotherSizeRecreatesTheImage) {
    ZUNSprite sprite;
    DAVImageInfo* own = sprite.CreateImage(ImageKindRGB, 3, 2, 32, 0);
    ASSERT_NE(own, nullptr);
    // The fill lets the test see that attaching a mask of equal size keeps the pixels as well as
    // the image.
    FillImageBuffer(own, 0xFF112233);
    Buffer same = Mask(3, 2, {7});
    sprite.AttachAlphaImage(same.get(), 100);
    EXPECT_EQ(sprite.GetImageInfo(), own) << "the same size keeps the image";
    // The format is changed in place on the existing image; neither the pointer nor the pixels
    // change.
    EXPECT_EQ(own->Format, ZUN_SPRITE_MASKED_FORMAT);
    EXPECT_EQ(GetImagePixel(own, 2, 1), 0xFF112233u);
    // A mask of another size makes the sprite replace its image, so own must not be used after the
    // next call.
    Buffer other = Mask(4, 4, {7});
    sprite.AttachAlphaImage(other.get(), 100);
    ASSERT_NE(sprite.GetImageInfo(), nullptr);
    EXPECT_EQ(sprite.GetImageInfo()->Width, 4);
    EXPECT_EQ(sprite.GetImageInfo()->Height, 4);
    EXPECT_EQ(sprite.GetImageInfo()->Format, ZUN_SPRITE_MASKED_FORMAT);
    sprite.AttachAlphaImage(nullptr, 100);
    EXPECT_FALSE(sprite.IsAlphaMaskInForce());
}

// Row 0 is redrawn, row 1 keeps what was there: the filter and the mask stay inside.
TEST_F(SpriteTest, FilterAndMaskActOnlyInsideTheRedrawnRectangle) {
    constexpr std::uint32_t kEarlier = 0xFF102030;
    // The three channels get the same descending tone, so a value v becomes 255 - v, as in 0x80 to
    // 0x7F.
    ZUNToneFilter inverse;
    inverse.MakeGeneralTone(256, 1, 256, 1, 256, 1, 0, 0, 0);
    // A mask of zeros at transparency 256 wipes every pixel, so the masked cases expect 0 whether
    // or not the filter ran first.
    Buffer mask = Mask(4, 2, {0});
    struct Case {
        const char* name;
        bool filter, masked;
        std::uint32_t redrawn;
    } const cases[] = {
        {"filter", true, false, 0xFF7FBF3F},
        {"mask", false, true, 0},
        {"both", true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZUNSprite sprite;
        // DrawRect paints this colour first; the filter and the mask then work on it.
        sprite.SetBackColor(kColour, true);
        if (c.masked)
            sprite.AttachAlphaImage(mask.get(), 100);
        else
            sprite.CreateImage(ZUN_SPRITE_MASKED_FORMAT, 4, 2, 32, 0);
        // With the mask attached, 256 drives the wipe to its end. Without it, the sprite stays
        // opaque.
        sprite.SetSpriteTransparency(c.masked ? 256 : 0);
        if (c.filter)
            sprite.AttachToneFilterObject(&inverse);
        // Both rows get a colour that none of the cases expects after a redraw, so an untouched
        // pixel and a redrawn one can't be confused.
        FillImageBuffer(sprite.GetImageInfo(), kEarlier);
        // The bottom edge is included, so a bottom of 0 means row 0 alone.
        sprite.DrawRect(RECT{0, 0, 3, 0});
        EXPECT_EQ(Row(sprite.GetImageInfo(), 0), std::vector<std::uint32_t>(4, c.redrawn));
        EXPECT_EQ(Row(sprite.GetImageInfo(), 1), std::vector<std::uint32_t>(4, kEarlier));
        // The filter is a local shared by the three cases, so each sprite lets go of it before it
        // is destroyed.
        sprite.AttachToneFilterObject(nullptr);
    }
}

// A child whose drawing throws.
class ThrowingSprite : public ESprite {
public:
    // Has to be visible, or the parent would pass it over and nothing would throw.
    ThrowingSprite() { visible_ = true; }
    // Covers the whole 4x4 image of the parent, edges included, so any redraw of the parent
    // reaches it.
    void GetRectangle(RECT* out) override { *out = RECT{0, 0, 3, 3}; }
    void Draw(RendererContext*) override { throw std::runtime_error("drawing failed"); }
};

// Debug output hook: the second argument is the vector given when the hook was set. The text is
// copied, so the caller's buffer need not outlive the call.
void KeepLine(const char* text, void* lines) {
    static_cast<std::vector<std::string>*>(lines)->emplace_back(text);
}

TEST_F(SpriteTest, AThrowingChildLeavesTheSpriteWithoutImageAndOneDebugLine) {
    ESpriteServer screen;
    ASSERT_NE(screen.CreateImage(ImageKindRGB, 8, 8, 32, 0), nullptr);
    auto sprite = std::make_unique<ZUNSprite>();
    ASSERT_NE(sprite->CreateImage(ImageKindRGB, 4, 4, 32, 0), nullptr);
    sprite->SetVisible(true);
    sprite->AddSprite(0, new ThrowingSprite);
    screen.AddSprite(0, sprite.get());
    std::vector<std::string> lines;
    HostDebugOutputHook previous = HostSetDebugOutputHook(&KeepLine, &lines);
    // The exception must stop inside the sprite's own drawing: the sprite drops its image and
    // writes one line, and the refresh of the screen returns normally.
    screen.Refresh();
    EXPECT_EQ(sprite->GetImageInfo(), nullptr);
    // Marks the whole screen for a second redraw. A sprite without an image has nothing to draw,
    // so no second line may appear.
    screen.UpdateRect(nullptr);
    screen.Refresh();
    // The old hook is put back before lines goes out of scope, since the hook holds a pointer to
    // it.
    HostSetDebugOutputHook(previous, nullptr);
    char address[32];
    // The message holds the object's address as upper-case hex, taken from the ZUNObject base; the
    // cast picks that same base here.
    std::snprintf(address, sizeof address, "%llX",
                  static_cast<unsigned long long>(
                      reinterpret_cast<std::uintptr_t>(static_cast<ZUNObject*>(sprite.get()))));
    EXPECT_EQ(lines, std::vector<std::string>{
                         std::string("ZUNSprite::Draw 関数で例外エラーが発生しました。(") +
                         address + ")\n"});
    // The unique_ptr owns the sprite, so the screen gives it up before either of them is
    // destroyed.
    screen.DetachSprite(sprite.get());
}

// a holds b; b holds c; nothing is called x.
TEST_F(SpriteTest, PathsDescendPieceByPiece) {
    ZUNSprite sprite;
    // Engine sprites made with new go with the parent they are added to, so a, b and c are not
    // deleted here.
    auto* a = new ESpriteInterface;
    a->SetSpriteID(u"a");
    auto* b = new ESpriteInterface;
    b->SetSpriteID(u"b");
    auto* c = new ESpriteInterface;
    c->SetSpriteID(u"c");
    b->AddSprite(0, c);
    a->AddSprite(0, b);
    sprite.AddSprite(0, a);
    // The second field says whether the search goes below the direct children: b, two levels down,
    // is found when it is true and missed when it is false. In x\b the first piece already fails,
    // so the result is null although a b exists further down.
    struct Case {
        const char16_t* path;
        bool nested;
        ESpriteInterface* found;
    } const cases[] = {
        {nullptr, true, &sprite},
        {u"", true, &sprite},
        {u"a\\b", true, b},
        {u"a\\b\\c", true, c},
        {u"a\\", true, a->FindSpriteByID(u"", true)},
        {u"x\\b", true, nullptr},
        {u"b", true, b},
        {u"a", false, a},
        {u"b", false, nullptr},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Traced by number, since the first path is null and can't be printed.
        SCOPED_TRACE(i);
        EXPECT_EQ(sprite.FindSpriteByPath(cases[i].path, cases[i].nested), cases[i].found);
    }
}

TEST_F(SpriteTest, ATabStopChildMakesATabStopUntilReleased) {
    ZUNSprite sprite;
    auto* engineChild = new ESpriteInterface;
    // The flag is set before the child is added, and the parent reports it once the child is in
    // the tree.
    engineChild->SetSpriteFlags(ZUN_SPRITE_TAB_STOP);
    auto scriptChild = std::make_unique<ZUNSprite>();
    sprite.AddSprite(0, scriptChild.get());
    EXPECT_FALSE(sprite.GetSpriteFlags() & ZUN_SPRITE_TAB_STOP);
    sprite.AddSprite(1, engineChild);
    EXPECT_TRUE(sprite.GetSpriteFlags() & ZUN_SPRITE_TAB_STOP);
    // Releasing deletes the engine child, so engineChild is dangling from here on. The script
    // child belongs to someone else and stays.
    EXPECT_EQ(sprite.ReleaseResource(), 0);
    EXPECT_FALSE(sprite.GetSpriteFlags() & ZUN_SPRITE_TAB_STOP);
    ASSERT_EQ(sprite.GetSpriteCount(), 1u) << "the engine child is gone, the script child stays";
    EXPECT_EQ(sprite.GetSpriteAt(0), static_cast<ESprite*>(scriptChild.get()));
    // The unique_ptr will delete the script child, so it must be out of the tree first.
    sprite.DetachSprite(scriptChild.get());
}

// Another thread holds the first window's lock: the shown sprite stays in the tree until it
// lets go; the sprite's script child outlives it, without a parent.
TEST_F(SpriteTest, ADestroyedShownSpriteWaitsForTheFirstWindowsLock) {
    EWindowSpriteInterface host;
    ZUNWindowLock window;
    ASSERT_TRUE(window.Open(&host));
    // Joining the list makes this the first script window, the one whose lock
    // LockFirstScriptWindow takes.
    window.AddToWindowList();
    ESpriteServer parent;
    // A plain pointer, because the destroyer thread deletes it; nothing in this thread may use it
    // once that thread has started.
    auto* sprite = new ZUNSprite;
    auto child = std::make_unique<ZUNSprite>();
    sprite->AddSprite(0, child.get());
    // The case under test is a sprite that is shown, so it must be visible before it joins the
    // tree.
    sprite->SetVisible(true);
    parent.AddSprite(0, sprite);

    std::atomic<bool> locked{false}, release{false}, destroyed{false};
    std::thread holder([&] {
        // The flag is set after the lock is taken, so whoever sees it true knows that the lock is
        // held.
        LockFirstScriptWindow(INFINITE);
        locked = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        UnlockFirstScriptWindow();
    });
    // Without this wait the destroyer could get to the lock first and the test would show nothing.
    while (!locked)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::thread destroyer([&] {
        delete sprite;
        destroyed = true;
    });
    // Gives the destroyer time to reach the lock. On a slow machine it may not have got there yet,
    // which makes the check weaker but can't make it fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(parent.GetSpriteCount(), 1u);
    // The holder now unlocks and the destroyer can finish. Both threads are joined before the tree
    // is looked at again.
    release = true;
    holder.join();
    destroyer.join();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(parent.GetSpriteCount(), 0u);
    // The child outlives its parent, and its parent pointer must have been cleared, or it would
    // point at freed memory.
    EXPECT_EQ(child->GetParent(), nullptr);
    // Leaves the list before closing, so the list does not name a closed window.
    window.RemoveFromWindowList();
    window.Close();
}

} // namespace
} // namespace resourcetest
