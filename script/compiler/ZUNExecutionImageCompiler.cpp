#include "script/compiler/ZUNExecutionImageCompiler.h"

#include "script/runtime/Vintre2Processor.h"
#include "script/runtime/ZUNString.h"
#include "script/runtime/ZUNWithoutOperators.h"

#include <algorithm>
#include <new>

namespace {

constexpr unsigned kWordBytes = 4;
constexpr std::uint32_t kTextAlignment = 2;

// The positions of one constant text: the value of its pair in the text tree.
class ZUNTextPositions : public ZUNWithoutOperators<ZUNObject> {
public:
    QOR_DECLARE_CLASS(ZUNTextPositions, ZUNObject)

    const char16_t* GetTypeName() const override { return u""; }
    ZUNObject* Duplicate() override { return nullptr; }

    ZUNPositionList positions;
};

void AppendLittle(std::vector<std::uint8_t>& bytes, std::uint64_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        bytes.push_back(std::uint8_t(value >> (8 * i)));
}

void StoreLittle(std::uint8_t* into, std::uint64_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        into[i] = std::uint8_t(value >> (8 * i));
}

} // namespace

ZUNPositionList& ZUNExecutionImageCompiler::PositionsOfText(const ZUNHashPair* pair) {
    return static_cast<ZUNTextPositions*>(pair->value)->positions;
}

ZUNExecutionImageCompiler::ZUNExecutionImageCompiler() = default;

ZUNExecutionImageCompiler::~ZUNExecutionImageCompiler() = default;

void ZUNExecutionImageCompiler::Clear() {
    ZUNExecutionImage::Clear();
    ClearTexts();
    journal_.clear();
    journalFloor_ = 0;
    knownLength_ = 0;
    lastPosition = 0;
    lastOpcode = ZUN_NO_LAST_OPCODE;
}

void ZUNExecutionImageCompiler::ClearTexts() {
    texts_.DeleteAll();
    textsLive_ = false;
    textsChanged_ = false;
}

// The code bytes without the decoder's padding, ready to be appended to.
std::vector<std::uint8_t>& ZUNExecutionImageCompiler::Bytes() {
    std::vector<std::uint8_t>& bytes = codeBuffer.bytes;
    if (codeBuffer.padding) {
        bytes.resize(bytes.size() - std::min<std::size_t>(codeBuffer.padding, bytes.size()));
        codeBuffer.padding = 0;
    }
    return bytes;
}

std::uint32_t ZUNExecutionImageCompiler::GetCodeLength() const {
    return std::uint32_t(codeBuffer.bytes.size() - codeBuffer.padding);
}

// Positions written by others (a link appends to the code) were not journalled: the journal
// covers only what comes after them.
void ZUNExecutionImageCompiler::NoteCodeGrowth() {
    const std::uint32_t length = GetCodeLength();
    if (length != knownLength_ && length > journalFloor_)
        journalFloor_ = length;
    knownLength_ = length;
}

void ZUNExecutionImageCompiler::WriteBytes(const void* bytes, std::size_t count) {
    NoteCodeGrowth();
    std::vector<std::uint8_t>& code = Bytes();
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    code.insert(code.end(), from, from + count);
    this->code = code.data();
    codeSize = std::uint32_t(code.size());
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
}

void ZUNExecutionImageCompiler::RecordPosition(ZUNPositionMap& map, const char16_t* name,
                                               std::uint32_t position) {
    NoteCodeGrowth();
    ZUNPositionList& list = map[name ? std::u16string(name) : std::u16string()];
    list.push_back(position);
    Journal(list, position);
}

void ZUNExecutionImageCompiler::Journal(ZUNPositionList& list, std::uint32_t position) {
    if (position >= journalFloor_)
        journal_.push_back({position, &list});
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
    WriteInt32(0);
}

std::uint64_t ZUNExecutionImageCompiler::AddConstantText(const char16_t* text) {
    std::vector<std::uint8_t>& data = nakedConstantBuffer.bytes;
    if (data.size() % kTextAlignment)
        data.push_back(0);
    const std::uint32_t offset = std::uint32_t(data.size());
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

// The text's position list and its index in name order now; a new text goes in at its
// place, which moves the index of every text after it.
ZUNPositionList* ZUNExecutionImageCompiler::TextPositions(std::u16string_view text,
                                                          std::uint32_t* index) {
    if (!textsLive_)
        LoadTextsFromImage();
    ZUNHashPair* pair = nullptr;
    *index = texts_.Search(text, &pair);
    if (pair)
        return &PositionsOfText(pair);
    auto* positions = new ZUNTextPositions;
    pair = ZUNHashPair::Create(text, positions);
    if (!pair) {
        delete positions;
        throw std::bad_alloc();
    }
    if (texts_.Insert(pair) < 0) {
        delete pair;
        throw std::bad_alloc();
    }
    textsChanged_ = true;
    return &positions->positions;
}

void ZUNExecutionImageCompiler::WriteStringOperand(std::u16string_view text) {
    std::uint32_t index = 0;
    ZUNPositionList* positions = TextPositions(text, &index);
    WriteInt32(std::int32_t(ZUN_STRING_TABLE_MARKER));
    const std::uint32_t at = GetCodeLength();
    positions->push_back(at);
    Journal(*positions, at);
    WriteInt32(std::int32_t(index));
}

// The texts the image holds (a link may have added to them) become the tree's.
void ZUNExecutionImageCompiler::LoadTextsFromImage() {
    texts_.DeleteAll();
    for (auto& [text, positions] : constantStringReferences) {
        auto* record = new ZUNTextPositions;
        record->positions = std::move(positions);
        ZUNHashPair* pair = ZUNHashPair::Create(text, record);
        if (!pair || texts_.Insert(pair) < 0) {
            delete pair;
            throw std::bad_alloc();
        }
    }
    textsLive_ = true;
    // The map's lists are the tree's now.
    textsChanged_ = true;
}

void ZUNExecutionImageCompiler::StoreTextsInImage() {
    constantStringReferences.clear();
    constantStrings.DeleteAll();
    texts_.ForEach([this](unsigned, ZUNHashPair* pair) {
        const std::u16string_view tag = pair->Tag();
        constantStringReferences.emplace_hint(constantStringReferences.end(), std::u16string(tag),
                                              std::move(PositionsOfText(pair)));
        const std::u16string text(tag);
        constantStrings.Add(new ZUNString(text.c_str()));
        return true;
    });
}

void ZUNExecutionImageCompiler::FinishCode() {
    NoteCodeGrowth();
    if (textsLive_ && textsChanged_)
        StoreTextsInImage();
    ClearTexts();
    // The journal pointed into the tree's lists; what follows is journalled afresh.
    journal_.clear();
    std::vector<std::uint8_t>& bytes = Bytes();
    codeSize = std::uint32_t(bytes.size());
    bytes.resize(bytes.size() + VINTRE2_CODE_PADDING, 0);
    codeBuffer.padding = VINTRE2_CODE_PADDING;
    code = bytes.data();
    journalFloor_ = knownLength_ = codeSize;
}

const char* ZUNExecutionImageCompiler::OptimizeCode(int, int) {
    optimizeEnd = std::int32_t(GetCodeLength());
    return nullptr;
}
