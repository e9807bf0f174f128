// The model file: a container of "texture ", "surface " and "model   " records. Everything
// read is checked against the record that holds it before it becomes a pointer.
#include "codec/HKOFile.h"
#include "codec/LBTFile.h"
#include "render/Y3DModelFileFields.h"
#include "render/Y3DPolygonModel.h"
#include "runtime/QORHeap.h"

#include <cstdlib>
#include <cstring>

// Loads and saves a polygon model as nested records. LoadModel walks the top-level records in file
// order and hands each to its reader, while SaveModel writes textures, then surfaces, then the
// model itself. That order matters, because names are resolved to pointers while reading: a
// surface looks up textures that are already loaded, and a primitive looks up surfaces, textures,
// vertices and normals. In memory these references are pointers; in the file they are byte offsets
// of names or indexes into vector tables, and Y3DModelSerialiser converts primitives both ways. A
// nonzero QORRESULT means failure and is passed up to the caller.
bool y3dfile::WriteAll(QORFileObject* file, const void* data, std::uint64_t bytes) {
    // Write takes an unsigned size, so a larger request is refused before the cast could cut it
    // down: 0x100000004 bytes would become 4 and leave a fragment in the file. Comparing the
    // return value with the request makes a short write a failure.
    return bytes <= 0xFFFFFFFFu && file->Write(data, unsigned(bytes)) == bytes;
}

bool y3dfile::WriteName(QORFileObject* file, const EWideString& name) {
    // The length counts UTF-16 units and no terminator follows, so a two-letter name takes 4 + 4 =
    // 8 bytes. NameList::Next reads the same layout.
    const std::uint32_t units = name.GetLength();
    return WriteAll(file, &units, 4) &&
           (units == 0 || WriteAll(file, name.GetBuffer(), std::uint64_t{units} * 2));
}

namespace {

using y3dfile::WriteAll;
using y3dfile::WriteName;

// Texts passed to Message when a step fails. Some of the "Missing" texts also cover a record that
// is present but unusable: kSurfaceDataMissing is returned for an attribute that cannot be
// decoded, and kVertexesMissing for a table that cannot be allocated or read in full.
const char kNotAModelFile[] = "有効なモデルファイルではありません。";
const char kTextureNamesBad[] = "テクスチャ名レコードが不正です。";
const char kTextureNamesMissing[] = "テクスチャ名レコードが見つかりません。";
const char kTextureImageMissing[] = "テクスチャ画像レコードが見つかりません。";
const char kTextureImageBad[] = "テクスチャ画像の読み込みに失敗しました。";
const char kTextureNamesWrite[] = "テクスチャ名レコードの書き出しに失敗しました。";
const char kTextureImageWrite[] = "テクスチャ画像レコードの書き出しに失敗しました。";
const char kTextureDataWrite[] = "テクスチャ画像データの書き出しに失敗しました。";
const char kSurfaceNamesMissing[] = "表面属性名レコードが見つかりません。";
const char kSurfaceNamesBad[] = "表面属性名レコードが不正です。";
const char kSurfaceDataMissing[] = "表面属性データレコードが見つかりません。";
const char kSurfaceNamesWrite[] = "表面属性名レコードの書き出しに失敗しました。";
const char kSurfaceRecordWrite[] = "表面属性データレコードの書き出しに失敗しました。";
const char kSurfaceDataWrite[] = "表面属性データの書き出しに失敗しました。";
const char kVertexesMissing[] = "頂点テーブルレコードが見つかりません。";
const char kNormalsMissing[] = "法線テーブルレコードが見つかりません。";
const char kPrimitivesMissing[] = "プリミティブデータレコードが見つかりません。";
const char kPrimitiveBad[] = "プリミティブデータレコードが不正です。";
const char kPrimitiveUndefined[] = "定義されていないプリミティブです。";
const char kSurfaceUnnamed[] = "表面属性が見つかりません。";
const char kPrimitiveDataWrite[] = "プリミティブデータの書き出しに失敗しました。";
const char kVertexesWrite[] = "頂点テーブルレコードの書き出しに失敗しました。";
const char kNormalsWrite[] = "法線テーブルレコードの書き出しに失敗しました。";
const char kPrimitivesWrite[] = "プリミティブレコードの書き出しに失敗しました。";

// Callers return this value as their failure code and test it for nonzero. Encode calls it ahead
// of its checks, so it also runs during saves that succeed; a side effect added here would show up
// there too.
QORRESULT Message(const char* text) {
    return QORMessageResult(text);
}

constexpr std::uint32_t kAttributeBytes = Y3D_SURFACE_ATTRIBUTE_BYTES;
// Where the four texture references lie in a stored attribute.
constexpr std::uint32_t kTextureOffsets[4] = {16, 20, 32, 36};

// Copies instead of casting the pointer, because stored words need not be aligned: in a name list,
// a one-letter first name puts the next length word at byte 4 + 4 + 2 = 10. The word is taken in
// the machine's own byte order.
std::uint32_t Word(const std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

void PutWord(std::uint8_t* at, std::uint32_t value) {
    std::memcpy(at, &value, 4);
}

// A record's whole content on the library heap, with `extra` zero bytes after it.
struct RecordBytes {
    // Owned by this object and freed by the destructor. A copy of the struct would hold the same
    // pointer and free it again, so pass it by reference.
    std::uint8_t* Bytes = nullptr;
    std::uint32_t Length = 0;
    ~RecordBytes() { qorHeapFree(nullptr, Bytes, 0); }
    bool Read(LBTFile* container, std::uint32_t extra) {
        const std::uint64_t length = container->GetLargeLength();
        // Keeps Length + extra within 0x7FFFFFF0, so neither the addition below nor later 32-bit
        // positions inside the record can wrap.
        if (length > 0x7FFFFFF0u - extra)
            return false;
        Length = std::uint32_t(length);
        // An empty record with no extra bytes still asks for one byte, so a null result means only
        // that the allocation failed.
        Bytes = static_cast<std::uint8_t*>(
            qorHeapAllocate(nullptr, Length + extra ? Length + extra : 1, QOR_HEAP_ZERO_FILL));
        // A short read counts as failure, so after success Length bytes are really there. The
        // buffer is released by the destructor either way.
        return Bytes && container->Read(Bytes, Length) == Length;
    }
};

// The UTF-16 text at `offset`, up to its terminator, which must lie below `end`.
bool NameAt(const std::uint8_t* bytes, std::uint64_t offset, std::uint64_t end, EWideString& out) {
    out = u"";
    // Units are put together from single bytes, low byte first, so an odd offset works. The 64-bit
    // position keeps at + 2 from wrapping, and an offset at or past `end` skips the loop and gives
    // false.
    for (std::uint64_t at = offset; at + 2 <= end; at += 2) {
        const char16_t unit = char16_t(bytes[at] | bytes[at + 1] << 8);
        if (unit == 0)
            return true;
        out.AppendChar(unit);
    }
    // No terminator was found. `out` may hold the units gathered so far, so a caller that needs a
    // complete name must check the result.
    return false;
}

// A list of names: a count, then each name as a length and that many code units.
class NameList {
public:
    bool Read(LBTFile* container) {
        // The whole list is held in memory because ReadNamedRecords leaves the list record before
        // it asks for the names.
        if (!record_.Read(container, 0) || record_.Length < 4)
            return false;
        count_ = Word(record_.Bytes);
        at_ = 4;
        // Each name needs at least its 4-byte length word, which bounds the count before anything
        // loops on it: a 20-byte record can hold at most (20 - 4) / 4 = 4 names.
        return count_ <= (record_.Length - 4) / 4;
    }
    std::uint32_t Count() const { return count_; }
    // Hands out the names in stored order and moves at_ past each one. It checks the record's
    // bounds but not count_, so the caller must stop after Count() names.
    bool Next(EWideString& name) {
        if (at_ + 4 > record_.Length)
            return false;
        // Held in 64 bits so that doubling a huge length cannot wrap to a small number and pass
        // the test below.
        const std::uint64_t units = Word(record_.Bytes + at_);
        if (units * 2 > record_.Length - at_ - 4)
            return false;
        name = u"";
        const std::uint8_t* start = record_.Bytes + at_ + 4;
        for (std::uint64_t i = 0; i < units; ++i)
            name.AppendChar(char16_t(start[2 * i] | start[2 * i + 1] << 8));
        at_ += 4 + std::uint32_t(units) * 2;
        return true;
    }

private:
    RecordBytes record_;
    std::uint32_t count_ = 0;
    // Byte position of the next name's length word; Read sets it to 4, just past the count.
    std::uint32_t at_ = 0;
};

// Starts a record, runs the body inside it and ends it.
template <class Body>
QORRESULT InRecord(LBTFile* container, const char* identifier, const char* descendMessage,
                   Body body) {
    // Nothing has been started if this fails, so the body is not run and there is no record to
    // end.
    if (container->DescendRecord(identifier))
        return Message(descendMessage);
    const QORRESULT result = body();
    // The record is ended even when the body failed. The body's error takes precedence, and a
    // failure to end the record is reported only when the body succeeded.
    if (container->AscendRecord() && !result)
        return Message(descendMessage);
    return result;
}

// Works for both the texture and the surface library, which share GetCount, GetEntry and an
// entry's Name. The child records written afterwards must follow the same entry order, because the
// reader pairs names and children by position.
template <class Library>
QORRESULT WriteNames(LBTFile* container, const Library& library, const char* identifier,
                     const char* message) {
    return InRecord(container, identifier, message, [&]() -> QORRESULT {
        const std::uint32_t count = library.GetCount();
        bool written = WriteAll(container, &count, 4);
        // `written` is part of the loop condition, so the first failed write stops the list.
        for (unsigned i = 0; written && i < count; ++i)
            written = WriteName(container, library.GetEntry(i)->Name);
        return written ? QOR_SUCCESS : Message(message);
    });
}

} // namespace

// ---- the surface attribute's stored form

namespace {

// Pairs a field's offset in the native struct with its offset in the file. Each pair moves exactly
// 4 bytes, so a field of another width cannot be listed here.
struct StoredField {
    std::size_t native;
    std::uint32_t stored;
};

#define Y3D_STORED(field, offset)                                                                  \
    { offsetof(Y3DSurfaceAttribute, field), offset }
// Bytes 16, 20, 32 and 36 are left out on purpose: they hold texture references, which are name
// offsets in the file but pointers in memory. The 18 fields here take 72 bytes and the four
// references 16, which makes the 88 bytes of a stored attribute. Both conversion functions use
// this table, so a change here affects loading and saving alike.
constexpr StoredField kAttributeFields[] = {
    Y3D_STORED(nShadingFlags, 0),   Y3D_STORED(Reserved, 4),        Y3D_STORED(rgbColorMul, 8),
    Y3D_STORED(rgbColorAdd, 12),    Y3D_STORED(MipDepth, 24),       Y3D_STORED(MipLevel, 28),
    Y3D_STORED(RenderWords[0], 40), Y3D_STORED(RenderWords[1], 44), Y3D_STORED(nAmbient, 48),
    Y3D_STORED(nDiffusion, 52),     Y3D_STORED(nSpecular, 56),      Y3D_STORED(nSpecularSize, 60),
    Y3D_STORED(nTransparency, 64),  Y3D_STORED(nDeepness, 68),      Y3D_STORED(rgbShadeMul, 72),
    Y3D_STORED(rgbShadeAdd, 76),    Y3D_STORED(nReflection, 80),    Y3D_STORED(nRefraction, 84),
};
#undef Y3D_STORED

} // namespace

// Needs a full kAttributeBytes of input, so DecodeAttribute pads shorter records first. Texture
// pointers are not filled in here; resetting the struct clears them and the caller sets them
// afterwards.
void SurfaceAttributeFromBytes(const std::uint8_t* bytes, Y3DSurfaceAttribute& attribute) {
    attribute = Y3DSurfaceAttribute{};
    for (const StoredField& field : kAttributeFields)
        std::memcpy(reinterpret_cast<std::uint8_t*>(&attribute) + field.native,
                    bytes + field.stored, 4);
}

void SurfaceAttributeToBytes(const Y3DSurfaceAttribute& attribute, std::uint8_t* bytes) {
    // Zero in a texture slot means no texture, so clearing the buffer gives each slot a valid
    // value until WriteAttribute stores an offset there.
    std::memset(bytes, 0, kAttributeBytes);
    for (const StoredField& field : kAttributeFields)
        std::memcpy(bytes + field.stored,
                    reinterpret_cast<const std::uint8_t*>(&attribute) + field.native, 4);
}

namespace {

// An attribute from a "surfattr" record read whole with two zero bytes after it.
Y3DSurfaceAttribute* DecodeAttribute(const RecordBytes& record, const Y3DTextureLibrary& textures) {
    // A record shorter than a full attribute is accepted; the fields it lacks stay zero.
    std::uint8_t bytes[kAttributeBytes] = {};
    std::memcpy(bytes, record.Bytes, record.Length < kAttributeBytes ? record.Length : 88);
    const unsigned references = SurfaceTextureCount(Word(bytes));
    // Number of leading bytes that really are attribute fields. Names may start before byte 88,
    // and whatever lies from the first name onwards is text, so each name offset can lower this
    // limit.
    std::uint32_t usable = record.Length < kAttributeBytes ? record.Length : kAttributeBytes;
    DAVImageInfo* found[4] = {};
    for (unsigned i = 0; i < references; ++i) {
        const std::uint32_t offset = Word(bytes + kTextureOffsets[i]);
        if (offset == 0)
            continue;
        usable = offset < usable ? offset : usable;
        EWideString name;
        // The bound includes the two zero bytes that Read added, so a last name stored without a
        // terminator still ends properly. An offset beyond that leaves the texture unset but does
        // not reject the attribute.
        if (std::uint64_t{offset} < std::uint64_t{record.Length} + 2) {
            NameAt(record.Bytes, offset, std::uint64_t{record.Length} + 2, name);
            found[i] = textures.FindTexture(name.GetBuffer() ? name.GetBuffer() : u"", 1);
        }
    }
    // Clears text that was copied as if it were fields. With the first name at byte 80, the words
    // at 80 and 84 become zero. `usable` is 0 only for an empty record, whose bytes are zero
    // already.
    if (usable != 0 && usable < kAttributeBytes)
        std::memset(bytes + usable, 0, kAttributeBytes - usable);
    // Comes from the library heap, so it must be released with qorHeapFree and not with delete, as
    // ReadSurfaceRecord does when the entry cannot be added.
    auto* attribute = static_cast<Y3DSurfaceAttribute*>(
        qorHeapAllocate(nullptr, sizeof(Y3DSurfaceAttribute), QOR_HEAP_ZERO_FILL));
    if (!attribute)
        return nullptr;
    SurfaceAttributeFromBytes(bytes, *attribute);
    for (unsigned i = 0; i < references; ++i)
        if (kTextureOffsets[i] + 4 <= usable)
            SurfaceTexture(*attribute, i) = found[i];
    return attribute;
}

} // namespace

// ---- whole files

QORRESULT Y3DPolygonModel::LoadModel(QORFileObject* file) {
    LBTFile container;
    if (container.Open(file, nullptr))
        return Message(kNotAModelFile);
    // The old model is discarded only once the container has opened, so a file that is not a model
    // leaves it untouched. An error after this point returns with the records read so far still in
    // the model.
    DeleteModel();
    // A null identifier accepts whichever record comes next, and the loop ends when there is none
    // to enter.
    while (container.DescendRecord(nullptr) == 0) {
        const std::uint8_t* id = container.GetRecordIdentifier();
        QORRESULT result;
        // Identifiers are compared as exactly 8 bytes, so the padding spaces are part of the name.
        if (std::memcmp(id, "texture ", 8) == 0)
            result = ReadTextureRecord(&container);
        else if (std::memcmp(id, "surface ", 8) == 0)
            result = ReadSurfaceRecord(&container);
        else if (std::memcmp(id, "model   ", 8) == 0)
            result = ReadModelRecord(&container);
        else
            result = ReadOtherRecord(&container, Word(id), Word(id + 4));
        if (result)
            return result;
        container.AscendRecord();
    }
    return QOR_SUCCESS;
}

QORRESULT Y3DPolygonModel::SaveModel(QORFileObject* file) {
    LBTFileHeader header;
    LBTFile::SetFileHeader(&header, LBT_FILE_TYPE_MODEL_OBJECT, nullptr);
    LBTFile container;
    if (container.Open(file, &header))
        return QOR_FAILURE;
    // The writing runs in a lambda so that each early return still reaches the Close below.
    const QORRESULT result = [&]() -> QORRESULT {
        // Textures come before surfaces and surfaces before the model, since LoadModel resolves
        // names against what it has already read.
        const char* ids[3] = {"texture ", "surface ", "model   "};
        for (int i = 0; i < 3; ++i) {
            if (container.DescendRecord(ids[i]))
                return QOR_FAILURE;
            const QORRESULT written = i == 0   ? WriteTextureRecord(&container)
                                      : i == 1 ? WriteSurfaceRecord(&container)
                                               : WriteModelRecord(&container);
            if (written || container.AscendRecord())
                return written ? written : QOR_FAILURE;
        }
        return WriteOtherRecords(&container);
    }();
    container.Close();
    return result;
}

// Accepts a record it does not know without reading it, so LoadModel goes on to the next one.
QORRESULT Y3DPolygonModel::ReadOtherRecord(LBTFile*, std::uint32_t, std::uint32_t) {
    return QOR_SUCCESS;
}

// Called after the model record has been ended, so anything written here stands at the top level,
// beside the three standard records.
QORRESULT Y3DPolygonModel::WriteOtherRecords(LBTFile*) {
    return QOR_SUCCESS;
}

// ---- textures

namespace {

// A list of names, then one record per name, which `readOne` reads from inside it.
template <class ReadOne>
QORRESULT ReadNamedRecords(LBTFile* container, const char* listId, const char* childId,
                           const char* listMissing, const char* listBad, const char* childMissing,
                           ReadOne readOne) {
    NameList names;
    if (container->DescendRecord(listId))
        return Message(listMissing);
    // Read must finish before the list record is left, because it takes its length and bytes from
    // the current record.
    if (!names.Read(container))
        return Message(listBad);
    container->AscendRecord();
    // The name at position i belongs to the child record at position i; nothing in the child
    // repeats it. A list with more names than there are children therefore fails with
    // childMissing.
    for (std::uint32_t i = 0; i < names.Count(); ++i) {
        EWideString name;
        if (!names.Next(name))
            return Message(listBad);
        if (container->DescendRecord(childId))
            return Message(childMissing);
        // `readOne` runs with the child as the current record and may move the name out, since a
        // fresh one is made on each pass.
        if (QORRESULT result = readOne(name))
            return result;
        container->AscendRecord();
    }
    return QOR_SUCCESS;
}

// Textures are written losslessly in the gamma code, where even a flat block of 64 pixels
// costs its first run's kind and length (about 14 bits): a flat picture takes a byte for
// every 37 pixels. A record holding more pixels a byte than this was not written so, and
// could claim a picture of any size.
constexpr std::uint64_t kMostTexturePixelsPerByte = 256;
// Textures go out losslessly in the gamma code, bottom row first.
constexpr int kTextureImageMode = 0;
constexpr std::uint32_t kTextureImageFlags = 0;

// Whether the raster image file in the current record has a picture no larger than the
// record could describe; the record is read from its start again afterwards.
bool TextureFitsRecord(LBTFile* container) {
    HKOFile picture;
    bool fits = false;
    // Only the header is opened, so the claimed size can be judged before the picture is decoded.
    if (picture.Open(container, HKO_OPEN_HEADER) == QOR_SUCCESS &&
        (picture.PresenceFlags & HKO_HAS_IMAGE_INFO)) {
        const std::int64_t width = picture.ImageInfo.Width;
        // Height may be negative, so its magnitude is used. A 1000-byte record may describe at
        // most 256,000 pixels: 512 by 500 just fits and 512 by 501 does not.
        const std::int64_t height = std::llabs(std::int64_t{picture.ImageInfo.Height});
        fits = width > 0 && std::uint64_t(width) * std::uint64_t(height) <=
                                kMostTexturePixelsPerByte * container->GetLargeLength();
    }
    picture.Close();
    // The header check has moved the read position, and LoadImageFile expects to start at the
    // beginning of the record.
    container->SeekLarge(0, QOR_SEEK_BEGIN);
    return fits;
}

// The texture image stored in the current record, or null.
DAVImage* ReadTextureImage(LBTFile* container) {
    auto* image = new DAVImage;
    // The size check has to come before the load, so that a small record claiming a huge picture
    // is turned down before LoadImageFile acts on those dimensions.
    if (!image || !TextureFitsRecord(container) ||
        image->LoadImageFile(container, nullptr, nullptr) != QOR_SUCCESS) {
        delete image;
        return nullptr;
    }
    return image;
}

} // namespace

QORRESULT Y3DPolygonModel::ReadTextureRecord(LBTFile* container) {
    return ReadNamedRecords(
        container, "txt_name", "txtimage", kTextureNamesMissing, kTextureNamesBad,
        kTextureImageMissing, [&](EWideString& name) -> QORRESULT {
            DAVImage* image = ReadTextureImage(container);
            if (!image)
                return Message(kTextureImageBad);
            auto* entry = new (std::nothrow) Y3DTextureEntry{std::move(name), image};
            // Until InsertEntry succeeds, both objects belong to this lambda, so a failure deletes
            // the image as well as the entry.
            if (!entry || Textures.InsertEntry(entry)) {
                delete image;
                delete entry;
                return Message(kTextureImageBad);
            }
            return QOR_SUCCESS;
        });
}

QORRESULT Y3DPolygonModel::WriteTextureRecord(LBTFile* container) {
    if (QORRESULT result = WriteNames(container, Textures, "txt_name", kTextureNamesWrite))
        return result;
    for (unsigned i = 0; i < Textures.GetCount(); ++i) {
        DAVImage* image = Textures.GetEntry(i)->Image;
        QORRESULT result = InRecord(container, "txtimage", kTextureImageWrite, [&]() -> QORRESULT {
            // An entry without an image makes the whole save fail. A surface without an attribute
            // is treated differently: WriteSurfaceRecord stores a default one.
            const bool saved =
                image && image->SaveImageFile(container, kTextureImageMode, kTextureImageFlags,
                                              nullptr) == QOR_SUCCESS;
            return saved ? QOR_SUCCESS : Message(kTextureDataWrite);
        });
        if (result)
            return result;
    }
    return QOR_SUCCESS;
}

// ---- surfaces

QORRESULT Y3DPolygonModel::ReadSurfaceRecord(LBTFile* container) {
    // The textures must already be loaded, because DecodeAttribute turns the stored texture names
    // into pointers at once.
    return ReadNamedRecords(
        container, "surfname", "surfattr", kSurfaceNamesMissing, kSurfaceNamesBad,
        kSurfaceDataMissing, [&](EWideString& name) -> QORRESULT {
            RecordBytes record;
            Y3DSurfaceAttribute* attribute =
                record.Read(container, 2) ? DecodeAttribute(record, Textures) : nullptr;
            auto* entry = attribute ? new (std::nothrow) Y3DSurfaceEntry{std::move(name), attribute}
                                    : nullptr;
            if (!entry || Surfaces.InsertEntry(entry)) {
                // The attribute and the entry come from different allocators, so each is released
                // in its own way. Once InsertEntry has succeeded, neither may be freed here.
                qorHeapFree(nullptr, attribute, 0);
                delete entry;
                return Message(kSurfaceDataMissing);
            }
            return QOR_SUCCESS;
        });
}

namespace {

// The stored attribute followed by the names of the textures it refers to.
bool WriteAttribute(LBTFile* container, const Y3DSurfaceAttribute& attribute,
                    const Y3DTextureLibrary& textures) {
    std::uint8_t bytes[kAttributeBytes];
    SurfaceAttributeToBytes(attribute, bytes);
    EWideString names[4];
    // Where the next name will start, counted from the start of the record. Names follow the
    // attribute directly: with a four-letter first name at 88, the second starts at 88 + (4 + 1) *
    // 2 = 98.
    std::uint32_t next = kAttributeBytes;
    const unsigned references = SurfaceTextureCount(attribute.nShadingFlags);
    // A first pass collects names and offsets, since the offsets lie inside the attribute and that
    // is written before the names.
    for (unsigned i = 0; i < references; ++i) {
        DAVImageInfo* image = SurfaceTexture(const_cast<Y3DSurfaceAttribute&>(attribute), i);
        // A texture the library cannot name is stored as no reference: its slot stays zero, and
        // the second pass skips it.
        if (!image || textures.GetTextureName(names[i], image, 1)) {
            names[i] = u"";
            continue;
        }
        PutWord(bytes + kTextureOffsets[i], next);
        next += (names[i].GetLength() + 1) * 2;
    }
    bool written = WriteAll(container, bytes, kAttributeBytes);
    const char16_t terminator = 0;
    // Must visit the names in the same order as the first pass and write exactly the bytes counted
    // there, or the stored offsets would point into the wrong text.
    for (unsigned i = 0; written && i < references; ++i) {
        if (Word(bytes + kTextureOffsets[i]) == 0)
            continue;
        // An empty name is still written as a lone terminator, because its slot already holds an
        // offset.
        written = (names[i].GetLength() == 0 ||
                   WriteAll(container, names[i].GetBuffer(), names[i].GetLength() * 2ull)) &&
                  WriteAll(container, &terminator, 2);
    }
    return written;
}

} // namespace

QORRESULT Y3DPolygonModel::WriteSurfaceRecord(LBTFile* container) {
    if (QORRESULT result = WriteNames(container, Surfaces, "surfname", kSurfaceNamesWrite))
        return result;
    for (unsigned i = 0; i < Surfaces.GetCount(); ++i) {
        const Y3DSurfaceAttribute* attribute = Surfaces.GetEntry(i)->Attribute;
        QORRESULT result = InRecord(container, "surfattr", kSurfaceRecordWrite, [&]() -> QORRESULT {
            // Stands in for a missing attribute, so that each name in the list still has its child
            // record and later names keep their match.
            const Y3DSurfaceAttribute none{};
            return WriteAttribute(container, attribute ? *attribute : none, Textures)
                       ? QOR_SUCCESS
                       : Message(kSurfaceDataWrite);
        });
        if (result)
            return result;
    }
    return QOR_SUCCESS;
}

// ---- the model record

// Turns stored primitives into native ones and back, checking each stored reference
// against the model's lists.
class Y3DModelSerialiser {
public:
    explicit Y3DModelSerialiser(Y3DPolygonModel& model) : model_(model) {}

    Y3DPrimitive* Decode(const std::uint8_t* bytes, std::uint32_t length);
    // The stored form (record, then names) on the library heap; null with `error` set.
    std::uint8_t* Encode(const Y3DPrimitive* record, std::uint32_t& length, QORRESULT& error);
    QORRESULT ReadPrimitives(const std::uint8_t* bytes, std::uint32_t length);
    QORRESULT WritePrimitives(LBTFile* container);

private:
    // Gives the size of the fixed part, without the names behind it, or 0 if the kind is invalid
    // or a mesh's face section has no room for its length word. The caller must have at least 16
    // bytes.
    static std::uint64_t StoredSize(const std::uint8_t* bytes, std::uint32_t length);
    // `out` is set even when the index is out of range, so it may be used only after a true
    // result. Decode frees the whole record when one of these checks fails.
    bool Vertex(std::uint32_t index, Y3DFloatVector4*& out) const {
        out = model_.vertexes_ + index;
        return index < model_.vertexCount_;
    }
    bool Normal(std::uint32_t index, Y3DFloatVector4*& out) const {
        out = model_.normals_ + index;
        return index < model_.normalCount_;
    }
    bool DecodePolygon(const std::uint8_t* bytes, Y3DPrimitive* record) const;
    bool DecodeMesh(const std::uint8_t* bytes, Y3DMeshPrimitive* mesh) const;
    bool DecodePlane(const std::uint8_t* bytes, Y3DPlanePrimitive* plane) const;
    bool DecodeSprite(const std::uint8_t* bytes, std::uint32_t length,
                      Y3DSpritePrimitive* sprite) const;
    bool DecodeSurface(const std::uint8_t* bytes, std::uint32_t length, Y3DPrimitive* record) const;
    std::uint32_t VertexIndex(const Y3DFloatVector4* reference) const;
    std::uint32_t NormalIndex(const Y3DFloatVector4* reference) const;
    void EncodeBody(const Y3DPrimitive* record, std::uint8_t* bytes) const;

    // Decoded primitives point into this model's own lists and libraries, so they can be appended
    // only to this model and rely on its vector lists staying in place.
    Y3DPolygonModel& model_;
};

namespace {

// Every face's count and vertex numbers inside the section and below n.
bool FacesFit(const std::uint8_t* section, std::uint32_t sectionBytes, std::uint32_t n) {
    // The section starts with its own length and the face count, 8 bytes that Decode has already
    // checked for. Each face is then a vertex count followed by that many numbers, so a single
    // triangle takes 8 + 4 + 12 = 24 bytes.
    std::uint64_t at = 8;
    const std::uint32_t faces = Word(section + 4);
    for (std::uint32_t f = 0; f < faces; ++f) {
        if (at + 4 > sectionBytes)
            return false;
        // A 64-bit count keeps 4 * m from wrapping, which would let an oversized face pass the
        // bounds test.
        const std::uint64_t m = Word(section + at);
        if (at + 4 + 4 * m > sectionBytes)
            return false;
        // Numbers are relative to the mesh's first vertex and not to the model's list, so the
        // limit is the mesh's own vertex count.
        for (std::uint64_t k = 0; k < m; ++k)
            if (Word(section + at + 4 + 4 * k) >= n)
                return false;
        at += 4 + 4 * m;
    }
    return true;
}

// The stored size of a record of the kind, 0 for an invalid kind.
std::uint64_t StoredRecordSize(std::uint32_t kind, std::uint64_t n, std::uint64_t faceBytes) {
    switch (ClassifyPrimitive(kind)) {
    case Y3DPrimitiveClass::Polygon:
        // A 16-byte header and 16 bytes per corner: a four-cornered polygon takes 80 bytes.
        return (n + 1) * 16;
    case Y3DPrimitiveClass::Mesh:
        // The header and two start indexes take 24 bytes, followed by 8 bytes per vertex and the
        // face section. Three vertices with one triangle give 24 + 24 + 24 = 72.
        return 24 + 8 * n + faceBytes;
    case Y3DPrimitiveClass::Plane:
        return 36;
    case Y3DPrimitiveClass::Sprite:
        return 44;
    case Y3DPrimitiveClass::Invalid:
        break;
    }
    return 0;
}

std::size_t StoredRecordSize(const Y3DPrimitive* record) {
    auto* mesh = const_cast<Y3DMeshPrimitive*>(static_cast<const Y3DMeshPrimitive*>(record));
    // The face section exists only in a mesh, so its length word, the first word of the section,
    // is read only after this check.
    const bool isMesh = ClassifyPrimitive(record->Kind) == Y3DPrimitiveClass::Mesh;
    return std::size_t(
        StoredRecordSize(record->Kind, record->VertexCount, isMesh ? *MeshFaces(mesh) : 0));
}

std::uint32_t IndexIn(const Y3DFloatVector4* list, unsigned count, const Y3DFloatVector4* reference,
                      bool& found) {
    // Compared as integers because the reference may point outside this list, where ordering the
    // pointers themselves is not defined. Elements are 16 bytes, so a reference 48 bytes past the
    // start has index 3.
    const auto at = reinterpret_cast<std::uintptr_t>(reference);
    const auto start = reinterpret_cast<std::uintptr_t>(list);
    found = list && at >= start && at < start + std::uintptr_t{count} * 16;
    return found ? std::uint32_t((at - start) / 16) : 0;
}

} // namespace

std::uint64_t Y3DModelSerialiser::StoredSize(const std::uint8_t* bytes, std::uint32_t length) {
    const std::uint32_t kind = Word(bytes);
    const std::uint64_t n = Word(bytes + 8);
    if (ClassifyPrimitive(kind) != Y3DPrimitiveClass::Mesh)
        return StoredRecordSize(kind, n, 0);
    // The face section's length word must lie inside the record.
    const std::uint64_t c = 24 + 8 * n;
    return c + 8 <= length ? StoredRecordSize(kind, n, Word(bytes + c)) : 0;
}

Y3DPrimitive* Y3DModelSerialiser::Decode(const std::uint8_t* bytes, std::uint32_t length) {
    // The four header words, which are the kind, the surface name's offset, the vertex count and
    // the size word, are read without further checks, so they must all be there.
    if (length < 16)
        return nullptr;
    const std::uint32_t kind = Word(bytes), n = Word(bytes + 8), sizeWord = Word(bytes + 12);
    const std::uint64_t size = StoredSize(bytes, length);
    const bool mesh = ClassifyPrimitive(kind) == Y3DPrimitiveClass::Mesh;
    // The record may be longer than its fixed part, since names follow it. A mesh's size word
    // counts everything after the 16-byte header, so the 72-byte mesh with one triangle stores 56;
    // the other kinds must store 0.
    if (size == 0 || size > length || (mesh ? sizeWord + std::uint64_t{16} != size : sizeWord))
        return nullptr;
    const std::uint32_t faceBytes = mesh ? Word(bytes + 24 + 8 * std::uint64_t{n}) : 0;
    // FacesFit reads the face count at byte 4 of the section without a check of its own, so
    // shorter sections are refused here.
    if (mesh && faceBytes < 8)
        return nullptr;
    // The native record has its own size because it holds pointers where the file holds indexes,
    // so the stored size cannot be used for the allocation.
    const std::size_t native = PrimitiveRecordSize(kind, n, faceBytes);
    if (native > 0x7FFFFFFF)
        return nullptr;
    // Zero filling leaves references that are not stored, such as a sprite's own texture or the
    // normals of a mesh without them, as null.
    auto* record =
        static_cast<Y3DPrimitive*>(qorHeapAllocate(nullptr, unsigned(native), QOR_HEAP_ZERO_FILL));
    if (!record)
        return nullptr;
    *record = Y3DPrimitive{kind, n, sizeWord, 0, nullptr};
    // The header has to be in place before this call, because this and the body decoders take the
    // kind and vertex count from the record.
    bool valid = DecodeSurface(bytes, length, record);
    switch (ClassifyPrimitive(kind)) {
    case Y3DPrimitiveClass::Polygon:
        valid = valid && DecodePolygon(bytes, record);
        break;
    case Y3DPrimitiveClass::Mesh:
        valid = valid && DecodeMesh(bytes, static_cast<Y3DMeshPrimitive*>(record));
        break;
    case Y3DPrimitiveClass::Plane:
        valid = valid && DecodePlane(bytes, static_cast<Y3DPlanePrimitive*>(record));
        break;
    case Y3DPrimitiveClass::Sprite:
        valid = valid && DecodeSprite(bytes, length, static_cast<Y3DSpritePrimitive*>(record));
        break;
    case Y3DPrimitiveClass::Invalid:
        valid = false;
        break;
    }
    // One exit for all failed checks: the half-filled record is freed, and the caller sees only
    // null.
    if (!valid) {
        qorHeapFree(nullptr, record, 0);
        return nullptr;
    }
    return record;
}

bool Y3DModelSerialiser::DecodeSurface(const std::uint8_t* bytes, std::uint32_t length,
                                       Y3DPrimitive* record) const {
    const std::uint32_t offset = Word(bytes + 4);
    // A sprite may have no surface; its stored offset is then 0.
    if (offset == 0 && record->Kind == Y3D_PRIMITIVE_SPRITE)
        return true;
    EWideString name;
    // The name must end inside the record; no zero bytes are added here, unlike for surface
    // attributes.
    if (!NameAt(bytes, offset, length, name))
        return false;
    record->Surface = model_.Surfaces.FindSurface(name.GetBuffer() ? name.GetBuffer() : u"", 1);
    // A surface the model does not have makes the primitive invalid, so the surfaces must be
    // loaded before the model record.
    return record->Surface != nullptr;
}

bool Y3DModelSerialiser::DecodePolygon(const std::uint8_t* bytes, Y3DPrimitive* record) const {
    const bool normals = record->Kind & Y3D_PRIMITIVE_NORMALS;
    for (std::uint32_t k = 0; k < record->VertexCount; ++k) {
        const std::uint8_t* stored = bytes + 16 + 16 * std::size_t{k};
        Y3DPolygonEntry& entry = PolygonEntries(record)[k];
        if (!Vertex(Word(stored), entry.Vertex))
            return false;
        // With normals, the index must be valid. Without them, the comma expression clears the
        // pointer and yields false, so the loop goes on and the stored word is ignored.
        if (normals ? !Normal(Word(stored + 4), entry.Normal) : (entry.Normal = nullptr, false))
            return false;
        entry.Pair[0] = Word(stored + 8);
        entry.Pair[1] = Word(stored + 12);
    }
    return true;
}

bool Y3DModelSerialiser::DecodeMesh(const std::uint8_t* bytes, Y3DMeshPrimitive* mesh) const {
    const std::uint64_t n = mesh->VertexCount;
    const std::uint32_t first = Word(bytes + 16), firstNormal = Word(bytes + 20);
    // `n` is 64 bits wide, so the sum cannot wrap. The whole run must lie in the list: with 10
    // vertices, a start of 7 allows 3 vertices but not 4.
    if (first + n > model_.vertexCount_)
        return false;
    mesh->FirstVertex = model_.vertexes_ + first;
    if (mesh->Kind & Y3D_PRIMITIVE_NORMALS) {
        if (firstNormal + n > model_.normalCount_)
            return false;
        mesh->FirstNormal = model_.normals_ + firstNormal;
    }
    const std::uint8_t* section = bytes + 24 + 8 * n;
    const std::uint32_t sectionBytes = Word(section);
    // Has to pass before the section is copied, since the native mesh keeps these face numbers as
    // they stand. StoredSize and Decode have already made sure that the section lies within the
    // record.
    if (!FacesFit(section, sectionBytes, mesh->VertexCount))
        return false;
    std::memcpy(MeshPairs(mesh), bytes + 24, 8 * n);
    std::memcpy(MeshFaces(mesh), section, sectionBytes);
    return true;
}

bool Y3DModelSerialiser::DecodePlane(const std::uint8_t* bytes, Y3DPlanePrimitive* plane) const {
    std::memcpy(&plane->Parameter, bytes + 28, 4);
    plane->Word = Word(bytes + 32);
    // The corner comes from the vertex list but both axes from the normal list, so a model with
    // planes needs entries in each.
    return Vertex(Word(bytes + 16), plane->Corner) && Normal(Word(bytes + 20), plane->Axes[0]) &&
           Normal(Word(bytes + 24), plane->Axes[1]);
}

bool Y3DModelSerialiser::DecodeSprite(const std::uint8_t* bytes, std::uint32_t length,
                                      Y3DSpritePrimitive* sprite) const {
    std::memcpy(sprite->HotSpot, bytes + 24, 8);
    sprite->Words[0] = Word(bytes + 32);
    sprite->Words[1] = Word(bytes + 36);
    const std::uint32_t offset = Word(bytes + 40);
    // A texture named beyond the record is no texture: the surface's is used.
    if (offset != 0 && offset < length) {
        EWideString name;
        // An offset inside the record has to lead to a complete name. If it does not, the sprite
        // is rejected, whereas an offset past the end merely leaves it without its own texture.
        if (!NameAt(bytes, offset, length, name))
            return false;
        sprite->Texture = model_.Textures.FindTexture(name.GetBuffer() ? name.GetBuffer() : u"", 1);
    }
    return Vertex(Word(bytes + 16), sprite->Position) && Normal(Word(bytes + 20), sprite->Scale);
}

// Looks in the vertexes_ list, where Decode's pointers lead, although the file receives
// sourceVertexes_. Both lists must therefore keep the same order.
std::uint32_t Y3DModelSerialiser::VertexIndex(const Y3DFloatVector4* reference) const {
    bool found;
    return IndexIn(model_.vertexes_, model_.vertexCount_, reference, found);
}

// Image scales are stored after the model's own normals.
std::uint32_t Y3DModelSerialiser::NormalIndex(const Y3DFloatVector4* reference) const {
    bool found;
    const std::uint32_t index = IndexIn(model_.normals_, model_.normalCount_, reference, found);
    if (found)
        return index;
    const std::uint32_t scale =
        IndexIn(model_.imageScales_, model_.imageScaleCount_, reference, found);
    // With 10 normals, image scale 2 is stored as index 12, matching the order in which
    // WriteModelRecord writes the two lists. A null normal gives 0, which DecodePolygon ignores
    // when the kind has no normals.
    return found ? model_.normalCount_ + scale : 0;
}

// Writes the fixed part in the layout the decoders read. The name offsets at byte 4 and, for a
// sprite, byte 40 are left alone for Encode, which knows where the names go; the buffer must be
// zeroed so that they otherwise mean none.
void Y3DModelSerialiser::EncodeBody(const Y3DPrimitive* record, std::uint8_t* bytes) const {
    PutWord(bytes, record->Kind);
    PutWord(bytes + 8, record->VertexCount);
    PutWord(bytes + 12, record->SizeWord);
    switch (ClassifyPrimitive(record->Kind)) {
    case Y3DPrimitiveClass::Polygon:
        for (std::uint32_t k = 0; k < record->VertexCount; ++k) {
            const Y3DPolygonEntry& entry = PolygonEntries(const_cast<Y3DPrimitive*>(record))[k];
            std::uint8_t* stored = bytes + 16 + 16 * std::size_t{k};
            PutWord(stored, VertexIndex(entry.Vertex));
            PutWord(stored + 4, NormalIndex(entry.Normal));
            std::memcpy(stored + 8, entry.Pair, 8);
        }
        break;
    case Y3DPrimitiveClass::Mesh: {
        auto* mesh = const_cast<Y3DMeshPrimitive*>(static_cast<const Y3DMeshPrimitive*>(record));
        PutWord(bytes + 16, VertexIndex(mesh->FirstVertex));
        PutWord(bytes + 20, NormalIndex(mesh->FirstNormal));
        std::memcpy(bytes + 24, MeshPairs(mesh), 8 * std::size_t{mesh->VertexCount});
        // The face section begins with its own byte length, so its first word tells how much to
        // copy. StoredRecordSize used the same word to size the buffer.
        std::memcpy(bytes + 24 + 8 * std::size_t{mesh->VertexCount}, MeshFaces(mesh),
                    *MeshFaces(mesh));
        break;
    }
    case Y3DPrimitiveClass::Plane: {
        auto* plane = static_cast<const Y3DPlanePrimitive*>(record);
        PutWord(bytes + 16, VertexIndex(plane->Corner));
        PutWord(bytes + 20, NormalIndex(plane->Axes[0]));
        PutWord(bytes + 24, NormalIndex(plane->Axes[1]));
        std::memcpy(bytes + 28, &plane->Parameter, 4);
        PutWord(bytes + 32, plane->Word);
        break;
    }
    case Y3DPrimitiveClass::Sprite: {
        auto* sprite = static_cast<const Y3DSpritePrimitive*>(record);
        PutWord(bytes + 16, VertexIndex(sprite->Position));
        PutWord(bytes + 20, NormalIndex(sprite->Scale));
        std::memcpy(bytes + 24, sprite->HotSpot, 8);
        std::memcpy(bytes + 32, sprite->Words, 8);
        break;
    }
    case Y3DPrimitiveClass::Invalid:
        break;
    }
}

std::uint8_t* Y3DModelSerialiser::Encode(const Y3DPrimitive* record, std::uint32_t& length,
                                         QORRESULT& error) {
    // `error` is set ahead of each check, so that a plain null return carries the right message;
    // it becomes success only at the very end.
    error = Message(kPrimitiveUndefined);
    if (ClassifyPrimitive(record->Kind) == Y3DPrimitiveClass::Invalid)
        return nullptr;
    const std::size_t size = StoredRecordSize(record);
    EWideString textureName, surfaceName;
    const auto* sprite = static_cast<const Y3DSpritePrimitive*>(record);
    const bool texture = record->Kind == Y3D_PRIMITIVE_SPRITE && sprite->Texture &&
                         !model_.Textures.GetTextureName(textureName, sprite->Texture, 1);
    // Only a sprite may lack a surface, the same rule DecodeSurface applies. Any other kind has to
    // have its surface named, or the save fails.
    const bool surface = record->Surface || record->Kind != Y3D_PRIMITIVE_SPRITE;
    error = Message(kSurfaceUnnamed);
    if (surface && model_.Surfaces.GetSurfaceName(surfaceName, record->Surface, 1))
        return nullptr;
    // The extra unit is the terminator. It is never written explicitly: the zero-filled buffer
    // already holds it.
    const std::size_t textureBytes = texture ? (textureName.GetLength() + 1) * 2ull : 0;
    const std::size_t surfaceBytes = surface ? (surfaceName.GetLength() + 1) * 2ull : 0;
    length = std::uint32_t(size + textureBytes + surfaceBytes);
    auto* bytes = static_cast<std::uint8_t*>(qorHeapAllocate(nullptr, length, QOR_HEAP_ZERO_FILL));
    error = Message(kPrimitiveDataWrite);
    if (!bytes)
        return nullptr;
    EncodeBody(record, bytes);
    if (texture) {
        // The texture name follows the fixed part and the surface name comes after it. For a
        // 44-byte sprite with a three-letter texture name, the texture offset is 44 and the
        // surface offset 44 + 8 = 52.
        PutWord(bytes + 40, std::uint32_t(size));
        std::memcpy(bytes + size, textureName.GetBuffer(), textureName.GetLength() * 2ull);
    }
    if (surface) {
        PutWord(bytes + 4, std::uint32_t(size + textureBytes));
        if (surfaceName.GetLength())
            std::memcpy(bytes + size + textureBytes, surfaceName.GetBuffer(),
                        surfaceName.GetLength() * 2ull);
    }
    error = QOR_SUCCESS;
    return bytes;
}

namespace {

// A vector table record of the model: its entries read into `list` (the transformed one,
// which `allocate` sizes) and then committed to the source list.
template <class Allocate, class Commit>
QORRESULT ReadVectorTable(LBTFile* container, const char* identifier, const char* missing,
                          Allocate allocate, Y3DFloatVector4*& list, unsigned& count,
                          Commit commit) {
    if (container->DescendRecord(identifier))
        return Message(missing);
    // The table has no count of its own; the record's length gives it. Bytes beyond the last whole
    // vector are ignored, so 100 bytes give 6 entries.
    const std::uint64_t entries = container->GetLargeLength() / 16;
    // The limit keeps count * 16 within 32 bits. `list` and `count` are references to the model's
    // members and are read only after `allocate` has run, so they show the new list.
    const bool read = entries <= 0x0FFFFFFF && allocate(unsigned(entries)) &&
                      (count == 0 || container->Read(list, count * 16u) == count * 16u);
    container->AscendRecord();
    if (!read)
        return Message(missing);
    commit(0, count);
    return QOR_SUCCESS;
}

} // namespace

QORRESULT Y3DPolygonModel::ReadModelRecord(LBTFile* container) {
    // A second model record would move the lists under the primitives already read.
    if (GetPrimitiveCount())
        return Message(kPrimitiveBad);
    // Both vector tables come before the primitives, because decoding a primitive checks its
    // indexes against these lists and keeps pointers into them.
    QORRESULT result = ReadVectorTable(
        container, "vertexes", kVertexesMissing, [&](unsigned n) { return !AllocateVertexes(n); },
        vertexes_, vertexCount_, [&](unsigned first, unsigned n) { CommitVertexes(first, n); });
    if (!result)
        result = ReadVectorTable(
            container, "normals ", kNormalsMissing, [&](unsigned n) { return !AllocateNormals(n); },
            normals_, normalCount_, [&](unsigned first, unsigned n) { CommitNormals(first, n); });
    if (result)
        return result;
    if (container->DescendRecord("primitiv"))
        return Message(kPrimitivesMissing);
    RecordBytes record;
    if (!record.Read(container, 0))
        return Message(kPrimitiveBad);
    container->AscendRecord();
    // The record's bytes are already in memory, so the container can leave the record first.
    // `record` must outlive this call, which reads straight from its buffer.
    return Y3DModelSerialiser(*this).ReadPrimitives(record.Bytes, record.Length);
}

QORRESULT Y3DModelSerialiser::ReadPrimitives(const std::uint8_t* bytes, std::uint32_t length) {
    if (length < 4)
        return Message(kPrimitiveBad);
    const std::uint32_t count = Word(bytes);
    std::uint64_t at = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Also makes sure that the subtraction in the next size check cannot go below zero.
        if (at + 4 > length)
            return Message(kPrimitiveBad);
        const std::uint32_t size = Word(bytes + at);
        if (size > length - at - 4)
            return Message(kPrimitiveBad);
        Y3DPrimitive* record = Decode(bytes + at + 4, size);
        // An error stops the reading, but primitives appended earlier stay in the model.
        if (!record || model_.AppendPrimitive(record))
            return Message(kPrimitiveBad);
        // Moves past the length word and the record: an 84-byte first primitive starts at byte 8,
        // and the next length word is at 4 + 4 + 84 = 92.
        at += 4 + std::uint64_t{size};
    }
    return QOR_SUCCESS;
}

QORRESULT Y3DModelSerialiser::WritePrimitives(LBTFile* container) {
    const std::uint32_t count = model_.GetPrimitiveCount();
    if (!WriteAll(container, &count, 4))
        return Message(kPrimitiveDataWrite);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t length = 0;
        QORRESULT error = QOR_SUCCESS;
        std::uint8_t* bytes = Encode(model_.GetPrimitive(i), length, error);
        if (!bytes)
            return error;
        // The length includes the names behind the fixed part, so the reader can step over the
        // whole primitive and check name offsets against it.
        const bool written = WriteAll(container, &length, 4) && WriteAll(container, bytes, length);
        // Freed before the result is tested, so a failed write releases the buffer too.
        qorHeapFree(nullptr, bytes, 0);
        if (!written)
            return Message(kPrimitiveDataWrite);
    }
    return QOR_SUCCESS;
}

QORRESULT Y3DPolygonModel::WriteModelRecord(LBTFile* container) {
    QORRESULT result = InRecord(container, "vertexes", kVertexesWrite, [&]() -> QORRESULT {
        // Writes the source list and not the transformed one, so that a transformation applied to
        // the model does not end up in the file. ReadVectorTable commits loaded entries back to
        // this list.
        return WriteAll(container, sourceVertexes_, vertexCount_ * 16ull) ? QOR_SUCCESS
                                                                          : Message(kVertexesWrite);
    });
    if (!result)
        result = InRecord(container, "normals ", kNormalsWrite, [&]() -> QORRESULT {
            // Scales of sprites built from images follow the model's own normals.
            return WriteAll(container, sourceNormals_, normalCount_ * 16ull) &&
                           WriteAll(container, imageScales_, imageScaleCount_ * 16ull)
                       ? QOR_SUCCESS
                       : Message(kNormalsWrite);
        });
    // Written last because the reader needs both vector tables first. Each of the three steps is
    // skipped once an earlier one has failed, and that first error is returned.
    if (!result)
        result = InRecord(container, "primitiv", kPrimitivesWrite,
                          [&] { return Y3DModelSerialiser(*this).WritePrimitives(container); });
    return result;
}
