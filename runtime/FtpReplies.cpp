/*
 * Splits FTP URLs into their parts, prepares text for the control connection and reads the numbers
 * out of the server's replies. The functions share no state: each works from its arguments alone
 * and answers by return value or through reference parameters. Parsing runs mostly over string
 * views of the caller's text, and a URL is split before its parts are percent-decoded. A null C
 * string is read as an empty one.
 */
#include "runtime/FtpReplies.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

std::string_view View(const EString& text) {
    return text.GetBuffer() ? std::string_view(text.GetBuffer(), text.GetLength())
                            : std::string_view();
}

EString FromView(std::string_view text) {
    return EString(text.data(), int(text.size()));
}

// The cast keeps bytes from 0x80 up, negative where char is signed, from counting as control
// characters.
bool IsBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == 0x7F;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexValue(char c) {
    static const char kDigits[] = "0123456789abcdef";
    // strchr also finds the terminating NUL, so without the test of c a NUL byte would get the
    // value 16.
    const char* at =
        c ? std::strchr(kDigits, std::tolower(static_cast<unsigned char>(c))) : nullptr;
    return at ? int(at - kDigits) : -1;
}

// "%XY" becomes its byte, once; a '%' not followed by two hexadecimal digits stays.
EString PercentDecode(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a "%4" at the very end is copied as it stands.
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

} // namespace

EString EscapeURL(const char* text) {
    static const char kKept[] = ";/?:@=&$-_.+!*'(),\"";
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char* p = text ? text : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // The ASCII test comes first because isalnum may accept high bytes in some locales. '%' is
        // not kept, so text that is already escaped is escaped again: "%20" becomes "%2520".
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
    // The explicit length 3 puts the NUL into the set; as a plain C string the set would end
    // before it.
    return View(text).find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// On a bad port the call fails with path, user, password and the default port already written, but
// host untouched.
QORRESULT ParseURL(const char* url, EString& host, unsigned& port, EString& path, EString& user,
                   EString& password) {
    std::string_view text = url ? url : "";
    if (text.size() >= 4 && strncasecmp(text.data(), "ftp:", 4) == 0)
        text.remove_prefix(4);
    if (text.substr(0, 2) == "//")
        text.remove_prefix(2);
    // The first slash ends the host part, so a slash in a user name or password has to come as
    // "%2F".
    const std::size_t slash = text.find('/');
    std::string_view hostPart = text.substr(0, slash);
    path = slash == std::string_view::npos ? EString("/") : PercentDecode(text.substr(slash));
    user = EString();
    password = EString();
    // The last '@' and the first ':' are the separators: "u:p@q@h" gives user "u", password "p@q"
    // and host "h". Decoding follows the split, so an encoded '@' or ':' cannot move them.
    const std::size_t at = hostPart.rfind('@');
    const std::size_t colon = hostPart.find(':');
    if (at != std::string_view::npos && at > 0 && colon < at) {
        user = PercentDecode(hostPart.substr(0, colon));
        password = PercentDecode(hostPart.substr(colon + 1, at - colon - 1));
        hostPart.remove_prefix(at + 1);
    }
    port = FTP_DEFAULT_PORT;
    const std::size_t portColon = hostPart.rfind(':');
    if (portColon != std::string_view::npos) {
        const std::string_view digits = hostPart.substr(portColon + 1);
        unsigned value = 0;
        // A bad character or a value past 65535 leads to 0x10000, which then sticks: "2x1" goes 2,
        // 65536, 65536. The bound also keeps the multiplication from overflowing.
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
        // The end of the text acts as a closing parenthesis, so a reply cut off right after its
        // sixth number still parses.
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
    // "(192,168,1,2,7,138)" gives the address 0xC0A80102 and the port 7 * 256 + 138 = 1930. Port 0
    // makes the call return false although both outputs are set.
    address = numbers[0] << 24 | numbers[1] << 16 | numbers[2] << 8 | numbers[3];
    port = numbers[4] * 256 + numbers[5];
    return port != 0;
}

unsigned ParseRetrieveSize(const char* reply) {
    const std::string_view text = reply ? reply : "";
    std::size_t i = text.find('(');
    if (i == std::string_view::npos)
        return FTP_UNKNOWN_SIZE;
    while (++i < text.size() && IsBlankOrControl(text[i])) {
    }
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i, ++digits) {
        size = size * 10 + unsigned(text[i] - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the number
        // is. The largest size returned is 4294967294, as the next value is the marker itself.
        if (size >= FTP_UNKNOWN_SIZE)
            return FTP_UNKNOWN_SIZE;
    }
    return digits ? unsigned(size) : FTP_UNKNOWN_SIZE;
}

bool IsLastReplyLine(const EString& first, const EString& line) {
    const std::string_view opening = View(first), text = View(line);
    const bool coded =
        opening.size() >= 4 && IsDigit(opening[0]) && IsDigit(opening[1]) && IsDigit(opening[2]);
    // "123-" opens a reply that ends with the line beginning "123 ".
    if (!coded || opening[3] != '-')
        return true;
    // Lines between the two may hold anything, even another code or "123-" again; only the same
    // three digits followed by a space end the reply.
    return text.size() >= 4 && text.substr(0, 3) == opening.substr(0, 3) && text[3] == ' ';
}

bool MakeCommandLine(const char* command, std::string& line) {
    line = command ? command : "";
    // A line ending the caller already added goes here too, so "NOOP" and "NOOP\r\n" give the same
    // line.
    while (!line.empty() && IsBlankOrControl(line.back()))
        line.pop_back();
    // A line break left inside would make the server read two commands.
    if (line.find_first_of("\r\n") != std::string::npos)
        return false;
    line += "\r\n";
    return true;
}
