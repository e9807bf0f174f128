// Downloads into a File against Python's http.server on 127.0.0.1, plain and over TLS, through
// the File's script members.
#include "../LibraryTestSupport.h"
#include "host/wininet.h"
#include "runtime/PythonServer.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/file/ZUNFile.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace librarytest {
namespace {

// Arguments: a folder and "plain", or "tls" for https with a certificate for 127.0.0.1 that
// openssl makes in the folder (cert.pem). Bodies are a repeated 0..255 pattern.
const char* const kHttpServer = R"(
import http.server, signal, ssl, subprocess, sys, time
folder, mode = sys.argv[1], sys.argv[2]
signal.alarm(120)

def pattern(n):
    return (bytes(range(256)) * (n // 256 + 1))[:n]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def head(self, status, length=None, chunked=False):
        self.send_response(status)
        if length is not None:
            self.send_header("Content-Length", str(length))
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
    def do_GET(self):
        path = self.path
        if path == "/agent":
            body = self.headers.get("User-Agent", "").encode()
            self.head(200, len(body))
            self.wfile.write(body)
        elif path.startswith("/size/"):
            n = int(path[6:])
            self.head(200, n)
            self.wfile.write(pattern(n))
        elif path == "/cut":
            self.head(200, 100000)
            self.wfile.write(pattern(50000))
            self.close_connection = True
        elif path == "/chunked":
            self.head(200, chunked=True)
            for _ in range(3):
                self.wfile.write(b"4000\r\n" + pattern(0x4000) + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
            self.close_connection = True
        elif path == "/chunked-cut":
            self.head(200, chunked=True)
            for _ in range(3):
                self.wfile.write(b"4000\r\n" + pattern(0x4000) + b"\r\n")
            self.close_connection = True
        elif path == "/stall":
            self.head(200, 10)
            self.wfile.flush()
            time.sleep(5)
            self.close_connection = True
        elif path == "/drip":
            self.head(200, 100000)
            try:
                for i in range(200):
                    self.wfile.write(pattern(100))
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                pass
            self.close_connection = True
        else:
            self.head(404, 8)
            self.wfile.write(b"not here")

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if mode == "tls":
    cert, key = folder + "/cert.pem", folder + "/key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

// Builds the bytes that the server's pattern(n) sends, so a body can be compared whole. The cast
// to char wraps every 256 bytes: for n = 300001 the last index is 300000, which gives 300000 mod
// 256 = 224.
std::string Pattern(unsigned n) {
    std::string bytes(n, '\0');
    for (unsigned i = 0; i < n; ++i)
        bytes[i] = char(i);
    return bytes;
}

// Fixture for one File that downloads from a local server. A test calls Serve, builds an address
// with Url, starts the transfer with OpenUrl, drains it with ReadAll and waits in AwaitEnd before
// it asks how the transfer ended. The members are called natively through Call, while the File
// itself is a global of a small script.
class FileDownloadTest : public LibraryTest {
protected:
    // The program only declares f, and Follow goes from the global's reference to the File behind
    // it. The fixture borrows that pointer and does not delete it.
    void SetUp() override {
        ASSERT_EQ(Run(u"File f\n"), "");
        file = DynamicCastToFile(ZUNReference::Follow(Global(u"f")));
        ASSERT_NE(file, nullptr);
    }
    // The extra certificate file and the time limits are set through free functions, not on the
    // File, so they are put back here to keep one test's settings out of the next.
    void TearDown() override {
        HostSetInternetExtraCaFile(nullptr);
        HostSetInternetTimeouts(0, 0);
    }

    // Starts a server in the given mode and replaces the one before. The script binds to port 0,
    // so the system picks a free port, which the script prints once it can listen.
    void Serve(const std::string& mode = "plain") {
        server = std::make_unique<kmwtest::PythonServer>(
            kmwtest::PythonServer::Script{kHttpServer}, std::vector<std::string>{keys.Path(), mode});
        ASSERT_NE(server->Port(), 0u);
        scheme = mode == "plain" ? "http" : "https";
        // The certificate is self-signed, so the client must be told to accept it. The script
        // writes cert.pem before it prints its port, which is why this comes after the port check.
        if (mode == "tls")
            HostSetInternetExtraCaFile((keys.Path() + "/cert.pem").c_str());
    }
    // Needs a running server, since it takes the port and the scheme that Serve left. The address
    // is plain ASCII, so widening it character by character is enough.
    std::u16string Url(const std::string& path) const {
        const std::string url =
            scheme + "://127.0.0.1:" + std::to_string(server->Port()) + path;
        return std::u16string(url.begin(), url.end());
    }

    // Calls a script member by name as the runtime would: look up its index, pass the arguments,
    // then take the Integer result from the context's stack. INT64_MIN stands for an error or for
    // a call that did not push exactly one value. The arguments are borrowed.
    std::int64_t Call(const char16_t* name, std::vector<ZUNObject*> rest = {}) {
        int index = -1;
        EXPECT_EQ(file->QueryMemberFunction(context.get(), &index, name), nullptr) << "member";
        EPtrArray list;
        // The File itself is the first element of the list, and the script's arguments follow it.
        list.Add(file);
        for (ZUNObject* argument : rest)
            list.Add(argument);
        // The stack's height before the call tells where the result lands and whether exactly one
        // value was pushed.
        const unsigned before = context->stack.elements.GetCount();
        const char* error = file->CallMemberFunction(context.get(), index, &list);
        EXPECT_EQ(error, nullptr) << error;
        if (error || context->stack.elements.GetCount() != before + 1)
            return INT64_MIN;
        auto* top = static_cast<ZUNObject*>(context->stack.elements.GetAt(before));
        // The result is taken off the stack before it is released, so the stack keeps no pointer
        // to a released object. Its value is read first for the same reason.
        context->stack.elements.SetSize(before);
        const std::int64_t value = compilertest::IntegerValue(top);
        context->ReleaseObject(top);
        return value;
    }
    // An empty local name selects the form with one argument. Both strings live only until this
    // returns, though the transfer may still be running then.
    std::int64_t OpenUrl(const std::u16string& url, const std::u16string& local = u"") {
        ZUNString address(url.c_str()), name(local.c_str());
        return local.empty() ? Call(u"OpenURL", {&address}) : Call(u"OpenURL", {&address, &name});
    }
    // Waits (bounded) until the File's download has ended.
    void AwaitEnd() {
        // 0 means still running and -1 ended. At most 3000 waits of 10 ms give about 30 seconds,
        // after which the assertion fails instead of hanging. A File without a download answers -1
        // too, so this does not prove that one took place.
        for (int i = 0; i < 3000 && Call(u"IsFileDownloaded") == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(Call(u"IsFileDownloaded"), -1);
    }
    // Reads from the current position until a read gives 0 bytes, and answers an empty string when
    // nothing is open. The tests call it while the transfer is still running and expect the whole
    // body, so a read has to wait for bytes yet to come.
    std::string ReadAll() {
        std::string bytes;
        char block[65536];
        QORFileObject* current = file->GetCurrentFile();
        if (!current)
            return bytes;
        while (const unsigned got = current->Read(block, sizeof block))
            bytes.append(block, got);
        return bytes;
    }

    ZUNFile* file = nullptr;
    // Receives the key and the certificate in tls mode. It is declared before the server, so it is
    // destroyed after it.
    kmwtest::TemporaryFolder keys;
    std::unique_ptr<kmwtest::PythonServer> server;
    std::string scheme;
};

// The same five answers hold for a File never opened and for one open on disk. The counts give -1
// for no value, while IsFileDownloaded gives -1 as its yes, so a script waiting for the end does
// not wait forever.
TEST_F(FileDownloadTest, AClosedFileAndADiskFileHoldNoDownload) {
    for (const bool onDisk : {false, true}) {
        if (onDisk) {
            ZUNString name(u"a.txt");
            ZUNInteger flags(0x15);
            ASSERT_EQ(Call(u"Open", {&name, &flags}), 0);
        }
        EXPECT_EQ(Call(u"GetCurrentDownloaded"), -1);
        EXPECT_EQ(Call(u"GetDownloadingFileLength"), -1);
        EXPECT_EQ(Call(u"IsFileDownloaded"), -1);
        EXPECT_EQ(Call(u"IsFileDownloadFailed"), 0);
        EXPECT_EQ(Call(u"CancelFileDownloading"), 0);
    }
}

TEST_F(FileDownloadTest, OpenURLReadsTheBodyPlainAndOverTls) {
    // Not a multiple of 256 or of ReadAll's 65536-byte block: four full blocks make 262144 bytes
    // and leave 37857, so a short last piece is covered.
    constexpr unsigned kSize = 300001;
    for (const char* mode : {"plain", "tls"}) {
        SCOPED_TRACE(mode);
        Serve(mode);
        ASSERT_EQ(OpenUrl(Url("/size/" + std::to_string(kSize))), 0);
        // Asked before the body is read, so the number comes from the announced Content-Length and
        // not from the bytes received.
        EXPECT_EQ(Call(u"GetDownloadingFileLength"), kSize);
        const std::string body = ReadAll();
        ASSERT_EQ(body.size(), kSize);
        // Compared inside EXPECT_TRUE so that a mismatch does not print 300001 bytes twice.
        EXPECT_TRUE(body == Pattern(kSize));
        AwaitEnd();
        EXPECT_EQ(Call(u"GetCurrentDownloaded"), kSize);
        EXPECT_EQ(Call(u"IsFileDownloadFailed"), 0);
        EXPECT_EQ(Call(u"GetLength"), kSize);
        EXPECT_EQ(Call(u"Close"), 0);
        EXPECT_EQ(Call(u"GetCurrentDownloaded"), -1);
    }
    // The request names the script's agent.
    ASSERT_EQ(OpenUrl(Url("/agent")), 0);
    // The server sends the User-Agent header back as the body. The server from the last pass is
    // still the current one, so this request goes over TLS.
    EXPECT_EQ(ReadAll(), "MurlaneScript");
}

TEST_F(FileDownloadTest, OpenURLIntoALocalFileConfinedToTheBaseFolder) {
    Serve();
    // 81920 bytes, an exact multiple of 16384, so the body ends on a block boundary, unlike the
    // size in the test above.
    constexpr unsigned kSize = 5 * 16384;
    // Nothing in this test makes the folder sub, so opening the local file has to create it.
    ASSERT_EQ(OpenUrl(Url("/size/" + std::to_string(kSize)), u"sub/got.bin"), 0);
    const std::string body = ReadAll();
    ASSERT_EQ(body.size(), kSize);
    EXPECT_TRUE(body == Pattern(kSize));
    AwaitEnd();
    EXPECT_EQ(Call(u"IsFileDownloadFailed"), 0);
    EXPECT_EQ(Call(u"Close"), 0);
    const std::filesystem::path local = std::filesystem::path(folder.Path()) / "sub/got.bin";
    // Checked after Close: the local copy stays on disk when the File lets go of it.
    ASSERT_TRUE(std::filesystem::exists(local));
    // A local name that leaves the base folder opens nothing and downloads nothing.
    EXPECT_EQ(OpenUrl(Url("/size/10"), u"../escaped.bin"), 1);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder.Path()) / "../escaped.bin"));
    EXPECT_EQ(Call(u"GetCurrentDownloaded"), -1);
}

// Each address is refused by OpenURL itself with 1, and the File then answers as if it had never
// held a download.
TEST_F(FileDownloadTest, RefusedAddressesLeaveTheFileClosed) {
    Serve();
    const std::u16string port = Url("").substr(std::u16string(u"http://").size());
    // Another scheme, the right scheme in capitals, no scheme and an empty address. The second
    // shows that the scheme is compared with regard to case.
    for (const std::u16string& url : {u"ftp://" + port + u"/size/10", u"HTTP://" + port +
                                          u"/size/10", std::u16string(u"size/10"),
                                      std::u16string()}) {
        EXPECT_EQ(OpenUrl(url), 1);
        EXPECT_EQ(Call(u"GetCurrentDownloaded"), -1);
        EXPECT_EQ(Call(u"IsFileDownloaded"), -1);
    }
    // Nothing to resolve names with: refused too.
    context->environment = nullptr;
    // The address is a good one and the server is running, so only the missing environment can
    // cause the refusal.
    EXPECT_EQ(OpenUrl(Url("/size/10")), 1);
}

// OpenURL answers 0 in all four cases, so a script learns of a failure only from
// IsFileDownloadFailed after the end. A 404 counts as failed though its 8 bytes arrive in full;
// /cut sends 50000 of 100000 announced bytes, and /chunked-cut omits the closing chunk.
TEST_F(FileDownloadTest, FailedTransfersReportFailure) {
    Serve();
    struct Case {
        const char* path;
        bool failed;
    };
    // A complete chunked body announces no length and has not failed.
    for (const Case& c : {Case{"/missing", true}, Case{"/cut", true},
                          Case{"/chunked-cut", true}, Case{"/chunked", false}}) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(OpenUrl(Url(c.path)), 0);
        ReadAll();
        AwaitEnd();
        EXPECT_EQ(Call(u"IsFileDownloadFailed"), c.failed ? -1 : 0);
    }
    // Looks at the last case of the loop, so /chunked must stay last in the list. Its three chunks
    // of 0x4000 bytes make 49152.
    EXPECT_EQ(Call(u"GetDownloadingFileLength"), -1);
    EXPECT_EQ(Call(u"GetCurrentDownloaded"), 3 * 0x4000);
}

TEST_F(FileDownloadTest, AStalledServerFailsByTheIdleLimit) {
    Serve();
    // Set before OpenURL so that it applies to this transfer. The server announces 10 bytes, sends
    // none and sleeps for five seconds.
    HostSetInternetTimeouts(0, 300);
    ASSERT_EQ(OpenUrl(Url("/stall")), 0);
    EXPECT_EQ(ReadAll(), "");
    AwaitEnd();
    EXPECT_EQ(Call(u"IsFileDownloadFailed"), -1);
}

TEST_F(FileDownloadTest, CancellingStopsTheTransferAndTwiceIsHarmless) {
    Serve();
    ASSERT_EQ(OpenUrl(Url("/drip")), 0);
    // The server sends 100 bytes every 50 ms, up to 200 times, so the transfer lasts about ten
    // seconds and is still running here.
    EXPECT_EQ(Call(u"IsFileDownloaded"), 0);
    EXPECT_EQ(Call(u"CancelFileDownloading"), 0);
    EXPECT_EQ(Call(u"IsFileDownloaded"), -1);
    // Taken after the cancel has ended the transfer, so the count must not move any more. The
    // second cancel and the read below are both held against it.
    const std::int64_t got = Call(u"GetCurrentDownloaded");
    EXPECT_LT(got, 100000);
    EXPECT_EQ(Call(u"IsFileDownloadFailed"), -1);
    EXPECT_EQ(Call(u"CancelFileDownloading"), 0);
    EXPECT_EQ(Call(u"GetCurrentDownloaded"), got);
    // Nothing was read before, so reading from the start gives exactly the bytes that had arrived:
    // a cancel keeps them readable.
    EXPECT_EQ(ReadAll().size(), std::size_t(got));
}

} // namespace
} // namespace librarytest
