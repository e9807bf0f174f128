#include "codec/HKOMADecodeContext.h"

#include "runtime/DebugTrace.h"
#include "runtime/QORHeap.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <condition_variable>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

constexpr unsigned kLeafTableBits = 9;
constexpr unsigned kLeafTables = 2;
// A table value for bits that reach no value leaf: an escape, or a code longer than the table.
constexpr std::int32_t kNoValue = -1;
// Values a table entry holds (lengths may be larger; theirs are walked).
constexpr std::uint32_t kLargestTableValue = 0x7FFFFF;

} // namespace

struct HKOMALeafTable {
    const HKOHuffmanTree* tree;
    std::uint32_t generation;
    // By the next kLeafTableBits bits: the value they code with its length in the low byte
    // (value << 8 | length), or kNoValue; the node the walk reaches (a leaf, or the node it
    // goes on from) and the bits it took to get there.
    std::int32_t value[1u << kLeafTableBits];
    std::int16_t node[1u << kLeafTableBits];
    std::uint8_t bits[1u << kLeafTableBits];
    // Of the byte tree's table while both shared trees are frozen: what the next bits give in
    // one step (a StretchEntry), worked out with the length tree `runTree` of generation
    // `runGeneration` (null: none, no zero with its run). Made at first use; a new table
    // starts without.
    bool stretchReady;
    const HKOHuffmanTree* runTree;
    std::uint32_t runGeneration;
    std::uint32_t stretch[1u << kLeafTableBits];
};

namespace {

// An entry of a byte tree's stretch table: the bits it takes in the low byte (0: no entry,
// walk as usual), and either one or two bytes that are not zero (kind 1 or 2 in the high
// byte, the bytes next up) or a zero and its run length (kZeroRun, the length next up).
constexpr std::uint32_t kZeroRun = 3;
constexpr std::uint32_t kLargestStretchRun = 0xFFFF;

constexpr std::uint32_t StretchEntry(std::uint32_t kind, std::uint32_t payload, unsigned bits) {
    return kind << 24 | payload << 8 | bits;
}

} // namespace

HKOMADecodeContext::HKOMADecodeContext(unsigned bufferSize) {
    const unsigned size = (std::clamp(bufferSize, 4u, 0x40000000u) + 3) & ~3u;
    buffer_ = static_cast<std::uint8_t*>(qorHeapAllocate(nullptr, size, QOR_HEAP_NO_PROMPT));
    bufferSize_ = buffer_ ? size : 0;
    cursor_ = buffer_;
}

HKOMADecodeContext::~HKOMADecodeContext() {
    StopDecodeAhead();
    delete scramble_;
    HKOMAContextModel::Destroy(contextModel_);
    qorHeapFree(nullptr, lookAhead_.data, 0);
    qorHeapFree(nullptr, buffer_, 0);
    delete[] leafTables_;
}

void HKOMADecodeContext::AttachInputFile(QORFileObject* file) {
    inputFile_ = file;
    inputContext_ = nullptr;
}

void HKOMADecodeContext::AttachInputContext(HKOMADecodeContext* context) {
    inputContext_ = context;
    inputFile_ = nullptr;
}

unsigned HKOMADecodeContext::ReadNextData(void* buffer, unsigned size) {
    if (inputFile_)
        return inputFile_->Read(buffer, size);
    if (inputContext_)
        return inputContext_->ReadDecodedData(buffer, size);
    DebugTrace("警告：ReadNextData 関数がオーバーライドされていません。\n");
    return 0;
}

void HKOMADecodeContext::ResetBuffer() {
    bitsLeft_ = 0;
    register_ = 0;
    bytesLeft_ = 0;
    cursor_ = buffer_;
}

bool HKOMADecodeContext::Refill() {
    if (!buffer_)
        return false;
    // An override may answer more than it was asked for; the buffer holds no more.
    const unsigned got = std::min(ReadNextData(buffer_, bufferSize_), bufferSize_);
    if (got == 0)
        return false;
    const unsigned words = (got + 3) & ~3u;
    std::memset(buffer_ + got, 0, words - got);
    bytesLeft_ = words;
    cursor_ = buffer_;
    return true;
}

bool HKOMADecodeContext::LoadWord() {
    if (bytesLeft_ == 0 && !Refill())
        return false;
    register_ = std::uint32_t(cursor_[0]) << 24 | std::uint32_t(cursor_[1]) << 16 |
                std::uint32_t(cursor_[2]) << 8 | cursor_[3];
    cursor_ += 4;
    bytesLeft_ -= 4;
    bitsLeft_ = 32;
    return true;
}

int HKOMADecodeContext::GetABit() {
    if (bitsLeft_ == 0 && !LoadWord())
        return HKOMA_BIT_END;
    --bitsLeft_;
    const std::uint32_t bit = register_ >> 31;
    register_ <<= 1;
    return bit ? HKOMA_BIT_ONE : HKOMA_BIT_ZERO;
}

bool HKOMADecodeContext::TakeBits(unsigned n, std::uint32_t& bits) {
    if (n <= bitsLeft_) {
        bits = register_ >> (32 - n);
        register_ = n == 32 ? 0 : register_ << n;
        bitsLeft_ -= n;
        return true;
    }
    const unsigned have = bitsLeft_, need = n - have;
    const std::uint32_t high = have ? register_ >> (32 - have) : 0;
    if (!LoadWord()) {
        bitsLeft_ = 0;
        return false;
    }
    bits = (have ? high << need : 0) | (register_ >> (32 - need));
    register_ = need == 32 ? 0 : register_ << need;
    bitsLeft_ = 32 - need;
    return true;
}

std::uint32_t HKOMADecodeContext::GetNBits(unsigned n) {
    std::uint32_t bits = 0;
    if (n == 0 || n > 32 || !TakeBits(n, bits))
        return 0;
    return bits;
}

int HKOMADecodeContext::GetGammaCode() {
    const int first = GetABit();
    if (first != HKOMA_BIT_ONE)
        return first == HKOMA_BIT_ZERO ? 1 : HKOMA_GAMMA_END;
    std::uint32_t n = 1;
    for (;;) {
        const int data = GetABit();
        const int more = data == HKOMA_BIT_END ? HKOMA_BIT_END : GetABit();
        // A number past 2^31 - 1 is no answer this call can give.
        if (more == HKOMA_BIT_END || n >= 0x40000000u)
            return HKOMA_GAMMA_END;
        n = n * 2 + (data == HKOMA_BIT_ONE);
        if (more == HKOMA_BIT_ZERO)
            return int(n);
    }
}

unsigned HKOMADecodeContext::DecodeSymbolBytes(void* buffer, unsigned count) {
    return (this->*decoder_)(buffer, count);
}

unsigned HKOMADecodeContext::DecodeNothing(void*, unsigned) {
    return 0;
}

QORRESULT HKOMADecodeContext::PrepareToDecodeGammaCode() {
    runCount_ = 0;
    SetDecoder(&HKOMADecodeContext::DecodeGammaCodeBytes);
    return QOR_SUCCESS;
}

void HKOMADecodeContext::InitGammaCode() {
    // The kind flips as each run starts, so the first run gets the kind read here.
    runNonZero_ = GetABit() != HKOMA_BIT_ONE;
    runCount_ = 0;
}

QORRESULT HKOMADecodeContext::PrepareToDecodeHuffmanCode(bool perContext) {
    SetDecoder(&HKOMADecodeContext::DecodeNothing);
    if (!huffman_.Prepare(perContext))
        return QOR_FAILURE;
    currentTree_ = 0;
    runCount_ = 0;
    for (CrownTable& crown : crowns_)
        crown.tree = nullptr;
    SetDecoder(&HKOMADecodeContext::DecodeHuffmanCodeBytes);
    return QOR_SUCCESS;
}

QORRESULT HKOMADecodeContext::PrepareToDecodeArithmeticCode() {
    SetDecoder(&HKOMADecodeContext::DecodeNothing);
    if (!models_.Prepare())
        return QOR_FAILURE;
    currentModel_ = 0;
    runCount_ = 0;
    InitArithmeticCode();
    SetDecoder(&HKOMADecodeContext::DecodeArithmeticBytes);
    return QOR_SUCCESS;
}

void HKOMADecodeContext::InitArithmeticCode() {
    std::uint32_t code = 0;
    // Without the first 32 bits nothing can be decoded: a zero range refuses every symbol.
    const bool loaded = TakeBits(32, code);
    code_ = code;
    range_ = loaded ? 0xFFFF : 0;
}

QORRESULT HKOMADecodeContext::PrepareToDecodeHKOMACode() {
    SetDecoder(&HKOMADecodeContext::DecodeNothing);
    if (!contextModel_ && !(contextModel_ = HKOMAContextModel::Create()))
        return QOR_FAILURE;
    contextModel_->Prepare();
    pendingCopy_ = 0;
    copySource_ = -1;
    ended_ = false;
    InitArithmeticCode();
    SetDecoder(&HKOMADecodeContext::DecodeHKOMACodeBytes);
    return QOR_SUCCESS;
}

QORRESULT HKOMADecodeContext::PrepareToDecodeBSHFCode(const char* key) {
    SetDecoder(&HKOMADecodeContext::DecodeNothing);
    if (!scramble_ && !(scramble_ = new HKOBshfBuffer))
        return QOR_FAILURE;
    const EString lengthened = HKOMALengthenScrambleKey(key);
    scramble_->SetKey(lengthened.GetBuffer(), int(lengthened.GetLength()));
    scrambleUsed_ = HKOBshfBuffer::kBlockBytes;
    SetDecoder(&HKOMADecodeContext::DecodeBSHFCodeBytes);
    return QOR_SUCCESS;
}

[[gnu::always_inline]] inline unsigned HKOMADecodeContext::EmitZeros(std::uint8_t* out,
                                                                     unsigned count) {
    const unsigned step = unsigned(std::min<std::uint32_t>(runCount_, count));
    // Most runs are short: a few stores from each end that meet or overlap, without a call.
    const auto fill = [out, step](auto zero) {
        constexpr unsigned width = sizeof(zero);
        std::memcpy(out, &zero, width);
        std::memcpy(out + step - width, &zero, width);
    };
    if (step > 64) {
        std::memset(out, 0, step);
    } else if (step >= 16) {
        const __m128i zero = _mm_setzero_si128();
        fill(zero);
        if (step > 32) {
            std::memcpy(out + 16, &zero, sizeof(zero));
            std::memcpy(out + step - 32, &zero, sizeof(zero));
        }
    } else if (step >= 8) {
        fill(std::uint64_t{0});
    } else if (step >= 4) {
        fill(std::uint32_t{0});
    } else {
        for (unsigned i = 0; i < step; ++i)
            out[i] = 0;
    }
    runCount_ -= step;
    return step;
}

bool HKOMADecodeContext::NextGammaRun() {
    const int length = GetGammaCode();
    if (length == HKOMA_GAMMA_END)
        return false;
    runCount_ = std::uint32_t(length);
    runNonZero_ = !runNonZero_;
    return true;
}

bool HKOMADecodeContext::DecodeNonZeroByte(std::uint8_t& byte) {
    const int sign = GetABit();
    const int magnitude = sign == HKOMA_BIT_END ? HKOMA_GAMMA_END : GetGammaCode();
    // No signed byte has a larger magnitude, and +128 is none.
    if (magnitude == HKOMA_GAMMA_END || magnitude > 128 ||
        (magnitude == 128 && sign == HKOMA_BIT_ZERO))
        return false;
    byte = std::uint8_t(sign == HKOMA_BIT_ONE ? -magnitude : magnitude);
    return true;
}

unsigned HKOMADecodeContext::DecodeGammaCodeBytes(void* buffer, unsigned count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    unsigned done = 0;
    while (done < count) {
        if (runCount_ == 0 && !NextGammaRun())
            break;
        if (!runNonZero_) {
            done += EmitZeros(out + done, count - done);
            continue;
        }
        if (!DecodeNonZeroByte(out[done]))
            break;
        ++done;
        --runCount_;
    }
    return done;
}

inline HKOMADecodeContext::BitWindow HKOMADecodeContext::PeekWindow() const {
    BitWindow window{std::uint64_t{register_} << 32, bitsLeft_};
    if (bytesLeft_ >= 4) {
        const std::uint32_t next = std::uint32_t(cursor_[0]) << 24 |
                                   std::uint32_t(cursor_[1]) << 16 |
                                   std::uint32_t(cursor_[2]) << 8 | cursor_[3];
        window.bits |= std::uint64_t{next} << (32 - bitsLeft_);
        window.count += 32;
    }
    return window;
}

inline void HKOMADecodeContext::SkipPeeked(unsigned n) {
    if (n > bitsLeft_) {
        // The rest lies in the next word of the buffer, which PeekWindow saw.
        n -= bitsLeft_;
        LoadWord();
    }
    register_ = n == 32 ? 0 : register_ << n;
    bitsLeft_ -= n;
}

namespace {

// The walk of `tree` for every prefix of kDepth bits: the value it reaches with its length
// in the low byte (value << 8 | length), or kNoValue; the node the walk reaches (a leaf, or
// the node it goes on from) and the bits it took to get there. Each node down to that depth
// fills the run of prefixes that start with its code. `read` is told each node whose
// children the walk goes down to and each leaf whose value the table holds.
template <unsigned kDepth, typename Read>
void FillWalkTable(const HKOHuffmanTree& tree, std::int32_t* values, std::int16_t* nodes,
                   std::uint8_t* bits, Read read) {
    struct Step {
        int node;
        unsigned prefix, depth;
    };
    Step stack[2 * kDepth + 2];
    unsigned size = 0;
    stack[size++] = {HKOHuffmanTree::kRoot, 0, 0};
    while (size) {
        const Step step = stack[--size];
        const std::int32_t child = tree.Nodes[step.node].Child;
        if (child >= 0 && step.depth < kDepth) {
            read(step.node);
            stack[size++] = {child, step.prefix << 1, step.depth + 1};
            stack[size++] = {child + 1, step.prefix << 1 | 1, step.depth + 1};
            continue;
        }
        const unsigned spare = kDepth - step.depth;
        const unsigned first = step.prefix << spare, count = 1u << spare;
        const bool valued = HKOHuffmanTree::IsValueLeaf(child) &&
                            HKOHuffmanTree::ValueOf(child) <= kLargestTableValue;
        if (valued)
            read(step.node);
        const std::int32_t value =
            valued ? std::int32_t(HKOHuffmanTree::ValueOf(child) << 8 | step.depth) : kNoValue;
        std::fill_n(values + first, count, value);
        std::fill_n(nodes + first, count, std::int16_t(step.node));
        std::fill_n(bits + first, count, std::uint8_t(step.depth));
    }
}

// Works out the walk of a frozen tree for every prefix, in the older of the two tables
// unless one is the tree's already.
HKOMALeafTable* BuildFrozenTable(HKOMALeafTable*& tables, const HKOHuffmanTree& tree) {
    if (!tables) {
        tables = new (std::nothrow) HKOMALeafTable[kLeafTables];
        if (!tables)
            return nullptr;
        for (unsigned i = 0; i < kLeafTables; ++i)
            tables[i].tree = nullptr;
    }
    HKOMALeafTable* table = nullptr;
    for (unsigned i = 0; i < kLeafTables && !table; ++i)
        if (tables[i].tree == &tree)
            table = &tables[i];
    if (!table) {
        // The older of the two gives way.
        tables[1] = tables[0];
        table = &tables[0];
    }
    table->tree = &tree;
    table->generation = tree.Generation;
    table->stretchReady = false;
    FillWalkTable<kLeafTableBits>(tree, table->value, table->node, table->bits, [](int) {});
    return table;
}

// What the byte tree's table `bytes` gives for each prefix in one step: a byte that is not
// zero, and the next such byte where its code ends within the prefix too; a zero with the
// run length whose code follows it within the prefix, through the length tree's table
// `runs` (null: none). Codes the table does not hold, escapes and values no byte can be
// stay for the walk.
void FillStretch(HKOMALeafTable& bytes, const HKOMALeafTable* runs) {
    constexpr unsigned kMask = (1u << kLeafTableBits) - 1;
    const auto leaf = [](const HKOMALeafTable& table, unsigned prefix, std::uint32_t& value,
                         unsigned& length) {
        const std::int32_t entry = table.value[prefix];
        value = std::uint32_t(entry) >> 8;
        length = unsigned(entry) & 0xFF;
        return entry != kNoValue;
    };
    for (unsigned prefix = 0; prefix <= kMask; ++prefix) {
        std::uint32_t first, second;
        unsigned length, more;
        std::uint32_t entry = 0;
        if (leaf(bytes, prefix, first, length) && first <= 0xFF) {
            const unsigned rest = (prefix << length) & kMask;
            if (first != 0) {
                entry = StretchEntry(1, first, length);
                if (leaf(bytes, rest, second, more) && length + more <= kLeafTableBits &&
                    second != 0 && second <= 0xFF)
                    entry = StretchEntry(2, second << 8 | first, length + more);
            } else if (runs && leaf(*runs, rest, second, more) && length + more <= kLeafTableBits &&
                       second <= kLargestStretchRun) {
                entry = StretchEntry(kZeroRun, second, length + more);
            }
        }
        bytes.stretch[prefix] = entry;
    }
}

} // namespace

// A shared tree stops adapting once heavy enough; walking it bit by bit would then repeat
// the same steps for every symbol.
inline HKOMALeafTable* HKOMADecodeContext::FrozenTable(const HKOHuffmanTree& tree) {
    if (huffman_.IsPerContext() || !HKOHuffmanTreeSet::IsFrozen(tree))
        return nullptr;
    if (leafTables_)
        for (unsigned i = 0; i < kLeafTables; ++i)
            if (leafTables_[i].tree == &tree && leafTables_[i].generation == tree.Generation)
                return &leafTables_[i];
    return BuildFrozenTable(leafTables_, tree);
}

inline int HKOMADecodeContext::WalkToLeaf(const HKOHuffmanTree& tree) {
    // Through the bits at hand first, from a table once the tree no longer adapts; bit by
    // bit, reading more input, only where those run out.
    const HKOHuffmanNode* nodes = tree.Nodes;
    const BitWindow window = PeekWindow();
    int node = HKOHuffmanTree::kRoot;
    unsigned used = 0;
    if (window.count >= kLeafTableBits)
        if (const HKOMALeafTable* table = FrozenTable(tree)) {
            const unsigned prefix = unsigned(window.bits >> (64 - kLeafTableBits));
            node = table->node[prefix];
            used = table->bits[prefix];
        }
    while (nodes[node].Child >= 0 && used < window.count) {
        node = nodes[node].Child + int((window.bits << used) >> 63);
        ++used;
    }
    SkipPeeked(used);
    while (tree.Nodes[node].Child >= 0) {
        const int bit = GetABit();
        if (bit == HKOMA_BIT_END)
            return -1;
        node = tree.Nodes[node].Child + (bit == HKOMA_BIT_ONE);
    }
    return node;
}

int HKOMADecodeContext::ReadPlainValue(bool length) {
    if (length) {
        // The largest gamma number is no length: its leaf would read as the escape.
        const int value = GetGammaCode();
        return value == HKOMA_HUFFMAN_END ? -1 : value;
    }
    std::uint32_t bits;
    return TakeBits(8, bits) ? int(bits) : -1;
}

inline int HKOMADecodeContext::GetTreeValue(HKOHuffmanTree* tree, bool length) {
    if (tree->IsEmpty()) {
        const int value = ReadPlainValue(length);
        if (value < 0)
            return HKOMA_HUFFMAN_END;
        tree->AddNewEntry(std::uint32_t(value));
        return value;
    }
    const int node = WalkToLeaf(*tree);
    if (node < 0)
        return HKOMA_HUFFMAN_END;
    const std::int32_t child = tree->Nodes[node].Child;
    if (child != HKOHuffmanTree::kEscapeLeaf) {
        huffman_.Update(tree, node);
        return int(HKOHuffmanTree::ValueOf(child));
    }
    // An escape names a value the tree lacks; no encoder escapes one it holds.
    const int value = ReadPlainValue(length);
    if (value < 0 || tree->FindLeaf(std::uint32_t(value)) != HKOHuffmanTree::kNone)
        return HKOMA_HUFFMAN_END;
    tree->AddNewEntry(std::uint32_t(value));
    huffman_.Update(tree, tree->EscapeIndex);
    return value;
}

int HKOMADecodeContext::GetHuffmanCode(HKOHuffmanTree* tree) {
    return GetTreeValue(tree, false);
}

int HKOMADecodeContext::GetHuffmanLength(HKOHuffmanTree* tree) {
    return GetTreeValue(tree, true);
}

template <class NextByte, class ZeroRun>
unsigned HKOMADecodeContext::DecodeWithZeroRuns(std::uint8_t* out, unsigned count,
                                                NextByte nextByte, ZeroRun zeroRun) {
    unsigned done = 0;
    while (done < count) {
        if (runCount_) {
            done += EmitZeros(out + done, count - done);
            continue;
        }
        const int byte = nextByte();
        if (byte < 0)
            break;
        out[done++] = std::uint8_t(byte);
        if (byte == 0 && !zeroRun())
            break;
    }
    return done;
}

unsigned HKOMADecodeContext::DecodeHuffmanCodeBytes(void* buffer, unsigned count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    unsigned done = 0;
    while (done < count) {
        if (runCount_) {
            done += EmitZeros(out + done, count - done);
            continue;
        }
        // Whole stretches of the shared trees with the bits in a register of their own; the
        // walk below takes each symbol a stretch leaves (an escape, an empty tree, the
        // input's end).
        if (fastFrozenWalk_ && !huffman_.IsPerContext()) {
            done += DecodeSharedBytes(out + done, count - done);
            if (done == count || runCount_)
                continue;
        }
        const int byte = GetHuffmanCode(huffman_.Tree(currentTree_));
        if (byte == HKOMA_HUFFMAN_END)
            break;
        currentTree_ = unsigned(byte);
        out[done++] = std::uint8_t(byte);
        if (byte == 0) {
            const int run = GetHuffmanLength(huffman_.Tree(HKOHuffmanTreeSet::kLengthTree));
            if (run == HKOMA_HUFFMAN_END)
                break;
            runCount_ = std::uint32_t(run - 1);
        }
    }
    return done;
}

namespace {

// The leaf the next bits of `window` (`have` of them) lead to: through a frozen tree's table
// where there is one, walking on past the table's depth where the code is longer, else from
// the root. False for an escape or bits that run out.
inline bool WalkOn(const HKOHuffmanNode* nodes, std::uint64_t window, unsigned have,
                   std::uint32_t& value, unsigned& used, int& node);

inline bool NextLeaf(const HKOMALeafTable* table, const HKOHuffmanNode* nodes, std::uint64_t window,
                     unsigned have, std::uint32_t& value, unsigned& used, int& node) {
    node = HKOHuffmanTree::kRoot;
    used = 0;
    if (table) {
        const unsigned prefix = unsigned(window >> (64 - kLeafTableBits));
        const std::int32_t entry = table->value[prefix];
        if (entry != kNoValue) {
            used = unsigned(entry) & 0xFF;
            value = std::uint32_t(entry) >> 8;
            return used <= have;
        }
        node = table->node[prefix];
        used = table->bits[prefix];
        if (used > have)
            return false;
    }
    return WalkOn(nodes, window, have, value, used, node);
}

// From `node`, reached after `used` bits of `window`, on to its leaf.
inline bool WalkOn(const HKOHuffmanNode* nodes, std::uint64_t window, unsigned have,
                   std::uint32_t& value, unsigned& used, int& node) {
    // Children lie below their parent, so the walk ends at a leaf even past the bits at
    // hand (the window reads zeros there); a code longer than those is then let go.
    std::int32_t child = nodes[node].Child;
    for (std::uint64_t bits = window << used; child >= 0; bits <<= 1) {
        node = child + int(bits >> 63);
        child = nodes[node].Child;
        ++used;
    }
    if (used > have || !HKOHuffmanTree::IsValueLeaf(child))
        return false;
    value = HKOHuffmanTree::ValueOf(child);
    return true;
}

} // namespace

// Works out the first kCrownBits steps of the walk of `tree`, and marks the nodes it reads
// for the tree to count the exchanges that move them: those whose children the steps go
// down to, and the leaves they end at (whose values the table holds). A node the steps end
// at that has children is known by its place alone: the walk goes on from whatever lies
// there.
void HKOMADecodeContext::BuildCrown(CrownTable& crown, HKOHuffmanTree& tree) {
    std::fill(std::begin(tree.CrownMarks), std::end(tree.CrownMarks), 0);
    FillWalkTable<kCrownBits>(tree, crown.value, crown.node, crown.bits, [&tree](int node) {
        tree.CrownMarks[node >> 6] |= std::uint64_t{1} << (node & 63);
    });
    crown.crown = tree.Crown;
}

// The leaf the next bits lead to in a tree that adapts, as NextLeaf with the crown's table
// in place of a frozen tree's. The crown belongs to the tree (PrepareCrown).
inline bool HKOMADecodeContext::CrownLeaf(CrownTable& crown, HKOHuffmanTree& tree,
                                          std::uint64_t window, unsigned have,
                                          std::uint32_t& value, unsigned& used, int& node) {
    if (crown.crown != tree.Crown)
        BuildCrown(crown, tree);
    const unsigned prefix = unsigned(window >> (64 - kCrownBits));
    node = crown.node[prefix];
    const std::int32_t entry = crown.value[prefix];
    if (entry != kNoValue) {
        used = unsigned(entry) & 0xFF;
        value = std::uint32_t(entry) >> 8;
        return used <= have;
    }
    used = crown.bits[prefix];
    if (used > have)
        return false;
    return WalkOn(tree.Nodes, window, have, value, used, node);
}

// Gives `crown` to `tree`, to be worked out at its first use unless it was the tree's already.
void HKOMADecodeContext::PrepareCrown(CrownTable& crown, HKOHuffmanTree& tree) {
    if (crown.tree != &tree) {
        crown.tree = &tree;
        crown.crown = tree.Crown - 1;
    }
}

// The shared trees' symbols through the tables of those that no longer adapt and a walk of
// the others, which learn each symbol as the walk of GetHuffmanCode would have them. Stops
// before a symbol it cannot give (a zero byte with its run length counts as one: an escape,
// an empty tree, bits that run out) and after a tree stops adapting, leaving the rest of the
// input where it was.
unsigned HKOMADecodeContext::DecodeSharedBytes(std::uint8_t* out, unsigned count) {
    HKOHuffmanTree* byteTree = huffman_.Tree(0);
    HKOHuffmanTree* lengthTree = huffman_.Tree(HKOHuffmanTreeSet::kLengthTree);
    if (byteTree->IsEmpty())
        return 0;
    const bool bytesFrozen = HKOHuffmanTreeSet::IsFrozen(*byteTree);
    const bool lengthsFrozen = HKOHuffmanTreeSet::IsFrozen(*lengthTree);
    const HKOMALeafTable* lengths = lengthsFrozen ? FrozenTable(*lengthTree) : nullptr;
    // Making the byte table may move the length table to the other slot: it is asked again.
    HKOMALeafTable* bytes = bytesFrozen ? FrozenTable(*byteTree) : nullptr;
    if (lengthsFrozen)
        lengths = FrozenTable(*lengthTree);
    const auto current = [](const HKOMALeafTable* table, const HKOHuffmanTree* tree) {
        return table && table->tree == tree && table->generation == tree->Generation;
    };
    if ((bytesFrozen && !current(bytes, byteTree)) ||
        (lengthsFrozen && !current(lengths, lengthTree)))
        return 0;
    if (bytes) {
        // Zeros come with their runs only while the length tree is frozen too.
        const HKOHuffmanTree* runTree = lengths ? lengthTree : nullptr;
        if (!bytes->stretchReady || bytes->runTree != runTree ||
            (runTree && bytes->runGeneration != runTree->Generation)) {
            FillStretch(*bytes, lengths);
            bytes->stretchReady = true;
            bytes->runTree = runTree;
            bytes->runGeneration = runTree ? runTree->Generation : 0;
        }
    }
    const HKOHuffmanNode* byteNodes = byteTree->Nodes;
    const HKOHuffmanNode* lengthNodes = lengthTree->Nodes;
    if (!bytesFrozen)
        PrepareCrown(crowns_[0], *byteTree);
    if (!lengths)
        PrepareCrown(crowns_[1], *lengthTree);
    // One loop for each kind of byte tree, so that neither asks per symbol which it has.
    const auto decode = [&](auto bytesFrozen) {
        constexpr bool kBytesFrozen = decltype(bytesFrozen)::value;
        std::uint64_t window = std::uint64_t{register_} << 32;
        unsigned have = bitsLeft_;
        const std::uint8_t* cursor = cursor_;
        unsigned left = bytesLeft_;
        unsigned done = 0;
        // A zero and the rest of its run of `run`: a short run with room for sixteen bytes
        // in one store (the bytes past the run are written again after it).
        const auto zeros = [&](std::uint32_t run) {
            if (run - 1 < 16 && count - done >= 16) {
                std::memset(out + done, 0, 16);
                done += run;
                runCount_ = 0;
                return;
            }
            out[done++] = 0;
            runCount_ = run - 1;
            if (runCount_)
                done += EmitZeros(out + done, count - done);
        };
        while (done < count) {
            if (have <= 32 && left >= 4) {
                const std::uint32_t next = std::uint32_t(cursor[0]) << 24 |
                                           std::uint32_t(cursor[1]) << 16 |
                                           std::uint32_t(cursor[2]) << 8 | cursor[3];
                window |= std::uint64_t{next} << (32 - have);
                have += 32;
                cursor += 4;
                left -= 4;
            }
            if constexpr (kBytesFrozen) {
                // One or two bytes, or a zero with its run, in one step where the table has
                // them and the bits are at hand; the walk below takes the rest.
                const std::uint32_t entry =
                    bytes->stretch[unsigned(window >> (64 - kLeafTableBits))];
                const unsigned used = entry & 0xFF;
                if (used - 1 < have) {
                    const unsigned kind = entry >> 24;
                    if (kind != kZeroRun) {
                        // Both bytes are written where there is room for two; the second
                        // counts only for a pair.
                        if (done + 1 < count) {
                            out[done] = std::uint8_t(entry >> 8);
                            out[done + 1] = std::uint8_t(entry >> 16);
                            done += kind;
                            window <<= used;
                            have -= used;
                            continue;
                        }
                    } else {
                        window <<= used;
                        have -= used;
                        zeros((entry >> 8) & kLargestStretchRun);
                        continue;
                    }
                }
            }
            std::uint32_t byte;
            unsigned used;
            int leaf;
            if (kBytesFrozen
                    ? !NextLeaf(bytes, byteNodes, window, have, byte, used, leaf)
                    : !CrownLeaf(crowns_[0], *byteTree, window, have, byte, used, leaf))
                break;
            if (byte != 0) {
                out[done++] = std::uint8_t(byte);
                window <<= used;
                have -= used;
                if constexpr (!kBytesFrozen) {
                    byteTree->IncreaseOccurrence(leaf);
                    if (HKOHuffmanTreeSet::IsFrozen(*byteTree))
                        break;
                }
                continue;
            }
            // A zero and its run length are taken together, or neither.
            std::uint32_t run;
            unsigned runUsed;
            int runLeaf;
            if (lengthTree->IsEmpty() ||
                (lengths ? !NextLeaf(lengths, lengthNodes, window << used, have - used, run,
                                     runUsed, runLeaf)
                         : !CrownLeaf(crowns_[1], *lengthTree, window << used, have - used, run,
                                      runUsed, runLeaf)))
                break;
            window <<= used + runUsed;
            have -= used + runUsed;
            zeros(run);
            bool changed = false;
            if constexpr (!kBytesFrozen) {
                byteTree->IncreaseOccurrence(leaf);
                changed = HKOHuffmanTreeSet::IsFrozen(*byteTree);
            }
            if (!lengths) {
                lengthTree->IncreaseOccurrence(runLeaf);
                changed = changed || HKOHuffmanTreeSet::IsFrozen(*lengthTree);
            }
            if (changed)
                break;
        }
        // Bits of a word not yet reached go back with their word.
        if (have > 32) {
            have -= 32;
            cursor -= 4;
            left += 4;
            window &= ~(~std::uint64_t{0} >> have);
        }
        register_ = std::uint32_t(window >> 32);
        bitsLeft_ = have;
        cursor_ = cursor;
        bytesLeft_ = left;
        if (done)
            currentTree_ = out[done - 1];
        return done;
    };
    return bytes ? decode(std::true_type{}) : decode(std::false_type{});
}

bool HKOMADecodeContext::DecodeRange(unsigned cumulative, unsigned frequency, unsigned total) {
    code_ -= (cumulative * range_ + total - 1) / total;
    range_ = range_ * frequency / total;
    if (range_ == 0)
        return false;
    const unsigned shift = 16 - unsigned(std::bit_width(range_));
    std::uint32_t bits = 0;
    if (shift && !TakeBits(shift, bits)) {
        range_ = 0;
        return false;
    }
    code_ = (code_ << shift) | bits;
    range_ <<= shift;
    return true;
}

int HKOMADecodeContext::DecodeArithmeticIndex(HKOProbabilityModel* model) {
    const unsigned total = model->Total;
    if (range_ == 0 || total == 0)
        return HKOMA_ARITHMETIC_ERROR;
    std::uint64_t target = std::uint64_t{code_} * total / range_;
    unsigned cumulative = 0;
    for (unsigned i = 0; i < model->Count; ++i) {
        const unsigned frequency = model->Entries[i].Frequency;
        if (target < frequency)
            return DecodeRange(cumulative, frequency, total) ? int(i) : HKOMA_ARITHMETIC_ERROR;
        target -= frequency;
        cumulative += frequency;
    }
    // Past the last entry: no encoder wrote this, and nothing after it can be decoded.
    range_ = 0;
    return HKOMA_ARITHMETIC_ERROR;
}

int HKOMADecodeContext::DecodeArithmeticSymbol(HKOProbabilityModel* model) {
    const int index = DecodeArithmeticIndex(model);
    if (index < 0)
        return HKOMA_ARITHMETIC_ERROR;
    const int symbol = model->Entries[index].Symbol;
    model->IncreaseSymbol(index);
    return symbol;
}

bool HKOMADecodeContext::DecodeZeroRunCount() {
    const int run = DecodeArithmeticSymbol(models_.RunModel());
    if (run < 0)
        return false;
    runCount_ = std::uint32_t(run);
    return true;
}

unsigned HKOMADecodeContext::DecodeArithmeticBytes(void* buffer, unsigned count) {
    return DecodeWithZeroRuns(
        static_cast<std::uint8_t*>(buffer), count,
        [this] {
            // The escape is no byte: like an error, it ends the bytes.
            const int byte = DecodeArithmeticSymbol(models_.Model(currentModel_));
            if (byte >= 0)
                currentModel_ = unsigned(byte);
            return byte;
        },
        [this] { return DecodeZeroRunCount(); });
}

bool HKOMADecodeContext::DecodeModelSymbol(HKOProbabilityModel* model, int& symbol) {
    const int index = DecodeArithmeticIndex(model);
    if (index < 0)
        return false;
    symbol = model->Entries[index].Symbol;
    model->IncreaseSymbol(index);
    return true;
}

bool HKOMADecodeContext::DecodeValue(std::int16_t& value) {
    int symbol;
    if (!DecodeModelSymbol(models_.Model(currentModel_), symbol))
        return false;
    if (symbol != HKOProbabilityModel::kEscape) {
        value = std::int8_t(symbol);
        currentModel_ = unsigned(symbol);
        return true;
    }
    const int high = DecodeArithmeticSymbol(models_.HighByteModel());
    const int low = high < 0 ? -1 : DecodeArithmeticSymbol(models_.LowByteModel());
    if (low < 0)
        return false;
    value = std::int16_t(std::uint16_t(high << 8 | low));
    currentModel_ = HKOProbabilityModelSet::kAfterEscape;
    return true;
}

unsigned HKOMADecodeContext::DecodeArithmeticValues(std::int16_t* values, unsigned count) {
    unsigned done = 0;
    while (done < count) {
        if (runCount_) {
            const unsigned step = unsigned(std::min<std::uint32_t>(runCount_, count - done));
            std::fill(values + done, values + done + step, std::int16_t(0));
            runCount_ -= step;
            done += step;
            continue;
        }
        if (!DecodeValue(values[done]))
            break;
        if (values[done++] == 0 && !DecodeZeroRunCount())
            break;
    }
    return done;
}

int HKOMADecodeContext::EndHKOMACode() {
    ended_ = true;
    return -1;
}

int HKOMADecodeContext::StartCopy() {
    HKOMAContextModel& model = *contextModel_;
    int index, length;
    // The escape as index is the end mark; as length no encoder writes it.
    if (!DecodeModelSymbol(model.IndexModel(), index) || index == HKOProbabilityModel::kEscape)
        return EndHKOMACode();
    HKOProbabilityModel* lengths = index == HKOMAContextModel::kRepeatIndex
                                       ? model.RepeatLengthModel()
                                       : model.MatchLengthModel();
    if (!DecodeModelSymbol(lengths, length) || length == HKOProbabilityModel::kEscape)
        return EndHKOMACode();
    pendingCopy_ = unsigned(length);
    copySource_ =
        index == HKOMAContextModel::kRepeatIndex ? -1 : int(model.CopySource(unsigned(index)));
    return -1;
}

int HKOMADecodeContext::DecodeHKOMAStep() {
    HKOMAContextModel& model = *contextModel_;
    unsigned depth;
    HKOProbabilityModel* node = model.FindNode(depth);
    int symbol;
    if (!DecodeModelSymbol(node, symbol))
        return EndHKOMACode();
    if (symbol == HKOProbabilityModel::kEscape && depth) {
        if (!DecodeModelSymbol(model.Root(), symbol))
            return EndHKOMACode();
        // No encoder escapes a byte the node holds.
        if (symbol != HKOProbabilityModel::kEscape && node->FindSymbol(symbol) >= 0)
            return EndHKOMACode();
        if (symbol != HKOProbabilityModel::kEscape)
            node->AddSymbol(symbol);
    }
    if (symbol == HKOProbabilityModel::kEscape)
        return StartCopy();
    model.Append(std::uint8_t(symbol));
    model.Grow(node, depth, std::uint8_t(symbol));
    return symbol;
}

unsigned HKOMADecodeContext::EmitCopy(std::uint8_t* out, unsigned count) {
    HKOMAContextModel& model = *contextModel_;
    const unsigned step = std::min(pendingCopy_, count);
    for (unsigned i = 0; i < step; ++i) {
        std::uint8_t byte;
        if (copySource_ < 0) {
            byte = model.LastByte();
        } else {
            byte = model.HistoryAt(unsigned(copySource_));
            copySource_ = int((unsigned(copySource_) + 1) & (HKOMAContextModel::kHistory - 1));
        }
        model.Append(byte);
        out[i] = byte;
    }
    pendingCopy_ -= step;
    return step;
}

unsigned HKOMADecodeContext::DecodeHKOMACodeBytes(void* buffer, unsigned count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    unsigned done = 0;
    while (done < count && !ended_) {
        if (pendingCopy_) {
            done += EmitCopy(out + done, count - done);
            continue;
        }
        const int byte = DecodeHKOMAStep();
        if (byte >= 0)
            out[done++] = std::uint8_t(byte);
    }
    return done;
}

bool HKOMADecodeContext::UnscrambleBlock() {
    std::uint8_t* block = scramble_->GetSourceBlock();
    unsigned have = 0;
    while (have < HKOBshfBuffer::kBlockBytes) {
        // A block cut short by the end of input was never written whole: it is dropped.
        if (bytesLeft_ == 0 && !Refill())
            return false;
        const unsigned step = std::min(HKOBshfBuffer::kBlockBytes - have, bytesLeft_);
        std::memcpy(block + have, cursor_, step);
        cursor_ += step;
        bytesLeft_ -= step;
        have += step;
    }
    scramble_->DecodeBuffer();
    scrambleUsed_ = 0;
    return true;
}

unsigned HKOMADecodeContext::DecodeBSHFCodeBytes(void* buffer, unsigned count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    unsigned done = 0;
    while (done < count) {
        if (scrambleUsed_ == HKOBshfBuffer::kBlockBytes && !UnscrambleBlock())
            break;
        const unsigned step = std::min(count - done, HKOBshfBuffer::kBlockBytes - scrambleUsed_);
        std::memcpy(out + done, scramble_->GetOutputBlock() + scrambleUsed_, step);
        scrambleUsed_ += step;
        done += step;
    }
    return done;
}

namespace {

// One thread decodes ahead for every context of the process, started on first use: a
// picture then costs no thread of its own, and none that must be scheduled before it can
// start or end. Contexts with a request queue here; the thread serves them in turn.
class DecodeAheadHelper {
public:
    static DecodeAheadHelper& Get() {
        static DecodeAheadHelper helper;
        return helper;
    }
    ~DecodeAheadHelper() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            quit_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    bool Start() {
        std::lock_guard<std::mutex> hold(lock_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { Loop(); });
            } catch (const std::system_error&) {
                return false;
            }
        }
        return true;
    }
    void Queue(HKOMADecodeContext* context) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (std::find(queue_.begin(), queue_.end(), context) == queue_.end())
                queue_.push_back(context);
        }
        changed_.notify_all();
    }
    // Once this returns the thread neither serves the context nor will.
    void Forget(HKOMADecodeContext* context) {
        std::unique_lock<std::mutex> hold(lock_);
        queue_.erase(std::remove(queue_.begin(), queue_.end(), context), queue_.end());
        changed_.wait(hold, [&] { return serving_ != context; });
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            changed_.wait(hold, [&] { return quit_ || !queue_.empty(); });
            if (quit_)
                return;
            serving_ = queue_.front();
            queue_.erase(queue_.begin());
            hold.unlock();
            HKOMADecodeContext::ServeRequest(serving_);
            hold.lock();
            serving_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<HKOMADecodeContext*> queue_;
    HKOMADecodeContext* serving_ = nullptr;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace

QORRESULT HKOMADecodeContext::StartDecodeAhead() {
    if (threadRunning_)
        return QOR_SUCCESS;
    if (!DecodeAheadHelper::Get().Start())
        return QOR_FAILURE;
    threadRunning_ = true;
    return QOR_SUCCESS;
}

void HKOMADecodeContext::StopDecodeAhead() {
    if (!threadRunning_)
        return;
    // A request still in flight is decoded to its end first, here where the thread has not.
    FinishRequest();
    DecodeAheadHelper::Get().Forget(this);
    threadRunning_ = false;
}

namespace {

// The bytes of a request are decoded in pieces of this size, each handed over as it is done.
constexpr unsigned kAheadPiece = 8192;

} // namespace

// Under the entropy lock: decodes the next piece of the request, of at most `limit` bytes.
void HKOMADecodeContext::DecodeAheadPiece(unsigned limit) {
    LookAhead& ahead = lookAhead_;
    const unsigned piece = std::min(requestLeft_, limit);
    const unsigned got = DecodeSymbolBytes(ahead.data + ahead.filled, piece);
    ahead.filled += got;
    requestLeft_ = got < piece ? 0 : requestLeft_ - got;
    progress_.store(ahead.filled | (requestLeft_ ? 0 : kRequestDone), std::memory_order_release);
    progress_.notify_all();
}

// The thread's part: pieces while the request lasts. The caller decodes pieces too when it
// would otherwise wait for a thread that has not been given a processor.
void HKOMADecodeContext::ServeRequest(HKOMADecodeContext* context) {
    for (;;) {
        std::lock_guard<std::mutex> hold(context->entropyLock_);
        if (!context->requestLeft_)
            return;
        context->DecodeAheadPiece(kAheadPiece);
    }
}

std::uint64_t HKOMADecodeContext::AdvanceRequest(std::uint64_t seen, unsigned wanted) {
    if (entropyLock_.try_lock()) {
        if (requestLeft_)
            DecodeAheadPiece(std::max(wanted, kAheadPiece));
        entropyLock_.unlock();
    } else if (seen == progress_.load(std::memory_order_acquire)) {
        // The thread is in the middle of a piece.
        progress_.wait(seen, std::memory_order_acquire);
    }
    return progress_.load(std::memory_order_acquire);
}

void HKOMADecodeContext::FinishRequest() {
    if (!inFlight_)
        return;
    std::uint64_t seen = progress_.load(std::memory_order_acquire);
    while (!(seen & kRequestDone))
        seen = AdvanceRequest(seen, kAheadPiece);
    // The thread's last piece and the count it left are seen through the lock.
    std::lock_guard<std::mutex> hold(entropyLock_);
    inFlight_ = false;
}

QORRESULT HKOMADecodeContext::RequestDecodeAhead(unsigned count) {
    if (!threadRunning_)
        return QOR_FAILURE;
    FinishRequest();
    LookAhead& ahead = lookAhead_;
    // What is still unread moves to the front, and the block grows to hold the request.
    if (ahead.read) {
        std::memmove(ahead.data, ahead.data + ahead.read, ahead.filled - ahead.read);
        ahead.filled -= ahead.read;
        ahead.read = 0;
    }
    const std::uint64_t needed = std::uint64_t{ahead.filled} + count;
    if (count && needed <= 0x7FFFFFFF && needed > ahead.capacity) {
        if (void* grown =
                qorHeapReallocate(nullptr, ahead.data, unsigned(needed), QOR_HEAP_NO_PROMPT)) {
            ahead.data = static_cast<std::uint8_t*>(grown);
            ahead.capacity = unsigned(needed);
        }
    }
    // A request the block cannot hold decodes nothing ahead: reads decode directly.
    const unsigned left = needed <= ahead.capacity ? count : 0;
    {
        std::lock_guard<std::mutex> hold(entropyLock_);
        requestLeft_ = left;
        progress_.store(ahead.filled | (left ? 0 : kRequestDone), std::memory_order_relaxed);
    }
    inFlight_ = left != 0;
    if (inFlight_)
        DecodeAheadHelper::Get().Queue(this);
    return QOR_SUCCESS;
}

unsigned HKOMADecodeContext::TakeLookAhead(std::uint8_t* out, unsigned count, unsigned end) {
    LookAhead& ahead = lookAhead_;
    const unsigned step = std::min(count, end - ahead.read);
    if (step == 0)
        return 0;
    std::memcpy(out, ahead.data + ahead.read, step);
    ahead.read += step;
    if (!inFlight_ && ahead.read == ahead.filled)
        ahead.read = ahead.filled = 0;
    return step;
}

unsigned HKOMADecodeContext::HandedOver(std::uint64_t seen, bool& finished) {
    finished = !inFlight_ || (seen & kRequestDone);
    if (inFlight_ && finished)
        FinishRequest();
    return finished ? lookAhead_.filled : unsigned(seen);
}

unsigned HKOMADecodeContext::ReadDecodedData(void* buffer, unsigned count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    // Bytes decoded ahead come first, as the thread hands them over and even after it has
    // ended; what it will not decode is decoded here once it is done.
    unsigned done = 0;
    std::uint64_t seen = inFlight_ ? progress_.load(std::memory_order_acquire) : 0;
    for (;;) {
        bool finished;
        const unsigned end = HandedOver(seen, finished);
        done += TakeLookAhead(out + done, count - done, end);
        if (done == count)
            return done;
        if (finished)
            return done + DecodeSymbolBytes(out + done, count - done);
        seen = AdvanceRequest(seen, count - done);
    }
}

std::uint8_t* HKOMADecodeContext::ViewDecodedData(std::uint8_t* buffer, unsigned count,
                                                  unsigned& got) {
    LookAhead& ahead = lookAhead_;
    std::uint64_t seen = inFlight_ ? progress_.load(std::memory_order_acquire) : 0;
    for (;;) {
        bool finished;
        const unsigned have = HandedOver(seen, finished) - ahead.read;
        if (count && have >= count) {
            // The block is moved or grown only by the next request, after this view's use.
            std::uint8_t* at = ahead.data + ahead.read;
            ahead.read += count;
            got = count;
            return at;
        }
        if (finished)
            break;
        seen = AdvanceRequest(seen, count - have);
    }
    got = ReadDecodedData(buffer, count);
    return buffer;
}

void HKOMADecodeContext::DropDecodedData() {
    FinishRequest();
    lookAhead_.read = lookAhead_.filled = 0;
}
