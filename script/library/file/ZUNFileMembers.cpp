// The File's script members: thin handlers over the File's native operations. The path members
// that rename, delete or list take names as the environment takes a script's file names:
// beneath the base directory, which neither ".." nor a symbolic link may leave, and absolute
// only where the environment allows it.
#include "script/library/file/ZUNFile.h"

#include "runtime/ERawFile.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/EString.h"
#include "script/library/ZUNLibraryBinding.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/sprite/ZUNSprite.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNValueSupport.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/machine/ZUNEnvironment.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <string>

namespace {

// Script calls arrive at one handler each, which checks the argument count, fetches the arguments,
// calls the File and pushes a result on the context. Failure has two channels: a returned text
// reports a wrong call and pushes nothing, while an operation that fails on a proper call pushes a
// number. Path members first pass their names through ResolvePathName and hand its directory and
// path to the host calls together. The handler table at the end ties the functions to the member
// names, and both dump handlers meet in WriteDump.
constexpr char kBadCall[] = "定義されていない File メンバ関数の呼び出しです。";
constexpr char kNoDestination[] = "読込先オブジェクトが指定されていません。";
constexpr char kNoSource[] = "書き出しオブジェクトが指定されていません。";
constexpr char kNoSprite[] = "引数に Sprite オブジェクトが指定されていません。";
constexpr char kNoObject[] = "引数にオブジェクトが指定されていません。";
constexpr char kNoArray[] = "Array オブジェクトが指定されていません。";

constexpr std::int32_t kDefaultOpenFlags = 0x12;
constexpr std::int32_t kDefaultMemoryCapacity = 16384;

// Handlers call this before they fetch or act, so a call with the wrong number of arguments leaves
// the File as it was. Null means the count is accepted.
const char* Count(EPtrArray* arguments, unsigned min, unsigned max) {
    return ZUNContextCore::VerifyArgumentCount(arguments, min, max);
}

// A native answer as scripts see it: 0 and 1 as they are, and a message as 1 (its text's
// address means nothing to a script).
const char* PushAnswer(ZUNContextCore* context, QORRESULT answer) {
    return PushPooledInteger(context, IsMessageResult(answer) ? 1 : std::int64_t(answer));
}

// The new string is handed to PushResult and not touched here again. A null text becomes an empty
// string, so the script receives a string object either way.
const char* PushText(ZUNContextCore* context, const char16_t* text) {
    auto* string = new ZUNString(text ? text : u"");
    return context->PushResult(string);
}

// An object argument as it is after following references; null when absent.
ZUNObject* ObjectArgument(EPtrArray* arguments, unsigned index) {
    // Handlers number script arguments from 1, so the first one is present when the array holds at
    // least two entries. The bound is tested before GetAt, which lets optional arguments be asked
    // for directly.
    return index < arguments->GetCount()
               ? ZUNReference::Follow(static_cast<ZUNObject*>(arguments->GetAt(index)))
               : nullptr;
}

const char* Open(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    EWideString name;
    std::int32_t flags = kDefaultOpenFlags;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&name, arguments, 1, u""))
        return error;
    if (const char* error =
            ZUNContextCore::GetIntegerArgument(&flags, arguments, 2, kDefaultOpenFlags))
        return error;
    // Both arguments have been fetched by now, so a bad one returns its message before the File's
    // present file is disturbed. An empty name may have a null buffer, hence the fallback to an
    // empty text.
    return PushAnswer(context, self.OpenFile(name.GetBuffer() ? name.GetBuffer() : u"", flags,
                                             MachineOf(context)));
}

const char* CreateMemoryFile(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t capacity = kDefaultMemoryCapacity;
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    if (const char* error =
            ZUNContextCore::GetIntegerArgument(&capacity, arguments, 1, kDefaultMemoryCapacity))
        return error;
    // A negative capacity is turned into 0 before the cast, because unsigned(-1) would ask for
    // 4294967295 bytes. The default of 16384 applies to an omitted argument, not to an explicit 0.
    self.OpenMemory(capacity > 0 ? unsigned(capacity) : 0);
    return PushPooledInteger(context, 0);
}

const char* Close(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    self.CloseAll();
    return PushPooledInteger(context, 0);
}

const char* OpenArchive(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushAnswer(context, self.MountArchive());
}

const char* CloseArchive(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushAnswer(context, self.UnmountArchive());
}

const char* OpenArchiveFile(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    EWideString path, key;
    std::int32_t flag = 0;
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT + 3, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&path, arguments, 1, u""))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&key, arguments, 2, u""))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&flag, arguments, 3, 0))
        return error;
    // The archive entry is opened by narrow names. Both copies are named locals because the
    // pointers passed to OpenEntry point into their buffers and must hold until it returns.
    const EString narrowPath(path.GetBuffer() ? path.GetBuffer() : u"");
    const EString narrowKey(key.GetBuffer() ? key.GetBuffer() : u"");
    return PushAnswer(context, self.OpenEntry(narrowPath.GetBuffer() ? narrowPath.GetBuffer() : "",
                                              narrowKey.GetBuffer() ? narrowKey.GetBuffer() : "",
                                              flag != 0));
}

const char* CloseArchiveFile(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushAnswer(context, self.CloseEntry());
}

const char* GetCharacterEncoding(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    const char* name = self.GetEncoding();
    // A null name, which the File's native table uses for UTF-16, reaches the script as an empty
    // string.
    const EWideString wide(name ? name : "");
    return PushText(context, wide.GetBuffer());
}

const char* SetCharacterEncoding(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    EWideString name;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&name, arguments, 1, u""))
        return error;
    const EString narrow(name.GetBuffer() ? name.GetBuffer() : u"");
    self.SetEncoding(narrow.GetBuffer() ? narrow.GetBuffer() : "");
    return PushPooledInteger(context, 0);
}

const char* IsEndOfFile(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // Yes-or-no members push -1 for yes and 0 for no. This differs from the operations that go
    // through PushAnswer, where 0 is success.
    return PushPooledInteger(context, self.IsAtEnd() ? -1 : 0);
}

// The one argument is not used.
const char* SetEndOfFile(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    self.TruncateFile();
    return PushPooledInteger(context, 0);
}

const char* OpenURL(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    EWideString url, local;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&url, arguments, 1, u""))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&local, arguments, 2, u""))
        return error;
    // Either buffer may be null here, since BeginDownload accepts that: a null or empty local name
    // means no local file, and a null address fails its prefix test. A context without an
    // environment gets the failure answer.
    return PushAnswer(context, self.BeginDownload(url.GetBuffer(), local.GetBuffer(),
                                                  MachineOf(context)->environment));
}

const char* GetCurrentDownloaded(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // -1 tells the script that there is no stream to measure, which keeps it apart from 0, a
    // download that has received nothing yet.
    return PushPooledInteger(context, self.GetDownloadedLength());
}

const char* GetDownloadingFileLength(ZUNFile& self, ZUNContextCore* context,
                                     EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // -1 covers two cases: the File holds no HTTP download, or the content length cannot be
    // queried. A script that computes a percentage must test for it first.
    return PushPooledInteger(context, self.GetExpectedLength());
}

const char* IsFileDownloaded(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushPooledInteger(context, self.IsDownloadFinished() ? -1 : 0);
}

const char* IsFileDownloadFailed(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // A running download gives 0 here as well, so the answer is conclusive once IsFileDownloaded
    // has given -1.
    return PushPooledInteger(context, self.HasDownloadFailed() ? -1 : 0);
}

const char* CancelFileDownloading(ZUNFile& self, ZUNContextCore* context,
                                  EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // The pushed 0 does not tell whether there was a download to cancel.
    self.CancelDownload();
    return PushPooledInteger(context, 0);
}

const char* GetLength(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushPooledInteger(context, std::int64_t(self.GetFileLength()));
}

const char* GetPosition(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushPooledInteger(context, std::int64_t(self.GetFilePosition()));
}

const char* Seek(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int64_t offset = 0;
    std::int32_t origin = 0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    if (const char* error = ZUNContextCore::GetInteger64Argument(&offset, arguments, 1, 0))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&origin, arguments, 2, 0))
        return error;
    // An omitted origin is 0, which seeks from the start. The offset is fetched as 64 bits, so
    // positions past 2 GB can be reached from a script, and the result is the new position, not a
    // status.
    return PushPooledInteger(context, std::int64_t(self.SeekFile(offset, origin)));
}

const char* ReadText(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    ZUNObject* destination = ObjectArgument(arguments, 1);
    if (!destination)
        return kNoDestination;
    // Reading a line pushes a status, while WriteText pushes a byte count, so the two results must
    // not be tested alike.
    return PushAnswer(context, self.ReadLine(destination));
}

const char* WriteText(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    ZUNObject* source = ObjectArgument(arguments, 1);
    if (!source)
        return kNoSource;
    // A count of bytes, so 0 here means that nothing was written, not success.
    return PushPooledInteger(context, std::int64_t(self.WriteLine(source)));
}

const char* Read(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int64_t size = 0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    // The destination is checked before the size is fetched, so a call with both wrong reports the
    // missing destination. An omitted size reaches ReadData as 0.
    ZUNObject* destination = ObjectArgument(arguments, 1);
    if (!destination)
        return kNoDestination;
    if (const char* error = ZUNContextCore::GetInteger64Argument(&size, arguments, 2, 0))
        return error;
    return PushPooledInteger(context, std::int64_t(self.ReadData(destination, size)));
}

const char* Write(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int64_t size = 0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    ZUNObject* source = ObjectArgument(arguments, 1);
    if (!source)
        return kNoSource;
    if (const char* error = ZUNContextCore::GetInteger64Argument(&size, arguments, 2, 0))
        return error;
    // As in Read, the result is a byte count and an omitted size is passed on as 0.
    return PushPooledInteger(context, std::int64_t(self.WriteData(source, size)));
}

// Up to three "Time" structures get the disk file's creation, last-access and last-write
// times, local; 1 when the File's current file is no disk file or the times cannot be read.
const char* GetFileTime(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_NO_ARGUMENT + 3))
        return error;
    QORFileObject* current = self.GetCurrentFile();
    // The current file decides, so a File whose current file lies in memory or in an archive
    // answers 1 even if a disk file is beneath it on the stack.
    ERawFile* disk = current ? DynamicCastToERawFile(current) : nullptr;
    SYSTEMTIME times[3]{};
    // All three times are read before a structure is touched, so on failure the script's
    // structures keep their old values.
    if (!disk || disk->GetFileTime(&times[0], &times[1], &times[2]) != QOR_SUCCESS)
        return PushPooledInteger(context, 1);
    for (unsigned i = 0; i < 3; ++i) {
        ZUNStructure* time =
            DynamicCastToStructure(ZUNContextCore::GetObjectArgument(arguments, i + 1, u"Time"));
        // An argument that is absent or no "Time" structure is skipped, not refused, and the later
        // ones are still filled. Passing one structure therefore fetches the creation time alone.
        if (!time)
            continue;
        const SYSTEMTIME& t = times[i];
        time->SetInteger(u"nYear", t.wYear);
        time->SetInteger(u"nMonth", t.wMonth);
        time->SetInteger(u"nDay", t.wDay);
        // Days of the week count from 0 for Sunday to 6 for Saturday, as in SYSTEMTIME.
        time->SetInteger(u"nWeek", t.wDayOfWeek);
        time->SetInteger(u"nHour", t.wHour);
        time->SetInteger(u"nMinute", t.wMinute);
        time->SetInteger(u"nSecond", t.wSecond);
    }
    return PushPooledInteger(context, 0);
}

// A read object goes into the destination through its assignment; without a destination,
// or when the assignment refuses it, it is deleted (the refusal is the call's message).
const char* LoadInto(ZUNContextCore* context, EPtrArray* arguments, ZUNObject* loaded,
                     QORRESULT answer) {
    // Ownership is taken before anything is tested, so an object that came with a failing answer
    // is deleted too, on whichever path the function leaves.
    std::unique_ptr<ZUNObject> held(loaded);
    ZUNObject* destination = ObjectArgument(arguments, 1);
    // A successful answer without an object skips the assignment: the destination stays as it was
    // and the script still gets 0.
    if (answer == QOR_SUCCESS && held && destination) {
        if (const char* error = destination->Move(context, held.get()))
            return error;
        // After an accepted Move the object belongs to the destination. Without this release, held
        // would delete it at the end of the scope and leave the destination with a dangling
        // object.
        held.release();
    }
    return PushAnswer(context, answer);
}

const char* LoadContextTitle(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    ZUNObject* loaded = nullptr;
    // The title is read before LoadInto looks at the destination, so a null destination does not
    // prevent the reading. Whatever comes back in loaded is LoadInto's to place or delete.
    const QORRESULT answer = self.ReadContextTitle(&loaded, MachineOf(context));
    return LoadInto(context, arguments, loaded, answer);
}

const char* LoadObject(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    ZUNObject* loaded = nullptr;
    const QORRESULT answer = self.ReadContextObject(&loaded, MachineOf(context));
    return LoadInto(context, arguments, loaded, answer);
}

const char* LoadContext(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushAnswer(context, self.RestoreContext(MachineOf(context)));
}

const char* SaveThumbnailImage(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t width = 0, height = 0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_NO_ARGUMENT + 3))
        return error;
    // A missing argument and an object of another class end in the same message. The sprite is
    // checked before the sizes, which are passed on as 0 when omitted.
    ZUNSprite* sprite = DynamicCastToSprite(ObjectArgument(arguments, 1));
    if (!sprite)
        return kNoSprite;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&width, arguments, 2, 0))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&height, arguments, 3, 0))
        return error;
    return PushAnswer(context, self.WriteThumbnailImage(sprite, width, height));
}

const char* SaveObject(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    ZUNObject* object = ObjectArgument(arguments, 1);
    if (!object)
        return kNoObject;
    // The title is optional, so a null second argument goes on to WriteObjectFile without a
    // message. The object itself is required and was checked above.
    return PushAnswer(context, self.WriteObjectFile(object, ObjectArgument(arguments, 2),
                                                    MachineOf(context)));
}

const char* SaveContext(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    return PushAnswer(context,
                      self.WriteContextFile(ObjectArgument(arguments, 1), MachineOf(context)));
}

const char* DumpObject(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    ZUNObject* object = ObjectArgument(arguments, 1);
    if (!object)
        return kNoObject;
    return PushAnswer(context, self.WriteDump(object, MachineOf(context)));
}

const char* DumpContext(ZUNFile& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // A null object makes WriteDump dump the whole context. That is why DumpObject must reject a
    // null argument itself: passed on, it would silently dump everything.
    return PushAnswer(context, self.WriteDump(nullptr, MachineOf(context)));
}

// Whether the calling context can open the name for reading (its environment's confinement
// holds): a host file opens only with some access.
const char* IsExisting(ZUNFile&, ZUNContextCore* context, EPtrArray* arguments) {
    EWideString name;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&name, arguments, 1, u""))
        return error;
    // The file is opened just to see whether that works, and the unique_ptr closes it again on
    // return. The flags leave out QOR_FILE_CREATE so that asking does not create the file. An
    // empty name is answered with 0 without an attempt to open it.
    std::unique_ptr<QORFileObject> opened(
        name.GetLength() ? MachineOf(context)->OpenFile(name.GetBuffer(), QOR_FILE_READ | QOR_FILE_SHARE_READ) : nullptr);
    return PushPooledInteger(context, opened ? -1 : 0);
}

// Where a script's path name leads: beneath `directory` (the base directory), or as it
// stands when `directory` is null (an absolute name the environment allows, or any name
// without an environment). Absolute names the environment does not allow are cut to their
// last part; a drive-letter name is refused.
struct PathName {
    // Not owned: it points into the environment's baseDirectory or to a literal, so a PathName
    // must not outlive the environment or a change of its base.
    const char* directory = nullptr;
    std::string path;
    // Must be tested before the other members are used. A refused name keeps its text and a null
    // directory, and so looks just like a name that may be used as it stands.
    bool refused = false;
};

bool IsPathSeparator(char c) {
    return c == '\\' || c == '/';
}

PathName ResolvePathName(ZUNContextCore* context, const EWideString& text) {
    PathName result;
    const EString narrow(text.GetBuffer() ? text.GetBuffer() : u"");
    result.path = narrow.GetBuffer() ? narrow.GetBuffer() : "";
    const ZUNEnvironment* environment = MachineOf(context)->environment;
    // An empty path also returns with a null directory, so callers have to test path for emptiness
    // before they treat it as a name.
    if (!environment || result.path.empty())
        return result;
    // A leading separator or a colon anywhere makes the name absolute: "/a.dat" and "C:\a.dat"
    // both count, "saves/a.dat" does not. A ".." is not looked for here; holding it beneath the
    // directory is left to the host calls.
    const bool absolute =
        IsPathSeparator(result.path[0]) || result.path.find(':') != std::string::npos;
    if (absolute && environment->allowAbsolutePaths) {
        // Permission for absolute paths covers names that begin with a separator. One with a colon
        // is refused even then.
        result.refused = result.path.find(':') != std::string::npos;
        return result;
    }
    if (absolute) {
        // Walks back to just after the last separator. For "/saves/a.dat", 12 characters long,
        // last stops at 7, and erasing the first 7 leaves "a.dat".
        std::size_t last = result.path.size();
        while (last > 0 && !IsPathSeparator(result.path[last - 1]))
            --last;
        result.path.erase(0, last);
    }
    const EString& base = environment->baseDirectory;
    // An empty base becomes "." because directory must not be null from here on: null would make
    // the host calls take the path as it stands instead of beneath a base.
    result.directory = base.GetLength() ? base.GetBuffer() : ".";
    return result;
}

// Renames old to new, or deletes old when new is empty: 0, or 1 when a name is refused or
// the disk refuses.
const char* Rename(ZUNFile&, ZUNContextCore* context, EPtrArray* arguments) {
    EWideString from, to;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&from, arguments, 1, u""))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&to, arguments, 2, u""))
        return error;
    // Both names are resolved before the disk is touched, so a refused new name leaves the old
    // file alone.
    const PathName oldName = ResolvePathName(context, from);
    const PathName newName = ResolvePathName(context, to);
    bool done = false;
    if (!oldName.refused && !newName.refused && !oldName.path.empty()) {
        // Each name brings its own directory. Where absolute paths are allowed, a file can thus be
        // moved between the base directory and a place outside it.
        done = newName.path.empty()
                   ? HostDeleteFileBeneathA(oldName.directory, oldName.path.c_str())
                   : HostMoveFileBeneathA(oldName.directory, oldName.path.c_str(),
                                          newName.directory, newName.path.c_str());
    }
    return PushPooledInteger(context, done ? 0 : 1);
}

// Appends the bare names of the entries the pattern matches, folders or files, to the
// Array: 0 also when nothing matches or the pattern is refused.
const char* FindEntries(ZUNContextCore* context, EPtrArray* arguments, bool folders) {
    EWideString pattern;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    ZUNArray* array = DynamicCastToArray(ZUNContextCore::GetObjectArgument(arguments, 1, u"Array"));
    if (!array)
        return kNoArray;
    if (const char* error = ZUNContextCore::GetStringArgument(&pattern, arguments, 2, u""))
        return error;
    const PathName name = ResolvePathName(context, pattern);
    WIN32_FIND_DATAA found;
    // A refused name, an empty pattern and a search without a match all end in the same invalid
    // handle, so one test below covers them. No search is open in that case and none needs
    // closing.
    HANDLE search = name.refused || name.path.empty()
                        ? INVALID_HANDLE_VALUE
                        : HostFindFirstFileBeneathA(name.directory, name.path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return PushPooledInteger(context, 0);
    do {
        // Keeps the entries whose directory attribute agrees with folders. The continue goes to
        // the loop's condition, so FindNextFileA still moves on to the next entry.
        if (((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folders)
            continue;
        const EWideString bare(found.cFileName);
        auto* entry = new ZUNString(bare.GetBuffer() ? bare.GetBuffer() : u"");
        // Storing at the present count appends, so elements the script's array already had are
        // kept and repeated searches add up. If the store is refused, the string is still owned
        // here and is deleted, and the listing ends with what was stored so far.
        if (!entry || !array->StoreAt(array->elements.GetCount(), entry)) {
            delete entry;
            break;
        }
    } while (FindNextFileA(search, &found));
    // Reached by the break as well as by the end of the entries, so the search handle is closed on
    // both ways out.
    FindClose(search);
    return PushPooledInteger(context, 0);
}

const char* FindFile(ZUNFile&, ZUNContextCore* context, EPtrArray* arguments) {
    return FindEntries(context, arguments, false);
}

const char* FindDirectory(ZUNFile&, ZUNContextCore* context, EPtrArray* arguments) {
    return FindEntries(context, arguments, true);
}

// The environment's full path of the text (its path macros expanded), or the text itself
// without an environment.
const char* FilterFilePath(ZUNFile&, ZUNContextCore* context, EPtrArray* arguments) {
    EWideString path;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&path, arguments, 1, u""))
        return error;
    // The expanded path replaces the script's text in the same variable, so one push serves both
    // cases. PushText turns a null buffer into an empty string.
    if (const ZUNEnvironment* environment = MachineOf(context)->environment)
        path = environment->GetFullPath(path.GetBuffer());
    return PushText(context, path.GetBuffer());
}

// Handed to MakeClassMembers together with g_MemberTable, so a new member needs its name and its
// handler at matching places. The assertion below checks the number of entries, not their order:
// two swapped handlers would still compile.
constexpr ZUNLibraryHandler<ZUNFile> kHandlers[] = {
    &Open,         &OpenURL,      &CreateMemoryFile,   &Close,
    &OpenArchive,  &CloseArchive, &OpenArchiveFile,    &CloseArchiveFile,
    &GetCharacterEncoding,        &SetCharacterEncoding,
    &IsEndOfFile,  &SetEndOfFile, &GetCurrentDownloaded, &GetDownloadingFileLength,
    &IsFileDownloaded, &IsFileDownloadFailed, &CancelFileDownloading, &GetLength,
    &GetPosition,  &Seek,         &ReadText,           &WriteText,
    &Read,         &Write,        &GetFileTime,        &LoadContextTitle,
    &LoadObject,   &LoadContext,  &SaveThumbnailImage, &SaveObject,
    &SaveContext,  &DumpObject,   &DumpContext,        &IsExisting,
    &Rename,       &FindFile,     &FindDirectory,      &FilterFilePath,
};
static_assert(std::size(kHandlers) == 38, "one handler a member name");

constexpr char kUnknownMember[] = "定義されていない File メンバ関数です。";

} // namespace

// Writes a dump of one object, or of the whole context when object is null, to the current file.
// The text is first gathered in memory while the context's threads are suspended, then written in
// one piece.
QORRESULT ZUNFile::WriteDump(ZUNObject* object, ZUNContext* context) {
    QORFileObject* file = GetCurrentFile();
    // Everything that can refuse the dump is tested before the threads are suspended, so no early
    // return leaves them stopped.
    if (!file || !(openFlags & QOR_FILE_WRITE) || !context || !context->image)
        return QOR_FAILURE;
    // Stops the script threads from changing objects while the dump walks through them. Every path
    // from here must reach ResumeAllThreads.
    context->SuspendAllThreads();
    EStreamBuffer dump;
    if (object) {
        object->RelinkChildren();
        object->DumpObject(&dump, 0, context);
    } else {
        context->DumpContext(&dump);
    }
    // The view refers to the buffer of dump, so nothing may be added to dump until the write is
    // done.
    const EStreamBuffer::EView view = dump.GetBuffer();
    if (view.length)
        file->Write(view.pointer, view.length);
    context->ResumeAllThreads();
    return QOR_SUCCESS;
}

const ZUNClassMembers<ZUNFile>& GetFileMembers() {
    // Built on the first call and kept for the rest of the program, so every caller gets the same
    // table by reference. The language makes this first construction happen once even when threads
    // call together.
    static const auto members =
        MakeClassMembers(&ZUNFile::g_MemberTable, kHandlers, kUnknownMember, kBadCall);
    return members;
}
