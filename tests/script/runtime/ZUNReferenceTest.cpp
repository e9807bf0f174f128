/*
 * Checks the life of references between script values: binding to an object, owning it, waiting
 * for an element that does not exist yet, and being dumped, saved and loaded. An object keeps a
 * list of the references to it, so binding, release and death relink neighbours, and many tests
 * finish by passing the objects involved to ExpectReferrerListsSound. Script functions run through
 * the fixture's Call, which leaves its outcome in result and pushed. Loading takes two steps in a
 * fixed order: Load restores the storage class and path, then CommitAllReference looks up the
 * object from the stack or the global root in the context.
 */
#include "script/runtime/values/ZUNReference.h"

#include "runtime/EMemoryFile.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNString.h"
#include "ScriptValueSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using scripttest::Dump;
using scripttest::ExpectReferrerListsSound;
using scripttest::OwningReference;
using scripttest::ScriptValueTest;
using scripttest::Text;

// A container that makes an element when one is stored, as arrays and hashes do.
class Slots : public ZUNArray {
public:
    // Refuses a negative index, a failed resize and an occupied slot with null, and otherwise
    // stores the object itself, not a copy. The assignment tests rely on that to tell a moved
    // value from a copied one by comparing pointers.
    ZUNObject* SetElementAt(int index, ZUNObject* object) override {
        // The order matters: the sign is tested before the index is used as unsigned, and the
        // resize comes before GetAt so that the slot exists. Taking the larger of the two sizes
        // keeps a store from shrinking the array; index 2 in an empty container grows it to 3
        // slots.
        if (index < 0 || elements.SetSize(std::max<unsigned>(elements.GetCount(), index + 1)) ||
            elements.GetAt(unsigned(index)))
            return nullptr;
        elements.SetAt(unsigned(index), object);
        return object;
    }
};

class ZUNReferenceTest : public ScriptValueTest {
protected:
    // Expects exactly one pushed object. When that object is no integer it records the failure and
    // returns 99 instead of going through a null pointer, so the test can carry on.
    std::int64_t IntegerResult() {
        EXPECT_EQ(pushed, 1u);
        auto* integer = dynamic_cast<ZUNInteger*>(result.get());
        EXPECT_NE(integer, nullptr);
        return integer ? integer->value : 99;
    }
};

TEST_F(ZUNReferenceTest, AnEmptyReferenceTakesOverAPlainObject) {
    auto* value = new ZUNInteger(3);
    ZUNReference reference;
    // The reference has neither a referent nor a container, so Move has nothing to assign into and
    // binds to the object itself. The test does not delete value, because the reference owns it
    // from here on.
    ASSERT_EQ(reference.Move(&context, value), nullptr);
    EXPECT_EQ(reference.referent, value);
    EXPECT_EQ(reference.ownedObject, value);
    ZUNReference other(value);
    ExpectReferrerListsSound({value, &reference, &other});
}

TEST_F(ZUNReferenceTest, ReleasingAnOwnerHandsTheObjectOn) {
    auto* value = new ZUNInteger(3);
    // The owner is linked first and the two others after it, so third stands at the head of the
    // value's list when the owner goes. At most one referrer owns the object at a time, which is
    // why second must stay without ownership.
    auto owner = std::unique_ptr<ZUNReference>(OwningReference(value));
    ZUNReference second(value), third(value);
    owner.reset();
    EXPECT_EQ(third.ownedObject, value) << "the first referrer, linked last, owns it now";
    EXPECT_EQ(second.ownedObject, nullptr);
    EXPECT_EQ(second.referent, value);
    ExpectReferrerListsSound({value, &second, &third});

    // A dying reference hands the references to it on to its referent.
    auto* middle = new ZUNReference(value);
    middle->variableMark = true;
    ZUNReference outer(middle);
    EXPECT_EQ(outer.referent, middle);
    // The chain is outer, middle, value. Deleting the link in the middle must move outer one step
    // down, or it would keep a pointer to freed memory.
    delete middle;
    EXPECT_EQ(outer.referent, value);
    ExpectReferrerListsSound({value, &second, &third, &outer});
}

TEST_F(ZUNReferenceTest, AnObjectsDeathDetachesItsReferences) {
    auto* value = new ZUNInteger(3);
    // Building a reference from a pointer links it without taking ownership, so the test may
    // delete the value itself.
    ZUNReference a(value), b(value), c(value);
    delete value;
    for (ZUNReference* r : {&a, &b, &c}) {
        EXPECT_EQ(r->referent, nullptr);
        EXPECT_EQ(r->nextReferrer, nullptr);
        EXPECT_EQ(r->previousReferrer, nullptr);
    }
    std::int64_t value64 = 0;
    // With no referent left, conversion and operators report a message to the caller rather than
    // reading through null.
    EXPECT_STREQ(a.ConvertToInteger(&value64), "参照先の無い整数値ロードです");
    EXPECT_STREQ(b.UnaryOperate(&context, unaryNegate),
                 "参照先のないオブジェクトに対して単項演算子を実行しようとしています。");
    ZUNInteger fresh;
    ZUNReference d(&fresh);
    // The three detached references are checked along with a fresh pair, so a leftover link from
    // the dead value's list would show up here.
    ExpectReferrerListsSound({&fresh, &a, &b, &c, &d});
}

TEST_F(ZUNReferenceTest, AttachingPassesTemporariesToTheVariable) {
    ZUNInteger value(1);
    ZUNReference variable(&value);
    variable.variableMark = true;
    ZUNReference temporary(&variable);
    // The temporary has no variable mark and refers to another reference, so outer is linked one
    // step further. The step ends at variable, which is marked and refers to a plain integer.
    ZUNReference outer(&temporary);
    EXPECT_EQ(outer.referent, &variable) << "a temporary in front of a reference is passed by";
    ExpectReferrerListsSound({&value, &variable, &temporary, &outer});
}

struct IdentityCase {
    const char* name;
    bool argumentGiven;
    // Picks what the argument refers to, so it has an effect on the result only when argumentGiven
    // is set.
    bool sameTarget;
    bool thisEmpty;
    std::int64_t expected;
};

TEST_F(ZUNReferenceTest, IsIdentityComparesTheFinalObjects) {
    const IdentityCase cases[] = {
        {"same object", true, true, false, ZUN_TRUE},
        {"another object", true, false, false, ZUN_FALSE},
        {"no argument, this refers", false, false, false, ZUN_FALSE},
        {"no argument, this empty", false, false, true, ZUN_TRUE},
    };
    for (const IdentityCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZUNInteger one(1), two(2);
        ZUNReference inner(&one);
        inner.variableMark = true;
        // Unless the case wants it empty, self reaches one through inner, while the argument
        // refers to one or two directly. The first case can therefore be true only if the chain is
        // followed before comparing; the direct referents, inner and one, differ.
        ZUNReference self(c.thisEmpty ? nullptr : &inner);
        std::initializer_list<ZUNObject*> given = {new ZUNReference(c.sameTarget ? &one : &two)};
        ASSERT_EQ(Call(self, u"IsIdentity",
                       c.argumentGiven ? given : std::initializer_list<ZUNObject*>{}),
                  nullptr);
        // The argument is built in every case but handed to Call only in some. When it is not
        // handed over the test still owns it, and it must go before the lists are checked because
        // it is linked to two.
        if (!c.argumentGiven)
            delete *given.begin();
        EXPECT_EQ(IntegerResult(), c.expected);
        ExpectReferrerListsSound({&one, &two, &inner, &self});
    }
}

TEST_F(ZUNReferenceTest, DuplicateCopiesTheValueOrTheReference) {
    ZUNInteger value(7);
    ZUNReference plain(&value);
    std::unique_ptr<ZUNObject> copy(plain.Duplicate());
    ASSERT_EQ(copy->typeCode, typeInteger) << "a temporary's copy is the value's";
    EXPECT_EQ(static_cast<ZUNInteger*>(copy.get())->value, 7);

    plain.variableMark = true;
    // The same call on the same reference now gives a different kind of copy; the mark alone
    // decides between the value and another reference.
    copy.reset(plain.Duplicate());
    ASSERT_EQ(copy->typeCode, typeReference) << "a variable's copy refers to the same object";
    EXPECT_EQ(static_cast<ZUNReference*>(copy.get())->referent, &value);
    ExpectReferrerListsSound({&value, &plain, copy.get()});

    Slots slots;
    ZUNReference pending;
    // A container and a subscript without a referent stand for an element not made yet. A copy has
    // to carry both, or an assignment through it would not know where to store.
    pending.container = &slots;
    pending.subscript = 4;
    copy.reset(pending.Duplicate());
    auto* pendingCopy = static_cast<ZUNReference*>(copy.get());
    EXPECT_EQ(pendingCopy->container, &slots);
    EXPECT_EQ(pendingCopy->subscript, 4);

    // The member function always follows the chain to the value.
    ASSERT_EQ(Call(plain, u"Duplicate"), nullptr);
    // The mark set above is still on, and for it the C++ method returned a reference. The script
    // function of the same name gives the integer regardless.
    EXPECT_EQ(IntegerResult(), 7);
    // With nothing at the end of the chain there is no value to copy, so the answer is an empty
    // reference and not an error.
    ZUNReference empty;
    ASSERT_EQ(Call(empty, u"Duplicate"), nullptr);
    ASSERT_EQ(result->typeCode, typeReference);
    EXPECT_EQ(static_cast<ZUNReference*>(result.get())->referent, nullptr);
}

TEST_F(ZUNReferenceTest, OwnMembersComeFirstTheReferentsFollow) {
    ZUNInteger value(65);
    ZUNReference reference(&value);
    int function = -1;
    ASSERT_EQ(reference.QueryMemberFunction(&context, &function, u"SetReference"), nullptr);
    EXPECT_EQ(function, 1);
    ASSERT_EQ(reference.QueryMemberFunction(&context, &function, u"Char"), nullptr);
    // The referent's functions are numbered after the reference's own, so its function 0 appears
    // as kOwnFunctionCount + 0. Calling that index must take the offset off again; 65 then comes
    // back as the text "A".
    EXPECT_EQ(function, ZUNReference::kOwnFunctionCount);
    ASSERT_EQ(CallIndex(reference, function), nullptr);
    ASSERT_NE(dynamic_cast<ZUNString*>(result.get()), nullptr);
    EXPECT_EQ(Text(static_cast<ZUNString*>(result.get())->text), u"A");

    ZUNReference empty;
    const char* noReferent = "参照先のないオブジェクトに対してメンバ関数を呼び出そうとしています。";
    EXPECT_STREQ(empty.QueryMemberFunction(&context, &function, u"Char"), noReferent);
    // An index beyond the reference's own functions is meant for the referent, so an empty
    // reference has to refuse it before any forwarding.
    EXPECT_STREQ(empty.CallMemberFunction(&context, 7, &context.arguments.elements), noReferent);
    ZUNFunctionReference record{};
    EXPECT_STREQ(empty.GetFunctionReference(&context, &record, 0), noReferent);
    // The recorded index is the base plus the one asked for: 3 + 2 = 5.
    reference.functionBase = 3;
    ASSERT_EQ(reference.GetFunctionReference(&context, &record, 2), nullptr);
    EXPECT_EQ(record.function, 5);
    EXPECT_STREQ(Call(reference, u"GetType", {new ZUNInteger}), "関数の引数の数が一致しません。");
}

TEST_F(ZUNReferenceTest, GetTypeSetReferenceAndDetachReference) {
    ZUNInteger value(1);
    ZUNReference reference(&value);
    ASSERT_EQ(Call(reference, u"GetType"), nullptr);
    EXPECT_EQ(Text(static_cast<ZUNString*>(result.get())->text), u"Integer");

    auto* string = new ZUNString(u"s");
    // The argument is a temporary that owns the string. It dies once the call is over, so the
    // string survives only if ownership moves to reference together with the link.
    ASSERT_EQ(Call(reference, u"SetReference", {OwningReference(string)}), nullptr);
    EXPECT_EQ(IntegerResult(), 0);
    EXPECT_EQ(reference.referent, string) << "the dying argument handed this reference on";
    EXPECT_EQ(reference.ownedObject, string) << "and with it the object it owned";

    ZUNReference owner;
    // TakeOver makes owner both refer to and own the integer, which is the state DetachReference
    // needs in order to have something to give away.
    owner.TakeOver(new ZUNInteger(9));
    ASSERT_EQ(Call(owner, u"DetachReference"), nullptr);
    EXPECT_EQ(IntegerResult(), 9) << "the owned object goes to the stack";
    EXPECT_EQ(owner.referent, nullptr);
    // The first call has already given the integer away, so this one meets an empty reference and
    // still succeeds.
    ASSERT_EQ(Call(owner, u"DetachReference"), nullptr);
    EXPECT_EQ(result->typeCode, typeReference) << "owning nothing gives an empty reference";
    ASSERT_EQ(Call(owner, u"GetType"), nullptr);
    EXPECT_EQ(Text(static_cast<ZUNString*>(result.get())->text), u"");
    ExpectReferrerListsSound({&value, &reference, &owner});
}

TEST_F(ZUNReferenceTest, SetReferenceAttachesToAVariableArgument) {
    ZUNInteger one(1), two(2);
    ZUNReference variable(&two);
    variable.variableMark = true;
    ZUNReference reference(&one);
    // The argument is itself a temporary in front of a marked variable. The reference ends up on
    // the variable, not on its value 2, so a later change of what the variable refers to is seen
    // through it.
    ASSERT_EQ(Call(reference, u"SetReference", {new ZUNReference(&variable)}), nullptr);
    EXPECT_EQ(reference.referent, &variable);
    EXPECT_EQ(ZUNReference::Follow(&reference), &two);
    ExpectReferrerListsSound({&one, &two, &variable, &reference});
}

TEST_F(ZUNReferenceTest, SetReferenceBackToItselfKeepsItsReferent) {
    ZUNInteger value(3);
    ZUNReference reference(&value);
    ZUNReference between(&reference);
    // Both targets lead back to reference, the first directly and the second through between.
    // Binding to either would close a loop, and Follow, which walks to the end of a chain, would
    // have no end to reach. The call answers 0 as usual and leaves the referent alone.
    for (ZUNObject* target :
         {static_cast<ZUNObject*>(&reference), static_cast<ZUNObject*>(&between)}) {
        ASSERT_EQ(Call(reference, u"SetReference", {new ZUNReference(target)}), nullptr);
        EXPECT_EQ(IntegerResult(), 0);
        EXPECT_EQ(reference.referent, &value);
        EXPECT_EQ(ZUNReference::Follow(&between), &value) << "no loop was closed";
    }
    ExpectReferrerListsSound({&value, &reference, &between});
}

TEST_F(ZUNReferenceTest, AssignmentCreatesAPendingElement) {
    struct Case {
        const char* name;
        bool owned; // the source's value lives only in a reference
        bool plain; // the source is the object itself
        bool moved; // the stored object is the source's own
    } cases[] = {
        {"owned value moves", true, false, true},
        {"shared value is copied", false, false, false},
        {"plain object is stored", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Slots slots;
        ZUNInteger shared(5);
        auto* value = c.owned || c.plain ? new ZUNInteger(5) : nullptr;
        // Three kinds of source: the bare object, a reference that owns it, and a reference to an
        // object on the test's own stack. The last cannot be moved into the container, because the
        // container would then delete something it must not.
        ZUNObject* source = c.plain   ? static_cast<ZUNObject*>(value)
                            : c.owned ? OwningReference(value)
                                      : new ZUNReference(&shared);
        // In the owned case a second referrer is waiting on the value, ready to inherit ownership
        // in the usual way when the source dies. That must not happen here, since the container
        // holds the object now.
        ZUNReference keeper(c.owned ? value : nullptr);
        ZUNReference pending;
        pending.container = &slots;
        pending.subscript = 2;
        ASSERT_EQ(pending.Move(&context, source), nullptr);
        ZUNObject* element = slots.GetElementAt(2);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(pending.referent, element);
        // Once the element exists the reference is bound to it and no longer pending, so the
        // container is cleared.
        EXPECT_EQ(pending.container, nullptr);
        EXPECT_EQ(static_cast<ZUNInteger*>(element)->value, 5);
        // In the shared case value is null and element is not, so the comparison is false, as
        // moved says. In the other two the very same object must sit in slot 2.
        EXPECT_EQ(element == value, c.moved);
        if (c.owned)
            EXPECT_EQ(keeper.ownedObject, nullptr) << "the keeper refers without owning";
        ExpectReferrerListsSound({element, &shared, &pending, &keeper});
        pending.SetReferent(nullptr, &context);
        keeper.SetReferent(nullptr, &context);
    }
}

TEST_F(ZUNReferenceTest, AssignmentToAnElementThatExistsByNowGoesToIt) {
    Slots slots;
    auto* element = new ZUNInteger(1);
    slots.elements.Add(element);
    ZUNReference pending;
    pending.container = &slots;
    pending.subscript = 0;
    // Slot 0 was filled after the place was noted as missing, and SetElementAt would refuse an
    // occupied slot. Move has to look for the element first and assign into it: the object stays
    // the same and its value goes from 1 to 8.
    ASSERT_EQ(pending.Move(&context, new ZUNInteger(8)), nullptr);
    EXPECT_EQ(element->value, 8);
    EXPECT_EQ(pending.referent, element);
    ExpectReferrerListsSound({element, &pending});
    pending.SetReferent(nullptr, &context);
}

TEST_F(ZUNReferenceTest, StorageClassIsTheRootAndThePath) {
    auto* outer = new ZUNArray;
    auto* inner = new ZUNInteger(4);
    outer->elements.Add(new ZUNInteger(0));
    outer->elements.Add(inner);
    context.stack.elements.Add(new ZUNInteger);
    context.stack.elements.Add(outer);
    // The elements were added straight to the underlying arrays, so the children are linked from
    // the root down before any place is looked up.
    context.stack.RelinkChildren();
    ZUNArray global;
    context.imageRoots.global = &global;

    ZUNReference toInner(inner);
    ASSERT_EQ(toInner.CheckStorageClass(&context), nullptr);
    EXPECT_EQ(toInner.storageClass, storageStack);
    // The path holds one subscript per level, stored in pointer-sized entries; hence the casts
    // wherever these tests read or add a step.
    ASSERT_EQ(toInner.subscriptPath.GetCount(), 2u);
    EXPECT_EQ(toInner.subscriptPath.GetAt(1), reinterpret_cast<void*>(1));
    EXPECT_EQ(Dump(toInner, &context), "Type = Integer[stack][1][1]");
    EXPECT_EQ(toInner.subscriptPath.GetCount(), 0u) << "the dump empties the path";

    auto* globalArray = new ZUNArray;
    for (int i = 0; i < 4; ++i)
        globalArray->elements.Add(new ZUNInteger(i));
    global.elements.Add(new ZUNInteger);
    global.elements.Add(globalArray);
    global.RelinkChildren();
    ZUNReference toGlobal(globalArray->GetElementAt(3));
    // Differing subscripts show the order, from the root down: element 1 of the global array, then
    // element 3 inside it.
    EXPECT_EQ(Dump(toGlobal, &context), "Type = Integer[global][1][3]");

    ZUNReference pending;
    pending.container = globalArray;
    pending.subscript = 6;
    ASSERT_EQ(pending.CheckStorageClass(&context), nullptr);
    EXPECT_EQ(pending.storageClass, storageGlobal);
    // The array has 4 elements, so subscript 6 is missing and has no place of its own. The path is
    // made of the container's step, 1, followed by 6.
    EXPECT_EQ(pending.subscriptPath.GetCount(), 2u) << "the container's place, then the subscript";

    ZUNInteger loose;
    // The integer is neither under a root nor owned by the reference, so no path could find it
    // again. Both the check and Save report this, while the dump just stops early.
    ZUNReference outside(&loose);
    EXPECT_STREQ(outside.CheckStorageClass(&context),
                 "記憶クラスにないオブジェクトを参照しています。");
    EXPECT_EQ(Dump(outside, &context), "Type = Integer") << "the text ends after the type";
    EMemoryFile file;
    ASSERT_EQ(file.Create(16), 0);
    EXPECT_STREQ(outside.Save(&file, &context), "記憶クラスにないオブジェクトを参照しています。");
    ZUNReference owner;
    owner.TakeOver(new ZUNInteger(2));
    // An owned object needs no place under a root, because it is written along with the reference.
    // That is also why the dump can show its value, 2.
    ASSERT_EQ(owner.CheckStorageClass(&context), nullptr);
    EXPECT_EQ(owner.storageClass, storageNothing);
    EXPECT_EQ(Dump(owner, &context), "Type = Integer : 2");
    ZUNReference empty;
    EXPECT_EQ(Dump(empty, &context), "<null>");
    // The context belongs to the fixture and outlives this test's locals, so the stack is emptied
    // here by hand.
    context.stack.elements.DeleteAll();
}

// Saves the reference and loads it into a fresh one, which is then rebound.
std::unique_ptr<ZUNReference> RoundTrip(ZUNReference& saved, ZUNContext& context,
                                        std::string* record = nullptr) {
    // Failures are recorded with EXPECT, since the ASSERT macros can only be used in functions
    // that return nothing.
    EMemoryFile file;
    EXPECT_EQ(file.Create(64), 0);
    EXPECT_EQ(saved.Save(&file, &context), nullptr);
    if (record)
        record->assign(static_cast<const char*>(file.GetBuffer()), file.GetLength());
    // The bytes are taken out before the rewind, and the rewind is needed because Load reads from
    // the current position, which Save left at the end.
    file.Seek(0, 0);
    auto loaded = std::make_unique<ZUNReference>();
    EXPECT_EQ(loaded->Load(&file, &context), nullptr);
    EXPECT_EQ(loaded->CommitAllReference(&context), nullptr);
    return loaded;
}

TEST_F(ZUNReferenceTest, SavedReferencesRebindToTheirPlace) {
    auto* element = new ZUNInteger(4);
    context.stack.elements.Add(element);
    context.stack.RelinkChildren();
    ZUNReference toElement(element);
    toElement.offset = 2;
    auto loaded = RoundTrip(toElement, context);
    EXPECT_EQ(loaded->referent, element);
    EXPECT_EQ(loaded->offset, 2);
    EXPECT_EQ(loaded->length, -1);

    ZUNReference toMissing;
    // The stack has one element, so subscript 5 is past its end. A missing last step is no error:
    // the reference comes back pending on the same container.
    toMissing.container = &context.stack;
    toMissing.subscript = 5;
    loaded = RoundTrip(toMissing, context);
    EXPECT_EQ(loaded->referent, nullptr);
    EXPECT_EQ(loaded->container, &context.stack) << "a reference to a missing element";
    EXPECT_EQ(loaded->subscript, 5);

    ZUNReference owner;
    owner.TakeOver(new ZUNString(u"kept"));
    std::string record;
    loaded = RoundTrip(owner, context, &record);
    ASSERT_NE(loaded->ownedObject, nullptr);
    EXPECT_EQ(loaded->referent, loaded->ownedObject);
    EXPECT_EQ(Text(static_cast<ZUNString*>(loaded->ownedObject)->text), u"kept");
    // With an empty path the reference's own part takes 20 bytes, and the owned object's record
    // follows. The tests on cut records and short writes use the same border.
    EXPECT_EQ(record.size(), 20u + 1 + 4 + 8 + 4);
    ExpectReferrerListsSound({element, loaded->ownedObject, loaded.get(), &toElement});
    context.stack.elements.DeleteAll();
}

TEST_F(ZUNReferenceTest, RebindingFailsWithoutThePath) {
    ZUNReference reference;
    reference.storageClass = storageThis;
    EXPECT_STREQ(reference.CommitAllReference(&context), "不正な記憶クラスです。");
    reference.storageClass = storageStack;
    // The path asks for element 3 of the stack and then for element 0 inside it. A step that is
    // missing with more to follow leaves no container to wait on, so rebinding fails and must not
    // leave container half set.
    reference.subscriptPath.Add(reinterpret_cast<void*>(3));
    reference.subscriptPath.Add(reinterpret_cast<void*>(0));
    EXPECT_STREQ(reference.CommitAllReference(&context), "参照先オブジェクトが見つかりません。");
    EXPECT_EQ(reference.container, nullptr);
    reference.storageClass = storageHeap;
    EXPECT_STREQ(reference.CommitAllReference(&context), "参照先オブジェクトが見つかりません。")
        << "no image attached";
}

TEST_F(ZUNReferenceTest, ACutRecordFailsToLoad) {
    ZUNReference owner;
    owner.TakeOver(new ZUNInteger(9));
    std::string record;
    RoundTrip(owner, context, &record);
    ASSERT_EQ(record.size(), 37u);
    // Tries each proper prefix of the 37 bytes, from 0 to 36. The message tells how far loading
    // got: below 20 the reference's own fields are cut, at exactly 20 nothing of the object
    // follows, and from 21 on the integer's own data is short.
    for (std::size_t cut = 0; cut < record.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::string part = record.substr(0, cut);
        EMemoryFile file;
        ASSERT_EQ(file.Attach(part.data(), unsigned(part.size())), 0);
        ZUNReference loaded;
        const char* expected = cut < 20 ? "データの読み込みに失敗しました。"
                               : cut == 20 ? "オブジェクトの読み込みに失敗しました。"
                                           : "整数値の読み込みに失敗しました。";
        EXPECT_STREQ(loaded.Load(&file, &context), expected);
        EXPECT_EQ(loaded.referent, nullptr);
    }
    // The length is given explicitly because the literal contains zero bytes. The last four bytes
    // are the step count, 0x3FFFFFFF in little-endian order, and the record ends right there, so
    // the count must not be believed.
    std::string steps("\0\0\0\0\xFF\xFF\xFF\xFF\0\0\0\0\1\0\0\0\xFF\xFF\xFF\x3F", 20);
    EMemoryFile file;
    ASSERT_EQ(file.Attach(steps.data(), unsigned(steps.size())), 0);
    ZUNReference loaded;
    EXPECT_STREQ(loaded.Load(&file, &context), "データの読み込みに失敗しました。")
        << "a step count beyond the record";
}

TEST_F(ZUNReferenceTest, AShortWriteFailsTheSave) {
    ZUNReference owner;
    owner.TakeOver(new ZUNInteger(9));
    // An attached buffer does not grow, so each size from 0 to 36 is at least one byte short. Save
    // must pass the failure on, whichever part it happens in.
    for (std::size_t room = 0; room < 37; ++room) {
        SCOPED_TRACE(room);
        std::string buffer(room, '\0');
        EMemoryFile file;
        ASSERT_EQ(file.Attach(buffer.data(), unsigned(room)), 0);
        const char* expected =
            room < 21 ? "オブジェクトの保存に失敗しました。" : "整数値の保存に失敗しました。";
        EXPECT_STREQ(owner.Save(&file, &context), expected);
    }
}

TEST_F(ZUNReferenceTest, DeepNestingStopsTheLoad) {
    std::string record;
    // Nests references two levels beyond the read limit. Each level is a kind byte followed by the
    // 20 bytes of a reference with no steps, so loading goes one level deeper for each.
    for (int i = 0; i < ZUN_READ_DEPTH_LIMIT + 2; ++i)
        record += std::string("\1", 1) +
                  std::string("\0\0\0\0\xFF\xFF\xFF\xFF\0\0\0\0\0\0\0\0\0\0\0\0", 20);
    record += "\xFF";
    EMemoryFile file;
    // Load is called on a reference already made and reads no kind byte for it, so the record is
    // attached from its second byte.
    ASSERT_EQ(file.Attach(record.data() + 1, unsigned(record.size() - 1)), 0);
    ZUNReference loaded;
    EXPECT_STREQ(loaded.Load(&file, &context), "オブジェクトの読み込みに失敗しました。");
}

TEST_F(ZUNReferenceTest, TheInterfaceReadsAndSetsTheReferent) {
    ZUNInteger one(1), two(2);
    ZUNReference reference(&one);
    auto* table =
        static_cast<ZUN_REFERENCE_INTERFACE*>(reference.GetInterface(u"ZUN_Reference_Interface"));
    ASSERT_NE(table, nullptr);
    // The interface deals in the objects' own tables and not in C++ pointers, so the expected
    // values are fetched the same way from one and two.
    auto* oneTable = static_cast<ZUN_OBJECT*>(one.GetInterface(u"ZUN_OBJECT"));
    auto* twoTable = static_cast<ZUN_OBJECT*>(two.GetInterface(u"ZUN_OBJECT"));
    EXPECT_EQ(table->GetReferent(table), oneTable);
    table->SetReferent(table, twoTable, nullptr);
    EXPECT_EQ(reference.referent, &two);
    // A null table unbinds the reference, and reading it back gives null too.
    table->SetReferent(table, nullptr, nullptr);
    EXPECT_EQ(table->GetReferent(table), nullptr);
    ExpectReferrerListsSound({&one, &two, &reference});
}

} // namespace

TEST_F(ZUNReferenceTest, ASavedPathPastAnArraysEndWaitsForItsElement) {
    ZUNArray global;
    context.imageRoots.global = &global;
    auto* values = new ZUNArray;
    // With a default element the array could be filled up to any subscript. Rebinding must not do
    // so, because the saved step may be huge, here 1 << 26 or 67108864.
    values->SetDefaultElement(new ZUNInteger);
    values->elements.Add(new ZUNInteger(5));
    global.elements.Add(values);
    global.RelinkChildren();
    // As loading leaves a reference: its storage class and path, nothing bound yet.
    ZUNReference far;
    far.storageClass = storageGlobal;
    far.subscriptPath.Add(reinterpret_cast<void*>(0));
    far.subscriptPath.Add(reinterpret_cast<void*>(std::intptr_t(1) << 26));
    ASSERT_EQ(far.CommitAllReference(&context), nullptr);
    EXPECT_EQ(values->elements.GetCount(), 1u) << "no element is made up to the step";
    EXPECT_EQ(far.PendingContainer(), values);
    // The step survives as the pending subscript, so the element can still be made by a later
    // assignment.
    EXPECT_EQ(far.subscript, 1 << 26);

    ZUNReference near;
    near.storageClass = storageGlobal;
    near.subscriptPath.Add(reinterpret_cast<void*>(0));
    near.subscriptPath.Add(reinterpret_cast<void*>(0));
    ASSERT_EQ(near.CommitAllReference(&context), nullptr);
    // The same kind of path with a step inside the array binds straight to the element that is
    // there.
    EXPECT_EQ(near.referent, values->elements.GetAt(0));
    near.SetReferent(nullptr, &context);
    far.SetReferent(nullptr, &context);
}
