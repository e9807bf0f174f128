// Two eye images and the descriptors a client hands a stereo view: entry 0 the right eye.
#pragma once

#include "image/ImageBufferPtr.h"
#include "host/kernel.h"
#include "host/user.h"
#include "display/IDovrel.h"
#include "support/TestSupport.h"

#include <utility>

namespace imagetest {

struct Pair {
    BufferPtr images[2];
    StereoImageDesc desc[2];
    StereoImageDesc* pointers[2] = {&desc[0], &desc[1]};

    Pair(BufferPtr right, BufferPtr left) : images{std::move(right), std::move(left)} {
        desc[0].Assign(images[0].get());
        desc[1].Assign(images[1].get());
    }
};

// Registers a window class of the procedure on a green background once; answers the name.
inline const char* RegisterViewClass(const char* name, WNDPROC procedure) {
    WNDCLASSA windowClass{};
    if (GetClassInfoA(nullptr, name, &windowClass))
        return name;
    windowClass.lpfnWndProc = procedure;
    windowClass.hbrBackground = CreateSolidBrush(RGB(0, 200, 0));
    windowClass.lpszClassName = name;
    RegisterClassA(&windowClass);
    return name;
}

// One frame as the viewer's window draws it on paint.
inline void PaintFrame(IDovrelTable* t, std::uint32_t flags, StereoImageDesc** descriptors,
                       int count) {
    t->BeginDraw(t);
    if (t->DrawBuffer(t, flags, 0, 0, descriptors, count) == 0)
        t->PrepareView(t);
    t->Present(t, 0);
    t->EndDraw(t);
}

// Dispatches the calling thread's messages for the time given.
inline void Pump(DWORD milliseconds) {
    kmwtest::PumpMessages(milliseconds);
}

} // namespace imagetest
