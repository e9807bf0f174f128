// Splitting a Windows command line into its arguments.
#pragma once

#include <string>
#include <vector>

namespace host {

// The rules of the Windows C runtime. The program name (first argument) ends at the
// first blank outside quotes and takes backslashes literally. In the other arguments
// blanks (space, tab) separate, double quotes group and are removed, 2n backslashes before
// a quote give n backslashes and the quote groups, 2n + 1 give n backslashes and a literal
// quote, other backslashes are literal, and "" inside a quoted part is a literal quote.
std::vector<std::string> SplitCommandLine(const char* commandLine);

} // namespace host
