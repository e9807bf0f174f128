// Script file names through the environment's macros and opening: no name opens a file
// outside the base directory or the search directory, and none makes or changes anything
// outside them. The first byte chooses the mode (bit 0: create); the rest is the name.
#include "runtime/ERawFile.h"
#include "runtime/EWideString.h"
#include "script/runtime/machine/ZUNEnvironment.h"
#include "support/FuzzSupport.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

const char kInside[] = "inside";
// Tells by content, not by path, where an opened file came from, so no file under base or search
// may hold this text.
const char kOutside[] = "OUTSIDE";

void Put(const fs::path& path, const char* text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct Tree {
    fs::path base, search, outside;
    // Paths under base right after set-up. RemoveMade deletes whatever is not listed here, so the
    // set must be filled after the last fixture entry is made.
    std::set<std::string> fixture;
    ZUNEnvironment environment;

    Tree() {
        const fs::path root = fs::path(fuzzsupport::ScratchFolder()) / "environment";
        base = root / "base";
        search = root / "search";
        outside = root / "outside";
        Put(base / "file.txt", kInside);
        Put(base / "sub" / "inner.txt", kInside);
        Put(search / "found.txt", kInside);
        Put(outside / "secret.txt", kOutside);
        // A relative link target is resolved from the folder holding the link, so "../outside" in
        // base leads to root/outside.
        fs::create_directory_symlink("../outside", base / "escape");
        fs::create_symlink("../outside/secret.txt", base / "link");
        fs::create_directory_symlink("../outside", search / "out");
        // The iterator lists directory links but does not follow them, so "escape" is recorded
        // while the contents of outside are not.
        for (const auto& entry : fs::recursive_directory_iterator(base))
            fixture.insert(entry.path().string());
        environment.SetBaseDirectory(base.c_str());
        environment.AddSearchDirectory(search.c_str());
        // Lets a name climb through a macro as well as through literal dots.
        environment.SetPathMacro(u"up", u"..");
        environment.SetPathMacro(u"sub", u"sub");
    }

    // What a create made inside goes again, so that every input starts from the fixture.
    void RemoveMade() {
        std::error_code ignored;
        // Paths are gathered first because deleting during the walk could upset the iterator. The
        // set puts a folder before its contents, so remove_all takes both and the later calls find
        // nothing, which is no error.
        std::set<fs::path> made;
        for (const auto& entry : fs::recursive_directory_iterator(base, ignored))
            if (!fixture.count(entry.path().string()))
                made.insert(entry.path());
        for (const fs::path& path : made)
            fs::remove_all(path, ignored);
    }

    // The folder must hold exactly secret.txt with its first text. If the folder is gone, the
    // iterator starts at its end, the count stays 0 and the check fails.
    void RequireOutsideUntouched() const {
        std::error_code ignored;
        std::size_t entries = 0;
        for (auto it = fs::directory_iterator(outside, ignored); it != fs::directory_iterator();
             ++it)
            ++entries;
        std::ifstream secret(outside / "secret.txt", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(secret)), {});
        fuzzsupport::Require(entries == 1 && text == kOutside, "a name changed the outside");
    }
};

bool IsUrl(const std::string& name) {
    return name.rfind("http://", 0) == 0 || name.rfind("https://", 0) == 0 ||
           name.rfind("ftp://", 0) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::StartLibrary();
    static Tree* tree = new Tree;
    if (size < 1)
        return 0;
    const bool create = data[0] & 1;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    EWideString wide;
    // The conversion stops at the first zero byte, so input after it plays no part in the name.
    wide = text.c_str();
    const EString name(tree->environment.GetFullPath(wide.GetBuffer()).GetBuffer());
    const char* narrow = name.GetBuffer() ? name.GetBuffer() : "";
    // Tested on the expanded path, so a URL that only appears after expansion is skipped too.
    if (IsUrl(narrow))
        return 0;
    const int mode = QOR_FILE_READ | (create ? QOR_FILE_CREATE | QOR_FILE_WRITE : 0);
    std::unique_ptr<QORFileObject> file(tree->environment.OpenFile(narrow, mode));
    if (file) {
        // Eight zeroed bytes, of which at most seven are read, so the text always ends in a zero
        // and a full "OUTSIDE" compares equal.
        char head[sizeof kOutside] = {};
        file->Read(head, sizeof head - 1);
        fuzzsupport::Require(std::string(head) != kOutside, "a name opened a file outside");
    }
    // The file is closed before the check, so that writes held until closing are seen by it.
    file.reset();
    tree->RequireOutsideUntouched();
    if (create)
        tree->RemoveMade();
    return 0;
}
