/*
 * Holds the viewer's menu, accelerators, icon, about box and version block as constant tables in
 * the program itself, and hands them to the host's resource registry in one call. The tables refer
 * to one another by pointer and count, from the icon's pixel rows up to the entry list in
 * RegisterDovrelResources. That function has to run before the frame is loaded or the about box is
 * opened, since both look their resources up by id.
 */
#include "app/resource.h"
#include "host/framework.h"

#include <iterator>

namespace {

// The menu tree is written flat, in depth-first order: MF_POPUP opens a submenu whose items follow
// it, and MF_END marks the last item of a level. The exit item ends the first submenu, so the next
// popup is again on the bar; the last popup carries MF_END itself because it ends the bar. An item
// added after a level's last one must take MF_END over from it.
constexpr MENU_RESOURCE_ITEM kMainMenu[] = {
    {MF_POPUP, 0, "ﾌｧｲﾙ(&F)"},
    {MF_STRING | MF_END, ID_APP_EXIT, "ｱﾌﾟﾘｹｰｼｮﾝの終了(&X)"},
    {MF_POPUP, 0, "表示(&V)"},
    {MF_STRING, ID_VIEW_PLAIN, "通常 （side by side）"},
    {MF_STRING, ID_VIEW_ANAGLYPH, "アナグリフ （赤青メガネ）"},
    {MF_STRING, ID_VIEW_ROW_INTERLEAVE, "水平インターリーブ （偏光式3Dモニタ）"},
    {MF_STRING, ID_VIEW_COLUMN_INTERLEAVE, "垂直インターリーブ （視差バリア式3Dモニタ）"},
    {MF_STRING, ID_VIEW_QUAD_BUFFER, "OpenGL Quad Buffer"},
    {MF_STRING, ID_VIEW_FULL_SCREEN, "NVIDIA 3D Vision （フルスクリーン）"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING, ID_VIEW_SWAP, "左右視点入れ替え （平行法・交差法入れ替え）"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING, ID_VIEW_STRETCH, "伸縮表示"},
    {MF_STRING | MF_END, ID_VIEW_CENTER, "中央表示"},
    {MF_POPUP | MF_END, 0, "ﾍﾙﾌﾟ(&H)"},
    {MF_STRING | MF_END, ID_APP_ABOUT, "Dovrel のﾊﾞｰｼﾞｮﾝ情報(&A)..."},
};

// Edit and pane keys the framework's template carries; nothing handles their commands.
constexpr ACCEL kAccelerators[] = {
    {FVIRTKEY | FCONTROL, 'C', ID_EDIT_COPY},  {FVIRTKEY | FCONTROL, VK_INSERT, ID_EDIT_COPY},
    {FVIRTKEY | FCONTROL, 'V', ID_EDIT_PASTE}, {FVIRTKEY | FSHIFT, VK_INSERT, ID_EDIT_PASTE},
    {FVIRTKEY | FCONTROL, 'X', ID_EDIT_CUT},   {FVIRTKEY | FSHIFT, VK_DELETE, ID_EDIT_CUT},
    {FVIRTKEY | FCONTROL, 'Z', ID_EDIT_UNDO},  {FVIRTKEY | FALT, VK_BACK, ID_EDIT_UNDO},
    {FVIRTKEY, VK_F6, ID_NEXT_PANE},           {FVIRTKEY | FSHIFT, VK_F6, ID_PREV_PANE},
};

// A red and a cyan square overlapping, as the two eyes' images mix.
constexpr COLORREF kIconColours[] = {RGB(255, 255, 255), RGB(255, 0, 0), RGB(0, 255, 255),
                                     RGB(0, 0, 0)};
// A digit is an index into kIconColours. A filled row reads 4 white, 8 red, 8 black, 8 cyan and 4
// white, 32 in all: the red square covers columns 4 to 19, the cyan one 12 to 27, and black marks
// their overlap.
constexpr const char* kIcon32[] = {
    "00000000000000000000000000000000", "00000000000000000000000000000000",
    "00000000000000000000000000000000", "00000000000000000000000000000000",
    "00000000000000000000000000000000", "00000000000000000000000000000000",
    "00000000000000000000000000000000", "00000000000000000000000000000000",
    "00001111111133333333222222220000", "00001111111133333333222222220000",
    "00001111111133333333222222220000", "00001111111133333333222222220000",
    "00001111111133333333222222220000", "00001111111133333333222222220000",
    "00001111111133333333222222220000", "00001111111133333333222222220000",
    "00001111111133333333222222220000", "00001111111133333333222222220000",
    "00001111111133333333222222220000", "00001111111133333333222222220000",
    "00001111111133333333222222220000", "00001111111133333333222222220000",
    "00001111111133333333222222220000", "00001111111133333333222222220000",
    "00000000000000000000000000000000", "00000000000000000000000000000000",
    "00000000000000000000000000000000", "00000000000000000000000000000000",
    "00000000000000000000000000000000", "00000000000000000000000000000000",
    "00000000000000000000000000000000", "00000000000000000000000000000000",
};
// The same drawing at half the size: 2, 4, 4, 4 and 2 pixels in a filled row.
constexpr const char* kIcon16[] = {
    "0000000000000000", "0000000000000000", "0000000000000000", "0000000000000000",
    "0011113333222200", "0011113333222200", "0011113333222200", "0011113333222200",
    "0011113333222200", "0011113333222200", "0011113333222200", "0011113333222200",
    "0000000000000000", "0000000000000000", "0000000000000000", "0000000000000000",
};
// The rows are passed without a count, so width and height must agree with the number of strings
// and their length.
constexpr ICON_IMAGE_RESOURCE kIconImages[] = {
    {32, 32, kIconColours, std::size(kIconColours), kIcon32},
    {16, 16, kIconColours, std::size(kIconColours), kIcon16},
};
constexpr ICON_RESOURCE kIcon = {kIconImages, std::size(kIconImages)};

// Not constexpr, because MAKEINTRESOURCEA casts an integer to a pointer, which a constant
// expression may not do. The icon's text is that number, the id under which the icon is registered
// below. IDOK lets the dialog's default handling close the box.
const DIALOG_ITEM_RESOURCE kAboutItems[] = {
    {"Static", MAKEINTRESOURCEA(IDR_MAINFRAME), 0xFFFF, 11, 17, 20, 20, SS_ICON, 0},
    {"Static", "Dovrel Version 1.0", 0xFFFF, 40, 10, 119, 8, SS_NOPREFIX, 0},
    {"Static", "立体画像ビューア", 0xFFFF, 40, 25, 119, 8, 0, 0},
    {"Button", "OK", IDOK, 178, 7, 50, 14, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 0},
};
// The box is 235 units wide; the button ends at 178 + 50 = 228, which leaves the 7 units it also
// has above it.
const DIALOG_RESOURCE kAbout = {
    DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU,
    0,
    0,
    0,
    235,
    55,
    "Dovrelのﾊﾞｰｼﾞｮﾝ情報",
    "ＭＳ Ｐゴシック",
    9,
    kAboutItems,
    std::size(kAboutItems),
};

// The two version strings repeat the numbers in kVersion and have to be changed together with
// them.
constexpr VERSION_STRING_RESOURCE kVersionStrings[] = {
    {"CompanyName", ""},
    {"FileDescription", "Dovrel MFC ｱﾌﾟﾘｹｰｼｮﾝ"},
    {"FileVersion", "1, 0, 0, 1"},
    {"InternalName", "Dovrel"},
    {"LegalCopyright", ""},
    {"LegalTrademarks", ""},
    {"OriginalFilename", "Dovrel.EXE"},
    {"ProductName", "Dovrel ｱﾌﾟﾘｹｰｼｮﾝ"},
    {"ProductVersion", "1, 0, 0, 1"},
};
constexpr VERSION_RESOURCE kVersion = {
    {1, 0, 0, 1}, {1, 0, 0, 1},    LANG_JAPANESE_JAPAN,
    0x04B0,       kVersionStrings, std::size(kVersionStrings),
};

} // namespace

void RegisterDovrelResources() {
    constexpr WORD ja = LANG_JAPANESE_JAPAN;
    // Static, so that the entries outlive the call. Menu, accelerators, icon and title share
    // IDR_MAINFRAME because LoadFrame finds them all by the one id it is given. In a command's
    // string the part before the line break is the status bar prompt and the part after it the
    // tooltip.
    static const RESOURCE_ENTRY entries[] = {
        MenuResource(IDR_MAINFRAME, kMainMenu, ja),
        AcceleratorResource(IDR_MAINFRAME, kAccelerators, ja),
        IconResource(IDR_MAINFRAME, kIcon, ja),
        StringResource(IDR_MAINFRAME, "Dovrel", ja),
        StringResource(ID_VIEW_PLAIN, "通常\n通常", ja),
        StringResource(ID_VIEW_ANAGLYPH, "アナグリフ\nアナグリフ", ja),
        StringResource(ID_VIEW_ROW_INTERLEAVE, "水平インターリーブ\n水平インターリーブ", ja),
        StringResource(ID_VIEW_COLUMN_INTERLEAVE, "垂直インターリーブ\n垂直インターリーブ", ja),
        StringResource(ID_VIEW_QUAD_BUFFER, "OpenGL Quad Buffer\nOpenGL Quad Buffer", ja),
        StringResource(ID_VIEW_SWAP, "左右入れ替え\n左右入れ替え", ja),
        StringResource(ID_VIEW_STRETCH, "伸縮表示\n伸縮表示", ja),
        StringResource(ID_VIEW_CENTER, "中央表示\n中央表示", ja),
        StringResource(AFX_IDS_APP_TITLE, "Dovrel", ja),
        DialogResource(IDD_ABOUTBOX, kAbout, ja),
        VersionResource(1, kVersion, ja),
    };
    HostRegisterResources(entries, std::size(entries));
}
