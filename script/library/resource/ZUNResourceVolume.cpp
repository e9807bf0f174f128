// A resource's own stereo volume scaled by its channel group's, the mixing server's master
// volume, and the envelope thread that moves the own volume along a curve.
#include "script/library/resource/ZUNResource.h"

#include "codec/EMidiMusic.h"
#include "codec/EWaveMixingServer.h"
#include "host/messages.h"
#include "host/user.h"
#include "script/runtime/environment/LibraryEnvironment.h"

#include <algorithm>
#include <cmath>

namespace {

// Written by any script thread without a lock, read by the envelope threads.
std::atomic<float> g_groupVolumes[ZUN_CHANNEL_GROUPS] = {1.0f, 1.0f, 1.0f, 1.0f};

constexpr UINT kStartEnvelope = WM_USER + 1;
constexpr UINT kEnvelopeTickMs = 66;
constexpr int kProgressEnd = 0x10000;
constexpr double kFullLevel = 65535.0;

// Guards the index into g_groupVolumes, and also turns away -1, the group of a resource that is
// not playing.
bool IsGroup(std::int32_t index) {
    return index >= 0 && index < ZUN_CHANNEL_GROUPS;
}

} // namespace

int ZUNResource::ApplyStereoVolume(float left, float right) {
    // The own volume is stored unscaled, even when nothing plays, so that SetGlobalVolume can
    // later apply a new group volume to it.
    leftVolume.store(left);
    rightVolume.store(right);
    // Read once, so the value that is checked is also the one used as index if another thread
    // changes the group.
    const std::int32_t group = playingGroup;
    if (!IsGroup(group))
        return 0;
    const float scale = g_groupVolumes[group].load();
    if (KFASoundStream* stream = GetStreamContent()) {
        stream->SetVolume(left * scale, right * scale);
    } else if (EMidiMusic* music = GetMidiContent()) {
        // MIDI takes a single level, the mean of both sides. Left 1.0, right 0.5 and scale 0.5
        // give 0.375 * 65535, rounded to 24576. The clamp keeps values outside 0 to 1 from
        // breaking the DWORD cast.
        const double level = std::nearbyint((double(left) + right) * scale * 0.5 * kFullLevel);
        music->SetVolume(DWORD(std::clamp(level, 0.0, kFullLevel)));
    }
    return 0;
}

float ZUNResource::GetGlobalVolume(std::int32_t index) {
    if (index == ZUN_MASTER_VOLUME) {
        EWaveMixingServer* server = GetPublishedSoundServer();
        if (!server)
            return 1.0f;
        const DWORD* levels = server->GetMasterVolume();
        // 131070 is twice 65535, so this is the mean of both channels: levels 65535 and 0 give
        // 0.5.
        return float((double(levels[0]) + levels[1]) / 131070.0);
    }
    return IsGroup(index) ? g_groupVolumes[index].load() : 1.0f;
}

int ZUNResource::SetGlobalVolume(std::int32_t index, float volume) {
    if (index == ZUN_MASTER_VOLUME) {
        EWaveMixingServer* server = GetPublishedSoundServer();
        if (!server)
            return 1;
        // Both channels get the same level, so a master balance set elsewhere is lost. A volume of
        // 0.5 becomes 32768.
        const double level =
            std::clamp(std::nearbyint(double(volume) * kFullLevel), 0.0, kFullLevel);
        const DWORD levels[2] = {DWORD(level), DWORD(level)};
        return server->SetVolume(levels) == QOR_SUCCESS ? 0 : 1;
    }
    if (!IsGroup(index))
        return 1;
    // Stored before the walk, because ApplyStereoVolume reads the group volume from this array.
    g_groupVolumes[index].store(volume);
    if (EPtrArray* list = GetSoundResourceList()) {
        QORScopedLock guard(GetScriptEngineLock());
        for (unsigned i = 0; i < list->GetCount(); ++i) {
            auto* resource = static_cast<ZUNResource*>(list->GetAt(i));
            // Passing the resource's own volume back in leaves it unchanged and only renews the
            // scaling.
            if (resource->playingGroup == index)
                resource->ApplyStereoVolume(resource->leftVolume.load(),
                                            resource->rightVolume.load());
        }
    }
    return 0;
}

// ---- the envelope ----

ZUNEnvelopePoint ZUNResource::EvaluateEnvelope(const ZUNEnvelopePoint* points, unsigned count,
                                               double t) {
    if (count == 0)
        return {1.0f, 1.0f};
    // Fewer than four points make no curve; the last one holds for any t.
    if (count < 4)
        return points[count - 1];
    // Neighbouring segments share a point: 7 points give 2 segments, from points 0 to 3 and 3 to
    // 6. Points left over, such as an eighth, are ignored.
    const unsigned segments = (count - 1) / 3;
    unsigned i = 0;
    // With 2 segments, t = 0.75 gives i = 1 and u = 0.5. The first condition keeps i on the last
    // segment at t = 1.
    while (i + 1 <= segments - 1 && double(i + 1) / segments < t)
        ++i;
    const double u = (t - double(i) / segments) * segments;
    const double v = 1.0 - u;
    // Cubic Bézier weights, which add up to 1; at u = 0.5 they are 1/8, 3/8, 3/8 and 1/8.
    const double weights[4] = {v * v * v, 3 * u * v * v, 3 * u * u * v, u * u * u};
    ZUNEnvelopePoint sum{0.0f, 0.0f};
    for (unsigned k = 0; k < 4; ++k) {
        sum.left += float(weights[k] * points[3 * i + k].left);
        sum.right += float(weights[k] * points[3 * i + k].right);
    }
    return sum;
}

void ZUNResource::ApplyEnvelopeAt(double t) {
    const ZUNEnvelopePoint point =
        EvaluateEnvelope(envelopePoints.data(), unsigned(envelopePoints.size()), t);
    ApplyStereoVolume(point.left, point.right);
}

int ZUNResource::StartVolumeEnvelope(const ZUNEnvelopePoint* points, unsigned count,
                                     std::int32_t duration) {
    if (!GetSoundContent() && !GetMidiContent())
        return 1;
    // The old thread must be gone before envelopePoints is replaced, as it reads them without a
    // lock. With no points, this stop is the whole effect.
    StopVolumeEnvelope();
    if (count == 0)
        return 0;
    // A duration that is not positive could never end: the end point applies at once.
    if (duration <= 0) {
        const ZUNEnvelopePoint end = count >= 4 ? points[3] : points[count - 1];
        ApplyStereoVolume(end.left, end.right);
        return 0;
    }
    envelopePoints.assign(points, points + count);
    auto* thread = new EEnvelopeThread(this);
    if (thread->Begin() != 0) {
        delete thread;
        return 1;
    }
    envelopeThread_ = thread;
    PostThreadMessageA(thread->GetThreadId(), kStartEnvelope, WPARAM(duration), 0);
    return 0;
}

// Also needed after a curve has ended by itself, since the thread object stays in envelopeThread_
// until it is deleted here. It must not be called on the envelope thread, which would wait for
// itself.
void ZUNResource::StopVolumeEnvelope() {
    EEnvelopeThread* thread = envelopeThread_;
    if (!thread)
        return;
    PostThreadMessageA(thread->GetThreadId(), WM_QUIT, 0, 0);
    // Its loop only applies volumes, so it ends at once; waiting for it keeps it from
    // writing into a resource that is being released.
    thread->Wait(INFINITE);
    envelopeThread_ = nullptr;
    delete thread;
    envelopeRunning.store(false);
}

unsigned ZUNResource::EEnvelopeThread::Run() {
    // A timer without a window posts to the queue of the thread that creates it, so it has to be
    // set here and not in the constructor.
    const UINT_PTR timer = SetTimer(nullptr, 0, kEnvelopeTickMs, nullptr);
    QORThread::Run();
    if (timer)
        KillTimer(nullptr, timer);
    // Cleared however the loop ended, so a finished curve no longer counts as running.
    owner_->envelopeRunning.store(false);
    return 0;
}

void ZUNResource::EEnvelopeThread::ProcessMessage(MSG* message) {
    if (message->hwnd) {
        QORThread::ProcessMessage(message);
        return;
    }
    if (message->message == kStartEnvelope) {
        duration_ = std::int32_t(message->wParam);
        SetProgressTimer(duration_, kProgressEnd);
        owner_->envelopeRunning.store(true);
    } else if (message->message != WM_TIMER) {
        return;
    }
    // Drops timer ticks that arrive before the start message, when no duration is set yet.
    if (!owner_->envelopeRunning.load())
        return;
    const int progress = GetProgressValue();
    // Progress 32768 gives t = 0.5 and 65536 gives 1. The volume is applied before the end test,
    // so the final point is set before the loop quits.
    owner_->ApplyEnvelopeAt(progress / 65536.0);
    if (progress >= kProgressEnd)
        PostQuitMessage(0);
}
