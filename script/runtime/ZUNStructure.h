// The object behind an instance of a script class that is not naked: an array of member
// objects with a table of member names. The dynamic kind (no class info), which the
// context makes for records it returns, names its own members and passes what it does not
// answer to a "parent" member; the static kind takes its member names from its class
// info. The operator overloads and the named-member interface come with execution images.
#pragma once

#include "script/runtime/ZUNArray.h"
#include "script/runtime/ZUNStrTagArray.h"

class ZUNStructure : public ZUNArray {
public:
    ZUNStructure();
    // A static structure of the class; its creator appends the members.
    explicit ZUNStructure(ZUNClassInfo* info);

    QOR_DECLARE_CLASS(ZUNStructure, ZUNArray)

    // The member's index, -1 when absent.
    int FindMemberIndex(const char16_t* name) const;
    const char16_t* GetMemberName(int index) const;
    ZUNObject* GetMember(const char16_t* name) const;
    // Appends the object (now the structure's) under a copy of the name.
    const char* AddMember(const char16_t* name, ZUNObject* object);
    // Stores the value into member `index` the member's own way; a null value, a missing
    // member or an index outside the members does nothing.
    const char* AssignMember(ZUNContext* context, int index, ZUNObject* value);
    // An absent name is passed over.
    const char* AssignMemberByName(ZUNContext* context, const char16_t* name, ZUNObject* value);
    const char* AssignMembers(ZUNContext* context, ZUNStructure* other);

    const char16_t* GetTypeName() const override;
    ZUNObject* CastToType(const char16_t* name) override;
    ZUNObject* Duplicate() override;
    const char* Move(ZUNContext* context, ZUNObject* source) override;
    const char* UnaryOperate(ZUNContext* context, int code) override;
    const char* Operate(ZUNContext* context, int code, ZUNObject* operand) override;
    const char* Compare(ZUNContext* context, int* result, int code, ZUNObject* operand) override;
    const char* GetElementIndexByName(int* index, const char16_t* name) override;
    const char* GetElementIndex(int* index, int subscript) override;
    ZUNObject* GetElementAt(int index) override;
    const char* QueryMemberFunction(ZUNContext* context, int* function,
                                    const char16_t* name) override;
    const char* GetFunctionReferenceByName(ZUNContext* context, ZUNFunctionReference* out,
                                           const char16_t* name) override;

    // Not owned: the class's full name, or what the creator set.
    const char16_t* typeName = nullptr;
    // Names of a dynamic structure's members; position n names element n.
    ZUNStrTagObjectArray memberNames;

private:
    // The member holding the inherited part of a dynamic structure, or null.
    ZUNObject* GetParentMember() const;
    // The class's member names for a static structure, its own for a dynamic one.
    const ZUNStrTagArray& MemberNameTable() const;
    int MemberCount() const { return static_cast<int>(elements.GetCount()); }
};

// The object seen as a structure, else null.
ZUNStructure* DynamicCastToStructure(ZUNObject* object);
