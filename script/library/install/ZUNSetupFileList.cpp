// The installer's file lists: insertion by destination path, disk and archive trees, size
// measurement, and the log's reading and writing.
#include "script/library/install/ZUNSetupFileList.h"

#include "codec/HKOMAArchive.h"
#include "host/files.h"
#include "runtime/ERawFile.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/TextEncoding.h"

#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace {

// Keeps an install plan or log as one tree: a setup element holding nested directories, each with
// files whose path attribute names their source. Paths are fed in one by one, from a disk folder
// walk or an archive walk, and each descends through the existing directories before anything is
// added. Archived sources are written as archive#entry, the form the size measurement later splits
// again. A log is parsed into a separate tree and takes the place of the held one only when it
// read without fault.
constexpr const char16_t* kSetup = u"setup";
constexpr const char16_t* kDirectory = u"directory";
constexpr const char16_t* kFile = u"file";
constexpr const char16_t* kPath = u"path";
constexpr const char16_t* kPassword = u"password";

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Only a to z are folded (b, 98, becomes B, 66); other letters must match exactly.
char16_t FoldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

// Whether `prefix` equals the first characters of `text`, ASCII case ignored.
bool StartsWithNoCase(const EWideString& text, const EWideString& prefix) {
    // The length test keeps the loop inside both buffers. An empty prefix matches every text
    // without touching a buffer.
    if (prefix.GetLength() > text.GetLength())
        return false;
    for (unsigned i = 0; i < prefix.GetLength(); ++i)
        if (FoldAscii(text.GetBuffer()[i]) != FoldAscii(prefix.GetBuffer()[i]))
            return false;
    return true;
}

// The last "#", "/" or "\", or -1.
int LastEntrySeparator(const EWideString& path) {
    // The index is signed so that an empty path starts at -1 and falls straight through.
    for (int i = int(path.GetLength()) - 1; i >= 0; --i) {
        const char16_t c = path.GetBuffer()[i];
        if (c == u'#' || IsSeparator(c))
            return i;
    }
    return -1;
}

// "C:\app" and "img" give "C:\app\img", and so does "C:\app\". An empty destination gives "\img",
// which FindOrAddDirectory resolves below a directory whose path is empty.
EWideString Joined(const EWideString& base, const EWideString& name) {
    if (base.GetLength() && IsSeparator(base.GetBuffer()[base.GetLength() - 1]))
        return base + name;
    return base + u"\\" + name;
}

EDescription* NewElement(EDescription* parent, const char16_t* tag) {
    EDescription* element = new EDescription;
    if (!element)
        return nullptr;
    element->SetTag(tag);
    // The element is handed out only once the parent has taken it, so callers set its attributes
    // while it is already in the tree.
    return parent->AddContent(element) == 0 ? element : nullptr;
}

std::string PosixPath(const EString& path) {
    // A string without a buffer becomes "", since std::string must not be built from a null
    // pointer.
    std::string result(path.GetBuffer() ? path.GetBuffer() : "", path.GetLength());
    for (char& c : result)
        if (c == '\\')
            c = '/';
    return result;
}

} // namespace

// Higher bits are ignored: 7 gives the same encoding as 3, and 4 gives 0.
std::uint32_t ZUNSetupFileList::EncodingFromFlags(int flags) {
    return (flags & 1 ? HKOMA_ENCODING_CODE : 0) | (flags & 2 ? HKOMA_ENCODING_BSHF_CRYPT : 0);
}

// In "data.arc#img\a.png" the last separator is at index 12, so the text from 13 on, "a.png", is
// returned. Without a separator -1 + 1 gives 0, the whole text.
EWideString ZUNSetupFileList::GetPathEntryName(const char16_t* path) {
    const EWideString whole(path ? path : u"");
    return whole.Middle(LastEntrySeparator(whole) + 1);
}

EWideString ZUNSetupFileList::GetPathEntryDirectory(const char16_t* path) {
    const EWideString whole(path ? path : u"");
    return whole.Left(LastEntrySeparator(whole) + 1);
}

bool ZUNSetupFileList::IsPlainEntryName(const EString& name) {
    const char* text = name.GetBuffer();
    // A length beyond strlen means a zero byte inside the name; it is refused here because the C
    // string calls below would see only the part before it.
    if (!text || name.GetLength() == 0 || std::strlen(text) != name.GetLength())
        return false;
    if (std::strcmp(text, ".") == 0 || std::strcmp(text, "..") == 0)
        return false;
    return std::strpbrk(text, "\\/:") == nullptr;
}

// Callers that only read pass false, so that measuring a list does not add an element to it.
EDescription* ZUNSetupFileList::SetupElement(bool create) {
    if (EDescription* setup = GetContentWith(0, kSetup))
        return setup;
    return create ? NewElement(this, kSetup) : nullptr;
}

// With a directory "C:\app" present, "C:\app\img\x" enters it, keeps "img\x" as the rest, and adds
// one directory with that two-part path if no child matches. The first matching child in list
// order is entered and not backed out of, so the order of siblings can decide where a path lands.
EDescription* ZUNSetupFileList::FindOrAddDirectory(const char16_t* path) {
    EDescription* node = SetupElement(true);
    if (!node)
        return nullptr;
    EWideString rest(path ? path : u"");
    for (unsigned index = 0; index < node->GetContentCount();) {
        EDescription* child = node->GetContentAt(index++);
        if (WideStringCompareNoCase(child->GetTag().GetBuffer(), kDirectory) != 0)
            continue;
        const EWideString prefix = child->GetAttrString(kPath, u"");
        if (!StartsWithNoCase(rest, prefix))
            continue;
        EWideString tail = rest.Middle(int(prefix.GetLength()));
        if (tail.GetLength() == 0)
            return child;
        // A prefix must end at a component: "C:\app" also begins "C:\apple", but the tail "le" has
        // no separator in front.
        if (!IsSeparator(tail.GetBuffer()[0]))
            continue;
        tail = tail.Middle(1);
        if (tail.GetLength() == 0)
            return child;
        // These three move together: the rest is now relative to the child, whose own contents are
        // searched from the start.
        rest = tail;
        node = child;
        index = 0;
    }
    // A stored trailing backslash would spoil later lookups: "C:\app\" is no prefix of "C:\app",
    // and leaves no separator in front of "img" in "C:\app\img".
    if (rest.GetLength() && rest.GetBuffer()[rest.GetLength() - 1] == u'\\')
        rest = rest.Left(int(rest.GetLength()) - 1);
    EDescription* directory = NewElement(node, kDirectory);
    if (directory)
        directory->SetAttrString(kPath, rest.GetBuffer() ? rest.GetBuffer() : u"");
    return directory;
}

QORRESULT ZUNSetupFileList::AddArchiveDirectory(const char16_t* path, const char* password,
                                                std::uint32_t encoding) {
    EDescription* directory = FindOrAddDirectory(path);
    if (!directory)
        return QOR_FAILURE;
    // Without a password, one set by an earlier call stays. The install run reads these three
    // attributes when it enters the directory.
    if (password)
        directory->SetAttrString(kPassword, EWideString(password).GetBuffer());
    directory->SetAttrInteger(u"archive", 1);
    directory->SetAttrInteger(u"encoding_type", int(encoding));
    return QOR_SUCCESS;
}

// Entry names are compared without case, so "new.arc#A.TXT" takes over an element for "old\a.txt".
// It keeps its place in the list and its other attributes; only the path changes.
EDescription* ZUNSetupFileList::AddFile(const char16_t* directoryPath, const char16_t* source) {
    EDescription* directory = FindOrAddDirectory(directoryPath);
    if (!directory)
        return nullptr;
    const char16_t* sourceText = source ? source : u"";
    const EWideString name = GetPathEntryName(sourceText);
    for (unsigned i = 0; i < directory->GetContentCount(); ++i) {
        EDescription* file = directory->GetContentAt(i);
        if (WideStringCompareNoCase(file->GetTag().GetBuffer(), kFile) != 0)
            continue;
        const EWideString other = GetPathEntryName(file->GetAttrString(kPath, u"").GetBuffer());
        if (WideStringCompareNoCase(other.GetBuffer() ? other.GetBuffer() : u"",
                                    name.GetBuffer() ? name.GetBuffer() : u"") == 0) {
            file->SetAttrString(kPath, sourceText);
            return file;
        }
    }
    EDescription* file = NewElement(directory, kFile);
    if (file)
        file->SetAttrString(kPath, sourceText);
    return file;
}

// A folder that cannot be opened is passed over without an error. Directories come into the plan
// through AddFile, so a sub-folder with no files below it leaves no element.
void ZUNSetupFileList::AddFolder(const EWideString& directory, const EWideString& source) {
    const std::string folder = PosixPath(EString(source.GetBuffer() ? source.GetBuffer() : u""));
    DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
    if (!listing)
        return;
    while (const dirent* entry = readdir(listing)) {
        const EString name(entry->d_name);
        // "." and "..", and names this system cannot take back as one component.
        if (!IsPlainEntryName(name))
            continue;
        const EWideString wideName(entry->d_name);
        const std::string full = folder + "/" + entry->d_name;
        struct stat status;
        // lstat describes a link itself, so a link to a folder does not pass for a folder below.
        // For links the later stat replaces the status with the target's, and a dangling link is
        // skipped.
        if (lstat(full.c_str(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode)) {
            AddFolder(Joined(directory, wideName), Joined(source, wideName));
            continue;
        }
        // A link to a folder is not followed: folders linking back would never end.
        if (S_ISLNK(status.st_mode) && (stat(full.c_str(), &status) != 0 || S_ISDIR(status.st_mode)))
            continue;
        AddFile(directory.GetBuffer(), Joined(source, wideName).GetBuffer());
    }
    closedir(listing);
}

QORRESULT ZUNSetupFileList::AddDirectoryTree(const char16_t* directory, const char16_t* source) {
    // Made before the walk, so the destination is in the plan even when the source is empty or
    // cannot be listed.
    if (!FindOrAddDirectory(directory))
        return QOR_FAILURE;
    AddFolder(EWideString(directory ? directory : u""), EWideString(source ? source : u""));
    return QOR_SUCCESS;
}

void ZUNSetupFileList::EnumerateArchive(const EWideString& directory, HKOMAArchive& archive,
                                        EWideString prefix, const char* password, int depth) {
    // The prefix grows from "a.arc#" to "a.arc#img", which gets its backslash here; after "#" none
    // is added.
    if (prefix.GetLength()) {
        const char16_t last = prefix.GetBuffer()[prefix.GetLength() - 1];
        if (last != u'#' && !IsSeparator(last))
            prefix = prefix + u"\\";
    }
    // The loop goes on using this listing after each descent and ascent, so it must stay valid
    // while sub-directories are visited.
    HKOMAArchive::EDirectory* listing = archive.GetCurrentDirectory();
    if (!listing)
        return;
    const EWideString key(password ? password : "");
    for (unsigned i = 0; i < listing->GetCount(); ++i) {
        const HKOMAArchive::EFileName* element = listing->GetAt(i);
        // An archive's names are its own: one that is not a plain name could lead a
        // destination out of the directory it belongs to.
        if (!element || !IsPlainEntryName(element->Name))
            continue;
        const EWideString name(element->Name.GetBuffer());
        if (element->Entry.IsDirectory()) {
            // Bounds the recursion: the root is depth 0, and directories found at depth 256 are
            // left out.
            if (depth >= kMaxArchiveDepth)
                continue;
            const EWideString sub = Joined(directory, name);
            // The directory is added before the descent, so an empty one still reaches the plan.
            // When either step fails, nothing was entered and no ascent is due.
            if (!FindOrAddDirectory(sub.GetBuffer()) ||
                archive.DescendDirectory(element->Name.GetBuffer(), nullptr) != QOR_SUCCESS)
                continue;
            EnumerateArchive(sub, archive, prefix + name, password, depth + 1);
            archive.AscendDirectory();
            continue;
        }
        EDescription* file = AddFile(directory.GetBuffer(), (prefix + name).GetBuffer());
        if (file && password)
            file->SetAttrString(kPassword, key.GetBuffer() ? key.GetBuffer() : u"");
    }
}

QORRESULT ZUNSetupFileList::AddArchiveTree(const char16_t* directory, const char16_t* archivePath,
                                           const char* password) {
    if (!FindOrAddDirectory(directory))
        return QOR_FAILURE;
    const EWideString path(archivePath ? archivePath : u"");
    // Declared before the archive that reads from it, so it is destroyed after it.
    ERawFile file;
    if (file.Open(EString(path.GetBuffer() ? path.GetBuffer() : u"").GetBuffer(),
                  QOR_FILE_READ | QOR_FILE_SHARE_READ) != QOR_SUCCESS)
        return QOR_FAILURE;
    HKOMAArchive archive;
    if (archive.Open(&file, nullptr) != QOR_SUCCESS)
        return QOR_FAILURE;
    EnumerateArchive(EWideString(directory ? directory : u""), archive, path + u"#", password, 0);
    archive.Close();
    return QOR_SUCCESS;
}

namespace {

// Whatever cannot be opened or found counts as 0, so one lost source does not fail the
// measurement.
std::uint64_t MeasureFile(const EWideString& path) {
    const int hash = path.Find(u'#');
    if (hash >= 0) {
        const EWideString entry = path.Middle(hash + 1);
        ERawFile file;
        HKOMAArchive archive;
        if (file.Open(EString(path.Left(hash).GetBuffer()).GetBuffer(),
                      QOR_FILE_READ | QOR_FILE_SHARE_READ) != QOR_SUCCESS ||
            archive.Open(&file, nullptr) != QOR_SUCCESS)
            return 0;
        const EWideString folder = ZUNSetupFileList::GetPathEntryDirectory(entry.GetBuffer());
        const EWideString name = ZUNSetupFileList::GetPathEntryName(entry.GetBuffer());
        std::uint64_t size = 0;
        // The size comes from the archive's directory entry; the entry itself is not opened.
        if (archive.ChangeDirectory(EString(folder.GetBuffer()).GetBuffer()) == QOR_SUCCESS)
            if (const auto* found = archive.GetCurrentDirectory()->FindEntry(
                    EString(name.GetBuffer()).GetBuffer()))
                size = found->Size;
        archive.Close();
        return size;
    }
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(EString(path.GetBuffer()).GetBuffer(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    FindClose(search);
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 0 give 4294967296.
    return (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Sums source sizes, whatever encoding the destination uses. Each archived file opens its archive
// anew, so the cost grows with the number of entries.
void MeasureTree(const EDescription& element, std::uint64_t& total) {
    for (unsigned i = 0; i < element.GetContentCount(); ++i) {
        EDescription* child = element.GetContentAt(i);
        const char16_t* tag = child->GetTag().GetBuffer();
        if (WideStringCompareNoCase(tag, kDirectory) == 0)
            MeasureTree(*child, total);
        else if (WideStringCompareNoCase(tag, kFile) == 0)
            total += MeasureFile(child->GetAttrString(kPath, u""));
    }
}

} // namespace

QORRESULT ZUNSetupFileList::MeasureSize(std::uint64_t* total) {
    EDescription* setup = SetupElement(false);
    if (!setup)
        return QOR_FAILURE;
    // Summed aside, so the caller's total is written only on success; a null total is accepted.
    std::uint64_t sum = 0;
    MeasureTree(*setup, sum);
    if (total)
        *total = sum;
    return QOR_SUCCESS;
}

namespace {

// An element of a log being read: it and every element read into it note any fault the
// reader reports, a document that ended inside an element among them.
class LogElement : public EDescription {
public:
    explicit LogElement(bool* faulty) : faulty_(faulty) {}
    // Children made by the reader share the same flag, so a fault at any depth reaches ReadLog.
    EDescription* CreateDescription() override { return new LogElement(faulty_); }
    void OnSyntaxError(const char*) override { *faulty_ = true; }
    void OnSyntaxWarning(const char*) override { *faulty_ = true; }

private:
    // Belongs to the caller and must outlive the whole tree.
    bool* faulty_;
};

} // namespace

QORRESULT ZUNSetupFileList::ReadLog(QORFileObject* file) {
    if (!file)
        return QOR_FAILURE;
    EStreamBuffer bytes;
    bytes.ReadFromFile(file);
    // Read aside: a log that does not read leaves the one held as it was. The writer's logs
    // read without a fault; a log cut short reads as far as it goes and leaves elements
    // open, which the reader reports as a warning.
    bool faulty = false;
    LogElement read(&faulty);
    // A success code alone is not enough: a warning also refuses the log, and so does a document
    // without a setup element.
    if (read.ReadDescription(bytes, EDescription::kEscapeChoose, kEncodingShiftJis) != QOR_SUCCESS ||
        faulty || !read.GetContentWith(0, kSetup))
        return QOR_FAILURE;
    CopyFrom(read);
    return QOR_SUCCESS;
}

QORRESULT ZUNSetupFileList::WriteLog(QORFileObject* file) {
    if (!file)
        return QOR_FAILURE;
    return WriteDescription(file, 0, EDescription::kEscapeChoose, kEncodingUtf8);
}
