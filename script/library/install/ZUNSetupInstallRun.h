// The install run: walks the plan directory by directory and hands each file to the copy
// worker, recording in the log what it made. Installs are per user: the base folder lies
// inside the user's home (a base with a drive letter is taken below the default root,
// $XDG_DATA_HOME/Varok-soft/programs, without the drive), and every destination lies
// beneath the base, without ".." and without passing through a symbolic link; a plan
// directory outside it refuses its files. A file is logged only once its copy succeeded; an
// archive destination once it was written whole (one with a failed entry is removed).
#pragma once

#include "codec/HKOMAArchive.h"
#include "runtime/ERawFile.h"
#include "script/library/install/ZUNSetupCopyWorker.h"
#include "script/library/install/ZUNSetupFileList.h"

#include <string>
#include <vector>

class ZUNSetupInstallRun {
public:
    ZUNSetupInstallRun(ZUNSetupFileList& plan, ZUNSetupFileList& log, ZUNSetupCopyWorker& worker)
        : plan_(plan), log_(log), worker_(worker) {}
    ~ZUNSetupInstallRun() { Stop(); }

    // The folder a base text names, made absolute, or empty when it is refused.
    static std::string ResolveBase(const char16_t* base);

    // 0 started, 1 when a run is active, the base is refused (the message says so) or the
    // worker cannot start.
    int Start(const char16_t* base);
    // 0 when a copy was handed to the worker (its destination and source given); 1 when the
    // plan is finished, a copy still runs, or the next file was refused.
    int Next(EWideString* destination, EWideString* source);
    bool IsFinished();
    // Cancels a running copy, leaves every open directory and closes the sources: a new
    // Start works afterwards.
    void Stop();
    bool IsRunning() const { return !levels_.empty(); }
    // The base of the last start or SetBase, as ResolveBase gives it (empty before).
    const std::string& Base() const { return base_; }
    // Takes the base of an uninstall: false when it is refused or a run is active.
    bool SetBase(const char16_t* base);
    // Makes the folder (a relative path lies under the base) and every missing one on the
    // way, and logs it: 0, or 1 when it is not beneath the base or cannot be made (the
    // message says so).
    int CreateLoggedDirectory(const char16_t* path);

private:
    struct Level {
        EDescription* element = nullptr;
        unsigned next = 0;
        // Beneath the base; empty for the base itself.
        std::string relative;
        int folder = -1;
        bool refused = false;
        // An archive file (the level opened it) or a directory inside one.
        bool archive = false;
        bool inArchive = false;
    };

    std::string Reported(const std::string& relative) const;
    // The base folder made and opened, or -1 when it does not lie inside the home.
    int OpenBase() const;
    // The place of a plan directory beneath the base: false when it is not beneath it.
    bool Place(const Level& parent, const EWideString& path, std::string* relative) const;
    void Enter(EDescription* element);
    void Leave();
    int StartFile(EDescription* element, EWideString* destination, EWideString* source);
    QORFileObject* OpenSource(const EWideString& path, const EWideString& password);
    void CloseSource();
    // Logs the last copy when it succeeded.
    void Settle();
    void Refuse(const std::string& text, const char16_t* tail);
    bool EnterArchive(Level& level, EDescription* element);
    bool BuildListing(EDescription* element, HKOMAArchive::EFileEntryList& listing) const;

    ZUNSetupFileList& plan_;
    ZUNSetupFileList& log_;
    ZUNSetupCopyWorker& worker_;
    std::string base_;
    std::vector<Level> levels_;
    ERawFile sourceFile_;
    HKOMAArchive sourceArchive_;
    bool sourceArchiveOpen_ = false;
    EWideString sourceArchiveName_;
    ERawFile destinationFile_;
    HKOMAArchive destinationArchive_;
    std::string archivePassword_;
    std::uint32_t archiveEncoding_ = 0;
    // The archive being written: its place, and whether an entry failed.
    std::string archiveRelative_;
    bool archiveFailed_ = false;
    bool pendingInArchive_ = false;
    bool pending_ = false;
    EWideString pendingFolder_;
    EWideString pendingName_;
};
