// The input filter on a real window: the message table, key assignments and their chains,
// the queue and its readers, settings in descriptions, the window host's command queue and
// a virtual joystick through SDL.
#include "display/EInputFilter.h"
#include "display/EWindow.h"
#include "display/EWindowHost.h"

#include "host/kernel.h"
#include "host/messages.h"
#include "host/mmsystem.h"
#include "runtime/EDescription.h"
#include "runtime/EStreamBuffer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// The key comes before the device number here, but Describe prints the number before the key.
// Event(2, 5, 1) is therefore shown as "2/1/5".
EInputEvent Event(int device, int key, int number = 0, const char16_t* command = u"") {
    EInputEvent event;
    event.Device = device;
    event.DeviceNumber = number;
    event.KeyNumber = key;
    event.Command = command;
    return event;
}

// Letters serve as their own virtual key codes, so Key('A') is shown as "0/0/65".
EInputEvent Key(int key) {
    return Event(EInputEvent::kKeyboard, key);
}

// The command is added only when it is not empty. Its characters are cut to one byte, which is
// enough for the plain ASCII names used in these tests.
std::string Describe(const EInputEvent& event) {
    std::string command;
    for (unsigned i = 0; i < event.Command.GetLength(); ++i)
        command += char(event.Command.GetBuffer()[i]);
    return std::to_string(event.Device) + "/" + std::to_string(event.DeviceNumber) + "/" +
           std::to_string(event.KeyNumber) + (command.empty() ? "" : "/" + command);
}

// A timeout of 0 makes each call return at once, and the first result other than 0 ends the loop.
// The events are taken out of the queue, so a second call starts from nothing.
std::vector<std::string> Drain(EInputFilter& filter) {
    std::vector<std::string> events;
    EInputEvent event;
    while (filter.GetInputEvent(&event, 0, false) == 0)
        events.push_back(Describe(event));
    return events;
}

std::string Text(const EWideString& text) {
    std::string narrow;
    for (unsigned i = 0; i < text.GetLength(); ++i)
        narrow += char(text.GetBuffer()[i]);
    return narrow;
}

// A wrapped window of the test's thread.
class FilterWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // On false the body is skipped in this process. TearDown runs even so, which is why it
        // checks the window handle and why savedKeys starts as zeros.
        if (!kmwtest::UsePlatform(kmwtest::Platform::Offscreen))
            GTEST_SKIP() << "ran in a fresh process";
        // The fixture is built anew for each test, but a window class stays registered for the
        // life of the process. The static makes the registration happen once, since a second one
        // under the same name would fail.
        static const bool registered = [] {
            WNDCLASSA windowClass{};
            windowClass.lpfnWndProc = DefWindowProcA;
            windowClass.lpszClassName = "InputFilterWindow";
            EWindow::RegisterClass(&windowClass);
            return true;
        }();
        (void)registered;
        ASSERT_EQ(window.CreateWindow("InputFilterWindow", "", WS_POPUP, 0, 0, 0, 200, 150, nullptr,
                                      nullptr, nullptr),
                  QOR_SUCCESS);
        // The keyboard state belongs to the thread and not to a test, so it is kept here and put
        // back in TearDown.
        GetKeyboardState(savedKeys);
    }
    void TearDown() override {
        SetKeyboardState(savedKeys);
        if (window.GetWindowHandle())
            window.DestroyWindow();
        MSG message;
        // Empties the thread's message queue, so that messages posted during one test do not turn
        // up in the next.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    // SendMessage returns after the message has been handled, so a test can check the effect on
    // its next line.
    LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return SendMessageA(window.GetWindowHandle(), message, wParam, lParam);
    }

    // A member of the fixture, so it outlives filters and hosts that are locals of a test body. A
    // host has to be unhooked from it before the host goes out of scope.
    EWindow window;
    BYTE savedKeys[256] = {};
};

struct Message {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // What FilterMessage has to return: 1 when the filter keeps the message to itself, 0 when it
    // goes on to the window.
    LRESULT consumed;
};

// One filter setup, the messages fed to it, and what has to be left afterwards in the filter's own
// queue and in the thread's message queue.
struct Case {
    const char* name;
    unsigned flags;
    std::vector<std::pair<EInputEvent, EInputEvent>> mappings;
    // Handed to FlushInputQueue. With 0 nothing is queued, as the first case and the stick_key
    // case show; with 2 the third event pushes out the oldest.
    unsigned limit;
    std::vector<Message> messages;
    std::vector<std::string> queued;
    std::vector<std::pair<UINT, WPARAM>> posted;
    // A negative value leaves the mouse base unset, so 0 stays free as a threshold to test.
    int mouseThreshold = -1; // joy_mouse with this threshold, base 100, 100
    bool controlHeld = false;
};

// The wheel's movement is the signed high word of wParam, and one notch is 120. The cast to DWORD
// before the shift keeps the negative value within 32 bits: -120 becomes 0xFF880000.
const WPARAM kTowards = WPARAM(DWORD(-120) << 16), kAway = WPARAM(120u << 16);

// In the cycle case 'A' first becomes 'B' and 16 further steps follow. As 16 = 5 * 3 + 1, that is
// five full rounds and one step more, which ends at 'C', 67; 'B' ends at 'A', 65, in the same way.
// With context_key and Control held, 'A' becomes 65 + 0x2000 = 8257, while Control's own key stays
// 17. With joy_mouse the pointer moves 40 right and 16 up from 100, 100: a threshold of 16 gives
// two steps right, with 8 left over, and one step up.
const std::vector<Case> kMessageCases = {
    {"no assignments pass keys through",
     0,
     {},
     0,
     {{WM_KEYDOWN, 'A', 0, 0}, {WM_KEYUP, 'A', 0, 0}, {WM_LBUTTONDOWN, 0, 0, 0}},
     {},
     {}},
    {"a chain ends at its last output",
     0,
     {{Key('A'), Key('B')}, {Key('B'), Key('C')}},
     8,
     {{WM_KEYDOWN, 'A', 0, 1}, {WM_KEYUP, 'A', 0, 1}, {WM_KEYDOWN, 'D', 0, 0}},
     {"0/0/67", "0/0/68"},
     {}},
    // A three-step cycle shows where the 16 further steps end.
    {"a cycle stops after 16 steps",
     0,
     {{Key('A'), Key('B')}, {Key('B'), Key('C')}, {Key('C'), Key('A')}},
     8,
     {{WM_KEYDOWN, 'A', 0, 1}, {WM_KEYDOWN, 'B', 0, 1}},
     {"0/0/67", "0/0/65"},
     {}},
    {"queue limit 2 keeps the newest",
     0,
     {},
     2,
     {{WM_KEYDOWN, 'X', 0, 0}, {WM_KEYDOWN, 'Y', 0, 0}, {WM_KEYDOWN, 'Z', 0, 0}},
     {"0/0/89", "0/0/90"},
     {}},
    {"context_key adds the modifiers",
     EInputFilter::kContextKey,
     {},
     8,
     {{WM_KEYDOWN, VK_CONTROL, 0, 0}, {WM_KEYDOWN, 'A', 0, 0}},
     {"0/0/17", "0/0/8257"},
     {},
     -1,
     true},
    {"wheel presses and releases",
     0,
     {},
     8,
     {{WM_MOUSEWHEEL, kTowards, 0, 1}, {WM_MOUSEWHEEL, kAway, 0, 1}},
     {"1/0/38", "1/0/40"},
     {}},
    {"transparent lets the wheel through",
     EInputFilter::kTransparent,
     {},
     8,
     {{WM_MOUSEWHEEL, kTowards, 0, 0}},
     {"1/0/38"},
     {}},
    {"mouse leave releases mapped buttons",
     0,
     {{Event(EInputEvent::kMouse, EInputEvent::kMouseLeft), Key('L')}},
     8,
     {{WM_MOUSELEAVE, 0, 0, 1}},
     {},
     {}},
    {"mouse leave without mappings", 0, {}, 8, {{WM_MOUSELEAVE, 0, 0, 0}}, {}, {}},
    {"joy_mouse steps by the threshold",
     0,
     {},
     8,
     {{WM_MOUSEMOVE, 0, MAKELPARAM(140, 84), 1}},
     {"2/0/3", "2/0/3", "2/0/0"},
     {},
     16},
    {"joy_mouse threshold 0 is taken as 1",
     EInputFilter::kTransparent,
     {},
     8,
     {{WM_MOUSEMOVE, 0, MAKELPARAM(102, 100), 0}},
     {"2/0/3", "2/0/3"},
     {},
     0},
    {"stick_key posts the mapped key",
     EInputFilter::kStickKey,
     {{Key('A'), Key('B')}},
     0,
     {{WM_KEYDOWN, 'A', 0, 1}, {WM_KEYUP, 'A', 0, 1}, {WM_KEYDOWN, 'C', 0, 0}},
     {},
     {{WM_KEYDOWN, 'B'}, {WM_KEYUP, 'B'}}},
};

} // namespace

TEST_F(FilterWindow, MessagesBecomeMappedQueuedEvents) {
    for (const Case& c : kMessageCases) {
        SCOPED_TRACE(c.name);
        EInputFilter filter;
        filter.SetFlags(c.flags);
        if (c.mouseThreshold >= 0)
            filter.SetMouseBase(100, 100, c.mouseThreshold);
        for (const auto& [input, output] : c.mappings)
            filter.AddFilter(input, output);
        // This call sets the queue's limit as well as emptying it, so it has to come before the
        // messages.
        filter.FlushInputQueue(c.limit);
        BYTE keys[256] = {};
        keys[VK_CONTROL] = c.controlHeld ? 0x80 : 0;
        // Written for each case, with the other keys up, so that a held Control does not carry
        // over into the next case.
        SetKeyboardState(keys);
        ASSERT_EQ(filter.OpenFilter(&window), 0);
        for (const Message& m : c.messages) {
            // The record goes straight to FilterMessage and not through the window, because the
            // filter's own answer is what the table states.
            WindowMessageRecord record{window.GetWindowHandle(), m.message, m.wParam, m.lParam, {}};
            EXPECT_EQ(filter.FilterMessage(&record), m.consumed) << m.message;
        }
        EXPECT_EQ(Drain(filter), c.queued);
        std::vector<std::pair<UINT, WPARAM>> posted;
        MSG message;
        // The range takes just the key presses and releases and leaves other messages of the
        // window in the queue.
        while (PeekMessageA(&message, window.GetWindowHandle(), WM_KEYDOWN, WM_KEYUP, PM_REMOVE))
            posted.emplace_back(message.message, message.wParam);
        EXPECT_EQ(posted, c.posted);
        filter.CloseFilter();
        EXPECT_EQ(window.GetInputFilter(), nullptr);
    }
}

TEST_F(FilterWindow, MappedJoystickKeysAreHeldAndCounted) {
    EInputFilter filter;
    EXPECT_EQ(filter.SetJoystickCount(2), 0);
    // The output is key 5, button 1, on joystick 1, the second of the two. No device is needed,
    // because the key press alone drives the held state and the count.
    filter.AddFilter(Key('J'), Event(EInputEvent::kJoystick, EInputEvent::kButton0 + 1, 1));
    filter.OpenFilter(&window);
    for (int press = 0; press < 3; ++press) {
        Send(WM_KEYDOWN, 'J');
        EXPECT_TRUE(filter.IsJoyButtonPushing(5, 1));
        Send(WM_KEYUP, 'J');
    }
    EXPECT_FALSE(filter.IsJoyButtonPushing(5, 1));
    EXPECT_EQ(filter.GetJoyButtonPushed(5, 1), 3u);
    Send(WM_KEYDOWN, 'J');
    // Clears the counts of all the joystick's keys at once but leaves the held state alone, so the
    // button still reads as pushed below.
    EXPECT_EQ(filter.FlushJoyButtonPushed(1, EInputEvent::kJoystickKeys), 0);
    EXPECT_EQ(filter.GetJoyButtonPushed(5, 1), 0u);
    EXPECT_TRUE(filter.IsJoyButtonPushing(5, 1));
    // Losing the focus lets go of every held key, counts stay.
    Send(WM_KEYDOWN, 'J');
    // The count is 1 here because the second WM_KEYDOWN counted afresh after the flush, although
    // 'J' had not been released in between.
    Send(WM_KILLFOCUS);
    EXPECT_FALSE(filter.IsJoyButtonPushing(5, 1));
    EXPECT_EQ(filter.GetJoyButtonPushed(5, 1), 1u);
    // Outside the ranges.
    EXPECT_EQ(filter.FlushJoyButtonPushed(2, 5), 1);
    EXPECT_EQ(filter.GetJoyButtonPushed(36, 1), 0u);
    EXPECT_FALSE(filter.IsJoyButtonPushing(5, -1));
    // A refused count changes nothing: 257 is answered with 1, and the two joysticks set at the
    // start remain.
    EXPECT_EQ(filter.SetJoystickCount(257), 1);
    EXPECT_EQ(filter.GetJoystickCount(), 2);
}

TEST_F(FilterWindow, AReaderOnAnotherThreadWaitsForPresses) {
    EInputFilter filter;
    filter.FlushInputQueue(8);
    filter.OpenFilter(&window);
    EInputEvent event;
    // Both calls have a timeout of 0 and must come back at once, with or without letting messages
    // through. The 200 milliseconds only leave room for a slow machine.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(filter.GetInputEvent(&event, 0, false), EInputFilter::kNoEvent);
    EXPECT_EQ(filter.GetInputEvent(&event, 0, true), EInputFilter::kNoEvent);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

    int answer = -1;
    std::thread reader([&] { answer = filter.GetInputEvent(&event, 10000, false); });
    // Gives the reader time to start waiting. If it is late all the same, the press is already in
    // the queue and the result does not change.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Send(WM_KEYDOWN, 'P');
    // answer and event are written by the reader, so they may be read only after the join.
    reader.join();
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(Describe(event), "0/0/80");

    // With messages let through, a message posted to the reader ends its wait.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD readerId = 0;
    std::thread waiter([&] {
        MSG message;
        // A thread gets its message queue with its first message call, and posting to a thread
        // without one fails. The peek creates the queue and removes nothing.
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
        readerId = GetCurrentThreadId();
        // readerId is written before the event is set, so the main thread reads it only after the
        // wait has succeeded.
        SetEvent(ready);
        answer = filter.GetInputEvent(&event, 10000, true);
    });
    ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
    const auto posted = std::chrono::steady_clock::now();
    EXPECT_TRUE(PostThreadMessageA(readerId, WM_USER, 0, 0));
    waiter.join();
    EXPECT_EQ(answer, EInputFilter::kNoEvent);
    // The answer is the same as for a timeout, so the time decides: less than 5 of the 10 seconds
    // means that the message ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - posted, std::chrono::seconds(5));
    CloseHandle(ready);
}

TEST_F(FilterWindow, CommandEventsReachTheWindowHostsQueue) {
    EWindowHost host;
    window.SetWindowInterface(&host);
    EInputFilter filter;
    filter.AddFilter(Key('C'), Event(EInputEvent::kCommand, 0, 0, u"menu\\file/ID_OPEN"));
    // Opened through the host, the filter is attached to the host and to the window it is the
    // interface of, and both have to report it.
    filter.OpenFilter(&host);
    EXPECT_EQ(host.GetInputFilter(), &filter);
    EXPECT_EQ(filter.GetWindowHost(), &host);
    EXPECT_EQ(window.GetInputFilter(), &filter);
    Send(WM_KEYDOWN, 'C');
    Send(WM_KEYUP, 'C');
    EWndSpriteCmd command;
    // The press and the release together give one command, so the second GetCommand below finds
    // nothing.
    ASSERT_EQ(host.GetCommand(&command, 0, true), 0);
    EXPECT_EQ(Text(command.FullID), "menu\\file/ID_OPEN");
    EXPECT_EQ(Text(command.ID), "ID_OPEN");
    EXPECT_EQ(command.Notification, 0);
    EXPECT_EQ(host.GetCommand(&command, 0, true), EInputFilter::kNoEvent);
    filter.CloseFilter();
    EXPECT_EQ(host.GetInputFilter(), nullptr);
    EXPECT_EQ(window.GetInputFilter(), nullptr);

    // Opened on another window, the filter leaves the first one.
    EWindow other;
    ASSERT_EQ(other.CreateWindow("InputFilterWindow", "", WS_POPUP, 0, 0, 0, 20, 20, nullptr,
                                 nullptr, nullptr),
              QOR_SUCCESS);
    filter.OpenFilter(&host);
    // The filter is still open on the host at this point. Opening it elsewhere has to detach it
    // from the host and the host's window without a CloseFilter in between.
    filter.OpenFilter(&other);
    EXPECT_EQ(host.GetInputFilter(), nullptr);
    EXPECT_EQ(window.GetInputFilter(), nullptr);
    EXPECT_EQ(other.GetInputFilter(), &filter);
    filter.CloseFilter();
    other.DestroyWindow();
    // The host is a local and the window outlives it, so the window must not keep pointing to it.
    window.SetWindowInterface(nullptr);

    // A host that goes first closes the filter opened through it.
    auto shortLived = std::make_unique<EWindowHost>();
    window.SetWindowInterface(shortLived.get());
    filter.OpenFilter(shortLived.get());
    shortLived.reset();
    EXPECT_EQ(filter.GetWindowHost(), nullptr);
    EXPECT_EQ(window.GetInputFilter(), nullptr);
}

TEST(WindowHost, QueuedCommandsKeepTheirLastPartAsID) {
    // Both kinds of slash separate parts and the last one counts, whichever it is. Without a
    // separator the whole text is the ID, and after a trailing one the ID is empty.
    const struct {
        const char16_t* full;
        const char* id;
    } cases[] = {{u"a\\b/c", "c"}, {u"a/b\\c", "c"}, {u"plain", "plain"}, {u"x/", ""}};
    EWindowHost owner, host;
    // Commands queued on a host with an owner go to the owner, so host's own queue stays empty and
    // the owner hands them out in the order they were queued.
    host.SetOwnerHost(&owner);
    for (const auto& c : cases)
        host.QueueCommand(c.full, 3, 4);
    EWndSpriteCmd command;
    EXPECT_EQ(host.GetCommand(&command, 0, false), EInputFilter::kNoEvent);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(owner.GetCommand(&command, 0, true), 0);
        EXPECT_EQ(Text(command.ID), c.id);
        EXPECT_EQ(command.Parameter, 4);
    }
    // A wait of 0 only looks at the event. It must be unset once the last command has been taken,
    // or a thread waiting on it would wake for nothing.
    EXPECT_EQ(WaitForSingleObject(owner.GetCommandEvent(), 0), WAIT_TIMEOUT);
}

namespace {

std::unique_ptr<EDescription> ReadFixture() {
    // Opened as binary so that the parser gets the bytes just as they are in the file, line ends
    // included.
    std::ifstream in(kmwtest::TestDataPath("input", "filter.xml"), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    EStreamBuffer buffer;
    buffer.Write(text.data(), unsigned(text.size()));
    auto document = std::make_unique<EDescription>();
    // ASSERT_EQ needs a function that returns void, so a failed read is only noted here and the
    // caller still gets a document.
    EXPECT_EQ(document->ReadDescription(buffer, 2, 1), QOR_SUCCESS);
    return document;
}

std::vector<std::string> Entries(EInputFilter& filter) {
    std::vector<std::string> entries;
    EInputEvent input, output;
    // Indexes run from 0 without gaps, and the first false marks the end of the assignments.
    for (unsigned i = 0; filter.GetFilterAt(i, &input, &output); ++i)
        entries.push_back(Describe(input) + " > " + Describe(output));
    return entries;
}

} // namespace

TEST(InputFilterSettings, ReadEveryFormWriteAndReadAgain) {
    std::unique_ptr<EDescription> document = ReadFixture();
    EDescription* settings = document->GetContentWith(0, u"settings");
    ASSERT_NE(settings, nullptr);
    EInputFilter filter;
    ASSERT_EQ(filter.ReadSettings(settings), 0);
    // 0x307 has five bits set, one for each of the five words that WriteSettings puts out below.
    EXPECT_EQ(filter.GetFlags(), 0x307u);
    EXPECT_EQ(filter.GetJoystickCount(), 3);
    const std::vector<std::string> expected = {
        "0/0/0 > 0/0/113",                  // a bad key stays 0
        "0/0/31 > 1/0/37",                  // unknown device, radix suffix
        "0/0/38 > 2/1/0",                   // arrow names by device
        "0/0/90 > 2/0/6",                   // ascii, button
        "1/0/4 > 3/0/0/menu\\file/ID_OPEN", // command text
        "2/0/3 > 0/0/39",                   // an arrow ends the element
    };
    EXPECT_EQ(Entries(filter), expected);

    EDescription written;
    ASSERT_EQ(filter.WriteSettings(&written), 0);
    EDescription* element = written.GetContentWith(0, u"filter");
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(Text(element->GetAttrString(u"flags", u"")),
              "joy_mouse stick_mouse stick_key transparent context_key");
    // The defaults passed in differ from the expected values, so an attribute that was not written
    // fails the check.
    EXPECT_EQ(element->GetAttrInteger(u"mouse_base_x", 0), 200);
    EXPECT_EQ(element->GetAttrInteger(u"mouse_threshold", 0), 1);
    EXPECT_DOUBLE_EQ(element->GetAttrReal(u"joystick_threshold", 0), 0.25);
    EInputFilter again;
    ASSERT_EQ(again.ReadSettings(&written), 0);
    // Compared with the same list as the first reading, so forms that differ in the fixture have
    // to come through writing and reading as the same events.
    EXPECT_EQ(Entries(again), expected);
    EXPECT_EQ(again.GetFlags(), 0x307u);
    EXPECT_EQ(again.GetJoystickCount(), 3);
}

TEST(InputFilterSettings, FlagWordsAndLimits) {
    // The counts "-1" and "257" are out of range and leave the default of 2, while "0" is
    // accepted. An unknown word is passed over, spaces and tabs separate words, and flags of 0 are
    // written as "normal". A null stands for an element without the attribute.
    const struct {
        const char16_t* flags;
        const char16_t* count;
        unsigned value;
        const char* written;
        int joysticks;
    } cases[] = {
        {u"joy_mouse transparent", u"1", 0x101, "joy_mouse transparent", 1},
        {u"normal", u"-1", 0, "normal", 2},
        {nullptr, u"257", 0, "normal", 2},
        {u"  context_key\tnonsense ", u"0", 0x200, "context_key", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EDescription parent;
        EDescription* element = parent.MakePath(u"filter");
        if (c.flags)
            element->SetAttrString(u"flags", c.flags);
        element->SetAttrString(u"joystick_count", c.count);
        EInputFilter filter;
        ASSERT_EQ(filter.ReadSettings(&parent), 0);
        EXPECT_EQ(filter.GetFlags(), c.value);
        EXPECT_EQ(filter.GetJoystickCount(), c.joysticks);
        EDescription written;
        filter.WriteSettings(&written);
        EXPECT_EQ(Text(written.GetContentAt(0)->GetAttrString(u"flags", u"")), c.written);
    }
    EDescription empty;
    EInputFilter filter;
    // Without a filter element there is nothing to read, and the answer is 1 instead of 0.
    EXPECT_EQ(filter.ReadSettings(&empty), 1);
}

namespace {

// SDL's value for an axis reading in -1 to 1 through the 0 to 65535 range.
short AxisValue(double reading) {
    // Maps -1 to -32768 and 1 to 32767. For 0.5 the product is 0.75 * 65535 = 49151.25, rounded to
    // 49151, and taking off 32768 leaves 16383.
    return short(std::lround((reading + 1) / 2 * 65535) - 32768);
}

} // namespace

TEST_F(FilterWindow, AVirtualJoystickIsCapturedAndPolled) {
    const int id = HostAttachVirtualJoystick(2, 4);
    // The filter's joystick 0 stands for JOYSTICKID1, so with another id the checks below would
    // look at the wrong device.
    if (id != int(JOYSTICKID1))
        GTEST_SKIP() << "no virtual joystick 1 (id " << id << ")";
    EInputFilter filter;
    filter.SetJoystickCount(1);
    filter.OpenFilter(&window);
    // The joystick's changes reach the filter while messages are pumped, so each check has to pump
    // until it holds or five seconds have gone.
    const auto pumpUntil = [](const std::function<bool()>& done) {
        return kmwtest::PumpMessages(5000, done);
    };
    // A reading of -0.2 counts as pushed left and -0.1 no longer does, so the two values enclose
    // the filter's default threshold.
    HostSetVirtualJoystickAxis(id, 0, AxisValue(-0.2));
    EXPECT_TRUE(pumpUntil([&] { return filter.IsJoyButtonPushing(EInputEvent::kLeft, 0); }));
    HostSetVirtualJoystickAxis(id, 0, AxisValue(-0.1));
    EXPECT_TRUE(pumpUntil([&] { return !filter.IsJoyButtonPushing(EInputEvent::kLeft, 0); }));

    for (unsigned press = 1; press <= 2; ++press) {
        HostSetVirtualJoystickButton(id, 1, true);
        // The release is sent only after the press has been counted. Sent together, both could
        // fall between two polls and the press would go unseen.
        EXPECT_TRUE(pumpUntil([&] { return filter.GetJoyButtonPushed(5, 0) == press; }));
        HostSetVirtualJoystickButton(id, 1, false);
        EXPECT_TRUE(pumpUntil([&] { return !filter.IsJoyButtonPushing(5, 0); }));
    }
    filter.FlushJoyButtonPushed(0, 5);
    EXPECT_EQ(filter.GetJoyButtonPushed(5, 0), 0u);

    HostSetVirtualJoystickAxis(id, 0, AxisValue(0.5));
    HostSetVirtualJoystickAxis(id, 1, AxisValue(-0.75));
    // z starts at 1, so finding 0 later shows that the filter really wrote it for a stick without
    // that axis.
    float x = 0, y = 0, z = 1;
    EXPECT_TRUE(pumpUntil([&] {
        filter.GetStickPosition(&x, &y, &z, 0);
        return std::fabs(x - 0.5f) < 0.001f && std::fabs(y + 0.75f) < 0.001f;
    }));
    EXPECT_EQ(z, 0.0f);
    // The filter lets go of the window and the joystick before either goes away. TearDown then
    // finds no window handle and skips its own DestroyWindow.
    filter.CloseFilter();
    window.DestroyWindow();
    HostDetachVirtualJoystick(id);
}
