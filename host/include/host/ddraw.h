// DirectDraw in Windows form, as far as callers name it. There is no DirectDraw here:
// its classes are not registered, so creating one through CoCreateInstance fails and
// callers draw through GDI. The interfaces exist so that callers can hold and release
// them.
#pragma once

#include "host/com.h"

inline constexpr CLSID CLSID_DirectDraw = {
    0xD7B70EE0, 0x4340, 0x11CF, {0xB0, 0x63, 0x00, 0x20, 0xAF, 0xC2, 0xCD, 0x35}};
inline constexpr CLSID CLSID_DirectDraw7 = {
    0x3C305196, 0x50DB, 0x11D3, {0x9C, 0xFE, 0x00, 0xC0, 0x4F, 0xD9, 0x30, 0xC5}};
inline constexpr IID IID_IDirectDraw = {
    0x6C14DB80, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr IID IID_IDirectDraw7 = {
    0x15E65EC0, 0x3B9C, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};

class IDirectDraw : public IUnknown {
public:
    virtual HRESULT Initialize(GUID* device) = 0;
};

class IDirectDraw7 : public IUnknown {
public:
    virtual HRESULT Initialize(GUID* device) = 0;
};

class IDirectDrawSurface : public IUnknown {};
class IDirectDrawSurface7 : public IUnknown {};

// A surface or display-mode description; nothing here fills one.
struct DDSURFACEDESC2;
