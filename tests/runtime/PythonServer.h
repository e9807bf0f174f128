// A small TCP server in Python on 127.0.0.1 and an ephemeral port, for socket tests. The
// built-in one serves one connection and ends; every wait in it is bounded.
#pragma once

#include <string>
#include <vector>

namespace kmwtest {

class PythonServer {
public:
    // mode: "echo" sends back all it gets until the peer ends; "hold" sends `argument` and
    // keeps the connection until the peer ends; "close" sends `argument` and closes;
    // "flood" sends `argument` blocks of 64 KB, then closes.
    explicit PythonServer(const std::string& mode, const std::string& argument = "");
    struct Script {
        const char* text;
    };
    // Runs a script of the test's own with these arguments; its first line of output must
    // be the port it listens on.
    PythonServer(Script script, const std::vector<std::string>& arguments);
    // Ends the server if it still runs.
    ~PythonServer();
    PythonServer(const PythonServer&) = delete;
    PythonServer& operator=(const PythonServer&) = delete;

    // 0 when the server did not start.
    unsigned Port() const { return port_; }
    // The server's exit code once it ends by itself, -1 otherwise.
    int Wait();

private:
    void Start(const char* script, const std::vector<std::string>& arguments);

    int process_ = -1;
    unsigned port_ = 0;
};

} // namespace kmwtest
