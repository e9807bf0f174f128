// The Huffman and arithmetic byte codes beside zlib (level 6) and zstd (level 3) on the
// same text, binary and raw pixels: MB/s of the plain bytes both ways, and the coded size
// (counter "coded%": coded bytes per 100 plain ones).
#include "codec/HKOMADecodeContext.h"
#include "codec/HKOMAEncodeContext.h"
#include "VectorContexts.h"
#include "support/BenchMain.h"

#include <zlib.h>
#include <zstd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using benchcodec::Bytes;
using benchcodec::VectorDecoder;
using benchcodec::VectorEncoder;

constexpr std::size_t kSize = 2u << 20;

// The licence texts of the system, as much as there is, up to kSize.
Bytes Text() {
    Bytes text;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/usr/share/common-licenses", error)) {
        std::ifstream file(entry.path(), std::ios::binary);
        text.insert(text.end(), std::istreambuf_iterator<char>(file), {});
        if (text.size() >= kSize)
            break;
    }
    text.resize(std::min(text.size(), kSize));
    return text;
}

// This program's own machine code and data.
Bytes Binary() {
    std::ifstream file("/proc/self/exe", std::ios::binary);
    Bytes bytes(kSize);
    file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(kSize));
    bytes.resize(std::size_t(file.gcount()));
    return bytes;
}

// 24-bit pixels of a smooth scene with sensor noise.
Bytes Pixels() {
    std::mt19937 random(2110);
    std::normal_distribution<double> noise(0, 2.5);
    const int width = 1024, height = int(kSize / 3 / 1024);
    Bytes pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const double base = 128 + 90 * std::sin(x * 0.01 + c) * std::cos(y * 0.013);
                pixels.push_back(std::uint8_t(std::clamp(base + noise(random), 0.0, 255.0)));
            }
    return pixels;
}

struct Codec {
    const char* name;
    Bytes (*encode)(const Bytes&);
    Bytes (*decode)(const Bytes& coded, std::size_t size);
};

template <bool arithmetic> Bytes OurEncode(const Bytes& plain) {
    VectorEncoder encoder;
    arithmetic ? encoder.PrepareToEncodeArithmeticCode() : encoder.PrepareToEncodeHuffmanCode(true);
    encoder.EncodeSymbolBytes(plain.data(), unsigned(plain.size()));
    encoder.FinishSymbolCode();
    return std::move(encoder.out);
}

template <bool arithmetic> Bytes OurDecode(const Bytes& coded, std::size_t size) {
    VectorDecoder decoder(coded);
    arithmetic ? decoder.PrepareToDecodeArithmeticCode() : decoder.PrepareToDecodeHuffmanCode(true);
    Bytes plain(size);
    plain.resize(decoder.DecodeSymbolBytes(plain.data(), unsigned(size)));
    return plain;
}

Bytes ZlibEncode(const Bytes& plain) {
    uLongf size = compressBound(plain.size());
    Bytes coded(size);
    compress2(coded.data(), &size, plain.data(), plain.size(), 6);
    coded.resize(size);
    return coded;
}

Bytes ZlibDecode(const Bytes& coded, std::size_t size) {
    Bytes plain(size);
    uLongf length = size;
    uncompress(plain.data(), &length, coded.data(), coded.size());
    plain.resize(length);
    return plain;
}

Bytes ZstdEncode(const Bytes& plain) {
    Bytes coded(ZSTD_compressBound(plain.size()));
    coded.resize(ZSTD_compress(coded.data(), coded.size(), plain.data(), plain.size(), 3));
    return coded;
}

Bytes ZstdDecode(const Bytes& coded, std::size_t size) {
    Bytes plain(size);
    plain.resize(ZSTD_decompress(plain.data(), size, coded.data(), coded.size()));
    return plain;
}

const Codec kCodecs[] = {
    {"anchor:zlib-6", ZlibEncode, ZlibDecode},
    {"zstd-3", ZstdEncode, ZstdDecode},
    {"Huffman", OurEncode<false>, OurDecode<false>},
    {"arithmetic", OurEncode<true>, OurDecode<true>},
};

void Run(benchmark::State& state, const Bytes* plain, const Codec* codec, bool decode) {
    const Bytes coded = codec->encode(*plain);
    if (codec->decode(coded, plain->size()) != *plain) {
        state.SkipWithError("the round trip changed the bytes");
        return;
    }
    for (auto _ : state) {
        if (decode)
            benchmark::DoNotOptimize(codec->decode(coded, plain->size()));
        else
            benchmark::DoNotOptimize(codec->encode(*plain));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(plain->size()));
    state.counters["coded%"] = 100.0 * double(coded.size()) / double(plain->size());
}

void RegisterAll() {
    static const Bytes text = Text(), binary = Binary(), pixels = Pixels();
    const struct {
        const char* name;
        const Bytes* bytes;
    } sets[] = {{"text", &text}, {"binary", &binary}, {"pixels", &pixels}};
    for (const auto& set : sets)
        for (bool decode : {false, true})
            for (const Codec& codec : kCodecs) {
                const std::string name = std::string("ByteCode/") +
                                         (decode ? "decode-" : "encode-") + set.name + "/" +
                                         codec.name;
                benchmark::RegisterBenchmark(name.c_str(), Run, set.bytes, &codec, decode)
                    ->Unit(benchmark::kMillisecond);
            }
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
