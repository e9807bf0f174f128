/*
 * Fetches a file over FTP by sending one command at a time on the control connection and reading
 * its whole reply before the next. Retrieve drives the sequence: it picks the credentials, has
 * OpenSession connect, log in, set the transfer type and open the data connection, then sends
 * RETR. The first digit of a reply decides whether to go on. On success the caller reads the
 * file's bytes from the data socket it passed in, while fileSize_ keeps the announced size.
 */
#include "runtime/EFtpConnection.h"

#include "runtime/MessageWait.h"

#include <cstdio>
#include <string>

namespace {

constexpr int kAllEvents = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
// A multi-line reply longer than this is taken for a server that never ends it.
constexpr unsigned kMaxReplyLines = 1000;

bool StartsWith(const EString& reply, char code) {
    return reply.GetLength() > 0 && reply.GetBuffer()[0] == code;
}

// "1.2.3.4" of an address whose first byte is the most significant.
std::string Dotted(std::uint32_t address) {
    // Room for the longest form, four groups of three digits with three points, and the closing
    // zero: 15 + 1.
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 255,
                  (address >> 8) & 255, address & 255);
    return text;
}

} // namespace

// The limit ms covers the reply as a whole: later lines get only what TimeLeft leaves of it. On
// success the caller's string holds the last line alone.
QORRESULT EFtpConnection::ReadReply(EString& reply, unsigned ms) {
    const DWORD start = GetTickCount();
    if (ReceiveLineWithTimeout(reply, ms, false) < 0)
        return QOR_TIMEOUT;
    // Each further line overwrites reply, yet the end of the reply is recognised by comparison
    // with its first line, so that one is copied.
    const EString first = reply;
    for (unsigned lines = 0; !IsLastReplyLine(first, reply); ++lines) {
        if (lines == kMaxReplyLines)
            return QOR_FAILURE;
        if (ReceiveLineWithTimeout(reply, TimeLeft(start, ms), false) < 0)
            return QOR_TIMEOUT;
    }
    return QOR_SUCCESS;
}

// Success means only that a complete reply arrived. Callers must look at its first digit to learn
// whether the server agreed.
QORRESULT EFtpConnection::SendCommand(const char* command, EString& reply, unsigned ms) {
    std::string line;
    if (!MakeCommandLine(command, line))
        return QOR_FAILURE;
    if (Send(line.data(), unsigned(line.size())) != line.size())
        return QOR_FAILURE;
    return ReadReply(reply, ms);
}

QORRESULT EFtpConnection::Connect(const char* host, unsigned port, unsigned ms) {
    // Only QOR_FAILURE ends the attempt here; any other result leaves the outcome to WaitConnect.
    // The limit ms applies to that wait and to the greeting separately.
    if (Create(0, SOCK_STREAM, kAllEvents) != QOR_SUCCESS ||
        ESocket::Connect(host, port) == QOR_FAILURE) {
        Close();
        return QOR_FAILURE;
    }
    if (const int waited = WaitConnect(ms, false); waited != QOR_WAIT_SIGNALLED) {
        Close();
        return waited;
    }
    EString greeting;
    if (ReadReply(greeting, ms) != QOR_SUCCESS || greeting.GetLength() < 3) {
        Close();
        return QOR_FAILURE;
    }
    return StartsWith(greeting, '2') ? QOR_SUCCESS : QOR_FAILURE;
}

QORRESULT EFtpConnection::Login(const char* user, const char* password, unsigned ms) {
    EString reply;
    const QORRESULT named =
        SendCommand((EString("USER ") + (user ? user : "")).GetBuffer(), reply, ms);
    if (named != QOR_SUCCESS)
        return named;
    // A 2 means the user is already accepted, a 3 that a password is wanted. PASS is sent in both
    // cases, and after it only a 2 will do.
    if (!StartsWith(reply, '2') && !StartsWith(reply, '3'))
        return QOR_FAILURE;
    const QORRESULT passed =
        SendCommand((EString("PASS ") + (password ? password : "")).GetBuffer(), reply, ms);
    if (passed != QOR_SUCCESS)
        return passed;
    return StartsWith(reply, '2') ? QOR_SUCCESS : QOR_FAILURE;
}

QORRESULT EFtpConnection::OpenSession(ESocket& data, const char* host, unsigned port,
                                      const char* user, const char* password, unsigned ms) {
    QORRESULT result = Connect(host, port, ms);
    if (result == QOR_SUCCESS && user)
        result = Login(user, password, ms);
    EString reply;
    // Stream is the protocol's default mode, so just the arrival of a reply is required here, not
    // its code.
    if (result == QOR_SUCCESS)
        result = SendCommand("MODE S", reply, ms);
    // Text mode would change the bytes of a binary file: a refusal ends the download.
    if (result == QOR_SUCCESS)
        result = SendCommand("TYPE I", reply, ms);
    if (result == QOR_SUCCESS && !StartsWith(reply, '2'))
        result = QOR_FAILURE;
    return result == QOR_SUCCESS ? OpenDataConnection(data, ms) : result;
}

QORRESULT EFtpConnection::OpenDataConnection(ESocket& data, unsigned ms) {
    EString reply;
    std::uint32_t named = 0;
    unsigned port = 0;
    // PASV has to come first: its reply names the port on which the server waits for the data
    // connection.
    if (SendCommand("PASV", reply, ms) != QOR_SUCCESS ||
        !ParsePassiveReply(reply.GetBuffer(), named, port))
        return QOR_FAILURE;
    // The reply's address is ignored: a server must not send the data connection to
    // another host, nor a host behind a translating router to its inner address.
    sockaddr_in peer{};
    int length = sizeof peer;
    if (getpeername(GetSocket(), reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        data.Create(0, SOCK_STREAM, kAllEvents) != QOR_SUCCESS ||
        data.Connect(Dotted(ntohl(peer.sin_addr.s_addr)).c_str(), port) == QOR_FAILURE)
        return QOR_FAILURE;
    // Callers compare this with QOR_SUCCESS, so QOR_WAIT_SIGNALLED must share its value.
    return data.WaitConnect(ms, false);
}

QORRESULT EFtpConnection::Retrieve(ESocket& data, const char* url, const char* user,
                                   const char* password, unsigned ms) {
    // Reset before anything can fail, so that a failed call does not leave the size of an earlier
    // file.
    fileSize_ = kUnknownSize;
    EString host, path, urlUser, urlPassword;
    unsigned port = 0;
    if (ParseURL(url, host, port, path, urlUser, urlPassword) != QOR_SUCCESS ||
        host.GetLength() == 0)
        return QOR_FAILURE;
    // User and password are taken as a pair: a user in the URL brings the URL's password even when
    // the caller gave one, and a caller's user shuts out both parts of the URL.
    const bool fromUrl = !user && urlUser.GetLength() > 0;
    const EString name = user ? EString(user) : fromUrl ? urlUser : EString("anonymous");
    const EString secret = fromUrl ? urlPassword : EString(password ? password : "");
    // Nothing from the URL or the caller may end a command early and start another.
    if (!IsCommandArgument(name) || !IsCommandArgument(secret) || !IsCommandArgument(path))
        return QOR_FAILURE;
    QORRESULT result = OpenSession(data, host.GetBuffer(), port, name.GetBuffer(),
                                   secret.GetLength() ? secret.GetBuffer() : nullptr, ms);
    if (result != QOR_SUCCESS)
        return result;
    EString reply;
    result = SendCommand((EString("RETR ") + path.GetBuffer()).GetBuffer(), reply, ms);
    if (result != QOR_SUCCESS)
        return result;
    // A 1 announces that the transfer is starting. The closing reply that follows it is not read
    // here and stays waiting on the control connection.
    if (!StartsWith(reply, '1') && !StartsWith(reply, '2'))
        return QOR_FAILURE;
    fileSize_ = ParseRetrieveSize(reply.GetBuffer());
    return QOR_SUCCESS;
}
