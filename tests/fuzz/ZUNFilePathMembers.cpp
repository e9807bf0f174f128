// Any names through the File's Rename, FindFile, FindDirectory and IsExisting in a context
// whose base folder holds links out of it: the base's own entries may change, nothing
// outside it is ever made, renamed or deleted. The input's first byte picks the member,
// the rest splits at line feeds into the names.
#include "script/library/ZUNScriptLibrary.h"
#include "script/library/file/ZUNFile.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/machine/ZUNEnvironment.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include "TextFuzzing.h"
#include "support/FuzzSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Tree {
    std::string root, base, outside;
    Tree() {
        const std::string pattern = fuzzsupport::ScratchSubfolder("file-paths");
        root = pattern;
        base = root + "/base";
        outside = root + "/outside";
        mkdir(outside.c_str(), 0700);
        mkdir((outside + "/d").c_str(), 0700);
        std::ofstream(outside + "/f") << "x";
        std::ofstream(outside + "/d/g") << "x";
        std::ofstream(root + "/f") << "x";
        Snapshot(&before);
    }
    // The tree goes with the process (links are removed, never followed).
    ~Tree() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // The base made again for each input: a file, a folder with a file, links out.
    void Refill() const {
        std::error_code ignored;
        fs::remove_all(base, ignored);
        mkdir(base.c_str(), 0700);
        mkdir((base + "/d").c_str(), 0700);
        std::ofstream(base + "/a.txt") << "x";
        std::ofstream(base + "/d/b.txt") << "x";
        symlink(outside.c_str(), (base + "/link").c_str());
        symlink((outside + "/f").c_str(), (base + "/file-link").c_str());
        symlink(root.c_str(), (base + "/up").c_str());
    }
    // Every entry outside the base, with its size for files.
    void Snapshot(std::set<std::string>* entries) const {
        entries->clear();
        for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
            const std::string path = it->path().string();
            if (path == base) {
                it.disable_recursion_pending();
                continue;
            }
            std::string entry = path;
            if (it->is_regular_file())
                entry += ":" + std::to_string(it->file_size());
            entries->insert(entry);
        }
    }
    bool OutsideWhole() const {
        std::set<std::string> now;
        Snapshot(&now);
        return now == before;
    }
    std::set<std::string> before;
};

ZUNString* Name(const std::string& bytes) {
    const EWideString text(bytes.c_str());
    return new ZUNString(text.GetBuffer() ? text.GetBuffer() : u"");
}

// The member's Integer result; aborts when the call fails.
void Call(ZUNContext& context, ZUNFile& file, const char16_t* name,
          const std::vector<ZUNObject*>& arguments) {
    EObjArray<ZUNObject> list;
    list.Add(new ZUNReference(&file));
    for (ZUNObject* argument : arguments)
        list.Add(argument);
    int function = -1;
    if (file.QueryMemberFunction(&context, &function, name) ||
        file.CallMemberFunction(&context, function, &list))
        std::abort();
    delete context.stack.PopObject();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        InitializeLibraryEnvironment(0, nullptr);
        InstallScriptLibrary();
        return true;
    }();
    (void)started;
    static const Tree tree;
    if (size < 1 || !textfuzz::Wanted(size))
        return 0;
    std::vector<std::string> names(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == '\n')
            names.emplace_back();
        else
            names.back() += char(data[i]);
    }
    names.resize(std::max<size_t>(names.size(), 2));
    tree.Refill();
    ZUNEnvironment environment;
    environment.SetBaseDirectory(tree.base.c_str());
    ZUNContext context;
    context.environment = &environment;
    ZUNFile file;
    switch (data[0] % 4) {
    case 0:
        Call(context, file, u"Rename", {Name(names[0]), Name(names[1])});
        break;
    case 1:
        Call(context, file, u"Rename", {Name(names[0])});
        break;
    case 2:
    case 3: {
        ZUNArray found;
        Call(context, file, data[0] % 4 == 2 ? u"FindFile" : u"FindDirectory",
             {new ZUNReference(&found), Name(names[0])});
        // Only the base's own names can be listed ("f" and "g" lie outside it).
        static const std::set<std::u16string> kInside = {u"a.txt", u"b.txt", u"d",
                                                         u"file-link", u"link", u"up"};
        for (unsigned i = 0; i < found.elements.GetCount(); ++i) {
            const EWideString& text = static_cast<ZUNString*>(found.elements.GetAt(i))->text;
            if (!kInside.count(text.GetBuffer() ? text.GetBuffer() : u""))
                std::abort();
        }
        break;
    }
    }
    Call(context, file, u"IsExisting", {Name(names[0])});
    if (!tree.OutsideWhole())
        std::abort();
    return 0;
}
