// Any bytes as a movie file opened through the filter graph, and what it decodes of them
// taken by the test hook, unpaced.
#include "host/dshow.h"
#include "support/FuzzSupport.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Larger files only decode longer.
constexpr size_t kMaxFile = 1 << 16;

// Answers the one path every input is written to. The initialiser runs on the first call only, so
// COM and the hook are set up once; the hook is static so that the pointer handed over stays
// valid.
const std::string& MoviePath() {
    static const std::string path = [] {
        const std::string pattern = fuzzsupport::ScratchSubfolder("graph-fuzz");
        CoInitialize(nullptr);
        static const HostMovieHook hook{nullptr, nullptr, nullptr};
        HostSetMovieHook(&hook);
        return std::string(pattern) + "/movie";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxFile)
        return 0;
    const std::string& path = MoviePath();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // graph opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    IGraphBuilder* graph = nullptr;
    if (CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         reinterpret_cast<void**>(&graph)) != S_OK)
        std::abort();
    const std::u16string wide(path.begin(), path.end());
    IMediaControl* control = nullptr;
    // A file the graph refuses is an ordinary outcome; only the graph is then left to release.
    if (graph->RenderFile(wide.c_str(), nullptr) == S_OK &&
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)) == S_OK) {
        control->Run();
        OAFilterState state = State_Running;
        // Sleeps at most 200 times 5 ms, about a second, and ends sooner if the graph stops or
        // GetState fails.
        for (int i = 0; i < 200 && control->GetState(0, &state) == S_OK && state != State_Stopped;
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        control->Stop();
        control->Release();
    }
    graph->Release();
    return 0;
}
