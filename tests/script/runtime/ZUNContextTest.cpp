/*
 * Checks how a script context reads call arguments, recycles released objects, shares constant
 * texts and takes results onto its stack. The argument readers are static and need only a list;
 * they follow references and fall back to a default where an entry is absent. ReleaseObject
 * detaches an object from the references to it and either keeps it in the pool of its type, from
 * which a later allocation takes it, or deletes it.
 */
#include "script/runtime/machine/ZUNContext.h"

#include "ScriptValueSupport.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNString.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An argument list that owns its entries.
struct Arguments {
    // The entries come straight from new and belong to the list from then on. Tests declare local
    // targets before the Arguments, so that they outlive the references to them.
    explicit Arguments(std::initializer_list<ZUNObject*> entries) {
        for (ZUNObject* entry : entries)
            list.Add(entry);
    }
    EObjArray<ZUNObject> list;
};

std::u16string Text(const EWideString& text) {
    return text.GetBuffer() ? std::u16string(text.GetBuffer(), text.GetLength()) : u"";
}

using scripttest::OwningReference;

// Counts the objects of its kind destroyed.
template <class Base> class Counted : public Base {
public:
    using Base::Base;
    ~Counted() override { ++destroyed; }
    // One counter for each Base, shared by the whole test program, so a test sets it to 0 before
    // counting.
    static inline int destroyed = 0;
};

} // namespace

TEST(ZUNContext, VerifyArgumentCountChecksOnlyTheCount) {
    // A max of 0 asks for exactly min: with min 1, a count of 3 is refused and 1 is accepted.
    // Otherwise the two bound a range, so 1 to 4 admits 3 but not 5. The entries are null because
    // the check must not look at them.
    const struct {
        unsigned count, min, max;
        bool accepted;
    } cases[] = {
        {3, 1, 0, false}, {1, 1, 0, true},  {3, 1, 4, true},
        {0, 1, 0, false}, {5, 1, 4, false}, {0, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " " << c.min << " " << c.max);
        Arguments arguments({});
        for (unsigned i = 0; i < c.count; ++i)
            arguments.list.Add(nullptr);
        const char* error = ZUNContext::VerifyArgumentCount(&arguments.list, c.min, c.max);
        if (c.accepted)
            EXPECT_EQ(error, nullptr);
        else
            EXPECT_STREQ(error, "関数の引数の数が一致しません。");
    }
}

TEST(ZUNContext, IntegerReadersFollowReferencesAndKeepTheLowBits) {
    // Wider than 32 bits: the 32-bit reader keeps the low half, 5, while the 64-bit reader returns
    // the whole value.
    ZUNInteger wide(0x100000005);
    ZUNArray array;
    Arguments arguments({new ZUNReference(&wide), new ZUNReference,
                         OwningReference(new ZUNReal(2.5)), new ZUNReference(&array),
                         new ZUNInteger(-7)});
    // Index 2 turns a Real of 2.5 into 2. The indexes past the end, 5 and 0xFFFFFFFF, give the
    // default 99 without an error.
    const struct {
        unsigned index;
        std::int32_t value;
        std::int64_t value64;
        const char* error;
    } cases[] = {
        {0, 5, 0x100000005, nullptr},
        {1, 99, 99, nullptr}, // a reference to nothing is absent
        {2, 2, 2, nullptr},
        {3, 99, 99, "整数型引数に不正な型のオブジェクトが渡されました。"},
        {4, -7, -7, nullptr},
        {5, 99, 99, nullptr},
        {0xFFFFFFFFu, 99, 99, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        std::int32_t value = 99;
        std::int64_t value64 = 99;
        const char* error = ZUNContext::GetIntegerArgument(&value, &arguments.list, c.index, 99);
        EXPECT_STREQ(ZUNContext::GetInteger64Argument(&value64, &arguments.list, c.index, 99),
                     error);
        if (c.error)
            EXPECT_STREQ(error, c.error);
        else
            EXPECT_EQ(error, nullptr);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(value64, c.value64);
    }
    EXPECT_EQ(arguments.list.GetCount(), 5u) << "readers never change the list";
}

TEST(ZUNContext, RealReaderConvertsWhatItCan) {
    ZUNArray array;
    Arguments arguments({new ZUNInteger(3), new ZUNReal(0.25), new ZUNReference(&array)});
    double value = 9;
    EXPECT_EQ(ZUNContext::GetRealArgument(&value, &arguments.list, 0, 9), nullptr);
    EXPECT_EQ(value, 3.0);
    EXPECT_EQ(ZUNContext::GetRealArgument(&value, &arguments.list, 1, 9), nullptr);
    EXPECT_EQ(value, 0.25);
    // The refused Array leaves the 0.25 of the previous read in place, while the absent index 3
    // overwrites it with the default 9.
    EXPECT_STREQ(ZUNContext::GetRealArgument(&value, &arguments.list, 2, 9),
                 "実数型引数に不正な型のオブジェクトが渡されました。");
    EXPECT_EQ(value, 0.25);
    EXPECT_EQ(ZUNContext::GetRealArgument(&value, &arguments.list, 3, 9), nullptr);
    EXPECT_EQ(value, 9.0);
}

TEST(ZUNContext, StringReaderCopiesConvertsOrTakesTheDefault) {
    ZUNString own(u"own");
    ZUNArray array;
    Arguments arguments({new ZUNString(u"text"), new ZUNInteger(-42), new ZUNReference(&own),
                         new ZUNReference(&array)});
    EWideString text(u"before");
    EXPECT_EQ(ZUNContext::GetStringArgument(&text, &arguments.list, 0, nullptr), nullptr);
    EXPECT_EQ(Text(text), u"text");
    EXPECT_EQ(ZUNContext::GetStringArgument(&text, &arguments.list, 1, nullptr), nullptr);
    EXPECT_EQ(Text(text), u"-42");
    // Output and source are the same text here, so a reader that emptied its output before copying
    // would lose the value.
    EXPECT_EQ(ZUNContext::GetStringArgument(&own.text, &arguments.list, 2, nullptr), nullptr);
    EXPECT_EQ(Text(own.text), u"own") << "reading a String into its own text changes nothing";
    EXPECT_STREQ(ZUNContext::GetStringArgument(&text, &arguments.list, 3, nullptr),
                 "文字列型引数に不正な型のオブジェクトが渡されました。");
    EXPECT_EQ(Text(text), u"-42");
    // An absent argument is no error: a null default empties the output, and any other default is
    // copied into it.
    EXPECT_EQ(ZUNContext::GetStringArgument(&text, &arguments.list, 4, nullptr), nullptr);
    EXPECT_EQ(Text(text), u"");
    EXPECT_EQ(ZUNContext::GetStringArgument(&text, &arguments.list, 4, u"default"), nullptr);
    EXPECT_EQ(Text(text), u"default");
}

// The reference is followed before the type is compared, and nothing is converted, so an Integer
// asked for as a Real gives null. An empty reference counts as absent even when Reference is the
// type asked for.
TEST(ZUNContext, ObjectReaderSeesTheArgumentAsAType) {
    ZUNInteger integer(1);
    Arguments arguments({new ZUNReference(&integer), new ZUNReference});
    EXPECT_EQ(ZUNContext::GetObjectArgument(&arguments.list, 0, u"Integer"), &integer);
    EXPECT_EQ(ZUNContext::GetObjectArgument(&arguments.list, 0, u"Real"), nullptr);
    EXPECT_EQ(ZUNContext::GetObjectArgument(&arguments.list, 1, u"Reference"), nullptr);
    EXPECT_EQ(ZUNContext::GetObjectArgument(&arguments.list, 2, u"Integer"), nullptr);
}

TEST(ZUNContext, PoolsKeep128AndHandOutTheLastAsItWasReleased) {
    using CountedInteger = Counted<ZUNInteger>;
    CountedInteger::destroyed = 0;
    // Taken before the context and the vector exist and compared after both are gone, so a leaked
    // object or pool shows up.
    const std::size_t blocksBefore = kmwtest::GlobalHeapBlocksInUse();
    {
        ZUNContext context;
        std::vector<ZUNInteger*> integers;
        for (int i = 0; i < 129; ++i)
            integers.push_back(new CountedInteger(i, ZUNIntegerMask::Int8));
        for (int i = 0; i < 128; ++i)
            context.ReleaseObject(integers[i]);
        EXPECT_EQ(context.integerPool.GetCount(), 128u);
        EXPECT_EQ(CountedInteger::destroyed, 0);
        context.ReleaseObject(integers[128]);
        EXPECT_EQ(CountedInteger::destroyed, 1) << "the 129th release destroys its Integer";
        EXPECT_EQ(context.integerPool.GetCount(), 128u);

        ZUNHeld<ZUNInteger> taken = ZUNIntegerPool::Allocate(&context);
        EXPECT_EQ(taken.get(), integers[127]) << "last in, first out";
        EXPECT_EQ(taken->value, 127) << "value and mask stay as they were";
        EXPECT_EQ(taken->mask, ZUNIntegerMask::Int8);
        // Deleted by hand, as the pool no longer holds it. The final count of 129 is made up of
        // the one the full pool refused, this one and the 127 the context still holds.
        delete taken.release();
    }
    EXPECT_EQ(CountedInteger::destroyed, 129) << "the context deletes what its pools hold";
    EXPECT_EQ(kmwtest::GlobalHeapBlocksInUse(), blocksBefore);
}

// Initialize gives every pool its whole room, so a release never has to grow one.
TEST(ZUNContext, InitializeReservesEveryPoolsWholeRoom) {
    ZUNContext context;
    ASSERT_STREQ(context.Initialize(nullptr, false), nullptr);
    EPtrArray* const pools[] = {&context.referencePool, &context.integerPool,
                                &context.realPool,      &context.stringPool,
                                &context.pointerPool,   &context.pointerReferencePool};
    for (EPtrArray* pool : pools)
        EXPECT_GE(pool->GetCapacity(), 128u);
    const unsigned room = context.integerPool.GetCapacity();
    for (int i = 0; i < 128; ++i)
        context.ReleaseObject(new ZUNInteger(i));
    EXPECT_EQ(context.integerPool.GetCount(), 128u);
    EXPECT_EQ(context.integerPool.GetCapacity(), room) << "the pool did not grow";
}

TEST(ZUNContext, ReleasingAValueDropsItsReferrers) {
    ZUNContext context;
    auto* integer = new ZUNInteger(5);
    ZUNReference first(integer), second(integer);
    // The Integer goes into the pool and is not deleted, which is why its own fields can still be
    // read below.
    context.ReleaseObject(integer);
    EXPECT_EQ(first.referent, nullptr);
    EXPECT_EQ(second.referent, nullptr);
    EXPECT_EQ(integer->firstReferrer, nullptr);
    EXPECT_EQ(context.integerPool.GetCount(), 1u);
}

TEST(ZUNContext, ReleasingAReferenceHandsItsReferrersToItsReferent) {
    ZUNContext context;
    ZUNInteger target(5);
    auto* middle = new ZUNReference(&target);
    // The mark must be set before outer is made, since a new reference to an unmarked one would
    // link to its referent instead. The release then shortens the chain from outer, middle, target
    // to outer, target.
    middle->variableMark = true;
    ZUNReference outer(middle);
    ASSERT_EQ(outer.referent, middle) << "a reference variable is not passed by";
    context.ReleaseObject(middle);
    EXPECT_EQ(outer.referent, &target);
    EXPECT_EQ(target.firstReferrer, &outer);
    EXPECT_EQ(middle->referent, nullptr) << "cleared on the way into the pool";
    EXPECT_EQ(middle->variableMark, false);
    EXPECT_EQ(context.referencePool.GetCount(), 1u);
}

TEST(ZUNContext, OtherObjectsAreClearedAndDeleted) {
    using CountedArray = Counted<ZUNArray>;
    CountedArray::destroyed = 0;
    ZUNContext context;
    auto* array = new CountedArray;
    array->elements.Add(new ZUNInteger(1));
    array->elements.Add(new ZUNString(u"x"));
    // An Array is not pooled: it is deleted, while its two elements are released in turn and end
    // up in the pools of their own types.
    context.ReleaseObject(array);
    EXPECT_EQ(CountedArray::destroyed, 1);
    EXPECT_EQ(context.integerPool.GetCount(), 1u) << "elements come back as temporaries";
    ASSERT_EQ(context.stringPool.GetCount(), 1u);
    auto* string = static_cast<ZUNString*>(context.stringPool.GetAt(0));
    EXPECT_EQ(string->text.GetLength(), 0u) << "a pooled String's text is emptied";
    ASSERT_NE(string->text.GetBuffer(), nullptr) << "a short text's buffer stays for reuse";
    EXPECT_EQ(string->text.GetBuffer()[0], u'\0');
    context.ReleaseObject(nullptr);
}

TEST(ZUNContext, APooledStringGivesALongTextsBufferBack) {
    ZUNContext context;
    // At 100 characters the buffer is given up, where the one-character text above kept its own,
    // so pooled Strings do not hold on to large blocks.
    context.ReleaseObject(new ZUNString(std::u16string(100, u'y').c_str()));
    ASSERT_EQ(context.stringPool.GetCount(), 1u);
    const auto* string = static_cast<ZUNString*>(context.stringPool.GetAt(0));
    EXPECT_EQ(string->text.GetBuffer(), nullptr);
    EXPECT_EQ(string->text.GetLength(), 0u);
}

TEST(ZUNContext, InternStringAnswersOneStringPerText) {
    ZUNContext context;
    // Six texts with one repeat give five entries; the two spellings of GetLength stay apart
    // because case counts.
    const char16_t* texts[] = {u"b", u"a", u"GetLength", u"getlength", u"", u"a"};
    std::vector<const EWideString*> interned;
    for (const char16_t* text : texts)
        interned.push_back(context.InternString(text));
    EXPECT_EQ(interned[1], interned[5]);
    EXPECT_NE(interned[2], interned[3]);
    EXPECT_EQ(context.InternString(nullptr), interned[4]) << "null is the empty text";
    EXPECT_EQ(context.constantStrings.GetCount(), 5u);
    // The pointers were taken while later texts were still being inserted, so this also checks
    // that an insertion leaves earlier strings where they are.
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(interned[i], nullptr);
        EXPECT_EQ(Text(*interned[i]), std::u16string(texts[i]));
    }
    // The order is strict, so a duplicate next to its equal would fail as well.
    for (unsigned i = 1; i < context.constantStrings.GetCount(); ++i)
        EXPECT_LT(WideStringCompare(context.constantStrings.GetAt(i - 1)->GetBuffer(),
                                    context.constantStrings.GetAt(i)->GetBuffer()),
                  0)
            << "kept in text order";
}

TEST(ZUNContext, PushResultOwnsTheObjectOrReportsTheShortage) {
    ZUNContext context;
    EXPECT_EQ(context.PushResult(new ZUNInteger(1)), nullptr);
    EXPECT_EQ(context.stack.elements.GetCount(), 1u);
    // Null stands for a failed allocation, so a caller can pass an allocation's result straight
    // on; the stack stays as it was.
    EXPECT_STREQ(context.PushResult(nullptr), "メモリ確保に失敗しました。");
    EXPECT_EQ(context.stack.elements.GetCount(), 1u);
}
