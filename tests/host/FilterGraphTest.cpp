// The filter graph: MPEG-4 and uncompressed AVI files that ffmpeg makes play through the
// test hook with exactly FFmpeg's own pictures and report their duration; names that
// FFmpeg's protocols would read as other files reach only a plain local file of that name;
// damaged files fail or play without harm.
#include "host/dshow.h"
#include "support/TestSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// One frame as the hook delivered it, with its time in milliseconds. The pixels are rows of four
// bytes per pixel packed end to end, so two pictures compare with a plain vector comparison
// whatever stride the source used.
struct Picture {
    std::int64_t at;
    int width, height;
    std::vector<std::uint8_t> pixels;
    bool operator==(const Picture&) const = default;
};

// What the two callbacks below gather. They write under the lock; the tests read and clear the
// fields without it, so they do that only before a run starts or after PlayToEnd has returned. The
// mutex makes the struct impossible to assign, which is why a test resets its fields one by one.
struct Captured {
    std::mutex lock;
    std::vector<Picture> pictures;
    std::size_t sampleFrames = 0;
};

void OnFrame(void* context, const std::uint8_t* pixels, int width, int height, int stride,
             std::int64_t milliseconds) {
    auto* captured = static_cast<Captured*>(context);
    Picture picture{milliseconds, width, height, {}};
    // Each row gives width * 4 bytes and the rest of the stride is dropped: a 64x48 picture
    // becomes 48 rows of 256 bytes, 12288 in all. The offset is worked out in ptrdiff_t, so a long
    // picture does not overflow int.
    for (int y = 0; y < height; ++y)
        picture.pixels.insert(picture.pixels.end(), pixels + std::ptrdiff_t(y) * stride,
                              pixels + std::ptrdiff_t(y) * stride + width * 4);
    // The copy is finished before the lock is taken, so the lock covers just the push.
    std::lock_guard guard(captured->lock);
    captured->pictures.push_back(std::move(picture));
}

// Only the number of frames is added up; the sample values are not looked at, so the tests check
// how much sound arrives and not how it sounds.
void OnSamples(void* context, const std::int16_t*, unsigned frames) {
    auto* captured = static_cast<Captured*>(context);
    std::lock_guard guard(captured->lock);
    captured->sampleFrames += frames;
}

// FFmpeg's own decode of the file's video, converted as the graph converts it.
std::vector<std::vector<std::uint8_t>> ReferencePictures(const std::string& path) {
    std::vector<std::vector<std::uint8_t>> pictures;
    AVFormatContext* format = nullptr;
    // A file that does not open gives an empty list, which the caller's check of the picture count
    // turns into a failure.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return pictures;
    avformat_find_stream_info(format, nullptr);
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar);
    avcodec_open2(decoder, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* scaler = nullptr;
    // One packet may yield no frame or several, so frames are taken until the decoder has none
    // ready. The scaler is kept between calls and built again only if the size or pixel format
    // changes.
    auto drain = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            scaler = sws_getCachedContext(scaler, frame->width, frame->height,
                                          AVPixelFormat(frame->format), frame->width,
                                          frame->height, AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr,
                                          nullptr, nullptr);
            // Packed without row padding, the same layout that OnFrame stores, so the two can be
            // compared byte for byte.
            std::vector<std::uint8_t> bytes(std::size_t(frame->width) * frame->height * 4);
            std::uint8_t* planes[4] = {bytes.data()};
            int strides[4] = {frame->width * 4};
            sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
            pictures.push_back(std::move(bytes));
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream)
            avcodec_send_packet(decoder, packet);
        // The packet object is used again for the next read, so its data must be let go each time,
        // also for packets of the sound stream that were not sent.
        av_packet_unref(packet);
        drain();
    }
    // A null packet tells the decoder that the stream has ended, and it then hands out frames it
    // was still holding. Without this last drain the reference could be short of its final
    // pictures.
    avcodec_send_packet(decoder, nullptr);
    drain();
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return pictures;
}

class FilterGraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        // The process id and the test's name make the folder unique, so tests running side by side
        // do not overwrite each other's files.
        folder = std::filesystem::temp_directory_path() /
                 ("kmw-graph-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        // The hook is handed over by address and points at captured. Both are members of the
        // fixture, so they outlive every graph a test makes.
        hook = {&OnFrame, &OnSamples, &captured};
        HostSetMovieHook(&hook);
    }
    void TearDown() override {
        // The hook is taken away before the fixture and its captured pictures are destroyed, so no
        // pointer to them stays registered.
        HostSetMovieHook(nullptr);
        std::filesystem::remove_all(folder);
        CoUninitialize();
    }

    // A second of a test pattern (and a tone) made by ffmpeg; empty when it cannot run.
    std::string Make(const std::string& name, const std::string& codec) {
        const std::string path = (folder / name).string();
        const std::string command =
            "ffmpeg -loglevel quiet -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i "
            "sine=frequency=440:sample_rate=22050 -t 1 " +
            codec + " '" + path + "'";
        return std::system(command.c_str()) == 0 ? path : std::string();
    }

    IGraphBuilder* NewGraph() {
        // The caller owns the reference and must release it. If creation fails the expectation is
        // recorded and the null pointer returned, so callers check it before going on.
        IGraphBuilder* graph = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, reinterpret_cast<void**>(&graph)),
                  S_OK);
        return graph;
    }
    static HRESULT Render(IGraphBuilder* graph, const std::string& path) {
        // Every byte becomes one UTF-16 unit with no decoding, which is right for ASCII paths
        // only.
        const std::u16string wide(path.begin(), path.end());
        return graph->RenderFile(wide.c_str(), nullptr);
    }
    // Runs the graph to its end (up to ten seconds): true when it got there.
    static bool PlayToEnd(IGraphBuilder* graph) {
        IMediaControl* control = nullptr;
        if (graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)) != S_OK)
            return false;
        bool ended = false;
        if (control->Run() == S_OK) {
            // The graph is expected to go to the stopped state by itself at the end of the file.
            // GetState is asked with no waiting time, so the loop sets the pace: 1000 tries, 10 ms
            // apart.
            for (int i = 0; i < 1000 && !ended; ++i) {
                OAFilterState state = State_Running;
                ended = control->GetState(0, &state) == S_OK && state == State_Stopped;
                if (!ended)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // Also reached when Run failed or the time ran out, so the graph is not left running. Only
        // the control interface is released here; the graph stays with the caller.
        control->Stop();
        control->Release();
        return ended;
    }

    std::filesystem::path folder;
    Captured captured;
    HostMovieHook hook{};
};

TEST_F(FilterGraphTest, MoviesPlayWithFFmpegsOwnPicturesAndTheirDuration) {
    struct Case {
        const char* name;
        const char* codec;
    };
    for (const Case c : {Case{"movie.mp4", "-c:v mpeg4 -c:a aac"},
                         Case{"movie.avi", "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le"}}) {
        SCOPED_TRACE(c.name);
        captured.pictures.clear();
        captured.sampleFrames = 0;
        const std::string path = Make(c.name, c.codec);
        ASSERT_FALSE(path.empty()) << "ffmpeg made the file";
        IGraphBuilder* graph = NewGraph();
        ASSERT_NE(graph, nullptr);
        ASSERT_EQ(Render(graph, path), S_OK);
        IMediaPosition* position = nullptr;
        ASSERT_EQ(graph->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position)),
                  S_OK);
        REFTIME length = 0;
        ASSERT_EQ(position->get_Duration(&length), S_OK);
        // The tolerance is half of one 100 ms picture, so a duration that is a whole picture out
        // would fail.
        EXPECT_NEAR(length, 1.0, 0.05);
        EXPECT_TRUE(PlayToEnd(graph));

        const auto reference = ReferencePictures(path);
        ASSERT_EQ(reference.size(), 10u);
        ASSERT_EQ(captured.pictures.size(), reference.size());
        for (std::size_t i = 0; i < reference.size(); ++i) {
            // At ten pictures a second, picture i is due at i * 100 ms: the first at 0, the last
            // at 900.
            EXPECT_EQ(captured.pictures[i].at, std::int64_t(i) * 100) << i;
            EXPECT_TRUE(captured.pictures[i].pixels == reference[i]) << i;
        }
        // Guards the comparison above: were the pictures all alike, a graph that repeated or
        // reordered them would pass.
        EXPECT_NE(reference[0], reference[5]) << "the pictures differ";
        // A second of sound at the output rate, give or take the coder's padding.
        EXPECT_NEAR(double(captured.sampleFrames), 44100.0, 44100.0 * 0.1);

        // A seek takes the position there; frames before it are not shown.
        captured.pictures.clear();
        // Half a second is where picture 5 begins, so that is the first one shown, with time 500.
        // The same graph runs a second time here, after it stopped at its end.
        EXPECT_EQ(position->put_CurrentPosition(0.5), S_OK);
        EXPECT_TRUE(PlayToEnd(graph));
        ASSERT_FALSE(captured.pictures.empty());
        EXPECT_EQ(captured.pictures.front().at, 500);
        // Five seconds lies beyond the one-second movie, and such a position is refused.
        EXPECT_EQ(position->put_CurrentPosition(5.0), E_INVALIDARG);
        position->Release();
        graph->Release();
    }
}

// Names FFmpeg would read as a protocol or a list of other files are plain local files.
TEST_F(FilterGraphTest, ProtocolNamesReachOnlyAPlainLocalFile) {
    // The name has no extension for ffmpeg to choose a container by, so the format is given
    // outright.
    const std::string movie = Make("a", "-c:v mpeg4 -f mp4");
    ASSERT_FALSE(movie.empty());
    std::filesystem::copy_file(movie, folder / "b");
    // Relative names, as a protocol would be written.
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    for (const std::string name : {"concat:a|b", "subfile,,start,0,end,0,,:a", "file:a"}) {
        SCOPED_TRACE(name);
        IGraphBuilder* graph = NewGraph();
        ASSERT_NE(graph, nullptr);
        // The files a and b do exist here, so a name read as a protocol would find its data and
        // open. Failure shows the name was taken literally. Once a file of exactly that name is
        // made, the same graph must open it.
        EXPECT_NE(Render(graph, name), S_OK) << "no file of that name";
        std::filesystem::copy_file(movie, folder / name);
        EXPECT_EQ(Render(graph, name), S_OK) << "the file of that name";
        graph->Release();
    }
    // Goes back before TearDown removes the folder, so the process is not left in a directory that
    // no longer exists.
    std::filesystem::current_path(was);
    // A file that names another container's list of files is refused.
    std::ofstream(folder / "list.ffconcat") << "ffconcat version 1.0\nfile a\nfile b\n";
    IGraphBuilder* graph = NewGraph();
    // Both listed files exist and are good movies, so the refusal is about the list itself.
    EXPECT_NE(Render(graph, (folder / "list.ffconcat").string()), S_OK);
    graph->Release();
}

// A sound file's header names its rate: one no device plays is refused at once (building
// the resampler for it took minutes), a common one plays.
TEST_F(FilterGraphTest, SoundAtARateNoDevicePlaysIsRefused) {
    // Writes the low bytes of a number, least significant first, as RIFF files want them: 22050 is
    // 0x5622, so four bytes of it are 22 56 00 00.
    const auto word = [](std::uint32_t value, int bytes) {
        std::string text;
        for (int i = 0; i < bytes; ++i)
            text += char(value >> (8 * i));
        return text;
    };
    for (const std::uint32_t rate : {22050u, 538997873u, 0u}) {
        SCOPED_TRACE(rate);
        const std::string samples(2000, '\x40');
        // One channel of 8-bit samples, so a block is one byte and the bytes per second equal the
        // rate. The RIFF size counts what follows it: 36 bytes of headers plus 2000 samples, 2036.
        const std::string wave = "RIFF" + word(36 + std::uint32_t(samples.size()), 4) + "WAVEfmt " +
                                 word(16, 4) + word(1, 2) + word(1, 2) + word(rate, 4) +
                                 word(rate, 4) + word(1, 2) + word(8, 2) + "data" +
                                 word(std::uint32_t(samples.size()), 4) + samples;
        const std::string path = (folder / "tone.wav").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << wave;
        IGraphBuilder* graph = NewGraph();
        ASSERT_NE(graph, nullptr);
        const bool plays = rate == 22050;
        EXPECT_EQ(Render(graph, path) == S_OK, plays);
        if (plays) {
            EXPECT_TRUE(PlayToEnd(graph));
            EXPECT_GT(captured.sampleFrames, 0u);
        }
        graph->Release();
    }
}

// Cut and scribbled copies of a small movie open and fail, or play to their end, cleanly.
TEST_F(FilterGraphTest, DamagedMoviesFailOrPlayCleanly) {
    const std::string movie = Make("whole.mp4", "-c:v mpeg4 -c:a aac");
    ASSERT_FALSE(movie.empty());
    std::ifstream in(movie, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 1000u);
    int rendered = 0;
    // Spreads the damage over 24 places: odd steps cut the file there, even steps change 64 bytes.
    // For a file of 24000 bytes, step 1 keeps the first 1000 and step 2 alters bytes 2000 to 2063.
    // XOR with a nonzero value changes every byte it touches.
    for (std::size_t step = 0; step < 24; ++step) {
        std::string copy = bytes;
        const std::size_t at = bytes.size() * step / 24;
        if (step % 2)
            copy.resize(at);
        else
            for (std::size_t i = at; i < std::min(copy.size(), at + 64); ++i)
                copy[i] = char(copy[i] ^ 0x5A);
        const std::string path = (folder / "damaged.mp4").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << copy;
        IGraphBuilder* graph = NewGraph();
        ASSERT_NE(graph, nullptr);
        // A refused file is a good outcome. One that opens must also come to its end, since a
        // graph that hangs on bad data would use up PlayToEnd's time.
        if (Render(graph, path) == S_OK) {
            ++rendered;
            EXPECT_TRUE(PlayToEnd(graph)) << step;
        }
        graph->Release();
    }
    // If every copy were refused, playing damaged data would not have been tried at all.
    EXPECT_GT(rendered, 0);
}

} // namespace
