// The child contexts of a context: suspended outside the script engine lock, held alive
// while suspended, and paused for the whole of a save or a load.
#include "script/runtime/machine/ZUNContext.h"

#include "runtime/QORCriticalSection.h"
#include "script/runtime/environment/LibraryEnvironment.h"

#include "ContextFileSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace scripttest;

namespace {

// Far beyond any pause; a child not paused by then never will be.
constexpr auto kDeadlockGuard = std::chrono::seconds(10);

// A script thread whose every turn takes the script engine lock before it can look for a
// pause, as one working on a handle table does.
class LockingChild : public ZUNThreadContext {
public:
    LockingChild() : worker_([this] { Work(); }) {}
    ~LockingChild() override {
        LeaveParent();
        {
            std::lock_guard<std::mutex> hold(mutex_);
            quit_ = true;
            pauseAsked_ = false;
        }
        changed_.notify_all();
        worker_.join();
    }

    bool IsThreadRunning() override { return running_.load(); }
    void SuspendThread() override {
        std::unique_lock<std::mutex> hold(mutex_);
        pauseAsked_ = true;
        ++suspensions_;
        if (!changed_.wait_for(hold, kDeadlockGuard, [this] { return paused_; })) {
            stuck_ = true;
            pauseAsked_ = false;
        }
    }
    void ResumeThread() override {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            pauseAsked_ = false;
            ++resumptions_;
        }
        changed_.notify_all();
    }

    // What the child went through so far, read at once.
    struct Seen {
        bool paused;
        bool stuck;
        int suspensions;
        int resumptions;
    };
    Seen Now() {
        std::lock_guard<std::mutex> hold(mutex_);
        return {paused_, stuck_, suspensions_, resumptions_};
    }
    bool Paused() { return Now().paused; }

    std::atomic<bool> running_{true};

private:
    void Work() {
        QORCriticalSection& engine = GetScriptEngineLock();
        for (;;) {
            engine.Lock();
            std::unique_lock<std::mutex> hold(mutex_);
            engine.Unlock();
            if (quit_)
                return;
            if (pauseAsked_) {
                // The pause itself holds no engine lock, as a paused script thread holds none.
                paused_ = true;
                changed_.notify_all();
                changed_.wait(hold, [this] { return !pauseAsked_; });
                paused_ = false;
                continue;
            }
            hold.unlock();
            std::this_thread::yield();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool pauseAsked_ = false;
    bool paused_ = false;
    bool quit_ = false;
    bool stuck_ = false;
    int suspensions_ = 0;
    int resumptions_ = 0;
    std::thread worker_;
};

// A file that notes, at every read and write, whether the child was paused.
class WatchedFile : public EMemoryFile {
public:
    explicit WatchedFile(LockingChild& child) : child_(child) {}
    unsigned Read(void* buffer, unsigned bytes) override {
        Note();
        return EMemoryFile::Read(buffer, bytes);
    }
    unsigned Write(const void* data, unsigned bytes) override {
        Note();
        return EMemoryFile::Write(data, bytes);
    }

    int pausedCalls = 0;
    // A call with the child running after one with it paused.
    bool resumedMidway = false;

private:
    void Note() {
        if (child_.Paused())
            ++pausedCalls;
        else if (pausedCalls > 0)
            resumedMidway = true;
    }
    LockingChild& child_;
};

// Waits until the child's thread has left its pause.
void WaitUntilRunning(LockingChild& child) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadlockGuard;
    while (child.Paused() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

} // namespace

TEST(ZUNThreadContext, AChildThatNeedsTheEngineLockToPauseIsSuspended) {
    ZUNContext parent;
    LockingChild child;
    parent.AttachThreadContext(&child);
    parent.SuspendAllThreads();
    EXPECT_TRUE(child.Paused());
    EXPECT_FALSE(child.Now().stuck) << "suspended while the parent held the engine lock";
    parent.ResumeAllThreads();
    WaitUntilRunning(child);
    EXPECT_FALSE(child.Paused());
    EXPECT_EQ(child.Now().suspensions, 1);
    EXPECT_EQ(child.Now().resumptions, 1);
}

TEST(ZUNThreadContext, SavingAndLoadingKeepTheChildrenPausedThroughout) {
    for (const bool save : {true, false}) {
        SCOPED_TRACE(save ? "save" : "load");
        ContextOverImage saved;
        std::string bytes = saved.Save();
        LockingChild child;
        saved.context.AttachThreadContext(&child);
        WatchedFile file(child);
        if (save) {
            ASSERT_EQ(file.Create(0), QOR_SUCCESS);
            EXPECT_STREQ(saved.context.SaveContext(&file), nullptr);
        } else {
            ASSERT_EQ(file.Attach(bytes.data(), unsigned(bytes.size())), QOR_SUCCESS);
            EXPECT_STREQ(saved.context.LoadContext(&file), nullptr);
        }
        EXPECT_GT(file.pausedCalls, 0);
        EXPECT_FALSE(file.resumedMidway);
        EXPECT_FALSE(child.Now().stuck);
        EXPECT_EQ(child.Now().suspensions, 1);
        EXPECT_EQ(child.Now().resumptions, 1);
    }
}

TEST(ZUNThreadContext, AFailedLoadStillResumesTheChildren) {
    ContextOverImage saved;
    std::string bytes = saved.Save();
    bytes.resize(RecordData(bytes, "stack   "));
    LockingChild child;
    saved.context.AttachThreadContext(&child);
    EXPECT_NE(LoadContextBytes(saved.context, bytes), nullptr);
    EXPECT_EQ(child.Now().suspensions, 1);
    EXPECT_EQ(child.Now().resumptions, 1);
}

TEST(ZUNThreadContext, OnlyTheRunningChildrenOfTheBatchAreResumed) {
    ZUNContext parent;
    LockingChild idle, late;
    idle.running_ = false;
    parent.AttachThreadContext(&idle);
    parent.SuspendAllThreads();
    parent.AttachThreadContext(&late);
    parent.ResumeAllThreads();
    EXPECT_EQ(idle.Now().suspensions, 0);
    EXPECT_EQ(idle.Now().resumptions, 0);
    EXPECT_EQ(late.Now().suspensions, 0);
    EXPECT_EQ(late.Now().resumptions, 0) << "attached after the suspension";
}

TEST(ZUNThreadContext, AChildLeavingWhileSuspendedWaitsForItsResumption) {
    ZUNContext parent;
    auto child = std::make_unique<LockingChild>();
    parent.AttachThreadContext(child.get());
    parent.SuspendAllThreads();
    std::atomic<bool> gone{false};
    std::thread leaver([&] {
        child.reset();
        gone = true;
    });
    // The leaver unlinks at once and then waits for the pin.
    while (true) {
        QORScopedLock guard(GetScriptEngineLock());
        if (!parent.firstThread)
            break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(gone.load()) << "destroyed while its parent still had it suspended";
    parent.ResumeAllThreads();
    leaver.join();
    EXPECT_TRUE(gone.load());
}
