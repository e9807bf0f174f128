/*
 * Turns an unhandled exception into one of three outcomes: run the faulting code again, ask the
 * user, or leave the fault to default handling. TopLevelExceptionFilter settles single steps and
 * breakpoints itself and sends other codes through the retry tests, whose memory of the last fault
 * is shared by all threads and entered without waiting. A fault that outlasts its tries reaches
 * Report, which asks the user and may write a log through WriteCrashLog and FormatHexDump. A
 * decision to continue is recorded only after Report returns, so that the same fault is not
 * reported again and again. Dumped memory is read through ReadMemory or ReadProcessMemory, so a
 * bad address ends or skips a dump instead of raising a second fault.
 */
#include "runtime/ExceptionFilter.h"

#include "host/dialogs.h"
#include "host/files.h"
#include "host/kernel.h"
#include "host/user.h"
#include "runtime/ERawFile.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

constexpr const char* kCaption = "◆　例外エラー情報　◆";

// Takes the kind name, CS and RIP, in that order. The last three lines of the text promise what
// Report does for IDYES, IDNO and IDCANCEL, so text and branches must change together.
constexpr const char* kReportFormat =
    "▼ プログラム実行中に以下の例外エラーが発生しました。\n"
    "    %s\n"
    "    CS:RIP = %04X:%016llX\n"
    "\n"
    "※ログファイルにはメモリの内容がそのまま書き込まれるため、"
    "パスワードなどの秘密の情報が含まれることがあります。\n"
    "\n"
    "詳細をログファイルに保存しますか？\n"
    "\n"
    "※このログファイルをプログラム開発者に送ると何らかの修正情報が得られるかもしれません。\n"
    "\n"
    "≫ログを保存して実行を継続する場合には「はい」を、\n"
    "≫ログを保存せずに実行を継続する場合には「いいえ」を、\n"
    "≫ログを保存せずに終了する場合には「キャンセル」を選択してください。";

// The conversions must stay in the order of the arguments in WriteCrashLog. The 64-bit registers
// use %016llX and are cast to unsigned long long there.
constexpr const char* kLogHeaderFormat =
    "モジュール：%s\r\n"
    "例外エラーがスレッド %08XH で発生しました。\r\n"
    "例外エラーコード：%08XH\r\n"
    "例外エラーの種類：%s\r\n"
    "\r\n"
    "\r\n"
    "レジスタダンプ；\r\n"
    "CS:RIP  = %04X:%016llX\r\n"
    "RAX = %016llX, RBX = %016llX, RCX = %016llX, RDX = %016llX\r\n"
    "RSI = %016llX, RDI = %016llX, RBP = %016llX, RSP = %016llX\r\n"
    "R8  = %016llX, R9  = %016llX, R10 = %016llX, R11 = %016llX\r\n"
    "R12 = %016llX, R13 = %016llX, R14 = %016llX, R15 = %016llX\r\n"
    "DS = %04X, ES = %04X, FS = %04X, GS = %04X, SS = %04X\r\n"
    "\r\n"
    "\r\n";

struct ExceptionKind {
    DWORD code;
    const char* name;
};

// Breakpoint and single step are absent because the filter handles both before a name is needed.
constexpr ExceptionKind kKinds[] = {
    {EXCEPTION_ACCESS_VIOLATION, "ページアクセス例外"},
    {EXCEPTION_DATATYPE_MISALIGNMENT, "アライメント例外"},
    {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "配列境界例外"},
    {EXCEPTION_FLT_DENORMAL_OPERAND, "FPU デノーマルオペランド例外"},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, "FPU ゼロ除算例外"},
    {EXCEPTION_FLT_INEXACT_RESULT, "FPU 精度例外"},
    {EXCEPTION_FLT_INVALID_OPERATION, "FPU 不正オペランド例外"},
    {EXCEPTION_FLT_OVERFLOW, "FPU オーバーフロー例外"},
    {EXCEPTION_FLT_STACK_CHECK, "FPU スタックチェック例外"},
    {EXCEPTION_FLT_UNDERFLOW, "FPU アンダーフロー例外"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "ゼロ除算例外"},
    {EXCEPTION_INT_OVERFLOW, "オーバーフロー例外"},
    {EXCEPTION_PRIV_INSTRUCTION, "特権命令例外"},
    {EXCEPTION_IN_PAGE_ERROR, "ページ例外"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "無効命令例外"},
    {EXCEPTION_STACK_OVERFLOW, "スタックオーバーフロー例外"},
    {EXCEPTION_INVALID_DISPOSITION, "不正ディスポジション例外"},
    {EXCEPTION_GUARD_PAGE, "保護ページ例外"},
};

// The general registers whose values may point at data, in dump order.
struct DumpRegister {
    const char* name;
    // A pointer to member, so one table can read the registers out of whichever CONTEXT is passed
    // in.
    DWORD64 CONTEXT::*value;
};

// RSP is left out because WriteCrashLog gives the stack a longer dump of its own.
constexpr DumpRegister kDumpRegisters[] = {
    {"RAX", &CONTEXT::Rax}, {"RBX", &CONTEXT::Rbx}, {"RCX", &CONTEXT::Rcx}, {"RDX", &CONTEXT::Rdx},
    {"RSI", &CONTEXT::Rsi}, {"RDI", &CONTEXT::Rdi}, {"RBP", &CONTEXT::Rbp}, {"R8", &CONTEXT::R8},
    {"R9", &CONTEXT::R9},   {"R10", &CONTEXT::R10}, {"R11", &CONTEXT::R11}, {"R12", &CONTEXT::R12},
    {"R13", &CONTEXT::R13}, {"R14", &CONTEXT::R14}, {"R15", &CONTEXT::R15},
};

// Values below this are small numbers, never addresses worth dumping.
constexpr DWORD64 kLowestAddress = 0x10000;

// A fault repeated at one instruction on one thread is retried this many times before
// it is reported.
constexpr int kRetries = 8;
// In milliseconds, as passed to Sleep.
constexpr DWORD kRetryPause = 10;
// An in-page error is retried at once this many times before it counts as a fault.
constexpr int kInPageRetries = 3;

// The last fault, shared by every thread. The entry count keeps a second thread that
// faults meanwhile out of it: that fault is reported at once.
struct RetryMemory {
    std::uintptr_t address = 0;
    DWORD code = 0;
    DWORD thread = 0;
    int repeat = 0;
    // Reported already and continued: the fault comes back for ever, so after the
    // retries it goes to the default handling instead of another report.
    bool reported = false;
    // The in-page count is kept apart from the fields above, so its quick retries leave the
    // ordinary repeat count alone. No code is stored, since a single exception code gets here.
    std::uintptr_t inPageAddress = 0;
    DWORD inPageThread = 0;
    int inPageRepeat = 0;
};
RetryMemory g_retry;
std::atomic<int> g_retryEntries{0};

// kRetry runs the instruction again, kReport asks the user, and kPassOn returns
// EXCEPTION_CONTINUE_SEARCH.
enum class Verdict { kRetry, kReport, kPassOn };

// Runs `test` on the retry memory unless another thread is inside it.
template <class Test> bool WithRetryMemory(Test test) {
    // Only the thread that raises the count from 0 gets in. Others do not wait, which matters in a
    // filter: a thread that blocked here could hang the process while it is already failing.
    bool entered = g_retryEntries.fetch_add(1, std::memory_order_acq_rel) == 0;
    if (entered)
        test(g_retry);
    // Must run whether or not the thread got in, because the count was raised either way. A missed
    // decrement would keep it above 0 and shut every later fault out of the memory.
    g_retryEntries.fetch_sub(1, std::memory_order_acq_rel);
    return entered;
}

// The first sighting of a fault stores it and retries, and the next eight raise repeat from 0 to
// 8, so the tenth in a row is reported. If the user continues, repeat starts again at 0: eight
// more retries follow, and the ninth fault after the report is passed on.
Verdict RetryTest(std::uintptr_t address, DWORD code, DWORD thread) {
    // This value stands when WithRetryMemory does not run the lambda.
    Verdict verdict = Verdict::kReport;
    WithRetryMemory([&](RetryMemory& memory) {
        if (memory.address != address || memory.code != code || memory.thread != thread) {
            memory.address = address;
            memory.code = code;
            memory.thread = thread;
            memory.repeat = 0;
            memory.reported = false;
            verdict = Verdict::kRetry;
        } else if (memory.repeat < kRetries) {
            ++memory.repeat;
            verdict = Verdict::kRetry;
        } else {
            // Starting over gives the fault a fresh set of retries after the user chooses to
            // continue.
            memory.repeat = 0;
            verdict = memory.reported ? Verdict::kPassOn : Verdict::kReport;
        }
    });
    return verdict;
}

void MarkReported(std::uintptr_t address, DWORD code, DWORD thread) {
    WithRetryMemory([&](RetryMemory& memory) {
        // The report may have stayed on screen for a long time, and a fault on another thread can
        // have replaced the entry meanwhile. The comparison keeps the flag off that other fault.
        if (memory.address == address && memory.code == code && memory.thread == thread)
            memory.reported = true;
    });
}

// True while tries remain: the first three errors at one address and thread are retried, the
// fourth is not. The count restarts only when another address or thread comes in between.
bool RetryInPageError(std::uintptr_t address, DWORD thread) {
    bool retry = false;
    WithRetryMemory([&](RetryMemory& memory) {
        if (memory.inPageAddress != address || memory.inPageThread != thread) {
            memory.inPageAddress = address;
            memory.inPageThread = thread;
            memory.inPageRepeat = 0;
        }
        // Once its tries are spent, the same error goes on as a fault every time.
        retry = memory.inPageRepeat < kInPageRetries;
        if (retry)
            ++memory.inPageRepeat;
    });
    return retry;
}

// Succeeds only if the whole size could be read. Going through the system call makes an unreadable
// address a false result, where a plain pointer read would fault inside the filter.
bool ReadMemory(std::uintptr_t address, void* buffer, std::size_t size) {
    return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(address), buffer,
                             size, nullptr);
}

void WriteText(QORFileObject* file, const char* text) {
    unsigned length = 0;
    while (text[length])
        ++length;
    file->Write(text, length);
}

void WriteFormatted(QORFileObject* file, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void WriteFormatted(QORFileObject* file, const char* format, ...) {
    char text[2048];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf returns the length the full text would have had, which can exceed the buffer. The
    // write is therefore capped at 2047 bytes, leaving out the terminator, and a negative result
    // writes nothing.
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length > 0)
        file->Write(text, std::min<unsigned>(unsigned(length), sizeof text - 1));
}

void WriteCrashLog(QORFileObject* file, const EXCEPTION_RECORD& record, const CONTEXT& context) {
    char module[1024] = "";
    GetModuleFileNameA(nullptr, module, sizeof module);
    using U = unsigned long long;
    WriteFormatted(file, kLogHeaderFormat, module, unsigned(GetCurrentThreadId()),
                   unsigned(record.ExceptionCode), GetExceptionKindName(record.ExceptionCode),
                   unsigned(context.SegCs), U(context.Rip), U(context.Rax), U(context.Rbx),
                   U(context.Rcx), U(context.Rdx), U(context.Rsi), U(context.Rdi), U(context.Rbp),
                   U(context.Rsp), U(context.R8), U(context.R9), U(context.R10), U(context.R11),
                   U(context.R12), U(context.R13), U(context.R14), U(context.R15),
                   unsigned(context.SegDs), unsigned(context.SegEs), unsigned(context.SegFs),
                   unsigned(context.SegGs), unsigned(context.SegSs));

    WriteText(file, "コードダンプ；\r\n");
    // 256 bytes on each side of RIP, 32 rows in all; the label marks the row that starts at RIP
    // itself.
    FormatHexDump(file, context.Rip, "RIP+0000H", -256, 256);
    WriteText(file, "スタックダンプ；\r\n");
    // Starts at RSP and goes upwards, because the stack grows down and the data in use lies above
    // it.
    FormatHexDump(file, context.Rsp, "RSP+0000H", 0, 512);

    WriteText(file, "データダンプ；\r\n");
    char label[32];
    for (const DumpRegister& reg : kDumpRegisters) {
        const DWORD64 value = context.*reg.value;
        if (value < kLowestAddress)
            continue;
        std::snprintf(label, sizeof label, "%s+0000H", reg.name);
        FormatHexDump(file, value, label, 0, 256);
    }
    // Second pass: treats the memory each register points at as up to eight pointers and dumps
    // what those point at, one level deep.
    for (const DumpRegister& reg : kDumpRegisters) {
        const DWORD64 value = context.*reg.value;
        if (value < kLowestAddress)
            continue;
        DWORD64 pointers[8] = {};
        SIZE_T got = 0;
        ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(value), pointers,
                          sizeof pointers, &got);
        // Goes by the bytes actually read, not by the call's result: 64 bytes give eight pointers,
        // 0 bytes skip the loop.
        for (SIZE_T i = 0; i < got / sizeof pointers[0]; ++i) {
            // Probes the 16 bytes that would form the first row, so that a value which is no
            // readable address does not leave an empty block in the log.
            unsigned char probe[16];
            if (pointers[i] < kLowestAddress || !ReadMemory(pointers[i], probe, sizeof probe))
                continue;
            std::snprintf(label, sizeof label, "%016llXH",
                          static_cast<unsigned long long>(pointers[i]));
            FormatHexDump(file, pointers[i], label, 0, 128);
        }
    }
}

LONG OnBreakpoint(const EXCEPTION_RECORD& record, CONTEXT* context) {
    char text[256];
    std::snprintf(
        text, sizeof text, "ブレークポイント例外が %016llXH で発生しました。\n処理を続行しますか？",
        static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(record.ExceptionAddress)));
    if (MessageBoxA(nullptr, text, kCaption, MB_YESNO | MB_SETFOREGROUND) != IDYES)
        return EXCEPTION_CONTINUE_SEARCH;
    unsigned char instruction = 0;
    // 0xCC is the one-byte int3 instruction. If RIP still points at it, continuing would hit the
    // same breakpoint at once, so it is stepped over; with any other byte there RIP stays as it
    // is.
    if (ReadMemory(context->Rip, &instruction, 1) && instruction == 0xCC)
        ++context->Rip;
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Returns the filter's result. "No" continues at once, "Cancel" ends the process here, and "Yes"
// saves a log and then asks again whether to go on. Dismissing the file dialog or failing to open
// the log gives EXCEPTION_CONTINUE_SEARCH, not a continue.
LONG Report(const EXCEPTION_RECORD& record, const CONTEXT& context) {
    char text[2048];
    std::snprintf(text, sizeof text, kReportFormat, GetExceptionKindName(record.ExceptionCode),
                  unsigned(context.SegCs), static_cast<unsigned long long>(context.Rip));
    const int answer = MessageBoxA(nullptr, text, kCaption, MB_YESNOCANCEL | MB_SETFOREGROUND);
    if (answer == IDCANCEL)
        ExitProcess(static_cast<UINT>(-1));
    if (answer != IDYES)
        return EXCEPTION_CONTINUE_EXECUTION;

    InitCommonControls();
    char path[1024] = "";
    OPENFILENAMEA dialog{};
    dialog.lStructSize = sizeof dialog;
    // The filter list must end in two null characters: one is written out, the other is the
    // literal's own terminator.
    dialog.lpstrFilter = "error log file (*.log)\0*.log\0";
    dialog.lpstrFile = path;
    dialog.nMaxFile = sizeof path;
    dialog.lpstrTitle = "ログファイル保存";
    dialog.lpstrDefExt = "log";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
    if (!GetSaveFileNameA(&dialog))
        return EXCEPTION_CONTINUE_SEARCH;
    ERawFile log;
    if (log.Open(path, QOR_FILE_CREATE | QOR_FILE_WRITE) != QOR_SUCCESS)
        return EXCEPTION_CONTINUE_SEARCH;
    WriteCrashLog(&log, record, context);
    log.Close();
    return MessageBoxA(nullptr, "ログファイルを保存しました。\n処理を続行しますか？", kCaption,
                       MB_YESNO | MB_SETFOREGROUND) == IDYES
               ? EXCEPTION_CONTINUE_EXECUTION
               : EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

// Never returns null, since the result goes straight into %s conversions.
const char* GetExceptionKindName(DWORD code) {
    for (const ExceptionKind& kind : kKinds)
        if (kind.code == code)
            return kind.name;
    return "無効例外";
}

void InstallExceptionFilter() {
    SetUnhandledExceptionFilter(&TopLevelExceptionFilter);
}

LONG TopLevelExceptionFilter(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    CONTEXT* context = exception->ContextRecord;
    const auto address = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
    const DWORD thread = GetCurrentThreadId();
    switch (record.ExceptionCode) {
    case EXCEPTION_SINGLE_STEP:
        // With the trap flag left set, the processor would raise another single step after the
        // next instruction. The change takes effect because execution resumes from this context.
        context->EFlags &= ~EFLAGS_TRAP;
        return EXCEPTION_CONTINUE_EXECUTION;
    case EXCEPTION_BREAKPOINT:
        return OnBreakpoint(record, context);
    case EXCEPTION_IN_PAGE_ERROR:
        if (RetryInPageError(address, thread))
            return EXCEPTION_CONTINUE_EXECUTION;
        // With its quick tries spent, an in-page error goes through the same retry test as other
        // faults.
        break;
    default:
        break;
    }
    switch (RetryTest(address, record.ExceptionCode, thread)) {
    case Verdict::kRetry:
        // Only this thread sleeps, so others may change what caused the fault. Nine retries before
        // a first report add up to about 90 ms.
        Sleep(kRetryPause);
        return EXCEPTION_CONTINUE_EXECUTION;
    case Verdict::kPassOn:
        return EXCEPTION_CONTINUE_SEARCH;
    case Verdict::kReport:
        break;
    }
    const LONG verdict = Report(record, *context);
    // Marked only if the program goes on, as only then can the same fault come back.
    if (verdict == EXCEPTION_CONTINUE_EXECUTION)
        MarkReported(address, record.ExceptionCode, thread);
    return verdict;
}

void FormatHexDump(QORFileObject* file, std::uintptr_t address, const char* label, int first,
                   int end) {
    constexpr int kRowSize = 160;
    // After the head: each byte as "%02X ", four spaces, the bytes as characters, " \r\n".
    constexpr int kTailSize = 16 * 3 + 4 + 16 + 3;
    // A longer label is cut so that the row keeps its tail and its terminator.
    constexpr int kLabelRoom = kRowSize - kTailSize - int(sizeof " : ");
    // The label appears only if the steps of 16 land on 0, so a negative first must be a multiple
    // of 16. Rows are always full, even when end falls inside one.
    for (long long offset = first; offset < end; offset += 16) {
        // A negative offset wraps in the unsigned cast, and the addition wraps back: -256 gives
        // address - 256.
        const std::uintptr_t at = address + static_cast<std::uintptr_t>(offset);
        unsigned char bytes[16];
        if (!ReadMemory(at, bytes, sizeof bytes))
            break;
        char row[kRowSize];
        // The label is padded to 17 characters, the width of 16 hex digits and "H", so the byte
        // columns line up in every row.
        int length = offset == 0
                         ? std::snprintf(row, sizeof row, "%17.*s : ", kLabelRoom, label)
                         : std::snprintf(row, sizeof row,
                                         "%016llXH : ", static_cast<unsigned long long>(at));
        for (unsigned char byte : bytes)
            length += std::snprintf(row + length, sizeof row - length, "%02X ", byte);
        length += std::snprintf(row + length, sizeof row - length, "    ");
        // Only plain ASCII: the log stays valid text in the system code page.
        for (unsigned char byte : bytes)
            row[length++] = byte < 0x20 || byte >= 0x7F ? '.' : char(byte);
        length += std::snprintf(row + length, sizeof row - length, " \r\n");
        file->Write(row, unsigned(length));
    }
    WriteText(file, "\r\n\r\n");
}
