// InputFilter on a script Window on an X screen (Xvfb when there is no display): keys typed
// through XTEST arrive mapped through the filter's queue, and the cursor is read and moved
// in the window's image coordinates.
#include "../window/WindowTestSupport.h"
#include "host/user.h"
#include "runtime/EMemoryFile.h"
#include "script/library/input/ZUNInputFilter.h"
#include "script/runtime/object/ZUNObjectInterface.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/values/ZUNInteger.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

// Fixture for the tests below. Apart from the plug-in test, which opens the filter natively, they
// start with OpenOnScreen, which runs a script, and then drive the resulting filter through the
// script's member-function entry points, so arguments and answers travel as script objects.
class InputFilterGui : public windowtest::WindowTest {
protected:
    void SetUp() override {
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        WindowTest::SetUp();
        // The script loads "filter.xml" by its bare name, so the copy has to be in the test's
        // folder before a script runs. A source that cannot be opened gives an empty copy and no
        // failure at this point.
        std::ifstream in(kmwtest::TestDataPath("input", "filter.xml"), std::ios::binary);
        std::ofstream(folder.Path() + "/filter.xml", std::ios::binary)
            << std::string((std::istreambuf_iterator<char>(in)), {});
    }

    // The script's "screen" window, open, with the filter f opened on it in the mode.
    ZUNInputFilter* OpenOnScreen(const char16_t* mode) {
        // The mode is pasted into the script as text, so u"1" becomes f.OpenFilter(1). The answer
        // of OpenFilter is not kept; the tests look at GetOpenMode instead, where 1 gives
        // ZUN_FILTER_ON_HOST and 0 gives ZUN_FILTER_ON_WINDOW.
        EXPECT_EQ(Run(u"Window screen\n"
                      u"screen.InitWindowPosition(60, 40)\n"
                      u"opened = screen.CreateDisplay(\"input\", 0, 320, 240)\n"
                      u"InputFilter f\n"
                      u"loaded = f.LoadInputFilter(\"filter.xml\")\n"
                      u"f.OpenFilter(" +
                          std::u16string(mode) + u")\n",
                      {u"opened", u"loaded"}),
                  "");
        EXPECT_EQ(Integer(u"opened"), 0);
        EXPECT_EQ(Integer(u"loaded"), 0);
        return DynamicCastToInputFilter(ZUNReference::Follow(Global(u"f")));
    }

    // GetInputEvent(event, timeout) called natively: its answer.
    std::int64_t TakeEvent(ZUNInputFilter& filter, ZUNStructure* event, std::int32_t timeout) {
        // Answers 0 when an event was taken and 1 when none was. The time-out object is made and
        // deleted here, while the event structure stays the caller's to release.
        ZUNInteger* wait = new ZUNInteger(timeout);
        int index = -1;
        EXPECT_EQ(filter.QueryMemberFunction(context.get(), &index, u"GetInputEvent"), nullptr);
        // The object the member is called on goes first in the list, and the arguments follow in
        // script order.
        EPtrArray list;
        list.Add(static_cast<ZUNObject*>(&filter));
        list.Add(static_cast<ZUNObject*>(event));
        list.Add(static_cast<ZUNObject*>(wait));
        // A successful call must leave exactly one more object on the context's stack. The count
        // taken here tells that apart from a call that pushed nothing, and -100 then matches
        // neither answer the tests expect.
        const unsigned before = context->stack.elements.GetCount();
        const char* error = filter.CallMemberFunction(context.get(), index, &list);
        delete wait;
        EXPECT_EQ(error, nullptr);
        if (error || context->stack.elements.GetCount() != before + 1)
            return -100;
        // Popping hands the answer object to this function, so its value is read before the
        // release.
        ZUNObject* top = static_cast<ZUNObject*>(context->stack.elements.PopLast());
        const std::int64_t value = compilertest::IntegerValue(top);
        context->ReleaseObject(top);
        return value;
    }

    // Gives type/device/key, for example "2/1/0", and adds "/command" only when the command string
    // is not empty. The fallback of -1 keeps an unreadable number from passing for a real 0.
    static std::string Describe(ZUNStructure* event) {
        EWideString command;
        event->GetStringMember(&command, u"strCommand", u"");
        return std::to_string(event->GetInteger(u"idType", -1)) + "/" +
               std::to_string(event->GetInteger(u"iDevNum", -1)) + "/" +
               std::to_string(event->GetInteger(u"iKeyNum", -1)) +
               (command.GetLength() ? "/" + compilertest::Narrow(command) : "");
    }
};

// Waits up to five seconds for the condition, polled.
template <class Condition> bool Within(Condition done) {
    // The condition is tested before the clock, so it runs at least once, and it may run many
    // times: it has to bear being repeated. The steady clock keeps the limit unaffected by changes
    // to the system time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// One full keystroke, press then release. It returns without waiting for the window to handle it.
void Type(BYTE key) {
    keybd_event(key, 0, 0, 0);
    keybd_event(key, 0, KEYEVENTF_KEYUP, 0);
}

// Keys go to the focused window, which the window's own thread sets: its handle.
HWND Focus(ZUNWindow& window) {
    HWND handle = windowtest::HandleOf(window);
    // SetFocus works only for windows that belong to the calling thread's message queue, so
    // calling it straight from the test's thread would not do.
    window.RunOnWindowThread(
        [handle] {
            SetForegroundWindow(handle);
            SetFocus(handle);
            return LRESULT(0);
        },
        1);
    return handle;
}

// Z maps to joystick button 2, A and B are not mapped, the up arrow maps to joystick 1; all
// four reach the window's thread before this returns.
void TypeFourKeys() {
    // The order matters: with a queue limit of 3, Z as the first key is the one that gets dropped,
    // leaving A, B and the up arrow.
    for (const BYTE key : {BYTE('Z'), BYTE('A'), BYTE('B'), BYTE(VK_UP)})
        Type(key);
    // keybd_event returns before the keys are handled, and this wait gives the window's thread the
    // time to do so.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
}

// With a limit of 3, the four keys Z, A, B and up leave three events: 65 and 66 are the key codes
// of A and B, passed on with type 0, and the up arrow comes out as type 2, device 1, key 0.
TEST_F(InputFilterGui, TypedKeysArriveMappedAndTheQueueKeepsTheNewest) {
    ZUNInputFilter* filter = OpenOnScreen(u"1");
    ASSERT_NE(filter, nullptr);
    ZUNWindow* window = Window(u"screen");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(filter->GetOpenMode(), ZUN_FILTER_ON_HOST) << "no Window argument: the screen";
    EXPECT_EQ(filter->GetTargetWindow(), window);
    ASSERT_EQ(filter->GetWindow(), window->GetNativeWindow());

    ZUNStructure* event = context->CreateStructureObject(u"InputEvent");
    ASSERT_NE(event, nullptr);
    // 77 is a marker: a call that takes nothing must not write to the structure, so the same
    // number has to be read back.
    event->SetInteger(u"iKeyNum", 77);
    EXPECT_EQ(TakeEvent(*filter, event, 0), 1) << "nothing queued before a limit";
    EXPECT_EQ(event->GetInteger(u"iKeyNum", 0), 77) << "the structure is left as it was";

    // Without the mouse modes the filter leaves the pointer where it is.
    filter->SetFlags(EInputFilter::kNormal);
    // The limit has to be set before the keys are typed, since the first read showed that nothing
    // is queued without one.
    filter->FlushInputQueue(3);
    HWND handle = Focus(*window);
    RECT client{};
    GetClientRect(handle, &client);
    // The client rectangle starts at (0, 0), so half its right and bottom edges is its centre.
    // SetCursorPos wants screen coordinates, hence the conversion.
    POINT middle{client.right / 2, client.bottom / 2};
    ClientToScreen(handle, &middle);
    SetCursorPos(middle.x, middle.y);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    TypeFourKeys();
    std::vector<std::string> taken;
    // Stops at the first read that takes nothing, so a lost key shows up as a shorter list in the
    // comparison.
    for (int i = 0; i < 3; ++i) {
        if (TakeEvent(*filter, event, 900) != 0)
            break;
        taken.push_back(Describe(event));
    }
    EXPECT_EQ(taken, (std::vector<std::string>{"0/0/65", "0/0/66", "2/1/0"}))
        << "the oldest of four went";
    // A further read without waiting finds the queue empty, so exactly three events were kept.
    EXPECT_EQ(TakeEvent(*filter, event, 0), 1);
    context->ReleaseObject(event);
}

TEST_F(InputFilterGui, ALongWaitEndsSoonAfterTheContextIsStopped) {
    ZUNInputFilter* filter = OpenOnScreen(u"0");
    ASSERT_NE(filter, nullptr);
    ZUNWindow* window = Window(u"screen");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(filter->GetOpenMode(), ZUN_FILTER_ON_WINDOW);
    EXPECT_EQ(filter->GetWindowHost(), nullptr);
    ASSERT_EQ(filter->GetWindow(), window->GetNativeWindow());
    ZUNStructure* event = context->CreateStructureObject(u"InputEvent");
    ASSERT_NE(event, nullptr);

    // Not running: the wait answers at once with nothing taken.
    context->state.store(ZUN_STATE_STOPPED);
    // With the context already stopped, a wait of 5000 ms has to come back within one second.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TakeEvent(*filter, event, 5000), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));

    // The context must be running again before the second wait, or that would return at once too
    // and miss the lower bound.
    context->state.store(ZUN_STATE_RUNNING);
    // TakeEvent blocks the test's thread, so the stop has to come from another one. It uses the
    // fixture's context by reference and is joined before the test goes on.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        context->state.store(ZUN_STATE_STOPPED);
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(TakeEvent(*filter, event, 5000), 1);
    const auto waited = std::chrono::steady_clock::now() - start;
    stopper.join();
    // The lower bound shows that the call really waited; it is a little under 300 ms because the
    // stopper may begin its sleep before the start time is taken. The upper bound is half the
    // time-out, so a wait that ran its full 5000 ms fails.
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::milliseconds(2500)) << "the stop ended the wait";
    context->ReleaseObject(event);
}

TEST_F(InputFilterGui, TheCursorIsReadAndMovedInImageCoordinates) {
    ZUNInputFilter* filter = OpenOnScreen(u"1");
    ASSERT_NE(filter, nullptr);
    ZUNWindow* window = Window(u"screen");
    ASSERT_NE(window, nullptr);
    ASSERT_NE(filter->GetWindowHost(), nullptr);
    filter->SetFlags(EInputFilter::kNormal);
    // Natively: MoveCursorPos(100, 50), then where the pointer is.
    std::string message;
    EXPECT_EQ(Call(*filter, u"MoveCursorPos", {new ZUNInteger(100), new ZUNInteger(50)}, &message),
              0)
        << message;
    // Starts as the image point (100, 50) and is converted in place to screen coordinates, the
    // ones the system's GetCursorPos reports.
    POINT expected{100, 50};
    window->GetWindowInterface()->ImageToScreen(&expected);
    POINT at{};
    GetCursorPos(&at);
    EXPECT_EQ(at.x, expected.x);
    EXPECT_EQ(at.y, expected.y);
    // Guards the comparison above: if the window's origin were the screen's, mixing up window and
    // screen coordinates would go unnoticed.
    POINT client{100, 50};
    ClientToScreen(windowtest::HandleOf(*window), &client);
    EXPECT_TRUE(client.x != 100 || client.y != 50) << "the window is not at the origin";

    int index = -1;
    // The answer here is a structure behind a reference rather than a number, so the call is made
    // by hand and the popped object followed to it.
    ASSERT_EQ(filter->QueryMemberFunction(context.get(), &index, u"GetCursorPos"), nullptr);
    EPtrArray list;
    list.Add(static_cast<ZUNObject*>(filter));
    ASSERT_EQ(filter->CallMemberFunction(context.get(), index, &list), nullptr);
    ZUNObject* top = static_cast<ZUNObject*>(context->stack.elements.PopLast());
    ZUNStructure* point = DynamicCastToStructure(ZUNReference::Follow(top));
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->GetInteger(u"x", -1), 100);
    EXPECT_EQ(point->GetInteger(u"y", -1), 50);
    // The structure was reached through this object, so its members are read before the release.
    context->ReleaseObject(top);
}

TEST_F(InputFilterGui, ASavedContextReopensTheFilterOnItsWindow) {
    ZUNInputFilter* filter = OpenOnScreen(u"1");
    ASSERT_NE(filter, nullptr);
    // A limit of 4 is set so that the check after loading can tell that the saved value came back.
    filter->FlushInputQueue(4);
    ASSERT_EQ(SaveAndLoadContext(), "");
    // Window and filter are looked up again by name, because pointers from before the load must
    // not be used for the loaded context.
    ZUNWindow* window = Window(u"screen");
    filter = DynamicCastToInputFilter(ZUNReference::Follow(Global(u"f")));
    ASSERT_NE(window, nullptr);
    ASSERT_NE(filter, nullptr);
    ASSERT_TRUE(window->IsOpen());
    EXPECT_EQ(filter->GetOpenMode(), ZUN_FILTER_ON_HOST);
    EXPECT_EQ(filter->GetTargetWindow(), window);
    EXPECT_EQ(filter->GetQueueLimit(), 4u);
    EXPECT_EQ(filter->GetFilterCount(), 6u) << "the settings came back";
    // Polled, as the filter may begin on the window some time after the load has returned.
    EXPECT_TRUE(Within([&] { return filter->GetWindow() == window->GetNativeWindow(); }))
        << "open on the window again";
    EXPECT_EQ(filter->GetWindowHost(), window->GetWindowInterface());
}

TEST_F(InputFilterGui, AVirtualJoystickIsReadThroughTheMembers) {
    const int id = HostAttachVirtualJoystick(2, 4);
    // The checks below read device 0 and bit 0 of the captured set, which stand for the first
    // joystick, so another id would leave them looking at the wrong device.
    if (id != int(JOYSTICKID1))
        GTEST_SKIP() << "no virtual joystick 1 (id " << id << ")";
    ZUNInputFilter* filter = OpenOnScreen(u"0");
    ASSERT_NE(filter, nullptr);
    filter->SetFlags(EInputFilter::kNormal);
    // The window's thread captures the joysticks once the filter begins there.
    EXPECT_TRUE(Within([&] { return (Call(*filter, u"GetCapturedJoyStick") & 1) == 1; }));
    // Physical button 1 is joystick key 5.
    auto pushed = [&] {
        return Call(*filter, u"GetJoyButtonPushed", {new ZUNInteger(0), new ZUNInteger(5)});
    };
    HostSetVirtualJoystickButton(id, 1, true);
    EXPECT_TRUE(Within([&] { return pushed() == 1; }));
    // While the button is held the answer is -1, not 1.
    EXPECT_TRUE(Within([&] {
        return Call(*filter, u"IsJoyButtonPushing", {new ZUNInteger(0), new ZUNInteger(5)}) == -1;
    }));
    // After the release, the flush has to clear the recorded push: GetJoyButtonPushed gave 1 above
    // and must give 0 now.
    HostSetVirtualJoystickButton(id, 1, false);
    EXPECT_EQ(Call(*filter, u"FlushJoyButtonPushed", {new ZUNInteger(0), new ZUNInteger(5)}), 0);
    EXPECT_EQ(pushed(), 0);

    // 32767 is the largest signed 16-bit value, the axis at its far end. The member reports a real
    // number, expected to rise above 0.9.
    HostSetVirtualJoystickAxis(id, 0, 32767);
    ZUNStructure* position = context->CreateStructureObject(u"StickPosition");
    ASSERT_NE(position, nullptr);
    EXPECT_TRUE(Within([&] {
        // Runs once per poll. A failed call returns false and is tried again; a successful one
        // pushes an answer, which is popped and released each time so that the stack does not
        // grow. The same position structure is refilled throughout.
        int index = -1;
        filter->QueryMemberFunction(context.get(), &index, u"GetStickPosition");
        EPtrArray list;
        list.Add(static_cast<ZUNObject*>(filter));
        list.Add(static_cast<ZUNObject*>(position));
        if (filter->CallMemberFunction(context.get(), index, &list))
            return false;
        context->ReleaseObject(static_cast<ZUNObject*>(context->stack.elements.PopLast()));
        return position->GetReal(u"x", 0) > 0.9;
    }));
    context->ReleaseObject(position);
    // The filter is closed while the joystick still exists, and only then is the device detached.
    filter->CloseOnWindow(context.get());
    HostDetachVirtualJoystick(id);
}

// The script loads the settings but leaves the filter closed, since the plug-in is to open it. The
// Resource is there to be refused as a window.
TEST_F(InputFilterGui, ACPlugInOpensTheFilterAndTakesEventsThroughItsTable) {
    ASSERT_EQ(Run(u"Window screen\n"
                  u"screen.InitWindowPosition(60, 40)\n"
                  u"opened = screen.CreateDisplay(\"input\", 0, 320, 240)\n"
                  u"InputFilter f\n"
                  u"loaded = f.LoadInputFilter(\"filter.xml\")\n"
                  u"Resource notAWindow\n",
                  {u"opened", u"loaded"}),
              "");
    ASSERT_EQ(Integer(u"opened"), 0);
    ASSERT_EQ(Integer(u"loaded"), 0);
    ZUNInputFilter* filter = DynamicCastToInputFilter(ZUNReference::Follow(Global(u"f")));
    ZUNWindow* window = Window(u"screen");
    ZUNObject* other = ZUNReference::Follow(Global(u"notAWindow"));
    ASSERT_TRUE(filter && window && other);

    HMODULE plugin = LoadLibraryA(ZUN_INPUT_FILTER_PLUGIN);
    ASSERT_NE(plugin, nullptr);
    using Open = void (*)(ZUN_OBJECT*, ZUN_OBJECT*, ZUN_OBJECT*, std::int32_t*);
    using Take = std::int32_t (*)(ZUN_OBJECT*, std::int32_t, std::int32_t*);
    using Cursor = std::int32_t (*)(ZUN_OBJECT*, std::int32_t, std::int32_t, std::int32_t*);
    using Close = std::int32_t (*)(ZUN_OBJECT*);
    // The casts must agree with the plug-in's own signatures, which the compiler cannot check
    // across the library boundary.
    auto open = reinterpret_cast<Open>(GetProcAddress(plugin, "InputFilterPluginOpen"));
    auto take = reinterpret_cast<Take>(GetProcAddress(plugin, "InputFilterPluginTake"));
    auto cursor = reinterpret_cast<Cursor>(GetProcAddress(plugin, "InputFilterPluginCursor"));
    auto close = reinterpret_cast<Close>(GetProcAddress(plugin, "InputFilterPluginClose"));
    auto count =
        reinterpret_cast<int (*)()>(GetProcAddress(plugin, "InputFilterPluginResultCount"));
    ASSERT_TRUE(open && take && cursor && close && count);
    ZUN_OBJECT* table = GetObjectTable(filter);

    // Sized by the plug-in's own count, and filled with -7 so that an entry the plug-in never
    // wrote stands out: without a table it writes just the first one.
    std::vector<std::int32_t> results(std::size_t(count()), -7);
    open(table, GetObjectTable(window), GetObjectTable(other), results.data());
    const std::vector<std::int32_t> expected = {
        1, // the same table in lower case
        1, // a Resource is no Window
        0, // opened on the window
        0, // the queue limit set
        1, // nothing queued
        1, // and the record untouched
    };
    EXPECT_EQ(results, expected);
    EXPECT_EQ(filter->GetOpenMode(), ZUN_FILTER_ON_WINDOW);
    ASSERT_TRUE(Within([&] { return filter->GetWindow() == window->GetNativeWindow(); }));
    EXPECT_EQ(filter->GetWindowHost(), nullptr);

    filter->SetFlags(EInputFilter::kNormal);
    HWND handle = Focus(*window);
    // The cursor through the table, in the window's client coordinates.
    std::int32_t point[2] = {-1, -1};
    // Through the native table a successful move answers non-zero, whereas the script member in
    // the cursor test answers 0.
    EXPECT_NE(cursor(table, 30, 20, point), 0);
    EXPECT_EQ(point[0], 30);
    EXPECT_EQ(point[1], 20);
    POINT screen{30, 20};
    ClientToScreen(handle, &screen);
    POINT at{};
    GetCursorPos(&at);
    EXPECT_EQ(at.x, screen.x);
    EXPECT_EQ(at.y, screen.y);
    EXPECT_TRUE(screen.x != 30 || screen.y != 20) << "the window is not at the origin";

    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The plug-in's open call already set the limit to 3, so the same four keys lose Z here as
    // well.
    TypeFourKeys();
    std::vector<std::string> taken;
    for (int i = 0; i < 3; ++i) {
        std::int32_t event[3] = {};
        if (take(table, 900, event) != 0)
            break;
        // Same form as Describe without a command, so both tests can expect the same strings.
        taken.push_back(std::to_string(event[0]) + "/" + std::to_string(event[1]) + "/" +
                        std::to_string(event[2]));
    }
    EXPECT_EQ(taken, (std::vector<std::string>{"0/0/65", "0/0/66", "2/1/0"}))
        << "the oldest of four went";
    std::int32_t none[3] = {};
    EXPECT_EQ(take(table, 0, none), 1);

    // Closing must leave the filter without a window as well as in the closed mode. The library is
    // unloaded last, after the final call into it.
    EXPECT_EQ(close(table), 0);
    EXPECT_EQ(filter->GetOpenMode(), ZUN_FILTER_CLOSED);
    EXPECT_EQ(filter->GetWindow(), nullptr);
    FreeLibrary(plugin);
}

} // namespace
