// Confined uninstall: each target is reached from the base folder one component at a time
// with links refused, so neither ".." nor a link swapped in meanwhile leads out.
#include "script/library/install/ZUNSetupUninstall.h"

#include "script/library/install/ZUNSetupPaths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char16_t* Text(const EWideString& s) { return s.GetBuffer() ? s.GetBuffer() : u""; }

} // namespace

ZUNSetupUninstall::ZUNSetupUninstall(const char* base) {
    // The base is the caller's and trusted as it stands (links in it included); only what
    // lies below it is checked.
    const std::string path = SetupPosixPath(EWideString(base ? base : ""));
    std::vector<std::string> parts;
    if (path.empty() || path[0] != '/' || !SetupPathComponents(path, parts))
        return;
    for (const std::string& part : parts)
        base_ += "/" + part;
    if (base_.empty())
        base_ = "/";
}

std::string ZUNSetupUninstall::Confine(const EWideString& target) const {
    if (base_.empty())
        return {};
    const std::string path = SetupPosixPath(target);
    // A drive has no meaning here; a relative target is taken below the base.
    if (path.find(':') != std::string::npos)
        return {};
    std::vector<std::string> parts, baseParts;
    if (!SetupPathComponents(path, parts) || !SetupPathComponents(base_, baseParts))
        return {};
    std::vector<std::string> relative;
    if (!path.empty() && path[0] == '/') {
        if (parts.size() <= baseParts.size())
            return {};
        for (std::size_t i = 0; i < baseParts.size(); ++i)
            if (parts[i] != baseParts[i])
                return {};
        relative.assign(parts.begin() + long(baseParts.size()), parts.end());
    } else {
        relative = parts;
    }
    if (relative.empty())
        return {};
    std::string result;
    for (const std::string& part : relative)
        result += (result.empty() ? "" : "/") + part;
    return result;
}

void ZUNSetupUninstall::Remove(const EWideString& target, bool directory) {
    const std::string relative = Confine(target);
    if (relative.empty() || !Accepts(relative, directory))
        return;
    std::vector<std::string> parts;
    SetupPathComponents(relative, parts);
    // Down to the folder holding the target, refusing links on the way.
    int folder = dup(baseDescriptor_);
    for (std::size_t i = 0; folder >= 0 && i + 1 < parts.size(); ++i) {
        const int next =
            openat(folder, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(folder);
        folder = next;
    }
    if (folder < 0)
        return;
    struct stat status;
    const char* name = parts.back().c_str();
    if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(status.st_mode) &&
        bool(S_ISDIR(status.st_mode)) == directory) {
        if (unlinkat(folder, name, directory ? AT_REMOVEDIR : 0) != 0 && !directory &&
            errno != ENOENT)
            OnDeleteFailed(base_ + "/" + relative);
    }
    close(folder);
}

void ZUNSetupUninstall::Walk(const EDescription& element, const EWideString& destination) {
    for (unsigned i = 0; i < element.GetContentCount(); ++i) {
        EDescription* child = element.GetContentAt(i);
        const EWideString path = child->GetAttrString(u"path", u"");
        const EWideString target = destination.OffsetFilePath(Text(path));
        if (WideStringCompareNoCase(Text(child->GetTag()), u"directory") == 0) {
            Walk(*child, target);
            Remove(target, true);
        } else if (WideStringCompareNoCase(Text(child->GetTag()), u"file") == 0) {
            Remove(target, false);
        }
    }
}

int ZUNSetupUninstall::Run(const ZUNSetupFileList& log) {
    if (base_.empty())
        return 1;
    baseDescriptor_ = open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseDescriptor_ < 0)
        return 1;
    if (const EDescription* setup = log.GetContentWith(0, u"setup"))
        Walk(*setup, EWideString(base_.c_str()));
    close(baseDescriptor_);
    baseDescriptor_ = -1;
    return 0;
}
