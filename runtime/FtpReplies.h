// The readers of FTP URLs and of the server's replies, apart from the connection so that
// they can be tested and fuzzed on their own.
#pragma once

#include "runtime/EString.h"
#include "runtime/QORResult.h"

#include <cstdint>
#include <string>

constexpr unsigned FTP_DEFAULT_PORT = 21;
// A RETR reply that announces no size.
constexpr unsigned FTP_UNKNOWN_SIZE = 0xFFFFFFFF;

// "%XX" for every byte that is not a letter, a digit or one of ;/?:@=&$-_.+!*'(),".
EString EscapeURL(const char* text);

// The parts of "[ftp:][//][user:password@]host[:port][/path]": user, password and path
// percent-decoded, the path "/" when the URL has none, the port 21 unless given. 1 for a
// port that is not a number from 1 to 65535.
QORRESULT ParseURL(const char* url, EString& host, unsigned& port, EString& path, EString& user,
                   EString& password);

// Whether the text can go into a command: no carriage return, line feed or NUL.
bool IsCommandArgument(const EString& text);

// Whether `line` ends the reply that began with `first` (which may be the same line): a
// reply opened by "123-" runs to the line that begins "123 ".
bool IsLastReplyLine(const EString& first, const EString& line);

// "227 ... (h1,h2,h3,h4,p1,p2)": the address (h1 the most significant byte) and the port;
// false unless there are exactly six numbers of 0 to 255.
bool ParsePassiveReply(const char* reply, std::uint32_t& address, unsigned& port);

// The size a RETR reply announces as "(n bytes)"; FTP_UNKNOWN_SIZE without a
// parenthesis, without a digit, with a sign or past 32 bits.
unsigned ParseRetrieveSize(const char* reply);

// The command as it goes out: trailing blanks and control characters dropped, CR LF added;
// false when a line break remains inside it.
bool MakeCommandLine(const char* command, std::string& line);
