// An effect sprite in a script Window on an X screen (Xvfb when there is no display): every
// effect at several degrees shows exactly what the same draws made straight through the
// paint context (the render context for the 3-D pieces) give in a memory image; the tiles
// also equal pixman's repeating composite.
#include "../resource/ResourceTestSupport.h"
#include "../window/WindowTestSupport.h"
#include "codec/FrameOperations.h"
#include "image/DAVImageFormat.h"
#include "paint/PainterContext.h"
#include "render/RendererContext.h"
#include "render/VectorRoutines.h"
#include "script/library/sprite/ZUNSuperSprite.h"

#include <gtest/gtest.h>
#include <pixman.h>

#include <array>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace resourcetest {
namespace {

// The script in the test repeats these numbers as literals, so both have to be changed together.
// For each effect and degree the test sets the sprite up under the window lock, makes the same
// picture in a Reference with the matching ...Reference function, releases the lock and compares
// the screen with it. Those functions read positions, meshes and pieces from the sprite, so they
// check how the effect is drawn, not how its state was computed.
constexpr int kWidth = 160, kHeight = 100;
constexpr std::uint32_t kBack = 0x203040;
// Small enough for Pattern: 39 x 6 = 234 and 23 x 10 = 230 still fit into one colour byte.
constexpr std::int32_t kImageWidth = 40, kImageHeight = 24;
// The sprite's position in the client area; the reference draws add it themselves unless they
// start from the sprite's own draw record.
constexpr POINT kAt{20, 30};

// Gives each pixel its own colour: red grows with x, green with y, and blue mixes the two. Pixel
// (1, 2) is 0xFF06140D. A draw shifted by one pixel or turned the wrong way therefore differs.
// Larger images would carry red or green into the next channel.
std::uint32_t Pattern(std::int32_t x, std::int32_t y) {
    return 0xFF000000u | std::uint32_t(x * 6) << 16 | std::uint32_t(y * 10) << 8 |
           std::uint32_t((x * 3 + y * 5) & 0xFF);
}

// Prepare must return 0 before Draw may run. Any other result means this request is not drawn,
// which is no failure for the test.
void Draw(PainterContext* painter, const PaintRequest& request) {
    if (painter->PrepareDraw(painter, &request) == 0)
        painter->Draw(painter);
}

// The reference: a memory image of the client area in the back colour, drawn through a
// render context set up as the window's.
class Reference {
public:
    // Starts from the back colour the window has, and takes the window's projection so that the
    // 3-D pieces get the same perspective. The painter is set to smooth drawing, since turned or
    // warped pixels would otherwise differ from the window's.
    explicit Reference(const Y3DFloatVector& screen) {
        image_.CreateImage(0, kWidth, kHeight, 32, 0);
        FillImageBuffer(image_.GetImageInfo(), 0xFF000000u | kBack);
        context_ = CreateRendererContext();
        const ProjectionRecord projection{screen.x, screen.y, screen.z};
        rc::AttachDestination(context_, image_.GetImageInfo(), nullptr, nullptr, &projection);
        rc::SetRenderFlags(context_, 3);
        PainterContext* painter = rc::GetPainter(context_);
        painter->SetFlags(painter, PaintSmooth);
    }
    // Runs before the members are destroyed, so the context goes while the image it draws into
    // still exists.
    ~Reference() { rc::Destroy(context_); }
    RendererContext* Context() { return context_; }
    PainterContext* Painter() { return rc::GetPainter(context_); }
    DAVImageInfo* Image() { return image_.GetImageInfo(); }
    // Copies the pixels out in the form that SettledScreen compares.
    std::vector<std::uint32_t> Pixels() { return spritetest::PixelsOf(Image()); }

private:
    DAVImage image_;
    RendererContext* context_ = nullptr;
};

using ReferenceDraw = std::function<void(Reference&, ZUNSuperSprite&, std::int32_t)>;

// Lays whole copies of the image over the view and cuts each to it by hand, so no clipping in the
// painter is relied on.
void TileReference(Reference& out, ZUNSuperSprite& s, std::int32_t) {
    DAVImageInfo* image = s.GetImageInfo();
    const std::int32_t w = image->Width, h = image->Height;
    std::int32_t x0 = s.tileX, y0 = s.tileY;
    // Steps the origin back to 0 or below, so a tile covers the left and top edges. With tileX =
    // 21 and a width of 40, x0 becomes -19 and the tiles of a view 100 wide start at -19, 21 and
    // 61.
    while (x0 > 0)
        x0 -= w;
    while (y0 > 0)
        y0 -= h;
    for (std::int32_t y = y0; y < s.viewHeight; y += h)
        for (std::int32_t x = x0; x < s.viewWidth; x += w) {
            // A tile that starts before the view skips its hidden part: at x = -19 it is read from
            // column 19 and drawn at column 0.
            const std::int32_t sx = std::max(-x, 0), sy = std::max(-y, 0);
            const std::int32_t dx = std::max(x, 0), dy = std::max(y, 0);
            // Edges are included, hence the -1. For the tile at 61 in a view of 100 the right edge
            // is min(39, 0 + 100 - 61 - 1) = 38, so its 39 columns end at view column 99.
            const RECT part{sx, sy, std::min(w - 1, sx + s.viewWidth - dx - 1),
                            std::min(h - 1, sy + s.viewHeight - dy - 1)};
            PaintRequest request{};
            request.X = kAt.x + dx;
            request.Y = kAt.y + dy;
            request.Source = image;
            request.SourceRect = &part;
            Draw(out.Painter(), request);
        }
}

// The four filters are two choices: LIGHT and DARK add to the colours while WHITE and BLACK scale
// them, and BLACK and DARK use the negative degree.
void FilterReference(Reference& out, ZUNSuperSprite& s, std::int32_t d) {
    const bool add = s.effectType == ZUN_EFFECT_FILTER_LIGHT || s.effectType == ZUN_EFFECT_FILTER_DARK;
    const bool down = s.effectType == ZUN_EFFECT_FILTER_BLACK || s.effectType == ZUN_EFFECT_FILTER_DARK;
    std::uint8_t colour[256], alpha[256];
    MakeToneTable(colour, down ? -d : d, add ? ToneAdd : ToneScale);
    // A degree of 0 changes nothing, so the alpha stays as it is in the source.
    MakeToneTable(alpha, 0, ToneScale);
    // Extents hold a position and a size, unlike RECT, whose right and bottom edges are the last
    // pixels.
    const ImageExtent whole{0, 0, kImageWidth, kImageHeight}, at{kAt.x, kAt.y, kImageWidth, kImageHeight};
    DAVImageInfo from{}, to{};
    ASSERT_EQ(GetSubImageView(&from, s.GetImageInfo(), &whole), 0);
    // The view shares the pixels of the reference image, so writing through it draws at the
    // sprite's place without the painter.
    ASSERT_EQ(GetSubImageView(&to, out.Image(), &at), 0);
    ApplyToneTables(&to, &from, colour, colour, colour, alpha);
}

// Draws the image line by line, each shifted sideways along a sine wave.
void RasterReference(Reference& out, ZUNSuperSprite& s, std::int32_t d) {
    // The swing grows with the degree up to 256 and then stays: a width of 6 gives 3 at 128 and 6
    // at both 256 and 600.
    const double amplitude = d < 256 ? s.shakingWidth * d / 256.0 : s.shakingWidth;
    for (std::int32_t y = 0; y < kImageHeight; ++y) {
        // The first term moves the wave on by half a period every meshSize rows, and the second
        // moves it with the degree. For row 0 at degree 128 and frequency 3 the angle is 1.5 pi,
        // so the row goes 3 pixels to the left.
        const double angle = y * 3.14159265 / s.meshSize + s.frequency * 3.14159265 * d / 256.0;
        const RECT row{0, y, kImageWidth - 1, y};
        PaintRequest request{};
        request.X = kAt.x + std::int32_t(std::lround(std::sin(angle) * amplitude));
        request.Y = kAt.y + y;
        request.Source = s.GetImageInfo();
        request.SourceRect = &row;
        // Fades with the square of the degree, 64 at 128, and is capped at 256, which degrees
        // above 256 would otherwise pass.
        request.Transparency = (s.effectFlags & 1) ? std::uint32_t(std::min(d * d / 256, 256)) : 0;
        Draw(out.Painter(), request);
    }
}

// Draws the warped mesh as separate triangles, each an affine copy of the image cut to the
// triangle. The points come from the sprite's own meshes, so the sprite must already be at the
// degree that is being compared.
void MeshReference(Reference& out, ZUNSuperSprite& s, std::int32_t) {
    const SpriteDrawRecord& own = s.GetDrawRecord();
    // A matrix of the sprite's own would have to be combined with those of the triangles, which is
    // not done here.
    ASSERT_EQ(own.Matrix, nullptr);
    // With the fixed-position flag the record's X and Y are in 1/65536 of a pixel; they are
    // brought back to pixels for the float arithmetic.
    const float scale = (own.Flags & PaintFixedPosition) ? 65536.0f : 1.0f;
    const float ox = float(own.X) / scale, oy = float(own.Y) / scale;
    const float* S = s.sourceMesh.data();
    const float* D = s.currentMesh.data();
    // Index of the first of a point's two floats. meshColumns counts points, not cells: with 6 of
    // them, row 1, column 2 starts at (6 + 2) x 2 = 16.
    const auto at = [&](std::int32_t r, std::int32_t c) { return std::size_t(r * s.meshColumns + c) * 2; };
    // Starts at 1 and looks back, so each cell is visited once. Its two triangles share the
    // diagonal from top right to bottom left; cutting along the other one would give different
    // pixels inside a warped cell.
    for (std::int32_t r = 1; r < s.meshRows; ++r)
        for (std::int32_t c = 1; c < s.meshColumns; ++c)
            for (const std::array<std::size_t, 3>& corners :
                 {std::array<std::size_t, 3>{at(r - 1, c - 1), at(r - 1, c), at(r, c - 1)},
                  std::array<std::size_t, 3>{at(r, c), at(r - 1, c), at(r, c - 1)}}) {
                float source[6], target[6], matrix[4], offset[2];
                for (int k = 0; k < 3; ++k) {
                    source[2 * k] = S[corners[k]];
                    source[2 * k + 1] = S[corners[k] + 1];
                    // The mesh is relative to the sprite, so the targets are moved to its place in
                    // the window, while the source points stay in image coordinates.
                    target[2 * k] = D[corners[k]] + ox;
                    target[2 * k + 1] = D[corners[k] + 1] + oy;
                }
                // No transform can be made for such a triangle, so nothing is drawn for it.
                if (MakeTriangleTransform(matrix, offset, target, source) != 0)
                    continue;
                // Starts as a copy of the sprite's record, so transparency and the other draw
                // settings carry over; the fields below replace what belongs to the triangle.
                PaintRequest request = own;
                request.Flags |= PaintFixedPosition | PaintPolygon;
                request.Source = s.GetImageInfo();
                request.Matrix = matrix;
                // The flag set above makes the painter read X and Y in 1/65536 of a pixel: an
                // offset of 20.5 becomes 1343488.
                request.X = std::int32_t(std::lround(offset[0] * 65536.0));
                request.Y = std::int32_t(std::lround(offset[1] * 65536.0));
                request.VertexCount = 3;
                // The target corners also cut the draw to the triangle, so the two halves of a
                // cell don't paint over each other.
                request.Vertices = target;
                Draw(out.Painter(), request);
            }
}

// Mixes two of five ever smoother copies in a work image, then draws that with the sprite's own
// record.
void ShadingReference(Reference& out, ZUNSuperSprite& s, std::int32_t d) {
    DAVImage levels[5], work;
    for (DAVImage& level : levels)
        level.CreateImage(0, kImageWidth, kImageHeight, 32, 0);
    work.CreateImage(0, kImageWidth, kImageHeight, 32, 0);
    CopyFrame(levels[0].GetImageInfo(), s.GetImageInfo());
    // Each level starts with a smoothing pass from the level before and adds 15 passes in place,
    // so level 1 has 16 passes and level 4 has 64. The order matters, since a level needs the
    // finished one before it.
    for (int i = 1; i < 5; ++i) {
        SmoothFrameBlocks(levels[i].GetImageInfo(), levels[i - 1].GetImageInfo(), nullptr);
        for (int pass = 1; pass < 16; ++pass)
            SmoothFrameBlocks(levels[i].GetImageInfo(), nullptr, nullptr);
    }
    // Degree 128 gives index 2 with fraction 0, which is level 2 alone. 255 gives index 3 with
    // fraction 63 x 256 / 63 = 256, which is level 4 alone. Clamping 256 to 255 keeps index + 1
    // within the five levels.
    const std::int32_t u = std::clamp(d, 0, 255), index = u / 64, fraction = (u % 64) * 256 / 63;
    PainterContext* painter = CreatePainterContext();
    painter->AttachDestination(painter, work.GetImageInfo(), nullptr, nullptr);
    PaintRequest lower{};
    lower.Source = levels[index].GetImageInfo();
    Draw(painter, lower);
    PaintRequest upper{};
    upper.Flags = 0x88000000u;
    upper.Source = levels[index + 1].GetImageInfo();
    // Transparency runs opposite to the fraction: at fraction 0 the upper level is invisible, and
    // at 256 it covers the lower one.
    upper.Transparency = std::uint32_t(256 - fraction);
    Draw(painter, upper);
    if (s.effectType == ZUN_EFFECT_SHADING_LIGHT) {
        const RECT whole{0, 0, kImageWidth - 1, kImageHeight - 1};
        // White is laid over the smoothed image with a transparency of 256 - d x d / 256: 192 at
        // degree 128 and 0 at 256, where the picture is all white. This uses the unclamped degree;
        // with 255 the result would stop at 2.
        if (painter->PrepareRectangle(painter, &whole, 0xFFFFFF,
                                      std::uint32_t(std::clamp(256 - d * d / 256, 0, 256)), 1) == 0)
            painter->FillShape(painter);
    }
    painter->Destroy(painter);
    // Position and flags come from the sprite's record and only the source is exchanged, so the
    // work image lands where the sprite stands.
    PaintRequest request = s.GetDrawRecord();
    request.Source = work.GetImageInfo();
    Draw(out.Painter(), request);
}

// Draws the pieces in the order of the sprite's list, which matters where they overlap. Each piece
// has its own small image.
void Smash2DReference(Reference& out, ZUNSuperSprite& s, std::int32_t d) {
    for (unsigned i = 0; i < s.particles.GetCount(); ++i) {
        ZUNSuperSprite::ESmashParticle* piece = s.particles.GetAt(i);
        float matrix[4];
        // Passed to the transform by a non-const pointer and read again for the request, so the
        // request has to be filled after that call.
        POINT at{std::int32_t(std::lround(piece->x)), std::int32_t(std::lround(piece->y))};
        const POINT centre{piece->hx, piece->hy};
        ASSERT_EQ(MakeAffineTransform(matrix, &at, &centre, 1, 1, piece->angleZ, 90, 0), 0);
        ESpriteParam param;
        s.GetParameter(&param);
        PaintRequest request{};
        // The flags for fixed position and polygon are taken out because X and Y are whole pixels
        // here and the request has no vertices.
        request.Flags = param.nFlags & ~(SpriteWithheldFlags | PaintFixedPosition | PaintPolygon);
        request.X = at.x;
        request.Y = at.y;
        request.Source = piece->own.GetImageInfo();
        // The same square curve as the raster fade: 16 at degree 64, 64 at 128 and 256, fully
        // invisible, at 256.
        request.Transparency = std::uint32_t(std::min(d * d / 256, 256));
        request.Matrix = matrix;
        Draw(out.Painter(), request);
    }
}

void Smash3DReference(Reference& out, ZUNSuperSprite& s, std::int32_t d) {
    for (unsigned i = 0; i < s.particles.GetCount(); ++i) {
        ZUNSuperSprite::ESmashParticle* piece = s.particles.GetAt(i);
        Y3DFloatMatrix turn;
        turn.SetIdentity();
        // The pieces keep their angles in degrees; the sine and cosine below need radians.
        const float z = piece->angleZ * 0.017453292519943295f, x = piece->angleX * 0.017453292519943295f,
                    y = piece->angleY * 0.017453292519943295f;
        // Turns about Z, then X, then Y. Rotations don't commute, so another order would tilt the
        // piece differently.
        y3d::RevolveOnZ(&turn, std::sin(z), std::cos(z));
        y3d::RevolveOnX(&turn, std::sin(x), std::cos(x));
        y3d::RevolveOnY(&turn, std::sin(y), std::cos(y));
        ESpriteParam param;
        s.GetParameter(&param);
        ImmediatePolygon quad{};
        // Of the sprite's flags only the depth flag is passed on; image mode is added so that the
        // quad is textured.
        quad.Flags = (param.nFlags & ImmediateDepth) | ImmediateImageMode;
        quad.Transparency = std::uint32_t(std::min(d * d / 256, 256));
        quad.ColourMul = param.rgbLightColor;
        quad.ColourAdd = param.rgbDimColor;
        quad.Textures[0] = piece->own.GetImageInfo();
        // The focal distance is added to the depth, so a piece at z = 0 stands on the plane where
        // the projection neither enlarges nor shrinks it.
        quad.Position = {piece->x, piece->y, piece->z + rc::GetProjection(out.Context())->Focal};
        quad.HotSpot[0] = float(piece->hx);
        quad.HotSpot[1] = float(piece->hy);
        // The polygon points at the local matrix, so it has to be drawn before this pass of the
        // loop ends.
        quad.Matrix = &turn;
        if (rc::SetUpPolygon(out.Context(), &quad) == 0)
            rc::DrawPrimitive(out.Context());
    }
}

class SuperSpriteGui : public windowtest::WindowTest {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so it may count on a display.
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
    }
};

TEST_F(SuperSpriteGui, EveryEffectShowsItsReferenceDrawsOnScreen) {
    // The back colour 2109504 is 0x203040, the same as kBack. Window size, sprite size and
    // position repeat the constants at the top.
    ASSERT_EQ(Run(u"Window root\n"
                  u"SuperSprite s\n"
                  u"root.InitWindowPosition(140, 100)\n"
                  u"opened = root.CreateDisplay(\"effects\", 0, 160, 100)\n"
                  u"root.SetBackColor(2109504, 1)\n"
                  u"root.UpdateRect()\n"
                  u"created = s.CreateSprite(0, 40, 24)\n"
                  u"s.MovePosition(20, 30)\n"
                  u"s.SetVisible(1)\n"
                  u"root.AddSprite(0, s)\n",
                  {u"opened", u"created"}),
              "");
    ASSERT_EQ(Integer(u"opened"), 0);
    ASSERT_EQ(Integer(u"created"), 0);
    ZUNWindow* root = Window(u"root");
    ASSERT_NE(root, nullptr);
    HWND handle = windowtest::HandleOf(*root);
    ASSERT_NE(handle, nullptr);
    auto* sprite = DynamicCastToSuperSprite(ZUNReference::Follow(Global(u"s")));
    ASSERT_NE(sprite, nullptr);
    // The window may draw at any time, so the lock is held until the pattern is complete and
    // marked for redraw.
    root->LockWindow(INFINITE);
    for (std::int32_t y = 0; y < kImageHeight; ++y)
        for (std::int32_t x = 0; x < kImageWidth; ++x)
            SetImagePixel(sprite->GetImageInfo(), x, y, Pattern(x, y));
    // Nothing repaints the image under the pattern.
    sprite->EnableBackColor(false);
    sprite->ESprite::UpdateRect(nullptr);
    root->UnlockWindow();

    struct Case {
        const char* name;
        ZUNEffectParamRecord record;
        std::vector<std::int32_t> degrees;
        ReferenceDraw reference;
    };
    // Builds a record with the fields not named here at zero. Effects without settings of their
    // own pass nullptr, which is an empty function and is not called.
    const auto record = [](std::int32_t type, std::function<void(ZUNEffectParamRecord&)> fill) {
        ZUNEffectParamRecord r{};
        r.type = type;
        r.alphaRange = 1;
        r.milliSecPerDegree = 1000;
        if (fill)
            fill(r);
        return r;
    };
    // Pieces fade out completely at 256.
    const std::vector<std::int32_t> plain = {0, 128, 256}, periodic = {0, 128, 256, 600},
                                    smash = {0, 64, 128}, shading = {0, 128, 255, 256};
    // The tile case has to stay first, since the pixman comparison at the end takes cases[0]. The
    // degree lists differ on purpose: the periodic ones go on to 600, past the point where the
    // swing stops growing, and shading tests both sides of its clamp at 255.
    const std::vector<Case> cases = {
        {"TileImage", record(ZUN_EFFECT_TILE_IMAGE, [](auto& r) {
             // The view is larger than the 40x24 image in both directions, so tiles repeat, and
             // the two speeds have opposite signs, so both ways of moving the origin are used.
             r.viewWidth = 100;
             r.viewHeight = 50;
             r.interval = 10;
             r.speedX = 7;
             r.speedY = -5;
         }), {0}, &TileReference},
        {"FilterWhite", record(ZUN_EFFECT_FILTER_WHITE, nullptr), plain, &FilterReference},
        {"FilterLight", record(ZUN_EFFECT_FILTER_LIGHT, nullptr), plain, &FilterReference},
        {"FilterBlack", record(ZUN_EFFECT_FILTER_BLACK, nullptr), plain, &FilterReference},
        {"FilterDark", record(ZUN_EFFECT_FILTER_DARK, nullptr), plain, &FilterReference},
        {"RasterScroll", record(ZUN_EFFECT_RASTER_SCROLL, [](auto& r) {
             r.shakingWidth = 6;
             r.meshSize = 5;
             r.frequency = 3;
         }), periodic, &RasterReference},
        {"WaveCircle", record(ZUN_EFFECT_WAVE_CIRCLE, [](auto& r) {
             r.shakingWidth = 3;
             r.meshSize = 8;
             r.frequency = 3;
         }), periodic, &MeshReference},
        {"Shimmer", record(ZUN_EFFECT_SHIMMER, [](auto& r) {
             r.shakingWidth = 2;
             r.meshSize = 8;
             r.frequency = 2;
         }), periodic, &MeshReference},
        {"ShadingOff", record(ZUN_EFFECT_SHADING_OFF, nullptr), shading, &ShadingReference},
        {"ShadingLight", record(ZUN_EFFECT_SHADING_LIGHT, nullptr), shading, &ShadingReference},
        {"SmashParticle2D", record(ZUN_EFFECT_SMASH_2D, [](auto& r) {
             r.meshSize = 8;
             r.smashPower = 30;
             r.revSpeed[2] = 45;
         }), smash, &Smash2DReference},
        {"SmashParticle3D", record(ZUN_EFFECT_SMASH_3D, [](auto& r) {
             r.meshSize = 8;
             r.smashPower = 30;
             r.revSpeed[2] = 45;
             r.revSpeed[0] = 30;
         }), smash, &Smash3DReference},
    };
    const Y3DFloatVector screen = *root->GetScreenPosition();
    for (const Case& c : cases) {
        for (std::int32_t degree : c.degrees) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << degree);
            // Held until the reference is drawn, so the window's timer can't change the sprite
            // between setting the degree and reading its state.
            root->LockWindow(INFINITE);
            sprite->ApplyEffectParameter(c.record);
            if (c.record.type == ZUN_EFFECT_TILE_IMAGE) {
                // 30 is three intervals of 10, so the tiles have left their starting place.
                sprite->AdvanceTime(30);
                sprite->interval = 0; // the window's timer steps it no further
            }
            // Only what the sprite invalidates itself is redrawn.
            sprite->SetSpriteTransparency(degree);
            // Made after the degree is set, because the reference functions read the mesh and the
            // pieces as they are at that degree.
            Reference expected(screen);
            c.reference(expected, *sprite, degree);
            root->UnlockWindow();
            const std::vector<std::uint32_t> pixels = expected.Pixels();
            // A picture of one colour would match an empty window and prove nothing.
            ASSERT_GT(std::set<std::uint32_t>(pixels.begin(), pixels.end()).size(), 1u);
            // Compared with the lock released, as the window needs it to paint what is expected
            // here.
            EXPECT_EQ(spritetest::SettledScreen(handle, kWidth, kHeight, pixels), pixels);
        }
    }

    // A mesh warp of three key frames shows each frame at its degree.
    std::vector<float> frames;
    // Each frame is one cell of four points, x then y. Three corners stay at the image's own
    // corners, and the fourth goes from (40, 24) to (48, 28) and (56, 32). The degrees 0, 128 and
    // 256 fall exactly on the three frames.
    for (int frame = 0; frame < 3; ++frame)
        for (float p : {0.0f, 0.0f, 40.0f, 0.0f, 0.0f, 24.0f, 40.0f + 8 * frame, 24.0f + 4 * frame})
            frames.push_back(p);
    for (std::int32_t degree : plain) {
        SCOPED_TRACE(testing::Message() << "MeshWarp at " << degree);
        root->LockWindow(INFINITE);
        sprite->SetMeshWarpPoints(frames.data(), 3, 1, 1, nullptr);
        sprite->SetSpriteTransparency(degree);
        Reference expected(screen);
        // With a mesh of 1 by 1 cells this draws two triangles, of which only the lower right one
        // is warped.
        MeshReference(expected, *sprite, degree);
        root->UnlockWindow();
        const std::vector<std::uint32_t> pixels = expected.Pixels();
        EXPECT_EQ(spritetest::SettledScreen(handle, kWidth, kHeight, pixels), pixels);
    }

    // The tiles are a repeating pattern of the image over the view: pixman's composite.
    root->LockWindow(INFINITE);
    sprite->ApplyEffectParameter(cases[0].record);
    sprite->AdvanceTime(30);
    sprite->interval = 0;
    // Redraws the whole window, so nothing remains of the warped image outside the tiled view.
    root->UpdateRect(nullptr);
    // Read under the lock; the composite below runs after it is released.
    const std::int32_t tileX = sprite->tileX, tileY = sprite->tileY;
    std::vector<std::uint32_t> expected(std::size_t(kWidth) * kHeight, kBack);
    std::vector<std::uint32_t> source(std::size_t(kImageWidth) * kImageHeight);
    // The source is computed from Pattern and not read from the sprite, so this comparison does
    // not depend on the sprite's image.
    for (std::int32_t y = 0; y < kImageHeight; ++y)
        for (std::int32_t x = 0; x < kImageWidth; ++x)
            source[std::size_t(y) * kImageWidth + std::size_t(x)] = Pattern(x, y);
    root->UnlockWindow();
    pixman_image_t* from = pixman_image_create_bits(PIXMAN_x8r8g8b8, kImageWidth, kImageHeight,
                                                    source.data(), kImageWidth * 4);
    pixman_image_t* to = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, expected.data(),
                                                  kWidth * 4);
    pixman_image_set_repeat(from, PIXMAN_REPEAT_NORMAL);
    // The source origin is the negative tile offset, so image column 0 lands tileX pixels into the
    // view, and the repeat fills both sides. The size 100 by 50 is the view from the tile case.
    pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, -tileX, -tileY, 0, 0, kAt.x, kAt.y,
                             100, 50);
    // The images were made over the two vectors, so the pixels in expected remain after the images
    // are released.
    pixman_image_unref(from);
    pixman_image_unref(to);
    // The format leaves the top byte unused, and the pattern's 0xFF may have been copied into it.
    // It is cleared so that all pixels have the plain form of kBack.
    for (std::uint32_t& pixel : expected)
        pixel &= 0xFFFFFF;
    EXPECT_EQ(spritetest::SettledScreen(handle, kWidth, kHeight, expected), expected);
}

} // namespace
} // namespace resourcetest
