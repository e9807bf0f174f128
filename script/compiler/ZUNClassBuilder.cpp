// The class builder's completion of a class (ZUNClassBuilder.h): the checks, the generated
// default functions, the virtual-function vector with its thunks, and the class image.
#include "script/compiler/ZUNClassBuilder.h"
#include "script/compiler/ZUNCompilerMessages.h"
#include "script/compiler/ZUNMessageText.h"

#include "script/runtime/program/ZUNInstructionSet.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"

#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

using namespace compilertext;

namespace {

// Class flag: a member function is abstract.
constexpr std::uint32_t kAbstractClass = 4;
// Flags of the generated vector and image entries.
constexpr std::uint32_t kGeneratedEntryFlags = 17;
constexpr std::int64_t kSlotBytes = 8;
constexpr std::int32_t kThisArgumentDisplacement = 8;
// Slots whose function is reached through a thunk whatever the offset.
constexpr std::uint32_t kThunkedFunctionFlags = ZUNFunctionFlag::Native |
                                                ZUNFunctionFlag::NakedEnteredAsObject |
                                                ZUNFunctionFlag::ObjectEnteredAsNaked;

std::u16string VectorName(const ZUNClassInfo& info) {
    return WideTextOf(info.fullName) + u"::<vfvector>";
}

std::u16string ImageName(const ZUNClassInfo& info) {
    return WideTextOf(info.fullName) + u"::<image>";
}

std::u16string GroupName(const ZUNClassInfo& info, std::int64_t slot) {
    return VectorName(info) + u"+" + WideTextOf(EWideString::FromInteger(slot * kSlotBytes));
}

bool IsSlotted(const ZUNFunctionInfo& function) {
    return (function.flags & ZUNFunctionFlag::Virtual) && function.definingClass.GetLength();
}

std::int32_t PartOffset(const ZUNFunctionInfo& function) {
    return function.castEntry ? function.castEntry->nakedOffset : 0;
}

// The class held by value: an instance, or the innermost element of an array.
ZUNClassInfo* ValueClassOf(ZUNObject* prototype) {
    if (prototype && prototype->typeCode == typeArray)
        prototype = GetInnermostElementOf(prototype);
    return prototype && prototype->typeCode == typeObject ? prototype->classInfo : nullptr;
}

// The class holds `target` by value somewhere in its members; `seen` ends the walk through
// classes still open.
bool HoldsByValue(const ZUNClassInfo& info, const ZUNClassInfo* target,
                  std::set<const ZUNClassInfo*>* seen) {
    if (!seen->insert(&info).second)
        return false;
    for (unsigned i = 0; i < info.memberTypes.GetCount(); ++i) {
        const ZUNClassInfo* held = ValueClassOf(info.memberTypes.GetAt(i)->prototype);
        if (held && (held == target || HoldsByValue(*held, target, seen)))
            return true;
    }
    return false;
}

// The naked size with the vector pointers still to come, in 64 bits: member sizes are
// bounded one by one, their sum is not.
std::int64_t CompletedNakedSize(const ZUNClassInfo& info) {
    std::int64_t size = 0;
    for (unsigned i = 0; i < info.memberTypes.GetCount(); ++i) {
        std::int32_t bytes = 0, slots = 0;
        size += info.memberTypes.GetAt(i)->GetNakedLayout(&bytes, &slots) ? kSlotBytes : bytes;
    }
    std::set<std::int32_t> polymorphicParts;
    for (unsigned i = 0; i < info.castTable.GetCount(); ++i) {
        const ZUNCastEntry& entry = info.castTable.GetAt(i)->entry;
        if (entry.classInfo && entry.classInfo->CountVirtualFunctions(-1) > 0)
            polymorphicParts.insert(entry.nakedOffset);
    }
    return size + kSlotBytes * std::int64_t(polymorphicParts.size());
}

// The class has a function of its own by that name that takes no arguments.
bool HasOwnFunction(const ZUNClassInfo& info, const char16_t* name) {
    EPtrArray candidates;
    info.FindFunctionCandidates(&candidates, name, EPtrArray(), 0, true, false);
    return candidates.GetCount() > 0;
}

void StoreLittleEndian(std::uint8_t* at, std::uint64_t value, std::int32_t width) {
    for (std::int32_t i = 0; i < width; ++i)
        at[i] = std::uint8_t(value >> (8 * i));
}

} // namespace

const char* ZUNClassBuilder::Complete(ZUNClassInfo* info, ZUNExecutionImageCompiler* image,
                                      bool nakedDefaults) {
    ZUNExecutionImageCompiler* const keptImage = image_;
    const bool keptDefaults = nakedDefaults_;
    image_ = image;
    nakedDefaults_ = nakedDefaults;
    const char* message = CompleteClass(info);
    image_ = keptImage;
    nakedDefaults_ = keptDefaults;
    return message;
}

const char* ZUNClassBuilder::CheckClassMembers(const ZUNClassInfo& info) {
    for (unsigned i = 0; i < info.memberTypes.GetCount(); ++i) {
        const ZUNClassInfo* held = ValueClassOf(info.memberTypes.GetAt(i)->prototype);
        std::set<const ZUNClassInfo*> seen;
        if (held && (held == &info || HoldsByValue(*held, &info, &seen)))
            return zunmessage::Compose(&message_, info.memberNames.GetName(i), kHoldsItselfTail);
    }
    return nullptr;
}

const char* ZUNClassBuilder::CheckHeldLayouts(const ZUNClassInfo& info) {
    std::set<const ZUNClassInfo*> inside{&info}, sound;
    for (unsigned i = 0; i < info.memberTypes.GetCount(); ++i) {
        const ZUNClassInfo* held = ValueClassOf(info.memberTypes.GetAt(i)->prototype);
        if (held && IsUnfinished(*held, &inside, &sound))
            return zunmessage::Compose(&message_, info.memberNames.GetName(i),
                                       kHoldsUnfinishedTail);
    }
    return nullptr;
}

// `inside` holds the classes the walk is in (a class met again there holds itself), `sound`
// the ones already found final.
bool ZUNClassBuilder::IsUnfinished(const ZUNClassInfo& held, std::set<const ZUNClassInfo*>* inside,
                                   std::set<const ZUNClassInfo*>* sound) const {
    if (sound->count(&held))
        return false;
    if (!inside->insert(&held).second || host_.IsClassOpen(held))
        return true;
    for (unsigned i = 0; i < held.memberTypes.GetCount(); ++i) {
        const ZUNClassInfo* next = ValueClassOf(held.memberTypes.GetAt(i)->prototype);
        if (next && IsUnfinished(*next, inside, sound))
            return true;
    }
    inside->erase(&held);
    sound->insert(&held);
    return false;
}

void ZUNClassBuilder::WarnAboutBases(const ZUNClassInfo& info, bool naked) {
    for (unsigned i = 0; i < info.bases.GetCount(); ++i) {
        const ZUNClassInfo* base = info.bases.GetAt(i)->classInfo;
        if (base && base->IsNaked() != naked)
            host_.ReportClassWarning(naked ? kNakedFromObject : kObjectFromNaked);
    }
}

const char* ZUNClassBuilder::CompleteClass(ZUNClassInfo* info) {
    if (const char* message = CheckClassMembers(*info))
        return message;
    if (info->HasAbstractFunction())
        info->flags |= kAbstractClass;
    if (!info->IsNaked()) {
        WarnAboutBases(*info, false);
        return info->IsNative() ? nullptr : DefineDefaultConstructor(info);
    }
    if (info->objectSlots) {
        info->flags &= ~ZUNClassFlag::Naked;
        return kNakedHoldsObject;
    }
    if (const char* message = CheckHeldLayouts(*info))
        return message;
    WarnAboutBases(*info, true);
    if (CompletedNakedSize(*info) > std::numeric_limits<std::int32_t>::max())
        return kNakedTooLarge;
    // Declared before the vector is built: it may override a virtual destructor.
    ZUNFunctionInfo* destructor = nullptr;
    if (const char* message = DeclareDefaultDestructor(info, &destructor))
        return message;
    // A class completed before has its slots already.
    if (info->CountVirtualFunctions(-1) > 0 &&
        !(image_ && image_->FindFunction(VectorName(*info).c_str()))) {
        info->InsertVirtualTableSlots();
        if (const char* message = BuildVirtualFunctionVector(info))
            return message;
    }
    BuildClassImage(info);
    if (const char* message = DefineDefaultConstructor(info))
        return message;
    return destructor ? DefineGeneratedFunction(info, destructor, false) : nullptr;
}

// A default function the class gets, announced through the warning hook. Null, with the
// message, when the class's table does not take it.
ZUNFunctionInfo* ZUNClassBuilder::RegisterDefaultFunction(ZUNClassInfo* info,
                                                          const std::u16string& name, bool naked,
                                                          const char* warningTail, const char* lost,
                                                          const char** message) {
    if (warningTail)
        host_.ReportClassWarning(
            zunmessage::Compose(&message_, Units(info->fullName), warningTail));
    ZUNPrototypeInfo prototype;
    prototype.flags = ZUNFunctionFlag::Member | ZUNFunctionFlag::Inline;
    if (naked)
        prototype.flags |= ZUNFunctionFlag::Naked;
    prototype.SetName(name.c_str());
    prototype.SetQualifiedName((WideTextOf(info->fullName) + u"::" + name).c_str());
    info->RegisterFunction(prototype);
    ZUNFunctionInfo* made = info->FindMemberFunction(prototype);
    *message = made ? nullptr : lost;
    return made;
}

// Members or bases that need destruction and no destructor of the class's own: one is
// declared now and defined once the class is complete.
const char* ZUNClassBuilder::DeclareDefaultDestructor(ZUNClassInfo* info, ZUNFunctionInfo** made) {
    if (!info->NeedsDestructor(false) || HasOwnFunction(*info, u"<destructor>"))
        return nullptr;
    // Overriding an inherited virtual destructor, it is entered the same way, since no
    // slot can change mode on the way in.
    bool naked = nakedDefaults_;
    for (std::int32_t i = 0; i < info->CountInheritedFunctions(); ++i) {
        const ZUNFunctionInfo* inherited = info->GetFunction(unsigned(i));
        if ((inherited->flags & ZUNFunctionFlag::Virtual) &&
            WideTextOf(inherited->name) == u"<destructor>")
            naked = inherited->flags & ZUNFunctionFlag::Naked;
    }
    const char* message = nullptr;
    *made = RegisterDefaultFunction(info, u"~" + WideTextOf(info->name), naked,
                                    kDefaultDestructorTail, kDefaultDestructorLost, &message);
    return message;
}

// Members or bases that need construction and no constructor of the class's own that takes
// no arguments: one whose body is the constructor prologue. Without it a declared value of
// an object class would leave them unconstructed, since only a constructor of its own runs
// the prologue; that one is object-mode (its prologue reaches members only as objects) and
// generated without a warning.
const char* ZUNClassBuilder::DefineDefaultConstructor(ZUNClassInfo* info) {
    const bool naked = info->IsNaked();
    if (!(naked ? info->NeedsConstructor(true) : HasConstructedPartsOrMembers(*info)) ||
        HasOwnFunction(*info, info->name.GetBuffer()))
        return nullptr;
    const char* message = nullptr;
    ZUNFunctionInfo* constructor = RegisterDefaultFunction(
        info, WideTextOf(info->name), naked && (nakedDefaults_),
        naked ? kDefaultConstructorTail : nullptr, kDefaultConstructorLost, &message);
    return constructor ? DefineGeneratedFunction(info, constructor, true) : message;
}

// What the constructor prologue constructs: bases with a default constructor, own members
// that need default construction.
bool ZUNClassBuilder::HasConstructedPartsOrMembers(const ZUNClassInfo& info) {
    for (unsigned b = 0; b < info.bases.GetCount(); ++b) {
        const ZUNClassInfo* base = info.bases.GetAt(b)->classInfo;
        if (base && info.FindCastEntry(base->fullName.GetBuffer()) &&
            host_.HasDefaultConstructor(*base))
            return true;
    }
    for (std::int32_t i = info.CountInheritedVariables(); i < info.GetMemberCount(); ++i)
        if (host_.IsConstructedByDefault(*info.memberTypes.GetAt(unsigned(i))))
            return true;
    return false;
}

// A constructor runs the prologue only; a destructor's end destroys the members and bases.
const char* ZUNClassBuilder::DefineGeneratedFunction(ZUNClassInfo* info, ZUNFunctionInfo* function,
                                                     bool constructor) {
    if (const char* message = host_.OpenGeneratedFunction(info, function, false))
        return message;
    const char* prologue = constructor ? host_.EmitGeneratedPrologue(info) : nullptr;
    const char* end = host_.CloseGeneratedFunction(false);
    return prologue ? prologue : end;
}

// One 8-byte code address: a reference the linker fills, or zero for a thunk or an
// abstract function.
std::uint32_t ZUNClassBuilder::AppendVectorSlot(const ZUNFunctionInfo* referenced) {
    const std::uint32_t position = image_->GetCodeLength();
    if (referenced)
        image_->WriteFunctionAddress(referenced->qualifiedName.GetBuffer());
    else
        image_->WriteInt32(0);
    image_->WriteInt32(std::int32_t(ZUN_CODE_SEGMENT_WORD));
    return position;
}

// The slot of one function; a thunk is wanted when the this pointer has to move by
// `offset` or the function cannot be jumped to directly.
void ZUNClassBuilder::AppendVirtualSlot(ZUNFunctionInfo* function, bool needsMove,
                                        std::int32_t offset, std::vector<ThunkRequest>* thunks) {
    const bool abstract = function->flags & ZUNFunctionFlag::Abstract;
    const bool thunked = !abstract && (needsMove || (function->flags & kThunkedFunctionFlags));
    const std::uint32_t position = AppendVectorSlot(abstract || thunked ? nullptr : function);
    if (thunked)
        thunks->push_back({position, function, offset});
}

const char* ZUNClassBuilder::BuildVirtualFunctionVector(ZUNClassInfo* info) {
    const std::u16string name = VectorName(*info);
    if (!image_ || image_->FindFunction(name.c_str()))
        return nullptr;
    if (const char* message =
            image_->AddFunction(name.c_str(), image_->GetCodeLength(), kGeneratedEntryFlags))
        return message;
    std::vector<ThunkRequest> thunks;
    std::vector<std::u16string> aliases;
    std::int64_t slots = 0;
    for (unsigned i = 0; i < info->memberFunctions.GetCount(); ++i) {
        ZUNFunctionInfo* function = info->memberFunctions.GetAt(i);
        if (!IsSlotted(*function))
            continue;
        const bool foreign = function->definingClass.GetBuffer() &&
                             WideTextOf(function->definingClass) != WideTextOf(info->fullName);
        AppendVirtualSlot(function, foreign && PartOffset(*function) > 0, PartOffset(*function),
                          &thunks);
        ++slots;
    }
    for (unsigned b = 0; b < info->bases.GetCount(); ++b)
        if (const char* message =
                AppendBaseGroup(info, *info->bases.GetAt(b), &slots, &thunks, &aliases))
            return message;
    const std::uint32_t end = image_->GetCodeLength();
    image_->SetFunctionEnd(name.c_str(), end);
    for (const std::u16string& alias : aliases)
        image_->SetFunctionEnd(alias.c_str(), end);
    for (const ThunkRequest& thunk : thunks) {
        image_->PatchInt32(thunk.slotPosition, std::int32_t(image_->GetCodeLength()));
        image_->RecordPosition(image_->codeAddressPositions, thunk.slotPosition);
        if (const char* message = EmitVirtualThunk(info, thunk.function, thunk.offset))
            return message;
    }
    return nullptr;
}

// A base's group: its functions as the class's table holds them, behind an alias entry that
// the base part's vector pointer names.
const char* ZUNClassBuilder::AppendBaseGroup(ZUNClassInfo* info, const ZUNClassBase& base,
                                             std::int64_t* slots, std::vector<ThunkRequest>* thunks,
                                             std::vector<std::u16string>* aliases) {
    const ZUNClassInfo* baseInfo = base.classInfo;
    if (!baseInfo || baseInfo->CountVirtualFunctions(-1) == 0)
        return nullptr;
    const ZUNCastEntry* part = info->FindCastEntry(baseInfo->fullName.GetBuffer());
    if (!part)
        return nullptr;
    aliases->push_back(GroupName(*info, *slots));
    if (const char* message = image_->AddFunction(aliases->back().c_str(), image_->GetCodeLength(),
                                                  kGeneratedEntryFlags))
        return message;
    const unsigned first = unsigned(std::max(part->functionBase, 0));
    const unsigned end =
        std::min(first + unsigned(baseInfo->GetFunctionCount()), info->memberFunctions.GetCount());
    for (unsigned i = first; i < end; ++i) {
        ZUNFunctionInfo* function = info->memberFunctions.GetAt(i);
        if (!IsSlotted(*function))
            continue;
        const std::int32_t offset = PartOffset(*function) - part->nakedOffset;
        const bool elsewhere =
            WideTextOf(function->definingClass) != WideTextOf(baseInfo->fullName);
        AppendVirtualSlot(function, elsewhere && offset != 0, offset, thunks);
        ++*slots;
    }
    return nullptr;
}

// A naked function overriding an object-mode one is entered as the function it overrides
// is, in object mode: its thunk is object code that calls the native body through the gates.
const char* ZUNClassBuilder::EmitVirtualThunk(ZUNClassInfo* info, ZUNFunctionInfo* function,
                                              std::int32_t offset) {
    if (!(function->flags & ZUNFunctionFlag::Naked))
        return EmitObjectThunk(info, function, offset);
    return EmitNakedThunk(function, offset);
}

// The this argument on the stack moves by `offset`, then the thunk jumps on (a native
// function through a system call and back to the caller).
const char* ZUNClassBuilder::EmitNakedThunk(ZUNFunctionInfo* function, std::int32_t offset) {
    if (function->flags & ZUNFunctionFlag::ObjectEnteredAsNaked)
        return kObjectGate;
    ZUNNakedModeScope naked(code_);
    ZUNExecutionImageCompiler* kept = code_.target;
    code_.target = image_;
    code_.target->DiscardRegisterCache();
    const std::int32_t thisRegister = code_.AllocateRegister();
    const std::int32_t jumpRegister = code_.AllocateRegister();
    if (offset != 0) {
        std::int32_t loaded = thisRegister;
        ZUNLoadStoreRequest access;
        access.mode = addressBaseDisplacement;
        access.width = width64;
        access.base = v2StackPointer;
        access.displacement = kThisArgumentDisplacement;
        access.dataRegister = &loaded;
        code_.target->EmitLoadStore(access);
        code_.target->EmitAddImmediate(thisRegister, thisRegister, offset);
        access.isStore = 1;
        code_.target->EmitLoadStore(access);
    }
    if (function->flags & ZUNFunctionFlag::Native) {
        code_.target->EmitPop(jumpRegister);
        code_.target->EmitSyscall(function->qualifiedName.GetBuffer());
    } else {
        code_.target->EmitLoadFunctionAddress(jumpRegister, function->qualifiedName.GetBuffer());
    }
    code_.target->EmitJumpRegister(jumpRegister);
    code_.FreeRegister();
    code_.FreeRegister();
    code_.target = kept;
    return nullptr;
}

// An object-mode function of the class, reached only through the slot: this moved by
// `offset`, the arguments passed on, the function's result returned. The thunk bears the
// function's name but records no end for it, so that a function defined already keeps its
// extent.
const char* ZUNClassBuilder::EmitObjectThunk(ZUNClassInfo* info, ZUNFunctionInfo* function,
                                             std::int32_t offset) {
    if (function->flags & ZUNFunctionFlag::VariableArguments)
        return kVirtualVariableArguments;
    const char16_t* name = function->qualifiedName.GetBuffer();
    const ZUNFunctionLocation* defined = image_->FindFunction(name);
    const std::int64_t definedEnd = defined ? std::int64_t(defined->address) + defined->size : -1;
    // The thunk itself is object code whatever the body's mode.
    ZUNFunctionInfo entered(*function);
    entered.flags &= ~ZUNFunctionFlag::NakedEnteredAsObject;
    if (const char* message = host_.OpenGeneratedFunction(info, &entered, true))
        return message;
    code_.EmitLoadVariable(storageStack, 0);
    if (offset != 0)
        host_.EmitOffsetOnTop(offset);
    const int count = int(function->arguments.GetCount());
    for (int i = 1; i <= count; ++i)
        code_.EmitLoadVariable(storageStack, i);
    const char* message = host_.EmitCallOf(function, count + 1);
    code_.target->FlushRegisterCache();
    code_.target->BeginInstruction(opExReturn);
    code_.target->WriteByte(ReturnsValue(*function) ? 1 : 0);
    // A naked class's destructor is left open, as its EndFunc expects.
    const char* end = host_.CloseGeneratedFunction(
        !(info->IsNaked() && WideTextOf(function->name) == u"<destructor>"));
    if (definedEnd >= 0)
        image_->SetFunctionEnd(name, std::uint32_t(definedEnd));
    return message ? message : end;
}

void ZUNClassBuilder::BuildClassImage(ZUNClassInfo* info) {
    const std::u16string name = ImageName(*info);
    if (!image_ || image_->FindFunction(name.c_str()))
        return;
    const std::uint32_t position = image_->GetCodeLength();
    if (image_->AddFunction(name.c_str(), position, kGeneratedEntryFlags))
        return;
    std::vector<std::uint8_t> bytes(std::size_t(std::max(info->nakedSize, 0)));
    FillClassImage(info, bytes, position);
    image_->WriteBytes(bytes.data(), bytes.size());
    image_->SetFunctionEnd(name.c_str(), image_->GetCodeLength());
}

void ZUNClassBuilder::FillMemberImage(const ZUNTypeInfo& member, std::span<std::uint8_t> bytes,
                                      std::uint32_t position) {
    ZUNObject* prototype = member.prototype;
    std::int32_t size = 0, slots = 0;
    if (!prototype || member.GetNakedLayout(&size, &slots) || size < 0 ||
        std::size_t(size) > bytes.size())
        return;
    if (prototype->typeCode == typeInteger) {
        StoreLittleEndian(bytes.data(), std::uint64_t(static_cast<ZUNInteger*>(prototype)->value),
                          std::min(size, std::int32_t(8)));
    } else if (prototype->typeCode == typeReal) {
        const double value = static_cast<ZUNReal*>(prototype)->value;
        const float narrow = float(value);
        if (size == 4)
            std::memcpy(bytes.data(), &narrow, sizeof narrow);
        else
            std::memcpy(bytes.data(), &value, std::min(std::size_t(size), sizeof value));
    } else if (ZUNClassInfo* held = ValueClassOf(prototype); held && held->nakedSize > 0) {
        // An array of instances or one instance: each element gets its class's image.
        const std::size_t element = std::size_t(held->nakedSize);
        for (std::size_t done = 0; done + element <= std::size_t(size); done += element)
            FillClassImage(held, bytes.subspan(done, element), position + std::uint32_t(done));
    }
}

void ZUNClassBuilder::FillClassImage(ZUNClassInfo* info, std::span<std::uint8_t> bytes,
                                     std::uint32_t position) {
    for (unsigned i = 0; i < info->memberTypes.GetCount() && i < info->memberOffsets.size(); ++i) {
        const std::int32_t offset = info->memberOffsets[i];
        if (offset >= 0 && std::size_t(offset) <= bytes.size())
            FillMemberImage(*info->memberTypes.GetAt(i), bytes.subspan(std::size_t(offset)),
                            position + std::uint32_t(offset));
    }
    if (info->CountVirtualFunctions(-1) == 0)
        return;
    // The class's own pointer also serves a first base at offset 0.
    StoreVectorPointer(VectorName(*info), bytes, position);
    std::int64_t slots = info->CountVirtualFunctions(-1);
    for (unsigned b = 0; b < info->bases.GetCount(); ++b) {
        const ZUNClassInfo* base = info->bases.GetAt(b)->classInfo;
        const ZUNCastEntry* part = base ? info->FindCastEntry(base->fullName.GetBuffer()) : nullptr;
        if (!part || base->CountVirtualFunctions(-1) == 0)
            continue;
        if (part->nakedOffset > 0 && std::size_t(part->nakedOffset) <= bytes.size())
            StoreVectorPointer(GroupName(*info, slots), bytes.subspan(std::size_t(part->nakedOffset)),
                               position + std::uint32_t(part->nakedOffset));
        slots += base->CountVirtualFunctions(-1);
    }
}

void ZUNClassBuilder::StoreVectorPointer(const std::u16string& name, std::span<std::uint8_t> bytes,
                                         std::uint32_t position) {
    if (bytes.size() < std::size_t(kSlotBytes))
        return;
    image_->AddFunctionReference(name.c_str(), position);
    // The vector is already in the image: its address goes in now, as the linker would.
    const ZUNFunctionLocation* vector = image_->FindFunction(name.c_str());
    StoreLittleEndian(bytes.data(),
                      std::uint64_t(ZUN_CODE_SEGMENT_WORD) << 32 | (vector ? vector->address : 0),
                      int(kSlotBytes));
}
