/*
 * Turns bytes into a bit stream in one of five codes: gamma, adaptive Huffman, adaptive
 * arithmetic, a context model with copies, or scrambled blocks. A Prepare method installs an
 * encoder and a finisher; EncodeSymbolBytes then takes data through the encoder, and
 * FinishSymbolCode must end the stream, or its last bits stay behind. Bits gather in a 32-bit
 * register, full words go to the buffer, and a full buffer goes to the attached file or to another
 * encoder. The adaptive models are updated after each symbol is written, so a decoder reading the
 * same symbols can keep its models in step.
 */
#include "codec/HKOMAEncodeContext.h"

#include "runtime/DebugTrace.h"
#include "runtime/QORHeap.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include <emmintrin.h>

namespace {

// The first failure of a sequence of writes.
QORRESULT Either(QORRESULT first, QORRESULT second) {
    // Both arguments are evaluated before this runs, so a chain of calls goes on writing after a
    // failure and just reports the first one. C++ leaves the order of arguments open, which is why
    // two writes never share one call: the earlier one is stored in a variable first.
    return first != QOR_SUCCESS ? first : second;
}

// Zero runs of the arithmetic codes are counted up to this.
constexpr unsigned kLongestCountedRun = 255;
// The longest length a Huffman tree codes: the largest gamma number would read back as the
// end of input, and its leaf as the escape.
constexpr unsigned kLongestHuffmanRun = 0x7FFFFFFE;

// Counts the zeros from `from` on, stopping at `limit` or at the end of the data. With from 10,
// count 100 and limit 255, `end` is 10 + min(255, 90) = 100.
unsigned ZerosAt(const std::uint8_t* data, unsigned from, unsigned count, unsigned limit) {
    // Sixteen bytes at a time while they lie before the end: most coefficient bytes are zero.
    if (from >= count)
        return 0;
    // Taking the minimum before adding keeps the sum from overflowing when `limit` is close to the
    // largest int.
    const unsigned end = from + std::min(limit, count - from);
    const __m128i zero = _mm_setzero_si128();
    unsigned at = from;
    for (; end - at >= 16; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        // The compare sets a mask bit for each zero byte, and the inversion turns these into bits
        // for nonzero bytes. If byte 5 of the sixteen is the first nonzero one, bit 5 is the
        // lowest set and countr_zero gives 5.
        const unsigned nonZero = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))) & 0xFFFF;
        if (nonZero)
            return at + unsigned(std::countr_zero(nonZero)) - from;
    }
    while (at < end && data[at] == 0)
        ++at;
    return at - from;
}

} // namespace

HKOMAEncodeContext::HKOMAEncodeContext(unsigned bufferSize) {
    // The size is rounded up to a multiple of 4, for example 10 to 12, so that words of four bytes
    // fill the buffer exactly and StoreWord can test for a full buffer by equality. When the
    // allocation fails the size stays 0, and the writers that need the buffer test the pointer.
    const unsigned size = std::clamp(bufferSize, 4u, 0x40000000u);
    buffer_ =
        static_cast<std::uint8_t*>(qorHeapAllocate(nullptr, (size + 3) & ~3u, QOR_HEAP_NO_PROMPT));
    bufferSize_ = buffer_ ? (size + 3) & ~3u : 0;
}

// Nothing is flushed here: bits and bytes still waiting are dropped unless the code was finished
// before. The attached file or context is not owned and stays untouched.
HKOMAEncodeContext::~HKOMAEncodeContext() {
    HKOMAContextModel::Destroy(contextModel_);
    delete scramble_;
    qorHeapFree(nullptr, buffer_, 0);
}

// One output at a time: attaching either kind detaches the other.
void HKOMAEncodeContext::AttachOutputFile(QORFileObject* file) {
    outputFile_ = file;
    outputContext_ = nullptr;
}

void HKOMAEncodeContext::AttachOutputContext(HKOMAEncodeContext* context) {
    outputContext_ = context;
    outputFile_ = nullptr;
}

// Returns how many bytes the output took. With a context attached, the bytes written here become
// the symbols of that context's own code, so it has to be prepared beforehand and finished
// separately. With no output the 0 returned makes WriteBuffer report a failure.
unsigned HKOMAEncodeContext::WriteNextData(const void* data, unsigned size) {
    if (outputFile_)
        return outputFile_->Write(data, size);
    if (outputContext_)
        return outputContext_->EncodeSymbolBytes(data, size);
    DebugTrace("警告：WriteNextData 関数がオーバーライドされていません。\n");
    return 0;
}

// The buffer counts as empty before the write is tried, so after a failure its bytes are lost but
// there is room for the next word. An empty buffer succeeds without calling the output.
QORRESULT HKOMAEncodeContext::WriteBuffer() {
    const unsigned used = used_;
    used_ = 0;
    return used && WriteNextData(buffer_, used) < used ? QOR_FAILURE : QOR_SUCCESS;
}

// Stores the highest byte first, so the first bit of the stream is the top bit of the first byte:
// 0x12345678 becomes 12 34 56 78. Room for four bytes is taken for granted, because the buffer is
// written out as soon as it is full.
QORRESULT HKOMAEncodeContext::StoreWord(std::uint32_t word) {
    if (!buffer_)
        return QOR_FAILURE;
    buffer_[used_] = std::uint8_t(word >> 24);
    buffer_[used_ + 1] = std::uint8_t(word >> 16);
    buffer_[used_ + 2] = std::uint8_t(word >> 8);
    buffer_[used_ + 3] = std::uint8_t(word);
    used_ += 4;
    return used_ == bufferSize_ ? WriteBuffer() : QOR_SUCCESS;
}

// Writes `count` equal bits in pieces of up to 16: a run of 20 goes out as 16 and 4. The last
// piece passes more ones than it needs and relies on PutNBits taking just the lowest `count` bits.
QORRESULT HKOMAEncodeContext::PutRun(unsigned bit, std::uint32_t count) {
    QORRESULT result = QOR_SUCCESS;
    for (; count >= 16; count -= 16)
        result = Either(result, PutNBits(bit ? 0xFFFF : 0, 16));
    return Either(result, PutNBits(bit ? 0xFFFF : 0, count));
}

// Zero has no gamma code and is refused. Numbers from 0x10000 on are written in pieces, since
// 0x10000 itself already takes 1 + 16 * 2 = 33 bits.
QORRESULT HKOMAEncodeContext::PutGammaCode(std::uint32_t n) {
    if (n == 0)
        return QOR_INVALID_PARAMETER;
    if (n < 0x10000) {
        const HKOMAGammaBits code = HKOMAShortGammaCode(n);
        return PutNBits(code.bits, code.length);
    }
    // After a leading 1, each bit below the highest one is followed by a flag that is 1 while more
    // bits come. In this layout 5, binary 101, would be 1, then 01 for its middle bit, then 10 for
    // its last.
    QORRESULT result = PutNBits(1, 1);
    for (unsigned i = unsigned(std::bit_width(n) - 1); i-- > 0;)
        result = Either(result, PutNBits((((n >> i) & 1) << 1) | (i ? 1 : 0), 2));
    return result;
}

// Moves the held bits to the top of a word and fills the rest with zeros: three held bits 101 are
// shifted by 29 and give the bytes A0 00 00 00. The test for held bits also avoids a shift by 32,
// which C++ leaves undefined.
QORRESULT HKOMAEncodeContext::Flush() {
    QORRESULT result = QOR_SUCCESS;
    if (bitsHeld_) {
        const std::uint32_t word = register_ << (32 - bitsHeld_);
        bitsHeld_ = 0;
        register_ = 0;
        result = StoreWord(word);
    }
    return Either(result, WriteBuffer());
}

// Copies whole bytes straight into the buffer, past the bit register. Bits still held in the
// register would therefore come out after these bytes, not before them.
QORRESULT HKOMAEncodeContext::PutBytes(const std::uint8_t* data, unsigned count) {
    if (!buffer_)
        return QOR_FAILURE;
    QORRESULT result = QOR_SUCCESS;
    while (count) {
        const unsigned step = std::min(count, bufferSize_ - used_);
        std::memcpy(buffer_ + used_, data, step);
        used_ += step;
        data += step;
        count -= step;
        if (used_ == bufferSize_)
            result = Either(result, WriteBuffer());
    }
    return result;
}

// Returns the number of bytes taken. A count below the one passed in tells the caller of a
// failure, but a failure at the last symbol can still return the full count.
unsigned HKOMAEncodeContext::EncodeSymbolBytes(const void* data, unsigned count) {
    return (this->*encoder_)(data, count);
}

QORRESULT HKOMAEncodeContext::FinishSymbolCode() {
    return (this->*finisher_)();
}

unsigned HKOMAEncodeContext::EncodeNothing(const void*, unsigned) {
    return 0;
}

// Prepare methods that can fail first install EncodeNothing, and the real encoder only once all is
// ready. After a failed preparation, encoding thus takes 0 bytes instead of working on half-built
// models.
void HKOMAEncodeContext::SetCoder(SymbolEncoder encoder, SymbolFinisher finisher) {
    encoder_ = encoder;
    finisher_ = finisher;
}

QORRESULT HKOMAEncodeContext::PrepareToEncodeGammaCode() {
    SetCoder(&HKOMAEncodeContext::EncodeGammaCodeBytes, &HKOMAEncodeContext::Flush);
    return QOR_SUCCESS;
}

QORRESULT HKOMAEncodeContext::PrepareToEncodeHuffmanCode(bool perContext) {
    SetCoder(&HKOMAEncodeContext::EncodeNothing, &HKOMAEncodeContext::Flush);
    if (!huffman_.Prepare(perContext))
        return QOR_FAILURE;
    currentTree_ = 0;
    // A freshly prepared tree may have the address and shape number of an earlier one, so
    // comparing those would not be enough. Without an owner, the caches are emptied by CodesOf and
    // FrozenCodesOf at their next use.
    for (LeafCodes& codes : leafCodes_)
        codes.tree = nullptr;
    for (FrozenCodes& codes : frozenCodes_)
        codes.tree = nullptr;
    SetCoder(&HKOMAEncodeContext::EncodeHuffmanCodeBytes, &HKOMAEncodeContext::Flush);
    return QOR_SUCCESS;
}

QORRESULT HKOMAEncodeContext::PrepareToEncodeArithmeticCode() {
    SetCoder(&HKOMAEncodeContext::EncodeNothing, &HKOMAEncodeContext::Flush);
    if (!models_.Prepare())
        return QOR_FAILURE;
    currentModel_ = 0;
    // The range starts at its full 16 bits, 0xFFFF, and the -1 says that no digit is held back
    // yet.
    arithmetic_ = {0, 0xFFFF, 0, -1};
    SetCoder(&HKOMAEncodeContext::EncodeArithmeticBytes, &HKOMAEncodeContext::FinishHKOMACode);
    return QOR_SUCCESS;
}

// The context model is created once and prepared again for each new code. The flags are kept for
// EncodeCopy, which searches for repeats and for earlier copies only when their flag is set.
QORRESULT HKOMAEncodeContext::PrepareToEncodeHKOMACode(unsigned flags) {
    SetCoder(&HKOMAEncodeContext::EncodeNothing, &HKOMAEncodeContext::Flush);
    if (!contextModel_ && !(contextModel_ = HKOMAContextModel::Create()))
        return QOR_FAILURE;
    contextModel_->Prepare();
    searchFlags_ = flags;
    arithmetic_ = {0, 0xFFFF, 0, -1};
    SetCoder(&HKOMAEncodeContext::EncodeHKOMACodeBytes, &HKOMAEncodeContext::FinishHKOMACode);
    return QOR_SUCCESS;
}

QORRESULT HKOMAEncodeContext::PrepareToEncodeBSHFCode(const char* key) {
    SetCoder(&HKOMAEncodeContext::EncodeNothing, &HKOMAEncodeContext::Flush);
    if (!scramble_ && !(scramble_ = new HKOBshfBuffer))
        return QOR_FAILURE;
    const EString lengthened = HKOMALengthenScrambleKey(key);
    scramble_->SetKey(lengthened.GetBuffer(), int(lengthened.GetLength()));
    // Bytes waiting from an unfinished block of an earlier code are forgotten here.
    scrambleFill_ = 0;
    SetCoder(&HKOMAEncodeContext::EncodeBSHFCodeBytes, &HKOMAEncodeContext::FinishBSHFCode);
    return QOR_SUCCESS;
}

// Writes one bit telling whether the data starts with a nonzero byte, then runs of zero and
// nonzero bytes in turn, each led by its length. The bytes 00 00 05 FD give bit 0, length 2,
// length 2, then +5 and -3. Each call starts with a new first bit, so a decoder has to read the
// data in the same portions.
unsigned HKOMAEncodeContext::EncodeGammaCodeBytes(const void* data, unsigned count) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (count == 0)
        return 0;
    QORRESULT result = PutNBits(bytes[0] != 0, 1);
    unsigned at = 0;
    while (at < count && result == QOR_SUCCESS) {
        const bool nonZero = bytes[at] != 0;
        unsigned end = at;
        while (end < count && (bytes[end] != 0) == nonZero)
            ++end;
        result = PutGammaCode(end - at);
        for (; nonZero && at < end; ++at) {
            // The byte is widened to int before it is negated, so -128 yields the magnitude 128
            // without overflow. The sign goes in front of the gamma code, and a nonzero run has no
            // zero magnitude to code.
            const int value = std::int8_t(bytes[at]);
            const HKOMAGammaBits code = HKOMAShortGammaCode(unsigned(value < 0 ? -value : value));
            const std::uint32_t sign = value < 0;
            result = Either(result, PutNBits((sign << code.length) | code.bits, code.length + 1));
        }
        at = end;
    }
    return at;
}

// The cached paths of `tree` when it is one of the shared set's two.
HKOMAEncodeContext::LeafCodes* HKOMAEncodeContext::SharedLeafCodes(const HKOHuffmanTree& tree) {
    if (huffman_.IsPerContext())
        return nullptr;
    const int slot = &tree == huffman_.Tree(0)                               ? 0
                     : &tree == huffman_.Tree(HKOHuffmanTreeSet::kLengthTree) ? 1
                                                                             : -1;
    return slot < 0 ? nullptr : &CodesOf(unsigned(slot), tree);
}

// The cache of a shared set's tree in `slot`, emptied when it last served another tree.
HKOMAEncodeContext::LeafCodes& HKOMAEncodeContext::CodesOf(unsigned slot,
                                                         const HKOHuffmanTree& tree) {
    LeafCodes& codes = leafCodes_[slot];
    if (codes.tree != &tree) {
        codes.tree = &tree;
        // A depth of 0 marks an entry that holds no code.
        for (LeafCode& code : codes.codes)
            code.depth = 0;
        for (LeafCode& code : codes.values)
            code.depth = 0;
    }
    return codes;
}

// Returns the table of ready codes for a tree that no longer adapts, emptied when the tree or its
// shape has changed. Clearing is skipped when nothing was stored since the last time, as an
// adapting tree changes shape often. The pointer is the same for a slot on each call, so
// EncodeSharedBytes can hold on to it.
std::uint64_t* HKOMAEncodeContext::FrozenCodesOf(unsigned slot, const HKOHuffmanTree& tree) {
    FrozenCodes& codes = frozenCodes_[slot];
    if (codes.tree != &tree || codes.shape != tree.Shape) {
        if (codes.filled)
            std::fill(std::begin(codes.codes), std::end(codes.codes), 0);
        codes.tree = &tree;
        codes.shape = tree.Shape;
        codes.filled = false;
    }
    return codes.codes;
}

// PutNBits takes 32 bits at most here, so a path of 40 levels goes out as its upper 8 bits and
// then its lower 32.
QORRESULT HKOMAEncodeContext::PutLongPath(std::uint64_t path, unsigned depth) {
    const QORRESULT high = depth > 32 ? PutNBits(std::uint32_t(path >> 32), depth - 32) : 0;
    return Either(high, PutNBits(std::uint32_t(path), std::min(depth, 32u)));
}

// Writes the branches from the root to `node`. A kept path counts only while the tree has the
// shape it was read under, since a change of shape may move the leaf.
QORRESULT HKOMAEncodeContext::PutLeafPath(const HKOHuffmanTree& tree, int node) {
    LeafCodes* cache = SharedLeafCodes(tree);
    if (cache) {
        const LeafCode& code = cache->codes[node];
        if (code.depth && code.shape == tree.Shape)
            return PutPath(code.path, code.depth);
    }
    std::uint64_t path;
    unsigned depth;
    if (LeafPathOf(tree, node, path, depth)) {
        if (cache)
            cache->codes[node] = {path, tree.Shape, std::uint16_t(depth), std::uint16_t(node)};
        return PutPath(path, depth);
    }
    return PutLongLeafPath(tree, node);
}

// Returns false when the root is not reached within 64 steps, the most that `path` can hold; path
// and depth are then incomplete and must not be used.
bool HKOMAEncodeContext::LeafPathOf(const HKOHuffmanTree& tree, int node, std::uint64_t& path,
                                    unsigned& depth) {
    // Gathered from the leaf up, the leaf's branch lowest: written highest first, the
    // path runs from the root down. Children pairs start at even positions, so a node's
    // branch is its lowest bit.
    path = 0;
    depth = 0;
    int n = node;
    for (; n != HKOHuffmanTree::kRoot && depth < 64; ++depth) {
        path |= std::uint64_t(n & 1) << depth;
        n = tree.Nodes[n].Parent;
    }
    return n == HKOHuffmanTree::kRoot;
}

// Takes paths of any depth: the branches are collected from the leaf up and then written in
// reverse. A path meets each node at most once, so kNodes entries are enough.
QORRESULT HKOMAEncodeContext::PutLongLeafPath(const HKOHuffmanTree& tree, int node) {
    std::uint8_t bits[HKOHuffmanTree::kNodes];
    int depth = 0;
    for (int n = node; n != HKOHuffmanTree::kRoot; n = tree.Nodes[n].Parent)
        bits[depth++] = std::uint8_t(n & 1);
    QORRESULT result = QOR_SUCCESS;
    while (depth)
        result = Either(result, PutNBits(bits[--depth], 1));
    return result;
}

// Codes a byte or a run length and lets the tree learn it. A value the tree knows is written as
// its path; a new one as the escape's path followed by the plain value, 8 bits or a gamma code. An
// empty tree has no escape to send, so its first value is written plain.
QORRESULT HKOMAEncodeContext::PutTreeValue(HKOHuffmanTree* tree, std::uint32_t value, bool length) {
    if (length && value == 0)
        return QOR_INVALID_PARAMETER;
    const auto putPlain = [&] { return length ? PutGammaCode(value) : PutNBits(value, 8); };
    if (tree->IsEmpty()) {
        const QORRESULT result = putPlain();
        tree->AddNewEntry(value);
        return result;
    }
    const int leaf = tree->FindLeaf(value);
    if (leaf != HKOHuffmanTree::kNone) {
        // The path is written before the tree is updated, because the decoder walks the tree as it
        // stood before this value.
        const QORRESULT result = PutLeafPath(*tree, leaf);
        huffman_.Update(tree, leaf);
        return result;
    }
    const QORRESULT escape = PutLeafPath(*tree, tree->EscapeIndex);
    const QORRESULT result = Either(escape, putPlain());
    tree->AddNewEntry(value);
    // The escape's index is read again here, as adding the entry may have moved it.
    huffman_.Update(tree, tree->EscapeIndex);
    return result;
}

// The slow way of EncodeSharedBytes, which must store its bit register and buffer position in the
// members before the call and reload them after it.
[[gnu::noinline]] QORRESULT HKOMAEncodeContext::PutUncachedValue(unsigned slot,
                                                                std::uint32_t value, bool length) {
    HKOHuffmanTree* tree = huffman_.Tree(slot ? HKOHuffmanTreeSet::kLengthTree : 0);
    const int leaf = value < kCachedValues ? tree->FindLeaf(value) : HKOHuffmanTree::kNone;
    std::uint64_t path;
    unsigned depth;
    // A new value, a large length or a path too deep to keep goes the long way.
    if (leaf == HKOHuffmanTree::kNone || !LeafPathOf(*tree, leaf, path, depth))
        return PutTreeValue(tree, value, length);
    // The code is kept before Update runs, with the shape its path was read under. If Update
    // changes the shape, the entry no longer matches and is not used. Paths of 33 to 64 levels are
    // kept too, but the test in EncodeSharedBytes passes them over.
    CodesOf(slot, *tree).values[value] = {path, tree->Shape, std::uint16_t(depth),
                                          std::uint16_t(leaf)};
    const QORRESULT result = PutPath(path, depth);
    huffman_.Update(tree, leaf);
    return result;
}

QORRESULT HKOMAEncodeContext::PutHuffmanCode(HKOHuffmanTree* tree, std::uint32_t value) {
    return PutTreeValue(tree, value & 0xFF, false);
}

QORRESULT HKOMAEncodeContext::PutHuffmanLength(HKOHuffmanTree* tree, std::uint32_t length) {
    if (length > kLongestHuffmanRun)
        return QOR_INVALID_PARAMETER;
    return PutTreeValue(tree, length, true);
}

// Each byte is coded in the tree chosen by the byte before it, and a zero is followed by the
// length of its run. The bytes 7 0 0 0 4 give 7, 0, length 3 and 4.
unsigned HKOMAEncodeContext::EncodeHuffmanCodeBytes(const void* data, unsigned count) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Without a buffer every word fails to store: the loop below takes that one by one.
    if (!huffman_.IsPerContext() && buffer_)
        return EncodeSharedBytes(bytes, count);
    unsigned at = 0;
    while (at < count) {
        const std::uint8_t byte = bytes[at];
        QORRESULT result = PutHuffmanCode(huffman_.Tree(currentTree_), byte);
        currentTree_ = byte;
        if (byte == 0) {
            // The count starts at the zero just coded, so the run is at least 1 and always has a
            // gamma code.
            const unsigned run = ZerosAt(bytes, at, count, kLongestHuffmanRun);
            result = Either(
                result, PutHuffmanLength(huffman_.Tree(HKOHuffmanTreeSet::kLengthTree), run));
            at += run;
        } else {
            ++at;
        }
        if (result != QOR_SUCCESS)
            break;
    }
    return at;
}

// Without pairing the register's two halves in a vector register, which costs a shuffle a
// symbol.
[[gnu::optimize("no-tree-slp-vectorize")]] unsigned
HKOMAEncodeContext::EncodeSharedBytes(const std::uint8_t* bytes, unsigned count) {
    // The trees and their kept codes stay the same for the whole call; the bit register and
    // the place in the buffer stay out of memory except around the calls that write through
    // the members.
    HKOHuffmanTree* const trees[2] = {huffman_.Tree(0),
                                      huffman_.Tree(HKOHuffmanTreeSet::kLengthTree)};
    LeafCode* const kept[2] = {CodesOf(0, *trees[0]).values, CodesOf(1, *trees[1]).values};
    // Lengths of 256 and more keep their codes by leaf.
    LeafCode* const keptLeaves = leafCodes_[1].codes;
    std::uint64_t* const frozen[2] = {FrozenCodesOf(0, *trees[0]), FrozenCodesOf(1, *trees[1])};
    // Bits above the `held` lowest are left over from earlier symbols and never stored.
    std::uint64_t bits = register_;
    unsigned held = bitsHeld_;
    std::uint8_t* const start = buffer_;
    std::uint8_t* const end = buffer_ + bufferSize_;
    std::uint8_t* out = start + used_;
    QORRESULT result = QOR_SUCCESS;
    // The loop's end: a failed write sets it to 0, so that the symbol at hand is the last.
    unsigned limit = count;
    // Ending the loop through `limit` lets the symbol at hand finish, so the returned count
    // includes it.
    const auto fail = [&](QORRESULT step) {
        if (step != QOR_SUCCESS) {
            result = Either(result, step);
            limit = 0;
        }
    };
    const auto put = [&](std::uint64_t path, unsigned depth) __attribute__((always_inline)) {
        // Fewer than 32 bits are held on entry and a path has at most 32, so 63 bits at most need
        // room. With 30 held and a path of 5, 35 are held: the upper 32 form a word and 3 remain.
        bits = (bits << depth) | path;
        held += depth;
        if (held < 32)
            return;
        held -= 32;
        // The swap puts the highest byte first in memory, the same order StoreWord uses.
        const std::uint32_t word = __builtin_bswap32(std::uint32_t(bits >> held));
        std::memcpy(out, &word, 4);
        out += 4;
        if (out == end) [[unlikely]] {
            // WriteBuffer sends `used_` bytes, and that member lags behind `out` inside this
            // function, so it is set first.
            used_ = bufferSize_;
            fail(WriteBuffer());
            out = start;
        }
    };
    // The path of `leaf` into `code` when it has 32 levels or fewer, kept under the present
    // shape.
    const auto keep =
        [](const HKOHuffmanTree& tree, int leaf, LeafCode& code) __attribute__((always_inline)) {
        std::uint64_t path;
        unsigned depth;
        if (!LeafPathOf(tree, leaf, path, depth) || depth > 32)
            return false;
        code = {path, tree.Shape, std::uint16_t(depth), std::uint16_t(leaf)};
        return true;
    };
    // Puts a code kept under the tree's present shape and counts the leaf while the tree adapts:
    // true when it has stopped adapting.
    const auto putKept = [&](unsigned slot, const LeafCode& code) __attribute__((always_inline)) {
        // The bits go out before the leaf is counted, since counting may reshape the tree.
        put(code.path, code.depth);
        if (!HKOHuffmanTreeSet::IsFrozen(*trees[slot])) {
            trees[slot]->IncreaseOccurrence(code.node);
            return false;
        }
        return true;
    };
    // Tries the cheapest way first: a ready code of a tree that stopped adapting, then a code kept
    // under the present shape, then PutUncachedValue.
    const auto code = [&](unsigned slot, std::uint32_t value) __attribute__((always_inline)) {
        HKOHuffmanTree* const tree = trees[slot];
        if (slot == 1 && value >= kCachedValues) {
            // A long run whose low byte leads to its leaf: a code kept by leaf.
            const int leaf = tree->LeafIndex[value & 0xFF];
            // Lengths with the same low byte share an index entry: 300 and 556 both use 44.
            // Comparing the whole value shows whether the leaf is really that of this length.
            if (leaf != HKOHuffmanTree::kNone &&
                std::uint32_t(tree->Nodes[leaf].Child) == (value | HKOHuffmanTree::kValueLeaf)) {
                LeafCode& code = keptLeaves[leaf];
                // One unsigned comparison refuses two cases: depth 0, an empty entry, wraps to a
                // huge number, and depth 33 gives 32, which is too large.
                if ((code.depth - 1u < 32 && code.shape == tree->Shape) ||
                    keep(*tree, leaf, code)) {
                    // The result is not needed, because the ready codes cover only values below
                    // kCachedValues.
                    putKept(slot, code);
                    return;
                }
            }
        } else if (value < kCachedValues) {
            // An entry holds the path above six bits of depth: path 101 with depth 3 is 5 * 64 + 3
            // = 323. Depth is at least 1, so 0 can stand for no entry. Nothing is counted here, as
            // such a tree no longer adapts.
            if (const std::uint64_t direct = frozen[slot][value]) {
                put(direct >> 6, unsigned(direct & 63));
                return;
            }
            // A code kept under the tree's present shape: the value's leaf and its path are
            // the same. Else the path of the value's leaf, where it has one of 32 levels or
            // fewer, is kept anew.
            LeafCode& code = kept[slot][value];
            bool found = code.depth - 1u < 32 && code.shape == tree->Shape;
            if (!found) {
                const int leaf = tree->LeafIndex[value];
                // In the length tree the entry at 44 may belong to 300, so small values need the
                // full comparison as well.
                found = leaf != HKOHuffmanTree::kNone &&
                        std::uint32_t(tree->Nodes[leaf].Child) ==
                            (value | HKOHuffmanTree::kValueLeaf) &&
                        keep(*tree, leaf, code);
            }
            if (found) {
                if (!putKept(slot, code))
                    return;
                // The tree may have changed shape while it was adapting, after this table was last
                // matched to it. The table must take on the present shape before the first ready
                // code goes in.
                FrozenCodes& codes = frozenCodes_[slot];
                if (codes.shape != tree->Shape)
                    FrozenCodesOf(slot, *tree);
                codes.filled = true;
                frozen[slot][value] = code.path << 6 | code.depth;
                return;
            }
        }
        // A new value, a large length or a long path.
        register_ = std::uint32_t(bits);
        bitsHeld_ = held;
        used_ = unsigned(out - start);
        fail(PutUncachedValue(slot, value, slot != 0));
        bits = register_;
        held = bitsHeld_;
        out = start + used_;
        // A new value changes the shape, and may set the tree adapting again.
        if (frozenCodes_[slot].shape != tree->Shape)
            FrozenCodesOf(slot, *tree);
    };
    unsigned at = 0;
    while (at < limit) {
        const std::uint8_t byte = bytes[at];
        code(0, byte);
        if (byte == 0) {
            const unsigned run = ZerosAt(bytes, at, count, kLongestHuffmanRun);
            code(1, run);
            at += run;
        } else {
            ++at;
        }
    }
    // A run ends with a zero: the last byte taken is the last byte coded.
    if (at)
        currentTree_ = bytes[at - 1];
    // Drops the bits of earlier symbols above the held ones. Fewer than 32 are held, so the shift
    // is defined, and with none held the mask is 0.
    register_ = std::uint32_t(bits) & ((std::uint32_t{1} << held) - 1);
    bitsHeld_ = held;
    used_ = unsigned(out - start);
    return at;
}

// `held` counts the 1s that follow a held 0, and -1 means that nothing is held. These digits wait
// because a later carry could still change them: a `held` of 3 is written as 0111.
QORRESULT HKOMAEncodeContext::PutHeldBits() {
    if (arithmetic_.held < 0)
        return QOR_SUCCESS;
    const QORRESULT zero = PutNBits(0, 1);
    return Either(zero, PutRun(1, std::uint32_t(arithmetic_.held)));
}

QORRESULT HKOMAEncodeContext::SettleCarry() {
    // The carry turns the held 0 into a 1 and the held 1s into 0s; the last 0 stays held.
    ArithmeticRegisters& a = arithmetic_;
    if (a.held < 0)
        return QOR_SUCCESS;
    // With 3 held, 0111 plus the carry is 1000: 1 and two 0s are written and the last 0 stays
    // back. With a lone 0 held, a 1 is written and nothing remains. The window has just wrapped to
    // 0, so the next digit to leave it is a 0 and opens a new held group.
    QORRESULT result = PutNBits(1, 1);
    if (a.held >= 1) {
        result = Either(result, PutRun(0, std::uint32_t(a.held - 1)));
        a.held = 0;
    } else {
        a.held = -1;
    }
    return result;
}

// Narrows the interval to the symbol's share, rounding its start up and its width down. With range
// 0xFFFF, cumulative 1, frequency 1 and total 4, low grows by 16384 and range becomes 16383. Two
// doublings bring it to 65532. The range is at least 0x8000 on entry, so a frequency of 1 or more
// with a total up to 0x8000 leaves it above 0, which the loop below needs in order to end.
QORRESULT HKOMAEncodeContext::EncodeRange(unsigned cumulative, unsigned frequency, unsigned total) {
    ArithmeticRegisters& a = arithmetic_;
    a.low += (cumulative * a.range + total - 1) / total;
    a.range = a.range * frequency / total;
    QORRESULT result = QOR_SUCCESS;
    // A carry out of `low` goes into the window, and one out of the window goes into the held
    // digits, which are the only ones it can still reach.
    if (a.low & 0x10000) {
        a.low &= 0xFFFF;
        if (++a.window & 0x10000) {
            a.window &= 0xFFFF;
            result = SettleCarry();
        }
    }
    while (a.range < 0x8000) {
        const unsigned out = a.window >> 15;
        a.window = ((a.window << 1) | (a.low >> 15)) & 0xFFFF;
        a.low = (a.low << 1) & 0xFFFF;
        a.range <<= 1;
        // A 1 leaving the window could be flipped by a later carry and joins the held digits. A 0
        // stops any carry from going further, so the older digits are written and the 0 is held in
        // their place.
        if (out) {
            ++a.held;
        } else {
            result = Either(result, PutHeldBits());
            a.held = 0;
        }
    }
    return result;
}

// Codes an entry by its position, with the sum of the frequencies before it supplied by the
// caller. Unlike EncodeArithmeticSymbol it leaves the model's counts alone.
QORRESULT HKOMAEncodeContext::EncodeArithmeticIndex(HKOProbabilityModel* model, int index,
                                                    unsigned cumulative) {
    if (index < 0 || unsigned(index) >= model->Count ||
        cumulative + model->Entries[index].Frequency > model->Total)
        return QOR_INVALID_PARAMETER;
    return EncodeRange(cumulative, model->Entries[index].Frequency, model->Total);
}

// Sums the frequencies of the entries before the symbol to find its share. The symbol is coded
// with the old counts and counted afterwards, as the decoder knows it only then. A symbol the
// model lacks writes nothing and fails, so escaping is up to the caller.
QORRESULT HKOMAEncodeContext::EncodeArithmeticSymbol(HKOProbabilityModel* model, int symbol) {
    unsigned cumulative = 0;
    for (unsigned i = 0; i < model->Count; ++i) {
        const HKOProbabilityEntry entry = model->Entries[i];
        if (entry.Symbol == symbol) {
            const QORRESULT result = EncodeRange(cumulative, entry.Frequency, model->Total);
            model->IncreaseSymbol(int(i));
            return result;
        }
        cumulative += entry.Frequency;
    }
    return QOR_INVALID_PARAMETER;
}

// `at` is already past the coded zero, so the run leaves that zero out and may be 0. Of 300 zeros,
// the first symbol with run 255 covers 256, and a second with run 43 covers the other 44.
QORRESULT HKOMAEncodeContext::EncodeZeroRun(const std::uint8_t* data, unsigned count,
                                            unsigned& at) {
    const unsigned run = ZerosAt(data, at, count, kLongestCountedRun);
    at += run;
    return EncodeArithmeticSymbol(models_.RunModel(), int(run));
}

// Each byte is coded in the model chosen by the byte before it; after a zero run that is the model
// of 0.
unsigned HKOMAEncodeContext::EncodeArithmeticBytes(const void* data, unsigned count) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    unsigned at = 0;
    while (at < count) {
        const std::uint8_t byte = bytes[at++];
        QORRESULT result = EncodeArithmeticSymbol(models_.Model(currentModel_), byte);
        currentModel_ = byte;
        if (byte == 0)
            result = Either(result, EncodeZeroRun(bytes, count, at));
        if (result != QOR_SUCCESS)
            break;
    }
    return at;
}

unsigned HKOMAEncodeContext::EncodeArithmeticValues(const std::int16_t* values, unsigned count) {
    unsigned at = 0;
    while (at < count) {
        const int value = values[at++];
        QORRESULT result;
        // Values that fit a signed byte are coded as that byte, so -1 becomes 255. Others take an
        // escape and two bytes: 300 is 0x012C and gives the escape, 0x01 and 0x2C. The value after
        // an escape has a model of its own.
        if (value >= -128 && value <= 127) {
            result = EncodeArithmeticSymbol(models_.Model(currentModel_), value & 0xFF);
            currentModel_ = unsigned(value & 0xFF);
        } else {
            result =
                EncodeArithmeticSymbol(models_.Model(currentModel_), HKOProbabilityModel::kEscape);
            result = Either(result,
                            EncodeArithmeticSymbol(models_.HighByteModel(), (value >> 8) & 0xFF));
            result = Either(result, EncodeArithmeticSymbol(models_.LowByteModel(), value & 0xFF));
            currentModel_ = HKOProbabilityModelSet::kAfterEscape;
        }
        if (value == 0) {
            unsigned run = 0;
            while (at + run < count && run < kLongestCountedRun && values[at + run] == 0)
                ++run;
            at += run;
            result = Either(result, EncodeArithmeticSymbol(models_.RunModel(), int(run)));
        }
        if (result != QOR_SUCCESS)
            break;
    }
    return at;
}

// Codes one byte in the node found for the bytes before it, or, if that node lacks the byte, as an
// escape followed by the byte in the root model.
QORRESULT HKOMAEncodeContext::EncodeLiteral(std::uint8_t byte) {
    HKOMAContextModel& model = *contextModel_;
    unsigned depth;
    // The node has to be found before the byte is appended, because it must depend only on what
    // the decoder already has.
    HKOProbabilityModel* node = model.FindNode(depth);
    model.Append(byte);
    QORRESULT result;
    if (node->FindSymbol(byte) >= 0) {
        result = EncodeArithmeticSymbol(node, byte);
    } else {
        result = EncodeArithmeticSymbol(node, HKOProbabilityModel::kEscape);
        result = Either(result, EncodeArithmeticSymbol(model.Root(), byte));
        // The node learns the byte after the escape is coded, so the escape's share is still the
        // one the decoder sees.
        node->AddSymbol(byte);
    }
    model.Grow(node, depth, byte);
    return result;
}

// Tries to code the next bytes as a repeat of the last byte or a copy of earlier ones. Returns the
// length taken, or 0 with nothing written when the caller should code a literal instead.
unsigned HKOMAEncodeContext::EncodeCopy(const std::uint8_t* bytes, unsigned count,
                                        QORRESULT& result) {
    HKOMAContextModel& model = *contextModel_;
    const unsigned limit = std::min(count, HKOMAContextModel::kLongestCopy);
    unsigned repeat = 0;
    if (searchFlags_ & HKOMA_SEARCH_REPEATS)
        while (repeat < limit && bytes[repeat] == model.LastByte())
            ++repeat;
    HKOMAContextModel::Copy copy{0, 0};
    if (searchFlags_ & HKOMA_SEARCH_COPIES)
        copy = model.FindCopy(bytes, limit);
    if (repeat < 2 && copy.length < 2)
        return 0;
    unsigned depth;
    HKOProbabilityModel* node = model.FindNode(depth);
    // A copy is announced by an escape in the node and, if the node lies below the root, another
    // in the root. One escape followed by a byte of the root is a literal, so the second escape
    // tells them apart.
    const unsigned escape = node->EstimateBits(HKOProbabilityModel::kEscape) +
                            (depth ? model.Root()->EstimateBits(HKOProbabilityModel::kEscape) : 0);
    const auto costOf = [&](int index, HKOProbabilityModel* lengths, unsigned length) {
        return model.IndexModel()->EstimateBits(index) + escape +
               lengths->EstimateBits(int(length));
    };
    const unsigned repeatCost = costOf(0, model.RepeatLengthModel(), repeat);
    const unsigned copyCost = costOf(copy.index, model.MatchLengthModel(), copy.length);
    // Both costs are computed even for a candidate shorter than 2, so the lengths are tested here
    // as well. At equal cost the repeat wins.
    const bool takeRepeat = repeat >= 2 && (copy.length < 2 || copyCost >= repeatCost);
    const unsigned length = takeRepeat ? repeat : copy.length;
    const unsigned cost = takeRepeat ? repeatCost : copyCost;
    // Literals are chosen only when they are strictly cheaper; a tie goes to the copy.
    if (model.EstimateLiterals(bytes, length, cost) < cost)
        return 0;
    result = EncodeArithmeticSymbol(node, HKOProbabilityModel::kEscape);
    if (depth)
        result = Either(result, EncodeArithmeticSymbol(model.Root(), HKOProbabilityModel::kEscape));
    result = Either(
        result, EncodeArithmeticSymbol(model.IndexModel(),
                                       takeRepeat ? HKOMAContextModel::kRepeatIndex : copy.index));
    result = Either(result, EncodeArithmeticSymbol(takeRepeat ? model.RepeatLengthModel()
                                                              : model.MatchLengthModel(),
                                                   int(length)));
    // The copied bytes join the history, so later contexts and searches see them just like
    // literals.
    for (unsigned i = 0; i < length; ++i)
        model.Append(bytes[i]);
    return length;
}

unsigned HKOMAEncodeContext::EncodeHKOMACodeBytes(const void* data, unsigned count) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    unsigned at = 0;
    while (at < count) {
        QORRESULT result = QOR_SUCCESS;
        const unsigned copied = EncodeCopy(bytes + at, count - at, result);
        if (copied) {
            at += copied;
        } else {
            result = EncodeLiteral(bytes[at]);
            ++at;
        }
        if (result != QOR_SUCCESS)
            break;
    }
    return at;
}

// Writes the digits that remain, highest first: the held ones, the window, then `low`. No carry
// can come any more, so the held digits are final.
QORRESULT HKOMAEncodeContext::FinishHKOMACode() {
    QORRESULT result = PutHeldBits();
    arithmetic_.held = -1;
    result = Either(result, PutNBits(arithmetic_.window, 16));
    result = Either(result, PutNBits(arithmetic_.low, 16));
    // Symbols after a finish start a new code, as the decoder's InitArithmeticCode expects.
    arithmetic_ = {0, 0xFFFF, 0, -1};
    return Either(result, Flush());
}

// Scrambles the full source block and writes the result as whole bytes. The fill is reset even if
// the write fails, so the next byte starts a new block.
QORRESULT HKOMAEncodeContext::ScrambleBlock() {
    scramble_->EncodeBuffer();
    scrambleFill_ = 0;
    return PutBytes(scramble_->GetOutputBlock(), HKOBshfBuffer::kBlockBytes);
}

// Gathers bytes until a block is full, across calls if need be. The returned count includes bytes
// that still wait in the block, and on a failed write also those of the block that failed.
unsigned HKOMAEncodeContext::EncodeBSHFCodeBytes(const void* data, unsigned count) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    unsigned at = 0;
    while (at < count) {
        const unsigned step = std::min(count - at, HKOBshfBuffer::kBlockBytes - scrambleFill_);
        std::memcpy(scramble_->GetSourceBlock() + scrambleFill_, bytes + at, step);
        scrambleFill_ += step;
        at += step;
        if (scrambleFill_ == HKOBshfBuffer::kBlockBytes && ScrambleBlock() != QOR_SUCCESS)
            break;
    }
    return at;
}

// A partly filled block is padded with zeros, and the true length is not written, so the reader
// has to know it. Data that ended exactly at a block's end adds no further block.
QORRESULT HKOMAEncodeContext::FinishBSHFCode() {
    QORRESULT result = QOR_SUCCESS;
    if (scrambleFill_) {
        std::memset(scramble_->GetSourceBlock() + scrambleFill_, 0,
                    HKOBshfBuffer::kBlockBytes - scrambleFill_);
        result = ScrambleBlock();
    }
    return Either(result, Flush());
}
