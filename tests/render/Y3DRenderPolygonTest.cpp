// The threaded polygon renderer: how a destination is split into bands and claims, that
// every thread count and path draws the same picture, that a threaded pass collects what
// the calling thread alone would, and the renderer's own state (lists, passes, lights).
#include "RenderPolygonFixture.h"
#include "RenderPrimitiveFixture.h"
#include "render/ModelFileTestSupport.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

using namespace polytest;

namespace {

// The order comes from one counter shared by drawing and finishing, so the two kinds of record can
// be compared with each other.
struct BandRecord {
    RECT band;
    DWORD thread;
    int order;
};

// Records each band it draws or finishes: its clip rectangle, its thread, and when.
class RecordingRenderer : public Y3DRenderPolygon {
public:
    // Recorded before the base class draws, so the order number marks the start of the band's
    // drawing.
    std::int32_t DrawBand(RendererContext* context, std::int32_t band) override {
        Record(drawn, context);
        return Y3DRenderPolygon::DrawBand(context, band);
    }
    // Records the band and reports 0 without calling the base class, so the renderer's own
    // finishing step does not run here.
    std::int32_t FinishBand(RendererContext* context, std::int32_t band) override {
        Record(finished, context);
        return 0;
    }
    // Threads record in whatever order they arrive. Bands do not share rows, so sorting by top
    // gives one definite order to compare with the expected one.
    std::vector<RECT> Drawn() const {
        std::vector<RECT> out;
        for (const BandRecord& r : drawn)
            out.push_back(r.band);
        std::sort(out.begin(), out.end(),
                  [](const RECT& a, const RECT& b) { return a.top < b.top; });
        return out;
    }

    std::mutex lock;
    std::vector<BandRecord> drawn, finished;
    // Atomic because several workers take numbers at once, before they hold the lock.
    std::atomic<int> order{0};

private:
    void Record(std::vector<BandRecord>& into, RendererContext* context) {
        // The number is taken outside the lock, so a record's place in the vector may differ from
        // its order: a thread holding 4 can be pushed before one holding 3. Comparisons in time
        // must use the number.
        const int at = order++;
        std::lock_guard hold(lock);
        into.push_back({context->Painter.Clip, GetCurrentThreadId(), at});
    }
};

// Both rows are inclusive, as in the clip rectangle: 0 to 119 is 120 rows.
struct Rows {
    std::int32_t top, bottom;
};

// Compares the rows alone; a test that cares about the width checks left and right separately.
bool operator==(const RECT& a, const Rows& b) {
    return a.top == b.top && a.bottom == b.bottom;
}

// A recording renderer on a frame, the process counting that many processors.
struct Banded {
    Banded(int processors, std::int32_t width, std::int32_t height, std::uint32_t mode = 0)
        : limit(processors), frame(width, height) {
        initialized = frame.Initialize(renderer, mode);
    }

    // Members are built in this order, so the processor limit already holds when the constructor's
    // body calls Initialize. They go in reverse, so the renderer ends before the frame it draws
    // on.
    ProcessorLimit limit;
    Frame frame;
    RecordingRenderer renderer;
    // Stays -1 until Initialize has answered. A constructor cannot use a fatal assertion, so each
    // test checks this for 0 itself.
    std::int32_t initialized = -1;
};

class RenderPolygonTest : public kmwtest::ClosedLibraryTest {
protected:
    void SetUp() override {
        ClosedLibraryTest::SetUp();
        // Comes after the base fixture's own set-up and before any renderer is made.
        kmwInitializeLibrary();
    }
};

// Band cases: the destination's size, the processors (and so workers), the rows per claim,
// and the bands drawn, by rows.
struct BandCase {
    const char* name;
    std::int32_t width, height;
    int processors;
    // 0 asks for static bands, split by the number of workers; a positive number lets the workers
    // claim that many rows at a time.
    std::int32_t rowsPerClaim;
    std::vector<Rows> bands;
};

// For 100 rows in claims of 16 the tops are 0, 16 and so on to 96, and the seventh claim is cut to
// rows 96 to 99. The rows must be positive, or the loop would not end.
std::vector<Rows> Claims(std::int32_t height, std::int32_t rows) {
    std::vector<Rows> out;
    for (std::int32_t top = 0; top < height; top += rows)
        out.push_back({top, std::min(top + rows, height) - 1});
    return out;
}

// Four workers do not always mean four bands: the small target stays whole, and three rows give
// three. Ten rows among three workers split at 10/3 = 3 and 20/3 = 6, so the last band has four.
// Claims of 120 rows on 480 equal the static share of four workers and give the same bands.
const BandCase kBandCases[] = {
    {"640x480, 4 workers", 640, 480, 4, 0, {{0, 119}, {120, 239}, {240, 359}, {360, 479}}},
    {"100x50 is one band", 100, 50, 4, 0, {{0, 49}}},
    {"wider than 4096", 5000, 3, 4, 0, {{0, 0}, {1, 1}, {2, 2}}},
    {"10 rows in 3 bands", 2048, 10, 3, 0, {{0, 2}, {3, 5}, {6, 9}}},
    {"claims of 16 rows", 640, 480, 4, 16, Claims(480, 16)},
    {"a shorter last claim", 640, 100, 4, 16, Claims(100, 16)},
    {"static bands from 120 on", 640, 480, 4, 120, {{0, 119}, {120, 239}, {240, 359}, {360, 479}}},
};

} // namespace

TEST_F(RenderPolygonTest, DestinationIsSplitIntoBandsEachRowOnce) {
    for (const BandCase& c : kBandCases) {
        SCOPED_TRACE(c.name);
        Banded banded(c.processors, c.width, c.height);
        RecordingRenderer& renderer = banded.renderer;
        ASSERT_EQ(banded.initialized, 0);
        ASSERT_EQ(renderer.GetWorkerCount(), unsigned(c.processors));
        // There are no polygons in the list, and the bands are still handed out, so the split can
        // be checked without a scene.
        ASSERT_EQ(renderer.DrawPolygons(nullptr, 0, c.rowsPerClaim), 0);
        const std::vector<RECT> drawn = renderer.Drawn();
        ASSERT_EQ(drawn.size(), c.bands.size());
        for (std::size_t k = 0; k < drawn.size(); ++k) {
            EXPECT_TRUE(drawn[k] == c.bands[k])
                << "band " << k << ": " << drawn[k].top << ".." << drawn[k].bottom;
            EXPECT_EQ(drawn[k].left, 0);
            // The right edge is inclusive, so a width of 640 ends at column 639.
            EXPECT_EQ(drawn[k].right, c.width - 1);
        }
        EXPECT_EQ(renderer.finished.size(), drawn.size());
    }
}

TEST_F(RenderPolygonTest, StaticBandsAreDrawnOnePerThreadTheFirstByTheCaller) {
    Banded banded(4, 640, 480);
    RecordingRenderer& renderer = banded.renderer;
    ASSERT_EQ(banded.initialized, 0);
    ASSERT_EQ(renderer.DrawPolygons(nullptr, 0, 0), 0);
    std::set<DWORD> threads;
    for (const BandRecord& r : renderer.drawn) {
        threads.insert(r.thread);
        if (r.band.top == 0) {
            EXPECT_EQ(r.thread, GetCurrentThreadId());
        }
    }
    // Four bands drawn by four different threads means one band each. The check inside the loop
    // ties the top band to the calling thread.
    EXPECT_EQ(threads.size(), 4u);
}

TEST_F(RenderPolygonTest, ClaimedRowsFinishOnlyAfterEveryBandIsDrawn) {
    Banded banded(4, 640, 480);
    RecordingRenderer& renderer = banded.renderer;
    ASSERT_EQ(banded.initialized, 0);
    ASSERT_EQ(renderer.DrawPolygons(nullptr, 0, 16), 0);
    // Start values outside the range of real order numbers, so the first record replaces each of
    // them.
    int lastDrawn = -1, firstFinished = 1 << 30;
    for (const BandRecord& r : renderer.drawn)
        lastDrawn = std::max(lastDrawn, r.order);
    for (const BandRecord& r : renderer.finished)
        firstFinished = std::min(firstFinished, r.order);
    // 480 rows in claims of 16 make 30 bands. Without this count, an empty list would leave the
    // starting 1 << 30 in place and the comparison below would pass for nothing.
    EXPECT_EQ(renderer.finished.size(), 30u);
    EXPECT_LT(lastDrawn, firstFinished);
}

TEST_F(RenderPolygonTest, EmptyAreaDrawsNothing) {
    Banded banded(2, 64, 48, Y3D_THREADS_TWO);
    RecordingRenderer& renderer = banded.renderer;
    ASSERT_EQ(banded.initialized, 0);
    // With inclusive edges, a right of 9 against a left of 10 is a width of zero, and a bottom of
    // 4 against a top of 5 a height of zero. Both must return 1, with no band handed to a worker.
    for (const RECT clip : {RECT{10, 0, 9, 47}, RECT{0, 5, 63, 4}}) {
        // Set on the context directly and after Initialize, which fills the clip rectangle itself.
        renderer.GetContext()->Painter.Clip = clip;
        EXPECT_EQ(renderer.DrawPolygons(nullptr, 0, 0), 1);
    }
    EXPECT_TRUE(renderer.drawn.empty());
}

namespace {

struct DrawMode {
    const char* name;
    std::uint32_t threadMode;
    int processors;
    std::int32_t rowsPerClaim;
    bool threadedPass;
};

// The first entry is the reference picture that the others are compared with. Tests pick entries
// by index, so a new mode belongs at the end.
const DrawMode kDrawModes[] = {
    {"calling thread", Y3D_THREADS_CALLING_ONLY, 1, 0, false},
    {"two workers", Y3D_THREADS_TWO, 2, 0, false},
    {"four workers, static bands", 0, 4, 0, false},
    {"four workers, claimed rows", 0, 4, 8, false},
    {"four workers, threaded pass", 0, 4, 8, true},
};

struct Drawn {
    std::vector<std::uint32_t> pixels;
    std::vector<RECT> bands;
};

constexpr std::uint32_t kLitPerVertex = 0x01;
// Lighting per pixel keeps the per-vertex bit and adds its own flag to it.
constexpr std::uint32_t kLitPerPixel = 0x01 | SurfaceLitPerPixel;
// Per pixel through the surface shading, which the shadow flag chooses (with no casters).
constexpr std::uint32_t kShadedPerPixel = kLitPerPixel | SurfaceReceivesShadow;

// Needs a renderer that is already initialised, because the trace parameters go into its context.
// They are set just for surfaces that receive shadows; the lights are set in every case.
std::int32_t SetLighting(Y3DRenderPolygon& renderer, std::uint32_t shading) {
    if (shading & SurfaceReceivesShadow) {
        const TraceParameters parameters{TraceShadows, 100, 100, 2, 0, 0};
        rc::SetTraceParameters(renderer.GetContext(), &parameters);
    }
    return Scene::SetLights(renderer, 0);
}

// The scene drawn in the mode: its picture and the bands it was drawn in.
Drawn DrawScene(const DrawMode& mode, int processor, std::uint32_t shading = kLitPerVertex) {
    // The limit comes first, since Initialize counts the processors to choose its workers. The
    // frame and the scene are declared before the renderer and so outlive it.
    ProcessorLimit limit(mode.processors);
    kmwEnableProcessorType(processor);
    Frame frame(160, 120);
    Scene scene(shading);
    RecordingRenderer renderer;
    // These checks are not fatal ones because a GoogleTest ASSERT cannot be used in a function
    // that returns a value.
    EXPECT_EQ(frame.Initialize(renderer, mode.threadMode), 0);
    EXPECT_EQ(SetLighting(renderer, shading), 0);
    // The pass is opened before the scene is added and closed by Render, so a threaded pass has
    // all of its polygons collected by the time the bands are drawn.
    renderer.BeginRendering(mode.threadedPass, 0);
    scene.AddTo(renderer);
    EXPECT_EQ(renderer.Render(), 0);
    EXPECT_EQ(renderer.DrawPolygons(nullptr, 0, mode.rowsPerClaim), 0);
    // The processor choice outlives this renderer, so it is put back for whatever runs next.
    kmwEnableProcessorType(0);
    return {frame.Pixels(), renderer.Drawn()};
}

// The bands drawn one after another by the calling thread, each through a copy of the
// context clipped to it, as the workers draw them.
std::vector<std::uint32_t> DrawBandsAlone(const std::vector<RECT>& bands, int processor,
                                          std::uint32_t shading) {
    kmwEnableProcessorType(processor);
    Frame frame(160, 120);
    Scene scene(shading);
    Y3DRenderPolygon renderer;
    // With the calling thread alone, any difference from the whole picture comes from the clipping
    // to bands and not from the threads.
    EXPECT_EQ(frame.Initialize(renderer, Y3D_THREADS_CALLING_ONLY), 0);
    SetLighting(renderer, shading);
    scene.AddTo(renderer);
    renderer.Render();
    // Takes the place of DrawPolygons: the polygon list is the same, but the caller's bands are
    // used instead of the renderer's own split.
    DrawThroughBandCopies(renderer, bands);
    kmwEnableProcessorType(0);
    return frame.Pixels();
}

// Used to make sure that a reference picture shows something, because two blank pictures would
// also compare equal.
std::size_t Covered(const std::vector<std::uint32_t>& pixels) {
    return std::size_t(std::count_if(pixels.begin(), pixels.end(),
                                     [](std::uint32_t p) { return p != kBackground; }));
}

struct Lighting {
    const char* name;
    std::uint32_t shading;
};

const Lighting kLightings[] = {{"per vertex", kLitPerVertex},
                               {"per pixel", kLitPerPixel},
                               {"surface shading", kShadedPerPixel}};

} // namespace

// Static bands, claimed rows and a threaded pass, on both sets and lit per vertex or per
// pixel: each gives the bytes the calling thread draws over the whole target.
TEST_F(RenderPolygonTest, EveryThreadModeDrawsTheWholePicture) {
    // The reference is drawn afresh for every path and lighting. The code path may change the
    // bytes; the thread mode may not.
    for (const primtest::PathCase& path : primtest::kPaths) {
        for (const Lighting& lighting : kLightings) {
            const std::vector<std::uint32_t> whole =
                DrawScene(kDrawModes[0], path.processor, lighting.shading).pixels;
            // 2000 of the 19200 pixels, so the comparisons below are made on a picture with real
            // content.
            EXPECT_GT(Covered(whole), 2000u);
            // The reference mode is in the table too, so it is drawn a second time, which also
            // shows that one mode repeats itself exactly.
            for (const DrawMode& mode : kDrawModes) {
                SCOPED_TRACE(testing::Message()
                             << path.name << ", " << lighting.name << ", " << mode.name);
                const Drawn drawn = DrawScene(mode, path.processor, lighting.shading);
                // Compared as a plain condition, so a failure reports the trace above and not
                // thousands of pixel values.
                EXPECT_TRUE(drawn.pixels == whole);
            }
        }
    }
}

// Bands of odd heights, one row high among them, drawn through band copies of the context.
TEST_F(RenderPolygonTest, BandsOfOddHeightsDrawTheWholePicture) {
    // Just the tops are listed. In the first split 0 and 1 make row 0 a band of its own, and 37
    // and 38 do the same for row 37. The second has single rows at 59, 60 and 119.
    const std::vector<std::vector<std::int32_t>> splits = {{0, 1, 4, 11, 37, 38, 91},
                                                           {0, 59, 60, 61, 119}};
    for (const primtest::PathCase& path : primtest::kPaths) {
        for (const Lighting& lighting : kLightings) {
            const std::vector<std::uint32_t> whole =
                DrawScene(kDrawModes[0], path.processor, lighting.shading).pixels;
            for (const std::vector<std::int32_t>& tops : splits) {
                SCOPED_TRACE(testing::Message() << path.name << ", " << lighting.name << ", "
                                                << tops.size() << " bands");
                std::vector<RECT> bands;
                // A band ends on the row before the next top, and the last one on row 119, so no
                // row is missed or drawn twice. For tops 4 and 11 the band is rows 4 to 10.
                for (std::size_t k = 0; k < tops.size(); ++k)
                    bands.push_back({0, tops[k], 159, k + 1 < tops.size() ? tops[k + 1] - 1 : 119});
                EXPECT_TRUE(DrawBandsAlone(bands, path.processor, lighting.shading) == whole);
            }
        }
    }
}

namespace {

// The scene traced on the SSE path with shadows and reflections (primary rays see only
// what secondary rays may hit), with the workers of the mode.
std::vector<std::uint32_t> TraceScene(const DrawMode& mode) {
    ProcessorLimit limit(mode.processors);
    kmwEnableProcessorType(primtest::kSSE);
    Frame frame(96, 72);
    Scene scene;
    Y3DRenderPolygon renderer;
    EXPECT_EQ(frame.Initialize(renderer, mode.threadMode), 0);
    const TraceParameters parameters{TraceShadows | TraceReflections, 100, 100, 2, 0, 0};
    rc::SetTraceParameters(renderer.GetContext(), &parameters);
    rc::SetRenderFlags(renderer.GetContext(), SurfaceReceivesShadow | SurfaceReflects);
    // Set before the scene is added, so that its polygons also go into the two trace lists checked
    // below.
    renderer.TracingSwitch = 1;
    Scene::SetLights(renderer, 0);
    scene.AddTo(renderer);
    renderer.Render();
    // Both trace lists must hold something, or each worker count would trace the same empty scene
    // and the pictures would agree for no reason.
    EXPECT_GT(renderer.GetList(PolygonListKind::Trace1, 0).Count, 0u);
    EXPECT_GT(renderer.GetList(PolygonListKind::Trace2, 0).Count, 0u);
    // The second argument is 1 here and 0 where polygons are drawn, so this picture comes from the
    // traced rows.
    EXPECT_EQ(renderer.DrawPolygons(nullptr, 1, 0), 0);
    renderer.ClearPolygons();
    kmwEnableProcessorType(0);
    return frame.Pixels();
}

} // namespace

TEST_F(RenderPolygonTest, TracedRowsAreSharedOutWithoutChangingThePicture) {
    // Traced by the calling thread alone and used as the reference for two and four workers.
    const std::vector<std::uint32_t> alone = TraceScene(kDrawModes[0]);
    // Lit sheets over the black of missed rays, in many shades.
    EXPECT_GT(std::count_if(alone.begin(), alone.end(), [](std::uint32_t p) { return p != 0; }),
              500);
    // Many distinct colours show that the sheets really are shaded; flat ones would hide rows
    // traced with the wrong values.
    EXPECT_GT(std::set<std::uint32_t>(alone.begin(), alone.end()).size(), 100u);
    // TraceScene passes 0 rows per claim and opens no threaded pass, so the modes that differ just
    // in those settings would add nothing here.
    for (const DrawMode& mode : {kDrawModes[1], kDrawModes[2]}) {
        SCOPED_TRACE(mode.name);
        EXPECT_TRUE(TraceScene(mode) == alone);
    }
}

namespace {

// A sheet shaded per pixel with traced shadows, and a small caster toward the light (or far
// away), with far sheets before it in the caster list so that it sits in a group of its
// own; the picture on the SSE path.
std::vector<std::uint32_t> ShadowedSheet(bool casterNear) {
    kmwEnableProcessorType(primtest::kSSE);
    Frame frame(160, 120);
    Y3DPolygonModel receiver, filler, caster;
    // The receiver alone carries the flags for shadows per pixel; the fillers and the caster keep
    // the default surface.
    AddSheet(receiver, 8, 8, 0xC08040, 0, kShadedPerPixel);
    AddSheet(filler, 2, 2, 0x404040, 0);
    AddSheet(caster, 2, 2, 0x0000FF, 0);
    Y3DRenderPolygon renderer;
    EXPECT_EQ(frame.Initialize(renderer, Y3D_THREADS_CALLING_ONLY), 0);
    const TraceParameters parameters{TraceShadows, 2, 2, 2, 0, 0};
    rc::SetTraceParameters(renderer.GetContext(), &parameters);
    rc::SetRenderFlags(renderer.GetContext(), SurfaceReceivesShadow);
    renderer.TracingSwitch = 1;
    Scene::SetLights(renderer, 0); // the light travels along (0.4, -0.5, 0.8)
    // Holds the joints until the function returns, past the drawing. They live on the heap, so
    // their addresses stay put while the vector grows.
    std::vector<std::unique_ptr<Y3DModelJoint>> joints;
    const auto hang = [&](Y3DPolygonModel& model, Y3DDoubleVector at) {
        auto joint = std::make_unique<Y3DModelJoint>();
        joint->Models.Add(&model);
        joint->Translation = at;
        renderer.AddModel(joint.get(), nullptr, 0, 1, 0);
        joints.push_back(std::move(joint));
    };
    // The near caster lies 0.6 toward the light from the sheet: its shadow falls on the
    // sheet's corner beside it.
    hang(receiver, {0, 0, 2});
    for (int k = 0; k < 3; ++k)
        hang(filler, {40.0 + 5 * k, 30, 60});
    // The caster is added in both pictures and just its place differs, so the list is equally
    // long. Going 0.6 along the light from the near one takes it from (-0.7, 0.75, 1.53) to about
    // (-0.47, 0.46, 2), which is on the sheet.
    hang(caster, casterNear ? Y3DDoubleVector{-0.7, 0.75, 1.53} : Y3DDoubleVector{-40, 30, 60});
    renderer.Render();
    EXPECT_GT(renderer.GetList(PolygonListKind::Trace1, 0).Count, 4u);
    EXPECT_EQ(renderer.DrawPolygons(nullptr, 0, 0), 0);
    kmwEnableProcessorType(0);
    return frame.Pixels();
}

} // namespace

// The sheet's pixels look for casters only among the groups near it, which still holds the
// caster within the shadow distance: its shadow darkens about a quarter of the sheet.
TEST_F(RenderPolygonTest, MeshSeesTheCastersWithinTheShadowDistance) {
    // The two pictures differ just in where the caster hangs, so a sheet pixel that is darker in
    // the second lies in its shadow.
    const std::vector<std::uint32_t> lit = ShadowedSheet(false), shadowed = ShadowedSheet(true);
    // Red is the third byte: 0xC08040 gives 0xC0, while the caster's 0x0000FF gives 0.
    const auto red = [](std::uint32_t p) { return (p >> 16) & 0xFF; };
    std::size_t sheet = 0, darker = 0;
    for (std::size_t k = 0; k < lit.size(); ++k) {
        // Sheet pixels in both pictures (the caster is blue only).
        if (lit[k] == kBackground || red(lit[k]) == 0 || red(shadowed[k]) == 0)
            continue;
        ++sheet;
        // Adds 1 for a darker pixel and 0 otherwise; the comparison is strict, so equal pixels do
        // not count.
        darker += red(shadowed[k]) < red(lit[k]);
    }
    EXPECT_GT(sheet, 2000u);
    // A sixth leaves some room below the quarter that the shadow is expected to cover.
    EXPECT_GT(darker, sheet / 6);
}

namespace {

// What a prepared primitive holds, without the addresses of its arrays.
std::vector<std::uint32_t> Fingerprint(const RenderPrimitive* p) {
    // The counts go in first, so two primitives whose arrays have different lengths cannot give
    // the same words.
    std::vector<std::uint32_t> out{p->Kind, p->Transparency, p->SurfaceFlags,
                                   std::uint32_t(p->VertexCount), std::uint32_t(p->ScreenCount)};
    // Appends raw memory as 32-bit words. The vector is sized by bytes / 4 before the copy, so the
    // number of bytes must be a multiple of four. A trailing part would be written past the end.
    auto words = [&out](const void* data, std::size_t bytes) {
        const std::size_t at = out.size();
        out.resize(at + bytes / 4);
        std::memcpy(out.data() + at, data, bytes);
    };
    words(&p->Centre, sizeof p->Centre);
    // The surface goes in by its address. That works because both renderers are given the same
    // scene and so refer to the same surfaces.
    words(&p->Surface, sizeof p->Surface);
    // An array that is null adds nothing. The arrays are read through their pointers, because each
    // renderer keeps its own at other addresses.
    if (p->Positions)
        words(p->Positions, std::size_t(p->VertexCount) * sizeof(Y3DFloatVector4));
    if (p->ScreenPoints)
        words(p->ScreenPoints, std::size_t(p->ScreenCount) * 8);
    if (p->Colours)
        words(p->Colours, std::size_t(p->ScreenCount) * sizeof(Y3DColor));
    return out;
}

// Job threads append in no fixed order, so the order is dropped. A multiset still counts repeats,
// so a primitive collected twice or lost shows up.
std::multiset<std::vector<std::uint32_t>> Collected(const Y3DRenderPolygon& renderer) {
    std::multiset<std::vector<std::uint32_t>> out;
    const PolygonEntryList& list = renderer.GetList(PolygonListKind::Drawable, 0);
    for (std::uint32_t k = 0; k < list.Count; ++k)
        out.insert(Fingerprint(list.Items[k]));
    return out;
}

} // namespace

// Frames of a threaded pass, lights changed between them, against the calling thread alone.
TEST_F(RenderPolygonTest, ThreadedPassCollectsWhatTheCallingThreadDoes) {
    ProcessorLimit limit(4);
    Scene scene;
    Frame frame(160, 120);
    // Both renderers share the frame and the scene and differ just in their thread mode, which is
    // safe for the comparison because nothing is drawn here.
    Y3DRenderPolygon threaded, single;
    ASSERT_EQ(frame.Initialize(threaded, 0), 0);
    ASSERT_EQ(frame.Initialize(single, Y3D_THREADS_CALLING_ONLY), 0);
    ASSERT_EQ(threaded.GetWorkerCount(), 4u);
    // Three frames with the same renderers, so anything left over from the frame before would
    // appear as extra or changed primitives.
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        for (Y3DRenderPolygon* renderer : {&threaded, &single}) {
            renderer->ClearPolygons();
            // Set before the scene is added, because the colours compared below are part of what
            // collecting produces.
            ASSERT_EQ(Scene::SetLights(*renderer, k), 0);
            renderer->BeginRendering(renderer == &threaded, 0);
            scene.AddTo(*renderer);
            // Ends the pass before the lists are read; until then the job threads may still be
            // adding to them.
            renderer->EndRendering();
        }
        const auto expected = Collected(single);
        // The known count guards against two empty lists, which would also be equal.
        EXPECT_EQ(expected.size(), 8u);
        EXPECT_TRUE(Collected(threaded) == expected);
    }
}

TEST_F(RenderPolygonTest, ThreadThatCannotStartLeavesTheWorkersMadeSoFar) {
    ProcessorLimit limit(4);
    // Drawn before the failure is armed, so the reference is not affected by it.
    const std::vector<std::uint32_t> expected = DrawScene(kDrawModes[0], 0).pixels;
    // The second thread to be started fails, which is worker 1. Initialize still returns 0 and
    // goes on with the workers it has.
    HostFailCreateThread(2);
    Frame frame(160, 120);
    Scene scene;
    Y3DRenderPolygon renderer;
    ASSERT_EQ(frame.Initialize(renderer, 0), 0);
    HostFailCreateThread(0);
    // Worker 1 failed to start, so worker 0 is the only one.
    EXPECT_EQ(renderer.GetWorkerCount(), 1u);
    Scene::SetLights(renderer, 0);
    // A threaded pass is asked for all the same, and the picture must still match the one drawn
    // without threads.
    renderer.BeginRendering(1, 0);
    scene.AddTo(renderer);
    renderer.Render();
    EXPECT_EQ(renderer.DrawPolygons(nullptr, 0, 0), 0);
    EXPECT_TRUE(frame.Pixels() == expected);
}

// Two workers asked for on one processor: the second runs at the lowest priority and no
// job thread is started, so models are collected as they are added.
TEST_F(RenderPolygonTest, TwoWorkersOnOneProcessorCollectAtOnce) {
    ProcessorLimit limit(1);
    Frame frame(160, 120);
    Scene scene;
    Y3DRenderPolygon renderer;
    ASSERT_EQ(frame.Initialize(renderer, Y3D_THREADS_TWO), 0);
    ASSERT_EQ(renderer.GetWorkerCount(), 2u);
    EXPECT_EQ(GetThreadPriority(renderer.GetWorker(1)->Thread), THREAD_PRIORITY_LOWEST);
    renderer.BeginRendering(1, 0);
    scene.AddTo(renderer);
    // Read before EndRendering: all 8 are already there, which could not be relied on if job
    // threads were collecting them.
    EXPECT_EQ(renderer.GetList(PolygonListKind::Drawable, 0).Count, 8u);
    renderer.EndRendering();
}

TEST_F(RenderPolygonTest, JointsAreComposedWithTheirParentOrTheViewPoint) {
    Frame frame(64, 48);
    Y3DRenderPolygon renderer;
    ASSERT_EQ(frame.Initialize(renderer, Y3D_THREADS_CALLING_ONLY), 0);
    renderer.ViewPoint.SetViewPoint({0, 0, -10});
    // The view point is committed before AddModel, since the root joint is composed with it: from
    // z -10 a root at (1, 0, 0) is seen at (1, 0, 10).
    renderer.ViewPoint.UpdateTransform();
    Y3DModelJoint root, other;
    auto* sub = new Y3DModelJoint;
    root.Translation = {1, 0, 0};
    other.Translation = {0, 5, 0};
    // This joint is neither passed to AddModel nor listed under the root, so the test commits it
    // by hand before its child is composed with it.
    other.UpdateTransform();
    sub->Translation = {0, 0, 2};
    sub->Parent = &other; // listed under root, composed with its own parent
    root.SubJoints.Add(sub);
    renderer.AddModel(&root, nullptr, 0, 1, 0);
    EXPECT_EQ(root.CommittedTranslation.x, 1);
    EXPECT_EQ(root.CommittedTranslation.z, 10);
    EXPECT_EQ(sub->CommittedTranslation.y, 5);
    // The sub joint gets 2 from itself and 0 from its parent. Composed with the root or the view
    // point it would show 12.
    EXPECT_EQ(sub->CommittedTranslation.z, 2);
}

// ---- the renderer's own state

namespace {

// A model of triangles facing the camera, each with a surface of its own flags.
struct FlaggedSquares {
    explicit FlaggedSquares(const std::vector<std::uint32_t>& flags) {
        // The model's entries point into the corners, which must not move.
        corners.reserve(flags.size());
        for (std::size_t k = 0; k < flags.size(); ++k) {
            Y3DSurfaceAttribute* surface =
                model.RegisterSurfaceAttribute(0xFFFFFF, 0, flags[k], {});
            // Triangles are 0.2 wide and start 0.25 apart, so neighbours do not touch: the first
            // runs from -1 to -0.8 and the next begins at -0.75.
            const float x = -1.0f + 0.25f * float(k);
            corners.push_back({{{x, 0, 5, 0}, {x + 0.2f, 0, 5, 0}, {x + 0.2f, 0.2f, 5, 0}}});
            Y3DPolygonEntry entries[3];
            for (int c = 0; c < 3; ++c)
                entries[c] = {&corners.back()[c], nullptr, {0, 0}};
            model.AddPolygonPrimitive(0, surface, 3, entries);
        }
        // The joint keeps the address of the model beside it, so an object of this type has to
        // stay where it was built.
        joint.Models.Add(&model);
    }
    Y3DPolygonModel model;
    std::vector<std::array<Y3DFloatVector4, 3>> corners;
    Y3DModelJoint joint;
};

} // namespace

TEST_F(RenderPolygonTest, MaskLeavesOutSurfacesSharingABitAndTheFirstPassMaskHolds) {
    Frame frame(64, 48);
    Y3DRenderPolygon renderer;
    ASSERT_EQ(frame.Initialize(renderer, Y3D_THREADS_CALLING_ONLY), 0);
    // Three surfaces have a bit of their own and the last has none, so the list shows exactly
    // which mask removed what.
    FlaggedSquares squares({0x01000000, 0x02000000, 0x04000000, 0});
    // Ending when no pass is open is allowed and returns 0.
    EXPECT_EQ(renderer.EndRendering(), 0);
    EXPECT_EQ(renderer.BeginRendering(0, 0x01000000), 0);
    // The pass is already open, so this call succeeds but its mask is not taken up: the surface
    // with 0x02000000 is still collected below.
    EXPECT_EQ(renderer.BeginRendering(0, 0x02000000), 0);
    // The model's own mask works together with that of the pass. 0x01000000 is left out by the
    // pass and 0x04000000 by this call, which leaves primitives 1 and 3.
    renderer.AddModel(&squares.joint, nullptr, 0, 0, 0x04000000);
    EXPECT_EQ(renderer.EndRendering(), 0);
    const PolygonEntryList& list = renderer.GetList(PolygonListKind::Drawable, 0);
    ASSERT_EQ(list.Count, 2u);
    EXPECT_EQ(list.Items[0]->Surface, squares.model.GetPrimitive(1)->Surface);
    EXPECT_EQ(list.Items[1]->Surface, squares.model.GetPrimitive(3)->Surface);
}

// The scene added in a threaded pass of four workers.
struct ThreadedScene {
    // Leaves the pass open on purpose, so each test chooses how it ends. If Initialize fails
    // nothing is added, and the counts in the tests then fail.
    ThreadedScene() {
        if (frame.Initialize(renderer, 0) == 0) {
            renderer.BeginRendering(1, 0);
            scene.AddTo(renderer);
        }
    }

    ProcessorLimit limit{4};
    Frame frame{160, 120};
    Scene scene;
    Y3DRenderPolygon renderer;
};

TEST_F(RenderPolygonTest, AddPrimitiveAppendsBesideTheJobsOfAThreadedPass) {
    ThreadedScene threaded;
    Y3DRenderPolygon& renderer = threaded.renderer;
    FlaggedSquares squares({0, 0, 0});
    // The calling thread appends here while job threads may still be adding the scene to the same
    // list. The count of 8 + 3 shows that no entry was lost.
    for (unsigned k = 0; k < 3; ++k)
        EXPECT_EQ(renderer.AddPrimitive(squares.model.GetPrimitive(k), nullptr, 0), 0);
    renderer.EndRendering();
    EXPECT_EQ(renderer.GetList(PolygonListKind::Drawable, 0).Count, 8u + 3u);
}

// Job threads wait for the pass's end, so drawing ends it first.
TEST_F(RenderPolygonTest, DrawingEndsAnOpenThreadedPass) {
    ThreadedScene threaded;
    Y3DRenderPolygon& renderer = threaded.renderer;
    // Neither Render nor EndRendering was called, so the full count of 8 afterwards shows that
    // drawing waited for the job threads.
    EXPECT_EQ(renderer.DrawPolygons(nullptr, 0, 0), 0);
    EXPECT_EQ(renderer.GetList(PolygonListKind::Drawable, 0).Count, 8u);
    const std::vector<std::uint32_t> pixels = threaded.frame.Pixels();
    EXPECT_NE(std::count(pixels.begin(), pixels.end(), kBackground), std::ptrdiff_t(pixels.size()));
}

TEST_F(RenderPolygonTest, FullListGrowsByHalfPlusSixteen) {
    Frame frame(64, 48);
    Y3DRenderPolygon renderer;
    ASSERT_EQ(frame.Initialize(renderer, Y3D_THREADS_CALLING_ONLY, 8), 0);
    // A later Initialize keeps the first capacity.
    ASSERT_EQ(frame.Initialize(renderer, Y3D_THREADS_CALLING_ONLY, 100), 0);
    // Nine triangles for a list of eight, so the last one forces a single growth: 8 + 8/2 + 16 =
    // 28.
    FlaggedSquares squares(std::vector<std::uint32_t>(9, 0));
    // The reference is taken before the list grows and read afterwards, so the list itself stays
    // in place even when its storage is replaced.
    const PolygonEntryList& list = renderer.GetList(PolygonListKind::Drawable, 0);
    EXPECT_EQ(list.Capacity, 8u);
    renderer.AddModel(&squares.joint, nullptr, 0, 0, 0);
    EXPECT_EQ(list.Count, 9u);
    EXPECT_EQ(list.Capacity, 28u);
}

TEST_F(RenderPolygonTest, ClearPolygonsEmptiesBothListIndexes) {
    Frame frame(64, 48);
    Y3DRenderPolygon renderer;
    ASSERT_EQ(frame.Initialize(renderer, Y3D_THREADS_CALLING_ONLY), 0);
    FlaggedSquares squares({0, 0});
    // Fills list 1 and then list 0, so 0 is the current one when the lists are cleared. Emptying
    // the current list alone would leave two entries in the other.
    for (std::uint32_t index : {1u, 0u}) {
        renderer.SetCurrentList(index);
        renderer.AddModel(&squares.joint, nullptr, 0, 0, 0);
        EXPECT_EQ(renderer.GetList(PolygonListKind::Drawable, index).Count, 2u);
    }
    renderer.ClearPolygons();
    EXPECT_EQ(renderer.GetList(PolygonListKind::Drawable, 0).Count, 0u);
    EXPECT_EQ(renderer.GetList(PolygonListKind::Drawable, 1).Count, 0u);
}

TEST_F(RenderPolygonTest, InitializeRefusesWhatItCannotAttach) {
    Frame frame(64, 48);
    const RECT clip{0, 0, 9, 9};
    struct Case {
        const char* name;
        DAVImageInfo* target;
        const RECT* clip;
        DAVImageInfo* depth;
        const ProjectionRecord* projection;
    } cases[] = {
        {"no projection", frame.target.get(), nullptr, frame.depth.get(), nullptr},
        {"no depth image", frame.target.get(), nullptr, nullptr, &frame.projection},
        {"neither target nor rectangle", nullptr, nullptr, frame.depth.get(), &frame.projection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new renderer for each case, so nothing from an earlier attempt can help the next.
        // After a refusal the context exists but is not attached.
        Y3DRenderPolygon renderer;
        EXPECT_EQ(renderer.Initialize(c.target, c.clip, c.depth, c.projection, 4096, 16,
                                      Y3D_THREADS_CALLING_ONLY),
                  3);
        EXPECT_NE(renderer.GetContext(), nullptr);
        EXPECT_FALSE(renderer.GetContext()->Attached);
    }
    Y3DRenderPolygon renderer;
    EXPECT_EQ(renderer.Initialize(frame.target.get(), &clip, frame.depth.get(), &frame.projection,
                                  4096, 16, Y3D_THREADS_CALLING_ONLY),
              0);
    // The caller's rectangle wins over the target's size: the right edge is 9, where the whole
    // target would give 63.
    EXPECT_EQ(renderer.GetContext()->Painter.Clip.right, 9);
}

TEST_F(RenderPolygonTest, DrawingTwiceDrawsTheSameList) {
    Frame frame(160, 120);
    Scene scene;
    Y3DRenderPolygon renderer;
    ASSERT_EQ(frame.Initialize(renderer, Y3D_THREADS_CALLING_ONLY), 0);
    Scene::SetLights(renderer, 0);
    scene.AddTo(renderer);
    renderer.Render();
    renderer.DrawPolygons(nullptr, 0, 0);
    const std::vector<std::uint32_t> first = frame.Pixels();
    // Wipes the first picture, so the second can match it just by being drawn again. The list is
    // not filled anew in between.
    frame.Clear();
    renderer.DrawPolygons(nullptr, 0, 0);
    EXPECT_TRUE(frame.Pixels() == first);
    EXPECT_NE(std::count(first.begin(), first.end(), kBackground), std::ptrdiff_t(first.size()));
}

// Without Initialize there is no context: drawing answers 1, as for an empty area, while Render
// and WaitWorkers have nothing to do and return 0.
TEST_F(RenderPolygonTest, NoContextMeansNothingToDraw) {
    Y3DRenderPolygon renderer;
    EXPECT_EQ(renderer.DrawPolygons(nullptr, 0, 0), 1);
    EXPECT_EQ(renderer.Render(), 0);
    EXPECT_EQ(renderer.WaitWorkers(0), 0);
}

// ---- lights

namespace {

// Works out the expected view-space value from the committed view point. Points are turned and
// moved; directions are turned alone, as moving them would change where they point.
Y3DFloatVector Turned(const Y3DModelJoint& view, Y3DFloatVector v, bool move) {
    Y3DDoubleVector d{v.x, v.y, v.z};
    view.CommittedMatrix.TransformVector(d);
    if (move) {
        d.x += view.CommittedTranslation.x;
        d.y += view.CommittedTranslation.y;
        d.z += view.CommittedTranslation.z;
    }
    return {float(d.x), float(d.y), float(d.z)};
}

void ExpectNear(const Y3DFloatVector& a, const Y3DFloatVector& b) {
    EXPECT_NEAR(a.x, b.x, 1e-4);
    EXPECT_NEAR(a.y, b.y, 1e-4);
    EXPECT_NEAR(a.z, b.z, 1e-4);
}

Y3DFloatVector V(const Y3DFloatVector4& v) {
    return {v.x, v.y, v.z};
}

} // namespace

TEST_F(RenderPolygonTest, LightsAreTurnedIntoViewSpace) {
    Frame frame(64, 48);
    Y3DRenderPolygon renderer;
    ASSERT_EQ(frame.Initialize(renderer, Y3D_THREADS_CALLING_ONLY), 0);
    // Position, target and roll all differ from their defaults, so a step that is left out or done
    // in the wrong order changes the results.
    renderer.ViewPoint.SetViewPoint({1, 2, -3});
    renderer.ViewPoint.SetTargetPoint({2, 0, 4});
    renderer.ViewPoint.SetViewParameters(20);
    renderer.ViewPoint.UpdateTransform();
    ShadowMapBlock block{};
    block.LightOrigin = {1, 1, 1, 0};
    block.LightAxis = {0, 0, 1, 0};
    block.MapOrigin = {0, 2, 0, 0};
    block.MapXAxis = {1, 0, 0, 0};
    block.MapYAxis = {0, 1, 0, 0};
    block.DepthBias = 0.5f;
    RenderLightEntry lights[4] = {};
    lights[0] = {LightDirectional | LightHasShadowMap, {255, 255, 255, 0}, 1, 0, {0, 0, 1}, &block};
    lights[1] = {LightDirectional | LightHasShadowMap, {255, 0, 0, 0}, 1, 0, {1, 0, 0}, nullptr};
    lights[2] = {LightPoint, {0, 255, 0, 0}, 1, 0, {4, 5, 6}, nullptr};
    lights[3] = {LightAmbient, {10, 10, 10, 0}, 0, 0, {7, 8, 9}, nullptr};
    // Comes after the view point is committed, because the copies are turned with it in this call.
    EXPECT_EQ(renderer.SetLightEntries(4, lights), 0);
    const RenderLightEntry* copies = renderer.GetLightCopies();
    const Y3DModelJoint& view = renderer.ViewPoint;
    ExpectNear(copies[0].Vector, Turned(view, {0, 0, 1}, false));
    ASSERT_NE(copies[0].ShadowMap, nullptr);
    // The renderer works on its own copy of the block. The caller's origin still reads 1
    // afterwards, so the same block can be passed again without being turned twice.
    EXPECT_NE(copies[0].ShadowMap, &block);
    ExpectNear(V(copies[0].ShadowMap->LightOrigin), Turned(view, {1, 1, 1}, true));
    ExpectNear(V(copies[0].ShadowMap->LightAxis), Turned(view, {0, 0, 1}, false));
    ExpectNear(V(copies[0].ShadowMap->MapOrigin), Turned(view, {0, 2, 0}, true));
    ExpectNear(V(copies[0].ShadowMap->MapYAxis), Turned(view, {0, 1, 0}, false));
    EXPECT_EQ(copies[0].ShadowMap->DepthBias, 0.5f);
    EXPECT_EQ(block.LightOrigin.x, 1.0f);
    // Bit 31 without a block: the copy has neither, the caller's entry keeps its bit.
    EXPECT_EQ(copies[1].Kind, LightDirectional);
    EXPECT_EQ(copies[1].ShadowMap, nullptr);
    EXPECT_EQ(lights[1].Kind, LightDirectional | LightHasShadowMap);
    ExpectNear(copies[2].Vector, Turned(view, {4, 5, 6}, true));
    // An ambient light has no place or direction, so its vector is passed through as it came, and
    // it is in neither of the two counts below.
    ExpectNear(copies[3].Vector, {7, 8, 9});
    EXPECT_EQ(renderer.GetContext()->DirectionalCount, 2);
    EXPECT_EQ(renderer.GetContext()->PointCount, 1);
}

TEST_F(RenderPolygonTest, FewerLightsKeepTheLightArrays) {
    Frame frame(64, 48);
    Y3DRenderPolygon renderer;
    ASSERT_EQ(frame.Initialize(renderer, Y3D_THREADS_CALLING_ONLY), 0);
    std::vector<RenderLightEntry> lights(
        5, RenderLightEntry{LightAmbient, {1, 1, 1, 0}, 0, 0, {}, nullptr});
    ASSERT_EQ(renderer.SetLightEntries(5, lights.data()), 0);
    const RenderLightEntry* arrays = renderer.GetLightCopies();
    ASSERT_EQ(renderer.SetLightEntries(3, lights.data()), 0);
    // The same address shows that the arrays for five lights are reused for three, while the count
    // follows the smaller number.
    EXPECT_EQ(renderer.GetLightCopies(), arrays);
    EXPECT_EQ(renderer.GetLightCount(), 3);
    ASSERT_EQ(renderer.SetLightEntries(6, std::vector<RenderLightEntry>(6, lights[0]).data()), 0);
    EXPECT_EQ(renderer.GetLightCount(), 6);
    // A negative count is refused with 3, the same status that Initialize gives for what it cannot
    // attach.
    EXPECT_EQ(renderer.SetLightEntries(-1, lights.data()), 3);
}

namespace {

const std::uint32_t kQuarterColours[4] = {0xFF2040C0, 0xFFC04020, 0xFF20C040, 0xFFE0E0E0};

// A picture of four coloured quarters.
DAVImageInfo* Quarters(DAVImage& image, std::int32_t side) {
    DAVImageInfo* texels = image.CreateImage(ImageKindRGB, side, side, 32, 0);
    // The index is 2 for the upper half plus 1 for the left half. With a side of 16, texel (12, 3)
    // takes entry 2 and (0, 0) entry 3. A picture that could not be made skips the loop, and null
    // is returned.
    for (std::int32_t y = 0; texels && y < side; ++y)
        for (std::int32_t x = 0; x < side; ++x)
            reinterpret_cast<std::uint32_t*>(ImageRow(texels, y))[x] =
                kQuarterColours[(y < side / 2) * 2 + (x < side / 2)];
    return texels;
}

// The model drawn alone 40 units in front of the camera, unlit.
std::vector<std::uint32_t> DrawAlone(Y3DPolygonModel& model) {
    // A frame and a renderer of its own for each call, so two models drawn one after the other
    // start from the same state.
    Frame frame(64, 48);
    Y3DRenderPolygon renderer;
    EXPECT_EQ(frame.Initialize(renderer, Y3D_THREADS_CALLING_ONLY), 0);
    Y3DModelJoint joint;
    joint.Models.Add(&model);
    joint.Translation = {0, 0, 40};
    renderer.AddModel(&joint, nullptr, 0, 1, 0);
    renderer.Render();
    renderer.DrawPolygons(nullptr, 0, 0);
    return frame.Pixels();
}

} // namespace

// A textured quad saved and loaded back draws what the built model drew, its texels in it.
TEST_F(RenderPolygonTest, LoadedModelDrawsItsTexture) {
    Y3DPolygonModel built, loaded;
    DAVImage first;
    ASSERT_EQ(built.CreateImagePolygon(Quarters(first, 16), nullptr, nullptr, nullptr, 0, nullptr),
              QOR_SUCCESS);
    // The builder's quad shows the caller's picture; a file holds only the model's own.
    auto* held = new DAVImage;
    DAVImageInfo* texels = Quarters(*held, 16);
    // Put into the model's own textures, which are what gets saved. The picture made above stays
    // outside the model.
    ASSERT_EQ(built.Textures.InsertEntry(new Y3DTextureEntry{EWideString(u"quarters"), held}),
              QOR_SUCCESS);
    Y3DSurfaceAttribute* surface = built.GetPrimitive(0)->Surface;
    // The quad now shows the model's own picture. Both entries are changed together, so neither
    // still points at the caller's.
    surface->Textures[0] = surface->MipTextures[0] = texels;
    ASSERT_EQ(modeltest::Text(modeltest::LoadBytes(loaded, modelfuzz::Saved(built))), "");

    const std::vector<std::uint32_t> want = DrawAlone(built), got = DrawAlone(loaded);
    // Equality alone would also hold if neither picture showed the quad, so each of the four
    // colours is then looked for as well.
    EXPECT_TRUE(got == want);
    // The target's fourth byte is not the texel's.
    for (std::uint32_t colour : kQuarterColours)
        EXPECT_GT(std::count(got.begin(), got.end(), colour & 0xFFFFFF), 0) << std::hex << colour;
}
