// The stereo view for red-cyan glasses: red from the left eye (descriptor 1), green and
// blue from the right eye (descriptor 0), mixed in software into one output image that is
// drawn through GDI, or through the draw device when it has to be stretched.
#pragma once

#include "display/DAVDrawImage.h"
#include "image/DAVImage.h"
#include "display/IDovrel.h"

#include <cstdint>

class EAnaglyphView : public IDovrel, public IDrawImageNotify {
public:
    // Mixing methods: 0 keeps the right eye's blue and green; 1 also averages its blue
    // with green; 2 takes grey from both eyes.
    EAnaglyphView(DAVDrawImage* device, int method);
    ~EAnaglyphView() override;

    int IsFullScreenView() override { return 0; }
    int GetViewCapabilities() override { return 1; }
    int GetRequiredBitsPerPixel() override { return 1; }
    int SetSourceView(int x, int y, int width, int height, int viewCount) override;
    int DrawBuffer(std::uint32_t flags, int x, int y, StereoImageDesc** descriptors,
                   int count) override;
    int PrepareView() override;
    int Present(std::uint32_t flags) override;

    void OnReleaseSurfaces(DAVDrawImage* device) override;
    void OnRestoreSurfaces(DAVDrawImage*) override {}

    // Mixes image 0 (right eye) and image 1 (left eye) into the output. 5 for a missing
    // record; 1 for records of different sizes or depths, pixels that are not 24 or 32
    // bits, or an unknown method. The processor word chooses the plain or the SSE2 loop.
    int MixRows(DAVImageInfo* output, const DAVImageInfo* image0, const DAVImageInfo* image1) const;

    // The images, for whoever reads or writes their pixels: cleared first when their
    // clearing was put off (see blank_).
    DAVImageInfo* GetOutputImage();
    DAVImageInfo* GetEyeImage(int eye);

private:
    // The view's images by number: the eyes 0 and 1, the output 2.
    static constexpr int kOutput = 2;
    DAVImageInfo* Image(int which) const {
        return which == kOutput ? output_.GetImageInfo() : eyes_[which].GetImageInfo();
    }
    // Clears an image whose fresh, all-zero pixels were put off (see blank_).
    void Unblank(int which);
    // MixRows; with zeroFourth the output's fourth bytes become 0 instead of staying.
    int Mix(DAVImageInfo* output, const DAVImageInfo* image0, const DAVImageInfo* image1,
            bool zeroFourth) const;

    DAVDrawImage* device_; // not owned
    IDirectDrawSurface* surface_ = nullptr;
    PainterContext* painter_ = nullptr;
    DAVImage output_; // source size, DIB section, row 0 on top
    DAVImage eyes_[2];
    bool changed_ = false; // rows of the eyes not mixed yet
    std::int32_t changedLeft_ = 0, changedTop_ = 0, changedRight_ = -1, changedBottom_ = -1;
    int method_;

    // SetSourceView of the size the images have keeps them, marked blank: they count as
    // the new, all-zero images SetSourceView makes, and are cleared only if something
    // reads them before a copy or a mix covers them whole.
    bool blank_[3] = {};
};

// Scripts create the view by this name.
inline constexpr char AnaglyphViewName[] = "AnaglyphView";
// Software mixing needs nothing of the display: always available.
bool IsAnaglyphViewAvailable();
// The new view's function table, or null when memory runs out.
IDovrelTable* CreateAnaglyphView(DAVDrawImage* device, int method);

// avg(p, q) of two bytes, rounded down, without wrapping.
inline std::uint8_t AnaglyphAverage(std::uint8_t p, std::uint8_t q) {
    return static_cast<std::uint8_t>((unsigned{p} + q) >> 1);
}
