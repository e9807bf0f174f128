// Linking a compiled module into an image. Everything that can fail is decided on scratch
// copies (the module's code, the new positions, the variable copies, the words to patch
// in the target's own code) before the target changes, so that a failed link leaves the target as
// it was; the class infos copied in for the module are the one change made early, and they are
// taken out again on failure.
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/program/ZUNInstructionSet.h"

#include "script/runtime/values/ZUNString.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>

namespace {

// The Head and Tail pieces go around a name in Compose. The messages without such a pair are
// returned as they stand, so those pointers stay valid for the whole run, unlike a composed one.
constexpr char kClassMismatchHead[] = "クラス情報 '";
constexpr char kClassMismatchTail[] = "' が一致しません。";
constexpr char kInvalidVariable[] = "不正な大域変数を発見しました。";
constexpr char kVariableTwiceHead[] = "変数 '";
// Shared by variables and functions: PrepareVariables and PrepareFunctions put their own head
// before it.
constexpr char kDefinedTwiceTail[] = "' が異なるモジュールで二重に定義されています。";
constexpr char kNakedSizeMismatch[] =
    "naked データ領域のサイズが一致しないのでオーバーライドできません";
constexpr char kInternalError[] = "内部エラーが発生しました。";
constexpr char kFunctionTwiceHead[] = "関数 '";
constexpr char kBadFunctionAddressTail[] = " : 不正な関数アドレスが指定されています。";
constexpr char kBadCodeAddress[] = "不正な関数ポインタがあります";
constexpr char kBadVariablePosition[] = "不正な変数ポインタがあります";
constexpr char kBadVariableReference[] = "不正な変数参照があります";
constexpr char kBadClassReference[] = "不正なクラス情報参照があります";
constexpr char kBadNameReference[] = "不正な名前参照ポインタがあります";

constexpr std::uint64_t kNakedAlignment = 16;
constexpr std::uint64_t kWordSize = 4;

// Rounds up to the next multiple of 16: 20 gives 32, 32 stays 32 and 0 stays 0. The sum is done in
// 64 bits, so a size near the 32-bit limit does not wrap.
std::uint64_t RoundUpNaked(std::uint64_t size) {
    return (size + kNakedAlignment - 1) / kNakedAlignment * kNakedAlignment;
}

// Reads four bytes, lowest first, at any alignment: 78 56 34 12 gives 0x12345678. The bounds are
// not checked here, so callers must have passed the position through Locate. Each byte is widened
// before its shift, because a plain byte would be shifted as a signed int.
std::uint32_t ReadWord(const std::vector<std::uint8_t>& code, std::uint32_t at) {
    return std::uint32_t(code[at]) | std::uint32_t(code[at + 1]) << 8 |
           std::uint32_t(code[at + 2]) << 16 | std::uint32_t(code[at + 3]) << 24;
}

// The counterpart of ReadWord, with the same byte order. It takes a raw pointer because it serves
// both the scratch copy of the module's code and, at the commit, the target's own buffer.
void WriteWord(std::uint8_t* code, std::uint32_t at, std::uint32_t word) {
    for (unsigned i = 0; i < kWordSize; ++i)
        code[at + i] = std::uint8_t(word >> (8 * i));
}

// A negative size counts as zero, so the unsigned arithmetic of the callers never starts from a
// huge number.
std::uint32_t SizeOfBuffer(const ZUNBuffer& buffer) {
    return std::uint32_t(std::max(buffer.size, 0));
}

const char16_t* NameOf(const ZUNGlobal& space, unsigned i) {
    return space.variableNames.GetName(i);
}

// One template space's merge, decided before the target's space changes.
struct VariableMerge {
    // Target index of each module variable once merged.
    std::vector<std::uint32_t> targetIndex;
    // Copies that replace target variables (index) or are appended (after the last).
    std::vector<std::pair<std::uint32_t, std::unique_ptr<ZUNObject>>> replaced;
    // The entry at place k becomes target variable base + k, so Commit must add these in exactly
    // this order.
    std::vector<std::pair<std::u16string, std::unique_ptr<ZUNObject>>> appended;
    // The target's variable count before the merge. Without linkOverride it is also the amount
    // added to each variable index in the module's code.
    std::uint32_t base = 0;
};

// The module's native or naked names against the target's table.
struct NameMerge {
    // Indexed by the module's name index; the value is the index that name has in the target after
    // the merge.
    std::vector<std::uint32_t> targetIndex;
    // Names the target lacks, each once. The pointers lead into the module's own table (or to an
    // empty literal), so the module must stay as it is until the commit has copied them.
    std::vector<const char16_t*> appended;
};

// Carries one link from start to end. The members below codeBase_ are scratch results that the
// checking steps fill and Commit spends. They are filled by appending and never reset, so an
// object is good for a single Run.
class ImageLinker {
public:
    ImageLinker(ZUNExecutionImage& target, ZUNExecutionImage& module, std::uint32_t options)
        : target_(target), module_(module), options_(options) {}

    const char* Run();

private:
    // The options are bits of one mask and can be combined, so each is tested on its own.
    bool Has(ZUNLinkOption option) const { return (options_ & option) != 0; }
    const char* Compose(const char* head, const char16_t* name, const char* tail);

    const char* CheckClasses();
    const char* MapClasses();
    void RollBackClasses();
    const char* PrepareVariables(ZUNGlobal& into, ZUNGlobal& from, VariableMerge& merge);
    const char* CheckNakedSizes();
    const char* PrepareFunctions();
    const char* BuildCode();
    const char* Relocate();

    // Checks the word at module position p and answers its target position.
    bool Locate(std::uint32_t p) const;
    // A word of the merged code to write at the commit; the message when it lies outside.
    const char* Patch(std::uint64_t at, std::uint32_t word, const char* message);
    const char* AddToPositions(const ZUNPositionList& from, ZUNPositionList& into,
                               std::uint32_t add, const char* message);
    const char* RelocateVariables(const ZUNPositionList& from, ZUNPositionList& into,
                                  const ZUNGlobal& templates, const VariableMerge& merge);
    const char* RelocateClasses();
    void PrepareNames(const ZUNStrTagObjectArray& into, const ZUNStrTagObjectArray& from,
                      NameMerge& merge);
    const char* RelocateNames(const ZUNPositionList& from, ZUNPositionList& into,
                              const NameMerge& merge);
    const char* CheckNamedPositions();
    const char* PatchReferences(const std::u16string& name);
    const char* FillFunctionReferences();
    const char* PatchStrings(std::span<const std::uint32_t> positions, std::uint32_t base,
                             std::uint32_t index);
    const char* FillConstantStrings();
    const ZUNFunctionRecord* RecordAfterMerge(const std::u16string& name) const;

    void Commit();
    void CommitVariables(ZUNGlobal& into, VariableMerge& merge);
    void CommitNakedData();
    void CommitFunctions();
    static void AppendPositions(ZUNPositionMap& into, const ZUNPositionMap& from,
                                std::uint32_t base);
    void CommitConstantStrings();

    ZUNExecutionImage& target_;
    ZUNExecutionImage& module_;
    std::uint32_t options_;
    // The target's code size before the link, which is where the module's first byte lands. A
    // module position p becomes codeBase_ + p.
    std::uint32_t codeBase_ = 0;
    // Classes at this index and above were copied in by this link; RollBackClasses cuts back to
    // it.
    std::uint32_t oldClassCount_ = 0;
    // Module class index to target class index, used to rewrite the class operands.
    std::vector<std::uint32_t> classMap_;
    // Padded sizes of the target's global, constant and shared naked data, in that order. The same
    // order is used for nakedPositions_ and the local buffer arrays, so the three must be kept in
    // step.
    std::array<std::uint32_t, 3> nakedBases_{};
    VariableMerge globals_;
    VariableMerge data_;
    // The module's functions that will be entered, with their addresses already moved by
    // codeBase_.
    std::map<std::u16string, ZUNFunctionRecord> functions_;
    // The module's code, relocated in place.
    std::vector<std::uint8_t> code_;
    // Size of the merged code without padding; the limit for function addresses and patches.
    std::uint32_t totalSize_ = 0;
    // Position in the merged code and the word to store there. They wait for the commit because
    // many lie in the target's own code, which must not change while the link can still fail.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> patches_;
    // Module positions already moved by codeBase_, ready to be appended to the target's lists as
    // they are.
    ZUNPositionList codeAddresses_, globalPositions_, dataPositions_, classPositions_;
    std::array<ZUNPositionList, 3> nakedPositions_;
    NameMerge nativeNames_, nakedNames_;
    ZUNPositionList nativePositions_, nakedNamePositions_;
};

// Builds the text in the target's linkMessage and returns a pointer into it. The pointer holds
// only until that string changes, for instance when the next message is composed for the same
// target.
const char* ImageLinker::Compose(const char* head, const char16_t* name, const char* tail) {
    target_.linkMessage = head;
    target_.linkMessage += EString(name ? name : u"");
    target_.linkMessage += tail;
    return target_.linkMessage.GetBuffer();
}

// Null means success. The order matters: PrepareFunctions needs the totalSize_ set by BuildCode,
// Relocate needs the variable, naked, function and class results, and classes are copied in as
// late as possible so that the earlier failures have nothing to undo.
const char* ImageLinker::Run() {
    codeBase_ = target_.codeSize;
    if (const char* message = CheckClasses())
        return message;
    if (const char* message =
            PrepareVariables(target_.globalTemplates, module_.globalTemplates, globals_))
        return message;
    if (const char* message = PrepareVariables(target_.dataTemplates, module_.dataTemplates, data_))
        return message;
    if (const char* message = CheckNakedSizes())
        return message;
    if (const char* message = BuildCode())
        return message;
    if (const char* message = PrepareFunctions())
        return message;
    if (const char* message = MapClasses())
        return message;
    // Relocate writes only to scratch members, so taking the classes out again is all the undoing
    // its failure needs.
    if (const char* message = Relocate()) {
        RollBackClasses();
        return message;
    }
    Commit();
    return nullptr;
}

// Equality of the classes of the same index (shared) or of the same full name.
const char* ImageLinker::CheckClasses() {
    const unsigned count =
        Has(linkSharedClasses) ? target_.classInfos.GetCount() : module_.classInfos.GetCount();
    // Only pairs that exist on both sides are compared. A class the target lacks passes here and
    // is copied later by MapClasses; with shared classes an empty module slot is skipped.
    for (unsigned i = 0; i < count; ++i) {
        ZUNClassInfo* theirs = module_.classInfos.GetAt(i);
        if (!theirs)
            continue;
        ZUNClassInfo* ours = Has(linkSharedClasses)
                                 ? target_.classInfos.GetAt(i)
                                 : target_.FindClassInfo(theirs->fullName.GetBuffer());
        if (ours && !ours->IsEqual(*theirs))
            return Compose(kClassMismatchHead, theirs->fullName.GetBuffer(), kClassMismatchTail);
    }
    return nullptr;
}

// Copies the module's missing classes in (the only change before the commit).
const char* ImageLinker::MapClasses() {
    oldClassCount_ = target_.classInfos.GetCount();
    if (Has(linkSharedClasses)) {
        // Shared classes have the same index on both sides, so the map is the identity. A module
        // operand at or above the target's count falls outside the map and makes RelocateClasses
        // fail.
        for (std::uint32_t i = 0; i < oldClassCount_; ++i)
            classMap_.push_back(i);
        return nullptr;
    }
    for (unsigned i = 0; i < module_.classInfos.GetCount(); ++i) {
        ZUNClassInfo* theirs = module_.classInfos.GetAt(i);
        // A null class in the module gives -1 here, is not copied, and ends the link below. For
        // example, if the target has A at 2 and the module holds A and then B, the map becomes 2
        // followed by whatever index the copy of B gets.
        int index = theirs ? target_.FindClassInfoIndex(theirs->fullName.GetBuffer()) : -1;
        if (theirs && index < 0)
            index = target_.CopyClassInfo(theirs);
        if (index < 0) {
            // Run does not roll back when MapClasses fails, so the copies made in earlier turns of
            // the loop are removed here.
            RollBackClasses();
            return kInternalError;
        }
        classMap_.push_back(std::uint32_t(index));
    }
    return nullptr;
}

// Does nothing when no class was added, which includes the shared case. Otherwise the added tail
// is deleted and the name table rebuilt from the classes that remain, so that name lookups give
// the right indices again.
void ImageLinker::RollBackClasses() {
    const unsigned count = target_.classInfos.GetCount();
    if (count <= oldClassCount_)
        return;
    target_.classInfos.DeleteAt(oldClassCount_, count - oldClassCount_);
    target_.classNames.DeleteAll();
    ++target_.classCuts;
    for (unsigned i = 0; i < target_.classInfos.GetCount(); ++i)
        target_.classNames.AddTagCopy(target_.classInfos.GetAt(i)->fullName.GetBuffer());
}

// Later module variables of a name see the earlier ones as the target's.
const char* ImageLinker::PrepareVariables(ZUNGlobal& into, ZUNGlobal& from, VariableMerge& merge) {
    // Taken before anything is added; every new index below is counted from it.
    merge.base = into.elements.GetCount();
    std::map<std::u16string, std::uint32_t> added;
    for (unsigned i = 0; i < from.elements.GetCount(); ++i) {
        const char16_t* name = NameOf(from, i);
        ZUNObject* object = from.elements.GetAt(i);
        if (!name || !*name || !object)
            return kInvalidVariable;
        const int present = into.variableNames.Find(name);
        auto earlier = added.find(name);
        // Without linkOverride a name may occur only once in the target and module together, so a
        // name repeated inside the module alone is refused too.
        if ((present >= 0 || earlier != added.end()) && !Has(linkOverride))
            return Compose(kVariableTwiceHead, name, kDefinedTwiceTail);
        // The target gets its own object. Until the commit the copy belongs to the merge, so a
        // link that fails later frees it without touching either image.
        std::unique_ptr<ZUNObject> copy(object->Duplicate());
        if (!copy)
            return kInternalError;
        if (present >= 0) {
            merge.targetIndex.push_back(std::uint32_t(present));
            // A name repeated in the module is listed here twice with the same index. The commit
            // works in order, so the last copy is the one that stays.
            merge.replaced.emplace_back(std::uint32_t(present), std::move(copy));
        } else if (earlier != added.end()) {
            merge.targetIndex.push_back(earlier->second);
            // The later variable takes over the slot of the earlier one. With base 5 and module
            // names x, y, x the indices are 5, 6, 5, and slot 0 of the appended list ends with the
            // second x.
            merge.appended[earlier->second - merge.base].second = std::move(copy);
        } else {
            const auto index = std::uint32_t(merge.base + merge.appended.size());
            added.emplace(name, index);
            merge.targetIndex.push_back(index);
            merge.appended.emplace_back(name, std::move(copy));
        }
    }
    return nullptr;
}

// The room the merged naked data takes is reserved here, so that the commit cannot fail.
const char* ImageLinker::CheckNakedSizes() {
    ZUNBuffer* ours[] = {&target_.nakedGlobalBuffer, &target_.nakedConstantBuffer,
                         &target_.nakedSharedBuffer};
    const ZUNBuffer* theirs[] = {&module_.nakedGlobalBuffer, &module_.nakedConstantBuffer,
                                 &module_.nakedSharedBuffer};
    for (unsigned i = 0; i < 3; ++i) {
        // Without override the module's data starts at the padded end. With 20 bytes here and 8 in
        // the module, the base is 32, the merged size 40 and the room to reserve 20. With override
        // the rounded sizes must agree (20 and 30 both give 32), and the merged size stays 32.
        const std::uint64_t padded = RoundUpNaked(SizeOfBuffer(*ours[i]));
        const std::uint32_t theirSize = SizeOfBuffer(*theirs[i]);
        if (Has(linkOverride) && padded != RoundUpNaked(theirSize))
            return kNakedSizeMismatch;
        const std::uint64_t merged = Has(linkOverride) ? padded : padded + theirSize;
        // Buffer sizes are signed 32-bit, so a merged size above INT_MAX could not be stored.
        if (merged > std::uint64_t(INT_MAX))
            return kInternalError;
        nakedBases_[i] = std::uint32_t(padded);
        // Cannot go below zero: the merged size is at least the padded size, which is at least the
        // current one.
        const std::uint32_t more = std::uint32_t(merged - SizeOfBuffer(*ours[i]));
        if (more && !ours[i]->Reserve(more))
            return kInternalError;
    }
    return nullptr;
}

const char* ImageLinker::BuildCode() {
    const std::uint64_t size = std::uint64_t(target_.codeSize) + module_.codeSize;
    if (size > std::numeric_limits<std::uint32_t>::max())
        return kInternalError;
    totalSize_ = std::uint32_t(size);
    // The code and its padding share one buffer whose size is a signed int, which is a tighter
    // limit than the 32-bit one above.
    if (size + VINTRE2_CODE_PADDING > std::uint64_t(INT_MAX))
        return kInternalError;
    try {
        // The module's code without the padding that follows it in memory.
        code_.assign(module_.code, module_.code + (module_.code ? module_.codeSize : 0));
    } catch (const std::bad_alloc&) {
        return kInternalError;
    }
    // Room for the append and the padding, grown by doubling so that a run of links
    // copies the code a bounded number of times.
    ZUNBuffer& bytes = target_.codeBuffer;
    const std::uint64_t room = size + VINTRE2_CODE_PADDING;
    const std::uint64_t doubled = std::min<std::uint64_t>(
        std::max<std::uint64_t>(room, 2 * std::uint64_t(std::max(bytes.capacity, 0))),
        std::uint64_t(INT_MAX) & ~std::uint64_t(15));
    if (!bytes.Reserve(std::uint32_t(std::max(doubled, room) - target_.codeSize)))
        return kInternalError;
    // Reserving may move the block, so the target's code pointer is taken again. This is needed
    // even if the link fails later, since the old address may no longer be valid.
    target_.code = bytes.data;
    return nullptr;
}

const char* ImageLinker::PrepareFunctions() {
    for (const auto& [name, record] : module_.functions) {
        if (!record)
            continue;
        // With linkReplaceFunctions no clash is looked for: the module's record simply takes the
        // place of the target's in CommitFunctions.
        if (!Has(linkReplaceFunctions)) {
            const ZUNFunctionRecord* ours = target_.FindFunctionRecord(name.c_str());
            if (ours && (ours->flags & ZUN_FUNCTION_YIELDS))
                continue;
            if (ours)
                return Compose(kFunctionTwiceHead, name.c_str(), kDefinedTwiceTail);
        }
        // The module's record is copied before its address is moved, so the module itself keeps
        // its own addresses. With codeBase_ 1000, address 16 becomes 1016.
        ZUNFunctionRecord copy = *record;
        const std::uint64_t address = std::uint64_t(copy.location.address) + codeBase_;
        // Compared in 64 bits before narrowing, so a damaged address cannot wrap round into the
        // valid range.
        if (address >= totalSize_)
            return Compose("", name.c_str(), kBadFunctionAddressTail);
        copy.location.address = std::uint32_t(address);
        functions_[name] = copy;
    }
    return nullptr;
}

// True when all four bytes at p lie inside the module's code. The sum is 64-bit, so a p close to
// the 32-bit maximum fails instead of wrapping. Callers add codeBase_ themselves.
bool ImageLinker::Locate(std::uint32_t p) const {
    return std::uint64_t(p) + kWordSize <= code_.size();
}

// Here the position is already one of the merged code, unlike in Locate. Nothing is written yet,
// only queued for Commit.
const char* ImageLinker::Patch(std::uint64_t at, std::uint32_t word, const char* message) {
    if (at + kWordSize > totalSize_)
        return message;
    patches_.emplace_back(std::uint32_t(at), word);
    return nullptr;
}

// Code addresses and naked data offsets: the word gets `add` added.
const char* ImageLinker::AddToPositions(const ZUNPositionList& from, ZUNPositionList& into,
                                        std::uint32_t add, const char* message) {
    for (std::uint32_t p : from) {
        if (!Locate(p))
            return message;
        // With codeBase_ 256 as the amount to add, the word 16 at position 8 becomes 272, and
        // position 264 is recorded. The module's code is a private copy, so it can be changed at
        // once even though a later position may fail.
        WriteWord(code_.data(), p, ReadWord(code_, p) + add);
        into.push_back(p + codeBase_);
    }
    return nullptr;
}

const char* ImageLinker::RelocateVariables(const ZUNPositionList& from, ZUNPositionList& into,
                                           const ZUNGlobal& templates, const VariableMerge& merge) {
    for (std::uint32_t p : from) {
        if (!Locate(p))
            return kBadVariablePosition;
        const std::uint32_t word = ReadWord(code_, p);
        if (!Has(linkOverride)) {
            // Without override PrepareVariables has refused every repeated name, so all module
            // variables are appended in their own order and one addition is enough: with base 10,
            // index 3 becomes 13.
            WriteWord(code_.data(), p, word + merge.base);
        } else {
            // Every named module variable has a target index once merged.
            if (word >= merge.targetIndex.size() || !NameOf(templates, word))
                return kBadVariableReference;
            // With override a variable may land on an existing target index, so the shift is no
            // longer the same for all and each index is looked up.
            WriteWord(code_.data(), p, merge.targetIndex[word]);
        }
        into.push_back(p + codeBase_);
    }
    return nullptr;
}

const char* ImageLinker::RelocateClasses() {
    for (std::uint32_t p : module_.classPositions) {
        if (!Locate(p))
            return kBadClassReference;
        // The operand comes from the module's code, so it is checked against the map before it is
        // used as an index.
        const std::uint32_t k = ReadWord(code_, p);
        if (k >= classMap_.size())
            return kBadClassReference;
        WriteWord(code_.data(), p, classMap_[k]);
        classPositions_.push_back(p + codeBase_);
    }
    return nullptr;
}

// Existing names map to their target index and new ones are numbered after the target's last. With
// 4 names in the target and new names f, g, f in the module, the indices are 4, 5, 4 and only f
// and g are appended. A null name counts as an empty one.
void ImageLinker::PrepareNames(const ZUNStrTagObjectArray& into, const ZUNStrTagObjectArray& from,
                               NameMerge& merge) {
    std::map<std::u16string, std::uint32_t> added;
    for (unsigned i = 0; i < from.GetCount(); ++i) {
        const char16_t* name = from.GetName(i) ? from.GetName(i) : u"";
        const int present = into.Find(name);
        if (present >= 0) {
            merge.targetIndex.push_back(std::uint32_t(present));
            continue;
        }
        const auto index = std::uint32_t(into.GetCount() + merge.appended.size());
        const auto [entry, isNew] = added.emplace(name, index);
        if (isNew)
            merge.appended.push_back(name);
        merge.targetIndex.push_back(entry->second);
    }
}

const char* ImageLinker::RelocateNames(const ZUNPositionList& from, ZUNPositionList& into,
                                       const NameMerge& merge) {
    for (std::uint32_t p : from) {
        if (!Locate(p))
            return kBadNameReference;
        const std::uint32_t k = ReadWord(code_, p);
        if (k >= merge.targetIndex.size())
            return kBadNameReference;
        WriteWord(code_.data(), p, merge.targetIndex[k]);
        into.push_back(p + codeBase_);
    }
    return nullptr;
}

// The words at these positions are not rewritten by the link; their lists are only moved and
// appended by Commit. They are still checked here, so that no position outside the code gets into
// the target's lists.
const char* ImageLinker::CheckNamedPositions() {
    for (const ZUNPositionMap* map :
         {&module_.globalReferences, &module_.dataReferences, &module_.nakedGlobalReferences,
          &module_.nakedConstantReferences, &module_.nakedSharedReferences})
        for (const auto& [name, positions] : *map)
            for (std::uint32_t p : positions) {
                if (!Locate(p))
                    return kBadVariablePosition;
            }
    return nullptr;
}

// The first message stops the steps that follow. FillFunctionReferences and FillConstantStrings
// come last and queue patches for words in both the target's and the module's code.
const char* ImageLinker::Relocate() {
    const char* message =
        AddToPositions(module_.codeAddressPositions, codeAddresses_, codeBase_, kBadCodeAddress);
    if (!message)
        message = RelocateVariables(module_.globalPositions, globalPositions_,
                                    module_.globalTemplates, globals_);
    if (!message)
        message =
            RelocateVariables(module_.dataPositions, dataPositions_, module_.dataTemplates, data_);
    const ZUNPositionList* naked[] = {&module_.nakedGlobalPositions,
                                      &module_.nakedConstantPositions,
                                      &module_.nakedSharedPositions};
    // With override the module's naked data is laid over the target's from offset 0, so its
    // offsets stay as they are; otherwise they move by the padded size.
    for (unsigned i = 0; i < 3 && !message; ++i)
        message = AddToPositions(*naked[i], nakedPositions_[i],
                                 Has(linkOverride) ? 0 : nakedBases_[i], kBadVariablePosition);
    if (!message)
        message = RelocateClasses();
    PrepareNames(target_.nativeNames, module_.nativeNames, nativeNames_);
    PrepareNames(target_.nakedNames, module_.nakedNames, nakedNames_);
    if (!message)
        message = RelocateNames(module_.nativePositions, nativePositions_, nativeNames_);
    if (!message)
        message = RelocateNames(module_.nakedPositions, nakedNamePositions_, nakedNames_);
    if (!message)
        message = CheckNamedPositions();
    if (!message)
        message = FillFunctionReferences();
    if (!message)
        message = FillConstantStrings();
    return message;
}

// The module's functions are looked up first, because at the commit they replace target functions
// of the same name.
const ZUNFunctionRecord* ImageLinker::RecordAfterMerge(const std::u16string& name) const {
    auto entered = functions_.find(name);
    if (entered != functions_.end())
        return &entered->second;
    return target_.FindFunctionRecord(name.c_str());
}

const char* ImageLinker::PatchReferences(const std::u16string& name) {
    const ZUNFunctionRecord* record = RecordAfterMerge(name);
    // A function that neither side defines is not an error. Its references are still merged into
    // the target, so a later link that enters the function can fill them in.
    if (!record)
        return nullptr;
    for (const ZUNPositionMap* map : {&target_.functionReferences, &module_.functionReferences}) {
        // Target positions are already final, while the module's move by codeBase_. Telling the
        // two maps apart by address works because Link refuses to link an image with itself.
        const std::uint32_t base = map == &target_.functionReferences ? 0 : codeBase_;
        auto found = map->find(name);
        if (found == map->end())
            continue;
        for (std::uint32_t p : found->second)
            if (const char* message =
                    Patch(std::uint64_t(p) + base, record->location.address, kBadCodeAddress))
                return message;
    }
    return nullptr;
}

// The references of the module, those of every function the module enters and those of
// the target's functions and references added since its last link get their address; the
// target's other references hold theirs from earlier links.
const char* ImageLinker::FillFunctionReferences() {
    for (const auto& entry : module_.functionReferences)
        if (const char* message = PatchReferences(entry.first))
            return message;
    // The name checks in this loop and the next keep a name from being patched twice, as
    // PatchReferences already covers both images.
    for (const auto& entry : functions_)
        if (!module_.functionReferences.count(entry.first))
            if (const char* message = PatchReferences(entry.first))
                return message;
    for (const std::u16string& name : target_.functionNamesSinceLink)
        if (!module_.functionReferences.count(name) && !functions_.count(name))
            if (const char* message = PatchReferences(name))
                return message;
    return nullptr;
}

const char* ImageLinker::PatchStrings(std::span<const std::uint32_t> positions, std::uint32_t base,
                                      std::uint32_t index) {
    for (std::uint32_t p : positions)
        if (const char* message = Patch(std::uint64_t(p) + base, index, kBadNameReference))
            return message;
    return nullptr;
}

// Each string operand names the object of its text, by the text's place in name order:
// both maps walked in step, the target's texts rewritten only once a new text comes
// before them.
const char* ImageLinker::FillConstantStrings() {
    const ZUNTextPositions& ours = target_.constantStringReferences;
    const ZUNTextPositions& theirs = module_.constantStringReferences;
    std::size_t t = 0;
    std::size_t m = 0;
    bool shifted = false;
    const char* message = nullptr;
    // Each turn settles one text of the merged order. With a, c in the target and b, c in the
    // module, a keeps 0, b gets 1 and c gets 2; the target's operands for c are rewritten, those
    // for a are left alone.
    for (std::uint32_t index = 0; !message && (t < ours.size() || m < theirs.size()); ++index) {
        // When both sides hold the same text, this and takeTheirs are both true, so one index
        // serves both. At least one is true in every turn, so the walk always moves on.
        const bool takeOurs =
            m == theirs.size() || (t < ours.size() && ours.TextAt(t) <= theirs.TextAt(m));
        const bool takeTheirs =
            t == ours.size() || (m < theirs.size() && theirs.TextAt(m) <= ours.TextAt(t));
        // Stays true once set: a text found only in the module pushes every later target text up
        // by at least one.
        shifted = shifted || !takeOurs;
        if (takeOurs && shifted)
            message = PatchStrings(ours[t].positions, 0, index);
        if (takeTheirs && !message)
            message = PatchStrings(theirs[m].positions, codeBase_, index);
        if (takeOurs)
            ++t;
        if (takeTheirs)
            ++m;
    }
    return message;
}

void ImageLinker::Commit() {
    CommitVariables(target_.globalTemplates, globals_);
    CommitVariables(target_.dataTemplates, data_);
    CommitNakedData();
    // The room was reserved by BuildCode: neither step moves the code.
    ZUNBuffer& bytes = target_.codeBuffer;
    // Puts the module's code at codeBase_. The patches must follow the append, since some of them
    // lie in the part that has just been added.
    bytes.Append(code_.data(), std::uint32_t(code_.size()));
    for (const auto& [at, word] : patches_)
        WriteWord(bytes.data, at, word);
    // Native code is decoded straight on: the zero padding follows the code again.
    target_.PadCode();
    target_.CodeChanged();
    // With override only the module's entries remain in these two lists; otherwise they follow the
    // target's.
    if (Has(linkOverride)) {
        target_.initializers.clear();
        target_.secondEntries.clear();
    }
    for (std::uint32_t entry : module_.initializers)
        target_.initializers.push_back(entry + codeBase_);
    for (std::uint32_t entry : module_.secondEntries)
        target_.secondEntries.push_back(entry + codeBase_);
    CommitFunctions();
    // The references to these names were patched by this link, so the next one need not visit them
    // again.
    target_.functionNamesSinceLink.clear();
    // For lists already in target positions; AppendPositions is for the maps that still hold
    // module positions.
    auto append = [](ZUNPositionList& into, const ZUNPositionList& from) {
        into.insert(into.end(), from.begin(), from.end());
    };
    append(target_.codeAddressPositions, codeAddresses_);
    append(target_.globalPositions, globalPositions_);
    append(target_.dataPositions, dataPositions_);
    append(target_.nakedGlobalPositions, nakedPositions_[0]);
    append(target_.nakedConstantPositions, nakedPositions_[1]);
    append(target_.nakedSharedPositions, nakedPositions_[2]);
    append(target_.classPositions, classPositions_);
    // Added in the order PrepareNames numbered them, since the code already holds those indices.
    for (const char16_t* name : nativeNames_.appended)
        target_.nativeNames.AddTagCopy(name);
    for (const char16_t* name : nakedNames_.appended)
        target_.nakedNames.AddTagCopy(name);
    append(target_.nativePositions, nativePositions_);
    append(target_.nakedPositions, nakedNamePositions_);
    for (auto [into, from] : {std::pair{&target_.globalReferences, &module_.globalReferences},
                              {&target_.dataReferences, &module_.dataReferences},
                              {&target_.nakedGlobalReferences, &module_.nakedGlobalReferences},
                              {&target_.nakedConstantReferences, &module_.nakedConstantReferences},
                              {&target_.nakedSharedReferences, &module_.nakedSharedReferences},
                              {&target_.functionReferences, &module_.functionReferences}})
        AppendPositions(*into, *from, codeBase_);
    CommitConstantStrings();
}

void ImageLinker::CommitVariables(ZUNGlobal& into, VariableMerge& merge) {
    // The old object is deleted before its slot is filled. When an index occurs twice, the second
    // turn deletes the first copy, so nothing is leaked.
    for (auto& [index, copy] : merge.replaced) {
        delete into.elements.GetAt(index);
        into.elements.SetAt(index, copy.release());
    }
    // Ownership passes to the target only when AddVariable answers 0; otherwise the copy is still
    // freed with the merge.
    for (auto& [name, copy] : merge.appended)
        if (into.AddVariable(name.c_str(), copy.get()) == 0)
            copy.release();
}

void ImageLinker::CommitNakedData() {
    ZUNBuffer* ours[] = {&target_.nakedGlobalBuffer, &target_.nakedConstantBuffer,
                         &target_.nakedSharedBuffer};
    const ZUNBuffer* theirs[] = {&module_.nakedGlobalBuffer, &module_.nakedConstantBuffer,
                                 &module_.nakedSharedBuffer};
    // CheckNakedSizes reserved the room: these steps do not allocate.
    for (unsigned i = 0; i < 3; ++i) {
        ZUNBuffer& bytes = *ours[i];
        const ZUNBuffer& from = *theirs[i];
        // Grows the buffer to its padded size, so that the module's data begins at the offset its
        // operands were moved by.
        bytes.Resize(std::int32_t(nakedBases_[i]), bytes.baseAddress);
        if (Has(linkOverride)) {
            // The copy fits because CheckNakedSizes required equal rounded sizes. If the module's
            // data is shorter, the target's last bytes stay: 30 bytes over 32 leave the final two.
            if (from.size > 0)
                std::memcpy(bytes.data, from.data, std::size_t(from.size));
        } else {
            bytes.Append(from.data, SizeOfBuffer(from));
        }
    }
}

// A record of the same name is replaced by a new object, so a pointer got from FindFunctionRecord
// must not be kept across a link.
void ImageLinker::CommitFunctions() {
    for (const auto& [name, record] : functions_)
        target_.functions[name] = std::make_unique<ZUNFunctionRecord>(record);
}

void ImageLinker::AppendPositions(ZUNPositionMap& into, const ZUNPositionMap& from,
                                  std::uint32_t base) {
    for (const auto& [name, positions] : from) {
        ZUNPositionList& list = into[name];
        for (std::uint32_t p : positions)
            list.push_back(p + base);
    }
}

// A new text's object goes in at the text's place in name order.
void ImageLinker::CommitConstantStrings() {
    ZUNTextPositions& texts = target_.constantStringReferences;
    for (const auto& [text, positions] : module_.constantStringReferences) {
        bool isNew = false;
        // Must give the index that FillConstantStrings has put into the code. It does because the
        // module's texts come in name order: each new text goes in after those already placed, so
        // their indices do not move.
        const std::size_t index = texts.Place(text, &isNew);
        for (std::uint32_t p : positions)
            texts.AddPosition(index, p + codeBase_);
        if (!isNew)
            continue;
        // The whole text: a zero unit inside it is part of the text.
        ZUNHeld<ZUNString> object = Own(ZUNString::MakeInOneBlock(text));
        if (!object)
            throw std::bad_alloc();
        // Inserted at the same index as its text, which keeps the objects and the texts in step.
        if (target_.constantStrings.InsertAt(index, object.get()) == 0)
            object.release(); // the table holds it
    }
}

} // namespace

// Returns null when the module was linked, otherwise a message saying why not.
const char* ZUNExecutionImage::Link(ZUNExecutionImage* module, std::uint32_t options) {
    // An image merged into itself would append its lists to themselves.
    if (!module || module == this)
        return kInternalError;
    return ImageLinker(*this, *module, options).Run();
}
