/*
 * Checks what happens to prepared primitives before they are drawn: fading and tinting them,
 * measuring their screen bounds and ordering a list for painting. The records are filled in by
 * hand instead of being prepared from models, so a test sets just the fields that matter to its
 * call. Ordering has two levels: opaque primitives go ahead of translucent ones, and with flags 3
 * each group, and the faces inside a mesh, also run from far to near. The lists hold pointers into
 * storage owned by the test, which must not move while a list is in use.
 */
#include "RenderPrimitiveFixture.h"

#include <pthread.h>

#include <algorithm>
#include <functional>
#include <random>

namespace {

using namespace primtest;

// An untextured, opaque polygon at a depth with one colour pair per screen point.
struct Primitive {
    // The record points into the colours vector beside it. Moving a Primitive keeps that buffer,
    // so a growing vector of them stays valid, but a copy's record would point at the original's
    // colours, and enlarging colours would leave the pointer dangling.
    RenderPrimitive record{};
    std::vector<Y3DColor> colours;
    explicit Primitive(float depth, std::int32_t points = 3) : colours(points, Y3DColor{0, 0}) {
        record.Centre.z = depth;
        record.ScreenCount = points;
        record.Colours = colours.data();
    }
};

TEST(RendererSort, ModulationMultipliesOpacities) {
    // Transparency runs from 0, opaque, to 256, invisible, and larger inputs count as 256. What
    // remains visible is multiplied: 128 with 128 leaves 128 * 128 / 256 = 64, so the result is
    // 256 - 64 = 192.
    const struct {
        std::uint32_t before, t, after;
    } cases[] = {{0, 128, 128}, {128, 128, 192}, {40, 256, 256},      {40, 300, 256},
                 {0, 0, 0},     {300, 0, 256},   {0, 0xFFFFFFFF, 256}};
    for (const auto& path : kPaths) {
        Scene scene(path.processor);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(path.name) + " " + std::to_string(c.before) + " with " +
                         std::to_string(c.t));
            Primitive p(1);
            p.record.Transparency = c.before;
            // A null colour leaves the tint out, so this call changes the transparency alone.
            EXPECT_EQ(rc::ModulatePrimitive(scene.context, &p.record, nullptr, c.t), 0);
            EXPECT_EQ(p.record.Transparency, c.after);
        }
    }
}

TEST(RendererSort, ModulationColoursTheOffset) {
    // The halving case turns an offset of 200 into 200 * (127 + 1) / 256 = 100. The saturating
    // case adds 200 to 100 and stops at 255 instead of carrying into the next channel.
    const struct {
        const char* name;
        std::uint32_t kind;
        Y3DColor colour, in, x87, sse;
    } cases[] = {
        {"identity",
         0,
         {Grey(255), 0},
         {Grey(9), Grey(100)},
         {Grey(9), Grey(100)},
         {Grey(9), Grey(100)}},
        {"halving",
         0,
         {Grey(127), 0},
         {Grey(9), Grey(200)},
         {Grey(9), Grey(100)},
         {Grey(9), Grey(100)}},
        {"saturating", 0, {Grey(255), Grey(200)}, {0, Grey(100)}, {0, Grey(255)}, {0, Grey(255)}},
        // Textured: the SSE path scales the multiplier too.
        {"textured",
         3,
         {Grey(127), 0},
         {Grey(200), Grey(200)},
         {Grey(200), Grey(100)},
         {Grey(100), Grey(100)}},
    };
    for (const auto& path : kPaths) {
        Scene scene(path.processor);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(path.name) + ": " + c.name);
            Primitive p(1, 2);
            p.record.Kind = c.kind;
            // The count must not exceed the two points given to the constructor, so that the
            // vector keeps the buffer the record points at.
            p.colours.assign(2, c.in);
            rc::ModulatePrimitive(scene.context, &p.record, &c.colour, 0);
            const Y3DColor& want = scene.sse() ? c.sse : c.x87;
            // The last pair is read, so the call must have reached the end of the array. The mask
            // leaves the top byte out of the comparison.
            EXPECT_EQ(p.colours[1].rgbMul & 0xFFFFFF, want.rgbMul);
            EXPECT_EQ(p.colours[1].rgbAdd & 0xFFFFFF, want.rgbAdd);
        }
        // A sprite without screen points has no colour pairs to tint; its transparency must still
        // change.
        Primitive sprite(1, 0);
        sprite.record.Kind = Y3D_PRIMITIVE_SPRITE;
        const Y3DColor colour{0, Grey(200)};
        rc::ModulatePrimitive(scene.context, &sprite.record, &colour, 128);
        EXPECT_EQ(sprite.record.Transparency, 128u);
    }
}

TEST(RendererSort, BoundsOfMeshesSpritesAndPolygons) {
    // Only the kind and the box are filled in, so the bounds have to come from the box and not
    // from vertex positions.
    const auto mesh = [](float zLow, float zHigh) {
        RenderPrimitive p{};
        p.Kind = Y3D_PRIMITIVE_MESH;
        p.BoxMin = {-1, -1, zLow};
        p.BoxMax = {1, 1, zHigh};
        return p;
    };
    RenderPrimitive sprite{};
    sprite.Kind = Y3D_PRIMITIVE_SPRITE;
    sprite.ScreenCentre[0] = 50, sprite.ScreenCentre[1] = 60;
    sprite.ScreenScale[0] = sprite.ScreenScale[1] = 2;
    // The sprite reaches hot spot times scale to either side of its centre: 50 - 20 to 50 + 20
    // across and 60 - 10 to 60 + 10 down. A margin of 2 then gives 28, 48, 72, 72.
    sprite.HotSpot[0] = 10, sprite.HotSpot[1] = 5;
    // These are x, y pairs. The largest x, 30.4, becomes 30 before the margin of 2 is added, which
    // gives 32.
    float points[6] = {10, 20, 30.4f, 25, 15, 300};
    RenderPrimitive polygon{};
    polygon.ScreenCount = 3;
    polygon.ScreenPoints = points;
    RenderPrimitive boxAt2To4 = mesh(2, 4);
    RenderPrimitive reachingTheEye = mesh(-1, 4);
    const struct {
        const char* name;
        RenderPrimitive* primitive;
        RECT bounds;
    } cases[] = {
        // At depth 2 the box spans 110..210 and 70..170.
        {"mesh at depths 2 to 4", &boxAt2To4, {108, 68, 212, 172}},
        // Drawn clipped at the near depth 1: the box projects there, not at z = -1.
        {"mesh reaching the eye", &reachingTheEye, {58, 18, 262, 222}},
        {"sprite", &sprite, {28, 48, 72, 72}},
        {"polygon", &polygon, {8, 18, 32, 302}},
        {"nothing", nullptr, {317, 237, 2, 2}},
    };
    for (const auto& path : kPaths) {
        Scene scene(path.processor);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(path.name) + ": " + c.name);
            RECT out{};
            RenderPrimitive* list[1] = {c.primitive};
            // For the null case the count is 0, so the list is empty. The answer is then inverted,
            // 319 - 2 and 239 - 2 against 0 + 2, with left greater than right.
            rc::GetPrimitivesBounds(scene.context, &out, list, c.primitive ? 1 : 0);
            EXPECT_EQ(out.left, c.bounds.left);
            EXPECT_EQ(out.top, c.bounds.top);
            EXPECT_EQ(out.right, c.bounds.right);
            EXPECT_EQ(out.bottom, c.bounds.bottom);
        }
    }
}

// Each case sorted behind an opaque primitive: a translucent one moves to the end.
TEST(RendererSort, OpaqueAndTranslucent) {
    DAVImageInfo alpha{}, plain{};
    alpha.Format = ImageFlagAlpha;
    // Each case uses this surface, yet its transparency counts just where flag 0x04 is set without
    // 0x40: "black multipliers" stays opaque on the same surface.
    Y3DSurfaceAttribute glass = Surface(0x05);
    glass.nTransparency = 10;
    const struct {
        const char* name;
        std::uint32_t kind, flags, transparency;
        DAVImageInfo* texture;
        Y3DColor colour;
        bool translucent;
    } cases[] = {
        {"black multipliers", 0, 0x01, 0, nullptr, {0xFF000000, 0}, false},
        {"one red multiplier", 0, 0x01, 0, nullptr, {0x000001, 0}, true},
        {"transparency", 0, 0x01, 1, nullptr, {0, 0}, true},
        {"alpha texture", 3, 0x1001, 0, &alpha, {Grey(255), 0}, true},
        {"alpha-tested texture", 3, 0x1201, 0, &alpha, {Grey(255), 0}, false},
        {"plain texture, transparent", 3, 0x1001, 5, &plain, {0, 0}, true},
        {"per pixel with surface transparency", 0, 0x05, 0, nullptr, {0, 0}, true},
        {"per pixel, always opaque", 0, 0x45, 9, nullptr, {Grey(255), 0}, false},
        {"plane with alpha", Y3D_PRIMITIVE_PLANE, 0, 0, &alpha, {0, 0}, true},
        {"sprite", Y3D_PRIMITIVE_SPRITE, 0, 0, &plain, {0, 0}, false},
    };
    Scene scene(kSSE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Depths play no part because the sort flags are 0. The tested primitive starts in front
        // of the opaque one and changes places with it only if it is judged translucent.
        Primitive p(1), opaque(2);
        p.record.Kind = c.kind;
        p.record.Surface = &glass;
        p.record.SurfaceFlags = c.flags;
        p.record.Transparency = c.transparency;
        p.record.Textures[0] = c.texture;
        p.colours.assign(3, Y3DColor{});
        // Only the middle point gets the colour, so a single point must be enough to make the
        // whole primitive translucent.
        p.colours[1] = c.colour;
        RenderPrimitive* list[2] = {&p.record, &opaque.record};
        rc::SortPrimitives(scene.context, list, 2, 0);
        EXPECT_EQ(list[1] == &p.record, c.translucent);
    }
}

// The pointers go into the vector's own elements in ascending address order. Growing the vector
// afterwards would invalidate them.
std::vector<RenderPrimitive*> Pointers(std::vector<Primitive>& primitives) {
    std::vector<RenderPrimitive*> list;
    for (auto& p : primitives)
        list.push_back(&p.record);
    return list;
}

TEST(RendererSort, GroupsSortFromFarToNearKeepingTies) {
    // The fixed seed makes the list repeatable. There are 41 possible depths, from -10 to 10 in
    // halves, so 3000 primitives share many of them and include negative ones.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> depth(-20, 20), coin(0, 1);
    std::vector<Primitive> primitives;
    for (int k = 0; k < 3000; ++k) {
        primitives.emplace_back(depth(random) * 0.5f);
        primitives.back().record.Transparency = coin(random);
    }
    // Made opaque as well, so that the plane belongs to the first group and must lead the entire
    // list once depths are sorted.
    primitives[1234].record.Kind = Y3D_PRIMITIVE_PLANE;
    primitives[1234].record.Transparency = 0;
    for (std::uint32_t flags : {0u, 3u}) {
        SCOPED_TRACE(flags);
        std::vector<RenderPrimitive*> list = Pointers(primitives);
        Scene scene(kSSE);
        rc::SortPrimitives(scene.context, list.data(), std::int32_t(list.size()), flags);
        const auto translucent = [](const RenderPrimitive* p) { return p->Transparency != 0; };
        // Also a precondition for the partition_point search below, hence an assertion that ends
        // the test.
        ASSERT_TRUE(std::is_partitioned(list.begin(), list.end(), std::not_fn(translucent)));
        // Sorted by address, the list must equal the untouched pointers, which shows that none was
        // lost or duplicated.
        std::vector<RenderPrimitive*> sorted = list;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_TRUE(std::equal(sorted.begin(), sorted.end(), Pointers(primitives).begin()));
        if (flags == 0)
            continue;
        EXPECT_EQ(list[0], &primitives[1234].record); // a plane is beyond every depth
        const auto boundary =
            std::partition_point(list.begin(), list.end(), std::not_fn(translucent));
        const auto key = [](const RenderPrimitive* p) {
            // Compares the keys the sort uses instead of raw depths, since a plane has a fixed key
            // and no meaningful centre.
            return p->Kind == Y3D_PRIMITIVE_PLANE ? PlaneDepthKey : DepthKey(p->Centre.z);
        };
        const auto farther = [&](auto* a, auto* b) { return key(a) > key(b); };
        EXPECT_TRUE(std::is_sorted(list.begin(), boundary, farther));
        EXPECT_TRUE(std::is_sorted(boundary, list.end(), farther));
    }
}

// A thread receives a single pointer, so both arguments travel in this struct. It owns neither of
// them, and they must outlive the thread.
struct LongSort {
    std::vector<RenderPrimitive*>* list;
    RendererContext* context;
};

void* SortOnThread(void* argument) {
    auto* job = static_cast<LongSort*>(argument);
    rc::SortPrimitives(job->context, job->list->data(), std::int32_t(job->list->size()), 3);
    return nullptr;
}

// Equal keys (a flat mesh facing the camera) and keys already in order, 200,000 each,
// sorted on a thread with a 256 KB stack.
TEST(RendererSort, LongListsOfEqualOrOrderedKeysSortOnASmallStack) {
    constexpr int kCount = 200000;
    for (bool ordered : {false, true}) {
        SCOPED_TRACE(ordered ? "ordered" : "equal");
        std::vector<Primitive> primitives;
        primitives.reserve(kCount);
        for (int k = 0; k < kCount; ++k)
            primitives.emplace_back(ordered ? float(kCount - k) : 5.0f);
        std::vector<RenderPrimitive*> list = Pointers(primitives);
        Scene scene(kSSE);
        LongSort job{&list, scene.context};
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        // This leaves little more than one byte of stack per primitive, so a sort whose recursion
        // grows with the length of the list would overflow it.
        pthread_attr_setstacksize(&attributes, 256 * 1024);
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, &attributes, SortOnThread, &job), 0);
        // The job and the list belong to this function, so the thread must have finished before
        // they are read or destroyed.
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attributes);
        EXPECT_TRUE(list == Pointers(primitives)); // already in order: nothing moves
    }
}

TEST(RendererSort, MeshFacesSortFromFarToNear) {
    Y3DFloatVector4 positions[5] = {
        {0, 0, 1, 0}, {0, 0, 2, 0}, {0, 0, 3, 0}, {0, 0, 9, 0}, {0, 0, 5, 0}};
    // Mean depths 2, 6, 7 and 1.
    std::uint32_t faces[] = {0, 4, 3, 0, 1, 2, 2, 3, 2, 4, 3, 4, 4, 3, 2, 0, 0};
    // Word 0 holds the size of the whole array in bytes, 17 * 4 = 68, and word 1 the number of
    // faces. Each face is a corner count followed by that many vertex indices.
    faces[0] = sizeof(faces);
    Primitive mesh(5, 5);
    mesh.record.Kind = Y3D_PRIMITIVE_MESH;
    mesh.record.Positions = positions;
    mesh.record.VertexCount = 5;
    mesh.record.Faces = faces;
    RenderPrimitive* list[1] = {&mesh.record};
    Scene scene(kX87);
    rc::SortPrimitives(scene.context, list, 1, 3);
    // Faces have different lengths, so whole records move: the four-corner face of depth 7 comes
    // first, then those of depth 6, 2 and 1. The two header words stay as they were.
    const std::uint32_t expected[] = {
        sizeof(faces), 4, 4, 3, 4, 4, 3, 2, 3, 2, 3, 0, 1, 2, 2, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(faces), std::end(faces), expected));
}

} // namespace
