// The script array: a script object that owns an ordered list of element objects. An
// Array may carry a default element, the prototype missing elements are made from and
// assignments are typed through, and a limit, the size of a declared dimension; a
// multi-dimensional array is an Array whose default element is again an Array.
#pragma once

#include "runtime/EObjArray.h"
#include "script/runtime/object/ZUNObject.h"
#include "script/runtime/object/ZUNObjectInterface.h"

class ZUNStrTagArray;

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
    // With a default element the elements are assigned into, else replaced by copies.
    const char* Move(ZUNContextCore* context, ZUNObject* source) override;
    const char* UnaryOperate(ZUNContextCore* context, int code) override;
    // Add appends the operand (a copy of what a reference leads to).
    const char* Operate(ZUNContextCore* context, int code, ZUNObject* operand) override;
    const char* Compare(ZUNContextCore* context, int* result, int code,
                        ZUNObject* operand) override;
    const char* GetElementIndexByName(int* index, const char16_t* name) override;
    const char* GetElementIndex(int* index, int subscript) override;
    // A missing element below the limit is made from the default element.
    ZUNObject* GetElementAt(int index) override;
    ZUNObject* SetElementAt(int index, ZUNObject* object) override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    const char* SizeOf(std::int64_t* out) override;
    void RelinkChildren() override;
    void ReleaseAllReference(ZUNContextCore* context) override;
    const char* CommitAllReference(ZUNContextCore* context) override;
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;
    void ClearContents(ZUNContextCore* context) override;
    void* GetInterface(const char16_t* name) override;

    // Copies of count elements from start (-1: to the end): a reference becomes a new
    // reference to the same target, anything else its Duplicate, a null slot stays null.
    // Answers the source index after the last one copied.
    int AppendFrom(const ZUNArray& source, int start, int count);
    // Element-wise typed assignment; a failure keeps the elements assigned before it.
    const char* AssignFrom(ZUNContextCore* context, const ZUNArray& source);
    // Hands the elements of the range to the context (index < 0 counts as 0, count -1 is
    // to the end) and removes their slots.
    void RemoveElements(ZUNContextCore* context, int index, int count);
    void SetDefaultElement(ZUNObject* object);
    // A declared array of n dimensions (a[3][4]); n <= 0 changes nothing. The prototype
    // becomes the innermost default element. False when memory runs out.
    bool SetDimensions(const std::uint32_t* sizes, int n, ZUNObject* prototype);
    int GetDimensionCount() const;
    // Writes up to max limits, outermost first; answers the dimension count.
    int GetDimensions(std::uint32_t* values, int max) const;
    // The first default element down the chain that is not an Array.
    ZUNObject* GetBaseElement() const;
    // The element Push and Insert make from a raw argument; *taken is set when the
    // argument itself was taken out of the list.
    ZUNObject* MakeElement(ZUNContextCore* context, ZUNObject* value, bool* taken);
    // Push as the member runs it on a reference to `value` (the element a copy of the
    // value), for a caller with no argument list: true with *error what pushing the new
    // index answered (nothing is pushed, and nothing can fail after the store, when the
    // caller drops the index unread: `answer` false); false, changing nothing, for a value
    // that is itself a reference, an Array whose elements are references, and where Push
    // would fail before storing.
    bool PushCopy(ZUNContextCore* context, ZUNObject* value, bool answer, const char** error);
    // PushCopy with the index dropped, inline for the run loop's push site.
    bool AppendCopy(ZUNContextCore* context, ZUNObject* value) {
        if (!value || value->typeCode == typeReference || elements.GetCount() >= limit ||
            (defaultElement && defaultElement->typeCode == typeReference))
            return false;
        // What MakeElement makes from a plain reference to the value.
        ZUNObject* element = value->Duplicate();
        if (!element)
            return false;
        if (elements.Add(element) >= 0)
            return true;
        DropCopy(context, element);
        return false;
    }
    // The member index Push answers to in this class's table.
    static constexpr int kPushMember = 4;
    // Stores the object at the index, growing the array with null slots; the slot's old
    // element is deleted. False when memory runs out (nothing changes).
    bool StoreAt(unsigned index, ZUNObject* object);

    EObjArray<ZUNObject> elements;
    ZUNObject* defaultElement = nullptr;
    std::uint32_t limit = ZUN_OPEN_ARRAY_LIMIT;
    // "ZUN_ARRAY_INTERFACE", filled on first request.
    ZUNValueInterfaceBlock<ZUN_ARRAY_INTERFACE> arrayInterface = {};

private:
    // A copy the elements could not take, handed back.
    static void DropCopy(ZUNContextCore* context, ZUNObject* copy);
};

// The copy a container keeps of an element: a reference becomes a new reference to the
// same target, anything else its Duplicate. Null elements, and pointer elements that lead
// to no readable element, copy as null; false only when memory runs out.
bool CopyElement(ZUNObject* element, ZUNObject** copy);
// A pointer element whose element cannot be read (no buffer behind it, or an element type
// of no class) has no value to copy: its Duplicate answers null for it.
bool CopiesAsNothing(ZUNObject* element);

// Integer (through the slot's mask), Real and String slots take the value of a source of
// their own type; false for anything else.
bool CopyValueOfSameType(ZUNObject* slot, ZUNObject* source);

// Assigns the source into *slot the typed way: an empty slot without a prototype gets a
// copy, else the prototype's clone; a slot object of the source's type takes its value,
// any other takes it through its Move.
const char* AssignElementValue(ZUNContextCore* context, ZUNObject** slot, ZUNObject* source,
                               ZUNObject* prototype);

// The script names of the member functions, in handler order.
extern const char16_t* const g_ArrayMemberNames[];
extern ZUNStrTagArray* g_ArrayMemberTable;

// The object seen as an Array (a stack, a structure or a global name space too), else null.
ZUNArray* DynamicCastToArray(ZUNObject* object);
