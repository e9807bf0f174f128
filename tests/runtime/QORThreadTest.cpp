/*
 * Drives threads, events, the task thread and child processes, and judges them by their return
 * codes. In these checks 0 means done or signalled, 4 a wait that ran out of time, and 1 a refusal
 * or a missing handle. Thread routines report back through their exit code, which the tests read
 * only after waiting for the end. Progress is measured on a clock the test moves by hand. The
 * process tests start the shell and work in a temporary directory that is removed afterwards.
 */
#include "runtime/EKMWThread.h"
#include "runtime/KMWLibrary.h"
#include "runtime/QORCriticalSection.h"
#include "runtime/QORProcess.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Records the thread messages it is given.
class RecordingThread : public QORThread {
public:
    std::vector<MSG> received;
    // Stores a copy before the base class handles the message. The vector is filled on the worker
    // thread without a lock, so a test may read it only after Wait has seen the thread end.
    void ProcessMessage(MSG* message) override {
        received.push_back(*message);
        QORThread::ProcessMessage(message);
    }
};

// The event's address travels through the integer argument, so the event has to outlive the
// thread. 11 says the wait was signalled and 12 that it ended in some other way.
unsigned WaitForEvent(QORThread*, std::uintptr_t event) {
    return reinterpret_cast<QOREventObject*>(event)->Wait(INFINITE) == 0 ? 11 : 12;
}

// Needs a thread object that still has its handle, so call it after Wait and before Close.
DWORD ExitCodeOf(QORThread& thread) {
    DWORD code = 0;
    GetExitCodeThread(thread.GetHandle(), &code);
    return code;
}

} // namespace

TEST(QORThread, MessagePostedRightAfterBeginArrives) {
    // Posting races with the start of the new thread: a message posted before the thread has its
    // queue would be lost. Twenty rounds give that race more chances to show.
    for (int round = 0; round < 20; ++round) {
        RecordingThread thread;
        ASSERT_EQ(thread.Begin(), 0);
        ASSERT_TRUE(PostThreadMessageA(thread.GetThreadId(), WM_USER + 1, round, 0));
        // The quit message ends the thread's message loop; without it the endless wait below would
        // not return. It is not handed to ProcessMessage, so one message is recorded and not two.
        ASSERT_TRUE(PostThreadMessageA(thread.GetThreadId(), WM_QUIT, 0, 0));
        ASSERT_EQ(thread.Wait(INFINITE), 0);
        ASSERT_EQ(thread.received.size(), 1u);
        EXPECT_EQ(thread.received[0].message, WM_USER + 1);
        EXPECT_EQ(thread.received[0].wParam, static_cast<WPARAM>(round));
        EXPECT_EQ(ExitCodeOf(thread), 0u) << "Run answers 0";
    }
}

TEST(QORThread, WaitTimesOutWhileRunningAndIsSignalledAfterTheEnd) {
    // Declared before the thread, so it is destroyed after it.
    QOREventObject release;
    ASSERT_EQ(release.CreateManualReset(false), 0);
    QORThread thread;
    ASSERT_EQ(thread.Begin(0, 0, WaitForEvent, reinterpret_cast<std::uintptr_t>(&release)), 0);
    // The routine is still blocked on the event, so a zero time limit must report a time-out.
    EXPECT_EQ(thread.Wait(0), 4);
    EXPECT_EQ(thread.Begin(), 1) << "the object holds a thread";
    EXPECT_EQ(release.Set(), 0);
    EXPECT_EQ(thread.Wait(INFINITE), 0);
    // A thread that has ended stays signalled, so waiting again gives the same answer.
    EXPECT_EQ(thread.Wait(0), 0);
    EXPECT_EQ(ExitCodeOf(thread), 11u);

    thread.Close();
    EXPECT_EQ(thread.GetHandle(), nullptr);
    EXPECT_EQ(thread.Wait(0), 1) << "no handle";
    // A closed object starts again; a routine that returns at once still lets Begin succeed.
    ASSERT_EQ(thread.Begin(
                  0, 0,
                  [](QORThread*, std::uintptr_t value) -> unsigned {
                      return static_cast<unsigned>(value);
                  },
                  5),
              0);
    EXPECT_EQ(thread.Wait(INFINITE), 0);
    EXPECT_EQ(ExitCodeOf(thread), 5u);
}

TEST(QORThread, SuspendedStartIsRefused) {
    QORThread thread;
    // A refused start must leave no handle behind.
    EXPECT_EQ(thread.Begin(0, CREATE_SUSPENDED), 1);
    EXPECT_EQ(thread.GetHandle(), nullptr);
}

TEST(QORThread, BeginWaitsForOnBeginThreadAndOnEndThreadFollowsTheRoutine) {
    // The steps are written by the new thread and read by the test without a lock. The order of
    // Begin, the event and Wait is what keeps the two apart.
    struct Hooked : QORThread {
        std::vector<std::string> steps;
        QOREventObject release;
        void OnBeginThread() override {
            Sleep(20); // Begin must still see this step done
            steps.push_back("begin");
        }
        void OnEndThread() override { steps.push_back("end"); }
    } thread;
    ASSERT_EQ(thread.release.CreateManualReset(false), 0);
    ASSERT_EQ(thread.Begin(0, 0,
                           [](QORThread* self, std::uintptr_t) -> unsigned {
                               auto* hooked = static_cast<Hooked*>(self);
                               // Holds the routine back until the test has looked at the steps;
                               // otherwise "routine" could already be in the list at the first
                               // check.
                               hooked->release.Wait(INFINITE);
                               hooked->steps.push_back("routine");
                               return 0;
                           }),
              0);
    EXPECT_EQ(thread.steps, (std::vector<std::string>{"begin"}));
    thread.release.Set();
    // OnEndThread has to be over before Wait returns, or "end" could be missing below and the
    // thread could still use an object that is going away.
    thread.Wait(INFINITE);
    EXPECT_EQ(thread.steps, (std::vector<std::string>{"begin", "routine", "end"}));
}

TEST(QOREventObject, ResetKindsAndMissingEvent) {
    QOREventObject event;
    // Each operation on an event that was never created answers 1, even a wait with no time limit
    // to run out.
    EXPECT_EQ(event.Set(), 1) << "never created";
    EXPECT_EQ(event.Reset(), 1);
    EXPECT_EQ(event.Wait(0), 1);
    ASSERT_EQ(event.CreateAutoReset(true), 0);
    // With auto-reset the first successful wait uses up the signal, so the second one times out.
    EXPECT_EQ(event.Wait(0), 0);
    EXPECT_EQ(event.Wait(0), 4);
    // Creating again on the same object replaces the event. With manual-reset both waits succeed,
    // and only Reset takes the signal away.
    ASSERT_EQ(event.CreateManualReset(true), 0);
    EXPECT_EQ(event.Wait(0), 0);
    EXPECT_EQ(event.Wait(0), 0);
    EXPECT_EQ(event.Reset(), 0);
    EXPECT_EQ(event.Wait(10), 4);

    QORSyncObject holder;
    // The base class can hold a handle made elsewhere; after Close it answers like an object
    // without one.
    holder.Attach(CreateEvent(nullptr, TRUE, TRUE, nullptr));
    EXPECT_EQ(holder.Wait(0), 0);
    holder.Close();
    EXPECT_EQ(holder.Wait(0), 1);
}

TEST(QORThread, ClassesAnswerTheirNamesAndBases) {
    EKMWThread worker;
    QORProcess process;
    QORCriticalSection section;
    QOREventObject event;
    struct Case {
        QORObject* object;
        const char* name;
        // Starts with the class itself and goes on through its bases up to QORObject.
        std::vector<const char*> kinds;
    };
    const Case cases[] = {
        {&worker, "EKMWThread", {"EKMWThread", "QORThread", "QORSyncObject", "QORObject"}},
        {&process, "QORProcess", {"QORProcess", "QORThread", "QORSyncObject", "QORObject"}},
        {&section, "QORCriticalSection", {"QORCriticalSection", "QORObject"}},
        {&event, "QOREventObject", {"QOREventObject", "QORSyncObject", "QORObject"}},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.object->GetClassName(), c.name);
        for (const char* kind : c.kinds) {
            EXPECT_TRUE(c.object->IsKindOf(kind)) << c.name << " " << kind;
            EXPECT_NE(c.object->DynamicCast(kind), nullptr) << c.name << " " << kind;
        }
        // The name of an unrelated class must be denied by both calls, not only by IsKindOf.
        EXPECT_FALSE(c.object->IsKindOf("EPtrArray"));
        EXPECT_EQ(c.object->DynamicCast("EPtrArray"), nullptr);
    }
    // The cast has to give the address of the base part, the same one the compiler computes.
    EXPECT_EQ(worker.DynamicCast("QORThread"), static_cast<QORThread*>(&worker));
}

// ---- the task thread ----

namespace {

// Replaces the host clock for as long as the object lives. The hook keeps a pointer to this
// object, so it must not be moved or copied while installed, and the destructor takes the hook out
// again.
struct FakeClock {
    ULONGLONG now = 100000;
    FakeClock() {
        HostSetClockHook([](void* self) { return static_cast<FakeClock*>(self)->now; }, this);
    }
    ~FakeClock() { HostSetClockHook(nullptr, nullptr); }
};

} // namespace

TEST(EKMWThread, RunsAsALibraryTask) {
    ASSERT_GE(kmwInitializeLibrary(), 0);
    // A new thread inherits its creator's rounding; a task starts from the library's own.
    ASSERT_EQ(std::fesetround(FE_TOWARDZERO), 0);
    // Returns the rounding mode the thread sees as its exit code.
    auto rounding = [](QORThread*, std::uintptr_t) -> unsigned {
        return static_cast<unsigned>(std::fegetround());
    };
    EKMWThread worker;
    QORThread plain;
    ASSERT_EQ(worker.Begin(0, 0, rounding), 0);
    ASSERT_EQ(plain.Begin(0, 0, rounding), 0);
    // Put back as soon as both threads exist. The plain thread already has its inherited mode, so
    // this changes only the test's own thread.
    std::fesetround(FE_TONEAREST);
    worker.Wait(INFINITE);
    plain.Wait(INFINITE);
    EXPECT_EQ(ExitCodeOf(worker), static_cast<DWORD>(FE_TONEAREST));
    EXPECT_EQ(ExitCodeOf(plain), static_cast<DWORD>(FE_TOWARDZERO));
    kmwCloseLibrary();
}

TEST(EKMWThread, ProgressFollowsTheThreadClock) {
    FakeClock clock;
    EKMWThread worker;
    ASSERT_EQ(worker.Begin(0, 0, [](QORThread*, std::uintptr_t) -> unsigned { return 0; }), 0);
    // The clock value has no lock, so it is moved only once the worker has ended. Thread time goes
    // on counting after that: the 250 added below is what it answers.
    worker.Wait(INFINITE);
    clock.now += 250;
    EXPECT_EQ(worker.GetThreadTime(), 250u);
    EXPECT_EQ(worker.GetProgressValue(), 0) << "no timer set";
    EXPECT_EQ(worker.SetProgressTimer(1000, 100), 100);
    struct Step {
        ULONGLONG advance;
        int value;
    };
    // The steps add up to 0, 500, 999, 1000 and 61000 of 1000 milliseconds. 999 gives 99.9, which
    // is cut to 99, and past the end the value stays at 100.
    for (Step step : {Step{0, 0}, Step{500, 50}, Step{499, 99}, Step{1, 100}, Step{60000, 100}}) {
        clock.now += step.advance;
        EXPECT_EQ(worker.GetProgressValue(), step.value);
    }
    // The timer was set at 100250 and the clock now goes from 161250 back to 91250. The unsigned
    // difference would wrap to a huge number, so 0 has to be answered instead.
    clock.now -= 70000; // earlier than the progress start
    EXPECT_EQ(worker.GetProgressValue(), 0);
    // A duration of zero must give 0 and not a division by zero.
    worker.SetProgressTimer(0, 100);
    EXPECT_EQ(worker.GetProgressValue(), 0);
    // Large ranges and durations are computed in 64 bits.
    worker.SetProgressTimer(2000000000, 2000000000);
    // Half the duration gives half the range. The product on the way, 1000000000 times 2000000000,
    // fits in 64 bits but not in 32.
    clock.now += 1000000000;
    EXPECT_EQ(worker.GetProgressValue(), 1000000000);
}

// ---- child processes ----

namespace {

class TempDirectory {
public:
    TempDirectory() {
        // mkdtemp writes the final name into this array, so it cannot be a string constant.
        char pattern[] = "/tmp/kmw-process-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDirectory() {
        std::string command = "rm -rf '" + path_ + "'";
        (void)std::system(command.c_str());
    }
    const std::string& Path() const { return path_; }
    std::string File(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Reads in binary so that the bytes compare exactly. A file that cannot be opened gives an empty
// string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned RunToEnd(QORProcess& process) {
    // A shell's exit status is at most 255, so this value can come back only if no exit code was
    // written.
    unsigned code = 0xDEAD;
    EXPECT_EQ(process.WaitExitCode(INFINITE, &code), 0);
    return code;
}

} // namespace

TEST(QORProcess, ChildEndsWithItsExitCode) {
    QORProcess process;
    ASSERT_EQ(process.Execute("/bin/sh", "sh -c \"exit 3\"", 0, nullptr, nullptr), 0);
    EXPECT_NE(process.GetProcessId(), 0u);
    EXPECT_EQ(RunToEnd(process), 3u);
    EXPECT_EQ(process.Wait(0), 0) << "the main thread ends with the process";

    // Without an application name the first argument is looked up in PATH.
    ASSERT_EQ(process.Execute(nullptr, "sh -c \"kill -TERM $$\"", 0, "", ""), 0);
    // The shell kills itself with SIGTERM, signal 15. An end by signal is reported as 128 plus its
    // number, here 143.
    EXPECT_EQ(RunToEnd(process), 128u + 15u);
}

TEST(QORProcess, QuotedArgumentsReachTheChildUnchanged) {
    TempDirectory directory;
    const std::string out = directory.File("args");
    // The script writes each of its arguments on a line of the file named by $0.
    const std::string commandLine =
        R"(sh -c "for a; do printf '%s\n' \"$a\"; done > \"$0\"" )" + out +
        R"( plain "two words" "say \"hi\"" back\slash "trail\\" "" "	tab" it's)";
    QORProcess process;
    ASSERT_EQ(process.Execute("/bin/sh", commandLine.c_str(), 0, nullptr, nullptr), 0);
    EXPECT_EQ(RunToEnd(process), 0u);
    // Eight arguments give eight lines. Inside quotes \" is a plain quote and a doubled backslash
    // before the closing quote is one backslash, while the single one in back\slash stays as it
    // is. The empty argument must survive as an empty line, and an apostrophe has no meaning to
    // the splitter.
    EXPECT_EQ(ReadFile(out), "plain\ntwo words\nsay \"hi\"\nback\\slash\ntrail\\\n\n\ttab\nit's\n");
}

TEST(QORProcess, EnvironmentAndDirectoryAreTheGivenOnes) {
    TempDirectory directory;
    const std::string out = directory.File("seen");
    const std::string commandLine = "sh -c \"printf '%s|%s|' \\\"$KMW_PROBE\\\" \\\"$HOME\\\" > " +
                                    out + "; pwd >> " + out + "\"";
    QORProcess process;
    // The name ends at the first equals sign, so the value is "a b=c" with the second one kept.
    // HOME must come out empty, which shows that the parent's variables are not added.
    ASSERT_EQ(process.Execute("/bin/sh", commandLine.c_str(), 0, "KMW_PROBE=a b=c",
                              directory.Path().c_str()),
              0);
    EXPECT_EQ(RunToEnd(process), 0u);
    EXPECT_EQ(ReadFile(out), "a b=c||" + directory.Path() + "\n")
        << "only the given variable, in the given directory";
}

TEST(QORProcess, WaitTimesOutWhileTheChildRuns) {
    TempDirectory directory;
    // The child blocks on the pipe until the test writes to it, so it is surely running during the
    // time-out checks, however slow the machine is.
    const std::string fifo = directory.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string commandLine = "sh -c \"read line < " + fifo + "; exit 4\"";
    QORProcess process;
    ASSERT_EQ(process.Execute("/bin/sh", commandLine.c_str(), 0, nullptr, nullptr), 0);
    unsigned code = 0xDEAD;
    // This 4 is the time-out answer of the call. The child's own exit code is also 4, but that one
    // arrives through the pointer at the end.
    EXPECT_EQ(process.WaitExitCode(0, &code), 4);
    EXPECT_EQ(process.WaitExitCode(20, &code), 4);
    EXPECT_EQ(code, 0xDEADu) << "not written on a time-out";
    EXPECT_EQ(process.Wait(0), 4);
    // Opening the pipe for writing waits until the child has opened it for reading; the line then
    // lets the child go on to its exit.
    std::ofstream(fifo) << "go\n";
    EXPECT_EQ(RunToEnd(process), 4u);
}

TEST(QORProcess, MissingProgramOrDirectoryFails) {
    TempDirectory directory;
    QORProcess process;
    unsigned code = 0xDEAD;
    // A program that cannot be started has to fail in Execute itself, not later as the exit code
    // of a child.
    EXPECT_EQ(process.Execute("/nonexistent/program", "program", 0, nullptr, nullptr), 1);
    EXPECT_EQ(process.Execute(nullptr, "kmw-no-such-program-anywhere", 0, nullptr, nullptr), 1);
    EXPECT_EQ(process.Execute(nullptr, "", 0, nullptr, nullptr), 1);
    EXPECT_EQ(
        process.Execute("/bin/sh", "sh -c true", 0, nullptr, directory.File("missing").c_str()), 1);
    EXPECT_EQ(process.Execute("/bin/sh", "sh -c true", CREATE_SUSPENDED, nullptr, nullptr), 1);
    EXPECT_EQ(process.WaitExitCode(0, &code), 1) << "no child";
    EXPECT_EQ(process.GetHandle(), nullptr);
}
