// The writing side of every coded stream of the library's codecs: bits gathered into
// big-endian 32-bit words in a buffer that goes to a file or into another context's
// symbol coder, with raw bits, gamma codes and one symbol coder at a time on top.
#pragma once

#include "codec/HKOBshfBuffer.h"
#include "codec/HKOHuffmanTree.h"
#include "codec/HKOMAContextModel.h"
#include "codec/HKOMACodeCommon.h"
#include "codec/HKOProbabilityModel.h"
#include "runtime/QORFileObject.h"

#include <cstdint>

class HKOMAEncodeContext : public QORObject {
public:
    using SymbolEncoder = unsigned (HKOMAEncodeContext::*)(const void* data, unsigned count);
    using SymbolFinisher = QORRESULT (HKOMAEncodeContext::*)();

    // The size is rounded up to whole words.
    explicit HKOMAEncodeContext(unsigned bufferSize = HKOMA_BUFFER_SIZE);
    // Does not flush.
    ~HKOMAEncodeContext() override;
    HKOMAEncodeContext(const HKOMAEncodeContext&) = delete;
    HKOMAEncodeContext& operator=(const HKOMAEncodeContext&) = delete;

    QOR_DECLARE_CLASS(HKOMAEncodeContext, QORObject)

    // Either sink clears the other; neither is owned.
    void AttachOutputFile(QORFileObject* file);
    void AttachOutputContext(HKOMAEncodeContext* context);
    // Hands coded bytes to the sink; the bytes it took.
    virtual unsigned WriteNextData(const void* data, unsigned size);

    // Results: 0, or 1 once the sink took fewer bytes than it was offered.
    // The low n bits of value (1 <= n <= 32), highest first.
    QORRESULT PutNBits(std::uint32_t value, unsigned n);
    // n >= 1; 3 (invalid parameter) for 0, which has no code.
    QORRESULT PutGammaCode(std::uint32_t n);
    // Pads the last word with zero bits and writes every buffered byte.
    QORRESULT Flush();

    // The bytes taken by the symbol coder in force.
    unsigned EncodeSymbolBytes(const void* data, unsigned count);
    QORRESULT FinishSymbolCode();

    QORRESULT PrepareToEncodeGammaCode();
    // Each previous byte gets its own tree when `perContext` is set, else all share one.
    QORRESULT PrepareToEncodeHuffmanCode(bool perContext);
    QORRESULT PrepareToEncodeArithmeticCode();
    // The context-model code; `flags` are the HKOMA_SEARCH_ bits.
    QORRESULT PrepareToEncodeHKOMACode(unsigned flags);
    // A null or empty key takes the default key (HKOMASetDefaultScrambleKey).
    QORRESULT PrepareToEncodeBSHFCode(const char* key);

    // The symbol coders and finishers behind EncodeSymbolBytes and FinishSymbolCode.
    unsigned EncodeGammaCodeBytes(const void* data, unsigned count);
    unsigned EncodeHuffmanCodeBytes(const void* data, unsigned count);
    unsigned EncodeArithmeticBytes(const void* data, unsigned count);
    unsigned EncodeHKOMACodeBytes(const void* data, unsigned count);
    unsigned EncodeBSHFCodeBytes(const void* data, unsigned count);
    QORRESULT FinishHKOMACode();
    QORRESULT FinishBSHFCode();

    // One byte value, or one length (1 to 2^31 - 2; 3 for others), with an adaptive tree.
    QORRESULT PutHuffmanCode(HKOHuffmanTree* tree, std::uint32_t value);
    QORRESULT PutHuffmanLength(HKOHuffmanTree* tree, std::uint32_t length);
    // One symbol, after which the model learns it; 3 for a symbol it does not hold.
    QORRESULT EncodeArithmeticSymbol(HKOProbabilityModel* model, int symbol);
    // Entry `index`, whose predecessors' frequencies sum to `cumulative`; no update.
    QORRESULT EncodeArithmeticIndex(HKOProbabilityModel* model, int index, unsigned cumulative);
    // The values taken.
    unsigned EncodeArithmeticValues(const std::int16_t* values, unsigned count);

    HKOHuffmanTreeSet& GetHuffmanTrees() { return huffman_; }
    HKOProbabilityModelSet& GetArithmeticModels() { return models_; }
    // Null until the context-model mode is first prepared.
    const HKOMAContextModel* GetContextModel() const { return contextModel_; }

protected:
    // Low holds 16 bits and a carry, range 16 bits, the window the 16 bits that left low
    // last; held is -1 for nothing held, else a held 0 followed by that many held 1s.
    struct ArithmeticRegisters {
        std::uint32_t low, range, window;
        std::int32_t held;
    };

    QORRESULT EncodeRange(unsigned cumulative, unsigned frequency, unsigned total);
    ArithmeticRegisters arithmetic_ = {0, 0xFFFF, 0, -1};

private:
    unsigned EncodeNothing(const void* data, unsigned count);
    void SetCoder(SymbolEncoder encoder, SymbolFinisher finisher);
    QORRESULT StoreWord(std::uint32_t word);
    // Appends n (1 to 32) bits, none above them set, to the `held` bits not yet stored,
    // lowest in `bits`: true with the word to store once 32 have gathered.
    static bool GatherBits(std::uint32_t& bits, unsigned& held, std::uint64_t field, unsigned n,
                           std::uint32_t& word) {
        const std::uint64_t all = (std::uint64_t{bits} << n) | field;
        held += n;
        if (held < 32) {
            bits = std::uint32_t(all);
            return false;
        }
        held -= 32;
        bits = std::uint32_t(all & ((std::uint64_t{1} << held) - 1));
        word = std::uint32_t(all >> held);
        return true;
    }
    // n (1 to 32) bits, none above them set.
    QORRESULT PutField(std::uint64_t field, unsigned n);
    QORRESULT WriteBuffer();
    QORRESULT PutBytes(const std::uint8_t* data, unsigned count);
    QORRESULT PutRun(unsigned bit, std::uint32_t count);
    QORRESULT PutTreeValue(HKOHuffmanTree* tree, std::uint32_t value, bool length);
    // EncodeHuffmanCodeBytes with a shared set and a buffer.
    unsigned EncodeSharedBytes(const std::uint8_t* bytes, unsigned count);
    // A value of the shared set's byte tree (slot 0) or length tree (slot 1) without a code
    // kept under the tree's present shape.
    QORRESULT PutUncachedValue(unsigned slot, std::uint32_t value, bool length);
    QORRESULT PutLeafPath(const HKOHuffmanTree& tree, int node);
    // The path of `node` from the root, `depth` bits with the leaf's branch lowest; false for
    // one too deep for 64 bits.
    static bool LeafPathOf(const HKOHuffmanTree& tree, int node, std::uint64_t& path,
                           unsigned& depth);
    // A leaf's path, `depth` bits with none above them set.
    QORRESULT PutPath(std::uint64_t path, unsigned depth);
    QORRESULT PutLongPath(std::uint64_t path, unsigned depth);
    QORRESULT PutLongLeafPath(const HKOHuffmanTree& tree, int node);
    QORRESULT PutHeldBits();
    QORRESULT SettleCarry();
    QORRESULT EncodeZeroRun(const std::uint8_t* data, unsigned count, unsigned& at);
    QORRESULT ScrambleBlock();
    QORRESULT EncodeLiteral(std::uint8_t byte);
    // Codes a copy or repeat of the bytes ahead when it costs no more than literals: the
    // bytes it covers, or 0 for none.
    unsigned EncodeCopy(const std::uint8_t* bytes, unsigned count, QORRESULT& result);

    unsigned bitsHeld_ = 0;
    std::uint32_t register_ = 0;
    unsigned bufferSize_ = 0;
    unsigned used_ = 0;
    std::uint8_t* buffer_ = nullptr;
    QORFileObject* outputFile_ = nullptr;
    HKOMAEncodeContext* outputContext_ = nullptr;
    SymbolEncoder encoder_ = &HKOMAEncodeContext::EncodeNothing;
    SymbolFinisher finisher_ = &HKOMAEncodeContext::Flush;
    HKOHuffmanTreeSet huffman_;
    unsigned currentTree_ = 0;
    // The leaf paths of the shared byte tree and the length tree, each good while its tree's
    // shape is the one it was worked out under: most updates change weights alone.
    struct LeafCode {
        std::uint64_t path;
        std::uint32_t shape;
        std::uint16_t depth; // 0: not worked out
        std::uint16_t node;  // the leaf, for a code kept by value
    };
    // The values below this are also found by value, without the leaf lookup.
    static constexpr unsigned kCachedValues = 256;
    struct LeafCodes {
        const HKOHuffmanTree* tree = nullptr;
        LeafCode codes[HKOHuffmanTree::kNodes];
        LeafCode values[kCachedValues];
    };
    LeafCodes leafCodes_[2];
    LeafCodes* SharedLeafCodes(const HKOHuffmanTree& tree);
    LeafCodes& CodesOf(unsigned slot, const HKOHuffmanTree& tree);
    // The codes of a shared tree that has stopped adapting, by value: path << 6 | depth (1 to
    // 32), 0 for a value not yet looked up. Only a new value changes such a tree, and with it
    // the shape, so they hold while the shape is the one they were filled under, with nothing
    // to check or update a symbol.
    struct FrozenCodes {
        const HKOHuffmanTree* tree = nullptr;
        std::uint32_t shape = 0;
        bool filled = false;
        std::uint64_t codes[kCachedValues] = {};
    };
    FrozenCodes frozenCodes_[2];
    // The codes of the shared set's tree in `slot`, emptied when it is not the tree or the
    // shape they were filled under.
    std::uint64_t* FrozenCodesOf(unsigned slot, const HKOHuffmanTree& tree);
    HKOProbabilityModelSet models_;
    unsigned currentModel_ = 0;
    HKOBshfBuffer* scramble_ = nullptr;
    unsigned scrambleFill_ = 0;
    HKOMAContextModel* contextModel_ = nullptr;
    unsigned searchFlags_ = 0;
};

// In line: the coders put a few bits per symbol.
inline QORRESULT HKOMAEncodeContext::PutNBits(std::uint32_t value, unsigned n) {
    if (n == 0 || n > 32)
        return n == 0 ? QOR_SUCCESS : QOR_INVALID_PARAMETER;
    return PutField(value & (~std::uint64_t{0} >> (64 - n)), n);
}

inline QORRESULT HKOMAEncodeContext::PutField(std::uint64_t field, unsigned n) {
    std::uint32_t word;
    return GatherBits(register_, bitsHeld_, field, n, word) ? StoreWord(word) : QOR_SUCCESS;
}

inline QORRESULT HKOMAEncodeContext::PutPath(std::uint64_t path, unsigned depth) {
    // A path of one to 32 bits needs no mask.
    return depth - 1 < 32 ? PutField(path, depth) : PutLongPath(path, depth);
}
