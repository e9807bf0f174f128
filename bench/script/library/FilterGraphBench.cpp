// A 1080p MPEG-4 file decoded through the movie filter graph without pacing (the test hook
// takes the pictures, converted as the graph converts them for its window) beside FFmpeg
// decoding and converting the same file in the same process, on one thread.
#include "host/dshow.h"
#include "support/BenchMain.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// Times decoding and converting a short 1080p movie, through the filter graph with a hook that
// counts pictures and through the FFmpeg libraries called directly. MoviePath makes the file on
// its first call, ahead of the timed loops, and both runs read it. Each iteration sets up its
// graph or decoder anew, runs it to the end of the movie and tears it down. Both then require
// exactly 50 pictures, so a run that lost some aborts through Require and reports no time.
void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "FilterGraph bench: %s\n", what);
        std::abort();
    }
}

// Two seconds of a moving test pattern at 25 frames a second, made once by ffmpeg.
const std::string& MoviePath() {
    // The static makes the file once for both benchmarks, and the process id in its name keeps
    // runs going on at the same time apart.
    static const std::string path = [] {
        const std::string made = "/tmp/kmw-graph-bench-" + std::to_string(::getpid()) + ".mp4";
        // Two seconds at 25 frames a second give the 50 pictures both runs check for, so a change
        // of rate or length must change those checks too. The -y option overwrites a file already
        // there without asking.
        const std::string command = "ffmpeg -loglevel quiet -y -f lavfi -i "
                                    "testsrc2=size=1920x1080:rate=25 -t 2 -c:v mpeg4 -q:v 4 '" +
                                    made + "'";
        Require(std::system(command.c_str()) == 0, "ffmpeg makes the file");
        std::atexit([] { std::remove(MoviePath().c_str()); });
        return made;
    }();
    return path;
}

// Global because the hook ignores its context pointer. It is set to zero at the start of each
// iteration and read after the graph has been stopped and released.
int g_pictures = 0;
void CountPicture(void*, const std::uint8_t*, int, int, int, std::int64_t) {
    ++g_pictures;
}

void ThroughTheGraph(benchmark::State& state) {
    const std::string& path = MoviePath();
    CoInitialize(nullptr);
    // The hook is handed over by address, so it stays in scope until HostSetMovieHook(nullptr)
    // takes it away after the loop.
    const HostMovieHook hook{&CountPicture, nullptr, nullptr};
    HostSetMovieHook(&hook);
    // Widening byte by byte is enough because the path is plain ASCII.
    const std::u16string wide(path.begin(), path.end());
    for (auto _ : state) {
        g_pictures = 0;
        IGraphBuilder* graph = nullptr;
        Require(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IGraphBuilder, reinterpret_cast<void**>(&graph)) == S_OK,
                "graph");
        Require(graph->RenderFile(wide.c_str(), nullptr) == S_OK, "render");
        IMediaControl* control = nullptr;
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        control->Run();
        OAFilterState playing = State_Running;
        // A timeout of 0 makes GetState answer at once, and the short sleep keeps the poll from
        // taking a whole core. The end can be noticed some 200 microseconds late, which counts in
        // the time. A result other than S_OK also ends the loop, and the picture count then
        // decides.
        while (control->GetState(0, &playing) == S_OK && playing != State_Stopped)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        control->Stop();
        // The control interface and the graph each hold a reference of their own, so both are
        // released.
        control->Release();
        graph->Release();
        Require(g_pictures == 50, "every picture");
    }
    HostSetMovieHook(nullptr);
    CoUninitialize();
}

void FFmpegAlone(benchmark::State& state) {
    const std::string& path = MoviePath();
    // One picture of four bytes a pixel, 8,294,400 bytes, allocated once and overwritten by each
    // picture.
    std::vector<std::uint8_t> converted(std::size_t(1920) * 1080 * 4);
    for (auto _ : state) {
        AVFormatContext* format = nullptr;
        Require(avformat_open_input(&format, path.c_str(), nullptr, nullptr) == 0, "open");
        avformat_find_stream_info(format, nullptr);
        const AVCodec* codec = nullptr;
        const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        AVCodecContext* decoder = avcodec_alloc_context3(codec);
        // The decoder needs the stream's parameters, such as its codec header data, before it is
        // opened. The thread count is left at its default of 1.
        avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar);
        avcodec_open2(decoder, codec, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        SwsContext* scaler = nullptr;
        int pictures = 0;
        auto drain = [&] {
            // Takes each picture that is ready. The loop ends both when the decoder wants another
            // packet and when it has reached its end.
            while (avcodec_receive_frame(decoder, frame) == 0) {
                // Builds the scaler for the first picture and hands the same one back while size
                // and format stay the same.
                scaler = sws_getCachedContext(scaler, frame->width, frame->height,
                                              AVPixelFormat(frame->format), frame->width,
                                              frame->height, AV_PIX_FMT_BGR0, SWS_BILINEAR,
                                              nullptr, nullptr, nullptr);
                // BGR0 is a packed format, so only the first plane is used, with rows of 1920 * 4
                // = 7680 bytes and no padding.
                std::uint8_t* planes[4] = {converted.data()};
                int strides[4] = {frame->width * 4};
                sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes,
                          strides);
                ++pictures;
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream)
                avcodec_send_packet(decoder, packet);
            // The packet is reused, so its data is let go before the next read, also for packets
            // of other streams.
            av_packet_unref(packet);
            drain();
        }
        // A null packet tells the decoder that the input has ended, and it then gives out pictures
        // it still holds. Without this the count could stay below 50.
        avcodec_send_packet(decoder, nullptr);
        drain();
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
        Require(pictures == 50, "every picture");
    }
}

const int kRegistered = [] {
    const std::string family = "FilterGraph/decode-1080p-mpeg4-2s";
    benchmark::RegisterBenchmark((family + "/anchor:ffmpeg-decode-convert").c_str(), &FFmpegAlone)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5);
    // Real time includes the sleeps in the polling loop, which the CPU time of this thread would
    // leave out.
    benchmark::RegisterBenchmark((family + "/graph-unpaced").c_str(), &ThroughTheGraph)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5);
    benchsupport::SetTarget(family, "graph-unpaced", 1.2, "<= 1.20");
    return 0;
}();

} // namespace
