// A child process handled like a thread: the thread part holds its main thread.
#pragma once

#include "runtime/QORThread.h"

class QORProcess : public QORThread {
public:
    QORProcess() = default;
    // The child runs on.
    ~QORProcess() override { QORProcess::Close(); }

    QOR_DECLARE_CLASS(QORProcess, QORThread)

    void Close() override;
    // Closes any earlier child's handles (that child runs on) and starts a new one, without
    // handle inheritance and with the default start-up record: 0, or 1 on failure. Empty
    // texts count as absent. The environment text is passed as a block holding that one
    // text.
    virtual int Execute(const char* applicationName, const char* commandLine,
                        unsigned creationFlags, const char* environment,
                        const char* currentDirectory);
    // Waits for the child: 0 with its exit code, 4 on time-out, 1 on failure (the exit
    // code is then not written).
    int WaitExitCode(unsigned milliseconds, unsigned* exitCode);

    DWORD GetProcessId() const { return processId_; }

protected:
    QORSyncObject process_;
    DWORD processId_ = 0;
};
