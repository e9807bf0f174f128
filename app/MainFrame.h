// The viewer's main frame: loaded from its resources, holding the view as its one pane,
// and keeping its window rectangle in the profile between runs.
#pragma once

#include "app/StereoView.h"

class CMainFrame : public CFrameWnd {
    DECLARE_DYNAMIC(CMainFrame)
public:
    CMainFrame() = default;
    CStereoView& GetView() { return m_wndView; }

    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;

protected:
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    int OnCreate(LPCREATESTRUCT cs);
    void OnSetFocus(CWnd* oldWindow);
    void OnClose();
    void OnActivateApp(BOOL active, DWORD threadId);
    DECLARE_MESSAGE_MAP()

private:
    CStereoView m_wndView;
};

class CDovrelApp : public CWinApp {
public:
    // Starts the library and its environment with the application object.
    CDovrelApp();
    BOOL InitInstance() override;

protected:
    void OnAppAbout();
    DECLARE_MESSAGE_MAP()
};

class CAboutDlg : public CDialog {
public:
    CAboutDlg();
};
