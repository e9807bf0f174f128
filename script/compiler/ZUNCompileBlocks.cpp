// What every block-handling statement shares: locals and their naked frame slots, the
// layout of nested frames, popping blocks, finding enclosing ones, declaring arguments,
// filling recorded jumps and checking member function declarations.
#include "script/compiler/ZUNCompiler.h"

#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNArray.h"

#include <limits>
#include <string>
#include <string_view>

using namespace compilertext;

namespace {

// A function block, and the kind it has after its EndFunc.
constexpr int kFunctionKind = statementFunction;
// FindEnclosingBlock takes a range of kinds, so these two values must stay neighbours for one
// search to find a function before and after its EndFunc.
constexpr int kEndFunctionKind = statementFunction + 1;
constexpr std::int64_t kFrameSlotBytes = 8;
// A local's displacement is stored in 32 bits; this limit keeps the cast in AddLocalVariable from
// losing any of it.
constexpr std::int64_t kLargestFrame = std::numeric_limits<std::int32_t>::max();
constexpr std::uint8_t kClassIndexType = 9;
constexpr std::uint8_t kClassNameType = 0;
constexpr char16_t kOperatorPrefix[] = u"operator ";
constexpr char16_t kScopeSeparator[] = u"::";
constexpr char16_t kDestructorMark = u'~';

// Rounds up to whole slots: 0 stays 0, 5 becomes 8, 8 stays 8 and 9 becomes 16. Sizes must not be
// negative.
std::int64_t RoundToSlot(std::int64_t size) {
    return (size + kFrameSlotBytes - 1) / kFrameSlotBytes * kFrameSlotBytes;
}

// A prototype may be present although no type was written, so the omitted flag has to be checked
// too.
bool HasReturnType(const ZUNPrototypeInfo& function) {
    return function.returnType.prototype && !function.returnTypeOmitted;
}

const char* Message(ZUNMessageId id) {
    return ZUNMessage(id);
}

} // namespace

ZUNCompileBlock::~ZUNCompileBlock() {
    localNames.DeleteAll();
    labels.DeleteAll();
    objects.DeleteAll();
}

// Takes over the value: it ends up in the block's locals, or is deleted when a message is
// returned, so the caller must not touch it after a failure. In naked mode the local also gets a
// place below the frame pointer; otherwise it is only recorded.
const char* ZUNCompiler::AddLocalVariable(ZUNCompileBlock* block, const char16_t* name,
                                          ZUNTypeInfo* value) {
    if (codegen.naked) {
        // The block's frameOffset depends on the locals of the blocks around it, so it is
        // refreshed before a displacement is worked out from it.
        LayoutLocalFrames();
        std::int32_t size = 0;
        if (const char* message = GetNakedFrameLayout(&size, value->prototype)) {
            delete value;
            return message;
        }
        // With frameOffset 0, a first local of 4 bytes makes the total 8 and lies at -8; a second
        // of 12 bytes takes 16, makes the total 24 and lies at -24. In a nested block whose
        // frameOffset is -24, a first local of 8 bytes lies at -32.
        const std::int64_t total = block->localsSize + RoundToSlot(size);
        // The difference is the local's depth below the frame pointer, outer blocks included. It
        // is checked before localsSize changes, so a refused local leaves the block as it was.
        if (total - block->frameOffset > kLargestFrame) {
            delete value;
            return Message(ZUNMessageId::NakedFrameTooLarge);
        }
        block->localsSize = total;
        value->hasAddress = 1;
        value->inRegister = 0;
        value->baseRegister = v2FramePointer;
        value->indexRegister = -1;
        value->scale = 0;
        value->displacement = std::int32_t(block->frameOffset - total);
    }
    block->locals.Add(value);
    block->localNames.AddTagCopy(name);
    // The second pass counts the new local into the function's maxFrameSize and into the offsets
    // of any deeper blocks.
    if (codegen.naked)
        LayoutLocalFrames();
    return nullptr;
}

// A function restarts the running sum; every other block's locals lie below those of the
// blocks around it.
void ZUNCompiler::LayoutLocalFrames() {
    // Blocks are visited from the outermost inward. A function with 24 bytes of locals, holding a
    // block of 16 that holds one of 8, gives the inner two the offsets -24 and -40 and a frame of
    // 48.
    std::int64_t sum = 0;
    ZUNCompileBlock* function = nullptr;
    for (unsigned i = 0; i < blocks.GetCount(); ++i) {
        ZUNCompileBlock* block = blocks.GetAt(i);
        if (block->kind == kFunctionKind) {
            sum = block->localsSize;
            function = block;
        } else {
            block->frameOffset = -sum;
            sum += block->localsSize;
        }
        // The maximum only grows. Two blocks of 16 and 8 bytes opened one after the other share
        // the space below the function's own 24 bytes, and the frame keeps the larger need, 40,
        // after both are popped.
        if (function && function->maxFrameSize < sum)
            function->maxFrameSize = sum;
    }
}

// Null pops and deletes the innermost block. A block passed in is deleted without being taken off
// the stack, so the caller must have removed it first. The compiler's state is then worked out
// again from the blocks that remain.
void ZUNCompiler::PopBlock(ZUNCompileBlock* block) {
    delete (block ? block : static_cast<ZUNCompileBlock*>(blocks.PopLast()));
    const unsigned count = blocks.GetCount();
    blockKind = count ? blocks.GetAt(count - 1)->kind : ZUN_NO_BLOCK;
    // Once no function is left around the current position, code goes to the module's own image
    // again.
    if (!FindEnclosingBlock(kFunctionKind, kEndFunctionKind, nullptr))
        codegen.target = &imageCompiler;
    codegen.naked = IsNakedFunction();
}

// Searches from the innermost block outward, with both ends of the range included. The distance is
// 0 for the innermost block and is left unwritten when nothing is found, so it may be read only
// after a non-null answer.
ZUNCompileBlock* ZUNCompiler::FindEnclosingBlock(int lowestKind, int highestKind,
                                                 int* distance) const {
    for (unsigned out = 0; out < blocks.GetCount(); ++out) {
        ZUNCompileBlock* block = blocks.PeekFromTop(out);
        if (block->kind >= lowestKind && block->kind <= highestKind) {
            if (distance)
                *distance = int(out);
            return block;
        }
    }
    return nullptr;
}

namespace {

// The name getters return references, so the empty answer has to be an object that outlives the
// call.
const EWideString& NoName() {
    static const EWideString empty;
    return empty;
}

} // namespace

// The innermost block that carries a name wins; blocks without one, such as loops, are looked
// through. The reference belongs to that block and must not be kept past its PopBlock.
const EWideString& ZUNCompiler::GetCurrentNamespace() const {
    for (unsigned out = 0; out < blocks.GetCount(); ++out)
        if (blocks.PeekFromTop(out)->namespaceName.GetLength())
            return blocks.PeekFromTop(out)->namespaceName;
    return NoName();
}

const EWideString& ZUNCompiler::GetCurrentClassName() const {
    for (unsigned out = 0; out < blocks.GetCount(); ++out)
        if (blocks.PeekFromTop(out)->className.GetLength())
            return blocks.PeekFromTop(out)->className;
    return NoName();
}

ZUNClassInfo* ZUNCompiler::GetCurrentClassInfo() const {
    const EWideString& name = GetCurrentClassName();
    if (!name.GetLength() || !targetImage)
        return nullptr;
    return targetImage->FindClassInfo(name.GetBuffer());
}

// Only the nearest function decides: a plain function inside a naked one is not naked.
bool ZUNCompiler::IsNakedFunction() const {
    const ZUNCompileBlock* function = FindEnclosingBlock(kFunctionKind, kEndFunctionKind, nullptr);
    return function && function->naked;
}

void ZUNCompiler::PatchBlockJumps(ZUNCompileBlock* block, std::uint32_t target) {
    for (std::uint32_t position : block->jumpPositions)
        codegen.PatchJump(position, target);
}

// The parameter record's type: a class by index when the target knows it, else by name.
void ZUNCompiler::WriteArgumentType(const ZUNTypeInfo& type) {
    ZUNObject* prototype = type.prototype;
    // Tested first, because a naked scalar is recorded as an integer whatever its prototype would
    // say.
    if (type.IsNakedScalar()) {
        codegen.target->WriteByte(typeInteger);
    } else if (prototype && prototype->typeCode == typeObject) {
        ZUNClassInfo* info = type.GetClassInfo();
        const char16_t* name = info ? Units(info->fullName) : u"";
        const int index = targetImage ? targetImage->FindClassInfoIndex(name) : -1;
        // The type byte tells the reader whether a class index or a name string follows, so it
        // must be chosen by the same test as the operand. Without a target image the index is -1
        // and the name is written.
        codegen.target->WriteByte(index >= 0 ? kClassIndexType : kClassNameType);
        if (index >= 0)
            codegen.target->WriteClassIndex(std::uint32_t(index));
        else
            codegen.target->WriteStringOperand(name);
    } else if (prototype && prototype->typeCode == typeInteger) {
        codegen.target->WriteByte(std::uint8_t(GetExactTypeCodeOf(prototype)));
    } else {
        codegen.target->WriteByte(std::uint8_t(prototype ? prototype->typeCode : typeObject));
    }
}

// A typed Array argument gets its element type and dimensions from its declaration, whatever
// Array the caller passed.
void ZUNCompiler::DeclareArguments(ZUNCompileBlock* block,
                                   const ArgumentDeclarations& arguments) {
    // The block may hold locals already. Names and types are added in step, so argument i is found
    // at first + i.
    const unsigned first = block->locals.GetCount();
    for (std::size_t i = 0; i < arguments.types.size(); ++i) {
        const ZUNTypeInfo& type = *arguments.types[i];
        const char16_t* text = arguments.names[i] ? arguments.names[i] : u"";
        WriteArgumentType(type);
        codegen.target->WriteStringOperand(text);
        // The block gets its own copy, since its locals live longer than the caller's list needs
        // to. Unlike AddLocalVariable, this assigns no frame slot.
        block->locals.Add(new ZUNTypeInfo(type));
        block->localNames.AddTagCopyUnordered(text);
    }
    // A second pass is needed because initializers emit instructions, which would break up the
    // parameter records if they were written between them.
    for (std::size_t i = 0; i < arguments.types.size(); ++i) {
        ZUNObject* prototype = arguments.types[i]->prototype;
        if (!IsType(prototype, typeArray) || !static_cast<ZUNArray*>(prototype)->GetBaseElement())
            continue;
        const char16_t* name = block->localNames.GetName(first + unsigned(i));
        const int index = FindLocalVariable(name, nullptr);
        if (index < 0)
            continue;
        // The argument is loaded, initialized in place and dropped again, so that each turn leaves
        // nothing behind on the stack.
        codegen.EmitLoadVariable(storageStack, index);
        EmitArrayInitializer(prototype);
        codegen.EmitFreeTop();
    }
}

// Pairs types and names by index and hands them to the overload above. A missing name becomes
// empty text, so that both lists stay equally long.
void ZUNCompiler::DeclareArguments(ZUNCompileBlock* block, const ZUNTypeInfoArray& types,
                                   const EObjArray<EWideString>& names) {
    ArgumentDeclarations arguments;
    for (unsigned i = 0; i < types.GetCount(); ++i) {
        const EWideString* name = names.GetAt(i);
        arguments.Add(types.GetAt(i), name ? Units(*name) : u"");
    }
    DeclareArguments(block, arguments);
}

// A constructor or destructor written without a return type returns nothing. Decided here
// alone, when the class takes the function (a definition's own record too, so that it
// matches its declaration); the body and every call read it through ReturnsValue.
void ZUNCompiler::DropOmittedReturnType(ZUNPrototypeInfo* function, const ZUNClassInfo& info) {
    const std::u16string_view name = View(function->name);
    // For a class Foo only Foo and ~Foo lose the omitted type; any other member written without
    // one keeps what its record holds.
    if (!function->returnTypeOmitted ||
        (name != View(info.name) && name != kDestructorMark + std::u16string(View(info.name))))
        return;
    function->returnType.SetPrototype(nullptr);
    function->returnType.flags = 0;
}

// Constructors and destructors: what they may not declare, and their virtual flag.
const char* ZUNCompiler::CheckSpecialMember(ZUNPrototypeInfo* function, const ZUNClassInfo& info) {
    if (View(function->name) == View(info.name)) {
        if (HasReturnType(*function))
            return Message(ZUNMessageId::ConstructorReturnType);
        DropOmittedReturnType(function, info);
        // A virtual constructor is no error: the flag is dropped silently.
        function->flags &= ~ZUNFunctionFlag::Virtual;
        return nullptr;
    }
    const std::u16string destructor = kDestructorMark + std::u16string(View(info.name));
    if (View(function->name) == destructor) {
        if (HasReturnType(*function))
            return Message(ZUNMessageId::DestructorReturnType);
        DropOmittedReturnType(function, info);
        if (function->arguments.GetCount())
            return Message(ZUNMessageId::DestructorArguments);
        // Only a naked class keeps a virtual destructor; elsewhere the flag is dropped as for
        // constructors.
        if (!info.IsNaked())
            function->flags &= ~ZUNFunctionFlag::Virtual;
        return nullptr;
    }
    // Operators leave here, before the user name check and without receiving the Native flag from
    // their class.
    if (View(function->name).starts_with(kOperatorPrefix))
        return nullptr;
    if (const char* message = CheckUserName(function->name.GetBuffer()))
        return message;
    if (info.IsNative())
        function->flags |= ZUNFunctionFlag::Native;
    return nullptr;
}

// Finds the class through the block's namespaceName, then checks and completes the function's
// record. It does not add the function to the class. The record is changed along the way, so after
// a message it may be partly filled in.
const char* ZUNCompiler::RegisterMemberFunction(ZUNPrototypeInfo* function,
                                                ZUNCompileBlock* block) {
    ZUNClassInfo* info = targetImage && block->namespaceName.GetBuffer()
                             ? targetImage->FindClassInfo(block->namespaceName.GetBuffer())
                             : nullptr;
    if (!info)
        return Message(ZUNMessageId::MemberClassInfoMissing);
    function->flags |= ZUNFunctionFlag::Member;
    if (const char* message = CheckSpecialMember(function, *info))
        return message;
    // A function Area in a class with the full name Shape gets the qualified name Shape::Area.
    const std::u16string qualified = std::u16string(View(info->fullName)) + kScopeSeparator +
                                     std::u16string(View(function->name));
    function->SetQualifiedName(qualified.c_str());
    if ((function->flags & ZUNFunctionFlag::VariableArguments) && !info->IsNative())
        return Message(ZUNMessageId::MemberVariableArguments);
    // Ordinary members of a native class were given this flag in CheckSpecialMember; in any other
    // class it must have been declared, and only a naked class accepts that.
    if ((function->flags & ZUNFunctionFlag::Native) && !info->IsNative() && !info->IsNaked())
        return Message(ZUNMessageId::MemberNativeInvalid);
    if (info->FindMemberFunction(*function))
        return Message(ZUNMessageId::MemberFunctionDuplicate);
    function->flags |= block->accessFlags;
    if ((function->flags & ZUNFunctionFlag::Naked) && HasReturnType(*function))
        function->CompleteNakedName();
    return nullptr;
}
