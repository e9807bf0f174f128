/*
 * Turns menu snapshots into Qt actions and pop-ups, for window menu bars and for free-standing
 * tracked pop-ups, and reports afterwards what they hold. AddItems builds one level and goes
 * deeper through HostMenu::Fill; opening a pop-up first runs the window's handlers, then replaces
 * its items from a new snapshot. Two tables keyed by window keep the state: the pop-up last shown
 * with its items, and each owner's tracked pop-up. Neither has a lock, so every call must come
 * from the GUI thread.
 */
#include "GuiMenus.h"

#include "Window.h"

#include "host/menus.h"

#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <unordered_map>

namespace host::gui {

namespace {

// The items are copied when the pop-up shows, so they stay readable after Qt has deleted the menu;
// the QPointer then reads as null.
struct Shown {
    QPointer<QMenu> menu;
    std::vector<MenuSnapshot::Item> items;
};
std::unordered_map<HWND, Shown>& ShownMenus() {
    static auto* shown = new std::unordered_map<HWND, Shown>;
    return *shown;
}

// Flags are worked out from the action's state, not copied from the snapshot, so an item added
// with MF_DISABLED comes back as MF_GRAYED. The nested `popup` stays null; MF_POPUP alone marks
// it.
MenuSnapshot::Item Describe(const QAction& action) {
    MenuSnapshot::Item item;
    item.id = action.data().toUInt();
    item.text = action.text().toStdString();
    if (action.isSeparator())
        item.flags |= MF_SEPARATOR;
    if (action.menu())
        item.flags |= MF_POPUP;
    if (!action.isEnabled())
        item.flags |= MF_GRAYED;
    if (action.isChecked())
        item.flags |= MF_CHECKED;
    if (action.actionGroup() && action.actionGroup()->isExclusive())
        item.flags |= MFT_RADIOCHECK;
    return item;
}

std::vector<MenuSnapshot::Item> Describe(const QList<QAction*>& actions) {
    std::vector<MenuSnapshot::Item> items;
    for (const QAction* action : actions)
        items.push_back(Describe(*action));
    return items;
}

class HostMenu;
void AddItems(QWidget& owner, HWND window, const MenuSnapshot& menu);

// A pop-up: before it shows, its window's handlers run and it is read afresh.
class HostMenu final : public QMenu {
public:
    HostMenu(HWND window, HMENU handle, int position, QWidget* parent)
        : QMenu(parent), window_(window), handle_(handle), position_(position) {
        QObject::connect(this, &QMenu::aboutToShow, this, [this] {
            // The handlers may change the menu, so the snapshot has to come after them. When there
            // is none, the items already filled in stay.
            PlatformMenuOpening(window_, handle_, position_);
            if (auto menu = SnapshotMenu(handle_))
                Fill(*menu);
        });
    }

    void Fill(const MenuSnapshot& menu) {
        clear();
        // clear() drops the actions but leaves nested pop-ups behind as children, which would pile
        // up with each opening. deleteLater keeps the child list unchanged during this loop.
        for (QObject* child : children())
            if (auto* popup = dynamic_cast<HostMenu*>(child))
                popup->deleteLater();
        AddItems(*this, window_, menu);
    }

protected:
    void showEvent(QShowEvent* event) override {
        QMenu::showEvent(event);
        ShownMenus()[window_] = Shown{this, Describe(actions())};
    }

private:
    HWND window_;
    HMENU handle_;
    int position_;
};

// A pop-up's position is its index in the snapshot with separators counted: after an item and a
// separator it is 2.
void AddItems(QWidget& owner, HWND window, const MenuSnapshot& menu) {
    for (std::size_t i = 0; i < menu.items.size(); ++i) {
        const MenuSnapshot::Item& item = menu.items[i];
        if (item.flags & MF_SEPARATOR) {
            auto* separator = new QAction(&owner);
            separator->setSeparator(true);
            owner.addAction(separator);
            continue;
        }
        QAction* action = nullptr;
        if (item.popup) {
            auto* popup = new HostMenu(window, item.popup->handle, static_cast<int>(i), &owner);
            popup->setTitle(QString::fromStdString(item.text));
            popup->Fill(*item.popup);
            action = popup->menuAction();
        } else {
            action = new QAction(QString::fromStdString(item.text), &owner);
            action->setData(item.id);
            // Copied because `item` belongs to the snapshot, which may be gone by the time of a
            // click.
            const UINT id = item.id;
            QObject::connect(action, &QAction::triggered, action,
                             [window, id] { PlatformMenuCommand(window, id); });
        }
        action->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
        // Unchecked items show no mark, as the system's menus.
        if (item.flags & MF_CHECKED) {
            // The radio group holds this one action, so it gives the item its radio mark without
            // unchecking any neighbour.
            action->setCheckable(true);
            action->setChecked(true);
            if (item.flags & MFT_RADIOCHECK)
                (new QActionGroup(action))->addAction(action);
        }
        owner.addAction(action);
    }
}

// Searches depth first, and the first match wins. An item that opens a pop-up never matches
// itself, and separators are passed over because their empty data would read as identifier 0.
QAction* FindAction(const QList<QAction*>& actions, UINT id) {
    for (QAction* action : actions) {
        if (action->menu()) {
            if (QAction* found = FindAction(action->menu()->actions(), id))
                return found;
        } else if (!action->isSeparator() && action->data().toUInt() == id) {
            return action;
        }
    }
    return nullptr;
}

// The pop-ups of TrackPopupMenu by owner.
std::unordered_map<HWND, QPointer<QMenu>>& TrackedPopups() {
    static auto* popups = new std::unordered_map<HWND, QPointer<QMenu>>;
    return *popups;
}

} // namespace

void ShowTrackedPopup(HWND owner, const MenuSnapshot& menu, const QPoint& at, unsigned serial) {
    CloseTrackedPopup(owner);
    auto* popup = new HostMenu(owner, menu.handle, 0, nullptr);
    popup->Fill(menu);
    // Hiding comes before a chosen item's command, which still reaches the owner.
    QObject::connect(popup, &QMenu::aboutToHide, popup, [popup, owner, serial] {
        PlatformTrackedMenuClosed(owner, serial);
        // Deletion waits for the event loop, since the chosen action belongs to this pop-up and
        // has yet to send its signal.
        popup->deleteLater();
    });
    TrackedPopups()[owner] = popup;
    popup->popup(at);
}

void CloseTrackedPopup(HWND owner) {
    auto found = TrackedPopups().find(owner);
    if (found == TrackedPopups().end())
        return;
    if (found->second)
        found->second->close();
    // Erased by key, because closing a visible pop-up runs its aboutToHide handler and `found`
    // need not outlive that.
    TrackedPopups().erase(owner);
}

bool TrackedPopupItemRect(HWND owner, UINT id, RECT* rectangle) {
    auto found = TrackedPopups().find(owner);
    if (found == TrackedPopups().end() || !found->second || !found->second->isVisible())
        return false;
    QMenu& popup = *found->second;
    QAction* action = FindAction(popup.actions(), id);
    if (!action)
        return false;
    // QRect's right and bottom are the last pixels inside, RECT's lie one past: left 10 and width
    // 100 give right() 109 and RECT right 110.
    const QRect area = popup.actionGeometry(action).translated(popup.mapToGlobal(QPoint(0, 0)));
    *rectangle = RECT{area.left(), area.top(), area.right() + 1, area.bottom() + 1};
    return true;
}

void FillMenuBar(QMenuBar& bar, HWND window, const MenuSnapshot* menu) {
    bar.clear();
    for (QObject* child : bar.children())
        if (auto* popup = dynamic_cast<HostMenu*>(child))
            popup->deleteLater();
    if (menu)
        AddItems(bar, window, *menu);
}

// Works on the items as last filled; no opening handlers run first.
bool TriggerMenuItem(QMenuBar& bar, UINT id) {
    QAction* action = bar.isEnabled() ? FindAction(bar.actions(), id) : nullptr;
    if (!action || !action->isEnabled())
        return false;
    action->trigger();
    return true;
}

std::vector<MenuSnapshot::Item> ItemsOf(const QMenuBar& bar) {
    return Describe(bar.actions());
}

ShownMenu LastShownMenuOf(HWND window) {
    auto found = ShownMenus().find(window);
    if (found == ShownMenus().end())
        return ShownMenu{};
    return ShownMenu{true, found->second.menu && found->second.menu->isVisible(),
                     found->second.items};
}

void ForgetMenus(HWND window) {
    ShownMenus().erase(window);
    CloseTrackedPopup(window);
}

} // namespace host::gui
