// The view window that fills the viewer's frame: takes one dropped image file and shows
// it as a stereo pair through the display mode's stereo view, or plainly.
#pragma once

#include "app/StereoViewState.h"
#include "host/framework.h"
#include "image/DAVMediaLoader.h"

class CStereoView : public CWnd {
public:
    CStereoView() = default;
    ~CStereoView() override;

    // A mode whose view cannot be made keeps the current one.
    void SetDisplayMode(int mode);
    void UpdateLayout();
    // The picture shown, or null before a file has loaded.
    DAVImageInfo* GetPicture() const { return loaders_[current_].GetImageInfo(); }
    IDovrelTable* GetStereoView() const { return state_.GetStereoView(); }
    int GetDisplayMode() const { return state_.GetDisplayMode(); }
    // Loads the file; on failure says so and keeps the picture shown before.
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
    StereoViewState state_;
    // The shown picture's loader and a spare one that a drop loads into, so that a file
    // that cannot be read leaves the shown picture alone.
    DAVMediaLoader loaders_[2];
    int current_ = 0;
};
