// FTP downloads against pyftpdlib on 127.0.0.1, and the readers of URLs and replies.
#include "runtime/ESyncFtpFile.h"
#include "support/TestSupport.h"

#include "PythonServer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Arguments: root folder, user, password, comma-separated options. "banner": a greeting of
// two lines; "refuse-type": TYPE is refused; "masquerade": PASV names 127.0.0.2; "cut": a
// file's size is announced but "<name>.cut" is sent; "stall": RETR is answered and nothing
// is sent. RETR replies announce the size as "(n bytes)".
const char* const kFtpServer = R"(
import logging, os, signal, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, user, password, options = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4].split(",")
signal.alarm(120)
logging.basicConfig(level=logging.ERROR)
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elr")
authorizer.add_anonymous(root)

class Handler(FTPHandler):
    announce = None
    def ftp_TYPE(self, line):
        if "refuse-type" in options:
            self.respond("504 Type not supported.")
            return
        return FTPHandler.ftp_TYPE(self, line)
    def ftp_RETR(self, file):
        self.announce = os.path.getsize(file)
        if "stall" in options:
            self.respond("150 Opening data connection (%d bytes)." % self.announce)
            return
        if "endless" in options:
            self.announce = 10
            file += ".endless"
        if "no-size" in options:
            self.announce = None
        return FTPHandler.ftp_RETR(self, file + (".cut" if "cut" in options else ""))
    def respond(self, resp, *args, **kwargs):
        if self.announce is not None and resp[:4] in ("125 ", "150 "):
            resp = "150 Opening data connection (%d bytes)." % self.announce
            self.announce = None
        return FTPHandler.respond(self, resp, *args, **kwargs)

Handler.authorizer = authorizer
if "banner" in options:
    Handler.banner = "Welcome to the test server, whose greeting is long enough\nto take more than one line."
if "masquerade" in options:
    Handler.masquerade_address = "127.0.0.2"
server = FTPServer(("127.0.0.1", 0), Handler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever(timeout=1)
)";

constexpr unsigned kReplyMs = 10000;

class Ftp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(ESocket::InitSocket(), QOR_SUCCESS); }

    void Put(const std::string& name, const std::vector<unsigned char>& bytes) {
        std::ofstream(folder_.Path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    std::unique_ptr<kmwtest::PythonServer> Serve(const std::string& options = "") {
        auto server = std::make_unique<kmwtest::PythonServer>(
            kmwtest::PythonServer::Script{kFtpServer},
            std::vector<std::string>{folder_.Path(), "us er@x", "p:w@d%", options + ","});
        EXPECT_NE(server->Port(), 0u);
        return server;
    }

    static std::string Url(const kmwtest::PythonServer& server, const std::string& rest) {
        return "ftp://127.0.0.1:" + std::to_string(server.Port()) + rest;
    }

    static std::vector<unsigned char> ReadAll(ESyncFtpFile& file) {
        std::vector<unsigned char> bytes;
        unsigned char block[65536];
        while (const unsigned got = file.Read(block, sizeof block))
            bytes.insert(bytes.end(), block, block + got);
        return bytes;
    }

    kmwtest::TemporaryFolder folder_;
};

TEST_F(Ftp, FiveMegabytesComeWhole) {
    const auto bytes = kmwtest::RandomBytes(5 << 20, 112);
    Put("big.bin", bytes);
    auto server = Serve();
    ESyncFtpFile file;
    ASSERT_EQ(file.Open(Url(*server, "/big.bin").c_str(), nullptr, "guest@", kReplyMs),
              QOR_SUCCESS);
    EXPECT_EQ(file.GetLength(), bytes.size());
    EXPECT_TRUE(ReadAll(file) == bytes);
    EXPECT_FALSE(file.HasFailed());
    EXPECT_EQ(file.SetEndOfFile(), QOR_SUCCESS);
    EXPECT_EQ(file.GetLength(), 0u);
}

TEST_F(Ftp, NamesAndLogInsThatNeedEscapes) {
    const auto bytes = kmwtest::RandomBytes(3000, 5);
    Put("a b.bin", bytes);
    auto server = Serve("banner");
    const struct {
        const char* rest;
        const char* user;
        const char* password;
    } cases[] = {
        {"/a%20b.bin", nullptr, nullptr},
        {"/a b.bin", nullptr, nullptr},
        {"/a%20b.bin", "us er@x", "p:w@d%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest);
        // The URL's log-in, escaped, serves when the caller gives none.
        const std::string url = Url(*server, "").insert(6, "us%20er%40x:p%3Aw%40d%25@") + c.rest;
        ESyncFtpFile file;
        ASSERT_EQ(file.Open(url.c_str(), c.user, c.password, kReplyMs), QOR_SUCCESS);
        EXPECT_TRUE(ReadAll(file) == bytes);
    }
    ESyncFtpFile file;
    EXPECT_EQ(file.Open(Url(*server, "/a%20b.bin").c_str(), "us er@x", "wrong", kReplyMs),
              QOR_FAILURE);
}

TEST_F(Ftp, ThePassiveAddressIsTheControlConnectionsPeer) {
    const auto bytes = kmwtest::RandomBytes(70000, 9);
    Put("f.bin", bytes);
    auto server = Serve("masquerade");
    ESyncFtpFile file;
    ASSERT_EQ(file.Open(Url(*server, "/f.bin").c_str(), nullptr, "guest@", kReplyMs), QOR_SUCCESS);
    EXPECT_TRUE(ReadAll(file) == bytes);
}

TEST_F(Ftp, ARefusedBinaryModeEndsTheDownload) {
    Put("f.bin", kmwtest::RandomBytes(100, 1));
    auto server = Serve("refuse-type");
    ESyncFtpFile file;
    EXPECT_EQ(file.Open(Url(*server, "/f.bin").c_str(), nullptr, "guest@", kReplyMs), QOR_FAILURE);
}

TEST_F(Ftp, ADataConnectionCutShortFailsTheStream) {
    const auto bytes = kmwtest::RandomBytes(200000, 3);
    Put("f.bin", bytes);
    Put("f.bin.cut", std::vector<unsigned char>(bytes.begin(), bytes.begin() + 90000));
    auto server = Serve("cut");
    ESyncFtpFile file;
    ASSERT_EQ(file.Open(Url(*server, "/f.bin").c_str(), nullptr, "guest@", kReplyMs), QOR_SUCCESS);
    EXPECT_EQ(ReadAll(file).size(), 90000u);
    EXPECT_TRUE(file.HasFailed());
}

// A server that sends past the size it announced is not followed: the stream ends there.
TEST_F(Ftp, TheDownloadStopsAtTheAnnouncedSize) {
    const auto bytes = kmwtest::RandomBytes(64, 8);
    Put("f.bin", bytes);
    Put("f.bin.endless", {});
    std::filesystem::resize_file(folder_.Path("f.bin.endless"), 64u << 20);
    auto server = Serve("endless");
    ESyncFtpFile file;
    ASSERT_EQ(file.Open(Url(*server, "/f.bin").c_str(), nullptr, "guest@", kReplyMs), QOR_SUCCESS);
    EXPECT_EQ(file.GetLength(), 10u);
    EXPECT_EQ(ReadAll(file), std::vector<unsigned char>(10, 0));
    EXPECT_FALSE(file.HasFailed());
}

// With a session the download goes to one of its cache files, which stops at the cache
// limit when no size was announced, and leaves the disk at Close.
TEST_F(Ftp, ADownloadWithASessionIsCachedOnDiskUpToTheLimit) {
    const auto bytes = kmwtest::RandomBytes(3u << 20, 21);
    Put("f.bin", bytes);
    auto server = Serve("no-size");
    kmwtest::TemporaryFolder cache;
    EInternetSession session;
    session.SetCacheDirectory((cache.Path() + "/").c_str(),
                              EInternetSession::kDefaultCacheThreshold);
    for (const unsigned limit : {EInternetSession::kDefaultCacheLimit, 1u << 20}) {
        SCOPED_TRACE(limit);
        session.SetCacheLimit(limit);
        ESyncFtpFile file;
        ASSERT_EQ(file.Open(Url(*server, "/f.bin").c_str(), nullptr, "guest@", kReplyMs, &session),
                  QOR_SUCCESS);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache.Path()),
                                std::filesystem::directory_iterator()),
                  1);
        const auto got = ReadAll(file);
        const std::size_t kept = std::min<std::size_t>(limit, bytes.size());
        EXPECT_TRUE(got == std::vector<unsigned char>(bytes.begin(), bytes.begin() + kept));
        EXPECT_EQ(file.HasFailed(), kept < bytes.size());
        EXPECT_TRUE(file.IsChunkSpilled(0));
        file.Close();
        EXPECT_TRUE(std::filesystem::is_empty(cache.Path()));
    }
}

TEST_F(Ftp, ADataConnectionThatStaysSilentFailsTheStream) {
    Put("f.bin", kmwtest::RandomBytes(100, 1));
    auto server = Serve("stall");
    ESyncFtpFile file;
    file.SetIdleLimit(300);
    ASSERT_EQ(file.Open(Url(*server, "/f.bin").c_str(), nullptr, "guest@", kReplyMs), QOR_SUCCESS);
    char byte;
    EXPECT_EQ(file.Read(&byte, 1), 0u);
    EXPECT_TRUE(file.HasFailed());
}

TEST_F(Ftp, ArgumentsThatCouldEndACommandAreRefusedBeforeConnecting) {
    // Nothing listens on port 1: a connection attempt ends as closed (2), a refusal before
    // it is 1.
    const struct {
        const char* url;
        const char* user;
        const char* password;
        QORRESULT result;
    } cases[] = {
        {"ftp://127.0.0.1:1/f", "a\r\nDELE f", nullptr, QOR_FAILURE},
        {"ftp://127.0.0.1:1/f", "a", "b\nDELE f", QOR_FAILURE},
        {"ftp://u%0D%0ADELE:p@127.0.0.1:1/f", nullptr, nullptr, QOR_FAILURE},
        {"ftp://127.0.0.1:1/f%0D%0ADELE%20g", nullptr, nullptr, QOR_FAILURE},
        {"ftp://127.0.0.1:1/f%00", nullptr, nullptr, QOR_FAILURE},
        {"ftp://127.0.0.1:1/f", "a", "b", ESOCKET_WAIT_CLOSED},
        {"ftp:///f", nullptr, nullptr, QOR_FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ESyncFtpFile file;
        EXPECT_EQ(file.Open(c.url, c.user, c.password, 2000), c.result);
        EXPECT_EQ(file.GetLength(), 0u);
    }
}

TEST(FtpReplies, UrlsSplitIntoTheirParts) {
    const struct {
        const char* url;
        QORRESULT result;
        const char* host;
        unsigned port;
        const char* path;
        const char* user;
        const char* password;
    } cases[] = {
        {"ftp://joe:secret@ftp.example.org/pub/file.txt", 0, "ftp.example.org", 21, "/pub/file.txt",
         "joe", "secret"},
        {"ftp://ftp.example.org", 0, "ftp.example.org", 21, "/", "", ""},
        {"FTP://host:2121/a%20b", 0, "host", 2121, "/a b", "", ""},
        {"//host/a b/%41%zz%4", 0, "host", 21, "/a b/A%zz%4", "", ""},
        {"host/x", 0, "host", 21, "/x", "", ""},
        {"us%20er%40x:p%3Aw%40d%25@host/f", 0, "host", 21, "/f", "us er@x", "p:w@d%"},
        {"user@host/x", 0, "user@host", 21, "/x", "", ""},
        {"@host/x", 0, "@host", 21, "/x", "", ""},
        {"u:p@host:0/x", 1, "", 0, "", "", ""},
        {"host:65536/x", 1, "", 0, "", "", ""},
        {"host:/x", 1, "", 0, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EString host, path, user, password;
        unsigned port = 0;
        ASSERT_EQ(ParseURL(c.url, host, port, path, user, password), c.result);
        if (c.result != QOR_SUCCESS)
            continue;
        EXPECT_STREQ(host.GetBuffer(), c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_STREQ(path.GetBuffer(), c.path);
        EXPECT_STREQ(user.GetBuffer() ? user.GetBuffer() : "", c.user);
        EXPECT_STREQ(password.GetBuffer() ? password.GetBuffer() : "", c.password);
    }
    EXPECT_STREQ(EscapeURL("a b%/~\x7F\xC3\xA9;?:@=&$-_.+!*'(),\"").GetBuffer(),
                 "a%20b%25/%7E%7F%C3%A9;?:@=&$-_.+!*'(),\"");
}

TEST(FtpReplies, PassiveRepliesNameSixNumbers) {
    const struct {
        const char* reply;
        bool parsed;
        std::uint32_t address;
        unsigned port;
    } cases[] = {
        {"227 Entering Passive Mode (10,0,0,5,19,137)\r\n", true, 0x0A000005, 5001},
        {"227 ( 127, 0,0 ,1,\t4,1 )", true, 0x7F000001, 1025},
        {"227 (127,0,0,1,4,1", true, 0x7F000001, 1025},
        {"227 Entering Passive Mode (10,0,0,5,19)", false, 0, 0},
        {"227 (10,0,0,5,19,137,1)", false, 0, 0},
        {"227 (10,0,0,256,19,137)", false, 0, 0},
        {"227 (10,0,0,5,19,1x)", false, 0, 0},
        {"227 (10,0,,5,19,137)", false, 0, 0},
        {"227 (10,0,0,5,0,0)", false, 0, 0},
        {"227 (10,0,0,5,99999999999999999999,1)", false, 0, 0},
        {"228 (10,0,0,5,19,137)", false, 0, 0},
        {"227 10,0,0,5,19,137", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        std::uint32_t address = 0;
        unsigned port = 0;
        ASSERT_EQ(ParsePassiveReply(c.reply, address, port), c.parsed);
        if (c.parsed) {
            EXPECT_EQ(address, c.address);
            EXPECT_EQ(port, c.port);
        }
    }
}

TEST(FtpReplies, RetrieveRepliesAnnounceASizeOrNone) {
    constexpr unsigned kUnknown = EFtpConnection::kUnknownSize;
    const struct {
        const char* reply;
        unsigned size;
    } cases[] = {
        {"150 Opening data connection (12345 bytes)", 12345},
        {"150 ( \t42)", 42},
        {"150 (0 bytes)", 0},
        {"150 (4294967294 bytes)", 4294967294u},
        {"150 Opening data connection", kUnknown},
        {"150 (+12 bytes)", kUnknown},
        {"150 (-12 bytes)", kUnknown},
        {"150 (bytes)", kUnknown},
        {"150 (4294967295 bytes)", kUnknown},
        {"150 (99999999999999999999999 bytes)", kUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(ParseRetrieveSize(c.reply), c.size);
    }
}

} // namespace
