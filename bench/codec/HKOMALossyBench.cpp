// The lossy picture's hot routines on both paths: the 8x8 inverse DCT beside FFmpeg's integer
// inverse DCT (libavcodec's AVDCT) on the same blocks, and the store of 1920 x 1080 gathered
// pixels as BGRA beside libswscale converting planar YUV 4:4:4 of that size to BGRA.
#include "codec/HKOMADecoder.h"
#include "runtime/KMWLibrary.h"
#include "runtime/ProcessorSupport.h"
#include "support/BenchMain.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/avdct.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// At 64 coefficients of two bytes, 4096 blocks occupy 512 KiB, which each iteration refills and
// transforms.
constexpr int kBlocks = 4096;
constexpr int kWidth = 1920, kHeight = 1080;
// kPlainWord is a marker that Path translates; kFastWord is handed to kmwEnableProcessorType as it
// is.
constexpr int kPlainWord = 0, kFastWord = 0x3A;

// Forces a path for the benchmark, then detects the processor again.
struct Path {
    explicit Path(int word) {
        // The plain word cannot be passed on directly, because 0 is the request to detect the
        // processor again, as in the destructor. A fixed type is set instead and then all type
        // bits are cleared.
        kmwEnableProcessorType(word == kPlainWord ? KMW_PROCESSOR_MMX : word);
        if (word == kPlainWord)
            kmwDisableProcessorType(~0);
    }
    // The setting is global to the process, so it must be undone before the next benchmark runs.
    // Holding it in an object covers each way out of the function.
    ~Path() { kmwEnableProcessorType(0); }
};

// Coefficients of a quantised picture: large at low frequencies, mostly small above.
const std::vector<std::int16_t>& Coefficients() {
    static const std::vector<std::int16_t> blocks = [] {
        std::mt19937 random(35);
        std::vector<std::int16_t> out(std::size_t(kBlocks) * 64);
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Row plus column within the block. For i = 75 the place is 11, so row 1 and column 3
            // give 4, and the range is 400 / 5 = 80.
            const int frequency = int(i % 64 / 8 + i % 8);
            const int range = frequency == 0 ? 2000 : 400 / (frequency + 1);
            // The modulus 2 * range + 1 makes both ends reachable: a range of 80 gives values from
            // -80 to 80.
            out[i] = std::int16_t(int(random() % unsigned(2 * range + 1)) - range);
        }
        return out;
    }();
    return blocks;
}

HKOImageInfoHeader Info() {
    HKOImageInfoHeader info{};
    info.Version = HKO_CODEC_VERSION_ENTROPY;
    info.Transformation = HKO_TRANSFORM_BLOCK;
    info.Architecture = HKO_ARCHITECTURE_HUFFMAN;
    info.Format = ImageKindRGB;
    info.Width = kWidth;
    info.Height = kHeight;
    info.BitsPerPixel = 32;
    // Full sampling gives the store as many colour samples as pixels, which matches the 4:4:4
    // source on the swscale side.
    info.Sampling = HKO_SAMPLING_FULL;
    info.BlockDegree = 3;
    return info;
}

void OurInverseDCT(benchmark::State& state, int word) {
    // Declared before the decoder, so the chosen path is already in force when the decoder is
    // initialised and stays so until it is destroyed.
    Path path(word);
    HKOMADecoder decoder;
    const HKOImageInfoHeader info = Info();
    decoder.Initialize(&info);
    std::vector<std::int16_t> work(Coefficients().size());
    for (auto _ : state) {
        // The transform overwrites its block, so each iteration starts from fresh coefficients;
        // otherwise it would transform its own output. The FFmpeg side makes the same copy, so
        // both times include it.
        std::memcpy(work.data(), Coefficients().data(), work.size() * 2);
        for (int b = 0; b < kBlocks; ++b)
            decoder.InverseDCT8x8(work.data() + 64 * b);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

void FFmpegInverseDCT(benchmark::State& state) {
    AVDCT* dct = avcodec_dct_alloc();
    // The option comes before avcodec_dct_init, because that call is what picks the function
    // behind dct->idct.
    av_opt_set_int(dct, "idct", FF_IDCT_INT, 0);
    if (avcodec_dct_init(dct) < 0 || !dct->idct) {
        state.SkipWithError("no AVDCT inverse DCT");
        av_free(dct);
        return;
    }
    // Blocks of 16-byte alignment, as it asks.
    std::vector<std::int16_t> work(Coefficients().size());
    for (auto _ : state) {
        std::memcpy(work.data(), Coefficients().data(), work.size() * 2);
        for (int b = 0; b < kBlocks; ++b)
            dct->idct(work.data() + 64 * b);
        benchmark::ClobberMemory();
    }
    av_free(dct);
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

// One macroblock row gathered from random samples, stored as every stripe of the picture.
void OurStore(benchmark::State& state, int word) {
    // As in OurInverseDCT, the path is set before the decoder exists.
    Path path(word);
    HKOMADecoder decoder;
    const HKOImageInfoHeader info = Info();
    decoder.Initialize(&info);
    std::mt19937 random(36);
    // Gathering is setup and stays outside the timing: the row is begun once, then each
    // macroblock's samples are written into the coefficient blocks and gathered at its position m.
    decoder.BeginMacroBlockRow();
    for (int m = 0; m < decoder.Layout().BlocksAcross; ++m) {
        // Fills twelve blocks of 64 with values from -20 to 279, going past both ends of 0 to 255
        // so that out-of-range samples occur in the store.
        for (int i = 0; i < 12 * 64; ++i)
            decoder.CoefficientBlocks()[i] = std::int16_t(int(random() % 300) - 20);
        decoder.GatherMacroBlock(m, 0, 0);
    }
    // The 16 spare bytes leave room to move the start up to a 16-byte boundary. An address 8 past
    // one moves by 8; the outer remainder turns a shift of 16 into 0 when it is already aligned.
    std::vector<std::uint8_t> picture(std::size_t(kWidth) * kHeight * 4 + 16);
    std::uint8_t* pixels =
        picture.data() + (16 - reinterpret_cast<std::uintptr_t>(picture.data()) % 16) % 16;
    for (auto _ : state) {
        for (int y = 0; y < kHeight; y += 16) {
            // 1080 rows make 67 stripes of 16 and a last one of 8, since 1080 - 1072 = 8; the
            // minimum keeps that one inside the picture.
            decoder.SetStoreParameters(pixels + std::size_t(y) * kWidth * 4, kWidth * 4, 4, kWidth,
                                       std::min(16, kHeight - y), 0);
            decoder.StoreColourRows();
        }
        benchmark::ClobberMemory();
    }
    // An item is a pixel here, 2073600 an iteration, and the same count is used for swscale.
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void SwscaleStore(benchmark::State& state) {
    // Source and destination have the same size, so the work is colour conversion and not scaling.
    SwsContext* context = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV444P, kWidth, kHeight,
                                         AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
    if (!context) {
        state.SkipWithError("no swscale context");
        return;
    }
    std::mt19937 random(37);
    std::vector<std::uint8_t> planes[3];
    for (auto& plane : planes) {
        plane.resize(std::size_t(kWidth) * kHeight);
        for (auto& b : plane)
            b = std::uint8_t(random());
    }
    std::vector<std::uint8_t> picture(std::size_t(kWidth) * kHeight * 4);
    // Three tightly packed planes go in and one packed picture comes out, four bytes a pixel, so
    // the output stride is four times the width.
    const std::uint8_t* sources[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    const int sourceStrides[3] = {kWidth, kWidth, kWidth};
    std::uint8_t* destinations[1] = {picture.data()};
    const int destinationStrides[1] = {kWidth * 4};
    for (auto _ : state) {
        sws_scale(context, sources, sourceStrides, 0, kHeight, destinations, destinationStrides);
        benchmark::ClobberMemory();
    }
    sws_freeContext(context);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void RegisterAll() {
    benchmark::RegisterBenchmark("LossyInverseDCT/8x8/anchor:avdct-int", FFmpegInverseDCT);
    benchmark::RegisterBenchmark("LossyInverseDCT/8x8/plain", OurInverseDCT, kPlainWord);
    benchmark::RegisterBenchmark("LossyInverseDCT/8x8/SSE2", OurInverseDCT, kFastWord);
    benchmark::RegisterBenchmark("LossyStore/1920x1080-BGRA/anchor:swscale-yuv444p", SwscaleStore)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("LossyStore/1920x1080-BGRA/plain", OurStore, kPlainWord)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("LossyStore/1920x1080-BGRA/SSE2", OurStore, kFastWord)
        ->Unit(benchmark::kMillisecond);
    // The family and subject together must spell a registered name, here
    // "LossyInverseDCT/8x8/SSE2". The plain paths are measured without a target.
    benchsupport::SetTarget("LossyInverseDCT/8x8", "SSE2", 1.0, "<= 1.00");
    benchsupport::SetTarget("LossyStore/1920x1080-BGRA", "SSE2", 0.5, "<= 0.50");
}

// Registers everything during static initialisation; the sample data is not made until a benchmark
// runs.
const int kRegistered = (RegisterAll(), 0);

} // namespace
