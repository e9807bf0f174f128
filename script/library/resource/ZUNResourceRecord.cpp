// The resource as a script object: copies and assignment, its saved record and dump, and
// its image written out in the format a MIME type names.
#include "script/library/resource/ZUNResource.h"

#include "codec/EMidiMusic.h"
#include "image/DAVMediaLoader.h"
#include "image/EWin32IconFile.h"
#include "runtime/ERawFile.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/EString.h"
#include "runtime/QORHeap.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNValueSupport.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kCreateForWriting = QOR_FILE_CREATE | QOR_FILE_WRITE;
// The option word of the maker's image files written from scripts.
constexpr std::uint32_t kMakerFileOptions = 32;

// A null first text equals the empty string, so a missing MIME type may be passed. The second must
// not be null; the callers here give literals. The match is exact, including letter case.
bool SameText(const char16_t* a, const char16_t* b) {
    return std::u16string_view(a ? a : u"") == std::u16string_view(b);
}

std::uint64_t BytesLeftIn(QORFileObject* file) {
    const std::uint64_t length = file->GetLargeLength(), at = file->GetLargePosition();
    // A position beyond the end gives 0; the plain unsigned difference would wrap to a huge count
    // and defeat the length check in Load.
    return length > at ? length - at : 0;
}

// The current image as a one-image icon file: the packed DIB with its height doubled and a
// zeroed mask area after the rows.
int WriteIconFile(DAVMediaLoader* loader, QORFileObject* file) {
    std::uint8_t* rows = nullptr;
    // The call yields one block with header, palette and pixels, and sets rows to where the pixels
    // begin. The block is freed at the end of this function.
    BITMAPINFOHEADER* dib = loader->CreatePackedDIB(&rows);
    if (!dib)
        return 1;
    // A colour count of 0 stands for the full palette at 8 bits or fewer: 8 bits give 4 << 8 =
    // 1024 bytes, 4 bits give 64. Deeper images with a count of 0 have no palette bytes.
    std::uint64_t paletteBytes = std::uint64_t(dib->biClrUsed) * 4;
    if (paletteBytes == 0 && dib->biBitCount <= 8)
        paletteBytes = std::uint64_t(4) << dib->biBitCount;
    // Rows are padded to 4 bytes. A 24-bit image 5 pixels wide needs 120 bits, and (120 + 31) / 32
    // * 4 gives 16 bytes.
    const std::uint64_t stride = ((std::uint64_t(dib->biWidth) * dib->biBitCount + 31) / 32) * 4;
    // The height is negative in a DIB stored top row first, so its absolute value gives the row
    // count.
    const std::uint64_t imageBytes = stride * std::uint64_t(std::abs(dib->biHeight));
    // The second imageBytes is room for the mask. A mask takes one bit per pixel, so a block as
    // large as the colour rows is enough at any depth. The sum is kept in 64 bits so that the
    // limit below sees the true size.
    const std::uint64_t total = sizeof(BITMAPINFOHEADER) + paletteBytes + 2 * imageBytes;
    int result = 1;
    if (total <= 0x7FFFFFFF) {
        // The zero fill is what makes the mask, as the copies below stop at the end of the colour
        // rows.
        std::vector<std::uint8_t> icon(total, 0);
        BITMAPINFOHEADER header = *dib;
        header.biHeight *= 2;
        std::memcpy(icon.data(), &header, sizeof header);
        std::memcpy(icon.data() + sizeof header,
                    reinterpret_cast<std::uint8_t*>(dib) + sizeof header, paletteBytes);
        std::memcpy(icon.data() + sizeof header + paletteBytes, rows, imageBytes);
        EWin32IconFile writer;
        // The file is written only if the image was accepted; otherwise result keeps its failing
        // 1.
        if (writer.AddImage(icon.data(), unsigned(total), nullptr) == QOR_SUCCESS &&
            writer.WriteFile(file, 1) == QOR_SUCCESS)
            result = 0;
    }
    // Reached on success, on failure and when the image is too large, so the DIB is released once
    // on each of these paths.
    qorHeapFree(nullptr, dib, 0);
    return result;
}

} // namespace

// ---- copies ----

ZUNObject* ZUNResource::Duplicate() {
    // Owned content is neither shared nor copied.
    return new ZUNResource(resourceKind == ZUN_RESOURCE_NOTHING ? resourceObject : nullptr);
}

// Assignment follows references on the right side to the real resource. A source of another type
// returns the message before anything here has changed, and source is then not released by this
// method.
const char* ZUNResource::Move(ZUNContextCore* context, ZUNObject* source) {
    ZUNResource* other = DynamicCastToResource(ZUNReference::Follow(source));
    if (!other)
        return kResourceNotAssignable;
    // Assigning a resource to itself must skip this block, since the release would drop the
    // content that is meant to stay.
    if (other != this) {
        ReleaseResource();
        // As in Duplicate, just a plain object pointer is taken over; for other kinds this
        // resource ends up released with nothing copied in.
        if (other->resourceKind == ZUN_RESOURCE_NOTHING)
            resourceObject = other->resourceObject;
    }
    // This comes last because other was reached through source, and its pointer has to be read
    // before source may go away.
    context->ReleaseObject(source);
    return nullptr;
}

const char* ZUNResource::UnaryOperate(ZUNContextCore*, int) {
    return kResourceNoUnary;
}

const char* ZUNResource::Operate(ZUNContextCore*, int, ZUNObject*) {
    return kResourceNoBinary;
}

const char* ZUNResource::Compare(ZUNContextCore*, int*, int, ZUNObject*) {
    return kResourceNoCompare;
}

// The sound reference is the one child, and its index -1 must agree with the one set in
// RelinkChildren.
ZUNObject* ZUNResource::GetElementAt(int index) {
    return index == -1 ? &soundReference : nullptr;
}

void ZUNResource::RelinkChildren() {
    soundReference.RelinkChildren();
    soundReference.parent = this;
    soundReference.indexInParent = -1;
}

void ZUNResource::ReleaseAllReference(ZUNContextCore* context) {
    soundReference.ReleaseAllReference(context);
    ZUNObject::ReleaseAllReference(context);
}

// Second half of loading. Load leaves the playing fields and the sound reference as read; here the
// reference is resolved, its sound attached and playback started again.
const char* ZUNResource::CommitAllReference(ZUNContextCore* context) {
    // The child goes first, because Follow below needs a reference that has already been resolved.
    if (const char* message = soundReference.CommitAllReference(context))
        return message;
    if (ZUNResource* other = DynamicCastToResource(ZUNReference::Follow(&soundReference))) {
        // The record's playing state survives the attach, which releases first.
        const std::int32_t group = playingGroup, from = playFrom, to = playTo, loop = playLoop,
                           rewind = rewindPosition;
        if (AttachSoundResource(other) != 0)
            return ZUNMessage(ZUNMessageId::ObjectLoadFailed);
        playingGroup = group;
        playFrom = from;
        playTo = to;
        playLoop = loop;
        rewindPosition = rewind;
    }
    // Group -1 means that nothing was playing when the record was saved. For other groups a
    // nonzero result from the start counts as a failed load.
    if (playingGroup != -1 &&
        StartPlayingRange(playFrom, playTo, playLoop != 0, rewindPosition, playingGroup, context))
        return ZUNMessage(ZUNMessageId::ObjectLoadFailed);
    return nullptr;
}

// ---- the saved record ----

const char* ZUNResource::Save(QORFileObject* file, ZUNContextCore* context) {
    // The record has no room for a running curve, so the curve is cut short and its end volume is
    // saved. The thread is stopped first so that a late tick cannot overwrite that volume; the
    // points are still there because stopping does not clear them.
    if (envelopeRunning.load()) {
        StopVolumeEnvelope();
        ApplyEnvelopeAt(1.0);
    }
    if (playingGroup != -1) {
        // A sound that has run out is saved as not playing, so that loading does not start it
        // again.
        if (!IsSoundPlaying()) {
            playingGroup = -1;
        } else if (KFASoundStream* stream = GetStreamContent()) {
            // A stream that does not loop stores its current sample as the start and so resumes
            // where it was. A looping one keeps its range, since moving the start would shorten
            // the later rounds.
            playLoop = stream->IsLooping() ? 1 : 0;
            if (!playLoop)
                playFrom = std::int32_t(stream->GetCurrentSample());
        }
    }
    const float volumes[2] = {leftVolume.load(), rightVolume.load()};
    std::uint32_t volumeWords[2];
    // The bits of the floats are copied, not their values converted, so 0.5 is not cut to 0 on its
    // way into an integer word.
    std::memcpy(volumeWords, volumes, sizeof volumeWords);
    const std::uint32_t nameLength = resourceName.GetLength();
    // Load picks these words by index: 1 is the group, 2 the threshold, 3 the rewind position, 4
    // to 6 the range and loop, 7 and 8 the volumes, 9 the name length. A change of order or number
    // must be made in both methods.
    const std::uint32_t words[] = {std::uint32_t(resourceKind),
                                   std::uint32_t(playingGroup.load()),
                                   std::uint32_t(soundThreshold),
                                   std::uint32_t(rewindPosition),
                                   std::uint32_t(playFrom),
                                   std::uint32_t(playTo),
                                   std::uint32_t(playLoop),
                                   volumeWords[0],
                                   volumeWords[1],
                                   nameLength};
    for (const std::uint32_t word : words)
        if (!WriteWord32(file, word))
            return ZUNMessage(ZUNMessageId::ObjectSaveFailed);
    // Two bytes per character and no terminator, because the length word already marks the end.
    const unsigned nameBytes = nameLength * 2;
    if (nameBytes && file->Write(resourceName.GetBuffer(), nameBytes) != nameBytes)
        return ZUNMessage(ZUNMessageId::ObjectSaveFailed);
    return soundReference.Save(file, context);
}

// The content comes back only by name through the loading context's file services; a name
// length that the record cannot hold fails before anything is allocated.
const char* ZUNResource::Load(QORFileObject* file, ZUNContextCore* context) {
    const char* failed = ZUNMessage(ZUNMessageId::ObjectLoadFailed);
    std::uint32_t words[10];
    for (std::uint32_t& word : words)
        if (!ReadWord32(file, &word))
            return failed;
    const auto kind = std::int32_t(words[0]);
    float volumes[2];
    std::memcpy(volumes, &words[7], sizeof volumes);
    const std::uint32_t nameLength = words[9];
    // The product is formed in 64 bits. In 32 bits a length of 0x80000001 would double to 2 and
    // pass. With the first limit, the 32-bit products below reach at most 0xFFFFFFFE.
    if (nameLength > 0x7FFFFFFF || std::uint64_t(nameLength) * 2 > BytesLeftIn(file))
        return failed;
    std::u16string name(nameLength, u'\0');
    if (nameLength && file->Read(name.data(), nameLength * 2) != nameLength * 2)
        return failed;
    // The old content is dropped only now, so a record that breaks off in the words or the name
    // leaves this resource as it was.
    ReleaseResource();
    leftVolume.store(volumes[0]);
    rightVolume.store(volumes[1]);
    if (!name.empty()) {
        // Starting from 1 makes a name with an unknown kind fail. An empty name skips the whole
        // block and is no error.
        int result = 1;
        if (kind == ZUN_RESOURCE_IMAGE)
            result = LoadImageByName(name.c_str(), context);
        else if (kind == ZUN_RESOURCE_SOUND)
            result = LoadSoundByName(name.c_str(), std::int32_t(words[2]), context);
        else if (kind == ZUN_RESOURCE_MIDI)
            result = LoadMidiByName(name.c_str(), context);
        if (result != 0) {
            ReleaseResource();
            return failed;
        }
    }
    // The reference follows the name in the record, so it is read here even if there was no
    // content. If it fails, content loaded above is released again.
    if (const char* message = soundReference.Load(file, context)) {
        ReleaseResource();
        return message;
    }
    // Set after the loads, which start from a release. Nothing is started here; CommitAllReference
    // acts on these fields.
    playingGroup = std::int32_t(words[1]);
    rewindPosition = std::int32_t(words[3]);
    playFrom = std::int32_t(words[4]);
    playTo = std::int32_t(words[5]);
    playLoop = std::int32_t(words[6]);
    return nullptr;
}

const char* ZUNResource::DumpObject(EStreamBuffer* out, int, ZUNContextCore*) {
    const EString name(resourceName.GetBuffer() ? resourceName.GetBuffer() : u"");
    std::string line = "[no-resource]";
    // The buffer is tested for null because appending a null pointer to a std::string is
    // undefined.
    if (resourceKind == ZUN_RESOURCE_IMAGE)
        line = std::string("Image : ") + (name.GetBuffer() ? name.GetBuffer() : "");
    else if (resourceKind == ZUN_RESOURCE_SOUND)
        line = std::string("Sound : ") + (name.GetBuffer() ? name.GetBuffer() : "");
    out->Write(line.data(), unsigned(line.size()));
    return nullptr;
}

// ---- saving an image ----

int ZUNResource::SaveImageAs(const char16_t* path, const char16_t* mimeType,
                             ZUNContextCore* context) {
    if (SameText(mimeType, u"video/avi")) {
        DAVMediaLoader* loader = GetImageContent();
        if (!loader)
            return 1;
        // The file is made through the context as any other, so the path stays beneath the
        // base directory; the video is then written to where that file lies.
        std::unique_ptr<QORFileObject> file(OpenResourceFile(path, context, kCreateForWriting));
        // Only a file that is an ERawFile has a path on disk to give to the video writer; a file
        // of another class ends in failure.
        auto* disk = file ? static_cast<ERawFile*>(file->DynamicCast("ERawFile")) : nullptr;
        if (!disk || !*disk->GetFilePath())
            return 1;
        // The path is copied because disk dies with the reset below. The reset closes the handle
        // before SaveAVIFile opens the same file by its path.
        const EString fullPath(disk->GetFilePath());
        file.reset();
        return loader->SaveAVIFile(fullPath.GetBuffer()) == QOR_SUCCESS ? 0 : 1;
    }
    std::unique_ptr<QORFileObject> file(OpenResourceFile(path, context, kCreateForWriting));
    return file ? SaveImageToFile(file.get(), mimeType) : 1;
}

int ZUNResource::SaveImageToFile(QORFileObject* file, const char16_t* mimeType) {
    DAVMediaLoader* loader = GetImageContent();
    if (!loader || !file)
        return 1;
    struct MakerVariant {
        const char16_t* type;
        int variant;
    };
    // The three types share one writer and differ in the variant number alone.
    for (const MakerVariant& maker :
         {MakerVariant{u"image/x-hko", 0}, MakerVariant{u"image/x-hkovi", 1},
          MakerVariant{u"image/x-hkoma", 2}})
        if (SameText(mimeType, maker.type))
            return loader->SaveAnimationFile(file, maker.variant, kMakerFileOptions, nullptr) ==
                           QOR_SUCCESS
                       ? 0
                       : 1;
    QORRESULT result;
    if (SameText(mimeType, u"image/bmp"))
        result = loader->SaveBitmapFile(file);
    else if (SameText(mimeType, u"image/x-photoshop"))
        result = loader->SavePSDFile(file);
    else if (SameText(mimeType, u"image/x-icon"))
        return WriteIconFile(loader, file);
    else
        result = loader->SaveWithGdiplus(file, mimeType ? mimeType : u"");
    return result == QOR_SUCCESS ? 0 : 1;
}
