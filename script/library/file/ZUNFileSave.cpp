// Save files: an optional BMP picture in front, then a container holding an uncompressed
// title object and either one object or a whole saved context, coded with the context-model
// arithmetic code behind the length it decodes to.
#include "script/library/file/ZUNFile.h"

#include "codec/HKOMADecodeContext.h"
#include "codec/HKOMAEncodeContext.h"
#include "codec/LBTFile.h"
#include "image/DAVMediaLoader.h"
#include "paint/PainterContext.h"
#include "runtime/EMemoryFile.h"
#include "script/library/sprite/ZUNSprite.h"
#include "script/library/thread/ZUNThread.h"
#include "script/runtime/machine/ZUNContext.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <memory>

std::uint32_t ZUNFile::g_SaveDataLimit = ZUN_SAVE_DATA_LIMIT;

namespace {

constexpr char kCannotOpen[] = "セーブファイルを開けませんでした。";
constexpr char kTitleNotWritten[] = "見出しデータの書き出しに失敗しました。";
constexpr char kNoTitleRecord[] = "セーブファイルに見出しレコードが見つかりませんでした。";
constexpr char kTitleNotRead[] = "見出しの読み込みに失敗しました。";
constexpr char kNoDataRecord[] = "セーブファイルにデータレコードが見つかりませんでした。";
constexpr char kNoContextRecord[] = "セーブファイルにコンテキストレコードが見つかりませんでした。";
constexpr char kNotExpanded[] = "ファイルの展開に失敗しました。";
constexpr char kObjectNotRead[] = "オブジェクトの読み込みに失敗しました。";
constexpr char kContextNotRead[] = "コンテキストの読み込みに失敗しました。";

constexpr char kSaveFileDescription[] = "pelvan context file";
constexpr std::uint32_t kSaveFileType = 0xFFFFFFFFu;
constexpr char kTitleTag[8] = {'t', 'i', 't', 'l', 'e', ' ', ' ', ' '};
constexpr char kObjectTag[8] = {'o', 'b', 'j', 'e', 'c', 't', ' ', ' '};
constexpr char kContextTag[8] = {'c', 'o', 'n', 't', 'e', 'x', 't', ' '};

// The coders' buffers and the first capacity of the data's memory file.
constexpr unsigned kCodeBuffer = 65536;
constexpr std::uint64_t kBitmapHeaderBytes = 54;

// Neither the save nor the restore of a context may run on a script Thread's worker: the
// worker's own context would be suspended under it.
bool OnScriptWorker() {
    return GetCurrentScriptThreadObject() != nullptr;
}

// Step 1 of every reader: skips a picture in front, then opens the container for reading.
// On failure the file stands where it stood.
bool OpenContextFile(LBTFile* container, QORFileObject* file) {
    const std::uint64_t start = file->GetLargePosition();
    std::uint8_t head[14];
    std::uint64_t at = start;
    if (file->Read(head, sizeof head) == sizeof head && head[0] == 'B' && head[1] == 'M') {
        std::uint32_t length;
        std::memcpy(&length, head + 2, sizeof length);
        at = start + length;
    }
    file->SeekLarge(std::int64_t(at), QOR_SEEK_BEGIN);
    if (container->Open(file, nullptr) == QOR_SUCCESS)
        return true;
    file->SeekLarge(std::int64_t(start), QOR_SEEK_BEGIN);
    return false;
}

// The data record's body: L, then the L bytes coded. 0, or 1 when the file took less.
QORRESULT WriteCodedData(LBTFile* container, EMemoryFile* data) {
    const std::uint32_t length = data->GetLength();
    if (container->Write(&length, sizeof length) != sizeof length)
        return QOR_FAILURE;
    HKOMAEncodeContext encoder(kCodeBuffer);
    encoder.AttachOutputFile(container);
    if (encoder.PrepareToEncodeHKOMACode(HKOMA_SEARCH_COPIES) != QOR_SUCCESS)
        return QOR_FAILURE;
    const auto* bytes = static_cast<const std::uint8_t*>(data->GetBuffer());
    if (length && encoder.EncodeSymbolBytes(bytes, length) != length)
        return QOR_FAILURE;
    return encoder.FinishSymbolCode();
}

// Decoded bytes, in a block that grows as they come: realloc lets the system move a large
// block's pages instead of copying them.
class DecodedBlock {
public:
    DecodedBlock() = default;
    ~DecodedBlock() { std::free(bytes_); }
    DecodedBlock(const DecodedBlock&) = delete;
    DecodedBlock& operator=(const DecodedBlock&) = delete;
    // Room for `size` bytes, keeping those before; null when memory runs out.
    std::uint8_t* Grow(std::size_t size) {
        void* grown = std::realloc(bytes_, size);
        if (grown)
            bytes_ = static_cast<std::uint8_t*>(grown);
        return grown ? bytes_ : nullptr;
    }
    std::uint8_t* Data() const { return bytes_; }

private:
    std::uint8_t* bytes_ = nullptr;
};

// The data record's bytes decoded into `block` and `out` laid over them. Lengths past the
// limit are refused before anything is taken.
bool ReadCodedData(LBTFile* container, DecodedBlock* block, EMemoryFile* out) {
    std::uint32_t length = 0;
    if (container->Read(&length, sizeof length) != sizeof length ||
        length > ZUNFile::g_SaveDataLimit)
        return false;
    HKOMADecodeContext decoder(kCodeBuffer);
    decoder.AttachInputFile(container);
    if (decoder.PrepareToDecodeHKOMACode() != QOR_SUCCESS)
        return false;
    // Each piece as long as what came before it: the block never holds more than twice
    // what was decoded, and a long record takes few calls.
    for (std::uint32_t done = 0; done < length;) {
        const unsigned asked = std::min<std::uint32_t>(length - done, std::max(done, kCodeBuffer));
        std::uint8_t* bytes = block->Grow(std::size_t(done) + asked);
        if (!bytes || decoder.DecodeSymbolBytes(bytes + done, asked) != asked)
            return false;
        done += asked;
    }
    return out->Attach(block->Data(), length) == QOR_SUCCESS;
}

// Opens the data record of that tag and decodes it; null, or the message.
const char* OpenCodedRecord(LBTFile* container, const char* tag, const char* missing,
                            DecodedBlock* block, EMemoryFile* out) {
    if (container->DescendRecord(tag) != QOR_SUCCESS)
        return missing;
    // A record whose header claims more than the file holds was cut (the container reads
    // only what is there), even where what is left still decodes to its length.
    QORFileObject* file = container->GetFile();
    const std::uint64_t start = file->GetLargePosition(), end = file->GetLargeLength();
    std::uint64_t claimed = 0;
    const std::uint64_t lengthAt = start - sizeof claimed;
    if (start < sizeof claimed ||
        file->SeekLarge(std::int64_t(lengthAt), QOR_SEEK_BEGIN) != lengthAt ||
        file->Read(&claimed, sizeof claimed) != sizeof claimed)
        return kNotExpanded;
    file->SeekLarge(std::int64_t(start), QOR_SEEK_BEGIN);
    if (claimed != LBT_LENGTH_TO_END && (start > end || end - start < claimed))
        return kNotExpanded;
    return ReadCodedData(container, block, out) ? nullptr : kNotExpanded;
}

} // namespace

QORRESULT ZUNFile::WriteThumbnailImage(ZUNSprite* sprite, std::int32_t width, std::int32_t height) {
    if (!sprite || !CanWrite() || width < 0 || height < 0)
        return QOR_FAILURE;
    DAVImageInfo* picture = static_cast<EAnimationSprite*>(sprite)->GetImageInfo();
    if (!picture || picture->Width <= 0 || picture->Height <= 0)
        return QOR_FAILURE;
    float scale[4] = {1, 0, 0, 1};
    if (width == 0 || height == 0) {
        width = picture->Width;
        height = picture->Height;
    } else {
        scale[0] = (float(width) + 0.5f) / float(picture->Width);
        scale[3] = (float(height) + 0.5f) / float(picture->Height);
    }
    // The BMP's length word holds the whole file.
    if (kBitmapHeaderBytes + std::uint64_t(width) * std::uint64_t(height) * 4 > 0xFFFFFFFFu)
        return QOR_FAILURE;
    DAVMediaLoader loader;
    DAVImageInfo* image = loader.CreateImage(1, width, height, 32, 0);
    if (!image)
        return QOR_FAILURE;
    // Drawn with its top row last in memory, which is the BMP's order.
    FlipImageBufferVertically(image);
    PainterContext* painter = CreatePainterContext();
    if (!painter) {
        FlipImageBufferVertically(image);
        return QOR_FAILURE;
    }
    painter->AttachDestination(painter, image, nullptr, nullptr);
    PaintRequest request{};
    request.Flags = PaintSmooth;
    request.Source = picture;
    request.Matrix = scale;
    if (painter->PrepareDraw(painter, &request) == 0)
        painter->Draw(painter);
    painter->Destroy(painter);
    FlipImageBufferVertically(image);
    return loader.SaveBitmapFile(GetCurrentFile());
}

QORRESULT ZUNFile::WriteSaveFile(ZUNObject* object, ZUNObject* title, ZUNContext* context,
                                 bool wholeContext) {
    if (!CanWrite() || !context || (wholeContext && OnScriptWorker()))
        return QOR_FAILURE;
    LBTFileHeader header;
    LBTFile::SetFileHeader(&header, kSaveFileType, kSaveFileDescription);
    LBTFile container;
    if (container.Open(GetCurrentFile(), &header) != QOR_SUCCESS)
        return QORMessageResult(kCannotOpen);
    // Saved within the state, the File has no name to reopen by when it is loaded.
    if (wholeContext)
        name_.text = u"";

    if (title)
        title->RelinkChildren();
    if (container.DescendRecord(kTitleTag) != QOR_SUCCESS ||
        context->WriteObject(&container, title) != nullptr ||
        container.AscendRecord() != QOR_SUCCESS)
        return QORMessageResult(kTitleNotWritten);

    EMemoryFile data;
    if (data.Create(kCodeBuffer) != QOR_SUCCESS)
        return QOR_FAILURE;
    if (const char* error =
            wholeContext ? context->SaveContext(&data) : context->WriteObject(&data, object))
        return QORMessageResult(error);
    if (container.DescendRecord(wholeContext ? kContextTag : kObjectTag) != QOR_SUCCESS ||
        WriteCodedData(&container, &data) != QOR_SUCCESS || container.AscendRecord() != QOR_SUCCESS)
        return QOR_FAILURE;
    // The outermost record's length goes back into the header as the container closes.
    container.Close();
    return QOR_SUCCESS;
}

QORRESULT ZUNFile::WriteObjectFile(ZUNObject* object, ZUNObject* title, ZUNContext* context) {
    return WriteSaveFile(object, title, context, false);
}

QORRESULT ZUNFile::WriteContextFile(ZUNObject* title, ZUNContext* context) {
    return WriteSaveFile(nullptr, title, context, true);
}

QORRESULT ZUNFile::ReadSaveFile(ZUNObject** out, ZUNContext* context, bool title) {
    *out = nullptr;
    if (!CanRead() || !context)
        return QOR_FAILURE;
    QORFileObject* file = GetCurrentFile();
    const std::uint64_t start = file->GetLargePosition();
    LBTFile container;
    if (!OpenContextFile(&container, file))
        return QOR_FAILURE;
    const char* error = nullptr;
    ZUNObject* loaded = nullptr;
    if (title) {
        if (container.DescendRecord(kTitleTag) != QOR_SUCCESS)
            error = kNoTitleRecord;
        else if (context->ReadObject(&container, &loaded) != nullptr)
            error = kTitleNotRead;
    } else {
        DecodedBlock block;
        EMemoryFile data;
        error = OpenCodedRecord(&container, kObjectTag, kNoDataRecord, &block, &data);
        if (!error && context->ReadObject(&data, &loaded) != nullptr)
            error = kObjectNotRead;
    }
    container.Close();
    // Whatever the outcome the file stands where it stood, for the next save in a list.
    file->SeekLarge(std::int64_t(start), QOR_SEEK_BEGIN);
    if (error) {
        delete loaded;
        return QORMessageResult(error);
    }
    if (loaded)
        loaded->CommitAllReference(context);
    *out = loaded;
    return QOR_SUCCESS;
}

QORRESULT ZUNFile::ReadContextTitle(ZUNObject** out, ZUNContext* context) {
    return ReadSaveFile(out, context, true);
}

QORRESULT ZUNFile::ReadContextObject(ZUNObject** out, ZUNContext* context) {
    return ReadSaveFile(out, context, false);
}

QORRESULT ZUNFile::RestoreContext(ZUNContext* context) {
    if (!CanRead() || !context)
        return QOR_FAILURE;
    QORFileObject* current = GetCurrentFile();
    std::unique_ptr<QORFileObject> copy(current->Duplicate());
    if (!copy)
        return QOR_FAILURE;
    // A disk file's copy may open afresh at the start.
    copy->SeekLarge(std::int64_t(current->GetLargePosition()), QOR_SEEK_BEGIN);
    // The File may itself be part of the state being loaded.
    CloseAll();
    return ReadContextState(copy.get(), context);
}

QORRESULT ZUNFile::ReadContextState(QORFileObject* file, ZUNContext* context) {
    if (!file || !context || OnScriptWorker())
        return QOR_FAILURE;
    const std::uint64_t start = file->GetLargePosition();
    LBTFile container;
    if (!OpenContextFile(&container, file))
        return QOR_FAILURE;
    DecodedBlock block;
    EMemoryFile data;
    const char* error = OpenCodedRecord(&container, kContextTag, kNoContextRecord, &block, &data);
    container.Close();
    file->SeekLarge(std::int64_t(start), QOR_SEEK_BEGIN);
    if (!error && context->LoadContext(&data) != nullptr)
        error = kContextNotRead;
    return error ? QORMessageResult(error) : QOR_SUCCESS;
}
