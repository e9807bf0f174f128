/*
 * Checks how ZUNExecutionImage::Link joins a module image to a target image: code and naked data
 * are appended, words at listed positions are relocated, and functions, classes, variables,
 * strings and names are merged. A test builds both images by hand with SetCodeSize and SetWord,
 * records positions in the image's lists, links, and reads the result back with WordAt. StateOf
 * takes a comparable copy of the target, so that a failed link can be shown to change nothing. The
 * last test links forty random modules in turn and compares the final words with a model kept
 * beside them.
 */
#include "script/runtime/program/ZUNExecutionImage.h"

#include "script/runtime/program/ZUNClassInfo.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNString.h"
#include "tests/script/SegmentBytes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using scripttest::BytesOf;
using scripttest::SetBytes;

namespace {

// Shared by the single-function test and the table of broken modules; both define "main" in the
// target and in the module, so the name inside the text must stay "main".
constexpr char kDuplicateFunction[] = "関数 'main' が異なるモジュールで二重に定義されています。";

// Reads four bytes, lowest first: the bytes 40 01 00 00 give 0x140. There is no range check, so at
// + 4 must not exceed codeSize.
std::uint32_t WordAt(const ZUNExecutionImage& image, std::uint32_t at) {
    std::uint32_t word = 0;
    for (unsigned i = 0; i < 4; ++i)
        word |= std::uint32_t(image.code[at + i]) << (8 * i);
    return word;
}

// Changes a word by copying the whole code, patching the copy and handing it back through SetCode.
// The caller must have set a code size of at least at + 4. A failing ASSERT leaves this helper but
// not the test that called it.
void SetWord(ZUNExecutionImage& image, std::uint32_t at, std::uint32_t word) {
    std::vector<std::uint8_t> bytes(image.code, image.code + image.codeSize);
    for (unsigned i = 0; i < 4; ++i)
        bytes[at + i] = std::uint8_t(word >> (8 * i));
    ASSERT_EQ(image.SetCode(bytes.data(), std::uint32_t(bytes.size())), 0);
}

// The filler 0x90 is part of the tests' contract: a word that no link has written reads as
// 0x90909090, and two tests compare with exactly that value.
void SetCodeSize(ZUNExecutionImage& image, std::uint32_t size) {
    std::vector<std::uint8_t> bytes(size, 0x90);
    ASSERT_EQ(image.SetCode(bytes.data(), size), 0);
}

// Uses EXPECT because ASSERT macros need a function that returns void. Building the result from a
// bare pointer stops at the first zero unit, so a text with an embedded zero must be checked by
// length instead.
std::u16string TextOf(ZUNObject* object) {
    EWideString text;
    EXPECT_EQ(object->ConvertToString(&text), nullptr);
    return text.GetBuffer();
}

// The full name is the key by which images find a class, so it is set along with the short name.
// Callers hand the new object to AddClassInfo.
ZUNClassInfo* MakeClass(const char16_t* fullName) {
    auto* info = new ZUNClassInfo;
    info->fullName = fullName;
    info->name = fullName;
    return info;
}

// Everything a link may change, in comparable form.
struct ImageState {
    std::vector<std::uint8_t> code, nakedGlobal, nakedConstant, nakedShared;
    // One entry for each position list, in the fixed order in which StateOf writes them.
    std::vector<std::vector<std::uint32_t>> lists;
    std::vector<ZUNPositionMap> maps;
    ZUNTextPositions texts;
    std::vector<std::u16string> names;
    // Addresses, not values: an object replaced by an equal one still counts as a change.
    std::vector<const void*> objects;
    // Flags, address and size in a row for a function that has a record.
    std::vector<std::uint32_t> functionWords;

    bool operator==(const ImageState&) const = default;
};

// Appends a table's names in index order, so a changed index shows up as well as a changed name. A
// null name gets a placeholder, since a u16string cannot be built from a null pointer.
void NamesOf(const ZUNStrTagArray& table, std::vector<std::u16string>& out) {
    for (unsigned i = 0; i < table.GetCount(); ++i)
        out.push_back(table.GetName(i) ? table.GetName(i) : u"<null>");
    // The bar closes the table. Without it the tables {a, b} and {} would give the same list as
    // {a} and {b}.
    out.push_back(u"|");
}

// The copy must hold its own bytes and lists, because it is compared after Link has had the chance
// to reallocate or patch the image. The object pointers are kept for comparison and are not
// followed.
ImageState StateOf(const ZUNExecutionImage& image) {
    ImageState state;
    state.code = BytesOf(image.codeBuffer);
    state.nakedGlobal = BytesOf(image.nakedGlobalBuffer);
    state.nakedConstant = BytesOf(image.nakedConstantBuffer);
    state.nakedShared = BytesOf(image.nakedSharedBuffer);
    state.lists = {
        image.initializers,         image.secondEntries,          image.codeAddressPositions,
        image.globalPositions,      image.dataPositions,          image.classPositions,
        image.nakedGlobalPositions, image.nakedConstantPositions, image.nakedSharedPositions,
        image.nativePositions,      image.nakedPositions};
    state.maps = {image.globalReferences,        image.dataReferences,
                  image.nakedGlobalReferences,   image.nakedConstantReferences,
                  image.nakedSharedReferences,   image.functionReferences};
    state.texts = image.constantStringReferences;
    for (const ZUNStrTagArray* table :
         {&image.classNames, &image.nativeNames, &image.nakedNames,
          &image.globalTemplates.variableNames, &image.dataTemplates.variableNames})
        NamesOf(*table, state.names);
    // The casts bring arrays of different element types to their common base, so that one loop can
    // collect the pointers.
    for (const EPtrArray* array : {static_cast<const EPtrArray*>(&image.classInfos),
                                   static_cast<const EPtrArray*>(&image.constantStrings),
                                   static_cast<const EPtrArray*>(&image.globalTemplates.elements),
                                   static_cast<const EPtrArray*>(&image.dataTemplates.elements)})
        for (unsigned i = 0; i < array->GetCount(); ++i)
            state.objects.push_back(array->GetAt(i));
    // A name is recorded even if its record is null, so an entry that a failed link left behind
    // would still be noticed.
    for (const auto& [name, record] : image.functions) {
        state.names.push_back(name);
        if (record)
            state.functionWords.insert(
                state.functionWords.end(),
                {record->flags, record->location.address, record->location.size});
    }
    return state;
}

// A target that holds a bit of everything: code, a function, a class, a variable, a
// string, a native name and naked data.
void FillTarget(ZUNExecutionImage& target) {
    // The size 0x40 is the base at which a module's code lands; the position cases below count on
    // it.
    SetCodeSize(target, 0x40);
    ASSERT_EQ(target.AddFunction(u"main", 0x8, 0), nullptr);
    ASSERT_GE(target.AddClassInfo(MakeClass(u"Point")), 0);
    ASSERT_EQ(target.globalTemplates.AddVariable(u"g", new ZUNInteger(1)), 0);
    // The text's position and the String object are entered as a pair, as they would stand after
    // an earlier link.
    target.constantStringReferences.Add(u"m", 0x10);
    target.constantStrings.Add(new ZUNString(u"m"));
    target.nativeNames.AddTagCopy(u"zun_print");
    // Twenty bytes round up to 32, which the override case in the broken modules has to match to
    // get past the size check.
    SetBytes(target.nakedGlobalBuffer, std::vector<std::uint8_t>(20, 0xAB));
    target.initializers.push_back(0);
}

// With an empty target the code base is 0, so relocation adds nothing: the word 0x20 at 0x10 stays
// 0x20 and the joined code equals the module's byte for byte.
TEST(ZUNExecutionImageLinkTest, LinkIntoEmptyTargetKeepsCodeAndPositions) {
    ZUNExecutionImage target, module;
    SetCodeSize(module, 0x30);
    SetWord(module, 0x10, 0x20);
    module.codeAddressPositions.push_back(0x10);
    ASSERT_EQ(module.AddFunction(u"f", 0x20, 0), nullptr);
    module.initializers.push_back(0);

    ASSERT_EQ(target.Link(&module, linkSharedClasses), nullptr);

    EXPECT_EQ(BytesOf(target.codeBuffer), BytesOf(module.codeBuffer));
    EXPECT_EQ(target.codeSize, 0x30u);
    EXPECT_EQ(target.codeAddressPositions, module.codeAddressPositions);
    EXPECT_EQ(target.initializers, module.initializers);
    ASSERT_NE(target.FindFunction(u"f"), nullptr);
    EXPECT_EQ(target.FindFunction(u"f")->address, 0x20u);
}

// The base is the target's old size, 0x100, and it is added both to positions and to what they
// point at. The word 0x40 at 0x10 becomes 0x140 at 0x110, the function moves from 0x20 to 0x120
// and the initializer from 0x4 to 0x104, after the target's own.
TEST(ZUNExecutionImageLinkTest, ModuleCodeMovesToTheCodeBase) {
    ZUNExecutionImage target, module;
    SetCodeSize(target, 0x100);
    target.initializers.push_back(0);
    SetCodeSize(module, 0x30);
    SetWord(module, 0x10, 0x40);
    module.codeAddressPositions.push_back(0x10);
    ASSERT_EQ(module.AddFunction(u"f", 0x20, 0), nullptr);
    module.initializers.push_back(0x4);

    ASSERT_EQ(target.Link(&module, linkSharedClasses), nullptr);

    EXPECT_EQ(target.codeSize, 0x130u);
    EXPECT_EQ(WordAt(target, 0x110), 0x140u);
    EXPECT_EQ(target.codeAddressPositions, ZUNPositionList{0x110});
    EXPECT_EQ(target.FindFunction(u"f")->address, 0x120u);
    EXPECT_EQ(target.initializers, (ZUNPositionList{0, 0x104}));
}

// Who wins when both images define "main". Target flags of 0x11 keep the target's function without
// an error, flags of 0 make the link fail, and linkReplaceFunctions takes the module's function at
// 0x40 + 0x8 = 0x48.
TEST(ZUNExecutionImageLinkTest, FunctionOfBothImages) {
    struct Case {
        std::uint32_t targetFlags;
        std::uint32_t options;
        const char* message;
        std::uint32_t address;
    };
    const Case cases[] = {
        {0x11, 0, nullptr, 0x4},
        {0, 0, kDuplicateFunction, 0x4},
        {0, linkReplaceFunctions, nullptr, 0x48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.targetFlags + c.options);
        ZUNExecutionImage target, module;
        SetCodeSize(target, 0x40);
        ASSERT_EQ(target.AddFunction(u"main", 0x4, c.targetFlags), nullptr);
        SetCodeSize(module, 0x10);
        ASSERT_EQ(module.AddFunction(u"main", 0x8, 0), nullptr);
        const char* message = target.Link(&module, c.options);
        // STREQ and a null check are kept apart so that a success expected as null is not compared
        // as text.
        if (c.message)
            ASSERT_STREQ(message, c.message);
        else
            ASSERT_EQ(message, nullptr);
        // Asked after a failed link too: the target's function must still be at 0x4.
        EXPECT_EQ(target.FindFunction(u"main")->address, c.address);
    }
}

// A string operand holds an index into constantStrings. Two modules name the same two texts in
// opposite order, so the target must end with two strings and four operands, at 0x0, 0x8, 0x10 and
// 0x18.
TEST(ZUNExecutionImageLinkTest, EveryStringOperandNamesItsOwnText) {
    ZUNExecutionImage target;
    const char16_t* orders[][2] = {{u"b", u"a"}, {u"a", u"b"}};
    for (const auto& texts : orders) {
        ZUNExecutionImage module;
        SetCodeSize(module, 0x10);
        module.constantStringReferences.Add(texts[0], 0x0);
        module.constantStringReferences.Add(texts[1], 0x8);
        ASSERT_EQ(target.Link(&module, linkSharedClasses), nullptr);
    }
    ASSERT_EQ(target.constantStrings.GetCount(), 2u);
    for (const auto& [text, positions] : target.constantStringReferences)
        for (std::uint32_t at : positions) {
            SCOPED_TRACE(at);
            // Follows the operand to its string instead of expecting a fixed index, because an
            // index may move when a later link brings new texts.
            EXPECT_EQ(TextOf(target.constantStrings.GetAt(WordAt(target, at))), text);
        }
}

// A zero unit is part of a text: the linked String keeps every unit after it.
TEST(ZUNExecutionImageLinkTest, TextWithAZeroUnitKeepsEveryUnit) {
    // The length is passed because the constructor from a bare literal would stop at the zero and
    // give only "a".
    const std::u16string text(u"a\0b", 3);
    ZUNExecutionImage target, module;
    SetCodeSize(module, 0x10);
    module.constantStringReferences.Add(text, 0x0);
    ASSERT_EQ(target.Link(&module, linkSharedClasses), nullptr);
    ASSERT_EQ(target.constantStrings.GetCount(), 1u);
    const auto* string = static_cast<ZUNString*>(target.constantStrings.GetAt(0));
    // The length is asserted first, since the next step reads three units from the buffer.
    ASSERT_EQ(string->text.GetLength(), 3);
    EXPECT_EQ(std::u16string(string->text.GetBuffer(), 3), text);
}

// A reference to an unknown function is no error: its word keeps the filler and the target
// remembers the position. The callee's code then starts at 0x10, so its function at 0x8 has the
// address 0x18, which goes into the old word at 0x4.
TEST(ZUNExecutionImageLinkTest, ReferenceIsFilledWhenALaterModuleDefinesTheFunction) {
    ZUNExecutionImage target, caller, callee;
    SetCodeSize(caller, 0x10);
    caller.AddFunctionReference(u"later", 0x4);
    ASSERT_EQ(target.Link(&caller, linkSharedClasses), nullptr);
    EXPECT_EQ(WordAt(target, 0x4), 0x90909090u);

    SetCodeSize(callee, 0x20);
    ASSERT_EQ(callee.AddFunction(u"later", 0x8, 0), nullptr);
    ASSERT_EQ(target.Link(&callee, linkSharedClasses), nullptr);
    EXPECT_EQ(WordAt(target, 0x4), 0x18u);
}

// A compiler writes function bodies and their calls straight into its target: the next link
// fills those references, also to a function the target gets only after the reference.
TEST(ZUNExecutionImageLinkTest, TheTargetsOwnReferencesAreFilledByTheNextLink) {
    // Both modules stay empty. They serve just to trigger a link, so whatever changes in the words
    // comes from the target's own references.
    ZUNExecutionImage target, first, second;
    SetCodeSize(target, 0x20);
    ASSERT_EQ(target.AddFunction(u"one", 0x0, 0), nullptr);
    ASSERT_EQ(target.AddFunction(u"two", 0x8, 0), nullptr);
    target.AddFunctionReference(u"two", 0x4);
    target.AddFunctionReference(u"three", 0xC);
    ASSERT_EQ(target.Link(&first, linkSharedClasses), nullptr);
    EXPECT_EQ(WordAt(target, 0x4), 0x8u);
    // "three" has no definition yet, so this word must be left as it was, without failing the
    // link.
    EXPECT_EQ(WordAt(target, 0xC), 0x90909090u);

    // Added between the links, directly to the target; its address 0x10 is already final and gets
    // no base added.
    ASSERT_EQ(target.AddFunction(u"three", 0x10, 0), nullptr);
    ASSERT_EQ(target.Link(&second, linkSharedClasses), nullptr);
    EXPECT_EQ(WordAt(target, 0xC), 0x10u);
}

// The module's naked data starts at the next multiple of 16 after the target's. Twenty bytes are
// padded to 32, so the module's offset 6 becomes 32 + 6 = 38, or 0x26, while its code position
// stays 0x4 because the target had no code.
TEST(ZUNExecutionImageLinkTest, NakedDataIsPaddedWithZerosBeforeTheModule) {
    ZUNExecutionImage target, module;
    SetBytes(target.nakedGlobalBuffer, std::vector<std::uint8_t>(20, 0xAB));
    SetBytes(module.nakedGlobalBuffer, std::vector<std::uint8_t>(8, 0xCD));
    SetCodeSize(module, 0x10);
    SetWord(module, 0x4, 0x6);
    module.nakedGlobalPositions.push_back(0x4);

    ASSERT_EQ(target.Link(&module, linkSharedClasses), nullptr);

    std::vector<std::uint8_t> expected(20, 0xAB);
    // Bytes 20 to 31 are the padding and must be zero; the module's eight bytes follow from 32 to
    // 39.
    expected.resize(32, 0);
    expected.resize(40, 0xCD);
    EXPECT_EQ(BytesOf(target.nakedGlobalBuffer), expected);
    EXPECT_EQ(WordAt(target, 0x4), 0x26u);
    EXPECT_EQ(target.nakedGlobalPositions, ZUNPositionList{0x4});
}

// An override needs equal sizes after rounding up to 16. The target's 20 bytes round to 32, so 17
// and 32 fit, while 16 stays 16 and 33 becomes 48, and both are refused.
TEST(ZUNExecutionImageLinkTest, OverrideReplacesNakedDataOfTheSameRoundedSize) {
    const std::size_t moduleSizes[] = {17, 32, 16, 33};
    for (std::size_t size : moduleSizes) {
        SCOPED_TRACE(size);
        ZUNExecutionImage target, module;
        SetBytes(target.nakedConstantBuffer, std::vector<std::uint8_t>(20, 0xAB));
        SetBytes(module.nakedConstantBuffer, std::vector<std::uint8_t>(size, 0xCD));
        SetCodeSize(module, 0x8);
        SetWord(module, 0x0, 0x6);
        module.nakedConstantPositions.push_back(0x0);
        const ImageState before = StateOf(target);
        const char* message = target.Link(&module, linkOverride | linkSharedClasses);
        // The sizes that do not round to 32. The target must then be unchanged, including its
        // code, which the module would have extended.
        if (size <= 16 || size > 32) {
            EXPECT_STREQ(message,
                         "naked データ領域のサイズが一致しないのでオーバーライドできません");
            EXPECT_TRUE(StateOf(target) == before);
            continue;
        }
        ASSERT_EQ(message, nullptr);
        // The module's bytes cover the start; the target's padded tail stays.
        std::vector<std::uint8_t> expected(size, 0xCD);
        // For size 17 this leaves 17 module bytes, then three of the target's bytes up to 20, then
        // zeros up to 32. For size 32 nothing of the target remains.
        expected.resize(std::max<std::size_t>(size, 20), 0xAB);
        expected.resize(32, 0);
        EXPECT_EQ(BytesOf(target.nakedConstantBuffer), expected);
        // The data is laid over the target's from the start, so the offset gets no base: 6 stays
        // 6.
        EXPECT_EQ(WordAt(target, 0x0), 0x6u);
    }
}

// A variable operand is an index. Without override the module's "c" is appended after two
// variables, so index 0 becomes 2. With override the module's "b" is matched by name with the
// target's, so index 0 becomes 1 and the count stays at two.
TEST(ZUNExecutionImageLinkTest, VariablesShiftOrResolveByNameUnderOverride) {
    for (std::uint32_t options : {0u, std::uint32_t(linkOverride)}) {
        SCOPED_TRACE(options);
        ZUNExecutionImage target, module;
        ASSERT_EQ(target.globalTemplates.AddVariable(u"a", new ZUNInteger(1)), 0);
        ASSERT_EQ(target.globalTemplates.AddVariable(u"b", new ZUNInteger(2)), 0);
        ASSERT_EQ(module.globalTemplates.AddVariable(options ? u"b" : u"c", new ZUNInteger(3)), 0);
        SetCodeSize(module, 0x8);
        SetWord(module, 0x0, 0);
        module.globalPositions.push_back(0x0);

        ASSERT_EQ(target.Link(&module, options | linkSharedClasses), nullptr);

        EXPECT_EQ(WordAt(target, 0x0), options ? 1u : 2u);
        const auto* copied = target.globalTemplates.elements.GetAt(options ? 1 : 2);
        ASSERT_NE(copied, nullptr);
        // The target must hold a copy: both images keep their own object, so sharing one pointer
        // would tie the target to the module's lifetime.
        EXPECT_NE(copied, module.globalTemplates.elements.GetAt(0));
        EXPECT_EQ(static_cast<const ZUNInteger*>(copied)->value, 3);
        EXPECT_EQ(target.globalTemplates.elements.GetCount(), options ? 2u : 3u);
    }
}

// The module's index 0, "zun_b", is new and becomes 1; its index 1, "zun_a", is already the
// target's 0. The two operands therefore swap values, which a plain shift by the table size could
// not produce.
TEST(ZUNExecutionImageLinkTest, NamesMergeIntoTheTargetTable) {
    ZUNExecutionImage target, module;
    target.nativeNames.AddTagCopy(u"zun_a");
    module.nativeNames.AddTagCopy(u"zun_b");
    module.nativeNames.AddTagCopy(u"zun_a");
    SetCodeSize(module, 0x8);
    SetWord(module, 0x0, 0);
    SetWord(module, 0x4, 1);
    module.nativePositions = {0x0, 0x4};

    ASSERT_EQ(target.Link(&module, linkSharedClasses), nullptr);

    ASSERT_EQ(target.nativeNames.GetCount(), 2u);
    EXPECT_EQ(std::u16string(target.nativeNames.GetName(1)), u"zun_b");
    EXPECT_EQ(WordAt(target, 0x0), 1u);
    EXPECT_EQ(WordAt(target, 0x4), 0u);
}

// The module lists its classes in the other order, so B goes from index 0 to 1 and A from 1 to 0.
// The link runs without linkSharedClasses, and B must arrive as a separate object.
TEST(ZUNExecutionImageLinkTest, ClassesMapByFullNameAndNewOnesAreCopied) {
    ZUNExecutionImage target, module;
    ASSERT_GE(target.AddClassInfo(MakeClass(u"A")), 0);
    ASSERT_GE(module.AddClassInfo(MakeClass(u"B")), 0);
    ASSERT_GE(module.AddClassInfo(MakeClass(u"A")), 0);
    SetCodeSize(module, 0x8);
    SetWord(module, 0x0, 0);
    SetWord(module, 0x4, 1);
    module.classPositions = {0x0, 0x4};

    ASSERT_EQ(target.Link(&module, 0), nullptr);

    EXPECT_EQ(target.FindClassInfoIndex(u"B"), 1);
    EXPECT_NE(target.GetClassInfo(1), module.GetClassInfo(0));
    EXPECT_EQ(WordAt(target, 0x0), 1u);
    EXPECT_EQ(WordAt(target, 0x4), 0u);
}

// A module of 0x20 bytes with one broken part each.
struct BrokenCase {
    const char* what;
    const char* message;
    std::uint32_t options;
    // A plain function pointer is enough, since the lambdas in the table capture nothing. It runs
    // after ModuleBase and may rely on what that put in.
    void (*breakIt)(ZUNExecutionImage& module);
};

// A module that brings something new of several kinds, so that a link that fails halfway would
// leave a trace in the target. The cases rely on its details: 0x20 bytes of code, one class, one
// global variable and one native name.
void ModuleBase(ZUNExecutionImage& module) {
    SetCodeSize(module, 0x20);
    ASSERT_GE(module.AddClassInfo(MakeClass(u"Fresh")), 0);
    ASSERT_EQ(module.globalTemplates.AddVariable(u"fresh", new ZUNInteger(5)), 0);
    ASSERT_EQ(module.AddFunction(u"helper", 0x4, 0), nullptr);
    module.constantStringReferences.Add(u"s", 0x8);
    module.nativeNames.AddTagCopy(u"zun_other");
    SetBytes(module.nakedGlobalBuffer, std::vector<std::uint8_t>(4, 1));
    module.initializers.push_back(0);
}

// Words are four bytes long, so in 0x20 bytes of code the last valid position is 0x1C. The
// positions 0x1D to 0x1F start inside the code but run past its end, and 0x20 starts at the end.
// The cases aimed at duplicates use names that FillTarget has already given to the target.
const BrokenCase kBrokenCases[] = {
    {"code address 1 before the end", "不正な関数ポインタがあります", 0,
     [](ZUNExecutionImage& m) { m.codeAddressPositions.push_back(0x1F); }},
    {"code address 3 before the end", "不正な関数ポインタがあります", 0,
     [](ZUNExecutionImage& m) { m.codeAddressPositions.push_back(0x1D); }},
    {"variable 2 before the end", "不正な変数ポインタがあります", 0,
     [](ZUNExecutionImage& m) { m.globalPositions.push_back(0x1E); }},
    {"naked position 1 before the end", "不正な変数ポインタがあります", 0,
     [](ZUNExecutionImage& m) { m.nakedGlobalPositions.push_back(0x1F); }},
    {"named reference past the end", "不正な変数ポインタがあります", 0,
     [](ZUNExecutionImage& m) { m.dataReferences[u"x"].push_back(0x20); }},
    {"class position 2 before the end", "不正なクラス情報参照があります", 0,
     [](ZUNExecutionImage& m) { m.classPositions.push_back(0x1E); }},
    {"class index beyond the map", "不正なクラス情報参照があります", 0,
     [](ZUNExecutionImage& m) {
         // The position is valid; it is the index 7 that exceeds the module's single class.
         SetWord(m, 0x10, 7);
         m.classPositions.push_back(0x10);
     }},
    {"name index beyond the table", "不正な名前参照ポインタがあります", 0,
     [](ZUNExecutionImage& m) {
         // The module has one native name, at index 0, so 1 is the first index outside the table.
         SetWord(m, 0x10, 1);
         m.nativePositions.push_back(0x10);
     }},
    {"name position 3 before the end", "不正な名前参照ポインタがあります", 0,
     [](ZUNExecutionImage& m) { m.nakedPositions.push_back(0x1D); }},
    {"variable in both images", "変数 'g' が異なるモジュールで二重に定義されています。", 0,
     [](ZUNExecutionImage& m) { m.globalTemplates.AddVariable(u"g", new ZUNInteger(2)); }},
    {"variable without object", "不正な大域変数を発見しました。", 0,
     [](ZUNExecutionImage& m) { m.dataTemplates.AddVariable(u"d", nullptr); }},
    {"override reference beyond the variables", "不正な変数参照があります", linkOverride,
     [](ZUNExecutionImage& m) {
         // Twenty bytes round to 32 like the target's data. With the four bytes from ModuleBase
         // the link would stop at the size mismatch and never reach the variable index.
         SetBytes(m.nakedGlobalBuffer, std::vector<std::uint8_t>(20, 1));
         SetWord(m, 0x10, 3);
         m.globalPositions.push_back(0x10);
     }},
    {"function beyond the code", "helper2 : 不正な関数アドレスが指定されています。", 0,
     [](ZUNExecutionImage& m) { m.AddFunction(u"helper2", 0x20, 0); }},
    {"function in both images", kDuplicateFunction, 0,
     [](ZUNExecutionImage& m) { m.AddFunction(u"main", 0x4, 0); }},
    {"class of the same name differs", "クラス情報 'Point' が一致しません。", 0,
     [](ZUNExecutionImage& m) {
         // The target's Point has no base, so one added base is enough to make the two classes
         // differ. Index 0 is the class Fresh from ModuleBase.
         ZUNClassInfo* point = MakeClass(u"Point");
         point->AddBase(ZUN_ACCESS_PUBLIC, m.GetClassInfo(0));
         m.AddClassInfo(point);
     }},
};

// One broken part must undo the whole link, whatever else in the module was valid.
TEST(ZUNExecutionImageLinkTest, FailedLinkLeavesTheTargetAsItWas) {
    for (const BrokenCase& c : kBrokenCases) {
        SCOPED_TRACE(c.what);
        ZUNExecutionImage target, module;
        FillTarget(target);
        ModuleBase(module);
        c.breakIt(module);
        // Taken after both images are complete, so that the comparison covers the call to Link
        // alone.
        const ImageState before = StateOf(target);

        EXPECT_STREQ(target.Link(&module, c.options), c.message);

        EXPECT_TRUE(StateOf(target) == before);
        // Also asks the lookup by name, since ImageState compares stored contents and not what a
        // search returns.
        EXPECT_EQ(target.FindClassInfoIndex(u"Fresh"), -1);
    }
}

// Target positions that the link patches are checked like the module's.
TEST(ZUNExecutionImageLinkTest, TargetPositionOutsideTheCodeFailsTheLink) {
    struct Case {
        const char* what;
        const char* message;
        void (*breakIt)(ZUNExecutionImage& target, ZUNExecutionImage& module);
    };
    const Case cases[] = {
        {"string shifted by a new text", "不正な名前参照ポインタがあります",
         [](ZUNExecutionImage& target, ZUNExecutionImage& module) {
             // The joined code ends at 0x40 + 0x20 = 0x60, and a word at 0x5E would end at 0x62.
             // The new text "a" changes the index of "m", which forces the link to rewrite that
             // word.
             target.constantStringReferences.Add(u"m", 0x5E);
             module.constantStringReferences.Add(u"a", 0xC);
         }},
        {"reference to a function the module enters", "不正な関数ポインタがあります",
         [](ZUNExecutionImage& target, ZUNExecutionImage&) {
             // ModuleBase defines "helper", so the link has an address to write here, but the word
             // would end at 0x61, past the joined end 0x60.
             target.AddFunctionReference(u"helper", 0x5D);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZUNExecutionImage target, module;
        FillTarget(target);
        ModuleBase(module);
        c.breakIt(target, module);
        const ImageState before = StateOf(target);

        EXPECT_STREQ(target.Link(&module, 0), c.message);
        EXPECT_TRUE(StateOf(target) == before);
    }
}

// What the model expects of one word of the target.
struct ModelWord {
    // The kind decides which field counts: a plain word is compared by value, the other two by
    // name.
    enum Kind { plain, text, function } kind;
    std::uint32_t value;
    // Kept as a name because string indexes can move and functions can arrive in later rounds; it
    // is resolved after the last link.
    std::u16string name;
};

// Decimal digits are ASCII, so widening each char gives the right unit: the prefix "v" and 12 give
// "v12".
std::u16string NumberedName(const char16_t* prefix, unsigned n) {
    std::u16string name = prefix;
    for (const char c : std::to_string(n))
        name += char16_t(c);
    return name;
}

// One random module: each word is a code address, a variable index, a naked offset, a
// string operand or a function reference; the model gets what the target must hold.
void RandomModule(std::mt19937& random, ZUNExecutionImage& module, unsigned round,
                  const ZUNExecutionImage& target, std::map<std::uint32_t, ModelWord>& model) {
    // Between 4 and 15 words. Up to three extra bytes follow, so later modules also start at bases
    // that are not multiples of four.
    const std::uint32_t words = 4 + random() % 12;
    SetCodeSize(module, words * 4 + random() % 4);
    const std::uint32_t variables = 1 + random() % 3;
    // Eight numbers are set aside for each round and at most three are used, so variable names
    // never repeat and no link fails on a duplicate.
    for (std::uint32_t v = 0; v < variables; ++v)
        ASSERT_EQ(module.globalTemplates.AddVariable(NumberedName(u"v", round * 8 + v).c_str(),
                                                     new ZUNInteger(v)),
                  0);
    ASSERT_EQ(module.AddFunction(NumberedName(u"f", round).c_str(), random() % words, 0), nullptr);
    SetBytes(module.nakedGlobalBuffer, std::vector<std::uint8_t>(random() % 40, 0));
    // The bases are read from the target as it is before the link, so this function has to run
    // before the module is linked.
    const std::uint32_t base = target.codeSize;
    // Rounds up to a multiple of 16: 20 gives 32, and 0 stays 0.
    const std::uint32_t nakedBase =
        std::uint32_t(target.nakedGlobalBuffer.size + 15) / 16 * 16;
    const std::uint32_t globals = target.globalTemplates.elements.GetCount();
    for (std::uint32_t w = 0; w < words; ++w) {
        const std::uint32_t value = random() % 64;
        const std::uint32_t at = w * 4;
        // Starts as a valid variable index. The code address and naked offset cases overwrite it
        // with the full value from 0 to 63.
        SetWord(module, at, value % variables);
        ModelWord expected{ModelWord::plain, 0, {}};
        switch (random() % 5) {
        case 0:
            // The value may lie beyond the module's code; the model expects a plain shift by the
            // base, since the link checks positions.
            SetWord(module, at, value);
            module.codeAddressPositions.push_back(at);
            expected.value = base + value;
            break;
        case 1:
            module.globalPositions.push_back(at);
            expected.value = globals + value % variables;
            break;
        case 2:
            SetWord(module, at, value);
            module.nakedGlobalPositions.push_back(at);
            expected.value = nakedBase + value;
            break;
        case 3:
            // Seven possible texts for many operands, so modules often share texts and the merging
            // of strings is exercised.
            expected = {ModelWord::text, 0, NumberedName(u"t", value % 7)};
            module.constantStringReferences.Add(expected.name, at);
            break;
        default:
            // The names f0 to f39 are the functions of the forty rounds, so a reference may point
            // back, to its own module or to one not yet linked.
            expected = {ModelWord::function, 0, NumberedName(u"f", value % 40)};
            module.AddFunctionReference(expected.name.c_str(), at);
        }
        // Keyed by the final address in the target; bases grow with each link, so entries of
        // different rounds do not collide.
        model[base + at] = expected;
    }
}

// Random modules linked in turn; every word the target's lists name matches the model.
TEST(ZUNExecutionImageLinkTest, RelocatedWordsMatchAModelOfTheLists) {
    // A fixed seed repeats the same modules on each run, as the output of mt19937 is set by the
    // standard.
    std::mt19937 random(74);
    ZUNExecutionImage target;
    std::map<std::uint32_t, ModelWord> model;
    // The count must cover the function names that RandomModule can refer to, f0 to f39; with
    // fewer rounds some references would stay unfilled.
    for (unsigned round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        ZUNExecutionImage module;
        RandomModule(random, module, round, target, model);
        ASSERT_EQ(target.Link(&module, linkSharedClasses), nullptr);
    }
    // Checked after the last round only, when forward references are filled and string indexes
    // have settled. It also shows that later links kept earlier words correct.
    for (const auto& [at, expected] : model) {
        SCOPED_TRACE(at);
        const std::uint32_t word = WordAt(target, at);
        if (expected.kind == ModelWord::plain)
            EXPECT_EQ(word, expected.value);
        else if (expected.kind == ModelWord::text)
            EXPECT_EQ(TextOf(target.constantStrings.GetAt(word)), expected.name);
        else {
            // Every referenced function is defined by some round.
            const ZUNFunctionLocation* function = target.FindFunction(expected.name.c_str());
            ASSERT_NE(function, nullptr);
            EXPECT_EQ(word, function->address);
        }
    }
}

} // namespace
