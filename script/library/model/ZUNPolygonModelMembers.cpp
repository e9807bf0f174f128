// The 15 script members of a PolygonModel. Each handler checks and reads its arguments
// first, answering the binding's message with nothing changed, then acts on the model.
// Vertex counts from scripts are worked out in 64 bits and bounded before any buffer is
// locked; a buffer that cannot offer the bytes the count needs builds nothing.
#include "script/library/model/ZUNPolygonModel.h"

#include "image/DAVImage.h"
#include "script/library/ZUNLibraryBinding.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/model/ZUNModelJoint.h"
#include "script/library/resource/ZUNResource.h"
#include "script/library/sprite/ZUNSprite.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

// Connects the script calls of a polygon model to its engine side: loading, image models, bones,
// surfaces, textures and meshes. Handlers return a message for arguments of the wrong form, and
// push a number, a text or a reference as the result otherwise. Image calls share
// ReadImageArguments, and the six mesh calls are one template that reads counts, bounds them,
// locks the script's buffers and then calls the matching builder. Surfaces are registered first
// and named to the script, which passes that name back when it adds a mesh. The name and handler
// tables at the two ends of the file must stay in the same order.
const char16_t* const ZUNPolygonModel::g_MemberNames[] = {
    u"LoadModel",
    u"DeleteModel",
    u"CreateImagePrimitive",
    u"CreateImagePolygon",
    u"AttachImagePolygon",
    u"TransformAccordingAsBone",
    u"FindBoneAs",
    u"RegisterSurfaceAttribute",
    u"RegisterTextureAttribute",
    u"AddGridMeshPrimitive",
    u"ModifyGridMeshPrimitive",
    u"AddTriangleStripPrimitive",
    u"ModifyTriangleStripPrimitive",
    u"AddTriangleListPrimitive",
    u"ModifyTriangleListPrimitive",
    nullptr};

namespace {

using Self = ZUNPolygonModel;
using Core = ZUNContextCore;

constexpr char kUnknownMember[] = "定義されていない PolygonModel のメンバ関数を呼び出そうとしました。";
constexpr char kInvalidMember[] = "定義されていない PolygonModel のメンバ関数を呼び出そうとしています。";
constexpr char kNoImage[] = "画像が指定されていません。";
constexpr char kNoSurfaceAttribute[] = "引数に SurfaceAttribute 構造体が指定されていません";
constexpr char kNoResource[] = "引数に Resource が指定されていません";

// A rectangle reaching from the lowest to the highest value on both axes is what
// ReadImageArguments recognises as the whole range.
constexpr LONG kLowest = std::numeric_limits<std::int32_t>::min();
constexpr LONG kHighest = std::numeric_limits<std::int32_t>::max();

const char* Count(EPtrArray* arguments, unsigned min, unsigned max = ZUN_EXACT_COUNT) {
    return Core::VerifyArgumentCount(arguments, min, max);
}

// A null text is pushed as an empty string, so a script always receives a string object from here.
const char* PushText(Core* context, const char16_t* text) {
    return context->PushResult(new ZUNString(text ? text : u""));
}

ZUNStructureInterface* StructureArgument(EPtrArray* arguments, unsigned index,
                                         const char16_t* type) {
    return DynamicCastToStructureInterface(Core::GetObjectArgument(arguments, index, type));
}

// The argument followed through references; null when absent.
ZUNObject* ObjectArgument(EPtrArray* arguments, unsigned index) {
    // Tested before GetAt, so an optional argument left out reads as null instead of running past
    // the array.
    return index < arguments->GetCount()
               ? ZUNReference::Follow(static_cast<ZUNObject*>(arguments->GetAt(index)))
               : nullptr;
}

// ---- the image of a Resource ----

struct ImageArguments {
    // These pointers are borrowed from the script's resource; the struct frees nothing.
    ZUNResource* resource = nullptr;
    std::int32_t frame = 0;
    DAVImageInfo* image = nullptr;
    RECT rectangle{};
    float centre[2] = {0.0f, 0.0f};
};

// Resource, frame, Rect and centre from arguments 1 to 4; the message when there is no
// image. `wholeRangeCentre` leaves the centre of the whole-range rectangle at (0, 0).
const char* ReadImageArguments(EPtrArray* arguments, bool wholeRangeCentre, ImageArguments& out) {
    // Each later step needs the one before: the resource gives the image, the image's size gives
    // the default rectangle, and the rectangle gives the default centre.
    out.resource = DynamicCastToResource(Core::GetObjectArgument(arguments, 1, u"Resource"));
    if (!out.resource)
        return kNoImage;
    if (const char* error = Core::GetIntegerArgument(&out.frame, arguments, 2, 0))
        return error;
    out.image = ResourceModelImage(out.resource, out.frame);
    if (!out.image)
        return kNoImage;
    RECT& r = out.rectangle;
    // The right and bottom edges are inclusive: a 64 by 32 image gives (0, 0, 63, 31).
    r = RECT{0, 0, out.image->Width - 1, out.image->Height - 1};
    if (ZUNStructureInterface* given = StructureArgument(arguments, 3, u"Rect")) {
        // The fallback for a side is its present value, so a side the structure lacks keeps the
        // edge of the image.
        r.left = given->GetInteger(u"left", r.left);
        r.top = given->GetInteger(u"top", r.top);
        r.right = given->GetInteger(u"right", r.right);
        r.bottom = given->GetInteger(u"bottom", r.bottom);
    }
    // Compares the four sides exactly; a rectangle open on three sides is still an ordinary one.
    const bool wholeRange =
        r.left == kLowest && r.top == kLowest && r.right == kHighest && r.bottom == kHighest;
    if (!(wholeRangeCentre && wholeRange)) {
        // Added as doubles because two large 32-bit sides could overflow an integer sum. Sides 0
        // and 63 give 31.5. The whole range would give -0.5, which is why the image polygon can
        // ask to keep (0, 0) there.
        out.centre[0] = float((double(r.left) + double(r.right)) * 0.5);
        out.centre[1] = float((double(r.top) + double(r.bottom)) * 0.5);
    }
    if (ZUNStructureInterface* given = StructureArgument(arguments, 4, u"Vector2D")) {
        // A given centre replaces the middle of the rectangle, one coordinate at a time: with x
        // alone, y keeps the computed value.
        out.centre[0] = float(given->GetReal(u"x", out.centre[0]));
        out.centre[1] = float(given->GetReal(u"y", out.centre[1]));
    }
    return nullptr;
}

// ---- surface attributes ----

struct SurfaceFields {
    // The shade colours travel apart from the factors because the register calls do not take them;
    // they are written to the registered record afterwards.
    std::uint32_t flags, mul, add, shadeMul, shadeAdd;
    Y3DSurfaceFactors factors;
};

// Absent members get the fallbacks written here, such as 256 for nDiffusion and 64 for
// nSpecularSize. CreateImagePolygon reads the same structure with fallbacks of its own, for
// example 128 for nSpecular where this uses 0, so the two cannot simply be merged.
SurfaceFields ReadSurfaceAttribute(ZUNStructureInterface& s) {
    SurfaceFields f{};
    f.flags = std::uint32_t(s.GetInteger(u"nShadingFlags", 0));
    f.mul = std::uint32_t(s.GetInteger(u"rgbColorMul", 0));
    f.add = std::uint32_t(s.GetInteger(u"rgbColorAdd", 0));
    f.factors.nAmbient = s.GetInteger(u"nAmbient", 0);
    f.factors.nDiffusion = s.GetInteger(u"nDiffusion", 256);
    f.factors.nSpecular = s.GetInteger(u"nSpecular", 0);
    f.factors.nSpecularSize = s.GetInteger(u"nSpecularSize", 64);
    f.factors.nTransparency = s.GetInteger(u"nTransparency", 0);
    f.factors.nDeepness = s.GetInteger(u"nDeepness", 0);
    f.shadeMul = std::uint32_t(s.GetInteger(u"rgbShadeMul", 0));
    f.shadeAdd = std::uint32_t(s.GetInteger(u"rgbShadeAdd", 0));
    f.factors.nReflection = s.GetInteger(u"nReflection", 0);
    f.factors.nRefraction = float(s.GetReal(u"nRefraction", 0.0));
    return f;
}

// The name the surface was registered under, empty when none.
const char* PushSurfaceName(Self& self, Core* context, Y3DSurfaceAttribute* attribute,
                            const SurfaceFields& fields) {
    EWideString name;
    // A failed registration is reported to the script as an empty name, not as an error message.
    if (!attribute || self.Surfaces.GetSurfaceName(name, attribute, 0) != QOR_SUCCESS)
        return PushText(context, u"");
    // Written to the record in the model's library, so meshes using this surface find the shade
    // colours there.
    attribute->rgbShadeMul = fields.shadeMul;
    attribute->rgbShadeAdd = fields.shadeAdd;
    return PushText(context, name.GetBuffer());
}

// ---- vertex arrays from script objects ----

// Positions and normals are copied into the model's four-float vertexes; the two per-vertex
// pairs stay locked while the builder reads them.
class VertexArrays {
public:
    VertexArrays() = default;
    // Releases what was really locked: after a Lock that failed halfway, the pairs not reached
    // still have null pointers and are passed over.
    ~VertexArrays() {
        for (Held& held : held_)
            if (held.object && held.memory)
                held.object->UnlockMemory(0, held.bytes, held.memory, 0);
    }
    // A copy would unlock the same memory a second time, so copying is forbidden.
    VertexArrays(const VertexArrays&) = delete;
    VertexArrays& operator=(const VertexArrays&) = delete;

    // Arguments first .. first + 3 for n vertexes; false when one that is given cannot
    // offer the bytes.
    bool Lock(EPtrArray* arguments, unsigned first, std::int64_t n) {
        // The chain stops at the first array that fails. An argument left out counts as success
        // and leaves its pointer in arrays as it was.
        return Vectors(ObjectArgument(arguments, first), n, positions_, arrays.Vertexes) &&
               Vectors(ObjectArgument(arguments, first + 1), n, normals_, arrays.Normals) &&
               Pairs(ObjectArgument(arguments, first + 2), n, held_[0],
                     arrays.TextureCoordinates) &&
               Pairs(ObjectArgument(arguments, first + 3), n, held_[1], arrays.ColorPairs);
    }

    // The pointers lead into this object's vectors and locked memory, so they are valid only while
    // it lives.
    Y3DMeshArrays arrays;

private:
    struct Held {
        ZUNObject* object = nullptr;
        void* memory = nullptr;
        std::uint32_t bytes = 0;
    };

    static bool Vectors(ZUNObject* object, std::int64_t n, std::vector<Y3DFloatVector4>& out,
                        const Y3DFloatVector4*& pointer) {
        if (!object)
            return true;
        // Three floats of 4 bytes for each vertex. The caller bounds n to 16777216, which makes
        // 201326592 bytes at most and fits in 32 bits; an unbounded count would wrap and lock too
        // little.
        const auto bytes = std::uint32_t(12 * n);
        const auto* memory = static_cast<const float*>(object->LockMemory(0, bytes, 0));
        if (!memory)
            return false;
        out.resize(std::size_t(n));
        // The source is packed with three floats to a vertex and the target has four, so vertex 2
        // is read from float 6 on. The fourth float is cleared by hand.
        for (std::size_t i = 0; i < out.size(); ++i)
            std::memcpy(&out[i], memory + 3 * i, 12), out[i].w = 0.0f;
        // The lock can end here since the data has been copied, unlike that of the pairs.
        object->UnlockMemory(0, bytes, const_cast<float*>(memory), 0);
        pointer = out.data();
        return true;
    }

    template <class T>
    static bool Pairs(ZUNObject* object, std::int64_t n, Held& held, const T*& pointer) {
        if (!object)
            return true;
        // Two 4-byte values for each vertex, 134217728 bytes at the largest count allowed.
        const auto bytes = std::uint32_t(8 * n);
        void* memory = object->LockMemory(0, bytes, 0);
        if (!memory)
            return false;
        // Recorded only once the lock has succeeded, because the destructor unlocks whatever
        // stands here.
        held = {object, memory, bytes};
        pointer = static_cast<const T*>(memory);
        return true;
    }

    // Members rather than locals, as the builder reads them through arrays after Lock has
    // returned.
    std::vector<Y3DFloatVector4> positions_, normals_;
    Held held_[2];
};

// Zero and negative counts are refused along with those above 16777216; that limit itself is
// accepted.
bool CountInBounds(std::int64_t n) {
    return n > 0 && n <= ZUN_MAX_SCRIPT_VERTEXES;
}

// The surface of the name in the model's library or its parents; null when none.
const char* ReadSurface(Self& self, EPtrArray* arguments, Y3DSurfaceAttribute** out) {
    // The returned text tells about the argument only. A name that no surface has is no error
    // here: the caller finds null in *out and answers the script itself.
    EWideString name;
    if (const char* error = Core::GetStringArgument(&name, arguments, 1, nullptr))
        return error;
    *out = self.Surfaces.FindSurface(name.GetBuffer() ? name.GetBuffer() : u"", 1);
    return nullptr;
}

// The mesh at the index, null for another kind of primitive or an index out of range.
Y3DMeshPrimitive* MeshAt(Self& self, std::int32_t index) {
    // The sign is tested before the cast; afterwards index 5 in a model of 5 primitives is already
    // out of range.
    if (index < 0 || unsigned(index) >= self.GetPrimitiveCount())
        return nullptr;
    Y3DPrimitive* record = self.GetPrimitive(unsigned(index));
    // The downcast does no check of its own, so the kind must be proved to be a mesh first.
    return record && ClassifyPrimitive(record->Kind) == Y3DPrimitiveClass::Mesh
               ? static_cast<Y3DMeshPrimitive*>(record)
               : nullptr;
}

// ---- the members ----

const char* LoadModel(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT))
        return error;
    EWideString name;
    if (const char* error = Core::GetStringArgument(&name, arguments, 1, nullptr))
        return error;
    // A file that cannot be opened or read is an ordinary result of 1 for the script, not an error
    // message.
    return PushPooledInteger(context,
                             self.LoadModelByName(name.GetBuffer() ? name.GetBuffer() : u"",
                                                  context));
}

const char* DeleteModel(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT))
        return error;
    self.DeleteModel();
    return PushPooledInteger(context, 0);
}

const char* CreateImagePrimitive(Self& self, Core* context, EPtrArray* arguments) {
    // The bounds include entry 0 of the array, so 2 to 6 entries are arguments 1 to 5: the
    // resource is required, while frame, rectangle, centre and scale may be left out.
    if (const char* error = Count(arguments, 2, 6))
        return error;
    ImageArguments image;
    if (const char* error = ReadImageArguments(arguments, false, image))
        return error;
    // Set before the structure is read, so a missing scale, or one with a single coordinate, falls
    // back to 1.
    float size[2] = {1.0f, 1.0f};
    if (ZUNStructureInterface* given = StructureArgument(arguments, 5, u"Vector2D")) {
        size[0] = float(given->GetReal(u"x", size[0]));
        size[1] = float(given->GetReal(u"y", size[1]));
    }
    self.BuildImagePrimitive(image.resource, image.frame, image.image, image.rectangle,
                             image.centre, size);
    return PushPooledInteger(context, 0);
}

const char* CreateImagePolygon(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, 2, 8))
        return error;
    ImageArguments image;
    // The true asks for a centre of (0, 0) when the rectangle is the whole range, unless the
    // script gives a centre.
    if (const char* error = ReadImageArguments(arguments, true, image))
        return error;
    Y3DSurfaceAttribute record{};
    record.nShadingFlags = 0x1400;
    record.rgbColorMul = 0xFFFFFF;
    if (ZUNStructureInterface* s = StructureArgument(arguments, 5, u"SurfaceAttribute")) {
        // The flags are added to the two bits already set, not put in their place: a script value
        // of 0x1 gives 0x1401, so a script cannot switch those bits off.
        record.nShadingFlags |= std::uint32_t(s->GetInteger(u"nShadingFlags", 0x1400));
        record.rgbColorMul = std::uint32_t(s->GetInteger(u"rgbColorMul", 0xFFFFFF));
        record.rgbColorAdd = std::uint32_t(s->GetInteger(u"rgbColorAdd", 0));
        record.nAmbient = s->GetInteger(u"nAmbient", 0);
        record.nDiffusion = s->GetInteger(u"nDiffusion", 256);
        record.nSpecular = s->GetInteger(u"nSpecular", 128);
        record.nTransparency = s->GetInteger(u"nTransparency", 0);
        record.nDeepness = s->GetInteger(u"nDeepness", 0);
        record.rgbShadeMul = std::uint32_t(s->GetInteger(u"rgbShadeMul", 0));
        record.rgbShadeAdd = std::uint32_t(s->GetInteger(u"rgbShadeAdd", 0));
        record.nReflection = s->GetInteger(u"nReflection", 0);
        record.nRefraction = float(s->GetReal(u"nRefraction", 0.0));
    }
    double parameter = 0.0;
    std::int32_t word = 0;
    // The last two arguments are read before the model is touched, so a bad one returns its
    // message with the old model still in place.
    if (const char* error = Core::GetRealArgument(&parameter, arguments, 6, 0.0))
        return error;
    if (const char* error = Core::GetIntegerArgument(&word, arguments, 7, 0))
        return error;
    self.BuildImagePolygon(image.resource, image.frame, image.image, image.rectangle,
                           image.centre, record, float(parameter), std::uint32_t(word));
    return PushPooledInteger(context, 0);
}

const char* AttachImagePolygon(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, 2, 5))
        return error;
    ImageArguments image;
    if (const char* error = ReadImageArguments(arguments, false, image))
        return error;
    const QORRESULT answer = self.AttachImageModel(image.resource, image.frame, image.image,
                                                   image.rectangle, image.centre);
    // A message-type answer is turned into plain 1; other engine codes reach the script as their
    // own number.
    return PushPooledInteger(context, IsMessageResult(answer) ? 1 : std::int64_t(answer));
}

const char* TransformAccordingAsBone(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT))
        return error;
    self.TransformBonesFromHandles();
    return PushPooledInteger(context, 0);
}

const char* FindBoneAs(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT))
        return error;
    EWideString name;
    if (const char* error = Core::GetStringArgument(&name, arguments, 1, nullptr))
        return error;
    // The result refers to the model's own handle, so a position set through it is what
    // TransformAccordingAsBone later copies to the bone. An unknown name still yields a reference,
    // with null as its referent.
    ZUNModelJoint* bone = self.FindBone(name.GetBuffer());
    ZUNHeld<ZUNReference> reference = ZUNReferencePool::Allocate(context);
    // The pool may have none to give, so the reference is tested before use.
    if (reference)
        reference->SetReferent(bone, context);
    return context->PushResult(std::move(reference));
}

const char* RegisterSurfaceAttribute(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT))
        return error;
    ZUNStructureInterface* given = StructureArgument(arguments, 1, u"SurfaceAttribute");
    if (!given)
        return kNoSurfaceAttribute;
    const SurfaceFields fields = ReadSurfaceAttribute(*given);
    // Arguments go as multiply colour, add colour, flags, factors, which is not the order of the
    // struct; the first three have the same type, so a mix-up would compile.
    Y3DSurfaceAttribute* attribute =
        self.RegisterSurfaceAttribute(fields.mul, fields.add, fields.flags, fields.factors);
    return PushSurfaceName(self, context, attribute, fields);
}

const char* RegisterTextureAttribute(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_TWO_ARGUMENTS))
        return error;
    ZUNResource* resource =
        DynamicCastToResource(Core::GetObjectArgument(arguments, 1, u"Resource"));
    if (!resource)
        return kNoResource;
    ZUNStructureInterface* given = StructureArgument(arguments, 2, u"SurfaceAttribute");
    if (!given)
        return kNoSurfaceAttribute;
    const SurfaceFields fields = ReadSurfaceAttribute(*given);
    DAVImageInfo* source = resource->GetCurrentImage();
    // The current image is preferred; a sprite's own image is the fallback when there is none.
    if (!source)
        if (ZUNSprite* sprite = DynamicCastToSprite(resource))
            source = sprite->GetImageInfo();
    // A copy of the pixels of its own: the model outlives what the Resource shows.
    auto copy = std::make_unique<DAVImage>();
    // Source is tested first, so the copy is never asked to imitate null. Either failure gives the
    // script an empty name, with nothing registered yet.
    if (!source || !copy->CreateImageLike(source, 0))
        return PushText(context, u"");
    // Takes no multiply or add colour, so those two values of the structure have no effect in this
    // call.
    Y3DSurfaceAttribute* attribute =
        self.RegisterTextureAttribute(copy->GetImageInfo(), fields.flags, fields.factors);
    EWideString name;
    if (!attribute || self.Surfaces.GetSurfaceName(name, attribute, 0) != QOR_SUCCESS)
        return PushText(context, u"");
    attribute->rgbShadeMul = fields.shadeMul;
    attribute->rgbShadeAdd = fields.shadeAdd;
    // The texture is entered under the surface's own name, so one name serves for both. The entry
    // gets a plain pointer, while the unique_ptr still owns the image.
    auto* entry = new Y3DTextureEntry{name, copy.get()};
    if (self.Textures.InsertEntry(entry) != QOR_SUCCESS) {
        delete entry;
        // The surface may not keep an image that goes with this call.
        attribute->Textures[0] = attribute->MipTextures[0] = nullptr;
        return PushText(context, u"");
    }
    // Given up only after the insertion succeeded, since from here on the texture table keeps the
    // image; letting the unique_ptr free it would leave the surface pointing at dead pixels.
    copy.release();
    return PushText(context, name.GetBuffer());
}

// The vertex count of a member: grids from a, b and flags, strips n + 2, lists 3n.
enum class MeshShape { Grid, Strip, List };

// Works in 64 bits so that large script counts can be compared with the limit rather than wrap: a
// list of 2147483647 triangles needs 6442450941 vertexes.
std::int64_t VertexCount(MeshShape shape, std::int32_t a, std::int32_t b, std::uint32_t flags) {
    switch (shape) {
    case MeshShape::Grid: {
        Y3DGridMeshSize size;
        Y3DPolygonModel::CalcGridMeshSize(&size, a, b, flags);
        // A grid without faces counts as 0 vertexes, which CountInBounds then refuses.
        return size.FaceCount > 0 ? size.VertexCount : 0;
    }
    case MeshShape::Strip:
        // The first triangle takes three vertexes and each further one adds one: 3 triangles need
        // 5.
        return std::int64_t{a} + 2;
    case MeshShape::List:
        // Nothing is shared between triangles: 4 of them need 12 vertexes.
        return 3 * std::int64_t{a};
    }
    return 0;
}

// Add and Modify of each shape: the first argument (a surface name or a primitive index),
// the counts (a and b for grids, n for the others), the flags, then the four arrays.
template <MeshShape Shape, bool Add>
const char* MeshMember(Self& self, Core* context, EPtrArray* arguments) {
    // Moves the later arguments by one for grids. Their flags are argument 4 and their arrays 5 to
    // 8; strips and lists have flags at 3 and arrays at 4 to 7.
    constexpr unsigned counts = Shape == MeshShape::Grid ? 2 : 1;
    // Entry 0 is counted too, giving 6 to 9 entries for grids and 5 to 8 for the rest. The minimum
    // ends at the positions, so normals and the two pair arrays may be left out.
    if (const char* error = Count(arguments, 4 + counts, 7 + counts))
        return error;
    Y3DSurfaceAttribute* surface = nullptr;
    std::int32_t index = -1;
    // Adding names a surface, modifying names a primitive by index; the variable not read keeps
    // its null or -1.
    if (Add) {
        if (const char* error = ReadSurface(self, arguments, &surface))
            return error;
    } else if (const char* error = Core::GetIntegerArgument(&index, arguments, 1, -1)) {
        return error;
    }
    std::int32_t a = 0, b = 0, flagsValue = 0;
    if (const char* error = Core::GetIntegerArgument(&a, arguments, 2, 0))
        return error;
    if (Shape == MeshShape::Grid)
        if (const char* error = Core::GetIntegerArgument(&b, arguments, 3, 0))
            return error;
    if (const char* error = Core::GetIntegerArgument(&flagsValue, arguments, 2 + counts, 0))
        return error;
    const auto flags = std::uint32_t(flagsValue);
    // Checked only after the counts and flags were read, so a malformed argument gives its message
    // even when the surface is unknown too.
    if (Add && !surface)
        return PushPooledInteger(context, -1);
    const std::int64_t n = VertexCount(Shape, a, b, flags);
    // Strips and lists being modified may pass with a count of 0 or less, such as a list of 0
    // triangles; what that means is left to the engine's modify call.
    if ((Add || Shape == MeshShape::Grid) && !CountInBounds(n))
        return PushPooledInteger(context, -1);
    // Catches the oversized strips and lists the test above lets through, before their byte counts
    // are cut to 32 bits.
    if (n > ZUN_MAX_SCRIPT_VERTEXES)
        return PushPooledInteger(context, -1);
    // Lives until the handler returns, which keeps the pair buffers locked while the builder below
    // reads them.
    VertexArrays arrays;
    // With no vertexes nothing is locked, and the builder gets null arrays.
    if (n > 0 && !arrays.Lock(arguments, 3 + counts, n))
        return PushPooledInteger(context, -1);
    if (Add) {
        Y3DMeshPrimitive* made = nullptr;
        if (Shape == MeshShape::Grid)
            made = self.AddGridMeshPrimitive(surface, a, b, flags, arrays.arrays);
        else if (Shape == MeshShape::Strip)
            made = self.AddTriangleStripPrimitive(surface, a, flags, arrays.arrays);
        else
            made = self.AddTriangleListPrimitive(surface, a, flags, arrays.arrays);
        // The script receives the index it later passes to the modify call: with 5 primitives
        // after the addition, that is 4. A failed build gives -1.
        return PushPooledInteger(context, made ? std::int64_t(self.GetPrimitiveCount()) - 1 : -1);
    }
    Y3DMeshPrimitive* mesh = MeshAt(self, index);
    // Stays the answer when the index does not lead to a mesh, so such a call ends without
    // changing the model.
    QORRESULT answer = QOR_FAILURE;
    if (mesh && Shape == MeshShape::Grid)
        answer = self.ModifyGridMeshPrimitive(mesh, a, b, flags, arrays.arrays);
    else if (mesh && Shape == MeshShape::Strip)
        answer = self.ModifyTriangleStripPrimitive(mesh, a, flags, arrays.arrays);
    else if (mesh)
        answer = self.ModifyTriangleListPrimitive(mesh, a, flags, arrays.arrays);
    // Same rule as in AttachImagePolygon. Failures found earlier, such as a bad count or a buffer
    // that cannot be locked, answer -1 instead.
    return PushPooledInteger(context, IsMessageResult(answer) ? 1 : std::int64_t(answer));
}

// The template instances follow the names pair by pair, with true for Add and false for Modify. A
// wrong order would still compile, because the handlers share one signature.
constexpr ZUNLibraryHandler<Self> kHandlers[] = {
    &LoadModel,
    &DeleteModel,
    &CreateImagePrimitive,
    &CreateImagePolygon,
    &AttachImagePolygon,
    &TransformAccordingAsBone,
    &FindBoneAs,
    &RegisterSurfaceAttribute,
    &RegisterTextureAttribute,
    &MeshMember<MeshShape::Grid, true>,
    &MeshMember<MeshShape::Grid, false>,
    &MeshMember<MeshShape::Strip, true>,
    &MeshMember<MeshShape::Strip, false>,
    &MeshMember<MeshShape::List, true>,
    &MeshMember<MeshShape::List, false>,
};
// Holds the two tables to the same length: 16 names less the closing null are 15 handlers.
static_assert(std::size(kHandlers) == std::size(ZUNPolygonModel::g_MemberNames) - 1);

const auto kMembers =
    MakeClassMembers(&ZUNPolygonModel::g_MemberTable, kHandlers, kUnknownMember, kInvalidMember);

} // namespace

const char* ZUNPolygonModel::QueryMemberFunction(ZUNContextCore*, int* function,
                                                 const char16_t* name) {
    // The lookup ends with this table; no base class is asked, unlike in ZUNParticleModel.
    return kMembers.Query(function, name);
}

const char* ZUNPolygonModel::CallMemberFunction(ZUNContextCore* context, int function,
                                                EPtrArray* arguments) {
    // The number is passed on without an offset, as there are no inherited members behind the own
    // ones.
    return kMembers.Call(*this, context, function, arguments);
}
