/*
 * Plays a movie as a sprite in one of two ways. OpenMovie tries the HKO player first, whose
 * decoded frames become the sprite's image, and falls back for local files to a DirectShow graph
 * that shows a video window over the host. From then on a non-null mediaControl_ sends play, stop
 * and the state queries to the graph. For the player, PlayMovie starts thread_, and DrawFrame
 * paces each frame on stopEvent_ and attaches it under the host's lock. StopMovie must end that
 * thread before buffers or the file go away. The script members and the saved record are built on
 * these methods.
 */
#include "script/library/sprite/ZUNMovieSprite.h"

#include "codec/EWaveMixingServer.h"
#include "display/DAVDrawImage.h"
#include "image/DAVImageInfo.h"
#include "runtime/DebugTrace.h"
#include "runtime/ERawFile.h"
#include "runtime/EString.h"
#include "script/library/resource/ZUNResource.h"
#include "script/library/sprite/ZUNSpriteMemberSupport.h"
#include "script/library/window/ZUNWindowLock.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNValueSupport.h"
#include "sprite/EWindowSpriteInterface.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <utility>

namespace {

const char* const kUnknownMember =
    "定義されていない MovieSprite 型のメンバ関数を呼び出しています。";

constexpr int kOpenForReading = QOR_FILE_READ | QOR_FILE_SHARE_READ;
// The player reads with this flag; no queue of its own: frames decode on the player thread.
constexpr std::uint32_t kPlayerOpenFlags = 0x200;
// The bound matters when a script holds the host's lock while it waits in StopMovie: the player
// thread gives up on the picture, goes on to its next wait and sees the stop event there.
constexpr DWORD kFrameLockMilliseconds = 100;
// The longest time IsMoviePlaying may block its caller while the graph is still changing state.
constexpr LONG kGraphStateMilliseconds = 1000;
// WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS.
constexpr LONG kVideoWindowStyle = 0x54000000;
// Stop-event waits are cut into slices of the library clock, so that a clock that moves by
// other means than time (a test's) paces the frames too.
constexpr DWORD kWaitSlice = 10;

// Takes the pointer by reference and clears it, so releasing twice, or releasing a graph that was
// only half built, does nothing the second time.
template <class Interface> void ReleaseInterface(Interface*& pointer) {
    if (pointer)
        pointer->Release();
    pointer = nullptr;
}

// The host's lock for as long as the guard lives, when it could be taken.
class HostLock {
public:
    // A null host and a lock that timed out both leave host_ null, so Held() alone cannot tell
    // them apart; DrawFrame checks the host again for that reason. The destructor unlocks only
    // what was really taken.
    HostLock(EWindowSpriteInterface* host, DWORD milliseconds)
        : host_(host && host->Lock(milliseconds) == 0 ? host : nullptr) {}
    ~HostLock() {
        if (host_)
            host_->Unlock();
    }
    // A copy would unlock the host a second time.
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;
    bool Held() const { return host_ != nullptr; }

private:
    EWindowSpriteInterface* host_;
};

// Channel-group volume as the graph's hundredths of a decibel.
LONG GraphVolumeOf(float volume) {
    // Written as a negated comparison so that a NaN is silenced too, and so that log10 never sees
    // zero.
    if (!(volume > 0.0f))
        return -10000;
    // A volume of 0.5 gives 2000 * log10(0.5), about -602.06, cut to -602. A volume of 1 gives 0,
    // and anything louder is clamped to 0, since the graph can only attenuate.
    const double level = 2000.0 * std::log10(double(volume));
    return LONG(std::clamp(std::trunc(level), -10000.0, 0.0));
}

std::int32_t Milliseconds(double seconds) {
    const double value = std::trunc(seconds * 1000.0);
    // The clamp comes before the cast because converting a double outside the integer's range is
    // undefined. Fractions are dropped toward zero: 1.2345 seconds give 1234.
    return std::int32_t(std::clamp(value, -2147483648.0, 2147483647.0));
}

} // namespace

// ---- the player thread ---------------------------------------------------------------------

unsigned ZUNMovieSprite::ZUNPlayerThread::Run() {
    if (!owner)
        return 0;
    ZUNMovieSprite& movie = *owner;
    movie.HKOAnimationPlayer::Play(nullptr, 0, 0, nullptr, 0, GetGlobalDrawImage());
    // Wait(0) returns 0 once the stop event is set, so any other answer means nobody has asked to
    // stop. The movie starts over only while that holds, the loop flag is set and the rewind
    // succeeds; otherwise the thread ends.
    while ((movie.playFlags & ZUN_MOVIE_LOOP) && movie.stopEvent_.Wait(0) != 0 &&
           movie.Rewind() == 0)
        movie.HKOAnimationPlayer::Play(nullptr, 0, 0, nullptr, 0, GetGlobalDrawImage());
    return 0;
}

// ---- the object ----------------------------------------------------------------------------

ZUNMovieSprite::ZUNMovieSprite() {
    // Run works on the sprite through this pointer and returns at once while it is null.
    thread_.owner = this;
}

ZUNMovieSprite::~ZUNMovieSprite() {
    // Out of the tree first: the window's thread must not draw a frame being closed.
    LeaveTree();
    // Also waits for the player thread, which uses this object's members through owner and must be
    // finished before they are destroyed.
    CloseMovie();
    thread_.Close();
}

ZUNObject* ZUNMovieSprite::Create(ZUNContext*) {
    return new ZUNMovieSprite;
}

// The new sprite starts with no movie open; neither the path nor the position is carried over.
ZUNObject* ZUNMovieSprite::Duplicate() {
    return new ZUNMovieSprite;
}

ZUNObject* ZUNMovieSprite::CastToType(const char16_t* typeName) {
    if (typeName && std::u16string_view(typeName) == u"MovieSprite")
        return this;
    return ZUNSprite::CastToType(typeName);
}

// A sprite that is not in a window's tree borrows the first script window. The result is null when
// there is no such window either, and the callers check for that.
EWindowSpriteInterface* ZUNMovieSprite::FindHost() {
    if (EWindowSpriteInterface* host = GetWindowSpriteInterface())
        return host;
    ZUNWindowLock* first = GetFirstScriptWindow();
    return first ? first->GetHost() : nullptr;
}

void ZUNMovieSprite::AttachFrameImage(DAVImageInfo* image) {
    // Locks only the window the sprite belongs to, not the one FindHost might borrow, because no
    // other window's thread draws this sprite. Outside a tree the guard holds nothing and the
    // image is attached directly.
    HostLock lock(GetWindowSpriteInterface(), INFINITE);
    AttachImage(image);
}

void ZUNMovieSprite::ShowCurrentFrame() {
    AttachFrameImage(GetCurrentFrameImage());
}

// ---- opening and closing -----------------------------------------------------------------

int ZUNMovieSprite::OpenMovie(const char16_t* path, ZUNContextCore* context) {
    // The previous movie is closed even if the new one then fails to open. The result is 0 on
    // success and 1 on failure.
    CloseMovie();
    movieFile_ = OpenScriptFile(path, context, kOpenForReading);
    if (!movieFile_)
        return 1;
    // On success movieFile_ stays open, because the player goes on reading from it while it plays.
    // This object owns it and deletes it in CloseMovie.
    const QORRESULT opened =
        HKOAnimationPlayer::Open(movieFile_, ZUNResource::RequestSoundServer(context), 0, kPlayerOpenFlags);
    if (opened == QOR_SUCCESS) {
        ShowCurrentFrame();
        moviePath.text = path ? path : u"";
        movieState = ZUN_MOVIE_STOPPED;
        return 0;
    }
    HKOAnimation::Close();
    // Only a plain local file goes on to the graph, and only by the path it was opened at.
    auto* disk = dynamic_cast<ERawFile*>(movieFile_);
    if (!disk || !*disk->GetFilePath()) {
        delete movieFile_;
        movieFile_ = nullptr;
        return 1;
    }
    // The path is copied before the file object that holds it is deleted on the next line.
    const EString local(disk->GetFilePath());
    delete movieFile_;
    movieFile_ = nullptr;
    if (OpenGraphMovie(local.GetBuffer()) != 0)
        return 1;
    // Set only now, because OpenGraphMovie starts with CloseMovie, which empties the path.
    moviePath.text = path ? path : u"";
    return 0;
}

int ZUNMovieSprite::OpenGraphMovie(const char* localPath) {
    CloseMovie();
    CoInitialize(nullptr);
    HRESULT made = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IGraphBuilder, reinterpret_cast<void**>(&graph_));
    CoUninitialize();
    if (FAILED(made) || !graph_)
        return 1;
    // The control interface is the one the graph cannot do without, and its presence is what marks
    // this route in the other methods. The three below may be absent and are tested for null where
    // they are used.
    if (FAILED(graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&mediaControl_)))) {
        ReleaseGraph();
        return 1;
    }
    graph_->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&videoWindow_));
    graph_->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&basicAudio_));
    graph_->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&mediaPosition_));
    graphHost_ = FindHost();
    if (!graphHost_) {
        ReleaseGraph();
        return 1;
    }
    const EWideString wide(localPath ? localPath : "");
    IGraphBuilder* graph = graph_;
    // Starts as a failure, so a call that never ran on the window's thread cannot pass for a
    // rendered file.
    LRESULT rendered = E_FAIL;
    if (graphHost_->InvokeOnWindowThread(
            [graph, &wide] {
                return LRESULT(graph->RenderFile(wide.GetBuffer() ? wide.GetBuffer() : u"",
                                                 nullptr));
            },
            &rendered, false) != 0 ||
        FAILED(HRESULT(rendered))) {
        CloseMovie();
        return 1;
    }
    movieState = ZUN_MOVIE_STOPPED;
    return 0;
}

void ZUNMovieSprite::ReleaseGraph() {
    // The graph itself is released after the interfaces obtained from it, and graphHost_ is
    // cleared last because its lock is still needed on the way. Interfaces that were never
    // obtained are skipped.
    ReleaseInterface(basicAudio_);
    ReleaseInterface(mediaPosition_);
    // The window thread's time step places the video window under the host's lock; it is
    // taken from there first, and hidden outside the lock.
    IVideoWindow* video = nullptr;
    {
        HostLock lock(graphHost_, INFINITE);
        std::swap(video, videoWindow_);
    }
    if (video) {
        video->put_Visible(OAFALSE);
        // DirectShow wants the owner reset before the video window is released; otherwise messages
        // could still be sent to the former owner.
        video->put_Owner(0);
    }
    ReleaseInterface(video);
    ReleaseInterface(mediaControl_);
    ReleaseInterface(graph_);
    graphHost_ = nullptr;
}

// The order matters: the player thread ends first, then the sprite lets go of the frame image,
// then the decoder closes, and the file it reads from is deleted last. Calling it with nothing
// open is allowed, and the open and load paths rely on that.
int ZUNMovieSprite::CloseMovie() {
    StopMovie();
    {
        HostLock lock(GetWindowSpriteInterface(), INFINITE);
        AttachImage(nullptr);
    }
    HKOAnimation::Close();
    ZUNResource::ReleaseResource();
    ReleaseGraph();
    moviePath.text = u"";
    delete movieFile_;
    movieFile_ = nullptr;
    movieState = ZUN_MOVIE_NONE;
    return 0;
}

// ---- playing -----------------------------------------------------------------------------

HRESULT ZUNMovieSprite::StartGraphOnWindowThread(EWindowSpriteInterface* host) {
    if (host) {
        // The host counts its overlay windows, so the reference is added once per showing and not
        // again when play is repeated. StopMovie returns it under the same flag.
        if (!videoWindowShown_)
            host->AddOverlayWindowRef();
        videoWindowShown_ = true;
        PlaceVideoWindow(host, true);
    }
    if (basicAudio_) {
        // The graph takes its volume from channel group 0; the group given to PlayMovie is not
        // used on this route.
        basicAudio_->put_Balance(0);
        basicAudio_->put_Volume(GraphVolumeOf(ZUNResource::GetGlobalVolume(0)));
    }
    return mediaControl_->Run();
}

void ZUNMovieSprite::PlaceVideoWindow(EWindowSpriteInterface* host, bool attach) {
    EWindow* window = host ? host->GetWindow() : nullptr;
    if (!window || !videoWindow_)
        return;
    const HWND handle = window->GetWindowHandle();
    // Owner, message drain and style are set only when play starts. The calls from AdvanceTime
    // pass false and merely move the window.
    if (attach) {
        videoWindow_->put_Owner(OAHWND(handle));
        videoWindow_->put_MessageDrain(OAHWND(handle));
        videoWindow_->put_WindowStyle(kVideoWindowStyle);
    }
    RECT place{};
    if (!host->GetDisplayRect(&place)) {
        RECT client{};
        GetClientRect(handle, &client);
        // The right and bottom fields carry a width and a height here, not edges, because
        // SetWindowPosition takes left, top, width and height.
        place = RECT{client.left, client.top, client.right - client.left,
                     client.bottom - client.top};
    }
    videoWindow_->SetWindowPosition(place.left, place.top, place.right, place.bottom);
}

// Returns 0 once playing has begun, not when it ends. The graph route ignores both arguments,
// while the player route accepts only a movie in the stopped state.
int ZUNMovieSprite::PlayMovie(std::int32_t flags, std::int32_t group) {
    if (mediaControl_) {
        EWindowSpriteInterface* host = graphHost_ ? graphHost_ : FindHost();
        LRESULT started = E_FAIL;
        if (!host ||
            host->InvokeOnWindowThread([this, host] { return LRESULT(StartGraphOnWindowThread(host)); },
                                       &started, false) != 0 ||
            FAILED(HRESULT(started)))
            return 1;
        movieState = ZUN_MOVIE_PLAYING;
        return 0;
    }
    if (movieState != ZUN_MOVIE_STOPPED)
        return 1;
    if (!stopEvent_.GetHandle() && stopEvent_.CreateManualReset(false) != 0)
        return 1;
    // Must come before the thread begins: the event is manual-reset, so a stop left over from the
    // last run would stay set and end the first timed wait.
    stopEvent_.Reset();
    playFlags = flags;
    playerFlags_ = std::uint32_t(flags) & ZUN_MOVIE_PLAYER_FLAGS;
    // A group outside the range, such as the default -1, keeps the group used before. With a new
    // group the volume is applied again, because its scale depends on the group.
    if (group >= 0 && group < ZUN_CHANNEL_GROUPS) {
        playingGroup = group;
        ApplyStereoVolume(leftVolume.load(), rightVolume.load());
    }
    // Drops the handle of a run that ended by itself, so that Begin starts without an old thread
    // attached.
    thread_.Close();
    ResetStop();
    if (thread_.Begin() != 0)
        return 1;
    movieState = ZUN_MOVIE_PLAYING;
    return 0;
}

// Only asks for the stop and returns. Setting the event wakes the player thread out of the wait
// for its next frame; StopMovie is the one that waits for the thread to end.
void ZUNMovieSprite::Stop() {
    if (mediaControl_) {
        mediaControl_->Stop();
        return;
    }
    if (stopEvent_.GetHandle())
        stopEvent_.Set();
    HKOAnimationPlayer::Stop();
}

int ZUNMovieSprite::StopMovie() {
    if (mediaControl_) {
        mediaControl_->Stop();
        if (videoWindowShown_ && graphHost_) {
            graphHost_->ReleaseOverlayWindowRef();
            graphHost_->UpdateRect(nullptr);
        }
        videoWindowShown_ = false;
    } else {
        if (thread_.GetHandle()) {
            Stop();
            // Waits without a limit, so this must never run on the player thread itself, which
            // would wait for its own end. The event and the frame buffers are touched only after
            // this point.
            WaitForSingleObject(thread_.GetHandle(), INFINITE);
            thread_.Close();
        }
        HKOAnimationPlayer::StopSound();
        stopEvent_.Close();
        if (HKOAnimation::IsOpen())
            ShowCurrentFrame();
    }
    std::int32_t playing = ZUN_MOVIE_PLAYING;
    // Only playing turns into stopped. A sprite without a movie stays at none, which matters
    // because CloseMovie calls this even when nothing was opened.
    movieState.compare_exchange_strong(playing, ZUN_MOVIE_STOPPED);
    return 0;
}

bool ZUNMovieSprite::IsMoviePlaying() {
    if (mediaControl_) {
        OAFilterState state = State_Stopped;
        const HRESULT answer = mediaControl_->GetState(kGraphStateMilliseconds, &state);
        // An answer that failed or is still in transition counts as playing, so a script polling
        // for the end does not take a graph that is starting up for one that has finished.
        if (FAILED(answer) || answer == VFW_S_STATE_INTERMEDIATE)
            return true;
        // A paused graph counts as playing as well.
        return state != State_Stopped;
    }
    if (movieState != ZUN_MOVIE_PLAYING)
        return false;
    // A wait of zero only asks whether the thread has ended. A movie that ran out by itself is
    // noticed here, and the state is then lowered to stopped.
    if (thread_.GetHandle() && WaitForSingleObject(thread_.GetHandle(), 0) != WAIT_OBJECT_0)
        return true;
    std::int32_t playing = ZUN_MOVIE_PLAYING;
    movieState.compare_exchange_strong(playing, ZUN_MOVIE_STOPPED);
    return false;
}

int ZUNMovieSprite::SeekTo(std::int32_t frame) {
    if (mediaPosition_)
        return SUCCEEDED(mediaPosition_->put_CurrentPosition(double(frame) / 1000.0)) ? 0 : 1;
    if (frame < 0)
        return 1;
    // The frames decode into the buffers the sprite shows: under the host's lock, and the
    // sprite then shows the frame sought.
    HostLock lock(GetWindowSpriteInterface(), INFINITE);
    // A failed seek still goes on to attach the current frame, so the sprite shows whatever the
    // decoder now holds.
    const int result = SeekToFrame(std::uint32_t(frame)) == 0 ? 0 : 1;
    AttachImage(GetCurrentFrameImage());
    return result;
}

std::int32_t ZUNMovieSprite::CurrentFrame() {
    if (mediaControl_) {
        REFTIME position = 0;
        // Without a position interface, or when the query fails, the answer is 0, the same as at
        // the very start of the movie.
        return mediaPosition_ && SUCCEEDED(mediaPosition_->get_CurrentPosition(&position))
                   ? Milliseconds(position)
                   : 0;
    }
    return GetCurrentFrameIndex();
}

std::int32_t ZUNMovieSprite::FrameCount() {
    if (mediaControl_)
        return TotalTime();
    return std::int32_t(GetFrameCount());
}

std::int32_t ZUNMovieSprite::TotalTime() {
    if (mediaControl_) {
        REFTIME length = 0;
        return mediaPosition_ && SUCCEEDED(mediaPosition_->get_Duration(&length))
                   ? Milliseconds(length)
                   : 0;
    }
    return std::int32_t(GetTotalTime());
}

// ---- the player's frames -----------------------------------------------------------------

int ZUNMovieSprite::Wait(std::uint32_t milliseconds) {
    const DWORD end = timeGetTime() + milliseconds;
    for (;;) {
        // The signed difference stays right when the 32-bit clock wraps: an end of 5 seen from
        // 0xFFFFFFFB leaves 10. A wait of 25 is taken as 10, 10 and 5, and even a wait of 0 looks
        // at the stop event once.
        const std::int32_t left = std::int32_t(end - timeGetTime());
        const DWORD slice = left > 0 ? std::min<DWORD>(DWORD(left), kWaitSlice) : 0;
        if (stopEvent_.Wait(slice) == 0)
            return HKO_PLAY_STOPPED;
        if (left <= 0)
            return 0;
    }
}

int ZUNMovieSprite::DrawFrame(HWND, int, int, const SIZE*, DAVDrawImage* drawDevice,
                              const DAVImageInfo* image, std::uint32_t frameTime) {
    // The frame shown stays until this one is due, shown anywhere or not: the frame index
    // keeps to the movie's time without a window too.
    if (frameTime && Wait(frameTime) != 0)
        return HKO_PLAY_STOPPED;
    EWindowSpriteInterface* host = FindHost();
    if (!host || !image)
        return 0;
    // Direct output draws straight to the viewer or window and never touches the sprite's image,
    // so it skips the lock below.
    if (playFlags & ZUN_MOVIE_DIRECT_OUTPUT)
        return OutputDirect(host, drawDevice, image);
    // A script that holds the lock delays the picture at most this long; the repaint is
    // asked for, never waited for.
    HostLock lock(GetWindowSpriteInterface(), kFrameLockMilliseconds);
    // Attaches when the lock was taken or when there is no window to lock against. If a window
    // exists but the lock timed out, this picture is skipped and playing goes on.
    if (lock.Held() || !GetWindowSpriteInterface())
        AttachImage(const_cast<DAVImageInfo*>(image));
    return 0;
}

bool ZUNMovieSprite::DrawStereo(EWindowSpriteInterface* host, const DAVImageInfo* image) {
    IDovrel* viewer = host->GetStereoViewer();
    if (!viewer)
        return false;
    // The second descriptor stays empty unless the image holds a stereo pair whose right view can
    // be split off; count tells the viewer how many are valid.
    StereoImageDesc descriptors[2] = {host->MakeViewBuffer(image), {}};
    StereoImageDesc* pointers[2] = {&descriptors[0], &descriptors[1]};
    int count = 1;
    DAVImageInfo right{};
    if ((image->Format & ImageFlagStereoPair) && GetStereoPairRightView(image, &right) == 0) {
        descriptors[1] = host->MakeViewBuffer(&right);
        count = 2;
    }
    // Stays false if any step fails, and OutputDirect then draws to the window instead. EndDraw is
    // reached on every path, so it always matches BeginDraw.
    bool shown = false;
    viewer->BeginDraw();
    if (viewer->DrawBuffer(SpriteHostStereoDrawFlags, 0, 0, pointers, count) != 0)
        DebugTrace("Failed to IDovrel::DrawBuffer\n");
    else if (viewer->PrepareView() != 0)
        DebugTrace("Failed to IDovrel::PrepareView\n");
    else
        shown = viewer->Present(0) == 0;
    viewer->EndDraw();
    return shown;
}

int ZUNMovieSprite::OutputDirect(EWindowSpriteInterface* host, DAVDrawImage* drawDevice,
                                 const DAVImageInfo* image) {
    if (DrawStereo(host, image))
        return 0;
    EWindow* window = host->GetWindow();
    if (!window || !window->GetWindowHandle())
        return 0;
    const SpriteDrawRecord& record = GetDrawRecord();
    POINT at{record.X, record.Y};
    // With this flag the coordinates are 16.16 fixed point, so the shift leaves whole pixels:
    // 0x00280000 becomes 40.
    if (record.Flags & SpriteFixedPoint) {
        at.x >>= 16;
        at.y >>= 16;
    }
    const float* matrix = GetTransform();
    const std::int32_t height = std::abs(image->Height);
    // Only the two scale entries of the transform are used: a width of 320 with matrix[0] at 1.5
    // ends 480 pixels to the right of the start. The height was made positive first, since an
    // image may store it as negative.
    POINT end{at.x + std::int32_t(std::lround(image->Width * matrix[0])),
              at.y + std::int32_t(std::lround(height * matrix[3]))};
    RECT display{};
    // Both corners are converted and the size is taken afterwards, so the picture is scaled with
    // the display as well as moved.
    if (host->GetDisplayRect(&display)) {
        host->ImageToClient(&at);
        host->ImageToClient(&end);
    }
    const SIZE size{end.x - at.x, end.y - at.y};
    // The frame time is passed as 0 because DrawFrame has already waited for it; passing it on
    // would make the frame wait twice.
    return HKOAnimationPlayer::DrawFrame(window->GetWindowHandle(), at.x, at.y, &size, drawDevice,
                                         image, 0);
}

// ---- volume and sound --------------------------------------------------------------------

int ZUNMovieSprite::ApplyStereoVolume(float left, float right) {
    // Stored even when no sound server exists yet, because PlayMovie reads these values back to
    // apply them to its group.
    leftVolume.store(left);
    rightVolume.store(right);
    if (EWaveMixingServer* server = GetPublishedSoundServer()) {
        const std::int32_t group = playingGroup;
        const float scale =
            group >= 0 && group < ZUN_CHANNEL_GROUPS ? ZUNResource::GetGlobalVolume(group) : 1.0f;
        // The group's volume multiplies both sides: a group at 0.5 with a left volume of 0.8 gives
        // 0.4. Outside the valid groups the scale is 1.
        const float factors[2] = {scale * left, scale * right};
        server->SetSourceVolume(this, factors);
    }
    // With no movie open the sprite may still play a sound as a plain resource, so the base class
    // gets the volume too. IsSoundPlaying makes the same distinction.
    if (movieState == ZUN_MOVIE_NONE)
        ZUNResource::ApplyStereoVolume(left, right);
    return 0;
}

bool ZUNMovieSprite::IsSoundPlaying() {
    if (movieState == ZUN_MOVIE_NONE)
        return ZUNSprite::IsSoundPlaying();
    return IsMoviePlaying();
}

std::int32_t ZUNMovieSprite::AdvanceTime(std::uint32_t milliseconds) {
    // Runs with the sprite's time step, so the video window follows the display area while the
    // host's window changes size.
    if (videoWindowShown_ && videoWindow_ && graphHost_)
        PlaceVideoWindow(graphHost_, false);
    return ZUNSprite::AdvanceTime(milliseconds);
}

// ---- the members -------------------------------------------------------------------------

namespace {

using zunsprite::Count;
using zunsprite::PushInteger;
using zunsprite::PushTruth;

const char* OpenMovieMember(ZUNMovieSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    EWideString path;
    if (const char* error = ZUNContextCore::GetStringArgument(&path, arguments, 1, nullptr))
        return error;
    return PushInteger(context, self.OpenMovie(path.GetBuffer() ? path.GetBuffer() : u"", context));
}

const char* CloseMovieMember(ZUNMovieSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, 1, ZUN_EXACT_COUNT))
        return error;
    return PushInteger(context, self.CloseMovie());
}

const char* PlayMovieMember(ZUNMovieSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, 1, 3))
        return error;
    std::int32_t flags = 0, group = -1;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&flags, arguments, 1, 0))
        return error;
    // The default of -1 lies outside the valid groups, so PlayMovie keeps the one it used last.
    if (const char* error = ZUNContextCore::GetIntegerArgument(&group, arguments, 2, -1))
        return error;
    return PushInteger(context, self.PlayMovie(flags, group));
}

const char* StopMovieMember(ZUNMovieSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, 1, ZUN_EXACT_COUNT))
        return error;
    return PushInteger(context, self.StopMovie());
}

const char* IsMoviePlayingMember(ZUNMovieSprite& self, ZUNContextCore* context,
                                 EPtrArray* arguments) {
    if (const char* error = Count(arguments, 1, ZUN_EXACT_COUNT))
        return error;
    return PushTruth(context, self.IsMoviePlaying());
}

const char* SeekFrameMember(ZUNMovieSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, 1, 2))
        return error;
    std::int32_t frame = 0;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&frame, arguments, 1, 0))
        return error;
    // Seeking with no movie open answers 0 and does nothing; it is not reported as an error.
    if (self.movieState == ZUN_MOVIE_NONE)
        return PushInteger(context, 0);
    // The player thread must be out of the decoder before the seek moves it. The movie is
    // therefore left stopped, and the script has to call PlayMovie again to go on.
    self.StopMovie();
    const int result = self.SeekTo(frame);
    {
        ZUNFirstWindowNestedLock lock;
        self.AttachImage(self.GetCurrentFrameImage());
    }
    return PushInteger(context, result);
}

const char* GetCurrentFrameMember(ZUNMovieSprite& self, ZUNContextCore* context,
                                  EPtrArray* arguments) {
    if (const char* error = Count(arguments, 1, ZUN_EXACT_COUNT))
        return error;
    return PushInteger(context, self.CurrentFrame());
}

const char* GetTotalFrameMember(ZUNMovieSprite& self, ZUNContextCore* context,
                                EPtrArray* arguments) {
    if (const char* error = Count(arguments, 1, ZUN_EXACT_COUNT))
        return error;
    return PushInteger(context, self.FrameCount());
}

const char* GetTotalTimeMember(ZUNMovieSprite& self, ZUNContextCore* context,
                               EPtrArray* arguments) {
    if (const char* error = Count(arguments, 1, ZUN_EXACT_COUNT))
        return error;
    return PushInteger(context, self.TotalTime());
}

// Entries pair with g_MemberNames by position, and the assertion below checks only their number,
// not their order.
constexpr ZUNLibraryHandler<ZUNMovieSprite> kHandlers[] = {
    &OpenMovieMember,      &CloseMovieMember,      &PlayMovieMember,
    &StopMovieMember,      &IsMoviePlayingMember,  &SeekFrameMember,
    &GetCurrentFrameMember, &GetTotalFrameMember,  &GetTotalTimeMember};
static_assert(std::size(kHandlers) == ZUN_MOVIE_SPRITE_MEMBER_COUNT);

const ZUNClassMembers<ZUNMovieSprite> kMembers =
    MakeClassMembers(&ZUNMovieSprite::g_MemberTable, kHandlers, kUnknownMember, kUnknownMember);

} // namespace

ZUNStrTagArray* ZUNMovieSprite::g_MemberTable = nullptr;
const char16_t* const ZUNMovieSprite::g_MemberNames[] = {
    u"OpenMovie",       u"CloseMovie",    u"PlayMovie",     u"StopMovie",    u"IsMoviePlaying",
    u"SeekFrame",       u"GetCurrentFrame", u"GetTotalFrame", u"GetTotalTime", nullptr};

const char* ZUNMovieSprite::QueryMemberFunction(ZUNContextCore* context, int* function,
                                                const char16_t* name) {
    // The movie sprite's own members are looked up before the Sprite's, so no base count is
    // needed. CallMemberFunction must use the same order, or an index found here would reach
    // another member.
    return QueryOwnFirst<ZUNSprite>(*this, kMembers, context, function, name);
}

const char* ZUNMovieSprite::CallMemberFunction(ZUNContextCore* context, int function,
                                               EPtrArray* arguments) {
    if (function < 0)
        return kUnknownMember;
    return CallOwnFirst<ZUNSprite>(*this, kMembers, context, function, arguments);
}

// ---- the saved record --------------------------------------------------------------------

const char* ZUNMovieSprite::Save(QORFileObject* file, ZUNContextCore* context) {
    if (const char* message = ZUNSprite::Save(file, context))
        return message;
    if (const char* message = moviePath.Save(file, context))
        return message;
    // With no movie the frame is saved as -1, which CommitAllReference takes as nothing to
    // restore. For a graph movie the number is in milliseconds, as SeekTo expects it.
    const std::int32_t frame = movieState == ZUN_MOVIE_NONE ? -1 : CurrentFrame();
    if (!WriteWord32(file, std::uint32_t(movieState.load())) ||
        !WriteWord32(file, std::uint32_t(frame)) || !WriteWord32(file, 0))
        return ZUNMessage(ZUNMessageId::ObjectSaveFailed);
    return nullptr;
}

const char* ZUNMovieSprite::Load(QORFileObject* file, ZUNContextCore* context) {
    CloseMovie();
    if (const char* message = ZUNSprite::Load(file, context))
        return message;
    if (const char* message = moviePath.Load(file, context))
        return message;
    // Cleared before the reads, so a failed load or a movie that cannot be opened leaves no
    // position from an earlier load behind.
    restoreState = 0;
    restoreFrame = -1;
    std::uint32_t state = 0, frame = 0, reserved = 0;
    if (!ReadWord32(file, &state) || !ReadWord32(file, &frame) || !ReadWord32(file, &reserved))
        return ZUNMessage(ZUNMessageId::ObjectLoadFailed);
    if (moviePath.text.GetLength() == 0 || !context)
        return nullptr;
    // The path as the script gave it, opened through the loading context only.
    const EWideString path(moviePath.text.GetBuffer());
    // A movie that cannot be opened does not fail the load: the sprite comes back without it, and
    // the saved state and frame are ignored.
    if (OpenMovie(path.GetBuffer(), context) == 0) {
        restoreState = std::int32_t(state);
        restoreFrame = std::int32_t(frame);
    }
    return nullptr;
}

const char* ZUNMovieSprite::CommitAllReference(ZUNContextCore* context) {
    if (const char* message = ZUNSprite::CommitAllReference(context))
        return message;
    // The position is restored only here, once the base class has bound its references, and it
    // comes before playing so that the movie resumes at the saved frame.
    if (restoreFrame >= 0) {
        SeekTo(restoreFrame);
        ShowCurrentFrame();
        if (restoreState == ZUN_MOVIE_PLAYING)
            PlayMovie(playFlags, -1);
    }
    // Used up, so a second commit does not seek or start the movie again.
    restoreFrame = -1;
    return nullptr;
}
