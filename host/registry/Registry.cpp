// The registry's file store. A root key's file holds its keys as lines "[path]" (the path
// of names joined by backslashes, '%' and control characters as %XX), each followed by its
// values as lines "name"=type:data, where the data is dword:8 hex digits, qword:16 hex
// digits, sz:"text" for a terminated string without inner zeros, or hex(type):bytes
// separated by commas; quoted texts escape \\, \", \n, \r, \t and other control bytes as
// \xHH. Lines that are empty or start with ';' are skipped.
#include "host/registry.h"

#include "../kernel/RecordTable.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Keeps registry keys and values in one text file per root key and answers the Reg calls from it.
// A call on a key resolves its handle to a root number and a path, then goes through ReadHive or
// ModifyHive, which load the whole file into a Hive and run the call's lambda on it. No hive is
// kept between calls, so a change by another process shows at the next one. ModifyHive works under
// a lock and writes the hive back when the lambda reports a change. Handles hold paths, not
// pointers, so a key can vanish while a handle to it stays open.
struct Value {
    std::string name;
    DWORD type = REG_NONE;
    // The bytes as the caller gave them; a string's terminating zero is part of them when the
    // caller counted it in the size.
    std::vector<BYTE> data;
};

struct Key {
    std::string path; // names joined by '\', as first created; empty for the root itself
    // No two names here match without case: ParseHive refuses such a file and RegSetValueExA
    // overwrites the match.
    std::vector<Value> values;
};

struct Hive {
    // In file order, with the keys AddKey creates appended at the end. The root has an entry here
    // once its section is read or a value is set on it, so a missing root entry is normal.
    std::vector<Key> keys;
};

// A file larger than this is not a registry file of ours.
constexpr off_t kLargestFile = 64 * 1024 * 1024;

// Folds ASCII letters and leaves other bytes as they are, whatever the locale, so names match the
// same way in each process that uses the files.
char Fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal takes no end for b and would
    // read past a shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Fold(x) == Fold(y); });
}

// ---- text form --------------------------------------------------------------------------

constexpr char kHex[] = "0123456789abcdef";

// Takes both cases, although the writer produces lower case, so a file edited by hand still loads.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative, count as below 0x20 and give
        // a bad index into kHex; as unsigned they pass through unescaped.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Control bytes must not reach the file raw: a newline inside a text would end the
            // line for ParseHive. Byte 0x01 becomes \x01.
            if (byte < 0x20 || byte == 0x7F) {
                out += "\\x";
                out += kHex[byte >> 4];
                out += kHex[byte & 15];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Reads a quoted text at `at`; moves past it.
bool ReadQuoted(std::string_view line, std::size_t& at, std::string& text) {
    if (at >= line.size() || line[at] != '"')
        return false;
    text.clear();
    for (++at; at < line.size(); ++at) {
        char c = line[at];
        if (c == '"') {
            // Leaves `at` just behind the closing quote, so the caller can check what follows.
            ++at;
            return true;
        }
        if (c != '\\') {
            text += c;
            continue;
        }
        if (++at >= line.size())
            return false;
        switch (line[at]) {
        case '\\':
        case '"':
            text += line[at];
            break;
        case 'n':
            text += '\n';
            break;
        case 'r':
            text += '\r';
            break;
        case 't':
            text += '\t';
            break;
        case 'x': {
            // Both digits must lie inside the line. For \x41, `at` is on the x, the digits are at
            // +1 and +2, and the loop's own step then moves past the last one.
            if (at + 2 >= line.size())
                return false;
            const int high = HexDigit(line[at + 1]), low = HexDigit(line[at + 2]);
            if (high < 0 || low < 0)
                return false;
            text += static_cast<char>(high << 4 | low);
            at += 2;
            break;
        }
        default:
            return false;
        }
    }
    // The line ended without a closing quote. On failure `text` and `at` keep whatever was
    // reached, so callers must drop them.
    return false;
}

// Escapes '%' itself, so that UnescapePath can tell a literal one from an escape: "50%" becomes
// "50%25". Backslashes stay as separators, and a ']' needs no escape because ParseHive takes the
// last character of the line as the closing bracket.
std::string EscapePath(std::string_view path) {
    std::string out;
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '%' || byte < 0x20 || byte == 0x7F) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// The inverse of EscapePath. A '%' without two hex digits behind it fails the whole path, and
// `path` is then incomplete.
bool UnescapePath(std::string_view text, std::string& path) {
    path.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            path += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return false;
        const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        path += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return true;
}

// Splits a path into its names; false for an empty name (a doubled or outer backslash).
bool SplitPath(std::string_view path, std::vector<std::string>* names) {
    // The empty path is the root: it is valid and has no names.
    if (path.empty())
        return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('\\', start);
        const std::string_view name = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // For "a\" the search after the last backslash finds an empty rest, so the path is
        // refused; "\a" and "a\\b" fail the same way.
        if (name.empty())
            return false;
        // With a null `names` the path is just checked, which is how ParseHive and JoinPath use
        // it.
        if (names)
            names->emplace_back(name);
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

// True when the one zero byte is the last byte. Strings without a terminator or with inner zeros
// must be written as hex, because the sz form drops the final zero and ParseValue always adds one
// back.
bool IsPlainString(const Value& value) {
    if (value.type != REG_SZ || value.data.empty() || value.data.back() != 0)
        return false;
    return std::find(value.data.begin(), value.data.end() - 1, 0) == value.data.end() - 1;
}

// Writes the last byte first, so little-endian numbers read naturally: the bytes 2a 01 00 00 give
// 0000012a. ReadFixedHex turns this round again.
std::string FixedHex(const std::vector<BYTE>& data) {
    std::string out;
    for (std::size_t i = data.size(); i-- > 0;) {
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 15];
    }
    return out;
}

// Picks the readable form where it restores the same bytes, and hex otherwise. A REG_DWORD of 3
// bytes is therefore written as hex(4):, which keeps both its type and its odd size.
std::string Serialize(const Hive& hive) {
    // The leading ';' makes this a line ParseHive skips.
    std::string out = "; Varok-soft registry\n";
    for (const Key& key : hive.keys) {
        out += '[' + EscapePath(key.path) + "]\n";
        for (const Value& value : key.values) {
            AppendQuoted(out, value.name);
            out += '=';
            if (value.type == REG_DWORD && value.data.size() == 4) {
                out += "dword:" + FixedHex(value.data);
            } else if (value.type == REG_QWORD && value.data.size() == 8) {
                out += "qword:" + FixedHex(value.data);
            } else if (IsPlainString(value)) {
                out += "sz:";
                AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(value.data.data()),
                                                   value.data.size() - 1));
            } else {
                // Type 3 with the bytes 0a ff gives hex(3):0a,ff; a value without data ends right
                // after the colon.
                out += "hex(" + std::to_string(value.type) + "):";
                for (std::size_t i = 0; i < value.data.size(); ++i) {
                    if (i)
                        out += ',';
                    out += kHex[value.data[i] >> 4];
                    out += kHex[value.data[i] & 15];
                }
            }
            out += '\n';
        }
    }
    return out;
}

bool ReadFixedHex(std::string_view digits, std::size_t bytes, std::vector<BYTE>& data) {
    // The exact length is required, so a shortened or lengthened number is refused rather than
    // padded.
    if (digits.size() != bytes * 2)
        return false;
    data.assign(bytes, 0);
    for (std::size_t i = 0; i < bytes; ++i) {
        const int high = HexDigit(digits[2 * i]), low = HexDigit(digits[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        // The first pair of digits is the highest byte and goes last: with 4 bytes, 0000012a fills
        // data[3] down to data[0] = 2a.
        data[bytes - 1 - i] = static_cast<BYTE>(high << 4 | low);
    }
    return true;
}

// Reads one line that Serialize wrote. The whole line must fit the form; on failure `value` may be
// half filled, so the caller has to discard it.
bool ParseValue(std::string_view line, Value& value) {
    std::size_t at = 0;
    if (!ReadQuoted(line, at, value.name) || at >= line.size() || line[at] != '=')
        return false;
    const std::string_view rest = line.substr(at + 1);
    auto starts = [&](std::string_view prefix) { return rest.substr(0, prefix.size()) == prefix; };
    if (starts("dword:")) {
        value.type = REG_DWORD;
        return ReadFixedHex(rest.substr(6), 4, value.data);
    }
    if (starts("qword:")) {
        value.type = REG_QWORD;
        return ReadFixedHex(rest.substr(6), 8, value.data);
    }
    if (starts("sz:")) {
        std::size_t textAt = 3;
        std::string text;
        // Text behind the closing quote makes the line invalid.
        if (!ReadQuoted(rest, textAt, text) || textAt != rest.size())
            return false;
        value.type = REG_SZ;
        value.data.assign(text.begin(), text.end());
        // Puts back the terminator that Serialize left out.
        value.data.push_back(0);
        return true;
    }
    if (!starts("hex("))
        return false;
    const std::size_t close = rest.find("):");
    // The digits start at 4, so a close at 4 means none, and one past 14 means more than the ten
    // digits of 4294967295. Ten digits cannot overflow the 64-bit total, which leaves the range
    // test below reliable.
    if (close == std::string_view::npos || close == 4 || close > 14)
        return false;
    unsigned long long type = 0;
    for (char c : rest.substr(4, close - 4)) {
        if (c < '0' || c > '9')
            return false;
        type = type * 10 + static_cast<unsigned>(c - '0');
    }
    if (type > 0xFFFFFFFFull)
        return false;
    value.type = static_cast<DWORD>(type);
    value.data.clear();
    const std::string_view bytes = rest.substr(close + 2);
    // Each step covers two digits and the comma after them. The last byte has no comma, so the
    // comma is tested just when something follows the digits.
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        if (i + 2 > bytes.size() || (i + 2 < bytes.size() && bytes[i + 2] != ','))
            return false;
        const int high = HexDigit(bytes[i]), low = HexDigit(bytes[i + 1]);
        if (high < 0 || low < 0)
            return false;
        value.data.push_back(static_cast<BYTE>(high << 4 | low));
    }
    // The loop accepts "0a," because its comma stands where one may; this refuses it. An empty
    // list is valid and means no data.
    return bytes.empty() || bytes.back() != ',';
}

// A linear search without case. The pointer aims into hive.keys, so adding or erasing a key makes
// it invalid.
Key* FindKey(Hive& hive, std::string_view path) {
    for (Key& key : hive.keys)
        if (SameName(key.path, path))
            return &key;
    return nullptr;
}

const Key* FindKey(const Hive& hive, std::string_view path) {
    // The cast lets both forms share one search, which reads the hive without changing it.
    return FindKey(const_cast<Hive&>(hive), path);
}

bool KeyExists(const Hive& hive, std::string_view path) {
    // The root exists even without an entry, so a true answer does not promise that FindKey
    // returns a key; callers still test for null when the path is empty.
    return path.empty() || FindKey(hive, path) != nullptr;
}

// Adds the key and the keys above it that are missing; true when anything was added.
bool AddKey(Hive& hive, std::string_view path) {
    bool added = false;
    std::size_t end = 0;
    // For "a\b\c" the prefixes are "a", "a\b" and "a\b\c", so parents are added before their
    // children. The empty path adds nothing. Adding may move the keys, so pointers from FindKey
    // must be fetched again afterwards.
    do {
        end = path.find('\\', end);
        const std::string_view prefix = path.substr(0, end);
        if (!prefix.empty() && !FindKey(hive, prefix)) {
            hive.keys.push_back(Key{std::string(prefix), {}});
            added = true;
        }
        if (end != std::string_view::npos)
            ++end;
    } while (end != std::string_view::npos);
    return added;
}

// Builds the hive line by line, with `current` as the key that receives values. One bad line fails
// the whole text and leaves the hive partly filled.
bool ParseHive(std::string_view text, Hive& hive) {
    Key* current = nullptr;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its newline.
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            std::string path;
            if (line.back() != ']' || line.size() < 2 ||
                !UnescapePath(line.substr(1, line.size() - 2), path) || !SplitPath(path, nullptr))
                return false;
            AddKey(hive, path);
            // AddKey never adds the root, so a "[]" section needs its entry made here to hold
            // values.
            if (path.empty() && !FindKey(hive, path))
                hive.keys.push_back(Key{});
            // Looked up after the additions, which may have moved the keys. A section that appears
            // twice continues the same key.
            current = FindKey(hive, path);
            continue;
        }
        Value value;
        // A value ahead of the first section has no key to belong to.
        if (!current || !ParseValue(line, value))
            return false;
        // Lookups stop at the first matching name, so a duplicate would stay hidden; the file is
        // refused instead.
        for (const Value& other : current->values)
            if (SameName(other.name, value.name))
                return false;
        current->values.push_back(std::move(value));
    }
    return true;
}

// ---- files ------------------------------------------------------------------------------

const char* const kRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                  "HKEY_USERS"};

bool StoreFolder(std::string& folder) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // Relative paths are not taken, as they would make the store depend on the current directory.
    // The order is XDG_CONFIG_HOME, then HOME, then the home folder of the user's account entry.
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            const passwd* user = getpwuid(getuid());
            home = user ? user->pw_dir : nullptr;
        }
        if (!home || home[0] != '/')
            return false;
        base = std::string(home) + "/.config";
    }
    folder = base + "/Varok-soft";
    return true;
}

std::string HivePath(const std::string& folder, int root) {
    // `root` must be 0 to 3, an index into kRootNames. Resolve derives it from the handle:
    // 0x80000002 gives 2, the file of HKEY_LOCAL_MACHINE.
    return folder + "/" + kRootNames[root] + ".registry";
}

// Creates the folders from the top down: for "/home/u/.config/x" it tries "/home", "/home/u",
// "/home/u/.config" and then the whole path, where find answers npos and ends the loop. Folders
// that exist are passed over.
bool MakeFolders(const std::string& folder) {
    for (std::size_t at = 1; at != std::string::npos;) {
        at = folder.find('/', at + 1);
        const std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// Reads a root key's file: ERROR_SUCCESS with the keys (none when there is no file yet),
// ERROR_CANTREAD when it cannot be read, ERROR_BADDB when it is not ours.
LSTATUS LoadHive(const std::string& path, Hive& hive) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file is a store nobody has written to yet, so the hive stays empty and the call
    // succeeds.
    if (fd < 0)
        return errno == ENOENT ? ERROR_SUCCESS : ERROR_CANTREAD;
    struct stat status;
    // The size is checked before the buffer is allocated, and folders, pipes and devices are
    // refused.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kLargestFile) {
        close(fd);
        return ERROR_BADDB;
    }
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t got = 0;
    // A read may give fewer bytes than asked for, so each one continues where the last stopped; a
    // call interrupted by a signal is repeated.
    while (got < text.size()) {
        const ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    text.resize(got);
    return ParseHive(text, hive) ? ERROR_SUCCESS : ERROR_BADDB;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that moves nothing counts as a failure, as repeating it might never end.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Threads of this process take turns here; processes take turns on the lock file.
std::mutex g_storeLock;

using Change = std::function<LSTATUS(Hive& hive, bool& changed)>;

// Runs one load, change and save as a unit. `change` must set `changed` to have the hive written;
// an error from it drops the edits and is returned as it is. It runs with g_storeLock held, so it
// must not call ModifyHive again: the mutex is not recursive.
LSTATUS ModifyHive(int root, const Change& change) {
    std::string folder;
    if (!StoreFolder(folder))
        return ERROR_PATH_NOT_FOUND;
    std::lock_guard guard(g_storeLock);
    if (!MakeFolders(folder))
        return ERROR_CANTWRITE;
    const std::string path = HivePath(folder, root);
    // The lock is on a file of its own because the rename below replaces the hive's file; a lock
    // on that one would stay with the old file while another process locked the new one.
    const int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        return ERROR_CANTWRITE;
    int locked = -1;
    while ((locked = flock(lock, LOCK_EX)) != 0 && errno == EINTR) {
    }
    Hive hive;
    // A file that cannot be read or parsed stops the change here, so its contents are not
    // overwritten by an empty hive.
    LSTATUS status = locked == 0 ? LoadHive(path, hive) : ERROR_CANTWRITE;
    bool changed = false;
    if (status == ERROR_SUCCESS)
        status = change(hive, changed);
    if (status == ERROR_SUCCESS && changed) {
        const std::string temporary = path + ".tmp" + std::to_string(getpid());
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // fsync comes before the rename, so that the new name is not given to a file whose
        // contents have yet to reach the disk.
        const bool written = fd >= 0 && WriteAll(fd, Serialize(hive)) && fsync(fd) == 0;
        if (fd >= 0)
            close(fd);
        // The rename puts the new file in place in one step, so a reader opens either the old
        // contents or the new ones. On failure the old file stays and the temporary one is
        // removed.
        if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
            unlink(temporary.c_str());
            status = ERROR_CANTWRITE;
        }
    }
    close(lock); // releases the lock
    return status;
}

// Reads without the lock: a change replaces the file whole, so the file is always entire.
LSTATUS ReadHive(int root, const std::function<LSTATUS(const Hive& hive)>& use) {
    std::string folder;
    Hive hive;
    // A store that cannot be located, read or parsed looks empty to readers, unlike in ModifyHive,
    // which returns the error. The reset also drops keys read before a bad line.
    if (StoreFolder(folder) && LoadHive(HivePath(folder, root), hive) != ERROR_SUCCESS)
        hive = Hive{};
    // The hive ends with this call, so `use` must copy out what it needs and keep no pointers or
    // views.
    return use(hive);
}

// The names of the key's direct subkeys, in the order names compare without case.
std::vector<std::string_view> ChildNames(const Hive& hive, const std::string& path) {
    std::vector<std::string_view> names;
    // The trailing backslash keeps "ab" from passing as a child of "a". The root's prefix is
    // empty, so keys with a single name are its children.
    const std::string prefix = path.empty() ? std::string() : path + "\\";
    for (const Key& other : hive.keys) {
        // Leaves out the key itself, keys elsewhere, and deeper ones: below "a", "a\b" counts and
        // "a\b\c" does not, as it has a backslash behind the prefix.
        if (other.path.size() <= prefix.size() ||
            !SameName(std::string_view(other.path).substr(0, prefix.size()), prefix) ||
            other.path.find('\\', prefix.size()) != std::string::npos)
            continue;
        // The names are views into the hive's own paths, valid while the hive is unchanged.
        names.push_back(std::string_view(other.path).substr(prefix.size()));
    }
    std::sort(names.begin(), names.end(), [](std::string_view a, std::string_view b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return Fold(x) < Fold(y); });
    });
    return names;
}

// Copies an enumerated name: *length holds the buffer's size in characters with the
// terminating zero, and gets the name's length without it.
LSTATUS CopyEnumeratedName(std::string_view name, LPSTR buffer, LPDWORD length) {
    // "abc" needs a *length of at least 4 and gets 3 back. When the room is too small, neither the
    // buffer nor *length is touched.
    if (name.size() + 1 > *length)
        return ERROR_MORE_DATA;
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    *length = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// ---- handles ----------------------------------------------------------------------------

struct OpenKey {
    int root = 0;
    std::string path;
    // The rights asked for when the handle was opened; the calls test these bits, not anything
    // stored with the key.
    REGSAM access = KEY_ALL_ACCESS;
};

host::RecordTable<OpenKey>& Handles() {
    // Allocated once and never deleted, so the table can still be used while static objects are
    // being destroyed at exit.
    static auto* handles = new host::RecordTable<OpenKey>(0x4010);
    return *handles;
}

bool IsRoot(HKEY key) {
    const auto value = reinterpret_cast<std::uintptr_t>(key);
    // These four values match the entries of kRootNames, so a new root key needs both changed.
    return value >= 0x80000000u && value <= 0x80000003u;
}

// Root keys need no opening: they get an empty path and full access. Other handles are looked up
// in the table. `open` is set only when the answer is true.
bool Resolve(HKEY key, OpenKey& open) {
    if (IsRoot(key)) {
        open = OpenKey{static_cast<int>(reinterpret_cast<std::uintptr_t>(key) - 0x80000000u),
                       std::string(), KEY_ALL_ACCESS};
        return true;
    }
    auto found = Handles().Find(key);
    if (found)
        open = std::move(*found);
    return found.has_value();
}

// The path below `base` that `subKey` names; false for a malformed one.
bool JoinPath(const std::string& base, LPCSTR subKey, std::string& path) {
    // A null name counts as an empty one, and both stand for the base key itself.
    const std::string_view sub = subKey ? subKey : "";
    if (!SplitPath(sub, nullptr))
        return false;
    // "a" and "b" give "a\b". No separator is added when either side is empty, since SplitPath
    // would refuse the outer backslash.
    path = base.empty() ? std::string(sub) : sub.empty() ? base : base + "\\" + std::string(sub);
    return true;
}

std::string_view ValueName(LPCSTR name) {
    // Null and "" both name the key's unnamed value, which is stored with an empty name.
    return name ? name : "";
}

// Shared by opening and creating: it joins the base handle's path with subKey, checks or adds that
// key in the store, and registers a new handle on success. *result is null after any failure that
// comes later than the test for a null `result`.
LSTATUS OpenOrCreate(HKEY key, LPCSTR subKey, REGSAM access, PHKEY result, LPDWORD disposition,
                     bool create) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    OpenKey base;
    if (!Resolve(key, base))
        return ERROR_INVALID_HANDLE;
    OpenKey opened{base.root, std::string(), access};
    if (!JoinPath(base.path, subKey, opened.path))
        return ERROR_BAD_PATHNAME;
    LSTATUS status = ERROR_SUCCESS;
    bool added = false;
    if (create) {
        status = ModifyHive(base.root, [&](Hive& hive, bool& changed) -> LSTATUS {
            // The base key may have been deleted since its handle was opened. Without this test
            // AddKey would bring it back as a missing parent.
            if (!KeyExists(hive, base.path))
                return ERROR_KEY_DELETED;
            // An existing key is opened without KEY_CREATE_SUB_KEY and without rewriting the file;
            // `added` stays false, so the disposition says it was opened.
            if (KeyExists(hive, opened.path))
                return ERROR_SUCCESS;
            if (!(base.access & KEY_CREATE_SUB_KEY))
                return ERROR_ACCESS_DENIED;
            // `changed` makes ModifyHive save the hive, while `added` outlives the lambda for the
            // disposition. Missing keys in between are created as well.
            changed = added = AddKey(hive, opened.path);
            return ERROR_SUCCESS;
        });
    } else {
        status = ReadHive(base.root, [&](const Hive& hive) -> LSTATUS {
            return KeyExists(hive, opened.path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        });
    }
    if (status != ERROR_SUCCESS)
        return status;
    if (disposition)
        *disposition = added ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = Handles().Add<HKEY>(opened);
    return ERROR_SUCCESS;
}

} // namespace

// The unnamed parameters have no effect on the key or the handle.
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access, void*,
                        PHKEY result, LPDWORD disposition) {
    return OpenOrCreate(key, subKey, access, result, disposition, true);
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
    return OpenOrCreate(key, subKey, access, result, nullptr, false);
}

LSTATUS RegCloseKey(HKEY key) {
    // Root keys are not in the handle table, so closing one succeeds and changes nothing.
    if (IsRoot(key))
        return ERROR_SUCCESS;
    return Handles().Remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    OpenKey base;
    if (!Resolve(key, base))
        return ERROR_INVALID_HANDLE;
    std::string path;
    // A name is required, so a handle cannot delete its own key and a root key cannot be deleted.
    if (!subKey || !*subKey || !JoinPath(base.path, subKey, path))
        return ERROR_BAD_PATHNAME;
    return ModifyHive(base.root, [&](Hive& hive, bool& changed) -> LSTATUS {
        const Key* found = FindKey(hive, path);
        if (!found)
            return ERROR_FILE_NOT_FOUND;
        // A key with subkeys is refused, so callers delete from the bottom up. The backslash keeps
        // a neighbour such as "ab" from counting as a subkey of "a".
        const std::string prefix = found->path + "\\";
        for (const Key& other : hive.keys)
            if (other.path.size() > prefix.size() &&
                SameName(std::string_view(other.path).substr(0, prefix.size()), prefix))
                return ERROR_ACCESS_DENIED;
        // The pointer is turned into an index for erase, after which `found` must not be used. The
        // key's values go with it.
        hive.keys.erase(hive.keys.begin() + (found - hive.keys.data()));
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR name) {
    OpenKey open;
    if (!Resolve(key, open))
        return ERROR_INVALID_HANDLE;
    if (!(open.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    return ModifyHive(open.root, [&](Hive& hive, bool& changed) -> LSTATUS {
        Key* found = FindKey(hive, open.path);
        // A root key cannot be deleted, so a missing entry just means it holds no values.
        if (!found)
            return open.path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        const auto before = found->values.size();
        std::erase_if(found->values,
                      [&](const Value& value) { return SameName(value.name, ValueName(name)); });
        // When nothing matched, the hive is not saved and the caller learns that there was no such
        // value.
        changed = found->values.size() != before;
        return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    OpenKey open;
    if (!Resolve(key, open))
        return ERROR_INVALID_HANDLE;
    if (!data && size)
        return ERROR_INVALID_PARAMETER;
    if (!(open.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    // Copies the caller's bytes before the lock is taken. Null data with a size of zero gives an
    // empty value.
    Value value{std::string(ValueName(name)), type, std::vector<BYTE>(data, data + size)};
    return ModifyHive(open.root, [&](Hive& hive, bool& changed) -> LSTATUS {
        Key* found = FindKey(hive, open.path);
        if (!found && !open.path.empty())
            return ERROR_KEY_DELETED;
        // The root's entry is made when its first value is set; other keys must exist already.
        if (!found) {
            hive.keys.push_back(Key{});
            found = &hive.keys.back();
        }
        changed = true;
        // An existing value keeps its place and the spelling of its name; type and data are
        // replaced. The file is written again even when they are the same as before.
        for (Value& other : found->values)
            if (SameName(other.name, value.name)) {
                other.type = value.type;
                other.data = value.data;
                return ERROR_SUCCESS;
            }
        // Moving is allowed because ModifyHive runs the lambda at most once, and `value` is not
        // used afterwards.
        found->values.push_back(std::move(value));
        return ERROR_SUCCESS;
    });
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    OpenKey open;
    if (!Resolve(key, open))
        return ERROR_INVALID_HANDLE;
    // Data without a size would leave the room in the buffer unknown. A size without data is valid
    // and asks how much is needed.
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    if (!(open.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    return ReadHive(open.root, [&](const Hive& hive) -> LSTATUS {
        const Key* found = FindKey(hive, open.path);
        if (!found)
            return open.path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        for (const Value& value : found->values) {
            if (!SameName(value.name, ValueName(name)))
                continue;
            if (type)
                *type = value.type;
            const auto needed = static_cast<DWORD>(value.data.size());
            // With 4 bytes stored and *size at 2, *size becomes 4 and the data buffer stays
            // untouched, so the caller can try again. The type has been given by then.
            if (data && *size < needed) {
                *size = needed;
                return ERROR_MORE_DATA;
            }
            // An empty vector may have a null data pointer, which memcpy must not be given even
            // for zero bytes.
            if (data && needed)
                std::memcpy(data, value.data.data(), needed);
            if (size)
                *size = needed;
            return ERROR_SUCCESS;
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classLength, LPDWORD, LPDWORD subKeys,
                         LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                         LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                         LPDWORD securityDescriptor, void*) {
    OpenKey open;
    if (!Resolve(key, open))
        return ERROR_INVALID_HANDLE;
    return ReadHive(open.root, [&](const Hive& hive) -> LSTATUS {
        // Passes for the root even without an entry; the value figures then stay 0.
        if (!KeyExists(hive, open.path))
            return ERROR_KEY_DELETED;
        DWORD valueCount = 0, longestName = 0, largest = 0, longestChild = 0;
        const std::vector<std::string_view> children = ChildNames(hive, open.path);
        for (std::string_view child : children)
            longestChild = std::max<DWORD>(longestChild, child.size());
        // The name lengths leave out the terminating zero, so a caller adds 1 when sizing a buffer
        // for the enumeration calls. The data length is in bytes.
        if (const Key* found = FindKey(hive, open.path))
            for (const Value& value : found->values) {
                ++valueCount;
                longestName = std::max<DWORD>(longestName, value.name.size());
                largest = std::max<DWORD>(largest, value.data.size());
            }
        // Classes are not stored, so the answer is an empty string, written only if the buffer has
        // room for its zero.
        if (keyClass && classLength && *classLength)
            keyClass[0] = '\0';
        if (classLength)
            *classLength = 0;
        const std::pair<LPDWORD, DWORD> answers[] = {{subKeys, static_cast<DWORD>(children.size())},
                                                     {maxSubKeyLength, longestChild},
                                                     {maxClassLength, 0},
                                                     {values, valueCount},
                                                     {maxValueNameLength, longestName},
                                                     {maxValueLength, largest},
                                                     {securityDescriptor, 0}};
        // Each output is optional; null ones are skipped.
        for (auto [out, number] : answers)
            if (out)
                *out = number;
        return ERROR_SUCCESS;
    });
}

namespace {

// The key an enumeration reads, once its handle, arguments and access are good.
LSTATUS OpenForEnumeration(HKEY key, REGSAM needed, bool argumentsGood, OpenKey& open) {
    // The order settles the error when several things are wrong: the handle first, then the
    // arguments, then the access.
    if (!Resolve(key, open))
        return ERROR_INVALID_HANDLE;
    if (!argumentsGood)
        return ERROR_INVALID_PARAMETER;
    return (open.access & needed) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

} // namespace

// Each call reads the file and sorts the names again, so `index` counts in the store as it is now.
// With a, b and c, deleting a after index 0 makes index 1 answer c and skips b.
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD,
                      LPSTR keyClass, LPDWORD classLength, void*) {
    OpenKey open;
    if (const LSTATUS refused = OpenForEnumeration(
            key, KEY_ENUMERATE_SUB_KEYS, name && nameLength && (!keyClass || classLength), open);
        refused != ERROR_SUCCESS)
        return refused;
    return ReadHive(open.root, [&](const Hive& hive) -> LSTATUS {
        if (!KeyExists(hive, open.path))
            return ERROR_KEY_DELETED;
        const std::vector<std::string_view> children = ChildNames(hive, open.path);
        if (index >= children.size())
            return ERROR_NO_MORE_ITEMS;
        const LSTATUS copied = CopyEnumeratedName(children[index], name, nameLength);
        // The class is answered as empty, and only once the name has fitted.
        if (copied == ERROR_SUCCESS && classLength) {
            if (keyClass && *classLength)
                keyClass[0] = '\0';
            *classLength = 0;
        }
        return copied;
    });
}

// Values come in stored order, unlike subkeys, which are sorted.
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD, LPDWORD type,
                      LPBYTE data, LPDWORD dataSize) {
    OpenKey open;
    if (const LSTATUS refused = OpenForEnumeration(key, KEY_QUERY_VALUE,
                                                   name && nameLength && (!data || dataSize), open);
        refused != ERROR_SUCCESS)
        return refused;
    return ReadHive(open.root, [&](const Hive& hive) -> LSTATUS {
        const Key* found = FindKey(hive, open.path);
        // A root without an entry has no values, so the enumeration simply ends.
        if (!found)
            return open.path.empty() ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
        if (index >= found->values.size())
            return ERROR_NO_MORE_ITEMS;
        const Value& value = found->values[index];
        const auto needed = static_cast<DWORD>(value.data.size());
        // Name and data are both tested before anything is copied, so the caller never gets one
        // without the other. The needed data size is reported, but *nameLength is left as it was;
        // RegQueryInfoKeyA gives the longest name.
        if (value.name.size() + 1 > *nameLength || (data && *dataSize < needed)) {
            if (dataSize)
                *dataSize = needed;
            return ERROR_MORE_DATA;
        }
        // The result can be ignored, since the test above has already made sure that the name
        // fits.
        CopyEnumeratedName(value.name, name, nameLength);
        if (type)
            *type = value.type;
        if (data && needed)
            std::memcpy(data, value.data.data(), needed);
        if (dataSize)
            *dataSize = needed;
        return ERROR_SUCCESS;
    });
}
