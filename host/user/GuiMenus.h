// The native menus of the GUI thread: a window's bar and pop-ups built from the window
// layer's menus, read afresh whenever a pop-up opens. GUI thread only.
#pragma once

#include "Gui.h"

class QMenuBar;
class QPoint;

namespace host::gui {

// Fills the bar from the menu (empties it for null).
void FillMenuBar(QMenuBar& bar, HWND window, const MenuSnapshot* menu);
// Triggers the bar's item with the identifier as a click does.
bool TriggerMenuItem(QMenuBar& bar, UINT id);
std::vector<MenuSnapshot::Item> ItemsOf(const QMenuBar& bar);
ShownMenu LastShownMenuOf(HWND window);
// The owner's pop-up of TrackPopupMenu (host/user/Gui.h).
void ShowTrackedPopup(HWND owner, const MenuSnapshot& menu, const QPoint& at, unsigned serial);
void CloseTrackedPopup(HWND owner);
bool TrackedPopupItemRect(HWND owner, UINT id, RECT* rectangle);
// The window is gone: its records go too.
void ForgetMenus(HWND window);

} // namespace host::gui
