// The signature of a script function: flags, return type, names, the argument types with
// their names and the default values of arguments. Overload resolution scores a call's
// argument types against it.
#pragma once

#include "runtime/EObjArray.h"
#include "runtime/EWideString.h"
#include "script/runtime/program/ZUNTypeInfo.h"

#include <cstdint>

// Bits of ZUNPrototypeInfo::flags.
namespace ZUNFunctionFlag {
constexpr std::uint32_t Const = 0x00000001;
constexpr std::uint32_t Static = 0x00000002;
constexpr std::uint32_t Abstract = 0x00000004;
constexpr std::uint32_t Virtual = 0x00000008;
constexpr std::uint32_t Inline = 0x00000010;
constexpr std::uint32_t Naked = 0x00000020;
// Declared naked, overriding an object-mode function of a naked class: entered in object
// mode.
constexpr std::uint32_t NakedEnteredAsObject = 0x00000040;
// Declared in object mode, overriding a naked function of a naked class: entered naked.
constexpr std::uint32_t ObjectEnteredAsNaked = 0x00000080;
constexpr std::uint32_t AccessMask = 0x00000300;
constexpr std::uint32_t VariableArguments = 0x00001000;
// Declared inside a Structure or Class block.
constexpr std::uint32_t Member = 0x00002000;
constexpr std::uint32_t Native = 0x80000000;

// The body is native code: a naked function, unless it overrides an object-mode one in a
// naked class (its body is then object code), and a naked override of an object-mode one.
constexpr bool HasNakedBody(std::uint32_t flags) {
    if (flags & NakedEnteredAsObject)
        return true;
    return (flags & Naked) && !(flags & ObjectEnteredAsNaked);
}
} // namespace ZUNFunctionFlag

class ZUNPrototypeInfo : public QORObject {
public:
    ZUNPrototypeInfo() = default;
    ZUNPrototypeInfo(const ZUNPrototypeInfo& other);
    // Takes other's names, argument records and defaults and leaves it without arguments;
    // the result is what a copy would have made.
    ZUNPrototypeInfo(ZUNPrototypeInfo&& other);
    ~ZUNPrototypeInfo() override;
    ZUNPrototypeInfo& operator=(const ZUNPrototypeInfo& other);

    QOR_DECLARE_CLASS(ZUNPrototypeInfo, QORObject)

    bool IsEqual(const ZUNPrototypeInfo& other) const;
    bool IsEqualArguments(const EPtrArray& arguments) const;
    // The cost of a call with these argument types (entries may be null): the worst of
    // the arguments, or conversionImpossible.
    int MatchArguments(const EPtrArray& arguments, int mode) const;

    ZUNTypeInfo& GetReturnType() { return returnType; }
    void SetReturnType(const ZUNTypeInfo& type);
    void SetName(const char16_t* text);
    void SetQualifiedName(const char16_t* text);
    // The qualified name before its last "::"; empty without one.
    EWideString GetScopeName() const;
    // The record takes the type; answers the argument's index, -1 when memory runs out.
    int AddArgument(ZUNTypeInfo* type, const char16_t* argumentName);
    void SetArgumentAt(unsigned index, ZUNTypeInfo* type);
    void SetDefaultArgumentAt(unsigned index, ZUNObject* object);
    // Marks a pointer result naked and names an unscoped naked function "naked f".
    void CompleteNakedName();

    std::uint32_t flags = 0;
    ZUNTypeInfo returnType;
    // The declaration wrote no return type (a constructor or destructor may leave it out).
    bool returnTypeOmitted = false;
    EWideString name;
    EWideString qualifiedName;
    ZUNTypeInfoArray arguments;
    EObjArray<EWideString> argumentNames;
    EObjArray<ZUNObject> defaultArguments;

private:
    int ArgumentCost(unsigned n, ZUNTypeInfo* actual, int mode) const;
};
