// Real faults in a child process: the report, its answers and the saved log.
#include "host/dialogs.h"
#include "host/files.h"
#include "host/user.h"
#include "runtime/KMWLibrary.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

// Crashes a child process on purpose, by a load through null or by endless recursion, and checks
// what is printed, how the process ends and what the saved log holds. StartWithAnswers has to run
// first in the child, since the fault must find the library initialised and the dialog answers
// set. The two Cancel tests stop at the exit code and the printed text. The log test goes on in
// the parent, where Masked makes the head of the file comparable with fixed text and ParseDumps
// turns the rest into Dump records, which are checked against the registers and memory that
// LoadThroughNull set up.
const char kRegisterText[] = "rax points here";
// Both pointees must stay at least 16 characters long, because the log test compares one full dump
// row of 16 bytes with each of them.
const char kFirstText[] = "the first pointee";
const char kSecondText[] = "the second pointee";
// What rbx points at: pointers, a small number and an address that cannot be read.
const std::uintptr_t kTable[8] = {reinterpret_cast<std::uintptr_t>(kFirstText), 0x1234,
                                  0xFFFF800000000000u,
                                  reinterpret_cast<std::uintptr_t>(kSecondText)};

// Runs inside the child, so the answers set here do not reach the parent or the other tests. The
// path may be null where the answer is Cancel and nothing is saved.
void StartWithAnswers(int answer, const char* savePath) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    kmwInitializeLibrary();
    HostSetMessageBoxAnswer(answer);
    HostSetSaveFileNameAnswer(savePath);
}

// mov (%rcx), %rdx with rcx = 0: bytes 48 8B 11.
void LoadThroughNull() {
    // The clobber list keeps the compiler from placing an input in a register that an earlier
    // instruction overwrites. The 32-bit xor clears all of rcx, and the faulting load comes last,
    // so rax and rbx already hold their pointers when the registers are captured.
    asm volatile("movq %0, %%rax\n\t"
                 "movq %1, %%rbx\n\t"
                 "xorl %%ecx, %%ecx\n\t"
                 "movq (%%rcx), %%rdx" ::"r"(kRegisterText),
                 "r"(kTable)
                 : "rax", "rbx", "rcx", "rdx", "memory");
}

// Volatile, so that the compiler must read it on each call and cannot treat the recursion as one
// without an end.
volatile bool g_stopRecursing = false;

// Uses up the stack at 1 KB or more a call. The volatile frame keeps that space real, and adding
// frame[0] after the inner call stops it from becoming a tail call, which would loop without using
// any stack.
__attribute__((noinline)) int Recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (g_stopRecursing)
        return 0;
    return Recurse(depth + 1) + frame[0];
}

// Killed by the fault, or ended by the handler that had it before the report (the
// sanitizer's, which exits with 1), but not by the report's Cancel.
bool DiedOfTheFault(int status) {
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGSEGV;
    return WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 255;
}

// One dump line: the 17-character label left of the colon, and the 16 byte values read from the
// hex column.
struct Row {
    std::string head;
    std::vector<unsigned> bytes;
};
// One unbroken run of rows under the section title last seen. ParseDumps creates it together with
// its first row, so rows[0] exists in each dump of a log that parsed.
struct Dump {
    std::string section;
    std::vector<Row> rows;
};

// Splits the dumps after the register block into rows, failing on any line that is
// not a row, a section title or the empty line that ends a dump.
bool ParseDumps(const std::string& log, std::vector<Dump>* dumps) {
    // The label is 17 characters wide in both its forms, a padded register such as RIP+0000H or 16
    // digits and an H.
    const std::regex row("(.{17}) : ((?:[0-9A-F]{2} ){16})    (.{16}) ");
    std::string section;
    bool open = false;
    std::size_t at = log.find("コードダンプ；\r\n");
    if (at == std::string::npos)
        return false;
    while (at < log.size()) {
        const std::size_t end = log.find("\r\n", at);
        // The last line needs its line end too, so a log that was cut short fails to parse.
        if (end == std::string::npos)
            return false;
        const std::string line = log.substr(at, end - at);
        at = end + 2;
        std::smatch match;
        if (line == "コードダンプ；" || line == "スタックダンプ；" || line == "データダンプ；") {
            section = line;
        } else if (line.empty()) {
            open = false;
        } else if (std::regex_match(line, match, row)) {
            // Only the first row after an empty line starts a new dump, which lets several dumps
            // share one section title.
            if (!open)
                dumps->push_back(Dump{section, {}});
            open = true;
            Row parsed{match[1].str(), {}};
            const std::string hex = match[2].str(), text = match[3].str();
            // Each byte takes three characters, so in "48 8B 11 " byte 1 is read at offset 3 as
            // 8B. The text column must agree with it: 48 shows as H, while 8B and 11 show as dots.
            for (int i = 0; i < 16; ++i) {
                const unsigned byte = std::stoul(hex.substr(i * 3, 2), nullptr, 16);
                const char shown = byte < 0x20 || byte >= 0x7F ? '.' : char(byte);
                if (text[i] != shown)
                    return false;
                parsed.bytes.push_back(byte);
            }
            dumps->back().rows.push_back(parsed);
        } else {
            return false;
        }
    }
    return true;
}

// The log with every address (16 digits, 0x10000 or more) and the thread id masked.
std::string Masked(const std::string& text) {
    const std::regex address("[0-9A-F]{16}"), thread("スレッド [0-9A-F]{8}H");
    std::string out;
    auto begin = std::sregex_iterator(text.begin(), text.end(), address);
    std::size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        out += text.substr(last, it->position() - last);
        // Small values stay readable, so the expected head can demand that RCX is exactly zero
        // while real addresses, which change from run to run, are masked.
        const bool large = std::stoull(it->str(), nullptr, 16) >= 0x10000;
        out += large ? "<address>" : it->str();
        last = it->position() + it->length();
    }
    out += text.substr(last);
    return std::regex_replace(out, thread, "スレッド <thread>H");
}

std::string Text(const Row& row, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count && i < row.bytes.size(); ++i)
        text += char(row.bytes[i]);
    return text;
}

} // namespace

TEST(CrashReportDeathTest, ANullDereferenceShowsTheReportAndCancelEndsWith255) {
    EXPECT_EXIT(
        {
            StartWithAnswers(IDCANCEL, nullptr);
            LoadThroughNull();
        },
        ::testing::ExitedWithCode(255),
        "◆　例外エラー情報　◆\n▼ プログラム実行中に以下の例外エラーが発生しました。\n"
        "    ページアクセス例外\n    CS:RIP = 0033:[0-9A-F]{16}\n\n※ログファイルには");
}

TEST(CrashReportDeathTest, AnOverflowOnAWorkerIsReportedFromItsAlternateStack) {
    EXPECT_EXIT(
        {
            StartWithAnswers(IDCANCEL, nullptr);
            std::thread([] {
                // Alternate signal stacks belong to a thread, so the worker makes this call before
                // it uses up its own stack, on which no handler could run any more.
                kmwInitializeTask();
                Recurse(0);
            }).join();
        },
        ::testing::ExitedWithCode(255), "スタックオーバーフロー例外");
}

TEST(CrashReportDeathTest, TheSavedLogParsesAndGoingOnEndsInTheDefaultHandling) {
    kmwtest::TemporaryFolder folder;
    const std::string path = folder.Path("crash");
    EXPECT_EXIT(
        {
            StartWithAnswers(IDYES, path.c_str());
            LoadThroughNull();
        },
        DiedOfTheFault, "ログファイルを保存しました。");

    // The dialog answer was the path without an extension, and the log is looked for under that
    // path with .log added. Binary mode keeps the \r\n pairs that the checks rely on.
    std::ifstream file(path + ".log", std::ios::binary);
    const std::string log(std::istreambuf_iterator<char>(file), {});
    ASSERT_FALSE(log.empty());
    char module[4096];
    GetModuleFileNameA(nullptr, module, sizeof module);
    const std::string head = std::string("モジュール：") + module +
                             "\r\n例外エラーがスレッド <thread>H で発生しました。\r\n"
                             "例外エラーコード：C0000005H\r\n"
                             "例外エラーの種類：ページアクセス例外\r\n\r\n\r\n"
                             "レジスタダンプ；\r\n"
                             "CS:RIP  = 0033:<address>\r\n"
                             "RAX = <address>, RBX = <address>, RCX = 0000000000000000, RDX = ";
    const std::string masked = Masked(log);
    EXPECT_EQ(masked.substr(0, head.size()), head);
    EXPECT_NE(masked.find("\r\nR8  = "), std::string::npos);
    EXPECT_NE(masked.find("\r\nDS = "), std::string::npos);

    std::vector<Dump> dumps;
    ASSERT_TRUE(ParseDumps(log, &dumps)) << log;
    // Code, stack, RAX, RBX and the two readable pointees of the table make six.
    ASSERT_GE(dumps.size(), 6u);
    const Dump& code = dumps[0];
    ASSERT_EQ(code.section, "コードダンプ；");
    // 32 rows of 16 bytes are 512 bytes. Row 16 is the one at RIP, so 256 bytes before the
    // faulting instruction are shown as well.
    ASSERT_EQ(code.rows.size(), 32u);
    EXPECT_EQ(code.rows[16].head, "        RIP+0000H");
    EXPECT_EQ(std::vector<unsigned>(code.rows[16].bytes.begin(), code.rows[16].bytes.begin() + 3),
              (std::vector<unsigned>{0x48, 0x8B, 0x11}))
        << "the faulting instruction";
    EXPECT_EQ(dumps[1].section, "スタックダンプ；");
    EXPECT_EQ(dumps[1].rows.size(), 32u);
    EXPECT_EQ(dumps[1].rows[0].head, "        RSP+0000H");

    std::vector<std::string> heads, pointees;
    for (const Dump& dump : dumps) {
        if (dump.section != "データダンプ；")
            continue;
        heads.push_back(dump.rows[0].head);
        if (dump.rows[0].head == "        RAX+0000H") {
            EXPECT_EQ(Text(dump.rows[0], sizeof kRegisterText - 1), kRegisterText);
        }
        // Dumps of eight rows, 128 bytes, are taken as the pointees, and their first row
        // identifies the text.
        if (dump.rows.size() == 8)
            pointees.push_back(Text(dump.rows[0], 16));
    }
    ASSERT_GE(heads.size(), 2u);
    EXPECT_EQ(heads[0], "        RAX+0000H");
    EXPECT_EQ(heads[1], "        RBX+0000H");
    EXPECT_EQ(std::count(heads.begin(), heads.end(), "        RCX+0000H"), 0) << "rcx is 0";
    // rbx's table: its two readable pointers are dumped in order, the others skipped.
    auto starting = [&](const char* text) {
        // Compares 16 characters because that is all one row holds; "the first pointee" is cut to
        // "the first pointe".
        return std::find_if(pointees.begin(), pointees.end(),
                            [&](const std::string& p) { return p == std::string(text, 16); });
    };
    const auto first = starting(kFirstText), second = starting(kSecondText);
    EXPECT_TRUE(first != pointees.end() && second == first + 1)
        << ::testing::PrintToString(pointees);
    // Searches the unmasked log for the label that a dump starting at the bad address would carry.
    EXPECT_EQ(log.find("FFFF800000000000H :"), std::string::npos);
    EXPECT_EQ(log.find("0000000000001234H :"), std::string::npos);
}
