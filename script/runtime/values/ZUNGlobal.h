// The global name space: named variables in order of addition, reached by index (compiled
// code) or by name. An execution image keeps its run-time globals and data in two of them
// and its templates in two more. Scripts see it as a "Global" with three members.
#pragma once

#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/object/ZUNStrTagArray.h"
#include "script/runtime/object/ZUNWithoutOperators.h"

class ZUNGlobal : public ZUNWithoutOperators<ZUNArray> {
public:
    ZUNGlobal() = default;
    // Deletes the owned object first.
    ~ZUNGlobal() override;

    QOR_DECLARE_CLASS(ZUNGlobal, ZUNArray)

    // Appends the object (now the name space's) under a copy of the name; names are not
    // checked for repeats. 0, or 1 when memory runs out (nothing is added).
    int AddVariable(const char16_t* name, ZUNObject* object);
    // Deletes every variable, last first, and every name.
    void DeleteAll();

    const char16_t* GetTypeName() const override;
    // An absent name sets -1.
    const char* GetElementIndexByName(int* index, const char16_t* name) override;
    const char* GetElementIndex(int* index, int subscript) override;
    // A copy of every variable and name; the owned object is not copied.
    ZUNObject* Duplicate() override;
    // "GetLength", "GetTagName" and "IsEmpty", compared exactly.
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    // The names, then the Array part.
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    // The names come back interned, in place of those the name space had.
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;

    // Name of variable n at position n.
    ZUNStrTagObjectArray variableNames;
    ZUNObject* ownedObject = nullptr;
};
