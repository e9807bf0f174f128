// A script object whose behaviour a plug-in supplies by filling its ZUN_OBJECT table. The
// table's functions are foreign code: each call runs under a guard that turns a C++
// exception into the operation's fixed message. A hardware fault is not caught: it ends
// the process through the crash report, since the faulting frames may hold locks and
// half-written memory that no jump out of a signal handler could put right.
#pragma once

#include "script/runtime/object/ZUNObject.h"
#include "script/runtime/object/ZUNObjectInterface.h"

const ZUN_OBJECT& GetPluginObjectDefaults();

// Its class name stays the base's ("ZUNObject") and its type code typeObject.
class ZUNPluginObject : public ZUNObject {
public:
    // The table exists from here on, at its defaults (unless memory ran out).
    ZUNPluginObject();

    const char16_t* GetTypeName() const override;
    ZUNObject* CastToType(const char16_t* typeName) override;
    ZUNObject* Duplicate() override;
    // The source and the operand stay where the plug-in puts them: the host takes neither.
    const char* Move(ZUNContextCore* context, ZUNObject* source) override;
    const char* UnaryOperate(ZUNContextCore* context, int code) override;
    const char* Operate(ZUNContextCore* context, int code, ZUNObject* operand) override;
    const char* Compare(ZUNContextCore* context, int* result, int code,
                        ZUNObject* operand) override;
    const char* GetElementIndexByName(int* index, const char16_t* name) override;
    const char* GetElementIndex(int* index, int subscript) override;
    ZUNObject* GetElementAt(int index) override;
    ZUNObject* SetElementAt(int index, ZUNObject* object) override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    void RelinkChildren() override;
    void ReleaseAllReference(ZUNContextCore* context) override;
    const char* CommitAllReference(ZUNContextCore* context) override;
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    // The plug-in writes into a growing memory file, whose content is then appended.
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;
    ZUNInterfaceBlock* GetObjectInterface() override;

    // The table the plug-in fills; null when memory ran out.
    ZUN_OBJECT* GetTable() const { return interfaceBlock ? &interfaceBlock->table : nullptr; }

private:
    // The plug-in's word, or the default where the plug-in left it null.
    template <class Word> Word WordOf(Word ZUN_OBJECT::*word) const;
    const char* SaveOrLoad(QORFileObject* file, ZUNContextCore* context, bool save);
};
