#include "script/compiler/ZUNExecutionImageCompiler.h"

#include "script/compiler/ZUNExecutionOptimizer.h"

#include "script/runtime/machine/Vintre2Processor.h"
#include "script/runtime/values/ZUNString.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace {

constexpr unsigned kWordBytes = 4;
constexpr std::uint32_t kTextAlignment = 2;

void StoreLittle(std::uint8_t* into, std::uint64_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        into[i] = std::uint8_t(value >> (8 * i));
}

// Code grows by many small writes: room runs out by doubling, not by the Buffer's own
// quarter steps, so that a long function is copied a few times rather than dozens.
bool AppendGrowing(ZUNBuffer& bytes, const void* from, std::uint32_t count) {
    // Most writes are a few bytes into room the code already has.
    if (bytes.data && bytes.size >= 0 &&
        std::int64_t(bytes.capacity) - bytes.size >= std::int64_t(count)) {
        std::memcpy(bytes.data + bytes.size, from, count);
        bytes.size += std::int32_t(count);
        return true;
    }
    const std::uint64_t needed = std::uint64_t(std::max(bytes.size, 0)) + count;
    if (needed > std::uint64_t(std::max(bytes.capacity, 0)))
        bytes.Reserve(std::max<std::uint32_t>(count, std::uint32_t(std::max(bytes.size, 0))));
    return bytes.Append(from, count);
}

void AppendLittle(ZUNBuffer& bytes, std::uint64_t value, unsigned count) {
    std::uint8_t word[sizeof value];
    StoreLittle(word, value, count);
    if (!AppendGrowing(bytes, word, count))
        throw std::bad_alloc();
}

} // namespace

ZUNExecutionImageCompiler::ZUNExecutionImageCompiler() = default;

ZUNExecutionImageCompiler::~ZUNExecutionImageCompiler() = default;

void ZUNExecutionImageCompiler::Clear() {
    ZUNExecutionImage::Clear();
    ClearTexts();
    journal_.clear();
    journalFloor_ = 0;
    recordedEnd_ = 0;
    knownLength_ = 0;
    lastPosition = 0;
    lastOpcode = ZUN_NO_LAST_OPCODE;
    // The outlines were of the old code: new bytes at their positions are not theirs.
    writtenOutlines_.clear();
}

void ZUNExecutionImageCompiler::ClearTexts() {
    texts_.Clear();
    textUses_.clear();
    textsLive_ = false;
}

// Written past the journal, or cut: bytes from the shorter length on are not ours.
void ZUNExecutionImageCompiler::NoteChangeByOthers(std::uint32_t length) {
    if (length > journalFloor_)
        journalFloor_ = length;
    DropOutlinesFrom(std::min(length, knownLength_));
    knownLength_ = length;
}

void ZUNExecutionImageCompiler::WriteBytes(const void* bytes, std::size_t count) {
    NoteCodeGrowth();
    ZUNBuffer& code = Bytes();
    if (count > std::size_t(INT_MAX) - std::size_t(GetCodeLength()) ||
        (count && !AppendGrowing(code, bytes, std::uint32_t(count))))
        throw std::bad_alloc();
    this->code = code.data;
    codeSize = GetCodeLength();
    knownLength_ = codeSize;
}

void ZUNExecutionImageCompiler::WriteByte(std::uint8_t byte) {
    WriteBytes(&byte, 1);
}

void ZUNExecutionImageCompiler::WriteInt32(std::int32_t value) {
    std::uint8_t word[kWordBytes];
    StoreLittle(word, std::uint32_t(value), kWordBytes);
    WriteBytes(word, kWordBytes);
}

void ZUNExecutionImageCompiler::WriteInt64(std::int64_t value) {
    std::uint8_t word[2 * kWordBytes];
    StoreLittle(word, std::uint64_t(value), 2 * kWordBytes);
    WriteBytes(word, 2 * kWordBytes);
}

void ZUNExecutionImageCompiler::BeginInstruction(std::uint8_t opcode) {
    NoteCodeGrowth();
    lastPosition = std::int32_t(GetCodeLength());
    lastOpcode = ZUN_NO_LAST_OPCODE;
    WriteByte(opcode);
}

void ZUNExecutionImageCompiler::BeginNativeInstruction(std::uint8_t opcode) {
    NoteCodeGrowth();
    lastPosition = std::int32_t(GetCodeLength());
    lastOpcode = opcode;
    WriteByte(opcode);
}

void ZUNExecutionImageCompiler::RecordPosition(ZUNPositionList& list, std::uint32_t position) {
    NoteCodeGrowth();
    list.push_back(position);
    NoteRecorded(position);
}

void ZUNExecutionImageCompiler::RecordPosition(ZUNPositionMap& map, const char16_t* name,
                                               std::uint32_t position) {
    NoteCodeGrowth();
    // The name goes into a key kept from call to call, and is copied only for a new entry.
    recordKey_.assign(name ? name : u"");
    auto entry = map.find(recordKey_);
    if (entry == map.end())
        entry = map.emplace(recordKey_, ZUNPositionList()).first;
    ZUNPositionList& list = entry->second;
    list.push_back(position);
    Journal(list, position);
}

void ZUNExecutionImageCompiler::Journal(ZUNPositionList& list, std::uint32_t position) {
    if (position >= journalFloor_) {
        journal_.push_back({position, &list});
        NoteRecorded(position);
    }
}

void ZUNExecutionImageCompiler::WriteClassIndex(std::uint32_t classIndex) {
    RecordPosition(classPositions, GetCodeLength());
    WriteInt32(std::int32_t(classIndex));
}

void ZUNExecutionImageCompiler::WriteNativeFunctionName(const char16_t* name) {
    int index = nativeNames.Find(name);
    if (index < 0)
        index = nativeNames.AddTagCopy(name);
    RecordPosition(nativePositions, GetCodeLength());
    WriteInt32(index);
}

void ZUNExecutionImageCompiler::WriteNakedFunctionName(const char16_t* name) {
    int index = nakedNames.Find(name);
    if (index < 0)
        index = nakedNames.AddTagCopy(name);
    RecordPosition(nakedPositions, GetCodeLength());
    WriteInt32(index);
}

void ZUNExecutionImageCompiler::WriteFunctionAddress(const char16_t* name) {
    RecordPosition(functionReferences, name, GetCodeLength());
    // RecordPosition left the name in recordKey_: the set copies it only when it is new.
    functionNamesSinceLink.insert(recordKey_);
    WriteInt32(0);
}

std::uint64_t ZUNExecutionImageCompiler::AddConstantText(const char16_t* text) {
    ZUNBuffer& data = nakedConstantBuffer;
    if (data.size % kTextAlignment)
        AppendLittle(data, 0, 1);
    const auto offset = std::uint32_t(data.size);
    for (const char16_t* unit = text; unit && *unit; ++unit)
        AppendLittle(data, *unit, sizeof(char16_t));
    AppendLittle(data, 0, sizeof(char16_t));
    return std::uint64_t(ZUN_CONSTANT_SEGMENT_WORD) << 32 | offset;
}

ZUNAddressingMode ZUNExecutionImageCompiler::GetAddressingMode(bool hasIndexRegister,
                                                               std::int32_t displacement) {
    if (hasIndexRegister)
        return displacement ? addressIndexedDisplacement : addressIndexed;
    return displacement ? addressBaseDisplacement : addressBase;
}

// The text's number, which the operand holds until FinishCode writes the text's index in
// name order over it.
std::uint32_t ZUNExecutionImageCompiler::TextNumber(std::u16string_view text) {
    if (!textsLive_)
        LoadTextsFromImage();
    return texts_.FindOrAdd(text);
}

void ZUNExecutionImageCompiler::WriteStringOperand(std::u16string_view text) {
    const std::uint32_t number = TextNumber(text);
    // The marker and the number in one write.
    std::uint8_t words[2 * kWordBytes];
    StoreLittle(words, ZUN_STRING_TABLE_MARKER, kWordBytes);
    StoreLittle(words + kWordBytes, number, kWordBytes);
    WriteBytes(words, sizeof words);
    textUses_.push_back({GetCodeLength() - kWordBytes, number});
    NoteRecorded(textUses_.back().position);
}

// The texts the image holds (a link may have added some) become the table's, their Strings
// and positions with them.
void ZUNExecutionImageCompiler::LoadTextsFromImage() {
    ClearTexts();
    const bool parallel = constantStrings.GetCount() == constantStringReferences.size();
    if (!parallel)
        constantStrings.DeleteAll();
    unsigned i = 0;
    for (const auto& [text, positions] : constantStringReferences) {
        // A String missing here is made with the new texts' when the table is stored.
        ZUNObject* string = parallel ? constantStrings.GetAt(i++) : nullptr;
        const std::uint32_t number = texts_.Add(text, string);
        for (std::uint32_t p : positions)
            textUses_.push_back({p, number});
    }
    constantStrings.RemoveAll();
    constantStringReferences.clear();
    std::stable_sort(textUses_.begin(), textUses_.end(),
                     [](const TextUse& a, const TextUse& b) { return a.position < b.position; });
    if (!textUses_.empty())
        NoteRecorded(textUses_.back().position);
    textsLive_ = true;
}

// The map and the table in name order, and every operand rewritten with its text's index
// in the table now, so that the image's code names its own texts whether or not it is linked.
void ZUNExecutionImageCompiler::StoreTextsInImage() {
    texts_.SortByName();
    texts_.MakeStrings();
    const std::vector<std::uint32_t>& byRank = texts_.Order();
    const std::vector<std::uint32_t>& rankOf = texts_.Ranks();
    ZUNTextPositions& texts = constantStringReferences;
    texts.clear();
    texts.reserve(byRank.size(), texts_.GetUnits());
    for (std::uint32_t number : byRank)
        texts.AppendText(texts_.TextAt(number));
    std::uint8_t* bytes = Bytes().data;
    for (const TextUse& use : textUses_) {
        const std::uint32_t rank = rankOf[use.text];
        texts.AddPosition(rank, use.position);
        StoreLittle(bytes + use.position, rank, kWordBytes);
    }
    constantStrings.DeleteAll();
    for (std::uint32_t number : byRank) {
        constantStrings.Add(texts_.StringAt(number));
        texts_.StringAt(number) = nullptr;
    }
}

void ZUNExecutionImageCompiler::FinishCode() {
    NoteCodeGrowth();
    if (textsLive_)
        StoreTextsInImage();
    ClearTexts();
    journal_.clear();
    if (!PadCode())
        throw std::bad_alloc();
    journalFloor_ = knownLength_ = codeSize;
}
