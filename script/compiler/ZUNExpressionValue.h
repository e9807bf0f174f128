// What the expression compiler knows of an intermediate result: its type, whether it is a
// compile-time constant (the prototype is then the value itself) and where it lives at run
// time: on the object stack, in a register, or as an address not yet computed. The same
// record as a type info, so every type operation applies to it unchanged.
#pragma once

#include "script/runtime/program/ZUNTypeInfo.h"

#include <cstdint>
#include <vector>

// Levels of nested type arguments, expressions and constant expressions, and suffixes of one
// type, at which the text is refused.
constexpr int ZUN_NESTING_LIMIT = 256;

// Counts the text-driven levels of one parse and refuses the one past the limit.
class ZUNNestingGuard {
public:
    explicit ZUNNestingGuard(int* depth) : depth_(depth) { ++*depth_; }
    ~ZUNNestingGuard() { --*depth_; }
    ZUNNestingGuard(const ZUNNestingGuard&) = delete;
    ZUNNestingGuard& operator=(const ZUNNestingGuard&) = delete;
    bool TooDeep() const { return *depth_ >= ZUN_NESTING_LIMIT; }

private:
    int* depth_;
};

class ZUNExpressionValue : public ZUNTypeInfo {
public:
    ZUNExpressionValue() = default;
    // Takes the prototype (not cloned).
    ZUNExpressionValue(ZUNObject* type, std::uint32_t typeFlags);
    ZUNExpressionValue(const ZUNExpressionValue& other) = default;
    ZUNExpressionValue& operator=(const ZUNExpressionValue& other) = default;
    // Every field, the prototype taken rather than cloned (each clone is an allocation); the
    // other is left void.
    ZUNExpressionValue(ZUNExpressionValue&& other) noexcept { TakeFrom(other); }
    ZUNExpressionValue& operator=(ZUNExpressionValue&& other) noexcept {
        if (this != &other)
            TakeFrom(other);
        return *this;
    }

    // Every field; the prototype cloned.
    void CopyFrom(const ZUNTypeInfo& other) { ZUNTypeInfo::operator=(other); }
    // A new type (the prototype taken, not cloned); the location is forgotten, a register
    // with it.
    void SetType(ZUNObject* type, std::uint32_t typeFlags);
    // As MakeReference, with the other's prototype taken rather than cloned; the other is
    // left void.
    void MakeReferenceTaking(ZUNTypeInfo& other);
    void SetRegister(std::int32_t number) {
        inRegister = 1;
        registerNumber = number;
    }
    std::int32_t GetRegister() const { return registerNumber; }
    bool IsInRegister() const { return inRegister != 0; }
    void CopyRegisterFrom(const ZUNTypeInfo& other);
    void CopyAddressFrom(const ZUNTypeInfo& other);
    void ClearAddress();
    bool IsVoid() const { return prototype == nullptr; }
    // A Reference without target, or one whose target is such a Reference.
    bool IsUntypedReference() const;

private:
    void TakeFrom(ZUNTypeInfo& other) noexcept {
        AssignFields(other, other.prototype);
        other.prototype = nullptr;
    }
};

// The overload searches read the values' types through a list of pointers.
struct ZUNTypesOf : EPtrArray {
    explicit ZUNTypesOf(const std::vector<ZUNExpressionValue>& values) { List(this, values); }
    // The list made again in `into`, which keeps its buffer from earlier lists.
    static const EPtrArray& List(EPtrArray* into, const std::vector<ZUNExpressionValue>& values) {
        into->EmptyKeepingBuffer();
        for (const ZUNExpressionValue& value : values)
            into->Add(const_cast<ZUNExpressionValue*>(&value));
        return *into;
    }
};
