// 64 MB from a loopback sender in this process, received through ESocket (the socket window
// thread moving 1 KB at a time into the receive buffer) beside the same bytes received with
// blocking recv calls of the same size into the same kind of buffer. Real time: the work
// is spread over the sender, the poll thread, the window thread and the reader.
#include "host/winsock.h"
#include "runtime/ESocket.h"
#include "support/BenchMain.h"

#include <thread>
#include <vector>

namespace {

constexpr unsigned kBytes = 64u << 20;
constexpr unsigned kStep = 1024;
constexpr unsigned kTake = 1u << 20;

// A listener on 127.0.0.1 whose one connection gets kBytes from a thread of its own.
class Sender {
public:
    Sender() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof local;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length) != 0)
            return;
        port_ = ntohs(local.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~Sender() {
        if (thread_.joinable())
            thread_.join();
        closesocket(listener_);
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    unsigned Port() const { return port_; }

private:
    void Run() {
        const SOCKET peer = accept(listener_, nullptr, nullptr);
        std::vector<char> block(kTake, 'b');
        for (unsigned sent = 0; peer != INVALID_SOCKET && sent < kBytes;) {
            const int n = send(peer, block.data(), int(std::min(kTake, kBytes - sent)), 0);
            if (n <= 0)
                break;
            sent += unsigned(n);
        }
        closesocket(peer);
    }

    SOCKET listener_ = INVALID_SOCKET;
    unsigned port_ = 0;
    std::thread thread_;
};

void StartWinSock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(1, 1), &data) == 0 && ESocket::InitSocket() == QOR_SUCCESS;
    }();
    (void)started;
}

void ReceiveThroughESocket(benchmark::State& state) {
    StartWinSock();
    std::vector<unsigned char> taken(kTake);
    for (auto _ : state) {
        Sender sender;
        ESocket socket;
        if (socket.Create(0, SOCK_STREAM, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE,
                          "127.0.0.1") != QOR_SUCCESS ||
            socket.Connect("127.0.0.1", sender.Port()) == QOR_FAILURE ||
            socket.WaitConnect(10000, false) != QOR_WAIT_SIGNALLED) {
            state.SkipWithError("no connection");
            break;
        }
        unsigned total = 0;
        for (unsigned got = kTake; got == kTake; total += got)
            got = socket.ReceiveWithTimeout(taken.data(), kTake, 10000, false);
        if (total != kBytes)
            state.SkipWithError("bytes missing");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kBytes);
}

void ReceiveBlocking(benchmark::State& state) {
    StartWinSock();
    std::vector<unsigned char> taken(kTake);
    for (auto _ : state) {
        Sender sender;
        const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(std::uint16_t(sender.Port()));
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
            state.SkipWithError("no connection");
            closesocket(s);
            break;
        }
        EStreamBuffer buffer;
        unsigned total = 0;
        for (;;) {
            const int got = recv(s, reinterpret_cast<char*>(buffer.PutBuffer(kStep)), kStep, 0);
            if (got <= 0)
                break;
            buffer.Flush(unsigned(got));
            if (buffer.GetLength() >= kTake)
                total += buffer.Read(taken.data(), kTake);
        }
        total += buffer.Read(taken.data(), kTake);
        closesocket(s);
        if (total != kBytes)
            state.SkipWithError("bytes missing");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kBytes);
}

// Each 1 KB step is a notice through the window's queue; twice the anchor's time is what
// that costs on an idle machine, three times leaves room for a busy one.
const int kTarget = (benchsupport::SetTarget("socket/receive-64mb", "ESocket", 3.0, "<= 3.00"), 0);

BENCHMARK(ReceiveThroughESocket)
    ->Name("socket/receive-64mb/ESocket")
    ->UseRealTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReceiveBlocking)
    ->Name("socket/receive-64mb/anchor:blocking recv")
    ->UseRealTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
