// Wave output in Windows form: PCM devices of 8 or 16 bits, one or two channels, any
// rate, fed with headers that come back done through a callback function. The
// callback runs on a thread of the layer's own, never under a lock that a waveOut call
// takes, so it may post, set events and take the caller's own locks.
#pragma once

#include "host/kernel.h"

struct HWAVEOUT__;
using HWAVEOUT = HWAVEOUT__*;
using LPHWAVEOUT = HWAVEOUT*;

constexpr UINT WAVE_MAPPER = static_cast<UINT>(-1);
constexpr WORD WAVE_FORMAT_PCM = 1;

// 18 bytes, as in a RIFF "fmt " chunk; cbSize extra bytes may follow it.
#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
using LPWAVEFORMATEX = WAVEFORMATEX*;
using LPCWAVEFORMATEX = const WAVEFORMATEX*;

struct WAVEHDR {
    LPSTR lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    WAVEHDR* lpNext;
    DWORD_PTR reserved;
};
using LPWAVEHDR = WAVEHDR*;

constexpr DWORD WHDR_DONE = 0x01;
constexpr DWORD WHDR_PREPARED = 0x02;
constexpr DWORD WHDR_BEGINLOOP = 0x04;
constexpr DWORD WHDR_ENDLOOP = 0x08;
constexpr DWORD WHDR_INQUEUE = 0x10;

constexpr UINT TIME_MS = 0x01;
constexpr UINT TIME_SAMPLES = 0x02;
constexpr UINT TIME_BYTES = 0x04;
constexpr UINT TIME_TICKS = 0x20;

struct MMTIME {
    UINT wType;
    union {
        DWORD ms;
        DWORD sample;
        DWORD cb;
        DWORD ticks;
    } u;
};
using LPMMTIME = MMTIME*;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

constexpr DWORD CALLBACK_TYPEMASK = 0x00070000;
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_WINDOW = 0x00010000;
constexpr DWORD CALLBACK_THREAD = 0x00020000;
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;
constexpr DWORD CALLBACK_EVENT = 0x00050000;
constexpr DWORD WAVE_FORMAT_QUERY = 0x0001;
constexpr DWORD WAVE_ALLOWSYNC = 0x0002;
constexpr DWORD WAVE_MAPPED = 0x0004;

constexpr UINT MM_WOM_OPEN = 0x3BB;
constexpr UINT MM_WOM_CLOSE = 0x3BC;
constexpr UINT MM_WOM_DONE = 0x3BD;
constexpr UINT WOM_OPEN = MM_WOM_OPEN;
constexpr UINT WOM_CLOSE = MM_WOM_CLOSE;
constexpr UINT WOM_DONE = MM_WOM_DONE;

// WOM_DONE carries the header in param1.
using WAVEOUTPROC = void (*)(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                             DWORD_PTR param2);

UINT waveOutGetNumDevs();
// Only CALLBACK_FUNCTION and CALLBACK_NULL are offered; WAVE_FORMAT_QUERY checks the format.
MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags);
// WAVERR_STILLPLAYING while headers are queued.
MMRESULT waveOutClose(HWAVEOUT device);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size);
// Loop flags are not honoured: every header plays once.
MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size);
MMRESULT waveOutPause(HWAVEOUT device);
MMRESULT waveOutRestart(HWAVEOUT device);
// Stops, returns every queued header done and sets the position back to 0.
MMRESULT waveOutReset(HWAVEOUT device);
// Samples taken from written headers since the open or the last reset; TIME_MS and
// TIME_BYTES are answered too, any other type as TIME_BYTES.
MMRESULT waveOutGetPosition(HWAVEOUT device, LPMMTIME time, UINT size);
// Left in the low word, right in the high one; the layer scales the samples itself.
MMRESULT waveOutGetVolume(HWAVEOUT device, LPDWORD volume);
MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume);

// Test hooks. The SDL audio driver that later opens use ("disk", "dummy"; null: SDL's own
// choice), and for the disk driver the file it writes; call with no device open.
void HostSetAudioDriver(const char* driver, const char* diskFile);
// While hidden, there is no device at all, as on a machine without sound.
void HostHideWaveOutDevices(bool hidden);
// The next n waveOutGetVolume calls fail.
void HostFailWaveOutGetVolume(unsigned count);

// Joysticks in WinMM form on SDL's joystick subsystem, started on its own beside the sound.
// Ids are SDL's device indexes (at most 16); axes span 0 to 65535. Every SDL call runs on
// one thread of the layer's own, which also polls the captures and posts their notices.
struct JOYCAPSA {
    WORD wMid;
    WORD wPid;
    char szPname[32];
    UINT wXmin, wXmax, wYmin, wYmax, wZmin, wZmax;
    UINT wNumButtons;
    UINT wPeriodMin, wPeriodMax;
    UINT wRmin, wRmax, wUmin, wUmax, wVmin, wVmax;
    UINT wCaps;
    UINT wMaxAxes;
    UINT wNumAxes;
    UINT wMaxButtons;
    char szRegKey[32];
    char szOEMVxD[260];
};
using LPJOYCAPSA = JOYCAPSA*;

struct JOYINFOEX {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwXpos, dwYpos, dwZpos, dwRpos, dwUpos, dwVpos;
    DWORD dwButtons;
    DWORD dwButtonNumber;
    DWORD dwPOV;
    DWORD dwReserved1;
    DWORD dwReserved2;
};
using LPJOYINFOEX = JOYINFOEX*;

constexpr MMRESULT JOYERR_NOERROR = 0;
constexpr MMRESULT JOYERR_PARMS = 165;
constexpr MMRESULT JOYERR_NOCANDO = 166;
constexpr MMRESULT JOYERR_UNPLUGGED = 167;

constexpr UINT JOYSTICKID1 = 0;
constexpr UINT JOYSTICKID2 = 1;

constexpr UINT JOYCAPS_HASZ = 0x0001;
constexpr UINT JOYCAPS_HASR = 0x0002;
constexpr UINT JOYCAPS_HASU = 0x0004;
constexpr UINT JOYCAPS_HASV = 0x0008;
constexpr UINT JOYCAPS_HASPOV = 0x0010;

constexpr DWORD JOY_RETURNX = 0x0001;
constexpr DWORD JOY_RETURNY = 0x0002;
constexpr DWORD JOY_RETURNZ = 0x0004;
constexpr DWORD JOY_RETURNR = 0x0008;
constexpr DWORD JOY_RETURNU = 0x0010;
constexpr DWORD JOY_RETURNV = 0x0020;
constexpr DWORD JOY_RETURNPOV = 0x0040;
constexpr DWORD JOY_RETURNBUTTONS = 0x0080;
constexpr DWORD JOY_RETURNALL = 0x00FF;
constexpr DWORD JOY_POVCENTERED = 0xFFFF;

constexpr WPARAM JOY_BUTTON1 = 0x0001;
constexpr WPARAM JOY_BUTTON2 = 0x0002;
constexpr WPARAM JOY_BUTTON3 = 0x0004;
constexpr WPARAM JOY_BUTTON4 = 0x0008;
constexpr WPARAM JOY_BUTTON1CHG = 0x0100;

constexpr UINT MM_JOY1MOVE = 0x03A0;
constexpr UINT MM_JOY2MOVE = 0x03A1;
constexpr UINT MM_JOY1ZMOVE = 0x03A2;
constexpr UINT MM_JOY2ZMOVE = 0x03A3;
constexpr UINT MM_JOY1BUTTONDOWN = 0x03B5;
constexpr UINT MM_JOY2BUTTONDOWN = 0x03B6;
constexpr UINT MM_JOY1BUTTONUP = 0x03B7;
constexpr UINT MM_JOY2BUTTONUP = 0x03B8;

// The number of ids the layer serves; 0 when SDL's joystick subsystem does not start.
UINT joyGetNumDevs();
MMRESULT joyGetDevCapsA(UINT_PTR id, LPJOYCAPSA caps, UINT size);
inline MMRESULT joyGetDevCaps(UINT_PTR id, LPJOYCAPSA caps, UINT size) {
    return joyGetDevCapsA(id, caps, size);
}
// Every field is filled whatever dwFlags asks.
MMRESULT joyGetPosEx(UINT id, LPJOYINFOEX info);
// Joysticks 1 and 2 only: the notices go to the window every period (at least 10 ms), or
// with changed only when the position moved by more than the threshold or a button changed.
// The capture ends with the window.
MMRESULT joySetCapture(HWND window, UINT id, UINT period, BOOL changed);
MMRESULT joyReleaseCapture(UINT id);
MMRESULT joySetThreshold(UINT id, UINT threshold);
MMRESULT joyGetThreshold(UINT id, UINT* threshold);

// Test hooks: a virtual joystick on SDL's virtual device; its id, or -1.
int HostAttachVirtualJoystick(int axes, int buttons);
// value as SDL's: -32768 to 32767.
void HostSetVirtualJoystickAxis(int id, int axis, short value);
void HostSetVirtualJoystickButton(int id, int button, bool pressed);
void HostDetachVirtualJoystick(int id);

// MIDI streams on a software synthesizer with the General MIDI sound font; one device,
// reached as MIDI_MAPPER or 0. A stream opens paused. Its events are timed in rendered
// samples, so a late buffer delays what follows instead of rushing it. Callbacks run on
// a thread of the stream's own, never under a lock that a stream call takes.
struct HMIDISTRM__;
using HMIDISTRM = HMIDISTRM__*;
using LPHMIDISTRM = HMIDISTRM*;
// A stream handle serves where an output handle is asked for.
struct HMIDIOUT__;
using HMIDIOUT = HMIDIOUT__*;

constexpr UINT MIDI_MAPPER = static_cast<UINT>(-1);

struct MIDIHDR {
    LPSTR lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    MIDIHDR* lpNext;
    DWORD_PTR reserved;
    DWORD dwOffset; // of the event that raised the position callback
    DWORD_PTR dwReserved[4];
};
using LPMIDIHDR = MIDIHDR*;

constexpr DWORD MHDR_DONE = 0x01;
constexpr DWORD MHDR_PREPARED = 0x02;
constexpr DWORD MHDR_INQUEUE = 0x04;
constexpr DWORD MHDR_ISSTRM = 0x08;

// Stream event records: delta ticks, stream id, event word, then long data padded to 4.
struct MIDIEVENT {
    DWORD dwDeltaTime;
    DWORD dwStreamID;
    DWORD dwEvent;
};
constexpr DWORD MEVT_F_SHORT = 0x00000000;
constexpr DWORD MEVT_F_LONG = 0x80000000;
constexpr DWORD MEVT_F_CALLBACK = 0x40000000;
constexpr BYTE MEVT_SHORTMSG = 0x00;
constexpr BYTE MEVT_TEMPO = 0x01;
constexpr BYTE MEVT_NOP = 0x02;
constexpr BYTE MEVT_LONGMSG = 0x80;
constexpr BYTE MEVT_COMMENT = 0x82;
constexpr BYTE MEVT_VERSION = 0x84;
inline BYTE MEVT_EVENTTYPE(DWORD event) {
    return BYTE((event >> 24) & 0xFF);
}
inline DWORD MEVT_EVENTPARM(DWORD event) {
    return event & 0x00FFFFFF;
}

constexpr DWORD MIDIPROP_SET = 0x80000000;
constexpr DWORD MIDIPROP_GET = 0x40000000;
constexpr DWORD MIDIPROP_TIMEDIV = 0x00000001;
constexpr DWORD MIDIPROP_TEMPO = 0x00000002;
struct MIDIPROPTIMEDIV {
    DWORD cbStruct;
    DWORD dwTimeDiv;
};
struct MIDIPROPTEMPO {
    DWORD cbStruct;
    DWORD dwTempo;
};

constexpr UINT MM_MOM_OPEN = 0x3C7;
constexpr UINT MM_MOM_CLOSE = 0x3C8;
constexpr UINT MM_MOM_DONE = 0x3C9;
constexpr UINT MM_MOM_POSITIONCB = 0x3CA;
constexpr UINT MM_STREAM_DONE = 0x3D6;
constexpr UINT MOM_OPEN = MM_MOM_OPEN;
constexpr UINT MOM_CLOSE = MM_MOM_CLOSE;
constexpr UINT MOM_DONE = MM_MOM_DONE;
constexpr UINT MOM_POSITIONCB = MM_MOM_POSITIONCB;

constexpr MMRESULT MIDIERR_UNPREPARED = 64;
constexpr MMRESULT MIDIERR_STILLPLAYING = 65;

// MOM_DONE and MOM_POSITIONCB carry the header in param1.
using MIDICALLBACK = void (*)(HMIDIOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                              DWORD_PTR param2);

// One device only; CALLBACK_FUNCTION or CALLBACK_NULL. Fails with MMSYSERR_NODRIVER
// without the sound font.
MMRESULT midiStreamOpen(LPHMIDISTRM stream, UINT* deviceId, DWORD deviceCount, DWORD_PTR callback,
                        DWORD_PTR instance, DWORD flags);
// Stops first: queued headers come back done.
MMRESULT midiStreamClose(HMIDISTRM stream);
// Time division (pulses per quarter note, or SMPTE frames) and tempo.
MMRESULT midiStreamProperty(HMIDISTRM stream, LPBYTE property, DWORD flags);
MMRESULT midiStreamOut(HMIDISTRM stream, LPMIDIHDR header, UINT size);
MMRESULT midiStreamPause(HMIDISTRM stream);
MMRESULT midiStreamRestart(HMIDISTRM stream);
// Notes off; every queued header comes back done.
MMRESULT midiStreamStop(HMIDISTRM stream);
MMRESULT midiOutShortMsg(HMIDIOUT device, DWORD message);
MMRESULT midiOutPrepareHeader(HMIDIOUT device, LPMIDIHDR header, UINT size);
MMRESULT midiOutUnprepareHeader(HMIDIOUT device, LPMIDIHDR header, UINT size);

// Test hooks. While set, later streams get no audio device: they sound only when a caller
// renders them with HostRenderMidiStream.
void HostRenderMidiStreamsByHand(bool byHand);
// Advances the stream by `frames` stereo frames at kHostMidiRate on the caller's thread
// into `samples` (2 per frame; null discards them), running every callback the events
// raise before going on past them.
constexpr DWORD kHostMidiRate = 44100;
MMRESULT HostRenderMidiStream(HMIDISTRM stream, DWORD frames, short* samples);
// The channel messages sent to the synthesizer since the last call (short events and
// midiOutShortMsg alike); returns how many there were, copying at most `capacity`.
UINT HostTakeMidiMessages(HMIDISTRM stream, DWORD* messages, UINT capacity);
