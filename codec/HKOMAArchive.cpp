// The archive. Its listings are outside input: counts and lengths are bounded by what
// remains of the "DirEntry" record before anything is allocated, every offset leads only to
// a record inside the directory's own one, and names are only ever looked up.
#include "codec/HKOMAArchive.h"

#include "codec/ByteReader.h"

#include <algorithm>
#include <cstring>

namespace {

// Eight characters with no closing zero, so the identifier is compared with memcmp over sizeof and
// never as a string.
constexpr char kDirEntry[8] = {'D', 'i', 'r', 'E', 'n', 't', 'r', 'y'};
constexpr char kFileData[8] = {'f', 'i', 'l', 'e', 'd', 'a', 't', 'a'};

// What the coders buffer: writing in 16 KB, reading in 64 KB; whole reads in 16 KB steps.
constexpr unsigned kEncodeBuffer = 0x4000;
constexpr unsigned kDecodeBuffer = 0x10000;
constexpr unsigned kWholeReadStep = 0x4000;
// A whole read's memory starts at the entry's size up to this, then grows as it decodes.
constexpr std::uint64_t kFirstWholeRoom = 1u << 20;

// Tied to the size of check_ and to the & 3 in Fold: the three have to change together.
constexpr unsigned kCheckBytes = 4;
// Texts are held with int lengths.
constexpr std::uint32_t kLongestText = 0x7FFFFFFF;
// Size, attribute, encoding, offset, time stamp and the two lengths.
constexpr std::uint64_t kFixedEntryBytes = 8 + 4 + 4 + 8 + 8 + 4 + 4;

// The table doubles as the list of encodings the archive accepts: DescendFile refuses an entry
// whose encoding has no row here.
struct EncodingName {
    std::uint32_t encoding;
    const char* name;
};

constexpr EncodingName kEncodings[] = {
    {HKOMA_ENCODING_RAW, "raw"},
    {HKOMA_ENCODING_CODE, "hkoma_code"},
    {HKOMA_ENCODING_BSHF_CRYPT, "bshf_crypt"},
    {HKOMA_ENCODING_CRYPT, "hkoma_crypt"},
};

// Modelled and Scrambled are asked separately because one encoding can need both layers:
// "hkoma_crypt" answers true to each and gets two coders in a chain, "hkoma_code" and "bshf_crypt"
// get one, and "raw" gets none.
bool Modelled(std::uint32_t encoding) {
    return encoding == HKOMA_ENCODING_CODE || encoding == HKOMA_ENCODING_CRYPT;
}

bool Scrambled(std::uint32_t encoding) {
    return encoding == HKOMA_ENCODING_BSHF_CRYPT || encoding == HKOMA_ENCODING_CRYPT;
}

} // namespace

const char* HKOMAGetEncodingName(std::uint32_t encoding) {
    for (const EncodingName& row : kEncodings)
        if (row.encoding == encoding)
            return row.name;
    return nullptr;
}

// The innermost record as the decoders' input: they never read past the entry's record.
class HKOMAArchive::RecordReader : public QORFileObject {
public:
    explicit RecordReader(HKOMAArchive* archive) : archive_(archive) {}
    QORFileObject* Duplicate() override { return nullptr; }
    // The qualified call matters: the archive's own Read would hand the request back to the
    // decoder that is asking for input.
    unsigned Read(void* buffer, unsigned bytes) override {
        return archive_->LBTFile::Read(buffer, bytes);
    }
    unsigned Write(const void*, unsigned) override { return 0; }
    unsigned GetLength() override { return 0; }
    unsigned Seek(int, int) override { return 0; }
    unsigned GetPosition() override { return 0; }

private:
    HKOMAArchive* archive_;
};

// Binary search over the half-open range from low to high. With "a", "c", "e" and the name "d",
// middle 1 moves low to 2, middle 2 moves high to 2, and the answer is 2. The answer equals
// GetCount() when every name sorts before `name`, so callers test what GetAt gives before using
// it.
unsigned HKOMAArchive::EFileEntryList::LowerBound(const char* name) const {
    unsigned low = 0, high = GetCount();
    while (low < high) {
        const unsigned middle = low + (high - low) / 2;
        if (GetAt(middle)->Name.CompareNoCase(name) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// The pointer leads into the list's own element, so it holds only while that element stays in the
// list.
HKOMAArchive::EFileEntry* HKOMAArchive::EFileEntryList::FindEntry(const char* name) const {
    if (!name)
        return nullptr;
    const unsigned at = LowerBound(name);
    EFileName* element = GetAt(at);
    return element && element->Name.CompareNoCase(name) == 0 ? &element->Entry : nullptr;
}

// Owns `element` from the call on, whatever the outcome: after false it is already deleted and the
// caller must not touch it. A name equal to the last one is not "less", so it takes the search
// path and lands before its equal.
bool HKOMAArchive::EFileEntryList::Insert(EFileName* element) {
    const unsigned count = GetCount();
    // Listings come sorted: appending is the common case.
    const bool last =
        count == 0 || GetAt(count - 1)->Name.CompareNoCase(element->Name.GetBuffer()) < 0;
    const int result =
        last ? Add(element) : InsertAt(LowerBound(element->Name.GetBuffer()), element);
    // The two calls report differently: Add gives a negative number on failure, while InsertAt
    // gives 0 only on success.
    if (result < 0 || (!last && result != 0)) {
        delete element;
        return false;
    }
    return true;
}

HKOMAArchive::EFileEntry* HKOMAArchive::EFileEntryList::AddEntry(const char* name,
                                                                 std::uint32_t attribute,
                                                                 std::uint32_t encoding,
                                                                 const std::uint64_t* timeStamp) {
    auto* element = new EFileName;
    if (!element)
        return nullptr;
    element->Name = name ? name : "";
    element->Entry.Attribute = attribute;
    element->Entry.Encoding = encoding;
    element->Entry.TimeStamp = timeStamp ? *timeStamp : 0;
    return Insert(element) ? &element->Entry : nullptr;
}

QORRESULT HKOMAArchive::EFileEntryList::AddEntries(const EFileEntryList& list) {
    for (unsigned i = 0; i < list.GetCount(); ++i) {
        const EFileName* source = list.GetAt(i);
        auto* element = new EFileName;
        if (!element)
            return QOR_FAILURE;
        element->Name = source->Name;
        element->Entry = source->Entry;
        // The length is passed along because these are carried bytes, which may hold zeros, and
        // not text that ends at the first one.
        element->Entry.ExtraInformation = EString(source->Entry.ExtraInformation.GetBuffer(),
                                                  int(source->Entry.ExtraInformation.GetLength()));
        // The old entry goes before the new one is inserted, so a name stays single; if `list`
        // itself holds equal names, the later one wins.
        const unsigned at = LowerBound(element->Name.GetBuffer());
        if (GetAt(at) && GetAt(at)->Name.CompareNoCase(element->Name.GetBuffer()) == 0)
            DeleteAt(at);
        if (!Insert(element))
            return QOR_FAILURE;
    }
    return QOR_SUCCESS;
}

HKOMAArchive::~HKOMAArchive() {
    Close();
}

// The open directories form a stack linked through Enclosing, and the archive owns each one from
// here until PopDirectory deletes it.
void HKOMAArchive::PushDirectory(EDirectory* directory) {
    directory->Enclosing = directory_;
    directory_ = directory;
}

void HKOMAArchive::PopDirectory() {
    EDirectory* directory = directory_;
    directory_ = directory->Enclosing;
    // root_ is cleared with the directory it points at, so that Depth and AscendDirectory do not
    // compare against a deleted one.
    if (directory == root_)
        root_ = nullptr;
    delete directory;
}

QORRESULT HKOMAArchive::Open(QORFileObject* file, const EFileEntryList* entries) {
    Close();
    if (!file)
        return QOR_FAILURE;
    if ((file->GetAttributes() & QOR_FILE_CREATE) && entries) {
        LBTFileHeader header;
        SetFileHeader(&header, LBT_FILE_TYPE_ARCHIVE, nullptr);
        if (LBTFile::Open(file, &header) != QOR_SUCCESS)
            return QOR_FAILURE;
        auto* root = new EDirectory;
        if (!root) {
            Close();
            return QOR_FAILURE;
        }
        // Marks the listing for a second writing when the directory is left, since the sizes and
        // offsets become known only as the entries are written.
        root->Writing = true;
        PushDirectory(root);
        root_ = root;
        // This first writing takes up the listing's space at the front, and the entries' records
        // follow it. RewriteDirectory later fills the same space with the final values.
        if (root->AddEntries(*entries) != QOR_SUCCESS || WriteDirEntry() != QOR_SUCCESS) {
            Close();
            return QOR_FAILURE;
        }
        return QOR_SUCCESS;
    }
    if (LBTFile::Open(file, nullptr) != QOR_SUCCESS)
        return QOR_FAILURE;
    // The base below the root is never entered or left.
    auto* base = new EDirectory;
    if (!base) {
        Close();
        return QOR_FAILURE;
    }
    // ReadDirEntry pushes the listing it reads on top of this one, so the directory that is
    // current afterwards is the root.
    PushDirectory(base);
    if (ReadDirEntry() != QOR_SUCCESS) {
        Close();
        return QOR_FAILURE;
    }
    root_ = directory_;
    return QOR_SUCCESS;
}

// Expects the directory's own record to be the innermost one, with no entry open, because the
// listing is the first thing in it. The size stays the same only while the directory keeps the
// same entries, names and extra bytes; a longer listing would run over the records behind it.
QORRESULT HKOMAArchive::RewriteDirectory() {
    // Same size as before: sizes and offsets are fixed-width fields.
    if (LBTFile::SeekLarge(0, QOR_SEEK_BEGIN) != 0)
        return QOR_FAILURE;
    return WriteDirEntry();
}

// Works from the inside out: the open entry first, then each directory up to the outermost. A
// directory is rewritten before its record is left, because the rewrite seeks within that record.
// The last directory popped has no "filedata" record around it, hence no ascent after it.
void HKOMAArchive::Close() {
    if (EntryOpen())
        AscendFile();
    while (directory_) {
        if (directory_->Writing && RewriteDirectory() != QOR_SUCCESS) {
            // The listing could not be written: what is left is dropped.
            while (directory_)
                PopDirectory();
            break;
        }
        PopDirectory();
        if (directory_)
            LBTFile::AscendRecord();
    }
    LBTFile::Close();
}

QORRESULT HKOMAArchive::WriteDirEntry() {
    if (!directory_ || LBTFile::DescendRecord(kDirEntry) != QOR_SUCCESS)
        return QOR_FAILURE;
    bool written = true;
    // After the first short write the remaining ones are skipped, yet the code still runs on to
    // AscendRecord, so the nesting of records is restored on failure too.
    const auto put = [&](const void* data, unsigned bytes) {
        written = written && LBTFile::Write(data, bytes) == bytes;
    };
    const std::uint32_t count = directory_->GetCount();
    // Fields go out as they lie in memory and ReadEntry takes them as little-endian, so the two
    // agree on a little-endian machine.
    put(&count, 4);
    for (unsigned i = 0; i < count; ++i) {
        const EFileName* element = directory_->GetAt(i);
        const EFileEntry& entry = element->Entry;
        const std::uint32_t extraLength = entry.ExtraInformation.GetLength();
        // The closing zero is counted and stored. An entry named "ab" without extra information
        // takes 40 fixed bytes plus 3, and an empty name still takes one byte.
        const std::uint32_t nameLength = element->Name.GetLength() + 1;
        put(&entry.Size, 8);
        put(&entry.Attribute, 4);
        put(&entry.Encoding, 4);
        put(&entry.Offset, 8);
        put(&entry.TimeStamp, 8);
        put(&extraLength, 4);
        if (extraLength)
            put(entry.ExtraInformation.GetBuffer(), extraLength);
        put(&nameLength, 4);
        put(element->Name.GetBuffer() ? element->Name.GetBuffer() : "", nameLength);
    }
    const QORRESULT ascended = LBTFile::AscendRecord();
    return written && ascended == QOR_SUCCESS ? QOR_SUCCESS : QOR_FAILURE;
}

bool HKOMAArchive::ReadEntry(ByteReader& in, EDirectory* directory) {
    auto* element = new EFileName;
    if (!element)
        return false;
    EFileEntry& entry = element->Entry;
    std::uint32_t length = 0;
    // The order of the reads is the order of the fields in the record, and the first failure stops
    // the chain. The length is compared with what remains before SetLength asks for memory; the
    // same variable then serves for the name.
    bool ok = in.U64LE(&entry.Size) && in.U32LE(&entry.Attribute) && in.U32LE(&entry.Encoding) &&
              in.U64LE(&entry.Offset) && in.U64LE(&entry.TimeStamp) && in.U32LE(&length) &&
              length <= in.Remaining() && length <= kLongestText;
    if (ok && length) {
        entry.ExtraInformation.SetLength(int(length));
        // SetLength's outcome shows in the length it leaves: a text that did not get its room is
        // refused before anything is read into it.
        ok = entry.ExtraInformation.GetLength() == length &&
             in.Read(entry.ExtraInformation.GetBuffer(), length);
    }
    ok = ok && in.U32LE(&length) && length <= in.Remaining() && length <= kLongestText;
    if (ok && length) {
        // The raw bytes go into a temporary first, since the stored length includes the closing
        // zero: the three bytes of "ab" and its zero become a name of length 2.
        EString name;
        name.SetLength(int(length));
        ok = name.GetLength() == length && in.Read(name.GetBuffer(), length);
        // The name ends at its first zero byte.
        if (ok)
            element->Name = EString(name.GetBuffer(), int(strnlen(name.GetBuffer(), length)));
    }
    if (!ok) {
        delete element;
        return false;
    }
    // No delete on failure here, as Insert has done it. Insert also sorts, so a listing stored in
    // another order can still be searched.
    return directory->Insert(element);
}

QORRESULT HKOMAArchive::ReadDirEntry() {
    if (LBTFile::DescendRecord(nullptr) != QOR_SUCCESS)
        return QOR_FAILURE;
    auto* directory = new EDirectory;
    const std::uint8_t* identifier = GetRecordIdentifier();
    bool ok = directory && std::memcmp(identifier, kDirEntry, sizeof kDirEntry) == 0;
    // The reader is limited to the length of the record just entered. The archive is its own
    // source here, which works because no entry is open and Read then passes straight to LBTFile.
    ByteReader in(this, LBTFile::GetLargeLength(), 0);
    // The bound divides what is left after the count itself: 100 bytes leave room for at most 2
    // entries of 40 fixed bytes, so a count of 3 is refused before any entry is read.
    std::uint32_t count = 0;
    // Every entry takes at least its fixed fields: a count beyond that is no listing.
    ok = ok && in.U32LE(&count) && count <= in.Remaining() / kFixedEntryBytes;
    for (std::uint32_t i = 0; ok && i < count; ++i)
        ok = ReadEntry(in, directory);
    // Left on success as well as on failure: entry offsets count within the record around the
    // listing, so that one has to be innermost again.
    LBTFile::AscendRecord();
    if (!ok) {
        delete directory;
        return QOR_FAILURE;
    }
    PushDirectory(directory);
    return QOR_SUCCESS;
}

unsigned HKOMAArchive::Depth() const {
    unsigned depth = 0;
    for (const EDirectory* d = directory_; d && d != root_; d = d->Enclosing)
        ++depth;
    return depth;
}

QORRESULT HKOMAArchive::DescendDirectory(const char* name, const EFileEntryList* entries) {
    // An open entry's record lies inside the directory's, and both the new record and the offsets
    // below need the directory's to be innermost.
    if (EntryOpen())
        AscendFile();
    EFileEntry* entry = directory_ ? directory_->FindEntry(name) : nullptr;
    if (!entry || !entry->IsDirectory())
        return QOR_FAILURE;
    if (entries) {
        if (!directory_->Writing)
            return QOR_FAILURE;
        // Taken before DescendRecord moves the position, so it names the start of the record,
        // which is where a reader seeks and descends. It reaches the container when the enclosing
        // listing is rewritten.
        entry->Offset = LBTFile::GetLargePosition();
        if (LBTFile::DescendRecord(kFileData) != QOR_SUCCESS)
            return QOR_FAILURE;
        auto* directory = new EDirectory;
        if (!directory) {
            LBTFile::AscendRecord();
            return QOR_FAILURE;
        }
        directory->Name = name;
        directory->Writing = true;
        PushDirectory(directory);
        // On failure the directory is popped without a rewrite and its record is left, so the
        // enclosing directory is current again in both senses.
        if (directory->AddEntries(*entries) != QOR_SUCCESS || WriteDirEntry() != QOR_SUCCESS) {
            PopDirectory();
            LBTFile::AscendRecord();
            return QOR_FAILURE;
        }
        return QOR_SUCCESS;
    }
    // SeekLarge answers the position it reached, so an offset that cannot be reached shows as a
    // difference and the entry is refused.
    if (LBTFile::SeekLarge(std::int64_t(entry->Offset), QOR_SEEK_BEGIN) != entry->Offset ||
        LBTFile::DescendRecord(nullptr) != QOR_SUCCESS)
        return QOR_FAILURE;
    if (ReadDirEntry() != QOR_SUCCESS) {
        LBTFile::AscendRecord();
        return QOR_FAILURE;
    }
    directory_->Name = name;
    return QOR_SUCCESS;
}

QORRESULT HKOMAArchive::AscendDirectory() {
    if (EntryOpen())
        AscendFile();
    if (!directory_)
        return QOR_SUCCESS;
    // The root has no enclosing directory to go back to.
    if (directory_ == root_)
        return QOR_FAILURE;
    // Rewriting needs this directory still current and its record still open. The pop and the
    // ascent follow even if it fails, so that the list of directories and the nesting of records
    // stay in step.
    QORRESULT result = directory_->Writing ? RewriteDirectory() : QOR_SUCCESS;
    PopDirectory();
    if (LBTFile::AscendRecord() != QOR_SUCCESS)
        result = QOR_FAILURE;
    return result;
}

// Leaves only the levels that differ. From a\b\c to "a\x\" the components are "a", "x" and an
// empty one: one level is kept, two are left, "x" is entered and the empty one is skipped. An
// empty path therefore leads to the root.
QORRESULT HKOMAArchive::ChangeDirectory(const char* path) {
    if (EntryOpen())
        AscendFile();
    if (!directory_)
        return QOR_FAILURE;
    EString rest(path ? path : "");
    // The names of the levels below the root, from the top of the tree down.
    const unsigned depth = Depth();
    EObjArray<EString> levels;
    // The walk goes from the current directory upward, so inserting at the front turns the names
    // into top-down order.
    for (const EDirectory* d = directory_; d != root_; d = d->Enclosing)
        if (levels.InsertAt(0, new EString(d->Name)) != 0)
            return QOR_FAILURE;
    EObjArray<EString> components;
    for (int start = 0;;) {
        const int end = rest.Find('\\', start);
        if (components.Add(new EString(rest.Middle(start, end < 0 ? -1 : end - start))) < 0)
            return QOR_FAILURE;
        if (end < 0)
            break;
        start = end + 1;
    }
    unsigned kept = 0;
    while (kept < depth && kept < components.GetCount() &&
           levels.GetAt(kept)->CompareNoCase(components.GetAt(kept)->GetBuffer()) == 0)
        ++kept;
    // Each level left while writing has its listing rewritten by AscendDirectory.
    for (unsigned d = depth; d > kept; --d)
        AscendDirectory();
    // Levels are entered for reading only, as no entries are passed. When one is missing, the
    // archive stays in the last directory it could enter.
    for (unsigned i = kept; i < components.GetCount(); ++i)
        if (components.GetAt(i)->GetLength() &&
            DescendDirectory(components.GetAt(i)->GetBuffer(), nullptr) != QOR_SUCCESS)
            return QOR_FAILURE;
    return QOR_SUCCESS;
}

QORRESULT HKOMAArchive::OpenFile(const char* path, const char* key, int stream) {
    const EString whole(path ? path : "");
    const EString directory = whole.GetFileDirectoryPart();
    if (ChangeDirectory(directory.GetBuffer()) != QOR_SUCCESS)
        return QOR_FAILURE;
    // Relies on the directory part being the front of `path` with its last separator: for
    // "a\b.txt" it is "a\", two characters, and the name starts at "b.txt".
    const char* name = (path ? path : "") + directory.GetLength();
    return DescendFile(name, key, stream);
}

// XORs the byte at plain position p into check_[p & 3]. Because plainCount_ carries the position
// across calls, the result does not depend on how the data is cut: the bytes 1, 2, 3, 4, 5 give 4,
// 2, 3, 4 in one call or in several. plainCount_ also serves as the coded entry's position and,
// when writing, its final size.
void HKOMAArchive::Fold(const void* bytes, unsigned count) {
    const auto* data = static_cast<const std::uint8_t*>(bytes);
    for (unsigned i = 0; i < count; ++i)
        check_[(plainCount_ + i) & 3] ^= data[i];
    plainCount_ += count;
}

// Users go before what they use: a model coder may be attached to the scramble coder, and a
// decoder reads through recordReader_. The pointers are cleared because Coded, Read and Write
// choose their path by them.
void HKOMAArchive::DropCoders() {
    delete modelDecoder_;
    delete scrambleDecoder_;
    delete recordReader_;
    delete modelEncoder_;
    delete scrambleEncoder_;
    modelDecoder_ = scrambleDecoder_ = nullptr;
    recordReader_ = nullptr;
    modelEncoder_ = scrambleEncoder_ = nullptr;
}

// For failures after the entry's record was entered: it undoes the half-made opening, leaves that
// record and hands `result` back, so callers can return it directly.
QORRESULT HKOMAArchive::AbandonEntry(QORRESULT result) {
    DropCoders();
    delete wholeCopy_;
    wholeCopy_ = nullptr;
    entry_ = nullptr;
    LBTFile::AscendRecord();
    return result;
}

QORRESULT HKOMAArchive::DescendFile(const char* name, const char* key, int stream) {
    if (EntryOpen())
        AscendFile();
    EFileEntry* entry = directory_ ? directory_->FindEntry(name) : nullptr;
    if (!entry || entry->IsDirectory() || !HKOMAGetEncodingName(entry->Encoding))
        return QOR_FAILURE;
    // The count and the check start afresh for each entry, before any coder can pass bytes to
    // Fold.
    plainCount_ = 0;
    std::memset(check_, 0, sizeof check_);
    return directory_->Writing ? StartWriting(entry, key) : StartReading(entry, key, stream);
}

QORRESULT HKOMAArchive::StartWriting(EFileEntry* entry, const char* key) {
    entry->Offset = LBTFile::GetLargePosition();
    if (LBTFile::DescendRecord(kFileData) != QOR_SUCCESS)
        return QOR_FAILURE;
    entry_ = entry;
    entryWriting_ = true;
    const std::uint32_t encoding = entry->Encoding;
    // The scramble encoder is made first because the model encoder is attached to it: plain bytes
    // go through the model, then the scramble, then to the file.
    if (Scrambled(encoding)) {
        scrambleEncoder_ = new HKOMAEncodeContext(kEncodeBuffer);
        if (!scrambleEncoder_)
            return AbandonEntry(QOR_FAILURE);
        // The encoders write to the underlying file and not to the archive, whose Write would send
        // their output back into them.
        scrambleEncoder_->AttachOutputFile(GetFile());
        if (scrambleEncoder_->PrepareToEncodeBSHFCode(key) != QOR_SUCCESS)
            return AbandonEntry(QOR_FAILURE);
    }
    if (Modelled(encoding)) {
        modelEncoder_ = new HKOMAEncodeContext(kEncodeBuffer);
        if (!modelEncoder_)
            return AbandonEntry(QOR_FAILURE);
        if (scrambleEncoder_)
            modelEncoder_->AttachOutputContext(scrambleEncoder_);
        else
            modelEncoder_->AttachOutputFile(GetFile());
        if (modelEncoder_->PrepareToEncodeHKOMACode(HKOMA_SEARCH_COPIES) != QOR_SUCCESS)
            return AbandonEntry(QOR_FAILURE);
    }
    return QOR_SUCCESS;
}

// The reverse chain: stored bytes come from the record through the scramble decoder into the model
// decoder. On failure the parts made so far stay in the members, and the caller's AbandonEntry
// deletes them.
bool HKOMAArchive::MakeDecoders(std::uint32_t encoding, const char* key) {
    recordReader_ = new RecordReader(this);
    if (!recordReader_)
        return false;
    if (Scrambled(encoding)) {
        scrambleDecoder_ = new HKOMADecodeContext(kDecodeBuffer);
        if (!scrambleDecoder_)
            return false;
        scrambleDecoder_->AttachInputFile(recordReader_);
        if (scrambleDecoder_->PrepareToDecodeBSHFCode(key) != QOR_SUCCESS)
            return false;
    }
    if (Modelled(encoding)) {
        modelDecoder_ = new HKOMADecodeContext(kDecodeBuffer);
        if (!modelDecoder_)
            return false;
        if (scrambleDecoder_)
            modelDecoder_->AttachInputContext(scrambleDecoder_);
        else
            modelDecoder_->AttachInputFile(recordReader_);
        // Prepared last: it reads its first bits at once.
        if (modelDecoder_->PrepareToDecodeHKOMACode() != QOR_SUCCESS)
            return false;
    }
    return true;
}

QORRESULT HKOMAArchive::StartReading(EFileEntry* entry, const char* key, int stream) {
    if (LBTFile::SeekLarge(std::int64_t(entry->Offset), QOR_SEEK_BEGIN) != entry->Offset ||
        LBTFile::DescendRecord(nullptr) != QOR_SUCCESS)
        return QOR_FAILURE;
    entry_ = entry;
    entryWriting_ = false;
    // A raw entry gets no decoder, so Read goes straight to the record and closing it compares no
    // check value.
    if (entry->Encoding == HKOMA_ENCODING_RAW)
        return QOR_SUCCESS;
    if (!MakeDecoders(entry->Encoding, key))
        return AbandonEntry(QOR_FAILURE);
    return stream ? QOR_SUCCESS : ReadWhole(entry);
}

unsigned HKOMAArchive::DecodeEntryBytes(void* buffer, unsigned bytes) {
    // The last decoder of the chain is the one to ask; the model decoder draws on the scramble
    // decoder by itself when both exist.
    HKOMADecodeContext* decoder = modelDecoder_ ? modelDecoder_ : scrambleDecoder_;
    return decoder ? decoder->DecodeSymbolBytes(buffer, bytes) : 0;
}

QORRESULT HKOMAArchive::ReadWhole(EFileEntry* entry) {
    const std::uint64_t size = entry->Size;
    wholeCopy_ = new EMemoryFile;
    if (size > HKOMA_MOST_WHOLE_READ || !wholeCopy_ ||
        wholeCopy_->Create(unsigned(std::min(size, kFirstWholeRoom))) != QOR_SUCCESS)
        return AbandonEntry(QOR_FAILURE);
    std::uint8_t step[kWholeReadStep];
    for (std::uint64_t done = 0; done < size;) {
        // The last step takes what is left: 40000 bytes decode as 16384, 16384 and 7232.
        const auto want = unsigned(std::min<std::uint64_t>(kWholeReadStep, size - done));
        if (DecodeEntryBytes(step, want) != want || wholeCopy_->Write(step, want) != want)
            return AbandonEntry(QOR_FAILURE);
        Fold(step, want);
        done += want;
        if (const QORRESULT answer = OnProgress(done, size))
            return AbandonEntry(answer);
    }
    // CheckMatches seeks in the record the decoders read from, so they are finished with first.
    // With them gone, FinishReading does not compare the check a second time.
    DropCoders();
    if (!CheckMatches())
        return AbandonEntry(QOR_FAILURE);
    // Writing left the position at the end, and the caller reads from the start.
    wholeCopy_->Seek(0, QOR_SEEK_BEGIN);
    return QOR_SUCCESS;
}

// The LBTFile calls are qualified because the archive's own versions answer for the entry's plain
// bytes, not for the stored record. The length test comes first so that the subtraction cannot
// wrap on a record shorter than the check.
bool HKOMAArchive::CheckMatches() {
    std::uint8_t stored[kCheckBytes];
    const std::uint64_t length = LBTFile::GetLargeLength();
    return length >= kCheckBytes &&
           LBTFile::SeekLarge(std::int64_t(length - kCheckBytes), QOR_SEEK_BEGIN) ==
               length - kCheckBytes &&
           LBTFile::Read(stored, kCheckBytes) == kCheckBytes &&
           std::memcmp(stored, check_, kCheckBytes) == 0;
}

QORRESULT HKOMAArchive::FinishWriting() {
    QORRESULT result = QOR_SUCCESS;
    // Remembered now, because DropCoders clears the pointers that tell a coded entry from a raw
    // one.
    const bool coded = modelEncoder_ || scrambleEncoder_;
    // The model's last bits go through the scramble before it completes its last block.
    if (modelEncoder_ && modelEncoder_->FinishHKOMACode() != QOR_SUCCESS)
        result = QOR_FAILURE;
    if (scrambleEncoder_ && scrambleEncoder_->FinishBSHFCode() != QOR_SUCCESS)
        result = QOR_FAILURE;
    DropCoders();
    if (coded) {
        // Written after both encoders have flushed and past them, so these are the last four bytes
        // of the record, uncoded, where CheckMatches looks for them.
        if (GetFile()->Write(check_, kCheckBytes) != kCheckBytes)
            result = QOR_FAILURE;
        entry_->Size = plainCount_;
    } else {
        // Brings the record's length up to what was written.
        LBTFile::SeekLarge(0, QOR_SEEK_CURRENT);
        entry_->Size = LBTFile::GetLargeLength();
    }
    return result;
}

QORRESULT HKOMAArchive::FinishReading() {
    // True only for a streamed entry, as a whole read has already dropped its decoders. The
    // running check covers just the bytes that were read, so a stream has to be read to its end
    // before closing for the comparison to mean anything.
    const bool streamed = modelDecoder_ || scrambleDecoder_;
    DropCoders();
    return streamed && !CheckMatches() ? QOR_FAILURE : QOR_SUCCESS;
}

QORRESULT HKOMAArchive::AscendFile() {
    if (!EntryOpen())
        return QOR_SUCCESS;
    // The coders' last bytes and the check belong inside the record, so finishing comes before the
    // ascent. The clean-up below runs whatever the result.
    QORRESULT result = entryWriting_ ? FinishWriting() : FinishReading();
    if (LBTFile::AscendRecord() != QOR_SUCCESS)
        result = QOR_FAILURE;
    delete wholeCopy_;
    wholeCopy_ = nullptr;
    entry_ = nullptr;
    entryWriting_ = false;
    return result;
}

unsigned HKOMAArchive::Read(void* buffer, unsigned bytes) {
    if (wholeCopy_)
        return wholeCopy_->Read(buffer, bytes);
    if (!EntryOpen() || (!entryWriting_ && entry_->Encoding == HKOMA_ENCODING_RAW))
        return LBTFile::Read(buffer, bytes);
    if (entryWriting_)
        return 0;
    // Stops at the entry's size, so that decoding does not run on into the check bytes: with Size
    // 10, 8 bytes read and 5 asked for, 2 are decoded. The inner min keeps the difference from
    // going below zero.
    const auto want = unsigned(
        std::min<std::uint64_t>(bytes, entry_->Size - std::min(entry_->Size, plainCount_)));
    const unsigned got = want ? DecodeEntryBytes(buffer, want) : 0;
    Fold(buffer, got);
    return got;
}

unsigned HKOMAArchive::Write(const void* data, unsigned bytes) {
    if (!EntryOpen() || !entryWriting_)
        return 0;
    HKOMAEncodeContext* encoder = modelEncoder_ ? modelEncoder_ : scrambleEncoder_;
    // Raw bytes are not folded, since a raw entry stores no check value.
    if (!encoder)
        return LBTFile::Write(data, bytes);
    // Only what the encoder accepted is folded, so the check and the size match what was stored
    // even after a short write.
    const unsigned taken = encoder->EncodeSymbolBytes(data, bytes);
    Fold(data, taken);
    return taken;
}

std::uint64_t HKOMAArchive::GetLargeLength() {
    if (wholeCopy_)
        return wholeCopy_->GetLength();
    if (!EntryOpen())
        return LBTFile::GetLargeLength();
    if (!entryWriting_)
        return entry_->Size;
    if (Coded())
        return plainCount_;
    // While a raw entry is being written the record's length can lag behind the position, so the
    // larger of the two is the length so far.
    return std::max(LBTFile::GetLargeLength(), LBTFile::GetLargePosition());
}

std::uint64_t HKOMAArchive::GetLargePosition() {
    if (wholeCopy_)
        return wholeCopy_->GetPosition();
    return EntryOpen() && Coded() ? plainCount_ : LBTFile::GetLargePosition();
}

std::uint64_t HKOMAArchive::SeekLarge(std::int64_t offset, int method) {
    if (wholeCopy_)
        return wholeCopy_->SeekLarge(offset, method);
    // A coded stream cannot be repositioned.
    if (EntryOpen() && Coded())
        return plainCount_;
    return LBTFile::SeekLarge(offset, method);
}

// Gives the low 32 bits only; beyond 4 GB callers need GetLargeLength, and likewise the large
// forms of Seek and GetPosition.
unsigned HKOMAArchive::GetLength() {
    return unsigned(GetLargeLength());
}

unsigned HKOMAArchive::Seek(int offset, int method) {
    return unsigned(SeekLarge(offset, method));
}

unsigned HKOMAArchive::GetPosition() {
    return unsigned(GetLargePosition());
}

QORFileObject* HKOMAArchive::Duplicate() {
    return wholeCopy_ ? wholeCopy_->Duplicate() : LBTFile::Duplicate();
}

// The reader is a separate object which the caller owns, so the archive's position and open entry
// stay as they are. It gives the bytes as stored, still coded and with the check at the end for
// the coded encodings.
QORFileObject* HKOMAArchive::OpenRelativeFile(const char16_t* path, int) {
    if (!directory_ || !path)
        return nullptr;
    const EString name(path);
    const EFileEntry* entry = directory_->FindEntry(name.GetBuffer());
    if (!entry)
        return nullptr;
    auto* copy = static_cast<LBTFile*>(LBTFile::Duplicate());
    if (!copy)
        return nullptr;
    // The duplicate stands in the open entry's record, while the offset counts within the
    // directory's, so it first goes up one level.
    if (EntryOpen())
        copy->AscendRecord();
    if (copy->SeekLarge(std::int64_t(entry->Offset), QOR_SEEK_BEGIN) != entry->Offset ||
        copy->DescendRecord(nullptr) != QOR_SUCCESS) {
        delete copy;
        return nullptr;
    }
    return copy;
}

// The default lets a whole read run to its end; an override stops it by returning non-zero, which
// DescendFile then passes on.
QORRESULT HKOMAArchive::OnProgress(std::uint64_t, std::uint64_t) {
    return QOR_SUCCESS;
}
