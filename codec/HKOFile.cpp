// The file is outside input: every size comes from a record the container has clipped to
// the bytes around it, and is bounded again before anything is allocated for it.
#include "codec/HKOFile.h"

#include "runtime/QORHeap.h"
#include "runtime/TextEncoding.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr const char kHeaderNotRead[] = "HKO ファイルヘッダを読み込めませんでした。";
constexpr const char kBadVersion[] = "HKO ファイルバージョンが不正です。";
constexpr const char kNoInfoHeader[] = "画像情報ヘッダが見つかりませんでした。";

// UTF-16LE text starts with this mark; narrow text is in the system code page.
constexpr std::uint8_t kUtf16Mark[2] = {0xFF, 0xFE};

bool IsRecord(const std::uint8_t* identifier, const char* name) {
    return std::memcmp(identifier, name, 8) == 0;
}

} // namespace

HKOFile::~HKOFile() {
    FreeSequence();
}

void HKOFile::FreeSequence() {
    qorHeapFree(nullptr, Sequence, 0);
    Sequence = nullptr;
    SequenceCount = 0;
}

QORRESULT HKOFile::Open(QORFileObject* file, int depth) {
    PresenceFlags = 0;
    FreeSequence();
    if (QORRESULT result = LBTFile::Open(file, nullptr); result != QOR_SUCCESS)
        return result;
    if (depth <= HKO_OPEN_CONTAINER)
        return QOR_SUCCESS;
    if (QORRESULT result = ReadFileHeader(); result != QOR_SUCCESS)
        return result;
    ReadHeaderRecords();
    AscendRecord();
    if (!(PresenceFlags & (HKO_HAS_IMAGE_INFO | HKO_HAS_SOUND_INFO)))
        return QORMessageResult(kNoInfoHeader);
    if (depth <= HKO_OPEN_HEADER)
        return QOR_SUCCESS;
    if (QORRESULT result = DescendRecord(HKO_RECORD_STREAM); result != QOR_SUCCESS)
        return result;
    if (depth <= HKO_OPEN_STREAM)
        return QOR_SUCCESS;
    return FindFirstFrame();
}

// Into "Header  " and through "FileHdr ", which the other header records follow.
QORRESULT HKOFile::ReadFileHeader() {
    if (QORRESULT result = DescendRecord(HKO_RECORD_HEADER); result != QOR_SUCCESS)
        return result;
    if (QORRESULT result = DescendRecord(HKO_RECORD_FILE_HEADER); result != QOR_SUCCESS)
        return result;
    if (Read(&FileHeader, sizeof FileHeader) != sizeof FileHeader)
        return QORMessageResult(kHeaderNotRead);
    AscendRecord();
    PresenceFlags |= HKO_HAS_FILE_HEADER;
    if (FileHeader.Version > HKO_FILE_VERSION)
        return QORMessageResult(kBadVersion);
    return QOR_SUCCESS;
}

void HKOFile::ReadHeaderRecords() {
    while (DescendRecord(nullptr) == QOR_SUCCESS) {
        ReadHeaderRecord(GetRecordIdentifier());
        AscendRecord();
    }
}

void HKOFile::ReadHeaderRecord(const std::uint8_t* identifier) {
    if (IsRecord(identifier, HKO_RECORD_PREVIEW_INFO)) {
        ReadFixed(&PreviewInfo, sizeof PreviewInfo, HKO_HAS_PREVIEW_INFO);
    } else if (IsRecord(identifier, HKO_RECORD_IMAGE_INFO)) {
        ReadFixed(&ImageInfo, sizeof ImageInfo, HKO_HAS_IMAGE_INFO);
    } else if (IsRecord(identifier, HKO_RECORD_SOUND_INFO)) {
        ReadFixed(&SoundInfo, sizeof SoundInfo, HKO_HAS_SOUND_INFO);
    } else if (IsRecord(identifier, HKO_RECORD_SEQUENCE)) {
        ReadSequence();
    } else if (IsRecord(identifier, HKO_RECORD_COPYRIGHT)) {
        PresenceFlags |= HKO_HAS_COPYRIGHT;
        ReadText(Copyright);
    } else if (IsRecord(identifier, HKO_RECORD_DESCRIPTION)) {
        PresenceFlags |= HKO_HAS_DESCRIPTION;
        ReadText(Description);
    }
}

void HKOFile::ReadFixed(void* into, unsigned size, std::uint32_t flag) {
    if (Read(into, size) == size)
        PresenceFlags |= flag;
}

void HKOFile::ReadSequence() {
    // A second sequence record replaces the first.
    FreeSequence();
    const std::uint64_t count = GetLargeLength() / sizeof(HKOSequenceEntry);
    const std::uint64_t bytes = count * sizeof(HKOSequenceEntry);
    if (bytes > std::numeric_limits<unsigned>::max())
        return;
    // Zero-filled: entries a failed read leaves are no stale memory.
    Sequence = static_cast<HKOSequenceEntry*>(
        qorHeapAllocate(nullptr, unsigned(bytes), QOR_HEAP_ZERO_FILL));
    if (!Sequence)
        return;
    SequenceCount = std::uint32_t(count);
    if (Read(Sequence, unsigned(bytes)) == bytes)
        PresenceFlags |= HKO_HAS_SEQUENCE;
}

// UTF-16LE after its mark, up to the first zero character; else narrow text up to the
// first zero byte.
void HKOFile::ReadText(EWideString& text) {
    const std::uint64_t length = GetLargeLength();
    if (length > EWideString::kMaxCapacity)
        return;
    // One byte more, so that an empty record has a block too.
    auto* bytes = static_cast<std::uint8_t*>(qorHeapAllocate(nullptr, unsigned(length) + 1, 0));
    if (!bytes)
        return;
    const unsigned count = Read(bytes, unsigned(length));
    if (count >= 2 && std::memcmp(bytes, kUtf16Mark, sizeof kUtf16Mark) == 0) {
        const std::uint8_t* units = bytes + 2;
        unsigned characters = 0;
        while (characters < (count - 2) / 2 &&
               (units[2 * characters] | units[2 * characters + 1]) != 0)
            ++characters;
        DecodeText(text, units, characters * 2, kEncodingUtf16);
    } else {
        DecodeSystemText(text, bytes, unsigned(strnlen(reinterpret_cast<char*>(bytes), count)));
    }
    qorHeapFree(nullptr, bytes, 0);
}

// Through the records of "Stream  " up to the first key frame, which is left open.
QORRESULT HKOFile::FindFirstFrame() {
    for (;;) {
        if (QORRESULT result = DescendRecord(nullptr); result != QOR_SUCCESS)
            return result;
        const std::uint8_t* identifier = GetRecordIdentifier();
        if (IsRecord(identifier, HKO_RECORD_IMAGE_FRAME))
            return QOR_SUCCESS;
        if (IsRecord(identifier, HKO_RECORD_PALETTE))
            ReadPalette();
        AscendRecord();
    }
}

void HKOFile::ReadPalette() {
    std::memset(Palette, 0, sizeof Palette);
    Read(Palette, sizeof Palette);
    PresenceFlags |= HKO_HAS_PALETTE;
}
