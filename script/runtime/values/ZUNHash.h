// The script's associative array: text tags, each with a value object or none, in tag
// order. A tag's index is its place in that order, so a new tag moves the indices after
// it. A default element types the values as an Array's does; there is no limit.
#pragma once

#include "script/runtime/values/ZUNHashPairTree.h"
#include "script/runtime/object/ZUNObject.h"
#include "script/runtime/object/ZUNObjectInterface.h"

class ZUNStrTagArray;

class ZUNHash : public ZUNObject {
public:
    ZUNHash();
    // Deletes the default element, then every pair, last first.
    ~ZUNHash() override;

    QOR_DECLARE_CLASS(ZUNHash, ZUNObject)

    const char16_t* GetTypeName() const override;
    ZUNObject* Duplicate() override;
    const char* Move(ZUNContextCore* context, ZUNObject* source) override;
    const char* UnaryOperate(ZUNContextCore* context, int code) override;
    // Add merges the operand Hash in.
    const char* Operate(ZUNContextCore* context, int code, ZUNObject* operand) override;
    const char* Compare(ZUNContextCore* context, int* result, int code,
                        ZUNObject* operand) override;
    // A tag not present is inserted first, without a value.
    const char* GetElementIndexByName(int* index, const char16_t* name) override;
    const char* GetElementIndex(int* index, int subscript) override;
    // A pair without a value takes a clone of the default element.
    ZUNObject* GetElementAt(int index) override;
    ZUNObject* SetElementAt(int index, ZUNObject* object) override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    const char* SizeOf(std::int64_t* out) override;
    void RelinkChildren() override;
    void ReleaseAllReference(ZUNContextCore* context) override;
    const char* CommitAllReference(ZUNContextCore* context) override;
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;
    void ClearContents(ZUNContextCore* context) override;
    void* GetInterface(const char16_t* name) override;

    unsigned GetCount() const { return pairs.GetCount(); }
    // The pair at the index, through the one-entry cache; null at or past the count.
    ZUNHashPair* PairAt(unsigned index) const;
    // The tag's index, or -1.
    int FindTag(std::u16string_view tag) const;
    // The tag's index, inserted without a value when absent; -1 when memory runs out.
    int AddTag(std::u16string_view tag);
    // Takes the pair at the index out; the caller owns it.
    ZUNHashLoosePair TakePairAt(unsigned index);
    // Copies of the source's values under their tags (a reference becomes a new reference
    // to the same target); tags without a value are passed over.
    const char* MergeFrom(const ZUNHash& source);
    // Typed assignment: afterwards the Hash holds exactly the source's tags. A failure
    // keeps what was done.
    const char* AssignFrom(ZUNContextCore* context, const ZUNHash& source);
    // The tag's value goes to the context and the pair goes; an absent tag changes nothing.
    void RemoveTag(ZUNContextCore* context, std::u16string_view tag);
    void RemoveAllElements(ZUNContextCore* context);
    // Stored through the tag's Integer's mask, else a new Integer replaces the value.
    const char* SetIntegerAt(const char16_t* tag, std::int32_t value);
    // Assigned to the tag's String, else a new String replaces the value.
    const char* SetStringAt(const char16_t* tag, const char16_t* text);
    void SetDefaultElement(ZUNObject* object);

    ZUNHashPairTree pairs;
    ZUNObject* defaultElement = nullptr;
    // "ZUN_HASH_INTERFACE", filled on first request.
    ZUNValueInterfaceBlock<ZUN_HASH_INTERFACE> hashInterface = {};

private:
    // The pair a name subscript found, for the GetElementAt that follows it; cleared by
    // every insertion and removal, which move the pairs.
    mutable const ZUNHashPair* cachedPair_ = nullptr;
    mutable unsigned cachedIndex_ = 0;
    // The tag's value slot, the tag inserted when absent; null when memory runs out.
    ZUNHashPair* PairForTag(const char16_t* tag);
    // Replaces the pair's value, deleting the old one.
    static void ReplaceValue(ZUNHashPair* pair, ZUNObject* value);
};

// The script names of the member functions, in handler order.
extern const char16_t* const g_HashMemberNames[];
extern ZUNStrTagArray* g_HashMemberTable;

// The object seen as a Hash, else null.
ZUNHash* DynamicCastToHash(ZUNObject* object);
