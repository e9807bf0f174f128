// The record of one script class: its kind and names, its bases, the cast table that
// places every class of the hierarchy inside an instance, its member variables with their
// types and naked offsets, its member functions and the destructors to run. The compiler
// builds it from class statements and completes it; images store and reload it. The
// lookups that overload resolution, conversions and construction ask of a class are here
// too (ZUNClassLookup.cpp).
#pragma once

#include "runtime/EObjArray.h"
#include "runtime/EWideString.h"
#include "script/runtime/program/ZUNPrototypeInfo.h"
#include "script/runtime/object/ZUNStrTagArray.h"
#include "script/runtime/program/ZUNTypeInfo.h"

#include <cstdint>
#include <vector>

// Bits of ZUNClassInfo::flags.
namespace ZUNClassFlag {
// Implemented by the host: no members are laid out; a script class embeds it as a member.
constexpr std::uint32_t Native = 0x80000000;
// Passing it by value draws no warning.
constexpr std::uint32_t Structure = 0x20000000;
// Its member variables are named constants.
constexpr std::uint32_t Enumeration = 0x10000000;
// Instances live in naked memory with a byte layout.
constexpr std::uint32_t Naked = 0x08000000;
} // namespace ZUNClassFlag

class ZUNClassInfo;

// Where class X's members, functions and naked bytes start inside an instance of the class
// that owns the entry. The first four words are also the cast words of the functions X
// defines.
struct ZUNCastEntry {
    // For a native X: the member variable that embeds it; otherwise 0.
    std::int32_t variableSlot = 0;
    std::int32_t variableBase = 0;
    // -1 for a native X and for the owning class's own entry.
    std::int32_t variableCount = -1;
    std::int32_t functionBase = 0;
    // X's access as a base.
    std::int32_t access = 0;
    // X's record; not owned.
    ZUNClassInfo* classInfo = nullptr;
    std::int32_t nakedOffset = 0;
};

// The four cast words a base's part gets while a class is built from its bases.
struct ZUNIndexRecord {
    std::int32_t variableSlot;
    std::int32_t variableBase;
    std::int32_t variableCount;
    std::int32_t functionBase;
};

// Access words of base records and cast entries.
constexpr std::int32_t ZUN_ACCESS_PUBLIC = 0;
constexpr std::int32_t ZUN_ACCESS_PROTECTED = 0x100;
constexpr std::int32_t ZUN_ACCESS_PRIVATE = 0x200;

struct ZUNClassBase {
    std::int32_t access = ZUN_ACCESS_PUBLIC;
    // Not owned.
    ZUNClassInfo* classInfo = nullptr;
};

// A class of the hierarchy by name. Entries are records of their own, so that a function's
// castEntry stays valid while the table grows.
struct ZUNCastTableEntry {
    EWideString className;
    ZUNCastEntry entry;
};

// One member function of a class.
class ZUNFunctionInfo : public ZUNPrototypeInfo {
public:
    ZUNFunctionInfo();
    // A function of the class from a parsed prototype.
    explicit ZUNFunctionInfo(const ZUNPrototypeInfo& prototype);
    explicit ZUNFunctionInfo(ZUNPrototypeInfo&& prototype);
    ZUNFunctionInfo(const ZUNFunctionInfo& other);
    ZUNFunctionInfo& operator=(const ZUNFunctionInfo& other);

    // Kind, cast words and code word as calls take them; the cast words of a class's own
    // function are its cast entry's, those of an inherited copy the base's index record.
    void SetEntry(std::int32_t kind, const ZUNIndexRecord& cast);
    ZUNIndexRecord GetCastWords() const;

    // The full name of the class whose declaration defined the function.
    EWideString definingClass;
    // That class's entry in the owning class's cast table; not owned.
    ZUNCastEntry* castEntry = nullptr;
    ZUNFunctionReference entryBlock = {};
};

class ZUNClassInfo : public QORObject {
public:
    ZUNClassInfo();
    ZUNClassInfo(const ZUNClassInfo& other);
    ~ZUNClassInfo() override;
    ZUNClassInfo& operator=(const ZUNClassInfo&) = delete;

    QOR_DECLARE_CLASS(ZUNClassInfo, QORObject)

    void CopyFrom(const ZUNClassInfo& other);
    bool IsEqual(const ZUNClassInfo& other) const;
    // The value type the class's name stands for (4 for "integer"), else 0.
    std::int32_t GetBuiltInTypeCode() const;

    bool IsNative() const { return flags & ZUNClassFlag::Native; }
    bool IsNaked() const { return flags & ZUNClassFlag::Naked; }

    // Adds a base (the class keeps the pointer, not the class). 0, or 1 when memory runs out.
    int AddBase(std::int32_t access, ZUNClassInfo* base);
    // Lays the class out again from its bases: cast table, inherited members, functions.
    void RebuildFromBases();
    void InheritFrom(ZUNClassInfo* base, bool derivingNative, const ZUNIndexRecord& index,
                     std::uint32_t access);
    // Inserts at the name's sorted place, before an equal name. 0, or 1 when memory runs
    // out.
    int AddCastEntry(const char16_t* className, const ZUNCastEntry& entry);
    // Ordinal binary search; null when absent.
    ZUNCastEntry* FindCastEntry(const char16_t* className) const;
    std::int32_t CountInheritedVariables() const;
    std::int32_t CountInheritedFunctions() const;
    // The class takes the type; answers the variable's index.
    int AddMemberVariable(const char16_t* memberName, ZUNTypeInfo* type);
    // The class takes the function; answers its index.
    int AddMemberFunction(ZUNFunctionInfo* function);
    // Enters a function declared in this class: an override replaces the inherited
    // virtual function it matches, anything else is appended. Null or a message.
    const char* RegisterFunction(const ZUNPrototypeInfo& prototype);
    // The same, taking the prototype's contents for the function it appends.
    const char* RegisterFunction(ZUNPrototypeInfo&& prototype);
    int CountVirtualFunctions(int first) const;
    ZUNFunctionInfo* FindMemberFunction(const ZUNPrototypeInfo& prototype) const;
    void BuildDestructorList();
    void AddDestructorsOf(ZUNClassInfo* of);
    // Gives every polymorphic part of a naked instance its leading 8-byte slot.
    void InsertVirtualTableSlots();
    void InsertNakedBytes(std::int32_t position, std::int32_t count);

    std::int32_t GetMemberCount() const {
        return static_cast<std::int32_t>(memberTypes.GetCount());
    }
    std::int32_t GetFunctionCount() const {
        return static_cast<std::int32_t>(memberFunctions.GetCount());
    }
    ZUNFunctionInfo* GetFunction(unsigned index) const { return memberFunctions.GetAt(index); }

    // Lookups (ZUNClassLookup.cpp). Candidate lists are plain arrays of the class's
    // ZUNFunctionInfo pointers, which the lookups append to and never empty.
    bool FindFunctionCandidates(EPtrArray* candidates, const char16_t* functionName,
                                const EPtrArray& arguments, int callFlags, bool ownOnly,
                                bool closeOnly) const;
    int CollectFunctions(EPtrArray* candidates, const char16_t* functionName,
                         const EPtrArray& arguments, int callFlags, int mode) const;
    bool FindUnaryOperator(EPtrArray* candidates, int code, const EPtrArray& arguments) const;
    bool FindSpecialOperator(EPtrArray* candidates, int code, const EPtrArray& arguments) const;
    bool FindBinaryOperator(EPtrArray* candidates, int code, const EPtrArray& arguments) const;
    bool FindAssignOperator(EPtrArray* candidates, int code, const EPtrArray& arguments,
                            bool closeOnly) const;
    bool FindCompareOperator(EPtrArray* candidates, int code, const EPtrArray& arguments) const;
    bool CanConvertTo(ZUNObject* target) const;
    bool HasMoveOperatorFrom(ZUNObject* object) const;
    bool HasMemberValue(ZUNObject* object) const;
    bool HasAbstractFunction() const;
    ZUNClassInfo* GetEnumerationBase() const;
    bool IsIntegerEnumeration() const;
    bool NeedsConstructor(bool skipOwn) const;
    bool NeedsDestructor(bool answerIfNotNaked) const;

    std::uint32_t flags = 0;
    EWideString name;
    EWideString fullName;
    EPlainObjArray<ZUNClassBase> bases;
    // Sorted by class name (code units).
    EPlainObjArray<ZUNCastTableEntry> castTable;
    ZUNTypeInfoArray memberTypes;
    ZUNStrTagObjectArray memberNames;
    std::vector<std::int32_t> memberOffsets;
    std::int32_t nakedSize = 0;
    std::int32_t objectSlots = 0;
    EObjArray<ZUNFunctionInfo> memberFunctions;
    ZUNStrTagObjectArray functionNames;
    // Points into memberFunctions.
    EPtrArray destructors;

private:
    // "operator " and the text; false at once for a code without one (null text).
    bool FindOperator(EPtrArray* candidates, const char16_t* text, const EPtrArray& arguments,
                      bool closeOnly) const;
    void ClearLayout();
    void CopyTables(const ZUNClassInfo& other);
    void InheritFunctions(ZUNClassInfo* base, const ZUNIndexRecord& index, std::uint32_t access);
    const char* OverrideAt(unsigned i, const ZUNPrototypeInfo& prototype, ZUNFunctionInfo* model);
    const char* RegisterFunctionFrom(const ZUNPrototypeInfo& prototype, ZUNPrototypeInfo* taken);
    ZUNFunctionInfo* MakeOwnFunction(ZUNFunctionInfo* function, const EWideString* ownName,
                                     const EWideString* qualified) const;
    const char16_t* DestructorNameOf(const ZUNClassInfo* of, EWideString* storage) const;
};

bool NeedsConstructorPrototype(ZUNObject* prototype);
bool NeedsDestructorPrototype(ZUNObject* prototype, bool answerIfNotNaked);
