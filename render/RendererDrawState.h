// The drawing set-up of the render context: what SetUpPrimitive, SetUpPolygon and DrawMesh
// leave for the span drivers and stages of the primitive being drawn, the texture fetch
// state, and the immediate polygon record of SetUpPolygon.
#pragma once

#include "codec/DAVImageRecord.h"
#include "paint/PainterContext.h"
#include "render/Y3DMatrix.h"
#include "render/Y3DPolygonModel.h"

#include <cstdint>

struct RendererContext;
struct RenderPrimitive;
struct TextureFrame;

// One attached texture: rows, size and the masks of wrapped addressing.
struct TextureState {
    std::uint8_t** Rows; // null: no texture
    std::int32_t Width, Height;
    std::uint32_t WidthMask, HeightMask;
};

struct RendererDrawState {
    RenderPrimitive* Mesh;
    std::int32_t MeshDrawCode;
    std::uint32_t MeshTextureLevel;
    float TextureScale; // of a mesh's texture coordinates: 1 / 2^level
    std::int32_t PolygonIndex;
    float PolygonPlane[4];
    std::int32_t SecondWeight; // 0..256
    TextureState Textures[2];
    // The per-face arrays of DrawMesh: a block of the context's heap that only grows.
    void* FaceBlock;
    void* FaceArrays;
    std::uint64_t FaceArrayBytes;
    // A mesh's vertexes projected once a draw (faces share them): a block that only grows.
    void* ScreenBlock;
    float* MeshScreen;
    std::uint64_t MeshScreenBytes;
    Y3DSurfaceAttribute ImmediateSurface;
    // The painter's job of a sprite, and the matrix it points at.
    PaintRequest SpriteJob;
    float SpriteMatrix[4];
};

// Flags of an immediate polygon.
constexpr std::uint32_t ImmediateDepth = 0x04;
constexpr std::uint32_t ImmediateImageMode = 0x10;
constexpr std::uint32_t ImmediateFocalDepth = 0x20;
constexpr std::uint32_t ImmediateCentred = 0x40;
constexpr std::uint32_t ImmediateShadingBits = 0x700;

// A polygon given without a model: plain (vertexes) or an image placed in space.
struct ImmediatePolygon {
    std::uint32_t Flags;
    std::uint32_t Transparency; // 0..256
    std::uint32_t ColourMul, ColourAdd;
    DAVImageInfo* Textures[2];
    std::uint32_t RenderWords[2];
    // Plain mode.
    std::int32_t VertexCount;
    const Y3DFloatVector4* Vertexes;
    const float* TextureCoordinates; // two a vertex, or null
    const std::uint32_t* Colours;    // two a vertex, or null
    // Image mode.
    Y3DFloatVector Position;
    float HotSpot[2];
    std::int32_t PointCount;
    const float* Points;
    const std::uint32_t* PointColours;
    const Y3DFloatMatrix* Matrix;
};

// Results of the set-up steps.
constexpr std::int32_t SetUpBadTexture = 3;
constexpr std::int32_t SetUpBadFrame = 6;

// Views of the destination and depth image, and the fetch state of the given textures;
// SetUpBadTexture when one is not a 32-bit image buffer.
std::int32_t AttachTextures(RendererContext* context, const Y3DSurfaceAttribute* surface,
                            DAVImageInfo* first, DAVImageInfo* second);
// The gradients of depth (and texture coordinates) over the span list's rows.
void SetUpDepthGradients(RendererContext* context, const float* plane);
std::int32_t SetUpTextureGradients(RendererContext* context, const TextureFrame& frame);

// The routine slot 21 holds for a mesh; answers 0.
std::int32_t DrawMesh(RendererContext* context);
