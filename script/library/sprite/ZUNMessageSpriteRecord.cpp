// The message sprite's saved record and dump. The record holds the style, the pace, the
// area and the text given since the last clear; once the loaded context has bound its
// references, the area is made again and the text laid out at rest.
#include "script/library/sprite/ZUNMessageSprite.h"

#include "runtime/EMemoryFile.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/EString.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/sprite/ZUNResourceManager.h"
#include "script/library/window/ZUNWindowLock.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNValueSupport.h"

#include <bit>
#include <cstring>
#include <vector>

namespace {

// The style document's encoding index (shift_jis) and its mode (with a declaration).
constexpr int kStyleEncoding = 0;
// Save and Load both pass this pair. Changing either constant changes how existing records are
// read as well as how new ones are written.
constexpr int kStyleMode = 2;

// Writes the number of UTF-16 units, then each unit with its low byte first: 0x3042 becomes 42 30.
// A character outside the basic plane counts as two units. ReadUnits depends on exactly this
// layout.
bool WriteUnits(QORFileObject* file, const std::u16string& text) {
    if (!WriteWord32(file, std::uint32_t(text.size())))
        return false;
    for (const char16_t unit : text) {
        const std::uint8_t bytes[2] = {std::uint8_t(unit), std::uint8_t(unit >> 8)};
        if (file->Write(bytes, 2) != 2)
            return false;
    }
    return true;
}

// A length the record cannot hold, or a negative one, fails before anything is allocated.
bool ReadUnits(QORFileObject* file, std::u16string* text) {
    std::uint32_t length = 0;
    // The product is taken in 64 bits so that it cannot wrap before it is compared with the bytes
    // left. The limit also keeps the byte count within 32 bits for the Read below: 0x7FFFFFFF
    // units make 0xFFFFFFFE bytes.
    if (!ReadWord32(file, &length) || length > 0x7FFFFFFF ||
        std::uint64_t(length) * 2 > BytesLeft(file))
        return false;
    std::vector<std::uint8_t> bytes(std::size_t(length) * 2);
    if (length && file->Read(bytes.data(), unsigned(bytes.size())) != bytes.size())
        return false;
    text->resize(length);
    for (std::size_t i = 0; i < length; ++i)
        (*text)[i] = char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return true;
}

} // namespace

// The order of the writes is the format, as the record carries no field names. Load reads the same
// sequence, so a field added, moved or widened here needs the same change there.
const char* ZUNMessageSprite::Save(QORFileObject* file, ZUNContextCore* context) {
    if (const char* message = ZUNSprite::Save(file, context))
        return message;
    if (const char* message = messageManagerRef.Save(file, context))
        return message;
    const char* failed = ZUNMessage(ZUNMessageId::ObjectSaveFailed);
    // The style goes into memory first because its byte count has to stand in the record ahead of
    // its bytes.
    EMemoryFile style;
    if (style.Create(256) != QOR_SUCCESS ||
        currentStyle_.WriteDescription(&style, 0, kStyleMode, kStyleEncoding) != QOR_SUCCESS)
        return failed;
    const std::uint32_t styleBytes = style.GetLength();
    const RECT& area = fontImage_.Area;
    const std::uint32_t image[] = {std::uint32_t(createdFormat), std::uint32_t(areaWidth_),
                                   std::uint32_t(areaHeight_)};
    for (const std::uint32_t word : image)
        if (!WriteWord32(file, word))
            return failed;
    if (!WriteUnits(file, styleName_) || !WriteWord32(file, styleBytes) ||
        (styleBytes && file->Write(style.GetBuffer(), styleBytes) != styleBytes))
        return failed;
    // Load picks these ten words up by position, words[0] to words[9], and the array size there
    // must follow this list.
    const std::uint32_t words[] = {
        std::uint32_t(baseInterval_), std::uint32_t(interval_), std::uint32_t(defaultDuration_),
        std::uint32_t(duration_),     bordering_ ? 1u : 0u,     clip_ ? 1u : 0u,
        std::uint32_t(area.left),     std::uint32_t(area.top),  std::uint32_t(area.right),
        std::uint32_t(area.bottom)};
    for (const std::uint32_t word : words)
        if (!WriteWord32(file, word))
            return failed;
    // The bits of each double are stored as they are, so the values come back exactly, without
    // rounding through text.
    for (const double value : effect_)
        if (!WriteWord64(file, std::bit_cast<std::uint64_t>(value)))
            return failed;
    return WriteUnits(file, accumulatedText_) ? nullptr : failed;
}

// Everything is read before anything is kept: a record that fails leaves no half-read text.
const char* ZUNMessageSprite::Load(QORFileObject* file, ZUNContextCore* context) {
    if (const char* message = ZUNSprite::Load(file, context))
        return message;
    if (const char* message = messageManagerRef.Load(file, context))
        return message;
    const char* failed = ZUNMessage(ZUNMessageId::ObjectLoadFailed);
    std::uint32_t image[3];
    for (std::uint32_t& word : image)
        if (!ReadWord32(file, &word))
            return failed;
    std::u16string name, text;
    std::uint32_t styleBytes = 0;
    // The byte count is compared with what is left in the file before the vector is sized from it,
    // so a damaged count fails here instead of causing a huge allocation.
    if (!ReadUnits(file, &name) || !ReadWord32(file, &styleBytes) || styleBytes > 0x7FFFFFFF ||
        styleBytes > BytesLeft(file))
        return failed;
    std::vector<std::uint8_t> document(styleBytes);
    if (styleBytes && file->Read(document.data(), styleBytes) != styleBytes)
        return failed;
    std::uint32_t words[10];
    for (std::uint32_t& word : words)
        if (!ReadWord32(file, &word))
            return failed;
    double effect[5];
    for (double& value : effect) {
        std::uint64_t word = 0;
        if (!ReadWord64(file, &word))
            return failed;
        value = std::bit_cast<double>(word);
    }
    if (!ReadUnits(file, &text))
        return failed;
    EDescription style;
    EStreamBuffer bytes;
    if (styleBytes)
        bytes.Write(document.data(), styleBytes);
    // The last step that can fail. The style is parsed into a local description, so a document
    // that cannot be read leaves the current style, text and area as they were.
    if (style.ReadDescription(bytes, kStyleMode, kStyleEncoding) != QOR_SUCCESS)
        return failed;

    // The clear comes before the assignments, so nothing it resets can wipe out a value just taken
    // from the record; the text in particular is set last.
    ClearOutput();
    createdFormat = std::int32_t(image[0]);
    areaWidth_ = std::int32_t(image[1]);
    areaHeight_ = std::int32_t(image[2]);
    styleName_ = name;
    TakeStyle(style);
    baseInterval_ = std::int32_t(words[0]);
    interval_ = std::int32_t(words[1]);
    defaultDuration_ = std::int32_t(words[2]);
    duration_ = std::int32_t(words[3]);
    bordering_ = words[4] != 0;
    clip_ = words[5] != 0;
    fontImage_.Area = RECT{std::int32_t(words[6]), std::int32_t(words[7]), std::int32_t(words[8]),
                           std::int32_t(words[9])};
    std::memcpy(effect_, effect, sizeof effect_);
    accumulatedText_ = text;
    return nullptr;
}

// A message with an image is shown again; without a skin its saved style stands alone.
const char* ZUNMessageSprite::CommitAllReference(ZUNContextCore* context) {
    if (const char* message = ZUNSprite::CommitAllReference(context))
        return message;
    if (const char* message = messageManagerRef.CommitAllReference(context))
        return message;
    ZUNResourceManager* manager =
        DynamicCastToResourceManager(ZUNReference::Follow(&messageManagerRef));
    formManager_ = manager;
    // Without a created image or a positive size there is nothing to rebuild, and the fields stay
    // as Load left them.
    if (createdFormat == -1 || areaWidth_ <= 0 || areaHeight_ <= 0)
        return nullptr;
    // Copies are taken because the calls below work on these same members. Passing the live area
    // or text would hand a function a reference to what it is replacing.
    const EDescription saved(currentStyle_);
    const std::u16string text = accumulatedText_;
    const RECT area = fontImage_.Area;
    const std::int32_t interval = interval_, duration = duration_;
    ZUNFirstWindowNestedLock lock;
    // A failure here does not fail the whole load; the object stays in the context without its
    // rebuilt area.
    if (CreateMessageArea(areaWidth_, areaHeight_, &area, clip_) != 0)
        return nullptr;
    if (manager)
        AttachStyle(manager, styleName_.c_str());
    // The saved style is laid over the one the manager has just supplied, so changes the script
    // made after attaching the style survive. The pace follows for the same reason, and only then
    // is the text parsed, so that it is laid out with the final settings.
    TakeStyle(saved);
    ApplyStyle();
    interval_ = interval;
    duration_ = duration;
    ClearOutput();
    ParseMessageText(text);
    FinishOutput();
    return nullptr;
}

const char* ZUNMessageSprite::DumpObject(EStreamBuffer* out, int, ZUNContextCore*) {
    // The text is narrowed through EString by its length, and an empty message writes nothing to
    // the stream.
    const EString text(accumulatedText_.c_str(), int(accumulatedText_.size()));
    if (text.GetLength() > 0)
        out->Write(text.GetBuffer(), unsigned(text.GetLength()));
    return nullptr;
}
