// The filter graph on FFmpeg. RenderFile opens one local file: the only protocol FFmpeg may
// use is "file", and only containers that hold their streams themselves are accepted, so no
// name reaches another protocol or file. Decoders stop at the first damaged frame. A thread
// decodes while the graph runs: pictures are paced by the clock and painted by a child
// window of the owner (on the owner's thread, which made it), sound goes to the host's
// shared SDL audio opening. The test hook takes both instead, unpaced.
#include "host/dshow.h"

#include "../sound/Sdl.h"
#include "ComObject.h"
#include "host/gdi.h"
#include "host/kernel.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Pictures beyond this many pixels are refused; FFmpeg's blocks are bounded alike.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;
// Four bytes for each of the most pixels, 1 GiB, plus 1 MiB of headroom. RenderFile hands it to
// av_max_alloc, whose limit holds for the whole process.
constexpr std::size_t kMaxAllocation = std::size_t(kMaxPixels) * 4 + (1u << 20);
// Containers that hold their own streams: none of them opens another file or protocol.
constexpr const char* kContainers =
    "mov,mp4,m4a,3gp,3g2,mj2,avi,matroska,webm,mpeg,mpegts,asf,flv,ogg,wav,mpegvideo,m4v,h264,"
    "hevc,mjpeg";
// The resampler's output and the device both use this rate. The two limits below count frames at
// it: 44100 frames are one second ahead, 8820 a fifth of a second.
constexpr int kSoundRate = 44100;
// Sound streams above this rate are not played.
constexpr int kMostSourceRate = 384000;
// The sound decoded ahead of the device, in frames of two samples.
constexpr std::size_t kMostSoundAhead = kSoundRate;
// The sound queued before the device starts.
constexpr std::size_t kSoundPreroll = kSoundRate / 5;
// The longest single sleep, in milliseconds, while a picture waits for its time. Stop joins the
// decoding thread, so a longer slice would make Stop block longer.
constexpr DWORD kWaitSlice = 5;
constexpr const char* kVideoClass = "HostVideoWindow";

std::mutex g_hookLock;
HostMovieHook g_hook{};
// Kept apart from the hook's contents: a hook whose callbacks are both null still counts as set,
// and the movie then runs unpaced with its output dropped.
bool g_hooked = false;

// Turns UTF-16 into UTF-8; null gives an empty string. The pair D83D DE00 becomes U+1F600 and
// leaves as F0 9F 98 80. A surrogate without its partner is not refused but encoded by itself in
// three bytes.
std::string Utf8Of(LPCWSTR text) {
    std::string out;
    for (const char16_t* p = text; p && *p; ++p) {
        std::uint32_t c = *p;
        // Reading p[1] stays inside the string: *p is not the terminator here, so p[1] is the
        // terminator at the furthest.
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (std::uint32_t(p[1]) - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// One stream's decoder, owning its codec context. When Open fails the context may already be
// allocated; the destructor frees it, so callers drop the whole object instead of trying again on
// it.
struct Decoder {
    int stream = -1;
    AVCodecContext* codec = nullptr;
    ~Decoder() { avcodec_free_context(&codec); }
    bool Open(AVFormatContext* format, AVMediaType type) {
        const AVCodec* found = nullptr;
        const int index = av_find_best_stream(format, type, -1, -1, &found, 0);
        if (index < 0 || !found)
            return false;
        codec = avcodec_alloc_context3(found);
        if (!codec || avcodec_parameters_to_context(codec, format->streams[index]->codecpar) < 0)
            return false;
        // Has to be set before avcodec_open2. With these flags a decoder reports damage it
        // detects, checksum mismatches included, as an error, and Play ends the movie on that.
        codec->err_recognition |= AV_EF_EXPLODE | AV_EF_CRCCHECK;
        // Multiplied in 64 bits, since 65536 by 65536 would overflow an int. 16384 by 16384 is
        // exactly 2^28 and still passes. ShowPicture tests again, because a stream may change its
        // size midway.
        if (type == AVMEDIA_TYPE_VIDEO &&
            std::int64_t(codec->width) * std::int64_t(codec->height) > kMaxPixels)
            return false;
        if (avcodec_open2(codec, found, nullptr) < 0)
            return false;
        stream = index;
        return true;
    }
};

} // namespace

// Null takes the hook away. A graph copies the hook when Run starts, so a change reaches it at its
// next Run, and the context must stay valid until graphs running with the old one have stopped.
void HostSetMovieHook(const HostMovieHook* hook) {
    std::lock_guard guard(g_hookLock);
    g_hooked = hook != nullptr;
    g_hook = hook ? *hook : HostMovieHook{};
}

namespace {

// Plays one movie at a time. The caller's thread opens, seeks and closes; Play reads and decodes
// on worker_; FillSound empties the sound queue on SDL's thread; PaintVideo draws on the window's.
// The FFmpeg members have no lock: they belong to the worker while it runs and to the caller once
// Stop has joined it, so whatever touches them from outside calls Stop first.
class FilterGraph final
    : public host::ComObject<IGraphBuilder, IMediaControl, IVideoWindow, IBasicAudio,
                             IMediaPosition> {
public:
    // The thread is joined before the decoders it uses are freed. The window's pointer to the
    // graph is cleared before the window goes, so messages sent during its destruction find no
    // graph.
    ~FilterGraph() override {
        Stop();
        CloseMovie();
        if (video_) {
            SetWindowLongPtrA(video_, GWLP_USERDATA, 0);
            DestroyWindow(video_);
        }
    }

    // ---- IGraphBuilder ----
    HRESULT RenderFile(LPCWSTR file, LPCWSTR) override {
        // The old movie is let go before the new name is looked at, so a failed call leaves the
        // graph with no movie at all.
        Stop();
        CloseMovie();
        if (!file)
            return E_POINTER;
        std::string path = Utf8Of(file);
        std::replace(path.begin(), path.end(), '\\', '/');
        struct stat info {};
        // Asking for a regular file keeps out directories, devices and pipes, which stat finds as
        // well.
        if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return VFW_E_NOT_FOUND;
        // Both settings belong to the FFmpeg libraries as a whole and not to a graph, so they are
        // made once, before the first file is opened.
        static std::once_flag quiet;
        std::call_once(quiet, [] {
            av_log_set_level(AV_LOG_QUIET);
            av_max_alloc(kMaxAllocation);
        });
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        av_dict_set(&options, "format_whitelist", kContainers, 0);
        // The explicit prefix fixes the protocol: a name that itself holds a colon is taken as a
        // path, not as some other protocol's address.
        const std::string url = "file:" + path;
        AVFormatContext* format = nullptr;
        // On failure FFmpeg frees the context itself, so format_ takes it over after success
        // alone. Options it did not use stay in the dictionary, which is freed on either outcome.
        const int opened = avformat_open_input(&format, url.c_str(), nullptr, &options);
        av_dict_free(&options);
        if (opened < 0)
            return VFW_E_UNSUPPORTED_STREAM;
        format_ = format;
        if (avformat_find_stream_info(format_, nullptr) < 0) {
            CloseMovie();
            return VFW_E_UNSUPPORTED_STREAM;
        }
        video_decoder_ = std::make_unique<Decoder>();
        audio_decoder_ = std::make_unique<Decoder>();
        // A stream that cannot be decoded is dropped and the movie plays with the other one; the
        // file is refused when neither is left.
        if (!video_decoder_->Open(format_, AVMEDIA_TYPE_VIDEO))
            video_decoder_.reset();
        if (!audio_decoder_->Open(format_, AVMEDIA_TYPE_AUDIO) || !OpenResampler())
            audio_decoder_.reset();
        if (!video_decoder_ && !audio_decoder_) {
            CloseMovie();
            return VFW_E_UNSUPPORTED_STREAM;
        }
        position_ = 0;
        ended_ = false;
        return S_OK;
    }

    // ---- IMediaControl ----
    HRESULT Run() override {
        if (!format_)
            return VFW_E_NOT_CONNECTED;
        // running_ stays set until Stop has joined the thread, even when the movie has ended by
        // itself. Assigning to worker_ while it still held a thread would terminate the process.
        if (running_)
            return S_OK;
        stop_ = false;
        ended_ = false;
        running_ = true;
        {
            // The copy is fixed for this run, so the decoding thread reads hooked_ and hook_
            // without the lock.
            std::lock_guard guard(g_hookLock);
            hooked_ = g_hooked;
            hook_ = g_hook;
        }
        // The device is opened before the thread starts, because the thread reads device_ without
        // a lock.
        if (!hooked_ && audio_decoder_)
            OpenSound();
        worker_ = std::thread([this] { Play(); });
        return S_OK;
    }
    // Ends the thread and drops the queued sound, but the open file, the decoders and position_
    // stay, so a later Run reads on from there.
    HRESULT Pause() override { return Stop(); }
    HRESULT Stop() override {
        // The flag goes up before the wake-up, since the waits test it. The thread is joined
        // before CloseSound because it uses the device. With nothing running this does no harm,
        // but a hook's callbacks must not call it: they run on the very thread it joins.
        stop_ = true;
        soundSpace_.notify_all();
        if (worker_.joinable())
            worker_.join();
        running_ = false;
        CloseSound();
        return S_OK;
    }
    HRESULT GetState(LONG, OAFilterState* state) override {
        if (!state)
            return E_POINTER;
        *state = running_ && !ended_ ? State_Running : State_Stopped;
        return S_OK;
    }

    // ---- IVideoWindow ----
    HRESULT put_Owner(OAHWND owner) override {
        if (!owner) {
            if (video_)
                ShowWindow(video_, SW_HIDE);
            return S_OK;
        }
        // The window starts hidden and one pixel in size; SetWindowPosition and the two calls that
        // show it do the rest.
        if (!video_) {
            RegisterVideoClass();
            video_ = CreateWindowExA(0, kVideoClass, "", WS_CHILD, 0, 0, 1, 1, HWND(owner),
                                     nullptr, nullptr, nullptr);
            if (!video_)
                return E_FAIL;
            // Messages sent while the window is being created come before this and find no graph,
            // so VideoProc has to accept a null pointer.
            SetWindowLongPtrA(video_, GWLP_USERDATA, LONG_PTR(this));
        }
        return S_OK;
    }
    HRESULT put_MessageDrain(OAHWND) override { return S_OK; }
    // Of the whole style the visible bit alone is acted on. SW_SHOWNA shows the window without
    // activating it, which leaves the focus where it was.
    HRESULT put_WindowStyle(LONG style) override {
        if (video_ && (style & WS_VISIBLE))
            ShowWindow(video_, SW_SHOWNA);
        return video_ ? S_OK : VFW_E_NOT_CONNECTED;
    }
    HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override {
        if (!video_)
            return VFW_E_NOT_CONNECTED;
        MoveWindow(video_, left, top, width, height, TRUE);
        return S_OK;
    }
    HRESULT put_Visible(LONG visible) override {
        if (!video_)
            return VFW_E_NOT_CONNECTED;
        ShowWindow(video_, visible ? SW_SHOWNA : SW_HIDE);
        return S_OK;
    }

    // ---- IBasicAudio ----
    HRESULT put_Volume(LONG volume) override {
        // Hundredths of a decibel: 0 is full level and -10000 is 100 dB below it.
        if (volume < -10000 || volume > 0)
            return E_INVALIDARG;
        volume_ = volume;
        return S_OK;
    }
    HRESULT get_Volume(LONG* volume) override {
        if (!volume)
            return E_POINTER;
        *volume = volume_;
        return S_OK;
    }
    HRESULT put_Balance(LONG balance) override {
        if (balance < -10000 || balance > 10000)
            return E_INVALIDARG;
        balance_ = balance;
        return S_OK;
    }

    // ---- IMediaPosition ----
    HRESULT get_Duration(REFTIME* length) override {
        if (!length)
            return E_POINTER;
        // A length FFmpeg does not know is AV_NOPTS_VALUE, a negative number, and is refused here
        // too. A known one is in microseconds: 90500000 gives 90.5 seconds.
        if (!format_ || format_->duration <= 0)
            return E_FAIL;
        *length = double(format_->duration) / AV_TIME_BASE;
        return S_OK;
    }
    HRESULT get_CurrentPosition(REFTIME* position) override {
        if (!position)
            return E_POINTER;
        if (!format_)
            return VFW_E_NOT_CONNECTED;
        *position = double(position_.load()) / 1000.0;
        return S_OK;
    }
    HRESULT put_CurrentPosition(REFTIME position) override {
        if (!format_)
            return VFW_E_NOT_CONNECTED;
        REFTIME length = 0;
        // Written as a negation so that NaN is refused as well. When the length is unknown,
        // get_Duration fails and there is no upper bound.
        if (!(position >= 0) || (get_Duration(&length) == S_OK && position > length))
            return E_INVALIDARG;
        // Read before Stop, which clears running_.
        const bool wasRunning = running_ && !ended_;
        Stop();
        const std::int64_t stamp = std::int64_t(position * AV_TIME_BASE);
        // Stream -1 means the stamp is in AV_TIME_BASE units: 12.5 seconds is 12500000. The seek
        // lands at or before that place, usually on a key frame, and skipUntil_ keeps back what is
        // decoded short of it. If it fails, the graph stays stopped.
        if (av_seek_frame(format_, -1, stamp, AVSEEK_FLAG_BACKWARD) < 0)
            return E_FAIL;
        // The decoders still hold frames from the old place, and after the end of the file they
        // take no packets until they are flushed.
        for (Decoder* decoder : {video_decoder_.get(), audio_decoder_.get()})
            if (decoder)
                avcodec_flush_buffers(decoder->codec);
        position_ = std::int64_t(position * 1000.0);
        skipUntil_ = position_.load();
        ended_ = false;
        return wasRunning ? Run() : S_OK;
    }

    // The video window's paint: the newest picture stretched over it.
    void PaintVideo(HWND window) {
        // BeginPaint is called even with no picture to draw: it validates the window, and without
        // that WM_PAINT would keep coming.
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        std::lock_guard guard(pictureLock_);
        RECT client{};
        GetClientRect(window, &client);
        if (dc && !picture_.empty()) {
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof info.bmiHeader;
            info.bmiHeader.biWidth = pictureWidth_;
            // A negative height means that the rows run from the top down, the order in which
            // sws_scale wrote them.
            info.bmiHeader.biHeight = -pictureHeight_;
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = BI_RGB;
            StretchDIBits(dc, 0, 0, client.right, client.bottom, 0, 0, pictureWidth_,
                          pictureHeight_, picture_.data(), &info, DIB_RGB_COLORS, SRCCOPY);
        }
        EndPaint(window, &paint);
    }

protected:
    // Each base has its own place in the object, so the cast must name the interface before the
    // pointer turns into void*. IUnknown goes through IGraphBuilder each time, as COM wants one
    // identity pointer per object.
    void* InterfaceFor(REFIID iid) override {
        if (iid == IID_IUnknown || iid == IID_IGraphBuilder)
            return static_cast<IGraphBuilder*>(this);
        if (iid == IID_IMediaControl)
            return static_cast<IMediaControl*>(this);
        if (iid == IID_IVideoWindow)
            return static_cast<IVideoWindow*>(this);
        if (iid == IID_IBasicAudio)
            return static_cast<IBasicAudio*>(this);
        if (iid == IID_IMediaPosition)
            return static_cast<IMediaPosition*>(this);
        return nullptr;
    }

private:
    static LRESULT VideoProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* graph = reinterpret_cast<FilterGraph*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (message == WM_PAINT && graph) {
            graph->PaintVideo(window);
            return 0;
        }
        // Claiming that the background is erased keeps it from flashing up between two pictures.
        if (message == WM_ERASEBKGND)
            return 1;
        return DefWindowProcA(window, message, wParam, lParam);
    }
    static void RegisterVideoClass() {
        static std::once_flag registered;
        std::call_once(registered, [] {
            WNDCLASSA windowClass{};
            windowClass.lpfnWndProc = &VideoProc;
            windowClass.lpszClassName = kVideoClass;
            RegisterClassA(&windowClass);
        });
    }

    // Needs the audio decoder already open, for its format, rate and layout. Whatever those are,
    // 16-bit stereo at kSoundRate comes out, the form QueueSound and the device expect.
    bool OpenResampler() {
        AVCodecContext* codec = audio_decoder_->codec;
        // The resampler's filters grow with the ratio of the rates: a header's absurd rate
        // would take it minutes to build.
        if (codec->sample_rate <= 0 || codec->sample_rate > kMostSourceRate)
            return false;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        if (swr_alloc_set_opts2(&resampler_, &stereo, AV_SAMPLE_FMT_S16, kSoundRate,
                                &codec->ch_layout, codec->sample_fmt, codec->sample_rate, 0,
                                nullptr) < 0 ||
            swr_init(resampler_) < 0)
            return false;
        return true;
    }

    // Call it with the thread stopped. It also works on a half-opened movie, since each member may
    // still be null.
    void CloseMovie() {
        video_decoder_.reset();
        audio_decoder_.reset();
        swr_free(&resampler_);
        sws_freeContext(scaler_);
        // Unlike swr_free, sws_freeContext leaves the pointer as it was, and ShowPicture would
        // pass the freed context on to sws_getCachedContext.
        scaler_ = nullptr;
        if (format_)
            avformat_close_input(&format_);
        format_ = nullptr;
    }

    // ---- sound ----
    void OpenSound() {
        // Two channels of two bytes make a 4-byte frame, hence kSoundRate * 4 bytes a second.
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, kSoundRate, kSoundRate * 4, 4, 16, 0};
        // The opening takes the SDL subsystem's lock itself, as waveOut's and DirectSound's do.
        // Paused until the first of the sound is queued (StartSound).
        device_ = host::OpenSdlOutput(format, nullptr, &FillSound, this);
        soundStarted_ = false;
    }
    // Not under soundLock_: the device's callback takes it under SDL's own lock.
    void StartSound() {
        if (device_ && !soundStarted_) {
            soundStarted_ = true;
            SDL_PauseAudioDevice(device_, 0);
        }
    }
    // The device is closed before the lock is taken: closing waits for FillSound, which takes that
    // lock itself, so the other order could deadlock. Clearing the queue keeps old sound out of
    // the next run.
    void CloseSound() {
        if (device_)
            SDL_CloseAudioDevice(device_); // waits for a running FillSound
        device_ = 0;
        std::lock_guard guard(soundLock_);
        sound_.clear();
    }
    // Runs on SDL's audio thread and fills what the queue cannot supply with silence. A volume of
    // -2000 gives 10^-1, a level of 0.1; a balance of 2000 then lowers the left side by another
    // 0.1 to 0.01 and leaves the right at 0.1.
    static void FillSound(void* user, Uint8* stream, int bytes) {
        auto* graph = static_cast<FilterGraph*>(user);
        auto* out = reinterpret_cast<std::int16_t*>(stream);
        const std::size_t samples = std::size_t(bytes) / 2;
        const double level = std::pow(10.0, graph->volume_.load() / 2000.0);
        const LONG balance = graph->balance_.load();
        const double left = level * (balance > 0 ? std::pow(10.0, -balance / 2000.0) : 1.0);
        const double right = level * (balance < 0 ? std::pow(10.0, balance / 2000.0) : 1.0);
        std::lock_guard guard(graph->soundLock_);
        for (std::size_t i = 0; i < samples; ++i) {
            double value = 0;
            if (!graph->sound_.empty()) {
                // Samples alternate left and right, so an odd index is the right one. QueueSound
                // adds whole frames, which keeps the two sides from changing places.
                value = graph->sound_.front() * (i % 2 ? right : left);
                graph->sound_.pop_front();
            }
            out[i] = std::int16_t(std::clamp(std::lround(value), -32768L, 32767L));
        }
        // Wakes either wait of the decoding thread: for room in QueueSound, or for an empty queue
        // at the end of Play.
        graph->soundSpace_.notify_all();
    }
    void QueueSound(const std::int16_t* samples, unsigned frames) {
        if (hooked_) {
            if (hook_.samples)
                hook_.samples(hook_.context, samples, frames);
            return;
        }
        // Without a device the sound is dropped and the pictures go on by the clock.
        if (!device_)
            return;
        bool ready = false;
        {
            std::unique_lock guard(soundLock_);
            // This wait holds the decoding back to the device's pace. The queue counts samples, so
            // the limit is 88200, and it is tested before adding, so one block may go beyond it.
            soundSpace_.wait(guard, [&] { return stop_ || sound_.size() < kMostSoundAhead * 2; });
            sound_.insert(sound_.end(), samples, samples + std::size_t(frames) * 2);
            // 17640 samples. The preroll must not exceed kMostSoundAhead, or the wait above could
            // block while the device is still paused and nothing drains the queue.
            ready = sound_.size() >= kSoundPreroll * 2;
        }
        // The device starts with a store in hand, so that its first periods find sound.
        if (ready)
            StartSound();
    }

    // ---- the decoding thread ----
    void Play() {
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        // The clock reading at which position 0 would have been due. Starting from 12500 at clock
        // 100000 gives 87500, so a picture stamped 12540 is due at 100040. Unsigned arithmetic
        // keeps this right when timeGetTime wraps.
        const DWORD origin = timeGetTime() - DWORD(position_.load());
        pendingSet_ = false;
        bool draining = false;
        while (!stop_ && packet && frame) {
            Decoder* decoder = nullptr;
            if (!draining) {
                if (av_read_frame(format_, packet) < 0) {
                    // A failed read of whatever kind counts as the end. The null packet makes each
                    // decoder give out the frames it was still holding back.
                    draining = true;
                    for (Decoder* d : {video_decoder_.get(), audio_decoder_.get()})
                        if (d)
                            avcodec_send_packet(d->codec, nullptr);
                } else {
                    for (Decoder* d : {video_decoder_.get(), audio_decoder_.get()})
                        if (d && d->stream == packet->stream_index)
                            decoder = d;
                    if (!decoder) {
                        av_packet_unref(packet);
                        continue;
                    }
                    const int sent = avcodec_send_packet(decoder->codec, packet);
                    av_packet_unref(packet);
                    if (sent < 0 && sent != AVERROR(EAGAIN))
                        break;
                }
            }
            bool any = false, damaged = false;
            for (Decoder* d : {video_decoder_.get(), audio_decoder_.get()}) {
                // After a packet its own decoder alone is emptied; while draining, decoder is null
                // and both are.
                if (!d || (decoder && d != decoder))
                    continue;
                int received;
                // One packet may yield no frame or several, so frames are taken until the decoder
                // asks for more input.
                while ((received = avcodec_receive_frame(d->codec, frame)) == 0) {
                    any = true;
                    if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT)) {
                        damaged = true;
                        break;
                    }
                    if (d == video_decoder_.get())
                        ShowPicture(frame, origin);
                    else
                        PlaySound(frame);
                    av_frame_unref(frame);
                    if (stop_)
                        break;
                }
                // Releases the frame that either break above leaves filled; on an empty frame it
                // does nothing.
                av_frame_unref(frame);
                if (received < 0 && received != AVERROR(EAGAIN) && received != AVERROR_EOF)
                    damaged = true;
            }
            // The first draining pass takes the remaining frames, and the next finds none and ends
            // the loop.
            if (damaged || (draining && !any))
                break;
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
        // ShowPicture puts up a picture when the next one arrives; the last has no follower and is
        // put up here.
        PresentPending(origin);
        // The movie ends when its sound has been played out too.
        if (device_) {
            // A movie shorter than the preroll has not started the device yet: 4410 frames never
            // reach 8820. Left paused, the queue would not empty and the wait below would last
            // until Stop.
            StartSound();
            std::unique_lock guard(soundLock_);
            soundSpace_.wait(guard, [&] { return stop_ || sound_.empty(); });
        }
        // Set after the sound has run out, so GetState reports running until then. A movie broken
        // off at a damaged frame counts as ended too; one that was stopped does not.
        if (!stop_)
            ended_ = true;
    }

    std::int64_t MillisecondsOf(const AVFrame* frame, int stream) const {
        const std::int64_t stamp = frame->best_effort_timestamp;
        if (stamp == AV_NOPTS_VALUE)
            return position_.load();
        // Stamps are counted from the stream's own start. With a time base of 1/90000, a start of
        // 9000 and a stamp of 189000, the 180000 ticks between give 2000 ms.
        const AVStream* s = format_->streams[stream];
        const std::int64_t start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
        return av_rescale_q(stamp - start, s->time_base, AVRational{1, 1000});
    }

    void ShowPicture(const AVFrame* frame, DWORD origin) {
        const std::int64_t at = MillisecondsOf(frame, video_decoder_->stream);
        if (at < skipUntil_)
            return;
        const int width = frame->width, height = frame->height;
        if (width <= 0 || height <= 0 || std::int64_t(width) * height > kMaxPixels)
            return;
        // The context is kept while size and format stay the same and replaced when they change.
        // BGR0 is the byte order of the 32-bit bitmap that PaintVideo describes.
        scaler_ = sws_getCachedContext(scaler_, width, height, AVPixelFormat(frame->format), width,
                                       height, AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr,
                                       nullptr);
        if (!scaler_)
            return;
        const int stride = width * 4;
        converted_.resize(std::size_t(stride) * std::size_t(height));
        std::uint8_t* planes[4] = {converted_.data(), nullptr, nullptr, nullptr};
        int strides[4] = {stride, 0, 0, 0};
        if (sws_scale(scaler_, frame->data, frame->linesize, 0, height, planes, strides) != height)
            return;
        if (hooked_) {
            // Called on the decoding thread without waiting. The pixels lie in converted_, which
            // the next picture overwrites, so the hook must copy what it wants to keep.
            position_ = at;
            if (hook_.frame)
                hook_.frame(hook_.context, converted_.data(), width, height, stride, at);
            return;
        }
        // Held until the next picture is decoded: the sound between the two comes first in
        // the file, and is queued before the wait for this one's time starts.
        PresentPending(origin);
        // converted_, pending_ and picture_ trade their storage by swapping, so no picture is
        // copied and the buffers are used again.
        pending_.swap(converted_);
        pendingAt_ = at;
        pendingWidth_ = width;
        pendingHeight_ = height;
        pendingSet_ = true;
    }

    // The held picture, due at its time since the start: the one on the window stays until
    // then.
    void PresentPending(DWORD origin) {
        if (!pendingSet_)
            return;
        pendingSet_ = false;
        for (;;) {
            // A late picture gives zero or less and is shown at once; none is left out to catch
            // up.
            const std::int64_t left = pendingAt_ - std::int64_t(timeGetTime() - origin);
            if (left <= 0 || stop_)
                break;
            Sleep(DWORD(std::min<std::int64_t>(left, kWaitSlice)));
        }
        if (stop_)
            return;
        // The position moves when a picture is shown, not when it is decoded, so a stop during the
        // wait leaves it at the one before.
        position_ = pendingAt_;
        {
            std::lock_guard guard(pictureLock_);
            picture_.swap(pending_);
            pictureWidth_ = pendingWidth_;
            pictureHeight_ = pendingHeight_;
        }
        // This asks for a repaint without erasing; the drawing itself happens in PaintVideo when
        // the window handles WM_PAINT.
        if (video_)
            InvalidateRect(video_, nullptr, FALSE);
    }

    void PlaySound(const AVFrame* frame) {
        const std::int64_t at = MillisecondsOf(frame, audio_decoder_->stream);
        if (at < skipUntil_)
            return;
        // An upper bound in frames that includes what the resampler still holds from earlier
        // calls. swr_convert may make fewer, even none, and the rest comes with later input.
        const int most = swr_get_out_samples(resampler_, frame->nb_samples);
        if (most <= 0)
            return;
        resampled_.resize(std::size_t(most) * 2);
        std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(resampled_.data())};
        const int made = swr_convert(resampler_, out, most,
                                     const_cast<const std::uint8_t**>(frame->extended_data),
                                     frame->nb_samples);
        if (made > 0)
            QueueSound(resampled_.data(), unsigned(made));
        // With a picture stream PresentPending or the hook path moves the position. Sound alone
        // moves it as it is queued, which may be up to about a second before it is heard.
        if (!video_decoder_)
            position_ = at;
    }

    AVFormatContext* format_ = nullptr;
    std::unique_ptr<Decoder> video_decoder_;
    std::unique_ptr<Decoder> audio_decoder_;
    SwrContext* resampler_ = nullptr;
    SwsContext* scaler_ = nullptr;
    std::vector<std::uint8_t> converted_;
    // The last picture decoded, not yet due (the decoding thread's own).
    std::vector<std::uint8_t> pending_;
    std::int64_t pendingAt_ = 0;
    int pendingWidth_ = 0;
    int pendingHeight_ = 0;
    bool pendingSet_ = false;
    std::vector<std::int16_t> resampled_;

    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> ended_{false};
    std::atomic<std::int64_t> position_{0};
    // In milliseconds, like position_. It needs no atomic: put_CurrentPosition writes it after
    // Stop has joined the thread that reads it.
    std::int64_t skipUntil_ = 0;
    bool hooked_ = false;
    HostMovieHook hook_{};

    HWND video_ = nullptr;
    std::mutex pictureLock_;
    // The picture on show, guarded with its two sizes by pictureLock_, because the decoding thread
    // swaps it while the window's thread may be painting.
    std::vector<std::uint8_t> picture_;
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;

    SDL_AudioDeviceID device_ = 0;
    bool soundStarted_ = false;
    std::mutex soundLock_;
    std::condition_variable soundSpace_;
    // Interleaved 16-bit samples, left first, guarded by soundLock_: the decoding thread adds at
    // the back and FillSound takes from the front.
    std::deque<std::int16_t> sound_;
    // Atomic, so that a change made while the movie plays is picked up at FillSound's next call
    // without a lock.
    std::atomic<LONG> volume_{0};
    std::atomic<LONG> balance_{0};
};

} // namespace

namespace host {

HRESULT CreateFilterGraphInstance(REFIID iid, void** out) {
    auto* graph = new (std::nothrow) FilterGraph;
    if (!graph)
        return E_OUTOFMEMORY;
    const HRESULT result = graph->QueryInterface(iid, out);
    // The object starts with one reference and QueryInterface adds the caller's. Dropping the
    // first leaves the caller as sole owner or, when the interface was refused, deletes the graph.
    graph->Release();
    return result;
}

} // namespace host
