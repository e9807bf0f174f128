// The file environment: where names lead on a temporary tree, path macros, directories,
// plug-in modules, mounted archives, and downloads from Python servers on 127.0.0.1.
#include "script/runtime/machine/ZUNEnvironment.h"

#include "codec/HKOMAArchive.h"
#include "host/modules.h"
#include "runtime/ERawFile.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNObjectInterface.h"

#include "runtime/PythonServer.h"
#include "runtime/TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kRead = QOR_FILE_READ | QOR_FILE_SHARE_READ;
constexpr int kCreate = QOR_FILE_CREATE | QOR_FILE_WRITE;
// Stands for a name that must not open.
const char* const kRefused = nullptr;

// Writes exactly these bytes, making the parent directories first. The stream is a temporary, so
// it is flushed and closed before the call returns and the environment can open the file at once.
// An existing file is replaced.
void Put(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Puts the built plug-in where a test wants it found. copy_file without options throws when the
// target exists, so a target can be filled once per temporary tree.
void Copy(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to);
}

// Collects the file in blocks of up to 4096 bytes. A Read that gives 0 ends the loop, so a failure
// part of the way shows up as a shorter text in the comparison, not as an error.
std::string ReadAll(QORFileObject& file) {
    std::string text;
    char block[4096];
    while (const unsigned got = file.Read(block, sizeof block))
        text.append(block, got);
    return text;
}

// What the name opens to, or "<null>".
std::string Opened(ZUNEnvironment& environment, const char* name, int mode) {
    // The caller of OpenFile owns the object it returns, so it is deleted on return and no case
    // leaves a file object behind for the next.
    std::unique_ptr<QORFileObject> file(environment.OpenFile(name, mode));
    if (!file)
        return "<null>";
    // A file opened without the read flag is not read; "<opened>" just says that a file object
    // came back.
    return (mode & QOR_FILE_READ) ? ReadAll(*file) : "<opened>";
}

// A null buffer counts as empty text, because a std::u16string must not be built from a null
// pointer.
std::u16string Text(const EWideString& text) {
    return text.GetBuffer() ? std::u16string(text.GetBuffer(), text.GetLength()) : u"";
}

// base/ is where scripts live; outside/ is what they must never reach.
class Environment : public ::testing::Test {
protected:
    // Link targets count from the directory that holds the link, so base/escape leads to outside/
    // and base/link.txt to outside/secret.txt: both names lie in base/ and both lead out of it.
    // The search directory takes one place in environment.archives, which the archive tests
    // include in their counts.
    void SetUp() override {
        Put(Path("base/file.txt"), "base file");
        Put(Path("base/sub/inner.txt"), "inner");
        Put(Path("outside/secret.txt"), "OUTSIDE");
        Put(Path("search/found.txt"), "search");
        fs::create_directory_symlink("../outside", Path("base/escape"));
        fs::create_symlink("../outside/secret.txt", Path("base/link.txt"));
        environment.SetBaseDirectory(Path("base").c_str());
        ASSERT_EQ(environment.AddSearchDirectory(Path("search").c_str()), 0);
    }

    std::string Path(const std::string& name) const { return root.Path(name); }

    // Declared before the environment, so that the environment is destroyed first, while the tree
    // it works on still has its owner.
    kmwtest::TemporaryFolder root;
    ZUNEnvironment environment;
};

} // namespace

TEST_F(Environment, NamesOpenOnlyBeneathTheirSearchDirectoryOrTheBaseDirectory) {
    // Both of these files exist. With absolute paths off, the names are cut to "secret.txt" and
    // "found.txt", neither of which is in base/, so they are refused all the same.
    const std::string outsideSecret = Path("outside/secret.txt");
    const std::string searchFound = Path("search/found.txt");
    // The cases run in this order on one tree. The http name opened for writing is cut to
    // file.txt, and a later case still reads "base file" there, so that open must not empty the
    // file. In "sub/../../outside/secret.txt" the first ".." returns to base/ and the second
    // leaves it, whereas "sub/../file.txt" never gets above base/.
    struct Case {
        std::string name;
        int mode;
        bool allowAbsolute;
        const char* expected;
    } cases[] = {
        {"file.txt", kRead, false, "base file"},
        {"sub/inner.txt", kRead, false, "inner"},
        {"sub\\inner.txt", kRead, false, "inner"},
        {"sub/../file.txt", kRead, false, "base file"},
        {"found.txt", kRead, false, "search"},
        {"../outside/secret.txt", kRead, false, kRefused},
        {"sub/../../outside/secret.txt", kRead, false, kRefused},
        {"../search/found.txt", kRead, false, kRefused},
        {"escape/secret.txt", kRead, false, kRefused},
        {"link.txt", kRead, false, kRefused},
        // Absolute names are cut to their file name and opened in the base directory.
        {outsideSecret, kRead, false, kRefused},
        {"/elsewhere/file.txt", kRead, false, "base file"},
        {"C:\\dir\\file.txt", kRead, false, "base file"},
        {"\\dir\\file.txt", kRead, false, "base file"},
        {"HTTP://127.0.0.1/file.txt", kRead, false, "base file"},
        {"http://127.0.0.1/file.txt", QOR_FILE_WRITE, false, "<opened>"},
        // Never through a search directory.
        {searchFound, kRead, false, kRefused},
        // Allowed absolute paths open where they lead, except a drive, which means nothing.
        {outsideSecret, kRead, true, "OUTSIDE"},
        {"C:\\dir\\file.txt", kRead, true, kRefused},
        {"file.txt", kRead, true, "base file"},
        {"../outside/secret.txt", kRead, true, kRefused},
        {"", kRead, false, kRefused},
        // Made beneath the base directory, directories and all, or not at all.
        {"made/two/new.txt", kCreate, false, "<opened>"},
        {"escape/new.txt", kCreate, false, kRefused},
        {"escape/deeper/new.txt", kCreate, false, kRefused},
        {"../new.txt", kCreate, false, kRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + (c.allowAbsolute ? " (absolute paths allowed)" : ""));
        // The setting stays in the environment, so every case sets it, which also turns it off
        // again for the creating cases at the end.
        environment.SetAllowAbsolutePaths(c.allowAbsolute);
        EXPECT_EQ(Opened(environment, c.name.c_str(), c.mode), c.expected ? c.expected : "<null>");
    }
    EXPECT_TRUE(fs::is_regular_file(Path("base/made/two/new.txt")));
    // SetUp put one entry here, secret.txt. A refused create that first followed base/escape would
    // leave new.txt or the directory "deeper" as a second one.
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("outside")), fs::directory_iterator()), 1)
        << "nothing was made outside";
    // From base/, "../new.txt" would land right at the top of the tree.
    EXPECT_FALSE(fs::exists(Path("new.txt")));
}

TEST_F(Environment, PathMacrosExpandWhereKnownAndStayAsWrittenWhereNot) {
    // Macro names are case-sensitive, so data and Data keep separate values. A value goes in as it
    // stands: a$(data)b$(root)c is put together from a, sub, b, /r and c, giving asubb/rc. A known
    // name expands even without its closing bracket, while an unknown or empty one is left
    // untouched.
    ASSERT_EQ(environment.SetPathMacro(u"data", u"sub"), 0);
    ASSERT_EQ(environment.SetPathMacro(u"root", u"/r"), 0);
    ASSERT_EQ(environment.SetPathMacro(u"Data", u"other"), 0);
    const struct {
        const char16_t* name;
        const char16_t* expected;
    } cases[] = {
        {u"$(data)/inner.txt", u"sub/inner.txt"},
        {u"$(Data)", u"other"},
        {u"$(nope)/x", u"$(nope)/x"},
        {u"a$(data)b$(root)c", u"asubb/rc"},
        {u"$(data", u"sub"},
        {u"$(nope", u"$(nope"},
        {u"$()", u"$()"},
        {u"plain", u"plain"},
        {u"", u""},
        {nullptr, u""},
    };
    for (const auto& c : cases) {
        // The guard is for the null case, which has no text to show in the trace.
        SCOPED_TRACE(c.name ? std::string(EString(c.name).GetBuffer()) : "null");
        EXPECT_EQ(Text(environment.GetFullPath(c.name)), c.expected);
    }
    // Setting a name again replaces its value, even after the old one has been used.
    ASSERT_EQ(environment.SetPathMacro(u"data", u"changed"), 0);
    EXPECT_EQ(Text(environment.GetFullPath(u"$(data)")), u"changed");
}

TEST_F(Environment, CreateDirectoriesMakesEveryDirectoryButNotTheFileName) {
    // Slash and backslash both separate directories here. Whatever follows the last separator is
    // taken for the file name and is not made, so a caller that wants a directory itself must end
    // the path with a separator.
    ZUNEnvironment::CreateDirectories((Path("made") + "/two\\three/file.txt").c_str());
    EXPECT_TRUE(fs::is_directory(Path("made/two/three")));
    EXPECT_FALSE(fs::exists(Path("made/two/three/file.txt")));
}

TEST_F(Environment, CursorsAreFoundByTheirExactName) {
    // An arbitrary number serves as the handle; the test compares it and never uses it as a
    // cursor.
    auto* hand = reinterpret_cast<HCURSOR>(std::uintptr_t{0x1234});
    ASSERT_EQ(environment.AddCursor(u"hand", hand), 0);
    EXPECT_EQ(environment.FindCursor(u"hand"), hand);
    EXPECT_EQ(environment.FindCursor(u"Hand"), nullptr);
    EXPECT_EQ(environment.FindCursor(nullptr), nullptr);
}

// The counts kept inside the plug-in show which calls reached it. AddModule initialises it (1) and
// InitializePlugins then has nothing to do (still 1). The first ResetPlugins finalises it and
// clears the module's flag, so the second passes it by. InitializePlugins from another context
// finds the flag clear and initialises again (2), now with that context's table.
TEST_F(Environment, TheContextsPluginStepsEndAndStartEachModuleOnce) {
    Copy(ZUN_TEST_PLUGIN, Path("plugins/zuntest.so"));
    ASSERT_EQ(environment.AddPluginFolder(Path("plugins").c_str()), 0);
    ZUNContext context;
    context.environment = &environment;
    ASSERT_EQ(environment.AddModule(u"zuntest.so", &context), 0);
    ZUNEnvironment::EModule* module = environment.modules.GetAt(0);
    // Serves the exports that take nothing and return an int. TestPluginLastHost returns a table
    // pointer and needs its own cast, since a call through the wrong function type is undefined.
    auto symbol = [&](const char* name) {
        return reinterpret_cast<int (*)()>(GetProcAddress(module->module, name));
    };
    auto host = reinterpret_cast<ZUNPluginHostTable* (*)()>(
        GetProcAddress(module->module, "TestPluginLastHost"));
    // Checked before the calls, because a name that is not exported gives null and calling it
    // would crash the test run.
    ASSERT_TRUE(symbol("TestPluginFinalizeCount") && host);

    context.InitializePlugins();
    EXPECT_EQ(symbol("TestPluginInitializeCount")(), 1) << "an initialised module is skipped";
    context.ResetPlugins();
    context.ResetPlugins();
    EXPECT_EQ(symbol("TestPluginFinalizeCount")(), 1);
    EXPECT_FALSE(module->initialized);
    // The table's address identifies the context: the plug-in last got the one inside this
    // context.
    EXPECT_EQ(host(), &context.GetPluginHostTable()->table);

    ZUNContext other;
    other.environment = &environment;
    other.InitializePlugins();
    EXPECT_EQ(symbol("TestPluginInitializeCount")(), 2);
    EXPECT_TRUE(module->initialized);
    EXPECT_EQ(host(), &other.GetPluginHostTable()->table);
}

TEST_F(Environment, AModuleLoadsOnceFromAPluginFolderAndIsInitialisedWithTheContextsTable) {
    Copy(ZUN_TEST_PLUGIN, Path("plugins/zuntest.so"));
    ASSERT_EQ(environment.AddPluginFolder(Path("plugins").c_str()), 0);
    ZUNContext context;
    // AddModule is given a null context below, so the one set here has to supply the host table.
    environment.SetContext(&context);
    ASSERT_EQ(environment.SetPathMacro(u"plug", u"zuntest"), 0);

    // Expands to zuntest.dll, yet the file in the folder is zuntest.so: a script's .dll name finds
    // the module under this platform's suffix.
    ASSERT_EQ(environment.AddModule(u"$(plug).dll", nullptr), 0);
    ASSERT_EQ(environment.modules.GetCount(), 1u);
    ZUNEnvironment::EModule* module = environment.modules.GetAt(0);
    EXPECT_TRUE(module->initialized);
    auto count =
        reinterpret_cast<int (*)()>(GetProcAddress(module->module, "TestPluginInitializeCount"));
    auto host = reinterpret_cast<ZUNPluginHostTable* (*)()>(
        GetProcAddress(module->module, "TestPluginLastHost"));
    ASSERT_TRUE(count && host);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(host(), &context.GetPluginHostTable()->table);
    // The way back from table to context, which a plug-in's callbacks need because they are handed
    // just the table.
    EXPECT_EQ(GetHostTableContext(host()), &context);

    ZUNContext other;
    // A second request succeeds without loading or initialising anything, even for another
    // context. Modules are told apart by the real path, so "./zuntest.so" is the same one too.
    EXPECT_EQ(environment.AddModule(u"zuntest.so", &other), 0);
    EXPECT_EQ(environment.AddModule((u"./" + std::u16string(u"zuntest.so")).c_str(), &other), 0);
    EXPECT_EQ(count(), 1) << "the same real path initialises once";
    EXPECT_EQ(environment.modules.GetCount(), 1u);
    // Only the plug-in's own symbols, not those of the libraries it uses.
    EXPECT_EQ(GetProcAddress(module->module, "malloc"), nullptr);
}

TEST_F(Environment, ModulesOutsideThePluginFoldersAreRefused) {
    Copy(ZUN_TEST_PLUGIN, Path("plugins/zuntest.so"));
    Copy(ZUN_TEST_PLUGIN, Path("base/written.so"));
    Copy(ZUN_TEST_PLUGIN, Path("other/zuntest.so"));
    // The name lies inside the plug-in folder but the file does not, so a check of the name alone
    // would let it in.
    fs::create_symlink("../other/zuntest.so", Path("plugins/leads-out.so"));
    ASSERT_EQ(environment.AddPluginFolder(Path("plugins").c_str()), 0);
    // A folder that scripts can write to must not also supply native code. The base directory and
    // everything beneath it are therefore turned down with 1, and so is a folder that does not
    // exist.
    EXPECT_EQ(environment.AddPluginFolder(Path("base").c_str()), 1) << "scripts write there";
    EXPECT_EQ(environment.AddPluginFolder(Path("base/sub").c_str()), 1);
    EXPECT_EQ(environment.AddPluginFolder(Path("missing").c_str()), 1);
    ZUNContext context;
    // Most of these name a real, loadable plug-in, so it is the place that refuses them.
    // "../plugins/zuntest.so" is refused although it leads back into the very folder it started
    // from.
    const std::string cases[] = {
        ZUN_TEST_PLUGIN,
        Path("base/written.so"),
        "../other/zuntest.so",
        "../plugins/zuntest.so",
        "leads-out.so",
        "missing.so",
        "",
    };
    for (const std::string& name : cases) {
        SCOPED_TRACE(name);
        // Kept in a variable so that the buffer handed to AddModule outlives the call.
        const EWideString wide = [&] {
            EWideString text;
            text = name.c_str();
            return text;
        }();
        EXPECT_EQ(environment.AddModule(wide.GetBuffer(), &context), 1);
    }
    // A refused module leaves no entry behind.
    EXPECT_EQ(environment.modules.GetCount(), 0u);
    // A plug-in folder that the base directory moved over is no longer used.
    environment.SetBaseDirectory(Path("").c_str());
    // The base directory is now the top of the tree, so plugins/ lies beneath it, and a name that
    // the folder does contain is refused.
    EXPECT_EQ(environment.AddModule(u"zuntest.so", &context), 1);
}

namespace {

// An archive of "a.txt" (raw) and "b.bin" scrambled under `key`; `only` names an entry of
// its own when given.
void WriteArchive(const std::string& path, const char* key, const char* only = nullptr) {
    // The helper returns nothing because the ASSERT macros need that. A failed one leaves this
    // helper but not the calling test, which goes on with an incomplete archive.
    fs::create_directories(fs::path(path).parent_path());
    ERawFile file;
    ASSERT_EQ(file.Open(path.c_str(), QOR_FILE_CREATE | QOR_FILE_READ | QOR_FILE_WRITE),
              QOR_SUCCESS);
    HKOMAArchive archive;
    // Every entry must be in the list before Open takes it; after that the entries are filled one
    // at a time, each between DescendFile and AscendFile.
    HKOMAArchive::EFileEntryList list;
    list.AddEntry("a.txt", 0, HKOMA_ENCODING_RAW);
    list.AddEntry("b.bin", 0, HKOMA_ENCODING_CRYPT);
    if (only)
        list.AddEntry(only, 0, HKOMA_ENCODING_RAW);
    ASSERT_EQ(archive.Open(&file, &list), QOR_SUCCESS);
    ASSERT_EQ(archive.DescendFile("a.txt", nullptr, 0), QOR_SUCCESS);
    archive.Write("plain entry", 11);
    ASSERT_EQ(archive.AscendFile(), QOR_SUCCESS);
    // The key is given with the scrambled entry alone; raw entries pass null.
    ASSERT_EQ(archive.DescendFile("b.bin", key, 0), QOR_SUCCESS);
    archive.Write("keyed entry", 11);
    ASSERT_EQ(archive.AscendFile(), QOR_SUCCESS);
    if (only) {
        ASSERT_EQ(archive.DescendFile(only, nullptr, 0), QOR_SUCCESS);
        // The entry holds its own name, so a test can tell from the text which entry it opened.
        archive.Write(only, unsigned(std::strlen(only)));
        ASSERT_EQ(archive.AscendFile(), QOR_SUCCESS);
    }
    archive.Close();
}

} // namespace

TEST_F(Environment, AnArchiveMountsOnceAndOpensItsEntriesWithItsKey) {
    WriteArchive(Path("base/pack.hkoma"), "the key");
    WriteArchive(Path("search/found.hkoma"), "", "found.bin");
    Put(Path("base/broken.hkoma"), "not an archive");
    // Expands to sub/../pack.hkoma, another spelling of the archive just mounted, so the duplicate
    // has to be recognised by the file and not by the name.
    ASSERT_EQ(environment.SetPathMacro(u"here", u"sub/.."), 0);
    ASSERT_EQ(environment.AddArchive(u"pack.hkoma", "the key"), 0);
    EXPECT_EQ(environment.AddArchive(u"$(here)/pack.hkoma", "other"), 0) << "the same file";
    EXPECT_EQ(environment.AddArchive(u"found.hkoma", ""), 0) << "in the search directory";
    EXPECT_EQ(environment.AddArchive(u"broken.hkoma", ""), 1) << "listed, closed";
    EXPECT_EQ(environment.AddArchive(u"missing.hkoma", ""), 1) << "not listed";
    // The search directory, pack, found and broken make four. The second request for pack adds
    // nothing and the absent file is not listed, but the broken one keeps its place and lookups
    // must step over it.
    EXPECT_EQ(environment.archives.GetCount(), 4u) << "search directory and three archives";

    EXPECT_EQ(Opened(environment, "b.bin", kRead), "keyed entry");
    EXPECT_EQ(Opened(environment, "a.txt", kRead), "plain entry");
    EXPECT_EQ(Opened(environment, "found.bin", kRead), "found.bin");
    EXPECT_EQ(Opened(environment, "file.txt", kRead), "base file") << "past the closed one";
    EXPECT_EQ(Opened(environment, "c.txt", kRead), "<null>");
}

// An archive name leads where every other name does: never out of the base and search
// directories, by "..", a symbolic link or an absolute path, unless absolute paths are
// allowed.
TEST_F(Environment, ArchivesOutsideTheBaseDirectoryAreNotMounted) {
    const std::string far = Path("outside/far.hkoma");
    WriteArchive(far, "", "far.bin");
    // Gives "far.hkoma" a plain name in base/ whose file lies outside.
    fs::create_symlink("../outside/far.hkoma", Path("base/far.hkoma"));
    // The macro makes the last two names absolute after expansion, so a check made before
    // expanding would miss them.
    ASSERT_EQ(environment.SetPathMacro(u"root", EWideString(Path("").c_str()).GetBuffer()), 0);
    const std::u16string names[] = {
        u"../outside/far.hkoma",      u"sub/../../outside/far.hkoma",
        u"escape/far.hkoma",          u"far.hkoma",
        u"$(root)/outside/far.hkoma", u"$(root)/base/far.hkoma",
    };
    for (const std::u16string& name : names) {
        SCOPED_TRACE(EString(name.c_str()).GetBuffer());
        EXPECT_EQ(environment.AddArchive(name.c_str(), ""), 1);
        // Tried after each refusal, because an archive that was reported as refused but mounted
        // anyway would show here.
        EXPECT_EQ(Opened(environment, "far.bin", kRead), "<null>");
    }
    EXPECT_EQ(environment.archives.GetCount(), 1u) << "the search directory alone";

    environment.SetAllowAbsolutePaths(true);
    // The same name that failed above now mounts, so the setting is what made the difference.
    EXPECT_EQ(environment.AddArchive(u"$(root)/outside/far.hkoma", ""), 0);
    EXPECT_EQ(Opened(environment, "far.bin", kRead), "far.bin");
}

namespace {

// Answers each GET with the User-Agent it was sent, so the downloaded text shows how the client
// named itself. Port 0 lets the system pick a free port, which is printed and flushed before
// serving begins so that the test can read it. The alarm ends a server left running after 120
// seconds.
const char* const kHttpServer = R"(
import http.server, signal
signal.alarm(120)
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        body = self.headers.get("User-Agent", "<none>").encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

// Serves the folder given as first argument to anonymous users. The port is handed over as in the
// HTTP server, and logging is cut to errors.
const char* const kFtpServer = R"(
import logging, signal, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
signal.alarm(120)
logging.basicConfig(level=logging.ERROR)
authorizer = DummyAuthorizer()
authorizer.add_anonymous(sys.argv[1])
FTPHandler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), FTPHandler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever(timeout=1)
)";

} // namespace

TEST_F(Environment, HttpDownloadsSayWhoIsAsking) {
    kmwtest::PythonServer server(kmwtest::PythonServer::Script{kHttpServer}, {});
    ASSERT_NE(server.Port(), 0u);
    // A lower-case http name opened for reading is downloaded; the same scheme in capitals, or
    // opened for writing, is cut to its file name instead.
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/agent";
    EXPECT_EQ(Opened(environment, url.c_str(), kRead), "MurlaneScript");
    EXPECT_TRUE(fs::is_directory(Path("base/temp"))) << "the session's cache folder";
}

TEST_F(Environment, FtpDownloadsLogInAnonymously) {
    // The folder has to exist before the server starts, since it becomes the anonymous user's
    // home.
    Put(Path("served/hello.txt"), "over ftp");
    kmwtest::PythonServer server(kmwtest::PythonServer::Script{kFtpServer}, {Path("served")});
    ASSERT_NE(server.Port(), 0u);
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/hello.txt";
    EXPECT_EQ(Opened(environment, url.c_str(), kRead), "over ftp");
}
