// The Huffman, arithmetic and context-model byte codes, and an archive entry in
// "hkoma_crypt", beside zlib (levels 1, 6 and 9), xz (level 6) and zstd (levels 3 and 19)
// on the same text, binary, raw pixels and zeros: MB/s of the plain bytes both ways, and
// the coded size (counter "coded%": coded bytes per 100 plain ones).
#include "codec/HKOMAArchive.h"
#include "codec/HKOMADecodeContext.h"
#include "codec/HKOMAEncodeContext.h"
#include "VectorContexts.h"
#include "runtime/EMemoryFile.h"
#include "support/BenchMain.h"

#include <lzma.h>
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

// 2 MiB, or 2097152 bytes: the upper limit for the gathered inputs and the exact length of the
// zeros.
constexpr std::size_t kSize = 2u << 20;

// The licence texts of the system, as much as there is, up to kSize.
Bytes Text() {
    Bytes text;
    // With an error code the iterator's constructor yields an empty range for a missing directory
    // instead of throwing, and the text is then empty.
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/usr/share/common-licenses", error)) {
        std::ifstream file(entry.path(), std::ios::binary);
        text.insert(text.end(), std::istreambuf_iterator<char>(file), {});
        if (text.size() >= kSize)
            break;
    }
    // Whole files are appended, so the last one may run past the limit and is cut here. Taking the
    // minimum keeps a shorter text at its own length instead of padding it with zeros.
    text.resize(std::min(text.size(), kSize));
    return text;
}

// This program's own machine code and data.
Bytes Binary() {
    std::ifstream file("/proc/self/exe", std::ios::binary);
    Bytes bytes(kSize);
    file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(kSize));
    // A program smaller than the buffer leaves the tail unread; trimming to the count read keeps
    // that zero padding from flattering the compressors.
    bytes.resize(std::size_t(file.gcount()));
    return bytes;
}

// 24-bit pixels of a smooth scene with sensor noise.
Bytes Pixels() {
    // A fixed seed gives the same noise on each run, so coded sizes can be compared between runs
    // of one build.
    std::mt19937 random(2110);
    std::normal_distribution<double> noise(0, 2.5);
    // Whole rows only: 2097152 / 3 is 699050 pixels, and at 1024 across that makes 682 rows, or
    // 2095104 bytes, slightly under kSize.
    const int width = 1024, height = int(kSize / 3 / 1024);
    Bytes pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                // The base swings between 38 and 218, and c shifts the phase so that the three
                // channels differ. The clamp guards the conversion to a byte against rare large
                // noise values.
                const double base = 128 + 90 * std::sin(x * 0.01 + c) * std::cos(y * 0.013);
                pixels.push_back(std::uint8_t(std::clamp(base + noise(random), 0.0, 255.0)));
            }
    return pixels;
}

// One signature for all codecs lets Run treat them alike. decode is told the plain size because
// the coded bytes alone do not tell these functions how large a buffer to allocate.
struct Codec {
    const char* name;
    Bytes (*encode)(const Bytes&);
    Bytes (*decode)(const Bytes& coded, std::size_t size);
};

enum class Mode { Huffman, Arithmetic, ContextModel };

// The mode is a template parameter so that each instantiation is an ordinary function whose
// address fits the codec table.
template <Mode mode> Bytes OurEncode(const Bytes& plain) {
    VectorEncoder encoder;
    if (mode == Mode::Huffman)
        encoder.PrepareToEncodeHuffmanCode(true);
    else if (mode == Mode::Arithmetic)
        encoder.PrepareToEncodeArithmeticCode();
    else
        encoder.PrepareToEncodeHKOMACode(HKOMA_SEARCH_COPIES);
    encoder.EncodeSymbolBytes(plain.data(), unsigned(plain.size()));
    // Finishing comes before the output is moved out, so the closing bits of the code are
    // included. The explicit move is needed because a member of a local is not moved on return by
    // itself.
    encoder.FinishSymbolCode();
    return std::move(encoder.out);
}

// The preparation has to mirror OurEncode's for the same mode, including the Huffman flag, or the
// symbols would be read with another code.
template <Mode mode> Bytes OurDecode(const Bytes& coded, std::size_t size) {
    VectorDecoder decoder(coded);
    if (mode == Mode::Huffman)
        decoder.PrepareToDecodeHuffmanCode(true);
    else if (mode == Mode::Arithmetic)
        decoder.PrepareToDecodeArithmeticCode();
    else
        decoder.PrepareToDecodeHKOMACode();
    Bytes plain(size);
    // Shrinks to the count actually decoded, so a short decode shows up as a size mismatch in
    // Run's comparison.
    plain.resize(decoder.DecodeSymbolBytes(plain.data(), unsigned(size)));
    return plain;
}

// A whole archive of one "hkoma_crypt" entry, written and read whole through memory.
Bytes EntryEncode(const Bytes& plain) {
    EMemoryFile file;
    file.Create(unsigned(plain.size()));
    HKOMAArchive archive;
    HKOMAArchive::EFileEntryList list;
    // The entry is listed before the archive opens, and its name and key must be the same ones
    // EntryDecode descends with.
    list.AddEntry("entry", 0, HKOMA_ENCODING_CRYPT);
    archive.Open(&file, &list);
    archive.DescendFile("entry", "bench key", 0);
    archive.Write(plain.data(), unsigned(plain.size()));
    // Closing comes before the buffer and length are read, so the copy holds the completed
    // archive, including its directory overhead.
    archive.Close();
    const auto* bytes = static_cast<const std::uint8_t*>(file.GetBuffer());
    return Bytes(bytes, bytes + file.GetLength());
}

Bytes EntryDecode(const Bytes& coded, std::size_t size) {
    // Attach gets a mutable pointer, so it works on a private copy. The copy is declared before
    // the file and the archive and therefore outlives both.
    Bytes copy = coded;
    EMemoryFile file;
    file.Attach(copy.data(), unsigned(copy.size()));
    HKOMAArchive archive;
    Bytes plain(size);
    // A failed open or descent returns no bytes, which Run then sees as a failed round trip.
    if (archive.Open(&file, nullptr) != QOR_SUCCESS ||
        archive.DescendFile("entry", "bench key", 0) != QOR_SUCCESS)
        return {};
    plain.resize(archive.Read(plain.data(), unsigned(size)));
    return plain;
}

template <int level> Bytes ZlibEncode(const Bytes& plain) {
    // size is the buffer's capacity going in and the coded length coming out. Starting from
    // compressBound means incompressible input still fits.
    uLongf size = compressBound(plain.size());
    Bytes coded(size);
    compress2(coded.data(), &size, plain.data(), plain.size(), level);
    coded.resize(size);
    return coded;
}

Bytes ZlibDecode(const Bytes& coded, std::size_t size) {
    Bytes plain(size);
    // Used both ways as in ZlibEncode: room available before the call, bytes produced after it.
    uLongf length = size;
    uncompress(plain.data(), &length, coded.data(), coded.size());
    plain.resize(length);
    return plain;
}

template <int level> Bytes ZstdEncode(const Bytes& plain) {
    // The bound covers the worst case; the call returns the real length, to which the buffer then
    // shrinks.
    Bytes coded(ZSTD_compressBound(plain.size()));
    coded.resize(ZSTD_compress(coded.data(), coded.size(), plain.data(), plain.size(), level));
    return coded;
}

Bytes XzEncode(const Bytes& plain) {
    // size is a write position that starts at 0 and ends at the coded length. The CRC64 check is
    // stored in the stream and so counts towards the coded size.
    Bytes coded(lzma_stream_buffer_bound(plain.size()));
    std::size_t size = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, plain.data(), plain.size(),
                                coded.data(), &size, coded.size()) != LZMA_OK)
        return {};
    coded.resize(size);
    return coded;
}

Bytes XzDecode(const Bytes& coded, std::size_t size) {
    Bytes plain(size);
    // The largest value lifts the decoder's memory limit. in and out are positions that the call
    // advances, so out ends as the number of plain bytes.
    std::uint64_t memory = UINT64_MAX;
    std::size_t in = 0, out = 0;
    lzma_stream_buffer_decode(&memory, 0, nullptr, coded.data(), &in, coded.size(), plain.data(),
                              &out, plain.size());
    plain.resize(out);
    return plain;
}

Bytes ZstdDecode(const Bytes& coded, std::size_t size) {
    Bytes plain(size);
    plain.resize(ZSTD_decompress(plain.data(), size, coded.data(), coded.size()));
    return plain;
}

// Kept in static storage because each registered benchmark holds a pointer to its row.
const Codec kCodecs[] = {
    {"anchor:zlib-6", ZlibEncode<6>, ZlibDecode},
    {"zlib-1", ZlibEncode<1>, ZlibDecode},
    {"zlib-9", ZlibEncode<9>, ZlibDecode},
    {"xz-6", XzEncode, XzDecode},
    {"zstd-3", ZstdEncode<3>, ZstdDecode},
    {"zstd-19", ZstdEncode<19>, ZstdDecode},
    {"Huffman", OurEncode<Mode::Huffman>, OurDecode<Mode::Huffman>},
    {"arithmetic", OurEncode<Mode::Arithmetic>, OurDecode<Mode::Arithmetic>},
    {"context-model", OurEncode<Mode::ContextModel>, OurDecode<Mode::ContextModel>},
    {"hkoma_crypt", EntryEncode, EntryDecode},
};

void Run(benchmark::State& state, const Bytes* plain, const Codec* codec, bool decode) {
    // One untimed encoding supplies the decoder's input, the round-trip check and the size
    // counter. A codec that fails the check is reported as an error and not timed.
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
    // Plain bytes are counted in both directions, so encode and decode speeds share one scale
    // whatever the ratio. A coded size of 524288 for 2097152 plain bytes shows as 25 in the
    // counter.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(plain->size()));
    state.counters["coded%"] = 100.0 * double(coded.size()) / double(plain->size());
}

void RegisterAll() {
    // Static because the benchmarks run long after this function has returned and keep pointers to
    // these vectors. The sets array may be local, as just the pointers in it are passed on.
    static const Bytes text = Text(), binary = Binary(), pixels = Pixels(), zeros(kSize, 0);
    const struct {
        const char* name;
        const Bytes* bytes;
    } sets[] = {{"text", &text}, {"binary", &binary}, {"pixels", &pixels}, {"zeros", &zeros}};
    for (const auto& set : sets)
        for (bool decode : {false, true})
            for (const Codec& codec : kCodecs) {
                // Four inputs, two directions and ten codecs make 80 benchmarks, with names such
                // as "ByteCode/encode-text/zlib-1".
                const std::string name = std::string("ByteCode/") +
                                         (decode ? "decode-" : "encode-") + set.name + "/" +
                                         codec.name;
                benchmark::RegisterBenchmark(name.c_str(), Run, set.bytes, &codec, decode)
                    ->Unit(benchmark::kMillisecond);
            }
}

// Registration happens during static initialisation, and the four inputs are built then too, even
// if a filter later selects none of these benchmarks.
const int kRegistered = (RegisterAll(), 0);

} // namespace
