// WinINet in Windows form, on libcurl: synchronous downloads over http and https only.
// Redirects are followed (at most 10), never from https to http; certificates and host
// names are always verified against the system's CA store, whatever the flags say.
// Connecting is limited to 30 s, and a transfer that receives nothing for 60 s, or less
// than 64 bytes a second over that time, fails.
#pragma once

#include "host/types.h"

using HINTERNET = void*;

constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;

// Flags of InternetOpenUrlA. Those that would skip a certificate check are accepted and
// have no effect.
constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;
constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;
constexpr DWORD INTERNET_FLAG_PRAGMA_NOCACHE = 0x00000100;
constexpr DWORD INTERNET_FLAG_EXISTING_CONNECT = 0x20000000;
constexpr DWORD INTERNET_FLAG_TRANSFER_BINARY = 0x00000002;
constexpr DWORD INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000;
constexpr DWORD INTERNET_FLAG_IGNORE_CERT_CN_INVALID = 0x00001000;
constexpr DWORD INTERNET_FLAG_IGNORE_CERT_DATE_INVALID = 0x00002000;

// Levels of HttpQueryInfoA; HTTP_QUERY_FLAG_NUMBER asks for a DWORD.
constexpr DWORD HTTP_QUERY_CONTENT_TYPE = 1;
constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
constexpr DWORD HTTP_QUERY_LAST_MODIFIED = 11;
constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
constexpr DWORD HTTP_QUERY_STATUS_TEXT = 20;
constexpr DWORD HTTP_QUERY_RAW_HEADERS_CRLF = 22;
constexpr DWORD HTTP_QUERY_LOCATION = 33;
// The header named by the caller's buffer.
constexpr DWORD HTTP_QUERY_CUSTOM = 65535;
constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;

constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr DWORD ERROR_INTERNET_INVALID_CA = 12045;
constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;
constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;
constexpr DWORD ERROR_INTERNET_SECURE_FAILURE = 12175;

HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy,
                        const char* proxyBypass, DWORD flags);
// Returns once the final response's headers are in. headersLength (DWORD)-1: the headers
// text ends at its NUL. The headers are lines separated by CR LF.
HINTERNET InternetOpenUrlA(HINTERNET session, const char* url, const char* headers,
                           DWORD headersLength, DWORD flags, DWORD_PTR context);
// Gives what has arrived, up to toRead bytes, waiting only while nothing has; TRUE with 0
// bytes at the body's end. FALSE on a transfer error, a body cut short, a transfer too
// slow or stopped, or 60 s without data.
BOOL InternetReadFile(HINTERNET file, void* buffer, DWORD toRead, DWORD* read);
// Text levels write a NUL-terminated text and its length without the NUL (or, when the
// buffer is short, the size it needs and ERROR_INSUFFICIENT_BUFFER); index, when given,
// picks the header's nth occurrence and is advanced.
BOOL HttpQueryInfoA(HINTERNET file, DWORD infoLevel, void* buffer, DWORD* length, DWORD* index);
// Closing a request also stops a read of it under way on another thread.
BOOL InternetCloseHandle(HINTERNET handle);

// Stops the request's transfer from any thread: a read under way returns at once with
// what had arrived, and the reads after it give the rest of that, then fail with
// ERROR_INTERNET_OPERATION_CANCELLED.
BOOL HostStopInternetTransfer(HINTERNET file);
// The body's length as the transfer counts it: FALSE (ERROR_HTTP_HEADER_NOT_FOUND) when
// the reply announced none or a transfer coding overrides its Content-Length.
BOOL HostQueryInternetBodyLength(HINTERNET file, ULONGLONG* length);

// Test hooks: a PEM file of certificates trusted beside the system's (null: none), and the
// connect and idle limits in milliseconds (0: the defaults).
void HostSetInternetExtraCaFile(const char* path);
void HostSetInternetTimeouts(DWORD connectMs, DWORD idleMs);
