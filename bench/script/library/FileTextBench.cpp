// A 100 MB Shift-JIS text file read line by line through the script File (ReadLine into a
// String) beside glibc's getline plus iconv to UTF-16 on each line, and written back with
// WriteLine beside iconv from UTF-16 plus fputs. Both writers hold lines back in a buffer
// (stdio's and the File's) and write it out in blocks; each run ends with the close.
#include "runtime/EWideString.h"
#include "runtime/TextEncoding.h"
#include "script/library/file/ZUNFile.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/values/ZUNString.h"
#include "support/BenchMain.h"

#include <iconv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Times reading and writing a large Shift-JIS file line by line, through ZUNFile and through C
// stdio with iconv. GetSample builds the input on its first call, and the four runs share its
// path, texts and line count; both writers put their output in the same second file of its folder.
// The checks in each iteration abort the process when too little was read or written, so a short
// run leaves no timing. The runs are registered during static initialisation, through kRegistered.
constexpr std::size_t kFileBytes = 100u << 20;

// Works in each build type, unlike assert, so calls with side effects such as OpenFile can stand
// inside the condition.
void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "FileText bench: %s\n", what);
        std::abort();
    }
}

struct Sample {
    std::string folder;
    std::string path;
    std::size_t lines = 0;
    std::vector<std::u16string> texts;
};

// The files made go with the process.
void RemoveFolder(const std::string& folder) {
    // The exit handler can capture nothing, because atexit takes a plain function pointer, so the
    // path reaches it through this static. It is constructed before the handler is registered and
    // therefore destroyed after the handler has run.
    static std::string kept;
    kept = folder;
    std::atexit([] {
        // rmdir removes only an empty folder, so both files have to go first. If no writer ran,
        // the unlink of the second file just fails and its result is ignored.
        for (const char* name : {"/text.sjis", "/written.sjis"})
            unlink((kept + name).c_str());
        rmdir(kept.c_str());
    });
}

// The file: three Japanese lines with ASCII words, CR LF ended, repeated.
const Sample& GetSample() {
    static const Sample sample = [] {
        // Both benchmarks that use ZUNFile call GetSample before they make one, so the environment
        // is in place by then.
        InitializeLibraryEnvironment(0, nullptr);
        Sample made;
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
        char folder[] = "/tmp/kmw-file-bench-XXXXXX";
        Require(mkdtemp(folder), "temporary folder");
        made.folder = folder;
        RemoveFolder(made.folder);
        made.path = made.folder + "/text.sjis";
        made.texts = {u"立体画像をこの窓にドラッグすると、左右の絵が並んで表示されます。",
                      u"Anaglyph や Interleaved の表示方式を選んでください。",
                      u"設定は次回の起動時にも引き継がれます。 1234567890"};
        std::string block;
        for (const std::u16string& text : made.texts) {
            EString bytes;
            // The line end is joined to the text before encoding, so the block holds exactly the
            // bytes that go into the file.
            EncodeText(bytes, EWideString((text + u"\r\n").c_str()), kEncodingShiftJis);
            block.append(bytes.GetBuffer(), bytes.GetLength());
        }
        FILE* out = std::fopen(made.path.c_str(), "wb");
        Require(out, "sample file");
        // Only whole blocks are written, so the file ends on a line end and can pass 100 MB by
        // less than one block. A block of 150 bytes would be written 699,051 times, giving
        // 104,857,650 bytes and 2,097,153 lines.
        for (std::size_t written = 0; written < kFileBytes; written += block.size()) {
            std::fwrite(block.data(), 1, block.size(), out);
            made.lines += made.texts.size();
        }
        std::fclose(out);
        return made;
    }();
    return sample;
}

void ReadWithFile(benchmark::State& state) {
    const Sample& sample = GetSample();
    for (auto _ : state) {
        ZUNFile file;
        Require(file.OpenFile(EWideString(sample.path.c_str()).GetBuffer(), 0x12, nullptr) == 0,
                "open");
        ZUNString line;
        std::size_t units = 0;
        // The count comes from the sample and not from the end of the file; the IsAtEnd check
        // afterwards shows that these calls used up the file and left no line over.
        for (std::size_t i = 0; i < sample.lines; ++i) {
            file.ReadLine(&line);
            units += line.text.GetLength();
        }
        Require(file.IsAtEnd() && units > sample.lines, "read whole");
    }
}

// One line of iconv into a UTF-16 buffer.
std::size_t Convert(iconv_t converter, char* in, std::size_t inBytes, std::vector<char>& out) {
    // A Shift-JIS byte gives at most one UTF-16 unit, so twice the input is enough: a line of 10
    // bytes needs up to 20 and gets 28. The buffer only grows and is kept by the caller, so
    // allocation stops once the longest line has been seen.
    if (out.size() < inBytes * 2 + 8)
        out.resize(inBytes * 2 + 8);
    char* outPointer = out.data();
    std::size_t outLeft = out.size();
    // iconv advances the pointers and counts it is given. These are local copies, so the caller's
    // line pointer, which getline still needs, stays as it was.
    iconv(converter, &in, &inBytes, &outPointer, &outLeft);
    return out.size() - outLeft;
}

void ReadWithGetline(benchmark::State& state) {
    const Sample& sample = GetSample();
    // Naming the byte order keeps iconv from putting a byte order mark in front of the output,
    // which would be counted as text.
    iconv_t converter = iconv_open("UTF-16LE", "SHIFT_JIS");
    std::vector<char> wide;
    for (auto _ : state) {
        FILE* in = std::fopen(sample.path.c_str(), "rb");
        char* line = nullptr;
        std::size_t room = 0, units = 0, lines = 0;
        // getline allocates and grows the line itself, starting from null, and reuses it for the
        // next line, so one free after the loop is enough. It returns -1 at the end of the file,
        // which ends the loop.
        for (ssize_t length; (length = getline(&line, &room, in)) > 0; ++lines) {
            if (line[length - 1] == '\n')
                --length;
            // The length is tested first because a line holding only LF is now empty, and the
            // index would be -1. A line "ab" with CR LF goes from 4 to 3 to 2.
            if (length && line[length - 1] == '\r')
                --length;
            units += Convert(converter, line, std::size_t(length), wide) / 2;
        }
        std::free(line);
        std::fclose(in);
        Require(lines == sample.lines && units > lines, "getline read whole");
    }
    iconv_close(converter);
}

void WriteWithFile(benchmark::State& state) {
    const Sample& sample = GetSample();
    const std::string path = sample.folder + "/written.sjis";
    // Made before the loop, so building the strings is not timed. The vector holds bare pointers,
    // deleted after the last iteration.
    std::vector<ZUNString*> strings;
    for (const std::u16string& text : sample.texts)
        strings.push_back(new ZUNString(text.c_str()));
    for (auto _ : state) {
        ZUNFile file;
        Require(file.OpenFile(EWideString(path.c_str()).GetBuffer(), 0x17, nullptr) == 0, "create");
        for (std::size_t i = 0; i < sample.lines; ++i)
            file.WriteLine(strings[i % strings.size()]);
        // The texts carry no line ends of their own, so without those WriteLine adds, the length
        // would fall short of this limit.
        Require(file.GetFileLength() >= kFileBytes, "written whole");
    }
    for (ZUNString* string : strings)
        delete string;
}

void WriteWithFputs(benchmark::State& state) {
    const Sample& sample = GetSample();
    const std::string path = sample.folder + "/written.sjis";
    iconv_t converter = iconv_open("SHIFT_JIS", "UTF-16LE");
    std::vector<char> bytes(4096);
    for (auto _ : state) {
        FILE* out = std::fopen(path.c_str(), "wb");
        for (std::size_t i = 0; i < sample.lines; ++i) {
            // The line end is joined on inside the loop, so this cost counts as part of writing a
            // line, as it does in WriteLine.
            const std::u16string line = sample.texts[i % sample.texts.size()] + u"\r\n";
            char* in = reinterpret_cast<char*>(const_cast<char16_t*>(line.data()));
            // One byte is held back for the terminating zero that fputs needs.
            std::size_t inLeft = line.size() * 2, outLeft = bytes.size() - 1;
            char* outPointer = bytes.data();
            iconv(converter, &in, &inLeft, &outPointer, &outLeft);
            *outPointer = 0;
            std::fputs(bytes.data(), out);
        }
        // ftell counts bytes still in the stdio buffer, so the check holds before the close.
        Require(std::ftell(out) >= long(kFileBytes), "fputs wrote whole");
        std::fclose(out);
    }
    iconv_close(converter);
}

const int kRegistered = [] {
    const std::string read = "FileText/read-100MB-shift_jis-lines";
    benchmark::RegisterBenchmark((read + "/anchor:getline+iconv").c_str(), &ReadWithGetline)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(2);
    benchmark::RegisterBenchmark((read + "/ReadLine").c_str(), &ReadWithFile)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(2);
    // The first two arguments are the registered name split at its last slash, so renaming a run
    // means changing both places.
    benchsupport::SetTarget(read, "ReadLine", 2.0, "<= 2.00");
    const std::string write = "FileText/write-100MB-shift_jis-lines";
    benchmark::RegisterBenchmark((write + "/anchor:iconv+fputs").c_str(), &WriteWithFputs)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(2);
    benchmark::RegisterBenchmark((write + "/WriteLine").c_str(), &WriteWithFile)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(2);
    benchsupport::SetTarget(write, "WriteLine", 2.0, "<= 2.00");
    return 0;
}();

} // namespace
