/*
 * Times the library's narrow and wide string appends, and its Shift JIS and UTF-8 decoding, beside
 * std::string, std::u16string and iconv on the same input. RegisterAll runs during static
 * initialisation: it builds the encoded samples, registers a library subject and an anchor for
 * each case, and sets targets for the narrow appends only. The timed functions run later, on
 * copies of those samples held by the registered lambdas. The 64-byte append also has a floor,
 * which replays just the memory work of a growing buffer.
 */
#include "runtime/EString.h"
#include "runtime/EWideString.h"
#include "runtime/ShiftJisToUnicode.h"
#include "SystemFloor.h"
#include "support/BenchMain.h"

#include <iconv.h>
#include <string>
#include <vector>

namespace {

void AppendNarrow(benchmark::State& state, std::size_t pieceLength, int pieces, bool anchor) {
    // Both sides are handed piece.c_str(), a bare pointer, so std::string has to find the length
    // on each append and gains nothing from knowing it already. The string starts empty in each
    // iteration, which puts its growth and its release inside the measured time.
    const std::string piece(pieceLength, 'x');
    for (auto _ : state) {
        if (anchor) {
            std::string s;
            for (int i = 0; i < pieces; ++i)
                s += piece.c_str();
            benchmark::DoNotOptimize(s.data());
        } else {
            EString s;
            for (int i = 0; i < pieces; ++i)
                s += piece.c_str();
            benchmark::DoNotOptimize(s.GetBuffer());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * pieces * int64_t(pieceLength));
}

// The system's part of AppendNarrow: from half the global heap's growth size on, the
// buffer has a chunk of its own, placed, grown as the text grows, written, and its memory
// given back when the string ends.
void AppendNarrowFloor(benchmark::State& state, std::size_t pieceLength, int pieces) {
    SystemFloor chunk;
    for (auto _ : state) {
        std::size_t length = 0, capacity = 0;
        for (int i = 0; i < pieces; ++i) {
            const std::size_t total = length + pieceLength;
            // With 64-byte pieces the capacity goes 97, 193, 385 and so on up to 30145. The append
            // that reaches 30208 bytes raises it to 45313, the first to pass the 32768 limit, so a
            // chunk of 45314 bytes is placed. At 45376 bytes it grows once more, to 68066, which
            // lasts to the final 64000.
            if (total >= capacity) {
                capacity = total + total / 2 + 1;
                if (capacity + 1 >= 32768) {
                    const bool first = !chunk.Placed();
                    chunk.Place(capacity + 1);
                    // The text gathered so far, 30144 bytes in that example, has to be copied into
                    // the new chunk; later growth keeps what is there.
                    if (first)
                        chunk.Write(0, length);
                }
            }
            if (chunk.Placed())
                chunk.Write(length, total);
            length = total;
        }
        // The next iteration counts on Placed() being false again, or it would write its small
        // early sizes to the chunk and skip the first copy.
        chunk.Release();
    }
}

void AppendWideChars(benchmark::State& state, int count, bool anchor) {
    for (auto _ : state) {
        if (anchor) {
            std::u16string s;
            for (int i = 0; i < count; ++i)
                s.push_back(char16_t(0x3042 + (i & 63)));
            benchmark::DoNotOptimize(s.data());
        } else {
            EWideString s;
            for (int i = 0; i < count; ++i)
                s.AppendChar(char16_t(0x3042 + (i & 63)));
            benchmark::DoNotOptimize(s.GetBuffer());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

// Japanese prose: kana, kanji, ASCII punctuation and half-width katakana.
std::u16string SampleText(std::size_t units) {
    const std::u16string line =
        u"立体画像をドラッグしてください。Stereo view 1.0 ｶﾀｶﾅ、漢字とかな。\r\n";
    std::u16string text;
    while (text.size() < units)
        text += line;
    // The cut may fall anywhere in the line without splitting a character, as none of them needs a
    // surrogate pair.
    text.resize(units);
    return text;
}

std::string ShiftJisSample(std::size_t units) {
    const std::u16string text = SampleText(units);
    // Shift JIS takes at most two bytes a character, so this is the worst case; the resize then
    // trims it to the length the converter returns.
    std::string bytes(text.size() * 2, '\0');
    bytes.resize(UnicodeToShiftJis(text.data(), unsigned(text.size()), bytes.data(),
                                   unsigned(bytes.size())));
    return bytes;
}

std::string Utf8Sample(std::size_t units) {
    const std::u16string text = SampleText(units);
    // A UTF-16 unit needs at most three bytes in UTF-8.
    std::string bytes(text.size() * 3, '\0');
    bytes.resize(std::size_t(
        ConvertWideToMultiByte(text.data(), int(text.size()), bytes.data(), int(bytes.size()))));
    return bytes;
}

void WithIconv(benchmark::State& state, const char* from, const std::string& bytes) {
    // Naming the byte order keeps iconv from putting a byte order mark in front of the output.
    iconv_t converter = iconv_open("UTF-16LE", from);
    // No input byte yields more than one UTF-16 unit, so this is enough for either encoding.
    std::vector<char16_t> out(bytes.size() + 1);
    for (auto _ : state) {
        // iconv moves the pointers and lowers the counts as it converts, so they are set afresh
        // for each pass. The output room is counted in bytes here, but in units by the library's
        // converters.
        char* in = const_cast<char*>(bytes.data());
        std::size_t inLeft = bytes.size(), outLeft = out.size() * 2;
        char* outPointer = reinterpret_cast<char*>(out.data());
        // A call without buffers returns the converter to its initial state.
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        iconv(converter, &in, &inLeft, &outPointer, &outLeft);
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(converter);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void FromShiftJis(benchmark::State& state, const std::string& bytes) {
    std::vector<char16_t> out(bytes.size() + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ShiftJisToUnicode(bytes.data(), unsigned(bytes.size()), out.data(),
                                                   unsigned(out.size())));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void FromUtf8(benchmark::State& state, const std::string& bytes) {
    std::vector<char16_t> out(bytes.size() + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ConvertMultiByteToWide(bytes.data(), int(bytes.size()), out.data(), int(out.size())));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void RegisterAll() {
    for (std::size_t piece : {std::size_t(8), std::size_t(64)}) {
        const std::string key = "StringAppend/" + std::to_string(piece) + "Bx1000/";
        benchmark::RegisterBenchmark((key + "EString").c_str(), [=](benchmark::State& s) {
            AppendNarrow(s, piece, 1000, false);
        });
        benchmark::RegisterBenchmark(
            (key + "anchor:std::string").c_str(),
            [=](benchmark::State& s) { AppendNarrow(s, piece, 1000, true); });
        benchsupport::SetTarget(key.substr(0, key.size() - 1), "EString", 1.5, "<= 1.50");
        // Eight-byte pieces end at 8000 bytes, too short for a chunk of their own, so their floor
        // would measure nothing.
        if (piece == 64) {
            benchmark::RegisterBenchmark((key + "floor:system").c_str(), [=](benchmark::State& s) {
                AppendNarrowFloor(s, piece, 1000);
            });
            benchsupport::SetFloorTarget(key.substr(0, key.size() - 1), "EString", "floor:system",
                                         2.0, "<= 2.00 x floor");
        }
    }
    benchmark::RegisterBenchmark("WideAppendChar/x10000/EWideString",
                                 [](benchmark::State& s) { AppendWideChars(s, 10000, false); });
    benchmark::RegisterBenchmark("WideAppendChar/x10000/anchor:std::u16string",
                                 [](benchmark::State& s) { AppendWideChars(s, 10000, true); });

    for (std::size_t units : {std::size_t(256), std::size_t(32768)}) {
        const std::string sjis = ShiftJisSample(units), utf8 = Utf8Sample(units);
        const std::string size = std::to_string(units) + "chars/";
        // The samples are captured by value because these locals are gone by the time the
        // benchmarks run.
        benchmark::RegisterBenchmark(("ShiftJisToUtf16/" + size + "ShiftJisToUnicode").c_str(),
                                     [=](benchmark::State& s) { FromShiftJis(s, sjis); });
        benchmark::RegisterBenchmark(("ShiftJisToUtf16/" + size + "anchor:iconv CP932").c_str(),
                                     [=](benchmark::State& s) { WithIconv(s, "CP932", sjis); });
        benchmark::RegisterBenchmark(("Utf8ToUtf16/" + size + "ConvertMultiByteToWide").c_str(),
                                     [=](benchmark::State& s) { FromUtf8(s, utf8); });
        benchmark::RegisterBenchmark(("Utf8ToUtf16/" + size + "anchor:iconv UTF-8").c_str(),
                                     [=](benchmark::State& s) { WithIconv(s, "UTF-8", utf8); });
    }
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
