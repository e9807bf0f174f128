// The install run under a temporary HOME: nested plan directories, disk and archive
// sources, what the log records, destinations that would leave the base refused, and a run
// stopped inside a nested directory followed by a new one.
#include "script/library/install/ZUNSetupInstallRun.h"

#include "support/SelfProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file that cannot be opened gives an empty string just like an empty file, so a check for empty
// contents needs Exists beside it.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// lstat does not follow links, so a symbolic link counts as present even when its target is gone.
bool Exists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// A null buffer becomes "". Otherwise the EString temporary lives until the returned std::string
// has copied its text, so no pointer outlives it.
std::string Narrow(const EWideString& s) {
    return s.GetBuffer() ? EString(s.GetBuffer()).GetBuffer() : "";
}

// Callers pass Wide(...).GetBuffer() straight into a call. The temporary lasts to the end of that
// full expression, so such a pointer must not be kept in a variable.
EWideString Wide(const std::string& s) { return EWideString(s.c_str()); }

// HOME moved to a temporary folder for the test, XDG_DATA_HOME unset.
class InstallRunTest : public ::testing::Test {
protected:
    // Both variables are copied into strings before setenv and unsetenv run, since the pointers
    // from getenv need not survive a change of the environment.
    void SetUp() override {
        const char* home = std::getenv("HOME");
        const char* data = std::getenv("XDG_DATA_HOME");
        oldHome = home ? home : "";
        // The flag tells an unset variable from one set to "", which oldData alone cannot do;
        // TearDown uses it to decide whether to set the variable again.
        hadData = data != nullptr;
        oldData = data ? data : "";
        setenv("HOME", folder.Path().c_str(), 1);
        // The expected bases below are spelled out as HOME/.local/share, which holds only while no
        // XDG_DATA_HOME from the outer environment redirects them.
        unsetenv("XDG_DATA_HOME");
        src = folder.Path() + "/src";
        mkdir(src.c_str(), 0700);
        std::ofstream(src + "/a.txt") << "alpha";
        std::ofstream(src + "/b.txt") << "bravo";
        std::ofstream(src + "/empty.txt");
    }
    void TearDown() override {
        setenv("HOME", oldHome.c_str(), 1);
        // With hadData false there is nothing to undo, as SetUp has already left the variable
        // unset.
        if (hadData)
            setenv("XDG_DATA_HOME", oldData.c_str(), 1);
    }
    // Copies every file of the run; the destinations handed over.
    std::vector<std::string> RunAll(ZUNSetupInstallRun& run, ZUNSetupCopyWorker& worker,
                                    std::vector<std::string>* refused = nullptr) {
        std::vector<std::string> destinations;
        // The guard ends a run that never reports itself finished after 100 steps; the comparison
        // of destinations then fails instead of the test hanging.
        for (int guard = 0; guard < 100 && !run.IsFinished(); ++guard) {
            EWideString destination, source;
            // A result of 0 means a copy was handed to the worker, so it is waited for before the
            // next step. Any other result is either a file refused or the end of the run.
            if (run.Next(&destination, &source) == 0) {
                EXPECT_EQ(worker.WaitCopyFinished(10000), 0);
                destinations.push_back(Narrow(destination));
            } else if (refused && run.IsRunning()) {
                // IsRunning separates the two: after a refused file the run goes on and the
                // worker's status holds the message, while the step that ends the run adds no
                // entry.
                EWideString message;
                worker.GetStatus(&message);
                refused->push_back(Narrow(message));
            }
        }
        return destinations;
    }

    // The folder is a fixture member, so it is destroyed after TearDown, when HOME already has its
    // old value again.
    kmwtest::TemporaryFolder folder;
    std::string oldHome, oldData, src;
    bool hadData = false;
};

TEST_F(InstallRunTest, BasesAreTakenInsideTheHome) {
    const std::string home = folder.Path();
    // A drive path is not taken literally: the drive is dropped and the rest is placed in the
    // per-user programs folder.
    EXPECT_EQ(ZUNSetupInstallRun::ResolveBase(u"C:\\Inst"),
              home + "/.local/share/Varok-soft/programs/Inst");
    // An absolute path beneath HOME is kept, with backslashes turned into slashes and the trailing
    // one dropped.
    EXPECT_EQ(ZUNSetupInstallRun::ResolveBase(Wide(home + "/apps\\x\\").GetBuffer()), home + "/apps/x");
    // Refusal is an empty string. HOME itself is refused as well as anything outside it, and so
    // are a relative path, an empty one and paths whose ".." climbs out.
    for (const std::string& refused : {std::string("/tmp/x"), home, home + "/../x", std::string("rel"),
                                       home + "/a/../../x", std::string("")})
        EXPECT_EQ(ZUNSetupInstallRun::ResolveBase(Wide(refused).GetBuffer()), "") << refused;
}

TEST_F(InstallRunTest, CopiesNestedDirectoriesAndLogsWhatItMade) {
    ZUNSetupFileList plan, log;
    // AddFile takes the destination directory and then the source; the installed name is the last
    // part of the source path, so this becomes App/a.txt.
    plan.AddFile(u"App", Wide(src + "/a.txt").GetBuffer());
    plan.AddFile(u"App\\data\\img", Wide(src + "/b.txt").GetBuffer());
    plan.AddFile(u"App\\data", Wide(src + "/empty.txt").GetBuffer());
    ZUNSetupCopyWorker worker;
    ZUNSetupInstallRun run(plan, log, worker);
    ASSERT_EQ(run.Start(u"C:\\Inst"), 0);
    EXPECT_EQ(run.Start(u"C:\\Inst"), 1) << "one run at a time";
    const std::string base = folder.Path() + "/.local/share/Varok-soft/programs/Inst";
    // The walk is depth first: img was added beneath data before empty.txt was, so b.txt comes
    // ahead of empty.txt although it lies deeper.
    EXPECT_EQ(RunAll(run, worker), (std::vector<std::string>{base + "/App/a.txt",
                                                              base + "/App/data/img/b.txt",
                                                              base + "/App/data/empty.txt"}));
    EXPECT_EQ(Read(base + "/App/a.txt"), "alpha");
    EXPECT_EQ(Read(base + "/App/data/img/b.txt"), "bravo");
    EXPECT_TRUE(Exists(base + "/App/data/empty.txt"));
    EXPECT_EQ(Read(base + "/App/data/empty.txt"), "");
    EXPECT_TRUE(run.IsFinished());
    EWideString destination;
    // Once finished, further steps keep returning 1, and a caller that does not want the source
    // may pass null for it.
    EXPECT_EQ(run.Next(&destination, nullptr), 1);
    // The log names each directory by its destination and each file by its name.
    EDescription* setup = log.GetContentWith(0, u"setup");
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(log.FindOrAddDirectory(Wide(base + "/App").GetBuffer())->GetContentCount(), 3u);
    EXPECT_NE(log.FindOrAddDirectory(Wide(base + "/App/data/img").GetBuffer())->GetContentWith(0, u"file"),
              nullptr);
}

TEST_F(InstallRunTest, DestinationsOutsideTheBaseAreRefusedAndTouchNothing) {
    const std::string base = folder.Path() + "/inst";
    const std::string outside = folder.Path() + "/outside";
    mkdir(base.c_str(), 0700);
    mkdir(outside.c_str(), 0700);
    // The path base/out lies beneath the base as text, so comparing strings would let it through;
    // only a look at the file system shows that it leads outside.
    ASSERT_EQ(symlink(outside.c_str(), (base + "/out").c_str()), 0);
    ZUNSetupFileList plan, log;
    // Six files are planned and one can be installed. The first four aim outside the base by "..",
    // an absolute path, a link and a drive; the last has a good destination but no source.
    plan.AddFile(u"..\\outside", Wide(src + "/a.txt").GetBuffer());
    plan.AddFile(Wide(outside).GetBuffer(), Wide(src + "/a.txt").GetBuffer());
    plan.AddFile(u"out", Wide(src + "/a.txt").GetBuffer());
    plan.AddFile(u"D:\\elsewhere", Wide(src + "/a.txt").GetBuffer());
    plan.AddFile(u"ok", Wide(src + "/b.txt").GetBuffer());
    plan.AddFile(u"ok", Wide(src + "/missing.txt").GetBuffer());
    ZUNSetupCopyWorker worker;
    ZUNSetupInstallRun run(plan, log, worker);
    ASSERT_EQ(run.Start(Wide(base).GetBuffer()), 0);
    std::vector<std::string> refused;
    // Refused files do not end the run: ok/b.txt comes after four refusals and is still copied.
    EXPECT_EQ(RunAll(run, worker, &refused), std::vector<std::string>{base + "/ok/b.txt"});
    ASSERT_EQ(refused.size(), 5u);
    for (const std::string& message : refused)
        EXPECT_NE(message.find(" を開けませんでした。"), std::string::npos) << message;
    // Three of the refused entries would have written this same path, so one check covers the
    // "..", absolute and linked destinations.
    EXPECT_FALSE(Exists(outside + "/a.txt"));
    // A drive path given as a base is moved below .local, but one inside a plan must not be; the
    // folder would exist had D:\elsewhere been treated that way.
    EXPECT_FALSE(Exists(folder.Path() + "/.local"));
    // Only the one file made is logged.
    EXPECT_EQ(log.GetContentWith(0, u"setup")->GetContentCount(), 1u);
    // The base is checked by Start itself, so a base outside HOME gives 1 before any file is
    // looked at.
    ZUNSetupInstallRun elsewhere(plan, log, worker);
    EXPECT_EQ(elsewhere.Start(u"/tmp/not-home"), 1);
}

// The bytes of an archive entry, read back with the archive's own reader.
std::string ReadEntry(const std::string& archivePath, const char* entry, const char* key) {
    // The archive is given a pointer to the file, so the file is declared first and thereby
    // destroyed last. Any failure to open gives "<missing>", which keeps a lost entry apart from
    // an empty one.
    ERawFile file;
    HKOMAArchive archive;
    if (file.Open(archivePath.c_str(), QOR_FILE_READ) != QOR_SUCCESS ||
        archive.Open(&file, nullptr) != QOR_SUCCESS || archive.OpenFile(entry, key, 0) != QOR_SUCCESS)
        return "<missing>";
    std::string bytes(archive.GetLargeLength(), '\0');
    // An empty entry has nothing to read, and its "" is already the right answer.
    if (!bytes.empty())
        archive.Read(bytes.data(), unsigned(bytes.size()));
    return bytes;
}

TEST_F(InstallRunTest, AnArchiveDestinationHoldsItsFilesAndIsLoggedOnce) {
    ZUNSetupFileList plan, log;
    // The path is declared as an archive before files are added beneath it, so pack.arc is written
    // as one file and the files added there become its entries.
    ASSERT_EQ(plan.AddArchiveDirectory(u"App\\pack.arc", "key", ZUNSetupFileList::EncodingFromFlags(3)),
              QOR_SUCCESS);
    plan.AddFile(u"App\\pack.arc", Wide(src + "/a.txt").GetBuffer());
    // A folder inside the archive is no directory on disk: the entry is simply named "img\b.txt",
    // backslash included, and is looked up by that name below.
    plan.AddFile(u"App\\pack.arc\\img", Wide(src + "/b.txt").GetBuffer());
    plan.AddFile(u"App\\pack.arc", Wide(src + "/empty.txt").GetBuffer());
    plan.AddFile(u"App", Wide(src + "/b.txt").GetBuffer());
    ZUNSetupCopyWorker worker;
    ZUNSetupInstallRun run(plan, log, worker);
    const std::string base = folder.Path() + "/inst";
    ASSERT_EQ(run.Start(Wide(base).GetBuffer()), 0);
    const std::string pack = base + "/App/pack.arc";
    // An entry is reported as the archive path, "#" and the entry name, while the plain file after
    // it is reported by its path alone.
    EXPECT_EQ(RunAll(run, worker), (std::vector<std::string>{pack + "#a.txt", pack + "#img\\b.txt",
                                                              pack + "#empty.txt", base + "/App/b.txt"}));
    EXPECT_EQ(ReadEntry(pack, "a.txt", "key"), "alpha");
    EXPECT_EQ(ReadEntry(pack, "img\\b.txt", "key"), "bravo");
    EXPECT_EQ(ReadEntry(pack, "empty.txt", "key"), "");
    EDescription* app = log.FindOrAddDirectory(Wide(base + "/App").GetBuffer());
    // Two items for four installed files: the three entries are covered by the single item for
    // pack.arc.
    ASSERT_EQ(app->GetContentCount(), 2u);
    // The archive is logged when the walk leaves it, before the file that follows it.
    EXPECT_EQ(Narrow(app->GetContentAt(0)->GetAttrString(u"path", u"")), "pack.arc");
    EXPECT_EQ(Narrow(app->GetContentAt(1)->GetAttrString(u"path", u"")), "b.txt");
}

// An archive whose one entry, scrambled, has a byte of its data changed after writing.
std::string DamagedArchive(const std::string& path) {
    {
        // The block destroys the archive and its file before Read opens the path again, so the
        // bytes read back are those of the completed archive.
        ERawFile file;
        EXPECT_EQ(file.Open(path.c_str(), QOR_FILE_CREATE | QOR_FILE_READ | QOR_FILE_WRITE), QOR_SUCCESS);
        HKOMAArchive archive;
        HKOMAArchive::EFileEntryList list;
        list.AddEntry("bad.bin", 0, HKOMA_ENCODING_BSHF_CRYPT);
        EXPECT_EQ(archive.Open(&file, &list), QOR_SUCCESS);
        EXPECT_EQ(archive.DescendFile("bad.bin", nullptr, 0), QOR_SUCCESS);
        const std::string bytes(4000, 'q');
        archive.Write(bytes.data(), unsigned(bytes.size()));
        EXPECT_EQ(archive.AscendFile(), QOR_SUCCESS);
        archive.Close();
    }
    std::string bytes = Read(path);
    // The entry's data lies before the directory at the end.
    bytes[bytes.size() / 2] ^= 0x5A;
    // The changed bytes replace the whole file at the same length, so the entry is still found and
    // opened, and the damage shows only when its data is checked.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

TEST_F(InstallRunTest, AnEntryFailingItsCheckIsNotInstalled) {
    const std::string damaged = DamagedArchive(src + "/damaged.arc");
    ZUNSetupFileList plan, log;
    // A source can name an archive entry by "#" too. The same bad entry goes once to a plain
    // folder and once into a new archive, as failure is cleaned up differently in each.
    plan.AddFile(u"App", Wide(damaged + "#bad.bin").GetBuffer());
    ASSERT_EQ(plan.AddArchiveDirectory(u"Packed\\pack.arc", nullptr, 0), QOR_SUCCESS);
    plan.AddFile(u"Packed\\pack.arc", Wide(damaged + "#bad.bin").GetBuffer());
    ZUNSetupCopyWorker worker;
    ZUNSetupInstallRun run(plan, log, worker);
    const std::string base = folder.Path() + "/inst";
    ASSERT_EQ(run.Start(Wide(base).GetBuffer()), 0);
    EWideString destination;
    // Next returns 0 although the entry is bad: the copy has only been started. Waiting returns 0
    // as well, so the failure is seen in the worker's status alone.
    ASSERT_EQ(run.Next(&destination, nullptr), 0);
    ASSERT_EQ(worker.WaitCopyFinished(10000), 0);
    EWideString message;
    EXPECT_EQ(worker.GetStatus(&message), ZUNSetupCopyWorker::kFailed);
    EXPECT_EQ(Narrow(message), "ファイルのチェックサムが一致しません。");
    EXPECT_FALSE(Exists(base + "/App/bad.bin"));
    ASSERT_EQ(run.Next(&destination, nullptr), 0);
    ASSERT_EQ(worker.WaitCopyFinished(10000), 0);
    EXPECT_EQ(worker.GetStatus(nullptr), ZUNSetupCopyWorker::kFailed);
    // This step finds no more files and leaves the archive directory, which is why the archive is
    // checked for only after it.
    EXPECT_EQ(run.Next(&destination, nullptr), 1);
    EXPECT_TRUE(run.IsFinished());
    EXPECT_FALSE(Exists(base + "/Packed/pack.arc")) << "an archive with a failed entry goes";
    EDescription* setup = log.GetContentWith(0, u"setup");
    // The log may hold no setup at all or directories without contents; both give a sum of 0, and
    // the null test in the loop covers the first.
    std::uint64_t files = 0;
    for (unsigned i = 0; setup && i < setup->GetContentCount(); ++i)
        files += setup->GetContentAt(i)->GetContentCount();
    EXPECT_EQ(files, 0u) << "nothing failed is logged";
}

TEST_F(InstallRunTest, AStopInsideANestedDirectoryAllowsANewStart) {
    ZUNSetupFileList plan, log;
    // Two files in the deepest folder mean that after one step the walk stands three levels down
    // with a file still to come.
    plan.AddFile(u"App\\a\\b", Wide(src + "/a.txt").GetBuffer());
    plan.AddFile(u"App\\a\\b", Wide(src + "/b.txt").GetBuffer());
    ZUNSetupCopyWorker worker;
    ZUNSetupInstallRun run(plan, log, worker);
    const std::string base = folder.Path() + "/inst";
    ASSERT_EQ(run.Start(Wide(base).GetBuffer()), 0);
    EWideString destination;
    ASSERT_EQ(run.Next(&destination, nullptr), 0);
    // Stop is called without waiting for the copy just started, so it has to cope with a worker
    // that may still be busy.
    run.Stop();
    EXPECT_FALSE(run.IsRunning());
    ASSERT_EQ(run.Start(Wide(base).GetBuffer()), 0);
    // Both files are handed over again, so the new run begins at the top of the plan; resuming
    // where the first one stopped would give only one.
    EXPECT_EQ(RunAll(run, worker).size(), 2u);
    EXPECT_EQ(Read(base + "/App/a/b/b.txt"), "bravo");
}

} // namespace
