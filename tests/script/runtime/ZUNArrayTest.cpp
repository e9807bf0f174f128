/*
 * Checks a script array from several sides: direct C++ calls, operators, member functions called
 * by name, the plug-in function table, text dumps, saved records and destruction. Tests put
 * heap-made elements into an array, act on it, then read the slots back through Values, where null
 * slots and other types show as marker numbers. Call leaves a member function's answer in the
 * fixture's result, so result has to be read before the next Call. Arrays free their elements and
 * default element, so the pointer comparisons throughout tell whether an object was taken, copied
 * or left with its owner.
 */
#include "script/runtime/values/ZUNArray.h"

#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNValueSlab.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNString.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/values/ZUNPointer.h"
#include "script/runtime/values/ZUNReference.h"
#include "ContainerRecordSupport.h"
#include "ScriptValueSupport.h"

#include <functional>
#include <memory>
#include <vector>

namespace {

using scripttest::Dump;
using scripttest::ScriptValueTest;

// The error text shared by the Push, Insert and Merge checks, expected when a call would need more
// slots than the array's limit.
const char* const kLimit = "配列境界サイズを超えています。";

// The Integer values of the elements, -100 for a null slot, -200 for another type.
std::vector<std::int64_t> Values(const ZUNArray& array) {
    // Reads the slots directly because GetElementAt would create missing elements from the default
    // element and so change the array being checked.
    std::vector<std::int64_t> values;
    for (unsigned i = 0; i < array.elements.GetCount(); ++i) {
        ZUNObject* element = array.elements.GetAt(i);
        if (!element)
            values.push_back(-100);
        else if (element->typeCode == typeInteger)
            values.push_back(static_cast<ZUNInteger*>(element)->value);
        else
            values.push_back(-200);
    }
    return values;
}

// Adds straight to elements instead of calling Push, so a test's starting state does not depend on
// the member functions it checks. The array frees these Integers.
void Fill(ZUNArray& array, std::initializer_list<std::int64_t> values) {
    for (std::int64_t value : values)
        array.elements.Add(new ZUNInteger(value));
}

// Uses EXPECT because ASSERT needs a function returning void. A null object is read as typeObject,
// so it fails both checks without being dereferenced, and the -999 then fails the caller's
// comparison as well.
std::int64_t IntegerOf(const ZUNObject* object) {
    EXPECT_NE(object, nullptr);
    EXPECT_EQ(object ? object->typeCode : typeObject, typeInteger);
    return object && object->typeCode == typeInteger ? static_cast<const ZUNInteger*>(object)->value
                                                     : -999;
}

// Adds nothing to its base, which supplies the context, the call helpers and the result that the
// tests share.
class ZUNArrayTest : public ScriptValueTest {};

TEST_F(ZUNArrayTest, ADeclaredDimensionMakesMissingElementsFromItsPrototype) {
    ZUNArray array;
    const std::uint32_t one[] = {3};
    ASSERT_TRUE(array.SetDimensions(one, 1, new ZUNInteger(0, ZUNIntegerMask::Int8)));
    // Asking for slot 2 of an empty array grows it to three slots but fills just the one asked
    // for. Slots 0 and 1 stay null, hence -100, -100, 0 below.
    ZUNObject* made = array.GetElementAt(2);
    ASSERT_NE(made, nullptr);
    // The made element has to carry the prototype's width as well as its value.
    EXPECT_EQ(static_cast<ZUNInteger*>(made)->mask, ZUNIntegerMask::Int8);
    EXPECT_EQ(Values(array), (std::vector<std::int64_t>{-100, -100, 0}));
    EXPECT_EQ(array.GetElementAt(2), made) << "an existing element is answered itself";
    // With a declared size of 3 the last index is 2. GetElementAt answers null for index 3, while
    // GetElementIndex gives the error text for the same index.
    EXPECT_EQ(array.GetElementAt(3), nullptr);
    int index = -1;
    EXPECT_STREQ(array.GetElementIndex(&index, 3), "配列の境界を越えています。");

    ZUNArray open;
    open.SetDefaultElement(new ZUNInteger);
    EXPECT_EQ(open.GetElementAt(0x7FFFFFFF), nullptr) << "no room for 2^31 slots";
    // The value offered is an array on the stack. It must not be stored, since an array frees its
    // elements. The count of 0 afterwards shows that neither refused call left the array partly
    // grown.
    EXPECT_EQ(open.SetElementAt(0x7FFFFFFF, &open), nullptr);
    EXPECT_EQ(open.elements.GetCount(), 0u);
}

TEST_F(ZUNArrayTest, AReferencePrototypeMakesReferencesOwningTheirOwnClones) {
    ZUNArray array;
    array.SetDefaultElement(scripttest::OwningReference(new ZUNInteger(5)));
    auto* element = static_cast<ZUNReference*>(array.GetElementAt(0));
    ASSERT_NE(element, nullptr);
    ASSERT_EQ(element->typeCode, typeReference);
    auto* prototype = static_cast<ZUNReference*>(array.defaultElement);
    // Both references own their targets, so a shared target would be freed twice. Each clone
    // therefore needs a target of its own, with ownedObject and referent naming the same object.
    EXPECT_NE(element->referent, prototype->referent);
    EXPECT_EQ(element->ownedObject, element->referent);
    EXPECT_EQ(IntegerOf(element->referent), 5);
    // Cloning links new references into referrer lists, so the clone, the prototype and both of
    // their targets are checked together.
    scripttest::ExpectReferrerListsSound(
        {element, element->referent, prototype, prototype->referent});
    EXPECT_EQ(CloneObject(nullptr), nullptr);
}

TEST_F(ZUNArrayTest, DimensionsAreTheChainOfDefaultArrays) {
    ZUNArray array;
    const std::uint32_t sizes[] = {2, 5};
    auto* prototype = new ZUNReal(1.5);
    // Sizes {2, 5} give an outer array with limit 2 whose default element is an array with limit
    // 5, whose own default element is the Real. GetDimensions walks that chain, and GetBaseElement
    // ends at the very prototype passed in, not at a copy.
    ASSERT_TRUE(array.SetDimensions(sizes, 2, prototype));
    // One place more than the two dimensions, so the returned 2 comes from the chain and not from
    // the room offered.
    std::uint32_t found[3] = {};
    EXPECT_EQ(array.GetDimensionCount(), 2);
    EXPECT_EQ(array.GetDimensions(found, 3), 2);
    EXPECT_EQ(found[0], 2u);
    EXPECT_EQ(found[1], 5u);
    EXPECT_EQ(array.GetBaseElement(), prototype);
    // The row is made on demand from the inner default array and inherits its limit: index 4 can
    // be made, index 5 cannot.
    auto* row = static_cast<ZUNArray*>(array.GetElementAt(1));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->limit, 5u);
    EXPECT_NE(row->GetElementAt(4), nullptr);
    EXPECT_EQ(row->GetElementAt(5), nullptr);
}

TEST_F(ZUNArrayTest, ATypedArrayConvertsIntoItsElementsAnUntypedOneCopies) {
    ZUNArray reals;
    reals.elements.Add(new ZUNReal(2.7));
    reals.elements.Add(nullptr);
    reals.elements.Add(new ZUNReal(-1.2));

    ZUNArray typed;
    typed.SetDefaultElement(new ZUNInteger(0, ZUNIntegerMask::Int8));
    Fill(typed, {7, 7, 7, 7});
    ZUNObject* kept = typed.elements.GetAt(0);
    // Conversion rounds to the nearest whole number: 2.7 becomes 3 and -1.2 becomes -1. The null
    // slot stays null, and the four old elements shrink to the source's three.
    ASSERT_EQ(typed.Move(&context, new ZUNReference(&reals)), nullptr);
    EXPECT_EQ(Values(typed), (std::vector<std::int64_t>{3, -100, -1}));
    EXPECT_EQ(typed.elements.GetAt(0), kept) << "the existing Integer took the value";

    ZUNArray untyped;
    Fill(untyped, {1});
    // With no default element there is no type to convert to, so the old Integer gives way to
    // Reals. They must be copies because reals still frees its own.
    ASSERT_EQ(untyped.Move(&context, new ZUNReference(&reals)), nullptr);
    ASSERT_EQ(untyped.elements.GetCount(), 3u);
    EXPECT_EQ(untyped.elements.GetAt(0)->typeCode, typeReal);
    EXPECT_NE(untyped.elements.GetAt(0), reals.elements.GetAt(0)) << "a copy";

    // Source and destination are the same object here, so emptying the destination before reading
    // the source would lose the elements.
    ASSERT_EQ(untyped.Move(&context, new ZUNReference(&untyped)), nullptr);
    EXPECT_EQ(untyped.elements.GetCount(), 3u) << "assigning an Array to itself keeps it";

    ZUNInteger notAnArray(1);
    // The refused source is on the stack, so Move must leave it to the caller when it fails. The
    // successful calls above pass heap references that the test does not delete.
    ZUNReference source(&notAnArray);
    EXPECT_STREQ(untyped.Move(&context, &source), "定義されていない Array 型への変換です。");
}

TEST_F(ZUNArrayTest, AddAppendsACopyOfWhatAReferenceLeadsTo) {
    ZUNArray array;
    // This value lives on the stack, so the array has to append a copy: storing the object itself
    // would make the array free it.
    ZUNInteger value(5);
    ASSERT_EQ(array.Operate(&context, binaryAdd, new ZUNReference(&value)), nullptr);
    ASSERT_EQ(array.Operate(&context, binaryAdd, new ZUNInteger(6)), nullptr);
    // A reference with no target has no value to copy, so the reference itself becomes the element
    // and shows as -200.
    auto* nothing = new ZUNReference;
    ASSERT_EQ(array.Operate(&context, binaryAdd, nothing), nullptr);
    EXPECT_EQ(Values(array), (std::vector<std::int64_t>{5, 6, -200}));
    EXPECT_NE(array.elements.GetAt(0), &value);
    EXPECT_EQ(array.elements.GetAt(2), nothing);
    ZUNInteger operand(1);
    EXPECT_STREQ(array.Operate(&context, binarySubtract, &operand),
                 "定義されていない Array 型の演算です。");
}

// One call of a member function: prepare sets up the array, the call is made by name, then the
// error, the answer and the remaining slots are compared.
struct MemberCase {
    const char* name;
    std::function<void(ZUNArray&)> prepare;
    const char16_t* member;
    // A function, not a ready list, so the heap objects come into being only when the case runs; a
    // call can take objects out of its argument list.
    std::function<std::vector<ZUNObject*>()> arguments;
    // Null when the call is expected to succeed.
    const char* error;
    std::int64_t result; // the Integer result; -999 when the result is not an Integer
    // The remaining slots in the notation of Values, with -100 for a null slot.
    std::vector<std::int64_t> after;
};

TEST_F(ZUNArrayTest, MemberFunctions) {
    auto none = [] { return std::vector<ZUNObject*>{}; };
    // The returned function captures by value because it runs after limited has returned and its
    // parameters are gone. The same holds for integers below.
    auto limited = [](std::uint32_t limit, std::vector<std::int64_t> values) {
        return [=](ZUNArray& a) {
            a.limit = limit;
            for (std::int64_t value : values)
                a.elements.Add(new ZUNInteger(value));
        };
    };
    auto integers = [](std::vector<std::int64_t> values) {
        return [=] {
            std::vector<ZUNObject*> list;
            for (std::int64_t v : values)
                list.push_back(new ZUNInteger(v));
            return list;
        };
    };
    // Push answers the new element's index. Insert at 3 into one element leaves slots 1 and 2
    // null, a negative position means the front, and index 3 under a limit of 3 is refused because
    // it would need four slots. Remove with one argument cuts to the end; with two, both ends are
    // included, so 1 and 2 take the middle out of {1, 2, 3, 4}. Find's second argument is the
    // index to start from. Detach closes the gap it leaves.
    const MemberCase cases[] = {
        {"length", limited(9, {1, 2}), u"GetLength", none, nullptr, 2, {1, 2}},
        {"push", limited(9, {1}), u"Push", integers({4}), nullptr, 1, {1, 4}},
        {"push at the limit", limited(2, {1, 2}), u"Push", integers({4}), kLimit, -999, {1, 2}},
        {"insert fills a gap",
         limited(9, {1}),
         u"Insert",
         integers({3, 8}),
         nullptr,
         0,
         {1, -100, -100, 8}},
        {"insert before", limited(9, {1, 2}), u"Insert", integers({-4, 8}), nullptr, 0, {8, 1, 2}},
        {"insert at the limit", limited(3, {1}), u"Insert", integers({3, 8}), kLimit, -999, {1}},
        {"remove to the end", limited(9, {1, 2, 3, 4}), u"Remove", integers({1}), nullptr, 0, {1}},
        {"remove a range",
         limited(9, {1, 2, 3, 4}),
         u"Remove",
         integers({1, 2}),
         nullptr,
         0,
         {1, 4}},
        {"swap", limited(9, {1, 2, 3}), u"Swap", integers({0, 2}), nullptr, 0, {3, 2, 1}},
        {"swap past the count", limited(9, {1, 2}), u"Swap", integers({0, 2}), nullptr, 0, {1, 2}},
        {"is empty", limited(9, {1}), u"IsEmpty", integers({0}), nullptr, 0, {1}},
        {"is empty past the count", limited(9, {1}), u"IsEmpty", integers({-1}), nullptr, -1, {1}},
        {"find", limited(9, {1, 2, 2}), u"Find", integers({2}), nullptr, 1, {1, 2, 2}},
        {"find from", limited(9, {1, 2, 2}), u"Find", integers({2, 2}), nullptr, 2, {1, 2, 2}},
        {"find nothing", limited(9, {1}), u"Find", integers({5}), nullptr, -1, {1}},
        {"pop", limited(9, {1, 2}), u"Pop", none, nullptr, 2, {1}},
        {"detach", limited(9, {1, 2}), u"Detach", integers({0}), nullptr, 1, {2}},
        {"wrong count",
         limited(9, {1}),
         u"Push",
         none,
         "関数の引数の数が一致しません。",
         -999,
         {1}},
    };
    for (const MemberCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZUNArray array;
        c.prepare(array);
        std::vector<ZUNObject*> arguments = c.arguments();
        const char* error = Call(array, c.member, arguments);
        if (c.error) {
            EXPECT_STREQ(error, c.error);
        } else {
            EXPECT_EQ(error, nullptr);
        }
        // Cases that expect an error carry -999, so whatever result holds after a failed call is
        // not looked at.
        if (c.result != -999) {
            EXPECT_EQ(IntegerOf(result.get()), c.result);
        }
        // Compared after failures too: in the error cases the expected slots equal the starting
        // ones, so a refused call must change nothing.
        EXPECT_EQ(Values(array), c.after);
    }
}

TEST_F(ZUNArrayTest, FindPassesOverElementsThatCannotCompare) {
    ZUNArray array;
    array.elements.Add(new ZUNString(u"abc"));
    array.elements.Add(new ZUNInteger(2));
    // Comparing the String with an Integer must neither fail the call nor count as a match, so the
    // search goes on to index 1.
    ASSERT_EQ(Call(array, u"Find", {new ZUNInteger(2)}), nullptr);
    EXPECT_EQ(IntegerOf(result.get()), 1);
    ASSERT_EQ(Call(array, u"Find", {new ZUNReference}), nullptr);
    EXPECT_EQ(IntegerOf(result.get()), -1) << "a reference to nothing is found nowhere";
}

TEST_F(ZUNArrayTest, PopAndDetachOfNothingAnswerAnEmptyReference) {
    ZUNArray array;
    // Taking from an empty array is not an error, and the answer is a Reference object without a
    // target, not a null result. Detach with index 10 on two elements answers the same way and
    // leaves both in place.
    ASSERT_EQ(Call(array, u"Pop"), nullptr);
    ASSERT_EQ(result->typeCode, typeReference);
    EXPECT_EQ(static_cast<ZUNReference*>(result.get())->referent, nullptr);

    Fill(array, {1, 2});
    ASSERT_EQ(Call(array, u"Detach", {new ZUNInteger(10)}), nullptr);
    ASSERT_EQ(result->typeCode, typeReference);
    EXPECT_EQ(static_cast<ZUNReference*>(result.get())->referent, nullptr);
    EXPECT_EQ(Values(array), (std::vector<std::int64_t>{1, 2}));
}

TEST_F(ZUNArrayTest, DetachUnwrapsReferencesThatOwnTheirTargets) {
    ZUNArray array;
    auto* value = new ZUNInteger(42);
    // Two owning references are nested around the Integer. Detach has to hand out the innermost
    // object itself.
    array.elements.Add(scripttest::OwningReference(scripttest::OwningReference(value)));
    ASSERT_EQ(Call(array, u"Detach", {new ZUNInteger(0)}), nullptr);
    EXPECT_EQ(result.get(), value);
    // An empty referrer list shows that the wrappers let go of the value before it was handed out;
    // a leftover link would point at a reference that no longer belongs to the array.
    EXPECT_EQ(value->firstReferrer, nullptr);
    EXPECT_EQ(array.elements.GetCount(), 0u);
}

TEST_F(ZUNArrayTest, AnArrayOfReferencesHoldsPushedValuesThroughOwningReferences) {
    ZUNArray array;
    // A Reference as default element changes what Push stores: the value is wrapped in a reference
    // that owns it, so the slot keeps the array's declared type.
    array.SetDefaultElement(new ZUNReference);
    auto* pushed = new ZUNInteger(3);
    ASSERT_EQ(Call(array, u"Push", {pushed}), nullptr);
    auto* element = static_cast<ZUNReference*>(array.elements.GetAt(0));
    ASSERT_EQ(element->typeCode, typeReference);
    EXPECT_EQ(element->referent, pushed);
    EXPECT_EQ(element->ownedObject, pushed) << "the argument list gave the value up";
    scripttest::ExpectReferrerListsSound({pushed, element});
}

TEST_F(ZUNArrayTest, PushKeepsAPlainValueItselfAndCopiesWhatAReferenceLeadsTo) {
    ZUNInteger target(7);
    // The outcome must be the same with and without a default element: Push, unlike Move, does not
    // convert to the element type.
    for (const bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "an Int8 default element" : "no default element");
        ZUNArray array;
        if (typed)
            array.SetDefaultElement(new ZUNInteger(0, ZUNIntegerMask::Int8));
        // 300 does not fit in eight bits, so narrowing to the Int8 default would show in the
        // value.
        auto* plain = new ZUNInteger(300);
        ASSERT_EQ(Call(array, u"Push", {plain}), nullptr);
        EXPECT_EQ(array.elements.GetAt(0), plain) << "taken from the list, its width kept";
        ASSERT_EQ(Call(array, u"Push", {new ZUNReference(&target)}), nullptr);
        EXPECT_EQ(IntegerOf(result.get()), 1);
        EXPECT_EQ(Values(array), (std::vector<std::int64_t>{300, 7}));
        EXPECT_NE(array.elements.GetAt(1), &target);
        // No element and no leftover argument may still refer to target, which outlives both
        // arrays of the loop.
        EXPECT_EQ(target.firstReferrer, nullptr);
    }
}

TEST_F(ZUNArrayTest, MergeChecksTheLimitBeforeAppending) {
    ZUNArray two;
    Fill(two, {8, 9});
    ZUNArray three, four;
    // Both arrays share a limit of 5. Three elements plus two fill it exactly and are accepted;
    // four plus two would make six. The count of 4 afterwards rules out a merge that appends until
    // it is full.
    three.limit = four.limit = 5;
    Fill(three, {1, 2, 3});
    Fill(four, {1, 2, 3, 4});
    EXPECT_EQ(Call(three, u"Merge", {new ZUNReference(&two)}), nullptr);
    EXPECT_EQ(Values(three), (std::vector<std::int64_t>{1, 2, 3, 8, 9}));
    EXPECT_STREQ(Call(four, u"Merge", {new ZUNReference(&two)}), kLimit);
    EXPECT_EQ(four.elements.GetCount(), 4u);
    EXPECT_STREQ(Call(four, u"Merge", {new ZUNInteger(1)}), "引数が指定されていません。");
}

TEST_F(ZUNArrayTest, DuplicateReferencesTheSameTargetsAndClonesThePrototype) {
    // Declared before the array and its copy, so it outlives the references to it in both.
    ZUNInteger global(1);
    ZUNArray array;
    array.elements.Add(new ZUNReference(&global));
    array.elements.Add(nullptr);
    array.SetDefaultElement(new ZUNInteger(5));
    array.limit = 7;
    std::unique_ptr<ZUNArray> copy(static_cast<ZUNArray*>(array.Duplicate()));
    auto* reference = static_cast<ZUNReference*>(copy->elements.GetAt(0));
    ASSERT_EQ(reference->typeCode, typeReference);
    // The reference object is new but its target is shared: Duplicate does not clone what an
    // element merely refers to. The default element is cloned, because each array frees its own.
    EXPECT_NE(reference, array.elements.GetAt(0));
    EXPECT_EQ(reference->referent, &global);
    EXPECT_EQ(copy->elements.GetCount(), 2u);
    EXPECT_NE(copy->defaultElement, array.defaultElement);
    EXPECT_EQ(IntegerOf(copy->defaultElement), 5);
    EXPECT_EQ(copy->limit, 7u);
}

// A pointer element with no buffer behind it (as one loads from a saved record) has no value
// to copy: the container still copies, that slot or pair value empty, the rest copied.
TEST_F(ZUNArrayTest, APointerElementWithNothingBehindItCopiesAsNothing) {
    constexpr std::int32_t kInt32Element = 15;
    ZUNArray array;
    array.elements.Add(new ZUNPointerReference(0, kInt32Element));
    array.elements.Add(new ZUNInteger(5));
    array.elements.Add(new ZUNPointerReference(0, 0));
    std::unique_ptr<ZUNArray> copy(static_cast<ZUNArray*>(array.Duplicate()));
    ASSERT_NE(copy, nullptr);
    // In the source the two pointer elements would show as -200. The -100 here means that the
    // copied slots are null, and the 5 between them keeps its index.
    EXPECT_EQ(Values(*copy), (std::vector<std::int64_t>{-100, 5, -100}));

    ZUNHash hash;
    // AddTag makes the place for the name and gives the index that SetElementAt then fills. The
    // pair count of 2 below shows that the name survives even when its value copies as null.
    hash.SetElementAt(hash.AddTag(u"p"), new ZUNPointerReference(8, kInt32Element));
    hash.SetElementAt(hash.AddTag(u"q"), new ZUNInteger(3));
    std::unique_ptr<ZUNHash> hashCopy(static_cast<ZUNHash*>(hash.Duplicate()));
    ASSERT_NE(hashCopy, nullptr);
    ASSERT_EQ(hashCopy->GetCount(), 2u);
    EXPECT_EQ(hashCopy->GetElementAt(0), nullptr);
    EXPECT_EQ(IntegerOf(hashCopy->GetElementAt(1)), 3);
}

// The same element held as the target of a Reference default element: the copy's default
// element is a Reference to nothing, and the container still copies.
TEST_F(ZUNArrayTest, ADefaultReferenceToADanglingPointerCopiesEmpty) {
    // Makes a fresh reference on each call, since the array and the hash each take one over.
    // TakeOver makes the reference own the pointer element.
    const auto danglingDefault = [] {
        auto* reference = new ZUNReference;
        reference->TakeOver(new ZUNPointerReference(0, 0));
        return reference;
    };
    ZUNArray array;
    array.SetDefaultElement(danglingDefault());
    array.elements.Add(new ZUNInteger(4));
    ZUNHash hash;
    hash.SetDefaultElement(danglingDefault());
    hash.SetElementAt(hash.AddTag(u"k"), new ZUNInteger(6));
    std::unique_ptr<ZUNArray> arrayCopy(static_cast<ZUNArray*>(array.Duplicate()));
    std::unique_ptr<ZUNHash> hashCopy(static_cast<ZUNHash*>(hash.Duplicate()));
    ASSERT_NE(arrayCopy, nullptr);
    ASSERT_NE(hashCopy, nullptr);
    EXPECT_EQ(Values(*arrayCopy), (std::vector<std::int64_t>{4}));
    EXPECT_EQ(IntegerOf(hashCopy->GetElementAt(0)), 6);
    // Both copies must still have a default element of Reference type, with just its target
    // missing, so they do not turn into untyped containers.
    for (ZUNObject* element : {arrayCopy->defaultElement, hashCopy->defaultElement}) {
        ASSERT_NE(element, nullptr);
        ASSERT_EQ(element->typeCode, typeReference);
        EXPECT_EQ(static_cast<ZUNReference*>(element)->referent, nullptr);
    }
}

TEST_F(ZUNArrayTest, MemberNamesAreExactAndIndicesChecked) {
    ZUNArray array;
    int function = -1;
    // The lookup distinguishes case: GetLength is a function, getlength is not. An index out of
    // range gets a different error from an unknown name.
    EXPECT_STREQ(array.QueryMemberFunction(&context, &function, u"getlength"),
                 "定義されていない関数を呼び出しています。");
    EXPECT_STREQ(CallIndex(array, 10), "不正な関数を呼び出そうとしました。");
    EXPECT_STREQ(CallIndex(array, -1), "不正な関数を呼び出そうとしました。");
}

TEST_F(ZUNArrayTest, TheInterfaceRefusesIndicesPastTheCount) {
    ZUNArray array;
    Fill(array, {1, 2});
    // The interface name is matched exactly too. The table's functions take the table itself as
    // first argument and find the array through it.
    auto* table = static_cast<ZUN_ARRAY_INTERFACE*>(array.GetInterface(u"ZUN_ARRAY_INTERFACE"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(array.GetInterface(u"zun_array_interface"), nullptr);
    EXPECT_EQ(table->GetLength(table), 2);
    EXPECT_EQ(table->IsEmptyAt(table, 1), 0);
    EXPECT_EQ(table->IsEmptyAt(table, 2), 1);
    // Index 5 is past the two elements, so this exchange must do nothing. The next one swaps {1,
    // 2} into {2, 1}.
    table->Exchange(table, 0, 5);
    table->Exchange(table, 0, 1);
    EXPECT_EQ(Values(array), (std::vector<std::int64_t>{2, 1}));
    EXPECT_EQ(table->Detach(table, 2), nullptr);

    auto* added = new ZUNInteger(7);
    table->InsertAt(table, 1, GetObjectTable(added));
    EXPECT_EQ(Values(array), (std::vector<std::int64_t>{2, 7, 1}));
    // Detach answers the element's own table, and GetTableOwner leads back to the object. The
    // array has given it up by then, so the test deletes it.
    ZUN_OBJECT* detached = table->Detach(table, 1);
    EXPECT_EQ(GetTableOwner(detached), added);
    delete added;
    // Takes out one element, leaving {1} of {2, 1}. The last argument is not an included end index
    // as in the script's Remove, which would have emptied the array.
    table->RemoveRange(table, 0, 1);
    EXPECT_EQ(Values(array), (std::vector<std::int64_t>{1}));
}

TEST_F(ZUNArrayTest, DumpListsTheElementsThatExist) {
    ZUNArray array;
    array.elements.Add(nullptr);
    array.elements.Add(new ZUNArray);
    // The count includes the null slot, but no line is printed for it, so the listing starts at
    // [1]. The inner array's dump follows on its own indented line.
    EXPECT_EQ(Dump(array, &context), "要素数 = 2\r\n\t[1] = Array : 要素数 = 0\r\n");
}

TEST_F(ZUNArrayTest, ASavedArrayReloadsWithItsSlotsPrototypeAndLimit) {
    ZUNArray array;
    Fill(array, {4});
    array.elements.Add(nullptr);
    array.elements.Add(new ZUNString(u"x"));
    array.SetDefaultElement(new ZUNInteger(9));
    array.limit = 12;
    const std::string record = scripttest::Record(context, &array);
    std::unique_ptr<ZUNObject> loaded = scripttest::ReadRecord(context, record);
    ASSERT_NE(loaded, nullptr);
    auto* copy = static_cast<ZUNArray*>(loaded.get());
    // The null slot has to survive the round trip in its place, or later elements would move to
    // other indices. The String shows as -200.
    EXPECT_EQ(Values(*copy), (std::vector<std::int64_t>{4, -100, -200}));
    EXPECT_EQ(IntegerOf(copy->defaultElement), 9);
    EXPECT_EQ(copy->limit, 12u);
    // Saving the loaded copy must give the same bytes again, which also covers state that the
    // checks above do not read.
    EXPECT_EQ(scripttest::Record(context, copy), record);
}

TEST_F(ZUNArrayTest, DamagedRecordsFailWithoutLargeAllocations) {
    ZUNArray array;
    Fill(array, {4, 5});
    array.SetDefaultElement(new ZUNInteger(9));
    const std::string record = scripttest::Record(context, &array);
    // A record cut short at any length has to fail to load, not give a partly filled array.
    scripttest::ExpectEveryCutFails(context, record);

    std::string claimsMore = record;
    // Overwrites one word so that the record claims far more than it holds. Loading must stop with
    // the array's error text instead of reserving room for the claim.
    scripttest::PutWord(&claimsMore, 1, 0x7FFFFFFF);
    const char* error = nullptr;
    EXPECT_EQ(scripttest::ReadRecord(context, claimsMore, &error), nullptr);
    EXPECT_STREQ(error, "配列オブジェクトの読み込みに失敗しました。");

    // The saving side of the same rule: a write that comes up short has to be reported as a
    // failure.
    scripttest::ExpectEveryShortWriteFails(context, array, nullptr);
}

} // namespace

// An Array's end frees its Integers; one that a reference leads to, or whose table a
// plug-in asked for, still goes through its destructor, and the other elements after it
// are not touched twice (the sanitizers see a double free or a leak). Runs of plain
// Integers longer than the batches they go back in lie before, between and after the
// others, and every place goes back to the slab once.
TEST(ZUNArrayEnd, ReferencedAndTabledIntegersStillGoThroughTheirDestructors) {
    ZUNValueSlab& slab = ZUNSlabPlaces<ZUNInteger>::Slab();
    // Later counts are taken relative to this one, because Integers made elsewhere may already
    // hold places in the shared slab.
    const std::size_t liveBefore = slab.LiveCount();
    auto* array = new ZUNArray;
    auto* referenced = new ZUNInteger(2);
    auto* tabled = new ZUNInteger(3);
    // Asking for the interface gives this Integer a table, so it can no longer be treated like the
    // plain ones.
    ASSERT_NE(tabled->GetInterface(u"ZUN_INTEGER_INTERFACE"), nullptr);
    const auto addPlain = [&](int count) {
        for (int i = 0; i < count; ++i)
            array->elements.Add(new ZUNInteger(i));
    };
    addPlain(150);
    for (ZUNObject* element :
         {static_cast<ZUNObject*>(new ZUNInteger(1)), static_cast<ZUNObject*>(referenced),
          static_cast<ZUNObject*>(tabled)})
        array->elements.Add(element);
    addPlain(64);
    array->elements.Add(new ZUNString(u"s"));
    array->elements.Add(nullptr);
    addPlain(129);
    // On the stack and outside the array, so it is still there to inspect once the Integer it
    // refers to has been freed.
    ZUNReference reference(referenced);
    ASSERT_EQ(referenced->firstReferrer, &reference);
    // 150 + 3 + 64 + 129 = 346 Integers. The String and the null slot take no place in the Integer
    // slab.
    EXPECT_EQ(slab.LiveCount(), liveBefore + 346);
    delete array;
    // The Integer's destructor has to clear the references leading to it; skipping it would leave
    // this one pointing at a freed place.
    EXPECT_EQ(reference.referent, nullptr);
    EXPECT_EQ(reference.nextReferrer, nullptr);
    EXPECT_EQ(slab.LiveCount(), liveBefore);
}
