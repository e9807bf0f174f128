// The install run over folder destinations.
#include "script/library/install/ZUNSetupInstallRun.h"

#include "script/library/install/ZUNSetupPaths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Installs a plan beneath one base folder inside the user's home, one file for each call of Next.
// Start opens the base and puts the setup element on a stack of levels; Next walks the tree over
// that stack, entering and leaving directories until it meets a file, and gives that file to the
// copy worker. A finished copy is settled before the walk goes on: plain files are logged one by
// one, an archive as a whole when its level is left. The caller waits for the worker between
// calls, and Stop unwinds whatever is still open.
const char16_t* Text(const EWideString& s) { return s.GetBuffer() ? s.GetBuffer() : u""; }

std::string Joined(const std::vector<std::string>& parts) {
    std::string result;
    for (const std::string& part : parts)
        result += (result.empty() ? "" : "/") + part;
    return result;
}

// The default root of bases given with a drive.
std::string DefaultRoot() {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_DATA_HOME is ignored in favour of HOME. The result may still lie outside the
    // home folder; ResolveBase checks that afterwards.
    std::string root = data && *data == '/' ? data : std::string(home ? home : "") + "/.local/share";
    return root + "/Varok-soft/programs";
}

// A drive ("X:") before any separator: its length, else 0.
std::size_t DriveLength(const std::string& path) {
    const std::size_t colon = path.find(':');
    const std::size_t slash = path.find('/');
    // "C:/Games" has its colon at 1 and its slash at 2, giving 2. In "a/b:c" the slash comes
    // first, giving 0.
    return colon != std::string::npos && (slash == std::string::npos || colon < slash) ? colon + 1 : 0;
}

// Down `relative` from `base`, each component made when missing and none a link.
int OpenFolder(int base, const std::string& relative, bool create) {
    std::vector<std::string> parts;
    if (!SetupPathComponents(relative, parts))
        return -1;
    // Works on a duplicate, so the caller's descriptor stays open, and an empty path still yields
    // a descriptor of its own for the caller to close.
    int folder = fcntl(base, F_DUPFD_CLOEXEC, 0);
    for (const std::string& part : parts) {
        if (folder < 0)
            return -1;
        // An existing name is accepted here whatever it is; the openat below decides whether it is
        // a real directory.
        if (create && mkdirat(folder, part.c_str(), 0755) != 0 && errno != EEXIST) {
            close(folder);
            return -1;
        }
        // One component is opened at a time because O_NOFOLLOW guards only the last component of a
        // path. A failure leaves -1 in the folder, which ends the loop or is returned; components
        // made until then remain.
        const int next = openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(folder);
        folder = next;
    }
    return folder;
}

} // namespace

// Returns an empty string for a base it refuses. The test is on the text alone; OpenBase repeats
// it on the real path once the folders exist.
std::string ZUNSetupInstallRun::ResolveBase(const char16_t* base) {
    std::string path = SetupPosixPath(EWideString(base ? base : u""));
    if (const std::size_t drive = DriveLength(path))
        path = DefaultRoot() + "/" + path.substr(drive);
    std::vector<std::string> parts, home;
    const char* homeText = std::getenv("HOME");
    if (path.empty() || path[0] != '/' || !homeText || *homeText != '/' ||
        !SetupPathComponents(path, parts) || !SetupPathComponents(homeText, home) ||
        parts.size() <= home.size())
        return {};
    // Compared by component, not by character: with home "/home/u", "/home/u/app" passes and
    // "/home/user2/app" does not. The size test above already refused the home folder itself.
    for (std::size_t i = 0; i < home.size(); ++i)
        if (parts[i] != home[i])
            return {};
    return "/" + Joined(parts);
}

std::string ZUNSetupInstallRun::Reported(const std::string& relative) const {
    return relative.empty() ? base_ : base_ + "/" + relative;
}

// Turns a plan path into one relative to the base. With base "/home/u/app", "/home/u/app/img"
// becomes "img", and "x" inside that directory becomes "img/x". An absolute path elsewhere is
// refused and leaves the output untouched.
bool ZUNSetupInstallRun::Place(const Level& parent, const EWideString& path,
                               std::string* relative) const {
    std::string text = SetupPosixPath(path);
    std::vector<std::string> parts;
    // Mapped just as ResolveBase maps a base, so plan paths with a drive still match a base given
    // with one.
    if (const std::size_t drive = DriveLength(text))
        text = DefaultRoot() + "/" + text.substr(drive);
    if (!text.empty() && text[0] == '/') {
        std::vector<std::string> base;
        if (!SetupPathComponents(text, parts) || !SetupPathComponents(base_, base) ||
            parts.size() < base.size())
            return false;
        for (std::size_t i = 0; i < base.size(); ++i)
            if (parts[i] != base[i])
                return false;
        parts.erase(parts.begin(), parts.begin() + long(base.size()));
    } else {
        // The second call adds to the components of the first, putting the path below its parent.
        if (!SetupPathComponents(parent.relative, parts) || !SetupPathComponents(text, parts))
            return false;
    }
    *relative = Joined(parts);
    return true;
}

int ZUNSetupInstallRun::OpenBase() const {
    // The base is made as the user asked, then checked once more where it really is.
    const char* home = std::getenv("HOME");
    char realHome[PATH_MAX], realBase[PATH_MAX];
    std::string made;
    // For "/home/u/app" this makes "/home", "/home/u" and then the whole path, when find returns
    // npos. Results of mkdir are not looked at: most parents exist already, and a folder that
    // could not be made fails in realpath below.
    for (std::size_t at = 1; at != std::string::npos;) {
        at = base_.find('/', at + 1);
        made = base_.substr(0, at);
        mkdir(made.c_str(), 0755);
    }
    // The slash at the end keeps "/home/u2" from passing as a folder inside "/home/u".
    const std::string homeSlash = home && realpath(home, realHome) ? std::string(realHome) + "/" : "";
    return realpath(base_.c_str(), realBase) && !homeSlash.empty() &&
                   std::string(realBase).rfind(homeSlash, 0) == 0
               ? open(realBase, O_RDONLY | O_DIRECTORY | O_CLOEXEC)
               : -1;
}

bool ZUNSetupInstallRun::SetBase(const char16_t* base) {
    // Paths of the open levels are relative to the base, so it must not change during a run.
    if (IsRunning())
        return false;
    // A refused base also clears the earlier one, and CreateLoggedDirectory then refuses until a
    // valid base is set.
    base_ = ResolveBase(base);
    return !base_.empty();
}

int ZUNSetupInstallRun::CreateLoggedDirectory(const char16_t* path) {
    std::string relative;
    if (base_.empty() || !Place(Level{}, EWideString(path ? path : u""), &relative)) {
        Refuse(SetupPosixPath(EWideString(path ? path : u"")), u" を開けませんでした。");
        return 1;
    }
    const int base = OpenBase();
    const int folder = base < 0 ? -1 : OpenFolder(base, relative, true);
    // OpenFolder worked on a duplicate, so the base is closed here whether it succeeded or not.
    if (base >= 0)
        close(base);
    if (folder < 0) {
        Refuse(Reported(relative), u" を開けませんでした。");
        return 1;
    }
    close(folder);
    // The base itself is not logged. A directory that existed before is logged like a new one.
    if (!relative.empty())
        log_.FindOrAddDirectory(EWideString(Reported(relative).c_str()).GetBuffer());
    return 0;
}

int ZUNSetupInstallRun::Start(const char16_t* base) {
    if (IsRunning())
        return 1;
    base_ = ResolveBase(base);
    if (base_.empty()) {
        worker_.SetLastMessage(EWideString(base ? base : u"") + u" を開けませんでした。");
        return 1;
    }
    const int folder = OpenBase();
    if (folder < 0) {
        worker_.SetLastMessage(EWideString(base_.c_str()) + u" を開けませんでした。");
        return 1;
    }
    // A worker thread left from an earlier run is used again.
    if (!worker_.GetHandle() && worker_.Start() != 0) {
        close(folder);
        return 1;
    }
    Level root;
    root.element = plan_.GetContentWith(0, u"setup");
    root.folder = folder;
    // A plan without a setup element is no failure. The folder is closed here because no level
    // takes it over.
    if (!root.element) {
        close(folder);
        return 0;
    }
    // The level now owns the descriptor, and Leave closes it. Being at the front, it is also what
    // every deeper folder is opened from.
    levels_.push_back(root);
    return 0;
}

void ZUNSetupInstallRun::Settle() {
    if (!pending_ || worker_.IsCopying())
        return;
    // Cleared first, so each copy is settled once. This must happen before the next copy starts,
    // while the worker's status and the pending names still belong to this one.
    pending_ = false;
    const bool copied = worker_.GetStatus(nullptr) == ZUNSetupCopyWorker::kCopied;
    // One failed entry condemns the archive, and later good ones do not clear the mark. Good
    // entries are not logged themselves, since Leave logs the archive file.
    if (pendingInArchive_)
        archiveFailed_ |= !copied;
    else if (copied)
        log_.AddFile(Text(pendingFolder_), Text(pendingName_));
}

void ZUNSetupInstallRun::Refuse(const std::string& text, const char16_t* tail) {
    worker_.SetLastMessage(EWideString(text.c_str()) + tail);
}

void ZUNSetupInstallRun::Enter(EDescription* element) {
    // Refers into the vector, so it must not be used after a push_back, which may move the levels.
    const Level& parent = levels_.back();
    Level level;
    level.element = element;
    // Directories below a refused one are still walked, so that each of their files is reported as
    // refused. Every path through here pushes a level, which gives each Enter its Leave.
    level.refused = parent.refused;
    const EWideString path = element->GetAttrString(u"path", u"");
    if (!level.refused && !Place(parent, path, &level.relative))
        level.refused = true;
    level.inArchive = parent.archive || parent.inArchive;
    if (!level.refused && level.inArchive) {
        // A directory inside the archive being written.
        const EString name(Text(ZUNSetupFileList::GetPathEntryName(Text(path))));
        HKOMAArchive::EFileEntryList listing;
        // The archive is entered only when the listing was built. Leave ascends only from levels
        // not refused, which keeps the archive's position in step with the stack.
        level.refused = !BuildListing(element, listing) ||
                        destinationArchive_.DescendDirectory(name.GetBuffer(), &listing) != QOR_SUCCESS;
        if (level.refused)
            worker_.SetLastMessage(EWideString(u" アーカイブにディレクトリ ") + EWideString(name.GetBuffer()) +
                                   u" を作成できませんでした。");
        levels_.push_back(level);
        return;
    }
    // Reached only outside an archive: within one, the branch above has returned, so this
    // attribute has no effect there.
    if (!level.refused && element->GetAttrInteger(u"archive", 0) != 0) {
        level.refused = !EnterArchive(level, element);
        levels_.push_back(level);
        return;
    }
    if (!level.refused) {
        level.folder = OpenFolder(levels_.front().folder, level.relative, true);
        level.refused = level.folder < 0;
    }
    if (!level.refused && path.GetLength() && !level.relative.empty())
        log_.FindOrAddDirectory(EWideString(Reported(level.relative).c_str()).GetBuffer());
    // Keeps the path as the plan wrote it, because StartFile needs something to name in its
    // message.
    if (level.refused && level.relative.empty())
        level.relative = SetupPosixPath(path);
    levels_.push_back(level);
}

bool ZUNSetupInstallRun::BuildListing(EDescription* element,
                                      HKOMAArchive::EFileEntryList& listing) const {
    for (unsigned i = 0; i < element->GetContentCount(); ++i) {
        EDescription* child = element->GetContentAt(i);
        const char16_t* tag = Text(child->GetTag());
        const bool directory = WideStringCompareNoCase(tag, u"directory") == 0;
        if (!directory && WideStringCompareNoCase(tag, u"file") != 0)
            continue;
        const EString name(Text(ZUNSetupFileList::GetPathEntryName(
            Text(child->GetAttrString(u"path", u"")))));
        // Names left out here fail the same test in StartFile, so no copy is tried for an entry
        // the listing lacks.
        if (!ZUNSetupFileList::IsPlainEntryName(name))
            continue;
        // Files take the encoding of the archive being written, so EnterArchive must set it before
        // calling this.
        if (!listing.AddEntry(name.GetBuffer(), directory ? HKOMA_ATTRIBUTE_DIRECTORY : 0,
                              directory ? 0 : archiveEncoding_))
            return false;
    }
    return true;
}

bool ZUNSetupInstallRun::EnterArchive(Level& level, EDescription* element) {
    // One archive is written at a time: the archive file's folder is made beneath the base.
    const std::size_t slash = level.relative.rfind('/');
    // "data/a.arc" gives "data", and "a.arc" gives an empty path, which is the base itself.
    const std::string folder = slash == std::string::npos ? "" : level.relative.substr(0, slash);
    const int parent = OpenFolder(levels_.front().folder, folder, true);
    // An empty relative path would make the base folder itself the archive file. A name still held
    // in archiveRelative_ means another archive is not yet finished.
    if (parent < 0 || level.relative.empty() || archiveRelative_.size()) {
        if (parent >= 0)
            close(parent);
        worker_.SetLastMessage(EWideString(Reported(level.relative).c_str()) + u" を開けませんでした。");
        return false;
    }
    close(parent);
    // The buffer may be null, which a std::string must not be assigned.
    archivePassword_ = EString(Text(element->GetAttrString(u"password", u""))).GetBuffer()
                           ? EString(Text(element->GetAttrString(u"password", u""))).GetBuffer()
                           : "";
    archiveEncoding_ = std::uint32_t(element->GetAttrInteger(u"encoding_type", 0));
    if (destinationFile_.OpenBeneath(base_.c_str(), level.relative.c_str(),
                                     QOR_FILE_CREATE | QOR_FILE_READ | QOR_FILE_WRITE,
                                     false) != QOR_SUCCESS) {
        worker_.SetLastMessage(EWideString(Reported(level.relative).c_str()) + u" を開けませんでした。");
        return false;
    }
    HKOMAArchive::EFileEntryList listing;
    if (!BuildListing(element, listing) ||
        destinationArchive_.Open(&destinationFile_, &listing) != QOR_SUCCESS) {
        // The file was already created, so a failed start closes and removes it instead of leaving
        // a stub.
        destinationFile_.Close();
        unlinkat(levels_.front().folder, level.relative.c_str(), 0);
        worker_.SetLastMessage(EWideString(Reported(level.relative).c_str()) +
                               u" アーカイブを開始できませんでした。");
        return false;
    }
    // Set only after everything opened, so that Leave finishes and logs an archive only if it was
    // really started.
    level.archive = true;
    archiveRelative_ = level.relative;
    archiveFailed_ = false;
    return true;
}

// The last copy must be settled before this runs, as the archive's fate hangs on archiveFailed_;
// Next and Stop both see to that.
void ZUNSetupInstallRun::Leave() {
    Level& level = levels_.back();
    if (level.archive) {
        destinationArchive_.Close();
        destinationFile_.Close();
        // Logged once written whole; an archive holding a failed entry goes.
        if (archiveFailed_) {
            unlinkat(levels_.front().folder, archiveRelative_.c_str(), 0);
        } else {
            const std::string full = Reported(archiveRelative_);
            const std::size_t slash = full.rfind('/');
            log_.AddFile(EWideString(full.substr(0, slash).c_str()).GetBuffer(),
                         EWideString(full.substr(slash + 1).c_str()).GetBuffer());
        }
        // Lets EnterArchive accept the next archive.
        archiveRelative_.clear();
    } else if (level.inArchive && !level.refused) {
        // A refused level was not descended into, so ascending from it would leave the parent's
        // directory instead.
        destinationArchive_.AscendDirectory();
    }
    if (level.folder >= 0)
        close(level.folder);
    levels_.pop_back();
}

void ZUNSetupInstallRun::CloseSource() {
    // The archive reads through the file, so it is closed first.
    sourceArchive_.Close();
    sourceFile_.Close();
    sourceArchiveOpen_ = false;
    sourceArchiveName_ = u"";
}

QORFileObject* ZUNSetupInstallRun::OpenSource(const EWideString& path, const EWideString& password) {
    const int hash = path.Find(u'#');
    if (hash < 0) {
        // Plain sources use the same file object as a source archive, so an archive still open has
        // to go first.
        CloseSource();
        return sourceFile_.Open(EString(Text(path)).GetBuffer(), QOR_FILE_READ | QOR_FILE_SHARE_READ) ==
                       QOR_SUCCESS
                   ? &sourceFile_
                   : nullptr;
    }
    const EWideString archive = path.Left(hash);
    // The archive stays open from one file to the next, so a run of entries from it opens it once.
    if (!sourceArchiveOpen_ || WideStringCompareNoCase(Text(archive), Text(sourceArchiveName_)) != 0) {
        CloseSource();
        if (sourceFile_.Open(EString(Text(archive)).GetBuffer(), QOR_FILE_READ | QOR_FILE_SHARE_READ) !=
                QOR_SUCCESS ||
            sourceArchive_.Open(&sourceFile_, nullptr) != QOR_SUCCESS) {
            // Undoes a half-made opening, so the next call does not take the archive for open.
            CloseSource();
            return nullptr;
        }
        sourceArchiveOpen_ = true;
        sourceArchiveName_ = archive;
    }
    const EString entry(Text(path.Middle(hash + 1)));
    const EString key(Text(password));
    return sourceArchive_.OpenFile(entry.GetBuffer(), password.GetLength() ? key.GetBuffer() : nullptr,
                                   1) == QOR_SUCCESS
               ? &sourceArchive_
               : nullptr;
}

// Returns 0 once a copy is running, and 1 with nothing started. The two output strings are written
// only on success.
int ZUNSetupInstallRun::StartFile(EDescription* element, EWideString* destination,
                                  EWideString* source) {
    const Level& level = levels_.back();
    const EWideString path = element->GetAttrString(u"path", u"");
    const EWideString name = ZUNSetupFileList::GetPathEntryName(Text(path));
    const EString narrowName(Text(name));
    const std::string folderText = Reported(level.relative);
    if (level.refused) {
        // A refused absolute path is shown as it stands; others are shown below the base.
        Refuse(level.relative.empty() || level.relative[0] == '/' ? level.relative : folderText,
               u" を開けませんでした。");
        return 1;
    }
    // Checked before the name is joined to a folder or handed to an archive, so a source name
    // cannot lead out of the level.
    if (!ZUNSetupFileList::IsPlainEntryName(narrowName)) {
        Refuse(folderText + "/" + (narrowName.GetBuffer() ? narrowName.GetBuffer() : ""),
               u" を開けませんでした。");
        return 1;
    }
    QORFileObject* file = OpenSource(path, element->GetAttrString(u"password", u""));
    if (!file) {
        worker_.SetLastMessage(path + u" を開けませんでした。");
        return 1;
    }
    // OpenSource returns one of two members, so the address tells whether an archive entry has to
    // be closed after the copy.
    const bool archived = file == &sourceArchive_;
    if (level.archive || level.inArchive) {
        if (destinationArchive_.DescendFile(narrowName.GetBuffer(),
                                            archivePassword_.empty() ? nullptr : archivePassword_.c_str(),
                                            1) != QOR_SUCCESS) {
            archiveFailed_ = true;
            worker_.SetLastMessage(name + u" のアーカイブ化を開始できませんでした。");
            return 1;
        }
        auto finishEntry = [this, archived](int) {
            // Both entries are closed before the result is chosen, so a bad source does not leave
            // the destination entry open. A source fault outranks a write fault.
            const bool sourceGood = !archived || sourceArchive_.AscendFile() == QOR_SUCCESS;
            const bool written = destinationArchive_.AscendFile() == QOR_SUCCESS;
            return !sourceGood ? ZUNSetupCopyWorker::kFailed
                               : written ? ZUNSetupCopyWorker::kCopied : ZUNSetupCopyWorker::kWriteFailed;
        };
        if (worker_.BeginCopyInto(file, &destinationArchive_, finishEntry) != 0) {
            // The entry was already opened for writing and has to be closed before the walk goes
            // on.
            destinationArchive_.AscendFile();
            archiveFailed_ = true;
            return 1;
        }
        pending_ = true;
        pendingInArchive_ = true;
        // With the archive "a.arc" and the level "a.arc/img", substr(6) gives "img", so the text
        // ends in "a.arc#img\" and the name. At the archive's own level there is nothing after its
        // name, and substr would throw, hence the test.
        if (destination)
            *destination = EWideString(Reported(archiveRelative_).c_str()) + u"#" +
                           EWideString(level.archive ? "" : (level.relative.substr(archiveRelative_.size() + 1) + "\\").c_str()) +
                           name;
        if (source)
            *source = path;
        return 0;
    }
    const std::string out = folderText + "/" + narrowName.GetBuffer();
    const EWideString reported(out.c_str());
    auto finish = [this, archived](int) {
        // For an archived source the copy counts only if its entry also closes without fault.
        return archived && sourceArchive_.AscendFile() != QOR_SUCCESS ? ZUNSetupCopyWorker::kFailed
                                                                      : ZUNSetupCopyWorker::kCopied;
    };
    // The file is created by name within the open folder descriptor; the full path serves only for
    // reporting.
    if (worker_.BeginCopyAt(file, level.folder, narrowName.GetBuffer(), reported, finish) != 0)
        return 1;
    pending_ = true;
    pendingInArchive_ = false;
    // Kept for Settle, which logs the file only after the copy has succeeded.
    pendingFolder_ = EWideString(folderText.c_str());
    pendingName_ = name;
    if (destination)
        *destination = reported;
    if (source)
        *source = path;
    return 0;
}

int ZUNSetupInstallRun::Next(EWideString* destination, EWideString* source) {
    // Also returns 1 while a copy is running, so this result alone does not mean the end;
    // IsFinished tells them apart.
    if (!IsRunning() || worker_.IsCopying())
        return 1;
    Settle();
    for (;;) {
        // Fetched anew each turn, because Enter and Leave change the vector it refers into.
        Level& level = levels_.back();
        if (level.next >= level.element->GetContentCount()) {
            Leave();
            if (levels_.empty())
                return 1;
            continue;
        }
        // The position moves on before the file is tried, so after a refused file the next call
        // goes to its successor.
        EDescription* child = level.element->GetContentAt(level.next++);
        const char16_t* tag = Text(child->GetTag());
        if (WideStringCompareNoCase(tag, u"file") == 0)
            return StartFile(child, destination, source);
        if (WideStringCompareNoCase(tag, u"directory") == 0)
            Enter(child);
    }
}

bool ZUNSetupInstallRun::IsFinished() {
    if (!IsRunning())
        return true;
    if (worker_.IsCopying())
        return false;
    Settle();
    const Level& level = levels_.back();
    // A last file inside a sub-directory leaves two levels on the stack, so this is still false
    // after its copy. One more Next leaves them, which also closes and logs an archive, and
    // returns 1.
    return levels_.size() == 1 && level.next >= level.element->GetContentCount();
}

void ZUNSetupInstallRun::Stop() {
    // A cancel also ends the worker's thread; the next start begins a new one.
    worker_.Stop();
    // The worker must have stopped by now: a copy that did not complete marks its archive as
    // failed, and Leave then deletes that archive.
    Settle();
    while (IsRunning())
        Leave();
    destinationArchive_.Close();
    destinationFile_.Close();
    archiveRelative_.clear();
    CloseSource();
}
