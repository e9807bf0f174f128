// What a window asks of the input filter attached to it. The filter's mapping, queue and
// joystick state build on this interface.
#pragma once

#include "runtime/QORObject.h"

class EWindow;
class EWindowSpriteInterface;
struct WindowMessageRecord;

class EInputFilter : public QORObject {
    QOR_DECLARE_CLASS(EInputFilter, QORObject)

public:
    // Non-zero when the message was consumed: the window does not see it.
    virtual int FilterMessage(WindowMessageRecord* record) = 0;
    virtual void AttachWindow(EWindow* window) = 0;
    virtual int DetachWindow(EWindow* window) = 0;
    virtual EWindow* GetWindow() = 0;
    // The sprite layer's window host the filter was opened through, which then offers it
    // the messages itself; null when the window runs the filter.
    virtual EWindowSpriteInterface* GetWindowHost() = 0;
};
