#include "app/MainFrame.h"

// The one application object; its construction starts the library.
CDovrelApp theApp;

int main() {
    return AfxWinMain(nullptr, nullptr, nullptr, SW_SHOW);
}
