// Marks the thread that is loading a context's saved state into it. A child destroyed on
// that thread (the load deletes the objects it replaces, script Threads among them) leaves
// the load's suspension batch: the thread holding the batch is the one waiting for it.
#pragma once

class ZUNContext;

class ZUNLoadingMark {
public:
    explicit ZUNLoadingMark(const ZUNContext* context);
    ~ZUNLoadingMark();
    ZUNLoadingMark(const ZUNLoadingMark&) = delete;
    ZUNLoadingMark& operator=(const ZUNLoadingMark&) = delete;

    // The context the calling thread is loading, or null.
    static const ZUNContext* Current();

private:
    const ZUNContext* previous_;
};
