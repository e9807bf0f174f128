/*
 * Runs a worker thread as a library task and measures, from the clock value taken at its start,
 * its age and a timed progress count.
 */
#include "runtime/EKMWThread.h"

#include "runtime/KMWLibrary.h"

#include <algorithm>
#include <cstdint>

void EKMWThread::OnBeginThread() {
    kmwInitializeTask();
    startTime_ = timeGetTime();
}

void EKMWThread::OnEndThread() {
    kmwCloseTask();
}

unsigned EKMWThread::GetThreadTime() const {
    return timeGetTime() - startTime_;
}

int EKMWThread::SetProgressTimer(int duration, int range) {
    progressStart_ = GetThreadTime();
    progressDuration_ = duration;
    progressRange_ = range;
    return range;
}

int EKMWThread::GetProgressValue() const {
    if (progressDuration_ <= 0)
        return 0;
    auto elapsed = static_cast<std::int32_t>(GetThreadTime() - progressStart_);
    if (elapsed < 0)
        return 0;
    std::int64_t clamped = std::min<std::int64_t>(elapsed, progressDuration_);
    // The product is taken in 64 bits so that it cannot overflow: 500 of 2000 ms with range 100
    // gives 25.
    return static_cast<int>(clamped * progressRange_ / progressDuration_);
}
