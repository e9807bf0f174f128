// How a program lets its objects go. Other threads (a window's) call back into a program's
// objects under a lock of their own; whoever owns that lock installs it here, so that no
// such call runs while the objects let go of each other.
#pragma once

class ZUNContextCore;
class ZUNExecutionImage;

// `lock` answers what `unlock` is given back; nothing is taken until a pair is installed.
struct ZUNObjectReleaseLock {
    void* (*lock)() = nullptr;
    void (*unlock)(void* held) = nullptr;
};
void SetObjectReleaseLock(ZUNObjectReleaseLock lock);

// The program's objects (its globals and data) let go of each other under the object
// release lock, then go, while the code and classes they run on still stand. The context
// (or null) is the one their releases run in.
void ReleaseProgramObjects(ZUNExecutionImage& image, ZUNContextCore* context);
