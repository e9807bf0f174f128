// The software DirectDraw's objects: the DirectDraw object (both interfaces), its
// surfaces (both interfaces) and clippers.
#pragma once

#include "host/ddraw.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace host::ddraw {

// What a DirectDraw object shares with its surfaces, which may outlive it.
class Shared {
public:
    // Surfaces made or restored at another epoch are lost.
    unsigned Epoch();
    // The window of the exclusive level, or null for the normal one.
    void SetExclusiveWindow(HWND window);
    HWND ExclusiveWindow();
    // True while the full-screen window has lost activation and not won it back.
    bool Deactivated();

private:
    void CheckActivation();

    std::mutex lock_;
    HWND exclusive_ = nullptr;
    bool active_ = false;
    bool deactivated_ = false;
    unsigned losses_ = 0;
};

// The beam of the primary monitor, from the clock at the mode's refresh rate.
struct Beam {
    DWORD line;
    bool blank; // in the vertical blank, below the last visible line
};
Beam BeamAt(ULONGLONG nanoseconds, DWORD visibleLines, DWORD refreshRate);
ULONGLONG ClockNanoseconds();
// Returns at the next change of the beam into (or out of) the vertical blank; at most two
// frames later when the clock stands still.
void WaitForBlankEdge(DWORD visibleLines, DWORD refreshRate, bool wantBlank);
// The start of the next vertical blank of the primary monitor's mode, as a flip waits.
void WaitForPrimaryBlank();

class Surface;
class Clipper;

// Makes a surface as CreateSurface describes it; DD_OK or the error.
HRESULT MakeSurface(const std::shared_ptr<Shared>& shared, const DDSURFACEDESC2& description,
                    DWORD modeWidth, DWORD modeHeight, Surface** made);
IDirectDrawSurface* AsFirst(Surface* surface);
IDirectDrawSurface7* AsSeventh(Surface* surface);
HRESULT MakeClipper(bool initialised, REFIID iid, void** out);

} // namespace host::ddraw

namespace host {

// The COM table's entries.
HRESULT CreateDirectDrawInstance(REFIID iid, void** out);
HRESULT CreateDirectDrawClipperInstance(REFIID iid, void** out);

} // namespace host
