/*
 * Walks the command line once with a single pointer: the splitter skips blanks, opens an empty
 * argument and lets a parser fill it and return where it stopped. The first argument goes through
 * the program name's parser, the later ones through the one that knows backslash rules. A null
 * command line counts as empty and gives no arguments.
 */
#include "CommandLine.h"

namespace host {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

const char* ParseProgramName(const char* p, std::string& name) {
    bool quoted = false;
    for (; *p && (quoted || !IsBlank(*p)); ++p) {
        if (*p == '"')
            quoted = !quoted;
        else
            name += *p;
    }
    return p;
}

const char* ParseArgument(const char* p, std::string& argument) {
    bool quoted = false;
    for (;;) {
        std::size_t backslashes = 0;
        while (*p == '\\')
            ++p, ++backslashes;
        bool literal = true;
        if (*p == '"') {
            if (backslashes % 2 == 0) {
                if (quoted && p[1] == '"')
                    ++p; // "" inside quotes: one literal quote
                else {
                    literal = false;
                    quoted = !quoted;
                }
            }
            // Runs for either kind of quote: three backslashes and a quote leave one backslash and
            // a literal quote, two leave one backslash and a grouping quote.
            backslashes /= 2;
        }
        argument.append(backslashes, '\\');
        if (*p == '\0' || (!quoted && IsBlank(*p)))
            return p;
        if (literal)
            argument += *p;
        ++p;
    }
}

} // namespace

std::vector<std::string> SplitCommandLine(const char* commandLine) {
    std::vector<std::string> arguments;
    const char* p = commandLine ? commandLine : "";
    for (;;) {
        while (IsBlank(*p))
            ++p;
        if (*p == '\0')
            return arguments;
        arguments.emplace_back();
        p = arguments.size() == 1 ? ParseProgramName(p, arguments.back())
                                  : ParseArgument(p, arguments.back());
    }
}

} // namespace host
