// Loading the maker's own files as the viewer does: a 24-megapixel lossless still (the
// loader's picture, saved by the image object) beside libpng decoding the PNG of it, and the
// 60-frame 1280 x 720 pan written lossless by the animation writer (a key frame every 10)
// beside libavcodec decoding the same frames coded with FFV1 (one thread, from memory).
// The files are written when the first of these benchmarks runs.
#include "LoaderPictures.h"
#include "codec/HKOAnimationWriter.h"
#include "codec/MotionPanFrames.h"
#include "image/DAVMediaLoader.h"
#include "runtime/ERawFile.h"
#include "support/BenchMain.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using motionpan::Bytes;

// Prepares its inputs in one static object, built by the first benchmark body that asks for it,
// then times complete decodes in pairs of loader and anchor. Registration runs during static
// initialisation and does not touch the inputs, so a run that filters these benchmarks out writes
// no files. Each pass makes its decoder and output afresh, which puts set-up and release inside
// the measured time. The loader and FFV1 runs also compare the number of images with the expected
// one and end in an error if it differs.
constexpr std::uint32_t kKeyInterval = 10;
// Spread over the pan's 60 frames this is about 33 ms a frame, or 30 frames a second.
constexpr std::uint32_t kMovieMilliseconds = 2000;

bool OpenForWriting(ERawFile& file, const std::string& path) {
    return file.Open(path.c_str(), QOR_FILE_CREATE | QOR_FILE_READ | QOR_FILE_WRITE) == QOR_SUCCESS;
}

// The loader's picture as a 24-bit image saved losslessly (the gamma coder, as mode 0 saves).
void WriteStill(const std::string& path, const Bytes& rgb) {
    DAVImage image;
    DAVImageInfo* buffer =
        image.CreateImage(ImageKindRGB, benchimage::kWidth, benchimage::kHeight, 24, 0);
    const std::size_t rowBytes = std::size_t(benchimage::kWidth) * 3;
    // Copied row by row because the image's rows lie Pitch bytes apart, which need not equal the
    // 18000 bytes of a packed row. The signed offset also holds for a negative pitch.
    for (int y = 0; y < benchimage::kHeight; ++y)
        std::memcpy(buffer->Pixels + std::ptrdiff_t(y) * buffer->Pitch,
                    rgb.data() + std::size_t(y) * rowBytes, rowBytes);
    ERawFile file;
    // The save is tried only once the file is open. Either failure aborts, since the still
    // benchmark has nothing to load without this file.
    if (!OpenForWriting(file, path) || image.SaveImageFile(&file, 0, 0, nullptr) != QOR_SUCCESS)
        std::abort();
}

// The writer is driven in a fixed sequence: the image info goes between the begin and end of the
// file header, the frames between the begin and end of the stream, and the duration is given when
// the stream ends.
void WriteMovie(const std::string& path) {
    HKOImageInfoHeader info = motionpan::Info(HKO_ARCHITECTURE_GAMMA);
    info.Version = HKO_CODEC_VERSION;
    info.Transformation = HKO_TRANSFORM_LOSSLESS;
    info.Sampling = 0;
    ERawFile file;
    // Declared after the file it writes to, so it is destroyed first, while the file still exists.
    HKOAnimationWriter writer;
    if (!OpenForWriting(file, path) || writer.Open(&file, HKO_KIND_ANIMATION) != QOR_SUCCESS)
        std::abort();
    writer.BeginFileHeader(kKeyInterval, 0, 1);
    writer.WriteImageInfo(&info);
    writer.EndFileHeader();
    writer.BeginStream();
    for (int f = 0; f < motionpan::kFrames; ++f) {
        // The cast drops the const of the pan's picture, so that it can be handed to Record as a
        // mutable Bytes.
        Bytes& pixels = const_cast<Bytes&>(motionpan::Pan().pictures[std::size_t(f)]);
        const DAVImageInfo image = motionpan::Record(pixels);
        if (writer.WriteImageFrame(&image, 0) != QOR_SUCCESS)
            std::abort();
    }
    writer.EndStream(kMovieMilliseconds);
    writer.Close();
}

// The files, written once and removed at exit, and the FFV1 packets.
struct Files {
    std::string folder, still, stillPng, movie;
    motionpan::Coded ffv1;
    Files() {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char pattern[] = "/tmp/kmw-bench-XXXXXX";
        folder = mkdtemp(pattern) ? pattern : "/tmp";
        still = folder + "/still.vri";
        stillPng = folder + "/still.png";
        movie = folder + "/movie.vri";
        // One picture feeds both still files, so the loader and libpng work on the same pixel
        // data. It is freed when the constructor ends.
        const Bytes rgb = benchimage::Picture();
        benchimage::WritePng(stillPng, rgb);
        WriteStill(still, rgb);
        WriteMovie(movie);
        ffv1 = motionpan::Ffv1Encode();
    }
    ~Files() { std::filesystem::remove_all(folder); }
};

// The static is built on the first call and destroyed at exit. The benchmarks call this before
// their timed loops, so writing the files is not measured.
const Files& TheFiles() {
    static Files files;
    return files;
}

void StillPng(benchmark::State& state) {
    const std::string& path = TheFiles().stillPng;
    for (auto _ : state) {
        // Declared inside the loop so that allocating and freeing the pixels counts in each pass.
        benchimage::Rows rgb;
        benchimage::DecodePng(path, rgb);
        benchmark::DoNotOptimize(rgb.get());
    }
}

// As the viewer loads a dropped file: 32 bits a pixel.
void LoadWithLoader(benchmark::State& state, bool movie) {
    const std::string* path = movie ? &TheFiles().movie : &TheFiles().still;
    const std::uint32_t images = movie ? std::uint32_t(motionpan::kFrames) : 1;
    for (auto _ : state) {
        DAVMediaLoader loader;
        if (loader.LoadFile(path->c_str(), 0, 32, 30, 0) != QOR_SUCCESS ||
            loader.GetImageCount() != images) {
            // SkipWithError only marks the run as failed; the break is what leaves the loop.
            state.SkipWithError("the loader failed");
            break;
        }
        benchmark::DoNotOptimize(loader.GetImageInfo()->Pixels);
    }
}

void MovieFfv1(benchmark::State& state) {
    const Files& files = TheFiles();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_FFV1);
    for (auto _ : state) {
        AVCodecContext* context = avcodec_alloc_context3(codec);
        context->thread_count = 1;
        // The packets come without a container, so the frame size has to be given to the decoder
        // by hand.
        context->width = motionpan::kWidth;
        context->height = motionpan::kHeight;
        const Bytes& extradata = files.ffv1.extradata;
        // libavcodec wants zeroed padding behind the extradata, and avcodec_free_context frees the
        // block, so it has to come from the av_malloc family.
        context->extradata =
            static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(context->extradata, extradata.data(), extradata.size());
        context->extradata_size = int(extradata.size());
        avcodec_open2(context, codec, nullptr);
        AVFrame* frame = av_frame_alloc();
        AVPacket* packet = av_packet_alloc();
        int decoded = 0;
        for (const Bytes& coded : files.ffv1.streams) {
            av_new_packet(packet, int(coded.size()));
            std::memcpy(packet->data, coded.data(), coded.size());
            avcodec_send_packet(context, packet);
            // The decoder keeps its own reference to what it needs, so the packet can be emptied
            // here and filled again for the next frame.
            av_packet_unref(packet);
            while (avcodec_receive_frame(context, frame) == 0)
                ++decoded;
        }
        // A null packet starts draining: the decoder hands out frames it still holds, which the
        // loop below counts.
        avcodec_send_packet(context, nullptr);
        while (avcodec_receive_frame(context, frame) == 0)
            ++decoded;
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
        if (decoded != motionpan::kFrames) {
            state.SkipWithError("FFV1 decoded another number of frames");
            break;
        }
    }
}

void RegisterAll() {
    benchmark::RegisterBenchmark("load/lossless-still-24mp/anchor:libpng", StillPng)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("load/lossless-still-24mp/DAVMediaLoader", LoadWithLoader, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("load/lossless-1280x720x60/anchor:ffv1", MovieFfv1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("load/lossless-1280x720x60/DAVMediaLoader", LoadWithLoader, true)
        ->Unit(benchmark::kMillisecond);
    benchsupport::SetTarget("load/lossless-still-24mp", "DAVMediaLoader", 1.0, "<= 1.00");
    benchsupport::SetTarget("load/lossless-1280x720x60", "DAVMediaLoader", 1.0, "<= 1.00");
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
