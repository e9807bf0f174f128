// The raster image file's fuzz walk, shared by its fuzz target and the codec tests that
// replay damaged files through it: any bytes are opened to the first key frame, and the
// description found on the way is parsed, formatted and parsed again.
#pragma once

#include "codec/HKOFile.h"
#include "codec/HKOTagInfo.h"
#include "runtime/EMemoryFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace hkofuzz {

// Longer inputs find nothing new and only slow the run.
constexpr std::size_t kMaxInput = 1 << 20;

inline void Require(bool condition) {
    if (!condition)
        std::abort();
}

// Contents without the blanks and line breaks at their end.
inline std::u16string Trimmed(const char16_t* text) {
    std::u16string out(text ? text : u"");
    while (!out.empty() && out.back() <= 0x20)
        out.pop_back();
    return out;
}

inline std::u16string Text(const EWideString& text) {
    return text.GetBuffer() ? std::u16string(text.GetBuffer()) : std::u16string();
}

// Formatting gives back the parsed tags, unless a name is empty (the next line's first word
// would be read as that name) or begins with "#" (its line would read as contents).
inline void CheckRoundTrip(const HKOTagInfo& tags) {
    for (unsigned i = 0; i < tags.GetCount(); ++i) {
        const EWideString& name = tags.GetAt(i)->Name;
        if (name.GetLength() == 0 || name.GetAt(0) == u'#')
            return;
    }
    EWideString text;
    tags.FormatTagText(text);
    Require(text.GetAt(0) == 0xFEFF);
    HKOTagInfo again;
    again.ParseTagText(text.GetBuffer() + 1);
    Require(again.GetCount() == tags.GetCount());
    for (unsigned i = 0; i < tags.GetCount(); ++i) {
        Require(Text(again.GetAt(i)->Name) == Text(tags.GetAt(i)->Name));
        Require(Text(again.GetAt(i)->Contents) == Trimmed(tags.GetAt(i)->Contents.GetBuffer()));
    }
}

inline void ParseDescription(const EWideString& description) {
    HKOTagInfo tags;
    tags.ParseTagText(description.GetBuffer());
    for (int index = 0; index < HKO_TAG_COUNT; ++index) {
        if (const char16_t* contents = tags.GetTagContents(index))
            Require(std::char_traits<char16_t>::length(contents) <= description.GetLength());
    }
    tags.GetRewindPoint();
    tags.GetHotSpot();
    tags.GetResolution();
    CheckRoundTrip(tags);
}

// What an open leaves must lie within the input.
inline void CheckOpened(HKOFile& file, QORRESULT result, std::size_t size) {
    std::uint32_t count = 0;
    const HKOSequenceEntry* table = file.GetSequenceTable(&count);
    Require(count == 0 || table != nullptr);
    Require(std::uint64_t(count) * sizeof *table <= size);
    // Every entry is touched, so that AddressSanitizer sees the table's bounds.
    volatile std::uint32_t touched = 0;
    for (std::uint32_t i = 0; i < count; ++i)
        touched = touched + table[i].FrameIndex + table[i].RepeatCount;
    Require(file.Copyright.GetLength() <= size && file.Description.GetLength() <= size);
    if (result != QOR_SUCCESS)
        return;
    Require(std::memcmp(file.GetRecordIdentifier(), HKO_RECORD_IMAGE_FRAME, 8) == 0);
    std::uint8_t buffer[512];
    std::uint64_t total = 0;
    while (unsigned got = file.Read(buffer, sizeof buffer))
        total += got;
    Require(total == file.GetLargeLength() && total <= size);
}

inline void OpenAnyFile(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput)
        return;
    std::vector<std::uint8_t> bytes(data, data + size);
    EMemoryFile memory;
    memory.Attach(bytes.data(), unsigned(size));
    HKOFile file;
    const QORRESULT result = file.Open(&memory, HKO_OPEN_FRAME);
    CheckOpened(file, result, size);
    if (file.PresenceFlags & HKO_HAS_DESCRIPTION)
        ParseDescription(file.Description);
}

} // namespace hkofuzz
