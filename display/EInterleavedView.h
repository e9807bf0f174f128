// The stereo view of line-interleaved 3-D monitors: polarised ones give every other screen
// row to one eye, parallax-barrier ones every other screen column. Each eye is scaled to
// the destination (nearest pixel, 16.16 steps) into alternate lines of one output image,
// which is drawn through GDI. Which eye a line belongs to follows the parity of its
// absolute screen row or column, so the view watches the window move.
#pragma once

#include "image/DAVImage.h"
#include "display/IDovrel.h"

#include <cstdint>

class DAVDrawImage;
struct PainterContext;

class EInterleavedView : public IDovrel {
public:
    // Inclusive edges, wide enough for any product of a coordinate and a scale.
    struct Edges {
        std::int64_t left, top, right, bottom;
        bool operator==(const Edges&) const = default;
    };

    // rows: interleave rows (else columns); inverted: the left eye takes even lines.
    EInterleavedView(DAVDrawImage* device, bool rows, bool inverted);
    ~EInterleavedView() override;

    int IsFullScreenView() override { return 0; }
    int GetViewCapabilities() override { return 1; }
    int GetRequiredBitsPerPixel() override { return 1; }
    // Repaints the window when a move changes which eye owns its even lines. Never
    // handles the message.
    int FilterWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                            LRESULT* result) override;
    int SetSourceView(int x, int y, int width, int height, int viewCount) override;
    int SetDestinationRect(int x, int y, int width, int height) override;
    int DrawBuffer(std::uint32_t flags, int x, int y, StereoImageDesc** descriptors,
                   int count) override;
    int PrepareView() override;
    int Present(std::uint32_t flags) override;

    // Scales from the output and eye sizes, and the phase from the screen position of the
    // destination's top-left pixel.
    void UpdateScaleAndPhase();
    // Eye rectangle to output rectangle, the right and bottom edges rounded outwards.
    Edges MapRectToOutput(const Edges& eye) const;
    // Eye i's lines of the output rectangle, from the source position (16.16) that
    // belongs to its top-left pixel.
    void ScaleInto(const Edges& output, const DAVImageInfo* source, std::int64_t sourceX,
                   std::int64_t sourceY, int eye);
    // Both eyes into their output rectangles; the source position of their top-left pixels
    // is the origin (eye pixels), or 0.
    void Compose(const Edges& output0, const Edges& output1, const DAVImageInfo* eye0,
                 const DAVImageInfo* eye1, const POINT* origin);

    // 0 or 1: without inversion eye 0 takes the output lines whose parity differs from
    // the phase's.
    int GetPhase() const { return phase_; }
    DAVImageInfo* GetOutputImage() const { return Output(); }
    DAVImageInfo* GetEyeImage(int eye) const { return Eye(eye); }

private:
    DAVImageInfo* Output() const { return output_.GetImageInfo(); }
    DAVImageInfo* Eye(int eye) const { return eyes_[eye & 1].GetImageInfo(); }
    // The part of an output rectangle that lies on the output, the source position (16.16)
    // moved with its top-left pixel; no area when nothing lies on it.
    struct OutputPart {
        std::int64_t left, top, width, height;
    };
    OutputPart CutToOutput(const Edges& output, std::int64_t& sourceX, std::int64_t& sourceY) const;
    // Both eyes into one band of column-interleaved output rows in one pass, where the
    // processor word allows it and every pixel lies inside the eyes; false when not done.
    bool ComposeColumnsTogether(const Edges& part, const DAVImageInfo* eye0,
                                const DAVImageInfo* eye1, std::int64_t sourceX,
                                std::int64_t sourceY);
    // Row interleave of both eyes, output row after output row, where the processor word
    // allows it, the eyes' rows are copied whole and every pixel lies inside the eyes;
    // false when not done.
    bool ComposeRowsTogether(const Edges& output, const DAVImageInfo* eye0,
                             const DAVImageInfo* eye1, std::int64_t sourceX, std::int64_t sourceY);
    // Both eyes, each output row gathered once through one table of eye columns (a row of
    // column interleave whose source row is the last one's copied), where the processor
    // word allows it; false when not done.
    bool ComposeGathered(const Edges& output, const DAVImageInfo* eye0, const DAVImageInfo* eye1,
                         std::int64_t sourceX, std::int64_t sourceY);
    // The parity of the output lines eye i writes.
    int LineParity(int eye) const { return (eye & 1) ^ (1 - phase_); }
    // Copies the source into the image at (x, y), scaled when a scale is given.
    bool PaintInto(DAVImageInfo* image, DAVImageInfo* source, int x, int y, const float* scale);

    DAVDrawImage* device_; // kept, not drawn with
    PainterContext* painter_ = nullptr;
    DAVImage output_; // destination size, DIB section, row 0 on top
    DAVImage eyes_[2];
    bool changed_ = false; // eye rows not written to the output yet
    Edges changedRect_{0, 0, -1, -1};
    // 16.16 ratios of the sizes, in 64 bits: outputs past 32767 pixels overflow 32.
    std::int64_t xOutPerEye_ = 0x10000;
    std::int64_t xEyePerOut_ = 0x10000;
    std::int64_t yOutPerEye_ = 0x10000;
    std::int64_t yEyePerOut_ = 0x10000;
    std::uint8_t phase_ = 1;
    bool rows_;
    bool inverted_;
};

// Scripts create the view by this name; its selector's bit 0 asks for rows, bit 1 for
// the inverted phase.
inline constexpr char InterleavedViewName[] = "InterleavedView";
// Line interleave needs nothing of the display: always available.
bool IsInterleavedViewAvailable();
// The new view's function table, or null when memory runs out.
IDovrelTable* CreateInterleavedView(DAVDrawImage* device, std::uint32_t selector);
