// The effect sprite: its members ahead of the Sprite's, effect selection, the degree and
// its timing, the meshes, the smash pieces against their formulas under a fixed clock,
// the release, and the saved record.
#include "../resource/ResourceTestSupport.h"
#include "host/kernel.h"
#include "image/DAVImageFormat.h"
#include "runtime/EMemoryFile.h"
#include "render/RendererContext.h"
#include "runtime/QORResult.h"
#include "script/library/sprite/ZUNSuperSprite.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"
#include "sprite/EAnimationSprite.h"
#include "sprite/SpriteRect.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

namespace resourcetest {
namespace {

// A 32 x 16 sprite filled with one colour, and an EffectParam to set.
const char16_t* const kSprite = u"SuperSprite s\n"
                                u"EffectParam e\n"
                                u"Rect whole\n"
                                u"s.CreateSprite(0, 32, 16)\n"
                                u"whole.right := 31\n"
                                u"whole.bottom := 15\n"
                                u"s.FillRect(whole, 8421504)\n";

// Plain widening of each char is enough here, because std::to_string yields only ASCII digits and
// a minus sign, so -5 becomes u"-5" and can be pasted straight into a script.
std::u16string Text(std::int64_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// Reads the value through the pointer at each call, so the time stands still unless the test
// changes its own variable. HostSetClockHook receives the address of that variable beside this
// function.
ULONGLONG FixedClock(void* now) {
    return *static_cast<ULONGLONG*>(now);
}

class SuperSpriteTest : public ResourceTest {
protected:
    // Undoes the process-wide settings a test may have changed, also when an ASSERT ended it
    // halfway. The first argument names the flags to clear and the second the flags to set, so ~0u
    // wipes them before the starting set goes back in.
    void TearDown() override {
        ChangeAnimationFlags(~0u, AnimationFlagsAtStart);
        HostSetClockHook(nullptr, nullptr);
        ResourceTest::TearDown();
    }
    // Looks up a script global and follows its reference to the object behind it. The result is
    // null when that object is no SuperSprite, which is why the tests check it before use.
    ZUNSuperSprite* Sprite(const std::u16string& name = u"s") {
        return DynamicCastToSuperSprite(ZUNReference::Follow(Global(name)));
    }
    // The sprite with the effect of the given type and EffectParam assignments applied. The
    // type goes in natively: strict typing takes no String into a structure member.
    ZUNSuperSprite* WithEffect(const char16_t* type, const std::u16string& assignments) {
        // The script names the effect, as a program does.
        EXPECT_EQ(Run(std::u16string(kSprite) + u"e.strType := \"" + type + u"\"\n" + assignments),
                  "");
        // Both globals are fetched after the run that declares them. A null return lets the
        // calling test stop at its own ASSERT instead of crashing here.
        ZUNSuperSprite* sprite = Sprite();
        auto* param = DynamicCastToStructure(ZUNReference::Follow(Global(u"e")));
        if (!sprite || !param)
            return nullptr;
        // The parameter belongs to the script's variable e, so owned is false. With the default,
        // Call would delete an object that the script still holds.
        EXPECT_EQ(Call(*sprite, u"SetEffectParameter", {param}, nullptr, false), 0);
        return sprite;
    }
    // One member called natively: its Integer result, or -999 with the message kept.
    std::int64_t Call(ZUNObject& object, const char16_t* name, std::vector<ZUNObject*> rest,
                      std::string* message = nullptr, bool owned = true) {
        // Looks the member up by name, calls it by index and takes the result from the context's
        // stack. The index starts at -1, so a failed lookup does not go on to call some other
        // member by chance.
        int index = -1;
        EXPECT_EQ(object.QueryMemberFunction(context.get(), &index, name), nullptr) << "member";
        EPtrArray list;
        // The receiver is element 0 of the list and the real arguments follow it in order.
        list.Add(&object);
        for (ZUNObject* argument : rest)
            list.Add(argument);
        // The depth before the call is kept so that a call which pushes nothing can be told from
        // one that pushes its result.
        const unsigned before = context->stack.elements.GetCount();
        const char* error = object.CallMemberFunction(context.get(), index, &list);
        // Arguments made only for this call are freed here, whether it succeeded or not, so a test
        // must not use an owned argument afterwards.
        if (owned)
            for (ZUNObject* argument : rest)
                delete argument;
        if (message)
            *message = error ? error : "";
        // An error text and a missing result both give -999. A test that must tell them apart
        // passes message, which is empty when no error was reported.
        if (error || context->stack.elements.GetCount() != before + 1)
            return -999;
        // The popped object is this function's to release, and its value has to be read before
        // ReleaseObject.
        ZUNObject* top = static_cast<ZUNObject*>(context->stack.elements.PopLast());
        const std::int64_t value = compilertest::IntegerValue(top);
        context->ReleaseObject(top);
        return value;
    }
};

// Builds a script array of newly allocated reals. Nothing here frees it: the caller passes it to
// Call with owned left true, which deletes it.
ZUNArray* Reals(const std::vector<double>& values) {
    auto* array = new ZUNArray;
    for (double value : values)
        array->elements.Add(new ZUNReal(value));
    return array;
}

// The new Integer is owned by the caller and is meant to be handed straight to Call, which deletes
// it.
ZUNObject* Int(std::int64_t value) {
    return new ZUNInteger(value);
}

// Three key frames of a 1 x 1 grid (four points each): the unit square moved by 0, 10, 20.
std::vector<double> ThreeFrames() {
    // Points are x, y pairs taken row by row: (0,0), (32,0), (0,16), (32,16), the corners of the
    // 32 x 16 sprite. The shift applies to x and y alike, and the list holds 3 frames x 4 points x
    // 2 = 24 values.
    std::vector<double> values;
    for (int frame = 0; frame < 3; ++frame)
        for (double p : {0.0, 0.0, 32.0, 0.0, 0.0, 16.0, 32.0, 16.0})
            values.push_back(p + 10.0 * frame);
    return values;
}

// Cuts one key frame out of the list, eight floats at a time. Frame(1) takes values 8 to 15, which
// are 10, 10, 42, 10, 10, 26, 42, 26. The frame must be 0, 1 or 2.
std::vector<float> Frame(int frame) {
    std::vector<float> points;
    for (double value : ThreeFrames())
        points.push_back(float(value));
    return std::vector<float>(points.begin() + 8 * frame, points.begin() + 8 * frame + 8);
}

// Returns a copy, so a mesh taken before a change of degree can be compared with the one after it.
std::vector<float> Mesh(const ZUNSuperSprite& sprite) {
    return sprite.currentMesh;
}

TEST_F(SuperSpriteTest, OwnMembersComeFirstAndBadArgumentsChangeNothing) {
    ASSERT_EQ(Run(kSprite), "");
    ZUNSuperSprite* sprite = Sprite();
    ASSERT_NE(sprite, nullptr);
    int index = -1;
    EXPECT_EQ(sprite->QueryMemberFunction(context.get(), &index, u"SetEffectParameter"), nullptr);
    // The effect sprite's own two members take indices 0 and 1, and that moves the Sprite's
    // members up by two, as the GetBlendDegree check below shows.
    EXPECT_EQ(index, 0);
    EXPECT_EQ(sprite->QueryMemberFunction(context.get(), &index, u"SetMeshWarpEffect"), nullptr);
    EXPECT_EQ(index, 1);
    int spriteIndex = -1;
    // A plain sprite supplies the index to compare with, so the test does not depend on where
    // GetBlendDegree stands among the Sprite's members.
    ZUNSprite plain;
    ASSERT_EQ(plain.QueryMemberFunction(context.get(), &spriteIndex, u"GetBlendDegree"), nullptr);
    EXPECT_EQ(sprite->QueryMemberFunction(context.get(), &index, u"GetBlendDegree"), nullptr);
    EXPECT_EQ(index, spriteIndex + 2);
    EXPECT_NE(sprite->QueryMemberFunction(context.get(), &index, u"NoSuchMember"), nullptr);
    // The argument list is null here, so the bad index has to be refused before the list is looked
    // at.
    EXPECT_STREQ(sprite->CallMemberFunction(context.get(), -1, nullptr),
                 "定義されていない SuperSprite 型のメンバ関数を呼び出しています。");
    EXPECT_EQ(sprite->CastToType(u"SuperSprite"), sprite);
    EXPECT_EQ(sprite->CastToType(u"Sprite"), sprite);

    std::string message;
    // A wrong argument type is a script error with a message, while the bad sizes further down are
    // an ordinary result of 1.
    EXPECT_EQ(Call(*sprite, u"SetEffectParameter", {Int(3)}, &message), -999);
    EXPECT_EQ(message, "引数に EffectParam が指定されていません。");
    EXPECT_EQ(Call(*sprite, u"SetMeshWarpEffect", {Int(3), Int(1), Int(1), Int(1)}, &message),
              -999);
    EXPECT_EQ(message, "メッシュリストが指定されていません。");

    // Counts below one, a list too short, and a grid past the bound answer 1, reading nothing.
    struct Case {
        const char* name;
        std::int64_t keys, x, y;
        // Number of reals in the list. Two key frames of a 1 x 1 grid need 2 x 4 x 2 = 16 values,
        // so the 15 in the table is one short.
        std::size_t values;
    } const cases[] = {
        {"no key frame", 0, 1, 1, 8},     {"no cell across", 1, 0, 1, 8},
        {"no cell down", 1, 1, -3, 8},    {"list too short", 2, 1, 1, 15},
        {"grid past the bound", 1, 5000, 5000, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Call(*sprite, u"SetMeshWarpEffect",
                       {Reals(std::vector<double>(c.values, 1.0)), Int(c.keys), Int(c.x), Int(c.y)}),
                  1);
        // The effect must still be unset after a refusal. This also keeps the cases independent,
        // since they share one sprite.
        EXPECT_EQ(sprite->effectType, ZUN_EFFECT_NOTHING);
    }
    // The 24 key frame values are complete, so only the source list can cause the refusal: a 1 x 1
    // grid needs 8 values there and gets 2.
    EXPECT_EQ(Call(*sprite, u"SetMeshWarpEffect",
                   {Reals(ThreeFrames()), Int(3), Int(1), Int(1), Reals({1, 2})}),
              1)
        << "source points too few";
    EXPECT_EQ(sprite->effectType, ZUN_EFFECT_NOTHING);
}

TEST_F(SuperSpriteTest, NamesSelectEffectsWithoutRegardToCaseAndSetTheirFlags) {
    struct Case {
        const char16_t* name;
        // The pairs show which bits a type forces. The tile effect turns 3 into 6: bit 1 goes, bit
        // 4 comes and bit 2 stays. FILTERWHITE turns 6 into 5: bit 2 goes, bit 1 comes and bit 4
        // stays. An unknown name drops the given flags altogether.
        std::int32_t type, flagsGiven, flagsAfter;
    } const cases[] = {
        {u"Bogus", ZUN_EFFECT_NOTHING, 7, 0},
        {u"tileimage", ZUN_EFFECT_TILE_IMAGE, 3, 6},
        {u"FILTERWHITE", ZUN_EFFECT_FILTER_WHITE, 6, 5},
        {u"FilterDark", ZUN_EFFECT_FILTER_DARK, 0, 1},
        {u"RasterScroll", ZUN_EFFECT_RASTER_SCROLL, 1, 5},
        {u"Shimmer", ZUN_EFFECT_SHIMMER, 0, 4},
        {u"ShadingLight", ZUN_EFFECT_SHADING_LIGHT, 8, 12},
        {u"SmashParticle3D", ZUN_EFFECT_SMASH_3D, 0, 4},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE needs narrow text, and copying unit by unit works because these names are
        // plain ASCII.
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)).c_str());
        ZUNSuperSprite* sprite = WithEffect(c.name, u"e.nFlags := " + Text(c.flagsGiven) + u"\n");
        ASSERT_NE(sprite, nullptr);
        EXPECT_EQ(sprite->effectType, c.type);
        EXPECT_EQ(sprite->effectFlags, c.flagsAfter);
        // The record keeps the type that was selected, so an unknown name is stored as
        // ZUN_EFFECT_NOTHING too.
        EXPECT_EQ(sprite->record.type, c.type);
    }
}

TEST_F(SuperSpriteTest, TheDegreeStepsOnTheTimerAndFoldsPast767) {
    ZUNSuperSprite* sprite = WithEffect(u"RasterScroll", u"e.nInterval := 10\n"
                                        u"e.nDegreeStep := 68\n");
    ASSERT_NE(sprite, nullptr);
    // One step of 68 takes 700 exactly to 768, the first value that folds. Folding takes off 256,
    // which leaves 512.
    sprite->SetSpriteTransparency(700);
    sprite->AdvanceTime(9);
    EXPECT_EQ(sprite->GetSpriteTransparency(), 700) << "not a whole interval yet";
    // The 9 ms from the call before must have been kept: 9 + 1 makes the 10 ms interval and gives
    // one step.
    sprite->AdvanceTime(1);
    EXPECT_EQ(sprite->GetSpriteTransparency(), 512) << "768 folds to 512";
    sprite->SetSpriteTransparency(864);
    // Twenty milliseconds are two whole intervals in one call: 864 + 2 x 68 = 1000, and 1000 - 256
    // = 744.
    sprite->AdvanceTime(20);
    EXPECT_EQ(sprite->GetSpriteTransparency(), 744) << "1000 folds to 744";
    EXPECT_EQ(sprite->GetSpriteTransparency(), sprite->transparency);

    // Without the animation flag the next whole interval resets the degree.
    ChangeAnimationFlags(ZUN_EFFECT_ANIMATION_FLAG, 0);
    sprite->AdvanceTime(25);
    EXPECT_EQ(sprite->GetSpriteTransparency(), 0);
    ChangeAnimationFlags(0, ZUN_EFFECT_ANIMATION_FLAG);

    // With no interval the degree never moves by itself.
    sprite = WithEffect(u"WaveCircle", u"e.nDegreeStep := 50\n");
    sprite->SetSpriteTransparency(30);
    // Even a very long time gives no step, so an interval of zero must not be treated as elapsed
    // on each call.
    sprite->AdvanceTime(100000);
    EXPECT_EQ(sprite->GetSpriteTransparency(), 30);
}

TEST_F(SuperSpriteTest, TileOffsetsWrapIntoTheImageOnlyWithAnImage) {
    struct Case {
        const char* name;
        // The offset is speed x steps, wrapped by the image size to above minus that size and at
        // most 0. With 5 x 7 = 35 and a width of 32 the rest is 3, stored as 3 - 32 = -29. With 3
        // x 7 = 21 and a height of 16 the rest is 5, stored as -11, which is 21 - 32.
        std::int32_t speedX, speedY, steps;
        std::int32_t x, y;
    } const cases[] = {
        {"positive speed stays in (-w, 0]", 5, 3, 7, 3 - 32, 21 - 32},
        {"a whole width lands on 0", 8, 16, 4, 0, 0},
        {"negative speed stays above -w", -5, -7, 9, -45 + 32, -63 + 48},
        {"zero speed stays", 0, 0, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZUNSuperSprite* sprite = WithEffect(
            u"TileImage", u"e.nInterval := 10\ne.ptSpeed.x := " +
            Text(c.speedX) +
            u"\ne.ptSpeed.y := " +
            Text(c.speedY) +
            u"\n");
        ASSERT_NE(sprite, nullptr);
        // The steps arrive in a single call, so the tile has to move once for each whole interval
        // contained in it, not once per call.
        sprite->AdvanceTime(std::uint32_t(10 * c.steps));
        EXPECT_EQ(sprite->tileX, c.x);
        EXPECT_EQ(sprite->tileY, c.y);
    }
    ASSERT_EQ(Run(u"SuperSprite bare\nEffectParam e\ne.nInterval := 1\ne.ptSpeed.x := 40\n"), "");
    ZUNSuperSprite* bare = Sprite(u"bare");
    auto* param = DynamicCastToStructure(ZUNReference::Follow(Global(u"e")));
    ASSERT_NE(param, nullptr);
    // The type is set natively on the structure, while the script has already filled in the
    // interval and the speed.
    param->SetStringMember(u"strType", u"TileImage");
    ASSERT_EQ(Call(*bare, u"SetEffectParameter", {param}, nullptr, false), 0);
    // Three intervals of 1 ms at speed 40 give 120. There is no width to wrap by, so the plain sum
    // remains.
    bare->AdvanceTime(3);
    EXPECT_EQ(bare->tileX, 120) << "without an image the offset is not wrapped";
}

TEST_F(SuperSpriteTest, WaveMeshesFollowTheDegreeExceptShimmers) {
    ZUNSuperSprite* wave = WithEffect(u"WaveCircle", u"e.nShakingWidth := 3\ne.nFrequency := 4\n");
    ASSERT_NE(wave, nullptr);
    // 16-pixel cells: 2 x 1 cells, a 3 x 2 grid.
    EXPECT_EQ(wave->meshColumns, 3);
    EXPECT_EQ(wave->meshRows, 2);
    EXPECT_EQ(Mesh(*wave), wave->sourceMesh) << "degree 0: no ripple";
    // The source grid stays as it was, so it serves as the undisturbed mesh to compare the ripple
    // with.
    wave->SetSpriteTransparency(128);
    EXPECT_NE(Mesh(*wave), wave->sourceMesh);

    // An odd grid (3 x 3 points in a 32 x 32 image) keeps its centre still.
    ASSERT_EQ(Run(u"SuperSprite odd\nEffectParam e\nodd.CreateSprite(0, 32, 32)\n"
                  u"e.nShakingWidth := 5\ne.nFrequency := 3\n"),
              "");
    ZUNSuperSprite* odd = Sprite(u"odd");
    auto* param = DynamicCastToStructure(ZUNReference::Follow(Global(u"e")));
    ASSERT_NE(param, nullptr);
    param->SetStringMember(u"strType", u"WaveCircle");
    ASSERT_EQ(Call(*odd, u"SetEffectParameter", {param}, nullptr, false), 0);
    // Points are stored as x, y pairs, so the centre of the 3 x 3 grid, point 4, sits at indices 8
    // and 9. Its place is half of 32 in both directions, whatever the degree.
    for (std::int32_t degree : {0, 64, 128, 256, 600}) {
        odd->SetSpriteTransparency(degree);
        EXPECT_EQ(odd->currentMesh[8], 16.0f) << degree;
        EXPECT_EQ(odd->currentMesh[9], 16.0f) << degree;
    }
    odd->SetSpriteTransparency(256);
    // Radius 3 cells: the corners (distance sqrt 2) move outward by 5 sin((3 - 1.414) pi/4).
    const double s = std::sin((3 - std::sqrt(2.0)) * 0.7853981633974475);
    // The shift runs along the diagonal, so its x part is the length divided by sqrt 2. The sine
    // is about 0.9475, and 5 x 0.9475 / 1.4142 puts the top left corner near -3.35.
    EXPECT_NEAR(odd->currentMesh[0], -5 * s / std::sqrt(2.0), 1e-4);

    ZUNSuperSprite* shimmer = WithEffect(u"Shimmer", u"e.nShakingWidth := 3\ne.nFrequency := 4\n");
    // The mesh must be copied before the degree changes, or the comparison below would compare it
    // with itself.
    const std::vector<float> before = Mesh(*shimmer);
    shimmer->SetSpriteTransparency(200);
    EXPECT_EQ(Mesh(*shimmer), before) << "the shimmer keeps the ripple of its set-up";
    EXPECT_EQ(shimmer->GetSpriteTransparency(), 200);
}

TEST_F(SuperSpriteTest, MeshWarpKeyFramesAndItsRectangle) {
    // Selected by name it has no mesh: an empty rectangle, nothing drawn.
    ZUNSuperSprite* sprite = WithEffect(u"MeshWarp", u"");
    ASSERT_NE(sprite, nullptr);
    RECT r;
    // The rectangle is asked for before any mesh is given, so this covers the call on empty mesh
    // data.
    sprite->GetRectangle(&r);
    EXPECT_TRUE(IsEmptySpriteRect(r));

    ASSERT_EQ(Call(*sprite, u"SetMeshWarpEffect", {Reals(ThreeFrames()), Int(3), Int(1), Int(1)}),
              0);
    EXPECT_EQ(sprite->effectType, ZUN_EFFECT_MESH_WARP);
    struct Case {
        // Three key frames spread over 256 degrees lie 128 apart, so 0, 128 and 256 hit them
        // exactly. Both 300 and -1 give the last frame.
        std::int32_t degree;
        int frame;
    } const cases[] = {{0, 0}, {128, 1}, {256, 2}, {300, 2}, {-1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degree);
        sprite->SetSpriteTransparency(c.degree);
        EXPECT_EQ(Mesh(*sprite), Frame(c.frame));
    }
    // Degree 64 is half of the 128 between frames 0 and 1, so the first x lies halfway from 0 to
    // 10.
    sprite->SetSpriteTransparency(64);
    const std::vector<float> half = Mesh(*sprite);
    EXPECT_EQ(half[0], 5.0f) << "halfway between the first two frames";
    sprite->SetSpriteTransparency(0);
    sprite->GetRectangle(&r);
    // At degree 0 the mesh spans 0 to 32 by 0 to 16, and the rectangle is one pixel larger on each
    // side.
    EXPECT_EQ(r.left, -1);
    EXPECT_EQ(r.top, -1);
    EXPECT_EQ(r.right, 33);
    EXPECT_EQ(r.bottom, 17);
    // The source grid is regular without source points.
    EXPECT_EQ(sprite->sourceMesh, (std::vector<float>{0, 0, 32, 0, 0, 16, 32, 16}));
}

TEST_F(SuperSpriteTest, SmashPiecesAreCutInStaggeredRows) {
    ZUNSuperSprite* sprite = WithEffect(u"SmashParticle2D", u"e.nMeshSize := 8\ne.nMeshDivision := 1\n");
    ASSERT_NE(sprite, nullptr);
    // Rows every 4 pixels; odd rows start 4 pixels right; the fourth row would pass the
    // bottom while shifted, which ends the cutting.
    const std::vector<std::pair<float, float>> starts = {
        {3, 3},  {11, 3},  {19, 3},  {27, 3},  {7, 7},  {15, 7},
        {23, 7}, {29, 7},  {3, 11}, {11, 11}, {19, 11}, {27, 11}};
    // The count has to match before the loop, which indexes the pieces by the expected list.
    ASSERT_EQ(sprite->particles.GetCount(), starts.size());
    for (unsigned i = 0; i < starts.size(); ++i) {
        SCOPED_TRACE(i);
        const auto* piece = sprite->particles.GetAt(i);
        // start is the piece's centre, its corner plus (size - 1) / 2 in whole pixels. A full
        // piece at 0 has its centre at 3. The last piece of the shifted row begins at 28 and is
        // only 4 wide, so its centre is 28 + 1 = 29.
        EXPECT_EQ(piece->start[0], starts[i].first);
        EXPECT_EQ(piece->start[1], starts[i].second);
        ASSERT_NE(piece->own.GetImageInfo(), nullptr);
        // The mask leaves out the top byte, so only the colour is compared. 0x808080 is the
        // 8421504 that the script filled in.
        EXPECT_EQ(GetImagePixel(piece->own.GetImageInfo(), 0, 0) & 0xFFFFFF, 0x808080u);
    }
    EXPECT_EQ(sprite->particles.GetAt(7)->own.GetImageInfo()->Width, 4) << "cut at the edge";
}

// Pieces under a fixed clock: the random sequence, speeds, delays, positions and angles
// computed here from the formulas.
TEST_F(SuperSpriteTest, SmashPiecesMoveByTheirFormulasAfterTheirDelay) {
    ULONGLONG now = 123456;
    // The hook has to be in place before the effect is set, because the pieces draw their random
    // numbers during that set-up and the sequence starts from the clock.
    HostSetClockHook(&FixedClock, &now);
    ZUNSuperSprite* sprite = WithEffect(u"SmashParticle3D", u"e.nMeshSize := 16\n"
                                        u"e.nMilliSecPerDegree := 2000\n"
                                        u"e.ptSmashPoint.x := -9\n"
                                        u"e.ptSmashPoint.y := -1\n"
                                        u"e.rSmashDelay := 10.0\n"
                                        u"e.rSmashPower := 40.0\n"
                                        u"e.rRandomPower := 3.0\n"
                                        u"e.vVelocity.y := 2.0\n"
                                        u"e.vGravity.y := 5.0\n"
                                        u"e.vRevSpeed.z := 90.0\n"
                                        u"e.vRevRandom.x := 10.0\n"
                                        u"e.vRevRandom.z := 20.0\n");
    ASSERT_NE(sprite, nullptr);
    ASSERT_EQ(sprite->particles.GetCount(), 2u);
    // The expected sequence starts from the low 32 bits of the fixed clock, and one state runs on
    // through both pieces.
    std::uint32_t state = std::uint32_t(now);
    const auto random = [&state] {
        // The unsigned state wraps at 32 bits by design. The result runs from -1.0 to 0.999 in
        // steps of 0.001.
        state = state * 5 + 0x76A1E871u;
        return double(std::int32_t((state >> 16) % 2000) - 1000) / 1000.0;
    };
    struct Expected {
        double start[2], velocity[3], rotation[3];
        std::int32_t delay;
    };
    std::vector<Expected> expected;
    // Smash centre (7, 7): the first piece lies on it, the second 16 pixels right.
    for (double cx : {7.0, 23.0}) {
        // The smash centre is the image centre (16, 8) plus the point (-9, -1). The rotation
        // starts from the fixed 90 about z, and the random parts are added below.
        Expected e{{cx, 7}, {}, {0, 0, 90}, 0};
        const double v[2] = {cx - 7, 0};
        const double length = std::sqrt(v[0] * v[0] + v[1] * v[1]);
        // The first piece has length 0 and needs the guard against dividing by zero. For the
        // second, length 16 gives (1 + 1/4) x 40 / 16 = 3.125, so its x speed is 16 x 3.125 = 50
        // before the random part.
        const double scale = length > 0 ? (1 + 1 / std::sqrt(length)) * 40 / length : 0.0;
        e.velocity[0] = v[0] * scale + random() * 3;
        e.velocity[1] = v[1] * scale + 2 + random() * 3;
        e.velocity[2] = random() * 3;
        // The order of the draws is part of what is tested: velocity x, y, z, then rotation z, x,
        // y. Swapping two of these lines gives different expected values.
        e.rotation[2] += random() * 20;
        e.rotation[0] += random() * 10;
        // The y spread is zero, yet the number must still be drawn. Without it the second piece
        // would start one step early in the sequence.
        e.rotation[1] += 0 * random();
        // Ten milliseconds for each pixel of distance: 0 for the first piece and 160 for the
        // second.
        e.delay = std::int32_t(std::lround(10 * length));
        expected.push_back(e);
    }
    for (std::int32_t degree : {0, 2, 100}) {
        sprite->SetSpriteTransparency(degree);
        // 256 degrees take 2000 ms, so degree 2 is 15.625 ms and degree 100 is 781.25 ms.
        const double t = 2000.0 * degree / 256;
        for (unsigned i = 0; i < 2; ++i) {
            SCOPED_TRACE(testing::Message() << "degree " << degree << " piece " << i);
            const Expected& e = expected[i];
            const auto* piece = sprite->particles.GetAt(i);
            EXPECT_EQ(piece->delay, e.delay);
            // Time counts in whole milliseconds and not below zero. At degree 100 the far piece
            // has moved for 781 - 160 = 621 ms, so s is 0.621.
            const double s = std::max<double>(std::floor(t) - e.delay, 0) / 1000;
            EXPECT_NEAR(piece->x, e.start[0] + e.velocity[0] * s, 1e-3);
            // Gravity enters as 5 s², without a factor of one half, and only y has any gravity in
            // this set-up.
            EXPECT_NEAR(piece->y, e.start[1] + e.velocity[1] * s + 5 * s * s, 1e-3);
            EXPECT_NEAR(piece->z, e.velocity[2] * s, 1e-3);
            EXPECT_NEAR(piece->angleZ, e.rotation[2] * s, 1e-3);
            EXPECT_NEAR(piece->angleX, e.rotation[0] * s, 1e-3);
        }
    }
    // At degree 2 (15 ms) the far piece still waits for its delay.
    sprite->SetSpriteTransparency(2);
    EXPECT_EQ(sprite->particles.GetAt(1)->x, 23.0f);
    EXPECT_NE(sprite->particles.GetAt(0)->x, 7.0f) << "the centre piece has no delay";
}

TEST_F(SuperSpriteTest, ReleaseLeavesAPlainSprite) {
    ZUNSuperSprite* sprite = WithEffect(u"ShadingOff", u"e.nFlags := 1\n");
    ASSERT_NE(sprite, nullptr);
    // Shows that the set-up built something, so that the zero after the release means a real
    // change.
    EXPECT_NE(sprite->builtLevels, 0u);
    sprite->SetSpriteTransparency(100);
    // The release must clear the effect as well as the picture: its type, its flags, the built
    // levels and the work image.
    EXPECT_EQ(sprite->ReleaseResource(), 0);
    EXPECT_EQ(sprite->effectType, ZUN_EFFECT_NOTHING);
    EXPECT_EQ(sprite->effectFlags, 0);
    EXPECT_EQ(sprite->builtLevels, 0u);
    EXPECT_EQ(sprite->workImage.GetImageInfo(), nullptr);
}

TEST_F(SuperSpriteTest, ASavedMeshWarpLoadsBackTheSameMesh) {
    ASSERT_EQ(Run(kSprite), "");
    ZUNSuperSprite* sprite = Sprite();
    ASSERT_NE(sprite, nullptr);
    // The source points are given explicitly and are inset from the regular grid. A loader that
    // merely rebuilt the regular grid would then fail the comparison.
    ASSERT_EQ(Call(*sprite, u"SetMeshWarpEffect",
                   {Reals(ThreeFrames()), Int(3), Int(1), Int(1), Reals({1, 1, 30, 1, 1, 14, 30, 14})}),
              0);
    sprite->SetSpriteTransparency(64);
    EMemoryFile saved;
    ASSERT_EQ(saved.Create(0), QOR_SUCCESS);
    ASSERT_EQ(sprite->Save(&saved, context.get()), nullptr);

    ZUNSuperSprite again;
    // Saving leaves the position at the end of the data, so the file has to be rewound before it
    // is read.
    saved.Seek(0, QOR_SEEK_BEGIN);
    ASSERT_EQ(again.Load(&saved, context.get()), nullptr);
    // Loading has two stages, and the references are committed before the loaded sprite is used.
    ASSERT_EQ(again.CommitAllReference(context.get()), nullptr);
    // Both sprites are put at the same degree, so the meshes can be compared whether or not the
    // degree itself was restored.
    again.SetSpriteTransparency(64);
    EXPECT_EQ(again.effectType, ZUN_EFFECT_MESH_WARP);
    EXPECT_EQ(again.sourceMesh, sprite->sourceMesh);
    EXPECT_EQ(again.keyFrames, sprite->keyFrames);
    EXPECT_EQ(Mesh(again), Mesh(*sprite));

    // The length word sits after the Sprite's part: 133 is refused, 100 zero-fills the rest.
    EMemoryFile part;
    ASSERT_EQ(part.Create(0), QOR_SUCCESS);
    // The qualified call bypasses the override and writes the Sprite's part alone, so that a
    // hand-made effect record can follow it.
    ASSERT_EQ(sprite->ZUNSprite::Save(&part, context.get()), nullptr);
    // This points into part's own buffer, so part must stay alive and unchanged while withLength
    // is in use.
    const auto* start = static_cast<const std::uint8_t*>(part.GetBuffer());
    // Builds a whole saved sprite in memory in the order the loader reads it: the Sprite's part,
    // the length word, a body of that length and the reference's record.
    const auto withLength = [&](std::uint32_t length) {
        std::vector<std::uint8_t> bytes(start, start + part.GetLength());
        // The length is written low byte first, so 133 becomes 85 00 00 00 in hexadecimal.
        for (int k = 0; k < 4; ++k)
            bytes.push_back(std::uint8_t(length >> (8 * k)));
        std::vector<std::uint8_t> body(length, 0);
        // The type opens the record and its low byte comes first, so setting one byte is enough.
        // The body must therefore hold at least one byte.
        body[0] = ZUN_EFFECT_SHIMMER;
        bytes.insert(bytes.end(), body.begin(), body.end());
        // The reference's own record: that of an empty reference.
        ZUNReference empty;
        EMemoryFile tail;
        EXPECT_EQ(tail.Create(0), QOR_SUCCESS);
        EXPECT_EQ(empty.Save(&tail, context.get()), nullptr);
        const auto* reference = static_cast<const std::uint8_t*>(tail.GetBuffer());
        bytes.insert(bytes.end(), reference, reference + tail.GetLength());
        return bytes;
    };
    for (std::uint32_t length : {133u, 100u}) {
        SCOPED_TRACE(length);
        std::vector<std::uint8_t> bytes = withLength(length);
        EMemoryFile file;
        // The byte vector is declared before the file, so its storage outlives the file attached
        // to it.
        ASSERT_EQ(file.Attach(bytes.data(), unsigned(bytes.size())), QOR_SUCCESS);
        ZUNSuperSprite loaded;
        const char* message = loaded.Load(&file, context.get());
        // 132 is the longest body accepted. After a refusal nothing more is checked on the
        // half-loaded sprite.
        if (length > 132) {
            EXPECT_NE(message, nullptr);
            continue;
        }
        ASSERT_EQ(message, nullptr);
        EXPECT_EQ(loaded.record.type, ZUN_EFFECT_SHIMMER);
        EXPECT_EQ(loaded.record.alphaRange, 0);
    }
}

} // namespace
} // namespace resourcetest

namespace resourcetest {
namespace {

// Records through the context's object writer and reader come back with their effect set
// up again; they are the seeds of the record's fuzz target (KMW_WRITE_SEEDS=1 writes them).
TEST_F(SuperSpriteTest, SavedRecordsComeBackThroughTheObjectReader) {
    ASSERT_EQ(Run(u""), "");
    // Only the presence of the variable counts, not its value, so setting it to 0 also writes the
    // seeds.
    const bool write = std::getenv("KMW_WRITE_SEEDS") != nullptr;
    struct Seed {
        const char* name;
        ZUNEffectParamRecord record;
        // When this is set, the sprite is built from key frame points and the record above is
        // ignored.
        bool mesh;
    };
    // The braces zero the fields that are not set below, so the saved bytes and the later memcmp
    // do not depend on leftover memory.
    ZUNEffectParamRecord smash{};
    smash.type = ZUN_EFFECT_SMASH_3D;
    smash.meshSize = 8;
    smash.alphaRange = 1;
    smash.milliSecPerDegree = 1000;
    smash.smashPower = 2.5f;
    smash.gravity[1] = 9.0f;
    ZUNEffectParamRecord tile{};
    tile.type = ZUN_EFFECT_TILE_IMAGE;
    tile.interval = 20;
    tile.viewWidth = 64;
    tile.viewHeight = 48;
    tile.speedX = -3;
    ZUNEffectParamRecord shimmer{};
    shimmer.type = ZUN_EFFECT_SHIMMER;
    shimmer.shakingWidth = 4;
    shimmer.frequency = 2;
    const Seed seeds[] = {
        {"mesh-warp", {}, true},
        {"smash-3d", smash, false},
        {"tile", tile, false},
        {"shimmer", shimmer, false},
        {"nothing", {}, false},
    };
    for (const Seed& seed : seeds) {
        SCOPED_TRACE(seed.name);
        ZUNSuperSprite sprite;
        if (seed.mesh) {
            const std::vector<double> values = ThreeFrames();
            const std::vector<float> points(values.begin(), values.end());
            // Three key frames of a 1 x 1 grid, with null for the source points, which leaves the
            // regular grid.
            sprite.SetMeshWarpPoints(points.data(), 3, 1, 1, nullptr);
        } else {
            sprite.ApplyEffectParameter(seed.record);
        }
        EMemoryFile saved;
        ASSERT_EQ(saved.Create(0), QOR_SUCCESS);
        ASSERT_EQ(context->WriteObject(&saved, &sprite), nullptr);
        const auto* bytes = static_cast<const char*>(saved.GetBuffer());
        // Built from a pointer range, so zero bytes inside the record are kept and do not end the
        // string.
        const std::string record(bytes, bytes + saved.GetLength());
        const std::string path = kmwtest::TestDataPath("../fuzz/corpus/ZUNSuperSpriteRecord", seed.name);
        // Writing comes before reading, so a run that renews the seeds also checks what it has
        // just stored. Without the variable, a change in the saved format shows up as a difference
        // from the stored seed.
        if (write)
            std::ofstream(path, std::ios::binary) << record;
        // A seed that is not there reads as an empty string and so fails the comparison.
        std::ifstream stored(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), record) << "the seed";

        saved.Seek(0, QOR_SEEK_BEGIN);
        ZUNObject* object = nullptr;
        ASSERT_EQ(context->ReadObject(&saved, &object), nullptr);
        // The object read back belongs to the test. The cast pointer below only borrows it and
        // must not be deleted.
        std::unique_ptr<ZUNObject> owned(object);
        auto* again = DynamicCastToSuperSprite(object);
        ASSERT_NE(again, nullptr);
        ASSERT_EQ(again->CommitAllReference(context.get()), nullptr);
        EXPECT_EQ(again->effectType, sprite.effectType);
        EXPECT_EQ(std::memcmp(&again->record, &sprite.record, sizeof sprite.record), 0);
        EXPECT_EQ(again->keyFrames, sprite.keyFrames);
        EXPECT_EQ(again->currentMesh, sprite.currentMesh);
    }
}

} // namespace
} // namespace resourcetest

namespace resourcetest {
namespace {

// With a second image (here a sprite's 8-bit picture) the pieces take its size and fade
// through it: whole at degree 0, gone at 256.
TEST_F(SuperSpriteTest, ASecondImageShapesAndFadesThePieces) {
    ZUNSuperSprite* sprite = WithEffect(u"Nothing", u"");
    ASSERT_NE(sprite, nullptr);
    ZUNSprite shape;
    // An 8 x 8 picture with 8 bits per pixel, whose size the pieces are expected to take over.
    DAVImageInfo* mask = shape.CreateImage(ImageKindGrey, 8, 8, 8, 0);
    ASSERT_NE(mask, nullptr);
    // The values run from 0 to 7 x 32 + 7 = 231, so they fit in 8 bits and no two pixels are
    // equal.
    for (std::int32_t y = 0; y < 8; ++y)
        for (std::int32_t x = 0; x < 8; ++x)
            SetImagePixel(mask, x, y, std::uint32_t(x * 32 + y));
    // The image has to be set before the effect is applied, because the pieces are cut and shaped
    // at that point.
    sprite->SetEffectImage(&shape);
    // The mesh size stays zero in this record, so the size of the pieces can only come from the
    // second image.
    ZUNEffectParamRecord smash{};
    smash.type = ZUN_EFFECT_SMASH_2D;
    smash.alphaRange = 1;
    smash.milliSecPerDegree = 1000;
    sprite->ApplyEffectParameter(smash);
    ASSERT_EQ(sprite->particles.GetCount(), 4u * 2u) << "8 x 8 pieces of the 32 x 16 image";
    const auto* piece = sprite->particles.GetAt(0);
    ASSERT_NE(piece->blended.GetImageInfo(), nullptr);
    EXPECT_EQ(piece->blended.GetImageInfo()->Width, 8);
    // The piece's own pixel with its top byte forced to 0xFF is what full opacity looks like in
    // the blended image.
    EXPECT_EQ(GetImagePixel(piece->blended.GetImageInfo(), 5, 3),
              GetImagePixel(piece->own.GetImageInfo(), 5, 3) | 0xFF000000u)
        << "degree 0 shows the piece whole";
    // The piece taken above is looked at again after the change of degree, so its blended picture
    // must be redrawn in place. At 256 the whole pixel is zero, colour included.
    sprite->SetSpriteTransparency(256);
    for (std::int32_t x = 0; x < 8; ++x)
        EXPECT_EQ(GetImagePixel(piece->blended.GetImageInfo(), x, 2), 0u) << x;
    // shape is a local of this test while the sprite belongs to the script, so the reference has
    // to be cut before shape goes out of scope.
    sprite->effectImageRef.SetReferent(nullptr, nullptr);
}

} // namespace
} // namespace resourcetest

namespace resourcetest {
namespace {

// The frame is larger than the view under test, so drawing outside the view shows up as a changed
// back colour.
constexpr std::int32_t kFrameWidth = 64, kFrameHeight = 40;
constexpr std::uint32_t kFrameBack = 0xFF102030;

// The sprite drawn once into a frame of the back colour.
std::vector<std::uint32_t> DrawnFrame(ZUNSuperSprite& sprite) {
    // The frame is declared before the renderer context and outlives it, and the pixels are read
    // only after the context is destroyed.
    DAVImage frame;
    frame.CreateImage(0, kFrameWidth, kFrameHeight, 32, 0);
    FillImageBuffer(frame.GetImageInfo(), kFrameBack);
    RendererContext* context = CreateRendererContext();
    // The first two numbers are the middle of the 64 x 40 frame.
    const ProjectionRecord projection{32, 20, 1024};
    EXPECT_EQ(rc::AttachDestination(context, frame.GetImageInfo(), nullptr, nullptr, &projection), 0);
    sprite.Draw(context);
    rc::Destroy(context);
    // Pixels are listed row by row, so (x, y) is found at y x 64 + x.
    std::vector<std::uint32_t> pixels;
    for (std::int32_t y = 0; y < kFrameHeight; ++y)
        for (std::int32_t x = 0; x < kFrameWidth; ++x)
            pixels.push_back(GetImagePixel(frame.GetImageInfo(), x, y));
    return pixels;
}

// A view smaller than the image takes one tile, cut where the view ends; a mesh warp without
// its mesh draws nothing.
TEST_F(SuperSpriteTest, ASmallViewTakesOneClippedTileAndNoMeshDrawsNothing) {
    ZUNSuperSprite* sprite = WithEffect(u"TileImage", u"e.sizeView.w := 10\ne.sizeView.h := 6\n"
                                                      u"e.nInterval := 1\ne.ptSpeed.x := 29\n"
                                                      u"e.ptSpeed.y := 30\n");
    ASSERT_NE(sprite, nullptr);
    // Each pixel stores its own coordinates, x in the second byte and y in the lowest, so a drawn
    // pixel tells which source pixel it came from.
    for (std::int32_t y = 0; y < 16; ++y)
        for (std::int32_t x = 0; x < 32; ++x)
            SetImagePixel(sprite->GetImageInfo(), x, y, 0xFF000000u | std::uint32_t(x << 8 | y));
    sprite->EnableBackColor(false);
    sprite->MovePosition(5, 7);
    sprite->AdvanceTime(1);
    // 29 wrapped by the width 32 gives -3, and 30 wrapped by the height 16 gives 14 - 16 = -2.
    ASSERT_EQ(sprite->tileX, -3);
    ASSERT_EQ(sprite->tileY, -2);
    const std::vector<std::uint32_t> pixels = DrawnFrame(*sprite);
    for (std::int32_t y = 0; y < kFrameHeight; ++y)
        for (std::int32_t x = 0; x < kFrameWidth; ++x) {
            const bool inView = x >= 5 && x < 15 && y >= 7 && y < 13;
            // The negative offset moves the tile left and up, so the view starts at source pixel
            // (3, 2): frame pixel (5, 7) must be 0xFF000302. The far corner (14, 12) shows (12,
            // 7), still inside the 32 x 16 image, so one tile covers the view.
            const std::uint32_t expected =
                inView ? 0xFF000000u | std::uint32_t((x - 5 + 3) << 8 | (y - 7 + 2)) : kFrameBack;
            // ASSERT stops at the first wrong pixel and names it, where EXPECT could report up to
            // 2560 of them.
            ASSERT_EQ(pixels[std::size_t(y) * kFrameWidth + std::size_t(x)], expected)
                << x << ", " << y;
        }

    // The lambda is called at once to make a record with nothing but its type set, which selects
    // the mesh warp without giving it points.
    sprite->ApplyEffectParameter([] {
        ZUNEffectParamRecord r{};
        r.type = ZUN_EFFECT_MESH_WARP;
        return r;
    }());
    EXPECT_EQ(DrawnFrame(*sprite), std::vector<std::uint32_t>(kFrameWidth * kFrameHeight, kFrameBack));
}

} // namespace
} // namespace resourcetest
