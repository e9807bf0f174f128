/*
 * Keeps the display mode together with the stereo view it shows through, and turns a side-by-side
 * picture into two half-picture descriptors for that view. A mode change makes the view, replaces
 * the old one and attaches it to the window; UpdateLayout then computes the destination and has
 * the halves drawn. The state owns one reference to the view and releases it on replacement or
 * destruction.
 */
#include "app/StereoViewState.h"

#include "display/DAVDrawImage.h"
#include "display/EAnaglyphView.h"
#include "display/EInterleavedView.h"
#include "display/ENVStereoBLTView.h"
#include "display/EOpenGLQuadBufferView.h"

#include <utility>

StereoViewState::~StereoViewState() {
    if (stereoView_)
        stereoView_->Release(stereoView_);
}

RECT StereoViewState::CalcDestRect(int cw, int ch, int iw, int ih, bool stretch, bool centre) {
    // Wide enough for the products of two sizes; the results fit 32 bits again.
    const long long w64 = cw, h64 = ch;
    if (stretch && iw > 0 && ih > 0) {
        // Compares the shapes by cross-multiplying, without division. A 1000 x 1000 half in a 2560
        // x 1440 client is limited by the height: w = 1440, x = (2560 - 1440) / 2 = 560.
        if (w64 * ih > h64 * iw) {
            const int w = static_cast<int>(h64 * iw / ih);
            return RECT{(cw - w) / 2, 0, w, ch};
        }
        // Limited by the width: a 1920 x 1080 half in a 1000 x 1000 client gets h = 562, rounded
        // down, and y = 219.
        const int h = static_cast<int>(w64 * ih / iw);
        return RECT{0, (ch - h) / 2, cw, h};
    }
    // A half larger than the client gets a negative start, so it overhangs both sides equally:
    // (800 - 1000) / 2 = -100.
    if (centre)
        return RECT{(cw - iw) / 2, (ch - ih) / 2, iw, ih};
    return RECT{0, 0, iw, ih};
}

IDovrelTable* MakeStereoViewForMode(int mode) {
    switch (mode) {
    case ViewModeAnaglyph:
        return CreateAnaglyphView(GetGlobalDrawImage(), 0);
    case ViewModeRowInterleave:
        return CreateInterleavedView(GetGlobalDrawImage(), 1);
    case ViewModeColumnInterleave:
        return CreateInterleavedView(GetGlobalDrawImage(), 0);
    case ViewModeQuadBuffer:
        return CreateOpenGLQuadBufferView();
    case ViewModeFullScreen:
        return CreateNVStereoBLTView(CreateGlobalDrawImage());
    default:
        return nullptr;
    }
}

bool StereoViewState::SetDisplayMode(int mode, HWND window) {
    return SetDisplayMode(mode, MakeStereoViewForMode(mode), window);
}

bool StereoViewState::SetDisplayMode(int mode, IDovrelTable* view, HWND window) {
    if (NeedsStereoView(mode) && !view)
        return false;
    mode_ = mode;
    SetStereoView(view, window);
    return true;
}

int StereoViewState::SetStereoView(IDovrelTable* view, HWND window) {
    // The old view lets go of its window before the new one attaches, as both may use the same
    // window.
    if (stereoView_) {
        stereoView_->DetachWindow(stereoView_);
        stereoView_->Release(stereoView_);
    }
    stereoView_ = view;
    return view ? view->AttachWindow(view, window) : 0;
}

void StereoViewState::UpdateLayout(const DAVImageInfo* picture, int clientWidth, int clientHeight) {
    if (!stereoView_ || !picture)
        return;
    // An odd width loses its last column: 1921 gives two halves of 960.
    const int half = picture->Width / 2;
    const RECT dest =
        CalcDestRect(clientWidth, clientHeight, half, picture->Height, stretch, centre);
    stereoView_->SetSourceView(stereoView_, 0, 0, half, picture->Height, 2);
    // The last two fields hold width and height, as CalcDestRect returns them, not edges.
    stereoView_->SetDestinationRect(stereoView_, dest.left, dest.top, dest.right, dest.bottom);
    StereoImageDesc left, right;
    left.Assign(picture);
    right.Assign(picture);
    // Both descriptors refer to the whole picture; the flag and the source fields narrow them to a
    // half each.
    left.Flags |= StereoImageSourceRect;
    right.Flags |= StereoImageSourceRect;
    left.SourceX = 0;
    left.SourceWidth = half;
    right.SourceX = half;
    right.SourceWidth = half;
    StereoImageDesc* eyes[2] = {&left, &right};
    if (swap)
        std::swap(eyes[0], eyes[1]);
    stereoView_->DrawBuffer(stereoView_, 0, 0, 0, eyes, 2);
    stereoView_->PrepareView(stereoView_);
}
