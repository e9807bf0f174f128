// 64 MB downloaded over loopback from Python's http.server into a script File (OpenURL, then
// raw reads of 1 MB into script memory), beside the runtime's internet file reading the same
// URL itself (the File's share, held to 1.2 times it) and libcurl's own download (the
// anchor). Real time: the work is spread over the server, the download thread and the reader.
#include "runtime/EInternetSession.h"
#include "script/library/file/ZUNFile.h"
#include "script/runtime/machine/ZUNEnvironment.h"
#include "script/runtime/object/ZUNObjectType.h"
#include "script/runtime/values/ZUNString.h"
#include "support/BenchMain.h"

#include "CurlDownload.h"
#include "PythonServer.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// 64 MiB, 67,108,864 bytes; a pass that counts any other total is reported as an error.
constexpr unsigned kBytes = 64u << 20;
// The size of each read and also of the buffers that receive it, so raising one without the other
// would make Region::LockMemory refuse the read.
constexpr unsigned kTake = 1u << 20;

// Port 0 lets the system pick a free port, which the script prints and flushes at once because it
// then blocks in serve_forever. The alarm ends the process after 1800 seconds if nothing has
// stopped it sooner.
const char* const kServer = R"(
import http.server, functools, signal, sys
signal.alarm(1800)
class Quiet(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
web = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                      functools.partial(Quiet, directory=sys.argv[1]))
print(web.server_address[1], flush=True)
web.serve_forever()
)";

// Owns the temporary folder, the file served from it and the server process. If mkdtemp fails, url
// stays empty, which ThroughFile and Direct test before they open anything.
struct Server {
    Server() {
        char pattern[] = "/tmp/kmw-bench-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        folder = pattern;
        std::vector<char> bytes(kBytes);
        // The product wraps at 32 bits and its top byte is kept: i = 0 gives 0x00, i = 1 gives
        // 0x9E, i = 2 gives 0x3C.
        for (unsigned i = 0; i < kBytes; ++i)
            bytes[i] = char(i * 2654435761u >> 24);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the server starts.
        std::ofstream(folder + "/big.bin", std::ios::binary).write(bytes.data(), kBytes);
        server = std::make_unique<kmwtest::PythonServer>(kmwtest::PythonServer::Script{kServer},
                                                         std::vector<std::string>{folder});
        url = "http://127.0.0.1:" + std::to_string(server->Port()) + "/big.bin";
    }
    ~Server() {
        // The server goes first, while its folder still exists; left to member destruction, it
        // would outlive the folder.
        server.reset();
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }
    std::string folder, url;
    std::unique_ptr<kmwtest::PythonServer> server;
};

// Built on the first call and kept until the process exits. Each benchmark calls it ahead of its
// loop, so writing the file and starting Python are not timed.
Server& Shared() {
    static Server server;
    return server;
}

// Script memory as the File's Read fills it: a pointer-typed object over a buffer (a value
// class underneath only for its other operations, which are not used).
class Region : public ZUNString {
public:
    Region() : bytes_(kTake) { typeCode = typePointer; }
    // The offset is ignored and the start of the buffer is returned, so each read overwrites the
    // one before. A request of exactly kTake bytes still fits; a larger one gets null.
    void* LockMemory(std::int32_t, std::uint32_t size, int) override {
        return size <= bytes_.size() ? bytes_.data() : nullptr;
    }
    void UnlockMemory(std::int32_t, std::uint32_t, void*, int) override {}

private:
    std::vector<unsigned char> bytes_;
};

void ThroughFile(benchmark::State& state) {
    Server& server = Shared();
    ZUNEnvironment environment;
    environment.SetBaseDirectory(server.folder.c_str());
    Region region;
    for (auto _ : state) {
        ZUNFile file;
        // Widening char by char is enough because the URL is plain ASCII: the folder's name is not
        // part of it.
        const std::u16string url(server.url.begin(), server.url.end());
        if (server.url.empty() || file.BeginDownload(url.c_str(), u"", &environment) != 0) {
            state.SkipWithError("no download");
            break;
        }
        std::uint64_t total = 0;
        // A read of 0 ends the loop whether the data ran out or the transfer broke, so the total
        // and the failure flag are checked afterwards.
        while (const std::uint64_t got = file.ReadData(&region, kTake))
            total += got;
        if (total != kBytes || file.HasDownloadFailed())
            state.SkipWithError("bytes missing");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kBytes);
}

void Direct(benchmark::State& state) {
    Server& server = Shared();
    ZUNEnvironment environment;
    environment.SetBaseDirectory(server.folder.c_str());
    // Called for its effect, before timing starts: the loop reads the internetSession member
    // directly.
    environment.GetInternetSession();
    // The same size as Region's buffer, so both readers take the data in equal pieces.
    std::vector<unsigned char> taken(kTake);
    for (auto _ : state) {
        EInternetHttpFile file;
        if (server.url.empty() ||
            file.Open(environment.internetSession, server.url.c_str(), nullptr, nullptr, 0, 0) !=
                QOR_SUCCESS) {
            state.SkipWithError("no download");
            break;
        }
        std::uint64_t total = 0;
        while (const unsigned got = file.Read(taken.data(), kTake))
            total += got;
        if (total != kBytes)
            state.SkipWithError("bytes missing");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kBytes);
}

void Curl(benchmark::State& state) {
    Server& server = Shared();
    // A short download counts as a failure too, since the returned size must equal kBytes.
    for (auto _ : state)
        if (DownloadWithCurl(server.url) != kBytes) {
            state.SkipWithError("no download");
            break;
        }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kBytes);
}

const int kRegistered = [] {
    const std::string routine = "FileDownload/http-64mb";
    benchmark::RegisterBenchmark((routine + "/anchor:libcurl http").c_str(), &Curl)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark((routine + "/EInternetFile").c_str(), &Direct)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark((routine + "/File OpenURL+Read").c_str(), &ThroughFile)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    // Both names must match the suffixes registered above. If EInternetFile takes 100 ms, the File
    // may take up to 120 ms.
    benchsupport::SetFloorTarget(routine, "File OpenURL+Read", "EInternetFile", 1.2,
                                 "<= 1.20 x EInternetFile");
    return 0;
}();

} // namespace
