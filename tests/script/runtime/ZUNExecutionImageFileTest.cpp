/*
 * Checks how an execution image is read from and written to its container file. The input is a
 * stored sample or bytes assembled here from words, counted texts and named records; it passes
 * through an in-memory file into Read, which gives 0 when it accepts and 1 when it refuses. The
 * tests then inspect the tables, classes and objects that were filled, or write the image again
 * and compare bytes. ObjectRecords leaves the container out and sends single objects through
 * WriteObject and ReadObject. In both, header[1] matters: a 1 there selects the earlier object
 * format.
 */
#include "script/runtime/program/ZUNExecutionImage.h"

#include "support/TestSupport.h"
#include "codec/ContainerBytes.h"
#include "runtime/EMemoryFile.h"
#include "script/runtime/program/ZUNClassInfoObject.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

namespace {

using codectest::Container;
using codectest::Contents;
using codectest::Fill;
using codectest::LittleEndian;
using codectest::Record;

// Type and title both identify an image: a container with another type, or with a title one letter
// short, is refused.
constexpr std::uint32_t kImageType = 0xFFFFFFFFu;
const std::string kTitle = "Murlane Image file";

// A file that cannot be opened gives an empty string here, so the failure appears in the caller's
// check of the read.
std::string Fixture(const std::string& name) {
    std::ifstream in(kmwtest::TestDataPath("script-images", name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The memory file is gone when this returns, so everything a test looks at afterwards must be held
// by the image itself.
int ReadBytes(ZUNExecutionImage& image, const std::string& bytes) {
    EMemoryFile file;
    Fill(file, bytes);
    return image.Read(&file);
}

std::string WriteBytes(ZUNExecutionImage& image) {
    EMemoryFile file;
    file.Create(0);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failed write the caller gets whatever bytes arrived.
    EXPECT_EQ(image.Write(&file), 0);
    return Contents(file);
}

std::string U32(std::initializer_list<std::uint32_t> words) {
    std::string out;
    for (std::uint32_t word : words)
        out += LittleEndian(word, 4);
    return out;
}

// A text is its count of 16-bit units, not bytes, followed by the units without a terminator. The
// text "g" is 01 00 00 00 67 00.
std::string Wide(const std::u16string& text) {
    std::string out = U32({std::uint32_t(text.size())});
    for (char16_t unit : text)
        out += LittleEndian(unit, 2);
    return out;
}

std::string ImageFile(const std::string& body) {
    return Container(body, kImageType, kTitle);
}

// Record names fill eight characters, padded with spaces. The code is 64 bytes long, so valid
// positions in the hand-made files run from 0 to 63, and the refusal cases use 64 and above.
const std::string kCode = Record("image   ", std::string(64, '\x01'));

std::u16string Text(const char16_t* text) {
    return text ? text : u"";
}

// The index starts at -1, so a name that the lookup does not find gives null and not some other
// global.
ZUNObject* Global(ZUNExecutionImage& image, const char16_t* name) {
    int index = -1;
    image.globalTemplates.GetElementIndexByName(&index, name);
    return index < 0 ? nullptr : image.globalTemplates.GetElementAt(index);
}

// The Integer's mask and value, or a failure naming what it is instead.
void ExpectInteger(ZUNObject* object, std::uint64_t mask, std::int64_t value) {
    // A failed ASSERT leaves this helper, not the test that called it, so later checks in the test
    // still run.
    ZUNInteger* integer = DynamicCastToInteger(object);
    ASSERT_NE(integer, nullptr);
    EXPECT_EQ(integer->mask, mask);
    EXPECT_EQ(integer->value, value);
}

TEST(ZUNExecutionImageFile, FullFixtureFillsEveryTable) {
    ZUNExecutionImage image;
    ASSERT_EQ(ReadBytes(image, Fixture("full.img")), 0);
    EXPECT_EQ(image.header[0], 1u);
    // 64 goes with the current object format, in contrast to the 1 of the earlier one.
    EXPECT_EQ(image.header[1], 64u);
    EXPECT_EQ(image.header[2], 0x101u);
    ASSERT_EQ(image.codeSize, 64u);
    // The last byte is the one checked, so code that was cut short would show.
    EXPECT_EQ(image.code[63], 63);
    EXPECT_EQ(image.nakedGlobalBuffer.size, 4);
    EXPECT_EQ(image.nakedConstantBuffer.size, 6);
    EXPECT_EQ(image.nakedSharedBuffer.size, 8);
    EXPECT_EQ(image.initializers, (ZUNPositionList{0, 8}));
    EXPECT_EQ(image.secondEntries, (ZUNPositionList{16}));
    const ZUNFunctionRecord* main = image.FindFunctionRecord(u"Main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->flags, 0x10u);
    EXPECT_EQ(main->location.size, 24u);
    EXPECT_EQ(image.symbols.at(u"symbol")[15], 15);
    EXPECT_EQ(image.constantStrings.GetCount(), 2u);
    EXPECT_EQ(Text(static_cast<ZUNString*>(image.constantStrings.GetAt(1))->text.GetBuffer()),
              u"beta");
    const ZUNTextPositions& texts = image.constantStringReferences;
    // Find gives size() for a text that is not there, so this must hold before the result is used
    // as an index.
    ASSERT_LT(texts.Find(u"alpha"), texts.size());
    const auto alpha = texts[texts.Find(u"alpha")].positions;
    EXPECT_EQ(ZUNPositionList(alpha.begin(), alpha.end()), (ZUNPositionList{1, 2}));
    EXPECT_EQ(image.dataReferences.at(u"single"), (ZUNPositionList{7, 9}));
    EXPECT_EQ(image.nakedSharedReferences.at(u"s"), (ZUNPositionList{14}));
    EXPECT_EQ(image.functionReferences.at(u"Main"), (ZUNPositionList{40, 44}));
    EXPECT_EQ(image.classPositions, (ZUNPositionList{50, 52}));
    EXPECT_EQ(Text(image.nativeNames.GetName(1)), u"Input");
    EXPECT_EQ(image.nakedPositions, (ZUNPositionList{30}));
}

TEST(ZUNExecutionImageFile, FullFixtureClassesAreBoundToEachOther) {
    ZUNExecutionImage image;
    ASSERT_EQ(ReadBytes(image, Fixture("full.img")), 0);
    ZUNClassInfo* shape = image.FindClassInfo(u"Shape");
    ZUNClassInfo* point = image.FindClassInfo(u"Point");
    ASSERT_TRUE(shape && point);
    ASSERT_EQ(point->bases.GetCount(), 1u);
    // Classes refer to each other by name in the file. After reading, each such name must have
    // become a pointer to the image's own class object, which is why addresses are compared here
    // and not names.
    EXPECT_EQ(point->bases.GetAt(0)->classInfo, shape);
    const ZUNCastEntry* base = point->FindCastEntry(u"Shape");
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->classInfo, shape);
    EXPECT_EQ(base->access, ZUN_ACCESS_PROTECTED);
    EXPECT_EQ(base->nakedOffset, 8);
    EXPECT_EQ(point->nakedSize, 16);
    EXPECT_EQ(point->objectSlots, 1);
    EXPECT_EQ(point->memberOffsets, (std::vector<std::int32_t>{8, 12}));
    ZUNFunctionInfo* move = point->GetFunction(0);
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(Text(move->qualifiedName.GetBuffer()), u"Point::Move");
    // A class has a cast entry for itself as well as for its base, and a method points to the
    // entry of the class that declares it.
    EXPECT_EQ(move->castEntry, point->FindCastEntry(u"Point"));
    EXPECT_EQ(move->entryBlock.function, 0x20);
    EXPECT_EQ(move->entryBlock.cast.functionBase, 3);
    ExpectInteger(move->arguments.GetAt(0)->prototype, ZUNIntegerMask::Int32, 0);
    // A layout block without cast offsets (an older writer's) leaves them 0.
    EXPECT_EQ(shape->FindCastEntry(u"Shape")->nakedOffset, 0);
}

TEST(ZUNExecutionImageFile, FullFixtureObjectsOfEveryKind) {
    ZUNExecutionImage image;
    ASSERT_EQ(ReadBytes(image, Fixture("full.img")), 0);
    // The values are picked to expose a wrong width or sign. 200 taken as a signed byte would be
    // -56, 60000 as a signed 16-bit number -5536, and 0xFFFFFFFF as a signed 32-bit number -1. A
    // Boolean that is true has all bits set, hence -1, and 1 << 40 needs more than 32 bits.
    const struct {
        const char16_t* name;
        std::uint64_t mask;
        std::int64_t value;
    } integers[] = {
        {u"count", ZUNIntegerMask::Integer, -2},
        {u"flag", ZUNIntegerMask::Boolean, -1},
        {u"small", ZUNIntegerMask::Int8, -5},
        {u"byte", ZUNIntegerMask::Uint8, 200},
        {u"short", ZUNIntegerMask::Int16, -300},
        {u"word", ZUNIntegerMask::Uint16, 60000},
        {u"long", ZUNIntegerMask::Int32, -70000},
        {u"unsigned", ZUNIntegerMask::Uint32, 0xFFFFFFFF},
        {u"wide", ZUNIntegerMask::Integer, std::int64_t(1) << 40},
    };
    for (const auto& expected : integers) {
        // Narrows the name unit by unit for the trace, which works because these names are plain
        // ASCII.
        SCOPED_TRACE(std::string(
            expected.name, expected.name + std::char_traits<char16_t>::length(expected.name)));
        ExpectInteger(Global(image, expected.name), expected.mask, expected.value);
    }
    // All three are Reals by typeCode; subCode keeps the finer kind. A float stays typeFloat, but
    // the one named double comes back as typeReal.
    const struct {
        const char16_t* name;
        ZUNObjectType subCode;
        double value;
    } reals[] = {
        {u"ratio", typeReal, 0.25}, {u"single", typeFloat, 1.5}, {u"double", typeReal, 2.5}};
    for (const auto& expected : reals) {
        auto* real = static_cast<ZUNReal*>(Global(image, expected.name));
        // The cast above checks nothing, so typeCode has to confirm the type before the fields are
        // read.
        ASSERT_TRUE(real && real->typeCode == typeReal);
        EXPECT_EQ(real->subCode, expected.subCode);
        EXPECT_EQ(real->value, expected.value);
    }
    EXPECT_EQ(Text(DynamicCastToString(Global(image, u"name"))->text.GetBuffer()), u"日本");
    EXPECT_EQ(static_cast<ZUNReference*>(Global(image, u"empty"))->referent, nullptr);
    auto* target = static_cast<ZUNReference*>(Global(image, u"target"));
    // A reference read with a target owns it, and the target is linked back to the reference. Both
    // directions have to be set up by the reader, because the file just nests one object inside
    // the other.
    EXPECT_EQ(target->ownedObject, target->referent);
    EXPECT_EQ(target->referent->firstReferrer, target);
    ZUNArray* list = DynamicCastToArray(Global(image, u"list"));
    ASSERT_EQ(list->elements.GetCount(), 3u);
    // An empty place in the middle stays a null element, so the elements after it keep their
    // indexes.
    EXPECT_EQ(list->elements.GetAt(1), nullptr);
    EXPECT_EQ(list->limit, ZUN_OPEN_ARRAY_LIMIT);
    EXPECT_EQ(Global(image, u"pointer")->typeCode, typePointer);
    EXPECT_EQ(Global(image, u"buffer")->typeCode, typeBuffer);
    ZUNObject* shape = Global(image, u"shape");
    EXPECT_EQ(shape->classInfo, image.FindClassInfo(u"Shape"));
    EXPECT_EQ(Text(shape->GetTypeName()), u"Shape");
    EXPECT_STREQ(shape->GetClassName(), "ZUNExecutionImage::ZUNClassInfoObject");
    // An object without a matching class is still accepted; it just has no class information.
    EXPECT_EQ(Global(image, u"stranger")->classInfo, nullptr);
}

TEST(ZUNExecutionImageFile, TwoDimensionalArrayKeepsItsShape) {
    ZUNExecutionImage image;
    ASSERT_EQ(ReadBytes(image, Fixture("full.img")), 0);
    ZUNArray* grid = DynamicCastToArray(Global(image, u"grid"));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->limit, 3u);
    // The inner dimension is described by the default element: an array of limit 4 inside one of
    // limit 3 makes a 3 by 4 grid. The stored value 9 sits directly in the outer array's elements,
    // not in a row object.
    ZUNArray* row = DynamicCastToArray(grid->defaultElement);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->limit, 4u);
    ExpectInteger(row->defaultElement, ZUNIntegerMask::Integer, 0);
    ExpectInteger(grid->elements.GetAt(0), ZUNIntegerMask::Integer, 9);
}

TEST(ZUNExecutionImageFile, DataTemplatesAreObjectsOrBlocks) {
    ZUNExecutionImage image;
    ASSERT_EQ(ReadBytes(image, Fixture("full.img")), 0);
    ZUNGlobal& data = image.dataTemplates;
    ASSERT_EQ(data.elements.GetCount(), 3u);
    ExpectInteger(data.elements.GetAt(0), ZUNIntegerMask::Integer, 7);
    // DynamicCast goes by class name and gives null for another type, which tells a block from a
    // plain object such as the Integer before it.
    auto* block = static_cast<ZUNGlobal*>(data.elements.GetAt(1)->DynamicCast("ZUNGlobal"));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Text(block->variableNames.GetName(1)), u"b");
    // A block without variables is still an object, not a null element.
    auto* none = static_cast<ZUNGlobal*>(data.elements.GetAt(2)->DynamicCast("ZUNGlobal"));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->elements.GetCount(), 0u);
}

// Write, read, write: the same bytes, for the fixture of every kind and for one read from
// the earlier object format (which is written back in that format).
TEST(ZUNExecutionImageFile, WriteReadWriteGivesTheSameBytes) {
    for (const char* name : {"full.img", "earlier.img", "unknown.img"}) {
        SCOPED_TRACE(name);
        ZUNExecutionImage first;
        ASSERT_EQ(ReadBytes(first, Fixture(name)), 0);
        // The second writing is compared with the first, not with the sample itself, because a
        // read may settle on another form: a double comes back as a Real, and a buffer's contents
        // are not kept.
        const std::string written = WriteBytes(first);
        ZUNExecutionImage second;
        ASSERT_EQ(ReadBytes(second, written), 0);
        EXPECT_EQ(WriteBytes(second), written);
        // Equal bytes could still hide something that neither writing stores, so the classes are
        // compared in memory too.
        for (unsigned i = 0; i < first.classInfos.GetCount(); ++i)
            EXPECT_TRUE(first.classInfos.GetAt(i)->IsEqual(*second.classInfos.GetAt(i)));
    }
}

// Each check is a function returning nothing, so a failed ASSERT in it ends that file's check and
// the loop goes on with the next.
TEST(ZUNExecutionImageFile, LayoutVariationsRead) {
    const struct {
        const char* file;
        std::function<void(ZUNExecutionImage&)> check;
    } cases[] = {
        {"earlier.img",
         [](ZUNExecutionImage& image) {
             // The earlier format stores 32 bits, so INT32_MIN shows that the sign is extended
             // when the value is widened to 64.
             ExpectInteger(Global(image, u"count"), ZUNIntegerMask::Integer,
                           std::int64_t(INT32_MIN));
             ZUNArray* list = DynamicCastToArray(Global(image, u"list"));
             ASSERT_NE(list, nullptr);
             ExpectInteger(list->elements.GetAt(0), ZUNIntegerMask::Integer, -2);
             EXPECT_EQ(static_cast<ZUNReference*>(Global(image, u"reference"))->referent, nullptr);
             EXPECT_EQ(Global(image, u"shape")->classInfo, image.FindClassInfo(u"Shape"));
         }},
        {"header8.img",
         [](ZUNExecutionImage& image) {
             EXPECT_EQ(image.header[0], 7u);
             EXPECT_EQ(image.header[1], 64u);
             // A word the header does not carry reads as 0, and so does the size of a buffer that
             // goes with it.
             EXPECT_EQ(image.header[2], 0u);
             EXPECT_EQ(image.nakedGlobalBuffer.size, 0);
         }},
        {"noheader.img",
         [](ZUNExecutionImage& image) {
             // Without a header the words stay 0, and objects are still read.
             EXPECT_EQ(image.header[1], 0u);
             EXPECT_EQ(static_cast<ZUNReal*>(Global(image, u"ratio"))->value, -0.5);
         }},
        {"legacy.img",
         [](ZUNExecutionImage& image) {
             const ZUNFunctionRecord* old = image.FindFunctionRecord(u"Older");
             ASSERT_NE(old, nullptr);
             EXPECT_EQ(old->flags, 0u);
             EXPECT_EQ(old->location.address, 12u);
             // The older function record has an address but no size, so the size is marked open
             // and the flags are 0.
             EXPECT_EQ(old->location.size, ZUN_FUNCTION_SIZE_OPEN);
         }},
        {"unknown.img",
         [](ZUNExecutionImage& image) {
             // Class names are looked up while an object is being read, so the order of records in
             // the file decides whether it finds its class.
             EXPECT_EQ(Global(image, u"shape")->classInfo, nullptr)
                 << "objects read before the classes name none";
             EXPECT_EQ(image.nativePositions, (ZUNPositionList{10, 20}));
             EXPECT_EQ(image.classInfos.GetCount(), 2u);
         }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.file);
        ZUNExecutionImage image;
        ASSERT_EQ(ReadBytes(image, Fixture(test.file)), 0);
        test.check(image);
    }
}

TEST(ZUNExecutionImageFile, ImageContainerWithoutRecordsReadsEmpty) {
    ZUNExecutionImage image;
    // Null is the answer for a function that was added. It is put in first so that the last check
    // can show that Read empties the tables even when the file has nothing to replace them with.
    ASSERT_EQ(image.AddFunction(u"Stale", 0, 0), nullptr);
    EXPECT_EQ(ReadBytes(image, ImageFile("")), 0);
    EXPECT_EQ(image.header[0], 0u);
    EXPECT_EQ(image.header[1], 0u);
    EXPECT_EQ(image.codeSize, 0u);
    EXPECT_TRUE(image.functions.empty());
}

// A table of one global named "g", followed by the object bytes under test.
std::string Global1(const std::string& object) {
    return Record("global  ", U32({1}) + Wide(u"g") + object);
}

// Bases and casts each begin with their own count. The closing words are two empty counts, then a
// layout block of 4 bytes holding the single word 0. Cases that need a longer layout write the
// record out themselves.
std::string ClassRecord(const std::u16string& name, const std::string& bases,
                        const std::string& casts = U32({0})) {
    return U32({0}) + Wide(name) + Wide(name) + bases + casts + U32({0, 0, 4, 0});
}

// The writer keeps texts in order; a record out of order or with a text twice still reads
// as a sorted table, the later list of a text winning.
TEST(ZUNExecutionImageFile, ConstantTextsOutOfOrderReadSorted) {
    ZUNExecutionImage image;
    // Each text is followed by a count and that many positions: b has 4, c has 8 and 12, a has 16,
    // and the second b has 20, 24 and 28. Sorted, the table is a, b, c, and b keeps 20, 24, 28;
    // the earlier 4 is dropped, not merged.
    const std::string texts = U32({4}) + Wide(u"b") + U32({1, 4}) + Wide(u"c") + U32({2, 8, 12}) +
                              Wide(u"a") + U32({1, 16}) + Wide(u"b") + U32({3, 20, 24, 28});
    ASSERT_EQ(ReadBytes(image, ImageFile(kCode + Record("conststr", texts))), 0);
    EXPECT_EQ(image.constantStringReferences,
              (ZUNTextPositions{{u"a", {16}}, {u"b", {20, 24, 28}}, {u"c", {8, 12}}}));
}

TEST(ZUNExecutionImageFile, MalformedFilesAreRefused) {
    // Code 1 is a reference whose target follows directly, so this is 70 references one inside the
    // other, closed by the all-ones word for no object. The chain is complete, which leaves its
    // depth as the reason to refuse it; a recursive reader without a limit could run out of stack
    // on a longer one.
    std::string deep;
    for (int i = 0; i < 70; ++i)
        deep += U32({1});
    deep += U32({0xFFFFFFFF});
    const std::string header = Record("header  ", U32({1, 64, 0x101}));
    // Each file has one thing wrong, so the case can be refused for that alone. The count
    // 0x40000001 times 4 bytes is 0x100000004, which wraps to 4 in 32 bits, just the size of the
    // one word present; the length check must therefore not multiply in 32 bits. In the last case
    // even position 0 is outside, because there is no code.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"another file type", Container(kCode, 0x03001200, kTitle)},
        {"another title", Container(kCode, kImageType, "Murlane Image fil")},
        {"not a container", "Murlane Image file"},
        {"string length of all ones",
         ImageFile(kCode + Record("conststr", U32({1, 0xFFFFFFFF}) + "ab"))},
        {"position count whose bytes wrap 32 bits",
         ImageFile(kCode + Record("refcode ", U32({0x40000001, 1})))},
        {"more globals than bytes", ImageFile(header + kCode + Record("global  ", U32({3})))},
        {"object kind 9", ImageFile(header + kCode + Global1(U32({9})))},
        {"object kind above 20", ImageFile(header + kCode + Global1(U32({23})))},
        {"PointerReference", ImageFile(header + kCode + Global1(U32({21})))},
        {"records nested too deep", ImageFile(header + kCode + Global1(deep))},
        {"a base class missing",
         ImageFile(kCode + Record("classinf", U32({1}) + Wide(u"A") +
                                                  ClassRecord(u"A", U32({1, 0}) + Wide(u"Z"))))},
        {"a cast class missing",
         ImageFile(kCode + Record("classinf",
                                  U32({1}) + Wide(u"A") +
                                      ClassRecord(u"A", U32({0}),
                                                  U32({1}) + Wide(u"Z") + U32({0, 0, 0, 0, 0}))))},
        {"classes that derive from each other",
         ImageFile(kCode + Record("classinf", U32({2}) + Wide(u"A") + Wide(u"B") +
                                                  ClassRecord(u"A", U32({1, 0}) + Wide(u"B")) +
                                                  ClassRecord(u"B", U32({1, 0}) + Wide(u"A"))))},
        {"a naked layout shorter than its members",
         ImageFile(kCode + Record("classinf", U32({1}) + Wide(u"A") + U32({0}) + Wide(u"A") +
                                                  Wide(u"A") + U32({0, 0, 0, 0, 8, 1, 16})))},
        {"a class named twice",
         ImageFile(kCode + Record("classinf", U32({2}) + Wide(u"A") + Wide(u"A") +
                                                  ClassRecord(u"A", U32({0})) +
                                                  ClassRecord(u"A", U32({0}))))},
        {"a class record naming another class",
         ImageFile(kCode +
                   Record("classinf", U32({1}) + Wide(u"A") + ClassRecord(u"B", U32({0}))))},
        {"a header after the globals",
         ImageFile(header + kCode + Global1(U32({typeInteger}) + LittleEndian(1, 8)) + header)},
        {"a function outside the code",
         ImageFile(kCode + Record("funcinfo", U32({1, 0, 64, 4, 0}) + Wide(u"F")))},
        {"a legacy function outside the code",
         ImageFile(kCode + Record("function", U32({0, 0, 1, 100}) + Wide(u"F")))},
        {"an initialiser outside the code",
         ImageFile(kCode + Record("function", U32({1, 64, 0, 0})))},
        {"a listed position outside the code",
         ImageFile(kCode + Record("reffunc ", U32({1}) + Wide(u"F") + U32({1, 70})))},
        {"positions without code", ImageFile(Record("refclass", U32({1, 0})))},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh image for each case, so that nothing a refused read filled in can affect the
        // next.
        ZUNExecutionImage image;
        EXPECT_EQ(ReadBytes(image, test.bytes), 1);
    }
}

TEST(ZUNExecutionImageFile, LayoutBytesBeyondTheFlagsAreSkipped) {
    // The layout is 16 bytes long, but its first word is 0, so no layout values are taken from the
    // three 7s. They are passed over by the stated length, and nakedSize stays 0 instead of
    // becoming 7.
    const std::string longLayout =
        U32({0}) + Wide(u"A") + Wide(u"A") + U32({0, 0, 0, 0, 16, 0, 7, 7, 7});
    ZUNExecutionImage image;
    ASSERT_EQ(
        ReadBytes(image, ImageFile(kCode + Record("classinf", U32({1}) + Wide(u"A") + longLayout))),
        0);
    EXPECT_EQ(image.FindClassInfo(u"A")->nakedSize, 0);
}

// Object records written and read alone, in the current format unless said.
class ObjectRecords : public ::testing::Test {
protected:
    std::string Write(ZUNObject* object) {
        EMemoryFile file;
        file.Create(0);
        // The record is written without a container, so its first four bytes are the object's type
        // code.
        EXPECT_EQ(image.WriteObject(&file, object), 0);
        return Contents(file);
    }
    ZUNObject* Read(const std::string& bytes) {
        EMemoryFile file;
        Fill(file, bytes);
        ZUNObject* object = nullptr;
        EXPECT_EQ(image.ReadObject(&file, &object), 0);
        // The fixture owns the object read last. The next Read deletes it, so a returned pointer
        // is good until then.
        read.reset(object);
        return object;
    }

    // Declared before the object that was read, so that object is destroyed first, while the image
    // still exists.
    ZUNExecutionImage image;
    std::unique_ptr<ZUNObject> read;
};

// A zero unit is part of a text, both in the constant texts and in a String's record.
TEST_F(ObjectRecords, TextWithAZeroUnitKeepsEveryUnit) {
    // The length is given because a text built from the pointer alone would end at the zero unit,
    // as "a".
    const std::u16string text(u"a\0b", 3);
    ZUNString* sample = ZUNString::MakeInOneBlock(text);
    ASSERT_NE(sample, nullptr);
    ZUNExecutionImage full;
    ASSERT_EQ(ReadBytes(full, Fixture("full.img")), 0);
    // The text sorts first, before "alpha".
    ASSERT_EQ(full.constantStrings.InsertAt(0, sample), 0);
    // The text goes into both the list of strings and the table of references, at the same place
    // in the order. In the second unit 0 comes before the "l" of "alpha", so that place is index
    // 0.
    full.constantStringReferences.Add(text, 1);
    ZUNExecutionImage back;
    ASSERT_EQ(ReadBytes(back, WriteBytes(full)), 0);
    ASSERT_EQ(back.constantStrings.GetCount(), 3u);
    ASSERT_EQ(back.constantStringReferences.Find(text), 0u);
    const ZUNSourceStream& constant = static_cast<ZUNString*>(back.constantStrings.GetAt(0))->text;
    ASSERT_EQ(constant.GetLength(), 3);
    // Built with the length for the same reason; without it the comparison would stop after one
    // unit.
    EXPECT_EQ(std::u16string(constant.GetBuffer(), 3), text);

    auto* record = static_cast<ZUNString*>(Read(Write(sample)));
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->text.GetLength(), 3);
    EXPECT_EQ(std::u16string(record->text.GetBuffer(), 3), text);
}

TEST_F(ObjectRecords, IntegerKindsTravelByTheirCodes) {
    const struct {
        std::uint64_t mask;
        std::uint32_t code;
    } cases[] = {{ZUNIntegerMask::Int16, typeInt16},
                 {ZUNIntegerMask::Integer, typeInteger},
                 {ZUNIntegerMask::Uint32, typeUint32},
                 {ZUNIntegerMask::Boolean, typeBoolean}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.code);
        ZUNInteger integer(-1, test.mask);
        const std::string bytes = Write(&integer);
        EXPECT_EQ(bytes.substr(0, 4), U32({test.code}));
        // The expected value is taken from the object, since -1 may be held differently under an
        // unsigned mask.
        ExpectInteger(Read(bytes), test.mask, integer.value);
    }
    // The explicit 64-bit code is accepted when reading but gives an ordinary Integer, so it is
    // not told apart afterwards.
    ExpectInteger(Read(U32({typeInt64}) + LittleEndian(5, 8)), ZUNIntegerMask::Integer, 5);
}

TEST_F(ObjectRecords, RealOfCodeTwentyReadsAsDouble) {
    ZUNReal real(2.5);
    // The kind is written as set, but reading turns it into typeReal, so this code does not
    // survive a round trip while the value does.
    real.subCode = typeDouble;
    const std::string bytes = Write(&real);
    EXPECT_EQ(bytes.substr(0, 4), U32({typeDouble}));
    auto* back = static_cast<ZUNReal*>(Read(bytes));
    EXPECT_EQ(back->subCode, typeReal);
    EXPECT_EQ(back->value, 2.5);
}

TEST_F(ObjectRecords, ReferenceWithoutTargetIsCodeOneThenNothing) {
    ZUNReference reference;
    // The all-ones word stands where the target's code would be and means that there is none.
    EXPECT_EQ(Write(&reference), U32({typeReference, 0xFFFFFFFF}));
}

TEST_F(ObjectRecords, BufferReadsBackEmpty) {
    ZUNBuffer buffer;
    buffer.Append("\1\2\3", 3);
    const std::string bytes = Write(&buffer);
    // The three bytes are not stored: a buffer's record is its type code alone.
    EXPECT_EQ(bytes, U32({typeBuffer}));
    ZUNObject* back = Read(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->typeCode, typeBuffer);
    ZUNMemoryBlock block{};
    // The block starts out as zero, so a size of 0 would mean nothing unless the object had really
    // answered.
    ASSERT_NE(back->GetMemoryBlock(&block), nullptr);
    EXPECT_EQ(block.size, 0u);
}

TEST_F(ObjectRecords, EarlierFormatKeepsTheLowWordOfAnInteger) {
    // Switches the image to the earlier format for the write and the read that follow.
    image.header[1] = 1;
    // Needs 33 bits. The low word 0xFFFFFFFE is kept and the top bit is lost; read back with its
    // sign, the word is -2 and no longer the 8589934590 that was written.
    ZUNInteger integer(0x1FFFFFFFEll);
    const std::string bytes = Write(&integer);
    EXPECT_EQ(bytes, U32({typeInteger, 0xFFFFFFFE}));
    ExpectInteger(Read(bytes), ZUNIntegerMask::Integer, -2);
}

TEST(ZUNExecutionImageFile, NakedClassKeepsItsCastOffsets) {
    ZUNExecutionImage image;
    ASSERT_EQ(ReadBytes(image, Fixture("full.img")), 0);
    // The sample has 8 here, so finding 24 afterwards shows that the offset came from the file and
    // was not worked out again from the layout.
    image.FindClassInfo(u"Point")->FindCastEntry(u"Shape")->nakedOffset = 24;
    ZUNExecutionImage back;
    ASSERT_EQ(ReadBytes(back, WriteBytes(image)), 0);
    EXPECT_EQ(back.FindClassInfo(u"Point")->FindCastEntry(u"Shape")->nakedOffset, 24);
    EXPECT_EQ(back.FindClassInfo(u"Point")->memberOffsets, (std::vector<std::int32_t>{8, 12}));
}

// A writer that refuses everything after some bytes: every write is checked.
class ShortFile : public EMemoryFile {
public:
    explicit ShortFile(unsigned room) : room_(room) { Create(0); }
    // Takes what still fits and gives back that number, which is less than asked once the room
    // runs out; from then on each write gives 0. The base class is not called for zero bytes. With
    // 70 bytes of room, a write of 64 succeeds and a following one of 10 gets 6.
    unsigned Write(const void* data, unsigned bytes) override {
        const unsigned taken = std::min(bytes, room_);
        room_ -= taken;
        return taken ? EMemoryFile::Write(data, taken) : 0;
    }

private:
    unsigned room_;
};

TEST(ZUNExecutionImageFile, ShortWritesFail) {
    ZUNExecutionImage image;
    ASSERT_EQ(ReadBytes(image, Fixture("full.img")), 0);
    // An unlimited write first gives the full size, from which the limits are taken. Room for 0
    // bytes fails the very first write, and one byte less than the whole fails the last, so the
    // result of that one must be checked too.
    const std::size_t whole = WriteBytes(image).size();
    for (unsigned room : {0u, 70u, 200u, unsigned(whole / 2), unsigned(whole - 1)}) {
        SCOPED_TRACE(room);
        ShortFile file(room);
        EXPECT_EQ(image.Write(&file), 1);
    }
}

} // namespace
