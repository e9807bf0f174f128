// The copy worker's thread: WM_USER copies the file handed over, WM_USER + 1 ends the
// thread and, seen between pieces, cancels a copy.
#include "script/library/install/ZUNSetupCopyWorker.h"

#include "host/messages.h"
#include "runtime/QORFileObject.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

constexpr UINT kCopyMessage = WM_USER;
constexpr UINT kStopMessage = WM_USER + 1;
constexpr unsigned kPiece = 0x10000;

// Repeats write until the count is reached, since one call may take fewer bytes than offered. A
// call broken off by a signal is tried again; a result of 0 counts as failure, so the loop cannot
// spin. On failure *written still holds the bytes that went out, which Copy adds to the progress.
bool WriteAll(int descriptor, const std::uint8_t* bytes, std::size_t count, std::size_t* written) {
    *written = 0;
    while (*written < count) {
        const ssize_t n = write(descriptor, bytes + *written, count - *written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        *written += std::size_t(n);
    }
    return true;
}

} // namespace

// Stops the thread here because it runs this class's Run on this class's members, which are gone
// by the time a base destructor runs.
ZUNSetupCopyWorker::~ZUNSetupCopyWorker() { Stop(); }

int ZUNSetupCopyWorker::Start() {
    if (GetHandle())
        return 1;
    // copyFinished_ starts signalled, so an idle worker looks finished: the first BeginCopy passes
    // its Wait(0), and WaitCopyFinished answers 0 before any copy.
    if (copyStarted_.CreateManualReset(false) != 0 || copyFinished_.CreateManualReset(true) != 0)
        return 1;
    return Begin();
}

int ZUNSetupCopyWorker::BeginCopy(QORFileObject* source, const std::string& destination,
                                  std::function<int(int)> finish) {
    // Splits at the last slash: "data/a.bin" opens "data" and names "a.bin", "/a.bin" opens "/",
    // and "a.bin" opens ".". A folder that does not open is passed on as -1, for which BeginCopyAt
    // sets the message.
    const std::size_t slash = destination.rfind('/');
    const std::string folderPath = slash == std::string::npos ? "." : destination.substr(0, slash);
    const int folder = open(folderPath.empty() ? "/" : folderPath.c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int result =
        BeginCopyAt(source, folder, slash == std::string::npos ? destination : destination.substr(slash + 1),
                    EWideString(destination.c_str()), std::move(finish));
    // BeginCopyAt keeps its own duplicate, so this descriptor can go while the copy still runs.
    if (folder >= 0)
        close(folder);
    return result;
}

int ZUNSetupCopyWorker::BeginCopyAt(QORFileObject* source, int folder, const std::string& name,
                                    const EWideString& reported, std::function<int(int)> finish) {
    if (!GetHandle() || !source || copyFinished_.Wait(0) != 0)
        return 1;
    // The temporary file sits beside the destination, so that the rename stays on one
    // file system; its name is new (O_EXCL), never an existing file or link.
    std::string temporary;
    int descriptor = -1;
    // For "a.bin" in process 812 the first try is ".a.bin.812.0.part". A name already taken leads
    // to the next number; another error ends the search at once.
    for (unsigned attempt = 0; folder >= 0 && !name.empty() && attempt < 100 && descriptor < 0;
         ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%d.%u.part", int(getpid()), attempt);
        temporary = "." + name + suffix;
        descriptor = openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (descriptor < 0 && errno != EEXIST)
            break;
    }
    const int held = descriptor >= 0 ? fcntl(folder, F_DUPFD_CLOEXEC, 0) : -1;
    // Reached without a temporary file or without a duplicate of the folder; in the second case
    // the new empty file is removed again. finish is not called, so closing the source stays with
    // the caller.
    if (held < 0) {
        if (descriptor >= 0) {
            close(descriptor);
            unlinkat(folder, temporary.c_str(), 0);
        }
        lock_.Lock();
        lastMessage_ = reported + u" を開けませんでした。";
        lock_.Unlock();
        return 1;
    }
    // The worker is idle here and reads these fields after it takes the message. destinationFile_
    // stays null, which makes Copy use the temporary file.
    source_ = source;
    finish_ = std::move(finish);
    temporary_ = descriptor;
    folder_ = held;
    temporaryName_ = temporary;
    destination_ = name;
    copyStarted_.Reset();
    // Reset before posting: afterwards it could wipe out the signal of a short copy that has
    // already ended.
    copyFinished_.Reset();
    PostThreadMessageA(GetThreadId(), kCopyMessage, 0, 0);
    // Copy signals this after setting kCopying, so GetStatus cannot show the previous file's
    // result once this method returns.
    copyStarted_.Wait(INFINITE);
    return 0;
}

int ZUNSetupCopyWorker::BeginCopyInto(QORFileObject* source, QORFileObject* destination,
                                      std::function<int(int)> finish) {
    if (!GetHandle() || !source || !destination || copyFinished_.Wait(0) != 0)
        return 1;
    source_ = source;
    destinationFile_ = destination;
    finish_ = std::move(finish);
    copyStarted_.Reset();
    copyFinished_.Reset();
    PostThreadMessageA(GetThreadId(), kCopyMessage, 0, 0);
    copyStarted_.Wait(INFINITE);
    return 0;
}

int ZUNSetupCopyWorker::WaitCopyFinished(unsigned milliseconds) {
    if (!GetHandle())
        return 1;
    return copyFinished_.Wait(milliseconds) == 0 ? 0 : 4;
}

bool ZUNSetupCopyWorker::IsCopying() { return GetHandle() && copyFinished_.Wait(0) != 0; }

void ZUNSetupCopyWorker::Cancel() {
    // An idle worker gets no message, as it would end the thread.
    if (GetHandle() && IsCopying())
        PostThreadMessageA(GetThreadId(), kStopMessage, 0, 0);
}

void ZUNSetupCopyWorker::Stop() {
    if (!GetHandle())
        return;
    // A running copy sees this message between pieces and gives up; an idle worker leaves its
    // loop. The thread is joined before its handle is closed.
    PostThreadMessageA(GetThreadId(), kStopMessage, 0, 0);
    copyFinished_.Wait(INFINITE);
    PostThreadMessageA(GetThreadId(), kStopMessage, 0, 0);
    Wait(INFINITE);
    Close();
    threadId_ = 0;
}

std::uint64_t ZUNSetupCopyWorker::GetFileProgress(std::uint64_t* size) {
    lock_.Lock();
    const std::uint64_t copied = fileCopied_;
    if (size)
        *size = fileSize_;
    lock_.Unlock();
    return copied;
}

std::uint64_t ZUNSetupCopyWorker::GetTotalProgress() {
    lock_.Lock();
    // Sums the bytes written over all copies, failed ones included; neither Start nor Stop sets it
    // back.
    const std::uint64_t copied = totalCopied_;
    lock_.Unlock();
    return copied;
}

int ZUNSetupCopyWorker::GetStatus(EWideString* message) {
    lock_.Lock();
    const int status = status_;
    if (message)
        *message = lastMessage_;
    lock_.Unlock();
    return status;
}

void ZUNSetupCopyWorker::SetLastMessage(const EWideString& message) {
    lock_.Lock();
    lastMessage_ = message;
    lock_.Unlock();
}

// The caller holds lock_, so that status and message change together.
void ZUNSetupCopyWorker::SetResult(int status, const char16_t* message) {
    status_ = status;
    lastMessage_ = message;
}

unsigned ZUNSetupCopyWorker::Run() {
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (message.message == kStopMessage)
            break;
        if (message.message == kCopyMessage)
            Copy();
        else
            ProcessMessage(&message);
    }
    return 0;
}

void ZUNSetupCopyWorker::Copy() {
    lock_.Lock();
    // The size is fixed at the start: bytes the source gains later are not copied.
    fileSize_ = source_->GetLargeLength() - source_->GetLargePosition();
    fileCopied_ = 0;
    SetResult(kCopying, u"ファイルをコピーしています");
    lock_.Unlock();
    copyStarted_.Set();
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kPiece]);
    for (;;) {
        MSG peek;
        // Looked at but left in the queue, so that Run finds the same message after Copy and ends
        // the thread.
        if (PeekMessageA(&peek, nullptr, kStopMessage, kStopMessage, PM_NOREMOVE)) {
            lock_.Lock();
            SetResult(kFailed, u"キャンセルしました。");
            lock_.Unlock();
            break;
        }
        lock_.Lock();
        const std::uint64_t left = fileSize_ - fileCopied_;
        lock_.Unlock();
        // 150000 bytes go as 65536, 65536 and 18928. An empty file gives a piece of 0: nothing is
        // read, and this pass ends with kCopied.
        const unsigned piece = unsigned(left < kPiece ? left : kPiece);
        const unsigned read = piece ? source_->Read(buffer.get(), piece) : 0;
        std::size_t written = 0;
        const unsigned count = read > piece ? 0 : read;
        bool wrote;
        if (destinationFile_) {
            written = count ? destinationFile_->Write(buffer.get(), count) : 0;
            wrote = written == count;
        } else {
            wrote = WriteAll(temporary_, buffer.get(), count, &written);
        }
        lock_.Lock();
        fileCopied_ += written;
        totalCopied_ += written;
        bool done = true;
        if (fileCopied_ >= fileSize_)
            SetResult(kCopied, u"");
        else if (read < piece)
            SetResult(kFailed, u"ファイルの読み込みに失敗しました。");
        else if (!wrote || written < piece)
            SetResult(kFailed, u"ファイルの書き出しに失敗しました。");
        else
            done = false;
        lock_.Unlock();
        if (done)
            break;
    }
    // The source is closed and checked by its owner; then the bytes take the
    // destination's name, or go.
    int status = GetStatus(nullptr);
    if (finish_) {
        // Called without the lock, so it may use the worker's status methods, and before the
        // rename, so that a failed check leaves the existing destination alone. It also runs after
        // a failed or cancelled copy, but its answer then changes nothing.
        const int checked = finish_(status);
        if (status == kCopied && checked != kCopied) {
            lock_.Lock();
            SetResult(kFailed, checked == kWriteFailed ? u"ファイルの書き出しに失敗しました。"
                                                       : u"ファイルのチェックサムが一致しません。");
            lock_.Unlock();
            status = kFailed;
        }
    }
    if (destinationFile_) {
        lock_.Lock();
        destinationFile_ = nullptr;
        source_ = nullptr;
        finish_ = nullptr;
        // The fields are cleared first: once this is signalled, the next Begin call may fill them.
        copyFinished_.Set();
        lock_.Unlock();
        return;
    }
    // A delayed write error can show up at close, so its result is checked before the rename,
    // which replaces an existing file in one step.
    const bool closed = close(temporary_) == 0;
    if (status == kCopied &&
        (!closed || renameat(folder_, temporaryName_.c_str(), folder_, destination_.c_str()) != 0)) {
        lock_.Lock();
        SetResult(kFailed, u"ファイルの書き出しに失敗しました。");
        lock_.Unlock();
        status = kFailed;
    }
    if (status != kCopied)
        unlinkat(folder_, temporaryName_.c_str(), 0);
    close(folder_);
    lock_.Lock();
    folder_ = -1;
    temporary_ = -1;
    source_ = nullptr;
    finish_ = nullptr;
    copyFinished_.Set();
    lock_.Unlock();
}
