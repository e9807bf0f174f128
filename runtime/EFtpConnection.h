// The control connection of an FTP download: connect, log in, binary mode, a passive data
// connection and the retrieval of one file.
#pragma once

#include "runtime/ESocket.h"
#include "runtime/FtpReplies.h"

class EFtpConnection : public ESocket {
public:
    static constexpr unsigned kDefaultPort = FTP_DEFAULT_PORT;
    static constexpr unsigned kUnknownSize = FTP_UNKNOWN_SIZE;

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
