/*
 * Hands out no device contexts: GetDC answers null and ReleaseDC 0.
 */
#include "host/user.h"

HDC GetDC(HWND) {
    return nullptr;
}

int ReleaseDC(HWND, HDC) {
    return 0;
}
