// The crash report's decisions and its log, driven with made-up exceptions; real faults
// are in CrashReportDeathTest.cpp.
#include "runtime/ExceptionFilter.h"

#include "host/dialogs.h"
#include "host/files.h"
#include "host/kernel.h"
#include "host/user.h"
#include "runtime/KMWLibrary.h"
#include "support/TestSupport.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kCaption = "◆　例外エラー情報　◆";

struct Fault {
    Fault(DWORD code, std::uintptr_t address) {
        record.ExceptionCode = code;
        record.ExceptionAddress = reinterpret_cast<void*>(address);
        context.Rip = address;
        context.SegCs = 0x33;
        context.EFlags = 0x246;
    }
    LONG Raise() { return TopLevelExceptionFilter(&pointers); }

    EXCEPTION_RECORD record{};
    CONTEXT context{};
    EXCEPTION_POINTERS pointers{&record, &context};
};

int Count(const std::string& text, const std::string& what) {
    int count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Raises the fault until a box shows (at most `limit` times); returns the calls made,
// the last verdict and what the boxes printed.
struct Raised {
    int calls = 0;
    LONG verdict = 0;
    std::string printed;
};

Raised RaiseUntilABoxShows(Fault& fault, int limit) {
    Raised run;
    ::testing::internal::CaptureStderr();
    for (; run.calls < limit;) {
        ++run.calls;
        run.verdict = fault.Raise();
        std::fflush(stderr);
        if (run.verdict != EXCEPTION_CONTINUE_EXECUTION)
            break;
        // The boxes print to standard error: stop at the first.
        std::string sofar = ::testing::internal::GetCapturedStderr();
        run.printed += sofar;
        if (!sofar.empty())
            return run;
        ::testing::internal::CaptureStderr();
    }
    run.printed += ::testing::internal::GetCapturedStderr();
    return run;
}

class AnswerScope {
public:
    explicit AnswerScope(int answer, const char* savePath = nullptr) {
        HostSetMessageBoxAnswer(answer);
        HostSetSaveFileNameAnswer(savePath);
    }
    ~AnswerScope() {
        HostSetMessageBoxAnswer(0);
        HostSetSaveFileNameAnswer(nullptr);
    }
};

} // namespace

TEST(CrashReport, EveryExceptionCodeHasItsKindName) {
    struct Case {
        DWORD code;
        const char* name;
    } cases[] = {
        {0xC0000005, "ページアクセス例外"},
        {0x80000002, "アライメント例外"},
        {0xC000008C, "配列境界例外"},
        {0xC000008D, "FPU デノーマルオペランド例外"},
        {0xC000008E, "FPU ゼロ除算例外"},
        {0xC000008F, "FPU 精度例外"},
        {0xC0000090, "FPU 不正オペランド例外"},
        {0xC0000091, "FPU オーバーフロー例外"},
        {0xC0000092, "FPU スタックチェック例外"},
        {0xC0000093, "FPU アンダーフロー例外"},
        {0xC0000094, "ゼロ除算例外"},
        {0xC0000095, "オーバーフロー例外"},
        {0xC0000096, "特権命令例外"},
        {0xC0000006, "ページ例外"},
        {0xC000001D, "無効命令例外"},
        {0xC00000FD, "スタックオーバーフロー例外"},
        {0xC0000026, "不正ディスポジション例外"},
        {0x80000001, "保護ページ例外"},
        {0x80000003, "無効例外"},
        {0x12345678, "無効例外"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(GetExceptionKindName(c.code), c.name) << std::hex << c.code;
}

TEST(CrashReport, EachThreadsFirstTaskInstallsTheFilterAndAnAlternateStack) {
    kmwtest::CloseLibrary();
    ASSERT_EQ(kmwInitializeLibrary(), 0);
    EXPECT_EQ(SetUnhandledExceptionFilter(&TopLevelExceptionFilter), &TopLevelExceptionFilter);
    std::thread worker([] {
        stack_t before, after;
        sigaltstack(nullptr, &before);
        kmwInitializeTask();
        sigaltstack(nullptr, &after);
        kmwCloseTask();
        EXPECT_FALSE(after.ss_flags & SS_DISABLE);
        EXPECT_GE(after.ss_size, 256u * 1024) << "room for the report";
        EXPECT_NE(after.ss_sp, before.ss_sp);
    });
    worker.join();
    kmwCloseLibrary();
}

TEST(CrashReport, SingleStepsAndInPageErrorsGoOnWithoutAReport) {
    Fault step(EXCEPTION_SINGLE_STEP, 0x401000);
    step.context.EFlags = 0x346;
    EXPECT_EQ(step.Raise(), EXCEPTION_CONTINUE_EXECUTION);
    EXPECT_EQ(step.context.EFlags, 0x246u);

    // An in-page error is tried again at once a few times, then treated as a fault.
    AnswerScope answer(IDNO);
    Fault page(EXCEPTION_IN_PAGE_ERROR, 0x402000);
    const Raised run = RaiseUntilABoxShows(page, 20);
    EXPECT_EQ(run.calls, 13);
    EXPECT_NE(run.printed.find("ページ例外"), std::string::npos) << run.printed;
}

TEST(CrashReport, ABreakpointAnsweredYesGoesOnPastTheInstruction) {
    static const unsigned char code[] = {0x90, 0xCC, 0x90};
    const auto at = reinterpret_cast<std::uintptr_t>(&code[1]);
    char expected[128];
    std::snprintf(expected, sizeof expected, "ブレークポイント例外が %016llXH で発生しました。",
                  static_cast<unsigned long long>(at));
    {
        AnswerScope answer(IDYES);
        Fault fault(EXCEPTION_BREAKPOINT, at);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fault.Raise(), EXCEPTION_CONTINUE_EXECUTION);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(printed.find(expected), std::string::npos) << printed;
        EXPECT_NE(printed.find(kCaption), std::string::npos) << printed;
        EXPECT_EQ(fault.context.Rip, at + 1);

        Fault elsewhere(EXCEPTION_BREAKPOINT, reinterpret_cast<std::uintptr_t>(&code[0]));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(elsewhere.Raise(), EXCEPTION_CONTINUE_EXECUTION);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(elsewhere.context.Rip, reinterpret_cast<std::uintptr_t>(&code[0]))
            << "no breakpoint instruction there to step over";
    }
    AnswerScope answer(IDNO);
    Fault fault(EXCEPTION_BREAKPOINT, at);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fault.Raise(), EXCEPTION_CONTINUE_SEARCH);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(fault.context.Rip, at);
}

TEST(CrashReport, AFaultIsRetriedNineTimesThenReportedThenLeftToTheSystem) {
    AnswerScope answer(IDNO);
    Fault fault(EXCEPTION_ACCESS_VIOLATION, 0x403000);
    Raised run = RaiseUntilABoxShows(fault, 20);
    EXPECT_EQ(run.calls, 10) << "reported on the tenth occurrence";
    EXPECT_EQ(run.verdict, EXCEPTION_CONTINUE_EXECUTION) << "No: go on";
    EXPECT_EQ(Count(run.printed, kCaption), 1);
    EXPECT_NE(run.printed.find("ページアクセス例外"), std::string::npos);
    EXPECT_NE(run.printed.find("CS:RIP = 0033:0000000000403000"), std::string::npos);
    const auto warning = run.printed.find("秘密の情報が含まれることがあります");
    ASSERT_NE(warning, std::string::npos) << "the log may hold secrets";
    EXPECT_LT(warning, run.printed.find("詳細をログファイルに保存しますか？"));

    // Going on re-runs the same faulting instruction: after its retries it is left to the
    // system's handling instead of being reported again.
    run = RaiseUntilABoxShows(fault, 20);
    EXPECT_EQ(run.calls, 9) << "the count went back to 0 at the report";
    EXPECT_EQ(run.verdict, EXCEPTION_CONTINUE_SEARCH);
    EXPECT_EQ(run.printed, "");
}

TEST(CrashReport, AnotherAddressOrThreadStartsTheCountAgain) {
    AnswerScope answer(IDNO);
    Fault first(EXCEPTION_ACCESS_VIOLATION, 0x404000), second(EXCEPTION_ACCESS_VIOLATION, 0x405000);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(first.Raise(), EXCEPTION_CONTINUE_EXECUTION);
    ASSERT_EQ(second.Raise(), EXCEPTION_CONTINUE_EXECUTION);
    std::thread([&] { EXPECT_EQ(first.Raise(), EXCEPTION_CONTINUE_EXECUTION); }).join();
    const Raised run = RaiseUntilABoxShows(first, 20);
    EXPECT_EQ(run.calls, 10);
    EXPECT_EQ(Count(run.printed, kCaption), 1);
}

namespace {

// The log of one made-up fault whose registers point at known memory.
class CrashLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        page_ = sysconf(_SC_PAGESIZE);
        hole_ = mmap(nullptr, page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(hole_, MAP_FAILED);
        for (int i = 0; i < 512; ++i)
            code_[i] = static_cast<unsigned char>(i);
        for (int i = 0; i < 512; ++i)
            stack_[i] = 'S';
        std::snprintf(data_, sizeof data_, "register data");
        std::snprintf(first_, sizeof first_, "first pointee");
        std::snprintf(second_, sizeof second_, "second pointee");
        table_[0] = reinterpret_cast<DWORD64>(first_);
        table_[1] = 0x1234;
        table_[2] = reinterpret_cast<DWORD64>(hole_);
        table_[3] = reinterpret_cast<DWORD64>(second_);
    }
    void TearDown() override { munmap(hole_, page_); }

    std::string WriteLog() {
        const std::string path = folder_.Path("crash");
        AnswerScope answer(IDYES, path.c_str());
        Fault fault(EXCEPTION_ACCESS_VIOLATION, reinterpret_cast<std::uintptr_t>(code_ + 256));
        fault.context.Rsp = reinterpret_cast<DWORD64>(stack_);
        fault.context.Rax = reinterpret_cast<DWORD64>(data_);
        fault.context.Rbx = reinterpret_cast<DWORD64>(table_);
        fault.context.Rcx = 0xFFFF;
        fault.context.SegSs = 0x2B;
        const Raised run = RaiseUntilABoxShows(fault, 20);
        EXPECT_EQ(run.verdict, EXCEPTION_CONTINUE_EXECUTION) << "saved, then Yes: go on";
        EXPECT_NE(run.printed.find("ログファイルを保存しました。\n処理を続行しますか？"),
                  std::string::npos)
            << run.printed;
        std::ifstream log(path + ".log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(log), {});
    }

    static std::string Hex(const void* address) {
        char text[32];
        std::snprintf(text, sizeof text, "%016llX",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
        return text;
    }

    kmwtest::TemporaryFolder folder_;
    long page_ = 0;
    void* hole_ = nullptr;
    unsigned char code_[512];
    char stack_[512];
    char data_[256];
    char first_[128];
    char second_[128];
    DWORD64 table_[8] = {};
};

} // namespace

TEST_F(CrashLogTest, HoldsHeaderRegistersAndEveryDumpInOrder) {
    const std::string log = WriteLog();
    ASSERT_FALSE(log.empty());
    char module[4096];
    GetModuleFileNameA(nullptr, module, sizeof module);
    char header[6000];
    std::snprintf(header, sizeof header,
                  "モジュール：%s\r\n例外エラーがスレッド %08XH で発生しました。\r\n"
                  "例外エラーコード：C0000005H\r\n例外エラーの種類：ページアクセス例外\r\n\r\n\r\n"
                  "レジスタダンプ；\r\nCS:RIP  = 0033:%s\r\n"
                  "RAX = %s, RBX = %s, RCX = 000000000000FFFF, RDX = 0000000000000000\r\n"
                  "RSI = 0000000000000000, RDI = 0000000000000000, RBP = 0000000000000000, "
                  "RSP = %s\r\n",
                  module, unsigned(GetCurrentThreadId()), Hex(code_ + 256).c_str(),
                  Hex(data_).c_str(), Hex(table_).c_str(), Hex(stack_).c_str());
    EXPECT_EQ(log.substr(0, std::strlen(header)), header);
    EXPECT_NE(log.find("SS = 002B\r\n\r\n\r\nコードダンプ；\r\n"), std::string::npos);

    // Code: 256 bytes either side of the instruction, the label on its row.
    const auto code = log.find("コードダンプ；\r\n"), stack = log.find("スタックダンプ；\r\n"),
               data = log.find("データダンプ；\r\n");
    ASSERT_TRUE(code < stack && stack < data && data != std::string::npos);
    const std::string codeDump = log.substr(code, stack - code);
    EXPECT_EQ(Count(codeDump, " \r\n"), 32);
    EXPECT_EQ(codeDump.find(Hex(code_) + "H : 00 01 02 "), codeDump.find("\r\n") + 2);
    EXPECT_NE(codeDump.find("        RIP+0000H : 00 01 02 03"), std::string::npos);
    EXPECT_EQ(Count(log.substr(stack, data - stack), " \r\n"), 32) << "512 bytes of stack";
    EXPECT_NE(log.find("        RSP+0000H : 53 53 53 53"), std::string::npos);

    // Data: registers that hold addresses, then what their first words point at.
    const std::string rest = log.substr(data);
    EXPECT_NE(rest.find("        RAX+0000H : 72 65 67 69"), std::string::npos);
    EXPECT_NE(rest.find("register data"), std::string::npos);
    EXPECT_NE(rest.find("        RBX+0000H : "), std::string::npos);
    EXPECT_EQ(rest.find("RCX+0000H"), std::string::npos) << "below 0x10000: no dump";
    // A pointer's label is its address, so its first row reads like any other row.
    const auto firstDump = rest.find("\n" + Hex(first_) + "H : "),
               secondDump = rest.find("\n" + Hex(second_) + "H : ");
    ASSERT_NE(firstDump, std::string::npos);
    ASSERT_NE(secondDump, std::string::npos);
    EXPECT_LT(firstDump, secondDump);
    EXPECT_EQ(Count(rest.substr(firstDump, secondDump - firstDump), " \r\n"), 8) << "128 bytes";
    EXPECT_EQ(rest.find(Hex(hole_) + "H : "), std::string::npos) << "unreadable: skipped";
    EXPECT_EQ(rest.find("0000000000001234H"), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - 7), " \r\n\r\n\r\n");
}

TEST_F(CrashLogTest, HexDumpRowsShowAddressesBytesAndPlainCharacters) {
    unsigned char bytes[48];
    for (int i = 0; i < 48; ++i)
        bytes[i] = static_cast<unsigned char>(i < 16 ? 0x10 + i : i < 32 ? 0x30 + i : 0x70 + i);
    kmwtest::ProbeFile file;
    FormatHexDump(&file, reinterpret_cast<std::uintptr_t>(bytes + 16), "LBL+0000H", -16, 32);
    const std::string expected =
        Hex(bytes) +
        "H : 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F     ................ \r\n"
        "        LBL+0000H : 40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F     "
        "@ABCDEFGHIJKLMNO \r\n" +
        Hex(bytes + 32) +
        "H : 90 91 92 93 94 95 96 97 98 99 9A 9B 9C 9D 9E 9F     ................ \r\n"
        "\r\n\r\n";
    EXPECT_EQ(file.Content(), expected);

    // A dump that runs into memory it cannot read ends there.
    kmwtest::ProbeFile cut;
    auto* edge = static_cast<unsigned char*>(
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(edge, MAP_FAILED);
    mprotect(edge + page_, page_, PROT_NONE);
    FormatHexDump(&cut, reinterpret_cast<std::uintptr_t>(edge + page_ - 16), "X", 0, 64);
    munmap(edge, 2 * page_);
    EXPECT_EQ(Count(cut.Content(), " \r\n"), 1);
    EXPECT_EQ(cut.Content().substr(0, 20), "                X : ");
}

TEST(HexDumpLabel, AnyLengthHeadsTheRowWithinIt) {
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<unsigned char>('A' + i);
    const std::string tail = "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50     "
                             "ABCDEFGHIJKLMNOP \r\n\r\n\r\n";
    const struct {
        std::size_t length;
        std::size_t shown; // the label's characters on the row
    } cases[] = {{9, 9}, {17, 17}, {200, 85}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string label(c.length, 'L');
        kmwtest::ProbeFile file;
        FormatHexDump(&file, reinterpret_cast<std::uintptr_t>(bytes), label.c_str(), 0, 16);
        const std::string padding(c.shown < 17 ? 17 - c.shown : 0, ' ');
        EXPECT_EQ(file.Content(), padding + label.substr(0, c.shown) + " : " + tail);
    }
}
