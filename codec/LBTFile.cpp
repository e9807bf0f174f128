// The container file. Its content is outside input: a record read from it never reaches
// past the record around it, whatever length its header claims.
#include "codec/LBTFile.h"

#include "runtime/DebugTrace.h"
#include "runtime/QORHeap.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr std::uint8_t kSignature[8] = {'V', 'a', 'r', 'o', 'k', 0x1A, 0, 0};
// Fewer than the 48 bytes of the title field, so a title that fills this limit still has zeros
// after it.
constexpr std::size_t kTitleCharacters = 41;

constexpr const char kHeaderNotWritten[] = "ファイルヘッダの書き出しに失敗しました。\n";
constexpr const char kHeaderNotRead[] = "ファイルヘッダの読み込みに失敗しました。\n";
constexpr const char kBadHeader[] = "不正なファイルヘッダです。\n";

struct TitleRow {
    std::uint32_t fileType;
    const char* title;
};

constexpr TitleRow kTitles[] = {
    {LBT_FILE_TYPE_ARCHIVE, "HKOMA-Archive file"},
    {LBT_FILE_TYPE_RASTER_IMAGE, "Varok Rasterized Image format"},
    {LBT_FILE_TYPE_SURFACE_ATTRIBUTE, "DAV-3D surface attribute file"},
    {LBT_FILE_TYPE_MODEL_OBJECT, "DAV-3D model object file"},
};
constexpr const char kUndefinedTitle[] = "undefined LBT file";

// Never null: a type outside the table gets the undefined title.
const char* TitleOf(std::uint32_t fileType) {
    for (const TitleRow& row : kTitles)
        if (row.fileType == fileType)
            return row.title;
    return kUndefinedTitle;
}

// Underlying positions stay where a signed 64-bit seek reaches.
constexpr std::uint64_t kFarthest = std::numeric_limits<std::int64_t>::max();

// base + offset, held to [0, limit].
std::uint64_t Displace(std::uint64_t base, std::int64_t offset, std::uint64_t limit) {
    base = std::min(base, limit);
    if (offset < 0) {
        // Negated as unsigned, so even the lowest 64-bit value has a valid magnitude. Base 100
        // with offset -30 gives 70, and with -150 gives 0.
        const std::uint64_t back = 0 - static_cast<std::uint64_t>(offset);
        return back >= base ? 0 : base - back;
    }
    // Compares with the room left instead of adding first, so the sum cannot wrap: base 90, offset
    // 20 and limit 100 give 100.
    return std::uint64_t(offset) >= limit - base ? limit : base + std::uint64_t(offset);
}

} // namespace

// Being noexcept, it makes a new expression yield null without constructing anything when the heap
// is exhausted, which the null checks after `new` in Push and Duplicate depend on.
void* LBTRecordInfo::operator new(std::size_t size) noexcept {
    return qorHeapAllocate(nullptr, static_cast<unsigned>(size), 0);
}

void LBTRecordInfo::operator delete(void* block) noexcept {
    qorHeapFree(nullptr, block, 0);
}

LBTFile::~LBTFile() {
    Close();
}

void LBTFile::SetFileHeader(LBTFileHeader* header, std::uint32_t fileType, const char* title) {
    if (!header)
        return;
    std::memcpy(header->Signature, kSignature, sizeof kSignature);
    header->FileType = fileType;
    header->Reserved = 0;
    if (!title)
        title = TitleOf(fileType);
    // Zeroes the whole field first, so no old bytes remain behind a short title.
    std::memset(header->Title, 0, sizeof header->Title);
    std::memcpy(header->Title, title, strnlen(title, kTitleCharacters));
}

// The container begins at the file's current position, not necessarily at 0, and fileStart_
// remembers that place.
QORRESULT LBTFile::Open(QORFileObject* file, const LBTFileHeader* header) {
    Close();
    if (!file)
        return QOR_FAILURE;
    file_ = file;
    relatedFile_ = file;
    attributes_ = file->GetAttributes();
    fileStart_ = file->GetLargePosition();
    const char* failure = nullptr;
    // Writing takes both the create bit and a header. Without a header the create bit is cleared
    // from attributes_, so IsWriting stays false from then on and the file is only read as a
    // container.
    if (IsWriting() && header) {
        header_ = *header;
        if (file_->Write(&header_, sizeof header_) != sizeof header_)
            failure = kHeaderNotWritten;
    } else {
        attributes_ &= ~QOR_FILE_CREATE;
        if (file_->Read(&header_, sizeof header_) != sizeof header_)
            failure = kHeaderNotRead;
        else if (header_.Reserved != 0 ||
                 std::memcmp(header_.Signature, kSignature, sizeof kSignature) != 0)
            failure = kBadHeader;
    }
    if (failure) {
        DebugTrace("%s", failure);
        // No record is open yet, so this Close writes no length into the file.
        Close();
        return QOR_FAILURE;
    }
    const std::uint64_t start = file_->GetLargePosition();
    const std::uint64_t length = IsWriting() ? 0 : file_->GetLargeLength();
    // The root record covers all that follows the file header: a 1000-byte file with its header at
    // 0 gives start 64 and length 936. A writer starts with length 0 and grows.
    if (!Push(IsWriting() ? 1 : 0, start, nullptr, length > start ? length - start : 0)) {
        Close();
        return QOR_FAILURE;
    }
    return QOR_SUCCESS;
}

void LBTFile::Close() {
    // Every record is left even when one's length could not be written back: the ones
    // around it still get theirs.
    while (records_)
        AscendRecord();
    // Only a duplicate owns its file; for others this is null and the caller's file survives. It
    // must come after the records are left, since leaving them still uses file_.
    delete ownedFile_;
    ownedFile_ = nullptr;
    file_ = nullptr;
    relatedFile_ = nullptr;
    attributes_ = 0;
}

bool LBTFile::Push(std::uint32_t writeFlag, std::uint64_t dataStart, const void* identifier,
                   std::uint64_t length) {
    // The new record becomes the innermost, linked to the one around it. If the allocation fails,
    // the chain is unchanged. Without an identifier, as for the root, the bytes stay zero.
    auto* record = new LBTRecordInfo{records_, writeFlag, dataStart, {}, length};
    if (!record)
        return false;
    if (identifier)
        std::memcpy(record->Identifier, identifier, sizeof record->Identifier);
    records_ = record;
    return true;
}

// Needs an open record; AscendRecord checks for one before calling.
void LBTFile::Pop() {
    LBTRecordInfo* record = records_;
    records_ = record->Enclosing;
    delete record;
}

QORRESULT LBTFile::DescendRecord(const void* identifier) {
    if (!records_)
        return QOR_FAILURE;
    return IsWriting() ? StartRecord(identifier) : FindRecord(identifier);
}

QORRESULT LBTFile::StartRecord(const void* identifier) {
    if (!identifier)
        return QOR_FAILURE;
    // The header goes out with length 0 to reserve its 16 bytes; WriteBackLength fills in the real
    // length when the record is left.
    LBTRecordHeader header{};
    std::memcpy(header.Identifier, identifier, sizeof header.Identifier);
    if (file_->Write(&header, sizeof header) != sizeof header)
        return QOR_FAILURE;
    return Push(1, file_->GetLargePosition(), identifier, 0) ? QOR_SUCCESS : QOR_FAILURE;
}

// Searches forward from the current position, so records already passed are not found again. Each
// pass moves on by at least the 16 header bytes, so the search ends. A failed search does not
// restore the position.
QORRESULT LBTFile::FindRecord(const void* identifier) {
    const std::uint64_t parentEnd = records_->DataStart + records_->Length;
    LBTRecordHeader header;
    for (;;) {
        // Only a header that lies wholly in the parent is read.
        const std::uint64_t position = file_->GetLargePosition();
        if (ClipAt(position, sizeof header) != sizeof header ||
            file_->Read(&header, sizeof header) != sizeof header)
            return QOR_FAILURE;
        const std::uint64_t start = position + sizeof header;
        // Cuts a claimed length to the parent: with the parent's end at 1000 and the data at 900,
        // a claim of 5000 becomes 100. LBT_LENGTH_TO_END is resolved the same way. The subtraction
        // cannot wrap, as the header was found to lie inside the parent.
        const std::uint64_t length = std::min(header.Length, parentEnd - start);
        if (!identifier ||
            std::memcmp(header.Identifier, identifier, sizeof header.Identifier) == 0)
            return Push(0, start, header.Identifier, length) ? QOR_SUCCESS : QOR_FAILURE;
        const std::uint64_t next = start + length;
        // A seek that lands elsewhere ends the search, because the bytes there would be misread as
        // a header.
        if (file_->SeekLarge(static_cast<std::int64_t>(next), QOR_SEEK_BEGIN) != next)
            return QOR_FAILURE;
    }
}

QORRESULT LBTFile::AscendRecord() {
    LBTRecordInfo* record = records_;
    if (!record)
        return QOR_SUCCESS;
    bool written = true;
    if (record->WriteFlag) {
        // Catches bytes written since the last seek. This must precede WriteBackLength, which
        // moves the file position back to the header.
        record->Length = std::max(record->Length, Offset());
        written = WriteBackLength(record);
    }
    // Seeks while this record is still innermost, since SeekLarge counts from its start. The file
    // then stands just past it, so a writing parent picks up the size from its own offset: a child
    // with data at 80 and length 100 ends at 180, which is offset 116 in a root starting at 64.
    SeekLarge(static_cast<std::int64_t>(std::min(record->Length, kFarthest)), QOR_SEEK_BEGIN);
    // Popped even when the length could not be written, so the loop in Close always makes
    // progress.
    Pop();
    return written ? QOR_SUCCESS : QOR_FAILURE;
}

bool LBTFile::WriteBackLength(LBTRecordInfo* record) {
    LBTRecordHeader header;
    std::memcpy(header.Identifier, record->Identifier, sizeof header.Identifier);
    header.Length = record->Length;
    // The header lies directly before the data. For the root these 16 bytes are the tail of the
    // file header's title field. If the subtraction wraps, the DataStart test below stops before
    // `at` is used.
    const std::uint64_t at = record->DataStart - sizeof header;
    return record->DataStart >= sizeof header &&
           file_->SeekLarge(static_cast<std::int64_t>(at), QOR_SEEK_BEGIN) == at &&
           file_->Write(&header, sizeof header) == sizeof header;
}

std::uint64_t LBTFile::Offset() {
    const std::uint64_t position = file_->GetLargePosition();
    return position > records_->DataStart ? position - records_->DataStart : 0;
}

// With start 100, length 50 and position 130, a request for 40 bytes yields 20; at 150 or beyond,
// or before 100, it yields 0. Distances are compared rather than end positions, so a huge length
// cannot overflow.
unsigned LBTFile::ClipAt(std::uint64_t position, unsigned bytes) const {
    const std::uint64_t start = records_->DataStart;
    if (position < start || position - start >= records_->Length)
        return 0;
    return unsigned(std::min<std::uint64_t>(bytes, records_->Length - (position - start)));
}

unsigned LBTFile::Read(void* buffer, unsigned bytes) {
    if (!records_)
        return 0;
    // A read across the record's end is shortened, and one at the end returns 0 without touching
    // the file.
    const unsigned count = ClipAt(file_->GetLargePosition(), bytes);
    return count ? file_->Read(buffer, count) : 0;
}

unsigned LBTFile::Write(const void* data, unsigned bytes) {
    if (!records_)
        return 0;
    // A writer's record grows; its length catches up at the next seek or ascend.
    const unsigned count = IsWriting() ? bytes : ClipAt(file_->GetLargePosition(), bytes);
    return count ? file_->Write(data, count) : 0;
}

std::uint64_t LBTFile::GetLargeLength() {
    return records_ ? records_->Length : 0;
}

// Keeps the low 32 bits; records of 4 GiB or more need GetLargeLength.
unsigned LBTFile::GetLength() {
    return static_cast<unsigned>(GetLargeLength());
}

std::uint64_t LBTFile::SeekLarge(std::int64_t offset, int method) {
    LBTRecordInfo* record = records_;
    if (!record)
        return 0;
    // Only a writer's length and a relative seek need the position.
    const bool relative = method == QOR_SEEK_CURRENT;
    const std::uint64_t position = IsWriting() || relative ? Offset() : 0;
    // Records how far writing got before the position moves away, as Write itself does not update
    // Length.
    if (IsWriting())
        record->Length = std::max(record->Length, position);
    // Leaves room for DataStart, so that the sum passed to the file below still fits a signed
    // 64-bit seek.
    const std::uint64_t limit = kFarthest - std::min(record->DataStart, kFarthest);
    const std::uint64_t base = relative ? position : method == QOR_SEEK_END ? record->Length : 0;
    std::uint64_t target = Displace(base, offset, limit);
    // In a record of length 50, a seek to 80 makes a writer's record 80 long, while a reader stops
    // at 50.
    if (IsWriting())
        record->Length = std::max(record->Length, target);
    else
        target = std::min(target, record->Length);
    const std::uint64_t reached =
        file_->SeekLarge(static_cast<std::int64_t>(record->DataStart + target), QOR_SEEK_BEGIN);
    // Returns the place the file actually reached, counted from the record's start.
    return reached > record->DataStart ? reached - record->DataStart : 0;
}

unsigned LBTFile::Seek(int offset, int method) {
    return static_cast<unsigned>(SeekLarge(offset, method));
}

std::uint64_t LBTFile::GetLargePosition() {
    return records_ ? Offset() : 0;
}

unsigned LBTFile::GetPosition() {
    return static_cast<unsigned>(GetLargePosition());
}

QORRESULT LBTFile::SetEndOfFile() {
    if (!records_)
        return QOR_FAILURE;
    // Sets the length directly, so unlike the other updates it can also shrink the record.
    records_->Length = Offset();
    return file_->SetEndOfFile();
}

QORFileObject* LBTFile::Duplicate() {
    if (!records_)
        return nullptr;
    auto* copy = new LBTFile;
    if (!copy)
        return nullptr;
    QORFileObject* file = file_->Duplicate();
    if (!file) {
        delete copy;
        return nullptr;
    }
    // Owned from here on, so deleting the copy after a later failure frees the file too.
    copy->file_ = copy->ownedFile_ = copy->relatedFile_ = file;
    // A copy that wrote lengths back would overwrite what this container writes later.
    copy->attributes_ = attributes_ & ~QOR_FILE_CREATE;
    copy->header_ = header_;
    const std::uint64_t position = file_->GetLargePosition();
    // Puts the copy's file at the same place, so both continue from the same position
    // independently.
    file->SeekLarge(static_cast<std::int64_t>(position), QOR_SEEK_BEGIN);
    // Appends through the address of the last link, which keeps the innermost record first without
    // a second pass.
    LBTRecordInfo** tail = &copy->records_;
    for (const LBTRecordInfo* record = records_; record; record = record->Enclosing) {
        auto* entry = new LBTRecordInfo(*record);
        if (!entry) {
            delete copy;
            return nullptr;
        }
        // Cut from the original's chain at once, so a copy that fails midway deletes only its own
        // entries.
        entry->Enclosing = nullptr;
        entry->WriteFlag = 0;
        // What has been written so far, up to the position, is readable in the copy.
        if (record->WriteFlag && position > record->DataStart)
            entry->Length = std::max(entry->Length, position - record->DataStart);
        *tail = entry;
        tail = &entry->Enclosing;
    }
    return copy;
}
