// The thread class of every library worker: the thread runs as a library task and can
// time itself.
#pragma once

#include "runtime/QORThread.h"

class EKMWThread : public QORThread {
public:
    QOR_DECLARE_CLASS(EKMWThread, QORThread)

    // The task is set up before the worker's code runs and closed after it.
    void OnBeginThread() override;
    void OnEndThread() override;

    // Milliseconds since the thread began.
    unsigned GetThreadTime() const;
    // Starts a progress count from 0 to range over duration milliseconds; returns range.
    int SetProgressTimer(int duration, int range);
    int GetProgressValue() const;

private:
    DWORD startTime_ = 0;
    unsigned progressStart_ = 0;
    int progressRange_ = 0;
    int progressDuration_ = 0;
};
