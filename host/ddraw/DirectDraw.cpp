// The DirectDraw object: cooperative level, display modes through host/display.h, surface
// and clipper creation, and the beam of a clock at the monitor's refresh rate.
#include "Objects.h"

#include "../com/ComObject.h"
#include "../display/Monitors.h"

#include "host/display.h"
#include "host/kernel.h"
#include "host/user.h"

#include <chrono>
#include <new>

namespace host::ddraw {
namespace {

constexpr DWORD kDefaultRefreshRate = 60;

// Null means the steady clock. It is atomic because it can be replaced while another thread is
// reading the time.
std::atomic<ULONGLONG (*)()> g_clock{nullptr};

// A description of one interface as the other's: the fields they share.
template <class To, class From> To Convert(const From& from) {
    // Starts from zero, so fields that aren't copied, such as the capability words after dwCaps,
    // are 0 in the result. dwSize is that of the target type, as the two structures differ in
    // size.
    To to{};
    to.dwSize = sizeof to;
    to.dwFlags = from.dwFlags;
    to.dwHeight = from.dwHeight;
    to.dwWidth = from.dwWidth;
    to.lPitch = from.lPitch;
    to.dwBackBufferCount = from.dwBackBufferCount;
    to.dwRefreshRate = from.dwRefreshRate;
    to.lpSurface = from.lpSurface;
    to.ddpfPixelFormat = from.ddpfPixelFormat;
    to.ddsCaps.dwCaps = from.ddsCaps.dwCaps;
    return to;
}

DDSURFACEDESC2 DescribeMode(const DEVMODEA& mode, bool withRate) {
    DDSURFACEDESC2 description{};
    description.dwSize = sizeof description;
    description.dwFlags =
        DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_REFRESHRATE;
    description.dwWidth = mode.dmPelsWidth;
    description.dwHeight = mode.dmPelsHeight;
    // Bytes per row with the depth rounded up to whole bytes: 1024 pixels of 16 bits give 1024 * 2
    // = 2048, and a depth of 15 bits also takes 2 bytes.
    description.lPitch = static_cast<LONG>(mode.dmPelsWidth * ((mode.dmBitsPerPel + 7) / 8));
    description.dwRefreshRate = withRate ? mode.dmDisplayFrequency : 0;
    DDPIXELFORMAT& format = description.ddpfPixelFormat;
    format.dwSize = sizeof format;
    format.dwFlags = DDPF_RGB;
    format.dwRGBBitCount = mode.dmBitsPerPel;
    if (mode.dmBitsPerPel >= 24) {
        format.dwRBitMask = 0x00FF0000;
        format.dwGBitMask = 0x0000FF00;
        format.dwBBitMask = 0x000000FF;
    }
    return description;
}

// A filter's named fields must equal the mode's.
bool Matches(const DDSURFACEDESC2* filter, const DDSURFACEDESC2& mode) {
    if (!filter)
        return true;
    // A field whose flag isn't set passes its test, so a filter without flags accepts every mode.
    // Of the pixel format only the bit count is compared.
    return (!(filter->dwFlags & DDSD_WIDTH) || filter->dwWidth == mode.dwWidth) &&
           (!(filter->dwFlags & DDSD_HEIGHT) || filter->dwHeight == mode.dwHeight) &&
           (!(filter->dwFlags & DDSD_PIXELFORMAT) ||
            filter->ddpfPixelFormat.dwRGBBitCount == mode.ddpfPixelFormat.dwRGBBitCount) &&
           (!(filter->dwFlags & DDSD_REFRESHRATE) || filter->dwRefreshRate == mode.dwRefreshRate);
}

class DirectDraw final : public ComObject<IDirectDraw, IDirectDraw7> {
public:
    void* InterfaceFor(REFIID iid) override {
        // The two interfaces sit at different addresses in the object. COM requires IUnknown to
        // give the same pointer each time, so it is tied to IDirectDraw7.
        if (iid == IID_IUnknown || iid == IID_IDirectDraw7)
            return static_cast<IDirectDraw7*>(this);
        return iid == IID_IDirectDraw ? static_cast<IDirectDraw*>(this) : nullptr;
    }

    HRESULT Initialize(GUID*) override {
        // A new object starts uninitialised, and most of its methods refuse to work until this has
        // been called once.
        if (initialised_)
            return DDERR_ALREADYINITIALIZED;
        initialised_ = true;
        return DD_OK;
    }
    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override;
    HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel) override {
        return SetDisplayMode(width, height, bitsPerPixel, 0, 0);
    }
    HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD refreshRate,
                           DWORD flags) override;
    HRESULT RestoreDisplayMode() override;
    HRESULT EnumDisplayModes(DWORD flags, DDSURFACEDESC* filter, LPVOID context,
                             LPDDENUMMODESCALLBACK callback) override {
        if (!callback)
            return DDERR_INVALIDPARAMS;
        // The older interface shares Enumerate with the newer one: the filter is widened once
        // here, and each mode is narrowed again for the callback. A missing filter must stay null
        // and not become an empty description.
        const DDSURFACEDESC2 wide = filter ? Convert<DDSURFACEDESC2>(*filter) : DDSURFACEDESC2{};
        return Enumerate(flags, filter ? &wide : nullptr, [&](DDSURFACEDESC2& mode) {
            DDSURFACEDESC narrow = Convert<DDSURFACEDESC>(mode);
            return callback(&narrow, context);
        });
    }
    HRESULT EnumDisplayModes(DWORD flags, DDSURFACEDESC2* filter, LPVOID context,
                             LPDDENUMMODESCALLBACK2 callback) override {
        if (!callback)
            return DDERR_INVALIDPARAMS;
        return Enumerate(flags, filter,
                         [&](DDSURFACEDESC2& mode) { return callback(&mode, context); });
    }
    HRESULT GetDisplayMode(DDSURFACEDESC2* description) override;
    HRESULT CreateSurface(DDSURFACEDESC* description, IDirectDrawSurface** surface,
                          IUnknown* outer) override {
        if (!description || description->dwSize != sizeof *description || !surface)
            return DDERR_INVALIDPARAMS;
        Surface* made = nullptr;
        // made stays null unless a surface was created, so the caller's pointer is cleared on
        // failure and the result code tells why.
        const HRESULT result = Create(Convert<DDSURFACEDESC2>(*description), outer, &made);
        *surface = made ? AsFirst(made) : nullptr;
        return result;
    }
    HRESULT CreateSurface(DDSURFACEDESC2* description, IDirectDrawSurface7** surface,
                          IUnknown* outer) override {
        if (!description || description->dwSize != sizeof *description || !surface)
            return DDERR_INVALIDPARAMS;
        Surface* made = nullptr;
        const HRESULT result = Create(*description, outer, &made);
        *surface = made ? AsSeventh(made) : nullptr;
        return result;
    }
    HRESULT CreateClipper(DWORD flags, IDirectDrawClipper** clipper, IUnknown* outer) override {
        if (!clipper || flags || outer)
            return DDERR_INVALIDPARAMS;
        return MakeClipper(true, IID_IDirectDrawClipper, reinterpret_cast<void**>(clipper));
    }
    HRESULT WaitForVerticalBlank(DWORD flags, HANDLE event) override;
    HRESULT GetScanLine(DWORD* line) override;
    HRESULT TestCooperativeLevel() override;

private:
    template <class Call> HRESULT Enumerate(DWORD flags, const DDSURFACEDESC2* filter, Call call);
    HRESULT Create(const DDSURFACEDESC2& description, IUnknown* outer, Surface** made);
    // The primary monitor's mode, asked again after a mode change.
    const display::Mode& Mode();

    // Passed to MakeSurface with each surface, along with the state of the exclusive window.
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    bool initialised_ = false;
    bool modeSet_ = false;
    unsigned levelModeChanges_ = 0; // when the cooperative level was set
    display::Mode mode_;
    // A value the change counter isn't expected to have at first, so the first call of Mode asks
    // for the mode.
    unsigned modeChanges_ = ~0u;
};

HRESULT DirectDraw::SetCooperativeLevel(HWND window, DWORD flags) {
    if (!initialised_)
        return DDERR_NOTINITIALIZED;
    // Exclusive is tested first and wins if DDSCL_NORMAL is set too. It needs DDSCL_FULLSCREEN and
    // an existing window; DDSCL_FULLSCREEN on its own falls through to the error.
    if (flags & DDSCL_EXCLUSIVE) {
        if (!(flags & DDSCL_FULLSCREEN))
            return DDERR_INVALIDPARAMS;
        if (!window || !IsWindow(window))
            return DDERR_NOHWND;
        shared_->SetExclusiveWindow(window);
    } else if (flags & DDSCL_NORMAL) {
        shared_->SetExclusiveWindow(nullptr);
    } else {
        return DDERR_INVALIDPARAMS;
    }
    // From here on TestCooperativeLevel measures mode changes against this count.
    levelModeChanges_ = display::ModeChanges();
    return DD_OK;
}

HRESULT DirectDraw::SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD refreshRate,
                                   DWORD flags) {
    if (!initialised_)
        return DDERR_NOTINITIALIZED;
    if (!width || !height || !bitsPerPixel || flags)
        return DDERR_INVALIDPARAMS;
    DEVMODEA settings{};
    settings.dmSize = sizeof settings;
    settings.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL;
    settings.dmPelsWidth = width;
    settings.dmPelsHeight = height;
    settings.dmBitsPerPel = bitsPerPixel;
    // With a rate of 0 the frequency field isn't flagged, which leaves the choice of rate to the
    // display call.
    if (refreshRate) {
        settings.dmFields |= DM_DISPLAYFREQUENCY;
        settings.dmDisplayFrequency = refreshRate;
    }
    const LONG changed =
        ChangeDisplaySettingsExA(nullptr, &settings, nullptr, CDS_FULLSCREEN, nullptr);
    if (changed == DISP_CHANGE_BADMODE)
        return DDERR_INVALIDMODE;
    if (changed != DISP_CHANGE_SUCCESSFUL)
        return DDERR_GENERIC;
    modeSet_ = true;
    // The exclusive owner's own change loses nothing of the level it holds.
    levelModeChanges_ = display::ModeChanges();
    return DD_OK;
}

HRESULT DirectDraw::RestoreDisplayMode() {
    if (!initialised_)
        return DDERR_NOTINITIALIZED;
    // Only a mode set through this object is undone; without one the call succeeds and leaves the
    // display alone.
    if (!modeSet_)
        return DD_OK;
    modeSet_ = false;
    // No settings and no flags ask for the mode stored in the registry, which ends the temporary
    // CDS_FULLSCREEN one.
    if (ChangeDisplaySettingsExA(nullptr, nullptr, nullptr, 0, nullptr) != DISP_CHANGE_SUCCESSFUL)
        return DDERR_GENERIC;
    levelModeChanges_ = display::ModeChanges();
    return DD_OK;
}

template <class Call>
HRESULT DirectDraw::Enumerate(DWORD flags, const DDSURFACEDESC2* filter, Call call) {
    if (!initialised_)
        return DDERR_NOTINITIALIZED;
    const bool withRates = flags & DDEDM_REFRESHRATES;
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    // EnumDisplaySettingsA returns zero past the last mode, which ends the loop.
    for (DWORD i = 0; EnumDisplaySettingsA(nullptr, i, &mode); ++i) {
        DDSURFACEDESC2 description = DescribeMode(mode, withRates);
        bool seen = false;
        // Without rates a size and depth is listed once.
        DEVMODEA earlier{};
        earlier.dmSize = sizeof earlier;
        // Looks through the earlier modes again instead of keeping a list. If 800x600 at 32 bits
        // exists at 60 and 75 Hz, the second finds the first and is skipped. That can't hide a
        // match from the filter, because without rates both have the same description, with a rate
        // of 0.
        for (DWORD j = 0; !withRates && !seen && j < i; ++j)
            seen = EnumDisplaySettingsA(nullptr, j, &earlier) &&
                   earlier.dmPelsWidth == mode.dmPelsWidth &&
                   earlier.dmPelsHeight == mode.dmPelsHeight &&
                   earlier.dmBitsPerPel == mode.dmBitsPerPel;
        if (seen || !Matches(filter, description))
            continue;
        // The callback gets a description built for this one mode, so changes it makes don't reach
        // later ones. Any answer but DDENUMRET_CANCEL goes on, and a cancelled enumeration still
        // returns DD_OK.
        if (call(description) == DDENUMRET_CANCEL)
            break;
    }
    return DD_OK;
}

HRESULT DirectDraw::GetDisplayMode(DDSURFACEDESC2* description) {
    if (!description || description->dwSize != sizeof *description)
        return DDERR_INVALIDPARAMS;
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode))
        return DDERR_GENERIC;
    *description = DescribeMode(mode, true);
    return DD_OK;
}

HRESULT DirectDraw::Create(const DDSURFACEDESC2& description, IUnknown* outer, Surface** made) {
    if (!initialised_)
        return DDERR_NOTINITIALIZED;
    if (outer)
        return DDERR_INVALIDPARAMS;
    // The primary monitor's size goes along to MakeSurface beside the description. The reference
    // points into this object, and a later call of Mode may change what it shows.
    const display::Mode& mode = Mode();
    return MakeSurface(shared_, description, mode.width, mode.height, made);
}

const display::Mode& DirectDraw::Mode() {
    // The counter is read before the mode. A change that falls between the two leaves an old count
    // in modeChanges_, so the next call asks again; the other order could keep a stale mode.
    const unsigned changes = display::ModeChanges();
    if (changes != modeChanges_) {
        if (!display::CurrentPrimaryMode(mode_))
            mode_ = display::Mode{640, 480, 32, 0, 0};
        modeChanges_ = changes;
    }
    return mode_;
}

HRESULT DirectDraw::GetScanLine(DWORD* line) {
    if (!initialised_)
        return DDERR_NOTINITIALIZED;
    if (!line)
        return DDERR_INVALIDPARAMS;
    const display::Mode& mode = Mode();
    // The line is stored even during the blank, where the return value says so; the number is then
    // at or beyond the visible height.
    const Beam beam = BeamAt(ClockNanoseconds(), mode.height, mode.frequency);
    *line = beam.line;
    return beam.blank ? DDERR_VERTICALBLANKINPROGRESS : DD_OK;
}

HRESULT DirectDraw::WaitForVerticalBlank(DWORD flags, HANDLE) {
    if (!initialised_)
        return DDERR_NOTINITIALIZED;
    // The event form is a known request that isn't supported, while other values, combinations
    // included, are invalid.
    if (flags != DDWAITVB_BLOCKBEGIN && flags != DDWAITVB_BLOCKEND)
        return flags == DDWAITVB_BLOCKBEGINEVENT ? DDERR_UNSUPPORTED : DDERR_INVALIDPARAMS;
    const display::Mode& mode = Mode();
    WaitForBlankEdge(mode.height, mode.frequency, flags == DDWAITVB_BLOCKBEGIN);
    return DD_OK;
}

HRESULT DirectDraw::TestCooperativeLevel() {
    if (!initialised_)
        return DDERR_NOTINITIALIZED;
    // Lost activation comes first. A changed mode is reported only without an exclusive window, so
    // an exclusive owner doesn't get DDERR_WRONGMODE.
    if (shared_->Deactivated())
        return DDERR_NOEXCLUSIVEMODE;
    if (!shared_->ExclusiveWindow() && display::ModeChanges() != levelModeChanges_)
        return DDERR_WRONGMODE;
    return DD_OK;
}

} // namespace

unsigned Shared::Epoch() {
    std::lock_guard guard(lock_);
    CheckActivation();
    // The sum moves both when a loss of activation is noticed and when the display's change
    // counter does, so one number stands for both events.
    return losses_ + display::ModeChanges();
}

void Shared::SetExclusiveWindow(HWND window) {
    std::lock_guard guard(lock_);
    exclusive_ = window;
    // A window already in front counts as active from the start, so its first loss is noticed. One
    // that isn't in front must first become active.
    active_ = window && GetForegroundWindow() == window;
    deactivated_ = false;
}

HWND Shared::ExclusiveWindow() {
    std::lock_guard guard(lock_);
    return exclusive_;
}

bool Shared::Deactivated() {
    std::lock_guard guard(lock_);
    CheckActivation();
    return deactivated_;
}

// Losing activation is a change seen: a window that never had it loses nothing.
void Shared::CheckActivation() {
    // The caller holds lock_. Activation is looked at only when Epoch or Deactivated asks, so a
    // loss and return between two calls goes unnoticed.
    if (!exclusive_)
        return;
    const bool active = GetForegroundWindow() == exclusive_;
    // Only the step from active to inactive counts: while the window stays away active_ is false
    // and losses_ rises no further. Its return clears deactivated_ but leaves losses_ raised, so
    // Epoch still shows that something happened.
    if (active_ && !active) {
        ++losses_;
        deactivated_ = true;
    }
    if (active)
        deactivated_ = false;
    active_ = active;
}

// Sleeps while the wanted edge is more than a millisecond away, then polls.
void WaitForBlankEdge(DWORD visibleLines, DWORD refreshRate, bool wantBlank) {
    // The edge is a change into (or out of) the blank, never the state it starts in.
    bool before = BeamAt(ClockNanoseconds(), visibleLines, refreshRate).blank;
    // A stopped clock (a test's) must not hold the caller forever: two frames at most.
    const DWORD rate = refreshRate ? refreshRate : kDefaultRefreshRate;
    // Uses the system tick, not the replaceable clock, so the wait ends even if that clock stands
    // still. At 60 Hz 1000 / 60 is 16, giving 2 * 16 + 2 = 34 ms; the extra 2 make up for the
    // fraction lost in the division.
    const ULONGLONG limit = GetTickCount64() + 2 * (1000 / rate) + 2;
    for (;;) {
        const bool now = BeamAt(ClockNanoseconds(), visibleLines, refreshRate).blank;
        // A call that begins inside the wanted blank doesn't return at once: it waits until the
        // beam has left it and entered the next one.
        if (now == wantBlank && before != wantBlank)
            return;
        before = now;
        // Giving up looks the same to the caller as meeting the edge, as nothing is returned.
        if (GetTickCount64() > limit)
            return;
        // Yields to other threads without a timed sleep, so the clock is read again as soon as
        // this thread runs.
        Sleep(0);
    }
}

// Needs no DirectDraw object, and so asks for the mode on each call instead of using the copy an
// object keeps.
void WaitForPrimaryBlank() {
    display::Mode mode;
    if (!display::CurrentPrimaryMode(mode))
        mode = display::Mode{640, 480, 32, 0, 0};
    WaitForBlankEdge(mode.height, mode.frequency, true);
}

Beam BeamAt(ULONGLONG nanoseconds, DWORD visibleLines, DWORD refreshRate) {
    const ULONGLONG rate = refreshRate ? refreshRate : kDefaultRefreshRate;
    const ULONGLONG visible = visibleLines ? visibleLines : 480;
    // A blank of about one line in 25, as the common timings have.
    const ULONGLONG total = visible + std::max<ULONGLONG>(visible / 24, 1);
    // Maps the time within a frame to a line. 480 lines at 60 Hz give 480 + 20 = 500 in total and
    // a period of 16666666 ns. At 8000000 ns the line is 240 and visible; at 16000000 ns it is
    // 480, the first of the blank. Multiplying before dividing keeps the fraction, and the
    // remainder is below the period, so the line stays below the total. Heights under 24 still get
    // one blank line.
    const ULONGLONG period = 1000000000ull / rate;
    const ULONGLONG line = (nanoseconds % period) * total / period;
    return Beam{static_cast<DWORD>(line), line >= visible};
}

ULONGLONG ClockNanoseconds() {
    if (auto* clock = g_clock.load())
        return clock();
    // The steady clock doesn't jump when the system time is set, which would shift the beam. Its
    // starting point doesn't matter, as BeamAt uses only the remainder within a frame.
    return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
}

} // namespace host::ddraw

namespace host {

HRESULT CreateDirectDrawInstance(REFIID iid, void** out) {
    auto* made = new (std::nothrow) ddraw::DirectDraw;
    if (!made)
        return E_OUTOFMEMORY;
    // A successful query adds the caller's reference, and Release then drops the one from
    // creation. If the interface is unknown, that Release destroys the object. The caller gets an
    // object that still needs Initialize.
    const HRESULT result = made->QueryInterface(iid, out);
    made->Release();
    return result;
}

HRESULT CreateDirectDrawClipperInstance(REFIID iid, void** out) {
    return ddraw::MakeClipper(false, iid, out);
}

} // namespace host

// Null brings the steady clock back. The function must be callable from any thread that asks for
// the beam.
void HostSetDirectDrawClock(ULONGLONG (*nanoseconds)()) {
    host::ddraw::g_clock.store(nanoseconds);
}
