#include "runtime/KMWLibrary.h"

// Until the viewer's window exists, the program starts and ends the library as the
// viewer's application object will, and exits.
int main() {
    kmwInitializeLibrary();
    kmwCloseLibrary();
    return 0;
}
