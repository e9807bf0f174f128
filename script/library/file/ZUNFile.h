// The script File: a stack of file objects (the file opened at the bottom, archives mounted
// on it above), read and written as text lines in one of five encodings or as raw values.
// Native operations answer 0 for success and 1 for failure unless said otherwise; a closed
// File answers the neutral value (0 bytes, position 0, length 0, at the end).
#pragma once

#include "runtime/EObjArray.h"
#include "runtime/QORFileObject.h"
#include "runtime/TextEncoding.h"
#include "script/library/ZUNLibraryBinding.h"
#include "script/library/file/ZUNFileInterface.h"
#include "script/runtime/object/ZUNObject.h"
#include "script/runtime/values/ZUNString.h"

#include <cstdint>
#include <memory>
#include <string>

class ZUNContext;
class ZUNEnvironment;
class ZUNSprite;
class ZUNStrTagArray;

// The default of the longest data a save file's reader decodes (ZUNFile::g_SaveDataLimit).
constexpr std::uint32_t ZUN_SAVE_DATA_LIMIT = 256u << 20;

class ZUNFile : public ZUNObject {
public:
    ZUNFile() = default;
    ~ZUNFile() override;

    QOR_DECLARE_CLASS(ZUNFile, ZUNObject)

    // The class factory's constructor, and the member names with the registry's table of
    // them; the members themselves come with the File's script members.
    static ZUNObject* Create(ZUNContext* context);
    static ZUNStrTagArray* g_MemberTable;
    static const char16_t* const g_MemberNames[];

    const char16_t* GetTypeName() const override { return u"File"; }
    ZUNObject* Duplicate() override;
    const char* Move(ZUNContextCore* context, ZUNObject* source) override;
    const char* UnaryOperate(ZUNContextCore* context, int code) override;
    const char* Operate(ZUNContextCore* context, int code, ZUNObject* operand) override;
    const char* Compare(ZUNContextCore* context, int* result, int code,
                        ZUNObject* operand) override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    const char* ConvertToBoolean(int* out) override;
    const char* SizeOf(std::int64_t* out) override;
    const char* ConvertToInteger(std::int64_t* out) override;
    const char* ConvertToString(EWideString* out) override;
    void* LockMemory(std::int32_t address, std::uint32_t size, int write) override;
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    // A saved name reopens only through the loading context, never with the create bit;
    // one it cannot open leaves the File closed, which is no error.
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;
    // "ZUN_FILE_INTERFACE" (ZUNFileNative.cpp), then the base's.
    void* GetInterface(const char16_t* name) override;

    // With a context the name opens only through it (its environment's confinement); the
    // plain disk open serves native callers without one. An empty name attaches a
    // duplicate of standard output (flags with QOR_FILE_WRITE) or standard input.
    QORRESULT OpenFile(const char16_t* name, int flags, ZUNContext* context);
    QORRESULT OpenMemory(unsigned capacity);
    QORRESULT CloseAll();
    // An archive read from (or, with the create bit, written to) the current file.
    QORRESULT MountArchive();
    QORRESULT UnmountArchive();
    QORRESULT OpenEntry(const char* path, const char* key, int stream);
    QORRESULT CloseEntry();
    QORRESULT SetEncoding(const char* name);
    // Null for UTF-16, which has no name.
    const char* GetEncoding() const { return GetEncodingName(encoding); }

    // ---- downloads: an internet file at the bottom of the stack, read as it arrives ----
    // http:// and https:// only (with case); a local name opens through the environment and
    // receives the data. 0, or 1 with the File closed.
    QORRESULT BeginDownload(const char16_t* url, const char16_t* localName,
                            ZUNEnvironment* environment);
    // The bytes received so far, -1 without a download.
    std::int64_t GetDownloadedLength();
    // The announced length, -1 without one.
    std::int64_t GetExpectedLength();
    // True once the transfer has ended, and for a File that holds no download.
    bool IsDownloadFinished();
    // True once an http(s) transfer has ended badly: a status other than 200, or a stream
    // that finished as failed (cut short, reset, certificate, idle time, too long).
    bool HasDownloadFailed();
    // Stops the transfer and waits until its thread has ended.
    void CancelDownload();

    std::uint64_t GetFileLength();
    std::uint64_t GetFilePosition();
    std::uint64_t SeekFile(std::int64_t offset, int origin);
    bool IsAtEnd();
    void TruncateFile();

    // 0, 1 when nothing readable is open, or the message for a destination that takes no
    // text (a result under the runtime's convention).
    QORRESULT ReadLine(ZUNObject* destination);
    // The bytes written with the line end; 0 when nothing writable is open or the source
    // has no text form.
    std::uint64_t WriteLine(ZUNObject* source);
    // The bytes read or written; a negative size moves nothing to or from a Pointer.
    std::uint64_t ReadData(ZUNObject* object, std::int64_t size);
    std::uint64_t WriteData(ZUNObject* object, std::int64_t size);

    // The file that reads and writes reach, positioned where the File's reading stands and
    // holding every byte written; null while closed. For callers that use the open file
    // themselves.
    QORFileObject* GetCurrentFile();
    // Writes the bytes a disk file holds back; false when the file took fewer.
    bool Flush();
    int GetOpenFlags() const { return openFlags; }
    const char16_t* GetName() const;

    // ---- save files: a picture, a title and one object or a whole context ----
    // Each answers 0, 1, or a message (a result under the runtime's convention).
    // The sprite's picture scaled to width x height (0 either: its own size) as a BMP file at
    // the position, where the save is expected to follow; 1 for a size whose BMP length
    // does not fit 32 bits.
    QORRESULT WriteThumbnailImage(ZUNSprite* sprite, std::int32_t width, std::int32_t height);
    // The File must be writable with the create bit (or be a memory file). The title may be
    // null. SaveContext empties the File's name, so that a File saved in the state is not
    // reopened when it is loaded; neither context operation runs on a script Thread's worker.
    QORRESULT WriteObjectFile(ZUNObject* object, ZUNObject* title, ZUNContext* context);
    QORRESULT WriteContextFile(ZUNObject* title, ZUNContext* context);
    // The title (null for none) or the saved object, committed, in *out for the caller; the
    // file stands where it stood afterwards, whatever the outcome, and a failure makes nothing.
    QORRESULT ReadContextTitle(ZUNObject** out, ZUNContext* context);
    QORRESULT ReadContextObject(ZUNObject** out, ZUNContext* context);
    // Closes the File, then restores the context from a copy of its file; a failed load
    // leaves the context for Reset.
    QORRESULT RestoreContext(ZUNContext* context);
    // The object's diagnostic dump (the context's without one) written into the File in one
    // write, the context's threads held meanwhile; 1 without a writable file or a program.
    QORRESULT WriteDump(ZUNObject* object, ZUNContext* context);
    static QORRESULT ReadContextState(QORFileObject* file, ZUNContext* context);
    // The longest uncompressed data a save file's reader decodes: a larger length is
    // refused before memory is taken. A setting, shared by every File.
    static std::uint32_t g_SaveDataLimit;

    int encoding = kEncodingShiftJis;

private:
    QORRESULT WriteSaveFile(ZUNObject* object, ZUNObject* title, ZUNContext* context,
                            bool wholeContext);
    QORRESULT ReadSaveFile(ZUNObject** out, ZUNContext* context, bool title);
    bool CanRead() const { return currentFile_ && (openFlags & QOR_FILE_READ); }
    bool CanWrite() const { return currentFile_ && (openFlags & QOR_FILE_WRITE); }
    void Push(QORFileObject* file);
    // Lines are read ahead in blocks; before anything else touches the file, the bytes
    // read ahead are given back by seeking over them.
    void Settle();
    // Written bytes go to a disk file opened by name in blocks: held here until the block
    // fills or anything else touches the file (Settle), and at the latest at close or at
    // the process's exit.
    bool HoldsWrites() const { return fileStack_.GetCount() == 1 && name_.text.GetLength(); }
    unsigned Put(const void* bytes, unsigned count);
    // Raw bytes: first those read ahead, then the file's.
    unsigned ReadRaw(void* buffer, unsigned bytes);
    bool GatherLine(std::string* line);
    std::uint64_t WriteText(const EWideString& text, std::int64_t limit);
    // Up to `size` bytes from this File's reading into `target`, in pieces; the bytes written.
    std::uint64_t CopyTo(QORFileObject* target, std::uint64_t size);

    QORFileObject* currentFile_ = nullptr;
    ZUNString name_;
    int openFlags = 0;
    EObjArray<QORFileObject> fileStack_;
    std::unique_ptr<unsigned char[]> readAhead_;
    unsigned aheadStart_ = 0;
    unsigned aheadEnd_ = 0;
    std::string held_;
    ZUNLibraryInterface<ZUN_FILE_INTERFACE> interface_;
};

// The member names with their handlers (ZUNFileMembers.cpp).
template <class Self> struct ZUNClassMembers;
const ZUNClassMembers<ZUNFile>& GetFileMembers();

// A member argument that is either a file name or a script File: a File with an open file
// gives that file (still the File's, positioned where its reading stands); anything else,
// a closed File too, is fetched as the name. The fetch's message on failure.
const char* GetFileOrNameArgument(const EPtrArray* arguments, unsigned index, QORFileObject** file,
                                  EWideString* name);

// How WriteLine writes a Real: at most nine fraction digits, "0.0" past the 64-bit range.
void FormatFileReal(EWideString* out, double value);
