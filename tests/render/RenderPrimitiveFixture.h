// A render context on a chosen path with a 320 x 240 clip, focal 100 and centre (160, 120),
// a stack heap, and model primitives built in place for the preparation, clipping,
// lighting and sorting tests.
#pragma once

#include "render/DoubleLanes.h"
#include "render/RenderPrimitive.h"
#include "runtime/KMWLibrary.h"
#include "runtime/ProcessorSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace primtest {

constexpr int kX87 = KMW_PROCESSOR_MMX;
constexpr int kSSE = 0x3A;

struct PathCase {
    const char* name;
    int processor;
};
// Tests loop over this table, so each expectation is checked on both sets of routines, with the
// name shown in the trace of a failure.
inline const PathCase kPaths[] = {{"x87", kX87}, {"SSE", kSSE}};

// A context of one path; the processor type is restored when it goes.
class Scene {
public:
    // The order matters: the processor type must be set before the context is created, since the
    // context takes its routines then, and the heap must exist before SetLights passes it on.
    explicit Scene(int processor) {
        kmwInitializeLibrary();
        kmwEnableProcessorType(processor);
        context = CreateRendererContext();
        heap = qorStackHeapCreate(0, 0, 0);
        context->Projection = {160, 120, 100};
        // Right and bottom are the last column and row, 319 and 239, not one past them.
        context->Painter.Clip = RECT{0, 0, 319, 239};
        // The near depth of 1 and the far depth of 1000 are what the clipping tests count on.
        rc::SetDepthRange(context, 1.0f, 1000.0f);
        SetLights({});
    }
    ~Scene() {
        qorStackHeapDestroy(heap);
        rc::Destroy(context);
        // The earlier type is not remembered: 0 is set whatever stood before the scene was made.
        kmwEnableProcessorType(0);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Asks the context which routine it holds, so the answer is the path really taken and not the
    // one requested.
    bool sse() const { return context->PreparePrimitive != X87RendererRoutines.PreparePrimitive; }

    // Entries is a copy that ends with this call, so its data pointer is good only for the
    // duration of SetRenderStates.
    void SetLights(std::vector<RenderLightEntry> entries) {
        rc::SetRenderStates(context, heap, std::int32_t(entries.size()), entries.data());
    }

    RendererContext* context;
    QORSTACKHEAP heap;
};

// Light entries of SetRenderStates.
inline RenderLightEntry LightEntry(std::uint32_t kind, std::uint8_t r, std::uint8_t g,
                                   std::uint8_t b, float value = 1.0f,
                                   Y3DFloatVector vector = {0, 0, 1}) {
    RenderLightEntry entry{};
    entry.Kind = kind;
    entry.Colour[0] = r, entry.Colour[1] = g, entry.Colour[2] = b;
    entry.Value = value;
    entry.Vector = vector;
    return entry;
}

inline RenderLightEntry Directional(Y3DFloatVector travel, std::uint8_t level = 255,
                                    float brightness = 1.0f) {
    return LightEntry(LightDirectional, level, level, level, brightness, travel);
}

inline RenderLightEntry PointAt(Y3DFloatVector position, std::uint8_t r, std::uint8_t g,
                                std::uint8_t b, float brightness) {
    return LightEntry(LightPoint, r, g, b, brightness, position);
}

inline RenderLightEntry Fog(std::uint8_t r, std::uint8_t g, std::uint8_t b, float start,
                            float depth) {
    // Fog keeps its depth in Value, the field that other lights use for brightness, and its start
    // in a field of its own.
    RenderLightEntry entry = LightEntry(LightFog, r, g, b, depth, {});
    entry.FogStart = start;
    return entry;
}

inline Y3DSurfaceAttribute Surface(std::uint32_t flags, std::uint32_t mul = 0xFFFFFF,
                                   std::uint32_t add = 0) {
    Y3DSurfaceAttribute s{};
    // Fields not set below stay zero, so a test turns on specular light or transparency by setting
    // them itself.
    s.nShadingFlags = flags;
    s.rgbColorMul = mul;
    s.rgbColorAdd = add;
    s.nDiffusion = 256;
    s.MipDepth = 1e30f;
    return s;
}

// Copies the bits, so 1.0f gives 0x3F800000. Reading the float through an integer pointer would
// break the aliasing rules.
inline std::uint32_t FloatWord(float value) {
    std::uint32_t word;
    std::memcpy(&word, &value, 4);
    return word;
}

// A polygon model record with its own vertexes and normals.
class Polygon {
public:
    Polygon(std::uint32_t kind, Y3DSurfaceAttribute* surface, std::vector<Y3DFloatVector4> corners,
            std::vector<Y3DFloatVector4> normals = {},
            std::vector<std::array<std::uint32_t, 2>> pairs = {})
        : vertexes_(std::move(corners)), normals_(std::move(normals)) {
        // Taken from the member, as corners has been moved from by now.
        const std::size_t n = vertexes_.size();
        normals_.resize(n, Y3DFloatVector4{0, 0, -1, 0});
        pairs.resize(n);
        // Header and entries lie in one block of 64-bit words, which keeps the pointers in them
        // aligned. The + 1 makes up for the division rounding down.
        storage_.resize((sizeof(Y3DPrimitive) + n * sizeof(Y3DPolygonEntry)) / 8 + 1);
        auto* header = reinterpret_cast<Y3DPrimitive*>(storage_.data());
        *header = {kind, std::uint32_t(n), 0, 0, surface};
        // The entries point into this object's own vectors, so a copied Polygon would still refer
        // to the arrays of the one it was copied from.
        for (std::size_t k = 0; k < n; ++k)
            PolygonEntries(header)[k] = {&vertexes_[k], &normals_[k], {pairs[k][0], pairs[k][1]}};
    }
    const Y3DPrimitive* get() const {
        return reinterpret_cast<const Y3DPrimitive*>(storage_.data());
    }

private:
    std::vector<Y3DFloatVector4> vertexes_, normals_;
    std::vector<std::uint64_t> storage_;
};

// A mesh model record: its vertexes, per-vertex pairs (zero when none are given), faces,
// each a list of vertex numbers, and normals (facing the eye when none are given).
class Mesh {
public:
    Mesh(std::uint32_t kind, Y3DSurfaceAttribute* surface, std::vector<Y3DFloatVector4> vertexes,
         const std::vector<std::vector<std::uint32_t>>& faces,
         const std::vector<std::array<std::uint32_t, 2>>& pairs = {},
         std::vector<Y3DFloatVector4> normals = {})
        : vertexes_(std::move(vertexes)), normals_(std::move(normals)) {
        normals_.resize(vertexes_.size(), Y3DFloatVector4{0, 0, -1, 0});
        // Word 0 is the section's size in bytes, known only at the end, and word 1 the number of
        // faces. A single triangle makes six words: 24, 1, 3 and its three vertex numbers.
        std::vector<std::uint32_t> section{0, std::uint32_t(faces.size())};
        for (const auto& face : faces) {
            section.push_back(std::uint32_t(face.size()));
            section.insert(section.end(), face.begin(), face.end());
        }
        section[0] = std::uint32_t(section.size() * 4);
        const std::size_t n = vertexes_.size();
        storage_.resize((sizeof(Y3DMeshPrimitive) + n * 8 + section.size() * 4) / 8 + 1);
        auto* mesh = reinterpret_cast<Y3DMeshPrimitive*>(storage_.data());
        mesh->Kind = kind;
        // Set before MeshFaces and MeshPairs are called, as they get nothing but the record from
        // which to find their place.
        mesh->VertexCount = std::uint32_t(n);
        mesh->Surface = surface;
        mesh->FirstVertex = vertexes_.data();
        mesh->FirstNormal = normals_.data();
        std::memcpy(MeshFaces(mesh), section.data(), section.size() * 4);
        // Surplus pairs are cut off, since they would run past the space reserved for n. Missing
        // ones stay zero from the resize.
        if (!pairs.empty())
            std::memcpy(MeshPairs(mesh), pairs.data(), std::min(pairs.size(), n) * 8);
    }
    const Y3DPrimitive* get() const {
        return reinterpret_cast<const Y3DPrimitive*>(storage_.data());
    }

private:
    std::vector<Y3DFloatVector4> vertexes_, normals_;
    std::vector<std::uint64_t> storage_;
};

// Channel 0 is the lowest byte: ChannelOf(0x123456, 1) is 0x34.
inline std::uint32_t ChannelOf(std::uint32_t colour, int c) {
    return (colour >> (8 * c)) & 0xFF;
}

// Expects v of at most 255, as a larger value would spill into the next channel. Grey(127) is
// 0x7F7F7F.
inline std::uint32_t Grey(std::uint32_t v) {
    return v | (v << 8) | (v << 16);
}

// The lanes' form (four in one register where the processor has them, or two) while in scope.
struct LanesForm {
    // The old form is read in the initialiser, before the body changes it, so nested uses put it
    // back in reverse order.
    explicit LanesForm(bool wide) : before(lighting::WideLanes()) { lighting::SetWideLanes(wide); }
    ~LanesForm() { lighting::SetWideLanes(before); }
    bool before;
};

} // namespace primtest
