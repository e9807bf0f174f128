// The script array: a script object that owns an ordered list of element objects. So far
// what the stack, structures and the context's argument list are built on: the elements,
// the default element, the limit and the operations that need no element typing;
// assignment, append and the member functions come with the rest of the array.
#pragma once

#include "runtime/EObjArray.h"
#include "script/runtime/ZUNObject.h"

// The limit of an array that takes any index below 2^31.
constexpr std::uint32_t ZUN_OPEN_ARRAY_LIMIT = 0x80000000u;

class ZUNArray : public ZUNObject {
public:
    ZUNArray();
    // Deletes the default element, then the elements, last first.
    ~ZUNArray() override;

    QOR_DECLARE_CLASS(ZUNArray, ZUNObject)

    const char16_t* GetTypeName() const override;
    ZUNObject* Duplicate() override;
    const char* Move(ZUNContext* context, ZUNObject* source) override;
    const char* UnaryOperate(ZUNContext* context, int code) override;
    const char* Operate(ZUNContext* context, int code, ZUNObject* operand) override;
    const char* Compare(ZUNContext* context, int* result, int code, ZUNObject* operand) override;
    const char* GetElementIndexByName(int* index, const char16_t* name) override;
    const char* GetElementIndex(int* index, int subscript) override;
    ZUNObject* GetElementAt(int index) override;
    const char* SizeOf(std::int64_t* out) override;
    void RelinkChildren() override;
    void ReleaseAllReference(ZUNContext* context) override;
    const char* CommitAllReference(ZUNContext* context) override;
    void ClearContents(ZUNContext* context) override;

    // Copies of count elements from start (-1: to the end): a reference becomes a new
    // reference to the same target, anything else its Duplicate, a null slot stays null.
    // Answers the source index after the last one copied.
    int AppendFrom(const ZUNArray& source, int start, int count);
    // Hands the elements of the range to the context (index < 0 counts as 0, count -1 is
    // to the end) and removes their slots.
    void RemoveElements(ZUNContext* context, int index, int count);
    void SetDefaultElement(ZUNObject* object);

    EObjArray<ZUNObject> elements;
    ZUNObject* defaultElement = nullptr;
    std::uint32_t limit = ZUN_OPEN_ARRAY_LIMIT;
};

// The object seen as an Array (a stack, a structure or a global name space too), else null.
ZUNArray* DynamicCastToArray(ZUNObject* object);
