// The image encoder: writes the coded pictures the image decoder reads. Lossless pictures
// search each block for its cheapest operation; lossy key frames are transformed, quantised
// adaptively and, within size limits, quantised a second time; lossy difference frames code
// what motion estimation left of the picture against one or two references.
#pragma once

#include "codec/DAVImageRecord.h"
#include "codec/HKOMAEncodeContext.h"
#include "codec/HKOMAPictureLayout.h"

#include <cstddef>
#include <cstdint>

// Flags of EncodeImage.
// Lossless: the source already holds differences; lossy: a difference frame.
constexpr std::uint32_t HKOMA_ENCODE_DIFFERENCE = 0x2;
// Narrow the lossless operation search: bit 4 tries fewer colour operations and scan
// orders, bit 5 always predicts both ways in scan order 0, both keep the prediction alone.
constexpr std::uint32_t HKOMA_ENCODE_FEWER_OPERATIONS = 0x10;
constexpr std::uint32_t HKOMA_ENCODE_FIXED_PREDICTION = 0x20;

// Post-step flags of the lossy parameters: the decoder writes a smoothed copy of the
// picture into its filter source, or smooths the picture itself.
constexpr std::uint32_t HKOMA_POST_STEP_FILTER_COPY = 0x1;
constexpr std::uint32_t HKOMA_POST_STEP_SMOOTH = 0x2;
// Flags of QuantizeMacroBlock: HKOMA_ENCODE_DIFFERENCE marks a macroblock coded against a
// prediction; this one a macroblock of a difference picture, which without the other has none.
constexpr std::uint32_t HKOMA_QUANTIZE_DIFFERENCE_PICTURE = 0x10000;

// The sum of absolute differences of the first three bytes of each pixel over `width` x
// `height` pixels of two pictures (`bytesA`, `bytesB` bytes a pixel), row by row, given up
// after the first row that leaves it at `limit` or more. The SSE2 form takes 4-byte pixels
// and rows of 16 pixels, with the same sums.
std::int64_t BlockSadPlain(const std::uint8_t* a, std::ptrdiff_t strideA, int bytesA,
                           const std::uint8_t* b, std::ptrdiff_t strideB, int bytesB, int width,
                           int height, std::int64_t limit);
std::int64_t BlockSadSSE2(const std::uint8_t* a, std::ptrdiff_t strideA, const std::uint8_t* b,
                          std::ptrdiff_t strideB, int height, std::int64_t limit);

// The lossy encoder's parameters, with their defaults.
struct HKOMAEncodeParameters {
    std::uint32_t PostStepFlags = 0;
    float LumaP0 = 0.5f, ChromaP0 = 0.3f;
    float LumaP1 = 0.25f, ChromaP1 = 0.2f;
    float LumaP2 = 0.25f, ChromaP2 = 0.2f;
    std::int32_t LumaExponent = 0, ChromaExponent = 0;
    std::int32_t LumaCutOff = 64, ChromaCutOff = 64;
    std::int32_t KeyFrameLimit = 288;
    float Quality = 1.0f, DifferenceQuality = 0.9f;
    std::uint32_t MostBytes = 0, LeastBytes = 0;
};
static_assert(sizeof(HKOMAEncodeParameters) == 64);

class HKOMAEncoder : public QORObject {
public:
    // Loads the block at the source parameters into the planes of the block buffer.
    using LoadFunction = void (HKOMAEncoder::*)();

    HKOMAEncoder() = default;
    ~HKOMAEncoder() override;
    HKOMAEncoder(const HKOMAEncoder&) = delete;
    HKOMAEncoder& operator=(const HKOMAEncoder&) = delete;

    QOR_DECLARE_CLASS(HKOMAEncoder, QORObject)

    // Takes the 68-byte picture information: 0, or 1 when refused.
    virtual QORRESULT Initialize(const HKOImageInfoHeader* info);
    virtual QORRESULT Delete();
    // 0; 1 when the source or the record is refused or the sink failed; or what
    // OnEncodedBlock answered when it stopped the picture.
    virtual QORRESULT EncodeImage(const DAVImageInfo* source, HKOMAEncodeContext* context,
                                  std::uint32_t flags);
    virtual QORRESULT OnEncodedBlock(int row, int column);
    // By the source's depth; null when none reads it.
    virtual LoadFunction GetLoadFunction(std::uint32_t format, std::uint32_t bitsPerPixel);
    virtual LoadFunction GetLossyLoadFunction(std::uint32_t format, std::uint32_t bitsPerPixel) {
        return GetLoadFunction(format, bitsPerPixel);
    }

    void SetEncodeParameters(const HKOMAEncodeParameters* parameters);
    const HKOMAEncodeParameters& GetEncodeParameters() const { return parameters_; }
    // Chooses, for each 16 x 16 block of the next lossy difference frame, a prediction from
    // the references (mode byte and vectors in half pixels), and turns `current` (24 or 32
    // bits) into what that frame codes: half the difference from the prediction as signed
    // bytes, or half the pixels where no prediction serves. `largestDifference` (may be null)
    // takes the largest mean absolute difference of a block's pixels, summed over B, G and R,
    // from its prediction (or its first reference's best one when it has none). 0; 1 when
    // the pictures differ in size or depth, with the motion data cleared.
    QORRESULT EstimateMotion(DAVImageInfo* current, const DAVImageInfo* reference1,
                             const DAVImageInfo* reference2, int* largestDifference);
    void ClearMotion();
    // A picture in coded row order, and one 16 x 16 block's prediction, for the estimation.
    struct PictureView;
    struct Prediction;
    // The motion data as the next difference frame writes it: one mode byte and four vector
    // bytes (differenced) a 16 x 16 block; null before EstimateMotion.
    const std::uint8_t* MotionModes() const { return motion_.Count ? motion_.Modes : nullptr; }
    const std::uint8_t* MotionVectors() const { return motion_.Count ? motion_.Vectors : nullptr; }

    QORRESULT EncodeLossyImage(const DAVImageInfo* source, HKOMAEncodeContext* context,
                               std::uint32_t flags);
    // The two quantisation tables for the parameters times `scale`: the bytes the stream
    // carries (step - 1, by scan position, luma then chroma) and the factors 1 / step.
    void BuildQuantizationTables(float scale);
    const std::uint8_t* QuantizationBytes() const { return quantizationBytes_; }
    const float* QuantizationTable(int kind) const {
        return quantization_ + kind * HKOMA_LOSSY_BLOCK_AREA;
    }
    // Quantises a macroblock's B blocks of scaled float coefficients (row-major, left as
    // they are) into its coefficient bytes (for each scan position one byte a block) and its
    // two scale bytes, luma then chroma.
    void QuantizeMacroBlock(const float* blocks, std::int8_t* coefficients, std::int8_t* scales,
                            std::uint32_t flags);

    QORRESULT EncodeLosslessImage(const DAVImageInfo* source, HKOMAEncodeContext* context,
                                  std::uint32_t flags);
    // Predicts, decorrelates and orders the loaded block into the symbol buffer: the
    // block's operation byte.
    std::uint8_t ChooseBlockOperation(std::uint32_t flags);

    void LoadBlock8();
    void LoadBlock16();
    void LoadBlockRGB();
    void LoadBlockRGBA();

    // The state the routines above work on, for tests.
    const HKOMAPictureLayout& Layout() const { return layout_; }
    std::uint8_t* BlockBuffer() { return buffers_.Block; }
    std::uint8_t* SymbolBuffer() { return buffers_.Symbols; }
    std::uint8_t* RowCarryLine() { return buffers_.RowCarry; }
    std::uint8_t* ColumnLine() { return buffers_.ColumnLine; }
    void SetColumnLine(std::uint8_t* columnLine) { columnLine_ = columnLine; }
    void SetLoadParameters(const std::uint8_t* source, std::ptrdiff_t stride, int bytesPerPixel,
                           int columns, int rows);

private:
    using Samples = std::uint8_t*;

    struct SourceRows {
        const std::uint8_t* origin;
        std::ptrdiff_t stride;
        int bytesPerPixel;
    };
    // Kinds of the quantisation tables and of the macroblock scale bytes.
    enum { kLuma, kChroma, kKinds };
    struct BlockChoice {
        int exponent, cutOff, kind;
    };

    bool AcceptsSource(const DAVImageInfo* source, LoadFunction load) const;
    SourceRows RowsOf(const DAVImageInfo* source) const;
    QORRESULT InitializeLossy();
    bool AllocateLossy();
    void FreeLossy();
    QORRESULT EncodeLossyPicture(const DAVImageInfo* source, HKOMAEncodeContext* context,
                                 LoadFunction load);
    QORRESULT TransformPicture(const DAVImageInfo* source, LoadFunction load, bool keep);
    void FormMacroBlock(const SourceRows& rows, LoadFunction load, int row, int column);
    bool KeepsConvertedPlanes() const;
    void FormLappedMacroBlock(const SourceRows& rows, LoadFunction load, int row, int column);
    bool LoadRegion(const SourceRows& rows, LoadFunction load, int x, int y);
    bool InnerRegion(LoadFunction load, int x, int y) const;
    bool ConvertInnerRegion(const SourceRows& rows, LoadFunction load, int x, int y, float* planes);
    void FillRegion(const SourceRows& rows, LoadFunction load, int row, int column);
    void ConvertRegion(float* planes);
    static void HalveChroma(const float* plane, float* block);
    void LoadQuadrant(const SourceRows& rows, LoadFunction load, int x, int y, int quadrant);
    void FillQuadrant(int quadrant, const bool* present);
    void FormBlocks();
    void TransformBlocks(int column);
    // QuantizeMacroBlock on blocks whose coefficients are multiplied by `scale` first.
    void QuantizeMacroBlock(const float* blocks, float scale, std::int8_t* coefficients,
                            std::int8_t* scales, std::uint32_t flags);
    void RequantizePicture(float scale);
    float RateScale() const;
    QORRESULT WriteLossyStream(HKOMAEncodeContext* context);
    int BlockKind(int block) const;
    // A block's sums of magnitudes: scan places 1 to 27, and 28 to 63.
    struct BandSums {
        float low, high;
    };
    BlockChoice ChooseBlock(const float* scan, const BandSums& sums, int kind, int& counter,
                            bool difference) const;
    float LargestScaled(const float* scan, int kind) const;
    static int MacroBlockExponent(float largest, int start);
    void QuantizeBlock(const float* scan, const BlockChoice& choice, int exponent,
                       std::int8_t* bytes, bool difference);
    static int PlanesFilled(LoadFunction load);
    QORRESULT WriteLosslessHeader(HKOMAEncodeContext* context);
    QORRESULT WriteOperation(HKOMAEncodeContext* context, std::uint8_t operation);
    QORRESULT EncodeLosslessBlocks(const DAVImageInfo* source, HKOMAEncodeContext* context,
                                   LoadFunction load, std::uint32_t flags);
    void LoadBlock(LoadFunction load, const DAVImageInfo* source, int row, int column);
    void RepeatEdges();
    template <class Split> void LoadRows(Split split);
    unsigned Predict(std::uint32_t flags);
    unsigned ChooseColourOperation(std::uint32_t flags);
    unsigned ChooseScanOrder(std::uint32_t flags);
    unsigned CostInOrder(unsigned order);
    void VerticalDifference(Samples from, Samples to);
    void HorizontalDifference(Samples from, Samples to);
    void KeepRowEnds(Samples from);
    void SubtractColour(unsigned code, Samples from, Samples to);

    QORRESULT EstimateBlocks(DAVImageInfo* current, const DAVImageInfo* reference1,
                             const DAVImageInfo* reference2);
    int EstimateBlock(const PictureView& current, const PictureView* references, int count,
                      int column, int row);
    void SearchBlock(const PictureView& current, const PictureView& reference, int x, int y,
                     Prediction& best) const;
    void RefineHalfPixels(const PictureView& current, const PictureView& reference, int x, int y,
                          Prediction& best) const;
    std::uint8_t ChooseMode(const PictureView& current, int x, int y, const Prediction* found,
                            int count, Prediction& chosen) const;
    void DifferenceVectors();
    std::uint32_t MacroBlockFlags(std::size_t index) const;

    HKOImageInfoHeader info_{};
    HKOMAPictureLayout layout_{};
    bool initialized_ = false;
    HKOMAEncodeParameters parameters_{};
    // Flags of the picture being coded.
    std::uint32_t pictureFlags_ = 0;
    struct MotionData {
        std::uint8_t* Modes = nullptr;   // one a 16 x 16 block of the picture
        std::uint8_t* Vectors = nullptr; // four a block
        std::uint64_t Count = 0;         // blocks with motion data: 0 or all
        int References = 0;
        int Largest = 0;
    };
    MotionData motion_;

    // Source parameters.
    const std::uint8_t* loadSource_ = nullptr;
    std::ptrdiff_t loadStride_ = 0;
    int loadBytesPerPixel_ = 0;
    int loadColumns_ = 0;
    int loadRows_ = 0;

    HKOMALosslessBuffers buffers_;
    // A third block: the candidate being costed.
    std::uint8_t* trial_ = nullptr;
    // This block column's part of the column line.
    std::uint8_t* columnLine_ = nullptr;

    HKOHuffmanTree tree_{};
    HKOProbabilityModel model_{};

    // Lossy buffers: the macroblock's byte planes (B, G, R, A or grey) and float planes, its
    // blocks, the lapped transformation's states, and the picture's coefficient bytes, scale
    // bytes and (for the rate pass) its float blocks.
    struct LossyBuffers {
        std::uint8_t* Bytes = nullptr; // 4 planes of 256
        float* Planes = nullptr;       // 4 planes of 256
        float* Blocks = nullptr;       // B blocks of 64
        float* UpperState = nullptr;   // StateBlocks for every macroblock column
        float* LeftState = nullptr;    // StateBlocks
        std::int8_t* Coefficients = nullptr;
        std::int8_t* Scales = nullptr;
        float* Saved = nullptr; // made at the first rate pass
        // Lapped pictures of three channels with half chroma: the converted planes of the
        // macroblock before and of this one, and the lower half of the luma of the row above
        // (8 rows of all the macroblock columns).
        float* Kept = nullptr;
        float* Above = nullptr;
        int StateBlocks = 0;
    };
    LossyBuffers lossy_;
    std::uint8_t quantizationBytes_[2 * HKOMA_LOSSY_BLOCK_AREA]{};
    float quantization_[2 * HKOMA_LOSSY_BLOCK_AREA]{};
};
