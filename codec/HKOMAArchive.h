// The archive: a tree of files and directories inside a container file. Each directory is a
// "DirEntry" record listing its entries; each file's bytes and each sub-directory sit in a
// "filedata" record, stored raw, context-model coded, scrambled under a key, or both. While
// a file entry is open the archive reads and writes that entry's plain bytes.
//
// The scrambled encodings hide data from casual eyes; they are not encryption.
#pragma once

#include "codec/HKOMADecodeContext.h"
#include "codec/HKOMAEncodeContext.h"
#include "codec/LBTFile.h"
#include "runtime/EMemoryFile.h"
#include "runtime/EObjArray.h"
#include "runtime/EString.h"

#include <cstdint>

// Entry attributes.
constexpr std::uint32_t HKOMA_ATTRIBUTE_DIRECTORY = 0x10;

// Entry encodings, named "raw", "hkoma_code", "bshf_crypt" and "hkoma_crypt".
constexpr std::uint32_t HKOMA_ENCODING_RAW = 0x00000000;
constexpr std::uint32_t HKOMA_ENCODING_CODE = 0x80000010;
constexpr std::uint32_t HKOMA_ENCODING_BSHF_CRYPT = 0x40000000;
constexpr std::uint32_t HKOMA_ENCODING_CRYPT = 0xC0000010;

// The name of an encoding, or null for a value that is none.
const char* HKOMAGetEncodingName(std::uint32_t encoding);

// A whole read of an entry decodes at most this many bytes into memory; streamed reading
// has no limit.
constexpr std::uint64_t HKOMA_MOST_WHOLE_READ = std::uint64_t{1} << 30;

class HKOMAArchive : public LBTFile {
public:
    struct EFileEntry {
        // Plain bytes of a file; a directory's as stored.
        std::uint64_t Size = 0;
        std::uint32_t Attribute = 0;
        std::uint32_t Encoding = HKOMA_ENCODING_RAW;
        // Where the entry's "filedata" record starts within the record holding the listing.
        std::uint64_t Offset = 0;
        // The writer's, carried unchanged.
        std::uint64_t TimeStamp = 0;
        // Bytes carried unchanged.
        EString ExtraInformation;

        bool IsDirectory() const { return Attribute & HKOMA_ATTRIBUTE_DIRECTORY; }
    };

    // One element of a listing: a name and its entry.
    class EFileName : public QORObject {
    public:
        EString Name;
        EFileEntry Entry;
    };

    // A listing kept sorted by name, ignoring ASCII case: the directories in memory and the
    // lists callers build to declare a directory's entries for writing.
    class EFileEntryList : public EObjArray<EFileName> {
    public:
        // The entry of that name, or null.
        EFileEntry* FindEntry(const char* name) const;
        // A new entry (size and offset 0) at its sorted place, before one of an equal name;
        // null when memory is exhausted.
        EFileEntry* AddEntry(const char* name, std::uint32_t attribute, std::uint32_t encoding,
                             const std::uint64_t* timeStamp = nullptr);
        // Copies of every entry of `list`, each replacing one of an equal name; 0 or 1.
        QORRESULT AddEntries(const EFileEntryList& list);
        // Takes `element` in at its sorted place, or deletes it when memory is exhausted.
        bool Insert(EFileName* element);

    protected:
        // The first index whose name does not sort before `name`.
        unsigned LowerBound(const char* name) const;
    };
    using EFileEntryArray = EFileEntryList;

    class EDirectory : public EFileEntryList {
    public:
        EString Name;
        EDirectory* Enclosing = nullptr;
        bool Writing = false;
    };

    HKOMAArchive() = default;
    ~HKOMAArchive() override;

    QOR_DECLARE_CLASS(HKOMAArchive, LBTFile)

    // With a file whose mode has the create bit and a list: a new archive whose root holds
    // those entries. Otherwise the archive in the file is read. 0, or 1.
    QORRESULT Open(QORFileObject* file, const EFileEntryList* entries);
    // Closes an open entry, writes every directory being written, closes the container.
    void Close();

    // Enters a sub-directory of the current one: writing it with `entries`, or reading it
    // without. 0, or 1.
    QORRESULT DescendDirectory(const char* name, const EFileEntryList* entries);
    // Back to the enclosing directory, writing this one first when it is being written.
    // 1 at the root, which has none.
    QORRESULT AscendDirectory();
    // A backslash-separated path from the root: the levels it shares with the current
    // directory are kept. 0, or 1.
    QORRESULT ChangeDirectory(const char* path);

    // Opens a file entry of the current directory: writing it when the directory is being
    // written, else reading it, with `key` for the scrambled encodings (null: the default
    // key). A read with `stream` 0 decodes the whole entry at once and checks it; with 1
    // the entry is decoded as it is read and checked by AscendFile. 0, 1, or OnProgress's
    // non-zero answer.
    QORRESULT DescendFile(const char* name, const char* key, int stream);
    // Closes the open entry: a written one gets its size, a streamed one is checked. 0, or
    // 1 when the check value differs or the entry could not be written whole.
    QORRESULT AscendFile();
    // DescendFile of the path's last component in the directory the rest names.
    QORRESULT OpenFile(const char* path, const char* key, int stream);

    QORRESULT WriteDirEntry();
    QORRESULT ReadDirEntry();

    // The current directory, or null when closed.
    EDirectory* GetCurrentDirectory() const { return directory_; }
    // The entry open now, or null.
    const EFileEntry* GetOpenEntry() const { return entry_; }

    QORFileObject* Duplicate() override;
    unsigned Read(void* buffer, unsigned bytes) override;
    unsigned Write(const void* data, unsigned bytes) override;
    unsigned GetLength() override;
    unsigned Seek(int offset, int method) override;
    unsigned GetPosition() override;
    std::uint64_t GetLargeLength() override;
    std::uint64_t SeekLarge(std::int64_t offset, int method) override;
    std::uint64_t GetLargePosition() override;
    // A reader of an entry's stored bytes, named in the current directory; null when
    // there is none.
    QORFileObject* OpenRelativeFile(const char16_t* path, int mode) override;

    // Called after each step of a whole read; a non-zero answer ends it with that value.
    virtual QORRESULT OnProgress(std::uint64_t done, std::uint64_t size);

private:
    class RecordReader;

    bool EntryOpen() const { return entry_ != nullptr; }
    bool Coded() const {
        return modelDecoder_ || scrambleDecoder_ || modelEncoder_ || scrambleEncoder_;
    }
    void PushDirectory(EDirectory* directory);
    void PopDirectory();
    unsigned Depth() const;
    QORRESULT StartWriting(EFileEntry* entry, const char* key);
    QORRESULT StartReading(EFileEntry* entry, const char* key, int stream);
    bool MakeDecoders(std::uint32_t encoding, const char* key);
    QORRESULT ReadWhole(EFileEntry* entry);
    QORRESULT FinishWriting();
    QORRESULT FinishReading();
    // The stored check value at the end of the innermost record, against the running one.
    bool CheckMatches();
    unsigned DecodeEntryBytes(void* buffer, unsigned bytes);
    void Fold(const void* bytes, unsigned count);
    void DropCoders();
    QORRESULT AbandonEntry(QORRESULT result);
    QORRESULT RewriteDirectory();
    bool ReadEntry(class ByteReader& in, EDirectory* directory);

    EDirectory* directory_ = nullptr;
    EDirectory* root_ = nullptr;
    EFileEntry* entry_ = nullptr;
    bool entryWriting_ = false;
    HKOMADecodeContext* modelDecoder_ = nullptr;
    HKOMADecodeContext* scrambleDecoder_ = nullptr;
    RecordReader* recordReader_ = nullptr;
    EMemoryFile* wholeCopy_ = nullptr;
    HKOMAEncodeContext* modelEncoder_ = nullptr;
    HKOMAEncodeContext* scrambleEncoder_ = nullptr;
    std::uint64_t plainCount_ = 0;
    std::uint8_t check_[4] = {};
};
