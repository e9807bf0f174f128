// The control connection of an FTP download: connect, log in, binary mode, a passive data
// connection and the retrieval of one file. The readers of the server's replies are free
// functions, so that they can be tested and fuzzed on their own.
#pragma once

#include "runtime/ESocket.h"

#include <cstdint>

// "%XX" for every byte that is not a letter, a digit or one of ;/?:@=&$-_.+!*'(),".
EString EscapeURL(const char* text);

// The parts of "[ftp:][//][user:password@]host[:port][/path]": user, password and path
// percent-decoded, the path "/" when the URL has none, the port 21 unless given. 1 for a
// port that is not a number from 1 to 65535.
QORRESULT ParseURL(const char* url, EString& host, unsigned& port, EString& path, EString& user,
                   EString& password);

// Whether the text can go into a command: no carriage return, line feed or NUL.
bool IsCommandArgument(const EString& text);

// "227 ... (h1,h2,h3,h4,p1,p2)": the address (h1 the most significant byte) and the port;
// false unless there are exactly six numbers of 0 to 255.
bool ParsePassiveReply(const char* reply, std::uint32_t& address, unsigned& port);

// The size a RETR reply announces as "(n bytes)"; EFtpConnection::kUnknownSize without a
// parenthesis, without a digit, with a sign or past 32 bits.
unsigned ParseRetrieveSize(const char* reply);

class EFtpConnection : public ESocket {
public:
    static constexpr unsigned kDefaultPort = 21;
    static constexpr unsigned kUnknownSize = 0xFFFFFFFF;

    QOR_DECLARE_CLASS(EFtpConnection, ESocket)

    // Sends the command (trailing blanks and control characters dropped) and reads the
    // reply to its last line: 0, 4 when no reply came in time, 1 when the command holds a
    // line break or the reply is malformed.
    QORRESULT SendCommand(const char* command, EString& reply, unsigned ms);
    // One reply, read to its last line (the one that counts) within ms.
    QORRESULT ReadReply(EString& reply, unsigned ms);
    // Connects and reads the greeting, which must begin with 2.
    QORRESULT Connect(const char* host, unsigned port, unsigned ms);
    QORRESULT Login(const char* user, const char* password, unsigned ms);
    // Connect, Login (when a user is given), MODE S, TYPE I, OpenDataConnection.
    QORRESULT OpenSession(ESocket& data, const char* host, unsigned port, const char* user,
                          const char* password, unsigned ms);
    // PASV, then `data` connected to this connection's peer at the port the reply names.
    QORRESULT OpenDataConnection(ESocket& data, unsigned ms);
    // Opens a session for the URL and sends RETR of its path. Without `user` the URL's
    // user and password serve, and without those "anonymous" with `password`.
    QORRESULT Retrieve(ESocket& data, const char* url, const char* user, const char* password,
                       unsigned ms);

    // The size the RETR reply announced, kUnknownSize when it named none.
    unsigned GetFileSize() const { return fileSize_; }

private:
    unsigned fileSize_ = kUnknownSize;
};
