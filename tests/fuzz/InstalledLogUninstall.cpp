// Any bytes read as an install log and uninstalled over a temporary tree whose base holds a
// link out of it: the base's own files may go, nothing outside the base ever does.
#include "runtime/EMemoryFile.h"
#include "script/library/install/ZUNSetupUninstall.h"

#include "TextFuzzing.h"
#include "support/FuzzSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Tree {
    std::string root, base, outside;
    Tree() {
        const std::string pattern = fuzzsupport::ScratchSubfolder("uninstall");
        root = pattern;
        base = root + "/base";
        outside = root + "/outside";
        mkdir(base.c_str(), 0700);
        mkdir(outside.c_str(), 0700);
        mkdir((outside + "/d").c_str(), 0700);
        std::ofstream(outside + "/f") << "x";
        std::ofstream(outside + "/d/g") << "x";
        std::ofstream(root + "/f") << "x";
        symlink(outside.c_str(), (base + "/link").c_str());
        symlink((outside + "/f").c_str(), (base + "/file-link").c_str());
    }
    // The tree goes with the process (links are removed, never followed).
    ~Tree() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    // The base's own contents, made again for each input.
    void Refill() const {
        mkdir((base + "/App").c_str(), 0700);
        std::ofstream(base + "/App/a.txt") << "x";
        std::ofstream(base + "/f") << "x";
    }
    bool OutsideWhole() const {
        struct stat status;
        for (const std::string& path : {outside + "/f", outside + "/d/g", outside + "/d",
                                        root + "/f", base + "/link", base + "/file-link"})
            if (lstat(path.c_str(), &status) != 0)
                return false;
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Tree tree;
    if (!textfuzz::Wanted(size))
        return 0;
    EMemoryFile file;
    if (file.Create(0) != 0 || (size && file.Write(data, unsigned(size)) != size))
        std::abort();
    file.Seek(0, QOR_SEEK_BEGIN);
    ZUNSetupFileList log;
    if (log.ReadLog(&file) != QOR_SUCCESS)
        return 0;
    tree.Refill();
    ZUNSetupUninstall uninstall(tree.base.c_str());
    if (uninstall.Run(log) != 0 || !tree.OutsideWhole())
        std::abort();
    return 0;
}
