// The image decoder: turns one coded picture (an "ImageFrm", "DiffeFrm" or "Preview "
// record) into the pixels of an image record. It is set up once per picture format from
// the picture information and then decodes any number of pictures from decode contexts.
// Lossy difference frames add a motion-compensated prediction from up to two references.
#pragma once

#include "codec/DAVImageRecord.h"
#include "codec/HKOMADecodeContext.h"
#include "codec/HKOMAPictureLayout.h"

#include <cstddef>
#include <cstdint>

// Flags of DecodeImage.
// Coded rows go from the destination's last row upwards when (stored height < 0) differs
// from this flag.
constexpr std::uint32_t HKOMA_DECODE_ORIENTATION = 0x1;
// Lossless: the picture is added to the destination (after copying reference 1 into it);
// lossy: predicted from the references.
constexpr std::uint32_t HKOMA_DECODE_DIFFERENCE = 0x2;
constexpr std::uint32_t HKOMA_DECODE_FAST = 0x100;
constexpr std::uint32_t HKOMA_DECODE_NOT_FAST = 0x200;
constexpr std::uint32_t HKOMA_DECODE_NO_POST_STEP = 0x400;
constexpr std::uint32_t HKOMA_DECODE_SMOOTH_INTO_FILTER = 0x800;
// Lossless: one pixel per block, its first sample: a picture reduced by the block side.
constexpr std::uint32_t HKOMA_DECODE_REDUCED = 0x1000;

// The header bytes (a, d) of a lossless picture as each architecture's encoder writes them.
constexpr std::uint32_t HKOMA_LOSSLESS_HEADER_GAMMA = 0x01000000;
constexpr std::uint32_t HKOMA_LOSSLESS_HEADER_HUFFMAN = 0x08000008;
constexpr std::uint32_t HKOMA_LOSSLESS_HEADER_ARITHMETIC = 0x10000008;
// Bit c of the header: an operation table follows.
constexpr std::uint32_t HKOMA_LOSSLESS_HEADER_TABLE = 0x00000100;

// The header of a lossy picture: the mark, the stream flags, the frame kind and a last byte
// that only the encoder fills.
constexpr std::uint32_t HKOMA_LOSSY_MARK = 40;
constexpr std::uint32_t HKOMA_LOSSY_HEADER_TAIL = 8;
// Stream flags: motion data follows the scale bytes (with two references); the post step
// writes a smoothed copy into the filter source, or smooths the picture in place.
constexpr std::uint32_t HKOMA_STREAM_MOTION = 0x1;
constexpr std::uint32_t HKOMA_STREAM_TWO_REFERENCES = 0x2;
constexpr std::uint32_t HKOMA_STREAM_SMOOTH_INTO_FILTER = 0x4;
constexpr std::uint32_t HKOMA_STREAM_SMOOTH = 0x8;
// Frame kind: the picture uses the block transformation whatever its record says.
constexpr std::uint32_t HKOMA_FRAME_BLOCK = 1;
// The two quantisation tables, luma then chroma, one byte (step - 1) a position.
constexpr unsigned HKOMA_QUANTIZATION_BYTES = 128;

// 64 samples saturated to 0 ... 255 (PackBlockUnsigned) or -128 ... 127 (PackBlockSigned).
void PackBlockUnsigned(const std::int16_t* samples, std::uint8_t* bytes);
void PackBlockSigned(const std::int16_t* samples, std::int8_t* bytes);

// Where one 16 x 16 block of a difference frame takes its prediction from, one entry per
// reference: the source block's first pixel (null: the reference is unused) and its half-pixel
// code (bit 0 half a pixel right, bit 1 half a pixel down). RightEdge and Top let half-pixel
// reads repeat the picture's last column and row instead of leaving it.
struct HKOMAMotionRecord {
    const std::uint8_t* Source[2];
    std::uint8_t Half[2];
    bool RightEdge[2];
    std::int32_t Top[2];
};
constexpr std::uint8_t HKOMA_HALF_RIGHT = 0x1;
constexpr std::uint8_t HKOMA_HALF_DOWN = 0x2;
// Mode bytes of a difference frame's blocks: no prediction, reference 1, both averaged,
// reference 2.
constexpr std::uint8_t HKOMA_MODE_NONE = 0;
constexpr std::uint8_t HKOMA_MODE_FIRST = 1;
constexpr std::uint8_t HKOMA_MODE_BOTH = 2;
constexpr std::uint8_t HKOMA_MODE_SECOND = 255;

// One row of 16 pixels of 4 bytes predicted into `destination`: p the source row, q the row
// below it (p itself on the picture's last row); `edge`: the 16th pixel's right neighbour is
// itself (the picture's last column).
using HKOMAPredictionRow = void (*)(const std::uint8_t* p, const std::uint8_t* q, bool edge,
                                    std::uint8_t* destination);
// By half-pixel code: 0-3 rounding up, 4-7 the shifting form, 8-11 rounding up averaged into
// the destination's bytes.
constexpr int HKOMA_PREDICTION_ROUNDED = 0, HKOMA_PREDICTION_SHIFTED = 4,
              HKOMA_PREDICTION_AVERAGE_IN = 8, HKOMA_PREDICTION_ROUTINES = 12;
extern const HKOMAPredictionRow PredictionRowTable[HKOMA_PREDICTION_ROUTINES];
// Both references at whole pixels in the shifting form: (p1 >> 1) + (p2 >> 1).
void PredictBothShifted(const std::uint8_t* p1, const std::uint8_t* p2, std::uint8_t* destination);
// The same predictions 16 bytes at a time.
extern const HKOMAPredictionRow PredictionRowTableSSE2[HKOMA_PREDICTION_ROUTINES];
// Pixel row `row` of a difference stripe's macroblock row buffer (macroblocks 1024 bytes
// apart; `grouped`: the fast path's layout) added twice to `columns` predicted 4-byte pixels
// at `destination`, saturating. The SSE2 form takes the grouped layout and whole groups of
// four pixels.
void AddDifferenceRowPlain(const std::uint8_t* row, int columns, bool grouped,
                           std::uint8_t* destination);
void AddDifferenceRowSSE2(const std::uint8_t* row, int columns, std::uint8_t* destination);

class HKOMADecoder : public QORObject {
public:
    // Copies the block buffer's planes into the destination by the store parameters.
    using StoreFunction = void (HKOMADecoder::*)();

    HKOMADecoder() = default;
    ~HKOMADecoder() override;
    HKOMADecoder(const HKOMADecoder&) = delete;
    HKOMADecoder& operator=(const HKOMADecoder&) = delete;

    QOR_DECLARE_CLASS(HKOMADecoder, QORObject)

    // Takes the 68-byte picture information: 0, or 1 when refused (the decoder then holds
    // nothing).
    virtual QORRESULT Initialize(const HKOImageInfoHeader* info);
    virtual QORRESULT Delete();
    // 0; 1 for a refused destination or a bad or short stream (the destination may then be
    // partly written); or what OnDecodedBlock answered when it stopped the picture.
    virtual QORRESULT DecodeImage(DAVImageInfo* destination, HKOMADecodeContext* context,
                                  std::uint32_t flags);
    // After each block; anything but 0 stops decoding with that result.
    virtual QORRESULT OnDecodedBlock(int row, int column, int* progress);
    // The store routine for a destination, or null when none writes it.
    virtual StoreFunction GetLosslessStoreFunction(std::uint32_t format, std::uint32_t bitsPerPixel,
                                                   std::uint32_t flags);
    virtual StoreFunction GetStoreFunction(std::uint32_t format, std::uint32_t bitsPerPixel,
                                           std::uint32_t flags);

    // Neither is owned. A difference frame starts from reference 1's pixels.
    void SetReferenceImages(const DAVImageInfo* first, const DAVImageInfo* second);
    void SetFilterSource(DAVImageInfo* source) { filterSource_ = source; }
    // Still set after a picture only when the post step wrote its smoothed copy there.
    DAVImageInfo* GetFilterSource() const { return filterSource_; }
    // Whether lossy pictures may decode their coefficients ahead on the context's thread
    // (on machines of two or more processors); both ways give the same pixels.
    void AllowDecodeAhead(bool allow) { decodeAheadAllowed_ = allow; }

    // Rebuilds the block in the block buffer from the symbol buffer: scatter, colour,
    // horizontal and vertical integration. `rows` is N * channels; `columnLine` this
    // block column's N * channels bytes of the column line.
    void ReconstructLosslessBlock(std::uint8_t operation, int rows, std::uint8_t* columnLine);
    void ReconstructLosslessBlockPlain(std::uint8_t operation, int rows, std::uint8_t* columnLine);
    void ReconstructLosslessBlockSSE2(std::uint8_t operation, int rows, std::uint8_t* columnLine);

    // Turns the macroblock's B * 64 coefficient bytes (position-major, changed in place by
    // the DC prediction) into the coefficient blocks, with the luma and chroma scale bytes.
    void DequantizeMacroBlock(std::int8_t* coefficients, const std::int8_t* scales);
    // Inverse transforms of the coefficient blocks in place; both read the decode flags.
    void InverseDCT8x8(std::int16_t* block);
    void InverseDCTMacroBlock(std::int16_t* upperState);
    void InverseLappedBlock(std::int16_t* block, std::int16_t* leftState, std::int16_t* upperState);
    // `upperState` is the first state block of the macroblock's column (UpperState).
    void InverseLappedMacroBlock(std::int16_t* upperState);
    // Pack the transformed macroblock into the macroblock row buffer at the row cursor.
    void GatherMacroBlock(int column, int row, std::uint32_t flags);
    void GatherMacroBlockHalfChroma(int column, int row, std::uint32_t flags);
    // The stripe's rows as B, G, R, A bytes in the converted rows; flag 0x2: signed.
    void ConvertMacroBlockRows(std::uint32_t flags);
    // Key-frame stores of the stripe by the store parameters.
    void StoreColourRows();
    void StoreColourAlphaRows();
    // The luma bytes of the stripe, whatever the picture's channels.
    void StoreLossy8();
    // Difference-frame stores: the stripe's prediction plus twice the decoded difference.
    void AddLossy8();
    void AddColourRows();
    void AddColourAlphaRows();
    // Turns the decoded mode bytes and vector differences into one motion record per 16 x 16
    // block, against the references taken in the decode orientation of `flags`.
    void BuildMotionRecords(std::uint32_t flags);
    // The stripe's whole-pixel prediction straight into the destination by the store
    // parameters: a reference's block, both averaged (rounding down), or zero.
    void PredictMacroBlockRow();

    void StoreLossless8();
    void StoreLossless16();
    void StoreLosslessRGB();
    void AddLosslessRGB();
    void StoreLosslessRGBA();
    void AddLosslessRGBA();

    // Byte offset of pixel x's luma in a pixel row of the macroblock row buffer (grouped: the
    // fast path's layout).
    static std::size_t PixelOffset(int x, bool grouped);

    // The state the routines above work on, for tests.
    const HKOMAPictureLayout& Layout() const { return layout_; }
    std::uint8_t* SymbolBuffer() { return buffers_.Symbols; }
    std::uint8_t* BlockBuffer() { return buffers_.Block; }
    std::uint8_t* RowCarryLine() { return buffers_.RowCarry; }
    std::uint8_t* ColumnLine() { return buffers_.ColumnLine; }
    // Lossy state.
    // Whoever takes the tables to write them makes the steps built from them stale.
    std::uint8_t* QuantizationTables() {
        ForgetStepTables();
        return quantization_;
    }
    const std::uint16_t* DequantizationTables() const { return currentSteps_->steps; }
    std::int16_t* CoefficientBlocks() { return coefficients_; }
    std::int16_t* UpperState(int column);
    std::int16_t* LeftState() { return lossy_.LeftState; }
    const std::uint8_t* MacroBlockRow() const { return lossy_.MacroBlockRow; }
    std::size_t RowCursor() const { return rowCursor_; }
    // Planar macroblock rows for the three-byte colour store (the decoder sets them for a
    // picture where that store is the one taken).
    void SetPlanarRows(bool on) { planarRows_ = on; }
    const std::uint8_t* ConvertedRow(int row) const;
    std::uint8_t* Modes() { return lossy_.Modes; }
    std::uint8_t* Vectors() { return lossy_.Vectors; }
    const HKOMAMotionRecord* MotionRecords() const { return lossy_.Motion; }
    // The motion records the next store routine uses: those of stripe `pixelRow`.
    void SetMotionStripe(int pixelRow);
    // Clears the upper lapped state: a picture starts.
    void BeginLossyPicture();
    // Clears the left lapped state and rewinds the row cursor: a macroblock row starts.
    void BeginMacroBlockRow();
    void SetDecodeFlags(std::uint32_t flags) { decodeFlags_ = flags; }
    // Store parameters: the destination of the block's first pixel, and what to store.
    void SetStoreParameters(std::uint8_t* destination, std::ptrdiff_t stride, int bytesPerPixel,
                            int columns, int rows, std::uint32_t flags);

private:
    struct Target {
        std::uint8_t* origin;
        std::ptrdiff_t stride;
        int bytesPerPixel;
    };

    QORRESULT DecodeLosslessImage(DAVImageInfo* destination, HKOMADecodeContext* context,
                                  std::uint32_t flags);
    bool AcceptsDestination(const DAVImageInfo* destination, std::uint32_t flags) const;
    Target TargetOf(const DAVImageInfo* destination, std::uint32_t flags) const;
    void CopyFirstReference(DAVImageInfo* destination);
    bool ReadLosslessHeader(HKOMADecodeContext* context, bool& hasTable);
    bool ReadOperationTable(HKOMADecodeContext* context);
    QORRESULT PrepareLosslessCode(HKOMADecodeContext* context, bool hasTable);
    bool NextOperation(HKOMADecodeContext* context, bool hasTable, unsigned block,
                       std::uint8_t& operation);
    QORRESULT DecodeLosslessBlocks(HKOMADecodeContext* context, const Target& target,
                                   StoreFunction store, bool hasTable, std::uint32_t flags);
    void StoreBlock(const Target& target, StoreFunction store, int row, int column,
                    std::uint32_t flags);
    template <class Pixel> void StoreRows(Pixel pixel);
    // The planes of the block buffer a store routine reads.
    static int PlanesRead(StoreFunction store);

    struct LossyHeader {
        std::uint32_t streamFlags;
        std::uint32_t frameKind;
    };
    QORRESULT DecodeLossyImage(DAVImageInfo* destination, HKOMADecodeContext* context,
                               std::uint32_t flags);
    QORRESULT DecodeLossyPicture(DAVImageInfo* destination, HKOMADecodeContext* context,
                                 const LossyHeader& header, std::uint32_t flags);
    bool ReadLossyHeader(HKOMADecodeContext* context, LossyHeader& header);
    bool ReadLossySideData(HKOMADecodeContext* context, const LossyHeader& header,
                           std::uint32_t flags);
    static bool ReadGammaSection(HKOMADecodeContext* context, void* bytes, unsigned count);
    unsigned CoefficientRowBytes() const;
    QORRESULT DecodeMacroBlockRows(HKOMADecodeContext* context, const Target& target,
                                   StoreFunction store, bool ahead);
    void TransformMacroBlock(int row, int column);
    void StoreStripe(const Target& target, StoreFunction store, int pixelRow);
    void RunPostStep(const DAVImageInfo* destination, const Target& target,
                     std::uint32_t streamFlags, std::uint32_t flags);
    QORRESULT InitializeLossy();
    bool FastPath() const;
    struct StepTables;
    const StepTables& BuildStepTables(const std::int8_t* scales, bool unscaled);
    void PredictDC(std::int8_t* coefficients) const;
    void InverseLappedSquare(std::int16_t*& block, std::int16_t*& left, std::int16_t*& upper);
    void InverseLappedMacroBlockPaired(std::int16_t* upperState);
    bool SkipsGather(int column, int row) const;
    void GatherPlanes(int column, int row, std::uint32_t flags, bool halfChroma);
    void PackChannel(int channel, int firstBlock, int blocks, bool difference);
    void WritePackedPixels(bool halfChroma, std::uint32_t flags);
    void WritePixelsPlain(bool halfChroma);
    void WritePixelsSSE2(bool halfChroma, bool interpolate);
    void PackLumaPlanarSSE2();
    void ConvertRowsPlain(bool difference);
    void ConvertRowsSSE2(bool difference);
    void StoreColourPixels();
    void StoreColourPixelsSSE2();
    void StoreColourPixels24SSE2();
    bool AcceptsReferences(const DAVImageInfo* destination) const;
    HKOMAMotionRecord MotionRecordOf(int column, int row, const Target references[2]) const;
    void AddColourStripe(bool alpha);
    void PredictPixelRow(int r, std::uint8_t* out) const;

    HKOImageInfoHeader info_{};
    HKOMAPictureLayout layout_{};
    bool initialized_ = false;

    // Store parameters.
    std::uint8_t* storeDestination_ = nullptr;
    std::ptrdiff_t storeStride_ = 0;
    int storeBytesPerPixel_ = 0;
    int storeColumns_ = 0;
    int storeRows_ = 0;
    std::uint32_t storeFlags_ = 0;

    // Lossless buffers.
    HKOMALosslessBuffers buffers_;
    // One operation byte per block, when the picture brings a table.
    std::uint8_t* operations_ = nullptr;

    // Lossy buffers.
    struct LossyBuffers {
        std::int8_t* Scales = nullptr;         // two a macroblock
        std::int16_t* UpperState = nullptr;    // StateBlocks for every macroblock column
        std::int16_t* LeftState = nullptr;     // StateBlocks
        std::uint8_t* MacroBlockRow = nullptr; // 1024 bytes a macroblock
        std::uint8_t* Converted = nullptr;     // 16 rows of ConvertedStride bytes
        std::int8_t* CoefficientRow = nullptr; // a macroblock row's coefficient bytes
        std::uint8_t* Modes = nullptr;         // one a 16 x 16 block of the picture
        std::uint8_t* Vectors = nullptr;       // four a 16 x 16 block
        HKOMAMotionRecord* Motion = nullptr;   // one a 16 x 16 block
        std::size_t ConvertedStride = 0;
        int StateBlocks = 0; // lapped state blocks of one macroblock
        bool Allocate(const HKOMAPictureLayout& layout);
        void Free();
    };
    LossyBuffers lossy_;
    // The macroblock row's coefficient bytes: where the context decoded them ahead, else
    // lossy_.CoefficientRow.
    std::int8_t* coefficientBytes_ = nullptr;
    std::uint32_t decodeFlags_ = 0;
    std::size_t rowCursor_ = 0;
    const HKOMAMotionRecord* motionCursor_ = nullptr;
    bool decodeAheadAllowed_ = true;
    // The fast path's macroblock row buffer holds each pixel row's 16 Y, 16 U and 16 V bytes
    // of a macroblock in turn (no alpha) in place of groups: only for the three-byte key-frame
    // store, which reads them as they lie.
    bool planarRows_ = false;
    std::uint8_t quantization_[2 * HKOMA_LOSSY_BLOCK_AREA]{};
    // Both step tables as built from a pair of scales, with their shifts, and in 32-bit words
    // for the wide loop (which gathers each byte's step by its index in `places_`). A few
    // pairs are kept, each in the slot its scales pick: macroblocks mostly come back to
    // scales seen before. A slot of another generation is stale (the quantisation tables
    // may have changed since).
    struct StepTables {
        std::uint32_t generation = 0;
        bool unscaled = false;
        std::int8_t scales[2] = {};
        int shifts[2] = {};
        std::uint16_t steps[2 * HKOMA_LOSSY_BLOCK_AREA] = {};
        std::int32_t words[2 * HKOMA_LOSSY_BLOCK_AREA] = {};
    };
    static constexpr unsigned kStepTableSlots = 16;
    StepTables stepTables_[kStepTableSlots];
    std::uint32_t stepGeneration_ = 1;
    const StepTables* currentSteps_ = &stepTables_[0];
    void ForgetStepTables() {
        if (++stepGeneration_ == 0) {
            for (StepTables& slot : stepTables_)
                slot.generation = 0;
            stepGeneration_ = 1;
        }
    }
    // By coefficient byte of a macroblock of `blocks` blocks: its place in the coefficient
    // blocks and the index of its step.
    struct CoefficientPlaces {
        int blocks = 0;
        unsigned chromaEnd = 0;
        std::uint16_t place[HKOMA_MOST_MACROBLOCK_BLOCKS * HKOMA_LOSSY_BLOCK_AREA] = {};
        std::uint16_t step[HKOMA_MOST_MACROBLOCK_BLOCKS * HKOMA_LOSSY_BLOCK_AREA] = {};
    };
    CoefficientPlaces places_;
    alignas(16) std::int16_t coefficients_[HKOMA_MOST_MACROBLOCK_BLOCKS * HKOMA_LOSSY_BLOCK_AREA]{};
    // The macroblock's blocks as bytes: Y at 0, U at 256, V at 512, alpha at 768.
    alignas(16) std::uint8_t packed_[HKOMA_MOST_MACROBLOCK_BLOCKS * HKOMA_LOSSY_BLOCK_AREA]{};

    const DAVImageInfo* reference1_ = nullptr;
    const DAVImageInfo* reference2_ = nullptr;
    DAVImageInfo* filterSource_ = nullptr;

    // The operation codes of the Huffman and arithmetic architectures.
    HKOHuffmanTree tree_{};
    HKOProbabilityModel model_{};
};
