/*
 * Checks the script assembler by giving listings to a fresh image and looking at the code and
 * tables that Assemble leaves there. Bytes written by hand fix the encoding of chosen forms, and a
 * comparison with the reverse assembler covers a much longer listing. The comparison alone would
 * miss a mistake that both sides share, which is why the first test needs both checks. The last
 * tests cover the directives and the messages for listings that cannot be read.
 */
#include "tests/script/ScriptAssembler.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using scripttest::ScriptAssembler;

// Copies the code out so that it compares by content. The braces select the iterator-pair
// constructor, because pointers cannot serve as byte elements.
std::vector<std::uint8_t> CodeOf(const ZUNExecutionImage& image) {
    return {image.code, image.code + image.codeSize};
}

// Bytes written by hand from the instruction tables: they anchor the assembler and, through
// the round trip below, the reverse assembler.
TEST(ScriptAssemblerTest, WritesTheTablesBytes) {
    struct Case {
        const char* listing;
        std::vector<std::uint8_t> bytes;
    };
    // Words are little-endian, and a text is its length, its characters and a zero byte the length
    // leaves out: x gives 01 00 00 00 78 00. Jump distances count from the end of the instruction,
    // so the five-byte jump to itself holds -5 (FB FF FF FF) and a jump to the next line holds 0.
    // A table string puts 0x80000000 where the length would be, then its index. The empty
    // dimension after "3," is counted, giving 2, and is written as 0x80000000.
    const Case cases[] = {
        {"obj.new.stack Integer x", {0x00, 0x01, 0x04, 0x01, 0x00, 0x00, 0x00, 0x78, 0x00}},
        {"obj.load {Uint8} 255", {0x02, 0x00, 0x0C, 0xFF}},
        {"obj.load {Int16} -2", {0x02, 0x00, 0x0D, 0xFE, 0xFF}},
        {"obj.load stack[-1]", {0x02, 0x01, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"obj.store.pop", {0x03, 0xFF}},
        {"obj.store.add.pop", {0x03, 0x00}},
        {"top: obj.jump top", {0x06, 0xFB, 0xFF, 0xFF, 0xFF}},
        {"obj.cjump.nz next\nnext:", {0x07, 0x03, 0x00, 0x00, 0x00, 0x00}},
        {"obj.cjump.z.pop next\nnext:", {0x07, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"obj.element \"k\"", {0x0A, 0x06, 0x01, 0x00, 0x00, 0x00, 0x6B, 0x00}},
        {".string \"s\"\nobj.load $0",
         {0x02, 0x00, 0x06, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}},
        {"obj.compare.ptr.eq.pop", {0x0E, 0x07}},
        {"obj.array.dim 3,",
         {0x0F, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}},
        {"obj.enter f()", {0x04, 0x01, 0x00, 0x00, 0x00, 0x66, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listing);
        // A new image for each case makes the code start at position 0 and keeps strings of
        // earlier cases out of the table that $0 refers to.
        ZUNExecutionImage image;
        ScriptAssembler assembler(&image);
        ASSERT_TRUE(assembler.Assemble(c.listing)) << assembler.Error();
        EXPECT_EQ(CodeOf(image), c.bytes);
        // The comparison answers with a text, and an empty one means that no difference was found.
        EXPECT_EQ(assembler.CompareWithReverseAssembler(), "");
    }
}

// Every form the assembler writes reads back through the reverse assembler as listed.
TEST(ScriptAssemblerTest, EveryFormReadsBackAsListed) {
    // Point is declared by .class and Thing is not, so operands that name a type occur both ways.
    // The .function line uses the label start before it is defined.
    const char* listing = R"(
        .string "table text"
        .class Point
        .native Print
        .function Main start
    start:
        obj.new.stack Integer x
        obj.new.this Point p
        obj.new.stack Thing t
        obj.new.stack $0 u
        obj.free
        obj.load gloabl.g
        obj.load static[2]
        obj.load stack
        obj.load this
        obj.load -5
        obj.load {Int64} -1099511627776
        obj.load 1.5
        obj.load "a\"b\n"
        obj.load $0
        obj.load {Boolean} -1
        obj.load {Int8} -1
        obj.load {Uint8} 255
        obj.load {Int16} -2
        obj.load {Uint16} 65535
        obj.load {Int32} 7
        obj.load {Uint32} FFFFFFFF
        obj.load Reference
        obj.load Array
        obj.load Hash
        obj.load Pointer
        obj.load Point
        obj.load Thing
        obj.store.pop
        obj.store.sll.pop
        obj.enter f( Integer a, Point b )
        obj.enter t try start
        obj.enter ( Int8 c )
        obj.leave
        obj.jump start
        obj.cjump.z.pop start
        obj.cjump.nz #00000010
        obj.call {5} Print,2
        obj.return 0
        obj.return 1
        obj.return.leave
        obj.throw
        obj.element 3
        obj.element "name"
        obj.element {1}
        obj.element.pop
        obj.operate.mul.pop
        obj.operate.negate
        obj.operate.inc {post}
        obj.compare.le.pop
        obj.compare.ptr.ne.pop
        obj.array.dim 3,4
        obj.hash.container.pop
        obj.move.ref.pop
        obj.ex.operator.??? {9}
        obj.deselect
        obj.boolean
        obj.sizeof
        obj.typeof
        obj.static_cast 1,-2,3
        obj.dynamic_cast Point
        obj.duplicate
        obj.delete
        obj.ex.operate.??? {8}
        obj.ex.call "go",1
        obj.ex.call start,0
        obj.ex.return 1
        obj.swap -1,-2
        obj.buffer 16
        obj.buffer.pop
        obj.pointer.offset -8
        obj.pointer.address.pop
        obj.reference.Int32
        obj.reference.Object
        obj.reference.object
        obj.call.pointer.pop 3
        obj.call.native Print,1
        obj.call.member Point.0,2
        obj.call.native.member Point.3,1
    )";
    ZUNExecutionImage image;
    ScriptAssembler assembler(&image);
    ASSERT_TRUE(assembler.Assemble(listing)) << assembler.Error();
    // Counts the instructions alone: the four directives and the label line add nothing. An
    // instruction added to the listing has to raise this number.
    EXPECT_EQ(assembler.Listed().size(), 78u) << "every line is listed";
    EXPECT_EQ(assembler.CompareWithReverseAssembler(), "");
}

TEST(ScriptAssemblerTest, DirectivesFillTheImageTables) {
    ZUNExecutionImage image;
    ScriptAssembler assembler(&image);
    // The names small, text, Main and main lead to the entries checked below; .function and
    // .startup both refer to main ahead of its label.
    ASSERT_TRUE(assembler.Assemble(R"(
        .global Int8 small 5
        .data String text "hi"
        .function Main main
        .startup main
        obj.free
    main:
        obj.return 1
    )")) << assembler.Error();
    EXPECT_EQ(image.globalTemplates.elements.GetCount(), 1u);
    EXPECT_EQ(image.dataTemplates.elements.GetCount(), 1u);
    ASSERT_NE(image.FindFunction(u"Main"), nullptr);
    // The directives emit no code and obj.free takes one byte, so main lies at position 1. The
    // startup list holds the same position.
    EXPECT_EQ(image.FindFunction(u"Main")->address, 1u);
    EXPECT_EQ(image.initializers, ZUNPositionList{1});
}

TEST(ScriptAssemblerTest, ReportsTheLineItCannotRead) {
    struct Case {
        const char* listing;
        const char* error;
    };
    const Case cases[] = {
        {"obj.free\nobj.fly", "line 2: unknown instruction obj.fly"},
        {"obj.jump nowhere", "line 1: unknown label nowhere"},
        {"obj.free extra", "line 1: unexpected text after the operands: extra"},
        {".global Widget w", "line 1: unknown template type Widget"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listing);
        // Each failing listing gets its own image and assembler, so neither code nor an error
        // message carries over to the next case.
        ZUNExecutionImage image;
        ScriptAssembler assembler(&image);
        EXPECT_FALSE(assembler.Assemble(c.listing));
        EXPECT_EQ(assembler.Error(), c.error);
    }
}

} // namespace
