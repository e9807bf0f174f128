// The reading side of every coded stream of the library's codecs: big-endian 32-bit
// words from a file or from another context's decoded bytes, read as raw bits, gamma
// codes or through one symbol decoder at a time, optionally decoded ahead on a thread of
// its own while the caller works on what came before.
#pragma once

#include "codec/HKOBshfBuffer.h"
#include "codec/HKOHuffmanTree.h"
#include "codec/HKOMAContextModel.h"
#include "codec/HKOMACodeCommon.h"
#include "codec/HKOProbabilityModel.h"
#include "runtime/QORFileObject.h"
#include "runtime/QORThread.h"

#include <atomic>
#include <cstdint>
#include <mutex>

struct HKOMALeafTable;

class HKOMADecodeContext : public QORObject {
public:
    using SymbolDecoder = unsigned (HKOMADecodeContext::*)(void* buffer, unsigned count);

    // The size is rounded up to whole words.
    explicit HKOMADecodeContext(unsigned bufferSize = HKOMA_BUFFER_SIZE);
    // Ends a decode-ahead thread (StopDecodeAhead) before freeing everything.
    ~HKOMADecodeContext() override;
    HKOMADecodeContext(const HKOMADecodeContext&) = delete;
    HKOMADecodeContext& operator=(const HKOMADecodeContext&) = delete;

    QOR_DECLARE_CLASS(HKOMADecodeContext, QORObject)

    // Either source clears the other; neither is owned.
    void AttachInputFile(QORFileObject* file);
    void AttachInputContext(HKOMADecodeContext* context);
    // Up to `size` bytes from the source; 0 at its end.
    virtual unsigned ReadNextData(void* buffer, unsigned size);
    // Drops the buffered bytes and bits: the next read refills from the source.
    void ResetBuffer();

    // HKOMA_BIT_ZERO, HKOMA_BIT_ONE, or HKOMA_BIT_END.
    int GetABit();
    // The next n bits (1 <= n <= 32), the first highest; 0 at the end of input.
    std::uint32_t GetNBits(unsigned n);
    // The next gamma-coded number, or HKOMA_GAMMA_END (also for one above 2^31 - 1).
    int GetGammaCode();

    // What the symbol decoder in force produced: fewer than `count` bytes only at the end
    // of input or on a code the stream cannot hold.
    unsigned DecodeSymbolBytes(void* buffer, unsigned count);

    QORRESULT PrepareToDecodeGammaCode();
    // Starts a gamma run-length section: reads the kind of its first run.
    void InitGammaCode();
    QORRESULT PrepareToDecodeHuffmanCode(bool perContext);
    QORRESULT PrepareToDecodeArithmeticCode();
    // Reloads the arithmetic registers from the input; the models stay as they are.
    void InitArithmeticCode();
    // The context-model code. Its stream carries no length: callers ask for the bytes
    // they know were coded, and a stream that ends or breaks early decodes nothing more.
    QORRESULT PrepareToDecodeHKOMACode();
    // A null or empty key takes the default key (HKOMASetDefaultScrambleKey).
    QORRESULT PrepareToDecodeBSHFCode(const char* key);

    // The symbol decoders behind DecodeSymbolBytes.
    unsigned DecodeGammaCodeBytes(void* buffer, unsigned count);
    unsigned DecodeHuffmanCodeBytes(void* buffer, unsigned count);
    unsigned DecodeArithmeticBytes(void* buffer, unsigned count);
    unsigned DecodeHKOMACodeBytes(void* buffer, unsigned count);
    unsigned DecodeBSHFCodeBytes(void* buffer, unsigned count);

    // One byte value or one length, or HKOMA_HUFFMAN_END.
    int GetHuffmanCode(HKOHuffmanTree* tree);
    int GetHuffmanLength(HKOHuffmanTree* tree);
    // The entry index of the next symbol, without an update; HKOMA_ARITHMETIC_ERROR.
    int DecodeArithmeticIndex(HKOProbabilityModel* model);
    // The next symbol, after which the model learns it; HKOMA_ARITHMETIC_ERROR.
    int DecodeArithmeticSymbol(HKOProbabilityModel* model);
    // The values produced.
    unsigned DecodeArithmeticValues(std::int16_t* values, unsigned count);

    // Lets the process's decode-ahead thread serve this context (once): 0, or 1 when it
    // cannot start.
    QORRESULT StartDecodeAhead();
    // Has the thread decode `count` more bytes while the caller goes on; 1 without one.
    QORRESULT RequestDecodeAhead(unsigned count);
    // Bytes decoded ahead first, then what is still missing decoded here. Where the thread
    // has not yet decoded what is asked for and is not decoding, this side decodes it.
    unsigned ReadDecodedData(void* buffer, unsigned count);
    // The next `count` decoded bytes where they lie, without a copy: in the bytes decoded
    // ahead once they are all there, else read into `buffer` (ReadDecodedData), with `got`
    // how many. The bytes are the caller's to read and change until the next read, request
    // or drop.
    std::uint8_t* ViewDecodedData(std::uint8_t* buffer, unsigned count, unsigned& got);
    // Finishes the request in flight and forgets every byte decoded ahead: a picture that
    // stopped early leaves nothing for the next one.
    void DropDecodedData();
    // Finishes the request in flight and takes the context from the thread; reads then
    // decode directly again. The destructor does this too, but a derived context that
    // overrides ReadNextData calls it first in its own destructor: the thread may be inside
    // the override.
    void StopDecodeAhead();
    // The thread's part of the context's request in flight.
    static void ServeRequest(HKOMADecodeContext* context);

    HKOHuffmanTreeSet& GetHuffmanTrees() { return huffman_; }
    // Off, the shared Huffman trees are walked symbol by symbol even once frozen (for tests:
    // both ways give the same bytes).
    void UseFrozenTables(bool use) { fastFrozenWalk_ = use; }
    HKOProbabilityModelSet& GetArithmeticModels() { return models_; }
    // Null until the context-model mode is first prepared.
    const HKOMAContextModel* GetContextModel() const { return contextModel_; }

private:
    struct LookAhead {
        std::uint8_t* data;
        unsigned filled, read, capacity;
    };

    unsigned DecodeNothing(void* buffer, unsigned count);
    void SetDecoder(SymbolDecoder decoder) { decoder_ = decoder; }
    bool Refill();
    bool LoadWord();
    bool TakeBits(unsigned n, std::uint32_t& bits);
    int GetTreeValue(HKOHuffmanTree* tree, bool length);
    int WalkToLeaf(const HKOHuffmanTree& tree);
    // The bits at hand without reading more input, the first highest: the register's and the
    // buffer's next word.
    struct BitWindow {
        std::uint64_t bits;
        unsigned count;
    };
    BitWindow PeekWindow() const;
    // Takes n of the bits PeekWindow gave.
    void SkipPeeked(unsigned n);
    // Where the walk of a tree that no longer adapts lands after the next bits, and how
    // many bits that took; null when the bits are not at hand.
    HKOMALeafTable* FrozenTable(const HKOHuffmanTree& tree);
    // The first steps of the walk of a shared tree while it adapts, by the next kCrownBits
    // bits: the value reached and its length as a frozen tree's table has them, the node
    // reached (the value's leaf, or where the walk goes on) and the bits taken; it holds
    // while its tree's crown count stays.
    static constexpr unsigned kCrownBits = 3;
    struct CrownTable {
        const HKOHuffmanTree* tree;
        std::uint32_t crown;
        std::int32_t value[1u << kCrownBits];
        std::int16_t node[1u << kCrownBits];
        std::uint8_t bits[1u << kCrownBits];
    };
    static void BuildCrown(CrownTable& crown, HKOHuffmanTree& tree);
    static bool CrownLeaf(CrownTable& crown, HKOHuffmanTree& tree, std::uint64_t window,
                          unsigned have, std::uint32_t& value, unsigned& used, int& node);
    static void PrepareCrown(CrownTable& crown, HKOHuffmanTree& tree);
    unsigned DecodeSharedBytes(std::uint8_t* out, unsigned count);
    int ReadPlainValue(bool length);
    bool DecodeRange(unsigned cumulative, unsigned frequency, unsigned total);
    bool NextGammaRun();
    bool DecodeNonZeroByte(std::uint8_t& byte);
    unsigned EmitZeros(std::uint8_t* out, unsigned count);
    // The loop of both model codes: bytes (-1 ends them), and after each 0 its zero run.
    template <class NextByte, class ZeroRun>
    unsigned DecodeWithZeroRuns(std::uint8_t* out, unsigned count, NextByte nextByte,
                                ZeroRun zeroRun);
    bool DecodeZeroRunCount();
    bool DecodeValue(std::int16_t& value);
    // The next symbol of a model, which then learns it; the escape is a symbol here.
    bool DecodeModelSymbol(HKOProbabilityModel* model, int& symbol);
    // A literal byte, or -1 after a copy was set up or the stream ended.
    int DecodeHKOMAStep();
    int StartCopy();
    int EndHKOMACode();
    unsigned EmitCopy(std::uint8_t* out, unsigned count);
    bool UnscrambleBlock();
    // Where the bytes the thread has handed over end, by the progress last `seen`; finished
    // once it hands over no more (the request in flight, if any, then finished here).
    unsigned HandedOver(std::uint64_t seen, bool& finished);
    // Up to `count` bytes decoded ahead, of those before `end`.
    unsigned TakeLookAhead(std::uint8_t* out, unsigned count, unsigned end);
    void DecodeAheadPiece(unsigned limit);
    // Moves the request in flight on: decodes its next piece of at least `wanted` bytes
    // here when the thread is not decoding one, else waits until the thread's progress is
    // no longer `seen`. The progress then.
    std::uint64_t AdvanceRequest(std::uint64_t seen, unsigned wanted);
    // Waits until the request in flight, if any, is done.
    void FinishRequest();

    unsigned bitsLeft_ = 0;
    std::uint32_t register_ = 0;
    unsigned bufferSize_ = 0;
    unsigned bytesLeft_ = 0;
    std::uint8_t* buffer_ = nullptr;
    const std::uint8_t* cursor_ = nullptr;
    QORFileObject* inputFile_ = nullptr;
    HKOMADecodeContext* inputContext_ = nullptr;
    SymbolDecoder decoder_ = &HKOMADecodeContext::DecodeNothing;
    bool runNonZero_ = false;
    std::uint32_t runCount_ = 0;
    HKOHuffmanTreeSet huffman_;
    unsigned currentTree_ = 0;
    std::uint32_t code_ = 0;
    std::uint32_t range_ = 0;
    HKOProbabilityModelSet models_;
    unsigned currentModel_ = 0;
    HKOMAContextModel* contextModel_ = nullptr;
    unsigned pendingCopy_ = 0;
    // Where a copy reads next, or -1 for a repeat of the last byte.
    int copySource_ = -1;
    bool ended_ = false;
    HKOBshfBuffer* scramble_ = nullptr;
    unsigned scrambleUsed_ = HKOBshfBuffer::kBlockBytes;
    bool threadRunning_ = false;
    // A request was posted whose end this side has not yet seen.
    bool inFlight_ = false;
    // Where the bytes the thread has decoded end, with kRequestDone once it is done.
    static constexpr std::uint64_t kRequestDone = std::uint64_t{1} << 32;
    std::atomic<std::uint64_t> progress_{0};
    // Held while either side decodes a piece of the request, whose bytes still to decode
    // it guards with the symbol decoder's state and the look-ahead's fill count.
    std::mutex entropyLock_;
    unsigned requestLeft_ = 0;
    LookAhead lookAhead_ = {nullptr, 0, 0, 0};
    // Walks of frozen trees worked out once: the coefficients' tree and the run lengths'.
    HKOMALeafTable* leafTables_ = nullptr;
    // The first steps of the shared trees' walks while they adapt: the byte tree's, then
    // the lengths'.
    CrownTable crowns_[2] = {};
    // Whether the shared trees' stretches while frozen are decoded through the tables alone;
    // off, every symbol is walked (both give the same bytes).
    bool fastFrozenWalk_ = true;
};
