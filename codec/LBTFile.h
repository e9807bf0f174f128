// The tagged container file: a 64-byte file header, then a tree of records, each an 8-byte
// identifier and a 64-bit data length followed by its data. Laid over another file object,
// the container answers every read, write, seek, position and length for the innermost
// open record only, so that a reader of a record sees exactly that record as a whole file.
#pragma once

#include "runtime/QORFileObject.h"

#include <bit>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "container headers are stored little-endian as they lie in memory");

// File types with a title of their own.
constexpr std::uint32_t LBT_FILE_TYPE_ARCHIVE = 0x02000400;
constexpr std::uint32_t LBT_FILE_TYPE_RASTER_IMAGE = 0x03000100;
constexpr std::uint32_t LBT_FILE_TYPE_SURFACE_ATTRIBUTE = 0x03001100;
constexpr std::uint32_t LBT_FILE_TYPE_MODEL_OBJECT = 0x03001200;

// A length field with every bit set: the record runs to the end of the one around it.
constexpr std::uint64_t LBT_LENGTH_TO_END = ~std::uint64_t{0};

struct LBTFileHeader {
    std::uint8_t Signature[8];
    std::uint32_t FileType;
    std::uint32_t Reserved;
    // In memory up to 41 characters; once a written file is closed the root record's
    // header takes the last 16 bytes, so a stored title keeps at most 32.
    char Title[48];
};
static_assert(sizeof(LBTFileHeader) == 64);

struct LBTRecordHeader {
    std::uint8_t Identifier[8];
    std::uint64_t Length;
};
static_assert(sizeof(LBTRecordHeader) == 16);

// One open record.
struct LBTRecordInfo {
    LBTRecordInfo* Enclosing;
    std::uint32_t WriteFlag;
    // Where the record's first data byte lies in the underlying file.
    std::uint64_t DataStart;
    std::uint8_t Identifier[8];
    // The data length; while writing, the farthest position reached so far.
    std::uint64_t Length;

    // From the library heap; null when it is exhausted.
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* block) noexcept;
};

class LBTFile : public QORFileObject {
public:
    LBTFile() = default;
    ~LBTFile() override;

    QOR_DECLARE_CLASS(LBTFile, QORFileObject)

    // A null title takes the one of the file type.
    static void SetFileHeader(LBTFileHeader* header, std::uint32_t fileType, const char* title);

    // With a header and a file whose mode has the create bit, starts a new container
    // there; otherwise reads the one that starts at the file's position. The file stays
    // the caller's. 0, or 1 on failure (the container is then closed).
    QORRESULT Open(QORFileObject* file, const LBTFileHeader* header);
    // Leaves every open record (a writer's lengths are written back) and detaches.
    void Close();

    // Opens a record inside the current one: a writer starts one with `identifier`
    // (which it needs); a reader takes the next record with it, or the next record at
    // all for null. 0, or 1 when none is found or the header cannot be written.
    virtual QORRESULT DescendRecord(const void* identifier);
    // Closes the innermost record and moves past its end. 0, or 1 when a writer could
    // not write its length back.
    virtual QORRESULT AscendRecord();

    // A reader of the same data, with a file of its own; the caller deletes it. A
    // duplicate of a container being written only reads: it never writes lengths back.
    QORFileObject* Duplicate() override;
    unsigned Read(void* buffer, unsigned bytes) override;
    unsigned Write(const void* data, unsigned bytes) override;
    unsigned GetLength() override;
    unsigned Seek(int offset, int method) override;
    unsigned GetPosition() override;
    // Ends the innermost record at the position and the whole file with it.
    QORRESULT SetEndOfFile() override;
    std::uint64_t GetLargeLength() override;
    // Never leaves the record: a reader stops at its end, a writer extends it, and no
    // seek goes before its start.
    std::uint64_t SeekLarge(std::int64_t offset, int method) override;
    std::uint64_t GetLargePosition() override;

    // The innermost record's 8 identifier bytes, or null when nothing is open.
    const std::uint8_t* GetRecordIdentifier() const {
        return records_ ? records_->Identifier : nullptr;
    }
    const LBTFileHeader& GetFileHeader() const { return header_; }
    // The file the container reads and writes, or null.
    QORFileObject* GetFile() const { return file_; }
    // Where in that file the container's header begins.
    std::uint64_t GetFileStart() const { return fileStart_; }

private:
    bool IsWriting() const { return attributes_ & QOR_FILE_CREATE; }
    bool Push(std::uint32_t writeFlag, std::uint64_t dataStart, const void* identifier,
              std::uint64_t length);
    void Pop();
    QORRESULT StartRecord(const void* identifier);
    QORRESULT FindRecord(const void* identifier);
    bool WriteBackLength(LBTRecordInfo* record);
    // The position within the innermost record; 0 when the file lies before it.
    std::uint64_t Offset();
    // How much of a request of `bytes` at that underlying position stays inside the
    // innermost record.
    unsigned ClipAt(std::uint64_t position, unsigned bytes) const;

    QORFileObject* file_ = nullptr;
    QORFileObject* ownedFile_ = nullptr;
    LBTRecordInfo* records_ = nullptr;
    LBTFileHeader header_{};
    std::uint64_t fileStart_ = 0;
};
