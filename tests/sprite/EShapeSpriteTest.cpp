/*
 * Draws a rectangle sprite into an 8 x 8 server image and reads the pixels back, to check which
 * area is filled and when a redraw is asked for. The sprite reports changes to its server, which
 * counts them before handling them as usual. Pixels change only at Refresh, so a test changes the
 * sprite, refreshes, and then looks.
 */
#include "SpriteTestSupport.h"
#include "image/DAVImageFormat.h"
#include "sprite/ERectangleSprite.h"

namespace {

constexpr std::uint32_t kBackground = 0xFF204060;
constexpr std::uint32_t kGreen = 0xFF00FF00;

// Counts the redraw requests of its children.
class CountingServer : public ESpriteServer {
public:
    void UpdateChildRect(ESprite* child, const RECT* rectangle) override {
        ++requests;
        ESpriteServer::UpdateChildRect(child, rectangle);
    }
    int requests = 0;
};

class ShapeSpriteTest : public spritetest::SpriteTest {
protected:
    void SetUp() override {
        SpriteTest::SetUp();
        server = std::make_unique<CountingServer>();
        server->CreateImage(ImageKindRGB, 8, 8, 32, 0);
        server->SetBackColor(kBackground, true);
        rectangle = new ERectangleSprite;
        rectangle->SetColor(kGreen);
        rectangle->SetVisible(true);
        server->AddSprite(0, rectangle);
    }
    void TearDown() override {
        server.reset();
        SpriteTest::TearDown();
    }
    // The top byte is masked off, so callers have to mask the colour they compare with as well.
    std::uint32_t At(std::int32_t x, std::int32_t y) {
        return GetImagePixel(server->GetImageInfo(), x, y) & 0xFFFFFF;
    }

    std::unique_ptr<CountingServer> server;
    ERectangleSprite* rectangle = nullptr;
};

// Right and bottom belong to the area: {2, 3, 5, 4} covers x 2 to 5 and y 3 to 4, and {0, 0, 0, 0}
// is one pixel. The second and fourth rows set the area already in place, so SetRect has to cause
// a redraw even then, as the fill has wiped the pixels.
TEST_F(ShapeSpriteTest, RectanglesFillTheirInclusiveArea) {
    const struct {
        RECT area;
        POINT inside, outside;
    } cases[] = {
        {{0, 0, 0, 0}, {0, 0}, {1, 0}},
        {{0, 0, 0, 0}, {0, 0}, {0, 1}},
        {{2, 3, 5, 4}, {5, 4}, {6, 4}},
        {{2, 3, 5, 4}, {2, 3}, {2, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.area.right);
        // The server redraws only what changed.
        FillImageBuffer(server->GetImageInfo(), kBackground);
        rectangle->SetRect(c.area);
        server->Refresh();
        EXPECT_EQ(At(c.inside.x, c.inside.y), kGreen & 0xFFFFFF);
        EXPECT_EQ(At(c.outside.x, c.outside.y), kBackground & 0xFFFFFF);
    }
}

TEST_F(ShapeSpriteTest, TurningInvisibleRedrawsTheLastDrawnArea) {
    rectangle->SetRect(RECT{1, 1, 2, 2});
    server->Refresh();
    ASSERT_EQ(At(1, 1), kGreen & 0xFFFFFF);
    // 256 and above is invisible. Going from 256 to 300 shows no difference, so it asks for
    // nothing.
    const struct {
        std::uint32_t transparency;
        bool visible;
        int requests;
    } cases[] = {{128, true, 1}, {256, false, 1}, {300, false, 0}, {0, true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transparency);
        server->requests = 0;
        rectangle->SetTransparency(c.transparency);
        EXPECT_EQ(rectangle->IsVisible(), c.visible);
        EXPECT_EQ(server->requests, c.requests);
    }
    // The loop never refreshes, so the first green is still on the image and this refresh has to
    // erase it.
    rectangle->SetTransparency(256);
    server->Refresh();
    EXPECT_EQ(At(1, 1), kBackground & 0xFFFFFF);
}

} // namespace
