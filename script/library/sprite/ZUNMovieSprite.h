// The script class "MovieSprite": a script Sprite that plays a movie. An animation of the
// library's own format is played by the sprite's animation player on a thread of its own;
// each frame becomes the sprite's image (the sprite tree draws it) or goes straight to the
// window, through the window's stereo view when it has one. Any other movie is handed to
// the host's filter graph, which shows its pictures in a child window over the script
// window and plays its sound itself.
#pragma once

#include "display/HKOAnimationPlayer.h"
#include "host/dshow.h"
#include "runtime/EKMWThread.h"
#include "runtime/QOREventObject.h"
#include "script/library/sprite/ZUNSprite.h"
#include "script/runtime/values/ZUNString.h"

#include <atomic>
#include <cstdint>

class EWindowSpriteInterface;
class QORFileObject;

// movieState.
constexpr std::int32_t ZUN_MOVIE_NONE = 0;
constexpr std::int32_t ZUN_MOVIE_STOPPED = 1;
constexpr std::int32_t ZUN_MOVIE_PLAYING = 2;
// PlayMovie's flags.
constexpr std::int32_t ZUN_MOVIE_DIRECT_OUTPUT = 0x1;
constexpr std::int32_t ZUN_MOVIE_LOOP = 0x2;
constexpr std::uint32_t ZUN_MOVIE_PLAYER_FLAGS = 0x400 | 0x800;
// The own members come first in the MovieSprite's index space.
constexpr unsigned ZUN_MOVIE_SPRITE_MEMBER_COUNT = 9;

class ZUNMovieSprite : public ZUNSprite, public HKOAnimationPlayer {
public:
    // Plays the owner's animation, again and again while it loops.
    class ZUNPlayerThread : public EKMWThread {
    public:
        const char* GetClassName() const override { return "ZUNMovieSprite::ZUNPlayerThread"; }
        int IsKindOf(const char* name) const override {
            return QORIsClassName(name, "ZUNMovieSprite::ZUNPlayerThread") ||
                   EKMWThread::IsKindOf(name);
        }
        void* DynamicCast(const char* name) override {
            return QORIsClassName(name, "ZUNMovieSprite::ZUNPlayerThread")
                       ? this
                       : EKMWThread::DynamicCast(name);
        }
        unsigned Run() override;
        ZUNMovieSprite* owner = nullptr;
    };

    ZUNMovieSprite();
    // Closes the movie; the player thread has ended before the player goes.
    ~ZUNMovieSprite() override;

    QOR_DECLARE_CLASS_OF_TWO(ZUNMovieSprite, ZUNSprite, HKOAnimationPlayer)
    using ZUNSprite::operator new;
    using ZUNSprite::operator delete;

    static ZUNStrTagArray* g_MemberTable;
    static const char16_t* const g_MemberNames[];
    static ZUNObject* Create(ZUNContext* context);

    // ---- the object operations ----
    const char16_t* GetTypeName() const override { return u"MovieSprite"; }
    ZUNObject* CastToType(const char16_t* typeName) override;
    // A new, empty MovieSprite.
    ZUNObject* Duplicate() override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    const char* CommitAllReference(ZUNContextCore* context) override;
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    // The movie is opened again only through the loading context's file services.
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;

    // ---- the movie (0 success, 1 failure) ----
    // Through the context's file services (a disk file without a context): the library's
    // animation on the player, else the resolved local file through the filter graph.
    int OpenMovie(const char16_t* path, ZUNContextCore* context);
    int OpenGraphMovie(const char* localPath);
    int CloseMovie();
    int PlayMovie(std::int32_t flags, std::int32_t group);
    // Waits for the player thread; a script holding the window lock does not hold it up,
    // since the thread only tries the lock.
    int StopMovie();
    bool IsMoviePlaying();
    // The seek's answer: 0, or 1.
    int SeekTo(std::int32_t frame);
    // Milliseconds for a graph's movie; frames (and the animation's time) for an animation.
    std::int32_t CurrentFrame();
    std::int32_t FrameCount();
    std::int32_t TotalTime();
    // The current frame image becomes the sprite's image, inside the host's lock.
    void ShowCurrentFrame();

    // ---- the Resource's volume and sound ----
    int ApplyStereoVolume(float left, float right) override;
    bool IsSoundPlaying() override;

    // ---- the engine sprite ----
    // Keeps the graph's video window over the host's picture, then the Sprite's step.
    std::int32_t AdvanceTime(std::uint32_t milliseconds) override;

    // ---- the animation player ----
    // Ends the player's run: the graph stops, or the stop event and the player's flag are set.
    void Stop() override;
    // Waits until the frame is due (on the stop event), then shows it: as the sprite's image
    // (the host's lock tried for at most 100 ms, the repaint asked for and not waited for),
    // or, with direct output, through the host's stereo view or onto its window.
    int DrawFrame(HWND window, int x, int y, const SIZE* size, DAVDrawImage* drawDevice,
                  const DAVImageInfo* image, std::uint32_t frameTime) override;
    int PumpMessages() override { return 0; }
    // Waits on the stop event for that many milliseconds of the library clock: 4 when it
    // was signalled, else 0.
    int Wait(std::uint32_t milliseconds) override;

    // The host this sprite is shown in, else the first script window's.
    EWindowSpriteInterface* FindHost();
    // The graph's interfaces; null without a graph movie.
    IMediaControl* GetMediaControl() const { return mediaControl_; }

    std::atomic<std::int32_t> movieState{ZUN_MOVIE_NONE};
    std::int32_t playFlags = 0;
    ZUNString moviePath;
    std::int32_t restoreState = 0;
    std::int32_t restoreFrame = -1;

private:
    // The graph's start, on the host's window thread: the video window over the host, the
    // volume, then Run. S_OK or the failure.
    HRESULT StartGraphOnWindowThread(EWindowSpriteInterface* host);
    // Over the host's display rectangle (else its client area); with attach, first made the
    // host window's visible child.
    void PlaceVideoWindow(EWindowSpriteInterface* host, bool attach);
    void ReleaseGraph();
    // With direct output: the frame through the stereo view, else onto the host's window.
    int OutputDirect(EWindowSpriteInterface* host, DAVDrawImage* drawDevice,
                     const DAVImageInfo* image);
    bool DrawStereo(EWindowSpriteInterface* host, const DAVImageInfo* image);
    void AttachFrameImage(DAVImageInfo* image);

    ZUNPlayerThread thread_;
    QOREventObject stopEvent_;
    std::uint32_t playerFlags_ = 0;
    IGraphBuilder* graph_ = nullptr;
    IMediaControl* mediaControl_ = nullptr;
    IVideoWindow* videoWindow_ = nullptr;
    IBasicAudio* basicAudio_ = nullptr;
    IMediaPosition* mediaPosition_ = nullptr;
    EWindowSpriteInterface* graphHost_ = nullptr;
    // Read by the window thread's time step.
    std::atomic<bool> videoWindowShown_{false};
    QORFileObject* movieFile_ = nullptr;
};
