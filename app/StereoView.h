// The view window that fills the viewer's frame: takes one dropped image file and shows
// it as a stereo pair through the display mode's stereo view, or plainly.
#pragma once

#include "app/StereoViewState.h"
#include "host/framework.h"
#include "image/DAVMediaLoader.h"
#include "display/EGameWindow.h"

class CStereoView;

// The most a viewer's picture needs: 8192 x 8192 pixels at 32 bits. A small file that
// promises more is refused from its header.
constexpr std::uint32_t kPictureBytes = 256u << 20;
// What one dropped file may take in memory: kPictureBytes, or a quarter of the physical
// memory where that is less.
std::uint32_t PictureByteBudget();

// The full-screen window of the NVIDIA 3D Vision mode: the owning view's stereo view draws
// in it, a timer repaints it, and Escape or a click asks the view to leave the mode.
class CStereoFullScreenWnd : public EGameWindow {
public:
    explicit CStereoFullScreenWnd(CStereoView* owner) : owner_(owner) {}
    ~CStereoFullScreenWnd() override = default;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    CStereoView* owner_;
};

class CStereoView : public CWnd {
public:
    CStereoView() = default;
    ~CStereoView() override;

    // A mode whose view cannot be made keeps the current one. Leaving the NVIDIA 3D
    // Vision mode, for any mode, ends its full screen.
    void SetDisplayMode(int mode);
    // Lays the picture out in the full-screen window while there is one, else in the view.
    void UpdateLayout();
    // The picture shown, or null before a file has loaded.
    DAVImageInfo* GetPicture() const { return loaders_[current_].GetImageInfo(); }
    IDovrelTable* GetStereoView() const { return state_.GetStereoView(); }
    int GetDisplayMode() const { return state_.GetDisplayMode(); }
    // Only in the NVIDIA 3D Vision mode.
    CStereoFullScreenWnd* GetFullScreenWindow() const { return fullScreen_; }
    // Loads the file within PictureByteBudget; on failure (a file over the budget too)
    // says so and keeps the picture shown before.
    bool LoadPicture(const char* path);

protected:
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    void OnPaint();
    void OnDropFiles(HDROP drop);
    int OnCreate(LPCREATESTRUCT cs);
    void OnSize(UINT type, int cx, int cy);
    void OnKeyDown(UINT key, UINT repeat, UINT flags);
    void OnMode(UINT id);
    void OnUpdateMode(CCmdUI* ui);
    void OnSwapViews();
    void OnUpdateSwapViews(CCmdUI* ui);
    void OnStretch();
    void OnUpdateStretch(CCmdUI* ui);
    void OnCenter();
    void OnUpdateCenter(CCmdUI* ui);
    DECLARE_MESSAGE_MAP()

private:
    void OpenFullScreenWindow();
    // The stereo view gives the screen back first.
    void CloseFullScreenWindow();

    StereoViewState state_;
    // The shown picture's loader and a spare one that a drop loads into, so that a file
    // that cannot be read leaves the shown picture alone.
    DAVMediaLoader loaders_[2];
    int current_ = 0;
    CStereoFullScreenWnd* fullScreen_ = nullptr;
};
