// The OpenGL view's arithmetic and bookkeeping, which need no OpenGL: its geometry, the
// choice of the direct path, the eye copies and the pixel-format request. Windows here are
// on the offscreen platform without a display, where no OpenGL context is made.
#include "image/ImageBufferPtr.h"
#include "StereoPairTestSupport.h"
#include "host/user.h"
#include "display/EOpenGLQuadBufferView.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

// A 32-bit picture with row 0 on top (negative pitch), pixel (x, y) = colour(x, y).
imagetest::BufferPtr Picture(int width, int height,
                             const std::function<std::uint32_t(int, int)>& colour) {
    // The flip comes before the drawing so that y = 0 in the loop lands on the top row.
    imagetest::BufferPtr picture = imagetest::Create(ImageKindRGB, width, height, 32);
    FlipImageBufferVertically(picture.get());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            SetImagePixel(picture.get(), x, y, colour(x, y));
    return picture;
}

// Packs a pixel's origin into its colour: eye + 1 in bits 16 to 23, x in bits 8 to 15, y in the
// low byte, under an opaque alpha. Pattern(1, 3, 2) is 0xFF020302. Both x and y must stay below
// 256, or they run into the next field.
std::uint32_t Pattern(int eye, int x, int y) {
    return 0xFF000000u | (eye + 1) << 16 | x << 8 | y;
}

// Eye 0 becomes the pair's first picture and descriptor, eye 1 the second, so a swapped pair shows
// up in bits 16 to 23.
imagetest::Pair PatternPair(int width, int height) {
    return imagetest::Pair(Picture(width, height, [](int x, int y) { return Pattern(0, x, y); }),
                           Picture(width, height, [](int x, int y) { return Pattern(1, x, y); }));
}

// A class name can be registered once per process, so the static initialiser does it on the first
// call and later calls reuse its result.
HWND MakeWindow() {
    static const bool registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.lpszClassName = "OpenGLViewTest";
        return RegisterClassA(&windowClass) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowExA(0, "OpenGLViewTest", "", WS_POPUP, 0, 0, 40, 30, nullptr, nullptr,
                           nullptr, nullptr);
}

// The cast is unchecked, so the table must come from CreateOpenGLQuadBufferView.
EOpenGLQuadBufferView* ViewOf(IDovrelTable* table) {
    return static_cast<EOpenGLQuadBufferView*>(IDovrel::GetTable(table));
}

// Owns the reference that creation returns and releases it at the end of the scope, so it must not
// be copied. The arrow reaches the class's own methods, while calls through the interface go by
// way of table.
struct ViewPtr {
    IDovrelTable* table = CreateOpenGLQuadBufferView();
    ~ViewPtr() { table->Release(table); }
    EOpenGLQuadBufferView* operator->() const { return ViewOf(table); }
};

} // namespace

// The origin is the client's centre with y pointing up, while destinations are given from the top
// left with y pointing down. The expected values thus follow x0 = x - cw / 2 and y1 = ch / 2 - y,
// with the other corner a width or height away.
TEST(OpenGLQuadBufferView, GeometryPutsOneUnitOnAPixelAroundTheClientCentre) {
    struct Case {
        int cw, ch;
        bool destination;
        int x, y, w, h;
        OpenGLViewGeometry expected;
    };
    // Worked for the 300 x 500 client: x0 = 0 - 150 = -150, y1 = 250 - 137 = 113 and y0 = 113 -
    // 225 = -112. The raster position equals the lower-left corner, and eyeZ is half the client
    // height.
    const Case cases[] = {
        // Without a destination: the client's lower-left corner, the whole client.
        {640, 480, false, 0, 0, 0, 0, {640.0f / 480.0f, 240, -320, -240, -320, -240, 320, 240}},
        // A stretched pair, height fitted; then width fitted.
        {1000, 500, true, 167, 0, 666, 500, {2, 250, -333, -250, -333, -250, 333, 250}},
        {300, 500, true, 0, 137, 300, 225, {0.6f, 250, -150, -112, -150, -112, 150, 113}},
        // Odd sizes give halves; a picture larger than the client starts outside it.
        {641,
         481,
         true,
         -60,
         -70,
         320,
         240,
         {641.0f / 481.0f, 240.5f, -380.5f, 70.5f, -380.5f, 70.5f, -60.5f, 310.5f}},
        // A client of no height keeps the aspect finite.
        {100, 0, true, 0, 0, 10, 10, {1, 0, -50, -10, -50, -10, -40, 0}},
    };
    for (const Case& c : cases) {
        const OpenGLViewGeometry g =
            ComputeOpenGLViewGeometry(c.cw, c.ch, c.destination, c.x, c.y, c.w, c.h);
        SCOPED_TRACE(testing::Message() << c.cw << "x" << c.ch << " at " << c.x << "," << c.y);
        EXPECT_FLOAT_EQ(g.aspect, c.expected.aspect);
        EXPECT_FLOAT_EQ(g.eyeZ, c.expected.eyeZ);
        EXPECT_FLOAT_EQ(g.rasterX, c.expected.rasterX);
        EXPECT_FLOAT_EQ(g.rasterY, c.expected.rasterY);
        EXPECT_FLOAT_EQ(g.x0, c.expected.x0);
        EXPECT_FLOAT_EQ(g.y0, c.expected.y0);
        EXPECT_FLOAT_EQ(g.x1, c.expected.x1);
        EXPECT_FLOAT_EQ(g.y1, c.expected.y1);
    }
}

// A direct frame skips the eye copies, so it has to match the eyes' memory layout exactly: 4 x 3
// pixels of 32 bits, with a pitch of -16.
TEST(OpenGLQuadBufferView, OnlyWholeUpwardFramesOfTheEyeSizeAreDrawnDirectly) {
    ViewPtr view;
    ASSERT_EQ(view->SetSourceView(0, 0, 4, 3, 2), 0);
    struct Case {
        const char* what;
        std::function<void(StereoImageDesc&)> change;
        std::uint32_t flags = 3;
        int x = 0;
        int count = 2;
        bool direct;
    };
    // Rows are filled by position: text, change, flags, x, descriptor count, answer. The first row
    // is the plain direct frame, and the rows that answer false depart from it in one respect.
    const Case cases[] = {
        {"rows upwards, pitch -4 x width", [](StereoImageDesc&) {}, 3, 0, 2, true},
        {"one descriptor for both eyes", [](StereoImageDesc&) {}, 3, 0, 1, true},
        {"the whole picture as source", [](StereoImageDesc& d) { d.Flags |= 2; }, 3, 0, 2, true},
        {"not the whole frame", [](StereoImageDesc&) {}, 1, 0, 2, false},
        {"copied by the viewer", [](StereoImageDesc&) {}, 0, 0, 2, false},
        {"placed off the origin", [](StereoImageDesc&) {}, 3, 1, 2, false},
        {"rows downwards",
         [](StereoImageDesc& d) {
             // Moves the start by 2 * -16 = -32 to the other end of the same memory, then turns
             // the pitch to +16. The pixels stay within the buffer and just the row direction
             // differs.
             d.Pixels += (d.Height - 1) * d.Pitch;
             d.Pitch = -d.Pitch;
         },
         3, 0, 2, false},
        {"24-bit pixels", [](StereoImageDesc& d) { d.BitsPerPixel = 24; }, 3, 0, 2, false},
        {"padded rows", [](StereoImageDesc& d) { d.Pitch -= 4; }, 3, 0, 2, false},
        {"a part of the picture",
         [](StereoImageDesc& d) {
             // Bit 2 makes the source rectangle count. Its width of 3 out of 4 is what rules the
             // frame out, since the same bit with the whole picture passes above.
             d.Flags |= 2;
             d.SourceWidth = 3;
         },
         3, 0, 2, false},
        {"another size", [](StereoImageDesc& d) { d.Height = 2; }, 3, 0, 2, false},
        {"no pixels", [](StereoImageDesc& d) { d.Flags &= ~1u; }, 3, 0, 2, false},
        {"a null pixel pointer", [](StereoImageDesc& d) { d.Pixels = nullptr; }, 3, 0, 2, false},
    };
    for (const Case& c : cases) {
        // A new pair for each case, because the change edits the descriptors in place.
        imagetest::Pair pair = PatternPair(4, 3);
        pair.desc[0].Flags &= ~2u; // no source rectangle unless a case sets one
        pair.desc[1].Flags &= ~2u;
        // Changes the last descriptor in use. With a count of 2 that is the second one, so a check
        // that looked at descriptor 0 alone would fail here.
        c.change(pair.desc[c.count - 1]);
        EXPECT_EQ(view->IsDirectFrame(c.flags, c.x, 0, pair.pointers, c.count), c.direct) << c.what;
    }
}

// Flags 0 take the copying path, which converts the descriptors into eye images held by the view.
// The steps build on each other: later checks rely on what earlier draws left in the eyes.
TEST(OpenGLQuadBufferView, CopiedEyesKeepTheirRowsUpwardsAndOneDescriptorFillsBoth) {
    ViewPtr view;
    ASSERT_EQ(view->SetSourceView(0, 0, 4, 3, 2), 0);
    const DAVImageInfo* eye0 = view->GetEyeImage(0);
    EXPECT_EQ(eye0->InfoSize, 48u);
    EXPECT_EQ(eye0->Format, 0x4000001u);
    EXPECT_EQ(eye0->BitsPerPixel, 32u);
    // The pitch is 4 pixels * 4 bytes = 16 and positive, so the bottom row comes first; three such
    // rows give the 48 bytes of ImageSize.
    EXPECT_EQ(eye0->Pitch, 16);
    EXPECT_EQ(eye0->ImageSize, 48);

    imagetest::Pair pair = PatternPair(4, 3);
    IDovrelTable* t = view.table;
    ASSERT_EQ(t->DrawBuffer(t, 0, 0, 0, pair.pointers, 2), 0);
    // The source counts rows from the top and the eye image from the bottom, so source row 0 is
    // read back at row 2. The mask leaves the alpha byte out of the comparison.
    for (int eye = 0; eye < 2; ++eye)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                ASSERT_EQ(GetImagePixel(view->GetEyeImage(eye), x, 2 - y) & 0xFFFFFF,
                          Pattern(eye, x, y) & 0xFFFFFF)
                    << "eye " << eye << " at " << x << "," << y;

    // One descriptor fills both eyes; one that does not convert leaves its eye alone.
    imagetest::Pair other = PatternPair(4, 3);
    FillImageBuffer(other.images[0].get(), 0xFF123456);
    ASSERT_EQ(t->DrawBuffer(t, 0, 0, 0, other.pointers, 1), 0);
    EXPECT_EQ(GetImagePixel(view->GetEyeImage(0), 1, 1), 0xFF123456u);
    EXPECT_EQ(GetImagePixel(view->GetEyeImage(1), 1, 1), 0xFF123456u);
    FillImageBuffer(other.images[0].get(), 0xFF654321);
    // Without its flags, descriptor 1 offers no pixels to convert. The draw still answers 0, eye 0
    // takes the new colour and eye 1 keeps 0xFF123456 from the draw before.
    other.desc[1].Flags = 0;
    ASSERT_EQ(t->DrawBuffer(t, 0, 0, 0, other.pointers, 2), 0);
    EXPECT_EQ(GetImagePixel(view->GetEyeImage(0), 1, 1), 0xFF654321u);
    EXPECT_EQ(GetImagePixel(view->GetEyeImage(1), 1, 1), 0xFF123456u);

    // A count other than 1 or 2, or a null descriptor array, is refused with 2.
    EXPECT_EQ(t->DrawBuffer(t, 0, 0, 0, pair.pointers, 0), 2);
    EXPECT_EQ(t->DrawBuffer(t, 0, 0, 0, pair.pointers, 3), 2);
    EXPECT_EQ(t->DrawBuffer(t, 0, 0, 0, nullptr, 2), 2);
    // The direct path draws at once, which needs a context; the eyes stay as they were.
    pair.desc[0].Flags &= ~2u;
    pair.desc[1].Flags &= ~2u;
    EXPECT_EQ(t->DrawBuffer(t, 3, 0, 0, pair.pointers, 2), 5);
    EXPECT_EQ(GetImagePixel(view->GetEyeImage(1), 1, 1), 0xFF123456u);
    EXPECT_EQ(t->Present(t, 0), 5) << "no context";

    // A new size makes new eyes; nothing is left of a size that cannot be held.
    ASSERT_EQ(view->SetSourceView(0, 0, 2, 5, 2), 0);
    EXPECT_EQ(view->GetEyeImage(1)->Width, 2);
    EXPECT_EQ(view->GetEyeImage(1)->Height, 5);
    // 0x10000 * 0x10000 pixels of 4 bytes come to 2^34 bytes, more than 32 bits can count. The
    // call answers 1 and the earlier 2 x 5 eyes are gone too, not kept as a fallback.
    EXPECT_EQ(view->SetSourceView(0, 0, 0x10000, 0x10000, 2), 1);
    EXPECT_EQ(view->GetEyeImage(0)->Pixels, nullptr);
    // With no eye pixels to copy into, drawing still succeeds, just as it does for a descriptor
    // that does not convert.
    EXPECT_EQ(t->DrawBuffer(t, 0, 0, 0, pair.pointers, 2), 0);
}

// The current context belongs to the calling thread, so the test first makes sure that none was
// left behind on it.
TEST(OpenGLQuadBufferView, StereoIsNotSupportedWithoutACurrentContext) {
    ASSERT_EQ(wglGetCurrentContext(), nullptr);
    EXPECT_FALSE(IsOpenGLStereoSupported());
}

TEST(OpenGLQuadBufferView, ThePixelFormatGotIsWhatLaterViewsAskFor) {
    // Both settings must be in place before a window is made, as the missing display is what makes
    // the attachment fail below.
    unsetenv("DISPLAY");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The request is a global that AttachWindow overwrites, so it is kept here and put back at the
    // end for the tests that follow.
    const PIXELFORMATDESCRIPTOR initial = StereoPixelFormatRequest;
    EXPECT_EQ(initial.nSize, 40);
    EXPECT_EQ(initial.nVersion, 1);
    // Double buffering (1), stereo (2), drawing to a window (4) and OpenGL support (0x20) add up
    // to 0x27.
    EXPECT_EQ(initial.dwFlags, 0x27u);
    EXPECT_EQ(initial.iPixelType, PFD_TYPE_RGBA);
    EXPECT_EQ(initial.cColorBits, 32);
    EXPECT_EQ(initial.cDepthBits, 32);
    EXPECT_EQ(initial.cStencilBits, 32);

    // The driver has no stereo: the window gets the plain format, described back.
    HostSetOpenGLStereoVisual(0);
    HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    ViewPtr view;
    IDovrelTable* t = view.table;
    // The pixel format is chosen before the context is made. The attachment therefore fails, yet
    // the request already holds the format obtained: stereo is cleared and the depth of 32 has
    // become 24.
    EXPECT_EQ(t->AttachWindow(t, window), 1) << "no OpenGL without a display";
    EXPECT_EQ(StereoPixelFormatRequest.dwFlags & PFD_STEREO, 0u);
    EXPECT_EQ(StereoPixelFormatRequest.cDepthBits, 24);
    HDC dc = GetDC(window);
    EXPECT_EQ(GetPixelFormat(dc), 1);
    ReleaseDC(window, dc);
    EXPECT_EQ(t->DetachWindow(t), 0);

    // Later views ask for that plain format even where stereo is offered.
    HostSetOpenGLStereoVisual(1);
    // A window's pixel format can be set just once, so the later request needs a window of its
    // own.
    HWND second = MakeWindow();
    ViewPtr later;
    // The result is left unchecked, since what matters here is the format that the window
    // received.
    later.table->AttachWindow(later.table, second);
    dc = GetDC(second);
    EXPECT_EQ(GetPixelFormat(dc), 1);
    ReleaseDC(second, dc);

    DestroyWindow(window);
    EXPECT_EQ(t->AttachWindow(t, window), 5) << "the window is gone";
    HostSetOpenGLStereoVisual(-1);
    StereoPixelFormatRequest = initial;
    DestroyWindow(second);
}
