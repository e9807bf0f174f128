// 64 MB downloaded over loopback from Python servers (pyftpdlib, http.server) through the
// FTP file and the internet file, beside libcurl's own downloads of the same files from the
// same servers. Real time: the work is spread over the servers, the socket window thread
// or the download thread, and the reader.
#include "runtime/EInternetSession.h"
#include "runtime/ESyncFtpFile.h"
#include "support/BenchMain.h"

#include "CurlDownload.h"
#include "PythonServer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Size of the served file and the byte count each download must reach to pass. Only the count is
// checked, not the contents.
constexpr unsigned kBytes = 64u << 20;
constexpr unsigned kTake = 1u << 20;

// Both servers bind port 0, so the system picks free ports, and one printed number carries both:
// FTP in the upper 16 bits, HTTP in the lower. The flush is needed because Python buffers a piped
// stdout, and serve_forever would then run with the number still unsent. The alarm ends the
// process after 1800 seconds if nothing stops it sooner.
const char* const kServers = R"(
import http.server, functools, signal, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
import logging, threading
root = sys.argv[1]
signal.alarm(1800)
logging.basicConfig(level=logging.ERROR)
class Quiet(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
web = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=root))
authorizer = DummyAuthorizer()
authorizer.add_anonymous(root)
FTPHandler.authorizer = authorizer
ftp = FTPServer(("127.0.0.1", 0), FTPHandler)
threading.Thread(target=web.serve_forever, daemon=True).start()
print(ftp.socket.getsockname()[1] * 65536 + web.server_address[1], flush=True)
ftp.serve_forever(timeout=1)
)";

// A folder with the 64 MB file and the two servers, for the whole run.
struct Servers {
    Servers() {
        char pattern[] = "/tmp/kmw-bench-XXXXXX";
        // On failure the folder stays empty and both ports stay 0, which FtpFile and InternetFile
        // test before they open anything.
        if (!mkdtemp(pattern))
            return;
        folder = pattern;
        std::vector<char> bytes(kBytes);
        // The product wraps at 32 bits and its top byte is kept, so the file has varied but
        // repeatable contents: i = 0, 1, 2 give 0x00, 0x9E, 0x3C.
        for (unsigned i = 0; i < kBytes; ++i)
            bytes[i] = char(i * 2654435761u >> 24);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a server can offer the file.
        std::ofstream(folder + "/big.bin", std::ios::binary).write(bytes.data(), kBytes);
        std::filesystem::create_directory(folder + "/cache");
        server = std::make_unique<kmwtest::PythonServer>(kmwtest::PythonServer::Script{kServers},
                                                         std::vector<std::string>{folder});
        // For example, 2621480001 splits into FTP port 40000 and HTTP port 40001.
        ftpPort = server->Port() >> 16;
        httpPort = server->Port() & 0xFFFF;
    }
    ~Servers() {
        // The server object goes first, since the folder removed next is the root it serves.
        server.reset();
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }

    std::string Url(const char* scheme, unsigned port) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/big.bin";
    }

    std::string folder;
    std::unique_ptr<kmwtest::PythonServer> server;
    unsigned ftpPort = 0, httpPort = 0;
};

Servers& Shared() {
    // Built by the first benchmark that asks, ahead of its timed loop, so writing the file and
    // starting Python are not measured.
    static Servers servers;
    return servers;
}

unsigned ReadAll(QORFileObject& file) {
    // One buffer kept across calls, so its allocation is paid once; two threads must not be in
    // here together.
    static std::vector<unsigned char> taken(kTake);
    unsigned total = 0;
    while (const unsigned got = file.Read(taken.data(), kTake))
        total += got;
    return total;
}

void FtpFile(benchmark::State& state) {
    Servers& servers = Shared();
    ESocket::InitSocket();
    for (auto _ : state) {
        // A new file object each time, so connecting, logging in and closing count towards the
        // measured time.
        ESyncFtpFile file;
        if (servers.ftpPort == 0 || file.Open(servers.Url("ftp", servers.ftpPort).c_str(), nullptr,
                                              "bench@", 10000) != QOR_SUCCESS) {
            state.SkipWithError("no download");
            break;
        }
        if (ReadAll(file) != kBytes)
            state.SkipWithError("bytes missing");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kBytes);
}

void InternetFile(benchmark::State& state) {
    Servers& servers = Shared();
    // The session is opened once outside the loop and outlives each file that is given a pointer
    // to it. Its cache lies in the servers' folder and is removed along with it.
    EInternetSession session;
    session.Open("MurlaneScript", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    session.SetCacheDirectory((servers.folder + "/cache/").c_str(),
                              EInternetSession::kDefaultCacheThreshold);
    for (auto _ : state) {
        EInternetFile file;
        if (servers.httpPort == 0 ||
            file.Open(&session, servers.Url("http", servers.httpPort).c_str(), nullptr, nullptr, 0,
                      0) != QOR_SUCCESS) {
            state.SkipWithError("no download");
            break;
        }
        if (ReadAll(file) != kBytes)
            state.SkipWithError("bytes missing");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kBytes);
}

void CurlDownload(benchmark::State& state, bool ftp) {
    Servers& servers = Shared();
    const std::string url =
        ftp ? servers.Url("ftp", servers.ftpPort) : servers.Url("http", servers.httpPort);
    // The anchor is held to the same byte count, so a short transfer cannot pass as a fast one.
    for (auto _ : state)
        if (DownloadWithCurl(url) != kBytes) {
            state.SkipWithError("no download");
            break;
        }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kBytes);
}

void CurlFtp(benchmark::State& state) {
    CurlDownload(state, true);
}

void CurlHttp(benchmark::State& state) {
    CurlDownload(state, false);
}

BENCHMARK(FtpFile)
    ->Name("network/ftp-64mb/ESyncFtpFile")
    ->UseRealTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CurlFtp)
    ->Name("network/ftp-64mb/anchor:libcurl ftp")
    ->UseRealTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(InternetFile)
    ->Name("network/http-64mb/EInternetFile")
    ->UseRealTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CurlHttp)
    ->Name("network/http-64mb/anchor:libcurl http")
    ->UseRealTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
