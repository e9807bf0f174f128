/*
 * Turns the bytes of a source file into the UTF-16 text of a ZUNSourceStream. ReadSourceText
 * gathers the file in chunks and passes the whole to DecodeSourceText, which chooses the encoding
 * by the leading byte order mark. UTF-16 is decoded here, and everything else is taken as UTF-8
 * and left to DecodeText. Both ways end in SetUnits, which replaces the stream's text. A false
 * answer means that the input was too large or could not be decoded or stored.
 */
#include "script/compiler/ZUNSourceText.h"

#include "runtime/EWideString.h"
#include "runtime/QORFileObject.h"
#include "runtime/TextEncoding.h"

#include <string>
#include <vector>

namespace {

constexpr std::uint8_t kUtf8Mark[] = {0xEF, 0xBB, 0xBF};
constexpr std::uint8_t kUtf16LittleMark[] = {0xFF, 0xFE};
constexpr std::uint8_t kUtf16BigMark[] = {0xFE, 0xFF};
constexpr char16_t kReplacement = 0xFFFD;
constexpr unsigned kReadChunk = 0x10000;

template <std::size_t N>
bool StartsWith(const std::uint8_t* bytes, std::size_t count, const std::uint8_t (&mark)[N]) {
    // Keeps inputs shorter than the mark, empty ones included, from being read past their end.
    if (count < N)
        return false;
    for (std::size_t i = 0; i < N; ++i)
        if (bytes[i] != mark[i])
            return false;
    return true;
}

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Code units of either byte order; an unpaired surrogate and an odd last byte become
// U+FFFD.
std::u16string DecodeUtf16(const std::uint8_t* bytes, std::size_t count, bool bigEndian) {
    std::u16string units;
    units.reserve(count / 2 + 1);
    // The bytes 41 00 give 0x0041 in little-endian order and 0x4100 in big-endian order.
    for (std::size_t i = 0; i + 1 < count; i += 2)
        units.push_back(bigEndian ? char16_t(bytes[i] << 8 | bytes[i + 1])
                                  : char16_t(bytes[i + 1] << 8 | bytes[i]));
    if (count % 2)
        units.push_back(kReplacement);
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Skipping the low half keeps it from being judged alone. In D83D D83D DE00 the first unit
        // becomes U+FFFD and the pair after it stays.
        if (IsHighSurrogate(units[i]) && i + 1 < units.size() && IsLowSurrogate(units[i + 1]))
            ++i;
        else if (IsHighSurrogate(units[i]) || IsLowSurrogate(units[i]))
            units[i] = kReplacement;
    }
    return units;
}

bool SetUnits(ZUNSourceStream* text, const char16_t* units, std::size_t count) {
    *text = u"";
    // Tested before the count is narrowed to unsigned. The text has already been emptied, so a
    // refusal leaves it empty.
    if (count > EWideString::kMaxCapacity)
        return false;
    return count == 0 || text->AppendUnits(units, unsigned(count));
}

} // namespace

bool DecodeSourceText(const std::uint8_t* bytes, std::size_t count, ZUNSourceStream* text) {
    if (StartsWith(bytes, count, kUtf16LittleMark) || StartsWith(bytes, count, kUtf16BigMark)) {
        // The two marks differ in their first byte, so that byte is enough to tell the order.
        const bool bigEndian = bytes[0] == kUtf16BigMark[0];
        const std::u16string units = DecodeUtf16(bytes + 2, count - 2, bigEndian);
        return SetUnits(text, units.data(), units.size());
    }
    if (StartsWith(bytes, count, kUtf8Mark)) {
        bytes += sizeof kUtf8Mark;
        count -= sizeof kUtf8Mark;
    }
    // This limit covers only the UTF-8 path, after its mark is removed; UTF-16 text is bounded by
    // the capacity test in SetUnits.
    if (count > ZUN_SOURCE_BYTES_LIMIT)
        return false;
    EWideString decoded;
    if (count && DecodeText(decoded, bytes, unsigned(count), kEncodingUtf8) != QOR_SUCCESS)
        return false;
    return SetUnits(text, decoded.GetBuffer(), decoded.GetLength());
}

bool ReadSourceText(QORFileObject* file, ZUNSourceStream* text) {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> chunk(kReadChunk);
    for (;;) {
        const unsigned got = file->Read(chunk.data(), kReadChunk);
        if (got == 0)
            break;
        // Checked before the chunk is added, so the buffer never grows past the limit, and a file
        // refused here leaves text untouched.
        if (bytes.size() + got > ZUN_SOURCE_BYTES_LIMIT)
            return false;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
    }
    return DecodeSourceText(bytes.data(), bytes.size(), text);
}
