// The base of every object a script can hold. The virtual machine and the compiler never
// look inside an object: they go through its operations, which answer null for success or
// a text of the script message table (script/runtime/object/ZUNMessages.h), never freed.
#pragma once

#include "runtime/QORObject.h"
#include "script/runtime/object/ZUNObjectType.h"

#include <cstdint>

class EPtrArray;
class EStreamBuffer;
class EWideString;
class QORFileObject;
class ZUNClassInfo;
class ZUNContextCore;
class ZUNObject;
class ZUNReference;
struct ZUNInterfaceBlock;
struct ZUN_OBJECT;

// variableCount of a view that shows every element.
constexpr std::int32_t ZUN_ALL_VARIABLES = -1;

// An object seen as one of its classes; a reference is set from it.
struct ZUNCastReference {
    ZUNObject* object;
    // Added to every element index taken through the view (0 for the whole object).
    std::int32_t variableBase;
    std::int32_t variableCount;
    // Added to every member-function index taken through the view.
    std::int32_t functionBase;
};

enum ZUNFunctionKind : std::int32_t {
    functionNative = 0, // called by index through CallMemberFunction
    functionScript = 1, // called at its code position
};

// A member function bound to an object, as the virtual machine calls it. The words after
// `function` come whole from a class's function entry when a structure fills the record.
struct ZUNFunctionReference {
    ZUNFunctionKind kind;
    ZUNCastReference cast;
    std::int32_t word5;
    // The member-function index, or a script function's code position.
    std::int32_t function;
    std::int32_t words7to9[3];
};

// An object's raw memory.
struct ZUNMemoryBlock {
    // Written by the resolver of script addresses, never by the object.
    std::uint32_t handle;
    // The address of the first byte as LockMemory takes it; 0 for a value inside the
    // object.
    std::int32_t baseAddress;
    std::uint32_t size;
    void* data;
};

class ZUNObject : public QORObject {
public:
    ZUNObject() = default;
    // Detaches the references that point here and releases the interface block.
    ~ZUNObject() override;
    ZUNObject(const ZUNObject&) = delete;
    ZUNObject& operator=(const ZUNObject&) = delete;

    QOR_DECLARE_CLASS(ZUNObject, QORObject)

    // The script type name, static.
    virtual const char16_t* GetTypeName() const = 0;
    // This object when the name is its type name (case counts; null is empty), else null.
    virtual ZUNObject* CastToType(const char16_t* typeName);
    virtual ZUNObject* Duplicate() = 0;
    // Assignment. On success the source is the callee's, on failure still the caller's.
    virtual const char* Move(ZUNContextCore* context, ZUNObject* source) = 0;
    virtual const char* UnaryOperate(ZUNContextCore* context, int code) = 0;
    // On success the operand is the callee's, on failure still the caller's.
    virtual const char* Operate(ZUNContextCore* context, int code, ZUNObject* operand) = 0;
    // Writes ZUN_TRUE or ZUN_FALSE to *result.
    virtual const char* Compare(ZUNContextCore* context, int* result, int code,
                                ZUNObject* operand) = 0;
    virtual const char* GetElementIndexByName(int* index, const char16_t* name);
    virtual const char* GetElementIndex(int* index, int subscript);
    // Borrowed.
    virtual ZUNObject* GetElementAt(int index);
    // The object stored, which the container now owns, or null when nothing was stored.
    virtual ZUNObject* SetElementAt(int index, ZUNObject* object);
    virtual const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                            const char16_t* name);
    virtual const char* GetFunctionReference(ZUNContextCore* context, ZUNFunctionReference* out,
                                             int function);
    virtual const char* GetFunctionReferenceByName(ZUNContextCore* context,
                                                   ZUNFunctionReference* out, const char16_t* name);
    // Leaves the function's result on the context's value stack.
    virtual const char* CallMemberFunction(ZUNContextCore* context, int function,
                                           EPtrArray* arguments);
    virtual const char* ConvertToBoolean(int* out);
    virtual const char* SizeOf(std::int64_t* out);
    // The exact type name for the typeof operator.
    virtual const char16_t* TypeOf() const;
    virtual const char* GetCastReference(ZUNCastReference* out, const char16_t* typeName);
    virtual const char* ConvertToInteger(std::int64_t* out);
    virtual const char* ConvertToReal(double* out);
    virtual const char* ConvertToString(EWideString* out);
    virtual void* LockMemory(std::int32_t address, std::uint32_t size, int write);
    virtual void UnlockMemory(std::int32_t address, std::uint32_t size, void* pointer, int write);
    // `out` when the object has memory of its own, else null.
    virtual ZUNMemoryBlock* GetMemoryBlock(ZUNMemoryBlock* out);
    // Sets parent and indexInParent of the elements.
    virtual void RelinkChildren();
    // What a container runs before it deletes its elements.
    virtual void ReleaseAllReference(ZUNContextCore* context);
    // Rebinds references after a saved context has been read.
    virtual const char* CommitAllReference(ZUNContextCore* context);
    virtual const char* Save(QORFileObject* file, ZUNContextCore* context);
    virtual const char* Load(QORFileObject* file, ZUNContextCore* context);
    virtual const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context);
    // Starts the referrers' own walk, which unlinks every reference to `object`, and
    // empties the list.
    virtual void DetachReferrers(ZUNObject* object);
    virtual void ClearContents(ZUNContextCore* context);
    // The plug-in interface block, made on first use; null when memory runs out.
    virtual ZUNInterfaceBlock* GetObjectInterface();
    // "ZUN_OBJECT": the plug-in table; "ZUNObject": this object (ASCII letters in either
    // case). Classes answer their own interface names first.
    virtual void* GetInterface(const char16_t* name);

    ZUNObjectType typeCode = typeObject;
    // The index in the parent; beside the type code so that the two share one word, which
    // keeps every value (an Array's elements above all) a word smaller.
    std::int32_t indexInParent = 0;
    // The class a structure was built from; not owned.
    ZUNClassInfo* classInfo = nullptr;
    // The container holding this object as an element; not owned.
    ZUNObject* parent = nullptr;
    // Head of the list of references that point here; the links are in the references.
    ZUNReference* firstReferrer = nullptr;
    // A value an operation leaves for the virtual machine in place of its operand.
    ZUNObject* promotedResult = nullptr;
    // Leaves the result in promotedResult, giving a result left there before back to the
    // context.
    void Promote(ZUNContextCore* context, ZUNObject* result);
    ZUNInterfaceBlock* interfaceBlock = nullptr;

protected:
    // Makes the interface block when there is none, its table filled by `fill`.
    ZUNInterfaceBlock* MakeInterfaceBlock(void (*fill)(ZUN_OBJECT* table));

private:
    void ReleaseInterfaceBlock();
};

// The object's DynamicCast to the class, null for a null object: what the DynamicCastTo...
// helpers of the classes answer.
template <class Class> Class* DynamicCastObject(ZUNObject* object, const char* className) {
    return object ? static_cast<Class*>(object->DynamicCast(className)) : nullptr;
}

// A copy for a new value or a type prototype: a Reference becomes a new Reference that owns
// a clone of its target, anything else is the object's Duplicate; null for null or when
// memory runs out.
ZUNObject* CloneObject(ZUNObject* object);
