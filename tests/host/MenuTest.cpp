// Resource tables, menus and accelerator tables, without a screen.
#include "host/kernel.h"
#include "host/menus.h"
#include "host/resources.h"
#include "host/user/Window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The table lists the menu tree depth first: the items of an MF_POPUP entry follow it directly,
// and MF_END marks the last item of its level. So 57665 closes the first pop-up, 200 closes the
// inner one, and 102 closes the second pop-up. That pop-up carries MF_END itself, so the bar ends
// there too, with two entries.
const MENU_RESOURCE_ITEM kMenu[] = {
    {MF_POPUP, 0, "ﾌｧｲﾙ(&F)"},
    {MF_END, 57665, "終了(&X)"},
    {MF_POPUP | MF_END, 0, "表示(&V)"},
    {0, 100, "一"},
    {0, 101, "二"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_POPUP | MF_GRAYED, 0, "奥"},
    {MF_END, 200, "奥の項目"},
    {MF_END | MF_CHECKED, 102, "三"},
};
// Ends before its last level does.
const MENU_RESOURCE_ITEM kUnfinished[] = {{MF_POPUP, 0, "a"}, {0, 1, "b"}};
// Entries with FVIRTKEY match a virtual key, while the last one matches the character 'q'. VK_F6
// appears twice and differs only in FSHIFT, so a lookup that ignored extra modifiers could not
// tell commands 4 and 5 apart.
const ACCEL kAccelerators[] = {{FVIRTKEY | FCONTROL, 'C', 1}, {FVIRTKEY | FSHIFT, VK_INSERT, 2},
                               {FVIRTKEY | FALT, VK_BACK, 3}, {FVIRTKEY, VK_F6, 4},
                               {FVIRTKEY | FSHIFT, VK_F6, 5}, {0, 'q', 6}};
const VERSION_STRING_RESOURCE kStrings[] = {{"InternalName", "Test"}};
const VERSION_RESOURCE kVersion = {{1, 0, 0, 1}, {1, 0, 0, 1}, 0x0411, 0x04B0, kStrings, 1};

// A menu, an accelerator table and a string share the number 300, so a lookup has to compare type
// as well as name. Number 301 exists only as a menu, which the string test relies on.
const RESOURCE_ENTRY kResources[] = {
    MenuResource(300, kMenu),
    MenuResource(301, kUnfinished),
    AcceleratorResource(300, kAccelerators),
    StringResource(300, "左右入れ替え\n左右入れ替え"),
    VersionResource(1, kVersion),
    {RT_STRING, "Named", LANG_NEUTRAL, "by name", 7},
};
// Lives at namespace scope so that the tables stay available to every test here. It must follow
// kResources, which it is built from.
HostResourceTable g_resources(kResources);

} // namespace

TEST(Resources, TablesAreFoundByTypeAndName) {
    HMODULE module = GetModuleHandleA(nullptr);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetModuleHandleA("other.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    HRSRC version = FindResourceA(nullptr, MAKEINTRESOURCEA(1), RT_VERSION);
    ASSERT_NE(version, nullptr);
    const auto* block =
        static_cast<const VERSION_RESOURCE*>(LockResource(LoadResource(module, version)));
    // The locked pointer is the table's own address, so the data is handed out in place and not
    // copied.
    ASSERT_EQ(block, &kVersion);
    EXPECT_EQ(SizeofResource(module, version), sizeof kVersion);
    // The table spells it "Named": names match without regard to case.
    EXPECT_NE(FindResourceA(nullptr, "NAMED", RT_STRING), nullptr);
    EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(999), RT_MENU), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(LockResource(reinterpret_cast<HGLOBAL>(0x1234)), nullptr);

    // Strings are cut to the buffer, never inside a character.
    char text[64];
    // The count is in bytes, without the terminator: six characters of three UTF-8 bytes make 18,
    // twice, plus the line break, gives 37.
    EXPECT_EQ(LoadStringA(nullptr, 300, text, sizeof text), 37);
    EXPECT_STREQ(text, "左右入れ替え\n左右入れ替え");
    // Eight bytes leave seven for text after the terminator. Two characters take six and a third
    // would need nine, so the cut falls at six.
    EXPECT_EQ(LoadStringA(nullptr, 300, text, 8), 6);
    EXPECT_STREQ(text, "左右");
    // 301 names a menu, not a string. The failed load also empties the buffer, which still held
    // the previous text.
    EXPECT_EQ(LoadStringA(nullptr, 301, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
}

TEST(Menus, TablesBuildMenusThatMarkByPositionOrIdentifier) {
    HMENU bar = LoadMenuA(nullptr, MAKEINTRESOURCEA(300));
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(GetMenuItemCount(bar), 2);
    HMENU view = GetSubMenu(bar, 1);
    ASSERT_EQ(GetMenuItemCount(view), 5);
    EXPECT_EQ(GetMenuItemID(view, 0), 100u);
    EXPECT_EQ(GetMenuItemID(view, 2), 0u) << "a separator";
    EXPECT_EQ(GetMenuItemID(view, 3), static_cast<UINT>(-1)) << "a pop-up";
    // For a pop-up the state carries the number of its items above the low byte: one item, 200,
    // gives 1 << 8.
    EXPECT_EQ(GetMenuState(view, 3, MF_BYPOSITION), MF_POPUP | MF_GRAYED | (1u << 8));
    EXPECT_EQ(GetMenuState(bar, 102, MF_BYCOMMAND), MF_CHECKED) << "found inside a pop-up";
    // Zero means found with no marks, since a missing item answers -1. The MF_END that item 200
    // has in the table does not show up in its state.
    EXPECT_EQ(GetMenuState(bar, 200, MF_BYCOMMAND), 0u) << "two levels down";
    char text[32];
    // Four half-width katakana of three bytes each plus the four bytes of "(&F)" make 16.
    EXPECT_EQ(GetMenuStringA(bar, 0, text, sizeof text, MF_BYPOSITION), 16);
    EXPECT_STREQ(text, "ﾌｧｲﾙ(&F)");

    // The call returns the state before the change. Item 102 starts out checked by the table, so
    // the first call reports checked, the second unchecked, and the item ends checked again.
    EXPECT_EQ(CheckMenuItem(bar, 102, MF_BYCOMMAND | MF_UNCHECKED), MF_CHECKED);
    EXPECT_EQ(CheckMenuItem(bar, 102, MF_BYCOMMAND | MF_CHECKED), MF_UNCHECKED);
    EXPECT_EQ(CheckMenuItem(bar, 999, MF_BYCOMMAND), static_cast<DWORD>(-1));
    // A radio check of one item takes the check from the rest of the range.
    ASSERT_TRUE(CheckMenuRadioItem(bar, 100, 101, 101, MF_BYCOMMAND));
    EXPECT_EQ(GetMenuState(view, 1, MF_BYPOSITION), MF_CHECKED | MFT_RADIOCHECK);
    ASSERT_TRUE(CheckMenuRadioItem(view, 0, 1, 0, MF_BYPOSITION));
    EXPECT_EQ(GetMenuState(view, 0, MF_BYPOSITION), MF_CHECKED | MFT_RADIOCHECK);
    // The item loses its check but stays a radio item.
    EXPECT_EQ(GetMenuState(view, 1, MF_BYPOSITION), MFT_RADIOCHECK);
    // 100 sits in the second pop-up and 57665 in the first, and a radio range has to lie within a
    // single menu.
    EXPECT_FALSE(CheckMenuRadioItem(bar, 100, 57665, 100, MF_BYCOMMAND)) << "not in one menu";
    // Position 4 is item 102, so this pair greys and enables the same item through two menus. The
    // item is checked at this point, yet only its enabled state is returned.
    EXPECT_EQ(EnableMenuItem(view, 4, MF_BYPOSITION | MF_GRAYED), static_cast<BOOL>(MF_ENABLED));
    EXPECT_EQ(EnableMenuItem(bar, 102, MF_BYCOMMAND | MF_ENABLED), static_cast<BOOL>(MF_GRAYED));

    EXPECT_TRUE(DestroyMenu(bar));
    EXPECT_FALSE(IsMenu(view)) << "pop-ups go with their menu";
    // Neither level of kUnfinished has an MF_END, so the load fails as a whole instead of
    // returning a partial menu.
    EXPECT_EQ(LoadMenuA(nullptr, MAKEINTRESOURCEA(301)), nullptr);
}

TEST(Accelerators, KeysWithExactlyTheirModifiersBecomeCommands) {
    // Has to be set before the first window is created, so that the test needs no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Static because the window procedure below must convert to a plain function pointer, and a
    // lambda with captures does not.
    static std::vector<WPARAM> commands;
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_COMMAND)
            commands.push_back(wParam);
        return DefWindowProcA(window, message, wParam, lParam);
    };
    windowClass.lpszClassName = "AcceleratorTarget";
    ASSERT_NE(RegisterClassA(&windowClass), 0);
    HWND window = CreateWindowExA(0, "AcceleratorTarget", "", WS_POPUP, 0, 0, 10, 10, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    HACCEL table = LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(300));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(300)), table) << "shared";

    // Keys in held are pressed before the message is translated. Alt is not among them: it is
    // passed as a bit of the message's own lParam.
    struct Case {
        UINT message;
        WPARAM key;
        std::vector<int> held;
        bool alt;
        WPARAM command; // 0: no match
    };
    const Case cases[] = {
        {WM_KEYDOWN, 'C', {VK_CONTROL}, false, 1},
        {WM_KEYDOWN, 'C', {}, false, 0},
        {WM_KEYDOWN, 'C', {VK_CONTROL, VK_SHIFT}, false, 0},
        {WM_KEYDOWN, VK_INSERT, {VK_SHIFT}, false, 2},
        {WM_SYSKEYDOWN, VK_BACK, {}, true, 3},
        {WM_KEYDOWN, VK_BACK, {}, false, 0},
        {WM_KEYDOWN, VK_F6, {}, false, 4},
        {WM_KEYDOWN, VK_F6, {VK_SHIFT}, false, 5},
        {WM_KEYUP, VK_F6, {}, false, 0},
        {WM_CHAR, 'q', {}, false, 6},
        {WM_KEYDOWN, 'Q', {}, false, 0},
    };
    for (const Case& c : cases) {
        for (int key : c.held)
            host::PlatformKey(window, true, key, 1, false, u"");
        // The list outlives a single case, so it is emptied before each translation.
        commands.clear();
        // Bit 29 of lParam is the context code, which says that Alt was down.
        MSG message{window, c.message, c.key, c.alt ? (1 << 29) : 0, 0, {0, 0}};
        EXPECT_EQ(TranslateAcceleratorA(window, table, &message), c.command ? 1 : 0) << c.key;
        // The command arrives during the translate call, with no message loop in between. Its high
        // word is 1 for an accelerator, so command 3 arrives as 0x10003.
        EXPECT_EQ(commands, c.command
                                ? std::vector<WPARAM>{static_cast<WPARAM>(MAKELPARAM(c.command, 1))}
                                : std::vector<WPARAM>{})
            << c.key;
        // Releases the modifiers again, or they would count as held in the next case.
        for (int key : c.held)
            host::PlatformKey(window, false, key, 1 | (3 << 30), false, u"");
    }
    DestroyWindow(window);
}
