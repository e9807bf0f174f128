// WinSock on POSIX sockets, in process on 127.0.0.1: blocking servers, and a window of the
// test thread that records the notices of an asynchronous client.
#include "host/user.h"
#include "host/winsock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

// Exercises the WinSock calls over real loopback connections, with a hidden popup window
// collecting the asynchronous notices. The fixture starts the library, creates the window and
// opens a blocking listener on a port the system picks; Connect then pairs an asynchronous client
// with the accepted server end. WSAAsyncSelect turns socket events into kNotice messages, which
// RecordNotice appends to g_notices when the test thread dispatches them. The list grows only
// while that thread handles messages, so a count means something only after WaitFor or Settle has
// pumped.
constexpr UINT kNotice = WM_USER + 7;
constexpr long kAll = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;

struct Notice {
    SOCKET socket;
    unsigned event;
    unsigned error;
};
std::vector<Notice> g_notices;

LRESULT RecordNotice(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != kNotice)
        return DefWindowProcA(window, message, wParam, lParam);
    // wParam is the socket; the low word of lParam is the event and its high word the error.
    g_notices.push_back({SOCKET(wParam), WSAGETSELECTEVENT(lParam), WSAGETSELECTERROR(lParam)});
    return 0;
}

class WinSock : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
        EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &RecordNotice;
        windowClass.lpszClassName = "WinSockTestWindow";
        // The class is not unregistered in TearDown, so a later test in the same process finds it
        // present and this call fails. The result is ignored; the check on the window below is
        // what counts.
        RegisterClassA(&windowClass);
        window_ = CreateWindowExA(0, "WinSockTestWindow", "", WS_POPUP, 0, 0, 10, 10, nullptr,
                                  nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        // The list is global and outlives the fixture, so notices of an earlier test must go.
        g_notices.clear();
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero here, so bind picks a free one; getsockname below reads it into
        // address_ for Connect.
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        ASSERT_EQ(listen(listener_, SOMAXCONN), 0);
        int length = sizeof address_;
        ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &length), 0);
        EXPECT_EQ(address_.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    }
    void TearDown() override {
        closesocket(listener_);
        DestroyWindow(window_);
        WSACleanup();
    }

    // An asynchronous client connected to the listener, and the server's end of it.
    void Connect(SOCKET& client, SOCKET& peer) {
        client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_NE(client, INVALID_SOCKET);
        // Selecting events also makes the socket non-blocking, so the connect below returns at
        // once and its outcome arrives as FD_CONNECT.
        ASSERT_EQ(WSAAsyncSelect(client, window_, kNotice, kAll), 0);
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address_), sizeof address_),
                  SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        // The listener was left blocking, so this waits for the connection without any pumping.
        peer = accept(listener_, nullptr, nullptr);
        ASSERT_NE(peer, INVALID_SOCKET);
        // FD_WRITE comes after FD_CONNECT, so both are in the list now. The checks on front() need
        // an empty list on entry: call Connect before anything else brings notices.
        ASSERT_TRUE(WaitFor(FD_WRITE, 1));
        EXPECT_EQ(Count(FD_CONNECT), 1u);
        EXPECT_EQ(g_notices.front().event, unsigned(FD_CONNECT));
        EXPECT_EQ(g_notices.front().error, 0u);
        EXPECT_EQ(g_notices.front().socket, client);
    }

    // Counts since the list was last cleared, so tests wait for running totals, not for new
    // notices.
    static unsigned Count(long event) {
        unsigned n = 0;
        for (const Notice& notice : g_notices)
            n += notice.event == unsigned(event);
        return n;
    }
    // Pumps until `count` notices of the kind have come; false after 5 s.
    static bool WaitFor(long event, unsigned count) {
        return kmwtest::PumpMessages(5000, [&] { return Count(event) >= count; });
    }
    // Pumps a while so that notices that should not come have their chance.
    static void Settle() { kmwtest::PumpMessages(150); }

    HWND window_ = nullptr;
    SOCKET listener_ = INVALID_SOCKET;
    sockaddr_in address_{};
};

} // namespace

TEST_F(WinSock, ReadNoticesComeOncePerReceiveAndCloseOnceTheDataAreTaken) {
    SOCKET client, peer;
    ASSERT_NO_FATAL_FAILURE(Connect(client, peer));
    std::vector<char> data(3000, 'x');
    ASSERT_EQ(send(peer, data.data(), 3000, 0), 3000);
    ASSERT_TRUE(WaitFor(FD_READ, 1));
    Settle();
    EXPECT_EQ(Count(FD_READ), 1u) << "none again before a receive";
    char buffer[4096];
    // 3000 bytes read by 1000 leave 2000, then 1000, then none: the first two reads bring notices
    // 2 and 3, the last brings nothing.
    for (unsigned reads = 1; reads <= 3; ++reads) {
        EXPECT_EQ(recv(client, buffer, 1000, 0), 1000);
        if (reads < 3) {
            EXPECT_TRUE(WaitFor(FD_READ, reads + 1)) << "data remain";
        }
    }
    Settle();
    EXPECT_EQ(Count(FD_READ), 3u) << "nothing left";

    // The peer ends with data unread: the close notice waits for them.
    ASSERT_EQ(send(peer, "0123456789", 10, 0), 10);
    ASSERT_EQ(closesocket(peer), 0);
    ASSERT_TRUE(WaitFor(FD_READ, 4));
    Settle();
    EXPECT_EQ(Count(FD_CLOSE), 0u);
    // Peeking takes nothing from the queue, so the next receive still gets all ten bytes.
    EXPECT_EQ(recv(client, buffer, 2, MSG_PEEK), 2);
    EXPECT_EQ(recv(client, buffer, sizeof buffer, 0), 10);
    ASSERT_TRUE(WaitFor(FD_CLOSE, 1));
    EXPECT_EQ(g_notices.back().error, 0u);
    // After the close, a receive reports the end of the stream as 0, not as an error.
    EXPECT_EQ(recv(client, buffer, sizeof buffer, 0), 0);
    Settle();
    EXPECT_EQ(Count(FD_CLOSE), 1u);
    EXPECT_EQ(closesocket(client), 0);
}

TEST_F(WinSock, WriteNoticesComeAgainOnceABlockedSendHasRoom) {
    SOCKET client, peer;
    ASSERT_NO_FATAL_FAILURE(Connect(client, peer));
    std::vector<char> block(65536, 'w');
    long long sent = 0;
    // The peer reads nothing meanwhile, so the buffers fill up and send fails. The limit ends the
    // loop if that never happens.
    for (int i = 0; i < 10000; ++i) {
        const int n = send(client, block.data(), int(block.size()), 0);
        if (n == SOCKET_ERROR)
            break;
        // A send may accept part of a block, so the sum, not the number of rounds, says how much
        // the peer has to take.
        sent += n;
    }
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    Settle();
    EXPECT_EQ(Count(FD_WRITE), 1u) << "only the one at connection";
    // The peer's end is blocking and the client stays open: reading beyond the total would wait
    // for ever.
    for (long long taken = 0; taken < sent;) {
        const int n = recv(peer, block.data(), int(block.size()), 0);
        ASSERT_GT(n, 0);
        taken += n;
    }
    EXPECT_TRUE(WaitFor(FD_WRITE, 2));
    Settle();
    EXPECT_EQ(Count(FD_WRITE), 2u);
    closesocket(client);
    closesocket(peer);
}

TEST_F(WinSock, ARefusedConnectionIsTheConnectNoticesError) {
    // Binding and closing a socket yields a port with no listener, so the connect below is
    // refused.
    SOCKET spare = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = inet_addr("127.0.0.1");
    ASSERT_EQ(bind(spare, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    int length = sizeof local;
    ASSERT_EQ(getsockname(spare, reinterpret_cast<sockaddr*>(&local), &length), 0);
    closesocket(spare);
    SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(WSAAsyncSelect(client, window_, kNotice, kAll), 0);
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&local), sizeof local), SOCKET_ERROR);
    ASSERT_TRUE(WaitFor(FD_CONNECT, 1));
    EXPECT_EQ(g_notices.back().error, unsigned(WSAECONNREFUSED));
    Settle();
    EXPECT_EQ(g_notices.size(), 1u) << "no write or close notice after a refusal";
    closesocket(client);
}

TEST_F(WinSock, SocketValuesNeverRepeatAndClosingEndsABlockingCall) {
    std::set<SOCKET> seen;
    for (int i = 0; i < 200; ++i) {
        // Sockets are open one at a time, the case in which POSIX hands out the same descriptor
        // again.
        const SOCKET s = socket(AF_INET, i % 2 ? SOCK_DGRAM : SOCK_STREAM, 0);
        ASSERT_NE(s, INVALID_SOCKET);
        EXPECT_TRUE(seen.insert(s).second) << "a value given twice";
        ASSERT_EQ(closesocket(s), 0);
        EXPECT_EQ(closesocket(s), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    }
    SOCKET accepted = 0;
    std::thread waiter([&] { accepted = accept(listener_, nullptr, nullptr); });
    // Gives the waiter time to enter accept before the listener is closed under it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    closesocket(listener_);
    waiter.join();
    EXPECT_EQ(accepted, INVALID_SOCKET);
    // Keeps TearDown from closing the old value again.
    listener_ = INVALID_SOCKET;
}

TEST_F(WinSock, AddressesAndRefusals) {
    // The last part fills the bytes that remain: in "1.2.3" the 3 takes the low 16 bits, giving
    // 0x01020003. A leading 0 means octal, so 017 is 15, and 0x means hexadecimal.
    struct Case {
        const char* text;
        std::uint32_t address; // host order
    } cases[] = {
        {"127.0.0.1", 0x7F000001},  {"10.1.2.3", 0x0A010203},   {"0x7f.1", 0x7F000001},
        {"1.2.3", 0x01020003},      {"017.0.0.1", 0x0F000001},  {"", INADDR_NONE},
        {"1.2.3.4.5", INADDR_NONE}, {"256.1.1.1", INADDR_NONE}, {"a.b.c.d", INADDR_NONE},
        {nullptr, INADDR_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "null");
        EXPECT_EQ(ntohl(inet_addr(c.text)), c.address);
    }
    // The swapped values hold on a little-endian host.
    EXPECT_EQ(htons(0x1234), 0x3412);
    EXPECT_EQ(htonl(0x12345678), 0x78563412u);

    const hostent* local = gethostbyname("localhost");
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->h_addrtype, AF_INET);
    ASSERT_NE(local->h_addr_list[0], nullptr);
    EXPECT_EQ(reinterpret_cast<const in_addr*>(local->h_addr_list[0])->s_addr,
              htonl(INADDR_LOOPBACK));
    EXPECT_EQ(gethostbyname(""), nullptr);

    WSADATA data;
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &data), WSAVERNOTSUPPORTED);
    EXPECT_EQ(socket(23, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
    char byte;
    EXPECT_EQ(recv(0x12345, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(WSAAsyncSelect(listener_, reinterpret_cast<HWND>(0x999999), kNotice, FD_ACCEPT),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}
