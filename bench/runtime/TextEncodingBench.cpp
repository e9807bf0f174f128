// Decoding and encoding 5 MB of Japanese text in each byte encoding, beside glibc's iconv
// doing the same conversion into a fresh buffer, as our functions fill a fresh string.
#include "runtime/EString.h"
#include "runtime/EWideString.h"
#include "runtime/TextEncoding.h"
#include "support/BenchMain.h"

#include <iconv.h>
#include <memory>
#include <string>

namespace {

// Times text conversion in both directions for four encodings, each beside iconv on the same
// input. SampleText repeats one line of prose until it is large enough in the encoding at hand,
// and Encoded turns that into the bytes Decode starts from. Decode and Encode prepare their input
// before the loop, then run either our function or Iconv as `anchor` says. RegisterAll enters four
// rows per encoding during static initialisation.
constexpr std::size_t kTextBytes = 5 << 20;

struct Encoding {
    int index;
    const char* name;
    const char* iconvName;
};
const Encoding kEncodings[] = {
    {kEncodingShiftJis, "ShiftJis", "CP932"},
    {kEncodingUtf8, "Utf8", "UTF-8"},
    {kEncodingIso2022Jp, "Iso2022Jp", "ISO-2022-JP"},
    {kEncodingEucJp, "EucJp", "EUC-JP"},
};

// Japanese prose with ASCII words and line breaks, long enough to take kTextBytes in the
// given encoding.
EWideString SampleText(int index) {
    const std::u16string line =
        u"立体画像をこの窓にドラッグすると、左右の絵が並んで表示されます。"
        u"Anaglyph や Interleaved の表示方式を選んでください。\r\n"
        u"設定は次回の起動時にも引き継がれ、窓の位置と大きさが保存されます。\r\n";
    std::u16string text;
    EWideString wide(line.c_str(), int(line.size()));
    EString bytes;
    EncodeText(bytes, wide, index);
    // Counts whole copies of the line times the encoded length of one. If a line took 200 bytes,
    // the loop would stop at 26,215 copies, the first count to reach 5,242,880 bytes. A line that
    // encoded to nothing would keep it from ending.
    while (text.size() / line.size() * bytes.GetLength() < kTextBytes)
        text += line;
    return EWideString(text.c_str(), int(text.size()));
}

EString Encoded(int index) {
    EString bytes;
    EncodeText(bytes, SampleText(index), index);
    return bytes;
}

// One whole conversion by iconv into a buffer of `room` bytes made for it.
std::size_t Iconv(iconv_t converter, const void* in, std::size_t inBytes, std::size_t room) {
    // Plain new[] leaves the buffer unset, so the anchor doesn't pay for zeroing it first.
    std::unique_ptr<char[]> out(new char[room]);
    char* inPointer = static_cast<char*>(const_cast<void*>(in));
    char* outPointer = out.get();
    std::size_t inLeft = inBytes, outLeft = room;
    // The converter is reused by every iteration, so it is put back in its initial shift state
    // before the next text.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft);
    // Writes whatever sequence a stateful encoding such as ISO-2022-JP needs to end in its initial
    // state; the count returned includes it.
    iconv(converter, nullptr, nullptr, &outPointer, &outLeft);
    benchmark::DoNotOptimize(out.get());
    return room - outLeft;
}

void Decode(benchmark::State& state, const Encoding& encoding, bool anchor) {
    const EString bytes = Encoded(encoding.index);
    // Naming the byte order keeps iconv from treating a byte order mark as part of the format, as
    // plain UTF-16 would.
    iconv_t converter = iconv_open("UTF-16LE", encoding.iconvName);
    for (auto _ : state) {
        // Two output bytes per input byte are enough: one byte yields at most one UTF-16 unit, and
        // a four-byte UTF-8 sequence yields two.
        if (anchor) {
            benchmark::DoNotOptimize(
                Iconv(converter, bytes.GetBuffer(), bytes.GetLength(), bytes.GetLength() * 2));
        } else {
            EWideString text;
            DecodeText(text, bytes, encoding.index);
            benchmark::DoNotOptimize(text.GetBuffer());
        }
    }
    iconv_close(converter);
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.GetLength());
}

void Encode(benchmark::State& state, const Encoding& encoding, bool anchor) {
    const EWideString text = SampleText(encoding.index);
    const std::size_t outBytes = Encoded(encoding.index).GetLength();
    iconv_t converter = iconv_open(encoding.iconvName, "UTF-16LE");
    for (auto _ : state) {
        if (anchor) {
            benchmark::DoNotOptimize(
                Iconv(converter, text.GetBuffer(), text.GetLength() * 2, text.GetLength() * 8));
        } else {
            EString bytes;
            EncodeText(bytes, text, encoding.index);
            benchmark::DoNotOptimize(bytes.GetBuffer());
        }
    }
    iconv_close(converter);
    // The rate counts encoded bytes, not the UTF-16 read, so it compares directly with Decode's.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(outBytes));
}

void RegisterAll() {
    // The lambdas run after this function has returned; their reference stays valid because it
    // names an element of the static kEncodings.
    for (const Encoding& encoding : kEncodings) {
        const std::string size = std::string(encoding.name) + " 5MB/";
        const std::string anchor = std::string("anchor:iconv ") + encoding.iconvName;
        benchmark::RegisterBenchmark(
            ("DecodeText/" + size + "DecodeText").c_str(),
            [&encoding](benchmark::State& s) { Decode(s, encoding, false); });
        benchmark::RegisterBenchmark(
            ("DecodeText/" + size + anchor).c_str(),
            [&encoding](benchmark::State& s) { Decode(s, encoding, true); });
        benchmark::RegisterBenchmark(
            ("EncodeText/" + size + "EncodeText").c_str(),
            [&encoding](benchmark::State& s) { Encode(s, encoding, false); });
        benchmark::RegisterBenchmark(
            ("EncodeText/" + size + anchor).c_str(),
            [&encoding](benchmark::State& s) { Encode(s, encoding, true); });
    }
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
