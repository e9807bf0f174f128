// Uninstalling a log beneath a base folder: what the log names inside the base goes (files,
// then folders once empty); what lies outside, behind "..", a drive or a symbolic link stays.
#include "script/library/install/ZUNSetupUninstall.h"

#include "runtime/EMemoryFile.h"
#include "support/SelfProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The link itself is examined, so the checks on base/link and App/other.txt tell whether the links
// were removed, whatever became of their targets.
bool Exists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// Members are initialised in the order declared, so folder must stay ahead of base and outside,
// which are built from its path. The constructor lists parents before children because mkdir makes
// one level at a time.
struct Tree {
    kmwtest::TemporaryFolder folder;
    std::string base = folder.Path() + "/base";
    std::string outside = folder.Path() + "/outside";
    Tree() {
        for (const std::string& d : {base, outside, base + "/App", base + "/App/sub", base + "/Full",
                                     base + "/Rel"})
            EXPECT_EQ(mkdir(d.c_str(), 0700), 0) << d;
        for (const std::string& f : {base + "/App/a.txt", base + "/App/sub/b.txt",
                                     base + "/Full/kept.txt", base + "/Rel/r.txt",
                                     outside + "/keep.txt", outside + "/other.txt"})
            Touch(f);
        // One link leads to a folder and one to a file, both out of the base, so following either
        // during removal would destroy something in outside.
        EXPECT_EQ(symlink(outside.c_str(), (base + "/link").c_str()), 0);
        EXPECT_EQ(symlink((outside + "/other.txt").c_str(), (base + "/App/other.txt").c_str()), 0);
    }
    EWideString Wide(const std::string& text) const { return EWideString(text.c_str()); }
};

class RecordingUninstall : public ZUNSetupUninstall {
public:
    using ZUNSetupUninstall::ZUNSetupUninstall;
    std::vector<std::string> failed;

protected:
    // Failed deletions are only collected here, so the test can tell an entry that was passed over
    // from one whose deletion was tried and failed.
    void OnDeleteFailed(const std::string& path) override { failed.push_back(path); }
};

TEST(ZUNSetupUninstall, RemovesWhatTheLogNamesBeneathTheBaseAndNothingElse) {
    Tree tree;
    ZUNSetupFileList log;
    const EWideString app = tree.Wide(tree.base + "/App");
    log.AddFile(app.GetBuffer(), u"a.txt");
    // The directory mixes slashes with a backslash, and b.txt must still be found beneath App.
    log.AddFile((app + u"\\sub").GetBuffer(), u"b.txt");
    // The log names this path, but a link stands there. It stays, and that keeps App from becoming
    // empty and being removed.
    log.AddFile(app.GetBuffer(), u"other.txt");
    // The file does not exist, which must not count as a failure, and kept.txt, which the log does
    // not name, must keep Full in place.
    log.AddFile(tree.Wide(tree.base + "/Full").GetBuffer(), u"missing.txt");
    // A relative directory is taken beneath the base, so Rel loses its only file and is then
    // removed itself.
    log.AddFile(u"Rel", u"r.txt");
    // Outside, behind "..", through the link, with a drive, and the base itself.
    log.AddFile(tree.Wide(tree.outside).GetBuffer(), u"keep.txt");
    log.AddFile(tree.Wide(tree.base + "/App/../../outside").GetBuffer(), u"keep.txt");
    log.AddFile(tree.Wide(tree.base + "/link").GetBuffer(), u"keep.txt");
    log.AddFile(u"C:\\base", u"keep.txt");
    log.AddFile(u"..\\outside", u"keep.txt");
    // These two add directories without files: the parent of the base and the base itself, neither
    // of which may be removed.
    log.FindOrAddDirectory(tree.Wide(tree.folder.Path()).GetBuffer());
    log.FindOrAddDirectory(tree.Wide(tree.base).GetBuffer());
    // The log is written to memory before the run and again after it; comparing the bytes catches
    // any change to its entries or their order.
    const std::string before = [&] {
        EMemoryFile file;
        file.Create(0);
        log.WriteLog(&file);
        return std::string(static_cast<const char*>(file.GetBuffer()), file.GetLength());
    }();

    RecordingUninstall uninstall(tree.base.c_str());
    // Entries that are passed over do not make the run fail: the result is 0 and no failed path is
    // recorded.
    EXPECT_EQ(uninstall.Run(log), 0);
    EXPECT_FALSE(Exists(tree.base + "/App/a.txt"));
    EXPECT_FALSE(Exists(tree.base + "/App/sub"));
    EXPECT_FALSE(Exists(tree.base + "/Rel"));
    // A folder that is not empty stays, and so does a link the install did not make.
    EXPECT_TRUE(Exists(tree.base + "/App/other.txt"));
    EXPECT_TRUE(Exists(tree.base + "/App"));
    EXPECT_TRUE(Exists(tree.base + "/Full/kept.txt"));
    EXPECT_TRUE(Exists(tree.base));
    EXPECT_TRUE(Exists(tree.base + "/link"));
    EXPECT_TRUE(Exists(tree.outside + "/keep.txt"));
    EXPECT_TRUE(Exists(tree.outside + "/other.txt"));
    EXPECT_TRUE(uninstall.failed.empty());
    EMemoryFile after;
    after.Create(0);
    log.WriteLog(&after);
    EXPECT_EQ(std::string(static_cast<const char*>(after.GetBuffer()), after.GetLength()), before)
        << "the log is unchanged";
}

TEST(ZUNSetupUninstall, ConfinesTargetsLexically) {
    Tree tree;
    ZUNSetupUninstall uninstall(tree.base.c_str());
    // Confine gives the path relative to the base, or "" for a target to leave alone. Doubled
    // separators and "." are dropped. The base itself gives "", and base + "x/a" shows that the
    // match must end at a separator. A ".." is refused even where, as in App/../a, the path would
    // stay inside.
    const struct {
        std::string target;
        std::string relative;
    } cases[] = {
        {tree.base + "/App/a.txt", "App/a.txt"},
        {tree.base + "\\App\\\\.\\a.txt", "App/a.txt"},
        {"App/a.txt", "App/a.txt"},
        {tree.base, ""},
        {tree.base + "x/a", ""},
        {tree.base + "/App/../a", ""},
        {tree.outside + "/keep.txt", ""},
        {"C:\\App\\a.txt", ""},
        {"D:a", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(uninstall.Confine(tree.Wide(c.target)), c.relative) << c.target;
    // A base that is not absolute makes Run return 1, even with an empty log.
    ZUNSetupUninstall nowhere("relative/base");
    EXPECT_EQ(nowhere.Run(ZUNSetupFileList()), 1);
}

} // namespace
