// The installer's copy worker: a thread that copies one file at a time in 64 KB pieces
// from a source file object into a temporary file beside the destination, counting
// progress, and cancels between pieces. The temporary file takes the destination's name
// only when the copy ends with status 0; otherwise it is removed and an existing file at
// the destination stays as it was.
#pragma once

#include "runtime/EKMWThread.h"
#include "runtime/EWideString.h"
#include "runtime/QORCriticalSection.h"
#include "runtime/QOREventObject.h"

#include <cstdint>
#include <functional>
#include <string>

class QORFileObject;

class ZUNSetupCopyWorker : public EKMWThread {
public:
    // Copy results.
    static constexpr int kCopied = 0;
    static constexpr int kFailed = 2;
    static constexpr int kCopying = 5;
    // What `finish` answers when closing the destination failed.
    static constexpr int kWriteFailed = 1;

    ZUNSetupCopyWorker() = default;
    ~ZUNSetupCopyWorker() override;

    // Starts the thread. 0, or 1 when it runs already or cannot start.
    int Start();
    // Hands a copy to the worker: the rest of `source` (the caller's, left open) into a new
    // temporary file beside the POSIX path `destination`. `finish` runs on the worker after
    // the bytes, with the status so far; it closes the source and may answer kFailed (a
    // check value that differs). 0 when the copy began, 1 when one is running, the worker
    // is not started, or the temporary file cannot be made (the message says so).
    int BeginCopy(QORFileObject* source, const std::string& destination,
                  std::function<int(int status)> finish = {});
    // The same with the destination named inside an open folder (a descriptor the worker
    // duplicates), so that nothing on the way can be swapped for a link meanwhile.
    int BeginCopyAt(QORFileObject* source, int folder, const std::string& name,
                    const EWideString& reported, std::function<int(int status)> finish = {});
    // The same into a file object (an archive entry open for writing): no temporary file;
    // `finish` closes the entry and answers its result as well.
    int BeginCopyInto(QORFileObject* source, QORFileObject* destination,
                      std::function<int(int status)> finish);
    // 0 when no copy runs (any more), 4 on time-out, 1 without a worker.
    int WaitCopyFinished(unsigned milliseconds);
    bool IsCopying();
    // Asks a running copy to stop before its next piece; the thread then ends as well
    // (Stop closes it, Start begins a new one).
    void Cancel();
    // Cancels, waits for the copy and the thread, and closes them.
    void Stop();

    std::uint64_t GetFileProgress(std::uint64_t* size);
    std::uint64_t GetTotalProgress();
    int GetStatus(EWideString* message);
    // The message of a file refused before any copy; the status stays as it was.
    void SetLastMessage(const EWideString& message);

protected:
    unsigned Run() override;

private:
    void Copy();
    void SetResult(int status, const char16_t* message);

    QORCriticalSection lock_;
    QOREventObject copyStarted_;
    QOREventObject copyFinished_;
    QORFileObject* source_ = nullptr;
    QORFileObject* destinationFile_ = nullptr;
    std::function<int(int)> finish_;
    int temporary_ = -1;
    int folder_ = -1;
    std::string temporaryName_;
    std::string destination_;
    std::uint64_t fileSize_ = 0;
    std::uint64_t fileCopied_ = 0;
    std::uint64_t totalCopied_ = 0;
    int status_ = kCopied;
    EWideString lastMessage_;
};
