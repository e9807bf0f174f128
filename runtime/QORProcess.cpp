/*
 * Starts a child through CreateProcessA and keeps both handles it returns: the main thread's in
 * the inherited thread part, the process's in process_. Execute drops any earlier child first, and
 * WaitExitCode waits on process_, not on the thread handle.
 */
#include "runtime/QORProcess.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const char* PresentOrNull(const char* text) {
    return text && *text ? text : nullptr;
}

// The system may write into the command line; the environment block ends with an empty
// text, which the zeroed tail gives.
std::vector<char> WritableCopy(const char* text, std::size_t extraZeros) {
    std::size_t length = std::strlen(text);
    // The fill supplies the terminator and the extra zeros: 300 characters with extraZeros 1 give
    // 302 bytes, while short texts get 257.
    std::vector<char> copy(std::max<std::size_t>(length + 1 + extraZeros, 257), '\0');
    std::memcpy(copy.data(), text, length);
    return copy;
}

} // namespace

void QORProcess::Close() {
    process_.Close();
    processId_ = 0;
    QORThread::Close();
}

int QORProcess::Execute(const char* applicationName, const char* commandLine,
                        unsigned creationFlags, const char* environment,
                        const char* currentDirectory) {
    // The earlier child's handles go even if the new start then fails.
    Close();
    applicationName = PresentOrNull(applicationName);
    commandLine = PresentOrNull(commandLine);
    environment = PresentOrNull(environment);
    currentDirectory = PresentOrNull(currentDirectory);
    std::vector<char> commandBuffer, environmentBuffer;
    if (commandLine)
        commandBuffer = WritableCopy(commandLine, 0);
    if (environment)
        environmentBuffer = WritableCopy(environment, 1);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(applicationName, commandLine ? commandBuffer.data() : nullptr, nullptr,
                        nullptr, FALSE, creationFlags,
                        environment ? environmentBuffer.data() : nullptr, currentDirectory,
                        &startup, &info))
        return 1;
    // Close has left handle_ null, so the plain assignment leaks nothing.
    handle_ = info.hThread;
    threadId_ = info.dwThreadId;
    process_.Attach(info.hProcess);
    processId_ = info.dwProcessId;
    return 0;
}

int QORProcess::WaitExitCode(unsigned milliseconds, unsigned* exitCode) {
    int result = process_.Wait(milliseconds);
    if (result != QOR_WAIT_SIGNALLED)
        return result;
    // Asked only once the process is signalled; a running one would report STILL_ACTIVE as its
    // code.
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.GetHandle(), &code))
        return 1;
    if (exitCode)
        *exitCode = code;
    return 0;
}
