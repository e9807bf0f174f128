// The object behind an instance of a script class that is not naked: an array of member
// objects with a table of member names. The dynamic kind (no class info), which the
// context makes for records it returns, names its own members and passes what it does not
// answer to a "parent" member; the static kind takes its member names from its class
// info. The operator overloads and the named-member interface come with execution images.
#pragma once

#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/object/ZUNStrTagArray.h"
#include "script/runtime/program/ZUNStructureInterface.h"

class EWideString;
class ZUNFunctionInfo;
class ZUNHash;
struct ZUNFunctionLocation;

// The operators a class can define as script functions.
enum class ZUNOverload { move, unary, operate, compare };

class ZUNStructure : public ZUNArray, public ZUNStructureInterface {
public:
    ZUNStructure();
    // A static structure of the class; its creator appends the members.
    explicit ZUNStructure(ZUNClassInfo* info);

    QOR_DECLARE_CLASS_OF_TWO(ZUNStructure, ZUNArray, ZUNStructureInterface)

    // The member's index, -1 when absent.
    int FindMemberIndex(const char16_t* name) const;
    const char16_t* GetMemberName(int index) const;
    ZUNObject* GetMember(const char16_t* name) const;
    // Appends the object (now the structure's) under a copy of the name.
    const char* AddMember(const char16_t* name, ZUNObject* object);
    // Stores the value into member `index` the member's own way; a null value, a missing
    // member or an index outside the members does nothing.
    const char* AssignMember(ZUNContextCore* context, int index, ZUNObject* value);
    // An absent name is passed over.
    const char* AssignMemberByName(ZUNContextCore* context, const char16_t* name, ZUNObject* value);
    const char* AssignMembers(ZUNContextCore* context, ZUNStructure* other);
    // Each pair's value into the member its tag names; other tags are passed over.
    const char* AssignFromHash(ZUNContextCore* context, ZUNHash* hash);

    // Member access by name (ZUNStructureInterface), with a text getter and setter.
    ZUNObject* GetObject() override { return this; }
    std::int32_t GetInteger(const char16_t* name, std::int32_t defaultValue) override;
    double GetReal(const char16_t* name, double defaultValue) override;
    void SetInteger(const char16_t* name, std::int32_t value) override;
    void SetReal(const char16_t* name, double value) override;
    void GetStringMember(EWideString* out, const char16_t* name, const char16_t* defaultText);
    void SetStringMember(const char16_t* name, const char16_t* text);

    const char16_t* GetTypeName() const override;
    ZUNObject* CastToType(const char16_t* name) override;
    ZUNObject* Duplicate() override;
    const char* Move(ZUNContextCore* context, ZUNObject* source) override;
    const char* UnaryOperate(ZUNContextCore* context, int code) override;
    const char* Operate(ZUNContextCore* context, int code, ZUNObject* operand) override;
    const char* Compare(ZUNContextCore* context, int* result, int code,
                        ZUNObject* operand) override;
    const char* GetElementIndexByName(int* index, const char16_t* name) override;
    const char* GetElementIndex(int* index, int subscript) override;
    ZUNObject* GetElementAt(int index) override;
    // Stores nothing: members come only by declaration.
    ZUNObject* SetElementAt(int index, ZUNObject* object) override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    // The arguments are on the stack: pushes the return position and moves to the code.
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    const char* GetFunctionReference(ZUNContextCore* context, ZUNFunctionReference* out,
                                     int function) override;
    // The Array's record, then the member names (read back interned).
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    const char* GetFunctionReferenceByName(ZUNContextCore* context, ZUNFunctionReference* out,
                                           const char16_t* name) override;
    const char* GetCastReference(ZUNCastReference* out, const char16_t* typeName) override;
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;
    // A static structure first runs its class's destructors, in the class's order.
    void ClearContents(ZUNContextCore* context) override;

    // Not owned: the class's full name, or what the creator set.
    const char16_t* typeName = nullptr;
    // Names of a dynamic structure's members; position n names element n.
    ZUNStrTagObjectArray memberNames;

private:
    // The member holding the inherited part of a dynamic structure, or null.
    ZUNObject* GetParentMember() const;
    // The operators a dynamic structure's class defines as script functions
    // ("Type::@Move" ...). *handled is false when there is none, or for a static structure.
    const char* CallOverload(ZUNContextCore* context, ZUNOverload which, int code, ZUNObject* other,
                             int* result, bool* handled);
    const char* ExamineOverloadResult(ZUNContextCore* context, ZUNOverload which,
                                      ZUNObject* returned, ZUNObject* other);
    // The image's function "Type::name" of this structure's type, or null.
    const ZUNFunctionLocation* FindTypeFunction(ZUNContextCore* context,
                                                const char16_t* name) const;
    // A static structure's function filled into a call record: its entry block, with the
    // object it runs on (the embedded member of a native part, else this structure).
    void FillFunctionReference(ZUNFunctionReference* out, const ZUNFunctionInfo& function);
    // Adds a member a setter names; the object is deleted when it cannot be added.
    void AddOwnMember(const char16_t* name, ZUNObject* object);
    // The class's member names for a static structure, its own for a dynamic one.
    const ZUNStrTagArray& MemberNameTable() const;
    int MemberCount() const { return static_cast<int>(elements.GetCount()); }
};

// The object seen as a structure, else null.
ZUNStructure* DynamicCastToStructure(ZUNObject* object);
// The object's DynamicCast to "ZUNStructureInterface"; null for a null object.
ZUNStructureInterface* DynamicCastToStructureInterface(ZUNObject* object);

// Pushes the return position, moves the context to the code position and checks that an
// object-code function is entered there; what structures and buffer structures share.
const char* EnterMemberFunction(ZUNContextCore* context, int function);
// Runs the script function at the address from inside an instruction: its return comes back
// to the context's current position and ends the nested run there.
const char* CallBackToHere(ZUNContextCore* context, std::uint32_t address, EPtrArray* arguments);
// Calls each destructor of the class in its order with one reference to the object, made
// by `makeSelf` and set to the destructor's part of it; the calls' results are not looked
// at.
void RunClassDestructors(ZUNContextCore* context, ZUNObject* object, const ZUNClassInfo& classInfo,
                         ZUNReference* (*makeSelf)(ZUNContextCore*, const ZUNFunctionInfo&));
