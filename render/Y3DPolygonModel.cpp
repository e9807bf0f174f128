/*
 * Holds the parts of a polygon model: vector lists, variable-sized primitive records that point
 * into them, and libraries that find textures and surfaces by name. Vertexes and normals exist
 * twice, as source and as transformed lists, and the Commit methods copy ranges of the transformed
 * lists back to the source ones. Because resizing can move a list, the Allocate methods redirect
 * the pointers in the records before they store the new count. Record layout depends on the kind,
 * so sizing, redirecting and committing all branch on ClassifyPrimitive. The model owns its lists
 * and records, and DeleteModel frees them together with the library entries.
 */
#include "render/Y3DPolygonModel.h"

#include "runtime/QORHeap.h"

#include <cstring>
#include <string_view>

namespace {

// A list of n vectors must stay addressable by the heap's 32-bit sizes.
constexpr unsigned kMaxListEntries = 0x0FFFFFFF;

std::u16string_view NameOf(const EWideString& name) {
    return name.GetBuffer() ? std::u16string_view(name.GetBuffer(), name.GetLength())
                            : std::u16string_view();
}

// Halving search over entries sorted by their leading name; the entry met first, or null.
template <class Entry> Entry* HalvingSearch(const EPtrArray& entries, const char16_t* key) {
    // Needs the entries in ascending order of plain code units, as compare sees them; a null key
    // looks for the empty name. An empty list gives hi = -1 and so null. With equal names the
    // result is whichever the halving hits: of three entries with the same name, the one at index
    // 1.
    const std::u16string_view wanted = key ? std::u16string_view(key) : std::u16string_view();
    int lo = 0;
    int hi = int(entries.GetCount()) - 1;
    while (lo <= hi) {
        const int middle = (lo + hi) / 2;
        auto* entry = static_cast<Entry*>(entries.GetAt(unsigned(middle)));
        const int order = NameOf(entry->Name).compare(wanted);
        if (order == 0)
            return entry;
        if (order > 0)
            hi = middle - 1;
        else
            lo = middle + 1;
    }
    return nullptr;
}

void DeleteTextureEntry(void* element) {
    auto* entry = static_cast<Y3DTextureEntry*>(element);
    delete entry->Image;
    delete entry;
}

void DeleteSurfaceEntry(void* element) {
    auto* entry = static_cast<Y3DSurfaceEntry*>(element);
    qorHeapFree(nullptr, entry->Attribute, 0);
    delete entry;
}

// Works on addresses as integers, since the old list may already be freed and must not be read. A
// reference 48 bytes into the old list becomes newList + 3; null and references outside the old
// range, such as those into another list, are left alone.
void Rebase(Y3DFloatVector4*& reference, const Y3DFloatVector4* oldList, unsigned oldCount,
            Y3DFloatVector4* newList) {
    if (!reference || !oldList)
        return;
    const auto at = reinterpret_cast<std::uintptr_t>(reference);
    const auto start = reinterpret_cast<std::uintptr_t>(oldList);
    if (at >= start && at < start + std::uintptr_t{oldCount} * 16)
        reference = newList + (at - start) / 16;
}

} // namespace

// On failure block keeps its old address and contents; n = 0 frees it and leaves null. The byte
// count is formed in 64 bits, because 0x10000000 entries of 16 bytes would wrap to 0 in 32.
bool ResizeHeapBlock(void*& block, unsigned elementBytes, unsigned oldCount, unsigned n) {
    const std::uint64_t bytes = std::uint64_t{n} * elementBytes;
    if (n > kMaxListEntries || bytes > 0xFFFFFFFFu)
        return false;
    if (n == 0) {
        qorHeapFree(nullptr, block, 0);
        block = nullptr;
        return true;
    }
    void* grown = block ? qorHeapReallocate(nullptr, block, unsigned(bytes), 0)
                        : qorHeapAllocate(nullptr, unsigned(bytes), 0);
    if (!grown)
        return false;
    block = grown;
    // Clears only the added tail: growing 16-byte entries from 4 to 6 zeroes 32 bytes from offset
    // 64. oldCount must be the count the block really holds, or entries are wiped or left unset.
    if (n > oldCount)
        std::memset(static_cast<std::uint8_t*>(block) + std::size_t{oldCount} * elementBytes, 0,
                    std::size_t{n - oldCount} * elementBytes);
    return true;
}

void CommitVectorRange(Y3DFloatVector4* source, const Y3DFloatVector4* transformed, unsigned count,
                       unsigned first, unsigned n) {
    // Testing first < count before subtracting keeps count - first from wrapping, and avoiding
    // first + n keeps a huge n from passing. A range that overruns is dropped whole: with count
    // 10, first 8 and n 3 nothing is copied.
    if (first < count && n <= count - first && n != 0)
        std::memcpy(source + first, transformed + first, n * std::size_t{16});
}

// The order matters: values up to 7 are polygons before the mesh bit is looked at. A mesh may
// carry further bits, while plane and sprite must match exactly.
Y3DPrimitiveClass ClassifyPrimitive(std::uint32_t kind) {
    if (kind <= 7)
        return Y3DPrimitiveClass::Polygon;
    if (kind & Y3D_PRIMITIVE_MESH)
        return Y3DPrimitiveClass::Mesh;
    if (kind == Y3D_PRIMITIVE_PLANE)
        return Y3DPrimitiveClass::Plane;
    if (kind == Y3D_PRIMITIVE_SPRITE)
        return Y3DPrimitiveClass::Sprite;
    return Y3DPrimitiveClass::Invalid;
}

unsigned SurfaceTextureCount(std::uint32_t shadingFlags) {
    if (shadingFlags & Y3D_SURFACE_TWO_TEXTURES)
        return 2;
    return (shadingFlags & Y3D_SURFACE_FOUR_TEXTURES) ? 4 : 0;
}

DAVImageInfo*& SurfaceTexture(Y3DSurfaceAttribute& attribute, unsigned index) {
    return index < 2 ? attribute.Textures[index] : attribute.MipTextures[index - 2];
}

// Each vertex takes 8 bytes behind the fixed part: 10 vertexes and 40 face bytes add 120.
std::size_t MeshRecordSize(std::uint32_t vertexCount, std::uint32_t faceBytes) {
    return sizeof(Y3DMeshPrimitive) + 8 * std::size_t{vertexCount} + faceBytes;
}

std::size_t PrimitiveRecordSize(std::uint32_t kind, std::uint32_t vertexCount,
                                std::uint32_t faceBytes) {
    switch (ClassifyPrimitive(kind)) {
    case Y3DPrimitiveClass::Polygon:
        return sizeof(Y3DPrimitive) + sizeof(Y3DPolygonEntry) * std::size_t{vertexCount};
    case Y3DPrimitiveClass::Mesh:
        return MeshRecordSize(vertexCount, faceBytes);
    case Y3DPrimitiveClass::Plane:
        return sizeof(Y3DPlanePrimitive);
    case Y3DPrimitiveClass::Sprite:
        return sizeof(Y3DSpritePrimitive);
    case Y3DPrimitiveClass::Invalid:
        break;
    }
    return 0;
}

// ---- libraries

template <class Entry, class Library>
template <class Object>
Object* Y3DNamedLibrary<Entry, Library>::FindObject(const char16_t* name, int searchParents,
                                                    Object* (*objectOf)(const Entry*)) const {
    for (const Y3DNamedLibrary* library = this; library; library = library->Parent) {
        const Entry* entry = HalvingSearch<Entry>(*library, name);
        // A match without a usable object ends the search in this library.
        if (Object* object = entry ? objectOf(entry) : nullptr)
            return object;
        // Only the low byte of the flag counts, so 0x100 stops here just as 0 does.
        if (!(searchParents & 0xFF))
            break;
    }
    return nullptr;
}

// Walks the entries one by one because their order is by name, not by object. The first match
// wins, a nearer library before its parent, and out is untouched when nothing matches.
template <class Entry, class Library>
template <class Object>
QORRESULT Y3DNamedLibrary<Entry, Library>::FindName(EWideString& out, const Object* object,
                                                    int searchParents,
                                                    Object* (*objectOf)(const Entry*)) const {
    for (const Y3DNamedLibrary* library = this; library; library = library->Parent) {
        for (unsigned i = 0; i < library->GetCount(); ++i) {
            const Entry* entry = library->GetEntry(i);
            if (objectOf(entry) == object) {
                if (&out != &entry->Name)
                    out = entry->Name;
                return QOR_SUCCESS;
            }
        }
        if (!(searchParents & 0xFF))
            break;
    }
    return QOR_FAILURE;
}

namespace {

// An entry without an image yields null, which lets FindObject go on to the parent library.
DAVImageInfo* ImageOf(const Y3DTextureEntry* entry) {
    return entry->Image ? entry->Image->GetImageInfo() : nullptr;
}

Y3DSurfaceAttribute* AttributeOf(const Y3DSurfaceEntry* entry) {
    return entry->Attribute;
}

} // namespace

Y3DTextureLibrary::~Y3DTextureLibrary() {
    DeleteEntries();
}

void Y3DTextureLibrary::DeleteEntries() {
    DeleteElements(0, GetCount(), DeleteTextureEntry);
}

DAVImageInfo* Y3DTextureLibrary::FindTexture(const char16_t* name, int searchParents) const {
    return FindObject(name, searchParents, ImageOf);
}

QORRESULT Y3DTextureLibrary::GetTextureName(EWideString& out, const DAVImageInfo* image,
                                            int searchParents) const {
    return FindName(out, image, searchParents, ImageOf);
}

Y3DSurfaceLibrary::~Y3DSurfaceLibrary() {
    DeleteEntries();
}

// Frees the attributes themselves, so pointers handed out by FindSurface end here.
void Y3DSurfaceLibrary::DeleteEntries() {
    DeleteElements(0, GetCount(), DeleteSurfaceEntry);
}

Y3DSurfaceAttribute* Y3DSurfaceLibrary::FindSurface(const char16_t* name, int searchParents) const {
    return FindObject(name, searchParents, AttributeOf);
}

QORRESULT Y3DSurfaceLibrary::GetSurfaceName(EWideString& out, const Y3DSurfaceAttribute* attribute,
                                            int searchParents) const {
    return FindName(out, attribute, searchParents, AttributeOf);
}

// ---- the model's lists and primitives

Y3DPolygonModel::~Y3DPolygonModel() {
    Y3DPolygonModel::DeleteModel();
}

void Y3DPolygonModel::DeleteModel() {
    DeletePrimitives();
    Textures.DeleteEntries();
    Surfaces.DeleteEntries();
    for (Y3DFloatVector4** list :
         {&sourceVertexes_, &vertexes_, &sourceNormals_, &normals_, &imageScales_}) {
        qorHeapFree(nullptr, *list, 0);
        *list = nullptr;
    }
    // The counts must drop with the lists: ResizeHeapBlock clears only beyond the old count, so a
    // stale 100 would leave a new list of 50 uninitialized.
    vertexCount_ = normalCount_ = imageScaleCount_ = 0;
}

QORRESULT Y3DPolygonModel::AllocateVertexes(unsigned n) {
    Y3DFloatVector4* old = vertexes_;
    if (!ResizeHeapArray(sourceVertexes_, vertexCount_, n) ||
        !ResizeHeapArray(vertexes_, vertexCount_, n))
        return QOR_FAILURE;
    // Needs the old address with the old count, so it must come before vertexCount_ changes; with
    // a smaller new count, references near the old end would miss the range test.
    RebaseReferences(old, vertexCount_, vertexes_);
    vertexCount_ = n;
    return QOR_SUCCESS;
}

QORRESULT Y3DPolygonModel::AllocateNormals(unsigned n) {
    Y3DFloatVector4* old = normals_;
    if (!ResizeHeapArray(sourceNormals_, normalCount_, n) ||
        !ResizeHeapArray(normals_, normalCount_, n))
        return QOR_FAILURE;
    RebaseReferences(old, normalCount_, normals_);
    normalCount_ = n;
    return QOR_SUCCESS;
}

QORRESULT Y3DPolygonModel::AllocateImageScales(unsigned n) {
    Y3DFloatVector4* old = imageScales_;
    if (!ResizeHeapArray(imageScales_, imageScaleCount_, n))
        return QOR_FAILURE;
    RebaseReferences(old, imageScaleCount_, imageScales_);
    imageScaleCount_ = n;
    return QOR_SUCCESS;
}

void Y3DPolygonModel::CommitVertexes(unsigned first, unsigned count) {
    CommitVectorRange(sourceVertexes_, vertexes_, vertexCount_, first, count);
}

void Y3DPolygonModel::CommitNormals(unsigned first, unsigned count) {
    CommitVectorRange(sourceNormals_, normals_, normalCount_, first, count);
}

void Y3DPolygonModel::RebaseReferences(const Y3DFloatVector4* oldList, unsigned oldCount,
                                       Y3DFloatVector4* newList) {
    if (oldList == newList)
        return;
    // Each pointer field is offered whichever list it belongs to, and Rebase picks those inside
    // the old range. That lets one routine serve vertexes, normals and image scales.
    for (unsigned i = 0; i < GetPrimitiveCount(); ++i) {
        Y3DPrimitive* record = GetPrimitive(i);
        auto move = [&](Y3DFloatVector4*& reference) {
            Rebase(reference, oldList, oldCount, newList);
        };
        switch (ClassifyPrimitive(record->Kind)) {
        case Y3DPrimitiveClass::Polygon:
            for (unsigned k = 0; k < record->VertexCount; ++k) {
                move(PolygonEntries(record)[k].Vertex);
                move(PolygonEntries(record)[k].Normal);
            }
            break;
        case Y3DPrimitiveClass::Mesh:
            move(static_cast<Y3DMeshPrimitive*>(record)->FirstVertex);
            move(static_cast<Y3DMeshPrimitive*>(record)->FirstNormal);
            break;
        case Y3DPrimitiveClass::Plane: {
            auto* plane = static_cast<Y3DPlanePrimitive*>(record);
            move(plane->Corner), move(plane->Axes[0]), move(plane->Axes[1]);
            break;
        }
        case Y3DPrimitiveClass::Sprite:
            move(static_cast<Y3DSpritePrimitive*>(record)->Position);
            move(static_cast<Y3DSpritePrimitive*>(record)->Scale);
            break;
        case Y3DPrimitiveClass::Invalid:
            break;
        }
    }
}

std::size_t Y3DPolygonModel::GetPrimitiveSize(const Y3DPrimitive* record) {
    // Only a mesh stores a face byte count, at the place MeshFaces points to, so it is read for
    // that kind alone.
    const bool mesh = ClassifyPrimitive(record->Kind) == Y3DPrimitiveClass::Mesh;
    return PrimitiveRecordSize(record->Kind, record->VertexCount,
                               mesh ? *MeshFaces(const_cast<Y3DMeshPrimitive*>(
                                          static_cast<const Y3DMeshPrimitive*>(record)))
                                    : 0);
}

// Takes ownership either way: a record the array refuses is freed here, so the caller must not
// touch it after a failure.
QORRESULT Y3DPolygonModel::AppendPrimitive(Y3DPrimitive* record) {
    if (primitives_.Add(record) < 0) {
        qorHeapFree(nullptr, record, 0);
        return QOR_FAILURE;
    }
    return QOR_SUCCESS;
}

Y3DPrimitive* Y3DPolygonModel::AddPolygonPrimitive(std::uint32_t kind, Y3DSurfaceAttribute* surface,
                                                   unsigned n, const Y3DPolygonEntry* entries) {
    const std::size_t size = PrimitiveRecordSize(kind, n, 0);
    // The limit keeps the later cast to unsigned from cutting the size. Other kinds are refused
    // because the entries written below fit only the polygon layout.
    if (ClassifyPrimitive(kind) != Y3DPrimitiveClass::Polygon || size > 0x7FFFFFFF)
        return nullptr;
    auto* record = static_cast<Y3DPrimitive*>(qorHeapAllocate(nullptr, unsigned(size), 0));
    if (!record)
        return nullptr;
    *record = Y3DPrimitive{kind, n, 0, 0, surface};
    if (n)
        std::memcpy(PolygonEntries(record), entries, sizeof(Y3DPolygonEntry) * n);
    return AppendPrimitive(record) ? nullptr : record;
}

// Copies are byte for byte, so their pointers still name the same vectors and surface as the
// originals. It stops at the first failure and keeps what went in: if the third of five fails, two
// stay.
QORRESULT Y3DPolygonModel::AddPrimitives(unsigned count, const Y3DPrimitive* const* records) {
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t size = GetPrimitiveSize(records[i]);
        void* copy = size ? qorHeapAllocate(nullptr, unsigned(size), 0) : nullptr;
        if (!copy)
            return QOR_FAILURE;
        std::memcpy(copy, records[i], size);
        if (AppendPrimitive(static_cast<Y3DPrimitive*>(copy)))
            return QOR_FAILURE;
    }
    return QOR_SUCCESS;
}

void Y3DPolygonModel::DeletePrimitives() {
    for (unsigned i = 0; i < primitives_.GetCount(); ++i)
        qorHeapFree(nullptr, primitives_.GetAt(i), 0);
    primitives_.RemoveAll();
}

void Y3DPolygonModel::CommitPrimitive(const Y3DPrimitive* record) {
    auto vertex = [&](const Y3DFloatVector4* v) {
        // Turns the pointer into an index; null and pointers outside the transformed list are
        // skipped.
        if (v && v >= vertexes_ && v < vertexes_ + vertexCount_)
            CommitVertexes(unsigned(v - vertexes_), 1);
    };
    auto normal = [&](const Y3DFloatVector4* v) {
        if (v && v >= normals_ && v < normals_ + normalCount_)
            CommitNormals(unsigned(v - normals_), 1);
    };
    switch (ClassifyPrimitive(record->Kind)) {
    case Y3DPrimitiveClass::Polygon:
        for (unsigned k = 0; k < record->VertexCount; ++k) {
            const Y3DPolygonEntry& entry = PolygonEntries(const_cast<Y3DPrimitive*>(record))[k];
            vertex(entry.Vertex);
            if (record->Kind & Y3D_PRIMITIVE_NORMALS)
                normal(entry.Normal);
        }
        break;
    case Y3DPrimitiveClass::Mesh: {
        auto* mesh = static_cast<const Y3DMeshPrimitive*>(record);
        // A mesh names one run by its first vector, committed whole or not at all: 8 vertexes from
        // index 5 in a list of 12 exceed the 7 left, so none are copied.
        if (mesh->FirstVertex)
            CommitVertexes(unsigned(mesh->FirstVertex - vertexes_), mesh->VertexCount);
        if ((mesh->Kind & Y3D_PRIMITIVE_NORMALS) && mesh->FirstNormal)
            CommitNormals(unsigned(mesh->FirstNormal - normals_), mesh->VertexCount);
        break;
    }
    case Y3DPrimitiveClass::Plane: {
        auto* plane = static_cast<const Y3DPlanePrimitive*>(record);
        // The axes are looked up among the normals and committed without regard to the normals
        // flag.
        vertex(plane->Corner), normal(plane->Axes[0]), normal(plane->Axes[1]);
        break;
    }
    case Y3DPrimitiveClass::Sprite:
        vertex(static_cast<const Y3DSpritePrimitive*>(record)->Position);
        // A scale is copied only when it lies in the normals list; elsewhere the range test skips
        // it.
        normal(static_cast<const Y3DSpritePrimitive*>(record)->Scale);
        break;
    case Y3DPrimitiveClass::Invalid:
        break;
    }
}
