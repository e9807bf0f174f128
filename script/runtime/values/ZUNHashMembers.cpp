// The Hash's script member functions, its native interface "ZUN_HASH_INTERFACE", its saved
// record and its dump.
#include "runtime/EWideString.h"
#include "script/runtime/object/ZUNContainerSupport.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/values/ZUNMemberDispatch.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include <iterator>
#include <string>

// A name's place here must equal its handler's place in kHandlers; a name moved alone would run
// another member's code. The closing null marks the end of the list.
const char16_t* const g_HashMemberNames[] = {
    u"GetLength", u"IsEmpty", u"GetTagName", u"FindTagIndex",      u"OrderIndex",
    u"Detach",    u"Remove",  u"RemoveAll",  u"SetDefaultElement", nullptr,
};
ZUNStrTagArray* g_HashMemberTable = nullptr;

namespace {

using Handler = const char* (*)(ZUNHash&, ZUNContextCore*, EPtrArray*);

// The view borrows the string's buffer, so it is usable only while that string lives unchanged. A
// null buffer reads as the empty tag.
std::u16string_view View(const EWideString& text) {
    return text.GetBuffer() ? std::u16string_view(text.GetBuffer(), text.GetLength())
                            : std::u16string_view();
}

EWideString WideText(std::u16string_view text) {
    return text.empty() ? EWideString(u"")
                        : EWideString(text.data(), static_cast<int>(text.size()));
}

// The one script argument, read as a tag.
const char* ReadTag(EPtrArray* arguments, EWideString* tag) {
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return ZUNContextCore::GetStringArgument(tag, arguments, 1, nullptr);
}

const char* GetLength(ZUNHash& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushNewInteger(context, self.GetCount());
}

// An index asks only whether the pair exists; a tag, whether it has a value.
const char* IsEmpty(ZUNHash& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // The argument may be a reference, so it is followed to the value before its type is tested; a
    // null here means there is nothing to index with.
    ZUNObject* subscript = ZUNReference::Follow(RawArgument(arguments, 1));
    if (!subscript)
        return ZUNMessage(ZUNMessageId::IndexMissing);
    bool empty = true;
    if (subscript->typeCode == typeInteger) {
        // A negative index wraps to a large unsigned one, so -1 becomes 4294967295 and is reported
        // as empty.
        const auto index = static_cast<std::uint32_t>(static_cast<ZUNInteger*>(subscript)->value);
        empty = index >= self.GetCount();
    } else if (subscript->typeCode == typeString) {
        // FindTag is used rather than a name subscript because asking must not insert the tag.
        const int index = self.FindTag(View(static_cast<ZUNString*>(subscript)->text));
        empty = index < 0 || !self.PairAt(static_cast<unsigned>(index))->value;
    } else {
        return ZUNMessage(ZUNMessageId::IndexNotIntegerOrString);
    }
    return PushNewInteger(context, empty ? ZUN_TRUE : ZUN_FALSE);
}

const char* GetTagName(ZUNHash& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t index = 0;
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&index, arguments, 1, 0))
        return error;
    auto* name = new ZUNString;
    // An index outside the Hash gives no pair, and the script then receives an empty string rather
    // than an error.
    if (ZUNHashPair* pair = self.PairAt(static_cast<unsigned>(index)); pair && name)
        name->text = WideText(pair->Tag());
    return context->PushResult(name);
}

// The index of a tag that has a value, else -1.
int IndexWithValue(ZUNHash& self, const EWideString& tag) {
    // FindTag alone would also report tags that were inserted by a subscript but never given a
    // value. The index is tested first, as PairAt may be asked only for a tag that was found.
    const int index = self.FindTag(View(tag));
    return index >= 0 && self.PairAt(static_cast<unsigned>(index))->value ? index : -1;
}

const char* FindTagIndex(ZUNHash& self, ZUNContextCore* context, EPtrArray* arguments) {
    EWideString tag;
    if (const char* error = ReadTag(arguments, &tag))
        return error;
    return PushNewInteger(context, IndexWithValue(self, tag));
}

const char* OrderIndex(ZUNHash& self, ZUNContextCore* context, EPtrArray* arguments) {
    EWideString tag;
    if (const char* error = ReadTag(arguments, &tag))
        return error;
    ZUNHashPair* pair = nullptr;
    // Search answers an index whether or not the tag is present, and the pair it finds is ignored;
    // FindTagIndex is the one that answers -1 for an absent tag.
    return PushPooledInteger(context, self.pairs.Search(View(tag), &pair));
}

// The pair goes; its value is handed to the caller, not released.
const char* Detach(ZUNHash& self, ZUNContextCore* context, EPtrArray* arguments) {
    EWideString tag;
    if (const char* error = ReadTag(arguments, &tag))
        return error;
    const int index = self.FindTag(View(tag));
    ZUNObject* value = nullptr;
    if (index >= 0) {
        ZUNHashLoosePair pair = self.TakePairAt(static_cast<unsigned>(index));
        value = pair->value;
        pair->value = nullptr;
    }
    // An absent tag and a tag without a value look alike to the script: both push a Reference from
    // the pool instead of a value.
    return context->PushResult(value ? context->Hold(value)
                                     : ZUNHeld<>(ZUNReferencePool::Allocate(context)));
}

const char* Remove(ZUNHash& self, ZUNContextCore* context, EPtrArray* arguments) {
    EWideString tag;
    if (const char* error = ReadTag(arguments, &tag))
        return error;
    self.RemoveTag(context, View(tag));
    return PushPooledInteger(context, 0);
}

const char* RemoveAll(ZUNHash& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    self.RemoveAllElements(context);
    return PushPooledInteger(context, 0);
}

const char* SetDefaultElement(ZUNHash& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    // A null prototype is accepted and leaves the Hash without a default element, so its values
    // are no longer typed.
    ZUNObject* prototype = ZUNReference::Follow(RawArgument(arguments, 1));
    ZUNObject* clone = CloneObject(prototype);
    // The clone is made before the old default is touched, so a failure here changes nothing.
    if (prototype && !clone)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    // The field is swapped by hand because SetDefaultElement would delete the old object, whereas
    // here it goes to the context.
    ZUNObject* old = self.defaultElement;
    self.defaultElement = clone;
    context->ReleaseObject(old);
    return PushPooledInteger(context, 0);
}

constexpr Handler kHandlers[] = {
    &GetLength, &IsEmpty, &GetTagName, &FindTagIndex,      &OrderIndex,
    &Detach,    &Remove,  &RemoveAll,  &SetDefaultElement,
};
// Nine handlers plus the closing null make the ten entries of the name list; adding to one list
// alone stops the build.
static_assert(std::size(kHandlers) + 1 == std::size(g_HashMemberNames),
              "one handler per member name");

ZUNHash& OwnerOf(ZUN_HASH_INTERFACE* table) {
    return *static_cast<ZUNHash*>(GetValueInterfaceOwner(table));
}

std::u16string_view TagText(const char16_t* tag) {
    return tag ? std::u16string_view(tag) : std::u16string_view();
}

std::int32_t InterfaceGetLength(ZUN_HASH_INTERFACE* table) {
    return static_cast<std::int32_t>(OwnerOf(table).GetCount());
}

// A plain lookup: it neither inserts an absent tag nor clones the default element into a tag
// without a value, as GetElementAt would.
ZUN_OBJECT* InterfaceGetElementByTag(ZUN_HASH_INTERFACE* table, const char16_t* tag) {
    ZUNHash& self = OwnerOf(table);
    const int index = self.FindTag(TagText(tag));
    return index < 0 ? nullptr : GetObjectTable(self.PairAt(static_cast<unsigned>(index))->value);
}

ZUN_OBJECT* InterfaceGetTagName(ZUN_HASH_INTERFACE* table, std::int32_t index) {
    ZUNHashPair* pair = OwnerOf(table).PairAt(static_cast<unsigned>(index));
    // The string is made only when the pair exists, so one null test covers both a bad index and a
    // failed allocation.
    ZUNHeld<ZUNString> name = Own(pair ? new ZUNString : nullptr);
    if (!name)
        return nullptr;
    name->text = WideText(pair->Tag());
    ZUN_OBJECT* answer = GetObjectTable(name.get());
    if (answer)
        name.release(); // the caller holds it through its table
    return answer;
}

void InterfaceRemove(ZUN_HASH_INTERFACE* table, const char16_t* tag) {
    ZUNHash& self = OwnerOf(table);
    const int index = self.FindTag(TagText(tag));
    // No context is available here, so the pair is dropped at the end of the statement instead of
    // its value going back through ReleaseObject.
    if (index >= 0)
        self.TakePairAt(static_cast<unsigned>(index));
}

void InterfaceRemoveAll(ZUN_HASH_INTERFACE* table) {
    ZUNHash& self = OwnerOf(table);
    while (self.GetCount())
        self.TakePairAt(self.GetCount() - 1);
}

void InterfaceSetDefaultElement(ZUN_HASH_INTERFACE* table, ZUN_OBJECT* object) {
    // The Hash takes the object itself and deletes it later, unlike the script member, which
    // stores a clone.
    OwnerOf(table).SetDefaultElement(GetTableOwner(object));
}

} // namespace

const char* ZUNHash::QueryMemberFunction(ZUNContextCore*, int* function, const char16_t* name) {
    return QueryMember(g_HashMemberTable, function, name,
                       ZUNMessage(ZUNMessageId::UnknownFunction));
}

const char* ZUNHash::CallMemberFunction(ZUNContextCore* context, int function,
                                        EPtrArray* arguments) {
    return CallMember(g_HashMemberTable, kHandlers, *this, context, function, arguments,
                      ZUNMessage(ZUNMessageId::InvalidFunctionCalled));
}

void* ZUNHash::GetInterface(const char16_t* name) {
    if (WideStringCompare(name, u"ZUN_HASH_INTERFACE") != 0)
        return ZUNObject::GetInterface(name);
    // The native functions receive only the table, and OwnerOf gets back to the Hash through this
    // field. The table is part of the Hash, so the pointer returned is usable only while the Hash
    // lives.
    hashInterface.owner = this;
    hashInterface.table = {&InterfaceGetLength,  &InterfaceGetElementByTag,
                           &InterfaceGetTagName, &InterfaceRemove,
                           &InterfaceRemoveAll,  &InterfaceSetDefaultElement};
    return &hashInterface.table;
}

namespace {

// The length word of a missing pair record; nothing follows it.
constexpr std::uint32_t kMissingPair = 0xFFFFFFFFu;

// A pair record is the tag's length in units, the units without a terminator, then the value. The
// tag "ab" gives the word 2 followed by 4 bytes; an empty tag gives the word 0 and goes straight
// on to the value.
const char* SavePair(QORFileObject* file, ZUNContextCore* context, const ZUNHashPair& pair) {
    const std::u16string_view tag = pair.Tag();
    const auto bytes = static_cast<unsigned>(tag.size() * sizeof(char16_t));
    if (!WriteWord32(file, static_cast<std::uint32_t>(tag.size())) ||
        (bytes && file->Write(tag.data(), bytes) != bytes))
        return ZUNMessage(ZUNMessageId::ObjectSaveFailed);
    return context->WriteObject(file, pair.value);
}

// Reads one pair record into the Hash; a missing record adds nothing. A tag the record
// repeats keeps the later value.
const char* LoadPair(QORFileObject* file, ZUNContextCore* context, ZUNHash& hash) {
    const char* failed = ZUNMessage(ZUNMessageId::HashLoadFailed);
    std::uint32_t length = 0;
    if (!ReadWord32(file, &length))
        return failed;
    if (length == kMissingPair)
        return nullptr;
    // The check comes before the string is made, so that it is sized only by a length the record
    // can hold.
    if (!RecordHolds(file, length, sizeof(char16_t)))
        return failed;
    std::u16string tag(length, u'\0');
    const auto bytes = static_cast<unsigned>(length * sizeof(char16_t));
    if (bytes && file->Read(tag.data(), bytes) != bytes)
        return failed;
    ZUNObject* value = nullptr;
    if (const char* error = context->ReadObject(file, &value))
        return error;
    ZUNHeld<> held = Own(value);
    const int index = hash.AddTag(tag);
    if (index < 0)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    // SetElementAt deletes the value an earlier record left under the same tag, which is how the
    // later one wins.
    hash.SetElementAt(index, held.release());
    return nullptr;
}

} // namespace

const char* ZUNHash::Save(QORFileObject* file, ZUNContextCore* context) {
    // The count comes first, then the pairs in tag order, then the default element; Load depends
    // on the same sequence.
    if (!WriteWord32(file, GetCount()))
        return ZUNMessage(ZUNMessageId::ObjectSaveFailed);
    const char* error = nullptr;
    pairs.ForEach([&](unsigned, ZUNHashPair* pair) {
        error = SavePair(file, context, *pair);
        return !error;
    });
    return error ? error : context->WriteObject(file, defaultElement);
}

// Each pair record takes at least its length word, so a count beyond what the record holds
// is refused before anything is made. A failure keeps what was read.
const char* ZUNHash::Load(QORFileObject* file, ZUNContextCore* context) {
    std::uint32_t count = 0;
    if (!ReadWord32(file, &count) || !RecordHolds(file, count, sizeof(std::uint32_t)))
        return ZUNMessage(ZUNMessageId::HashLoadFailed);
    // The cached pointer goes first, since it may point at one of the pairs about to be deleted.
    cachedPair_ = nullptr;
    pairs.DeleteAll();
    for (std::uint32_t i = 0; i < count; ++i)
        if (const char* error = LoadPair(file, context, *this))
            return error;
    ZUNObject* prototype = nullptr;
    if (const char* error = context->ReadObject(file, &prototype))
        return error;
    // The old default element stays until the pairs and the new one have been read, so a failure
    // before this line keeps it.
    SetDefaultElement(prototype);
    return nullptr;
}

const char* ZUNHash::DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) {
    WriteDumpText(out, DumpCountLine(GetCount()));
    const char* error = nullptr;
    pairs.ForEach([&](unsigned index, ZUNHashPair* pair) {
        const std::u16string_view units = pair->Tag();
        const EString tag(units.empty() ? u"" : units.data(), static_cast<int>(units.size()));
        // The line break goes before a pair rather than after it, so index 0 gets none and nothing
        // trails the last pair.
        WriteDumpText(out, std::string(index ? "\r\n" : "") + DumpIndex(depth, index) + " \"" +
                               (tag.GetBuffer() ? tag.GetBuffer() : "") + "\" : ");
        if (!pair->value) {
            WriteDumpText(out, "<nothing>");
            return true;
        }
        error = DumpTypedObject(out, pair->value, depth, context);
        return !error;
    });
    return error;
}
