// What the viewer's view window knows apart from its window: the display mode with its
// stereo view, the swap, stretch and centre switches, and the layout that turns the
// picture and the client size into the stereo view's source and destination.
#pragma once

#include "image/DAVImageInfo.h"
#include "display/IDovrel.h"

// Display modes, as the View menu lists them.
enum ViewMode : int {
    ViewModePlain = 0,
    ViewModeAnaglyph = 1,
    ViewModeRowInterleave = 2,
    ViewModeColumnInterleave = 3,
    ViewModeQuadBuffer = 4,
    ViewModeFullScreen = 5,
};

class StereoViewState {
public:
    StereoViewState() = default;
    // Releases the stereo view without detaching it: the window is going too.
    ~StereoViewState();
    StereoViewState(const StereoViewState&) = delete;
    StereoViewState& operator=(const StereoViewState&) = delete;

    // The destination (x, y, width, height in a RECT's four fields) of a half picture of
    // iw x ih in a client of cw x ch. A half picture without area is laid out unscaled.
    static RECT CalcDestRect(int cw, int ch, int iw, int ih, bool stretch, bool centre);

    // Makes the mode's stereo view and attaches it to `window`. A mode whose view cannot
    // be made leaves the current mode and view as they are; false then.
    bool SetDisplayMode(int mode, HWND window);
    // The same with the view already made for the mode.
    bool SetDisplayMode(int mode, IDovrelTable* view, HWND window);
    // Every mode but the plain one (and unknown ones, shown plainly) shows through a view.
    static bool NeedsStereoView(int mode) {
        return mode >= ViewModeAnaglyph && mode <= ViewModeFullScreen;
    }
    // Detaches and releases the current view, then takes and attaches the new one (may be
    // null). Answers the attach's result, 0 without a view.
    int SetStereoView(IDovrelTable* view, HWND window);

    // Hands the picture's two halves to the stereo view laid out in the client, and has
    // them composed. Nothing without a view or a picture.
    void UpdateLayout(const DAVImageInfo* picture, int clientWidth, int clientHeight);

    IDovrelTable* GetStereoView() const { return stereoView_; }
    int GetDisplayMode() const { return mode_; }
    bool swap = false;
    bool stretch = true;
    bool centre = true;

private:
    IDovrelTable* stereoView_ = nullptr;
    int mode_ = ViewModePlain;
};

// The stereo view a mode shows through, or null for the plain mode or one whose view
// cannot be made here.
IDovrelTable* MakeStereoViewForMode(int mode);
