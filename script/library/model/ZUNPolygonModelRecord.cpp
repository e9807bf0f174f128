// The model's saved record and its dump. A record comes from outside: the name's length is
// held against what the file still holds, a stored model file is opened only through the
// loading context and read only through the checked load, and the surface keeps its stored
// form with no texture in it (the rebuild after loading puts the image back).
#include "script/library/model/ZUNPolygonModel.h"

#include "runtime/EStreamBuffer.h"
#include "runtime/EString.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNValueSupport.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

// Frame, rectangle, centre, scale and the surface's stored form.
constexpr unsigned kImageBlock = 4 + 16 + 8 + 8 + Y3D_SURFACE_ATTRIBUTE_BYTES;

std::uint64_t BytesLeftIn(QORFileObject* file) {
    const std::uint64_t length = file->GetLargeLength(), at = file->GetLargePosition();
    return length > at ? length - at : 0;
}

template <class T> void PutField(std::uint8_t* block, std::size_t offset, T value) {
    std::memcpy(block + offset, &value, sizeof value);
}

template <class T> T Field(const std::uint8_t* block, std::size_t offset) {
    T value;
    std::memcpy(&value, block + offset, sizeof value);
    return value;
}

void WriteText(EStreamBuffer* out, const std::string& text) {
    out->Write(text.data(), unsigned(text.size()));
}

} // namespace

const char* ZUNPolygonModel::Save(QORFileObject* file, ZUNContextCore* context) {
    const char* failed = ZUNMessage(ZUNMessageId::ObjectSaveFailed);
    const std::uint32_t length = modelFileName.GetLength();
    if (!WriteWord32(file, length) ||
        (length && file->Write(modelFileName.GetBuffer(), length * 2) != length * 2) ||
        !WriteWord32(file, std::uint32_t(imageKind)))
        return failed;
    if (const char* message = imageRef.Save(file, context))
        return message;
    std::uint8_t block[kImageBlock] = {};
    PutField(block, 0, imageFrame);
    PutField(block, 4, std::int32_t(sourceRect.left));
    PutField(block, 8, std::int32_t(sourceRect.top));
    PutField(block, 12, std::int32_t(sourceRect.right));
    PutField(block, 16, std::int32_t(sourceRect.bottom));
    PutField(block, 20, centre[0]);
    PutField(block, 24, centre[1]);
    PutField(block, 28, scale[0]);
    PutField(block, 32, scale[1]);
    SurfaceAttributeToBytes(surface, block + 36);
    return file->Write(block, kImageBlock) == kImageBlock ? nullptr : failed;
}

const char* ZUNPolygonModel::Load(QORFileObject* file, ZUNContextCore* context) {
    const char* failed = ZUNMessage(ZUNMessageId::ObjectLoadFailed);
    std::uint32_t length = 0;
    if (!ReadWord32(file, &length) || std::uint64_t(length) * 2 > BytesLeftIn(file))
        return failed;
    std::u16string name(length, u'\0');
    if (length && file->Read(name.data(), length * 2) != length * 2)
        return failed;
    name.resize(std::char_traits<char16_t>::length(name.c_str()));
    modelFileName = u"";
    // A stored name is a name the loading context resolves, never a path of its own.
    if (!name.empty() && context && MachineOf(context))
        LoadModelByName(name.c_str(), context);
    std::uint32_t kind = 0;
    if (!ReadWord32(file, &kind))
        return failed;
    if (const char* message = imageRef.Load(file, context))
        return message;
    std::uint8_t block[kImageBlock];
    if (file->Read(block, kImageBlock) != kImageBlock)
        return failed;
    imageKind = std::int32_t(kind);
    imageFrame = Field<std::int32_t>(block, 0);
    sourceRect = RECT{Field<std::int32_t>(block, 4), Field<std::int32_t>(block, 8),
                      Field<std::int32_t>(block, 12), Field<std::int32_t>(block, 16)};
    centre[0] = Field<float>(block, 20);
    centre[1] = Field<float>(block, 24);
    scale[0] = Field<float>(block, 28);
    scale[1] = Field<float>(block, 32);
    SurfaceAttributeFromBytes(block + 36, surface);
    return nullptr;
}

const char* ZUNPolygonModel::DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) {
    if (modelFileName.GetLength()) {
        const EString name(modelFileName.GetBuffer());
        WriteText(out, std::string("モデルファイル \"") + (name.GetBuffer() ? name.GetBuffer() : "") +
                           "\"");
        return nullptr;
    }
    if (ZUNObject* image = ZUNReference::Follow(&imageRef)) {
        WriteText(out, "画像モデル : ");
        return image->DumpObject(out, depth, context);
    }
    return nullptr;
}
