// The host's functions in every script object's ZUN_OBJECT table, as a plug-in calls them,
// and the stream records that lend files across.
#include "script/runtime/object/ZUNObjectInterface.h"

#include "runtime/EMemoryFile.h"
#include "runtime/EPtrArray.h"
#include "runtime/ERawFile.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/environment/ZUNPluginObject.h"
#include "script/runtime/object/ZUNPluginStream.h"
#include "script/runtime/values/ZUNString.h"
#include "support/TestSupport.h"

#include "ScriptValueSupport.h"
#include "runtime/TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Plug-in calls carry this table where the host's own methods take a context, so the tests pass it
// straight from a live context.
ZUNPluginHostTable* HostTable(ZUNContext& context) {
    return &context.GetPluginHostTable()->table;
}

// Records what CallMemberFunction was lent.
class Recorder : public ZUNObject {
public:
    const char16_t* GetTypeName() const override { return u"Recorder"; }
    ZUNObject* Duplicate() override { return new Recorder; }
    const char* Move(ZUNContextCore*, ZUNObject*) override { return nullptr; }
    const char* UnaryOperate(ZUNContextCore*, int) override { return nullptr; }
    const char* Operate(ZUNContextCore*, int, ZUNObject*) override { return nullptr; }
    const char* Compare(ZUNContextCore*, int*, int, ZUNObject*) override { return nullptr; }
    // Copies the pointers out while the call is running, so the test can compare them later
    // without holding on to the argument array. A null entry is stored as null and keeps its
    // position.
    const char* CallMemberFunction(ZUNContextCore*, int function, EPtrArray* arguments) override {
        calledFunction = function;
        for (unsigned i = 0; i < arguments->GetCount(); ++i)
            lent.push_back(static_cast<ZUNObject*>(arguments->GetAt(i)));
        return nullptr;
    }

    int calledFunction = -1;
    // Borrowed pointers that are never deleted here. Calls append, so a test that makes a second
    // call clears the list first.
    std::vector<ZUNObject*> lent;
};

// An output record that keeps every Write.
struct RecordingOutput {
    // Must stay the first member, because Write gets only the record's address and casts it back
    // to the whole RecordingOutput. The braces leave the callbacks that are not set null.
    ZUNPluginStream record{};
    std::vector<std::string> writes;

    RecordingOutput() {
        record.Write = [](ZUNPluginStream* self, const void* buffer, uint32_t size) -> uint32_t {
            auto* owner = reinterpret_cast<RecordingOutput*>(self);
            // Building the string from pointer and size keeps a write of length zero as an empty
            // entry, which tells an empty dump apart from no write at all.
            owner->writes.emplace_back(static_cast<const char*>(buffer), size);
            return size;
        };
    }
};

} // namespace

TEST(ZUNObjectInterface, WordsForwardToTheOwnerWithTheHostTablesContext) {
    ZUNContext context;
    ZUNPluginHostTable* host = HostTable(context);
    ZUNInteger number(5);
    ZUN_OBJECT* table = GetObjectTable(&number);
    ASSERT_NE(table, nullptr);

    EXPECT_EQ(std::u16string(table->GetTypeName(table)), u"Integer");
    EXPECT_EQ(table->GetInterface(table, u"ZUNObject"), &number);
    EXPECT_EQ(table->CastToType(table, u"Integer"), table);
    EXPECT_EQ(table->CastToType(table, u"String"), nullptr);

    // The right operand is a new object that the test never releases, while the operand of Compare
    // below lives on the stack. Adding changes the left object in place: 5 + 2 leaves 7 in number.
    EXPECT_EQ(table->Operate(table, host, binaryAdd, GetObjectTable(new ZUNInteger(2))), nullptr);
    EXPECT_EQ(number.value, 7);
    int truth = 0;
    ZUNInteger seven(7);
    EXPECT_EQ(table->Compare(table, host, &truth, compareEqual, GetObjectTable(&seven)), nullptr);
    EXPECT_EQ(truth, ZUN_TRUE);

    ZUN_OBJECT* copy = table->Duplicate(table);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(GetTableOwner(copy), &number);
    EXPECT_EQ(static_cast<ZUNInteger*>(GetTableOwner(copy))->value, 7);
    const std::size_t blocks = kmwtest::GlobalHeapBlocksInUse();
    copy->Release(copy);
    EXPECT_LT(kmwtest::GlobalHeapBlocksInUse(), blocks) << "the copy and its block are gone";
}

TEST(ZUNObjectInterface, CallMemberFunctionLendsTheArgumentsNullsIncluded) {
    ZUNContext context;
    Recorder callee;
    ZUNInteger first(1), third(3);
    // The null sits in the middle so that skipping it would shift third and shorten the list from
    // three entries to two.
    ZUN_OBJECT* arguments[] = {GetObjectTable(&first), nullptr, GetObjectTable(&third)};
    ZUN_OBJECT* table = GetObjectTable(&callee);

    EXPECT_EQ(table->CallMemberFunction(table, HostTable(context), 4, arguments, 3), nullptr);
    EXPECT_EQ(callee.calledFunction, 4);
    EXPECT_EQ(callee.lent, (std::vector<ZUNObject*>{&first, nullptr, &third}));
    EXPECT_EQ(first.value, 1) << "the caller's objects live on";

    callee.lent.clear();
    // With a count of 0 the argument pointer may be null. Recorder reads the count from its array
    // unchecked, so it must still be handed one.
    EXPECT_EQ(table->CallMemberFunction(table, HostTable(context), 0, nullptr, 0), nullptr);
    EXPECT_TRUE(callee.lent.empty());
}

TEST(ZUNObjectInterface, ANullTableOrHostTableGetsThePluginDefaults) {
    ZUNContext context;
    ZUNInteger number(5);
    ZUN_OBJECT* live = GetObjectTable(&number);
    // The words are called through the live table because self is null on the first pass and
    // cannot be followed. The table being called and the table passed as self are therefore
    // separate things here.
    const ZUN_OBJECT& host = *live;
    int out = 0;
    // Both passes expect the same answers, since a call without an owner and a call without a
    // context are refused alike. Commit, save, dump and the release of references are refused
    // quietly, the other words with a message.
    for (ZUN_OBJECT* self : {static_cast<ZUN_OBJECT*>(nullptr), live}) {
        SCOPED_TRACE(self ? "a live table without a host table" : "a null table");
        EXPECT_EQ(host.Move(self, nullptr, nullptr), ZUNMessage(ZUNMessageId::UndefinedAssignment));
        EXPECT_EQ(host.UnaryOperate(self, nullptr, 0), ZUNMessage(ZUNMessageId::UndefinedUnary));
        EXPECT_EQ(host.Operate(self, nullptr, 0, nullptr),
                  ZUNMessage(ZUNMessageId::UndefinedBinaryOperand));
        EXPECT_EQ(host.Compare(self, nullptr, &out, 0, nullptr),
                  ZUNMessage(ZUNMessageId::UndefinedComparisonOperator));
        EXPECT_EQ(host.QueryMemberFunction(self, nullptr, &out, u"x"),
                  ZUNMessage(ZUNMessageId::UndefinedMemberFunction));
        EXPECT_EQ(host.CallMemberFunction(self, nullptr, 0, nullptr, 0),
                  ZUNMessage(ZUNMessageId::UndefinedMemberFunction));
        EXPECT_EQ(host.CommitAllReference(self, nullptr), nullptr);
        EXPECT_EQ(host.Save(self, nullptr, nullptr), nullptr);
        EXPECT_EQ(host.DumpObject(self, nullptr, 0, nullptr), nullptr);
        host.ReleaseAllReference(self, nullptr);
    }
    EXPECT_EQ(host.GetTypeName(nullptr), nullptr);
    EXPECT_EQ(host.Duplicate(nullptr), nullptr);
    EXPECT_EQ(host.GetElementAt(nullptr, 0), nullptr);
    EXPECT_EQ(host.GetElementIndex(nullptr, &out, 0), ZUNMessage(ZUNMessageId::UndefinedElement));
    host.Release(nullptr);
    // Out words left null by a plug-in are not written through.
    EXPECT_EQ(live->Compare(live, HostTable(context), nullptr, compareEqual, live), nullptr);
    EXPECT_EQ(number.value, 5);
}

TEST(ZUNObjectInterface, ReleaseDeletesTheOwnerAndNothingOnceTheOwnerIsCleared) {
    const std::size_t before = kmwtest::GlobalHeapBlocksInUse();
    auto* number = new ZUNInteger(1);
    ZUN_OBJECT* table = GetObjectTable(number);
    // Deletes the ZUNInteger and its block together, so neither number nor table may be used
    // afterwards.
    table->Release(table);
    EXPECT_EQ(kmwtest::GlobalHeapBlocksInUse(), before);

    ZUNInteger kept(2);
    table = GetObjectTable(&kept);
    // Without an owner Release has nothing to delete. That matters here because kept is on the
    // stack and must not be passed to delete.
    GetInterfaceBlock(table)->owner = nullptr;
    table->Release(table);
    EXPECT_EQ(kept.interfaceBlock, GetInterfaceBlock(table)) << "untouched";
    GetInterfaceBlock(table)->owner = &kept;
}

TEST(ZUNObjectInterface, DumpHandsTheWholeTextToTheOutputAndAnEmptyOneWithLengthZero) {
    ZUNContext context;
    struct Case {
        ZUNObject* object;
        std::string text;
    };
    Recorder empty;
    // 600 characters make the text long enough to show a dump that is cut short or handed over in
    // pieces.
    ZUNString text(std::u16string(600, u'x').c_str());
    const Case cases[] = {{&empty, ""}, {&text, scripttest::Dump(text)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        RecordingOutput output;
        ZUN_OBJECT* table = GetObjectTable(c.object);
        EXPECT_EQ(table->DumpObject(table, &output.record, 0, HostTable(context)), nullptr);
        // Comparing with a one-element list demands exactly one Write. For the empty object that
        // is one entry holding an empty string, not an empty list.
        EXPECT_EQ(output.writes, std::vector<std::string>{c.text});
    }
}

TEST(ZUNObjectInterface, SaveAndLoadRunOverTheStreamRecord) {
    ZUNContext context;
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    ZUNPluginStream record;
    InitPluginStream(&record, &file);

    ZUNInteger saved(-1234567);
    ZUN_OBJECT* table = GetObjectTable(&saved);
    ASSERT_EQ(table->Save(table, &record, HostTable(context)), nullptr);
    EXPECT_GT(file.GetLength(), 0u);
    // Saving leaves the position behind the written bytes; without going back to the start Load
    // would begin there.
    file.Seek(0, QOR_SEEK_BEGIN);
    ZUNInteger loaded;
    table = GetObjectTable(&loaded);
    ASSERT_EQ(table->Load(table, &record, HostTable(context)), nullptr);
    EXPECT_EQ(loaded.value, saved.value);
}

TEST(ZUNObjectInterface, StreamRecordsAnswerZeroWithoutAFileAndOwnWhatTheyAreGiven) {
    ZUNPluginStream empty;
    InitPluginStream(&empty, nullptr);
    char byte = 0;
    EXPECT_EQ(empty.Read(&empty, &byte, 1), 0u);
    EXPECT_EQ(empty.Write(&empty, &byte, 1), 0u);
    EXPECT_EQ(empty.GetLength(&empty), 0u);
    EXPECT_EQ(empty.Seek(&empty, 5, QOR_SEEK_BEGIN), 0u);
    EXPECT_EQ(empty.GetPosition(&empty), 0u);
    EXPECT_EQ(empty.SetEndOfFile(&empty), 0u);
    EXPECT_EQ(empty.GetFilePath(&empty), nullptr);

    kmwtest::TemporaryFolder folder;
    ERawFile disk;
    ASSERT_EQ(disk.Open(folder.Path("f").c_str(), QOR_FILE_CREATE | QOR_FILE_WRITE), QOR_SUCCESS);
    ZUNPluginStream lent;
    InitPluginStream(&lent, &disk);
    EXPECT_STREQ(lent.GetFilePath(&lent), disk.GetFilePath()) << "a disk file gives its full path";
    EXPECT_EQ(std::string(disk.GetFilePath()).front(), '/');
    // The record is on the stack and only borrows disk, so Release clears its file pointer and
    // leaves the handle open, as the two checks below show.
    lent.Release(&lent);
    EXPECT_EQ(lent.file, nullptr) << "the loan ends; the file stays its owner's";
    EXPECT_NE(disk.GetFileHandle(), INVALID_HANDLE_VALUE);

    const std::size_t before = kmwtest::GlobalHeapBlocksInUse();
    auto* memory = new EMemoryFile;
    ASSERT_EQ(memory->Create(64), QOR_SUCCESS);
    // Passing true gives the file to the record, so memory must not be deleted here. Release then
    // frees both, and the count taken before either was allocated must be reached again.
    ZUNPluginStream* given = CreatePluginStream(memory, true);
    ASSERT_NE(given, nullptr);
    EXPECT_EQ(given->GetFilePath(given), nullptr) << "a memory file has no path";
    EXPECT_EQ(given->Write(given, "abc", 3), 3u);
    given->Release(given);
    EXPECT_EQ(kmwtest::GlobalHeapBlocksInUse(), before) << "record and file are freed";
}
