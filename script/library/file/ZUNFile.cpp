// The File object: its stack of file objects, opening and closing, archives, positions,
// and how it behaves as an operand, when copied, saved and loaded.
#include "script/library/file/ZUNFile.h"

#include "codec/HKOMAArchive.h"
#include "host/files.h"
#include "runtime/EMemoryFile.h"
#include "runtime/ERawFile.h"
#include "runtime/EStreamBuffer.h"
#include "script/library/ZUNLibraryBinding.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNValueSupport.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReference.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unordered_set>
#include <vector>

// Gives scripts an open file as a value, kept as a stack whose top, currentFile_, is what reads
// and writes reach. Two buffers sit between script and file: a block read ahead of the script, and
// held_, bytes written but not yet passed on. The script's position is therefore the file's own,
// plus the held bytes, minus the unread ones, and Settle empties both buffers before the file is
// used directly. Files with held bytes are listed in a process-wide set for an exit handler. As an
// operand the object stands for its position, and adding to it writes a line.
const char16_t* const ZUNFile::g_MemberNames[] = {
    u"Open",
    u"OpenURL",
    u"CreateMemoryFile",
    u"Close",
    u"OpenArchive",
    u"CloseArchive",
    u"OpenArchiveFile",
    u"CloseArchiveFile",
    u"GetCharacterEncoding",
    u"SetCharacterEncoding",
    u"IsEndOfFile",
    u"SetEndOfFile",
    u"GetCurrentDownloaded",
    u"GetDownloadingFileLength",
    u"IsFileDownloaded",
    u"IsFileDownloadFailed",
    u"CancelFileDownloading",
    u"GetLength",
    u"GetPosition",
    u"Seek",
    u"ReadText",
    u"WriteText",
    u"Read",
    u"Write",
    u"GetFileTime",
    u"LoadContextTitle",
    u"LoadObject",
    u"LoadContext",
    u"SaveThumbnailImage",
    u"SaveObject",
    u"SaveContext",
    u"DumpObject",
    u"DumpContext",
    u"IsExisting",
    u"Rename",
    u"FindFile",
    u"FindDirectory",
    u"FilterFilePath",
    nullptr,
};
ZUNStrTagArray* ZUNFile::g_MemberTable = nullptr;

namespace {

constexpr char kUndefinedUnary[] = "File 型の定義されていない単項演算子です。";
constexpr char kUndefinedOperator[] = "File 型の定義されていない演算子です。";
constexpr char kNoOperand[] = "File 型への演算オブジェクトが存在しません。";
constexpr char kUndefinedCompare[] = "File 型の定義されていない比較です。";
constexpr char kSaveFailed[] = "オブジェクトのシリアル化処理が定義されていません。";


// The most bytes a File holds back before it writes them.
constexpr unsigned kHeldBytes = 32768;

// Files holding written bytes back, written out at the process's exit.
struct HeldFiles {
    // Guards the set alone, not the buffers of the Files in it.
    std::mutex lock;
    // Borrowed pointers: Put enters a File when it holds its first bytes and Flush takes it out,
    // so a File must be flushed before it is destroyed.
    std::unordered_set<ZUNFile*> files;
};

HeldFiles& GetHeldFiles() {
    // Never destroyed: the exit handler may run after static destructors have begun.
    static HeldFiles* held = [] {
        auto* made = new HeldFiles;
        std::atexit([] {
            HeldFiles& all = GetHeldFiles();
            std::vector<ZUNFile*> files;
            {
                // The set is copied and the lock dropped before flushing, because Flush takes the
                // same non-recursive lock and erases from the set being walked.
                std::lock_guard guard(all.lock);
                files.assign(all.files.begin(), all.files.end());
            }
            for (ZUNFile* file : files)
                file->Flush();
        });
        return made;
    }();
    return *held;
}

} // namespace

const char* GetFileOrNameArgument(const EPtrArray* arguments, unsigned index, QORFileObject** file,
                                  EWideString* name) {
    // The File comes first: it also converts to a String, by reading a line.
    ZUNFile* given =
        DynamicCastToFile(ZUNContextCore::GetObjectArgument(arguments, index, u"File"));
    *file = given ? given->GetCurrentFile() : nullptr;
    // A null answer means success for both outcomes. *name is left untouched when a file was
    // found, so callers look at *file first.
    if (*file)
        return nullptr;
    return ZUNContextCore::GetStringArgument(name, arguments, index, nullptr);
}

ZUNObject* ZUNFile::Create(ZUNContext*) {
    return new ZUNFile;
}

ZUNFile::~ZUNFile() {
    // Closing also flushes, which takes this File out of the exit handler's set before its memory
    // goes.
    CloseAll();
}

const char16_t* ZUNFile::GetName() const {
    const char16_t* text = name_.text.GetBuffer();
    return text ? text : u"";
}

// The stack takes the object over; currentFile_ merely points at its top and must follow every
// change of the stack.
void ZUNFile::Push(QORFileObject* file) {
    fileStack_.Add(file);
    currentFile_ = file;
}

QORRESULT ZUNFile::OpenFile(const char16_t* name, int flags, ZUNContext* context) {
    // The old file goes first, so a failed open leaves the File closed and nameless. A name
    // pointing into this File's own name_ would not survive this call; Load passes a copy for that
    // reason.
    CloseAll();
    QORFileObject* opened = nullptr;
    if (name && *name) {
        if (context) {
            opened = context->OpenFile(name, flags);
        } else {
            auto* disk = new ERawFile;
            const EString narrow(name);
            if (disk->Open(narrow.GetBuffer() ? narrow.GetBuffer() : "", flags) == QOR_SUCCESS)
                opened = disk;
            else
                delete disk;
        }
    } else {
        auto* standard = new ERawFile;
        // The write flag decides: flags with both read and write attach standard output.
        const DWORD which = (flags & QOR_FILE_WRITE) ? STD_OUTPUT_HANDLE : STD_INPUT_HANDLE;
        if (standard->AttachDuplicateHandle(GetStdHandle(which), flags) == QOR_SUCCESS)
            opened = standard;
        else
            delete standard;
        // An empty name_ makes HoldsWrites false, so text for standard output goes out at once
        // instead of waiting in held_.
        name = u"";
    }
    if (!opened)
        return QOR_FAILURE;
    name_.text = name;
    Push(opened);
    openFlags = flags;
    return QOR_SUCCESS;
}

QORRESULT ZUNFile::OpenMemory(unsigned capacity) {
    CloseAll();
    auto* memory = new EMemoryFile;
    if (memory->Create(capacity) != QOR_SUCCESS) {
        delete memory;
        return QOR_FAILURE;
    }
    Push(memory);
    // The memory file states its own access rights, which CanRead and CanWrite then test. With no
    // name set, its writes are not held back, and a saved state brings it back closed.
    openFlags = memory->GetAttributes();
    return QOR_SUCCESS;
}

QORRESULT ZUNFile::CloseAll() {
    // Flush must come before DeleteAll, since it writes through currentFile_. The bytes read ahead
    // need no seek back, as their file is going away. The encoding is left as set and applies to
    // the next file opened.
    Flush();
    fileStack_.DeleteAll();
    currentFile_ = nullptr;
    name_.text = u"";
    openFlags = 0;
    aheadStart_ = aheadEnd_ = 0;
    return QOR_SUCCESS;
}

QORRESULT ZUNFile::MountArchive() {
    if (!currentFile_)
        return QOR_FAILURE;
    // The archive is to begin where the script's reading stands, not at the end of the block read
    // ahead, and must find the written bytes in the file.
    Settle();
    const std::uint64_t position = currentFile_->GetLargePosition();
    auto* archive = new HKOMAArchive;
    if (archive->Open(currentFile_, nullptr) != QOR_SUCCESS) {
        delete archive;
        // The file stays where it was for whatever the script reads next.
        currentFile_->SeekLarge(std::int64_t(position), QOR_SEEK_BEGIN);
        return QOR_FAILURE;
    }
    // The file below stays on the stack, since the archive works through it. With two entries
    // HoldsWrites turns false, so writes now pass straight through.
    Push(archive);
    return QOR_SUCCESS;
}

namespace {

HKOMAArchive* ArchiveOf(QORFileObject* file) {
    return file ? static_cast<HKOMAArchive*>(file->DynamicCast("HKOMAArchive")) : nullptr;
}

} // namespace

QORRESULT ZUNFile::UnmountArchive() {
    if (!ArchiveOf(currentFile_))
        return QOR_FAILURE;
    // The unread block came from the archive, so it is dropped rather than sought over. Nothing
    // can be held here: MountArchive settled the File, and Put holds no bytes while more than one
    // file is stacked.
    aheadStart_ = aheadEnd_ = 0;
    fileStack_.DeleteAt(fileStack_.GetCount() - 1);
    const unsigned count = fileStack_.GetCount();
    currentFile_ = count ? fileStack_.GetAt(count - 1) : nullptr;
    return QOR_SUCCESS;
}

QORRESULT ZUNFile::OpenEntry(const char* path, const char* key, int stream) {
    HKOMAArchive* archive = ArchiveOf(currentFile_);
    if (!archive)
        return QOR_FAILURE;
    // Bytes read ahead belong to what the archive had open until now; left in the block, they
    // would be served as the start of the new entry.
    Settle();
    return archive->OpenFile(path, key, stream ? 1 : 0);
}

QORRESULT ZUNFile::CloseEntry() {
    HKOMAArchive* archive = ArchiveOf(currentFile_);
    if (!archive)
        return QOR_FAILURE;
    Settle();
    return archive->AscendFile();
}

QORRESULT ZUNFile::SetEncoding(const char* name) {
    // No Settle is needed: the read-ahead block and held_ contain raw bytes, so a change of
    // encoding affects the next line decoded or text encoded and nothing already buffered.
    encoding = GetEncodingIndex(name ? name : "");
    return QOR_SUCCESS;
}

std::uint64_t ZUNFile::GetFileLength() {
    if (!currentFile_)
        return 0;
    // For example, a 100-byte file standing at position 95 with 10 bytes held answers max(100,
    // 105) = 105.
    const std::uint64_t length = currentFile_->GetLargeLength();
    // Held bytes lie at the file's position, and may reach past its end.
    return held_.empty() ? length
                         : std::max(length, currentFile_->GetLargePosition() + held_.size());
}

std::uint64_t ZUNFile::GetFilePosition() {
    if (!currentFile_)
        return 0;
    // Suppose the first line took 12 bytes of a 16384-byte block: the file stands at 16384, 16372
    // bytes are unread, and the answer is 12. The comparison below keeps the unsigned subtraction
    // from wrapping.
    const std::uint64_t filePosition = currentFile_->GetLargePosition() + held_.size();
    const unsigned ahead = aheadEnd_ - aheadStart_;
    return filePosition >= ahead ? filePosition - ahead : 0;
}

std::uint64_t ZUNFile::SeekFile(std::int64_t offset, int origin) {
    if (!currentFile_)
        return 0;
    // Without this a seek relative to the current position would count from the end of the
    // read-ahead block.
    Settle();
    return currentFile_->SeekLarge(offset, origin);
}

bool ZUNFile::IsAtEnd() {
    // Tests the script's position, so a file whose last block is already in memory is not at its
    // end while lines remain in that block.
    return !currentFile_ || GetFilePosition() >= GetFileLength();
}

void ZUNFile::TruncateFile() {
    if (!CanWrite())
        return;
    // Brings the file's own position to the script's before the end is set there.
    Settle();
    currentFile_->SetEndOfFile();
}

QORFileObject* ZUNFile::GetCurrentFile() {
    // Settling on each call is what lets callers use the pointer directly. It stays the File's
    // property, and must be fetched again after the File has read or written by itself.
    Settle();
    return currentFile_;
}

bool ZUNFile::Flush() {
    if (held_.empty())
        return true;
    const std::size_t count = held_.size();
    const unsigned written = currentFile_ ? currentFile_->Write(held_.data(), unsigned(count)) : 0;
    // The buffer is emptied even after a short write, so bytes the file refused are not tried
    // again; the false result is the sole sign of it.
    held_.clear();
    HeldFiles& all = GetHeldFiles();
    std::lock_guard guard(all.lock);
    all.files.erase(this);
    return written == count;
}

// Needs an open file and a count above zero, which its callers check. A zero count would list the
// File with nothing held, and Flush, returning early on an empty buffer, would leave it in the
// set.
unsigned ZUNFile::Put(const void* bytes, unsigned count) {
    if (!HoldsWrites() || aheadEnd_ != aheadStart_) {
        Settle();
        // Asked again because unread bytes alone may have led here; in that case they have now
        // been given back and the write can still be held.
        if (!HoldsWrites())
            return currentFile_->Write(bytes, count);
    }
    aheadStart_ = aheadEnd_ = 0;
    // With 32760 bytes held, 10 more would make 32770, so the 32760 are written and the 10 start a
    // new block. A sum of exactly 32768 is still held.
    if (held_.size() + count > kHeldBytes && !Flush())
        return 0;
    // Order is kept: had anything been held, a count this large would have forced the flush above.
    if (count >= kHeldBytes)
        return currentFile_->Write(bytes, count);
    if (held_.empty()) {
        held_.reserve(kHeldBytes);
        HeldFiles& all = GetHeldFiles();
        std::lock_guard guard(all.lock);
        all.files.insert(this);
    }
    held_.append(static_cast<const char*>(bytes), count);
    return count;
}

void ZUNFile::Settle() {
    // At most one of the two buffers has content: Put settles before holding bytes, and reads
    // flush before filling the block. The seek below therefore never has to allow for bytes just
    // written.
    Flush();
    const unsigned ahead = aheadEnd_ - aheadStart_;
    aheadStart_ = aheadEnd_ = 0;
    if (ahead && currentFile_)
        currentFile_->SeekLarge(-std::int64_t(ahead), QOR_SEEK_CURRENT);
}

// Copies the top file alone, so the new File has a stack of one. When there is no file, or it
// cannot be duplicated, the answer is a closed File rather than null.
ZUNObject* ZUNFile::Duplicate() {
    auto* copy = new ZUNFile;
    if (!currentFile_)
        return copy;
    Settle();
    QORFileObject* file = currentFile_->Duplicate();
    if (!file)
        return copy;
    // A disk file's copy may open afresh at the start.
    file->SeekLarge(std::int64_t(currentFile_->GetLargePosition()), QOR_SEEK_BEGIN);
    copy->Push(file);
    copy->name_.text = GetName();
    copy->openFlags = openFlags;
    copy->encoding = encoding;
    return copy;
}

const char* ZUNFile::Move(ZUNContextCore* context, ZUNObject* source) {
    return context->ApplyToReached(source, ZUNMessage(ZUNMessageId::NoTheSourceObject),
                                   [&](ZUNObject* reached) {
                                       // Assigning a number moves the position to it. The
                                       // conversion runs even on a closed File, so an unsuitable
                                       // source still gives its error.
                                       std::int64_t offset = 0;
                                       if (const char* error = reached->ConvertToInteger(&offset))
                                           return error;
                                       if (currentFile_)
                                           SeekFile(offset, QOR_SEEK_BEGIN);
                                       return static_cast<const char*>(nullptr);
                                   });
}

const char* ZUNFile::UnaryOperate(ZUNContextCore* context, int code) {
    if (code != unaryLogicalNot)
        return kUndefinedUnary;
    // Answers -1 at the end of the file, 0 before it; a closed File counts as at the end.
    ZUNHeld<ZUNInteger> truth = ZUNIntegerPool::Allocate(context, IsAtEnd() ? -1 : 0);
    if (!truth)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    Promote(context, truth.release());
    return nullptr;
}

const char* ZUNFile::Operate(ZUNContextCore* context, int code, ZUNObject* operand) {
    if (code != binaryAdd)
        return kUndefinedOperator;
    return context->ApplyToReached(operand, kNoOperand, [&](ZUNObject* reached) {
        // The count of bytes written is dropped, so adding to a File that takes no text is not
        // reported as an error.
        WriteLine(reached);
        return static_cast<const char*>(nullptr);
    });
}

const char* ZUNFile::Compare(ZUNContextCore* context, int* result, int code, ZUNObject* operand) {
    // Other types are refused rather than converted; with an Integer, the position is wrapped in a
    // temporary one and its comparison does the work.
    ZUNObject* reached = ZUNReference::Follow(operand);
    if (!reached || reached->typeCode != typeInteger)
        return kUndefinedCompare;
    ZUNInteger position{std::int64_t(GetFilePosition())};
    return position.Compare(context, result, code, reached);
}

const char* ZUNFile::QueryMemberFunction(ZUNContextCore*, int* function, const char16_t* name) {
    return GetFileMembers().Query(function, name);
}

const char* ZUNFile::CallMemberFunction(ZUNContextCore* context, int function,
                                        EPtrArray* arguments) {
    return GetFileMembers().Call(*this, context, function, arguments);
}

const char* ZUNFile::ConvertToBoolean(int* out) {
    *out = IsAtEnd() ? -1 : 0;
    return nullptr;
}

const char* ZUNFile::SizeOf(std::int64_t* out) {
    *out = std::int64_t(GetFileLength());
    return nullptr;
}

const char* ZUNFile::ConvertToInteger(std::int64_t* out) {
    *out = std::int64_t(GetFilePosition());
    return nullptr;
}

const char* ZUNFile::ConvertToString(EWideString* out) {
    ZUNString line;
    // The conversion consumes the line: converting twice gives two successive lines. If the read
    // fails, the text is empty.
    ReadLine(&line);
    *out = line.text.GetBuffer() ? line.text.GetBuffer() : u"";
    return nullptr;
}

void* ZUNFile::LockMemory(std::int32_t address, std::uint32_t size, int) {
    auto* memory = currentFile_
                       ? static_cast<EMemoryFile*>(currentFile_->DynamicCast("EMemoryFile"))
                       : nullptr;
    // The sum is taken in 64 bits so it cannot wrap. In a 100-byte memory file, address 90 admits
    // size 10 but not 11.
    if (!memory || address < 0 || std::uint64_t(address) + size > memory->GetLength())
        return nullptr;
    return static_cast<unsigned char*>(memory->GetBuffer()) + address;
}

const char* ZUNFile::Save(QORFileObject* file, ZUNContextCore* context) {
    // A saved context finds every byte written in the file it names.
    Settle();
    if (const char* error = name_.Save(file, context))
        return error;
    // Load reads these in the same order after the name: flags, encoding, 64-bit position. A
    // change here must be matched there.
    const bool written = WriteWord32(file, std::uint32_t(openFlags)) &&
                         WriteWord32(file, std::uint32_t(encoding)) &&
                         WriteWord64(file, GetFilePosition());
    return written ? nullptr : kSaveFailed;
}

const char* ZUNFile::Load(QORFileObject* file, ZUNContextCore* context) {
    CloseAll();
    if (const char* error = name_.Load(file, context))
        return error;
    std::uint32_t flags = 0, savedEncoding = 0;
    std::uint64_t position = 0;
    if (!ReadWord32(file, &flags) || !ReadWord32(file, &savedEncoding) ||
        !ReadWord64(file, &position)) {
        name_.text = u"";
        return ZUNMessage(ZUNMessageId::ObjectLoadFailed);
    }
    // Copied before name_ is emptied; from here on, a File that cannot be reopened is left without
    // a name.
    const EWideString saved(GetName());
    name_.text = u"";
    if (!saved.GetLength() || !context)
        return nullptr;
    if (OpenFile(saved.GetBuffer(), int(flags) & ~QOR_FILE_CREATE, MachineOf(context)) ==
        QOR_SUCCESS) {
        // A saved number past the last encoding falls back to Shift_JIS. The unsigned comparison
        // catches a saved negative too, as -1 reads as 4294967295.
        encoding =
            savedEncoding <= unsigned(kEncodingUtf16) ? int(savedEncoding) : kEncodingShiftJis;
        currentFile_->SeekLarge(std::int64_t(position), QOR_SEEK_BEGIN);
    }
    return nullptr;
}

const char* ZUNFile::DumpObject(EStreamBuffer* out, int, ZUNContextCore*) {
    if (!*GetName())
        return nullptr;
    EString text = "filename = ";
    text += EString(GetName()).GetBuffer();
    out->Write(text.GetBuffer(), text.GetLength());
    return nullptr;
}
