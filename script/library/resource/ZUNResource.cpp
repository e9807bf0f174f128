/*
 * Holds one piece of content, an image, a sound or MIDI music, loads it from files and plays the
 * audible kinds. resourceKind also tells ownership: with ZUN_RESOURCE_NOTHING the pointer is
 * borrowed and is never deleted here. The by-name loads and SetResourceObject call ReleaseResource
 * before storing new content, whereas the from-file loads overwrite the pointer and need that
 * release done beforehand. Playback first stops what is running, then starts the content, and on
 * success enters the resource in a shared playing list guarded by the script engine lock.
 */
#include "script/library/resource/ZUNResource.h"

#include "codec/EMidiMusic.h"
#include "codec/EWaveMixingServer.h"
#include "codec/HKOFile.h"
#include "codec/HKOTagInfo.h"
#include "image/DAVMediaLoader.h"
#include "runtime/ERawFile.h"
#include "runtime/EString.h"
#include "runtime/EnvironmentLock.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNObjectInterface.h"

#include <memory>

const char* const kResourceUnknownMember =
    "Resource 型の定義されていないメンバ関数を呼び出そうとしています。";
const char* const kResourceNotAssignable =
    "Resource オブジェクトに Resource 以外のオブジェクトを代入しようとしました。";
const char* const kResourceNoUnary = "Resource 型には単項演算子は定義されていません。";
const char* const kResourceNoBinary = "Resource 型には二項演算子は定義されていません。";
const char* const kResourceNoCompare = "Resource 型には比較演算子は定義されていません。";

namespace {

// Existing file, read, others may read; and create, write.
constexpr int kOpenForReading = QOR_FILE_READ | QOR_FILE_SHARE_READ;
// A maker's sound file shorter than this is copied whole into memory.
constexpr std::uint64_t kSmallSoundFile = 0x40000;

// Reduces the library's result codes to the 0 for success and 1 for failure that the methods here
// return.
int ResultOf(QORRESULT result) {
    return result == QOR_SUCCESS ? 0 : 1;
}

// The tag's text as a decimal number: characters up to a space skipped, one sign, then
// digits up to anything else; no digits at all gives -1.
std::int32_t ReadDecimalTag(const char16_t* text) {
    if (!text)
        return -1;
    while (*text && *text <= u' ')
        ++text;
    bool negative = false;
    // The post-increment tests the sign and steps past it in one go. A sign with no digit after it
    // ends at the next check and gives -1.
    if (*text == u'+' || *text == u'-')
        negative = *text++ == u'-';
    if (*text < u'0' || *text > u'9')
        return -1;
    std::int64_t value = 0;
    // The limit is applied after each digit, so the 64-bit value never grows past ten times
    // 0x7FFFFFFF plus 9 and cannot overflow. " 12a" gives 12, "-5" gives -5 and "99999999999"
    // gives 2147483647. A text of "-1" cannot be told from one without digits.
    for (; *text >= u'0' && *text <= u'9'; ++text)
        value = std::min<std::int64_t>(value * 10 + (*text - u'0'), 0x7FFFFFFF);
    return std::int32_t(negative ? -value : value);
}

} // namespace

ZUNResource::ESoundResource::~ESoundResource() {
    // The stream may still be reading from ownedFile, so it is closed before the file is deleted.
    Close();
    delete ownedFile;
}

// resourceKind is not set here, and ReleaseResource goes by it when deciding whether to delete the
// content.
ZUNResource::ZUNResource(QORObject* content) : resourceObject(content) {}

ZUNResource::~ZUNResource() {
    // Also takes this object out of the shared playing list, which would otherwise keep a pointer
    // to a destroyed resource.
    ReleaseResource();
    // The borrowed content stays its owner's.
    resourceObject = nullptr;
    EnvironmentLockGuard guard;
    soundReference.ForwardReferrers();
    soundReference.Detach();
}

ZUNObject* ZUNResource::Create(ZUNContext*) {
    return new ZUNResource;
}

// ---- content ----

DAVMediaLoader* ZUNResource::GetImageContent() const {
    // Goes by the object's real type and not by resourceKind, so it also works for borrowed
    // content, whose kind is ZUN_RESOURCE_NOTHING. Null means empty or of another type.
    return resourceObject
               ? static_cast<DAVMediaLoader*>(resourceObject->DynamicCast("DAVMediaLoader"))
               : nullptr;
}

EWaveSound* ZUNResource::GetSoundContent() const {
    return resourceObject ? static_cast<EWaveSound*>(resourceObject->DynamicCast("EWaveSound"))
                          : nullptr;
}

KFASoundStream* ZUNResource::GetStreamContent() const {
    return CastToKFASoundStream(resourceObject);
}

EMidiMusic* ZUNResource::GetMidiContent() const {
    return resourceObject ? static_cast<EMidiMusic*>(resourceObject->DynamicCast("EMidiMusic"))
                          : nullptr;
}

DAVImageInfo* ZUNResource::GetCurrentImage() const {
    auto* animation =
        resourceObject ? static_cast<DAVImage*>(resourceObject->DynamicCast("DAVImage")) : nullptr;
    return animation ? animation->GetImageInfo() : nullptr;
}

QORFileObject* ZUNResource::OpenResourceFile(const char16_t* name, ZUNContextCore* context,
                                             int mode) {
    return OpenScriptFile(name, context, mode);
}

QORFileObject* OpenScriptFile(const char16_t* name, ZUNContextCore* context, int mode) {
    // With a machine behind the context, the machine decides how a name is opened. Only without
    // one is the name narrowed and opened directly as a raw file.
    if (ZUNContext* machine = context ? MachineOf(context) : nullptr)
        return machine->OpenFile(name, mode);
    const EString narrow(name ? name : u"");
    auto file = std::make_unique<ERawFile>();
    if (file->Open(narrow.GetBuffer() ? narrow.GetBuffer() : "", mode) != QOR_SUCCESS)
        return nullptr;
    // Until this point the unique_ptr deletes the file on failure; from here the caller owns it.
    return file.release();
}

// ---- loading ----

namespace {

// The by-name loads: the old content goes first, and the name is kept also when the file
// cannot be opened or read.
template <class Load>
int LoadByName(ZUNResource& resource, const char16_t* name, ZUNContextCore* context, Load load) {
    // Must come before the name is stored, because it frees resourceName. For the same reason the
    // name passed in must not point into this resource's own resourceName.
    resource.ReleaseResource();
    // The file lives only until this function returns. A sound that streams from disk therefore
    // needs a handle of its own, which LoadSoundFromFile makes.
    std::unique_ptr<QORFileObject> file(resource.OpenResourceFile(name, context, kOpenForReading));
    resource.resourceName = name ? name : u"";
    return file ? load(file.get()) : 1;
}

} // namespace

int ZUNResource::LoadImageByName(const char16_t* name, ZUNContextCore* context) {
    return LoadByName(*this, name, context,
                      [this](QORFileObject* file) { return LoadImageFromFile(file); });
}

int ZUNResource::LoadImageFromFile(QORFileObject* file) {
    auto loader = std::make_unique<DAVMediaLoader>();
    if (!file || loader->LoadFromFile(file, 0, 0) != QOR_SUCCESS)
        return 1;
    // Kind and pointer change only after a successful load, so a failure leaves both as they were
    // and the unique_ptr frees the loader.
    resourceKind = ZUN_RESOURCE_IMAGE;
    resourceObject = loader.release();
    return 0;
}

int ZUNResource::LoadSoundByName(const char16_t* name, std::int32_t threshold,
                                 ZUNContextCore* context) {
    return LoadByName(*this, name, context, [this, threshold](QORFileObject* file) {
        return LoadSoundFromFile(file, threshold);
    });
}

void ZUNResource::ReadRewindTag(QORFileObject* file) {
    hasRewindTag = false;
    rewindTag.FreeString();
    // Reading the header moves the file position. It is put back at the end, after the inner block
    // has destroyed the header object, so the caller can go on from where it was.
    const std::uint64_t at = file->GetLargePosition();
    {
        HKOFile header;
        if (header.Open(file, 1) == QOR_SUCCESS && (header.PresenceFlags & HKO_HAS_DESCRIPTION)) {
            HKOTagInfo tags;
            tags.ParseTagText(header.Description.GetBuffer());
            if (const char16_t* text = tags.GetTagContents(HKO_TAG_REWIND_POINT)) {
                hasRewindTag = true;
                rewindTag = text;
            }
        }
    }
    file->SeekLarge(std::int64_t(at), QOR_SEEK_BEGIN);
}

int ZUNResource::LoadSoundFromFile(QORFileObject* file, std::int32_t threshold) {
    if (!file)
        return 1;
    // A negative threshold asks for the default. A threshold of 0 skips the length check below and
    // keeps the compressed data in memory.
    if (threshold < 0)
        threshold = ZUN_DEFAULT_SOUND_THRESHOLD;
    const std::uint64_t at = file->GetLargePosition();
    int mode = KFA_STREAM_FROM_MEMORY;
    if (threshold != 0) {
        HKOFile header;
        if (header.Open(file, 1) == QOR_SUCCESS && (header.PresenceFlags & HKO_HAS_SOUND_INFO)) {
            const std::uint64_t samples = header.SoundInfo.TotalSamples;
            // With a threshold of 100000, 99999 samples load whole, 100000 to 399999 stream from
            // memory, and 400000 or more stream from the file unless that is shorter than 262144
            // bytes. The product is computed in 64 bits so that a large threshold cannot overflow.
            // A header that cannot be read leaves the choice at memory.
            if (samples < std::uint64_t(threshold))
                mode = KFA_STREAM_WHOLE;
            else if (samples < 4 * std::uint64_t(threshold) ||
                     file->GetLargeLength() < kSmallSoundFile)
                mode = KFA_STREAM_FROM_MEMORY;
            else
                mode = KFA_STREAM_FROM_FILE;
        }
    }
    file->SeekLarge(std::int64_t(at), QOR_SEEK_BEGIN);
    ReadRewindTag(file);

    auto sound = std::make_unique<ESoundResource>();
    QORFileObject* source = file;
    if (mode == KFA_STREAM_FROM_FILE) {
        // The caller may close its file after loading, so a stream that keeps reading gets a
        // duplicate. The sound object owns it, and the early return frees it too.
        sound->ownedFile = file->Duplicate();
        if (!sound->ownedFile)
            return 1;
        sound->ownedFile->SeekLarge(std::int64_t(at), QOR_SEEK_BEGIN);
        source = sound->ownedFile;
    }
    // Content the stream cannot open is tried again as a plain wave file. The failed attempt may
    // have moved the position, hence the seek back first.
    if (sound->Open(source, mode) != QOR_SUCCESS) {
        file->SeekLarge(std::int64_t(at), QOR_SEEK_BEGIN);
        if (sound->ReadWaveFile(file) != QOR_SUCCESS) {
            hasRewindTag = false;
            return 1;
        }
    }
    resourceKind = ZUN_RESOURCE_SOUND;
    resourceObject = sound.release();
    // Stores the value in effect, so a negative argument is kept as the default it stood for.
    soundThreshold = threshold;
    return 0;
}

int ZUNResource::LoadMidiByName(const char16_t* name, ZUNContextCore* context) {
    return LoadByName(*this, name, context,
                      [this](QORFileObject* file) { return LoadMidiFromFile(file); });
}

int ZUNResource::LoadMidiFromFile(QORFileObject* file) {
    auto music = std::make_unique<EMidiMusic>();
    if (!file || music->LoadMidiFile(file) != QOR_SUCCESS)
        return 1;
    resourceKind = ZUN_RESOURCE_MIDI;
    resourceObject = music.release();
    return 0;
}

int ZUNResource::AttachSoundResource(ZUNResource* other) {
    EWaveSound* shared = other ? other->GetSoundContent() : nullptr;
    // Attaching to itself is refused because SetResourceObject would release the very sound being
    // shared.
    if (!shared || other == this)
        return 1;
    auto stream = std::make_unique<KFASoundStream>();
    if (stream->CopyFrom(shared) != QOR_SUCCESS)
        return 1;
    const bool tagged = other->hasRewindTag;
    const EWideString tag = other->rewindTag;
    // Ownership passes with release(): SetResourceObject either keeps the stream or deletes it, so
    // nothing is left to free here on failure.
    if (SetResourceObject(stream.release(), ZUN_RESOURCE_SOUND, nullptr) != 0)
        return 1;
    // Tag and reference are set last because the release inside SetResourceObject clears both; set
    // earlier, they would be lost.
    hasRewindTag = tagged;
    rewindTag = tag;
    EnvironmentLockGuard guard;
    soundReference.SetReferent(other, nullptr);
    return 0;
}

int ZUNResource::SetResourceObject(QORObject* object, std::int32_t kind, const char16_t* name) {
    // The old content goes even when the call then fails. A null object simply empties the
    // resource and counts as success.
    ReleaseResource();
    if (!object)
        return 0;
    // The object belongs to this method from the call on, so one with an unknown kind is deleted,
    // not handed back. The test relies on the kinds from image to MIDI being consecutive numbers.
    if (kind < ZUN_RESOURCE_IMAGE || kind > ZUN_RESOURCE_MIDI) {
        delete object;
        return 1;
    }
    resourceName = name ? name : u"";
    resourceKind = kind;
    resourceObject = object;
    return 0;
}

int ZUNResource::ReleaseResource() {
    StopVolumeEnvelope();
    if (IsSoundPlaying())
        StopPlaying();
    // StopPlaying has done this already for a running sound. The extra call covers one that ended
    // by itself and is still listed.
    RemoveFromPlayingList();
    if (resourceKind != ZUN_RESOURCE_NOTHING)
        delete resourceObject;
    // Borrowed content is let go, not deleted.
    resourceKind = ZUN_RESOURCE_NOTHING;
    resourceObject = nullptr;
    resourceName.FreeString();
    hasRewindTag = false;
    rewindTag.FreeString();
    ClearSoundReference(nullptr);
    return 0;
}

void ZUNResource::ClearSoundReference(ZUNContextCore* context) {
    soundReference.SetReferent(nullptr, context);
}

// ---- playing ----

void ZUNResource::RemoveFromPlayingList() {
    if (EPtrArray* list = GetSoundResourceList()) {
        QORScopedLock guard(GetScriptEngineLock());
        // Walking from the end keeps RemoveAt from shifting entries not yet visited. A count of 3
        // visits 2, 1, 0, and a count of 0 ends at once without the unsigned index wrapping into
        // the loop.
        for (unsigned i = list->GetCount(); i-- > 0;)
            if (list->GetAt(i) == this)
                list->RemoveAt(i, 1);
    }
    playingGroup = -1;
}

void ZUNResource::RecordPlaying(std::int32_t rewind, std::int32_t from, std::int32_t to, bool loop,
                                std::int32_t group) {
    // The list is created at the first playback, which is why RemoveFromPlayingList accepts that
    // there is none.
    if (!GetSoundResourceList())
        InitializeLibraryEnvironment(0, nullptr);
    // The fields are filled under the same lock as the Add, so whoever holds the lock finds a
    // listed resource with its playing parameters complete.
    QORScopedLock guard(GetScriptEngineLock());
    rewindPosition = rewind;
    playFrom = from;
    playTo = to;
    playLoop = loop ? 1 : 0;
    playingGroup = group;
    GetSoundResourceList()->Add(this);
}

std::int32_t ZUNResource::EffectiveRewind(std::int32_t rewind) const {
    // A position of 0 or more is taken as given. A negative one falls back to the stream's own
    // rewind point, or to -1 when the content is not a stream.
    if (rewind >= 0)
        return rewind;
    const KFASoundStream* stream = GetStreamContent();
    return stream ? std::int32_t(stream->GetRewindPoint()) : -1;
}

EWaveMixingServer* ZUNResource::RequestSoundServer(ZUNContextCore* context) {
    ZUNContext* machine = context ? MachineOf(context) : nullptr;
    ZUNPluginHostBlock* host = machine ? machine->GetPluginHostTable() : nullptr;
    // A sound server supplied by the plug-in host takes precedence over the global one.
    if (host && host->table.GetSoundServer)
        return static_cast<EWaveMixingServer*>(host->table.GetSoundServer(&host->table));
    return GetGlobalSoundServer();
}

int ZUNResource::PlayContent(bool ranged, std::int32_t from, std::int32_t to, bool* loop,
                             std::int32_t rewind, std::int32_t group, ZUNContextCore* context) {
    if (KFASoundStream* stream = GetStreamContent()) {
        EWaveMixingServer* server = RequestSoundServer(context);
        if (!server)
            return 1;
        // Set before the start is known to succeed; StartPlaying and StartPlayingRange put it back
        // to -1 on failure.
        playingGroup = group;
        stream->SetMixingServer(server);
        ApplyStereoVolume(leftVolume.load(), rightVolume.load());
        std::int32_t loopStart = rewind;
        // Without a range, the tag and the rewind argument decide about looping. With a tag of
        // "44100", a rewind of -1 loops from 44100, 0 loops from the beginning and -2 plays once.
        // The caller's loop variable receives the outcome.
        if (!ranged) {
            *loop = false;
            loopStart = 0;
            if (hasRewindTag) {
                *loop = true;
                loopStart = ReadDecimalTag(rewindTag.GetBuffer());
            }
            if (rewind >= 0) {
                *loop = true;
                loopStart = rewind;
            } else if (rewind == -2) {
                *loop = false;
            }
            from = 0;
            to = -1;
        }
        // A negative start is raised to 0 first, since the cast to DWORD would turn -1 into
        // 4294967295. A loop start of -1, as from a tag without digits, becomes the stream's own
        // rewind point.
        return ResultOf(stream->PlayRange(DWORD(std::max(from, 0)), to, *loop ? 1 : 0,
                                          EffectiveRewind(loopStart)));
    }
    if (EMidiMusic* music = GetMidiContent()) {
        playingGroup = group;
        ApplyStereoVolume(leftVolume.load(), rightVolume.load());
        // MIDI ignores from and to, and uses rewind only as a yes or no: 0 or more loops the
        // piece.
        if (!ranged)
            *loop = rewind >= 0;
        return ResultOf(music->Play(*loop ? 1 : 0));
    }
    return 1;
}

int ZUNResource::StartPlaying(std::int32_t rewind, std::int32_t group, ZUNContextCore* context) {
    // Also removes the old list entry, so the resource is not listed twice. The result is ignored
    // because having nothing to stop is no obstacle.
    StopPlaying();
    bool loop = false;
    if (const int result = PlayContent(false, 0, -1, &loop, rewind, group, context)) {
        playingGroup = -1;
        return result;
    }
    // The loop setting recorded is the one PlayContent settled on, while rewind is kept as
    // requested.
    RecordPlaying(rewind, 0, -1, loop, group);
    return 0;
}

int ZUNResource::StartPlayingRange(std::int32_t from, std::int32_t to, bool loop,
                                   std::int32_t rewind, std::int32_t group,
                                   ZUNContextCore* context) {
    StopPlaying();
    if (const int result = PlayContent(true, from, to, &loop, rewind, group, context)) {
        playingGroup = -1;
        return result;
    }
    RecordPlaying(rewind, from, to, loop, group);
    return 0;
}

int ZUNResource::SetRewindPortion(std::int32_t rewind, std::int32_t end, bool loop) {
    KFASoundStream* stream = GetStreamContent();
    if (!stream)
        return 1;
    return ResultOf(stream->SetLoopRange(EffectiveRewind(rewind), end, loop ? 1 : 0));
}

int ZUNResource::StopPlaying() {
    // Done before the content is looked at, so the entry goes even when there is nothing that can
    // be stopped and the answer is 1.
    RemoveFromPlayingList();
    if (KFASoundStream* stream = GetStreamContent())
        return ResultOf(stream->Stop());
    if (EMidiMusic* music = GetMidiContent())
        return ResultOf(music->Stop());
    return 1;
}

int ZUNResource::PausePlaying() {
    // Pausing a stream that is not playing counts as success and does nothing; for MIDI the call
    // is passed on regardless.
    if (KFASoundStream* stream = GetStreamContent())
        return stream->IsPlaying() ? ResultOf(stream->Pause()) : 0;
    if (EMidiMusic* music = GetMidiContent())
        return ResultOf(music->Pause());
    return 1;
}

int ZUNResource::RestartPlaying() {
    if (KFASoundStream* stream = GetStreamContent())
        return ResultOf(stream->Restart());
    if (EMidiMusic* music = GetMidiContent())
        return ResultOf(music->Restart());
    return 1;
}

int ZUNResource::GetStereoVolume(float* left, float* right) {
    *left = leftVolume.load();
    *right = rightVolume.load();
    return 0;
}

bool ZUNResource::IsSoundPlaying() {
    if (KFASoundStream* stream = GetStreamContent())
        return stream->IsPlaying();
    if (EMidiMusic* music = GetMidiContent())
        return music->IsPlaying() != 0;
    return false;
}

std::int64_t ZUNResource::GetSoundPosition() {
    KFASoundStream* stream = GetStreamContent();
    EWaveMixingServer* server = GetPublishedSoundServer();
    // 0 stands both for the very beginning and for having no stream or no published server.
    if (!stream || !server)
        return 0;
    return std::int64_t(server->GetPosition(stream));
}
