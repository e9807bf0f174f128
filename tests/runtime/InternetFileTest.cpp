// Downloads over http and https against Python's http.server on 127.0.0.1.
#include "host/kernel.h"
#include "host/wininet.h"
#include "runtime/EInternetSession.h"
#include "runtime/ERawFile.h"

#include "PythonServer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

// Arguments: a folder, and "plain", "tls" for https with a certificate for 127.0.0.1 that
// openssl makes in the folder (cert.pem), or "tls-other-name" with one for another name.
// Bodies are a repeated 0..255 pattern.
const char* const kHttpServer = R"(
import http.server, signal, ssl, subprocess, sys, time
folder, mode = sys.argv[1], sys.argv[2]
signal.alarm(120)
BIG = 5 << 20
BLOCK = bytes(range(256)) * 64

def pattern(n):
    return (BLOCK * (n // len(BLOCK) + 1))[:n]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def reply(self, status, body, length=None, location=None):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        if location:
            self.send_header("Location", location)
        self.end_headers()
        self.wfile.write(body)
    def endless(self, frame):
        # 64 MB at most, so that a client that never stops still ends.
        try:
            for _ in range(1024):
                self.wfile.write(frame(BLOCK * 4))
        except OSError:
            pass
        self.close_connection = True
    def do_GET(self):
        path = self.path
        if path == "/small":
            self.reply(200, pattern(100))
        elif path == "/big":
            self.reply(200, pattern(BIG))
        elif path == "/agent":
            self.reply(200, self.headers.get("User-Agent", "").encode())
        elif path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            data = pattern(BIG)
            for at in range(0, len(data), 65536):
                piece = data[at:at + 65536]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", str(BIG))
            self.end_headers()
            try:
                for _ in range(BIG // 1024):
                    self.wfile.write(pattern(1024))
                    self.wfile.flush()
                    time.sleep(0.01)
            except OSError:
                pass
            self.close_connection = True
        elif path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.flush()
            time.sleep(5)
            self.close_connection = True
        elif path == "/lying-chunked":
            # A length that chunked coding overrides, then far more than it.
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.endless(lambda piece: b"%x\r\n" % len(piece) + piece + b"\r\n")
        elif path == "/unannounced":
            self.send_response(200)
            self.end_headers()
            self.endless(lambda piece: piece)
        elif path == "/drip":
            # A byte every 0.2 s for 12 s, of 1000 announced.
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            try:
                for i in range(60):
                    self.wfile.write(bytes([i]))
                    self.wfile.flush()
                    time.sleep(0.2)
            except OSError:
                pass
            self.close_connection = True
        elif path == "/cut":
            self.reply(200, pattern(50000), length=100000)
            self.close_connection = True
        elif path.startswith("/redirect-to/"):
            self.reply(302, b"", location=path[len("/redirect-to/"):])
        elif path == "/loop":
            self.reply(302, b"", location="/loop")
        else:
            self.reply(404, b"not here")

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if mode != "plain":
    cert, key = folder + "/cert.pem", folder + "/key.pem"
    name = "IP:127.0.0.1" if mode == "tls" else "DNS:other.invalid"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "1", "-subj", "/CN=" + name[name.index(":") + 1:],
                    "-addext", "subjectAltName=" + name], check=True, capture_output=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

constexpr unsigned kBig = 5u << 20;

std::vector<unsigned char> Pattern(unsigned n) {
    std::vector<unsigned char> bytes(n);
    for (unsigned i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    return bytes;
}

std::vector<unsigned char> ReadAll(QORFileObject& file) {
    std::vector<unsigned char> bytes;
    unsigned char block[65536];
    while (const unsigned got = file.Read(block, sizeof block))
        bytes.insert(bytes.end(), block, block + got);
    return bytes;
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

class Internet : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(session_.Open("MurlaneScript", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0),
                  QOR_SUCCESS);
        session_.SetCacheDirectory((cache_.Path() + "/").c_str(),
                                   EInternetSession::kDefaultCacheThreshold);
    }
    void TearDown() override {
        HostSetInternetExtraCaFile(nullptr);
        HostSetInternetTimeouts(0, 0);
    }

    kmwtest::PythonServer& Serve(const std::string& mode = "plain") {
        server_ =
            std::make_unique<kmwtest::PythonServer>(kmwtest::PythonServer::Script{kHttpServer},
                                                    std::vector<std::string>{keys_.Path(), mode});
        EXPECT_NE(server_->Port(), 0u);
        scheme_ = mode == "plain" ? "http" : "https";
        return *server_;
    }

    std::string Url(const std::string& path) const {
        return scheme_ + "://127.0.0.1:" + std::to_string(server_->Port()) + path;
    }

    QORRESULT Open(EInternetFile& file, const std::string& path) {
        return file.Open(&session_, Url(path).c_str(), nullptr, nullptr, 0, 0);
    }

    kmwtest::TemporaryFolder cache_;
    kmwtest::TemporaryFolder keys_;
    EInternetSession session_;
    std::unique_ptr<kmwtest::PythonServer> server_;
    std::string scheme_;
};

TEST_F(Internet, ASmallDownloadStaysInMemory) {
    Serve();
    EInternetHttpFile file;
    ASSERT_EQ(Open(file, "/small"), QOR_SUCCESS);
    EXPECT_EQ(file.WaitDownload(10000, true), QOR_WAIT_SIGNALLED);
    EXPECT_TRUE(ReadAll(file) == Pattern(100));
    EXPECT_TRUE(Names(cache_.Path()).empty());
    int status = 0, length = 0;
    EXPECT_EQ(file.QueryStatusCode(&status), QOR_SUCCESS);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(file.QueryContentLength(&length), QOR_SUCCESS);
    EXPECT_EQ(length, 100);
    // The size a text needs counts its NUL; a header asked for by name, occurrence by
    // occurrence.
    char text[8] = {};
    unsigned size = 3, index = 0;
    EXPECT_EQ(file.QueryInfo(HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr), QOR_FAILURE);
    EXPECT_EQ(size, 4u);
    char named[32] = "content-length";
    size = sizeof named;
    EXPECT_EQ(file.QueryInfo(HTTP_QUERY_CUSTOM, named, &size, &index), QOR_SUCCESS);
    EXPECT_STREQ(named, "100");
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(index, 1u);
    std::strcpy(named, "content-length");
    size = sizeof named;
    EXPECT_EQ(file.QueryInfo(HTTP_QUERY_CUSTOM, named, &size, &index), QOR_FAILURE);

    ASSERT_EQ(Open(file, "/agent"), QOR_SUCCESS);
    const auto agent = ReadAll(file);
    EXPECT_EQ(std::string(agent.begin(), agent.end()), "MurlaneScript");
}

TEST_F(Internet, LargeAndUnannouncedDownloadsGoToACacheFileThatCloseDeletes) {
    Serve();
    for (const char* path : {"/big", "/chunked"}) {
        SCOPED_TRACE(path);
        EInternetFile file;
        ASSERT_EQ(Open(file, path), QOR_SUCCESS);
        const auto names = Names(cache_.Path());
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(std::regex_match(names[0], std::regex("[0-9A-F]{8}")));
        EXPECT_TRUE(ReadAll(file) == Pattern(kBig));
        EXPECT_EQ(file.GetLength(), kBig);
        EXPECT_FALSE(file.HasFailed());
        EXPECT_GT(std::filesystem::file_size(cache_.Path(names[0])), 0u);
        file.Close();
        EXPECT_TRUE(Names(cache_.Path()).empty());
    }
}

TEST_F(Internet, ACallersBackingFileStaysOnTheDisk) {
    Serve();
    const std::string path = cache_.Path("mine.bin");
    auto* backing = new ERawFile;
    ASSERT_EQ(backing->Open(path.c_str(), QOR_FILE_CREATE | QOR_FILE_READ | QOR_FILE_WRITE),
              QOR_SUCCESS);
    EInternetFile file;
    ASSERT_EQ(file.Open(&session_, Url("/big").c_str(), backing, nullptr, 0, 0), QOR_SUCCESS);
    EXPECT_TRUE(ReadAll(file) == Pattern(kBig));
    file.Close();
    EXPECT_EQ(Names(cache_.Path()), std::vector<std::string>{"mine.bin"});
    EXPECT_GT(std::filesystem::file_size(path), 0u);
}

TEST_F(Internet, CancellingKeepsWhatCame) {
    Serve();
    EInternetFile file;
    ASSERT_EQ(Open(file, "/slow"), QOR_SUCCESS);
    std::vector<unsigned char> first(8192);
    ASSERT_EQ(file.Read(first.data(), unsigned(first.size())), first.size());
    EXPECT_EQ(file.WaitDownload(0, false), QOR_WAIT_TIMEOUT);
    EXPECT_EQ(file.CancelDownloading(5000, false), QOR_WAIT_SIGNALLED);
    const auto rest = ReadAll(file);
    EXPECT_LT(first.size() + rest.size(), kBig);
    first.insert(first.end(), rest.begin(), rest.end());
    const auto expected = Pattern(unsigned(first.size()));
    EXPECT_TRUE(first == expected);
    EXPECT_EQ(file.WaitDownload(0, false), QOR_WAIT_SIGNALLED);
}

// Neither a Content-Length that chunked coding overrides nor a reply without one keeps the
// body in memory, and the cache file stops at the session's limit.
TEST_F(Internet, BodiesOfUnknownLengthGoToTheCacheFileUpToItsLimit) {
    Serve();
    session_.SetCacheLimit(1u << 20);
    for (const char* path : {"/lying-chunked", "/unannounced"}) {
        SCOPED_TRACE(path);
        EInternetFile file;
        ASSERT_EQ(Open(file, path), QOR_SUCCESS);
        EXPECT_EQ(Names(cache_.Path()).size(), 1u);
        const auto bytes = ReadAll(file);
        EXPECT_EQ(bytes.size(), 1u << 20);
        const auto expected = Pattern(unsigned(bytes.size()));
        EXPECT_TRUE(bytes == expected);
        EXPECT_TRUE(file.HasFailed());
        EXPECT_EQ(file.WaitDownload(10000, false), QOR_WAIT_SIGNALLED);
        file.Close();
        EXPECT_TRUE(Names(cache_.Path()).empty());
    }
}

// A server that sends a byte now and then: each byte is readable as it comes, closing does
// not wait for the next, and a body that slow ends as failed.
TEST_F(Internet, ADripIsReadAsItComesClosedAtOnceAndEndedForBeingTooSlow) {
    Serve();
    {
        EInternetFile file;
        ASSERT_EQ(Open(file, "/drip"), QOR_SUCCESS);
        unsigned char first[2] = {0xEE, 0xEE};
        EXPECT_EQ(file.ReadWithTimeout(first, 2, false, 5000), 2u);
        EXPECT_EQ(first[0], 0);
        EXPECT_EQ(first[1], 1);
        const DWORD start = GetTickCount();
        file.Close();
        // The drip would hold a reader for ten more seconds.
        EXPECT_LT(GetTickCount() - start, 3000u);
    }
    HostSetInternetTimeouts(0, 1000);
    EInternetFile file;
    ASSERT_EQ(Open(file, "/drip"), QOR_SUCCESS);
    const auto bytes = ReadAll(file);
    EXPECT_FALSE(bytes.empty());
    // Five bytes a second is below any rate a download may keep for a second.
    EXPECT_LT(bytes.size(), 30u);
    EXPECT_TRUE(file.HasFailed());
}

TEST_F(Internet, NothingToAskBeforeOpen) {
    EInternetHttpFile file;
    int status = 0;
    EXPECT_EQ(file.QueryStatusCode(&status), QOR_FAILURE);
    EXPECT_EQ(file.WaitDownload(0, false), QOR_WAIT_FAILED);
    EXPECT_EQ(file.CancelDownloading(0, false), QOR_FAILURE);
}

TEST_F(Internet, StatusCutBodiesAndSilence) {
    Serve();
    EInternetHttpFile file;
    ASSERT_EQ(Open(file, "/missing"), QOR_SUCCESS);
    int status = 0;
    EXPECT_EQ(file.QueryStatusCode(&status), QOR_SUCCESS);
    EXPECT_EQ(status, 404);

    ASSERT_EQ(Open(file, "/cut"), QOR_SUCCESS);
    EXPECT_EQ(ReadAll(file).size(), 50000u);
    EXPECT_TRUE(file.HasFailed());

    HostSetInternetTimeouts(0, 300);
    ASSERT_EQ(Open(file, "/stall"), QOR_SUCCESS);
    EXPECT_EQ(ReadAll(file).size(), 0u);
    EXPECT_TRUE(file.HasFailed());
}

TEST_F(Internet, CertificatesAreCheckedAndHttpsNeverFallsToHttp) {
    Serve("tls");
    EInternetFile file;
    EXPECT_EQ(Open(file, "/small"), QOR_FAILURE);
    HostSetInternetExtraCaFile(keys_.Path("cert.pem").c_str());
    ASSERT_EQ(Open(file, "/small"), QOR_SUCCESS);
    EXPECT_TRUE(ReadAll(file) == Pattern(100));
    ASSERT_EQ(Open(file, "/redirect-to/" + Url("/small")), QOR_SUCCESS);
    EXPECT_TRUE(ReadAll(file) == Pattern(100));

    const std::string port = std::to_string(server_->Port());
    const std::string refused[] = {
        Url("/redirect-to/http://127.0.0.1:" + port + "/small"),
        Url("/redirect-to/file:///etc/passwd"),
        Url("/loop"),
        "http://127.0.0.1:" + port + "/small",
        "file://" + keys_.Path("cert.pem"),
        "ftp://127.0.0.1:" + port + "/small",
    };
    for (const std::string& url : refused) {
        SCOPED_TRACE(url);
        EXPECT_EQ(file.Open(&session_, url.c_str(), nullptr, nullptr, 0, 0), QOR_FAILURE);
    }

    // A trusted certificate for another name is refused.
    Serve("tls-other-name");
    HostSetInternetExtraCaFile(keys_.Path("cert.pem").c_str());
    EXPECT_EQ(Open(file, "/small"), QOR_FAILURE);
}

ULONGLONG FixedClock(void*) {
    return 0xABCD;
}

TEST(InternetCache, ContentLengthsAreDecimalUpToTheLargestSignedValue) {
    const std::pair<const char*, unsigned> cases[] = {
        {"100", 100},
        {" \t42\t ", 42},
        {"0", 0},
        {"2147483647", 0x7FFFFFFF},
        {"2147483648", ESyncStreamFile::kUnknownLength},
        {"99999999999999999999", ESyncStreamFile::kUnknownLength},
        {"", ESyncStreamFile::kUnknownLength},
        {"-1", ESyncStreamFile::kUnknownLength},
        {"1 2", ESyncStreamFile::kUnknownLength},
        {"0x10", ESyncStreamFile::kUnknownLength},
    };
    for (const auto& [text, length] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseContentLength(text), length);
    }
}

TEST(InternetCache, NamesThatAreTakenAreNeverOpened) {
    kmwtest::TemporaryFolder folder;
    std::ofstream(folder.Path("0000ABCD")) << "kept";
    std::ofstream(folder.Path("target")) << "kept";
    std::filesystem::create_symlink(folder.Path("target"), folder.Path("0000ABCD1"));
    EInternetSession session;
    session.SetCacheDirectory((folder.Path() + "/").c_str(), 1000);
    EXPECT_EQ(session.CreateCacheFile(999), nullptr);
    HostSetClockHook(&FixedClock, nullptr);
    QORFileObject* file = session.CreateCacheFile(1000);
    HostSetClockHook(nullptr, nullptr);
    ASSERT_NE(file, nullptr);
    ERawFile* disk = DynamicCastToERawFile(file);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(std::string(disk->GetFileName()), "0000ABCD2");
    EXPECT_EQ(file->Write("new", 3), 3u);
    delete file;
    for (const char* name : {"0000ABCD", "target"}) {
        std::string text;
        std::ifstream(folder.Path(name)) >> text;
        EXPECT_EQ(text, "kept");
    }
    EMemoryFile memory;
    EXPECT_EQ(DynamicCastToERawFile(&memory), nullptr);
    EXPECT_EQ(DynamicCastToERawFile(nullptr), nullptr);
}

} // namespace
