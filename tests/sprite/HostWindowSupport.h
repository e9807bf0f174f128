// What the window sprite host's tests share: the class of their windows.
#pragma once

#include "display/EWindow.h"

namespace spritetest {

// The wrapped window class the host tests make their windows of, registered once.
inline const char* HostWindowClass() {
    static const char* const name = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.lpszClassName = "SpriteHostWindow";
        EWindow::RegisterClass(&windowClass);
        return "SpriteHostWindow";
    }();
    return name;
}

} // namespace spritetest
