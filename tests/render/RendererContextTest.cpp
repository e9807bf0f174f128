/*
 * Exercises a renderer context from creation through attach, state setting, row claims and copying
 * to release, mostly through the rc:: functions and partly through the SSE routine table. The
 * cases share a fixture that initialises the library and holds a 64 by 48 destination of 32 bits;
 * a case makes its own contexts behind an owning pointer and attaches a destination before
 * checking what depends on one. Many cases repeat under the processor words set by
 * ForEachProcessorWord, so expectations that differ between the SSE and x87 routines ask for the
 * path at run time. Small checks sit in a table, while longer cases compare with double-precision
 * arithmetic, claim rows from eight threads or count heap blocks around a worker.
 */
#include "RenderPrimitiveFixture.h"
#include "render/RendererContext.h"
#include "runtime/EKMWThread.h"
#include "runtime/KMWLibrary.h"
#include "runtime/ProcessorSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cstring>
#include <cmath>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace {

using primtest::LightEntry;

// Fills in the header alone and attaches no pixel memory, so it suits cases that look at sizes and
// formats. Rows carry no padding: 64 pixels give a pitch of 256 at 32 bits and 192 at 24 bits.
DAVImageInfo Image(std::int32_t width, std::int32_t height, std::uint32_t bits = 32) {
    DAVImageInfo image{};
    image.InfoSize = sizeof(DAVImageInfo);
    image.Width = width;
    image.Height = height;
    image.BitsPerPixel = bits;
    image.Pitch = width * static_cast<std::int32_t>(bits / 8);
    return image;
}

// Releases contexts through rc::Destroy, which also happens when a failed ASSERT leaves a test
// early.
struct ContextDeleter {
    void operator()(RendererContext* context) const { rc::Destroy(context); }
};
using ContextPtr = std::unique_ptr<RendererContext, ContextDeleter>;

// Uses EXPECT because a fatal gtest assertion needs a function that returns void. After a failed
// creation the caller therefore still receives the null pointer.
ContextPtr NewContext() {
    ContextPtr context(CreateRendererContext());
    EXPECT_NE(context, nullptr);
    return context;
}

// Reads the enabled word at each call, so an answer holds only until the word changes; inside
// ForEachProcessorWord it has to be asked again in each pass.
bool OnSSEPath() {
    return (kmwGetEnabledProcessorType() & KMW_PROCESSOR_SSE) != 0;
}

// Drains the band that was begun last and lists the runs in claim order. Both numbers of a pair
// are inclusive rows, so {14, 14} is a run of one row.
std::vector<std::pair<int, int>> ClaimAll(RendererContext* context, std::int32_t count) {
    std::vector<std::pair<int, int>> runs;
    RECT out;
    while (rc::ClaimRows(context, &out, count, 0) > 0)
        runs.emplace_back(out.top, out.bottom);
    return runs;
}

using Runs = std::vector<std::pair<int, int>>;

class RendererContextTest : public kmwtest::ClosedLibraryTest {
protected:
    void SetUp() override {
        // The override hides the base version, so the base set-up has to be called by hand, here
        // before the library is initialised.
        ClosedLibraryTest::SetUp();
        kmwInitializeLibrary();
    }
    // An attached painter keeps the address of this record, not a copy, so it has to outlive the
    // contexts a test body creates. As a fixture member it does.
    DAVImageInfo destination_ = Image(64, 48);
};

// One attached context per case, under every processor word.
struct EdgeCase {
    const char* name;
    // Receives a context already attached to the fixture's destination and may leave it in any
    // state, because the next entry gets a new one.
    std::function<void(RendererContext*)> check;
};

// A failed ASSERT inside a check returns from that lambda alone, so the loop still reaches the
// entries after it.
const EdgeCase kEdgeCases[] = {
    {"fresh defaults",
     [](RendererContext* c) {
         // The defaults need a second context, since the one passed in has already been through an
         // attach. With no destination, DrawPrimitive has to answer 1.
         ContextPtr fresh = NewContext();
         EXPECT_EQ(fresh->NearDepth, 1.0f);
         EXPECT_EQ(fresh->FarDepth, 4294967296.0f);
         EXPECT_EQ(fresh->SurfaceAndMask, 0xFFFFFF8Fu);
         EXPECT_EQ(fresh->SurfaceOrMask, 0u);
         EXPECT_EQ(rc::DrawPrimitive(fresh.get()), 1);
         EXPECT_EQ(reinterpret_cast<std::uintptr_t>(fresh.get()) % 16, 0u);
         // The painter is a member of the context, so the pointer ends with the context and is not
         // to be freed separately.
         EXPECT_EQ(rc::GetPainter(c), &c->Painter);
     }},
    {"flags 3 with trace flags 0",
     [](RendererContext* c) {
         // With trace flags 0 the bits 0x70 are shut out: the and-mask is ~0x70, which is
         // 0xFFFFFF8F, and nothing reaches the or-mask.
         rc::SetRenderFlags(c, 3);
         EXPECT_EQ(rc::GetRenderFlags(c), 3u);
         EXPECT_EQ(c->SurfaceAndMask, 0xFFFFFF8Fu);
         EXPECT_EQ(c->SurfaceOrMask, 0u);
     }},
    {"flags 0x74 with trace flags 0x31",
     [](RendererContext* c) {
         // The trace flags go in first because the masks are read straight after SetRenderFlags.
         // Now the bits 0x70 pass, so 0x74 arrives whole in the or-mask and the and-mask clears
         // only 0x400.
         c->Trace.Flags = 0x31;
         rc::SetRenderFlags(c, 0x74);
         EXPECT_EQ(c->SurfaceOrMask, 0x74u);
         EXPECT_EQ(c->SurfaceAndMask, 0xFFFFFBFFu);
     }},
    {"flag 0x100 only with SSE2",
     [](RendererContext* c) {
         // Without SSE2 the bit 0x100 is dropped without an error and the rest is kept, so 0x103
         // reads back as 0x003.
         rc::SetRenderFlags(c, 0x103);
         const bool sse2 = (kmwGetEnabledProcessorType() & KMW_PROCESSOR_SSE2) != 0;
         EXPECT_EQ(rc::GetRenderFlags(c), sse2 ? 0x103u : 0x003u);
     }},
    {"kind 3 black raises every ambient sum by 1",
     [](RendererContext* c) {
         const RenderLightEntry entries[] = {LightEntry(LightAmbient, 10, 20, 30),
                                             LightEntry(LightScaledAmbient, 0, 0, 0)};
         EXPECT_EQ(rc::SetRenderStates(c, nullptr, 2, entries), 0);
         EXPECT_EQ(c->AmbientSums[0], 11);
         EXPECT_EQ(c->AmbientSums[1], 21);
         EXPECT_EQ(c->AmbientSums[2], 31);
         EXPECT_EQ(c->AmbientFactors[0], 256);
         EXPECT_EQ(c->AmbientFactors[3], 0);
     }},
    {"the last of two fog entries wins",
     [](RendererContext* c) {
         // The scale comes out as 256 divided by the entry's fifth argument: 512 gives 0.5,
         // whereas the first entry's 64 would have given 4.
         RenderLightEntry entries[] = {LightEntry(LightFog, 1, 2, 3, 64.0f),
                                       LightEntry(LightFog, 7, 8, 9, 512.0f)};
         entries[1].FogStart = 10.0f;
         rc::SetRenderStates(c, nullptr, 2, entries);
         EXPECT_EQ(c->FogScale, 0.5f);
         EXPECT_EQ(c->FogStart, 10.0f);
         EXPECT_EQ(c->FogColour[0], 7);
         EXPECT_EQ(c->FogColour[2], 9);
         rc::SetRenderStates(c, nullptr, 0, nullptr);
         EXPECT_EQ(c->FogScale, 0.0f) << "a new list without fog has none";
     }},
    {"kinds 5 to 15 change nothing; high bits of a point light do not matter",
     [](RendererContext* c) {
         std::vector<RenderLightEntry> entries;
         // The entries to be ignored are full white, so one that was taken for an ambient light
         // would show in the sums.
         for (std::uint32_t kind = 5; kind < 16; ++kind)
             entries.push_back(LightEntry(kind, 255, 255, 255));
         entries.push_back(LightEntry(0x70000000 | LightPoint, 1, 2, 3, 5.0f, {1, 2, 3}));
         rc::SetRenderStates(c, nullptr, static_cast<std::int32_t>(entries.size()), entries.data());
         EXPECT_EQ(c->AmbientSums[0], 0);
         EXPECT_EQ(c->DirectionalCount, 0);
         // A fatal check, because the lines below read element 0 of the point lights.
         ASSERT_EQ(c->PointCount, 1);
         EXPECT_EQ(c->PointLights[0].Position.z, 3.0f);
         EXPECT_EQ(c->PointLights[0].Brightness, 5.0f);
         EXPECT_EQ(c->PointLights[0].Colour[1], 2);
     }},
    {"directional colours clamp: brightness 200 and -1",
     [](RendererContext* c) {
         // Colour times brightness is held to 0 through 32767: 255 * 200 = 51000 becomes 32767, 1
         // * 200 stays 200, and 255 * -1 becomes 0. Directions are scaled to length 256, so {0, 3,
         // 4} of length 5 gives 3 / 5 * 256 = 153.6, rounded in the integer form and kept as a
         // fraction in Vector.
         const RenderLightEntry entries[] = {
             LightEntry(LightDirectional, 255, 1, 0, 200.0f, {0, 3, 4}),
             LightEntry(LightDirectional, 255, 255, 255, -1.0f, {0, 0, 2}),
             LightEntry(LightDirectional, 255, 255, 255, 1e30f, {0, 0, 0})};
         rc::SetRenderStates(c, nullptr, 3, entries);
         ASSERT_EQ(c->DirectionalCount, 3);
         const DirectionalLight& bright = c->DirectionalLights[0];
         EXPECT_EQ(bright.Colour[0], 32767);
         EXPECT_EQ(bright.Colour[1], 200);
         EXPECT_EQ(bright.Colour[2], 0);
         EXPECT_EQ(bright.Direction[1], 154); // 153.6
         EXPECT_EQ(bright.Direction[2], 205); // 204.8
         EXPECT_EQ(bright.Vector.z, 204.8f);
         EXPECT_EQ(bright.ShadowImage, nullptr);
         EXPECT_EQ(c->DirectionalLights[1].Colour[0], 0);
         // A zero-length direction and a huge brightness: the integer indefinite value.
         const DirectionalLight& odd = c->DirectionalLights[2];
         // The indefinite value is the most negative integer. The direction therefore ends at the
         // lowest 16-bit number, and the colour, clamped from below, ends at 0 and not at 32767.
         EXPECT_EQ(odd.Direction[0], INT16_MIN);
         EXPECT_EQ(odd.Colour[0], 0);
     }},
    {"a copy right of the clip answers 1 with a clip one column wide",
     [](RendererContext* c) {
         // Columns run from 0 to 63, so 100 and 120 are both pulled back to 63. Clip edges are
         // inclusive, which makes equal left and right one column and not an empty clip.
         ContextPtr copy = NewContext();
         const RECT right{100, 0, 120, 10};
         EXPECT_EQ(rc::CopyContext(copy.get(), c, &right), 1);
         EXPECT_EQ(copy->Painter.Clip.left, 63);
         EXPECT_EQ(copy->Painter.Clip.right, 63);
         EXPECT_EQ(copy->Painter.Clip.top, 0);
         EXPECT_EQ(copy->Painter.Clip.bottom, 10);
     }},
    {"count 2 on 6 rows",
     [](RendererContext* c) {
         // The SSE table is called directly because rc::BeginRows answers 1 on the x87 path, and
         // the claiming is to be checked under every word. The band's bottom is inclusive, so 0 to
         // 5 is six rows.
         const RECT band{0, 0, 63, 5};
         SSERendererRoutines.BeginRows(c, &band);
         EXPECT_EQ(ClaimAll(c, 2), (Runs{{0, 1}, {2, 3}, {4, 5}}));
     }},
    {"count 2 on 5 rows takes the bottom row alone",
     [](RendererContext* c) {
         const RECT band{0, 10, 63, 14};
         SSERendererRoutines.BeginRows(c, &band);
         EXPECT_EQ(ClaimAll(c, 2), (Runs{{10, 11}, {12, 13}, {14, 14}}));
     }},
    {"a row taken elsewhere ends a run; the next claim goes on behind it",
     [](RendererContext* c) {
         const RECT band{0, 0, 63, 7};
         SSERendererRoutines.BeginRows(c, &band);
         // Marks row 2 as if another worker had claimed it. A claim of 3 from row 0 stops after
         // row 1, the next starts at 3 and gets its full three rows, and the last gets the two
         // that remain.
         c->RowClaims[2] = 1;
         EXPECT_EQ(ClaimAll(c, 3), (Runs{{0, 1}, {3, 5}, {6, 7}}));
     }},
    {"attach without a projection record projects from the destination",
     [](RendererContext* c) {
         ContextPtr other = NewContext();
         // The origin is set before the attach and has to survive it. The default centre is half
         // the size, 50.5 and 20, and the origin moves it to 55.5 and 13; the focal length equals
         // the width. GetProjection still reports the centre without the origin.
         const POINT origin{5, -7};
         other->Painter.SetOrigin(&other->Painter, &origin);
         DAVImageInfo destination = Image(101, 40);
         EXPECT_EQ(rc::AttachDestination(other.get(), &destination, nullptr, nullptr, nullptr), 0);
         EXPECT_EQ(rc::GetProjection(other.get())->CentreX, 50.5f);
         EXPECT_EQ(other->Projection.CentreX, 55.5f);
         EXPECT_EQ(other->Projection.CentreY, 13.0f);
         EXPECT_EQ(other->Projection.Focal, 101.0f);
         // A worker's copy projects as its master does.
         EXPECT_EQ(rc::CopyContext(c, other.get(), nullptr), 0);
         // The master's centre already includes its origin, so 55.5 here also shows that copying
         // does not add the 5 a second time.
         EXPECT_EQ(c->Projection.CentreX, 55.5f);
         EXPECT_EQ(c->Projection.Focal, 101.0f);
     }},
};

} // namespace

TEST_F(RendererContextTest, EdgeCases) {
    kmwtest::ForEachProcessorWord([&](int) {
        for (const EdgeCase& edge : kEdgeCases) {
            // The checks are lambdas in one table, so the entry's name is needed to tell which one
            // a failure came from.
            SCOPED_TRACE(edge.name);
            ContextPtr context = NewContext();
            ASSERT_EQ(
                rc::AttachDestination(context.get(), &destination_, nullptr, nullptr, nullptr), 0);
            edge.check(context.get());
        }
    });
}

// The first attach succeeds on purpose, so that the refused one has buffers and a state to clear.
// A depth image one row shorter than the destination is enough for a refusal.
TEST_F(RendererContextTest, RefusedAttachLeavesNothingToDrawWith) {
    ContextPtr context = NewContext();
    DAVImageInfo depth = Image(64, 47);
    ASSERT_EQ(rc::AttachDestination(context.get(), &destination_, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(context->Attached);
    EXPECT_NE(context->RowClaims, nullptr);

    EXPECT_EQ(rc::AttachDestination(context.get(), &destination_, nullptr, &depth, nullptr), 1);
    EXPECT_FALSE(context->Attached);
    EXPECT_EQ(context->RowClaims, nullptr);
    EXPECT_EQ(context->SpanPixels, nullptr);
    RECT out;
    // After a refusal both halves of the row protocol have to stay harmless to call: beginning a
    // band answers 1 and a claim answers 0 rows.
    EXPECT_EQ(SSERendererRoutines.BeginRows(context.get(), nullptr), 1);
    EXPECT_EQ(rc::ClaimRows(context.get(), &out, 4, 0), 0);
    EXPECT_EQ(rc::AttachDestination(context.get(), nullptr, nullptr, nullptr, nullptr), 1);

    // The same context accepts a matching depth image afterwards, so a refusal does not stick.
    depth = Image(64, 48);
    EXPECT_EQ(rc::AttachDestination(context.get(), &destination_, nullptr, &depth, nullptr), 0);
    EXPECT_TRUE(context->Attached);
    EXPECT_TRUE(context->Draws3D);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(context->TraceNormals) % 16, 0u);
    // 2-D drawing goes on into other formats; 3-D drawing needs 32 bits.
    DAVImageInfo rgb = Image(64, 48, 24);
    EXPECT_EQ(rc::AttachDestination(context.get(), &rgb, nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(context->Draws3D);
}

TEST_F(RendererContextTest, ReattachKeepsStateButDropsLightsAndMatrices) {
    ContextPtr context = NewContext();
    ASSERT_EQ(rc::AttachDestination(context.get(), &destination_, nullptr, nullptr, nullptr), 0);
    rc::SetRenderFlags(context.get(), 0x74);
    rc::SetDepthRange(context.get(), 2.0f, 50.0f);
    const RenderLightEntry entries[] = {
        LightEntry(LightAmbient, 9, 9, 9), LightEntry(LightDirectional, 1, 1, 1),
        LightEntry(LightPoint, 1, 1, 1), LightEntry(LightFog, 0, 0, 0, 8)};
    rc::SetRenderStates(context.get(), nullptr, 4, entries);
    // Doubling on each axis makes the stored inverse easy to read: 0.5 on the diagonal, and 1
    // again once an attach has reset it.
    const Y3DFloatMatrix doubled{{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}}};
    DAVImageInfo environmentImage = Image(4, 4);
    const EnvironmentRecord environment{&environmentImage, {1, 2, 3, 4, 5}};
    rc::SetMatrix(context.get(), &doubled, &environment);
    EXPECT_EQ(context->InverseView.m[1][1], 0.5f);
    EXPECT_EQ(context->Environment.Words[4], 5u);

    DAVImageInfo larger = Image(200, 100);
    const RECT band{0, 0, 199, 99};
    kmwEnableProcessorType(KMW_PROCESSOR_SSE);
    // The band is begun and left unclaimed, so its rows are still open when the second attach
    // replaces the destination. The claim further down has to find none of them.
    SSERendererRoutines.BeginRows(context.get(), &band);
    // The word changes between the two attaches, and the context has to follow it by switching to
    // the x87 routines.
    kmwEnableProcessorType(KMW_PROCESSOR_MMX);
    ASSERT_EQ(rc::AttachDestination(context.get(), &larger, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(context->TransformVertices, X87RendererRoutines.TransformVertices);
    EXPECT_EQ(context->DirectionalCount, 0);
    EXPECT_EQ(context->PointCount, 0);
    EXPECT_EQ(context->InverseView.m[1][1], 1.0f);
    EXPECT_EQ(context->Environment.Image, nullptr);
    // The flags themselves survive, but the gate applies again: 0x74 without 0x70 leaves 0x04.
    EXPECT_EQ(context->SurfaceOrMask, 0x74u & ~0x70u) << "trace flags 0 gate 0x70";
    EXPECT_EQ(context->NearDepth, 2.0f);
    EXPECT_EQ(context->AmbientSums[0], 9);
    // Ambient sums and fog outlive the attach although the directional and point lights do not.
    // The fog entry's 8 gives 256 / 8 = 32.
    EXPECT_EQ(context->FogScale, 32.0f);
    RECT out;
    EXPECT_EQ(rc::ClaimRows(context.get(), &out, 1, 0), 0) << "the old band is gone";
    kmwEnableProcessorType(0);
}

TEST_F(RendererContextTest, PainterPartMovesTheProjectionWithTheOrigin) {
    ContextPtr context = NewContext();
    const ProjectionRecord projection{10.0f, 20.0f, 300.0f};
    ASSERT_EQ(rc::AttachDestination(context.get(), &destination_, nullptr, nullptr, &projection),
              0);
    PainterContext* painter = rc::GetPainter(context.get());
    // The origin is added to the attached centre, 10 + 3 and 20 + 4, while the focal length stays.
    // The record from GetProjection keeps the unmoved 10.
    const POINT origin{3, 4};
    EXPECT_EQ(painter->SetOrigin(painter, &origin), 0);
    EXPECT_EQ(context->Projection.CentreX, 13.0f);
    EXPECT_EQ(context->Projection.CentreY, 24.0f);
    EXPECT_EQ(context->Projection.Focal, 300.0f);
    POINT back;
    painter->GetOrigin(painter, &back);
    EXPECT_EQ(back.x, 3);
    EXPECT_EQ(rc::GetProjection(context.get())->CentreX, 10.0f);
    // The painter's own attach and destroy belong to the context.
    DAVImageInfo other = Image(8, 8);
    // Both calls answer 0 and change nothing: the painter stays on the context's destination and
    // remains usable after its Destroy, as the SetFlags call that follows relies on.
    EXPECT_EQ(painter->AttachDestination(painter, &other, nullptr, nullptr), 0);
    EXPECT_EQ(painter->Destination, &destination_);
    EXPECT_EQ(painter->Destroy(painter), 0);
    EXPECT_EQ(painter->SetFlags(painter, 0xFF), 0x30);
}

TEST_F(RendererContextTest, SlotsOfLaterStagesRefuse) {
    kmwtest::ForEachProcessorWord([&](int) {
        ContextPtr context = NewContext();
        RendererContext* c = context.get();
        ASSERT_EQ(rc::AttachDestination(c, &destination_, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(rc::DrawPrimitive(c), 1); // nothing set up yet
        EXPECT_EQ(rc::BeginRows(c, nullptr), OnSSEPath() ? 0 : 1);
        // The slots in the context have to come from the table that fits the enabled word, so the
        // function pointers themselves are compared.
        const RendererPathRoutines& set = OnSSEPath() ? SSERendererRoutines : X87RendererRoutines;
        EXPECT_EQ(c->SetModelTransform, set.SetModelTransform);
        EXPECT_EQ(c->GetTraceProgress, set.GetTraceProgress);
    });
}

TEST_F(RendererContextTest, CopyTakesOverStateAndSharesLights) {
    kmwtest::ForEachProcessorWord([&](int) {
        ContextPtr master = NewContext();
        RendererContext* m = master.get();
        ASSERT_EQ(rc::AttachDestination(m, &destination_, nullptr, nullptr, nullptr), 0);
        const RenderLightEntry entries[] = {LightEntry(LightScaledAmbient, 3, 3, 3),
                                            LightEntry(LightDirectional, 1, 1, 1),
                                            LightEntry(LightFog, 5, 5, 5, 16)};
        rc::SetRenderStates(m, nullptr, 3, entries);
        rc::SetDepthRange(m, 3.0f, 9.0f);
        // Made-up addresses that serve as recognisable values. They are compared but must never be
        // followed.
        TraceGroup* groups[2] = {reinterpret_cast<TraceGroup*>(0x10),
                                 reinterpret_cast<TraceGroup*>(0x20)};
        m->ShadowCasters = {groups[0], 5, groups, 2, nullptr};
        {
            // The inner scope destroys the copy before the master, so the checks behind it see
            // whether the shared lights outlived the copy.
            ContextPtr copy = NewContext();
            const RECT half{0, 24, 63, 47};
            EXPECT_EQ(rc::CopyContext(copy.get(), m, &half), 0);
            EXPECT_EQ(copy->Painter.Clip.top, 24);
            EXPECT_EQ(copy->DirectionalLights, m->DirectionalLights);
            // The copy reads the master's lights through the same pointer but holds no block of
            // its own, so it has none to free and must not outlive the master's list.
            EXPECT_EQ(copy->DirectionalBlock, nullptr);
            // The scaled ambient entry counts one more than its colour, 3 + 1 = 4, and the copy
            // takes over the finished sum.
            EXPECT_EQ(copy->AmbientSums[0], 4);
            EXPECT_EQ(copy->AmbientFactors[0], 256);
            EXPECT_EQ(copy->FogScale, 16.0f);
            EXPECT_EQ(copy->FarDepth, 9.0f);
            if (OnSSEPath()) {
                EXPECT_EQ(copy->ShadowCasters.Count, 5);
                // The copy needs its own table with the same group pointers in it; sharing the
                // master's array would tie the copy to that array's lifetime.
                ASSERT_NE(copy->ShadowCasters.GroupTable, groups);
                EXPECT_EQ(copy->ShadowCasters.GroupTable[1], groups[1]);
            } else {
                EXPECT_EQ(copy->ShadowCasters.Count, 0);
            }
            // Attaching again frees what the copy owns, never the shared lights.
            EXPECT_EQ(rc::CopyContext(copy.get(), m, nullptr), 0);
        }
        EXPECT_EQ(m->DirectionalLights[0].Colour[0], 1);
        EXPECT_EQ(CheckHeapBlocks(kmwGetImageGlobalHeap()), nullptr);
    });
}

namespace {

// Within half a float step of the exact value (the x87 path rounds once), or within a few
// single-precision roundings of the terms' magnitude (the SSE path).
::testing::AssertionResult CloseTo(float value, double exact, double magnitude, bool x87) {
    const double half =
        0.5 * (std::nextafter(std::fabs(float(exact)), INFINITY) - std::fabs(float(exact)));
    const double tolerance =
        x87 ? half * 1.0001 + 1e-15 * magnitude : 4.0 * FLT_EPSILON * magnitude + 1e-30;
    // A NaN fails this comparison, so it is reported as a mismatch.
    if (std::fabs(value - exact) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << value << " vs " << exact << " (tolerance " << tolerance << ")";
}

// The seed is fixed and the tests build a new generator for each processor word, so both paths
// work through the same numbers.
class RandomValues {
public:
    float Next(float range = 100.0f) {
        return std::uniform_real_distribution<float>(-range, range)(random_);
    }
    Y3DFloatMatrix Matrix() {
        Y3DFloatMatrix m;
        for (auto& row : m.m) {
            for (int j = 0; j < 3; ++j)
                row[j] = Next(4.0f);
            // The fourth column is deliberately not zero. The transform takes its shift from a
            // separate vector and the stored inverse has zeros there, so any use of this column
            // would show up.
            row[3] = Next();
        }
        return m;
    }

private:
    std::mt19937 random_{49};
};

} // namespace

TEST_F(RendererContextTest, TransformVerticesMatchesDoublePrecision) {
    kmwtest::ForEachProcessorWord([&](int) {
        const bool x87 = !OnSSEPath();
        RandomValues values;
        ContextPtr context = NewContext();
        // 67 is no multiple of four, and the rounds use 67, 66 or 65 vectors, which leaves 3, 2 or
        // 1 behind the last group of four.
        constexpr int kCount = 67;
        alignas(16) Y3DFloatVector4 src[kCount + 1], dst[kCount + 1];
        alignas(16) float raw[(kCount + 1) * 4];
        // One float past a 16-byte boundary, so aligned loads or stores would fault here. The
        // spare vector in raw leaves room for the shift.
        auto* offGrid = reinterpret_cast<Y3DFloatVector4*>(raw + 1);
        for (int round = 0; round < 40; ++round) {
            const Y3DFloatMatrix m = values.Matrix();
            const Y3DFloatVector t{values.Next(), values.Next(), values.Next()};
            const Y3DFloatVector scale{values.Next(2), values.Next(2), values.Next(2)};
            // Scale and translation switch on and off in different rhythms, so rounds with both,
            // one or neither occur; a missing one is passed as null.
            const bool scaled = round % 2 == 0, translated = round % 3 != 0;
            rc::SetModelTransform(context.get(), &m, translated ? &t : nullptr,
                                  scaled ? &scale : nullptr);
            for (auto& v : src)
                v = {values.Next(), values.Next(), values.Next(), values.Next()};
            // In place, into another array, and off the 16-byte grid.
            Y3DFloatVector4* const outs[] = {src, dst, src, offGrid};
            Y3DFloatVector4* out = outs[round % 4];
            const int count = kCount - round % 3;
            // Half of the rounds write over src, so the expected values have to come from a copy
            // taken before the call.
            const std::vector<Y3DFloatVector4> input(src, src + count);
            rc::TransformVertices(context.get(), out, src, count);
            for (int k = 0; k < count; ++k) {
                const float in[3] = {input[k].x, input[k].y, input[k].z};
                const float shift[3] = {t.x, t.y, t.z};
                const float factors[3] = {scale.x, scale.y, scale.z};
                const float got[3] = {out[k].x, out[k].y, out[k].z};
                for (int i = 0; i < 3; ++i) {
                    double exact = translated ? shift[i] : 0.0, magnitude = std::fabs(exact);
                    for (int j = 0; j < 3; ++j) {
                        // The scaled element is rounded to float before it enters the sum. The x87
                        // bound has room for just the final rounding, so a product kept in double
                        // would make correct results fail.
                        const float element = m.m[i][j] * (scaled ? factors[j] : 1.0f);
                        exact += double(element) * in[j];
                        magnitude += std::fabs(double(element) * in[j]);
                    }
                    EXPECT_TRUE(CloseTo(got[i], exact, magnitude, x87))
                        << "round " << round << " vector " << k << " row " << i;
                }
            }
        }
    });
}

TEST_F(RendererContextTest, SetMatrixStoresTheInverse) {
    kmwtest::ForEachProcessorWord([&](int) {
        RandomValues values;
        ContextPtr context = NewContext();
        for (int round = 0; round < 200; ++round) {
            const Y3DFloatMatrix m = values.Matrix();
            // Floats widen to double exactly, so the reference starts from the very input the
            // context receives.
            double a[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    a[i][j] = m.m[i][j];
            const double d = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                             a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                             a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
            if (std::fabs(d) < 1.0)
                continue; // near-singular: rounding of the input dominates
            rc::SetMatrix(context.get(), &m, nullptr);
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    // Cofactor of (j, i) over the determinant.
                    const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3,
                              c1 = (i + 2) % 3;
                    // The cyclic indices carry the cofactor's sign. For i = 0 and j = 1 the rows
                    // are 2, 0 and the columns 1, 2, which gives a21 * a02 - a22 * a01, already
                    // negated.
                    const double exact = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / d;
                    EXPECT_TRUE(
                        CloseTo(context->InverseView.m[i][j], exact, std::fabs(exact), true))
                        << "element " << i << "," << j;
                }
                EXPECT_EQ(context->InverseView.m[i][3], 0.0f);
            }
        }
        // Null keeps the inverse.
        const Y3DFloatMatrix before = context->InverseView;
        rc::SetMatrix(context.get(), nullptr, nullptr);
        // Compares the bits, so even a zero that changed its sign would count as a change.
        EXPECT_EQ(std::memcmp(&before, &context->InverseView, sizeof before), 0);
    });
}

TEST_F(RendererContextTest, EightThreadsTakeEveryRowOnce) {
    ContextPtr context = NewContext();
    DAVImageInfo tall = Image(16, 1001);
    ASSERT_EQ(rc::AttachDestination(context.get(), &tall, nullptr, nullptr, nullptr), 0);
    for (int round = 0; round < 20; ++round) {
        // The band starts below row 0 and loses a row each round, so rows outside it are checked
        // on both sides. Later rounds also need BeginRows to reopen rows claimed in the round
        // before.
        const RECT band{0, 3, 15, 1000 - round};
        ASSERT_EQ(SSERendererRoutines.BeginRows(context.get(), &band), 0);
        // Counters, not flags, so a row handed to two threads shows up as 2.
        std::vector<std::atomic<int>> taken(1001);
        std::vector<std::thread> threads;
        for (int k = 0; k < 8; ++k) {
            // The count is captured by value because k moves on while the thread runs. The other
            // captures are references, which hold because the threads are joined before the round
            // ends.
            threads.emplace_back([&, count = 1 + k % 3] {
                RECT out;
                std::int32_t rows;
                while ((rows = rc::ClaimRows(context.get(), &out, count, 0)) > 0) {
                    EXPECT_LE(rows, count);
                    EXPECT_EQ(out.bottom - out.top + 1, rows);
                    for (std::int32_t row = out.top; row <= out.bottom; ++row)
                        taken[row].fetch_add(1);
                }
            });
        }
        // The counters are final only after every thread has been joined.
        for (std::thread& thread : threads)
            thread.join();
        for (int row = 0; row < 1001; ++row) {
            const bool inBand = row >= band.top && row <= band.bottom;
            ASSERT_EQ(taken[row].load(), inBand ? 1 : 0) << "round " << round << " row " << row;
        }
    }
}

TEST_F(RendererContextTest, TaskThreadContextGoesWithTheTask) {
    // The census comes before the thread object exists, so whatever the task leaves behind on this
    // heap shows as a difference at the end.
    QORHeapCensus before{}, after{};
    ASSERT_EQ(CheckHeapBlocks(kmwGetImageGlobalHeap(), &before), nullptr);
    struct Seen {
        RendererContext* first = nullptr;
        RendererContext* second = nullptr;
        // Starts at a value that is neither success nor refusal, so a worker that never attached
        // can be told apart.
        std::int32_t attached = -1;
    } seen;
    EKMWThread thread;
    // The lambda captures nothing and gets its result record through the integer argument. The
    // record is on the test's stack, so it is read only after Wait has answered 0.
    auto work = [](QORThread*, std::uintptr_t value) -> unsigned {
        auto* s = reinterpret_cast<Seen*>(value);
        s->first = GetTaskRenderContext();
        // A second request on the same thread has to return the same context, not create another.
        s->second = GetTaskRenderContext();
        DAVImageInfo destination = Image(640, 480);
        if (s->first)
            s->attached = rc::AttachDestination(s->first, &destination, nullptr, nullptr, nullptr);
        return 0;
    };
    ASSERT_EQ(thread.Begin(0, 0, work, reinterpret_cast<std::uintptr_t>(&seen)), 0);
    ASSERT_EQ(thread.Wait(10000), 0);
    EXPECT_NE(seen.first, nullptr);
    EXPECT_EQ(seen.first, seen.second);
    EXPECT_EQ(seen.attached, 0);
    ASSERT_EQ(CheckHeapBlocks(kmwGetImageGlobalHeap(), &after), nullptr);
    // The task never destroys its context, so equal blocks and bytes mean that it was released
    // when the task ended.
    EXPECT_EQ(after.usedBlocks, before.usedBlocks);
    EXPECT_EQ(after.usedBytes, before.usedBytes);
}
