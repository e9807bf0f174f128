// An execution image file of about 10 MB read and written from memory beside Lua 5.4
// loading and dumping a compiled chunk of the same size, and a megabyte of code listed by
// the reverse assembler beside Capstone disassembling as many bytes of x86-64 code (this
// program's own text).
#include "runtime/EMemoryFile.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/program/ZUNExecutionReverseAssembler.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNString.h"
#include "support/BenchMain.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#include <capstone.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Times three jobs on data prepared once: reading an image file, writing it, and decoding a
// megabyte of code. ImageFile() and Chunk() build their bytes on first use and keep them for the
// process, so the read and write benchmarks of each side work on the same input. The writers start
// from an image or chunk loaded before the loop and check that the output has the input's length.
// The two listings handle different instruction sets, so they are compared by bytes and also
// report instructions per pass.
constexpr std::size_t kImageBytes = 10u << 20;
constexpr std::size_t kListedBytes = 1u << 20;

// A run of code with object and native instructions of the common forms.
std::vector<std::uint8_t> MakeCode(std::size_t size) {
    const std::vector<std::uint8_t> pattern = {
        2,    1,    4,    0xFC, 0xFF, 0xFF, 0xFF,                         // obj.load stack[-4]
        2,    0,    4,    7,    0,    0,    0,                            // obj.load 7
        3,    0,                                                          // obj.store.add.pop
        8,    0,    2,    0,    0,    0,    0,    0, 0, 0x80, 3, 0, 0, 0, // obj.call by table name
        7,    1,    0x10, 0,    0,    0,                                  // obj.cjump.nz
        0x88, 0,    16,   0xF8, 0xFF, 0xFF, 0xFF,                         // load.64 r16,[bp-8]
        0x83, 0x78, 20,   17,   8,    0,    0,    0, // load.64 r17,[zp+r20*1+8]
        0xA0, 16,   17,                              // add r16,r17
        0x98, 16,   16,   1,    0,    0,    0,       // add r16,r16,1
        0x8A, 0,    16,   0xF8, 0xFF, 0xFF, 0xFF,    // store.64 [bp-8],r16
        0xD3, 16,   0xE0, 0xFF, 0xFF, 0xFF,          // cjump r16,-32
        0xD4, 0,    0,    0,    0,                   // call
        5,                                           // obj.leave
    };
    std::vector<std::uint8_t> code;
    code.reserve(size + pattern.size());
    // The pattern is 80 bytes long, so this may overshoot; the resize then cuts back to the last
    // whole pattern within size. For 1048576 bytes the loop stops at 1048640 and the result is
    // 1048560, or 13107 patterns, so the code never ends inside an instruction.
    while (code.size() < size)
        code.insert(code.end(), pattern.begin(), pattern.end());
    code.resize(size - size % pattern.size());
    return code;
}

// About kImageBytes in all: code, functions, constant strings, globals and a class.
std::string MakeImageFile() {
    ZUNExecutionImage image;
    const std::vector<std::uint8_t> code = MakeCode(4u << 20);
    image.SetCode(code.data(), std::uint32_t(code.size()));
    // Each entry gets a 64-byte step of the code: entry 1 has its function at 64, its function
    // reference at 72 and its string reference at 80. The last offset used, 19999 * 64 + 16 =
    // 1279952, lies well inside the 4194240 bytes of code.
    for (int i = 0; i < 20000; ++i) {
        const std::u16string name =
            u"Module::Function" + std::u16string(1, char16_t(u'A' + i % 26)) +
            std::u16string(std::to_string(i).begin(), std::to_string(i).end());
        image.AddFunction(name.c_str(), std::uint32_t(i * 64), 0);
        image.AddFunctionReference(name.c_str(), std::uint32_t(i * 64 + 8));
        image.constantStringReferences.Add(u"text " + name, std::uint32_t(i * 64 + 16));
        image.constantStrings.Add(new ZUNString((u"text " + name).c_str()));
        image.globalTemplates.AddVariable(name.c_str(), new ZUNInteger(i, ZUNIntegerMask::Int32));
    }
    EMemoryFile file;
    file.Create(unsigned(kImageBytes));
    if (image.Write(&file))
        std::abort();
    // Copied out because the buffer belongs to file, which ends with this function.
    return std::string(static_cast<const char*>(file.GetBuffer()), file.GetLength());
}

const std::string& ImageFile() {
    static const std::string bytes = MakeImageFile();
    return bytes;
}

void ImageRead(benchmark::State& state) {
    const std::string& bytes = ImageFile();
    for (auto _ : state) {
        EMemoryFile file;
        // Attach takes a writable pointer, hence the cast. The string is a static and outlives the
        // file.
        file.Attach(const_cast<char*>(bytes.data()), unsigned(bytes.size()));
        // A fresh image in each iteration, so its construction and destruction are timed along
        // with the read.
        ZUNExecutionImage image;
        if (image.Read(&file))
            std::abort();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes.size()));
    state.counters["MB"] = double(bytes.size()) / (1 << 20);
}

void ImageWrite(benchmark::State& state) {
    const std::string& bytes = ImageFile();
    EMemoryFile source;
    source.Attach(const_cast<char*>(bytes.data()), unsigned(bytes.size()));
    ZUNExecutionImage image;
    // Loaded once outside the loop, so only the writing is timed.
    if (image.Read(&source))
        std::abort();
    for (auto _ : state) {
        EMemoryFile file;
        file.Create(unsigned(bytes.size()));
        // Writing an image that was just read has to give a file of the same length; a difference
        // means that something was lost or added on the way.
        if (image.Write(&file) || file.GetLength() != bytes.size())
            std::abort();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes.size()));
}

int CollectChunk(lua_State*, const void* data, std::size_t size, void* out) {
    // lua_dump hands over the chunk in pieces, so they are appended; returning 0 tells it to go
    // on.
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return 0;
}

// A compiled chunk of functions with constants, grown to the image file's size.
std::string MakeLuaChunk(lua_State* lua) {
    std::string source = "local t = {}\n";
    for (int i = 0; i < 98000; ++i) {
        const std::string n = std::to_string(i);
        // Number 7 gives t[7] = function(a) local s = 'text Module::Function7' return a + 7, s
        // end, so each function brings a string constant of its own.
        source += "t[" + n + "] = function(a) local s = 'text Module::Function" + n +
                  "' return a + " + n + ", s end\n";
    }
    source += "return t\n";
    if (luaL_loadbuffer(lua, source.data(), source.size(), "image") != LUA_OK)
        std::abort();
    std::string chunk;
    // The last argument, 0, keeps the debug information in the chunk, which adds to its size. The
    // function stays on the stack after the dump and is popped below.
    lua_dump(lua, &CollectChunk, &chunk, 0);
    lua_pop(lua, 1);
    return chunk;
}

// The order of the members matters: chunk is made with lua, so lua must be initialised first.
struct LuaChunk {
    lua_State* lua = luaL_newstate();
    std::string chunk = MakeLuaChunk(lua);
    ~LuaChunk() { lua_close(lua); }
};

LuaChunk& Chunk() {
    static LuaChunk chunk;
    return chunk;
}

void LuaLoad(benchmark::State& state) {
    LuaChunk& chunk = Chunk();
    for (auto _ : state) {
        // Mode "b" accepts binary chunks only, so this cannot fall back to compiling source text.
        if (luaL_loadbufferx(chunk.lua, chunk.chunk.data(), chunk.chunk.size(), "image", "b") !=
            LUA_OK)
            std::abort();
        // Drops the loaded function so that the stack does not grow with the iterations and the
        // collector can reclaim it.
        lua_pop(chunk.lua, 1);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(chunk.chunk.size()));
    state.counters["MB"] = double(chunk.chunk.size()) / (1 << 20);
}

void LuaDump(benchmark::State& state) {
    LuaChunk& chunk = Chunk();
    // This leaves the function on top of the stack for the whole loop, since lua_dump reads it
    // without popping it.
    if (luaL_loadbufferx(chunk.lua, chunk.chunk.data(), chunk.chunk.size(), "image", "b") != LUA_OK)
        std::abort();
    for (auto _ : state) {
        std::string out;
        // Reserving the known size keeps regrowth of the string out of the timing, as ImageWrite
        // does by creating its file at full size.
        out.reserve(chunk.chunk.size());
        lua_dump(chunk.lua, &CollectChunk, &out, 0);
        if (out.size() != chunk.chunk.size())
            std::abort();
    }
    lua_pop(chunk.lua, 1);
    state.SetBytesProcessed(state.iterations() * std::int64_t(chunk.chunk.size()));
}

// The bytes of this program's .text section, up to `limit`.
std::vector<std::uint8_t> OwnText(std::size_t limit) {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    const std::string elf((std::istreambuf_iterator<char>(in)), {});
    Elf64_Ehdr header;
    // Copied rather than cast, since a string's bytes need not be aligned for the ELF structures.
    std::memcpy(&header, elf.data(), sizeof header);
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), elf.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    // Section names are offsets into a string table that is itself a section, whose index is in
    // the header.
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    for (const Elf64_Shdr& section : sections)
        if (std::strcmp(elf.data() + names.sh_offset + section.sh_name, ".text") == 0) {
            // A program with less text than the limit gives a shorter result, so the benchmark
            // reports the size it really got.
            const std::size_t size = std::min<std::size_t>(section.sh_size, limit);
            const auto* start =
                reinterpret_cast<const std::uint8_t*>(elf.data() + section.sh_offset);
            return std::vector<std::uint8_t>(start, start + size);
        }
    std::abort();
}

void CapstoneListing(benchmark::State& state) {
    const std::vector<std::uint8_t> text = OwnText(kListedBytes);
    csh handle;
    if (cs_open(CS_ARCH_X86, CS_MODE_64, &handle) != CS_ERR_OK)
        std::abort();
    // Without this, cs_disasm_iter stops at the first bytes it cannot decode, and data lying
    // within the text would end the pass early.
    cs_option(handle, CS_OPT_SKIPDATA, CS_OPT_ON);
    // One instruction record is allocated here and overwritten by each step, so the loop itself
    // allocates none.
    cs_insn* instruction = cs_malloc(handle);
    std::size_t count = 0;
    for (auto _ : state) {
        // cs_disasm_iter advances code, size and address as it goes, so each pass needs them set
        // afresh.
        const std::uint8_t* code = text.data();
        std::size_t size = text.size();
        std::uint64_t address = 0;
        while (cs_disasm_iter(handle, &code, &size, &address, instruction))
            ++count;
        benchmark::DoNotOptimize(instruction->mnemonic);
    }
    cs_free(instruction, 1);
    cs_close(&handle);
    state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()));
    // The count runs over all iterations, so dividing by their number gives the instructions in
    // one pass.
    state.counters["instructions"] = double(count) / double(state.iterations());
}

void ReverseAssemblerListing(benchmark::State& state) {
    const std::vector<std::uint8_t> code = MakeCode(kListedBytes);
    const ZUNExecutionReverseAssembler lister;
    ZUNDecodedInstruction decoded;
    std::size_t count = 0;
    for (auto _ : state) {
        // Each step moves on by the length just decoded, so the walk depends on that length being
        // above zero. As the code holds whole patterns only, the last instruction is complete.
        for (std::size_t at = 0; at < code.size(); at += decoded.length, ++count)
            lister.DecodeInstruction(&decoded, code.data() + at, code.size() - at,
                                     std::uint32_t(at), true);
        benchmark::DoNotOptimize(decoded.operands.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(code.size()));
    state.counters["instructions"] = double(count) / double(state.iterations());
}

// No target is set for these three families, so they are registered with their anchors alone. The
// work is all done on the calling thread, so the default CPU time is kept.
const int kRegistered = [] {
    const std::string load = "ImageFile/read-10MB";
    benchmark::RegisterBenchmark((load + "/anchor:lua-load-binary-chunk").c_str(), &LuaLoad)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((load + "/image-read").c_str(), &ImageRead)
        ->Unit(benchmark::kMillisecond);
    const std::string dump = "ImageFile/write-10MB";
    benchmark::RegisterBenchmark((dump + "/anchor:lua-dump").c_str(), &LuaDump)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((dump + "/image-write").c_str(), &ImageWrite)
        ->Unit(benchmark::kMillisecond);
    const std::string listing = "CodeListing/1MB-with-text";
    benchmark::RegisterBenchmark((listing + "/anchor:capstone-x86-64").c_str(), &CapstoneListing)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((listing + "/reverse-assembler").c_str(), &ReverseAssemblerListing)
        ->Unit(benchmark::kMillisecond);
    return 0;
}();

} // namespace
