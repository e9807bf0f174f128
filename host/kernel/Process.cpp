/*
 * Starts a child with posix_spawn and presents it as a waitable process object. The command line
 * is split into argv, the program and environment are chosen, and after the spawn a detached
 * thread waits for the child and ends the object with its exit code. The object is reference
 * counted: the watching thread and the two handles given to the caller each hold one reference.
 */
#include "CommandLine.h"
#include "Errors.h"
#include "ExitableObject.h"
#include "Spawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace host {

namespace {

class ProcessObject final : public ExitableObject {};

DWORD ExitCodeFromStatus(int status) {
    if (WIFEXITED(status))
        return static_cast<DWORD>(WEXITSTATUS(status));
    // A child killed by a signal reports 128 plus its number, as shells do: SIGKILL, 9, gives 137.
    if (WIFSIGNALED(status))
        return 128u + static_cast<DWORD>(WTERMSIG(status));
    return 1;
}

// A relative program name is the caller's, not the child's new directory's.
std::string FromCallerDirectory(const std::string& path) {
    if (path.empty() || path[0] == '/')
        return path;
    std::string directory(4096, '\0');
    if (!getcwd(directory.data(), directory.size()))
        return path;
    // Cuts the zero filling after the path, which would otherwise stay inside the string.
    directory.resize(std::strlen(directory.c_str()));
    return directory + "/" + path;
}

// The "NAME=value" texts of a block ended by an empty text.
std::vector<char*> EnvironmentBlockEntries(char* block) {
    std::vector<char*> entries;
    // The entries point into the caller's block, which must stay unchanged until the spawn
    // returns. The null added after the loop ends the array as envp requires.
    for (char* entry = block; *entry; entry += std::strlen(entry) + 1)
        entries.push_back(entry);
    entries.push_back(nullptr);
    return entries;
}

struct Watch {
    ProcessObject* process;
    pid_t pid;
};

void* WatchMain(void* argument) {
    auto* watch = static_cast<Watch*>(argument);
    int status = 0;
    pid_t reaped;
    // A signal can interrupt the wait before the child has ended, so EINTR waits again. Any other
    // failure ends the object with exit code 1, so its waiters are not left asleep.
    do
        reaped = waitpid(watch->pid, &status, 0);
    while (reaped < 0 && errno == EINTR);
    watch->process->End(reaped == watch->pid ? ExitCodeFromStatus(status) : 1);
    watch->process->Release();
    delete watch;
    return nullptr;
}

// The status of a child is collected by a thread of its own, which ends the object.
bool WatchChild(ProcessObject* process, pid_t pid) {
    auto* watch = new Watch{process, pid};
    // The thread's reference is taken before the thread exists, because a short-lived child could
    // let it finish and release at once. If the thread cannot start, it is given back below.
    process->AddRef();
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, WatchMain, watch);
    pthread_attr_destroy(&attributes);
    if (error == 0)
        return true;
    process->Release();
    delete watch;
    return false;
}

} // namespace

} // namespace host

using namespace host;

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, void*, void*, BOOL inheritHandles,
                    DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory, STARTUPINFOA*,
                    PROCESS_INFORMATION* processInformation) {
    // Options that are not carried out are refused before anything is started.
    if (!processInformation || (creationFlags & (CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> arguments = SplitCommandLine(commandLine);
    const bool named = applicationName && *applicationName;
    if (!named && arguments.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string program = named ? applicationName : arguments.front();
    if (arguments.empty())
        arguments.push_back(program);
    // Only a bare name from the command line is looked up in PATH: "tool" is searched for, while
    // "bin/tool" or an explicit application name is resolved against the caller's directory.
    const bool searchPath = !named && program.find('/') == std::string::npos;
    if (!searchPath)
        program = FromCallerDirectory(program);

    // The pointers refer to the strings in arguments, so that vector must not change from here
    // until the spawn.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (environment)
        envp = EnvironmentBlockEntries(static_cast<char*>(environment));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (currentDirectory && *currentDirectory)
        posix_spawn_file_actions_addchdir_np(&actions, currentDirectory);
    // Closes every descriptor from 3 up in the child; standard input, output and error stay open.
    if (!inheritHandles)
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    host::InitFreshChildAttributes(&attributes);

    pid_t pid = 0;
    char** childEnvironment = environment ? envp.data() : environ;
    int error = searchPath ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(),
                                          childEnvironment)
                           : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(),
                                         childEnvironment);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The spawn calls return the error number itself, so errno is not consulted.
    if (error != 0) {
        SetLastError(ErrorFromErrno(error));
        return FALSE;
    }

    auto* process = new ProcessObject;
    if (!WatchChild(process, pid)) {
        // Nobody could collect its status: the child must not run on unwatched.
        kill(pid, SIGKILL);
        // Collects the killed child so that it does not remain as a zombie.
        waitpid(pid, nullptr, 0);
        process->Release();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // The creating reference goes to the first handle and this one to the second, so closing
    // either handle leaves the other valid.
    process->AddRef(); // the second handle, for the main thread
    processInformation->hProcess = RegisterObject(process);
    processInformation->hThread = RegisterObject(process);
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    // The main thread of a Linux process has the process's id.
    processInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    return GetExitCode(process, exitCode);
}
