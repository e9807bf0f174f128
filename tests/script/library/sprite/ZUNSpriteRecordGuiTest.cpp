// A script's Window with sprites (a form page with a child attribute, a tone filter, an alpha
// mask, a running move, callbacks) saved, then loaded in a fresh process of this executable
// on an X screen (Xvfb when there is no display): the loaded window shows the same pixels
// and its sprites dump the same texts.
#include "../resource/ResourceTestSupport.h"
#include "../window/WindowTestSupport.h"
#include "image/DAVMediaLoader.h"
#include "runtime/EMemoryFile.h"
#include "script/library/sprite/ZUNSprite.h"
#include "sprite/HostWindowSupport.h"
#include "sprite/SkinTestSupport.h"
#include "support/MemoryCanvas.h"
#include "support/SelfProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace resourcetest {
namespace {

// This is the client size that kScene passes to CreateDisplay, and SteadyScreen reads exactly this
// rectangle, so the script and these values must change together. One capture is 120 * 80 = 9600
// pixels, or 38400 bytes on disk.
constexpr int kWidth = 120, kHeight = 80;
// Carries the shared folder to the child process and also selects the role: without it the loading
// test skips, with it the saving test skips, so a child never starts another child.
const char* const kSavedVariable = "KMW_SPRITE_RECORD_FOLDER";

const char16_t* const kProgram = uR"(Class SpriteTimerProcedure
Public
Prototype Integer Tick(Sprite& s, Integer elapsed)
EndClass
Function Integer SpriteTimerProcedure::Tick(Sprite& s, Integer elapsed)
 Return 0
EndFunc
Window root
Sprite box
Sprite paged
Sprite masked
Resource maskImage
ToneFilter tone
ResourceManager m
SpriteTimerProcedure timer
Rect whole
)";

// Build is only defined here, and nothing in the script calls it. The saving test calls it by
// address while the loading test never does, so the window seen there can only come from the saved
// context. The Rect ends at 39 and 29, the last column and row of the 40 by 30 image.
const char16_t* const kScene = uR"(Function Integer Build()
root.InitWindowPosition(200, 150)
opened = root.CreateDisplay("saved", 0, 120, 80)
root.SetBackColor(3158064, 1)
root.UpdateRect()
box.CreateSprite(0, 40, 30)
whole.right := 39
whole.bottom := 29
box.FillRect(whole, 12623904)
box.MovePosition(10, 10)
box.SetVisible(1)
tone.SetGeneralTone(256, 1, 256, 1, 256, 1, 0, 0)
box.AttachToneFilter(tone)
root.AddSprite(1, box)
m.LoadResource("b.zah")
paged.MovePosition(60, 30)
paged.SetVisible(1)
paged.SetBackColor(2113664, 1)
m.CreateFormPage(paged, "other")
paged.SetTransparency(128, "pic")
root.AddSprite(0, paged)
maskImage.LoadImage("three-frames.gif")
masked.SetAlphaImage(maskImage, 100)
masked.MovePosition(100, 60)
masked.SetVisible(1)
root.AddSprite(2, masked)
Return 0
EndFunc
)";

std::string Dump(ZUNObject* object, ZUNContextCore* context) {
    EStreamBuffer out;
    object->DumpObject(&out, 0, context);
    std::string text(out.GetLength(), '\0');
    out.Read(text.data(), unsigned(text.size()));
    return text;
}

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string, so
// callers have to tell that apart from real content.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class SpriteRecordGui : public ResourceTest {
protected:
    void SetUp() override {
        // GoogleTest still calls TearDown after a skip here, at which point box_ is null.
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        ResourceTest::SetUp();
        CopyFixture("resource", "three-frames.gif");
        DAVMediaLoader still;
        ASSERT_EQ(still.LoadFile(kmwtest::TestDataPath("media", "alpha.png").c_str(),
                                 ImageFlagAlpha | ImageKindRGB, 32, 0, 0),
                  QOR_SUCCESS);
        // The page id "other" and the picture id "pic" are the names kScene and the saving test
        // look up, so renaming one here breaks them.
        Write("b.zah", skintest::MakeArchive(
                           {{"system.inf",
                             skintest::Skin("<resource><image id='ID_BG' src='alpha.hko'/>"
                                            "</resource><page id='other' bg='ID_BG'>"
                                            "<image id='pic' rsrc='ID_BG' x='1' y='1'/></page>")},
                            {"alpha.hko", skintest::SavedImage(still)}}));
    }
    // No callback outlives the program the window thread would call into.
    void TearDown() override {
        if (box_)
            for (unsigned slot = 0; slot < ZUN_SPRITE_CALLBACK_COUNT; ++slot)
                box_->SetCallback(ZUNSpriteCallback(slot), nullptr, context.get());
        ResourceTest::TearDown();
    }
    ZUNSprite* Sprite(const std::u16string& name) {
        return DynamicCastToSprite(ZUNReference::Follow(Global(name)));
    }
    // The client area once two reads a while apart agree and show the whole scene
    // (background, box, page, picture and mask make at least four colours).
    std::vector<std::uint32_t> SteadyScreen(ZUNWindow& window) {
        HWND handle = windowtest::HandleOf(window);
        POINT origin{0, 0};
        // ReadScreen is given screen coordinates, so the client corner (0, 0) is mapped first.
        ClientToScreen(handle, &origin);
        std::vector<std::uint32_t> last;
        // The first read is compared with an empty vector, so a match takes at least two reads.
        // After 60 rounds the last read is returned even if it never settled, and the caller has
        // to check it.
        for (int tries = 0; tries < 60; ++tries) {
            kmwtest::PumpMessages(100);
            std::vector<std::uint32_t> now = kmwtest::ReadScreen(origin.x, origin.y, kWidth, kHeight);
            // Equal reads alone are not enough, because a window that has not painted yet is
            // steady too.
            if (now == last && std::set<std::uint32_t>(now.begin(), now.end()).size() > 3)
                break;
            last = std::move(now);
        }
        return last;
    }
    // Set only by the loading test once the sprite exists again; null in every other case, which
    // makes TearDown leave the callbacks alone.
    ZUNSprite* box_ = nullptr;
    std::string Dumps() {
        // The order and the separators must be the same in both processes, since the result is
        // compared as one string.
        return Dump(Sprite(u"root"), context.get()) + "|" + Dump(Sprite(u"box"), context.get()) +
               "|" + Dump(Sprite(u"paged"), context.get()) + "|" + Dump(Sprite(u"masked"), context.get());
    }
};

std::string Bytes(const std::vector<std::uint32_t>& pixels) {
    return std::string(reinterpret_cast<const char*>(pixels.data()), pixels.size() * 4);
}

// Runs in the fresh process only: loads the saved context and writes what it shows.
TEST_F(SpriteRecordGui, LoadsTheSavedWindowInAFreshProcess) {
    const char* folder = std::getenv(kSavedVariable);
    if (!folder)
        GTEST_SKIP() << "started by the saving test";
    const std::string base(folder);
    ASSERT_EQ(Run(std::u16string(kProgram) + kScene, {u"opened"}), "");
    // Clears what the run created, so the globals checked below come from LoadContext.
    context->Reset(true);
    EMemoryFile saved;
    const std::string bytes = ReadFile(base + "/context");
    ASSERT_FALSE(bytes.empty());
    // Attach is given a writable pointer, which the const string cannot supply.
    std::string copy = bytes;
    ASSERT_EQ(saved.Attach(copy.data(), unsigned(copy.size())), QOR_SUCCESS);
    const char* message = context->LoadContext(&saved);
    ASSERT_EQ(message, nullptr) << message;
    auto* root = DynamicCastToWindow(ZUNReference::Follow(Global(u"root")));
    ASSERT_NE(root, nullptr);
    ASSERT_NE(windowtest::HandleOf(*root), nullptr);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // process exits and the parent reads it.
    std::ofstream(base + "/loaded-screen", std::ios::binary) << Bytes(SteadyScreen(*root));
    std::ofstream(base + "/loaded-dump", std::ios::binary) << Dumps();
    box_ = Sprite(u"box");
    EXPECT_NE(box_->timerProcedureRef.referent, nullptr);
}

TEST_F(SpriteRecordGui, ASavedWindowShowsTheSameInAFreshProcess) {
    if (std::getenv(kSavedVariable))
        GTEST_SKIP();
    ASSERT_EQ(Run(std::u16string(kProgram) + kScene, {u"opened"}), "");
    const ZUNFunctionLocation* build = target->image.FindFunction(u"Build");
    ASSERT_NE(build, nullptr);
    EPtrArray none;
    const char* built = context->CallFunction(build->address, &none);
    ASSERT_EQ(built, nullptr) << built;
    // Build assigns this global from CreateDisplay, so it means something only after the call
    // above.
    ASSERT_EQ(Integer(u"opened"), 0);
    auto* root = DynamicCastToWindow(ZUNReference::Follow(Global(u"root")));
    ASSERT_NE(root, nullptr);
    ZUNSprite* box = Sprite(u"box");
    ZUNSprite* paged = Sprite(u"paged");
    ASSERT_NE(paged->FindSpriteByPath(u"pic", true), nullptr);
    // A move that holds the box where it is, running on; the mask from a Resource.
    const std::vector<Y3DFloatVector> still(4, Y3DFloatVector{10.0f, 10.0f, 0.0f});
    const std::uint32_t segment = 500;
    // The curve and its start are set under one lock, so that the window thread does not run
    // between them. All four points equal the box's position (10, 10), which lets SteadyScreen
    // find two equal reads while the move is running.
    root->LockWindow(INFINITE);
    EXPECT_EQ(box->SetMoveCurve(&still, nullptr, nullptr), 0);
    EXPECT_EQ(box->StartActivation(&segment, 1, nullptr, 1), 0);
    root->UnlockWindow();
    ASSERT_EQ(box->SetCallback(ZUNSpriteCallback::timer, ZUNReference::Follow(Global(u"timer")),
                               context.get()),
              0);
    const std::vector<std::uint32_t> shown = SteadyScreen(*root);
    ASSERT_GT(std::set<std::uint32_t>(shown.begin(), shown.end()).size(), 3u)
        << "background, box, page and its picture";
    // Taken before saving and resetting, while the sprites still exist.
    const std::string dumps = Dumps();

    kmwtest::TemporaryFolder folder;
    EMemoryFile saved;
    ASSERT_EQ(saved.Create(0), QOR_SUCCESS);
    const char* message = context->SaveContext(&saved);
    ASSERT_EQ(message, nullptr) << message;
    std::ofstream(folder.Path() + "/context", std::ios::binary)
        .write(static_cast<const char*>(saved.GetBuffer()), saved.GetLength());
    // The window goes before the loaded one comes.
    context->Reset(true);
    // Lets the closing of the old window be processed, since the child's window opens at the same
    // place and is read from the screen.
    kmwtest::PumpMessages(200);

    // The filter must match the suite and test name above exactly.
    const int child = kmwtest::StartSelf("SpriteRecordGui.LoadsTheSavedWindowInAFreshProcess",
                                         {{kSavedVariable, folder.Path()}});
    ASSERT_GT(child, 0);
    // A skipped test also exits with 0, so the two file comparisons below are what prove that the
    // child loaded the window.
    EXPECT_EQ(kmwtest::WaitForSelf(child), 0);
    EXPECT_EQ(ReadFile(folder.Path() + "/loaded-dump"), dumps);
    EXPECT_TRUE(ReadFile(folder.Path() + "/loaded-screen") == Bytes(shown))
        << "the loaded window shows the same";
}

} // namespace
} // namespace resourcetest
