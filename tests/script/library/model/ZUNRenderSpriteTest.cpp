// RenderSprite through scripts: attaching to a Sprite, the camera along its view curve and
// the tick, lights kept from LightEntry structures, the colour of AddModel, and the saved
// record read back and re-attached.
#include "../LibraryTestSupport.h"
#include "render/RendererContext.h"
#include "runtime/EMemoryFile.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/model/ZUNModelJoint.h"
#include "script/library/model/ZUNRenderSprite.h"
#include "script/library/sprite/ZUNSprite.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/values/ZUNInteger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

class RenderSpriteTest : public librarytest::LibraryTest {
protected:
    std::int32_t Integer(const std::u16string& name) {
        return compilertest::IntegerGlobal(target->image, name);
    }
    // The pointer belongs to the script's context: after a Reset the object has to be looked up
    // again.
    ZUNRenderSprite* View(const std::u16string& name = u"r") {
        return DynamicCastToRenderSprite(ZUNReference::Follow(Global(name)));
    }
    ZUNSprite* Sprite(const std::u16string& name) {
        return DynamicCastToSprite(ZUNReference::Follow(Global(name)));
    }
};

// A Sprite with a picture and a Z buffer, a view on it and the camera's curve.
constexpr char16_t kScene[] = u"Sprite s\n"
                              u"s.CreateSprite(0, 40, 30)\n"
                              u"s.CreateZBuffer()\n"
                              u"RenderSprite r\n";

// The tolerance absorbs the rounding of the float keys, yet still tells an arc's midpoint at x =
// -10 from a straight line's at x = -9.848.
void ExpectNear(const Y3DDoubleVector& got, double x, double y, double z) {
    EXPECT_NEAR(got.x, x, 1e-3);
    EXPECT_NEAR(got.y, y, 1e-3);
    EXPECT_NEAR(got.z, z, 1e-3);
}

// Tries a joint, a Sprite with a picture but no Z buffer, and a complete Sprite on the same view.
// The first two answer 3 and leave it free to attach later. The clip range is set before any of
// them, when no context exists yet.
TEST_F(RenderSpriteTest, InitializeAttachesOnlyToASpriteWithAZBuffer) {
    ASSERT_EQ(Run(u"Sprite plain\n"
                  u"plain.CreateSprite(0, 40, 30)\n"
                  u"ModelJoint j\n"
                  u"RenderSprite r\n"
                  u"early = r.SetZClipRange(2.0, 500.0)\n"
                  u"notSprite = r.Initialize(j)\n"
                  u"noDepth = r.Initialize(plain)\n"
                  u"Sprite s\n"
                  u"s.CreateSprite(0, 40, 30)\n"
                  u"s.CreateZBuffer()\n"
                  u"attached = r.Initialize(s, 7)\n",
                  {u"early", u"notSprite", u"noDepth", u"attached"}),
              "");
    EXPECT_EQ(Integer(u"early"), 0);
    EXPECT_EQ(Integer(u"notSprite"), 3);
    EXPECT_EQ(Integer(u"noDepth"), 3);
    EXPECT_EQ(Integer(u"attached"), 0);
    ZUNRenderSprite* r = View();
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->GetContext(), nullptr);
    EXPECT_EQ(r->restore.zNear, 2.0f) << "a range set before the context is kept";
    EXPECT_EQ(r->restore.zFar, 500.0f);
    // Attaching has handed the early range over, so nothing is left waiting.
    EXPECT_FALSE(r->clipPending);
    // The view is already on this Sprite with priority 7; the second call succeeds and leaves the
    // parent as it was.
    EXPECT_EQ(r->AttachTo(Sprite(u"s"), 9, 1048576, 32768, 0, nullptr), 0);
    EXPECT_EQ(r->GetParent(), static_cast<ESpriteServer*>(Sprite(u"s")));
    EXPECT_EQ(r->GetPriority(), 9) << "a second Initialize only changes the priority";
    EXPECT_TRUE(r->IsVisible());
    EXPECT_EQ(ZUNReference::Follow(&r->targetRef), Sprite(u"s"));
    EXPECT_EQ(r->restore.priority, 9);
    EXPECT_EQ(r->restore.clip[2], -1);
    // Releasing takes the view off the Sprite as well as dropping its context.
    EXPECT_EQ(r->ReleaseRenderer(), 0);
    EXPECT_EQ(r->GetParent(), nullptr);
    EXPECT_EQ(r->GetContext(), nullptr);
}

TEST_F(RenderSpriteTest, ViewAnimationFollowsTheCurveAndEndsOnBothKeys) {
    // Azimuths 170 and -170 degrees about the target at distance 10: the short turn passes
    // through 180 degrees, the point (-10, 0, 0); a straight line passes (-9.85, 0, 0).
    ASSERT_EQ(Run(std::u16string(kScene) +
                      u"r.Initialize(s)\n"
                      u"Vector p0\n"
                      u"Vector p1\n"
                      u"Vector t\n"
                      u"p0.x = -9.84807753\n"
                      u"p0.z = 1.73648178\n"
                      u"p1.x = -9.84807753\n"
                      u"p1.z = -1.73648178\n"
                      u"r.SetViewPoint(p0, t, 10.0)\n"
                      u"r.SetEndOfViewCurve(p1, t, 30.0)\n"
                      u"r.BeginViewAnimation(100)\n"
                      u"running = r.IsViewAnimation()\n",
                  {u"running"}),
              "");
    // The script's true is -1.
    EXPECT_EQ(Integer(u"running"), -1);
    ZUNRenderSprite* r = View();
    ASSERT_NE(r, nullptr);
    // Half of the 100 ms: the roll is (10 + 30) / 2 = 20, and the azimuth is half way from 170 to
    // 190 degrees, which is 180.
    r->AdvanceTime(50);
    ExpectNear(r->ViewPoint.ViewPoint, -10.0, 0.0, 0.0);
    EXPECT_NEAR(r->ViewPoint.Roll, 20.0, 1e-9);
    EXPECT_EQ(r->viewDuration, 100);
    // 50 + 80 = 130 passes the duration. The camera stops on the end key and the time returns to
    // 0; the 30 ms left over are not carried on.
    r->AdvanceTime(80);
    EXPECT_EQ(r->viewDuration, 0);
    EXPECT_EQ(r->viewTime, 0);
    ExpectNear(r->ViewPoint.ViewPoint, -9.84807753, 0.0, -1.73648178);
    // Both keys now hold the end, so applying the curve again at any position leaves the camera
    // where it stopped.
    for (int key = 0; key < 2; ++key) {
        EXPECT_NEAR(r->viewCurve.Positions[key].z, -1.73648178, 1e-4) << key;
        EXPECT_NEAR(r->viewCurve.Rolls[key], 30.0, 1e-9) << key;
        EXPECT_NEAR(r->viewCurve.Targets[key].x, 0.0, 1e-4) << key;
    }
    // Straight: the same keys with flags bit 0, and BeginViewAnimation(0) jumps to the end.
    r->ApplyViewPoint({-9.84807753f, 0, 1.73648178f}, {0, 0, 0}, 0.0);
    r->SetViewCurveEnd({-9.84807753f, 0, -1.73648178f}, {0, 0, 0}, 0.0, Y3D_CURVE_STRAIGHT);
    // Half way along the line z is (1.736 - 1.736) / 2 = 0 while x stays at -9.848; the arc would
    // have reached -10.
    r->ApplyViewCurve(0.5);
    ExpectNear(r->ViewPoint.ViewPoint, -9.84807753, 0.0, 0.0);
    // With no duration there is nothing for a tick to finish, so the camera and the first key must
    // be at the end as soon as the call returns.
    r->StartViewAnimation(0);
    EXPECT_EQ(r->viewDuration, 0);
    ExpectNear(r->ViewPoint.ViewPoint, -9.84807753, 0.0, -1.73648178);
    EXPECT_NEAR(r->viewCurve.Positions[0].z, -1.73648178, 1e-4);
}

TEST_F(RenderSpriteTest, LightEntriesKeepOnlyWholeRecordsAndNoAddress) {
    // The light type -2147483646 is 0x80000002, the top bit together with type 2. The fog entry
    // keeps its default members, and a Vector stands between the two lights to show how a foreign
    // element is treated.
    ASSERT_EQ(Run(std::u16string(kScene) +
                      u"r.Initialize(s)\n"
                      u"Array lights\n"
                      u"LightEntry fog\n"
                      u"LightEntry sun\n"
                      u"Vector other\n"
                      u"sun.nLightType = -2147483646\n"
                      u"sun.rgbColor = 1056816\n"
                      u"sun.vecLight.x = 0.5\n"
                      u"lights[0] := fog\n"
                      u"lights[1] := other\n"
                      u"lights[2] := sun\n"
                      u"answer = r.SetLightEntries(lights)\n",
                  {u"answer"}),
              "");
    EXPECT_EQ(Integer(u"answer"), 0);
    ZUNRenderSprite* r = View();
    ASSERT_NE(r, nullptr);
    // The kept lights close up in their order: the sun, element 2 of the script's array, becomes
    // light 1.
    ASSERT_EQ(r->lights.size(), 2u) << "the Vector element is not a light";
    EXPECT_EQ(r->GetLightCount(), 2);
    const ZUNLightRecord& fog = r->lights[0];
    EXPECT_EQ(fog.type, 0);
    EXPECT_EQ(fog.rgbColor, 0u);
    const ZUNLightRecord& sun = r->lights[1];
    EXPECT_EQ(sun.type, 2) << "the shadow-map flag is cleared";
    EXPECT_EQ(sun.unused, 0u);
    // 0.5 has an exact float form, so it can be compared without a tolerance.
    EXPECT_EQ(sun.vector[0], 0.5f);
    ASSERT_NE(r->GetLightCopies(), nullptr);
    // The copies handed to the renderer carry no shadow map pointer, whatever the script put in
    // the type.
    EXPECT_EQ(r->GetLightCopies()[1].ShadowMap, nullptr);
    // An argument that is not an Array stops the script with an error message; it is not answered
    // with a result code as Initialize does for a wrong object.
    EXPECT_EQ(Run(std::u16string(kScene) + u"r.SetLightEntries(5)\n"),
              "1 番目の引数に Array 型が指定されていません。");
}

TEST_F(RenderSpriteTest, MemberFailuresAndAColourWithoutAddend) {
    // Each call runs on a view that was never initialised, so the argument types must be checked
    // before a context is needed. The messages count arguments from 1: the 5 in SetEndOfViewCurve
    // is the second.
    const struct {
        const char16_t* call;
        const char* message;
    } kFailures[] = {
        {u"Vector v\nr.SetViewPoint(5, v, 0.0)\n", "1 番目の引数に Vector 構造体が指定されていません。"},
        {u"Vector v\nr.SetEndOfViewCurve(v, 5, 0.0)\n",
         "2 番目の引数に Vector 構造体が指定されていません。"},
        {u"r.AddModel(5)\n", "1 番目の引数にジョイントオブジェクトが指定されていません。"},
    };
    for (const auto& failure : kFailures)
        EXPECT_EQ(Run(std::u16string(u"RenderSprite r\n") + failure.call), failure.message)
            << std::string(failure.call, failure.call + std::char_traits<char16_t>::length(failure.call));

    ASSERT_EQ(Run(u"ModelJoint j\n"), "");
    // A view that records the colour AddModel passes on.
    struct Recording : ZUNRenderSprite {
        Y3DColor colour{};
        // Keeps the colour by value, so the check after the call does not depend on how long the
        // pointer stays valid. A null colour is recorded as zeros.
        std::int32_t AddModel(Y3DModelJoint*, const Y3DColor* given, std::int32_t, std::uint32_t,
                              std::uint32_t) override {
            colour = given ? *given : Y3DColor{};
            return 0;
        }
    } view;
    ZUNRenderSprite* r = &view;
    // A structure of the colour's type that has no rgbAdd member.
    ZUNStructure colour;
    colour.typeName = u"Y3DColor";
    colour.AddMember(u"rgbMul", new ZUNInteger(0x808080));
    int add = -1;
    // Members are called in two steps: the name is turned into an index, and the index is then
    // passed to CallMemberFunction.
    ASSERT_EQ(r->QueryMemberFunction(context.get(), &add, u"AddModel"), nullptr);
    EPtrArray arguments;
    // Element 0 is the object itself; the script's own arguments follow from element 1.
    arguments.Add(static_cast<ZUNObject*>(r));
    arguments.Add(Global(u"j"));
    arguments.Add(&colour);
    EXPECT_EQ(r->CallMemberFunction(context.get(), add, &arguments), nullptr);
    EXPECT_EQ(view.colour.rgbMul, 0x808080u);
    // A missing rgbAdd arrives as 0xFFFFFF, while the rgbMul that is present passes through
    // unchanged.
    EXPECT_EQ(view.colour.rgbAdd, 0xFFFFFFu);
    // The member leaves its result on the context's stack; the caller has to take it off and
    // release it.
    context->ReleaseObject(static_cast<ZUNObject*>(context->stack.elements.PopLast()));
    int unknown = -1;
    EXPECT_STREQ(r->QueryMemberFunction(context.get(), &unknown, u"Nothing"),
                 "RenderSprite の定義されていないメンバ関数を呼び出そうとしています。");
    // An index that names no member is refused too. Its message differs from the lookup's only in
    // the ending, so the two texts must not be merged.
    EXPECT_STREQ(r->CallMemberFunction(context.get(), 19, &arguments),
                 "RenderSprite の定義されていないメンバ関数を呼び出そうとしました。");
}

TEST_F(RenderSpriteTest, SavedViewIsReattachedWithItsCameraRangeLightsAndAnimation) {
    ASSERT_EQ(Run(std::u16string(kScene) +
                      u"r.Initialize(s, 4)\n"
                      u"Vector p\n"
                      u"Vector t\n"
                      u"Vector e\n"
                      u"p.z = -5.0\n"
                      u"e.x = 3.0\n"
                      u"e.z = -4.0\n"
                      u"r.SetViewPoint(p, t, 5.0)\n"
                      u"r.SetEndOfViewCurve(e, t, 15.0, 1)\n"
                      u"r.SetZClipRange(0.5, 80.0)\n"
                      u"r.SetSortingFlags(1)\n"
                      u"Array lights\n"
                      u"LightEntry sun\n"
                      u"sun.nLightType = 2\n"
                      u"lights[0] := sun\n"
                      u"r.SetLightEntries(lights)\n"
                      u"r.BeginViewAnimation(200)\n"),
              "");
    ZUNRenderSprite* r = View();
    ASSERT_NE(r, nullptr);
    // Saves the view in the middle of its animation, 40 of 200 ms in.
    r->AdvanceTime(40);
    EMemoryFile saved;
    ASSERT_EQ(saved.Create(0), QOR_SUCCESS);
    const char* message = context->SaveContext(&saved);
    ASSERT_EQ(message, nullptr) << message;
    // The reset destroys the script's objects, so r must not be used from here on; the loaded view
    // is fetched anew as back.
    context->Reset(true);
    saved.Seek(0, QOR_SEEK_BEGIN);
    message = context->LoadContext(&saved);
    ASSERT_EQ(message, nullptr) << message;
    ZUNRenderSprite* back = View();
    ASSERT_NE(back, nullptr);
    // The view hangs on the Sprite loaded with it, so its reference was resolved again and the
    // renderer attached without a new Initialize.
    EXPECT_EQ(back->GetParent(), static_cast<ESpriteServer*>(Sprite(u"s")));
    EXPECT_EQ(back->GetPriority(), 4);
    ASSERT_NE(back->GetContext(), nullptr);
    EXPECT_EQ(back->SortingFlags, 1u);
    EXPECT_EQ(back->restore.zNear, 0.5f);
    EXPECT_EQ(back->restore.zFar, 80.0f);
    // The camera comes back on the first key, although a linear step of 40 / 200 would put it at
    // (0.6, 0, -4.8); the elapsed time is restored separately below.
    ExpectNear(back->ViewPoint.ViewPoint, 0.0, 0.0, -5.0);
    EXPECT_EQ(back->viewCurve.Positions[1].x, 3.0f);
    EXPECT_EQ(back->viewCurve.Rolls[1], 15.0);
    EXPECT_EQ(back->curveFlags, 1);
    EXPECT_EQ(back->viewDuration, 200);
    EXPECT_EQ(back->viewTime, 40);
    EXPECT_EQ(back->GetLightCount(), 1);
    ASSERT_EQ(back->lights.size(), 1u);
    EXPECT_EQ(back->lights[0].type, 2);
    // A record whose light count passes what it holds fails and builds nothing.
    std::vector<std::uint8_t> bytes = {0, 12, 0, 0, 0};
    // The class name is written as 16-bit characters, low byte first. Its 12 characters match the
    // length in the bytes before it, and the zero high byte is right only for ASCII.
    for (char16_t c : std::u16string(u"RenderSprite"))
        bytes.insert(bytes.end(), {std::uint8_t(c), 0});
    // Appends a 32-bit value with its lowest byte first: 0x10000001 becomes 01 00 00 10.
    const auto word = [&](std::uint32_t w) {
        for (int k = 0; k < 4; ++k)
            bytes.push_back(std::uint8_t(w >> (8 * k)));
    };
    word(2);
    for (std::uint32_t w : {0u, 0xFFFFFFFFu, 0u, 0u, 0u}) // an unbound reference
        word(w);
    bytes.push_back(0xFF);
    // The length 120 is followed by exactly that many bytes, so the record is consistent up to the
    // light count.
    word(120);
    bytes.insert(bytes.end(), 120, 0);
    // Announces 268,435,457 lights with 32 bytes behind them. Multiplied by 32 in 32-bit
    // arithmetic the count wraps to 32, just what is there, so such a product would not expose the
    // mismatch.
    word(0x10000001);
    bytes.insert(bytes.end(), 32, 0);
    EMemoryFile bad;
    ASSERT_EQ(bad.Create(0), QOR_SUCCESS);
    bad.Write(bytes.data(), unsigned(bytes.size()));
    bad.Seek(0, QOR_SEEK_BEGIN);
    ZUNObject* none = nullptr;
    // A failed read answers a message and leaves the caller's pointer null, so the caller has
    // nothing to release.
    EXPECT_NE(context->ReadObject(&bad, &none), nullptr);
    EXPECT_EQ(none, nullptr);
    ASSERT_EQ(back->ReleaseRenderer(), 0);
}

} // namespace
