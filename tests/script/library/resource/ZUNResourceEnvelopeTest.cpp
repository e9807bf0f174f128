// Volume envelopes on their thread under the test's clock: the curve over its duration,
// segments of a longer curve, the immediate end point, cancelling, and script threads
// changing volumes while a curve runs.
#include "ResourceTestSupport.h"
#include "codec/KFASoundFile.h"
#include "host/kernel.h"

#include <atomic>
#include <functional>
#include <thread>

namespace resourcetest {
namespace {

// Checks every 5 ms and once more after the last sleep. The limit counts the sleeps and does not
// read the clock, which the fixture holds still, so a condition that is not met still ends the
// wait.
bool WaitFor(const std::function<bool()>& done, unsigned milliseconds = 5000) {
    for (unsigned waited = 0; waited < milliseconds; waited += 5) {
        if (done())
            return true;
        Sleep(5);
    }
    return done();
}

class ResourceEnvelopeTest : public ResourceTest {
protected:
    void SetUp() override {
        // The hook is a plain function, so it reaches the fixture's time through the pointer. Time
        // stands still until a test adds to it; the value is atomic because the curve's thread
        // reads it meanwhile.
        HostSetClockHook(
            [](void* now) { return static_cast<std::atomic<ULONGLONG>*>(now)->load(); }, &now);
        std::vector<std::int16_t> samples(2000, 300);
        codectest::KFASoundFileShape shape;
        Write("a.kfa", codectest::KFASoundFile(shape, samples.data(), 1000));
        ASSERT_EQ(Run(u"Resource r\n"
                      u"loaded = r.LoadSound(\"a.kfa\")\n",
                      {u"loaded"}),
                  "");
        ASSERT_EQ(Integer(u"loaded"), 0);
        resource = Resource(u"r");
        ASSERT_NE(resource, nullptr);
    }
    void TearDown() override {
        // The curve's thread reads the fixture's clock and changes the resource, so it must be
        // stopped before the hook is removed and the script's objects are destroyed.
        resource->StopVolumeEnvelope();
        HostSetClockHook(nullptr, nullptr);
        ResourceTest::TearDown();
    }

    // Waits until the thread has applied the curve at the clock's time.
    bool Reaches(float left, float right) {
        return WaitFor([&] {
            return std::abs(resource->leftVolume.load() - left) < 1e-6f &&
                   std::abs(resource->rightVolume.load() - right) < 1e-6f;
        });
    }

    std::atomic<ULONGLONG> now{100000};
    ZUNResource* resource = nullptr;
};

const ZUNEnvelopePoint kFour[] = {{0.0f, 1.0f}, {0.2f, 0.8f}, {0.6f, 0.4f}, {1.0f, 0.0f}};

TEST_F(ResourceEnvelopeTest, FourPointsFollowOneCurveOverTheDurationThenTheThreadEnds) {
    ASSERT_EQ(resource->StartVolumeEnvelope(kFour, 4, 1000), 0);
    // Waiting for the first point ensures that the curve has begun at the old time before the
    // clock is moved.
    EXPECT_TRUE(Reaches(0.0f, 1.0f));
    EXPECT_TRUE(resource->IsEnvelopePending());
    now += 500;
    // (P0 + 3 P1 + 3 P2 + P3) / 8
    EXPECT_TRUE(Reaches(0.425f, 0.575f));
    now += 500;
    EXPECT_TRUE(Reaches(1.0f, 0.0f));
    // The thread ends some time after it sets the last volume, so this is waited for as well.
    EXPECT_TRUE(WaitFor([&] { return !resource->IsEnvelopePending(); }));
}

TEST_F(ResourceEnvelopeTest, SevenPointsAreTwoSegmentsMeetingAtTheFourth) {
    // Points 0 to 3 form the first segment and points 3 to 6 the second. Each takes half of the
    // 2000 ms, so after 1000 ms the volume is exactly the shared point, 0.7 and 0.3.
    const ZUNEnvelopePoint seven[] = {{0.0f, 0.0f}, {0.1f, 0.1f}, {0.2f, 0.2f},  {0.7f, 0.3f},
                                      {0.5f, 0.5f}, {0.9f, 0.9f}, {0.25f, 0.75f}};
    ASSERT_EQ(resource->StartVolumeEnvelope(seven, 7, 2000), 0);
    EXPECT_TRUE(Reaches(0.0f, 0.0f));
    now += 1000;
    EXPECT_TRUE(Reaches(0.7f, 0.3f));
    now += 1000;
    EXPECT_TRUE(Reaches(0.25f, 0.75f));
}

TEST_F(ResourceEnvelopeTest, WithoutDurationOrEnoughPointsTheEndAppliesAtOnce) {
    struct Case {
        const char* what;
        std::vector<ZUNEnvelopePoint> points;
        std::int32_t duration;
        ZUNEnvelopePoint end;
    } const cases[] = {
        {"duration 0: the fourth point", {kFour, kFour + 4}, 0, {1.0f, 0.0f}},
        {"two points: the last", {{0.3f, 0.4f}, {0.6f, 0.7f}}, 0, {0.6f, 0.7f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(
            resource->StartVolumeEnvelope(c.points.data(), unsigned(c.points.size()), c.duration),
            0);
        // The end has been applied when the call returns, so the volumes are compared exactly and
        // without waiting.
        EXPECT_FALSE(resource->IsEnvelopePending()) << "no thread runs";
        EXPECT_EQ(resource->leftVolume.load(), c.end.left);
        EXPECT_EQ(resource->rightVolume.load(), c.end.right);
    }
    const ZUNEnvelopePoint two[] = {{0.3f, 0.4f}, {0.6f, 0.7f}};
    // The clock is not moved here, so the last point must be in force from the start of the 500
    // ms.
    ASSERT_EQ(resource->StartVolumeEnvelope(two, 2, 500), 0);
    EXPECT_TRUE(Reaches(0.6f, 0.7f)) << "fewer than four points hold the last";
    ZUNResource empty;
    EXPECT_EQ(empty.StartVolumeEnvelope(kFour, 4, 1000), 1) << "nothing to change the volume of";
}

// The Stop member cancels the curve; the native table's Stop leaves it running.
TEST_F(ResourceEnvelopeTest, StopCancelsTheCurveAndTheNativeStopDoesNot) {
    auto* table =
        static_cast<ZUN_RESOURCE_INTERFACE*>(resource->GetInterface(u"ZUN_RESOURCE_INTERFACE"));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(resource->StartVolumeEnvelope(kFour, 4, 1000), 0);
    ASSERT_TRUE(Reaches(0.0f, 1.0f));
    table->Stop(table);
    EXPECT_TRUE(resource->IsEnvelopePending());

    int index = -1;
    ASSERT_EQ(resource->QueryMemberFunction(context.get(), &index, u"Stop"), nullptr);
    EPtrArray arguments;
    arguments.Add(resource);
    ASSERT_EQ(resource->CallMemberFunction(context.get(), index, &arguments), nullptr);
    context->ReleaseObject(context->stack.PopObject());
    // Checked without waiting: the curve must no longer be pending when the member returns.
    EXPECT_FALSE(resource->IsEnvelopePending());
    // A curve still running would now move the left volume from 0 to 0.425; the sleep gives its
    // thread time to do so.
    now += 500;
    Sleep(200);
    EXPECT_EQ(resource->leftVolume.load(), 0.0f) << "a cancelled curve changes nothing more";
}

// Under ThreadSanitizer: the curve's thread and a script thread set volumes at once.
TEST_F(ResourceEnvelopeTest, ScriptThreadsChangeVolumesWhileACurveRuns) {
    ASSERT_EQ(resource->StartVolumeEnvelope(kFour, 4, 1000), 0);
    std::atomic<bool> done{false};
    std::thread script([&] {
        for (int i = 0; !done.load(); ++i) {
            resource->ApplyStereoVolume(0.5f, 0.5f);
            // Walks through the groups and alternates between 0.5 and 1.0 with the parity of i.
            ZUNResource::SetGlobalVolume(i % ZUN_CHANNEL_GROUPS, 0.5f + float(i % 2) / 2);
            float left, right;
            resource->GetStereoVolume(&left, &right);
        }
    });
    // Ten steps of 100 cover the curve's 1000 ms, and the real pause in each lets both threads run
    // at that time.
    for (int step = 0; step < 10; ++step) {
        now += 100;
        Sleep(70);
    }
    done.store(true);
    // The thread is joined before the group volumes are restored, or it could overwrite them; they
    // are shared by all resources and would carry over into later tests.
    script.join();
    for (int group = 0; group < ZUN_CHANNEL_GROUPS; ++group)
        ZUNResource::SetGlobalVolume(group, 1.0f);
    // Past the end whenever the curve started.
    now += 1000;
    EXPECT_TRUE(WaitFor([&] { return !resource->IsEnvelopePending(); }));
}

} // namespace
} // namespace resourcetest
