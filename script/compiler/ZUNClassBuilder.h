// The class builder: what a class needs once its block closes. Object-mode classes have
// their bases checked and, when bases or members have constructors to run, a default
// constructor; a naked class gets what its raw-memory instances need at run time, written
// into the image that holds the class: the virtual-function vector (one 8-byte code address
// per virtual function, the main group first and then one group per polymorphic base),
// thunks for slots that must move the this pointer or reach a native function, and the
// class image that construction copies into a new instance.
//
// It writes naked thunks through the code generator; generated member functions (default
// constructors and destructors, object-mode thunks) are defined through
// ZUNClassBuilderHost, as their Function ... EndFunc lines would be by the compiler.
#pragma once

#include "runtime/EString.h"
#include "script/compiler/ZUNCodeGenerator.h"
#include "script/runtime/program/ZUNClassInfo.h"

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

// What a function's definition and every caller ask: a constructor or destructor written
// without a return type has none once its class has registered it, in object and naked
// classes alike.
inline bool ReturnsValue(const ZUNPrototypeInfo& function) {
    return function.returnType.prototype != nullptr;
}

class ZUNClassBuilderHost {
public:
    // A warning told at the current file and line; its answer is not used.
    virtual void ReportClassWarning(const char* message) = 0;
    // Whether the class has a constructor that takes no arguments and runs script code;
    // whether a value of the type is constructed by default where it is declared.
    virtual bool HasDefaultConstructor(const ZUNClassInfo& info) const = 0;
    virtual bool IsConstructedByDefault(const ZUNTypeInfo& type) = 0;
    // A generated member function of the class, opened as its Function line would open it
    // (a failed opening leaves no block behind). Null or a message.
    virtual const char* OpenGeneratedFunction(ZUNClassInfo* info, ZUNFunctionInfo* function,
                                              bool registered) = 0;
    // The default construction of the bases and own members at a constructor's start.
    virtual const char* EmitGeneratedPrologue(ZUNClassInfo* info) = 0;
    // The open generated function closed as EndFunc would close it; `returned` when its
    // body ends in a return of its own.
    virtual const char* CloseGeneratedFunction(bool returned) = 0;
    // Object code: the pointer on top of the stack moved by `offset` bytes; the call of the
    // function with `count` values on the stack for it.
    virtual const char* EmitOffsetOnTop(std::int32_t offset) = 0;
    virtual const char* EmitCallOf(ZUNPrototypeInfo* function, int count) = 0;
    // The class's block is still open: members may yet be added to it.
    virtual bool IsClassOpen(const ZUNClassInfo& info) const = 0;

protected:
    ~ZUNClassBuilderHost() = default;
};

class ZUNClassBuilder {
public:
    ZUNClassBuilder(ZUNClassBuilderHost& host, ZUNCodeGenerator& code) : host_(host), code_(code) {}
    ZUNClassBuilder(const ZUNClassBuilder&) = delete;
    ZUNClassBuilder& operator=(const ZUNClassBuilder&) = delete;

    // Completes the class whose block closes; its records go into `image` (none: only the
    // checks and the object-mode default constructor). A naked class's generated functions
    // are naked when nakedDefaults. A class completed before gets nothing again. Null or a
    // message.
    const char* Complete(ZUNClassInfo* info, ZUNExecutionImageCompiler* image, bool nakedDefaults);

private:
    // A vector slot whose thunk is written after the vector.
    struct ThunkRequest {
        std::uint32_t slotPosition;
        ZUNFunctionInfo* function;
        std::int32_t offset;
    };

    const char* CompleteClass(ZUNClassInfo* info);
    // A member holding the class itself by value, directly or through other classes.
    const char* CheckClassMembers(const ZUNClassInfo& info);
    // A member of a naked class holding by value a class whose layout is not final: one
    // still open, or one that holds itself (refused when it closed, yet declared). The class
    // image copies the held layouts, so they must not change or recur.
    const char* CheckHeldLayouts(const ZUNClassInfo& info);
    bool IsUnfinished(const ZUNClassInfo& held, std::set<const ZUNClassInfo*>* inside,
                      std::set<const ZUNClassInfo*>* sound) const;
    void WarnAboutBases(const ZUNClassInfo& info, bool naked);
    const char* BuildVirtualFunctionVector(ZUNClassInfo* info);
    std::uint32_t AppendVectorSlot(const ZUNFunctionInfo* referenced);
    void AppendVirtualSlot(ZUNFunctionInfo* function, bool needsMove, std::int32_t offset,
                           std::vector<ThunkRequest>* thunks);
    const char* AppendBaseGroup(ZUNClassInfo* info, const ZUNClassBase& base, std::int64_t* slots,
                                std::vector<ThunkRequest>* thunks,
                                std::vector<std::u16string>* aliases);
    const char* EmitVirtualThunk(ZUNClassInfo* info, ZUNFunctionInfo* function,
                                 std::int32_t offset);
    const char* EmitNakedThunk(ZUNFunctionInfo* function, std::int32_t offset);
    const char* EmitObjectThunk(ZUNClassInfo* info, ZUNFunctionInfo* function, std::int32_t offset);
    // Default functions that completion generates: both for a naked class, the constructor
    // for an object class too. A null warning tail generates quietly.
    ZUNFunctionInfo* RegisterDefaultFunction(ZUNClassInfo* info, const std::u16string& name,
                                             bool naked, const char* warningTail, const char* lost,
                                             const char** message);
    const char* DeclareDefaultDestructor(ZUNClassInfo* info, ZUNFunctionInfo** made);
    const char* DefineDefaultConstructor(ZUNClassInfo* info);
    bool HasConstructedPartsOrMembers(const ZUNClassInfo& info);
    const char* DefineGeneratedFunction(ZUNClassInfo* info, ZUNFunctionInfo* function,
                                        bool constructor);
    void BuildClassImage(ZUNClassInfo* info);
    // Each writes inside `bytes` only: what does not fit is left zero.
    void FillClassImage(ZUNClassInfo* info, std::span<std::uint8_t> bytes, std::uint32_t position);
    void FillMemberImage(const ZUNTypeInfo& member, std::span<std::uint8_t> bytes,
                         std::uint32_t position);
    void StoreVectorPointer(const std::u16string& name, std::span<std::uint8_t> bytes,
                            std::uint32_t position);

    ZUNClassBuilderHost& host_;
    ZUNCodeGenerator& code_;
    // For the span of one Complete: where the class's records go, and the mode of the
    // functions it generates for a naked class.
    ZUNExecutionImageCompiler* image_ = nullptr;
    bool nakedDefaults_ = false;
    // Messages with a name in them.
    EString message_;
};
