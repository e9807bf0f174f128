// Menu wrappers and the command state update handlers set.
#include "host/framework.h"

#include <memory>
#include <unordered_map>

CMenu::~CMenu() {
    if (owned_ && m_hMenu)
        ::DestroyMenu(m_hMenu);
}

// Wrappers are cached per thread and per handle, so repeated calls return the same object and
// callers must not delete it. The handle is stored directly, not through Attach, which would mark
// the menu as owned and have the wrapper destroy it when the thread ends.
CMenu* CMenu::FromHandle(HMENU menu) {
    thread_local std::unordered_map<HMENU, std::unique_ptr<CMenu>> wrappers;
    std::unique_ptr<CMenu>& wrapper = wrappers[menu];
    if (!wrapper) {
        wrapper = std::make_unique<CMenu>();
        wrapper->m_hMenu = menu;
    }
    return wrapper.get();
}

BOOL CMenu::LoadMenu(UINT id) {
    return Attach(LoadMenuA(AfxGetResourceHandle(), MAKEINTRESOURCEA(static_cast<WORD>(id))));
}

BOOL CMenu::CreateMenu() {
    return Attach(::CreateMenu());
}

BOOL CMenu::CreatePopupMenu() {
    return Attach(::CreatePopupMenu());
}

// Takes ownership of the menu. A null handle, as a failed load or create gives, leaves the object
// as it was.
BOOL CMenu::Attach(HMENU menu) {
    if (!menu)
        return FALSE;
    m_hMenu = menu;
    owned_ = true;
    return TRUE;
}

HMENU CMenu::Detach() {
    HMENU menu = m_hMenu;
    m_hMenu = nullptr;
    owned_ = false;
    return menu;
}

// Detaching first clears both handle and ownership, so the destructor cannot destroy the same menu
// again.
BOOL CMenu::DestroyMenu() {
    return ::DestroyMenu(Detach());
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR idOrPopup, LPCSTR text) {
    return AppendMenuA(m_hMenu, flags, idOrPopup, text);
}

UINT CMenu::GetMenuItemCount() const {
    return static_cast<UINT>(::GetMenuItemCount(m_hMenu));
}

UINT CMenu::GetMenuItemID(int position) const {
    return ::GetMenuItemID(m_hMenu, position);
}

CMenu* CMenu::GetSubMenu(int position) const {
    HMENU popup = ::GetSubMenu(m_hMenu, position);
    return popup ? FromHandle(popup) : nullptr;
}

UINT CMenu::GetMenuState(UINT item, UINT flags) const {
    return ::GetMenuState(m_hMenu, item, flags);
}

UINT CMenu::CheckMenuItem(UINT item, UINT check) {
    return ::CheckMenuItem(m_hMenu, item, check);
}

BOOL CMenu::CheckMenuRadioItem(UINT first, UINT last, UINT item, UINT flags) {
    return ::CheckMenuRadioItem(m_hMenu, first, last, item, flags);
}

UINT CMenu::EnableMenuItem(UINT item, UINT enable) {
    return static_cast<UINT>(::EnableMenuItem(m_hMenu, item, enable));
}

void CCmdUI::Enable(BOOL on) {
    if (m_pMenu)
        m_pMenu->EnableMenuItem(m_nIndex, MF_BYPOSITION | (on ? MF_ENABLED : MF_GRAYED));
    else if (m_pOther)
        m_pOther->EnableWindow(on);
    // Tells DoUpdate that a handler settled the enabled state itself.
    m_bEnableChanged = TRUE;
}

void CCmdUI::SetCheck(int check) {
    if (m_pMenu)
        m_pMenu->CheckMenuItem(m_nIndex, MF_BYPOSITION | (check ? MF_CHECKED : MF_UNCHECKED));
}

void CCmdUI::SetRadio(BOOL on) {
    if (!m_pMenu)
        return;
    // The range is this one item, so it gets the radio mark without clearing its neighbours; their
    // own updates must do that.
    if (on)
        m_pMenu->CheckMenuRadioItem(m_nIndex, m_nIndex, m_nIndex, MF_BYPOSITION);
    else
        m_pMenu->CheckMenuItem(m_nIndex, MF_BYPOSITION | MF_UNCHECKED);
}

BOOL CCmdUI::DoUpdate(CCmdTarget* target, BOOL disableIfNoHandler) {
    m_bEnableChanged = FALSE;
    if (target->OnCmdMsg(m_nID, CN_UPDATE_COMMAND_UI, this, nullptr))
        return TRUE;
    // With no update handler, the item is enabled only if something handles its command. Passing
    // info makes OnCmdMsg report the handler; a null there would run the command.
    if (disableIfNoHandler && !m_bEnableChanged) {
        AFX_CMDHANDLERINFO info{nullptr, nullptr};
        Enable(target->OnCmdMsg(m_nID, CN_COMMAND, this, &info));
    }
    return FALSE;
}
