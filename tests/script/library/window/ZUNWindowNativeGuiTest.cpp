// A script Window driven through its plug-in table alone: opened, shown, asked for its
// commands and called on its own thread.
#include "WindowTestSupport.h"
#include "script/runtime/object/ZUNObjectInterface.h"
#include "script/runtime/values/ZUNString.h"

#include <atomic>

namespace windowtest {
namespace {

// Declares a script window without opening it and fetches its plug-in table. Each test opens the
// window itself, through the table or through a plug-in that uses it.
class WindowNativeGui : public WindowTest {
protected:
    void SetUp() override {
        // The skip returns from SetUp before the base fixture is set up, and the test body does
        // not run.
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        WindowTest::SetUp();
        ASSERT_EQ(Run(u"Window w\n"), "");
        window = Window(u"w");
        ASSERT_NE(window, nullptr);
        table = static_cast<ZUN_WINDOW_INTERFACE*>(window->GetInterface(u"ZUN_WINDOW_INTERFACE"));
        ASSERT_NE(table, nullptr);
    }

    ZUNWindow* window = nullptr;
    ZUN_WINDOW_INTERFACE* table = nullptr;
};

// A String that tells when it goes.
struct WatchedString : ZUNString {
    // The flag belongs to the test and must outlive the string, because the destructor writes
    // through the pointer.
    explicit WatchedString(bool* gone) : ZUNString(u"old"), gone_(gone) {}
    ~WatchedString() override { *gone_ = true; }
    bool* gone_;
};

TEST_F(WindowNativeGui, TheTableOpensShowsAndClosesTheWindow) {
    // The name is matched without regard to case, and asking again gives the same table, not a new
    // one.
    EXPECT_EQ(window->GetInterface(u"zun_window_interface"), table) << "one table, any case";
    void* sprite = window->GetInterface(u"ZUN_SPRITE_INTERFACE");
    EXPECT_NE(sprite, nullptr) << "other names go to the sprite's";
    EXPECT_NE(sprite, static_cast<void*>(table));
    EXPECT_EQ(window->GetInterface(u"ZUN_RESOURCE_INTERFACE"), nullptr);

    // Filled with -1 so that the zeros of a closed window prove the call wrote them.
    std::int32_t size[2] = {-1, -1};
    table->GetDisplaySize(table, size);
    EXPECT_EQ(size[0], 0);
    EXPECT_EQ(size[1], 0);
    EXPECT_EQ(table->GetWindowHandle(table), nullptr);
    EXPECT_EQ(table->ChangeDisplaySize(table, 10, 10, 0, 0), 1) << "not open";
    EXPECT_EQ(table->GetCommand(table, nullptr, 0, 1), 1) << "not open";

    ASSERT_EQ(table->CreateDisplay(table, "native", 0, 90, 70, 0, 0), 0);
    // Kept to show that the second open destroys this window and does not merely resize it.
    const HWND first = static_cast<HWND>(table->GetWindowHandle(table));
    ASSERT_NE(first, nullptr);
    // Opening an open window closes it first.
    ASSERT_EQ(table->CreateDisplay(table, "native", 0, 100, 80, 0, 0), 0);
    const HWND handle = static_cast<HWND>(table->GetWindowHandle(table));
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(IsWindow(first));
    table->GetDisplaySize(table, size);
    EXPECT_EQ(size[0], 100);
    EXPECT_EQ(size[1], 80);

    // The image is filled under the window's lock, so the window's own thread cannot paint it half
    // done.
    ASSERT_EQ(table->Lock(table, -1), 0);
    window->EnableBackColor(false);
    // The fill sets the top byte to 0xFF, while the screen is read back with that byte at 0, hence
    // the plain 0x40A020 expected below.
    FillImageBuffer(window->GetImageInfo(), 0xFF000000 | 0x40A020);
    window->UpdateRect(nullptr);
    ASSERT_EQ(table->Unlock(table), 0);
    const std::vector<std::uint32_t> expected(100 * 80, 0x40A020);
    EXPECT_EQ(spritetest::SettledScreen(handle, 100, 80, expected), expected);

    // The game window is asked even for the mode it is in; the member would not ask.
    EXPECT_EQ(table->ChangeCooperationLevel(table, 0), 0);
    EXPECT_EQ(window->SetCooperationLevel(0), 1);

    // The cursor follows the entry at the next mouse move over the window, not before.
    auto moveOver = [handle](int x) {
        POINT point{x, 40};
        ClientToScreen(handle, &point);
        SetCursorPos(point.x, point.y);
    };
    table->ShowCursor(table, 1);
    EXPECT_EQ(table->IsCursorShown(table), 1);
    moveOver(30);
    // The move reaches the window as a message some time later, so the cursor is polled for up to
    // two seconds.
    EXPECT_TRUE(kmwtest::PumpMessages(2000, [] { return GetCursor() != nullptr; }))
        << "the arrow once the mouse moves";
    table->ShowCursor(table, 0);
    EXPECT_EQ(table->IsCursorShown(table), 0);
    // No message has been pumped since the entry was called, so the arrow has to be there still.
    EXPECT_NE(GetCursor(), nullptr) << "still shown before the mouse moves";
    moveOver(60);
    EXPECT_TRUE(kmwtest::PumpMessages(2000, [] { return GetCursor() == nullptr; }))
        << "hidden at the next move";

    EXPECT_EQ(table->CloseDisplay(table), 0);
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(table->GetWindowHandle(table), nullptr);
}

TEST_F(WindowNativeGui, GetCommandReleasesTheCallersOldStrings) {
    ASSERT_EQ(table->CreateDisplay(table, "native", 0, 40, 30, 0, 0), 0);
    bool idGone = false, fullGone = false;
    // The record starts with strings of its own, as one a caller uses again would. GetCommand has
    // to release them when it puts new ones in their place, and the flags tell when that happens.
    ZUN_WINDOW_COMMAND record{GetObjectTable(new WatchedString(&idGone)),
                              GetObjectTable(new WatchedString(&fullGone)), 0, 0};
    // The queue is empty and the wait is 0, so the answer is 4 and the record keeps its strings.
    EXPECT_EQ(table->GetCommand(table, &record, 0, 1), 4);
    EXPECT_FALSE(idGone) << "a record that got nothing is left alone";
    // The record gets the name twice: `id` holds the part after the backslash, `fullID` the whole
    // text.
    table->QueueCommand(table, u"menu\\ID_OPEN", 5, 6);
    ASSERT_EQ(table->GetCommand(table, &record, 1000, 1), 0);
    EXPECT_TRUE(idGone);
    EXPECT_TRUE(fullGone);
    auto text = [](ZUN_OBJECT* string) {
        auto* owner = static_cast<ZUNString*>(GetTableOwner(string));
        EWideString value;
        owner->ConvertToString(&value);
        // A string cannot be built from a null pointer, so a null buffer is read as empty text.
        return std::u16string(value.GetBuffer() ? value.GetBuffer() : u"");
    };
    EXPECT_EQ(text(record.id), u"ID_OPEN");
    EXPECT_EQ(text(record.fullID), u"menu\\ID_OPEN");
    EXPECT_EQ(record.notification, 5);
    EXPECT_EQ(record.parameter, 6);
    // The strings handed out belong to the caller, who releases each through its own table.
    record.id->Release(record.id);
    record.fullID->Release(record.fullID);
}

TEST_F(WindowNativeGui, CallsRunOnTheWindowThread) {
    ASSERT_EQ(table->CreateDisplay(table, "native", 0, 40, 30, 0, 0), 0);
    const DWORD windowThread =
        GetWindowThreadProcessId(static_cast<HWND>(table->GetWindowHandle(table)), nullptr);
    // Static, so that the lambdas can use it without a capture; only a captureless lambda converts
    // to the plain function pointer the table takes.
    static std::atomic<DWORD> ranOn{0};
    auto where = [](void* data) -> int32_t {
        ranOn = GetCurrentThreadId();
        return *static_cast<int32_t*>(data) + 1;
    };
    int32_t input = 41, result = 0;
    // With a last argument of 0 the call waits for the procedure, so the result is already 41 + 1
    // = 42 on return.
    ASSERT_EQ(table->CallOnWindowThread(table, where, &input, &result, 0), 0);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(ranOn.load(), windowThread);
    // Both are reset so that the posted call shows its own effects: the result must change from -1
    // to 0, and the thread id from 0.
    ranOn = 0;
    result = -1;
    ASSERT_EQ(table->CallOnWindowThread(table, where, &input, &result, 1), 0);
    EXPECT_EQ(result, 0) << "a posted call answers 0 at once";
    // The posted procedure still reads `input`, a local of this test, so the test waits for it to
    // run before going on.
    ASSERT_TRUE(kmwtest::PumpMessages(2000, [] { return ranOn.load() != 0; }));
    EXPECT_EQ(ranOn.load(), windowThread);
    EXPECT_EQ(table->CallOnWindowThread(table, nullptr, &input, &result, 0), 1);
}

TEST_F(WindowNativeGui, ACPlugInOpensAndDrivesTheWindow) {
    HMODULE plugin = LoadLibraryA(ZUN_WINDOW_PLUGIN);
    ASSERT_NE(plugin, nullptr);
    using Drive = void* (*)(ZUN_OBJECT*, std::int32_t*, ZUN_WINDOW_COMMAND*);
    // GetProcAddress gives an untyped address, so these casts must agree with the plug-in's own
    // declarations; the compiler cannot check them.
    auto drive = reinterpret_cast<Drive>(GetProcAddress(plugin, "WindowPluginDrive"));
    auto count = reinterpret_cast<int (*)()>(GetProcAddress(plugin, "WindowPluginResultCount"));
    ASSERT_TRUE(drive && count);
    // The plug-in says how many results it writes. An entry it leaves out stays -7, and a count
    // other than the 14 expected makes the comparison fail as well.
    std::vector<std::int32_t> results(std::size_t(count()), -7);
    // Both strings start null, so there is nothing old to release when the plug-in takes its
    // command.
    ZUN_WINDOW_COMMAND command{nullptr, nullptr, 0, 0};
    // The plug-in leaves the window open and returns its handle, which the screen check further
    // down needs.
    const HWND handle = static_cast<HWND>(drive(GetObjectTable(window), results.data(), &command));
    ASSERT_NE(handle, nullptr);
    const std::vector<std::int32_t> expected = {
        1,  // the same table in lower case
        1,  // no window before the open
        0,  // opened
        72, // its size
        54,
        0, // the game window asked for the mode it has
        0, // the queued command taken
        8, // with its numbers
        9,
        0,  // called on the window thread
        42, // and answered
        1,  // the cursor shown
        0,  // locked
        0,  // and unlocked
    };
    EXPECT_EQ(results, expected);
    ASSERT_NE(command.id, nullptr);
    command.id->Release(command.id);
    command.fullID->Release(command.fullID);

    // What the window shows once the plug-in filled its image through the sprite table.
    auto fill = reinterpret_cast<std::int32_t (*)(ZUN_OBJECT*, std::uint32_t)>(
        GetProcAddress(plugin, "WindowPluginFill"));
    ASSERT_NE(fill, nullptr);
    ASSERT_EQ(fill(GetObjectTable(window), 0x805020), 0);
    // The plug-in opened the window at 72 by 54, so every one of those 3888 pixels must show the
    // fill.
    const std::vector<std::uint32_t> screen(72 * 54, 0x805020);
    EXPECT_EQ(spritetest::SettledScreen(handle, 72, 54, screen), screen);
    // Closed before the library is unloaded, since the plug-in had its own code called on the
    // window's thread and that code is gone after FreeLibrary.
    window->Close();
    FreeLibrary(plugin);
}

} // namespace
} // namespace windowtest
