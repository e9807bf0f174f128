/*
 * Calls views through the table of function entries that IDovrel hands out and checks that each
 * entry reaches the matching virtual with its arguments and answer intact. Small views stand in
 * for real ones: one records its calls, one overrides just five operations and so shows what the
 * base class does for the others, and one adds a second base. The table turns into its object
 * again through GetTable, which the tests check before relying on it. The remaining tests fill a
 * StereoImageDesc from an image buffer and turn descriptors into image info, with clipping and
 * refusals.
 */
#include "image/ImageBufferPtr.h"
#include "display/DAVDrawImage.h"
#include "display/IDovrel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Records which operation ran with which arguments, and answers 100 + its slot.
class RecordingView : public IDovrel {
public:
    // The flag must outlive the view, since the destructor writes through the pointer; null leaves
    // the destruction unreported.
    explicit RecordingView(bool* destroyed = nullptr) : destroyed_(destroyed) {}
    ~RecordingView() override {
        if (destroyed_)
            *destroyed_ = true;
    }

    int IsFullScreenView() override { return Record(1, ""); }
    int GetViewCapabilities() override { return Record(2, ""); }
    int GetRequiredBitsPerPixel() override { return Record(3, ""); }
    int AttachWindow(HWND window) override { return Record(4, Text(window)); }
    int DetachWindow() override { return Record(5, ""); }
    int BeginDraw() override { return Record(6, ""); }
    int EndDraw() override { return Record(7, ""); }
    int FilterWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                            LRESULT* result) override {
        return Record(8, Text(window) + Text(message) + Text(wParam) + Text(lParam) + Text(result));
    }
    int SetSourceView(int x, int y, int width, int height, int count) override {
        return Record(9, Text(x) + Text(y) + Text(width) + Text(height) + Text(count));
    }
    int SetDestinationRect(int x, int y, int width, int height) override {
        return Record(10, Text(x) + Text(y) + Text(width) + Text(height));
    }
    int SetFullScreenMode(HMONITOR monitor, int width, int height, int bits, int rate) override {
        return Record(11, Text(monitor) + Text(width) + Text(height) + Text(bits) + Text(rate));
    }
    int RestoreWindowMode() override { return Record(12, ""); }
    int DrawBuffer(std::uint32_t flags, int x, int y, StereoImageDesc** descriptors,
                   int count) override {
        return Record(13, Text(flags) + Text(x) + Text(y) + Text(descriptors) + Text(count));
    }
    int PrepareView() override { return Record(14, ""); }
    int Present(std::uint32_t flags) override { return Record(15, Text(flags)); }

    // Set to -1 before a call, it still reads -1 afterwards if no operation ran.
    int slot = -1;
    std::string arguments;

private:
    // Writes a value in decimal with a comma after it, so 1 and 23 give "1,23," and cannot be
    // mistaken for 12 and 3. Pointers are written as their address, because std::to_string takes
    // numbers only.
    template <class T> static std::string Text(T value) {
        if constexpr (std::is_pointer_v<T>)
            return std::to_string(reinterpret_cast<std::uintptr_t>(value)) + ",";
        else
            return std::to_string(value) + ",";
    }
    // Keeps the last call only. The answer differs by slot, 104 for slot 4, so an entry that loses
    // the return value or forwards to a neighbour is noticed.
    int Record(int called, std::string text) {
        slot = called;
        arguments = std::move(text);
        return 100 + called;
    }
    bool* destroyed_;
};

// Only what a view must give; the rest are the interface's own operations.
class PlainView : public IDovrel {
public:
    int IsFullScreenView() override { return 0; }
    int GetViewCapabilities() override { return 1; }
    int GetRequiredBitsPerPixel() override { return 1; }
    int SetSourceView(int, int, int, int, int) override { return 0; }
    int DrawBuffer(std::uint32_t, int, int, StereoImageDesc**, int) override { return 0; }

    // The accessors read state the base class holds, so a test can see what the base operations
    // stored.
    HWND Window() const { return window_; }
    bool DestinationSet() const { return destinationSet_; }
    std::vector<int> Destination() const {
        return {destinationX_, destinationY_, destinationWidth_, destinationHeight_};
    }
};

// Views that use the draw device carry its notification interface after the view part.
class NotifiedView : public PlainView, public IDrawImageNotify {
public:
    // The bodies are empty because the tests need only the second base's presence in the object.
    void OnReleaseSurfaces(DAVDrawImage*) override {}
    void OnRestoreSurfaces(DAVDrawImage*) override {}
};

// Makes a recognisable handle from a number. It points at no object, so it may be compared or
// printed but not dereferenced.
template <class T> T* Fake(std::uintptr_t value) {
    return reinterpret_cast<T*>(value);
}

} // namespace

TEST(IDovrel, EveryTableEntryReachesItsOperation) {
    bool destroyed = false;
    // Allocated on the heap because the Release entry destroys the view; there is no delete here.
    auto* view = new RecordingView(&destroyed);
    IDovrelTable* t = view->GetTablePointer();
    // Stops the test at once on a mismatch, since the calls below would otherwise run on a wrong
    // object.
    ASSERT_EQ(IDovrel::GetTable(t), view);
    LRESULT result = 0;
    StereoImageDesc* descriptors[2] = {};
    // These addresses are known only at run time, so the expected text is built the way
    // RecordingView::Text builds it.
    const std::string resultText = std::to_string(reinterpret_cast<std::uintptr_t>(&result)) + ",";
    const std::string descriptorsText =
        std::to_string(reinterpret_cast<std::uintptr_t>(descriptors)) + ",";
    // Each case pairs a slot with a call through the table and the text it must record. Arguments
    // within a call mostly differ from each other, so swapped ones show. Text is decimal: message
    // 0x100 is expected as 256.
    struct Case {
        int slot;
        std::function<int()> call;
        std::string arguments;
    } cases[] = {
        {1, [&] { return t->IsFullScreenView(t); }, ""},
        {2, [&] { return t->GetViewCapabilities(t); }, ""},
        {3, [&] { return t->GetRequiredBitsPerPixel(t); }, ""},
        {4, [&] { return t->AttachWindow(t, Fake<HWND__>(77)); }, "77,"},
        {5, [&] { return t->DetachWindow(t); }, ""},
        {6, [&] { return t->BeginDraw(t); }, ""},
        {7, [&] { return t->EndDraw(t); }, ""},
        {8, [&] { return t->FilterWindowMessage(t, Fake<HWND__>(5), 0x100, 7, -8, &result); },
         "5,256,7,-8," + resultText},
        {9, [&] { return t->SetSourceView(t, 1, 2, 640, 480, 2); }, "1,2,640,480,2,"},
        {10, [&] { return t->SetDestinationRect(t, -3, 4, 50, 60); }, "-3,4,50,60,"},
        {11, [&] { return t->SetFullScreenMode(t, Fake<HMONITOR__>(9), 1920, 1080, 32, 60); },
         "9,1920,1080,32,60,"},
        {12, [&] { return t->RestoreWindowMode(t); }, ""},
        {13, [&] { return t->DrawBuffer(t, 3, 10, 20, descriptors, 2); },
         "3,10,20," + descriptorsText + "2,"},
        {14, [&] { return t->PrepareView(t); }, ""},
        {15, [&] { return t->Present(t, 1); }, "1,"},
    };
    for (const Case& c : cases) {
        // Without the reset, a call that reached nothing could pass on the slot left by an earlier
        // one.
        view->slot = -1;
        EXPECT_EQ(c.call(), 100 + c.slot);
        EXPECT_EQ(view->slot, c.slot);
        EXPECT_EQ(view->arguments, c.arguments) << "slot " << c.slot;
    }
    // Must come last: the view is gone afterwards, and neither view nor t may be used again. The
    // flag is a local of the test, so it can still be read.
    t->Release(t);
    EXPECT_TRUE(destroyed);
}

TEST(IDovrel, NullTableReachesNothing) {
    PlainView view;
    // The entries come from a live view's table, but each call passes null as the view. The view
    // is on the stack, so it must not itself be released through the table.
    const IDovrelTable& t = *view.GetTablePointer();
    t.Release(nullptr);
    EXPECT_EQ(IDovrel::GetTable(nullptr), nullptr);
    EXPECT_EQ(t.IsFullScreenView(nullptr), 0);
    EXPECT_EQ(t.SetFullScreenMode(nullptr, nullptr, 1, 1, 32, 0), 0);
    EXPECT_EQ(t.FilterWindowMessage(nullptr, nullptr, 0, 0, 0, nullptr), 0);
    // For a null view these three answer 5, where the calls above answer 0; callers can tell the
    // failure from success, which is 0.
    EXPECT_EQ(t.AttachWindow(nullptr, nullptr), 5);
    EXPECT_EQ(t.DrawBuffer(nullptr, 0, 0, 0, nullptr, 1), 5);
    EXPECT_EQ(t.Present(nullptr, 0), 5);
}

TEST(IDovrel, BaseOperationsKeepTheWindowAndTheDestination) {
    NotifiedView view;
    IDovrelTable* t = view.GetTablePointer();
    // With two bases the object holds two interface parts, so the comparison names the IDovrel one
    // explicitly.
    EXPECT_EQ(IDovrel::GetTable(t), static_cast<IDovrel*>(&view));
    EXPECT_EQ(view.Window(), nullptr);
    EXPECT_FALSE(view.DestinationSet());
    EXPECT_EQ(t->AttachWindow(t, Fake<HWND__>(42)), 0);
    EXPECT_EQ(view.Window(), Fake<HWND__>(42));
    EXPECT_EQ(t->DetachWindow(t), 0);
    EXPECT_EQ(view.Window(), nullptr);
    EXPECT_EQ(t->SetDestinationRect(t, 1, 2, 3, 4), 0);
    EXPECT_TRUE(view.DestinationSet());
    EXPECT_EQ(view.Destination(), (std::vector<int>{1, 2, 3, 4}));
    // The flag says that a rectangle was given, not that it has an area.
    EXPECT_EQ(t->SetDestinationRect(t, 0, 0, 0, 0), 0);
    EXPECT_TRUE(view.DestinationSet()) << "never cleared";
    // The 9 is a marker: the base filter answers 0 and must leave the caller's result as it was.
    LRESULT result = 9;
    EXPECT_EQ(t->FilterWindowMessage(t, nullptr, 0x0F, 0, 0, &result), 0);
    EXPECT_EQ(result, 9);
    // These four entries share one signature, which lets a single loop call them.
    for (auto entry : {t->BeginDraw, t->EndDraw, t->RestoreWindowMode, t->PrepareView})
        EXPECT_EQ(entry(t), 0);
    EXPECT_EQ(t->SetFullScreenMode(t, nullptr, 800, 600, 32, 60), 0);
    EXPECT_EQ(t->Present(t, 0), 0);
}

TEST(StereoImageDesc, AssignDescribesTheWholeBuffer) {
    // Runs once for a plain buffer and once for a DIB section, which also has a device context and
    // a bitmap.
    for (std::uint32_t flags : {0u, ImageBufferDIBSection}) {
        imagetest::BufferPtr buffer = imagetest::Create(ImageKindRGB, 5, 3, 32, flags);
        ASSERT_TRUE(buffer);
        StereoImageDesc desc;
        // Fills the descriptor with junk so that a field Assign fails to write cannot pass by
        // happening to be zero.
        std::memset(&desc, 0xCD, sizeof desc);
        void* answer = desc.Assign(buffer.get());
        EXPECT_EQ(desc.Reserved, 0u);
        EXPECT_EQ(desc.Width, 5);
        EXPECT_EQ(desc.Height, 3);
        EXPECT_EQ(desc.BitsPerPixel, 32u);
        EXPECT_EQ(desc.Pitch, buffer->Pitch);
        EXPECT_EQ(desc.Pixels, buffer->Pixels);
        EXPECT_EQ(desc.SourceX, 0);
        EXPECT_EQ(desc.SourceY, 0);
        EXPECT_EQ(desc.SourceWidth, 5);
        EXPECT_EQ(desc.SourceHeight, 3);
        EXPECT_EQ(desc.Surface, nullptr);
        if (flags) {
            // A DIB section adds bits 0x04 and 0x08 to the 0x03 of a plain buffer, and Assign then
            // answers the bitmap instead of null.
            EXPECT_EQ(desc.Flags, 0x0Fu);
            EXPECT_EQ(desc.DC, buffer->MemoryDC);
            EXPECT_EQ(desc.Bitmap, buffer->Bitmap);
            EXPECT_EQ(answer, buffer->Bitmap);
        } else {
            EXPECT_EQ(desc.Flags, 0x03u);
            EXPECT_EQ(desc.DC, nullptr);
            EXPECT_EQ(desc.Bitmap, nullptr);
            EXPECT_EQ(answer, nullptr);
        }
    }
}

TEST(StereoImageDesc, ToImageInfoNarrowsAndClipsToTheSource) {
    constexpr int kWidth = 6, kHeight = 4;
    std::uint8_t pixels[kWidth * kHeight * 4] = {};
    // Rows run upwards in memory: row 0 is the last one.
    std::uint8_t* rowZero = pixels + (kHeight - 1) * kWidth * 4;
    // Row 0 starts at byte 3 * 24 = 72 and the pitch of -24 leads to row 1 at byte 48. The source
    // rectangle is all zero but does not count, as the flags lack StereoImageSourceRect.
    const StereoImageDesc whole{StereoImagePixels, 0,      kWidth, kHeight, 32, -kWidth * 4,
                                rowZero,           0,      0,      0,       0,  nullptr,
                                nullptr,           nullptr};
    DAVImageInfo info{};
    ASSERT_TRUE(StereoImageDesc::ToImageInfo(&whole, &info));
    EXPECT_EQ(info.InfoSize, DAVImageViewInfoSize);
    EXPECT_EQ(info.Format, ImageKindRGB);
    EXPECT_EQ(info.Pixels, rowZero);
    EXPECT_EQ(info.Width, kWidth);
    EXPECT_EQ(info.Height, kHeight);
    EXPECT_EQ(info.Pitch, -kWidth * 4);
    // The size is positive although the pitch is negative: 24 * 4 = 96 bytes.
    EXPECT_EQ(info.ImageSize, kWidth * 4 * kHeight);

    // The first four numbers are the rectangle asked for, the last four what is left after
    // clipping. From x = -2 a width of 4 covers columns -2 to 1, of which 0 and 1 remain, so the
    // width becomes 2.
    struct Case {
        int x, y, width, height;
        int atX, atY, wantWidth, wantHeight;
    } cases[] = {
        {1, 1, 2, 2, 1, 1, 2, 2},     // inside
        {4, 2, 5, 5, 4, 2, 2, 2},     // over the right and bottom edges
        {-2, -1, 4, 3, 0, 0, 2, 2},   // over the left and top edges
        {-1, -1, 20, 20, 0, 0, 6, 4}, // around the whole image
    };
    for (const Case& c : cases) {
        StereoImageDesc part = whole;
        part.Flags |= StereoImageSourceRect;
        part.SourceX = c.x;
        part.SourceY = c.y;
        part.SourceWidth = c.width;
        part.SourceHeight = c.height;
        ASSERT_TRUE(StereoImageDesc::ToImageInfo(&part, &info));
        // For the part at 4, 2 this is byte 72 - 2 * 24 + 4 * 4 = 40 of the array.
        EXPECT_EQ(info.Pixels, rowZero + c.atY * -kWidth * 4 + c.atX * 4) << c.x << "," << c.y;
        EXPECT_EQ(info.Width, c.wantWidth);
        EXPECT_EQ(info.Height, c.wantHeight);
    }

    // A refused descriptor must leave the caller's info alone, so the last good result is kept for
    // the comparison at the end.
    const DAVImageInfo untouched = info;
    StereoImageDesc refused = whole;
    // The pixel pointer is still valid here; the missing StereoImagePixels flag alone causes the
    // refusal.
    refused.Flags = StereoImageSourceRect;
    EXPECT_FALSE(StereoImageDesc::ToImageInfo(&refused, &info));
    refused = whole;
    refused.Pixels = nullptr;
    EXPECT_FALSE(StereoImageDesc::ToImageInfo(&refused, &info));
    refused = whole;
    // 65536 * 32768 is 2^31, one more than a signed 32-bit size can hold.
    refused.Pitch = 0x10000;
    refused.Height = 0x8000;
    EXPECT_FALSE(StereoImageDesc::ToImageInfo(&refused, &info)) << "size beyond 32 bits";
    EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);
}
