/*
 * Binds a block of raw bytes to a class description, so that the bytes can be called, cast, copied
 * and destroyed as an instance. The link is classInfo: names are looked up in its tables or, for a
 * call by name, in the context's execution image. Function and cast references are given out only
 * for class parts at byte 0, because they carry this object itself. Member reads and writes share
 * AccessMember, which locks the bytes, passes them to a callback and unlocks them. Without a class
 * the lookups fail, and the getters answer their defaults.
 */
#include "script/runtime/program/ZUNBufferStructure.h"

#include "runtime/EWideString.h"
#include "script/runtime/program/ZUNClassInfo.h"
#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNPointer.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/program/ZUNStructure.h"

#include <cstring>

ZUNBufferStructure::ZUNBufferStructure(ZUNClassInfo* info) {
    classInfo = info;
    // With no class or a naked size of 0 no bytes are created here; Duplicate relies on this to
    // start from an empty object.
    if (info && info->nakedSize > 0)
        Create(info->nakedSize, 0);
}

const char16_t* ZUNBufferStructure::GetTypeName() const {
    return classInfo ? classInfo->fullName.GetBuffer() : u"Buffer";
}

const char16_t* ZUNBufferStructure::TypeOf() const {
    return u"Buffer";
}

// Only the class's own full name matches; a base class's name answers null here, though
// GetCastReference may still accept it.
ZUNObject* ZUNBufferStructure::CastToType(const char16_t* typeName) {
    return classInfo && WideStringCompare(typeName, classInfo->fullName.GetBuffer()) == 0 ? this
                                                                                          : nullptr;
}

// Copies the bytes as they are and runs no script constructor, so an address stored in a member is
// the same in both objects. ZUNHeld drops the half-made copy on an early return, and release()
// hands the finished one to the caller.
ZUNObject* ZUNBufferStructure::Duplicate() {
    ZUNHeld<ZUNBufferStructure> copy = Own(new ZUNBufferStructure);
    if (!copy)
        return nullptr;
    copy->classInfo = classInfo;
    if (size > 0 && copy->Create(size, baseAddress) != 0)
        return nullptr;
    if (size > 0)
        std::memcpy(copy->data, data, static_cast<std::size_t>(size));
    // Needed for an empty buffer, where Create was never called and so received no base address.
    copy->baseAddress = baseAddress;
    return copy.release();
}

// This and the next three methods name ZUNObject explicitly, so its version runs in place of any
// that ZUNBuffer has.
const char* ZUNBufferStructure::GetElementIndexByName(int* index, const char16_t* name) {
    return ZUNObject::GetElementIndexByName(index, name);
}

const char* ZUNBufferStructure::GetElementIndex(int* index, int subscript) {
    return ZUNObject::GetElementIndex(index, subscript);
}

ZUNObject* ZUNBufferStructure::GetElementAt(int index) {
    return ZUNObject::GetElementAt(index);
}

ZUNObject* ZUNBufferStructure::SetElementAt(int index, ZUNObject* object) {
    return ZUNObject::SetElementAt(index, object);
}

// Joins class and function name into one key: "Move" on class "Point" is sought as "Point::Move".
// The number answered is an address in the image, not the position in the class that
// GetFunctionReference expects. On an error *function is left unwritten.
const char* ZUNBufferStructure::QueryMemberFunction(ZUNContextCore* context, int* function,
                                                    const char16_t* name) {
    if (!classInfo)
        return ZUNMessage(ZUNMessageId::BufferStructureFunction);
    const EWideString key = classInfo->fullName + EWideString(u"::") + EWideString(name);
    const ZUNFunctionLocation* found =
        context && context->image ? context->image->FindFunction(key.GetBuffer()) : nullptr;
    if (!found)
        return ZUNMessage(ZUNMessageId::StructureFunction);
    *function = static_cast<int>(found->address);
    return nullptr;
}

const char* ZUNBufferStructure::FillFunctionReference(ZUNFunctionReference* out, int function) {
    // A negative number is caught before the cast to unsigned would turn it into a huge position.
    const ZUNFunctionInfo* info = function < 0 || !classInfo
                                      ? nullptr
                                      : classInfo->GetFunction(static_cast<unsigned>(function));
    if (!info)
        return ZUNMessage(ZUNMessageId::UndefinedClassFunction);
    // A function without a cast entry skips both checks and is taken as callable on the bytes from
    // their start.
    if (const ZUNCastEntry* entry = info->castEntry) {
        if (entry->classInfo && entry->classInfo->IsNative())
            return ZUNMessage(ZUNMessageId::UndefinedMemberCall);
        if (entry->nakedOffset != 0)
            return ZUNMessage(ZUNMessageId::UncallableMemberFunction);
    }
    *out = info->entryBlock;
    // The entry block belongs to the class and serves all its instances, so the object is set in
    // the caller's copy only.
    out->cast.object = this;
    return nullptr;
}

const char* ZUNBufferStructure::GetFunctionReference(ZUNContextCore*, ZUNFunctionReference* out,
                                                     int function) {
    return FillFunctionReference(out, function);
}

const char* ZUNBufferStructure::GetFunctionReferenceByName(ZUNContextCore*,
                                                           ZUNFunctionReference* out,
                                                           const char16_t* name) {
    if (!classInfo)
        return ZUNMessage(ZUNMessageId::UndefinedMemberCall);
    const int position = classInfo->functionNames.Find(name);
    if (position < 0)
        return ZUNMessage(ZUNMessageId::UndefinedClassFunction);
    return FillFunctionReference(out, position);
}

const char* ZUNBufferStructure::CallMemberFunction(ZUNContextCore* context, int function,
                                                   EPtrArray*) {
    return EnterMemberFunction(context, function);
}

const char* ZUNBufferStructure::GetCastReference(ZUNCastReference* out, const char16_t* typeName) {
    const ZUNCastEntry* entry = classInfo ? classInfo->FindCastEntry(typeName) : nullptr;
    // A part at byte 8, say, is refused even though the class does have that cast.
    if (!entry || entry->nakedOffset != 0)
        return ZUNMessage(ZUNMessageId::UndefinedCast);
    *out = {this, entry->variableBase, entry->variableCount, entry->functionBase};
    return nullptr;
}

// Each destructor sees the part of its own class: an untyped pointer at that part's offset.
void ZUNBufferStructure::ClearContents(ZUNContextCore* context) {
    // The destructors must run before the base call below clears the buffer they work on. Without
    // a context they are skipped and only the buffer is cleared.
    if (classInfo && context)
        RunClassDestructors(
            context, this, *classInfo,
            [](ZUNContextCore* c, const ZUNFunctionInfo& destructor) -> ZUNReference* {
                ZUNHeld<ZUNPointerReference> self = c->TakeFromPool<ZUNPointerReference>(c->pointerReferencePool);
                if (self) {
                    self->elementType = 0;
                    // For a part at byte 8 its destructor gets a pointer with offset 8; with no
                    // cast entry the offset is 0.
                    self->byteOffset = destructor.castEntry ? destructor.castEntry->nakedOffset : 0;
                }
                return self.release();
            });
    ZUNBuffer::ClearContents(context);
}

namespace {

struct MemberElement {
    std::int32_t code;
    std::uint32_t width;
};

// The element a member's prototype is laid out as; false for a member that is no number.
bool ElementOf(const ZUNObject* prototype, MemberElement* out) {
    if (prototype && prototype->typeCode == typeInteger) {
        out->code = static_cast<const ZUNInteger*>(prototype)->GetExactTypeCode();
        out->width = static_cast<std::uint32_t>(GetPointerElementSize(out->code));
        return true;
    }
    if (prototype && prototype->typeCode == typeReal) {
        out->code = static_cast<const ZUNReal*>(prototype)->subCode;
        // Any real subcode other than typeFloat counts as 8 bytes wide.
        out->width = out->code == typeFloat ? 4 : 8;
        return true;
    }
    return false;
}

} // namespace

// Answers false, without calling `access`, when any step from name to locked bytes fails; callers
// depend on that to keep a default or write nothing.
template <class Access>
bool ZUNBufferStructure::AccessMember(const char16_t* name, int write, Access access) {
    if (!classInfo)
        return false;
    const int position = classInfo->memberNames.Find(name);
    if (position < 0 || position >= classInfo->GetMemberCount())
        return false;
    const ZUNTypeInfo* type = classInfo->memberTypes.GetAt(static_cast<unsigned>(position));
    MemberElement element{};
    if (!type || !ElementOf(type->prototype, &element))
        return false;
    const auto index = static_cast<std::size_t>(position);
    const std::int32_t offset =
        index < classInfo->memberOffsets.size() ? classInfo->memberOffsets[index] : 0;
    // The width goes along with the offset so that the whole element is asked for, not just its
    // first byte; null means the request was refused.
    void* p = LockMemory(offset, element.width, write);
    if (!p)
        return false;
    access(element.code, p);
    // Takes the same offset, width and write flag as the lock, so the two calls must be changed
    // together.
    UnlockMemory(offset, element.width, p, write);
    return true;
}

std::int32_t ZUNBufferStructure::GetInteger(const char16_t* name, std::int32_t defaultValue) {
    std::int32_t value = defaultValue;
    AccessMember(name, 0, [&](std::int32_t code, void* p) {
        // Keeps the low 32 bits of a wider element: 4294967301 reads as 5, and 4294967295 as -1.
        value = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(PointerLoadInteger(code, p))));
    });
    return value;
}

double ZUNBufferStructure::GetReal(const char16_t* name, double defaultValue) {
    double value = defaultValue;
    // Integer members come through here too; the element code tells PointerLoadReal how to read
    // the bytes.
    AccessMember(name, 0, [&](std::int32_t code, void* p) { value = PointerLoadReal(code, p); });
    return value;
}

void ZUNBufferStructure::SetInteger(const char16_t* name, std::int32_t value) {
    // The 1 asks for the bytes for writing. AccessMember's answer is dropped, so a caller is not
    // told when nothing was stored.
    AccessMember(name, 1, [&](std::int32_t code, void* p) { PointerStoreInteger(code, p, value); });
}

void ZUNBufferStructure::SetReal(const char16_t* name, double value) {
    AccessMember(name, 1, [&](std::int32_t code, void* p) { PointerStoreReal(code, p, value); });
}
