// An instance of a naked class living as a script object: the instance's bytes in a
// Buffer that knows its class. It answers the class's member functions, casts to the class,
// runs the class's destructors when cleared, and reads and writes members by name through
// the typed element accessors.
#pragma once

#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/program/ZUNStructureInterface.h"

class ZUNClassInfo;

class ZUNBufferStructure : public ZUNBuffer, public ZUNStructureInterface {
public:
    // Bytes of the class's naked size at base address 0, zero-filled; the class is not
    // owned.
    explicit ZUNBufferStructure(ZUNClassInfo* info = nullptr);

    QOR_DECLARE_CLASS_OF_TWO(ZUNBufferStructure, ZUNBuffer, ZUNStructureInterface)

    // The class's full name ("Buffer" without a class); TypeOf stays "Buffer".
    const char16_t* GetTypeName() const override;
    const char16_t* TypeOf() const override;
    ZUNObject* CastToType(const char16_t* typeName) override;
    ZUNObject* Duplicate() override;
    const char* GetElementIndexByName(int* index, const char16_t* name) override;
    const char* GetElementIndex(int* index, int subscript) override;
    ZUNObject* GetElementAt(int index) override;
    ZUNObject* SetElementAt(int index, ZUNObject* object) override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* GetFunctionReference(ZUNContextCore* context, ZUNFunctionReference* out,
                                     int function) override;
    const char* GetFunctionReferenceByName(ZUNContextCore* context, ZUNFunctionReference* out,
                                           const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    const char* GetCastReference(ZUNCastReference* out, const char16_t* typeName) override;
    void ClearContents(ZUNContextCore* context) override;

    // Members by name: a member that cannot be found, is no number or lies outside the
    // bytes gives the default, and a write to it does nothing.
    ZUNObject* GetObject() override { return this; }
    std::int32_t GetInteger(const char16_t* name, std::int32_t defaultValue) override;
    double GetReal(const char16_t* name, double defaultValue) override;
    void SetInteger(const char16_t* name, std::int32_t value) override;
    void SetReal(const char16_t* name, double value) override;

private:
    // Only functions of the parts at byte 0 can be called on the bytes.
    const char* FillFunctionReference(ZUNFunctionReference* out, int function);
    template <class Access> bool AccessMember(const char16_t* name, int write, Access access);
};
