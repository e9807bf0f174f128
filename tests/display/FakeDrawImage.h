// A draw device with DirectDraw, for the views that use it: it writes every DirectDraw call
// into a journal and answers as told, and its surfaces are memory device contexts.
#pragma once

#include "host/user.h"
#include "display/DAVDrawImage.h"
#include "support/MemoryCanvas.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace imagetest {

// Surfaces of both interfaces carry a name for the journal.
class NamedSurface {
public:
    explicit NamedSurface(std::string name) : name_(std::move(name)) {}
    // Virtual for two reasons: the delete in FakeUnknown::Release must reach the destructor of the
    // derived surface, and the dynamic_cast in NameOf ends at this type.
    virtual ~NamedSurface() = default;
    const std::string& Name() const { return name_; }

private:
    std::string name_;
};

template <class Interface> class FakeUnknown : public Interface, public NamedSurface {
public:
    using NamedSurface::NamedSurface;
    // Callers get no second interface from a fake: the out pointer is cleared before the refusal,
    // so none is left with a stale value.
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    // The new count is kept in a local, since the object and its counter are gone once the last
    // reference is dropped.
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

private:
    // A new surface belongs to its creator: one Release without an AddRef before it destroys it.
    ULONG references_ = 1;
};

// 32-bit pixels, top row first.
class FakeSurface final : public FakeUnknown<IDirectDrawSurface7> {
public:
    FakeSurface(std::string name, int width, int height)
        : FakeUnknown(std::move(name)), canvas_(width, height), width_(width), height_(height) {
        ++live;
    }
    ~FakeSurface() override { --live; }

    HRESULT Lock(RECT* rect, DDSURFACEDESC2* desc, DWORD flags, HANDLE) override {
        // Only the whole surface can be locked, and only once until Unlock. A refused call leaves
        // the description and lockFlags as they were.
        if (rect || !desc || locked_)
            return E_FAIL;
        lockFlags = flags;
        *desc = DDSURFACEDESC2{};
        desc->dwSize = sizeof *desc;
        desc->dwWidth = static_cast<DWORD>(width_);
        desc->dwHeight = static_cast<DWORD>(height_);
        // Four bytes for each pixel, with no padding: a surface 64 wide has a pitch of 256. It is
        // positive, so rows follow one another downwards from lpSurface.
        desc->lPitch = width_ * 4;
        desc->lpSurface = canvas_.Row(0);
        desc->ddpfPixelFormat.dwRGBBitCount = 32;
        locked_ = true;
        return S_OK;
    }
    HRESULT Unlock(RECT*) override {
        if (!locked_)
            return E_FAIL;
        locked_ = false;
        return S_OK;
    }
    // Hands out the canvas's own device context, locked or not, so drawing through it and writing
    // through Lock reach the same canvas. Nothing is acquired, which leaves ReleaseDC nothing to
    // undo.
    HRESULT GetDC(HDC* dc) override {
        *dc = canvas_.dc();
        return S_OK;
    }
    HRESULT ReleaseDC(HDC) override { return S_OK; }

    std::uint32_t& At(int x, int y) { return canvas_.At(x, y); }
    bool Locked() const { return locked_; }

    // Goes up in the constructor and down in the destructor, so a surface that someone still
    // references shows as a count that stays up. Each FakeDrawImage accounts for two while it
    // holds its back buffers; its FakeBackBuffer is not counted.
    static inline int live = 0;
    DWORD lockFlags = 0;

private:
    kmwtest::MemoryCanvas canvas_;
    int width_, height_;
    bool locked_ = false;
};

using FakeBackBuffer = FakeUnknown<IDirectDrawSurface>;

class FakeDirectDraw7 final : public IDirectDraw7 {
public:
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Not counted: the object is a member of FakeDrawImage and lives as long as it does, so
    // Release must not delete it.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Initialize(GUID*) override { return S_OK; }
};

// Casts across from the interface to the name that FakeUnknown adds beside it. A null pointer, or
// a surface that is not one of these fakes, gives "null".
inline std::string NameOf(IUnknown* surface) {
    auto* named = dynamic_cast<NamedSurface*>(surface);
    return named ? named->Name() : "null";
}

// The values go through C varargs, so their types must match the format exactly; that is why
// callers cast LONG and DWORD values. Text beyond 255 characters is cut off.
inline std::string Format(const char* format, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// The tail of a blit's journal entry; a null size or rectangle is left out. Position 4,3 with a
// size of 24 by 16 and no rectangle gives " at 4,3 size 24x16".
inline std::string Placement(int x, int y, const SIZE* size, const RECT* rect) {
    std::string text = Format(" at %d,%d", x, y);
    if (size)
        text += Format(" size %dx%d", int(size->cx), int(size->cy));
    if (rect)
        text += Format(" rect %d,%d,%d,%d", int(rect->left), int(rect->top), int(rect->right),
                       int(rect->bottom));
    return text;
}

class FakeDrawImage : public DAVDrawImage {
public:
    FakeDrawImage() {
        backBuffer7 = new FakeSurface("back", 64, 32);
        leftBackBuffer7 = new FakeSurface("left back", 64, 32);
    }
    // Gives back only the device's own references; a surface that a view still holds outlives the
    // device.
    ~FakeDrawImage() override {
        backBuffer7->Release();
        leftBackBuffer7->Release();
        backBuffer->Release();
    }

    int Initialize(const GUID* device) override {
        journal.push_back(device ? "Initialize device" : "Initialize");
        fullScreen = false;
        return 0;
    }
    // A failed attempt also closes what an earlier one opened, because open takes the value of
    // directDrawOpens either way.
    int CreateDirectDraw(const GUID* device) override {
        journal.push_back(device ? "CreateDirectDraw device" : "CreateDirectDraw");
        open = directDrawOpens;
        return open ? 0 : 1;
    }
    int CreateWindowedSurface() override {
        journal.push_back("CreateWindowedSurface");
        return 0;
    }
    int SetFullScreenMode(HWND window, int width, int height, int bits, int rate,
                          bool stereo) override {
        // For the test's own window, 640 by 480 at 32 bits and 60 Hz in stereo reads
        // "SetFullScreenMode 640x480x32@60 stereo".
        journal.push_back(Format("SetFullScreenMode %s%dx%dx%d@%d%s",
                                 window == Window() ? "" : "(other window) ", width, height, bits,
                                 rate, stereo ? " stereo" : ""));
        // Set before the notification, so that whoever asks for a back buffer during it gets one.
        // A refused change also leaves an earlier full-screen mode.
        fullScreen = fullScreenSets;
        if (fullScreen)
            NotifyRestoreSurfaces();
        return fullScreen ? 0 : 1;
    }
    int ReleaseDirectDraw() override {
        journal.push_back("ReleaseDirectDraw");
        // Cleared before the base class runs, so that the getters already answer null during its
        // release.
        open = fullScreen = false;
        return DAVDrawImage::ReleaseDirectDraw();
    }
    IDirectDrawSurface7* CreateVideoSurface(int width, int height, DWORD caps,
                                            DWORD caps2) override {
        journal.push_back(Format("CreateVideoSurface %dx%d caps %lx %lx", width, height,
                                 static_cast<unsigned long>(caps),
                                 static_cast<unsigned long>(caps2)));
        // The call is in the journal by now, so refused attempts show there too. With
        // surfacesToMake at 1, the first call returns "video1" and the second null.
        if (surfacesToMake == 0)
            return nullptr;
        --surfacesToMake;
        // The caller owns the single reference. Names count the surfaces made, not the calls.
        return new FakeSurface("video" + std::to_string(++made), width, height);
    }
    int PresentStereo(HWND window, IDirectDrawSurface7* left, IDirectDrawSurface7* right, int x,
                      int y, const SIZE* size, const RECT* source) override {
        journal.push_back("PresentStereo " + std::string(window == Window() ? "" : "(other) ") +
                          "left " + NameOf(left) + " right " + NameOf(right) +
                          Placement(x, y, size, source));
        return answer;
    }
    int BltSurface(IUnknown* target, IUnknown* source, int x, int y, const SIZE* size,
                   const RECT* sourceRect, bool asynchronous) override {
        // A blit without size or rectangle reads, for example, "BltSurface video1 to first back at
        // 0,0 async". No pixels are copied.
        journal.push_back("BltSurface " + NameOf(source) + " to " + NameOf(target) +
                          Placement(x, y, size, sourceRect) + (asynchronous ? " async" : ""));
        return answer;
    }
    int Flip() override {
        journal.push_back("Flip");
        return answer;
    }
    // Null until CreateDirectDraw has succeeded, and again after ReleaseDirectDraw. The cast is
    // needed because the member is const inside a const method.
    IDirectDraw7* GetDirectDraw7() const override {
        return open ? const_cast<FakeDirectDraw7*>(&directDraw7_) : nullptr;
    }
    bool IsFullScreen() const override { return fullScreen; }
    // The back buffers exist from construction on, but are handed out only in full-screen mode. No
    // reference is added for the caller.
    IDirectDrawSurface* GetBackBuffer() const override { return fullScreen ? backBuffer : nullptr; }
    IDirectDrawSurface7* GetBackBuffer7() const override {
        return fullScreen ? backBuffer7 : nullptr;
    }
    IDirectDrawSurface7* GetLeftBackBuffer7() const override {
        return fullScreen && stereoChain ? leftBackBuffer7 : nullptr;
    }

    // The window the views are attached to.
    static HWND Window() {
        // Its address serves as a handle that is unique and not null; there is no real window
        // behind it.
        static int window;
        return reinterpret_cast<HWND>(&window);
    }

    std::vector<std::string> journal;
    bool directDrawOpens = true;
    bool fullScreenSets = true;
    bool open = false;
    bool fullScreen = false;
    bool stereoChain = true;
    int surfacesToMake = 1000;
    int made = 0;
    int answer = 0; // of blits, flips and stereo presents
    FakeSurface* backBuffer7;
    FakeSurface* leftBackBuffer7;
    FakeBackBuffer* backBuffer = new FakeBackBuffer("first back");

private:
    FakeDirectDraw7 directDraw7_;
};

} // namespace imagetest
