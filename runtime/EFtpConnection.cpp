#include "runtime/EFtpConnection.h"

#include "runtime/MessageWait.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr int kAllEvents = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
// A multi-line reply longer than this is taken for a server that never ends it.
constexpr unsigned kMaxReplyLines = 1000;

std::string_view View(const EString& text) {
    return text.GetBuffer() ? std::string_view(text.GetBuffer(), text.GetLength())
                            : std::string_view();
}

EString FromView(std::string_view text) {
    return EString(text.data(), int(text.size()));
}

bool IsBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == 0x7F;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexValue(char c) {
    static const char kDigits[] = "0123456789abcdef";
    const char* at =
        c ? std::strchr(kDigits, std::tolower(static_cast<unsigned char>(c))) : nullptr;
    return at ? int(at - kDigits) : -1;
}

// "%XY" becomes its byte, once; a '%' not followed by two hexadecimal digits stays.
EString PercentDecode(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = i + 2 < text.size() && text[i] == '%' ? HexValue(text[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
        if (low >= 0) {
            decoded += char(high * 16 + low);
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return FromView(decoded);
}

bool StartsWith(const EString& reply, char code) {
    return reply.GetLength() > 0 && reply.GetBuffer()[0] == code;
}

// "1.2.3.4" of an address whose first byte is the most significant.
std::string Dotted(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 255,
                  (address >> 8) & 255, address & 255);
    return text;
}

} // namespace

EString EscapeURL(const char* text) {
    static const char kKept[] = ";/?:@=&$-_.+!*'(),\"";
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char* p = text ? text : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if ((c < 0x80 && std::isalnum(c)) || std::strchr(kKept, c)) {
            escaped += char(c);
        } else {
            escaped += '%';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 15];
        }
    }
    return FromView(escaped);
}

bool IsCommandArgument(const EString& text) {
    return View(text).find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

QORRESULT ParseURL(const char* url, EString& host, unsigned& port, EString& path, EString& user,
                   EString& password) {
    std::string_view text = url ? url : "";
    if (text.size() >= 4 && strncasecmp(text.data(), "ftp:", 4) == 0)
        text.remove_prefix(4);
    if (text.substr(0, 2) == "//")
        text.remove_prefix(2);
    const std::size_t slash = text.find('/');
    std::string_view hostPart = text.substr(0, slash);
    path = slash == std::string_view::npos ? EString("/") : PercentDecode(text.substr(slash));
    user = EString();
    password = EString();
    const std::size_t at = hostPart.rfind('@');
    const std::size_t colon = hostPart.find(':');
    if (at != std::string_view::npos && at > 0 && colon < at) {
        user = PercentDecode(hostPart.substr(0, colon));
        password = PercentDecode(hostPart.substr(colon + 1, at - colon - 1));
        hostPart.remove_prefix(at + 1);
    }
    port = EFtpConnection::kDefaultPort;
    const std::size_t portColon = hostPart.rfind(':');
    if (portColon != std::string_view::npos) {
        const std::string_view digits = hostPart.substr(portColon + 1);
        unsigned value = 0;
        for (const char c : digits)
            value = IsDigit(c) && value <= 65535 ? value * 10 + unsigned(c - '0') : 0x10000;
        if (digits.empty() || value == 0 || value > 65535)
            return QOR_FAILURE;
        port = value;
        hostPart = hostPart.substr(0, portColon);
    }
    host = FromView(hostPart);
    return QOR_SUCCESS;
}

bool ParsePassiveReply(const char* reply, std::uint32_t& address, unsigned& port) {
    const std::string_view text = reply ? reply : "";
    const std::size_t open = text.find('(');
    if (text.substr(0, 3) != "227" || open == std::string_view::npos)
        return false;
    unsigned numbers[6] = {}, count = 0, value = 0;
    bool digits = false;
    for (std::size_t i = open + 1; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ')';
        if (IsDigit(c)) {
            value = value * 10 + unsigned(c - '0');
            digits = true;
            if (value > 255)
                return false;
        } else if (c == ',' || c == ')') {
            if (!digits || count == 6)
                return false;
            numbers[count++] = value;
            value = 0;
            digits = false;
            if (c == ')')
                break;
        } else if (!IsBlankOrControl(c)) {
            return false;
        }
    }
    if (count != 6)
        return false;
    address = numbers[0] << 24 | numbers[1] << 16 | numbers[2] << 8 | numbers[3];
    port = numbers[4] * 256 + numbers[5];
    return port != 0;
}

unsigned ParseRetrieveSize(const char* reply) {
    const std::string_view text = reply ? reply : "";
    std::size_t i = text.find('(');
    if (i == std::string_view::npos)
        return EFtpConnection::kUnknownSize;
    while (++i < text.size() && IsBlankOrControl(text[i])) {
    }
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i, ++digits) {
        size = size * 10 + unsigned(text[i] - '0');
        if (size >= EFtpConnection::kUnknownSize)
            return EFtpConnection::kUnknownSize;
    }
    return digits ? unsigned(size) : EFtpConnection::kUnknownSize;
}

QORRESULT EFtpConnection::ReadReply(EString& reply, unsigned ms) {
    const DWORD start = GetTickCount();
    if (ReceiveLineWithTimeout(reply, ms, false) < 0)
        return QOR_TIMEOUT;
    const std::string first(View(reply));
    const bool coded =
        first.size() >= 4 && IsDigit(first[0]) && IsDigit(first[1]) && IsDigit(first[2]);
    if (!coded || first[3] != '-')
        return QOR_SUCCESS;
    // "123-" opens a reply that ends with the line beginning "123 ".
    for (unsigned lines = 0; lines < kMaxReplyLines; ++lines) {
        if (ReceiveLineWithTimeout(reply, TimeLeft(start, ms), false) < 0)
            return QOR_TIMEOUT;
        const std::string_view line = View(reply);
        if (line.size() >= 4 && line.substr(0, 3) == first.substr(0, 3) && line[3] == ' ')
            return QOR_SUCCESS;
    }
    return QOR_FAILURE;
}

QORRESULT EFtpConnection::SendCommand(const char* command, EString& reply, unsigned ms) {
    std::string line = command ? command : "";
    while (!line.empty() && IsBlankOrControl(line.back()))
        line.pop_back();
    if (line.find_first_of("\r\n") != std::string::npos)
        return QOR_FAILURE;
    line += "\r\n";
    if (Send(line.data(), unsigned(line.size())) != line.size())
        return QOR_FAILURE;
    return ReadReply(reply, ms);
}

QORRESULT EFtpConnection::Connect(const char* host, unsigned port, unsigned ms) {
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
    return data.WaitConnect(ms, false);
}

QORRESULT EFtpConnection::Retrieve(ESocket& data, const char* url, const char* user,
                                   const char* password, unsigned ms) {
    fileSize_ = kUnknownSize;
    EString host, path, urlUser, urlPassword;
    unsigned port = 0;
    if (ParseURL(url, host, port, path, urlUser, urlPassword) != QOR_SUCCESS ||
        host.GetLength() == 0)
        return QOR_FAILURE;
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
    if (!StartsWith(reply, '1') && !StartsWith(reply, '2'))
        return QOR_FAILURE;
    fileSize_ = ParseRetrieveSize(reply.GetBuffer());
    return QOR_SUCCESS;
}
