// Movie playback in Windows form: the filter graph, a COM class of the host's table. It
// opens one local file (no other protocol, no container that opens further files), decodes
// its pictures and sound, shows the pictures in a child window of the owner window (on the
// owner's thread) and plays the sound through the host's shared SDL audio opening.
#pragma once

#include "host/com.h"
#include "host/user.h"

#include <cstdint>

using OAHWND = LONG_PTR;
using REFTIME = double;
using OAFilterState = LONG;

constexpr OAFilterState State_Stopped = 0;
constexpr OAFilterState State_Paused = 1;
constexpr OAFilterState State_Running = 2;

// GetState's answer while the graph is between two states.
constexpr HRESULT VFW_S_STATE_INTERMEDIATE = 0x00040237;
constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = static_cast<HRESULT>(0x80040265u);
constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216u);

constexpr LONG OATRUE = -1;
constexpr LONG OAFALSE = 0;

class IGraphBuilder : public IUnknown {
public:
    // Opens the local file and builds what plays it: S_OK, or a failure with nothing open.
    virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
};

class IMediaControl : public IUnknown {
public:
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    // The pictures and sound stop; the position stays.
    virtual HRESULT Stop() = 0;
    // A movie played to its end counts as stopped.
    virtual HRESULT GetState(LONG milliseconds, OAFilterState* state) = 0;
};

class IVideoWindow : public IUnknown {
public:
    // The video window becomes a child of the owner, made on the calling (owner's) thread.
    virtual HRESULT put_Owner(OAHWND owner) = 0;
    virtual HRESULT put_MessageDrain(OAHWND drain) = 0;
    virtual HRESULT put_WindowStyle(LONG style) = 0;
    virtual HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) = 0;
    virtual HRESULT put_Visible(LONG visible) = 0;
};

class IBasicAudio : public IUnknown {
public:
    // Hundredths of a decibel, -10000 (silent) to 0.
    virtual HRESULT put_Volume(LONG volume) = 0;
    virtual HRESULT get_Volume(LONG* volume) = 0;
    // -10000 (left only) to 10000 (right only).
    virtual HRESULT put_Balance(LONG balance) = 0;
};

class IMediaPosition : public IUnknown {
public:
    // Seconds.
    virtual HRESULT get_Duration(REFTIME* length) = 0;
    virtual HRESULT get_CurrentPosition(REFTIME* position) = 0;
    virtual HRESULT put_CurrentPosition(REFTIME position) = 0;
};

inline constexpr CLSID CLSID_FilterGraph = {
    0x6b4d0e31, 0x2f1c, 0x4d7a, {0x9a, 0x11, 0x3c, 0x5e, 0x70, 0x21, 0x8b, 0x01}};
inline constexpr IID IID_IGraphBuilder = {
    0x6b4d0e32, 0x2f1c, 0x4d7a, {0x9a, 0x11, 0x3c, 0x5e, 0x70, 0x21, 0x8b, 0x01}};
inline constexpr IID IID_IMediaControl = {
    0x6b4d0e33, 0x2f1c, 0x4d7a, {0x9a, 0x11, 0x3c, 0x5e, 0x70, 0x21, 0x8b, 0x01}};
inline constexpr IID IID_IVideoWindow = {
    0x6b4d0e34, 0x2f1c, 0x4d7a, {0x9a, 0x11, 0x3c, 0x5e, 0x70, 0x21, 0x8b, 0x01}};
inline constexpr IID IID_IBasicAudio = {
    0x6b4d0e35, 0x2f1c, 0x4d7a, {0x9a, 0x11, 0x3c, 0x5e, 0x70, 0x21, 0x8b, 0x01}};
inline constexpr IID IID_IMediaPosition = {
    0x6b4d0e36, 0x2f1c, 0x4d7a, {0x9a, 0x11, 0x3c, 0x5e, 0x70, 0x21, 0x8b, 0x01}};

// Test hook: while set, every graph that runs hands its pictures (32-bit BGRX, top row
// first, `stride` bytes a row, at `milliseconds` of the movie) and its sound (16-bit stereo
// at 44100 Hz) to the callbacks instead of a window and the sound device, as fast as it
// decodes them. Null callbacks drop what they would get.
struct HostMovieHook {
    void (*frame)(void* context, const std::uint8_t* pixels, int width, int height, int stride,
                  std::int64_t milliseconds);
    void (*samples)(void* context, const std::int16_t* samples, unsigned frames);
    void* context;
};
void HostSetMovieHook(const HostMovieHook* hook);
