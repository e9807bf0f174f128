#include "runtime/KMWLibrary.h"
#include "script/runtime/LibraryEnvironment.h"

// Until the viewer's window exists, the program starts the library and its environment
// as the viewer's application object will, then ends the library and exits.
int main() {
    kmwInitializeLibrary();
    InitializeLibraryEnvironment(2, nullptr);
    kmwCloseLibrary();
    return 0;
}
