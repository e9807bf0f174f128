/*
 * Remaps the four bytes of 32-bit pixels through one 256-entry table each, with a flag word that
 * changes how the tables are built and applied. Script calls arrive at CallMemberFunction, go
 * through kMembers to a handler that checks its arguments, and end in the member that does the
 * work. Tables come from tone amounts, a container file, a saved record, the caller's arrays or a
 * blend of two filters, and ApplyToImage uses whatever they hold at that moment. Errors travel as
 * message pointers, with null for success, while the file readers report 0 or 1 as a number.
 */
#include "script/library/resource/ZUNToneFilter.h"

#include "codec/LBTFile.h"
#include "image/DAVImageFormat.h"
#include "script/library/ZUNLibraryBinding.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/resource/ZUNResource.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNValueSupport.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace {

const char* const kNotToneFilter = "ToneFilter オブジェクトへ変換できません。";
const char* const kNoUnary = "ToneFilter に単項演算子は定義されていません。";
const char* const kNoBinary = "ToneFilter に二項演算子は定義されていません。";
const char* const kNoCompare = "ToneFilter に比較演算子は定義されていません。";
const char* const kUnknownMember =
    "ToneFilter の定義されていないメンバ関数を呼び出そうとしています。";
const char* const kInvalidMember =
    "ToneFilter の定義されていないメンバ関数を呼び出そうとしました。";
const char* const kFilterArgument = "引数に ToneFilter オブジェクトが渡されていません。";

constexpr int kOpenForReading = QOR_FILE_READ | QOR_FILE_SHARE_READ;

// The tables of a filter in pixel byte order.
std::array<std::uint8_t*, 4> TablesOf(ZUNToneFilter& filter) {
    // Morph pairs this order by index with its own source lists, so blue, green, red, alpha must
    // stay the same in all three places.
    return {filter.blueTable, filter.greenTable, filter.redTable, filter.alphaTable};
}

// LoadFilterFile(name).
const char* LoadFilterFile(ZUNToneFilter& self, ZUNContextCore* context, EPtrArray* arguments) {
    EWideString name;
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // Script arguments are read from index 1. A bad argument returns a message, but a file that
    // cannot be read is no script error: its 1 is pushed as the call's result.
    if (const char* error = ZUNContextCore::GetStringArgument(&name, arguments, 1, nullptr))
        return error;
    return PushPooledInteger(context, self.ReadFilterFile(name.GetBuffer(), context));
}

// SetGeneralTone(red amount, red kind, green ..., blue ..., alpha ... [, flags]).
const char* SetGeneralTone(ZUNToneFilter& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t values[9] = {};
    // The optional flags sit at index 9, so a count of 9 covers indices 0 to 8 and leaves them
    // out, and 10 includes them.
    if (const char* error = ZUNContextCore::VerifyArgumentCount(arguments, 9, 10))
        return error;
    // All nine values are fetched before the filter is touched, so a bad argument leaves the
    // tables as they were. When the flags are missing, the last fetch falls back to 0.
    for (unsigned i = 0; i < 9; ++i)
        if (const char* error = ZUNContextCore::GetIntegerArgument(&values[i], arguments, i + 1, 0))
            return error;
    self.MakeGeneralTone(values[0], values[1], values[2], values[3], values[4], values[5],
                         values[6], values[7], std::uint32_t(values[8]));
    return PushPooledInteger(context, 0);
}

// MorphingFilter(first, second [, degree]).
const char* MorphingFilter(ZUNToneFilter& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t degree = 0;
    // The count is exact and, as in SetGeneralTone, includes index 0: the two filters and the
    // degree at indices 1 to 3 must all be given.
    if (const char* error = ZUNContextCore::VerifyArgumentCount(arguments, 4, ZUN_EXACT_COUNT))
        return error;
    ZUNToneFilter* first =
        DynamicCastToToneFilter(ZUNContextCore::GetObjectArgument(arguments, 1, u"ToneFilter"));
    ZUNToneFilter* second =
        DynamicCastToToneFilter(ZUNContextCore::GetObjectArgument(arguments, 2, u"ToneFilter"));
    // Covers both an argument that is no object and an object of another class, before either
    // pointer is dereferenced by Morph.
    if (!first || !second)
        return kFilterArgument;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&degree, arguments, 3, 0))
        return error;
    self.Morph(*first, *second, degree);
    return PushPooledInteger(context, 0);
}

// Kept in the order of g_MemberNames, so that a name and its handler share one position; add or
// move entries in both lists together.
constexpr ZUNLibraryHandler<ZUNToneFilter> kHandlers[] = {&LoadFilterFile, &SetGeneralTone,
                                                          &MorphingFilter};

// Takes the address of g_MemberTable rather than its value, because the pointer is still null when
// this constant is set up.
const ZUNClassMembers<ZUNToneFilter> kMembers =
    MakeClassMembers(&ZUNToneFilter::g_MemberTable, kHandlers, kUnknownMember, kInvalidMember);

} // namespace

ZUNStrTagArray* ZUNToneFilter::g_MemberTable = nullptr;
const char16_t* const ZUNToneFilter::g_MemberNames[] = {u"LoadFilterFile", u"SetGeneralTone",
                                                        u"MorphingFilter", nullptr};

ZUNToneFilter::ZUNToneFilter() {
    // The tables have no initialisers of their own, so this call is what gives a new filter
    // defined contents.
    MakeGeneralTone(0, 0, 0, 0, 0, 0, 0, 0, 0);
}

ZUNObject* ZUNToneFilter::Create(ZUNContext*) {
    return new ZUNToneFilter;
}

// Copies with memcpy, which must not be given overlapping memory, so callers have to rule out
// copying a filter onto itself, as Move does.
void ZUNToneFilter::CopyFrom(const ZUNToneFilter& other) {
    toneFlags = other.toneFlags;
    std::memcpy(blueTable, other.blueTable, 256);
    std::memcpy(greenTable, other.greenTable, 256);
    std::memcpy(redTable, other.redTable, 256);
    std::memcpy(alphaTable, other.alphaTable, 256);
}

ZUNObject* ZUNToneFilter::Duplicate() {
    auto* copy = new ZUNToneFilter;
    if (copy)
        copy->CopyFrom(*this);
    return copy;
}

const char* ZUNToneFilter::Move(ZUNContextCore* context, ZUNObject* source) {
    // The source may be a reference, so it is followed to the object behind it. What gets released
    // below is the source as passed, not the object found.
    ZUNToneFilter* other = DynamicCastToToneFilter(ZUNReference::Follow(source));
    if (!other)
        return kNotToneFilter;
    // Moving a filter onto itself skips the copy but still releases the source and succeeds. A
    // source of the wrong class returns earlier, without being released here.
    if (other != this)
        CopyFrom(*other);
    context->ReleaseObject(source);
    return nullptr;
}

const char* ZUNToneFilter::UnaryOperate(ZUNContextCore*, int) {
    return kNoUnary;
}

const char* ZUNToneFilter::Operate(ZUNContextCore*, int, ZUNObject*) {
    return kNoBinary;
}

const char* ZUNToneFilter::Compare(ZUNContextCore*, int*, int, ZUNObject*) {
    return kNoCompare;
}

const char* ZUNToneFilter::QueryMemberFunction(ZUNContextCore*, int* function,
                                               const char16_t* name) {
    return kMembers.Query(function, name);
}

const char* ZUNToneFilter::CallMemberFunction(ZUNContextCore* context, int function,
                                              EPtrArray* arguments) {
    return kMembers.Call(*this, context, function, arguments);
}

const char* ZUNToneFilter::Save(QORFileObject* file, ZUNContextCore*) {
    // Layout of the 1028 bytes: flags at 0, blue at 4, green at 260, red at 516, alpha at 772.
    // Load uses the same offsets, so the two must change together. The flags are stored in the
    // machine's byte order.
    std::uint8_t record[ZUN_TONE_RECORD_BYTES];
    std::memcpy(record, &toneFlags, 4);
    std::memcpy(record + 4, blueTable, 256);
    std::memcpy(record + 260, greenTable, 256);
    std::memcpy(record + 516, redTable, 256);
    std::memcpy(record + 772, alphaTable, 256);
    return file->Write(record, sizeof record) == sizeof record
               ? nullptr
               : ZUNMessage(ZUNMessageId::ObjectSaveFailed);
}

const char* ZUNToneFilter::Load(QORFileObject* file, ZUNContextCore*) {
    std::uint8_t record[ZUN_TONE_RECORD_BYTES];
    // The whole record is read into a local buffer first, so a short read returns before any table
    // or flag has changed.
    if (file->Read(record, sizeof record) != sizeof record)
        return ZUNMessage(ZUNMessageId::ObjectLoadFailed);
    std::memcpy(&toneFlags, record, 4);
    std::memcpy(blueTable, record + 4, 256);
    std::memcpy(greenTable, record + 260, 256);
    std::memcpy(redTable, record + 516, 256);
    std::memcpy(alphaTable, record + 772, 256);
    return nullptr;
}

const char* ZUNToneFilter::DumpObject(EStreamBuffer*, int, ZUNContextCore*) {
    // Adds nothing to the dump and reports success.
    return nullptr;
}

// ---- the tables ----

void ZUNToneFilter::ZeroBlackWhenFlagged() {
    // Overwrites entry 0 for good: clearing the flag later does not bring the old value back. It
    // reads toneFlags, so callers store the new flags first.
    if (toneFlags & ZUN_TONE_ZERO_BLACK)
        for (std::uint8_t* table : TablesOf(*this))
            table[0] = 0;
}

void ZUNToneFilter::GetToneTables(std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue,
                                  std::uint8_t* alpha) const {
    const std::pair<std::uint8_t*, const std::uint8_t*> copies[] = {
        {red, redTable}, {green, greenTable}, {blue, blueTable}, {alpha, alphaTable}};
    // A null destination means the caller does not want that table. Each of the others needs room
    // for 256 bytes.
    for (const auto& [to, from] : copies)
        if (to)
            std::memcpy(to, from, 256);
}

void ZUNToneFilter::MakeGeneralTone(std::int32_t redAmount, std::int32_t redKind,
                                    std::int32_t greenAmount, std::int32_t greenKind,
                                    std::int32_t blueAmount, std::int32_t blueKind,
                                    std::int32_t alphaAmount, std::int32_t alphaKind,
                                    std::uint32_t flags) {
    MakeToneTable(redTable, redAmount, std::uint32_t(redKind));
    MakeToneTable(greenTable, greenAmount, std::uint32_t(greenKind));
    MakeToneTable(blueTable, blueAmount, std::uint32_t(blueKind));
    MakeToneTable(alphaTable, alphaAmount, std::uint32_t(alphaKind));
    // The flags are stored after the tables are built and before the zeroing, which depends on
    // both.
    toneFlags = flags;
    ZeroBlackWhenFlagged();
}

void ZUNToneFilter::SetToneTables(const std::uint8_t* red, const std::uint8_t* green,
                                  const std::uint8_t* blue, const std::uint8_t* alpha,
                                  std::uint32_t flags) {
    const std::pair<std::uint8_t*, const std::uint8_t*> copies[] = {
        {redTable, red}, {greenTable, green}, {blueTable, blue}, {alphaTable, alpha}};
    // A null source keeps the present table. memmove allows a source that is this filter's own
    // table, but the copies run red, green, blue, alpha, so a later one sees tables already
    // replaced.
    for (const auto& [to, from] : copies)
        if (from)
            std::memmove(to, from, 256);
    toneFlags = flags;
    ZeroBlackWhenFlagged();
}

void ZUNToneFilter::Morph(const ZUNToneFilter& first, const ZUNToneFilter& second,
                          std::int32_t degree) {
    // Negative degrees taken unsigned are past the end.
    const std::int32_t d = std::int32_t(std::min<std::uint32_t>(std::uint32_t(degree), 256));
    std::uint8_t fromFirst[256], fromSecond[256];
    // The two scale amounts always add up to -256, which keeps the weights complementary. A degree
    // of 64 gives -64 for the first filter and -192 for the second, so the first one dominates.
    MakeToneTable(fromFirst, -d, ToneScale);
    MakeToneTable(fromSecond, d - 256, ToneScale);
    const std::uint32_t flags = first.toneFlags;
    const std::uint8_t* a[4] = {first.blueTable, first.greenTable, first.redTable,
                                first.alphaTable};
    const std::uint8_t* b[4] = {second.blueTable, second.greenTable, second.redTable,
                                second.alphaTable};
    // Blends into a separate buffer because first or second may be this filter; writing straight
    // into the tables would destroy entries still to be read.
    std::uint8_t blended[4][256];
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 256; ++i)
            blended[t][i] = std::uint8_t(fromFirst[a[t][i]] + fromSecond[b[t][i]]);
    const std::array<std::uint8_t*, 4> mine = TablesOf(*this);
    for (int t = 0; t < 4; ++t)
        std::memcpy(mine[t], blended[t], 256);
    // The flags are not blended: the result takes those of the first filter at every degree, even
    // 256.
    toneFlags = flags;
}

int ZUNToneFilter::ApplyToImage(DAVImageInfo* image) const {
    if (!image || image->BitsPerPixel != 32)
        return 1;
    // A second descriptor of the image that differs only in its kind bits, set to YCbCr; the
    // remaining format bits are carried over.
    DAVImageInfo luminance = *image;
    luminance.Format = ImageKindYCbCr | (image->Format & ~ImageKindMask);
    int result = 0;
    if (toneFlags & ZUN_TONE_LUMINANCE)
        result = ConvertImageFormat(&luminance, image, 0);
    // With the luminance flag the tables run on the converted form, so the blue, green and red
    // tables then act on luminance and colour differences. The image is converted back afterwards.
    DAVImageInfo* tabled = (toneFlags & ZUN_TONE_LUMINANCE) ? &luminance : image;
    result = ApplyToneTables(tabled, tabled, blueTable, greenTable, redTable, alphaTable);
    if (toneFlags & ZUN_TONE_LUMINANCE)
        result = ConvertImageFormat(image, &luminance, 0);
    // Comes last, so that colours are multiplied by the alpha the tables produced. Images without
    // an alpha channel skip it.
    if ((toneFlags & ZUN_TONE_PREMULTIPLY) && (image->Format & ImageFlagAlpha))
        result = ComposeAlphaImage(image, nullptr, nullptr, ComposePremultiply, 0, 16);
    return result;
}

// ---- the tone-filter file ----

int ZUNToneFilter::ReadFilterRecords(QORFileObject* file) {
    LBTFile container;
    if (container.Open(file, nullptr) != QOR_SUCCESS)
        return 1;
    struct Target {
        const char* tag;
        void* into;
        unsigned size;
    };
    // Stays 0 when the file has no info record, so loading a file always replaces the old flags.
    std::uint32_t flags = 0;
    // Tags are compared as eight bytes, so short names are padded with spaces: "red" needs five.
    // The sizes bound each read to its destination.
    const Target targets[] = {{"info    ", &flags, 4},
                              {"blue    ", blueTable, 256},
                              {"green   ", greenTable, 256},
                              {"red     ", redTable, 256},
                              {"alpha   ", alphaTable, 256}};
    // Walks the records one by one in whatever order the file has them. Unknown tags are passed
    // over, and a table without a record keeps its present contents. Ascending closes the record
    // so that the next descent can reach its neighbour.
    while (container.DescendRecord(nullptr) == QOR_SUCCESS) {
        const std::uint8_t* tag = container.GetRecordIdentifier();
        for (const Target& target : targets)
            if (tag && std::memcmp(tag, target.tag, 8) == 0)
                container.Read(target.into, target.size);
        if (container.AscendRecord() != QOR_SUCCESS)
            break;
    }
    toneFlags = flags;
    container.Close();
    return 0;
}

int ZUNToneFilter::ReadFilterFile(const char16_t* name, ZUNContextCore* context) {
    // The file object is owned here and deleted on return, after the records have been read.
    std::unique_ptr<QORFileObject> file(OpenScriptFile(name, context, kOpenForReading));
    return file ? ReadFilterRecords(file.get()) : 1;
}
