// The script class "ToneFilter": four 256-entry tables, one per byte of a 32-bit pixel
// (blue, green, red, alpha), with a flag word, that remap an image's pixel values. Scripts
// build one from tone parameters, read one from a tone-filter file or blend two; sprites
// apply theirs when they draw.
#pragma once

#include "script/runtime/object/ZUNObject.h"

#include <cstdint>

struct DAVImageInfo;
class QORFileObject;
class ZUNContext;
class ZUNStrTagArray;

// toneFlags: entry 0 of every table forced to 0; colour premultiplied by alpha after the
// tables; the tables applied to luminance and colour differences.
constexpr std::uint32_t ZUN_TONE_ZERO_BLACK = 1;
constexpr std::uint32_t ZUN_TONE_PREMULTIPLY = 2;
constexpr std::uint32_t ZUN_TONE_LUMINANCE = 4;

// The saved record: the flags, then the four tables.
constexpr unsigned ZUN_TONE_RECORD_BYTES = 4 + 4 * 256;

class ZUNToneFilter : public ZUNObject {
public:
    ZUNToneFilter();
    QOR_DECLARE_CLASS(ZUNToneFilter, ZUNObject)

    static ZUNStrTagArray* g_MemberTable;
    static const char16_t* const g_MemberNames[];
    static ZUNObject* Create(ZUNContext* context);

    const char16_t* GetTypeName() const override { return u"ToneFilter"; }
    ZUNObject* Duplicate() override;
    const char* Move(ZUNContextCore* context, ZUNObject* source) override;
    const char* UnaryOperate(ZUNContextCore* context, int code) override;
    const char* Operate(ZUNContextCore* context, int code, ZUNObject* operand) override;
    const char* Compare(ZUNContextCore* context, int* result, int code,
                        ZUNObject* operand) override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    // A record cut short fails with the filter unchanged.
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;

    // The file through the context's file services (base directory, archives, search
    // paths): 0, or 1 with the filter unchanged when it cannot be opened or is no
    // container.
    virtual int ReadFilterFile(const char16_t* name, ZUNContextCore* context);
    // The records of an open container file, from its position.
    int ReadFilterRecords(QORFileObject* file);
    virtual void GetToneTables(std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue,
                               std::uint8_t* alpha) const;
    virtual void MakeGeneralTone(std::int32_t redAmount, std::int32_t redKind,
                                 std::int32_t greenAmount, std::int32_t greenKind,
                                 std::int32_t blueAmount, std::int32_t blueKind,
                                 std::int32_t alphaAmount, std::int32_t alphaKind,
                                 std::uint32_t flags);
    virtual void SetToneTables(const std::uint8_t* red, const std::uint8_t* green,
                               const std::uint8_t* blue, const std::uint8_t* alpha,
                               std::uint32_t flags);
    // This filter becomes first's and second's tables blended by degree (0 first, 256
    // second); either may be this filter.
    virtual void Morph(const ZUNToneFilter& first, const ZUNToneFilter& second,
                       std::int32_t degree);
    // In place on a 32-bit image; 0, or the last image routine's failure.
    virtual int ApplyToImage(DAVImageInfo* image) const;
    void CopyFrom(const ZUNToneFilter& other);

    std::uint32_t toneFlags = 0;
    // In the byte order of a 32-bit pixel.
    std::uint8_t blueTable[256];
    std::uint8_t greenTable[256];
    std::uint8_t redTable[256];
    std::uint8_t alphaTable[256];

private:
    void ZeroBlackWhenFlagged();
};
