// The code generator the statement and expression compilers write through: object code, or
// in naked mode the native code that does the same on a stack of temporary registers. It owns
// where code goes, the mode, and the register stack with the work deferred to the next
// sequence point; what it needs of the compiler (messages told at the current line) it asks
// through ZUNCodeGeneratorHost.
//
// Temporaries r16 to r127 form a stack whose top is the innermost pending value; value
// descriptors are ZUNTypeInfo records with their location fields filled. Jumps go out with an
// empty displacement and answer the position that PatchJump fills.
#pragma once

#include "script/compiler/ZUNExecutionImageCompiler.h"
#include "script/runtime/program/ZUNTypeInfo.h"

#include <cstdint>
#include <vector>

// n when the value is exactly 2^n (n from 0 to 62), else -1.
int GetPowerOfTwoExponent(std::int64_t value);

// The object is there and of that type.
inline bool IsType(const ZUNObject* object, ZUNObjectType type) {
    return object && object->typeCode == type;
}

// A copy of the register state, taken around branches.
struct ZUNRegisterState {
    int tempCount = 0;
    std::int32_t pendingStackAdjust = 0;
    std::int32_t pendingObjectStackFree = 0;
    std::vector<ZUNTypeInfo> deferredValues;
    std::vector<int> pinnedRegisters;
};

class ZUNCodeGeneratorHost {
public:
    // The error and warning hooks told at the current file and line; their answer.
    virtual int ReportCodeError(const char* message) = 0;
    virtual int ReportCodeWarning(const char* message) = 0;
    // Destroys the naked value whose address is the top temporary, which it takes; a message
    // when it cannot.
    virtual const char* DestroyNakedValue(const ZUNTypeInfo& value) = 0;

protected:
    ~ZUNCodeGeneratorHost() = default;
};

class ZUNCodeGenerator {
public:
    explicit ZUNCodeGenerator(ZUNCodeGeneratorHost& host) : host_(host) {}
    ZUNCodeGenerator(const ZUNCodeGenerator&) = delete;
    ZUNCodeGenerator& operator=(const ZUNCodeGenerator&) = delete;

    // Where code goes, and whether it is native code.
    ZUNExecutionImageCompiler* target = nullptr;
    bool naked = false;

    // The temporary-register stack (ZUNNakedRegisters.cpp). In object mode the counts stay
    // untouched: AllocateRegister answers the register the next value would take.
    int AllocateRegister();
    int GetStackRegister(int placesBelowTop);
    int FreeRegister();
    int FreeValueRegister(const ZUNTypeInfo& value);
    void PinRegister(int reg);
    void MarkStatementStart();
    const char* OptimizeStatement();
    // Back to no temporaries at a statement's end; a warning when some were left taken.
    int ResetRegisters();
    // The work left for the next sequence point; keepRegister survives it (-1: none).
    void FlushDeferredOperations(int keepRegister);
    void SaveRegisterState(ZUNRegisterState* state) const;
    void RestoreRegisterState(const ZUNRegisterState& state);

    // Value descriptors brought into registers (naked mode; nothing in object mode).
    void LoadValueToRegister(ZUNTypeInfo* value);
    void LoadValueInto(int reg, const ZUNTypeInfo& value);
    void LoadPointerTarget(ZUNTypeInfo* value, int reg);
    void LoadAddressInto(int reg, const ZUNTypeInfo& value);
    void LoadIntegerConstantInto(int reg, std::int64_t number);
    void LoadConstantInto(int reg, const ZUNTypeInfo& value);
    void ConvertToNakedInteger(ZUNTypeInfo* value);
    void ConvertToNakedBoolean(ZUNTypeInfo* value);
    // -1 when the value is (now) a Real, else its type code.
    int ConvertToNakedReal(ZUNTypeInfo* value);

    // Emit helpers (ZUNEmitHelpers.cpp). In naked mode "push" is a new temporary register.
    void BeginObjectLoad(std::uint8_t storageClass, std::uint8_t kind);
    void EmitLoadInteger(std::int64_t value);
    void EmitLoadReal(std::int64_t bits);
    void EmitLoadString(const char16_t* text);
    void EmitLoadDefault(std::uint8_t typeCode);
    void EmitLoadClassIndex(std::uint32_t index);
    void EmitLoadFunctionAddress(const char16_t* functionName);
    void EmitLoadStackEntry(int placesBelowTop);
    void EmitLoadVariable(std::uint8_t storageClass, std::int32_t index);
    void EmitLoadStringOperand(std::uint8_t storageClass, const char16_t* text);
    void EmitFreeTop();
    void EmitFreeValue(const ZUNTypeInfo& value);
    void EmitPointerOffset(std::int32_t offset);
    void EmitPointerAddressPop();
    void EmitReference(std::uint8_t typeCode);
    void EmitStore(std::uint8_t operation);
    void EmitOperate(std::uint8_t operation);
    void EmitCompare(std::uint8_t comparison);
    void EmitSwap(std::int32_t a, std::int32_t b);
    std::uint32_t EmitJump();
    void EmitJumpTo(std::uint32_t position);
    std::uint32_t EmitConditionalJump(bool jumpIfTrue, bool keep);
    void EmitConditionalJumpTo(std::uint32_t position, bool jumpIfTrue, bool keep);
    void PatchJump(std::uint32_t patchPosition, std::uint32_t position);
    std::uint32_t GetCodePosition() const { return target->GetCodeLength(); }
    // Native accesses: the encoder's message goes to the error hook; 0 or the hook's answer.
    int EmitNativeLoadStore(const ZUNLoadStoreRequest& request);
    int EmitNativeLoadFromValue(std::int32_t* reg, const ZUNTypeInfo& value, bool keepReference,
                                std::int32_t extraDisplacement);
    int EmitNativeStoreToValue(std::int32_t* reg, const ZUNTypeInfo& value, bool keepReference,
                               std::int32_t extraDisplacement);
    int EmitNativeLoadStoreFrame(const ZUNLoadStoreRequest& request);
    // The encoder's message told to the error hook: its answer, 0 for none.
    int ReportEncoder(const char* message) { return message ? host_.ReportCodeError(message) : 0; }

    // Calls out of native code, in either mode (ZUNNakedCalls.cpp). Arguments are the top
    // count temporaries; the live temporaries below them are saved around a call.
    void PushNakedArguments(int count);
    void PopNakedArguments(int count);
    void SaveLiveRegisters(int count);
    void RestoreLiveRegisters(int count);
    // The live temporaries alone: around a call into object code, which may call naked code
    // that takes the same registers.
    void SaveLiveTemporaries(int count);
    void RestoreLiveTemporaries();
    void EmitNakedFunctionCall(const char16_t* qualifiedName, int count);
    void EmitNativeCall(const char16_t* name, int count);

    int tempCount = 0;
    std::vector<int> pinnedRegisters;
    ZUNTypeInfoArray deferredValues;
    std::int32_t pendingStackAdjust = 0;
    std::int32_t pendingObjectStackFree = 0;

private:
    void LoadThroughPendingAddress(ZUNTypeInfo* value, int reg);
    void LoadThroughRegister(ZUNTypeInfo* value, int reg);

    ZUNCodeGeneratorHost& host_;
};

// Naked mode for as long as the scope lives: helpers that write native code whatever mode
// the compiler is in (the naked call helpers, the gates between the modes) open one, and
// the mode is back as it was on every way out.
class ZUNNakedModeScope {
public:
    explicit ZUNNakedModeScope(ZUNCodeGenerator& code) : code_(code), wasNaked_(code.naked) {
        code.naked = true;
    }
    ~ZUNNakedModeScope() { code_.naked = wasNaked_; }
    ZUNNakedModeScope(const ZUNNakedModeScope&) = delete;
    ZUNNakedModeScope& operator=(const ZUNNakedModeScope&) = delete;

private:
    ZUNCodeGenerator& code_;
    bool wasNaked_;
};
