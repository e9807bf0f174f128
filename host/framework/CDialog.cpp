// Dialogs from templates, run modally through the host's dialog manager.
#include "host/framework.h"

// Runs modal dialogs from template resources. DoModal finds the template and hands it to
// RunFrameworkDialog with an owner window; OnOK and OnCancel finish the dialog by passing their
// command id to EndDialog. Commands the dialog does not handle go on to the application.
INT_PTR RunFrameworkDialog(CWnd* dialog, const DIALOG_RESOURCE* resource, HWND owner);

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
MESSAGE_ENTRY_(WM_INITDIALOG, 0, 0, 0, return self_->OnInitDialog();)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

INT_PTR CDialog::DoModal() {
    HINSTANCE instance = AfxGetResourceHandle();
    HRSRC found =
        FindResourceA(instance, MAKEINTRESOURCEA(static_cast<WORD>(m_nIDTemplate)), RT_DIALOG);
    const auto* resource =
        static_cast<const DIALOG_RESOURCE*>(LockResource(LoadResource(instance, found)));
    // No template gives -1, which differs from both IDOK and IDCANCEL.
    if (!resource)
        return -1;
    CWnd* owner = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
    return RunFrameworkDialog(this, resource, owner ? owner->m_hWnd : nullptr);
}

void CDialog::EndDialog(int result) {
    ::EndDialog(m_hWnd, result);
}

BOOL CDialog::OnInitDialog() {
    CenterWindow(m_pParentWnd);
    // TRUE leaves setting the initial focus to the dialog manager.
    return TRUE;
}

void CDialog::OnOK() {
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

// Calls no default procedure; it only records in defaulted_ that the message reached this point.
LRESULT CDialog::DefWindowProc(UINT, WPARAM, LPARAM) {
    defaulted_ = true;
    return 0;
}

BOOL CDialog::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
    if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
        return TRUE;
    CWinApp* app = AfxGetApp();
    return app && app->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}
