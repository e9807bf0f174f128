// Initialising and destroying values in naked memory. Nothing at run time makes or frees
// them, so the compiler writes it out: zeroing, copying a class's image and calling its
// constructor, object handles for object-class elements; destructors and handle releases
// when a scope is left. Arrays are walked by emitted loops, never unrolled. The address
// worked on is the top temporary register.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/program/ZUNStructure.h"

#include <algorithm>
#include <vector>

using namespace compilertext;

namespace {

constexpr char16_t kDestructorName[] = u"<destructor>";
constexpr std::int32_t kMemmoveArguments = 3;
// The count before the first element of an array block made by new.
constexpr std::int32_t kArrayHeaderBytes = 8;
constexpr std::uint8_t kCountReference = typeInteger;
constexpr std::uint8_t kAdd = 0;
constexpr std::uint8_t kSubtract = 1;
constexpr std::int32_t kHandleBytes = 8;
// Up to this many bytes are zeroed by inline stores of the zero register.
constexpr std::int32_t kInlineZeroLimit = 64;

std::u16string ImageNameOf(const ZUNClassInfo& info) {
    return WideTextOf(info.fullName) + u"::<image>";
}

// Values naked memory holds as an object handle released by object_delete.
bool IsHandleValue(const ZUNObject* prototype) {
    return prototype && (prototype->typeCode == typeString || prototype->typeCode == typeHash);
}

// The classes whose members are being destroyed inline, outermost first. A class whose block
// was left open, or whose completion was refused, may hold itself; meeting it again in its
// own members' destruction is refused rather than followed without end.
thread_local std::vector<const ZUNClassInfo*> membersBeingDestroyed;

class MembersDestruction {
public:
    explicit MembersDestruction(const ZUNClassInfo* info)
        : entered_(std::find(membersBeingDestroyed.begin(), membersBeingDestroyed.end(), info) ==
                   membersBeingDestroyed.end()) {
        if (entered_)
            membersBeingDestroyed.push_back(info);
    }
    ~MembersDestruction() {
        if (entered_)
            membersBeingDestroyed.pop_back();
    }
    MembersDestruction(const MembersDestruction&) = delete;
    MembersDestruction& operator=(const MembersDestruction&) = delete;
    // False when the class is already being destroyed further out.
    bool Entered() const { return entered_; }

private:
    const bool entered_;
};

// The innermost element type of an array, the type itself otherwise.
ZUNObject* ElementPrototypeOf(ZUNObject* prototype) {
    return prototype && prototype->typeCode == typeArray ? GetInnermostElementOf(prototype)
                                                         : prototype;
}

} // namespace

// A 64-bit load or store through the address in `base`, displaced.
void ZUNCompiler::EmitNakedAccess(bool store, std::int32_t data, std::int32_t base,
                                  std::int32_t displacement) {
    std::int32_t reg = data;
    ZUNLoadStoreRequest access;
    access.isStore = store ? 1 : 0;
    access.mode = displacement ? addressBaseDisplacement : addressBase;
    access.width = width64;
    access.base = base;
    access.displacement = displacement;
    access.dataRegister = &reg;
    codegen.EmitNativeLoadStore(access);
}

const char* ZUNCompiler::EmitNakedObjectInitialization(const ZUNClassInfo& info) {
    if (codegen.naked) {
        CopyClassImage(info, codegen.GetStackRegister(0));
        return nullptr;
    }
    // The library's memmove on the pointer and on a pointer to the image in the code.
    codegen.EmitLoadStackEntry(0);
    codegen.EmitLoadFunctionAddress(ImageNameOf(info).c_str());
    codegen.EmitPointerAddressPop();
    codegen.EmitLoadInteger(info.nakedSize);
    codegen.target->BeginInstruction(opCallNative);
    codegen.target->WriteInt32(kMemmoveArguments);
    codegen.target->WriteNativeFunctionName(u"memmove");
    codegen.EmitFreeTop();
    return nullptr;
}

void ZUNCompiler::CopyClassImage(const ZUNClassInfo& info, int address) {
    codegen.ReportEncoder(codegen.target->EmitMove(codegen.AllocateRegister(), address));
    codegen.target->EmitLoadFunctionAddress(codegen.AllocateRegister(), ImageNameOf(info).c_str());
    codegen.LoadIntegerConstantInto(codegen.AllocateRegister(), info.nakedSize);
    codegen.EmitNativeCall(u"memmove", 3);
}

// The loop around `body` for count elements stepping by `step` bytes from the address on
// top; one element runs the body once.
template <class Body>
const char* ZUNCompiler::EmitNakedElementLoop(std::int64_t count, std::int32_t step, Body body) {
    const int address = codegen.GetStackRegister(0);
    if (count == 1)
        return body(address);
    const int counter = codegen.AllocateRegister();
    codegen.LoadIntegerConstantInto(counter, count);
    codegen.target->FlushRegisterCache();
    const std::uint32_t start = codegen.GetCodePosition();
    if (const char* message = body(address))
        return message;
    codegen.ReportEncoder(codegen.target->EmitAddImmediate(counter, counter, -1));
    codegen.ReportEncoder(codegen.target->EmitAddImmediate(address, address, step));
    const int test = codegen.AllocateRegister();
    codegen.ReportEncoder(codegen.target->EmitMove(test, v2ConstantZero));
    codegen.ReportEncoder(codegen.target->EmitCompareNotEqual(test, counter));
    codegen.target->FlushRegisterCache();
    codegen.EmitConditionalJumpTo(start, true, false);
    codegen.FreeRegister();
    return nullptr;
}

const char* ZUNCompiler::EmitNakedDefaultInitialization(const ZUNTypeInfo& variable) {
    if (!codegen.naked)
        return kObjectModeInitialization;
    const std::int64_t count = variable.GetElementCount();
    if (count <= 0)
        return nullptr;
    ZUNClassInfo* plain = variable.GetPlainClassInfo();
    ZUNClassInfo* naked = variable.GetNakedClassInfo();
    if (!plain && !naked)
        return EmitNakedZeroing(variable);
    codegen.LoadAddressInto(codegen.AllocateRegister(), variable);
    const char* message = nullptr;
    if (plain) {
        message = EmitNakedElementLoop(count, kHandleBytes, [&](int address) {
            codegen.target->EmitLoadClassIndex(codegen.AllocateRegister(),
                                               plain->fullName.GetBuffer());
            codegen.EmitNativeCall(u"object_new", 1);
            EmitNakedAccess(true, v2Accumulator, address, 0);
            return static_cast<const char*>(nullptr);
        });
    } else {
        message = EmitNakedElementLoop(count, naked->nakedSize, [&](int address) {
            return ConstructNakedElement(naked, address);
        });
    }
    codegen.FreeRegister();
    return message;
}

// The class image copied onto the element, then its default constructor if any.
const char* ZUNCompiler::ConstructNakedElement(ZUNClassInfo* info, int address) {
    CopyClassImage(*info, address);
    if (!FindDefaultConstructor(*info))
        return nullptr;
    codegen.ReportEncoder(codegen.target->EmitMove(codegen.AllocateRegister(), address));
    return EmitDefaultConstructorCall(info, false);
}

const char* ZUNCompiler::GetNakedFrameLayout(std::int32_t* size, ZUNObject* prototype) {
    std::int32_t slots = 0;
    const char* message = GetNakedLayoutOf(size, &slots, prototype);
    if (message == ZUNMessage(ZUNMessageId::NakedNotPlaceable) && IsHandleValue(prototype))
        return nullptr;
    return message;
}

const char* ZUNCompiler::EmitNakedZeroing(const ZUNTypeInfo& variable) {
    std::int32_t size = 0;
    if (GetNakedFrameLayout(&size, variable.prototype) || size == 0)
        return nullptr;
    const int address = codegen.AllocateRegister();
    codegen.LoadAddressInto(address, variable);
    if (size > kInlineZeroLimit) {
        codegen.ReportEncoder(codegen.target->EmitMove(codegen.AllocateRegister(), v2ConstantZero));
        codegen.LoadIntegerConstantInto(codegen.AllocateRegister(), size);
        codegen.EmitNativeCall(u"memset", 3);
        return nullptr;
    }
    for (std::int32_t at = 0; at < size; at += kHandleBytes)
        EmitNakedAccess(true, v2ConstantZero, address, at);
    codegen.FreeRegister();
    return nullptr;
}

const char* ZUNCompiler::EmitNakedInitialization(const ZUNTypeInfo& variable, ZUNObject* constant) {
    if (!constant)
        return EmitNakedDefaultInitialization(variable);
    if (!codegen.naked)
        return kObjectModeInitialization;
    // Objects in naked memory start empty; a constant cannot be stored as their handle.
    const bool objectValue = variable.GetPlainClassInfo() || IsHandleValue(variable.prototype);
    if (objectValue || variable.GetNakedClassInfo()) {
        if (const char* message = EmitNakedDefaultInitialization(variable))
            return message;
        return objectValue ? kObjectInitialValue : kNakedClassInitialValue;
    }
    ZUNTypeInfo element;
    element.SetPrototype(CloneObject(ElementPrototypeOf(variable.prototype)));
    std::int32_t size = 0, slots = 0;
    if (const char* message = element.GetNakedLayout(&size, &slots))
        return message;
    const std::int64_t count = variable.GetElementCount();
    for (std::int64_t i = 0; i < count; ++i) {
        ZUNObject* value = constant;
        if (constant->typeCode == typeArray)
            value = constant->GetElementAt(int(i));
        const std::int32_t displacement = std::int32_t(i * size);
        ZUNTypeInfo slot = variable;
        slot.SetPrototype(CloneObject(element.prototype));
        slot.displacement += displacement;
        if (const char* message = StoreNakedConstant(slot, value))
            return message;
    }
    return nullptr;
}

// One element's constant (zero when missing) stored at its place.
const char* ZUNCompiler::StoreNakedConstant(const ZUNTypeInfo& slot, ZUNObject* value) {
    std::int32_t data = v2ConstantZero;
    ZUNExpressionValue loaded;
    if (value) {
        if (const char* message = GetConstantType(&loaded, value))
            return message;
        codegen.LoadValueToRegister(&loaded);
        data = loaded.registerNumber;
    }
    codegen.EmitNativeStoreToValue(&data, slot, false, 0);
    if (value)
        codegen.FreeRegister();
    return nullptr;
}

const char* ZUNCompiler::EmitObjectDelete() {
    if (!codegen.naked) {
        WarnThroughHook(kObjectModeDelete, true);
        codegen.EmitFreeTop();
        return nullptr;
    }
    const int top = codegen.GetStackRegister(0);
    EmitNakedAccess(false, top, top, 0);
    codegen.EmitNativeCall(u"object_delete", 1);
    return nullptr;
}

const char* ZUNCompiler::EmitNakedObjectDestruction(ZUNClassInfo* info, bool basePart) {
    if (!info)
        return kClassInfoMissing;
    if (codegen.naked && !info->IsNaked())
        return EmitObjectDelete();
    EPtrArray candidates;
    info->FindFunctionCandidates(&candidates, kDestructorName, EPtrArray(), 0, true, true);
    if (candidates.GetCount() == 0) {
        const MembersDestruction members(info);
        if (!members.Entered())
            return ComposeMessage(info->fullName, "", kHoldsItselfTail);
        WarnThroughHook(ComposeMessage(info->fullName, "", kNoDestructorTail), true);
        if (const char* message = EmitNakedMembersDestruction(info))
            return message;
        codegen.EmitFreeTop();
        return nullptr;
    }
    if (candidates.GetCount() > 1)
        return ComposeMessage(info->fullName, "", kSeveralDestructorsTail);
    auto* destructor = static_cast<ZUNFunctionInfo*>(candidates.GetAt(0));
    if (ReturnsValue(*destructor))
        WarnThroughHook(ComposeMessage(info->fullName, "", kDestructorValueTail), true);
    ZUNTypeInfo structure;
    structure.SetPrototype(new ZUNStructure(info));
    ZUNExpressionValue self;
    self.MakeReference(structure);
    return CompileMemberFunctionCall(info, &self, destructor, 0, ZUN_ACCESS_PRIVATE, basePart);
}

const char* ZUNCompiler::EmitNakedValueDestruction(const ZUNTypeInfo& type) {
    ZUNObject* prototype = type.prototype;
    const std::int32_t code = prototype ? prototype->typeCode : -1;
    if (code == typeObject)
        return EmitNakedObjectDestruction(prototype->classInfo, false);
    if (code == typeArray) {
        codegen.LoadIntegerConstantInto(codegen.AllocateRegister(), type.GetElementCount());
        ZUNObject* element = ElementPrototypeOf(prototype);
        return EmitNakedArrayDestruction(element ? element->classInfo : nullptr);
    }
    if (IsHandleValue(prototype))
        return EmitObjectDelete();
    WarnThroughHook(kNoMemberDestruction, true);
    codegen.EmitFreeTop();
    return nullptr;
}

// Address below, count on top; both are gone afterwards.
const char* ZUNCompiler::EmitNakedArrayDestruction(ZUNClassInfo* info) {
    return WalkArrayElements(info ? info->nakedSize : 0,
                             [&] { return EmitNakedObjectDestruction(info, false); });
}

// A copy of the instance address on top, moved to a part of it.
void ZUNCompiler::PushPartAddress(std::int32_t offset) {
    codegen.EmitLoadStackEntry(0);
    if (offset)
        EmitAddToTop(offset);
}

// Own members first, in declaration order, then the base parts.
const char* ZUNCompiler::EmitNakedMembersDestruction(ZUNClassInfo* info) {
    for (std::int32_t i = info->CountInheritedVariables(); i < info->GetMemberCount(); ++i) {
        const ZUNTypeInfo& member = *info->memberTypes.GetAt(unsigned(i));
        if (!NeedsDestructorPrototype(member.prototype, false))
            continue;
        PushPartAddress(info->memberOffsets[unsigned(i)]);
        if (const char* message = EmitNakedValueDestruction(member))
            return message;
    }
    for (unsigned b = 0; b < info->bases.GetCount(); ++b) {
        ZUNClassInfo* base = info->bases.GetAt(b)->classInfo;
        const ZUNCastEntry* part = base ? info->FindCastEntry(base->fullName.GetBuffer()) : nullptr;
        if (!part || !base->NeedsDestructor(false))
            continue;
        PushPartAddress(part->nakedOffset);
        if (const char* message = EmitNakedObjectDestruction(base, true))
            return message;
    }
    return nullptr;
}

// What deselect destroys before the memory goes: the instance the pointer on top points to,
// or with `array` every element of a block made by new, whose count lies 8 bytes before the
// first element.
const char* ZUNCompiler::EmitNakedDeselectDestruction(ZUNClassInfo* info, bool array) {
    codegen.EmitLoadStackEntry(0);
    if (!codegen.naked) {
        // The pointer's value, not the variable that may hold it, is the instance's address.
        codegen.EmitLoadInteger(0);
        codegen.EmitOperate(kAdd);
    }
    if (!array)
        return EmitNakedObjectDestruction(info, false);
    if (codegen.naked) {
        const int count = codegen.AllocateRegister();
        EmitNakedAccess(false, count, codegen.GetStackRegister(1), -kArrayHeaderBytes);
    } else {
        codegen.EmitLoadStackEntry(0);
        codegen.EmitLoadInteger(kArrayHeaderBytes);
        codegen.EmitOperate(kSubtract);
        codegen.EmitReference(kCountReference);
    }
    return EmitNakedArrayDestruction(info);
}

bool ZUNCompiler::NeedsNakedLocalDestruction(const ZUNTypeInfo& local) {
    return local.prototype && local.hasAddress && NeedsDestructorPrototype(local.prototype, false);
}

// The block's locals that need destruction, last declared first. A call's result slot is
// not among them: its statement's end destroyed what it held.
const char* ZUNCompiler::DestroyNakedLocals(ZUNCompileBlock* block) {
    for (unsigned i = block->locals.GetCount(); i-- > 0;) {
        const ZUNTypeInfo& local = *block->locals.GetAt(i);
        const char16_t* name = block->localNames.GetName(i);
        if (!NeedsNakedLocalDestruction(local) ||
            (name && std::u16string_view(name) == kCallResultSlotName))
            continue;
        codegen.LoadAddressInto(codegen.AllocateRegister(), local);
        if (const char* message = EmitNakedValueDestruction(local))
            return message;
    }
    return nullptr;
}

// The base's constructor as the class inherited it: its cast words place the base's part.
ZUNFunctionInfo* ZUNCompiler::FindInheritedConstructor(const ZUNClassInfo& info,
                                                       const ZUNClassInfo& base) const {
    for (unsigned i = 0; i < info.memberFunctions.GetCount(); ++i) {
        ZUNFunctionInfo* function = info.memberFunctions.GetAt(i);
        if (WideTextOf(function->definingClass) == WideTextOf(base.fullName) &&
            WideTextOf(function->name) == WideTextOf(base.name) &&
            function->arguments.GetCount() == 0)
            return function;
    }
    return nullptr;
}

// this of the constructor being compiled, moved by `offset` bytes in naked memory.
void ZUNCompiler::EmitLoadThis(std::int32_t offset) {
    if (codegen.naked) {
        codegen.ReportEncoder(
            codegen.target->EmitAddImmediate(codegen.AllocateRegister(), v2RegisterTp, offset));
        return;
    }
    codegen.EmitLoadVariable(storageStack, 0);
    if (offset)
        EmitAddToTop(offset);
}

const char* ZUNCompiler::EmitConstructorPrologue(ZUNClassInfo* info) {
    for (unsigned b = 0; b < info->bases.GetCount(); ++b) {
        ZUNClassInfo* base = info->bases.GetAt(b)->classInfo;
        const ZUNCastEntry* part = base ? info->FindCastEntry(base->fullName.GetBuffer()) : nullptr;
        if (!part || !FindDefaultConstructor(*base))
            continue;
        ZUNFunctionInfo* inherited = FindInheritedConstructor(*info, *base);
        const char* message = nullptr;
        if (codegen.naked || !inherited) {
            EmitLoadThis(part->nakedOffset);
            message = EmitDefaultConstructorCall(base, false);
        } else {
            EmitLoadThis(0);
            ZUNTypeInfo structure;
            structure.SetPrototype(new ZUNStructure(info));
            ZUNExpressionValue self;
            self.MakeReference(structure);
            message =
                CompileMemberFunctionCall(info, &self, inherited, 0, ZUN_ACCESS_PRIVATE, false);
        }
        if (message)
            return message;
    }
    return ConstructOwnMembers(info);
}

const char* ZUNCompiler::ConstructOwnMembers(ZUNClassInfo* info) {
    for (std::int32_t i = info->CountInheritedVariables(); i < info->GetMemberCount(); ++i) {
        ZUNExpressionValue member;
        member.CopyFrom(*info->memberTypes.GetAt(unsigned(i)));
        if (!NeedsDefaultConstruction(member))
            continue;
        if (info->IsNaked())
            EmitLoadThis(info->memberOffsets[unsigned(i)]);
        else if (codegen.naked)
            return kNakedObjectMember;
        else
            codegen.EmitLoadVariable(storageThis, i);
        if (const char* message = EmitDefaultConstruction(&member, false))
            return message;
    }
    return nullptr;
}

// A naked class's destructor ends by destroying the members and bases of this.
void ZUNCompiler::DestroyMembersAtDestructorEnd(ZUNClassInfo* info, const std::u16string& name) {
    if (!info || !info->IsNaked() ||
        name != WideTextOf(info->fullName) + u"::~" + WideTextOf(info->name) ||
        !info->NeedsDestructor(false))
        return;
    EmitLoadThis(0);
    if (const char* message = EmitNakedMembersDestruction(info))
        ReportHere(message);
    codegen.EmitFreeTop();
}
