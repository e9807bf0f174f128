// WinINet's handle and scheme checks, which need no server (downloads are tested with the
// runtime's internet files).
#include "host/kernel.h"
#include "host/wininet.h"

#include <gtest/gtest.h>

TEST(Internet, HandlesOfTheWrongKindOrStaleAreRefused) {
    const HINTERNET session =
        InternetOpenA("MurlaneScript", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(session, nullptr);
    char buffer[16];
    // The count starts at 1, so the 0 expected after the refused read must have been written by
    // InternetReadFile itself.
    DWORD read = 1, length = sizeof buffer;
    EXPECT_FALSE(InternetReadFile(session, buffer, sizeof buffer, &read));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    EXPECT_EQ(read, 0u);
    EXPECT_FALSE(HttpQueryInfoA(session, HTTP_QUERY_STATUS_CODE, buffer, &length, nullptr));
    // This handle value was never returned by InternetOpenA. The call fails on the handle,
    // although the URL's scheme is one that may open.
    EXPECT_EQ(InternetOpenUrlA(reinterpret_cast<HINTERNET>(0x1234), "http://127.0.0.1/", nullptr, 0,
                               0, 0),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(InternetCloseHandle(session));
    EXPECT_FALSE(InternetCloseHandle(session));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Internet, OnlyHttpAndHttpsOpen) {
    const HINTERNET session =
        InternetOpenA("MurlaneScript", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    // The httpx entry shows that the scheme is compared whole and not as a prefix of http. A bare
    // path has no scheme at all and gets the same error as a foreign one.
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/",
                            "httpx://127.0.0.1/", "/etc/passwd", ""}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(InternetOpenUrlA(session, url, nullptr, 0, 0, 0), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    }
    InternetCloseHandle(session);
}
