/*
 * Implements a map from text tags to owned value objects on top of a tree that keeps its pairs in
 * tag order. Access runs in two steps: a tag or subscript is first turned into an index, and the
 * index then leads to the pair, with a one-entry cache saving the second search. Indices hold only
 * until the next insertion or removal, and code that removes pairs must clear the cache before a
 * stale pointer can be read. Whole-Hash assignment either clears and merges copies or, when a
 * default element types the values, walks both Hashes in step.
 */
#include "script/runtime/values/ZUNHash.h"

#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include <climits>
#include <new>

namespace {

// A null tag counts as the empty tag, which is a valid key.
std::u16string_view TagText(const char16_t* tag) {
    return tag ? std::u16string_view(tag) : std::u16string_view();
}

} // namespace

ZUNHash::ZUNHash() {
    typeCode = typeHash;
}

ZUNHash::~ZUNHash() {
    SetDefaultElement(nullptr);
    cachedPair_ = nullptr;
    pairs.DeleteAll();
}

const char16_t* ZUNHash::GetTypeName() const {
    return u"Hash";
}

ZUNObject* ZUNHash::Duplicate() {
    ZUNHeld<ZUNHash> copy = Own(new ZUNHash);
    if (!copy)
        return nullptr;
    ZUNHeld<> prototype = Own(CloneObject(defaultElement));
    // A null clone is a failure only when the default element is of a kind that should have
    // produced a copy; on either failure the held copy is freed on return.
    if (copy->MergeFrom(*this) ||
        (defaultElement && !prototype && !CopiesAsNothing(defaultElement)))
        return nullptr;
    copy->SetDefaultElement(prototype.release());
    return copy.release();
}

const char* ZUNHash::Move(ZUNContextCore* context, ZUNObject* source) {
    return context->ApplyToReached(source, ZUNMessage(ZUNMessageId::NoSourceObject),
                                   [&](ZUNObject* reached) -> const char* {
                                       ZUNHash* from = DynamicCastToHash(reached);
                                       if (!from)
                                           return ZUNMessage(ZUNMessageId::HashAssignment);
                                       // Self-assignment must end here, because the clearing below
                                       // would destroy the very pairs to be copied.
                                       if (from == this)
                                           return nullptr;
                                       if (defaultElement)
                                           return AssignFrom(context, *from);
                                       cachedPair_ = nullptr;
                                       pairs.DeleteAll();
                                       return MergeFrom(*from);
                                   });
}

const char* ZUNHash::UnaryOperate(ZUNContextCore*, int) {
    return ZUNMessage(ZUNMessageId::UndefinedHashUnary);
}

const char* ZUNHash::Operate(ZUNContextCore* context, int code, ZUNObject* operand) {
    return context->ApplyToReached(operand, ZUNMessage(ZUNMessageId::NoSourceObject),
                                   [&](ZUNObject* reached) -> const char* {
                                       ZUNHash* other = DynamicCastToHash(reached);
                                       if (!other || code != binaryAdd)
                                           return ZUNMessage(ZUNMessageId::HashOperation);
                                       return MergeFrom(*other);
                                   });
}

const char* ZUNHash::Compare(ZUNContextCore*, int*, int, ZUNObject*) {
    return ZUNMessage(ZUNMessageId::UndefinedHashCompare);
}

ZUNHashPair* ZUNHash::PairAt(unsigned index) const {
    if (cachedPair_ && cachedIndex_ == index)
        return const_cast<ZUNHashPair*>(cachedPair_);
    ZUNHashPair* pair = pairs.GetAt(index);
    if (pair) {
        cachedPair_ = pair;
        cachedIndex_ = index;
    }
    return pair;
}

int ZUNHash::FindTag(std::u16string_view tag) const {
    ZUNHashPair* pair = nullptr;
    // Search gives an index for an absent tag too, so the pair, not the index, tells whether the
    // tag was found.
    const unsigned index = pairs.Search(tag, &pair);
    return pair ? static_cast<int>(index) : -1;
}

int ZUNHash::AddTag(std::u16string_view tag) {
    ZUNHashPair* pair = nullptr;
    const int index = pairs.FindOrInsert(tag, &pair);
    if (index < 0)
        return -1;
    // Pointing the cache at this pair also replaces an entry whose index the insertion may have
    // shifted, and makes a following PairAt a cache hit.
    cachedPair_ = pair;
    cachedIndex_ = static_cast<unsigned>(index);
    return index;
}

ZUNHashLoosePair ZUNHash::TakePairAt(unsigned index) {
    cachedPair_ = nullptr;
    return pairs.RemoveAt(index);
}

ZUNHashPair* ZUNHash::PairForTag(const char16_t* tag) {
    const int index = AddTag(TagText(tag));
    return index < 0 ? nullptr : PairAt(static_cast<unsigned>(index));
}

void ZUNHash::ReplaceValue(ZUNHashPair* pair, ZUNObject* value) {
    // Storing the same object again must not delete it.
    if (pair->value == value)
        return;
    delete pair->value;
    pair->value = value;
}

const char* ZUNHash::GetElementIndexByName(int* index, const char16_t* name) {
    const int at = AddTag(TagText(name));
    if (at < 0)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    *index = at;
    return nullptr;
}

const char* ZUNHash::GetElementIndex(int* index, int subscript) {
    // The unsigned cast lets one test reject both ends: -1 becomes 4294967295, which is past the
    // count.
    if (static_cast<unsigned>(subscript) >= GetCount())
        return ZUNMessage(ZUNMessageId::HashIndexRange);
    *index = subscript;
    return nullptr;
}

ZUNObject* ZUNHash::GetElementAt(int index) {
    ZUNHashPair* pair = PairAt(static_cast<unsigned>(index));
    if (!pair)
        return nullptr;
    // Values are made on first access, so a tag inserted by a name subscript stays without one
    // until it is read or set; with no default element the answer is null.
    if (!pair->value && defaultElement)
        pair->value = CloneObject(defaultElement);
    return pair->value;
}

ZUNObject* ZUNHash::SetElementAt(int index, ZUNObject* object) {
    ZUNHashPair* pair = PairAt(static_cast<unsigned>(index));
    if (!pair)
        return nullptr;
    ReplaceValue(pair, object);
    return object;
}

const char* ZUNHash::SizeOf(std::int64_t* out) {
    *out = GetCount();
    return nullptr;
}

void ZUNHash::RelinkChildren() {
    pairs.ForEach([this](unsigned index, ZUNHashPair* pair) {
        if (ZUNObject* value = pair->value) {
            value->parent = this;
            value->indexInParent = static_cast<std::int32_t>(index);
            value->RelinkChildren();
        }
        return true;
    });
}

void ZUNHash::ReleaseAllReference(ZUNContextCore* context) {
    pairs.ForEach([context](unsigned, ZUNHashPair* pair) {
        if (pair->value)
            pair->value->ReleaseAllReference(context);
        return true;
    });
    ZUNObject::ReleaseAllReference(context);
}

const char* ZUNHash::CommitAllReference(ZUNContextCore* context) {
    const char* error = nullptr;
    pairs.ForEach([&](unsigned, ZUNHashPair* pair) {
        if (pair->value)
            error = pair->value->CommitAllReference(context);
        // Returning false ends the walk, so the first error is kept and later values stay
        // uncommitted.
        return !error;
    });
    return error;
}

void ZUNHash::ClearContents(ZUNContextCore* context) {
    RemoveAllElements(context);
}

const char* ZUNHash::MergeFrom(const ZUNHash& source) {
    const char* error = nullptr;
    source.pairs.ForEach([&](unsigned, ZUNHashPair* from) {
        if (!from->value)
            return true;
        ZUNObject* copy = nullptr;
        const bool copied = CopyElement(from->value, &copy);
        // The copy is held before the tag is added, so it is freed if the insertion fails.
        ZUNHeld<> held = Own(copy);
        const int index = copied ? AddTag(from->Tag()) : -1;
        if (index < 0) {
            error = ZUNMessage(ZUNMessageId::OutOfMemory);
            return false;
        }
        ReplaceValue(PairAt(static_cast<unsigned>(index)), held.release());
        return true;
    });
    return error;
}

// Walks the source in tag order while j marks the place reached here, reusing pairs whose tags
// match. With a, c, d here and b, c in the source, d is cut first to bring the count down to two;
// a sorts before b and goes; b is inserted at 0 ahead of c; then c matches at 1 and is assigned in
// place. The loop at the end removes what lies past the source's last tag, as would happen to c
// with a, b as the source.
const char* ZUNHash::AssignFrom(ZUNContextCore* context, const ZUNHash& source) {
    if (&source == this)
        return nullptr;
    while (GetCount() > source.GetCount())
        TakePairAt(GetCount() - 1);
    unsigned j = 0;
    const char* error = nullptr;
    source.pairs.ForEach([&](unsigned, ZUNHashPair* from) {
        ZUNHashPair* here = PairAt(j);
        for (; here && here->Tag() < from->Tag(); here = PairAt(j))
            TakePairAt(j);
        if (!here || here->Tag() != from->Tag()) {
            const int at = AddTag(from->Tag());
            if (at < 0) {
                error = ZUNMessage(ZUNMessageId::OutOfMemory);
                return false;
            }
            here = PairAt(static_cast<unsigned>(at));
        }
        // A source tag without a value keeps its tag here, but any old value under it is deleted.
        if (from->value)
            error = AssignElementValue(context, &here->value, from->value, defaultElement);
        else
            ReplaceValue(here, nullptr);
        ++j;
        return !error;
    });
    if (error)
        return error;
    while (GetCount() > j)
        TakePairAt(GetCount() - 1);
    return nullptr;
}

void ZUNHash::RemoveTag(ZUNContextCore* context, std::u16string_view tag) {
    const int index = FindTag(tag);
    if (index < 0)
        return;
    ZUNObject* value = nullptr;
    {
        ZUNHashLoosePair pair = TakePairAt(static_cast<unsigned>(index));
        value = pair->value;
        // The slot is emptied so that the pair, which ends with this block, no longer holds the
        // value; the context gets it only after the tag is out of the tree.
        pair->value = nullptr;
    }
    context->ReleaseObject(value);
}

void ZUNHash::RemoveAllElements(ZUNContextCore* context) {
    pairs.ForEach([context](unsigned, ZUNHashPair* pair) {
        ZUNObject* value = pair->value;
        // The slot is emptied before its value is let go, so DeleteAll below finds pairs without
        // values.
        pair->value = nullptr;
        // Without a context there is no pool to give the value back to.
        if (context)
            context->ReleaseObject(value);
        else if (value) {
            value->ReleaseAllReference(nullptr);
            delete value;
        }
        return true;
    });
    cachedPair_ = nullptr;
    pairs.DeleteAll();
}

const char* ZUNHash::SetIntegerAt(const char16_t* tag, std::int32_t value) {
    ZUNHashPair* pair = PairForTag(tag);
    if (!pair)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    // An existing Integer is written in place, so the object under the tag stays the same one; a
    // value of another type is deleted and replaced.
    if (pair->value && pair->value->typeCode == typeInteger) {
        static_cast<ZUNInteger*>(pair->value)->Store(value);
        return nullptr;
    }
    auto* integer = new ZUNInteger(value);
    if (!integer)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    ReplaceValue(pair, integer);
    return nullptr;
}

const char* ZUNHash::SetStringAt(const char16_t* tag, const char16_t* text) {
    ZUNHashPair* pair = PairForTag(tag);
    if (!pair)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    if (pair->value && pair->value->typeCode == typeString) {
        ZUNSourceStream& stream = static_cast<ZUNString*>(pair->value)->text;
        stream = text ? text : u"";
        // The String's text is also a read stream, so new text starts again from its beginning.
        stream.SetPosition(0);
        return nullptr;
    }
    auto* string = new ZUNString(text ? text : u"");
    if (!string)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    ReplaceValue(pair, string);
    return nullptr;
}

void ZUNHash::SetDefaultElement(ZUNObject* object) {
    if (object == defaultElement)
        return;
    delete defaultElement;
    defaultElement = object;
}

ZUNHash* DynamicCastToHash(ZUNObject* object) {
    return DynamicCastObject<ZUNHash>(object, "ZUNHash");
}
