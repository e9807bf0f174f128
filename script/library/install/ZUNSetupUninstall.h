// Uninstalling what an install log records, confined to a base folder: a logged path is
// removed only when it names something beneath the base without ".." and without passing
// through a symbolic link; anything else is left where it is. Symbolic links themselves are
// never removed (an install makes none).
#pragma once

#include "script/library/install/ZUNSetupFileList.h"

#include <string>

class ZUNSetupUninstall {
public:
    // `base` is an absolute folder (either separator) without "..".
    explicit ZUNSetupUninstall(const char* base);
    virtual ~ZUNSetupUninstall() = default;

    // Walks the log's "setup" element: every directory's children first, then the
    // directory itself when it is empty; files deleted. The log is not changed. 0, or 1
    // when the base cannot be opened.
    int Run(const ZUNSetupFileList& log);

    // The logged target as a path beneath the base, relative to it, or empty when it is
    // not one (outside, "..", a drive, or the base itself).
    std::string Confine(const EWideString& target) const;

protected:
    // A file beneath the base that could not be deleted (not a missing one); the full path.
    virtual void OnDeleteFailed(const std::string& path) {}
    // Whether a target beneath the base (relative to it) may be removed at all.
    virtual bool Accepts(const std::string& relative, bool directory) const { return true; }

private:
    void Walk(const EDescription& element, const EWideString& destination);
    void Remove(const EWideString& target, bool directory);

    std::string base_;
    int baseDescriptor_ = -1;
};
