// Sockets against small Python servers on 127.0.0.1.
#include "host/user.h"
#include "runtime/ESocket.h"
#include "support/TestSupport.h"

#include "PythonServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kEvents = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;

class Socket : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The test that closes the library has to call
    // InitSocket again for itself.
    static void SetUpTestSuite() { ASSERT_EQ(ESocket::InitSocket(), QOR_SUCCESS); }

    // Connects `socket` to the server; false when that fails.
    static bool Open(ESocket& socket, const kmwtest::PythonServer& server) {
        if (server.Port() == 0 ||
            socket.Create(0, SOCK_STREAM, kEvents, "127.0.0.1") != QOR_SUCCESS)
            return false;
        // Connect does not wait for the outcome: QOR_TIMEOUT means that the attempt is still under
        // way. Both results count as started, and WaitConnect then decides within 10 s.
        const QORRESULT started = socket.Connect("127.0.0.1", server.Port());
        return (started == QOR_SUCCESS || started == QOR_TIMEOUT) &&
               socket.WaitConnect(10000, false) == QOR_WAIT_SIGNALLED;
    }

    // Waits until the receive buffer holds `bytes`; false after 10 s.
    static bool WaitForBuffered(ESocket& socket, unsigned bytes) {
        // At most 1000 rounds of 10 ms. The length is read once more after the loop, so bytes that
        // arrive during the last sleep still count.
        for (int i = 0; i < 1000 && socket.GetReceivedLength() < bytes; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return socket.GetReceivedLength() >= bytes;
    }
};

std::string Text(const EString& text) {
    return std::string(text.GetBuffer() ? text.GetBuffer() : "", text.GetLength());
}

// Each step multiplies before it adds, so order matters as well as content: the bytes 1, 2 give 1
// * 131 + 2 = 133, while 2, 1 give 263. Overflow wraps, which is defined for unsigned types.
unsigned long long Checksum(const std::vector<unsigned char>& bytes) {
    return std::accumulate(bytes.begin(), bytes.end(), 0ull,
                           [](unsigned long long sum, unsigned char b) { return sum * 131 + b; });
}

} // namespace

TEST_F(Socket, FourMegabytesComeBackFromAnEchoServer) {
    kmwtest::PythonServer server("echo");
    ESocket socket;
    ASSERT_TRUE(Open(socket, server));
    EXPECT_EQ(socket.Send("0123456789", 10), 10u);
    EXPECT_EQ(socket.WaitSend(5000, false), QOR_WAIT_SIGNALLED);
    char ten[10];
    EXPECT_EQ(socket.ReceiveWithTimeout(ten, 10, 5000, false), 10u);
    EXPECT_EQ(std::string(ten, 10), "0123456789");

    const auto sent = kmwtest::RandomBytes(4 << 20, 27);
    // Send takes all 4,194,304 bytes in one call, whatever the connection can carry at that
    // moment. The rest has to go out while this thread is already waiting for the echo.
    EXPECT_EQ(socket.Send(sent.data(), unsigned(sent.size())), sent.size());
    std::vector<unsigned char> received(sent.size());
    EXPECT_EQ(socket.ReceiveWithTimeout(received.data(), unsigned(received.size()), 60000, true),
              received.size());
    // A mismatch here prints two numbers. The exact comparison that follows is a plain boolean, so
    // it prints none of the four megabytes.
    EXPECT_EQ(Checksum(received), Checksum(sent));
    EXPECT_TRUE(received == sent);
    // A timeout of 0 only asks for the state: the whole echo has arrived, so nothing can be left
    // to send.
    EXPECT_EQ(socket.WaitSend(0, false), QOR_WAIT_SIGNALLED);
    socket.Close();
    EXPECT_EQ(socket.WaitReceive(0, false), ESOCKET_WAIT_CLOSED);
    EXPECT_EQ(server.Wait(), 0);
}

TEST_F(Socket, LinesWaitForTheirLineFeed) {
    kmwtest::PythonServer server("hold", "abc");
    ESocket socket;
    ASSERT_TRUE(Open(socket, server));
    ASSERT_TRUE(WaitForBuffered(socket, 3));
    // The starting text shows that a failed ReceiveLine leaves its argument alone.
    EString line("untouched");
    EXPECT_EQ(socket.ReceiveLine(line), -1);
    EXPECT_EQ(socket.GetReceivedLength(), 3u) << "nothing taken";
    EXPECT_EQ(Text(line), "untouched");
    // Both ways of waiting must last the full timeout when data are there but no line feed is.
    for (bool pump : {false, true}) {
        const auto start = Clock::now();
        EXPECT_EQ(socket.ReceiveLineWithTimeout(line, 500, pump), -1);
        const auto waited = Clock::now() - start;
        // Ten milliseconds of slack below the 500 asked for allow for timer rounding; the upper
        // bound leaves room for a busy machine.
        EXPECT_GE(waited, std::chrono::milliseconds(490)) << pump;
        EXPECT_LT(waited, std::chrono::milliseconds(2000)) << pump;
    }
    EXPECT_EQ(socket.WaitReceive(0, false), QOR_WAIT_SIGNALLED) << "the peer stays";
    char bytes[3];
    EXPECT_EQ(socket.Receive(bytes, 3), 3u);
    // With the buffer emptied and the peer still connected the wait runs out, which is a different
    // answer from closed.
    EXPECT_EQ(socket.WaitReceive(50, false), QOR_WAIT_TIMEOUT);
}

TEST_F(Socket, DataOutlastTheirPeerAndThenTheWaitSaysClosed) {
    // Eight bytes: a line of five with its CR LF, then three that no line feed follows.
    kmwtest::PythonServer server("close", "one\r\ntwo");
    ESocket socket;
    ASSERT_TRUE(Open(socket, server));
    ASSERT_EQ(server.Wait(), 0);
    ASSERT_TRUE(WaitForBuffered(socket, 8));
    // The peer's end has been seen (the close notice comes after the data).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Buffered data win over the close: the wait reports closed only once the buffer is empty.
    EXPECT_EQ(socket.WaitReceive(0, false), QOR_WAIT_SIGNALLED);
    EString line;
    // The count and the text both include the CR LF.
    EXPECT_EQ(socket.ReceiveLine(line), 5);
    EXPECT_EQ(Text(line), "one\r\n");
    EXPECT_EQ(socket.WaitReceive(1000, false), QOR_WAIT_SIGNALLED);
    EXPECT_EQ(socket.ReceiveLineWithTimeout(line, 1000, false), -1) << "no line feed ever";
    char rest[8];
    // Asking for more than will ever come returns the three bytes there are, not a failure.
    EXPECT_EQ(socket.ReceiveWithTimeout(rest, 8, 1000, false), 3u);
    EXPECT_EQ(std::string(rest, 3), "two");
    EXPECT_EQ(socket.WaitReceive(1000, false), ESOCKET_WAIT_CLOSED);

    // Sending to a peer that is gone ends each flush with the data kept.
    socket.Send("x", 1);
    // The first send to a peer that has gone can still succeed locally, as the refusal comes back
    // only afterwards. The pause lets it arrive, so "yz" is sure to stay; "x" may or may not have
    // left, hence at least 2 and not exactly 3.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    socket.Send("yz", 2);
    EXPECT_GE(socket.GetSendLength(), 2u);
    EXPECT_EQ(socket.WaitSend(100, false), ESOCKET_WAIT_CLOSED);
}

TEST_F(Socket, ARefusedConnectionEndsAsClosed) {
    // Learns a port number from a server that really used it. Leaving the block destroys the
    // server, so the connection below meets a port where it no longer listens.
    unsigned port = 0;
    {
        kmwtest::PythonServer gone("close");
        ESocket first;
        ASSERT_TRUE(Open(first, gone));
        port = gone.Port();
    }
    ESocket socket;
    ASSERT_EQ(socket.Create(0, SOCK_STREAM, kEvents, "127.0.0.1"), QOR_SUCCESS);
    const QORRESULT started = socket.Connect("127.0.0.1", port);
    // A refusal may be known at once or only later, so both courses are accepted; neither may end
    // as connected.
    if (started == QOR_TIMEOUT)
        EXPECT_EQ(socket.WaitConnect(5000, false), ESOCKET_WAIT_CLOSED);
    else
        EXPECT_EQ(started, QOR_FAILURE);
    EXPECT_EQ(socket.Connect("", 1), QOR_FAILURE) << "neither dotted nor a name";
    ESocket unbound;
    EXPECT_EQ(unbound.Connect("127.0.0.1", port), QOR_FAILURE) << "no socket";
    // 300 does not fit one part of a dotted address, which stops at 255.
    EXPECT_EQ(unbound.Create(0, SOCK_STREAM, kEvents, "300.1.2.3"), QOR_FAILURE);
    // Notices for sockets nobody has are ignored.
    PostMessageA(ESocket::GetSocketWindow(), WM_USER, 12345, WSAMAKESELECTREPLY(FD_READ, 0));
    SendMessageA(ESocket::GetSocketWindow(), WM_NULL, 0, 0);
}

TEST_F(Socket, AReaderThatTakesNothingKeepsTheBufferAtItsLimitWithoutSpinning) {
    // The server sends blocks of 65536 bytes, 26,214,400 in all, which the total at the end
    // checks.
    constexpr unsigned kBlocks = 400;
    kmwtest::PythonServer server("flood", std::to_string(kBlocks));
    ESocket socket;
    ASSERT_TRUE(Open(socket, server));
    ASSERT_TRUE(WaitForBuffered(socket, ESocket::kDefaultReceiveLimit));
    // std::clock adds up the processor time of all threads in the process, so a socket thread that
    // kept retrying on the full buffer would show here although this thread sleeps.
    const std::clock_t before = std::clock();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double busy = double(std::clock() - before) / CLOCKS_PER_SEC;
    EXPECT_LT(busy, 0.2) << "seconds of processor time while nobody reads";
    // Exactly the limit: the buffer neither grows past it nor loses data while it is full.
    EXPECT_EQ(socket.GetReceivedLength(), ESocket::kDefaultReceiveLimit);

    // Taking from the full buffer starts the flow again, through to the peer's end.
    std::vector<unsigned char> block(100000);
    unsigned long long total = 0;
    bool ordered = true;
    for (;;) {
        const unsigned got =
            socket.ReceiveWithTimeout(block.data(), unsigned(block.size()), 10000, false);
        // The byte at stream offset n must be n modulo 256, so a lost, doubled or swapped stretch
        // shows up. At offset 100000, for example, 160 is expected.
        for (unsigned i = 0; i < got; ++i)
            ordered = ordered && block[i] == static_cast<unsigned char>(total + i);
        total += got;
        // A short read ends the loop. After 262 full blocks of 100000 bytes the last one brings
        // 14,400.
        if (got < block.size())
            break;
    }
    EXPECT_TRUE(ordered);
    EXPECT_EQ(total, kBlocks * 65536ull);
    EXPECT_EQ(socket.WaitReceive(0, false), ESOCKET_WAIT_CLOSED);
}

// The socket window thread lives on when the library closes and frees its heap.
TEST_F(Socket, WorksAgainAfterTheLibraryClosedAndFreedItsHeap) {
    {
        // The block destroys socket and server before CloseLibrary runs, so neither outlives the
        // heap that is freed there.
        kmwtest::PythonServer server("echo");
        ESocket socket;
        ASSERT_TRUE(Open(socket, server));
    }
    kmwtest::CloseLibrary();
    ASSERT_EQ(ESocket::InitSocket(), QOR_SUCCESS);
    kmwtest::PythonServer server("echo");
    ESocket socket;
    ASSERT_TRUE(Open(socket, server));
    EXPECT_EQ(socket.Send("abc", 3), 3u);
    char three[3];
    EXPECT_EQ(socket.ReceiveWithTimeout(three, 3, 5000, false), 3u);
    EXPECT_EQ(std::string(three, 3), "abc");
    socket.Close();
    EXPECT_EQ(server.Wait(), 0);
}
