// The script class "Resource": one loaded image (an animation of one or more frames), sound
// or MIDI piece that a script loads, plays, changes in volume, reads and writes pixel by
// pixel and keeps across a saved context. The content is the engine's own object (a media
// loader, a sound stream, MIDI music); this class adds the script's view of it, the
// playing list through which channel-group volumes reach playing resources, and the
// volume envelope that runs on a thread of the resource's own.
#pragma once

#include "codec/KFASoundStream.h"
#include "runtime/EKMWThread.h"
#include "runtime/EWideString.h"
#include "script/library/ZUNLibraryBinding.h"
#include "script/library/resource/ZUNResourceInterface.h"
#include "script/runtime/object/ZUNObject.h"
#include "script/runtime/values/ZUNReference.h"

#include <atomic>
#include <cstdint>
#include <vector>

class DAVMediaLoader;
struct DAVImageInfo;
class EMidiMusic;
class EWaveMixingServer;
class EWaveSound;
class ZUNContext;

// resourceKind.
constexpr std::int32_t ZUN_RESOURCE_NOTHING = 0;
constexpr std::int32_t ZUN_RESOURCE_IMAGE = 1;
constexpr std::int32_t ZUN_RESOURCE_SOUND = 2;
constexpr std::int32_t ZUN_RESOURCE_MIDI = 3;

// The channel groups, and the index of the mixing server's master volume beside them.
constexpr int ZUN_CHANNEL_GROUPS = 4;
constexpr std::int32_t ZUN_MASTER_VOLUME = std::int32_t(0x80000000u);

// LoadSound's threshold when the script gives a negative one.
constexpr std::int32_t ZUN_DEFAULT_SOUND_THRESHOLD = 100000;

// Messages of the class.
extern const char* const kResourceUnknownMember;
extern const char* const kResourceNotAssignable;
extern const char* const kResourceNoUnary;
extern const char* const kResourceNoBinary;
extern const char* const kResourceNoCompare;

// A file of a script by name: through the context's file services when there is one (base
// directory, archives, search paths), else a disk file. Null when it cannot be opened.
QORFileObject* OpenScriptFile(const char16_t* name, ZUNContextCore* context, int mode);

// One control point of a volume envelope.
struct ZUNEnvelopePoint {
    float left;
    float right;
};

class ZUNResource : public ZUNObject {
public:
    // A sound stream that may own the file it streams from.
    class ESoundResource : public KFASoundStream {
        QOR_DECLARE_CLASS(ESoundResource, KFASoundStream)

    public:
        ESoundResource() = default;
        ~ESoundResource() override;
        QORFileObject* ownedFile = nullptr;
    };

    // With a content object the resource borrows it (kind 0): a skin's image handed out by
    // a resource manager.
    explicit ZUNResource(QORObject* content = nullptr);
    ~ZUNResource() override;

    QOR_DECLARE_CLASS(ZUNResource, ZUNObject)

    // The registry's cell of the member names and their list.
    static ZUNStrTagArray* g_MemberTable;
    static const char16_t* const g_MemberNames[];
    // The members' count, where a derived class's own indices start.
    static unsigned IndexCount();
    // The factory's constructor.
    static ZUNObject* Create(ZUNContext* context);

    // ---- the object operations ----
    const char16_t* GetTypeName() const override { return u"Resource"; }
    ZUNObject* Duplicate() override;
    const char* Move(ZUNContextCore* context, ZUNObject* source) override;
    const char* UnaryOperate(ZUNContextCore* context, int code) override;
    const char* Operate(ZUNContextCore* context, int code, ZUNObject* operand) override;
    const char* Compare(ZUNContextCore* context, int* result, int code,
                        ZUNObject* operand) override;
    ZUNObject* GetElementAt(int index) override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    void RelinkChildren() override;
    void ReleaseAllReference(ZUNContextCore* context) override;
    const char* CommitAllReference(ZUNContextCore* context) override;
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;
    void* GetInterface(const char16_t* name) override;

    // ---- loading (0 success, 1 failure); a failed load leaves the resource empty ----
    virtual int LoadImageByName(const char16_t* name, ZUNContextCore* context);
    virtual int LoadImageFromFile(QORFileObject* file);
    virtual int LoadSoundByName(const char16_t* name, std::int32_t threshold,
                                ZUNContextCore* context);
    virtual int LoadSoundFromFile(QORFileObject* file, std::int32_t threshold);
    virtual int LoadMidiByName(const char16_t* name, ZUNContextCore* context);
    virtual int LoadMidiFromFile(QORFileObject* file);
    virtual int AttachSoundResource(ZUNResource* other);
    // The resource owns the object from then on (also when it answers 1).
    virtual int SetResourceObject(QORObject* object, std::int32_t kind, const char16_t* name);
    virtual int ReleaseResource();
    // The context's file services when there is one (base directory, archives, search
    // paths); without a context a disk file. Null when it cannot be opened.
    virtual QORFileObject* OpenResourceFile(const char16_t* name, ZUNContextCore* context,
                                            int mode);

    // ---- playing ----
    // The context asks its host table for the mixing server (made on first use); without
    // a context only an existing server plays.
    virtual int StartPlaying(std::int32_t rewind, std::int32_t group, ZUNContextCore* context);
    virtual int StartPlayingRange(std::int32_t from, std::int32_t to, bool loop,
                                  std::int32_t rewind, std::int32_t group, ZUNContextCore* context);
    virtual int SetRewindPortion(std::int32_t rewind, std::int32_t end, bool loop);
    virtual int StopPlaying();
    virtual int PausePlaying();
    virtual int RestartPlaying();
    virtual int GetStereoVolume(float* left, float* right);
    virtual int ApplyStereoVolume(float left, float right);
    virtual bool IsSoundPlaying();
    // Samples played, for a sound stream on the published server; else 0.
    std::int64_t GetSoundPosition();

    // ---- saving an image ----
    int SaveImageAs(const char16_t* path, const char16_t* mimeType, ZUNContextCore* context);
    int SaveImageToFile(QORFileObject* file, const char16_t* mimeType);

    // ---- volume (ZUNResourceVolume.cpp) ----
    int StartVolumeEnvelope(const ZUNEnvelopePoint* points, unsigned count, std::int32_t duration);
    // Waits until the envelope thread has ended.
    void StopVolumeEnvelope();
    bool IsEnvelopePending() const { return envelopeRunning.load(); }
    static float GetGlobalVolume(std::int32_t index);
    // The process's mixing server: through the context's host table, which makes it on
    // first use; without a context only the one that exists.
    static EWaveMixingServer* RequestSoundServer(ZUNContextCore* context);
    static int SetGlobalVolume(std::int32_t index, float volume);
    // The envelope's value at t in [0, 1]; the last point for fewer than four.
    static ZUNEnvelopePoint EvaluateEnvelope(const ZUNEnvelopePoint* points, unsigned count,
                                             double t);

    // ---- what the members and the native table read ----
    DAVMediaLoader* GetImageContent() const;
    EWaveSound* GetSoundContent() const;
    KFASoundStream* GetStreamContent() const;
    EMidiMusic* GetMidiContent() const;
    // The current image record, null without one.
    DAVImageInfo* GetCurrentImage() const;
    // Pixel rectangles (ZUNResourceMembers.cpp); 0, or 1 without an image, for an empty
    // view, memory that cannot be locked or a rectangle too large.
    int CopyPixelRect(ZUNObject* destination, std::int32_t x, std::int32_t y, std::int32_t w,
                      std::int32_t h, bool toImage);

    std::int32_t resourceKind = ZUN_RESOURCE_NOTHING;
    std::atomic<std::int32_t> playingGroup{-1};
    QORObject* resourceObject = nullptr;
    // Written by the envelope thread and script threads at once.
    std::atomic<float> leftVolume{1.0f};
    std::atomic<float> rightVolume{1.0f};
    std::atomic<bool> envelopeRunning{false};
    std::vector<ZUNEnvelopePoint> envelopePoints;
    EWideString resourceName;
    std::int32_t soundThreshold = -1;
    std::int32_t rewindPosition = -1;
    std::int32_t playFrom = 0;
    std::int32_t playTo = -1;
    std::int32_t playLoop = 2;
    ZUNReference soundReference;
    // The loaded sound's "rewind-point" tag, when it has one.
    bool hasRewindTag = false;
    EWideString rewindTag;

private:
    class EEnvelopeThread : public EKMWThread {
    public:
        explicit EEnvelopeThread(ZUNResource* owner) : owner_(owner) {}
        unsigned Run() override;
        void ProcessMessage(MSG* message) override;

    private:
        ZUNResource* owner_;
        std::int32_t duration_ = 0;
    };

    // The play call shared by StartPlaying and StartPlayingRange: 0 with the loop it used.
    int PlayContent(bool ranged, std::int32_t from, std::int32_t to, bool* loop,
                    std::int32_t rewind, std::int32_t group, ZUNContextCore* context);
    void RecordPlaying(std::int32_t rewind, std::int32_t from, std::int32_t to, bool loop,
                       std::int32_t group);
    void RemoveFromPlayingList();
    void ClearSoundReference(ZUNContextCore* context);
    // Reads the "rewind-point" tag of a maker's sound file from the file's position, which
    // it restores.
    void ReadRewindTag(QORFileObject* file);
    // The stream's own rewind point for a negative position.
    std::int32_t EffectiveRewind(std::int32_t rewind) const;
    // Applies the envelope at t (the thread's tick).
    void ApplyEnvelopeAt(double t);

    EEnvelopeThread* envelopeThread_ = nullptr;
    ZUNLibraryInterface<ZUN_RESOURCE_INTERFACE> interface_;
};
