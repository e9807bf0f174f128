// Between clipping and drawing: folding a joint's colour and transparency into a
// primitive, the screen area a list of primitives covers, and the drawing order (opaque
// first, then translucent, each group optionally from far to near with every mesh's faces
// in the same order).
#include "render/RenderPrimitive.h"
#include "render/RendererRoutines.h"
#include "runtime/ProcessorSupport.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Recolours primitives, measures their box on screen and puts a list of them in drawing order.
// SortPrimitives reserves key storage, lets Partition split the list and fill in one key per
// entry, then has SortGroup order each part whose flag is set. SortGroup reorders the faces inside
// its meshes before the primitives themselves, and both steps use SortByKeyDescending. The work
// blocks belong to the context and are reused between calls, so two sorts must not run on one
// context at once. When storage cannot be had, the order concerned stays as it was.
constexpr std::uint32_t kOpaque = 256;
// Pixels added on each side of the box, more than rounding to whole pixels can take away.
constexpr std::int32_t kBoundsMargin = 2;
// Largest block requested; it fits both the unsigned size passed to the heap and the signed
// FaceBufferBytes.
constexpr std::uint64_t kMaxBufferBytes = 0x7FFFFFFF;
constexpr std::size_t kInsertionLimit = 32;

std::uint32_t Byte(std::uint32_t word, int c) {
    return (word >> (8 * c)) & 0xFF;
}

// The value must fit in eight bits, since higher bits would spill into the next channel; callers
// clamp or shift it down first.
std::uint32_t SetByte(std::uint32_t word, int c, std::uint32_t value) {
    return (word & ~(0xFFu << (8 * c))) | (value << (8 * c));
}

// Opacities multiply, rounded to nearest; values above 256 are fully transparent.
std::uint32_t CombinedTransparency(std::uint32_t a, std::uint32_t b) {
    // Works on opacities, where 256 is solid. Two transparencies of 128 give 128 * 128 = 16384,
    // rounded to 64, so the result is 192. A transparency of 0 leaves the other one unchanged, and
    // the clamp keeps the subtraction from wrapping.
    const std::uint32_t i1 = a > kOpaque ? 0 : kOpaque - a;
    const std::uint32_t i2 = b > kOpaque ? 0 : kOpaque - b;
    return kOpaque - ((i1 * i2 + 128) >> 8);
}

// Scales and offsets each vertex colour in place, so calling it twice applies the colour twice.
// The path decides how many channels take part.
template <RenderPath P>
std::int32_t Modulate(RenderPrimitive* p, const Y3DColor* colour, std::uint32_t transparency) {
    constexpr bool sse = P == RenderPath::SSE;
    p->Transparency = CombinedTransparency(p->Transparency, transparency);
    // The transparency is already folded in here, so a sprite, a missing colour or an empty
    // outline still gets that part.
    if (p->Kind == Y3D_PRIMITIVE_SPRITE || !colour || p->ScreenCount == 0)
        return 0;
    const int channels = sse ? 4 : 3;
    // Only the SSE path scales rgbMul, and only for textured kinds; otherwise it keeps its value.
    const bool scaleA = sse && (p->Kind & Y3D_PRIMITIVE_TEXTURE);
    for (std::int32_t k = 0; k < p->ScreenCount; ++k) {
        Y3DColor& pair = p->Colours[k];
        for (int c = 0; c < channels; ++c) {
            // Adding one makes 255 an exact identity, as the product is divided by 256. With a
            // multiplier byte of 127 and an addend of 20, a channel of 200 becomes 200 * 128 / 256
            // + 20 = 120.
            const std::uint32_t mul = Byte(colour->rgbMul, c) + 1, add = Byte(colour->rgbAdd, c);
            const std::uint32_t b = ((Byte(pair.rgbAdd, c) * mul) >> 8) + add;
            // The addend can push the sum past 255, which would otherwise carry into the
            // neighbouring channel.
            pair.rgbAdd = SetByte(pair.rgbAdd, c, std::min<std::uint32_t>(255, b));
            if (scaleA)
                pair.rgbMul = SetByte(pair.rgbMul, c, (Byte(pair.rgbMul, c) * mul) >> 8);
        }
    }
    return 0;
}

// ---- screen bounds ----

struct Bounds {
    float lowX, lowY, highX, highY;
    void Widen(float x, float y) {
        lowX = std::min(lowX, x), highX = std::max(highX, x);
        lowY = std::min(lowY, y), highY = std::max(highY, y);
    }
};

// A mesh reaching nearer than the near depth is drawn clipped there, so its box is
// projected at the near depth rather than at its nearest z (which may be at the eye).
void WidenByMesh(const RendererContext* context, const RenderPrimitive* p, Bounds& bounds) {
    const ProjectionRecord& pr = context->Projection;
    // Both ends of the depth range are needed: a box side right of the centre lies furthest out at
    // the near depth but closest to the centre at the far one. With a focal length of 100, x = 1
    // lands 50 pixels out at z = 2 and 10 pixels out at z = 10.
    const float depths[2] = {std::max(p->BoxMin.z, context->NearDepth), p->BoxMax.z};
    for (float z : depths) {
        const float s = pr.Focal / z;
        bounds.Widen(pr.CentreX + p->BoxMin.x * s, pr.CentreY + p->BoxMin.y * s);
        bounds.Widen(pr.CentreX + p->BoxMax.x * s, pr.CentreY + p->BoxMax.y * s);
    }
}

// Sprites, meshes and outlines keep their extent in different fields, so each needs its own way to
// the box. The plane kind is compared as a whole before the mesh bit is tested, so a plane uses
// its screen points whatever bits its value contains.
void WidenBy(const RendererContext* context, const RenderPrimitive* p, Bounds& bounds) {
    if (p->Kind == Y3D_PRIMITIVE_SPRITE) {
        // The scaled hot spot serves as half the size, so the sprite's box is symmetric about its
        // screen centre.
        const float dx = p->HotSpot[0] * p->ScreenScale[0], dy = p->HotSpot[1] * p->ScreenScale[1];
        bounds.Widen(p->ScreenCentre[0] - dx, p->ScreenCentre[1] - dy);
        bounds.Widen(p->ScreenCentre[0] + dx, p->ScreenCentre[1] + dy);
    } else if (p->Kind != Y3D_PRIMITIVE_PLANE && (p->Kind & Y3D_PRIMITIVE_MESH)) {
        WidenByMesh(context, p, bounds);
    } else {
        for (std::int32_t k = 0; k < p->ScreenCount; ++k)
            bounds.Widen(p->ScreenPoints[2 * k], p->ScreenPoints[2 * k + 1]);
    }
}

// Entries are read without a null test, so the list must hold none, unlike the one given to
// SortPrimitives.
std::int32_t PrimitivesBounds(RendererContext* context, RECT* out,
                              RenderPrimitive* const* primitives, std::int32_t count) {
    const RECT& clip = context->Painter.Clip;
    // Starts inside out, low sides at the clip's right and bottom, so that the first primitive
    // pulls them into place. With a clip from 0 to 640 and no primitives, left comes out as 638
    // and right as 2, an inverted box. The clip is only this starting value: a primitive reaching
    // beyond it widens the box past it.
    Bounds bounds{float(clip.right), float(clip.bottom), float(clip.left), float(clip.top)};
    for (std::int32_t k = 0; k < count; ++k)
        WidenBy(context, primitives[k], bounds);
    out->left = RoundToInt(bounds.lowX - kBoundsMargin);
    out->top = RoundToInt(bounds.lowY - kBoundsMargin);
    out->right = RoundToInt(bounds.highX + kBoundsMargin);
    out->bottom = RoundToInt(bounds.highY + kBoundsMargin);
    return 0;
}

// ---- classification ----

bool HasAlpha(const DAVImageInfo* image) {
    return image && (image->Format & ImageFlagAlpha);
}

// Looks at the low three bytes only; the fourth byte of rgbMul does not count.
bool AnyColourA(const RenderPrimitive* p) {
    for (std::int32_t k = 0; k < p->ScreenCount; ++k)
        if (p->Colours[k].rgbMul & 0xFFFFFF)
            return true;
    return false;
}

// Decides which group a primitive is drawn in. The tests run from the most specific to the most
// general, and the first that applies settles the answer, so their order matters.
bool IsTranslucent(const RenderPrimitive* p) {
    if (p->Kind == Y3D_PRIMITIVE_SPRITE || p->Kind == Y3D_PRIMITIVE_PLANE)
        return HasAlpha(p->Textures[0]) || p->Transparency != 0;
    const bool mesh = p->Kind & Y3D_PRIMITIVE_MESH;
    // A mesh has its texture on the surface, which may be absent; the other kinds carry it
    // themselves.
    const DAVImageInfo* texture =
        mesh ? (p->Surface ? p->Surface->Textures[0] : nullptr) : p->Textures[0];
    const std::uint32_t flags = p->SurfaceFlags;
    // This pair of flags wins over texture alpha, transparency and vertex colours alike.
    if ((flags & SurfaceLitPerPixel) && (flags & SurfaceOpaqueLit))
        return false;
    if (texture && (p->Kind & Y3D_PRIMITIVE_TEXTURE)) {
        // An alpha-tested texture does not by itself make the primitive translucent; its
        // transparency still can. Vertex colours are not consulted for textured kinds.
        if (HasAlpha(texture) && !(flags & SurfaceAlphaTested))
            return true;
        return p->Transparency != 0;
    }
    if (flags & SurfaceLitPerPixel) {
        const Y3DSurfaceAttribute* s = p->Surface;
        return (s && (s->nTransparency != 0 || s->nDeepness != 0)) || AnyColourA(p);
    }
    return p->Transparency != 0 || AnyColourA(p);
}

// Planes share one fixed key instead of using their centre. Null gets a key too, so that Partition
// can fill the array without gaps.
std::int32_t KeyOf(const RenderPrimitive* p) {
    if (!p)
        return 0;
    return p->Kind == Y3D_PRIMITIVE_PLANE ? PlaneDepthKey : DepthKey(p->Centre.z);
}

// ---- sorting ----

// Signed keys, largest first, as unsigned keys in ascending order.
std::uint32_t RadixKey(std::int32_t key) {
    // Flipping the sign bit puts signed values in unsigned order, and inverting reverses it. Keys
    // 5, 0 and -1 become 0x7FFFFFFA, 0x7FFFFFFF and 0x80000000, so the largest comes first.
    return ~(std::uint32_t(key) ^ 0x80000000u);
}

template <class Value> void InsertionSort(std::int32_t* keys, Value* values, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
        const std::int32_t key = keys[i];
        const Value value = values[i];
        std::size_t j = i;
        // The strict comparison stops at equal keys, so ties keep their order just as in the radix
        // passes. The outcome therefore does not depend on which method the length selects.
        for (; j > 0 && keys[j - 1] < key; --j) {
            keys[j] = keys[j - 1];
            values[j] = values[j - 1];
        }
        keys[j] = key;
        values[j] = value;
    }
}

// The work of the primitive sort, in the context's depth-key block: keys, scratch keys,
// values and scratch values, `capacity` of each.
struct SortWork {
    std::int32_t* keys;
    std::int32_t* scratchKeys;
    RenderPrimitive** values;
    RenderPrimitive** scratchValues;
};

constexpr std::uint64_t kSortEntryBytes = 2 * sizeof(std::int32_t) + 2 * sizeof(void*);

// Makes room for at least `count` entries and points `work` into the block. Earlier contents are
// not carried over on growth, because keys are rebuilt for each sort.
bool ReserveSortWork(RendererContext* context, std::int32_t count, SortWork& work) {
    if (count > context->DepthKeyCapacity) {
        const std::uint64_t bytes = std::uint64_t(count) * kSortEntryBytes;
        if (bytes > kMaxBufferBytes)
            return false;
        // The new block is obtained before the old one is freed, so a failure leaves the context
        // with a usable block and matching capacity.
        void* block = qorHeapAllocate(context->Painter.Heap, unsigned(bytes), 0);
        if (!block)
            return false;
        if (context->DepthKeys)
            qorHeapFree(context->Painter.Heap, context->DepthKeys, 0);
        context->DepthKeys = static_cast<std::uint32_t*>(block);
        context->DepthKeyCapacity = count;
    }
    // The layout follows the capacity, not the current count. With 100 entries the scratch keys
    // start at byte 400 and the pointers at byte 800; two 4-byte key arrays always end on a
    // multiple of eight, which suits the pointers' alignment.
    const std::size_t capacity = std::size_t(context->DepthKeyCapacity);
    auto* keys = reinterpret_cast<std::int32_t*>(context->DepthKeys);
    work = {keys, keys + capacity, reinterpret_cast<RenderPrimitive**>(keys + 2 * capacity),
            reinterpret_cast<RenderPrimitive**>(keys + 2 * capacity) + capacity};
    return true;
}

// Hands out one buffer shared by successive meshes, so its contents last only until the next
// request. A failed growth keeps the old buffer.
void* ReserveFaceBuffer(RendererContext* context, std::uint64_t bytes) {
    if (bytes > kMaxBufferBytes)
        return nullptr;
    if (bytes > std::uint64_t(context->FaceBufferBytes)) {
        void* block = qorHeapAllocate(context->Painter.Heap, unsigned(bytes), 0);
        if (!block)
            return nullptr;
        if (context->FaceBuffer)
            qorHeapFree(context->Painter.Heap, context->FaceBuffer, 0);
        context->FaceBuffer = block;
        context->FaceBufferBytes = std::int32_t(bytes);
    }
    return context->FaceBuffer;
}

// Copies the faces into `copy` and keys them by the mean depth of their vertexes; false
// when the faces do not fit the section.
bool KeyFaces(const RenderPrimitive* p, std::uint32_t faceCount, std::uint32_t* copy,
              std::int32_t* keys, std::uint32_t* offsets) {
    const std::uint32_t* section = p->Faces;
    // The section holds its byte length, the face count, then for each face a corner count
    // followed by that many vertex indices.
    const std::uint64_t words = section[0] / 4;
    std::uint64_t at = 2, used = 0;
    for (std::uint32_t f = 0; f < faceCount; ++f) {
        // Testing the position first keeps the subtraction from wrapping, and comparing against
        // the words left avoids an overflowing sum.
        if (at >= words || section[at] > words - at - 1)
            return false;
        const std::uint32_t m = section[at];
        float sum = 0;
        for (std::uint32_t k = 0; k < m; ++k)
            sum += p->Positions[section[at + 1 + k]].z;
        keys[f] = DepthKey(sum / float(m));
        // Offsets count words within the copy, which omits the two header words. Three triangles
        // get offsets 0, 4 and 8.
        offsets[f] = std::uint32_t(used);
        std::memcpy(copy + used, section + at, (std::size_t{m} + 1) * 4);
        used += m + 1;
        at += m + 1;
    }
    return true;
}

// Rewrites the face order inside the mesh's own section. Any early return happens before the first
// write, so the section is either fully reordered or untouched.
void SortFaces(RendererContext* context, RenderPrimitive* p) {
    const std::uint32_t* section = p->Faces;
    if (!section || section[0] < 8)
        return;
    const std::uint32_t faceCount = section[1];
    // Sixteen bytes a face cover a key, a scratch key, an offset and a scratch offset, and the
    // section's length bounds the copy. Ten triangles need 160 + 168 = 328 bytes.
    const std::uint64_t bytes = std::uint64_t(faceCount) * 16 + section[0];
    auto* buffer = static_cast<std::uint32_t*>(ReserveFaceBuffer(context, bytes));
    if (!buffer)
        return;
    auto* keys = reinterpret_cast<std::int32_t*>(buffer);
    std::int32_t* scratchKeys = keys + faceCount;
    std::uint32_t* offsets = buffer + 2 * std::size_t{faceCount};
    std::uint32_t* scratchOffsets = offsets + faceCount;
    std::uint32_t* copy = scratchOffsets + faceCount;
    if (!KeyFaces(p, faceCount, copy, keys, offsets))
        return;
    SortByKeyDescending(keys, offsets, scratchKeys, scratchOffsets, faceCount);
    // Faces move as whole records of varying length, so they are read from the copy; writing from
    // the section itself would overwrite faces not yet placed. The header stays valid, as count
    // and total length do not change.
    std::uint32_t* out = p->Faces + 2;
    for (std::uint32_t f = 0; f < faceCount; ++f) {
        const std::uint32_t* face = copy + offsets[f];
        std::memcpy(out, face, (std::size_t{face[0]} + 1) * 4);
        out += face[0] + 1;
    }
}

// Opaque entries (and nulls) to the front, translucent ones behind; keys travel along.
std::int32_t Partition(RenderPrimitive** list, std::int32_t* keys, std::int32_t count) {
    const auto opaque = [](const RenderPrimitive* p) { return !p || !IsTranslucent(p); };
    std::int32_t i = 0, j = count - 1;
    for (;;) {
        for (; i <= j && opaque(list[i]); ++i)
            keys[i] = KeyOf(list[i]);
        for (; j >= i && (!list[j] || !opaque(list[j])); --j)
            keys[j] = KeyOf(list[j]);
        // Once the scans have met, each entry has been classified and keyed, and i is the size of
        // the front group.
        if (i >= j)
            return i;
        std::swap(list[i], list[j]);
        keys[i] = KeyOf(list[i]);
        keys[j] = KeyOf(list[j]);
        ++i, --j;
    }
}

void SortGroup(RendererContext* context, RenderPrimitive** list, const SortWork& work,
               std::int32_t first, std::int32_t end) {
    // Nulls are squeezed out first, as the loop below reads each entry's kind. Keys move with
    // their entries so the pairs stay matched.
    std::int32_t kept = first;
    for (std::int32_t k = first; k < end; ++k) {
        if (list[k]) {
            list[kept] = list[k];
            work.keys[kept++] = work.keys[k];
        }
    }
    for (std::int32_t k = first; k < kept; ++k)
        if (list[k]->Kind != Y3D_PRIMITIVE_PLANE && (list[k]->Kind & Y3D_PRIMITIVE_MESH))
            SortFaces(context, list[k]);
    SortByKeyDescending(work.keys + first, list + first, work.scratchKeys, work.scratchValues,
                        std::size_t(kept - first));
}

} // namespace

// Stable sort of keys and values together. Long inputs take up to four radix passes from the
// lowest byte up, alternating between the caller's arrays and the scratch ones, which must hold n
// entries each.
template <class Value>
void SortByKeyDescending(std::int32_t* keys, Value* values, std::int32_t* scratchKeys,
                         Value* scratchValues, std::size_t n) {
    if (n <= kInsertionLimit) {
        InsertionSort(keys, values, n);
        return;
    }
    std::int32_t *fromKeys = keys, *toKeys = scratchKeys;
    Value *fromValues = values, *toValues = scratchValues;
    for (int shift = 0; shift < 32; shift += 8) {
        std::size_t counts[256] = {};
        for (std::size_t k = 0; k < n; ++k)
            ++counts[(RadixKey(fromKeys[k]) >> shift) & 0xFF];
        if (counts[(RadixKey(fromKeys[0]) >> shift) & 0xFF] == n)
            continue; // every key has this byte: the pass would not move anything
        // Turns counts into start positions: 3, 0, 2 become 0, 3, 3.
        std::size_t start = 0;
        for (std::size_t& c : counts)
            start += std::exchange(c, start);
        for (std::size_t k = 0; k < n; ++k) {
            // Taking entries in order and advancing the slot keeps equal bytes in sequence,
            // without which a later pass would undo the earlier ones.
            const std::size_t to = counts[(RadixKey(fromKeys[k]) >> shift) & 0xFF]++;
            toKeys[to] = fromKeys[k];
            toValues[to] = fromValues[k];
        }
        std::swap(fromKeys, toKeys);
        std::swap(fromValues, toValues);
    }
    // An odd number of passes that moved data leaves the result in scratch. Keys from 0 to 255
    // differ only in their lowest byte, so they take one pass and this copy.
    if (fromKeys != keys) {
        std::copy_n(fromKeys, n, keys);
        std::copy_n(fromValues, n, values);
    }
}

// The two value types in use: primitives and face offsets. Another type needs its own
// instantiation here.
template void SortByKeyDescending(std::int32_t*, RenderPrimitive**, std::int32_t*,
                                  RenderPrimitive**, std::size_t);
template void SortByKeyDescending(std::int32_t*, std::uint32_t*, std::int32_t*, std::uint32_t*,
                                  std::size_t);

namespace renderer {

// Returns 0 in every case, even when no work storage could be reserved and the list keeps its
// given order.
std::int32_t SortPrimitives(RendererContext* context, RenderPrimitive** primitives,
                            std::int32_t count, std::uint32_t flags) {
    SortWork work;
    if (count <= 0 || !ReserveSortWork(context, count, work))
        return 0;
    const std::int32_t boundary = Partition(primitives, work.keys, count);
    if ((flags & SortOpaque) && boundary > 0)
        SortGroup(context, primitives, work, 0, boundary);
    if ((flags & SortTranslucent) && count - boundary >= 1)
        SortGroup(context, primitives, work, boundary, count);
    return 0;
}

} // namespace renderer

namespace renderer_x87 {

// Changes three colour channels and leaves the fourth byte as it was.
std::int32_t ModulatePrimitive(RendererContext*, RenderPrimitive* primitive, const Y3DColor* colour,
                               std::uint32_t transparency) {
    return Modulate<RenderPath::X87>(primitive, colour, transparency);
}

// Both paths share one implementation, so the box does not depend on the path chosen.
std::int32_t GetPrimitivesBounds(RendererContext* context, RECT* out,
                                 RenderPrimitive* const* primitives, std::int32_t count) {
    return PrimitivesBounds(context, out, primitives, count);
}

} // namespace renderer_x87

namespace renderer_sse {

// Also changes the fourth channel and, for textured kinds, the multiplier half of each colour
// pair.
std::int32_t ModulatePrimitive(RendererContext*, RenderPrimitive* primitive, const Y3DColor* colour,
                               std::uint32_t transparency) {
    return Modulate<RenderPath::SSE>(primitive, colour, transparency);
}

std::int32_t GetPrimitivesBounds(RendererContext* context, RECT* out,
                                 RenderPrimitive* const* primitives, std::int32_t count) {
    return PrimitivesBounds(context, out, primitives, count);
}

} // namespace renderer_sse
