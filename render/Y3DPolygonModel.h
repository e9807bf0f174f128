// The polygon model: vertex and normal lists (each kept twice: as stored and as last
// transformed), the primitives drawn from them, and the model's own texture and surface
// libraries. In memory primitives and surface attributes are native records holding
// pointers; the model file holds indices and names, made and read only by the serialisers
// in Y3DModelFile.cpp.
#pragma once

#include "image/DAVImage.h"
#include "render/Y3DMatrix.h"
#include "runtime/EPtrArray.h"
#include "runtime/EWideString.h"
#include "runtime/QORCriticalSection.h"
#include "runtime/QORFileObject.h"
#include "runtime/QORObject.h"
#include "runtime/QORResult.h"

#include <cstddef>
#include <cstdint>

class LBTFile;

// The kind word of a primitive.
constexpr std::uint32_t Y3D_PRIMITIVE_NORMALS = 0x01; // polygons and meshes
constexpr std::uint32_t Y3D_PRIMITIVE_TEXTURE = 0x02; // the per-vertex pair is (u, v)
constexpr std::uint32_t Y3D_PRIMITIVE_COLORS = 0x04;  // the per-vertex pair is two colours
constexpr std::uint32_t Y3D_PRIMITIVE_MESH = 0x10;
constexpr std::uint32_t Y3D_PRIMITIVE_PLANE = 10;
constexpr std::uint32_t Y3D_PRIMITIVE_SPRITE = 0x100;

enum class Y3DPrimitiveClass { Invalid, Polygon, Mesh, Plane, Sprite };
Y3DPrimitiveClass ClassifyPrimitive(std::uint32_t kind);

// Surface shading flags that decide which texture references an attribute holds.
constexpr std::uint32_t Y3D_SURFACE_FOUR_TEXTURES = 0x1000;
constexpr std::uint32_t Y3D_SURFACE_TWO_TEXTURES = 0x2000;

struct Y3DSurfaceAttribute {
    std::uint32_t nShadingFlags;
    std::uint32_t Reserved;
    std::uint32_t rgbColorMul;
    std::uint32_t rgbColorAdd;
    DAVImageInfo* Textures[2]; // the first pair
    float MipDepth;
    std::uint32_t MipLevel;
    DAVImageInfo* MipTextures[2]; // the second pair
    std::uint32_t RenderWords[2];
    std::int32_t nAmbient;
    std::int32_t nDiffusion;
    std::int32_t nSpecular;
    std::int32_t nSpecularSize;
    std::int32_t nTransparency;
    std::int32_t nDeepness;
    std::uint32_t rgbShadeMul;
    std::uint32_t rgbShadeAdd;
    std::int32_t nReflection;
    float nRefraction;
};

// The attribute's stored form, as model files and saved scripts hold it: the texture words
// (offsets 16 and 32) are written as 0 and read as none.
constexpr unsigned Y3D_SURFACE_ATTRIBUTE_BYTES = 88;
void SurfaceAttributeToBytes(const Y3DSurfaceAttribute& attribute, std::uint8_t* bytes);
void SurfaceAttributeFromBytes(const std::uint8_t* bytes, Y3DSurfaceAttribute& attribute);

// How many of the four texture references (first pair, then second pair) the flags use.
unsigned SurfaceTextureCount(std::uint32_t shadingFlags);
DAVImageInfo*& SurfaceTexture(Y3DSurfaceAttribute& attribute, unsigned index);

// The header every primitive starts with.
struct Y3DPrimitive {
    std::uint32_t Kind;
    std::uint32_t VertexCount; // polygons and meshes
    std::uint32_t SizeWord;    // meshes: the stored record's size less 16
    std::uint32_t Reserved;
    Y3DSurfaceAttribute* Surface;
};

// A polygon's header is followed by VertexCount of these.
struct Y3DPolygonEntry {
    Y3DFloatVector4* Vertex;
    Y3DFloatVector4* Normal; // with Y3D_PRIMITIVE_NORMALS
    std::uint32_t Pair[2];
};

// Followed by VertexCount pairs of two words, then the face section: its length in bytes
// (this word included), the face count, and per face a count and that many vertex numbers
// counted from FirstVertex.
struct Y3DMeshPrimitive : Y3DPrimitive {
    Y3DFloatVector4* FirstVertex;
    Y3DFloatVector4* FirstNormal; // with Y3D_PRIMITIVE_NORMALS
};

struct Y3DPlanePrimitive : Y3DPrimitive {
    Y3DFloatVector4* Corner;
    Y3DFloatVector4* Axes[2];
    float Parameter;
    std::uint32_t Word;
};

struct Y3DSpritePrimitive : Y3DPrimitive {
    Y3DFloatVector4* Position;
    Y3DFloatVector4* Scale;
    float HotSpot[2];
    std::uint32_t Words[2];
    DAVImageInfo* Texture; // null: the surface's first texture
};

inline Y3DPolygonEntry* PolygonEntries(Y3DPrimitive* polygon) {
    return reinterpret_cast<Y3DPolygonEntry*>(polygon + 1);
}
inline std::uint32_t* MeshPairs(Y3DMeshPrimitive* mesh) {
    return reinterpret_cast<std::uint32_t*>(mesh + 1);
}
inline std::uint32_t* MeshFaces(Y3DMeshPrimitive* mesh) {
    return MeshPairs(mesh) + 2 * std::size_t{mesh->VertexCount};
}
// The native size of a mesh whose face section takes `faceBytes`.
std::size_t MeshRecordSize(std::uint32_t vertexCount, std::uint32_t faceBytes);
// The native size of a record of the kind, 0 for an invalid kind.
std::size_t PrimitiveRecordSize(std::uint32_t kind, std::uint32_t vertexCount,
                                std::uint32_t faceBytes);

// Resizes an array of n elements on the library heap, keeping its entries and zeroing new
// ones; n = 0 frees it. False, the array unchanged, when the heap has no room.
bool ResizeHeapBlock(void*& block, unsigned elementBytes, unsigned oldCount, unsigned n);
template <class T> bool ResizeHeapArray(T*& list, unsigned oldCount, unsigned n) {
    void* block = list;
    const bool resized = ResizeHeapBlock(block, sizeof(T), oldCount, n);
    list = static_cast<T*>(block);
    return resized;
}
// Copies entries [first, first + n) of `from` into `to` when they lie inside the count.
void CommitVectorRange(Y3DFloatVector4* to, const Y3DFloatVector4* from, unsigned count,
                       unsigned first, unsigned n);

// Libraries: arrays of entries sorted by name, each entry owning its object and name.
struct Y3DTextureEntry {
    EWideString Name;
    DAVImage* Image;
};

struct Y3DSurfaceEntry {
    EWideString Name;
    Y3DSurfaceAttribute* Attribute;
};

// What both libraries share: name order, the halving search and the scan for an object,
// each going on into the parent chain when asked (low byte of the flag).
template <class Entry, class Library> class Y3DNamedLibrary : public EPtrArray {
public:
    Entry* GetEntry(unsigned index) const { return static_cast<Entry*>(GetAt(index)); }
    // Inserted in name order, in front of an entry of the same name; takes both.
    QORRESULT InsertEntry(Entry* entry) {
        return InsertAt(unsigned(SearchSortedName(entry->Name)), entry) ? QOR_FAILURE : QOR_SUCCESS;
    }

    Library* Parent = nullptr;

protected:
    template <class Object>
    Object* FindObject(const char16_t* name, int searchParents,
                       Object* (*objectOf)(const Entry*)) const;
    template <class Object>
    QORRESULT FindName(EWideString& out, const Object* object, int searchParents,
                       Object* (*objectOf)(const Entry*)) const;
};

class Y3DTextureLibrary : public Y3DNamedLibrary<Y3DTextureEntry, Y3DTextureLibrary> {
public:
    Y3DTextureLibrary() = default;
    ~Y3DTextureLibrary() override;
    QOR_DECLARE_CLASS(Y3DTextureLibrary, EPtrArray)

    DAVImageInfo* FindTexture(const char16_t* name, int searchParents) const;
    // 0 and the name, or 1 when no entry's image has the record.
    QORRESULT GetTextureName(EWideString& out, const DAVImageInfo* image, int searchParents) const;
    void DeleteEntries();
};

class Y3DSurfaceLibrary : public Y3DNamedLibrary<Y3DSurfaceEntry, Y3DSurfaceLibrary> {
public:
    Y3DSurfaceLibrary() = default;
    ~Y3DSurfaceLibrary() override;
    QOR_DECLARE_CLASS(Y3DSurfaceLibrary, EPtrArray)

    Y3DSurfaceAttribute* FindSurface(const char16_t* name, int searchParents) const;
    QORRESULT GetSurfaceName(EWideString& out, const Y3DSurfaceAttribute* attribute,
                             int searchParents) const;
    void DeleteEntries();
};

// The shading factors the attribute builders take, as the attribute names them.
struct Y3DSurfaceFactors {
    std::int32_t nAmbient;
    std::int32_t nDiffusion;
    std::int32_t nSpecular;
    std::int32_t nSpecularSize;
    std::int32_t nTransparency;
    std::int32_t nDeepness;
    std::int32_t nReflection;
    float nRefraction;
};

// The result of CalcGridMeshSize.
struct Y3DGridMeshSize {
    std::int64_t VertexCount;
    std::int64_t FaceCount;
    std::int64_t FacesPerRow;
    std::int64_t QuadsPerRow;
    std::int64_t Rows;
};

// Mesh builder flags.
constexpr std::uint32_t Y3D_MESH_CLOSE_ROWS = 0x01;
constexpr std::uint32_t Y3D_MESH_CLOSE_COLUMNS = 0x02;
constexpr std::uint32_t Y3D_MESH_TOP_POLE = 0x10;
constexpr std::uint32_t Y3D_MESH_BOTTOM_POLE = 0x20;
constexpr std::uint32_t Y3D_MESH_CALC_NORMALS = 0x8000;

// The caller's per-vertex arrays of the mesh builders; any may be null.
struct Y3DMeshArrays {
    const Y3DFloatVector4* Vertexes = nullptr;
    const Y3DFloatVector4* Normals = nullptr;
    const float* TextureCoordinates = nullptr; // two floats a vertex
    const std::uint32_t* ColorPairs = nullptr; // two colours a vertex
};

class Y3DPolygonModel : public QORObject {
public:
    Y3DPolygonModel() = default;
    ~Y3DPolygonModel() override;
    Y3DPolygonModel(const Y3DPolygonModel&) = delete;
    Y3DPolygonModel& operator=(const Y3DPolygonModel&) = delete;
    QOR_DECLARE_CLASS(Y3DPolygonModel, QORObject)

    // Null, or a fixed message.
    virtual QORRESULT LoadModel(QORFileObject* file);
    virtual QORRESULT ReadTextureRecord(LBTFile* container);
    virtual QORRESULT ReadSurfaceRecord(LBTFile* container);
    virtual QORRESULT ReadModelRecord(LBTFile* container);
    virtual QORRESULT ReadOtherRecord(LBTFile* container, std::uint32_t id0, std::uint32_t id1);
    virtual QORRESULT WriteTextureRecord(LBTFile* container);
    virtual QORRESULT WriteSurfaceRecord(LBTFile* container);
    virtual QORRESULT WriteModelRecord(LBTFile* container);
    virtual QORRESULT WriteOtherRecords(LBTFile* container);
    virtual void DeleteModel();
    virtual QORRESULT AllocateVertexes(unsigned n);
    virtual QORRESULT AllocateNormals(unsigned n);
    virtual QORRESULT AllocateImageScales(unsigned n);
    virtual void CommitVertexes(unsigned first, unsigned count);
    virtual void CommitNormals(unsigned first, unsigned count);

    // A whole model file: the container header and the three records, then the others.
    QORRESULT SaveModel(QORFileObject* file);

    // The native size of a record, 0 for an invalid kind.
    static std::size_t GetPrimitiveSize(const Y3DPrimitive* record);
    // The appended copy, or null.
    Y3DPrimitive* AddPolygonPrimitive(std::uint32_t kind, Y3DSurfaceAttribute* surface, unsigned n,
                                      const Y3DPolygonEntry* entries);
    QORRESULT AddPrimitives(unsigned count, const Y3DPrimitive* const* records);
    void DeletePrimitives();
    void CommitPrimitive(const Y3DPrimitive* record);

    // Builders.
    QORRESULT CreateImagePrimitive(DAVImageInfo* image, const RECT* rectangle, const float* hotSpot,
                                   const float* scale);
    QORRESULT CreateImagePolygon(DAVImageInfo* image, const RECT* rectangle, const float* hotSpot,
                                 const Y3DSurfaceAttribute* surface, float parameter,
                                 const std::uint32_t* word);
    QORRESULT AttachImagePolygon(DAVImageInfo* image, const RECT* rectangle, const float* hotSpot);
    Y3DSurfaceAttribute* RegisterSurfaceAttribute(std::uint32_t rgbColorMul,
                                                  std::uint32_t rgbColorAdd,
                                                  std::uint32_t nShadingFlags,
                                                  const Y3DSurfaceFactors& factors);
    Y3DSurfaceAttribute* RegisterTextureAttribute(DAVImageInfo* image, std::uint32_t nShadingFlags,
                                                  const Y3DSurfaceFactors& factors);
    static void CalcGridMeshSize(Y3DGridMeshSize* size, int a, int b, std::uint32_t flags);
    Y3DMeshPrimitive* AddGridMeshPrimitive(Y3DSurfaceAttribute* surface, int a, int b,
                                           std::uint32_t flags, const Y3DMeshArrays& arrays);
    QORRESULT ModifyGridMeshPrimitive(Y3DMeshPrimitive* mesh, int a, int b, std::uint32_t flags,
                                      const Y3DMeshArrays& arrays);
    Y3DMeshPrimitive* AddTriangleStripPrimitive(Y3DSurfaceAttribute* surface, int t,
                                                std::uint32_t flags, const Y3DMeshArrays& arrays);
    QORRESULT ModifyTriangleStripPrimitive(Y3DMeshPrimitive* mesh, int t, std::uint32_t flags,
                                           const Y3DMeshArrays& arrays);
    Y3DMeshPrimitive* AddTriangleListPrimitive(Y3DSurfaceAttribute* surface, int t,
                                               std::uint32_t flags, const Y3DMeshArrays& arrays);
    QORRESULT ModifyTriangleListPrimitive(Y3DMeshPrimitive* mesh, int t, std::uint32_t flags,
                                          const Y3DMeshArrays& arrays);
    QORRESULT SetMeshData(Y3DPrimitive* record, std::int64_t n, const Y3DMeshArrays& arrays);
    QORRESULT CalcMeshNormals(Y3DPrimitive* record);

    unsigned GetVertexCount() const { return vertexCount_; }
    unsigned GetNormalCount() const { return normalCount_; }
    unsigned GetImageScaleCount() const { return imageScaleCount_; }
    Y3DFloatVector4* GetSourceVertexes() const { return sourceVertexes_; }
    Y3DFloatVector4* GetVertexes() const { return vertexes_; }
    Y3DFloatVector4* GetSourceNormals() const { return sourceNormals_; }
    Y3DFloatVector4* GetNormals() const { return normals_; }
    Y3DFloatVector4* GetImageScales() const { return imageScales_; }
    unsigned GetPrimitiveCount() const { return primitives_.GetCount(); }
    Y3DPrimitive* GetPrimitive(unsigned index) const {
        return static_cast<Y3DPrimitive*>(primitives_.GetAt(index));
    }

    Y3DTextureLibrary Textures;
    Y3DSurfaceLibrary Surfaces;
    QORCriticalSection Lock;

private:
    friend class Y3DModelSerialiser;

    // Moves every reference into the old list to the same entry of the new one.
    void RebaseReferences(const Y3DFloatVector4* oldList, unsigned oldCount,
                          Y3DFloatVector4* newList);
    QORRESULT AppendPrimitive(Y3DPrimitive* record);
    Y3DMeshPrimitive* AddMesh(Y3DSurfaceAttribute* surface, std::int64_t n, std::int64_t faces,
                              std::uint32_t flags, const Y3DMeshArrays& arrays);
    QORRESULT ModifyMesh(Y3DMeshPrimitive* mesh, std::int64_t n, std::uint32_t flags,
                         const Y3DMeshArrays& arrays);
    Y3DSurfaceAttribute* RegisterAttribute(Y3DSurfaceAttribute* attribute);
    DAVImageInfo* CutImage(DAVImageInfo* image, const RECT* rectangle);
    QORRESULT AddImagePlane(Y3DSurfaceAttribute* attribute, const float* hotSpot, float parameter,
                            const std::uint32_t* word);
    QORRESULT AddImageQuad(Y3DSurfaceAttribute* attribute, const DAVImageInfo* image,
                           const RECT& rectangle, const float* hotSpot);
    void PlaceQuad(Y3DFloatVector4* vertexes, const DAVImageInfo* image, const RECT* rectangle,
                   const float* hotSpot);

    unsigned vertexCount_ = 0;
    Y3DFloatVector4* sourceVertexes_ = nullptr;
    Y3DFloatVector4* vertexes_ = nullptr;
    unsigned normalCount_ = 0;
    Y3DFloatVector4* sourceNormals_ = nullptr;
    Y3DFloatVector4* normals_ = nullptr;
    unsigned imageScaleCount_ = 0;
    Y3DFloatVector4* imageScales_ = nullptr;
    EPtrArray primitives_;
};
