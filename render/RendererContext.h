// The software renderer's working record: 30 routine slots, three stage words, a whole
// embedded paint context, then the 3-D drawing state. Callers always go through the slots
// (rc::Name(context, ...)); the processor-dependent slots are picked from one of two
// routine sets at creation and at every attach. One thread uses a context at a time; only
// the row claims are shared between threads.
#pragma once

#include "paint/PainterContext.h"
#include "render/RendererDrawState.h"
#include "render/RendererSpanState.h"
#include "render/VectorRoutines.h"
#include "render/Y3DMatrix.h"
#include "runtime/QORHeap.h"

#include <cstddef>
#include <cstdint>

struct RendererContext;
struct RenderPrimitive;
struct Y3DPrimitive;
struct Y3DColor;
struct Y3DSurfaceAttribute;
struct ImmediatePolygon;
struct TraceGroup;

// Centre and focal scale: (x, y, z) projects to (cx + fx/z, cy + fy/z).
struct ProjectionRecord {
    float CentreX;
    float CentreY;
    float Focal;
};

// The first word is the environment image of the vertex lighting; the others are kept.
struct EnvironmentRecord {
    DAVImageInfo* Image;
    std::uint32_t Words[5];
};

// Kind of a light entry (low four bits of its kind word).
constexpr std::uint32_t LightFog = 0;
constexpr std::uint32_t LightAmbient = 1;
constexpr std::uint32_t LightDirectional = 2;
constexpr std::uint32_t LightScaledAmbient = 3;
constexpr std::uint32_t LightPoint = 4;
constexpr std::uint32_t LightKindMask = 0x0F;
constexpr std::uint32_t LightHasShadowMap = 0x80000000u; // directional lights only

struct ShadowMapBlock {
    Y3DFloatVector4 LightOrigin, LightAxis, MapOrigin, MapXAxis, MapYAxis;
    DAVImageInfo* Image;
    float DepthBias;
    float SlopeBias;
};

// One input of SetRenderStates.
struct RenderLightEntry {
    std::uint32_t Kind;
    std::uint8_t Colour[4]; // three channels in memory order; the fourth is not read
    float Value;            // brightness of a light, depth of the fog
    float FogStart;
    Y3DFloatVector Vector; // direction of a directional light, position of a point light
    const ShadowMapBlock* ShadowMap;
};

struct DirectionalLight {
    std::int16_t Direction[4]; // length 256, rounded
    std::int16_t Colour[4];    // colour times brightness, 0..32767
    Y3DFloatVector4 Vector;    // length 256
    double UnitVector[3];      // Vector made a unit in double precision
    // Only with a shadow map; ShadowImage is null otherwise.
    Y3DFloatVector LightOrigin, LightAxis, MapOrigin, MapXAxis, MapYAxis;
    DAVImageInfo* ShadowImage;
    float DepthBias;
    float SlopeBias;
    float MapDistance; // of the map plane along the axis
};

struct PointLight {
    Y3DFloatVector Position;
    float Brightness;
    std::uint16_t Colour[4];
};

// Render flags and the surface flags they gate.
constexpr std::uint32_t RenderDoubleSided = 0x02; // keeps surface flag 0x400
constexpr std::uint32_t RenderSurfaceOrBits = 0x74;
constexpr std::uint32_t RenderNeedsSSE2 = 0x100;
constexpr std::uint32_t SurfaceReceivesShadow = 0x10;
constexpr std::uint32_t SurfaceReflects = 0x20;
constexpr std::uint32_t SurfaceRefracts = 0x40;
constexpr std::uint32_t SurfaceSingleSided = 0x400;
constexpr std::uint32_t InitialSurfaceAndMask = 0xFFFFFF8F;

constexpr std::uint32_t TraceShadows = 0x01;
constexpr std::uint32_t TraceReflections = 0x10;
constexpr std::uint32_t TraceRefractions = 0x20;

struct TraceParameters {
    std::uint32_t Flags;
    float ShadowDistance;
    float SecondaryDistance;
    std::int32_t RecursionDepth;
    std::int32_t ExtraHits;
    float ShadowFade;
};

// A scene list of the ray tracer: groups of four meshes and the table of group pointers
// that a mesh may narrow.
struct TraceList {
    TraceGroup* Groups;
    std::int32_t Count;
    TraceGroup** GroupTable;
    std::int32_t GroupTableLength;
    void* OwnGroupTable; // made by CopyContext, freed by the next attach
};

#define RC_AFTER_CONTEXT(...) __VA_OPT__(, ) __VA_ARGS__

// slot order: name, processor dependence, result, parameters after the context, arguments
#define RENDERER_CONTEXT_SLOTS(X)                                                                  \
    X(Destroy, Shared, std::int32_t, (), ())                                                       \
    X(AttachDestination, Shared, std::int32_t,                                                     \
      (DAVImageInfo * destination, const RECT* clip, DAVImageInfo* depthImage,                     \
       const ProjectionRecord* projection),                                                        \
      (destination, clip, depthImage, projection))                                                 \
    X(CopyContext, Shared, std::int32_t, (RendererContext * other, const RECT* rectangle),         \
      (other, rectangle))                                                                          \
    X(GetProjection, Shared, ProjectionRecord*, (), ())                                            \
    X(GetPainter, Shared, PainterContext*, (), ())                                                 \
    X(GetRenderFlags, Shared, std::uint32_t, (), ())                                               \
    X(SetRenderFlags, Shared, std::int32_t, (std::uint32_t flags), (flags))                        \
    X(SetModelTransform, Path, std::int32_t,                                                       \
      (const Y3DFloatMatrix* matrix, const Y3DFloatVector* translation,                            \
       const Y3DFloatVector* scale),                                                               \
      (matrix, translation, scale))                                                                \
    X(TransformVertices, Path, std::int32_t,                                                       \
      (Y3DFloatVector4 * dst, const Y3DFloatVector4* src, std::int32_t count), (dst, src, count))  \
    X(SetDepthRange, Shared, std::int32_t, (float nearDepth, float farDepth),                      \
      (nearDepth, farDepth))                                                                       \
    X(SetMatrix, Shared, std::int32_t,                                                             \
      (const Y3DFloatMatrix* matrix, const EnvironmentRecord* environment), (matrix, environment)) \
    X(SetRenderStates, Shared, std::int32_t,                                                       \
      (QORSTACKHEAP heap, std::int32_t count, const RenderLightEntry* entries),                    \
      (heap, count, entries))                                                                      \
    X(PreparePrimitive, Path, RenderPrimitive*, (QORSTACKHEAP heap, const Y3DPrimitive* model),    \
      (heap, model))                                                                               \
    X(ClipAndProject, Path, RenderPrimitive*, (QORSTACKHEAP heap, RenderPrimitive * primitive),    \
      (heap, primitive))                                                                           \
    X(ModulatePrimitive, Path, std::int32_t,                                                       \
      (RenderPrimitive * primitive, const Y3DColor* colour, std::uint32_t transparency),           \
      (primitive, colour, transparency))                                                           \
    X(GetPrimitivesBounds, Path, std::int32_t,                                                     \
      (RECT * out, RenderPrimitive* const* primitives, std::int32_t count),                        \
      (out, primitives, count))                                                                    \
    X(LightVertices, Path, std::int32_t,                                                           \
      (const Y3DSurfaceAttribute* surface, const Y3DFloatVector4* normals,                         \
       const Y3DFloatVector4* positions, Y3DColor* colours, std::int32_t count),                   \
      (surface, normals, positions, colours, count))                                               \
    X(ProjectVertices, Path, std::int32_t,                                                         \
      (float* screen, const Y3DFloatVector4* positions, std::int32_t count),                       \
      (screen, positions, count))                                                                  \
    X(SortPrimitives, Shared, std::int32_t,                                                        \
      (RenderPrimitive * *primitives, std::int32_t count, std::uint32_t flags),                    \
      (primitives, count, flags))                                                                  \
    X(SetUpPrimitive, Path, std::int32_t, (RenderPrimitive * primitive), (primitive))              \
    X(SetUpPolygon, Shared, std::int32_t, (const ImmediatePolygon* polygon), (polygon))            \
    X(DrawPrimitive, Shared, std::int32_t, (), ())                                                 \
    X(SetTraceParameters, Path, std::int32_t, (const TraceParameters* parameters), (parameters))   \
    X(SetTraceGroups, Path, std::int32_t,                                                          \
      (QORSTACKHEAP heap, RenderPrimitive * *casters, std::int32_t casterCount,                    \
       RenderPrimitive * *targets, std::int32_t targetCount, RenderPrimitive * *background,        \
       std::int32_t backgroundCount),                                                              \
      (heap, casters, casterCount, targets, targetCount, background, backgroundCount))             \
    X(PrepareTracePrimitive, Path, RenderPrimitive*,                                               \
      (QORSTACKHEAP heap, const Y3DPrimitive* model, std::uint32_t* flags), (heap, model, flags))  \
    X(BeginRows, Path, std::int32_t, (const RECT* rectangle), (rectangle))                         \
    X(TraceRows, Path, std::int32_t, (RendererContext * master), (master))                         \
    X(AbortTrace, Path, std::int32_t, (), ())                                                      \
    X(GetTraceProgress, Path, std::int32_t, (std::uint32_t * count), (count))                      \
    X(ClaimRows, Shared, std::int32_t, (RECT * out, std::int32_t count, std::int32_t reserve),     \
      (out, count, reserve))

struct alignas(16) RendererContext {
#define RC_SLOT_MEMBER(name, kind, result, params, args)                                           \
    result (*name)(RendererContext * context RC_AFTER_CONTEXT params);
    RENDERER_CONTEXT_SLOTS(RC_SLOT_MEMBER)
#undef RC_SLOT_MEMBER
    SpanStageRoutine SpanStages[3]; // source, write, edge (may be null)
    std::uintptr_t MeshWords[3];
    PainterContext Painter;

    // By rows on the x87 path, by columns on the SSE path.
    Y3DFloatMatrix ModelMatrix;
    alignas(16) Y3DFloatVector ModelTranslation;
    ProjectionRecord Projection;       // in use: the centre includes the origin
    ProjectionRecord StoredProjection; // as attached
    // The attached clip's top row. A copy clipped to a band keeps its master's, so that it
    // scan-converts the rows of the whole area.
    std::int32_t AreaTop;
    RenderPath Path; // of the slots' routines
    std::uint32_t RenderFlags;
    std::uint32_t SurfaceAndMask;
    std::uint32_t SurfaceOrMask;
    float NearDepth;
    float FarDepth;
    Y3DFloatMatrix InverseView;
    EnvironmentRecord Environment;

    std::int16_t AmbientSums[4];
    std::uint16_t AmbientFactors[4]; // 256 is 1.0
    std::int32_t DirectionalCount;
    DirectionalLight* DirectionalLights;
    void* DirectionalBlock; // null in a copy, which shares its master's lights
    std::int32_t PointCount;
    PointLight* PointLights;
    void* PointBlock;
    std::uint16_t FogColour[4];
    float FogScale; // 256 / fog depth; 0 is no fog
    float FogStart;

    TraceParameters Trace;
    TraceList ShadowCasters;
    TraceList RayTargets;
    TraceList BackgroundTargets;

    std::uint32_t* DepthKeys;
    std::int32_t DepthKeyCapacity;
    void* FaceBuffer;
    std::int32_t FaceBufferBytes;

    // The depth row of drawing without a depth image.
    std::uint32_t* OwnDepthRow;
    void* OwnDepthRowBlock;
    QORSTACKHEAP OwnStackHeap;

    RendererSpanState Span;
    RendererDrawState Draw;

    std::uint32_t TracedPixels;
    std::uint32_t AbortWord;

    std::uint8_t* SpanPixels; // (width + 16) entries of 12 bytes
    void* SpanPixelBlock;
    // The shading batch of the tracer: (width + 16) entries each.
    Y3DFloatVector4* TracePositions;
    Y3DFloatVector4* TraceNormals;
    std::uint64_t* TraceColours;
    std::uint32_t* TraceTexels;
    void* TraceBlock;

    // One claim word per destination row, taken with an atomic exchange; the next-row index
    // counts from the band's top.
    std::uint32_t* RowClaims;
    std::int32_t RowClaimCount;
    std::int32_t NextRow;
    RECT Band; // inclusive

    bool Attached; // false after a refused attach: nothing may be drawn
    bool Draws3D;  // 32-bit destination and depth image
    void* RecordBlock;
};

// The routines of the processor-dependent slots, one set per path.
struct RendererPathRoutines {
#define RC_PATH_MEMBER_Shared(name)
#define RC_PATH_MEMBER_Path(name) decltype(RendererContext::name) name;
#define RC_PATH_MEMBER(name, kind, result, params, args) RC_PATH_MEMBER_##kind(name)
    RENDERER_CONTEXT_SLOTS(RC_PATH_MEMBER)
#undef RC_PATH_MEMBER
#undef RC_PATH_MEMBER_Path
#undef RC_PATH_MEMBER_Shared
};

extern const RendererPathRoutines X87RendererRoutines;
extern const RendererPathRoutines SSERendererRoutines;

// Call helpers: rc::SetDepthRange(context, 1, 100) calls slot 9 of that context.
namespace rc {
#define RC_CALL_HELPER(name, kind, result, params, args)                                           \
    inline result name(RendererContext* context RC_AFTER_CONTEXT params) {                         \
        return context->name(context RC_AFTER_CONTEXT args);                                       \
    }
RENDERER_CONTEXT_SLOTS(RC_CALL_HELPER)
#undef RC_CALL_HELPER

// PreparePrimitive then ClipAndProject of each of `count` models, in order: out[k] is what
// those slots give for models[k] (null where refused), to the same bytes. Neighbouring
// polygons of one surface are lit together, which is quicker than one at a time.
void PrepareAndProject(RendererContext* context, QORSTACKHEAP heap,
                       const Y3DPrimitive* const* models, std::int32_t count,
                       RenderPrimitive** out);
} // namespace rc

// A new context, or null when memory runs out; destroyed through its slot 0.
RendererContext* CreateRendererContext();

// Gives the context the lights, fog, view and depth range of another, the lights shared
// read-only until its next attach, so that it draws primitives that the other prepared as
// the other would; its destination, projection and render flags stay.
void ShareSceneState(RendererContext* context, const RendererContext* other);

// The render context whose painter part this is.
inline RendererContext* RendererOfPainter(PainterContext* painter) {
    return reinterpret_cast<RendererContext*>(reinterpret_cast<char*>(painter) -
                                              offsetof(RendererContext, Painter));
}
