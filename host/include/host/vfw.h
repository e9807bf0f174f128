// The AVI file library in Windows form: files, their streams and stream information, and
// frames decompressed into packed DIBs (information header, colour table, bottom-up rows).
// Only AVI containers are opened; their video is decoded with whatever codec the file
// names, uncompressed DIB frames included. Files opened with OF_CREATE are written: video
// streams of uncompressed DIB frames.
#pragma once

#include "host/com.h"
#include "host/gdi.h"

using LPBITMAPINFOHEADER = BITMAPINFOHEADER*;

constexpr DWORD mmioFOURCC(char a, char b, char c, char d) {
    return DWORD(BYTE(a)) | (DWORD(BYTE(b)) << 8) | (DWORD(BYTE(c)) << 16) | (DWORD(BYTE(d)) << 24);
}
constexpr DWORD streamtypeVIDEO = mmioFOURCC('v', 'i', 'd', 's');
constexpr DWORD streamtypeAUDIO = mmioFOURCC('a', 'u', 'd', 's');
constexpr DWORD streamtypeTEXT = mmioFOURCC('t', 'x', 't', 's');

constexpr UINT OF_READ = 0x0000;
constexpr UINT OF_WRITE = 0x0001;
constexpr UINT OF_SHARE_DENY_WRITE = 0x0020;
constexpr UINT OF_CREATE = 0x1000;

constexpr DWORD AVIIF_KEYFRAME = 0x00000010;

constexpr HRESULT AVIERR_OK = 0;
constexpr HRESULT AVIERR_UNSUPPORTED = static_cast<HRESULT>(0x80044065u);
constexpr HRESULT AVIERR_BADFORMAT = static_cast<HRESULT>(0x80044066u);
constexpr HRESULT AVIERR_MEMORY = static_cast<HRESULT>(0x80044067u);
constexpr HRESULT AVIERR_BADPARAM = static_cast<HRESULT>(0x8004406Au);
constexpr HRESULT AVIERR_FILEOPEN = static_cast<HRESULT>(0x8004406Fu);
constexpr HRESULT AVIERR_NODATA = static_cast<HRESULT>(0x80044071u);

struct AVIFILEINFOA {
    DWORD dwMaxBytesPerSec;
    DWORD dwFlags;
    DWORD dwCaps;
    DWORD dwStreams;
    DWORD dwSuggestedBufferSize;
    DWORD dwWidth;
    DWORD dwHeight;
    DWORD dwScale;
    DWORD dwRate;
    DWORD dwLength;
    DWORD dwEditCount;
    char szFileType[64];
};

struct AVISTREAMINFOA {
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwCaps;
    WORD wPriority;
    WORD wLanguage;
    DWORD dwScale;
    DWORD dwRate; // dwRate / dwScale samples a second
    DWORD dwStart;
    DWORD dwLength;
    DWORD dwInitialFrames;
    DWORD dwSuggestedBufferSize;
    DWORD dwQuality;
    DWORD dwSampleSize;
    RECT rcFrame;
    DWORD dwEditCount;
    DWORD dwFormatChangeCount;
    char szName[64];
};

struct IAVIFile;
struct IAVIStream;
struct IGetFrame;
using PAVIFILE = IAVIFile*;
using PAVISTREAM = IAVIStream*;
using PGETFRAME = IGetFrame*;

// Passed as the wanted format: the format the display shows best (32 bits here).
inline const LPBITMAPINFOHEADER AVIGETFRAMEF_BESTDISPLAYFMT =
    reinterpret_cast<LPBITMAPINFOHEADER>(static_cast<std::uintptr_t>(1));

// Counted; files may be opened between the first start and the last end.
void AVIFileInit();
void AVIFileExit();

HRESULT AVIFileOpenA(PAVIFILE* file, LPCSTR path, UINT mode, CLSID* handler);
ULONG AVIFileAddRef(PAVIFILE file);
ULONG AVIFileRelease(PAVIFILE file);
HRESULT AVIFileInfoA(PAVIFILE file, AVIFILEINFOA* info, LONG size);
// The param-th stream of the type, or of any type when the type is 0; AVIERR_NODATA past
// the last one. The stream keeps its file alive.
HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, DWORD type, LONG param);

HRESULT AVIStreamInfoA(PAVISTREAM stream, AVISTREAMINFOA* info, LONG size);
ULONG AVIStreamAddRef(PAVISTREAM stream);
ULONG AVIStreamRelease(PAVISTREAM stream);
LONG AVIStreamStart(PAVISTREAM stream);
LONG AVIStreamLength(PAVISTREAM stream);
// Milliseconds from the stream's start to the sample, rounded to nearest.
LONG AVIStreamSampleToTime(PAVISTREAM stream, LONG sample);

// Video streams only. The wanted format may be null (the codec's natural depth: 8 bits
// with a palette for palette video, 32 for video with alpha, else 24), the best display
// format, or an uncompressed header of 24 or 32 bits at the stream's size.
PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, LPBITMAPINFOHEADER wanted);
// The packed DIB of the frame, valid until the next call or the close; null when the
// frame cannot be decoded.
LPVOID AVIStreamGetFrame(PGETFRAME frames, LONG position);
HRESULT AVIStreamGetFrameClose(PGETFRAME frames);

// ---- writing ----

// A video stream (type streamtypeVIDEO, dwScale and dwRate both above 0) of a file opened
// with OF_CREATE; AVIERR_UNSUPPORTED for other types, AVIERR_BADPARAM for a file opened
// for reading. Streams are added before the first sample is written.
HRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM* stream, AVISTREAMINFOA* info);
// Once, before the first sample: an uncompressed BITMAPINFOHEADER (positive height: the
// samples' rows are bottom-up) followed by the colour table of 8 bits and fewer.
HRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG position, LPVOID format, LONG size);
// One sample at a time, each a whole frame of the format's size, at or after the end;
// empty samples fill a gap before it. The file is finished (its index written) when its
// last reference goes.
HRESULT AVIStreamWrite(PAVISTREAM stream, LONG start, LONG samples, LPVOID buffer, LONG bufferSize,
                       DWORD flags, LONG* samplesWritten, LONG* bytesWritten);
