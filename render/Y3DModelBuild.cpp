// Models built in memory: an image as a sprite, plane or quad; surface attributes from
// parameters; triangle meshes whose data the caller supplies and may later replace.
#include "render/VectorRoutines.h"
#include "render/Y3DPolygonModel.h"
#include "runtime/QORHeap.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// A built mesh record, stored or native, stays below this.
constexpr std::int64_t kMaxMeshRecord = std::int64_t{1} << 31;

constexpr const char16_t kImageName[] = u"image1";

// A rectangle of the four 32-bit extremes asks CreateImagePolygon for a plane instead of a quad.
bool IsWholeRange(const RECT& r) {
    constexpr LONG low = std::numeric_limits<std::int32_t>::min();
    constexpr LONG high = std::numeric_limits<std::int32_t>::max();
    return r.left == low && r.top == low && r.right == high && r.bottom == high;
}

// Right and bottom are the last pixel, not one past it: 640 by 480 gives (0, 0, 639, 479).
RECT WholeImage(const DAVImageInfo* image) {
    return RECT{0, 0, image->Width - 1, image->Height - 1};
}

std::uint32_t FloatBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// Appends the faces of a grid; the count written.
class FaceWriter {
public:
    // The caller must have room for four words per face; the end is not checked, so the Add calls
    // must match the face count the mesh was allocated with.
    explicit FaceWriter(std::uint32_t* faces) : at_(faces) {}
    void Add(std::int64_t i, std::int64_t j, std::int64_t k) {
        *at_++ = 3;
        *at_++ = std::uint32_t(i);
        *at_++ = std::uint32_t(j);
        *at_++ = std::uint32_t(k);
    }

private:
    std::uint32_t* at_;
};

// Rows of vertexes that are not poles; a grid needs one.
std::int64_t VertexRows(std::int64_t b, std::uint32_t flags) {
    // b = 4 has 5 rows, or 3 with both poles; b = 1 with both poles has none.
    return b + 1 - ((flags & Y3D_MESH_TOP_POLE) ? 1 : 0) - ((flags & Y3D_MESH_BOTTOM_POLE) ? 1 : 0);
}

// Indices follow the vertex order the caller must supply: the top pole as vertex 0 if there is
// one, then rows of a + 1 vertexes. The faces written must number exactly what CalcGridMeshSize
// counts, because AddMesh sized the record by it.
void WriteGridFaces(FaceWriter& out, std::int64_t a, std::int64_t b, std::uint32_t flags) {
    const bool closeRows = flags & Y3D_MESH_CLOSE_ROWS;
    const std::int64_t first = (flags & Y3D_MESH_TOP_POLE) ? 1 : 0;
    const std::int64_t rows = VertexRows(b, flags);
    if (flags & Y3D_MESH_TOP_POLE) {
        // For a = 3 the fan is (0,1,2), (0,2,3), (0,3,4), and closing the rows adds (0,4,1).
        for (std::int64_t i = 2; i <= a + 1; ++i)
            out.Add(0, i - 1, i);
        if (closeRows)
            out.Add(0, a + 1, 1);
    }
    // The extra row of flag 0x02 joins the last row of vertexes to the first.
    const std::int64_t fullRows = (flags & Y3D_MESH_CLOSE_COLUMNS) ? rows : rows - 1;
    for (std::int64_t r = 0; r < fullRows; ++r) {
        const std::int64_t l = first + r * (a + 1);
        // Only the extra row has no row after it and wraps back to the first.
        const std::int64_t below = r + 1 < rows ? l + a + 1 : first;
        for (std::int64_t c = 0; c < a; ++c) {
            const std::int64_t p = l + c, q = below + c;
            // Both triangles of a quad start at the same corner and run in the same sense. With a
            // = 2, b = 1 and no flags, the first quad gives (1,0,3) and (1,3,4).
            out.Add(p + 1, p, q);
            out.Add(p + 1, q, q + 1);
        }
        if (closeRows) {
            // One more quad joins the last vertex of the row to its first; in that example (0,2,5)
            // and (0,5,3).
            out.Add(l, l + a, below + a);
            out.Add(l, below + a, below);
        }
    }
    if (flags & Y3D_MESH_BOTTOM_POLE) {
        const std::int64_t l = first + (rows - 1) * (a + 1);
        const std::int64_t u = (flags & Y3D_MESH_CLOSE_COLUMNS) ? 0 : l + a + 1;
        for (std::int64_t i = 0; i < a; ++i)
            out.Add(l + i + 1, l + i, u);
        if (closeRows)
            out.Add(l, l + a, u);
    }
}

// The vertex count of a grid, or 0 when it has no vertex, no face or no row of vertexes.
std::int64_t GridVertexes(std::int64_t a, std::int64_t b, std::uint32_t flags,
                          Y3DGridMeshSize* size) {
    Y3DPolygonModel::CalcGridMeshSize(size, int(a), int(b), flags);
    // The row test is not covered by the counts: b = 1 with both poles and closed columns still
    // counts 2 vertexes and 2a faces.
    if (a < 1 || b < 1 || size->VertexCount <= 0 || size->FaceCount <= 0 ||
        VertexRows(b, flags) < 1)
        return 0;
    return size->VertexCount;
}

} // namespace

// ---- images

DAVImageInfo* Y3DPolygonModel::CutImage(DAVImageInfo* image, const RECT* rectangle) {
    // An image cut earlier is refilled rather than joined by a second one, so repeated attaching
    // does not add textures.
    for (unsigned i = 0; i < Textures.GetCount(); ++i) {
        Y3DTextureEntry* entry = Textures.GetEntry(i);
        if (entry->Name.GetBuffer() && std::u16string_view(entry->Name.GetBuffer()) == kImageName &&
            entry->Image)
            return entry->Image->DuplicateImage(image, rectangle) ? nullptr
                                                                  : entry->Image->GetImageInfo();
    }
    auto* copy = new DAVImage;
    auto* entry =
        copy ? new (std::nothrow) Y3DTextureEntry{EWideString(kImageName), copy} : nullptr;
    if (!entry || copy->DuplicateImage(image, rectangle) || Textures.InsertEntry(entry)) {
        delete copy;
        delete entry;
        return nullptr;
    }
    return copy->GetImageInfo();
}

QORRESULT Y3DPolygonModel::CreateImagePrimitive(DAVImageInfo* image, const RECT* rectangle,
                                                const float* hotSpot, const float* scale) {
    // The old model is gone before anything is checked, so a null image or a later failure does
    // not bring it back.
    DeleteModel();
    if (!image)
        return QOR_FAILURE;
    DAVImageInfo* texture = rectangle ? CutImage(image, rectangle) : image;
    if (!texture || AllocateVertexes(1) || AllocateImageScales(1))
        return QOR_FAILURE;
    Y3DSpritePrimitive sprite{};
    sprite.Kind = Y3D_PRIMITIVE_SPRITE;
    sprite.Position = vertexes_;
    sprite.Scale = imageScales_;
    // The default is half the size, 320 for a width of 640, where PlaceQuad centres on the
    // inclusive corners and gets 319.5.
    sprite.HotSpot[0] = hotSpot ? hotSpot[0] : float(texture->Width) * 0.5f;
    sprite.HotSpot[1] = hotSpot ? hotSpot[1] : float(texture->Height) * 0.5f;
    sprite.Texture = texture;
    imageScales_[0] = Y3DFloatVector4{scale ? scale[0] : 1.0f, scale ? scale[1] : 1.0f, 0, 0};
    const Y3DPrimitive* record = &sprite;
    if (AddPrimitives(1, &record))
        return QOR_FAILURE;
    CommitVertexes(0, 1);
    CommitNormals(0, 1);
    return QOR_SUCCESS;
}

// The quad's corners from the rectangle less the hot spot (default its centre).
void Y3DPolygonModel::PlaceQuad(Y3DFloatVector4* vertexes, const DAVImageInfo* image,
                                const RECT* rectangle, const float* hotSpot) {
    const RECT r = rectangle ? *rectangle : WholeImage(image);
    // The sum is made in double because two 32-bit corners can overflow an integer. The rectangle
    // (10, 20, 30, 40) has its centre at (20, 30), so its corners run from -10 to 10 both ways.
    const float hx = hotSpot ? hotSpot[0] : float(r.left + double(r.right)) * 0.5f;
    const float hy = hotSpot ? hotSpot[1] : float(r.top + double(r.bottom)) * 0.5f;
    const float xs[4] = {float(r.left), float(r.right), float(r.right), float(r.left)};
    const float ys[4] = {float(r.top), float(r.top), float(r.bottom), float(r.bottom)};
    for (int i = 0; i < 4; ++i)
        vertexes[i] = Y3DFloatVector4{xs[i] - hx, ys[i] - hy, 0, 0};
}

QORRESULT Y3DPolygonModel::CreateImagePolygon(DAVImageInfo* image, const RECT* rectangle,
                                              const float* hotSpot,
                                              const Y3DSurfaceAttribute* surface, float parameter,
                                              const std::uint32_t* word) {
    DeleteModel();
    if (!image)
        return QOR_FAILURE;
    auto* attribute = static_cast<Y3DSurfaceAttribute*>(
        qorHeapAllocate(nullptr, sizeof(Y3DSurfaceAttribute), QOR_HEAP_ZERO_FILL));
    auto* entry = attribute ? new (std::nothrow) Y3DSurfaceEntry{EWideString(kImageName), attribute}
                            : nullptr;
    if (!entry || Surfaces.InsertEntry(entry)) {
        qorHeapFree(nullptr, attribute, 0);
        delete entry;
        return QOR_FAILURE;
    }
    // The caller's attribute is copied, so putting the image into it below changes only the
    // model's own.
    if (surface) {
        *attribute = *surface;
    } else {
        attribute->nShadingFlags = 0x1400;
        attribute->rgbColorMul = 0xFFFFFF;
    }
    attribute->Textures[0] = attribute->MipTextures[0] = image;
    // A null rectangle becomes the image's own, so only an explicit whole range makes a plane.
    const RECT r = rectangle ? *rectangle : WholeImage(image);
    const QORRESULT result = IsWholeRange(r) ? AddImagePlane(attribute, hotSpot, parameter, word)
                                             : AddImageQuad(attribute, image, r, hotSpot);
    if (result)
        return result;
    CommitVertexes(0, vertexCount_);
    CommitNormals(0, normalCount_);
    return QOR_SUCCESS;
}

QORRESULT Y3DPolygonModel::AddImagePlane(Y3DSurfaceAttribute* attribute, const float* hotSpot,
                                         float parameter, const std::uint32_t* word) {
    if (AllocateVertexes(1) || AllocateNormals(2))
        return QOR_FAILURE;
    // The corner is placed at minus the hot spot, which brings the hot spot to the origin.
    vertexes_[0] =
        Y3DFloatVector4{hotSpot ? -hotSpot[0] : 0.0f, hotSpot ? -hotSpot[1] : 0.0f, 0, 0};
    // The normal list holds the plane's two axes here, x and y, not directions it faces.
    normals_[0] = Y3DFloatVector4{1, 0, 0, 0};
    normals_[1] = Y3DFloatVector4{0, 1, 0, 0};
    Y3DPlanePrimitive plane{};
    plane.Kind = Y3D_PRIMITIVE_PLANE;
    plane.Surface = attribute;
    plane.Corner = vertexes_;
    plane.Axes[0] = normals_;
    plane.Axes[1] = normals_ + 1;
    plane.Parameter = parameter;
    plane.Word = word ? *word : 0;
    const Y3DPrimitive* record = &plane;
    return AddPrimitives(1, &record);
}

// Texture coordinates are the corners in image pixels.
QORRESULT Y3DPolygonModel::AddImageQuad(Y3DSurfaceAttribute* attribute, const DAVImageInfo* image,
                                        const RECT& rectangle, const float* hotSpot) {
    if (AllocateVertexes(4) || AllocateNormals(1))
        return QOR_FAILURE;
    PlaceQuad(vertexes_, image, &rectangle, hotSpot);
    normals_[0] = Y3DFloatVector4{0, 0, -1, 0};
    // PlaceQuad put this corner at left − hot spot, so the difference gives the hot spot back,
    // default or not. For (10, 20, 30, 40) that is 10 − (−10) = 20, and the right corner at 10
    // gets the coordinate 30.
    const float hx = float(rectangle.left) - vertexes_[0].x;
    const float hy = float(rectangle.top) - vertexes_[0].y;
    Y3DPolygonEntry entries[4];
    for (int i = 0; i < 4; ++i)
        entries[i] =
            Y3DPolygonEntry{vertexes_ + i,
                            normals_,
                            {FloatBits(vertexes_[i].x + hx), FloatBits(vertexes_[i].y + hy)}};
    return AddPolygonPrimitive(Y3D_PRIMITIVE_NORMALS | Y3D_PRIMITIVE_TEXTURE, attribute, 4, entries)
               ? QOR_SUCCESS
               : QOR_FAILURE;
}

QORRESULT Y3DPolygonModel::AttachImagePolygon(DAVImageInfo* image, const RECT* rectangle,
                                              const float* hotSpot) {
    if (GetPrimitiveCount() != 1 || !image)
        return QOR_FAILURE;
    Y3DPrimitive* record = GetPrimitive(0);
    if (record->Kind == Y3D_PRIMITIVE_SPRITE) {
        auto* sprite = static_cast<Y3DSpritePrimitive*>(record);
        DAVImageInfo* texture = rectangle ? CutImage(image, rectangle) : image;
        if (!texture)
            return QOR_FAILURE;
        sprite->Texture = texture;
        // A null hot spot keeps the sprite's present one; only creation centres it.
        if (hotSpot)
            sprite->HotSpot[0] = hotSpot[0], sprite->HotSpot[1] = hotSpot[1];
        return QOR_SUCCESS;
    }
    if (record->Surface)
        record->Surface->Textures[0] = record->Surface->MipTextures[0] = image;
    if (record->Kind == Y3D_PRIMITIVE_PLANE) {
        auto* plane = static_cast<Y3DPlanePrimitive*>(record);
        // Records point into vertexes_, while the change goes to the same index of the source
        // list.
        if (hotSpot)
            sourceVertexes_[plane->Corner - vertexes_] =
                Y3DFloatVector4{-hotSpot[0], -hotSpot[1], 0, 0};
    } else if (ClassifyPrimitive(record->Kind) == Y3DPrimitiveClass::Polygon &&
               record->VertexCount == 4) {
        Y3DFloatVector4 corners[4];
        // The quad is laid out anew, so a null hot spot centres it here. The entries must still be
        // in the corner order of PlaceQuad: left top, right top, right bottom, left bottom.
        PlaceQuad(corners, image, rectangle, hotSpot);
        for (int i = 0; i < 4; ++i)
            sourceVertexes_[PolygonEntries(record)[i].Vertex - vertexes_] = corners[i];
    }
    return QOR_SUCCESS;
}

// ---- surface attributes

Y3DSurfaceAttribute* Y3DPolygonModel::RegisterAttribute(Y3DSurfaceAttribute* attribute) {
    // Numbers start at the count of surfaces and go up past names in use: with 2 surfaces, of
    // which one is already attr2, the new one is attr3.
    for (std::uint64_t n = Surfaces.GetCount();; ++n) {
        char text[32];
        std::snprintf(text, sizeof text, "attr%llu", static_cast<unsigned long long>(n));
        EWideString name(text);
        if (Surfaces.FindSurface(name.GetBuffer(), 0))
            continue;
        auto* entry = new (std::nothrow) Y3DSurfaceEntry{std::move(name), attribute};
        if (!entry || Surfaces.InsertEntry(entry)) {
            delete entry;
            // A failure frees the attribute, so the callers only pass the null on.
            qorHeapFree(nullptr, attribute, 0);
            return nullptr;
        }
        return attribute;
    }
}

namespace {

Y3DSurfaceAttribute* NewAttribute(std::uint32_t nShadingFlags, const Y3DSurfaceFactors& factors) {
    auto* attribute = static_cast<Y3DSurfaceAttribute*>(
        qorHeapAllocate(nullptr, sizeof(Y3DSurfaceAttribute), QOR_HEAP_ZERO_FILL));
    if (!attribute)
        return nullptr;
    attribute->nShadingFlags = nShadingFlags;
    attribute->nAmbient = factors.nAmbient;
    attribute->nDiffusion = factors.nDiffusion;
    attribute->nSpecular = factors.nSpecular;
    attribute->nSpecularSize = factors.nSpecularSize;
    attribute->nTransparency = factors.nTransparency;
    attribute->nDeepness = factors.nDeepness;
    attribute->nReflection = factors.nReflection;
    attribute->nRefraction = factors.nRefraction;
    return attribute;
}

} // namespace

Y3DSurfaceAttribute* Y3DPolygonModel::RegisterSurfaceAttribute(std::uint32_t rgbColorMul,
                                                               std::uint32_t rgbColorAdd,
                                                               std::uint32_t nShadingFlags,
                                                               const Y3DSurfaceFactors& factors) {
    // This flag is taken off whatever the caller passes, as no texture is set here;
    // RegisterTextureAttribute forces it on.
    Y3DSurfaceAttribute* attribute =
        NewAttribute(nShadingFlags & ~Y3D_SURFACE_FOUR_TEXTURES, factors);
    if (!attribute)
        return nullptr;
    attribute->rgbColorMul = rgbColorMul;
    attribute->rgbColorAdd = rgbColorAdd;
    return RegisterAttribute(attribute);
}

Y3DSurfaceAttribute* Y3DPolygonModel::RegisterTextureAttribute(DAVImageInfo* image,
                                                               std::uint32_t nShadingFlags,
                                                               const Y3DSurfaceFactors& factors) {
    Y3DSurfaceAttribute* attribute =
        NewAttribute(nShadingFlags | Y3D_SURFACE_FOUR_TEXTURES, factors);
    if (!attribute)
        return nullptr;
    attribute->Textures[0] = attribute->MipTextures[0] = image;
    attribute->rgbColorMul = 0xFFFFFF;
    return RegisterAttribute(attribute);
}

// ---- meshes

void Y3DPolygonModel::CalcGridMeshSize(Y3DGridMeshSize* size, int a, int b, std::uint32_t flags) {
    // 64-bit, since int products can overflow: a = b = 50000 has 5,000,000,000 faces.
    const std::int64_t qa = a, qb = b;
    *size = Y3DGridMeshSize{(qa + 1) * (qb + 1), 2 * qa * qb, 2 * qa, qa, qb};
    // Closing adds faces but no vertexes. With a = 4 and b = 3 an open grid has 20 vertexes and 24
    // faces, closed rows make it 30 faces, and closed columns as well 40. Columns come second
    // because they use the new FacesPerRow.
    if (flags & Y3D_MESH_CLOSE_ROWS) {
        size->QuadsPerRow = qa + 1;
        size->FacesPerRow = 2 * qa + 2;
        size->FaceCount = (2 * qa + 2) * qb;
    }
    if (flags & Y3D_MESH_CLOSE_COLUMNS) {
        size->Rows = qb + 1;
        size->FaceCount = (qb + 1) * size->FacesPerRow;
    }
    for (std::uint32_t pole : {Y3D_MESH_TOP_POLE, Y3D_MESH_BOTTOM_POLE}) {
        if (flags & pole) {
            // A pole replaces a row of a + 1 vertexes by one and the quads beside it by triangles.
            // The open grid of 4 by 3 with both poles has 12 vertexes and 16 faces.
            size->VertexCount -= qa;
            size->FaceCount -= size->FacesPerRow / 2;
        }
    }
}

// Grows both lists by n, then makes the record that refers to the new ends. The faces are left for
// the caller to write, which it must do before ModifyMesh can compute normals from them.
Y3DMeshPrimitive* Y3DPolygonModel::AddMesh(Y3DSurfaceAttribute* surface, std::int64_t n,
                                           std::int64_t faces, std::uint32_t flags,
                                           const Y3DMeshArrays& arrays) {
    const std::int64_t faceBytes = 8 + 16 * faces;
    const std::int64_t native = std::int64_t(sizeof(Y3DMeshPrimitive)) + 8 * n + faceBytes;
    // Checked in 64 bits before anything grows. 0x0FFFFFFF entries of 16 bytes come to 0xFFFFFFF0
    // bytes, which still fits 32 bits.
    if (n <= 0 || faces <= 0 || native >= kMaxMeshRecord ||
        std::int64_t{vertexCount_} + n > 0x0FFFFFFF || std::int64_t{normalCount_} + n > 0x0FFFFFFF)
        return nullptr;
    // Noted before the allocations change the counts; the pointers further down are taken after,
    // when the lists may have moved.
    const unsigned firstVertex = vertexCount_, firstNormal = normalCount_;
    if (AllocateVertexes(firstVertex + unsigned(n)) || AllocateNormals(firstNormal + unsigned(n)))
        return nullptr;
    auto* mesh = static_cast<Y3DMeshPrimitive*>(
        qorHeapAllocate(nullptr, unsigned(native), QOR_HEAP_ZERO_FILL));
    if (!mesh)
        return nullptr;
    std::uint32_t kind = Y3D_PRIMITIVE_MESH;
    if (arrays.Normals || (flags & Y3D_MESH_CALC_NORMALS))
        kind |= Y3D_PRIMITIVE_NORMALS;
    // Texture coordinates and colours share one pair per vertex, so a mesh has one or the other;
    // texture coordinates win when both are given.
    if (arrays.TextureCoordinates)
        kind |= Y3D_PRIMITIVE_TEXTURE;
    else if (arrays.ColorPairs)
        kind |= Y3D_PRIMITIVE_COLORS;
    mesh->Kind = kind;
    mesh->Surface = surface;
    mesh->VertexCount = std::uint32_t(n);
    // Counts 8 bytes, the pairs and the face section rather than the native header: 4 vertexes and
    // two triangles give 8 + 32 + 40 = 80.
    mesh->SizeWord = std::uint32_t(8 + 8 * n + faceBytes);
    mesh->FirstVertex = vertexes_ + firstVertex;
    mesh->FirstNormal = (kind & Y3D_PRIMITIVE_NORMALS) ? normals_ + firstNormal : nullptr;
    MeshFaces(mesh)[0] = std::uint32_t(faceBytes);
    MeshFaces(mesh)[1] = std::uint32_t(faces);
    return AppendPrimitive(mesh) ? nullptr : mesh;
}

QORRESULT Y3DPolygonModel::ModifyMesh(Y3DMeshPrimitive* mesh, std::int64_t n, std::uint32_t flags,
                                      const Y3DMeshArrays& arrays) {
    if (n <= 0)
        return QOR_FAILURE;
    const QORRESULT result = SetMeshData(mesh, n, arrays);
    if (result)
        return result;
    // Comes after the new vertexes are in place, and supplied normals take precedence. A mesh made
    // without normals is refused inside and still committed.
    if (!arrays.Normals && (flags & Y3D_MESH_CALC_NORMALS))
        CalcMeshNormals(mesh);
    CommitPrimitive(mesh);
    return QOR_SUCCESS;
}

Y3DMeshPrimitive* Y3DPolygonModel::AddGridMeshPrimitive(Y3DSurfaceAttribute* surface, int a, int b,
                                                        std::uint32_t flags,
                                                        const Y3DMeshArrays& arrays) {
    Y3DGridMeshSize size;
    const std::int64_t n = GridVertexes(a, b, flags, &size);
    Y3DMeshPrimitive* mesh = n ? AddMesh(surface, n, size.FaceCount, flags, arrays) : nullptr;
    if (!mesh)
        return nullptr;
    FaceWriter out(MeshFaces(mesh) + 2);
    WriteGridFaces(out, a, b, flags);
    ModifyMesh(mesh, n, flags, arrays);
    return mesh;
}

QORRESULT Y3DPolygonModel::ModifyGridMeshPrimitive(Y3DMeshPrimitive* mesh, int a, int b,
                                                   std::uint32_t flags,
                                                   const Y3DMeshArrays& arrays) {
    Y3DGridMeshSize size;
    // Faces are not rewritten, so a, b and flags should be those of the Add call. Only the vertex
    // count is compared, and 2 by 3 and 3 by 2 both have 12.
    return ModifyMesh(mesh, GridVertexes(a, b, flags, &size), flags, arrays);
}

Y3DMeshPrimitive* Y3DPolygonModel::AddTriangleStripPrimitive(Y3DSurfaceAttribute* surface, int t,
                                                             std::uint32_t flags,
                                                             const Y3DMeshArrays& arrays) {
    // The first triangle takes three vertexes and each further one adds one, so 3 triangles need
    // 5.
    const std::int64_t n = t < 1 ? 0 : std::int64_t{t} + 2;
    Y3DMeshPrimitive* mesh = n ? AddMesh(surface, n, t, flags, arrays) : nullptr;
    if (!mesh)
        return nullptr;
    FaceWriter out(MeshFaces(mesh) + 2);
    // Odd triangles swap their last two corners to keep the same winding: (0,1,2), (1,3,2),
    // (2,3,4).
    for (std::int64_t i = 0; i < t; ++i)
        (i % 2) ? out.Add(i, i + 2, i + 1) : out.Add(i, i + 1, i + 2);
    ModifyMesh(mesh, n, flags, arrays);
    return mesh;
}

QORRESULT Y3DPolygonModel::ModifyTriangleStripPrimitive(Y3DMeshPrimitive* mesh, int t,
                                                        std::uint32_t flags,
                                                        const Y3DMeshArrays& arrays) {
    return ModifyMesh(mesh, t < 1 ? 0 : std::int64_t{t} + 2, flags, arrays);
}

Y3DMeshPrimitive* Y3DPolygonModel::AddTriangleListPrimitive(Y3DSurfaceAttribute* surface, int t,
                                                            std::uint32_t flags,
                                                            const Y3DMeshArrays& arrays) {
    // No index is shared between triangles, so a computed normal is that of its one face, without
    // smoothing.
    const std::int64_t n = t < 1 ? 0 : 3 * std::int64_t{t};
    Y3DMeshPrimitive* mesh = n ? AddMesh(surface, n, t, flags, arrays) : nullptr;
    if (!mesh)
        return nullptr;
    FaceWriter out(MeshFaces(mesh) + 2);
    for (std::int64_t i = 0; i < t; ++i)
        out.Add(3 * i, 3 * i + 1, 3 * i + 2);
    ModifyMesh(mesh, n, flags, arrays);
    return mesh;
}

QORRESULT Y3DPolygonModel::ModifyTriangleListPrimitive(Y3DMeshPrimitive* mesh, int t,
                                                       std::uint32_t flags,
                                                       const Y3DMeshArrays& arrays) {
    return ModifyMesh(mesh, t < 1 ? 0 : 3 * std::int64_t{t}, flags, arrays);
}

QORRESULT Y3DPolygonModel::SetMeshData(Y3DPrimitive* record, std::int64_t n,
                                       const Y3DMeshArrays& arrays) {
    // The lists and the pair area were sized for the record's own count, so a larger n would write
    // past them.
    if (!record || ClassifyPrimitive(record->Kind) != Y3DPrimitiveClass::Mesh ||
        n != record->VertexCount)
        return QOR_FAILURE;
    auto* mesh = static_cast<Y3DMeshPrimitive*>(record);
    const std::size_t bytes = 16 * std::size_t(n);
    // A null array leaves what the mesh has, so vertexes alone can be replaced.
    if (arrays.Vertexes)
        std::memcpy(mesh->FirstVertex, arrays.Vertexes, bytes);
    if (arrays.Normals && (mesh->Kind & Y3D_PRIMITIVE_NORMALS))
        std::memcpy(mesh->FirstNormal, arrays.Normals, bytes);
    // The kind fixed when the mesh was made decides which array is read; the other is ignored.
    const void* pairs = (mesh->Kind & Y3D_PRIMITIVE_COLORS)
                            ? static_cast<const void*>(arrays.ColorPairs)
                            : static_cast<const void*>(arrays.TextureCoordinates);
    if (pairs)
        std::memcpy(MeshPairs(mesh), pairs, 8 * std::size_t(n));
    return QOR_SUCCESS;
}

// A mesh without normals has none to compute.
QORRESULT Y3DPolygonModel::CalcMeshNormals(Y3DPrimitive* record) {
    if (!record || ClassifyPrimitive(record->Kind) != Y3DPrimitiveClass::Mesh ||
        !(record->Kind & Y3D_PRIMITIVE_NORMALS))
        return QOR_FAILURE;
    auto* mesh = static_cast<Y3DMeshPrimitive*>(record);
    Y3DFloatVector4* normals = mesh->FirstNormal;
    std::memset(normals, 0, 16 * std::size_t{mesh->VertexCount});
    const std::uint32_t* section = MeshFaces(mesh);
    const std::uint32_t* face = section + 2;
    for (std::uint32_t f = 0; f < section[1]; ++f) {
        const std::uint32_t m = face[0];
        // Fewer than three corners span no plane; such a face adds nothing, but its length still
        // counts in the step to the next.
        if (m >= 3) {
            // Copies, because the subtraction works in place. The first three corners alone decide
            // the normal, whatever m is.
            Y3DFloatVector4 ab = mesh->FirstVertex[face[2]], ac = mesh->FirstVertex[face[3]];
            const Y3DFloatVector4& origin = mesh->FirstVertex[face[1]];
            y3d::SubtractVector(AsVector(&ab), AsVector(const_cast<Y3DFloatVector4*>(&origin)));
            y3d::SubtractVector(AsVector(&ac), AsVector(const_cast<Y3DFloatVector4*>(&origin)));
            y3d::CrossProduct(AsVector(&ab), AsVector(&ac));
            // Unit length before the sum makes each face count alike, whatever its area.
            y3d::NormalizeVector(AsVector(&ab));
            for (std::uint32_t k = 0; k < m; ++k)
                y3d::AddVector(AsVector(&normals[face[1 + k]]), AsVector(&ab));
        }
        face += 1 + m;
    }
    // The sum becomes a unit vector again: normals (0,0,1) and (1,0,0) at a shared vertex give
    // about (0.707, 0, 0.707).
    for (std::uint32_t i = 0; i < mesh->VertexCount; ++i)
        y3d::NormalizeVector(AsVector(&normals[i]));
    return QOR_SUCCESS;
}
