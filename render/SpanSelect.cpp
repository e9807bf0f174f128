// The span stage choice: once per primitive, from its surface flags, transparency and
// vertex colours, the texture and the render flags. The SSE set chooses through tables,
// the x87 set by direct tests among fewer stages.
#include "image/DAVImageFormat.h"
#include "render/RenderPrimitive.h"
#include "render/RendererRoutines.h"
#include "render/SpanStages.h"
#include "render/SurfaceShading.h"
#include "runtime/ProcessorSupport.h"

namespace {

using enum SpanStage;

// Masks off the top byte, so the vertex colour tests in GatherInputs look at the three colour
// channels.
constexpr std::uint32_t kColourBytes = 0xFFFFFF;
// These bits add up to the row number in kWriteTable, so changing a value means reordering the
// table. A translucent texture with alpha is 2 + 4 = row 6.
constexpr std::uint32_t kAlphaTestedBit = 1, kAlphaBit = 2, kTranslucentBit = 4;
constexpr std::uint32_t kNoDepthBit = 8, kKeepDepthBit = 16;
// Clears what makes a write mix with the destination and keeps the alpha-test and depth bits: row
// 14 (8 + 4 + 2) becomes row 8, the opaque write without depth.
constexpr std::uint32_t kOpaqueMask = ~(kAlphaBit | kTranslucentBit);
// Holds for every stage given to Precise only while the enum lists the precise texture stages in
// the same order as the plain ones, all at this one distance.
constexpr int kPreciseOffset = int(TexClampPointPrecise) - int(TexClampPoint);

constexpr SpanStage Precise(SpanStage stage, bool precise) {
    return precise ? SpanStage(int(stage) + kPreciseOffset) : stage;
}

// Index bits: 1 bilinear, 2 wrap, 4 double-precision rows.
SpanStage PlainSource(std::uint32_t s) {
    // The shift drops the alpha bit of the index built in ChooseTexturedSSE and the mask drops the
    // second-texture bit, so neither affects an unlit source. Bilinear and wrap set gives s = 6,
    // entry 3, TexWrapLinear.
    constexpr SpanStage kBase[4] = {TexClampPoint, TexClampLinear, TexWrapPoint, TexWrapLinear};
    return Precise(kBase[(s >> 1) & 3], s & 16);
}

// A second texture is used only with wrapped, opaque textures, and turns filtering off.
SpanStage LitSource(std::uint32_t s) {
    // The column adds 1 for alpha, 2 for bilinear, 4 for wrap and 8 for a second texture. With 4 +
    // 8 + 2 = 14 the dual point stage wins over filtering; with alpha as well, 15, the second
    // texture is ignored and filtering stays.
    constexpr SpanStage kRows[16] = {
        TexLitClampPoint,    TexLitClampPointAlpha, TexLitClampLinear,   TexLitClampLinearAlpha,
        TexLitWrapPoint,     TexLitWrapPointAlpha,  TexLitWrapLinear,    TexLitWrapLinearAlpha,
        TexLitClampPoint,    TexLitClampPointAlpha, TexLitClampLinear,   TexLitClampLinearAlpha,
        TexLitWrapPointDual, TexLitWrapPointAlpha,  TexLitWrapPointDual, TexLitWrapLinearAlpha};
    return Precise(kRows[s & 15], s & 16);
}

// Stage and draw code are chosen together because the same write stage serves several drivers:
// WriteOpaque appears with DrawCodeSpans and with DrawCodeKeepDepth.
struct WriteEntry {
    SpanStage stage;
    std::int32_t code;
};

// Indexed by the write bits above; each row names the bits it is for. Rows 11, 14 and 15
// pair depth tests with the driver that refills the depth row, which for a surface without
// depth is always the own row.
constexpr WriteEntry kWriteTable[24] = {
    {WriteOpaque, DrawCodeSpans},                    // 0: opaque
    {WriteOpaque, DrawCodeSpans},                    // 1: alpha-tested
    {WriteBlend, DrawCodeSpans},                     // 2: alpha
    {WriteAlphaTest, DrawCodeSpans},                 // 3: alpha, alpha-tested
    {WriteTranslucent, DrawCodeSpans},               // 4: translucent
    {WriteTranslucent, DrawCodeSpans},               // 5: translucent, alpha-tested
    {WriteBlendTranslucent, DrawCodeSpans},          // 6: translucent, alpha
    {WriteAlphaTestTranslucent, DrawCodeSpans},      // 7: translucent, alpha, alpha-tested
    {WriteOpaqueNoDepth, DrawCodePlain},             // 8: no depth
    {WriteOpaqueNoDepth, DrawCodePlain},             // 9: no depth, alpha-tested
    {WriteBlendNoDepth, DrawCodePlain},              // 10: no depth, alpha
    {WriteAlphaTest, DrawCodeResetDepth},            // 11: no depth, alpha, alpha-tested
    {WriteTranslucentNoDepth, DrawCodePlain},        // 12: no depth, translucent
    {WriteTranslucentNoDepth, DrawCodePlain},        // 13: no depth, translucent, alpha-tested
    {WriteBlendTranslucent, DrawCodeResetDepth},     // 14: no depth, translucent, alpha
    {WriteAlphaTestTranslucent, DrawCodeResetDepth}, // 15: no depth, translucent, alpha, tested
    {WriteOpaque, DrawCodeKeepDepth},                // 16: keep depth
    {WriteOpaque, DrawCodeKeepDepth},                // 17: keep depth, alpha-tested
    {WriteBlendKeepDepth, DrawCodeSpans},            // 18: keep depth, alpha
    {WriteAlphaTest, DrawCodeKeepDepth},             // 19: keep depth, alpha, alpha-tested
    {WriteTranslucent, DrawCodeKeepDepth},           // 20: keep depth, translucent
    {WriteTranslucent, DrawCodeKeepDepth},           // 21: keep depth, translucent, tested
    {WriteBlendTranslucent, DrawCodeKeepDepth},      // 22: keep depth, translucent, alpha
    {WriteAlphaTestTranslucent, DrawCodeKeepDepth},  // 23: keep depth, translucent, alpha, tested
};

// The index must stay below 24. No-depth and keep-depth together would give 24 or more and read
// past the table, which is why ChooseSpanStagesSSE clears one of them beforehand.
void TakeWrite(SpanStageChoice& choice, std::uint32_t w) {
    choice.Write = kWriteTable[w].stage;
    choice.DrawCode = kWriteTable[w].code;
}

// Gives only the kind of lighting; PixelLightingOf turns it into a routine when the choice is
// bound, so the choosers work on plain values without a context.
PixelLighting LightingOf(std::uint32_t flags) {
    return (flags & SurfaceTracedLighting) ? PixelLighting::ShadePixels
                                           : PixelLighting::LightVertices;
}

// Settles source, write and edge as if there were no span lighting, then lets the lighting flags
// replace parts of that answer. Traced lighting is tested before two-colour lighting, so it wins
// when both flags are set.
void ChooseTexturedSSE(const SpanStageInputs& in, SpanStageChoice& c, SpanStage edge) {
    const std::uint32_t flags = c.Flags;
    const bool translucent = in.Transparency != 0;
    const bool precise = (in.RenderFlags & RenderPreciseRows) && !(flags & SurfaceNoDepth);
    // Packs the index LitSource and PlainSource share. An alpha texture with bilinear and wrap
    // gives 1 + 2 + 4 = 7, which is TexLitWrapLinearAlpha for a lit surface and TexWrapLinear for
    // an unlit one.
    const std::uint32_t s = (in.TextureHasAlpha ? 1 : 0) | ((flags & SurfaceBilinear) ? 2 : 0) |
                            ((flags & SurfaceWrap) ? 4 : 0) | (in.SecondTexture ? 8 : 0) |
                            (precise ? 16 : 0);
    c.Source = (flags & SurfaceLitMask) ? LitSource(s) : PlainSource(s);
    if (in.TextureHasAlpha)
        edge = None;
    // Each flag adds its row bit: a translucent alpha texture without depth is 2 + 4 + 8 = 14, so
    // WriteBlendTranslucent runs under DrawCodeResetDepth.
    const std::uint32_t w = ((flags & SurfaceAlphaTested) ? kAlphaTestedBit : 0) |
                            (in.TextureHasAlpha ? kAlphaBit : 0) |
                            (translucent ? kTranslucentBit : 0) |
                            ((flags & SurfaceNoDepth) ? kNoDepthBit : 0) |
                            ((flags & SurfaceKeepDepth) ? kKeepDepthBit : 0);
    // The edge stage blends by coverage alone, with no share for transparency, and recognises the
    // span's pixels by finding their depths in the depth row. Translucent spans and the special
    // depth modes therefore go without it.
    if (translucent || (flags & (SurfaceNoDepth | SurfaceKeepDepth)))
        edge = None;
    TakeWrite(c, w);
    c.Edge = edge;
    if (!(flags & SurfaceSpanLighting))
        return;
    c.Lighting = LightingOf(flags);
    // Must be saved before c.Source is replaced below: the lighting stages call this inner source
    // first and then light the pixel pairs it leaves.
    c.InnerSource = c.Source;
    if (flags & SurfaceTracedLighting) {
        c.Source = TraceSpan;
        // TraceSpan shades the vertex colours itself and then sets the accumulators to white, so
        // its texture stage needs no vertex lighting and the plain source is enough.
        c.InnerSource = PlainSource(s);
        // Only the write is chosen again. An alpha texture has already lost its edge stage and
        // stays without it, although its row 2 is now row 0, WriteOpaque.
        if (flags & SurfaceOpaqueLit)
            TakeWrite(c, w & kOpaqueMask);
    } else if (flags & SurfaceTwoColourLighting) {
        c.Source = LightSpanTextured;
        // Plain for the same reason as in the traced case: LightSpanTextured takes the vertex
        // colours first and puts the texel under the lit pair at the end.
        c.InnerSource = PlainSource(s);
    } else {
        c.Source = LightSpan;
        // The translucent bit goes, and a see-through surface brings in the alpha bit instead. A
        // translucent texture without alpha has w = 4: it ends in row 2, WriteBlend, if the
        // surface is see-through, and in row 0, WriteOpaque, if not.
        std::uint32_t lit = w & ~kTranslucentBit;
        if (in.SurfaceSeeThrough) {
            lit |= kAlphaBit;
            // The write now blends, and the edge stage is meant to follow opaque spans.
            c.Edge = None;
        }
        TakeWrite(c, lit);
    }
}

// Starts from a blending write and falls back to an opaque one where the inputs allow it. The
// alpha-test flag is not looked at, so the odd rows of the write table are not reached from here.
void ChooseUntexturedSSE(const SpanStageInputs& in, SpanStageChoice& c, SpanStage edge) {
    const std::uint32_t flags = c.Flags;
    const bool translucent = in.Transparency != 0;
    c.Source = ((in.RenderFlags & RenderPreciseRows) && !(flags & SurfaceNoDepth))
                   ? ShadeSpanPrecise
                   : ShadeSpan;
    std::uint32_t w = (flags & SurfaceNoDepth)     ? kNoDepthBit
                      : (flags & SurfaceKeepDepth) ? kKeepDepthBit
                                                   : 0;
    // Alpha is set in both cases because vertex multipliers may differ from black; the opaque test
    // below takes it away again. A translucent primitive with ordinary depth gets 2 + 4 = 6,
    // WriteBlendTranslucent.
    w |= translucent ? (kAlphaBit | kTranslucentBit) : kAlphaBit;
    // One vertex with a coloured multiplier is enough to keep the blend. A see-through surface
    // counts only with span lighting, where the pixel lighting can change the pairs after shading.
    const bool opaque = !translucent && in.BlackMultipliers &&
                        !((flags & SurfaceSpanLighting) && in.SurfaceSeeThrough);
    if (opaque)
        w &= kOpaqueMask;
    else
        edge = None;
    TakeWrite(c, w);
    c.Edge = edge;
    if (!(flags & SurfaceSpanLighting))
        return;
    c.InnerSource = c.Source;
    // LightSpan serves traced lighting here too, as there are no texels to hand on; the difference
    // lies only in the pixel lighting routine it calls.
    c.Source = LightSpan;
    c.Lighting = LightingOf(flags);
    if (flags & SurfaceOpaqueLit)
        TakeWrite(c, w & kOpaqueMask);
}

// The edge choice is passed by reference since the caller stores it last. Bilinear filtering,
// precise rows and the lighting flags are not consulted in this set.
void ChooseTexturedX87(const SpanStageInputs& in, SpanStageChoice& c, SpanStage& edge) {
    const std::uint32_t flags = c.Flags;
    const bool translucent = in.Transparency != 0;
    // Texture alpha wins over a second texture when wrapping. When clamping, white multipliers win
    // over both, since multiplying by white with nothing added needs no lit stage.
    if (flags & SurfaceWrap) {
        c.Source = in.TextureHasAlpha ? TexLitWrapPointAlpha
                   : in.SecondTexture ? TexLitWrapPointDual
                                      : TexLitWrapPoint;
    } else {
        c.Source = in.WhiteMultipliers  ? TexClampPoint
                   : in.TextureHasAlpha ? TexLitClampPointAlpha
                                        : TexLitClampPoint;
    }
    if (in.TextureHasAlpha || c.Source == TexClampPoint)
        edge = None;
    // Matters only for a texture with alpha; an opaque texture takes the same write with or
    // without the flag.
    const bool alphaTested = flags & SurfaceAlphaTested;
    if (in.TextureHasAlpha) {
        if (translucent)
            c.Write = alphaTested ? WriteAlphaTestTranslucent : WriteBlendTranslucent;
        else
            c.Write = alphaTested ? WriteAlphaTest : WriteBlend;
    } else if (translucent) {
        c.Write = WriteTranslucent;
    } else if (!(flags & SurfaceNoDepth)) {
        c.Write = WriteOpaque;
    } else {
        // Replaces the draw code the caller set beforehand. The other writes in this function
        // leave that code as it is.
        c.Write = WriteOpaqueNoDepth;
        c.DrawCode = DrawCodePlain;
    }
    if (translucent || c.Write == WriteOpaqueNoDepth)
        edge = None;
}

// Transparency is tested first, so a translucent primitive blends even when its multipliers are
// black. Of the surface flags only the no-depth one is read here.
void ChooseUntexturedX87(const SpanStageInputs& in, SpanStageChoice& c, SpanStage& edge) {
    c.Source = ShadeSpan;
    if (in.Transparency != 0) {
        c.Write = WriteBlendTranslucent;
        edge = None;
    } else if (in.BlackMultipliers) {
        c.Write = (c.Flags & SurfaceNoDepth) ? WriteOpaqueNoDepth : WriteOpaque;
    } else {
        c.Write = WriteBlend;
        edge = None;
    }
}

} // namespace

// Works from the inputs alone and touches no context. The flags it returns may differ from those
// given, and SelectSpanStages stores the returned ones in the span state.
SpanStageChoice ChooseSpanStagesSSE(const SpanStageInputs& in) {
    SpanStageChoice c{};
    c.Flags = in.Flags;
    if (in.Transparency >= 256)
        return c;
    // No-depth wins over keep-depth. Without this the write index could reach 8 + 16 = 24, one
    // past the last row.
    if (c.Flags & SurfaceNoDepth)
        c.Flags &= ~SurfaceKeepDepth;
    const SpanStage edge = (in.RenderFlags & RenderEdgeAntialias) ? EdgeAntialias : None;
    if (c.Flags & SurfaceTextured)
        ChooseTexturedSSE(in, c, edge);
    else
        ChooseUntexturedSSE(in, c, edge);
    return c;
}

// The depth flags act only through the draw code.
SpanStageChoice ChooseSpanStagesX87(const SpanStageInputs& in) {
    SpanStageChoice c{};
    c.Flags = in.Flags;
    if (in.Transparency >= 256)
        return c;
    // Set before the textured chooser runs, because that one may replace it with DrawCodePlain.
    c.DrawCode = (c.Flags & SurfaceKeepDepth) ? DrawCodeKeepDepth : DrawCodeSpans;
    SpanStage edge = (in.RenderFlags & RenderEdgeAntialias) ? EdgeAntialias : None;
    if (c.Flags & SurfaceTextured)
        ChooseTexturedX87(in, c, edge);
    else
        ChooseUntexturedX87(in, c, edge);
    c.Edge = edge;
    return c;
}

// Has to run before GatherInputs, which reads the depth pitch set here. The destination image is
// used without a test, so it must be present; the depth image may be null.
void SetSpanTargets(RendererContext* context, std::uint32_t surfaceFlags) {
    RendererSpanState& span = context->Span;
    const DAVImageInfo* destination = context->Painter.Destination;
    const DAVImageInfo* depth = context->Painter.DepthBuffer;
    span.ColourBase = destination->Pixels;
    span.ColourPitch = destination->Pitch;
    span.RowWidth = destination->Width;
    // A surface without depth gets the own row, so it never touches the depth image.
    if (depth && !(surfaceFlags & SurfaceNoDepth)) {
        span.DepthBase = depth->Pixels;
        span.DepthPitch = depth->Pitch;
    } else {
        span.DepthBase = reinterpret_cast<std::uint8_t*>(context->OwnDepthRow);
        // A pitch of zero keeps every row on the one own depth row, and also serves as the mark by
        // which GatherInputs recognises a target without depth.
        span.DepthPitch = 0;
    }
}

namespace {

SpanStageInputs GatherInputs(const RendererContext* context, const RenderPrimitive* primitive) {
    SpanStageInputs in{};
    in.Flags = primitive->SurfaceFlags;
    // Adds the flag even when the primitive did not ask for it, so a missing depth image leads to
    // the same stages as a surface without depth.
    if (context->Span.DepthPitch == 0)
        in.Flags |= SurfaceNoDepth;
    in.Transparency = primitive->Transparency;
    in.RenderFlags = context->RenderFlags;
    in.TextureHasAlpha = context->Span.TextureHasAlpha;
    in.SecondTexture = context->Span.SecondTexture;
    // Both start true and a single vertex can clear them. A primitive without colours, or with no
    // screen vertices, therefore counts as black and as white at once.
    in.BlackMultipliers = in.WhiteMultipliers = true;
    for (std::int32_t k = 0; k < primitive->ScreenCount && primitive->Colours; ++k) {
        const Y3DColor& colour = primitive->Colours[k];
        // The black test ignores the top byte while the white test compares the whole multiplier:
        // 0xFF000000 passes as black, 0x00FFFFFF with nothing added passes as white, and
        // 0xFFFFFFFF passes as neither.
        in.BlackMultipliers = in.BlackMultipliers && (colour.rgbMul & kColourBytes) == 0;
        in.WhiteMultipliers =
            in.WhiteMultipliers && colour.rgbMul == kColourBytes && colour.rgbAdd == 0;
    }
    if (const Y3DSurfaceAttribute* surface = primitive->Surface)
        in.SurfaceSeeThrough = surface->nTransparency != 0 || surface->nDeepness != 0;
    return in;
}

bool IsSSE(const RendererContext* context) {
    return context->Path == RenderPath::SSE;
}

PixelLightingRoutine PixelLightingOf(PixelLighting lighting) {
    switch (lighting) {
    case PixelLighting::ShadePixels:
        return &renderer_sse::ShadePixels;
    case PixelLighting::LightVertices:
        return &renderer_sse::LightVerticesWithPlane;
    default:
        return nullptr;
    }
}

// A stage the choice names but the set lacks makes the primitive draw nothing.
bool Bind(RendererContext* context, const SpanStageChoice& choice, const SpanStageSet& set) {
    // None gives a null routine without looking at the set; any other stage uses its enum value as
    // the slot, and the slot itself may be null.
    const auto routine = [&](SpanStage stage) {
        return stage == None ? nullptr : set[std::size_t(stage)];
    };
    // The pointers are stored before they are checked, so after a failure some may be set. The
    // draw code, which then stays DrawCodeNothing, is what tells whether the primitive draws.
    context->SpanStages[0] = routine(choice.Source);
    context->SpanStages[1] = routine(choice.Write);
    context->SpanStages[2] = routine(choice.Edge);
    context->Span.InnerSource = routine(choice.InnerSource);
    context->Span.PixelLighting = PixelLightingOf(choice.Lighting);
    // Source and write are required. Edge and inner source may be null only when the choice did
    // not ask for them.
    return context->SpanStages[0] && context->SpanStages[1] &&
           (choice.Edge == None || context->SpanStages[2]) &&
           (choice.InnerSource == None || context->Span.InnerSource);
}

// The SSE write stages that keep a pixel only where its depth is below the depth row's,
// drawn over the target's own depth row.
bool WritesNearerOnly(const SpanStageChoice& choice) {
    // LightSpanPixels leaves pixels behind the depth row unlit when this is true. A stage listed
    // here that also wrote such pixels would show them without lighting, so a new write stage
    // belongs here only if it rejects them.
    switch (choice.Write) {
    case WriteOpaque:
    case WriteAlphaTest:
    case WriteBlend:
    case WriteTranslucent:
    case WriteAlphaTestTranslucent:
    case WriteBlendTranslucent:
        return choice.DrawCode == DrawCodeSpans;
    default:
        return false;
    }
}

// The two shifts always add up to -256: t = 64 passes -192 for the destination and -64 for the
// source.
void MakeWeightTables(RendererContext* context, std::int32_t t) {
    MakeToneTable(context->Span.DestinationWeights, t - 256, ToneScale);
    MakeToneTable(context->Span.SourceWeights, -t, ToneScale);
}

} // namespace

// Clears the old choice, sets the targets, gathers the inputs, chooses and binds; the returned
// code is what SpanDriverOf takes. The primitive's pointer stays in the span state and the
// lighting stages read it, so the primitive must outlive the drawing of its spans.
std::int32_t SelectSpanStages(RendererContext* context, const RenderPrimitive* primitive) {
    RendererSpanState& span = context->Span;
    // Cleared first so that each early return leaves a state that draws nothing instead of the
    // previous primitive's stages.
    span.DrawCode = DrawCodeNothing;
    context->SpanStages[0] = context->SpanStages[1] = context->SpanStages[2] = nullptr;
    if (!context->Attached || !context->Draws3D)
        return DrawCodeNothing;
    SetSpanTargets(context, primitive->SurfaceFlags);
    const SpanStageInputs in = GatherInputs(context, primitive);
    const bool sse = IsSSE(context);
    const SpanStageChoice choice = sse ? ChooseSpanStagesSSE(in) : ChooseSpanStagesX87(in);
    span.Transparency = in.Transparency;
    span.Flags = choice.Flags;
    span.Primitive = primitive;
    // Depends on the SSE path because the list in WritesNearerOnly describes that set's write
    // stages.
    span.WritesNearerOnly = sse && WritesNearerOnly(choice);
    span.ShadedRowsOnly = (choice.Source == ShadeSpan || choice.Source == ShadeSpanPrecise) &&
                          choice.InnerSource == None;
    // Marks the one combination that a single shade-and-write pass can replace. An edge stage, an
    // inner source or another draw code would each need work that such a pass leaves out.
    span.ShadeWriteOpaque = sse && choice.Source == ShadeSpan && choice.Write == WriteOpaque &&
                            choice.Edge == None && choice.InnerSource == None &&
                            choice.DrawCode == DrawCodeSpans;
    if (choice.DrawCode == DrawCodeNothing ||
        !Bind(context, choice, sse ? SSESpanStages : X87SpanStages))
        return DrawCodeNothing;
    // The weight tables are built for the x87 path alone, and only once the stages are known to be
    // bound.
    if (!sse && in.Transparency != 0)
        MakeWeightTables(context, std::int32_t(in.Transparency));
    // Written last, so the span state holds a drawing code only after every step has succeeded.
    span.DrawCode = choice.DrawCode;
    return choice.DrawCode;
}

SpanDriver SpanDriverOf(const RendererContext* context, std::int32_t drawCode) {
    // Codes outside the table, DrawCodeNothing included, never reach the index below.
    if (drawCode <= DrawCodeNothing || drawCode >= DrawCodeCount)
        return &DrawNothingRoutine;
    return (IsSSE(context) ? SSESpanDrivers : X87SpanDrivers)[std::size_t(drawCode)];
}

std::int32_t DrawNothingRoutine(RendererContext*) {
    return 0;
}

const char* SpanStageName(SpanStage stage) {
    // The names match the enum only while it holds None first and then the stages in SPAN_STAGES
    // order. A value past the end gives "?".
    static constexpr const char* kNames[] = {"None",
#define SPAN_STAGE_NAME(name) #name,
                                             SPAN_STAGES(SPAN_STAGE_NAME)
#undef SPAN_STAGE_NAME
    };
    return std::size_t(stage) < std::size(kNames) ? kNames[std::size_t(stage)] : "?";
}

namespace {

using StageEntry = std::pair<SpanStage, SpanStageRoutine>;

// The texture function is asked for every slot, also for stages that are not texture stages, and
// the listed entries are laid over its answers. The order matters: filling from it last would
// overwrite the entries.
SpanStageSet MakeSet(std::initializer_list<StageEntry> entries,
                     SpanStageRoutine (*texture)(SpanStage)) {
    SpanStageSet set{};
    for (std::size_t k = 0; k < set.size(); ++k)
        set[k] = texture(SpanStage(k));
    for (const auto& [stage, routine] : entries)
        set[std::size_t(stage)] = routine;
    return set;
}

} // namespace

// Per-pixel lighting is the SSE set's alone.
const SpanStageSet X87SpanStages = MakeSet(
    {
        {ShadeSpan, &span_x87::ShadeSpan},
        {WriteOpaque, &span_x87::WriteOpaque},
        {WriteOpaqueNoDepth, &span_x87::WriteOpaqueNoDepth},
        {WriteAlphaTest, &span_x87::WriteAlphaTest},
        {WriteTranslucent, &span_x87::WriteTranslucent},
        {WriteAlphaTestTranslucent, &span_x87::WriteAlphaTestTranslucent},
        {WriteBlend, &span_x87::WriteBlend},
        {WriteBlendTranslucent, &span_x87::WriteBlendTranslucent},
        {EdgeAntialias, &span_x87::EdgeAntialias},
    },
    &TextureStageX87);

// Each stage ChooseSpanStagesSSE can name needs a routine here or from the texture function,
// otherwise Bind refuses the primitive. The precise shade, the keep-depth blend and the lighting
// stages are entries the x87 list does not have.
const SpanStageSet SSESpanStages = MakeSet(
    {
        {ShadeSpan, &span_sse::ShadeSpan},
        {ShadeSpanPrecise, &span_sse::ShadeSpanPrecise},
        {WriteOpaque, &span_sse::WriteOpaque},
        {WriteOpaqueNoDepth, &span_sse::WriteOpaqueNoDepth},
        {WriteAlphaTest, &span_sse::WriteAlphaTest},
        {WriteTranslucent, &span_sse::WriteTranslucent},
        {WriteTranslucentNoDepth, &span_sse::WriteTranslucentNoDepth},
        {WriteAlphaTestTranslucent, &span_sse::WriteAlphaTestTranslucent},
        {WriteBlend, &span_sse::WriteBlend},
        {WriteBlendNoDepth, &span_sse::WriteBlendNoDepth},
        {WriteBlendKeepDepth, &span_sse::WriteBlendKeepDepth},
        {WriteBlendTranslucent, &span_sse::WriteBlendTranslucent},
        {EdgeAntialias, &span_sse::EdgeAntialias},
        {LightSpan, &span_sse::LightSpan},
        {LightSpanTextured, &span_sse::LightSpanTextured},
        {TraceSpan, &span_sse::TraceSpan},
    },
    &TextureStageSSE);
