/*
 * Pins down what an object gets from ZUNObject when its class overrides only the slots it must.
 * Minimal supplies those slots, and the helper classes built on it add one behaviour each, such as
 * filled base fields, an integer value or a recorded referrer walk. Many tests fill out values and
 * records with a marker before a call, so a write that should not happen shows up afterwards.
 * Later tests follow an object's plug-in table and its referrers through destruction, using heap
 * counts and a second thread.
 */
#include "script/runtime/object/ZUNObject.h"

#include "runtime/EPtrArray.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/EWideString.h"
#include "runtime/EnvironmentLock.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNObjectInterface.h"
#include "script/runtime/values/ZUNReference.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The least a class must add to the base: every slot with a default keeps it.
template <class Base> class Minimal : public Base {
public:
    // Keeps the pointer, not the text, and Duplicate passes it on, so the name must outlive the
    // object and its copies. The tests pass literals.
    explicit Minimal(const char16_t* typeName = u"Minimal") : typeName_(typeName) {}

    const char16_t* GetTypeName() const override { return typeName_; }
    ZUNObject* Duplicate() override { return new Minimal(typeName_); }
    const char* Move(ZUNContextCore*, ZUNObject*) override { return nullptr; }
    const char* UnaryOperate(ZUNContextCore*, int) override { return nullptr; }
    const char* Operate(ZUNContextCore*, int, ZUNObject*) override { return nullptr; }
    const char* Compare(ZUNContextCore*, int*, int, ZUNObject*) override { return nullptr; }

private:
    const char16_t* typeName_;
};

using MinimalObject = Minimal<ZUNObject>;

// The base fields, to show that a default left the object as it was.
struct Fields {
    ZUNObjectType typeCode;
    ZUNClassInfo* classInfo;
    ZUNObject* parent;
    std::int32_t indexInParent;
    ZUNReference* firstReferrer;
    ZUNObject* promotedResult;
    ZUNInterfaceBlock* interfaceBlock;

    explicit Fields(const ZUNObject& o)
        : typeCode(o.typeCode), classInfo(o.classInfo), parent(o.parent),
          indexInParent(o.indexInParent), firstReferrer(o.firstReferrer),
          promotedResult(o.promotedResult), interfaceBlock(o.interfaceBlock) {}
    bool operator==(const Fields&) const = default;
};

// Searches by address, not by text. A message with the right words stored anywhere but in the
// table is not found.
bool IsTableMessage(const char* result) {
    return std::find(std::begin(g_ZUNMessages), std::end(g_ZUNMessages), result) !=
           std::end(g_ZUNMessages);
}

ZUNContext* const kNoContext = nullptr;

// An object whose base fields all hold something, so that a default that touches one shows.
class FilledObject : public MinimalObject {
public:
    FilledObject() {
        typeCode = typeHash;
        classInfo = reinterpret_cast<ZUNClassInfo*>(&classInfoStandIn_);
        parent = &parentObject_;
        indexInParent = 3;
        promotedResult = &promoted_;
    }

private:
    int classInfoStandIn_ = 0;
    MinimalObject parentObject_;
    MinimalObject promoted_;
};

} // namespace

// Runs every case on the same object and compares its fields after each one. Where a slot has an
// out value the lambda presets it, often to 77, so a slot that refuses and still writes is caught.
// A null message marks a slot that succeeds without doing anything.
TEST(ZUNObject, UnsupportedSlotsAnswerTheirMessagesAndChangeNothing) {
    struct Case {
        const char* slot;
        const char* message;
        std::function<const char*(ZUNObject&)> call;
    } cases[] = {
        {"GetElementIndexByName", "定義されていない要素参照です。",
         [](ZUNObject& o) {
             int index = 77;
             const char* r = o.GetElementIndexByName(&index, u"x");
             EXPECT_EQ(index, 77);
             return r;
         }},
        {"GetElementIndex", "定義されていない要素参照です。",
         [](ZUNObject& o) {
             int index = 77;
             const char* r = o.GetElementIndex(&index, 2);
             EXPECT_EQ(index, 77);
             return r;
         }},
        {"QueryMemberFunction", "定義されていないメンバ関数の呼び出しです。",
         [](ZUNObject& o) {
             int function = 77;
             const char* r = o.QueryMemberFunction(kNoContext, &function, u"Run");
             EXPECT_EQ(function, 77);
             return r;
         }},
        {"CallMemberFunction", "定義されていないメンバ関数の呼び出しです。",
         [](ZUNObject& o) {
             // This slot needs a real context with a stack: although the call is refused, it
             // pushes an integer 0 as the result, so the stack count goes from 0 to 1.
             ZUNContext context;
             EPtrArray arguments;
             const char* r = o.CallMemberFunction(&context, 0, &arguments);
             EXPECT_EQ(context.stack.elements.GetCount(), 1u) << "the stack keeps its shape";
             auto* zero = static_cast<ZUNInteger*>(context.stack.elements.GetAt(0));
             EXPECT_EQ(zero->value, 0);
             EXPECT_EQ(zero->mask, ZUNIntegerMask::Integer);
             return r;
         }},
        {"ConvertToBoolean", "定義されていない boolean への変換です。",
         [](ZUNObject& o) {
             int value = 77;
             const char* r = o.ConvertToBoolean(&value);
             EXPECT_EQ(value, 77);
             return r;
         }},
        {"SizeOf", "定義されていない sizeof 演算子です。",
         [](ZUNObject& o) {
             std::int64_t size = 77;
             const char* r = o.SizeOf(&size);
             EXPECT_EQ(size, 77);
             return r;
         }},
        {"ConvertToInteger", "定義されていない整数への型変換です",
         [](ZUNObject& o) {
             std::int64_t value = 77;
             const char* r = o.ConvertToInteger(&value);
             EXPECT_EQ(value, 77);
             return r;
         }},
        {"ConvertToReal", "定義されていない実数への型変換です",
         [](ZUNObject& o) {
             double value = 7.5;
             const char* r = o.ConvertToReal(&value);
             EXPECT_EQ(value, 7.5);
             return r;
         }},
        {"ConvertToString", "定義されていない文字列への型変換です",
         [](ZUNObject& o) {
             EWideString text(u"kept");
             const char* r = o.ConvertToString(&text);
             EXPECT_EQ(text.Compare(u"kept"), 0);
             return r;
         }},
        {"Save", "オブジェクトのシリアル化処理が定義されていません。",
         [](ZUNObject& o) { return o.Save(nullptr, kNoContext); }},
        {"Load", "オブジェクトの再構成処理が定義されていません。",
         [](ZUNObject& o) { return o.Load(nullptr, kNoContext); }},
        {"CommitAllReference", nullptr,
         [](ZUNObject& o) { return o.CommitAllReference(kNoContext); }},
        {"DumpObject", nullptr,
         [](ZUNObject& o) {
             EStreamBuffer out;
             const char* r = o.DumpObject(&out, 2, kNoContext);
             EXPECT_EQ(out.GetLength(), 0u);
             return r;
         }},
    };
    FilledObject object;
    const Fields before(object);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        const char* result = c.call(object);
        if (c.message) {
            // The first check compares the words and the second the address, so a copy of the
            // message made elsewhere passes one and fails the other.
            EXPECT_STREQ(result, c.message);
            EXPECT_TRUE(IsTableMessage(result)) << "a message is a row of the table";
        } else {
            EXPECT_EQ(result, nullptr);
        }
        EXPECT_TRUE(Fields(object) == before);
    }
}

TEST(ZUNObject, SlotsWithoutAMessageAnswerNothingAndChangeNothing) {
    FilledObject object;
    const Fields before(object);
    MinimalObject offered;
    const Fields offeredBefore(offered);

    EXPECT_EQ(object.GetElementAt(0), nullptr);
    EXPECT_EQ(object.SetElementAt(0, &offered), nullptr);
    EXPECT_TRUE(Fields(offered) == offeredBefore) << "a refused object is left untouched";
    EXPECT_EQ(object.LockMemory(0, 4, 1), nullptr);
    char bytes[4] = {};
    object.UnlockMemory(0, 4, bytes, 1);
    ZUNMemoryBlock block = {1, 2, 3, bytes};
    EXPECT_EQ(object.GetMemoryBlock(&block), nullptr);
    EXPECT_EQ(block.handle, 1u);
    EXPECT_EQ(block.baseAddress, 2);
    EXPECT_EQ(block.size, 3u);
    EXPECT_EQ(block.data, bytes);
    object.RelinkChildren();
    object.ClearContents(kNoContext);
    object.ReleaseAllReference(kNoContext);
    EXPECT_EQ(object.TypeOf(), object.GetTypeName());
    EXPECT_TRUE(Fields(object) == before);
}

TEST(ZUNObject, IdentifiesItselfByItsClassName) {
    MinimalObject object;
    ZUNObject& base = object;
    EXPECT_STREQ(base.GetClassName(), "ZUNObject");
    struct Case {
        const char* name;
        // Serves both checks: it is the address DynamicCast must give, and null means IsKindOf
        // must answer zero. Names must match in case, and an empty or null name matches no class.
        void* cast;
    } cases[] = {
        {"ZUNObject", &base},   {"QORObject", static_cast<QORObject*>(&base)},
        {"zunobject", nullptr}, {"ZUNReference", nullptr},
        {"", nullptr},          {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(base.IsKindOf(c.name) != 0, c.cast != nullptr);
        EXPECT_EQ(base.DynamicCast(c.name), c.cast);
    }
}

TEST(ZUNObject, CastToTypeAnswersOnlyTheExactTypeName) {
    MinimalObject object;
    // An object with an empty type name shows how a null name is read. It counts as an empty
    // string, so it matches unnamed but not object.
    MinimalObject unnamed(u"");
    struct Case {
        ZUNObject* object;
        const char16_t* name;
        bool answers;
    } cases[] = {
        {&object, u"Minimal", true},   {&object, u"minimal", false},  {&object, u"MINIMAL", false},
        {&object, u"Minima", false},   {&object, u"Minimal2", false}, {&object, u"", false},
        {&object, nullptr, false},     {&unnamed, u"", true},         {&unnamed, nullptr, true},
        {&unnamed, u"Minimal", false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        ZUNObject* expected = c.answers ? c.object : nullptr;
        EXPECT_EQ(c.object->CastToType(c.name), expected);

        // The sevens show that all four words are written whatever the outcome. A failed cast
        // leaves object null and still returns null as its result, so callers must test
        // cast.object, not the return value.
        ZUNCastReference cast = {&object, 7, 7, 7};
        EXPECT_EQ(c.object->GetCastReference(&cast, c.name), nullptr) << "even without a cast";
        EXPECT_EQ(cast.object, expected);
        EXPECT_EQ(cast.variableBase, 0);
        EXPECT_EQ(cast.variableCount, ZUN_ALL_VARIABLES);
        EXPECT_EQ(cast.functionBase, 0);
    }
}

namespace {

class IntegerLike : public MinimalObject {
public:
    explicit IntegerLike(std::int64_t value) : value_(value) {}
    const char* ConvertToInteger(std::int64_t* out) override {
        *out = value_;
        return nullptr;
    }

private:
    std::int64_t value_;
};

} // namespace

// 1 << 32 and INT64_MIN have 32 zero bits at the bottom. Narrowing them to int before the test
// against zero would give false, so both rows need the full 64 bits.
TEST(ZUNObject, ConvertToBooleanGoesThroughTheWholeIntegerValue) {
    const struct {
        std::int64_t value;
        int truth;
    } cases[] = {
        {0, ZUN_FALSE},        {1, ZUN_TRUE}, {-1, ZUN_TRUE}, {std::int64_t(1) << 32, ZUN_TRUE},
        {INT64_MIN, ZUN_TRUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        IntegerLike object(c.value);
        int truth = 77;
        EXPECT_EQ(object.ConvertToBoolean(&truth), nullptr);
        EXPECT_EQ(truth, c.truth);
    }
}

namespace {

constexpr std::int32_t kUntouched = 0x5A5A5A5A;

ZUNFunctionReference UntouchedRecord() {
    ZUNFunctionReference record;
    std::memset(&record, 0x5A, sizeof record);
    return record;
}

// Knows one member function, "Run", at index 4; writes its out index even when it fails.
class WithMembers : public MinimalObject {
public:
    // On a miss it stores -9 before the base slot supplies the message. The base leaves the index
    // alone, so a -9 found later in a record came from here.
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override {
        if (WideStringCompare(name, u"Run") == 0) {
            *function = 4;
            return nullptr;
        }
        *function = -9;
        return MinimalObject::QueryMemberFunction(context, function, name);
    }
};

// The binding fills kind, the four cast words and function. The words outside that set must still
// hold the marker, so a caller cannot count on them being cleared.
void ExpectBoundNative(const ZUNFunctionReference& record, ZUNObject* object, int function) {
    EXPECT_EQ(record.kind, functionNative);
    EXPECT_EQ(record.cast.object, object);
    EXPECT_EQ(record.cast.variableBase, 0);
    EXPECT_EQ(record.cast.variableCount, ZUN_ALL_VARIABLES);
    EXPECT_EQ(record.cast.functionBase, 0);
    EXPECT_EQ(record.function, function);
    EXPECT_EQ(record.word5, kUntouched);
    for (std::int32_t word : record.words7to9)
        EXPECT_EQ(word, kUntouched);
}

} // namespace

TEST(ZUNObject, FunctionReferencesFillOnlyTheirWords) {
    WithMembers object;
    ZUNFunctionReference record = UntouchedRecord();
    // Binding by number does not ask whether the function exists: 11 is accepted although the
    // object knows only 4.
    EXPECT_EQ(object.GetFunctionReference(kNoContext, &record, 11), nullptr);
    ExpectBoundNative(record, &object, 11);

    record = UntouchedRecord();
    EXPECT_EQ(object.GetFunctionReferenceByName(kNoContext, &record, u"Run"), nullptr);
    ExpectBoundNative(record, &object, 4);

    record = UntouchedRecord();
    // WithMembers tells upper and lower case apart, so run misses Run. The -9 ends up in the
    // record because the query writes straight into its function word; kind and cast are filled
    // only after the query succeeds.
    EXPECT_STREQ(object.GetFunctionReferenceByName(kNoContext, &record, u"run"),
                 ZUNMessage(ZUNMessageId::UndefinedMemberFunction));
    ZUNFunctionReference expected = UntouchedRecord();
    expected.function = -9;
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0)
        << "a failed query leaves the rest of the record as it was";

    // The base query does not write its out index, so here even the function word keeps its marker
    // and the whole record compares equal.
    MinimalObject plain;
    record = UntouchedRecord();
    EXPECT_NE(plain.GetFunctionReferenceByName(kNoContext, &record, u"Run"), nullptr);
    expected = UntouchedRecord();
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0);
}

TEST(ZUNObject, GetInterfaceMakesOneTableAndFoldsOnlyAsciiLetters) {
    MinimalObject object;
    ASSERT_EQ(object.interfaceBlock, nullptr);
    void* table = object.GetInterface(u"zun_object");
    ASSERT_NE(table, nullptr);
    ZUNInterfaceBlock* block = object.interfaceBlock;
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(table, &block->table);
    // The table lies inside the block, so the block can be found again from the table pointer
    // alone.
    EXPECT_EQ(GetInterfaceBlock(static_cast<ZUN_OBJECT*>(table)), block);
    EXPECT_EQ(block->owner, &object);
    EXPECT_EQ(block->reserved, nullptr);
    for (int i = 0; i < ZUN_OBJECT_WORD_COUNT; ++i)
        EXPECT_EQ(block->table.words[i] != nullptr, i >= 1 && i <= 21) << "word " << i;
    EXPECT_EQ(object.GetObjectInterface(), block);

    struct Case {
        const char16_t* name;
        // The two names lead to different addresses: one to the table inside the block, the other
        // to the C++ object itself. A caller must use each pointer as what its name asked for.
        void* answer;
    } cases[] = {
        {u"ZUN_OBJECT", table},
        {u"Zun_Object", table},
        {u"ZUNObject", static_cast<ZUNObject*>(&object)},
        {u"zunOBJECT", static_cast<ZUNObject*>(&object)},
        {u"ZUN_OBJECTS", nullptr},
        {u"ZUN\u007FOBJECT", nullptr}, // what clearing bit 5 would turn into "_"
        {u"\uFF3AUN_OBJECT", nullptr}, // a full-width Z
        {u"ZUN_REFERENCE_INTERFACE", nullptr},
        {u"", nullptr},
        {nullptr, nullptr},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        EXPECT_EQ(object.GetInterface(c.name), c.answer);
        EXPECT_EQ(object.interfaceBlock, block) << "made once";
    }
}

namespace {

// Holds the owner as it was at the moment of the call. It cannot be read afterwards, since the
// block is freed with the object.
struct ReleaseCall {
    ZUN_OBJECT* table;
    ZUNObject* owner;
};
// Global because a table word is a plain function pointer and has no place for captured state. It
// outlives a test, so it is cleared before use.
std::vector<ReleaseCall> g_releaseCalls;

void RecordRelease(ZUN_OBJECT* table) {
    g_releaseCalls.push_back({table, GetInterfaceBlock(table)->owner});
}

} // namespace

TEST(ZUNObject, DestructionCallsAnInstalledReleaseWithoutOwnerAndFreesTheBlock) {
    g_releaseCalls.clear();
    const std::size_t blocksBefore = kmwtest::GlobalHeapBlocksInUse();
    auto* object = new MinimalObject;
    auto* table = static_cast<ZUN_OBJECT*>(object->GetInterface(u"ZUN_OBJECT"));
    ASSERT_NE(table, nullptr);
    // Replaces the host's Release in this object's table alone; the second object below gets a
    // fresh table and adds no record.
    table->words[ZUN_OBJECT_RELEASE] = reinterpret_cast<ZUNObjectWord>(&RecordRelease);
    delete object;
    ASSERT_EQ(g_releaseCalls.size(), 1u);
    EXPECT_EQ(g_releaseCalls[0].table, table);
    EXPECT_EQ(g_releaseCalls[0].owner, nullptr) << "the owner word is cleared first";
    EXPECT_EQ(kmwtest::GlobalHeapBlocksInUse(), blocksBefore) << "object and block are freed";

    // The host's own Release sees no owner and does nothing more; the block still goes.
    object = new MinimalObject;
    ASSERT_NE(object->GetInterface(u"ZUN_OBJECT"), nullptr);
    delete object;
    EXPECT_EQ(g_releaseCalls.size(), 1u);
    EXPECT_EQ(kmwtest::GlobalHeapBlocksInUse(), blocksBefore);
}

namespace {

// Records the walks it is handed instead of unlinking itself. While probing, another
// thread asks for the environment lock during the walk.
class RecordingReference : public Minimal<ZUNReference> {
public:
    // Runs in the middle of the destruction or release that called it. When probing, it starts a
    // thread that wants the environment lock, waits 50 ms and notes whether that thread got in.
    // Joining the thread here would hang, because the lock it waits for is held until the walk
    // returns.
    void DetachReferrers(ZUNObject* object) override {
        walks.push_back(object);
        if (!probeLock)
            return;
        prober = std::thread([this] {
            LockEnvironment();
            proberHadLock = true;
            UnlockEnvironment();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        lockTakenDuringWalk = proberHadLock.load();
    }

    std::vector<ZUNObject*> walks;
    bool probeLock = false;
    // Joined by the test once the object is gone. A std::thread that is still joinable when
    // destroyed ends the program.
    std::thread prober;
    std::atomic<bool> proberHadLock = false;
    bool lockTakenDuringWalk = false;
};

} // namespace

TEST(ZUNObject, ReferrersAreHandedTheWalkAndTheListEmpties) {
    RecordingReference reference;
    MinimalObject object;
    // Links one way only, without telling the reference, which is enough because the walk starts
    // from firstReferrer and the recorder does no unlinking. The list must be emptied by the
    // object itself.
    object.firstReferrer = &reference;
    object.ReleaseAllReference(kNoContext);
    EXPECT_EQ(object.firstReferrer, nullptr);
    ASSERT_EQ(reference.walks.size(), 1u);
    EXPECT_EQ(reference.walks[0], &object);

    auto* dying = new MinimalObject;
    dying->firstReferrer = &reference;
    reference.probeLock = true;
    delete dying;
    ASSERT_TRUE(reference.prober.joinable());
    // Joining first makes sure the prober has finished. It can finish only if destruction gave the
    // lock back, so a lock left held would hang here.
    reference.prober.join();
    ASSERT_EQ(reference.walks.size(), 2u);
    EXPECT_EQ(reference.walks[1], dying);
    EXPECT_FALSE(reference.lockTakenDuringWalk) << "destruction walks under the environment lock";
    EXPECT_TRUE(reference.proberHadLock) << "and leaves it";
}

TEST(ZUNObject, DeathLeavesBothReferencesWithoutTarget) {
    auto* dying = new MinimalObject;
    ZUNReference first(dying), second(dying);
    // The newest reference goes to the front, so the list runs from second to first when the
    // object dies.
    ASSERT_EQ(dying->firstReferrer, &second);
    // Uses the real DetachReferrers, which has to reach first behind second and clear the links of
    // both. Leaving referent set would point at freed memory.
    delete dying;
    for (ZUNReference* r : {&first, &second}) {
        EXPECT_EQ(r->referent, nullptr);
        EXPECT_EQ(r->nextReferrer, nullptr);
        EXPECT_EQ(r->previousReferrer, nullptr);
    }
}

TEST(ZUNMessages, EveryTextHasOneRow) {
    std::set<std::string> texts;
    for (const char* text : g_ZUNMessages) {
        ASSERT_NE(text, nullptr);
        // The insertion reports false when the text is already there. Two rows with the same words
        // could have different addresses, and other tests compare messages by address.
        EXPECT_TRUE(texts.insert(text).second) << text << " has two rows";
    }
}
