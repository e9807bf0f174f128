/*
 * Collects icon images in memory and writes them as one icon file. AddImage copies an image and
 * its directory entry into two parallel lists, where index i of one belongs to index i of the
 * other, so both must always grow and shrink together. WriteFile then writes the file header, all
 * entries and all image data, and works out the data offsets only at that point.
 */
#include "image/EWin32IconFile.h"

#include <cstring>

namespace {

const char kNoIconData[] = "アイコンデータがありません。";
const char kHeaderWriteFailed[] = "ファイルヘッダの書き出しに失敗しました。";
const char kEntryWriteFailed[] = "アイコンエントリの書き出しに失敗しました。";
const char kImageWriteFailed[] = "画像データの書き出しに失敗しました。";

constexpr unsigned kFileHeaderBytes = 6;
// Offsets in the information header of an image block.
constexpr unsigned kHeaderWidth = 4;
constexpr unsigned kHeaderHeight = 8;
constexpr unsigned kHeaderBitCount = 14;
// Directory entry fields.
constexpr unsigned kEntryColourCount = 2;
constexpr unsigned kEntryBytesInResource = 8;
constexpr unsigned kEntryImageOffset = 12;

void PutU16(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}
void PutU32(std::uint8_t* out, std::uint32_t value) {
    PutU16(out, value);
    PutU16(out + 2, value >> 16);
}
std::uint32_t GetU32(const std::uint8_t* in) {
    // The top byte is widened to unsigned before its shift, since a value of 128 or more would not
    // fit a signed int.
    return in[0] | (in[1] << 8) | (in[2] << 16) | (std::uint32_t(in[3]) << 24);
}

bool WriteAll(QORFileObject* file, const void* bytes, unsigned length) {
    return file->Write(bytes, length) == length;
}

} // namespace

EWin32IconFile::~EWin32IconFile() {
    images_.DeleteAll();
    entries_.DeleteAll();
}

QORRESULT EWin32IconFile::AddImage(const void* bytes, unsigned length, const void* entry) {
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    // The information header is read only when an entry has to be derived, so the minimum length
    // applies only then.
    if (!in || (!entry && length < IconImageHeaderBytes))
        return QOR_FAILURE;
    auto* image = new EImage;
    auto* made = new EEntry;
    if (!image || !made || (length && image->buffer.Write(in, length) != length)) {
        delete image;
        delete made;
        return QOR_FAILURE;
    }
    image->length = length;
    // Points into the image's own buffer and lives as long as the image does.
    image->bytes = length ? image->buffer.GetPointer(0, length) : nullptr;
    if (length && !image->bytes) {
        delete image;
        delete made;
        return QOR_FAILURE;
    }
    if (entry) {
        // A supplied entry is taken over unchecked, including its size field; only its offset is
        // replaced in WriteFile.
        std::memcpy(made->bytes, entry, IconDirectoryEntryBytes);
    } else {
        const std::uint32_t bits = in[kHeaderBitCount] | (in[kHeaderBitCount + 1] << 8);
        made->bytes[0] = in[kHeaderWidth];
        // The header's height counts the colour rows and the mask rows together, so 64 means an
        // icon 32 high. A height of 256 is cut to 0, which the format reads as 256.
        made->bytes[1] = static_cast<std::uint8_t>(GetU32(in + kHeaderHeight) / 2);
        // 4 bits give 16 colours; from 8 bits up the count does not fit the byte and is stored as
        // 0.
        made->bytes[kEntryColourCount] = bits < 8 ? static_cast<std::uint8_t>(1u << bits) : 0;
        PutU32(made->bytes + kEntryBytesInResource, length);
    }
    if (images_.Add(image) < 0) {
        delete image;
        delete made;
        return QOR_FAILURE;
    }
    if (entries_.Add(made) < 0) {
        // The image is already in its list, so it is removed again to keep the two lists in step.
        images_.DeleteAt(images_.GetCount() - 1);
        delete made;
        return QOR_FAILURE;
    }
    return QOR_SUCCESS;
}

QORRESULT EWin32IconFile::WriteFile(QORFileObject* file, std::uint16_t type) {
    const unsigned count = images_.GetCount();
    if (count == 0)
        return QORMessageResult(kNoIconData);
    std::uint8_t header[kFileHeaderBytes] = {};
    PutU16(header + 2, type);
    PutU16(header + 4, count);
    if (!WriteAll(file, header, sizeof header))
        return QORMessageResult(kHeaderWriteFailed);
    // Data starts behind the whole directory. With two entries of 16 bytes the first image lies at
    // 6 + 32 = 38, and if it has 1000 bytes the second lies at 1038.
    std::uint32_t offset = kFileHeaderBytes + IconDirectoryEntryBytes * count;
    for (unsigned i = 0; i < count; ++i) {
        std::uint8_t entry[IconDirectoryEntryBytes];
        std::memcpy(entry, entries_.GetAt(i)->bytes, kEntryImageOffset);
        PutU32(entry + kEntryImageOffset, offset);
        offset += images_.GetAt(i)->length;
        if (!WriteAll(file, entry, sizeof entry))
            return QORMessageResult(kEntryWriteFailed);
    }
    // The same order as in the entry loop, with nothing in between, or the offsets already written
    // would be wrong.
    for (unsigned i = 0; i < count; ++i) {
        const EImage* image = images_.GetAt(i);
        if (!WriteAll(file, image->bytes, image->length))
            return QORMessageResult(kImageWriteFailed);
    }
    return QOR_SUCCESS;
}
