// The images that generated programs compile to, held to the bytes they had before the
// compiler's inner workings were made faster: a hash of each image as written to a file,
// with the optimiser on and off. A change in code generation shows here first; when it is
// meant, the hashes are recorded again from the program's new output.
#include "CompilerTestSupport.h"
#include "ValueClassDeclarations.h"

#include "bench/script/compiler/ModuleGenerator.h"
#include "runtime/EMemoryFile.h"
#include "script/runtime/program/ZUNClassInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace compilertest;

// Classes with a member function, functions of loops and branches, as the program-size
// benchmark writes them.
std::string UnitProgram(int units) {
    std::string text = "Option loose type\n";
    for (int n = 0; n < units; ++n) {
        // The constant k runs from 1 to 7 and starts again, so n = 6 gives 7 and n = 7 gives 1.
        // Neighbouring units thus differ in more than their names.
        const std::string id = std::to_string(n), k = std::to_string(1 + n % 7);
        text += "Class C" + id + "\nPublic\n Integer a\n Prototype Integer Get(Integer k)\n" +
                "EndClass\nFunction Integer C" + id + "::Get(Integer k)\n Return a + k * " + k +
                "\nEndFunc\nFunction Integer f" + id + "(Integer x)\n Variable Integer s := " +
                k +
                "\n For i := 0 To x\n  s := s + i * 2 - (x mod 3)\n Next\n While s > 100\n" +
                "  s := s - 7\n EndWhile\n If s < 5\n  s := s + 1\n Else\n" +
                "  s := (s - 1) * 2\n EndIf\n Return s\nEndFunc\n";
    }
    return text;
}

// Prototypes with defaults, definitions, and enumerations with and without values.
std::string DeclarationProgram(int groups) {
    std::string text;
    for (int n = 0; n < groups; ++n) {
        // Every fifth group, from n = 4 on, is an enumeration: 150 groups give 30 enumerations and
        // 120 functions.
        if (n % 5 == 4) {
            text += "Enumerator E" + std::to_string(n) + "<Integer>\n";
            // Each line pairs an entry with a written value and one without, so both ways of
            // giving a value occur in turn.
            for (int line = 0; line < 20; ++line)
                text += "A" + std::to_string(line) + " := " + std::to_string(line * 10) + ", B" +
                        std::to_string(line) + "\n";
            text += "EndEnum\n";
            continue;
        }
        const std::string name = "f" + std::to_string(n);
        // The default for b stands only in the prototype; the definition repeats the arguments
        // without it.
        text += "Prototype void " + name + "(Integer a, Integer b := " + std::to_string(n) +
                ")\nFunction void " + name + "(Integer a, Integer b)\nEndFunc\n";
    }
    return text;
}

// Each statement nests six calls, so the result of each inner call has to be handed on as an
// argument. The function is only declared, which is enough because the program is compiled and not
// run.
std::string NestedCallProgram(int statements) {
    std::string text = "Prototype Integer f(Integer a)\n";
    for (int n = 0; n < statements; ++n)
        text += "f(f(f(f(f(f(" + std::to_string(n) + "))))))\n";
    return text;
}

// Texts, members, calls on objects and branches the other programs leave out.
std::string MixedProgram() {
    std::string text = "Option loose type\n"
                       "Class Point\nPublic\n Integer x\n Integer y\n String tag\n"
                       " Prototype Integer Sum()\n Prototype void Name(String s)\nEndClass\n"
                       "Function Integer Point::Sum()\n Return x + y\nEndFunc\n"
                       "Function void Point::Name(String s)\n tag := s + \"!\"\nEndFunc\n";
    for (int n = 0; n < 40; ++n) {
        const std::string id = std::to_string(n);
        // Each function writes members, calls a method on a local object, joins strings in a loop
        // and has two ways out. The early Return leaves while p and t are still in use.
        text += "Function String h" + id + "(Integer a)\n Variable Point p\n p.x := a\n" +
                " p.y := " + id + "\n p.Name(\"point " + id + "\")\n Variable String t := \"t" +
                id + "\"\n While p.x > 3\n  p.x := p.x - 1\n  t := t + \"-\"\n EndWhile\n" +
                " If a > " + id + "\n  Return t\n EndIf\n Return p.tag\nEndFunc\n";
    }
    return text;
}

// Naked functions, whose code the optimiser rewrites.
std::string NakedProgram() {
    std::string text;
    for (int n = 0; n < 40; ++n) {
        const std::string id = std::to_string(n);
        // A recursive function and one with a loop give the optimiser both calls and backward
        // jumps to work on.
        text += "Function Int64 fib" + id + "(Int64 n) naked\n If n < 2\n  Return n\n EndIf\n" +
                " Return fib" + id + "(n - 1) + fib" + id + "(n - 2)\nEndFunc\n";
        text += "Function Int64 Sum" + id + "(Int64 n) naked\n Int64 s := " + id +
                "\n Int64 i := 0\n While i < n\n  s := s + i * 3\n  i := i + 1\n EndWhile\n" +
                " Return s\nEndFunc\n";
    }
    // The closing line calls a naked function from outside any function and stores its result in
    // r, the global that CompiledHash declares for this setup. Since 40 functions are generated,
    // fib7 exists.
    return text + "r := fib7(20)\n";
}

// Hashes the image as written to a file in memory with 64-bit FNV-1a, so the recorded values cover
// the stored form and not the objects in memory. A failure to create or write the file gives 0,
// which is none of the recorded hashes, so the test fails then too.
std::uint64_t ImageHash(ZUNExecutionImage& image) {
    EMemoryFile file;
    if (file.Create(0) != 0 || image.Write(&file) != 0)
        return 0;
    // The arithmetic has to stay unsigned: the products overflow constantly and must wrap modulo
    // 2^64.
    std::uint64_t hash = 0xcbf29ce484222325u;
    const auto* bytes = static_cast<const unsigned char*>(file.GetBuffer());
    for (unsigned i = 0; i < file.GetLength(); ++i)
        hash = (hash ^ bytes[i]) * 0x100000001b3u;
    return hash;
}

// The classes typed enumerations take their base from.
void AddValueClasses(ZUNExecutionImageCompiler* image) {
    for (const char16_t* name : {u"Integer", u"Real", u"String"}) {
        auto* info = new ZUNClassInfo;
        // The names and flags are set before RebuildFromBases runs and before the image gets the
        // class.
        info->name = info->fullName = name;
        info->flags = ZUNClassFlag::Native;
        info->RebuildFromBases();
        image->AddClassInfo(info);
    }
}

std::vector<std::u16string> Globals(int count) {
    std::vector<std::u16string> names;
    for (int i = 0; i < count; ++i) {
        const std::string name = "g" + std::to_string(i);
        // Copying char by char into UTF-16 is correct here because the names g0, g1 and so on are
        // plain ASCII.
        names.emplace_back(name.begin(), name.end());
    }
    return names;
}

// What a program needs of its target besides itself (the library's value classes: with loose
// typing).
enum Setup { kNothing, kValueClasses, kGlobals, kNativeClasses };

// Compiles the program into a new target and hashes the result. The checks are EXPECT and not
// ASSERT because googletest's ASSERT macros can only be used in functions returning void; after a
// failed check the hash is still computed.
std::uint64_t CompiledHash(const std::string& program, Setup setup, bool optimize) {
    // Globals must exist before the program is compiled. The 40 names match the second argument
    // given to AssignmentModule below.
    CompileTarget target(setup == kGlobals ? Globals(40) : std::vector<std::u16string>{u"r"});
    if (setup == kValueClasses)
        AddValueClasses(&target.image);
    if (setup == kNativeClasses) {
        CompileValueClasses(target.image);
        // The naked program has no Option line of its own, unlike the units and mixed programs, so
        // strict typing is switched off here, after the value classes are compiled.
        target.compiler.options &= ~optionStrictType;
    }
    // The target image and the compiler's own image each have a switch. Both must agree, or a run
    // would mix optimised and plain code.
    target.image.optimizerEnabled = optimize;
    target.compiler.imageCompiler.optimizerEnabled = optimize;
    // Each byte becomes one UTF-16 unit, which is right only as long as the programs are ASCII.
    const std::u16string text(program.begin(), program.end());
    EXPECT_EQ(target.Compile(text), 0);
    EXPECT_EQ(target.compiler.errorCount, 0);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(target.compiler.errors.empty()) << target.compiler.errors.front();
    // Guards against a program that compiles to nothing and still yields a stable hash.
    EXPECT_GT(target.image.codeSize, 0u);
    return ImageHash(target.image);
}

// One program with its two expected hashes. They are equal in every row but the naked one, so a
// difference appearing elsewhere means the optimiser has begun to touch other code.
struct Recorded {
    const char* name;
    std::string program;
    Setup setup;
    std::uint64_t optimized;
    std::uint64_t plain;
};

TEST(ZUNCompiledImageTest, GeneratedProgramsKeepTheirImages) {
    const Recorded rows[] = {
        {"units", UnitProgram(60), kNothing, 0x5dd3e64e5b82d5b0, 0x5dd3e64e5b82d5b0},
        {"declarations", DeclarationProgram(150), kValueClasses, 0x1db29d49c073f69f,
         0x1db29d49c073f69f},
        {"nested calls", NestedCallProgram(60), kNothing, 0x2c196abebd6bb479, 0x2c196abebd6bb479},
        {"assignments", benchmodule::AssignmentModule(400, 40).script, kGlobals, 0xfa11f3f3a4bb8603,
         0xfa11f3f3a4bb8603},
        {"mixed", MixedProgram(), kNothing, 0x83a61abc0d5b7dd1, 0x83a61abc0d5b7dd1},
        {"naked", NakedProgram(), kNativeClasses, 0x0a27ab04f49a4c0b, 0x1fe44ba9ac9b29ad},
    };
    for (const Recorded& row : rows) {
        SCOPED_TRACE(row.name);
        // Each run starts from a new target, so nothing left by the optimised run can reach the
        // plain one.
        const std::uint64_t optimized = CompiledHash(row.program, row.setup, true);
        const std::uint64_t plain = CompiledHash(row.program, row.setup, false);
        // On failure the new hash is printed in hexadecimal, the form in which the rows hold it.
        EXPECT_EQ(optimized, row.optimized) << std::hex << optimized;
        EXPECT_EQ(plain, row.plain) << std::hex << plain;
    }
}

} // namespace
