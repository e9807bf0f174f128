// The 27 script members of a Resource. Each handler checks and reads all its arguments
// first, answering the binding's message with nothing changed, then calls the resource.
#include "script/library/resource/ZUNResource.h"

#include "image/DAVImage.h"
#include "image/DAVImageFormat.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/file/ZUNFile.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNPointer.h"
#include "script/runtime/values/ZUNReal.h"

#include <algorithm>
#include <vector>

namespace {

using Handler = ZUNLibraryHandler<ZUNResource>;

// GetVolume answers this when either of its arguments, once references are followed, is not a
// Real.
const char* const kWrongType = "引数の型が不正です。";
// SetVolumeEnvelope answers this whenever its first argument is not an Array, so a value of
// another type gets it as well as a null one.
const char* const kNoPoints = "引数が指定されていません。";
const char* const kBadPoint = "Array 型の引数の要素が不正です。";
// The answer of GetPixelRect and SetPixelRect for a target that is none of Pointer, Array and
// Buffer.
const char* const kNoArray = "引数に Array 型オブジェクトが指定されていません。";

// The most pixels a rectangle of GetPixelRect or SetPixelRect may hold.
constexpr std::uint64_t kMostRectPixels = std::uint64_t(1) << 28;
// The pixel layout of a Pointer's bytes: 32 bits with alpha, rows top-down.
constexpr std::uint32_t kPointerPixelFormat = ImageKindRGB | ImageFlagAlpha;

// A null answer means the count is accepted; any other answer is the message the handler returns
// at once. The limits run one above the number of arguments a handler reads, as the literal ones
// show: PlayFrom passes 6 and reads arguments 1 to 5, SetRewindingPortion passes 4 and reads 1 to
// 3. A new handler with a literal limit must add that one too.
const char* Count(EPtrArray* arguments, unsigned min, unsigned max) {
    return ZUNContextCore::VerifyArgumentCount(arguments, min, max);
}

const char* PushInteger(ZUNContextCore* context, std::int64_t value) {
    return PushPooledInteger(context, value);
}

// True is pushed as -1, which has all bits set, so its bitwise complement is 0; with 1 the
// complement would be -2 and still count as nonzero.
const char* PushTruth(ZUNContextCore* context, bool truth) {
    return PushPooledInteger(context, truth ? -1 : 0);
}

// Pushes a newly allocated Reference that nothing has been assigned to. The info members answer
// this way when there is nothing to describe, so a missing image or sound is a result to test and
// not a script error.
const char* PushNull(ZUNContextCore* context) {
    return context->PushResult(ZUNReferencePool::Allocate(context));
}

// A load member's source: a script File's open file, read from where the File stands, or
// a name; `load` reads the file, `byName` opens the name.
template <class FromFile, class ByName>
const char* LoadFrom(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments,
                     FromFile fromFile, ByName byName) {
    QORFileObject* file = nullptr;
    EWideString name;
    if (const char* error = GetFileOrNameArgument(arguments, 1, &file, &name))
        return error;
    // The name path hands over directly, without releasing anything here; the by-name loader deals
    // with the old content itself. Its 0 or 1 becomes the script's result, so a load that fails
    // does not stop the script with a message.
    if (!file)
        return PushInteger(context, byName(name.GetBuffer()));
    // The old content goes only after the argument has proved to be an open file, so a wrong
    // argument leaves the resource as it was. From here on a failed read cannot bring the old
    // content back.
    self.ReleaseResource();
    return PushInteger(context, fromFile(file));
}

const char* LoadImage(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return LoadFrom(
        self, context, arguments, [&](QORFileObject* file) { return self.LoadImageFromFile(file); },
        [&](const char16_t* name) { return self.LoadImageByName(name, context); });
}

// The threshold is read before LoadFrom looks at the source, because LoadFrom may already release
// the old content. Left out, it stays -1 and so falls under the negative case that stands for the
// default threshold.
const char* LoadSound(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t threshold = -1;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&threshold, arguments, 2, -1))
        return error;
    return LoadFrom(
        self, context, arguments,
        [&](QORFileObject* file) { return self.LoadSoundFromFile(file, threshold); },
        [&](const char16_t* name) { return self.LoadSoundByName(name, threshold, context); });
}

const char* LoadMidi(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return LoadFrom(
        self, context, arguments, [&](QORFileObject* file) { return self.LoadMidiFromFile(file); },
        [&](const char16_t* name) { return self.LoadMidiByName(name, context); });
}

// The type falls back to image/x-hko when the script names none. The context goes along with the
// path, and the 0 or 1 of SaveImageAs becomes the script's result.
const char* SaveImage(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments) {
    EWideString path, type;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&path, arguments, 1, nullptr))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&type, arguments, 2, u"image/x-hko"))
        return error;
    return PushInteger(context, self.SaveImageAs(path.GetBuffer(), type.GetBuffer(), context));
}

// Pushes 0 whatever ReleaseResource answers, so a script cannot learn from the result whether
// there was anything to release.
const char* Release(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    self.ReleaseResource();
    return PushInteger(context, 0);
}

const char* AttachSound(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // An argument that is not a Resource makes `other` null and the script gets 1, the same as a
    // failed attach, instead of an error message.
    ZUNResource* other =
        DynamicCastToResource(ZUNContextCore::GetObjectArgument(arguments, 1, u"Resource"));
    return PushInteger(context, other ? self.AttachSoundResource(other) : 1);
}

const char* Play(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t rewind = -1, group = 0;
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&rewind, arguments, 1, -1))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&group, arguments, 2, 0))
        return error;
    return PushInteger(context, self.StartPlaying(rewind, group, context));
}

const char* PlayFrom(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments) {
    // In argument order: from, to, loop, rewind, group. Each entry is both the default handed to
    // the reader and the place the result lands, so trailing arguments can be left out.
    // PlayFrom(1000, 5000) ends with {1000, 5000, 0, -1, 0}: that range, no loop, a negative
    // rewind for the stream's own point, and group 0.
    std::int32_t values[5] = {0, -1, 0, -1, 0};
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, 6))
        return error;
    for (unsigned i = 0; i < 5; ++i)
        if (const char* error =
                ZUNContextCore::GetIntegerArgument(&values[i], arguments, i + 1, values[i]))
            return error;
    return PushInteger(context, self.StartPlayingRange(values[0], values[1], values[2] != 0,
                                                       values[3], values[4], context));
}

const char* SetRewindingPortion(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments) {
    // Rewind position, end and loop flag, filled in the same way as in PlayFrom: without arguments
    // the call becomes SetRewindPortion(-1, -1, false).
    std::int32_t values[3] = {-1, -1, 0};
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, 4))
        return error;
    for (unsigned i = 0; i < 3; ++i)
        if (const char* error =
                ZUNContextCore::GetIntegerArgument(&values[i], arguments, i + 1, values[i]))
            return error;
    return PushInteger(context, self.SetRewindPortion(values[0], values[1], values[2] != 0));
}

const char* Stop(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // The envelope thread is ended before the sound is stopped, and the call waits for it, so no
    // later tick can change the volume after Stop has returned. The native table's Stop differs
    // here: it leaves a running envelope alone.
    self.StopVolumeEnvelope();
    return PushInteger(context, self.StopPlaying());
}

const char* Pause(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushInteger(context, self.PausePlaying());
}

const char* Restart(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushInteger(context, self.RestartPlaying());
}

const char* GetVolume(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_TWO_ARGUMENTS, ZUN_EXACT_COUNT))
        return error;
    // The two arguments are outputs. Following the reference reaches the Real object itself, so
    // the assignments below change the caller's variables. The objects must already be Reals: an
    // Integer variable is refused, not converted.
    ZUNReal* left = DynamicCastToReal(ZUNReference::Follow(RawArgument(arguments, 1)));
    ZUNReal* right = DynamicCastToReal(ZUNReference::Follow(RawArgument(arguments, 2)));
    if (!left || !right)
        return kWrongType;
    // Both start at 0, so the script reads 0 for a side that GetStereoVolume does not fill in; its
    // return code is not passed on.
    float l = 0, r = 0;
    self.GetStereoVolume(&l, &r);
    left->value = l;
    right->value = r;
    return PushInteger(context, 0);
}

const char* SetVolume(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments) {
    double left = 0, right = 0;
    if (const char* error = Count(arguments, ZUN_TWO_ARGUMENTS, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetRealArgument(&left, arguments, 1, 1.0))
        return error;
    if (const char* error = ZUNContextCore::GetRealArgument(&right, arguments, 2, 1.0))
        return error;
    // The values go on as floats without being limited here, and a running envelope is not
    // cancelled. A script that wants its own volume to last must call CancelVolumeEnvelope first,
    // or the envelope can write over it.
    self.ApplyStereoVolume(float(left), float(right));
    return PushInteger(context, 0);
}

// The resource is unnamed because these volumes belong to the whole process, not to one resource:
// any Resource, even an empty one, reads and sets the same values. The index is passed on
// unchecked; besides the channel groups it may be ZUN_MASTER_VOLUME.
const char* GetTotalVolume(ZUNResource&, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t index = 0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&index, arguments, 1, 0))
        return error;
    // The allocation may yield nothing, so the value is written only when there is an object;
    // PushResult receives the holder in both cases and its answer is returned.
    ZUNHeld<ZUNReal> real = ZUNRealPool::Allocate(context);
    if (real)
        real->value = ZUNResource::GetGlobalVolume(index);
    return context->PushResult(std::move(real));
}

const char* SetTotalVolume(ZUNResource&, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t index = 0;
    double volume = 0;
    if (const char* error = Count(arguments, ZUN_TWO_ARGUMENTS, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&index, arguments, 1, 0))
        return error;
    if (const char* error = ZUNContextCore::GetRealArgument(&volume, arguments, 2, 1.0))
        return error;
    return PushInteger(context, ZUNResource::SetGlobalVolume(index, float(volume)));
}

const char* IsPlaying(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushTruth(context, self.IsSoundPlaying());
}

const char* GetPlayingPosition(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // Only the low 32 bits of the 64-bit sample position are kept and read as signed: 2147483647
    // comes through unchanged, while 2147483648 becomes -2147483648.
    return PushInteger(context, std::int32_t(std::uint32_t(self.GetSoundPosition())));
}

// ImageInfo of an animation's current image, or null.
const char* PushImageInfo(ZUNResource& self, ZUNContextCore* context) {
    // The cast asks the object itself and not resourceKind, so an image the resource merely
    // borrows, whose kind is 0, is described as well.
    auto* animation =
        self.resourceObject
            ? static_cast<DAVAnimation*>(self.resourceObject->DynamicCast("DAVAnimation"))
            : nullptr;
    const DAVImageInfo* image = animation ? animation->GetImageInfo() : nullptr;
    ZUNStructureInterface* info =
        image ? MachineOf(context)->CreateStructureInterface(u"ImageInfo") : nullptr;
    if (!info)
        return PushNull(context);
    // ImageSize can be negative, hence the absolute value, and the product is formed in 64 bits.
    // The size of the current frame stands for all frames: 640 x 480 at 32 bits is 1228800 bytes,
    // so 10 frames report 12288000.
    const std::int64_t bytes =
        std::abs(std::int64_t(image->ImageSize)) * std::int64_t(animation->GetImageCount());
    info->SetInteger(u"nFormatType", std::int32_t(image->Format));
    info->SetInteger(u"nImageWidth", image->Width);
    info->SetInteger(u"nImageHeight", image->Height);
    info->SetInteger(u"nBitsPerPixel", std::int32_t(image->BitsPerPixel));
    info->SetInteger(u"nFrameCount", std::int32_t(animation->GetImageCount()));
    info->SetInteger(u"xHotSpot", animation->GetHotSpot().x);
    info->SetInteger(u"yHotSpot", animation->GetHotSpot().y);
    info->SetInteger(u"nResourceBytes", std::int32_t(bytes));
    return context->PushResult(info->GetObject());
}

// SoundInfo of a wave sound with a format, or null.
const char* PushSoundInfo(ZUNResource& self, ZUNContextCore* context) {
    EWaveSound* sound = self.GetSoundContent();
    const WAVEFORMATEX* format = sound ? sound->GetFormat() : nullptr;
    ZUNStructureInterface* info =
        format ? MachineOf(context)->CreateStructureInterface(u"SoundInfo") : nullptr;
    if (!info)
        return PushNull(context);
    const std::uint64_t bytes = sound->GetDataLength();
    const std::uint64_t divisor = std::uint64_t(format->wBitsPerSample) * format->nChannels;
    // Bytes become samples per channel: 176400 bytes of 16-bit stereo give 176400 * 8 / 32 =
    // 44100. A format that states 0 bits or 0 channels would divide by zero, so there the byte
    // count itself is reported.
    std::uint64_t samples = divisor ? bytes * 8 / divisor : bytes;
    KFASoundStream* stream = self.GetStreamContent();
    // A stream may have no data length to compute from, and then its player is asked for the
    // count. Other sounds keep the 0.
    if (samples == 0 && stream)
        samples = stream->GetPlayer()->GetSampleCount();
    info->SetInteger(u"nSamplesPerSec", std::int32_t(format->nSamplesPerSec));
    info->SetInteger(u"nChannelCount", format->nChannels);
    info->SetInteger(u"nBitsPerSample", format->wBitsPerSample);
    info->SetInteger(u"nResourceBytes", std::int32_t(bytes));
    info->SetInteger(u"nSampleCount", std::int32_t(samples));
    info->SetInteger(u"nRewoundPosition", stream ? std::int32_t(stream->GetRewindPoint()) : 0);
    return context->PushResult(info->GetObject());
}

const char* GetInfo(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // Whatever is not an animation goes to the sound branch, which pushes null itself when there
    // is no wave sound with a format. An empty resource therefore gives null too.
    if (self.resourceObject && self.resourceObject->DynamicCast("DAVAnimation"))
        return PushImageInfo(self, context);
    return PushSoundInfo(self, context);
}

const char* GetImageInfo(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushImageInfo(self, context);
}

const char* GetSoundInfo(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushSoundInfo(self, context);
}

const char* SetVolumeEnvelope(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t duration = 1000;
    if (const char* error = Count(arguments, ZUN_TWO_ARGUMENTS, ZUN_EXACT_COUNT))
        return error;
    ZUNArray* array = DynamicCastToArray(ZUNReference::Follow(RawArgument(arguments, 1)));
    if (!array)
        return kNoPoints;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&duration, arguments, 2, 1000))
        return error;
    // All points are collected before StartVolumeEnvelope is called, so one bad element leaves a
    // running envelope untouched. The vector ends with this handler while the envelope runs on
    // another thread, which means the thread must work from a copy and never from this memory.
    std::vector<ZUNEnvelopePoint> points;
    for (unsigned i = 0; i < array->elements.GetCount(); ++i) {
        ZUNStructure* point =
            DynamicCastToStructure(ZUNReference::Follow(array->elements.GetAt(i)));
        if (!point)
            return kBadPoint;
        // The structure's x is the left volume and y the right one: a point with x 0.5 and y 1
        // sets the left side to half and leaves the right side full. 1.0 is the fallback given for
        // each.
        points.push_back({float(point->GetReal(u"x", 1.0)), float(point->GetReal(u"y", 1.0))});
    }
    // An empty Array is not refused here; it arrives as a count of 0, and points.data() may then
    // be null.
    return PushInteger(context,
                       self.StartVolumeEnvelope(points.data(), unsigned(points.size()), duration));
}

const char* CancelVolumeEnvelope(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    self.StopVolumeEnvelope();
    return PushInteger(context, 0);
}

const char* IsPendingEnvelope(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushTruth(context, self.IsEnvelopePending());
}

const char* GetPixel(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t x = 0, y = 0;
    if (const char* error = Count(arguments, ZUN_TWO_ARGUMENTS, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&x, arguments, 1, 0))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&y, arguments, 2, 0))
        return error;
    const DAVImageInfo* image = self.GetCurrentImage();
    // A missing image and a position outside it both answer 0, which a script cannot tell from a
    // pixel whose value is 0. In an image 100 wide, x may run from 0 to 99.
    const bool inside = image && x >= 0 && y >= 0 && x < image->Width && y < image->Height;
    return PushInteger(context, inside ? std::int64_t(GetImagePixel(image, x, y)) : 0);
}

// One body serves both directions: false copies from the image into the target (GetPixelRect),
// true from the target into the image (SetPixelRect). The arguments are target, x, y, width and
// height, so the integers start at argument 2.
template <bool ToImage>
const char* PixelRect(ZUNResource& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t values[4] = {0, 0, 0, 0};
    if (const char* error = Count(arguments, 6, ZUN_EXACT_COUNT))
        return error;
    ZUNObject* target = ZUNReference::Follow(RawArgument(arguments, 1));
    if (!DynamicCastToPointer(target) && !DynamicCastToArray(target) &&
        !DynamicCastToBuffer(target))
        return kNoArray;
    for (unsigned i = 0; i < 4; ++i)
        if (const char* error = ZUNContextCore::GetIntegerArgument(&values[i], arguments, i + 2, 0))
            return error;
    return PushInteger(
        context, self.CopyPixelRect(target, values[0], values[1], values[2], values[3], ToImage));
}

// The position in this table is the function index, so the order must match g_MemberNames entry
// for entry: Stop is index 9 in both. A member added to one list alone, or at a different place,
// would make names after it run the wrong handler.
constexpr Handler kHandlers[] = {
    &LoadImage,
    &LoadSound,
    &LoadMidi,
    &SaveImage,
    &Release,
    &AttachSound,
    &Play,
    &PlayFrom,
    &SetRewindingPortion,
    &Stop,
    &Pause,
    &Restart,
    &GetVolume,
    &SetVolume,
    &GetTotalVolume,
    &SetTotalVolume,
    &IsPlaying,
    &GetPlayingPosition,
    &GetInfo,
    &GetImageInfo,
    &GetSoundInfo,
    &SetVolumeEnvelope,
    &CancelVolumeEnvelope,
    &IsPendingEnvelope,
    &GetPixel,
    &PixelRect<false>,
    &PixelRect<true>,
};

// Takes the address of g_MemberTable, not its value: the cell is null at this point and is filled
// later.
const ZUNClassMembers<ZUNResource> kMembers = MakeClassMembers(
    &ZUNResource::g_MemberTable, kHandlers, kResourceUnknownMember, kResourceUnknownMember);

// ---- pixel rectangles ----

// The element for row i, column j of an Array: an Integer element keeps its type.
void StoreArrayPixel(ZUNArray* array, unsigned index, std::uint32_t value) {
    // An Integer already in the slot is written through Store, and other objects holding on to it
    // see the new pixel. The value is widened from unsigned, so 0xFF000000 is stored as 4278190080
    // and not as a negative number.
    ZUNObject* element = array->elements.GetAt(index);
    if (ZUNInteger* integer = element ? DynamicCastToInteger(element) : nullptr) {
        integer->Store(std::int64_t(value));
        return;
    }
    auto* made = new ZUNInteger(std::int64_t(value));
    // The new Integer must know its Array and its slot before it goes in. Only when SetAt has
    // succeeded is the old element deleted, so the slot never points at a deleted object; when it
    // fails, the new Integer is deleted and the old element stays.
    made->parent = array;
    made->indexInParent = std::int32_t(index);
    if (array->elements.SetAt(index, made) != 0) {
        delete made;
        return;
    }
    delete element;
}

int ArrayRect(DAVImageInfo* image, ZUNArray* array, std::int32_t x, std::int32_t y, std::int32_t w,
              std::int32_t h, bool toImage) {
    for (std::int32_t i = 0; i < h; ++i) {
        for (std::int32_t j = 0; j < w; ++j) {
            // Elements are packed row by row by the width asked for, not by the clipped one: with
            // w = 4, row 2, column 1 is element 9. The caller's limit of 2^28 pixels keeps the
            // index within an unsigned.
            const auto index = unsigned(std::int64_t(i) * w + j);
            // Added in 64 bits, because x + j could overflow an int32 when the script passes an x
            // near 2147483647.
            const std::int64_t px = std::int64_t(x) + j, py = std::int64_t(y) + i;
            const bool inside = px >= 0 && py >= 0 && px < image->Width && py < image->Height;
            // Towards the image, an element that is missing or not an Integer leaves its pixel
            // unchanged, and so does a position outside the image. Of an Integer the low 32 bits
            // count, so -1 writes 0xFFFFFFFF.
            if (toImage) {
                ZUNObject* element = array->elements.GetAt(index);
                ZUNInteger* integer = element ? DynamicCastToInteger(element) : nullptr;
                if (integer && inside)
                    SetImagePixel(image, std::int32_t(px), std::int32_t(py),
                                  std::uint32_t(integer->value));
            } else {
                // Positions outside the image are stored as 0 instead of being skipped, so old
                // numbers in the Array do not pass for pixels and every element keeps its place.
                StoreArrayPixel(array, index,
                                inside ? GetImagePixel(image, std::int32_t(px), std::int32_t(py))
                                       : 0);
            }
        }
    }
    return 0;
}

// Copies by describing both sides as images and converting between them, which lets the image keep
// its own format while the memory is 32-bit. The memory covers the whole requested rectangle; only
// the part that overlaps the image is copied, and on a read the bytes outside it are not written
// here.
int MemoryRect(DAVImageInfo* image, ZUNObject* target, std::int32_t address, std::int32_t x,
               std::int32_t y, std::int32_t w, std::int32_t h, bool toImage) {
    const ImageExtent extent{x, y, w, h};
    DAVImageInfo view{};
    // All of this is settled before the lock, so these failures have nothing to unlock.
    if (w == 0 || h == 0 || GetSubImageView(&view, image, &extent) != 0)
        return 1;
    // With at most 2^28 pixels this is at most 1073741824 bytes, which still fits the signed
    // ImageSize below. Raising kMostRectPixels to 2^29 would break that.
    const auto bytes = std::uint32_t(std::uint64_t(w) * std::uint64_t(h) * 4);
    void* memory = target->LockMemory(address, bytes, toImage ? 0 : 1);
    if (!memory)
        return 1;
    DAVImageInfo locked{};
    locked.InfoSize = DAVImageViewInfoSize;
    locked.Format = kPointerPixelFormat;
    locked.Pixels = static_cast<std::uint8_t*>(memory);
    locked.Width = w;
    locked.Height = h;
    locked.BitsPerPixel = 32;
    locked.Pitch = w * 4;
    locked.ImageSize = std::int32_t(bytes);
    // Where the visible part starts within the requested rectangle. For x = -2 and w = 10 on a
    // wide enough image, view.Width is 8 and the offset is 0 - (-2) = 2, so the first two columns
    // of memory are passed over. For x = 5 the offset is 5 - 5 = 0.
    const ImageExtent inside{std::max(x, 0) - x, std::max(y, 0) - y, view.Width, view.Height};
    DAVImageInfo part{};
    int result = GetSubImageView(&part, &locked, &inside);
    if (result == 0)
        result =
            toImage ? ConvertImageFormat(&view, &part, 0) : ConvertImageFormat(&part, &view, 0);
    // Reached whether the conversion worked or not, so no return may be added between the lock and
    // this line. Address, size and the last flag must be the same as in LockMemory.
    target->UnlockMemory(address, bytes, memory, toImage ? 0 : 1);
    return result;
}

} // namespace

ZUNStrTagArray* ZUNResource::g_MemberTable = nullptr;

// The null at the end closes the list, so a new name goes before it, with its handler at the same
// position in kHandlers.
const char16_t* const ZUNResource::g_MemberNames[] = {
    u"LoadImage",
    u"LoadSound",
    u"LoadMidi",
    u"SaveImage",
    u"Release",
    u"AttachSound",
    u"Play",
    u"PlayFrom",
    u"SetRewindingPortion",
    u"Stop",
    u"Pause",
    u"Restart",
    u"GetVolume",
    u"SetVolume",
    u"GetTotalVolume",
    u"SetTotalVolume",
    u"IsPlaying",
    u"GetPlayingPosition",
    u"GetInfo",
    u"GetImageInfo",
    u"GetSoundInfo",
    u"SetVolumeEnvelope",
    u"CancelVolumeEnvelope",
    u"IsPendingEnvelope",
    u"GetPixel",
    u"GetPixelRect",
    u"SetPixelRect",
    nullptr,
};

// Adding a member here raises this count and thereby moves the indices of derived classes, which
// must start from this call and not from a fixed number.
unsigned ZUNResource::IndexCount() {
    return kMembers.Count();
}

// Turns a name into the index that CallMemberFunction later takes; both go through kMembers, so
// the two always use the same table.
const char* ZUNResource::QueryMemberFunction(ZUNContextCore*, int* function, const char16_t* name) {
    return kMembers.Query(function, name);
}

const char* ZUNResource::CallMemberFunction(ZUNContextCore* context, int function,
                                            EPtrArray* arguments) {
    return kMembers.Call(*this, context, function, arguments);
}

// Sizes are 64-bit and bounded before any memory is locked or an Array grows. Beside a
// Pointer and an Array a Buffer takes the pixels too.
int ZUNResource::CopyPixelRect(ZUNObject* destination, std::int32_t x, std::int32_t y,
                               std::int32_t w, std::int32_t h, bool toImage) {
    DAVImageInfo* image = GetCurrentImage();
    if (!image || !destination)
        return 1;
    // Negative sizes become 0 before the unsigned multiplication. Otherwise w = -1 and h = -1
    // would wrap to a product of 1 and pass the limit. After this each factor is below 2^31, so
    // the product cannot overflow 64 bits; 16384 x 16384 is just allowed, 16385 x 16384 is not.
    w = std::max(w, 0);
    h = std::max(h, 0);
    if (std::uint64_t(w) * std::uint64_t(h) > kMostRectPixels)
        return 1;
    // A Pointer is locked from address 0, a Buffer further down from the base address its memory
    // block reports.
    if (ZUNPointer* pointer = DynamicCastToPointer(destination))
        return MemoryRect(image, pointer, 0, x, y, w, h, toImage);
    if (ZUNArray* array = DynamicCastToArray(destination))
        return ArrayRect(image, array, x, y, w, h, toImage);
    // A Buffer that cannot report its memory block ends in the same 1 as an object of an
    // unsupported type.
    ZUNMemoryBlock block{};
    if (ZUNBuffer* buffer = DynamicCastToBuffer(destination);
        buffer && buffer->GetMemoryBlock(&block))
        return MemoryRect(image, buffer, block.baseAddress, x, y, w, h, toImage);
    return 1;
}
