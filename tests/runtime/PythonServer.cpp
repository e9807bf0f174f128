/*
 * Runs a Python script as a child process and learns its TCP port from a pipe on the child's
 * standard output. Both constructors go through Start, which blocks until the first output line
 * arrives or fails to, so a nonzero port is ready when construction ends. process_ holds a child
 * not yet reaped, which either Wait or the destructor collects.
 */
#include "PythonServer.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace kmwtest {
namespace {

// The port is printed after listen(), so a client that connects on seeing it is not refused; the
// flush matters because Python buffers output to a pipe.
const char* const kScript = R"(
import socket, sys
mode, argument = sys.argv[1], sys.argv[2]
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
server.settimeout(60)
print(server.getsockname()[1], flush=True)
peer, _ = server.accept()
peer.settimeout(60)
try:
    if mode == "echo":
        while True:
            data = peer.recv(65536)
            if not data:
                break
            peer.sendall(data)
    elif mode == "hold":
        peer.sendall(argument.encode())
        while peer.recv(65536):
            pass
    elif mode == "close":
        peer.sendall(argument.encode())
    elif mode == "flood":
        block = bytes(range(256)) * 256
        for _ in range(int(argument)):
            peer.sendall(block)
except OSError:
    pass
peer.close()
)";

} // namespace

PythonServer::PythonServer(const std::string& mode, const std::string& argument) {
    Start(kScript, {mode, argument});
}

PythonServer::PythonServer(Script script, const std::vector<std::string>& arguments) {
    Start(script.text, arguments);
}

void PythonServer::Start(const char* script, const std::vector<std::string>& arguments) {
    int output[2];
    if (pipe(output) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    std::vector<std::string> words = {"/usr/bin/python3", "-c", script};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `words`, which must stay unchanged until the spawn.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        process_ = child;
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, a child that died early would cause a timeout instead
    // of end of file.
    close(output[1]);
    std::string line;
    pollfd ready{output[0], POLLIN, 0};
    char c = 0;
    // The 20 seconds bound the wait for each byte, not for the line.
    while (process_ > 0 && c != '\n' && poll(&ready, 1, 20000) == 1 && read(output[0], &c, 1) == 1)
        line += c;
    close(output[0]);
    // "54321\n" gives 54321; an empty line gives 0.
    port_ = unsigned(std::strtoul(line.c_str(), nullptr, 10));
}

PythonServer::~PythonServer() {
    if (process_ > 0) {
        kill(process_, SIGTERM);
        waitpid(process_, nullptr, 0);
    }
}

int PythonServer::Wait() {
    int status = 0;
    const pid_t process = process_;
    // Cleared first, so the destructor cannot signal a reaped process id that the system may have
    // reused.
    process_ = -1;
    // Without the first test, waitpid(-1) would collect any child of the test process.
    if (process <= 0 || waitpid(process, &status, 0) != process || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace kmwtest
