// The script string: UTF-16 text with a read position (a ZUNSourceStream), so that a String
// is also a tokenizer over its own text. The operators are concatenation, repetition,
// reversal and the logical ones; the member functions come with their own table.
#pragma once

#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/object/ZUNObject.h"
#include "script/runtime/object/ZUNObjectInterface.h"
#include "script/runtime/object/ZUNSourceStream.h"
#include "script/runtime/values/ZUNNarrowCopy.h"

#include <string_view>

class ZUNStrTagArray;

// The most units a dump shows before the ellipsis.
constexpr unsigned ZUN_STRING_DUMP_UNITS = 32;

class ZUNString : public ZUNObject {
public:
    ZUNString();
    explicit ZUNString(const char16_t* text);
    // A String of the text in one block: the units (and their terminator) follow the object
    // and count as a text the String does not own, so that its first change copies them into
    // a buffer of its own. For texts that mostly stay as made, such as an image's constant
    // strings. Null when memory runs out; deleted as any String.
    static ZUNString* MakeInOneBlock(std::u16string_view text);

    QOR_DECLARE_CLASS(ZUNString, ZUNObject)

    const char16_t* GetTypeName() const override;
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
    const char* ConvertToBoolean(int* out) override;
    const char* SizeOf(std::int64_t* out) override;
    // Read from the position, which then goes back: the text is not consumed.
    const char* ConvertToInteger(std::int64_t* out) override;
    const char* ConvertToReal(double* out) override;
    const char* ConvertToString(EWideString* out) override;
    // Bytes of the text, the terminator not included.
    void* LockMemory(std::int32_t address, std::uint32_t size, int write) override;
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;
    void ClearContents(ZUNContextCore* context) override;
    void* GetInterface(const char16_t* name) override;

    // The operators with the operand already reached.
    const char* ApplyOperator(ZUNContextCore* context, int code, ZUNObject* operand);
    // The units put after the text, as `+` with a String appends; the out-of-memory message,
    // the text unchanged, when there is no room.
    const char* Append(const char16_t* units, unsigned count);

    ZUNSourceStream text;
    ZUNValueInterfaceSlot<ZUN_STRING_INTERFACE> stringInterface;
    // The text in bytes for Find, kept while the text stays (freed with the String and when
    // it goes back to its pool).
    ZUNNarrowCopy narrowCopy;

private:
    // Leaves a boolean Integer as the operation's result; the text stays.
    void PromoteTruth(ZUNContextCore* context, bool truth);
    const char* RepeatBy(std::int64_t value);
    // Restores the position after a number was read.
    template <class Read> void ReadNumberKeepingPosition(Read read);
};

struct ZUNStringPool {
    // The last String of the context's pool as it was released, else a new empty one; empty
    // when memory runs out.
    static ZUNHeld<ZUNString> Allocate(ZUNContextCore* context) {
        return context->TakeFromPool<ZUNString>(context->stringPool);
    }
};

// The member names in handler order, null-terminated, and their table.
extern const char16_t* const g_StringMemberNames[];
extern ZUNStrTagArray* g_StringMemberTable;

// The object seen as a String, else null.
ZUNString* DynamicCastToString(ZUNObject* object);
