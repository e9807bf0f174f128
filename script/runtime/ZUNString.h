// The script string. So far the text and what the value types and the context need of it:
// assignment, conversion to text, clearing; the operators, the read position and the
// member functions come with the rest of the string.
#pragma once

#include "runtime/EWideString.h"
#include "script/runtime/ZUNObject.h"

class ZUNString : public ZUNObject {
public:
    ZUNString();
    explicit ZUNString(const char16_t* text);

    QOR_DECLARE_CLASS(ZUNString, ZUNObject)

    const char16_t* GetTypeName() const override;
    ZUNObject* Duplicate() override;
    const char* Move(ZUNContext* context, ZUNObject* source) override;
    const char* UnaryOperate(ZUNContext* context, int code) override;
    const char* Operate(ZUNContext* context, int code, ZUNObject* operand) override;
    const char* Compare(ZUNContext* context, int* result, int code, ZUNObject* operand) override;
    const char* ConvertToBoolean(int* out) override;
    const char* SizeOf(std::int64_t* out) override;
    const char* ConvertToString(EWideString* out) override;
    void ClearContents(ZUNContext* context) override;

    EWideString text;
};

struct ZUNStringPool {
    // The last String of the pool as it was released, else a new empty one.
    static ZUNString* Allocate(EPtrArray* pool);
};
