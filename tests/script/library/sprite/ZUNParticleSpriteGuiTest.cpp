// A script's particle sprite in a script Window on an X screen (Xvfb when there is no
// display): with the random numbers seeded from a fixed clock, 50 particles of two patterned
// images, zoomed and turned, show on screen exactly as the same images drawn through the
// paint context at the places, zooms and angles the particle records hold.
#include "../resource/ResourceTestSupport.h"
#include "../window/WindowTestSupport.h"
#include "image/DAVImageFormat.h"
#include "paint/PainterContext.h"
#include "render/RendererContext.h"
#include "script/library/sprite/ZUNParticleSprite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace resourcetest {
namespace {

constexpr int kWidth = 160, kHeight = 100;
constexpr std::uint32_t kBack = 0x203040;

ULONGLONG FixedClock(void*) {
    return 0x2468ACE;
}

const char16_t* const kProgram = uR"(Window root
ParticleSprite ps
Resource a
Resource b
ParticleParam param
Point centre
root.InitWindowPosition(140, 100)
opened = root.CreateDisplay("particles", 0, 160, 100)
root.SetBackColor(2109504, 1)
root.UpdateRect()
Function Integer Emit()
 ps.SetParticleImageLimit(2)
 ps.SetParticleImage(a)
 centre.x := 1
 centre.y := 5
 ps.SetParticleImage(b, centre, 1)
 param.rGenWidth := 65.0
 param.rGenHeight := 38.0
 param.rZoom := 1.5
 param.rZoomRange := 3.0
 ps.SetParticleParameter(param)
 ps.MovePosition(80, 50)
 ps.SetVisible(1)
 root.AddSprite(0, ps)
 Return ps.CreateParticle(50)
EndFunc
)";

// An opaque 32-bit image whose every pixel differs from its neighbours.
DAVAnimation* Patterned(std::int32_t w, std::int32_t h, std::uint32_t tint) {
    auto* animation = new DAVAnimation;
    DAVImageInfo* image = animation->CreateImage(ImageKindRGB, w, h, 32, 0);
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
            SetImagePixel(image, x, y,
                          0xFF000000 | tint ^ std::uint32_t(x * 0x1F0000 + y * 0x002F00 + (x + y) * 0x31));
    animation->SetTotalTime(1000);
    return animation;
}

class ParticleSpriteGui : public ResourceTest {
protected:
    void SetUp() override {
        // Kept before a skip too: TearDown puts the flags back either way.
        flags_ = GetAnimationFlags();
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        HostSetClockHook(&FixedClock, nullptr);
    }
    void TearDown() override {
        ResourceTest::TearDown();
        ChangeAnimationFlags(~0u, flags_);
        HostSetClockHook(nullptr, nullptr);
    }
    std::string Call(const char16_t* name) {
        const ZUNFunctionLocation* function = target->image.FindFunction(name);
        if (!function)
            return "no function";
        EPtrArray none;
        const char* message = context->CallFunction(function->address, &none);
        return message ? message : "";
    }

    std::uint32_t flags_ = 0;
};

TEST_F(ParticleSpriteGui, AFrameOfParticlesShowsAsTheirRecordsDrawnDirectly) {
    ASSERT_EQ(Run(kProgram, {u"opened"}), "");
    // The sprite took its seed; the window's timer and the waits below need the clock.
    HostSetClockHook(nullptr, nullptr);
    ASSERT_EQ(Integer(u"opened"), 0);
    auto* root = DynamicCastToWindow(ZUNReference::Follow(Global(u"root")));
    ASSERT_NE(root, nullptr);
    HWND handle = windowtest::HandleOf(*root);
    ASSERT_NE(handle, nullptr);
    Resource(u"a")->resourceObject = Patterned(7, 5, 0xC02000);
    Resource(u"b")->resourceObject = Patterned(4, 9, 0x0030E0);
    ASSERT_EQ(Call(u"Emit"), "");

    // Still particles (no speed, no turning): the time step only ages them and finds their
    // box. Each gets an angle of its own under the window's lock.
    auto* ps = DynamicCastToParticleSprite(ZUNReference::Follow(Global(u"ps")));
    ASSERT_NE(ps, nullptr);
    root->LockWindow(INFINITE);
    ASSERT_EQ(ps->particles.size(), 50u);
    for (std::size_t i = 0; i < ps->particles.size(); ++i)
        ps->particles[i].angle = double(i) * 37.0;
    ps->AdvanceTime(16);
    ps->UpdateRect(nullptr);
    const std::vector<ZUNParticleSprite::EParticle> particles = ps->particles;
    const POINT centres[2] = {ps->slots[0]->centre, ps->slots[1]->centre};
    root->UnlockWindow();
    // The time step must not move them again meanwhile.
    ChangeAnimationFlags(ZUN_PARTICLE_ADVANCE_FLAG, 0);
    std::set<std::int32_t> slotsUsed;
    for (const auto& p : particles)
        slotsUsed.insert(p.slot);
    ASSERT_EQ(slotsUsed.size(), 2u);
    EXPECT_EQ(centres[0].x, 3);
    EXPECT_EQ(centres[0].y, 2);

    // The same draws through the paint context, from the records.
    DAVImage reference;
    DAVImageInfo* expected = reference.CreateImage(ImageKindRGB, kWidth, kHeight, 32, 0);
    ASSERT_NE(expected, nullptr);
    FillImageBuffer(expected, 0xFF000000 | kBack);
    RendererContext* renderer = CreateRendererContext();
    ASSERT_NE(renderer, nullptr);
    const ProjectionRecord screen{kWidth / 2.0f, kHeight / 2.0f, float(kHeight)};
    ASSERT_EQ(rc::AttachDestination(renderer, expected, nullptr, nullptr, &screen), 0);
    rc::SetRenderFlags(renderer, 3);
    PainterContext* painter = rc::GetPainter(renderer);
    painter->SetFlags(painter, PaintSmooth);
    DAVAnimation* images[2] = {
        static_cast<DAVAnimation*>(Resource(u"a")->resourceObject->DynamicCast("DAVAnimation")),
        static_cast<DAVAnimation*>(Resource(u"b")->resourceObject->DynamicCast("DAVAnimation"))};
    for (const auto& p : particles) {
        const POINT centre{centres[p.slot].x * 65536, centres[p.slot].y * 65536};
        POINT at{std::int32_t(std::lround(double(p.drawnX) * 65536.0)),
                 std::int32_t(std::lround(double(p.drawnY) * 65536.0))};
        float matrix[4];
        MakeAffineTransform(matrix, &at, &centre, float(p.zoom), float(p.zoom), float(p.angle),
                            90.0f, 0);
        PaintRequest request{};
        request.Flags = PaintFixedPosition;
        request.X = at.x;
        request.Y = at.y;
        request.Source = images[p.slot]->GetImage(0);
        request.Matrix = matrix;
        if (painter->PrepareDraw(painter, &request) == 0)
            painter->Draw(painter);
    }
    rc::Destroy(renderer);
    const std::vector<std::uint32_t> wanted = spritetest::PixelsOf(expected);
    std::set<std::uint32_t> colours(wanted.begin(), wanted.end());
    ASSERT_GT(colours.size(), 40u) << "the particles show their patterns";

    const std::vector<std::uint32_t> shown =
        spritetest::SettledScreen(handle, kWidth, kHeight, wanted);
    ASSERT_GT(std::set<std::uint32_t>(shown.begin(), shown.end()).size(), 1u);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < shown.size(); ++i)
        differing += shown[i] != wanted[i];
    EXPECT_EQ(differing, 0u);
}

} // namespace
} // namespace resourcetest
