// The host table as a plug-in sees it: its words are driven from the C test plug-in
// (tests/script/runtime/plugin/TestPlugin.c), so the table's layout and calls are those
// of the C interface.
#include "script/runtime/object/ZUNPluginHost.h"

#include "host/modules.h"
#include "runtime/EMemoryFile.h"
#include "runtime/ERawFile.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNObjectInterface.h"
#include "script/runtime/object/ZUNPluginStream.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNString.h"

#include "ScriptValueSupport.h"
#include "runtime/TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The handle is a static inside a template, so each function type F gets its own copy and its own
// LoadLibraryA call. A failed load is only recorded here, and a name the library lacks comes back
// as null, so callers assert the result before the first call.
template <class F> F Export(const char* name) {
    static HMODULE plugin = LoadLibraryA(ZUN_TEST_PLUGIN);
    EXPECT_NE(plugin, nullptr) << ZUN_TEST_PLUGIN;
    return reinterpret_cast<F>(GetProcAddress(plugin, name));
}

// The table is a member of what the context returns, so the pointer is borrowed and lasts no
// longer than the context.
ZUNPluginHostTable* Host(ZUNContext& context) {
    return &context.GetPluginHostTable()->table;
}

// Records what a call from a plug-in hands the machine.
class RecordingContext : public ZUNContext {
public:
    // The pointers are copied out during the call, so a test can still inspect the arguments once
    // the plug-in's list is gone. The answer is a real message rather than null, so the test can
    // follow it back through the plug-in.
    const char* CallFunction(std::uint32_t address, EPtrArray* list) override {
        calledAt = address;
        for (unsigned i = 0; i < list->GetCount(); ++i)
            passed.push_back(static_cast<ZUNObject*>(list->GetAt(i)));
        return ZUNMessage(ZUNMessageId::UndefinedFunctionCall);
    }
    std::uint32_t calledAt = 0;
    std::vector<ZUNObject*> passed;
};

} // namespace

TEST(ZUNPluginHost, OneTablePerContextWithTheSameFunctionsInEveryWord) {
    ZUNContext first;
    ZUNContext second;
    ZUNPluginHostTable* table = Host(first);
    EXPECT_EQ(Host(first), table) << "the address never changes";
    // An assertion, because two contexts sharing one table would make the owner lookups and the
    // word comparisons below meaningless.
    ASSERT_NE(Host(second), table);
    EXPECT_EQ(GetHostTableContext(table), &first);
    EXPECT_EQ(GetHostTableContext(Host(second)), &second);
    // Equal words in both tables mean the functions carry no context of their own. They must find
    // it from the table passed as their first argument, which is why the lookup above has to lead
    // back to the right context.
    for (int word = 0; word < ZUN_PLUGIN_HOST_WORD_COUNT; ++word) {
        SCOPED_TRACE(word);
        EXPECT_NE(table->words[word], nullptr);
        EXPECT_EQ(table->words[word], Host(second)->words[word]);
    }
}

TEST(ZUNPluginHost, PopStopsAtTheInnermostFramesBase) {
    ZUNContext context;
    auto pop = Export<ZUN_OBJECT* (*)(ZUNPluginHostTable*)>("TestPluginPop");
    ASSERT_TRUE(pop);
    // The Integer goes in before the frame is opened, so it lies below the new frame's base. A pop
    // that looked only at the element count would see 1 and take it away from the outer frame.
    ASSERT_EQ(context.PushResult(new ZUNInteger(1)), nullptr);
    ASSERT_EQ(context.stack.PushNamespace(u"f"), nullptr);
    EXPECT_EQ(pop(Host(context)), nullptr);
    EXPECT_EQ(context.stack.elements.GetCount(), 1u) << "nothing above the base: unchanged";

    // Now one element lies above the base: the count goes from 1 to 2 with the push and back to 1
    // with the pop, and the object returned is the one pushed, not a copy.
    auto* top = new ZUNInteger(2);
    ASSERT_EQ(Host(context)->PushObject(Host(context), GetObjectTable(top)), 0);
    ZUN_OBJECT* popped = pop(Host(context));
    ASSERT_EQ(GetTableOwner(popped), top);
    EXPECT_EQ(context.stack.elements.GetCount(), 1u);
    // The popped object no longer belongs to the stack, so whoever popped it has to release it.
    popped->Release(popped);
}

TEST(ZUNPluginHost, CallFunctionLeavesANullTableEmptyAndThePluginsObjectsAlive) {
    RecordingContext context;
    auto call = Export<const char* (*)(ZUNPluginHostTable*, std::uint32_t, ZUN_OBJECT*, ZUN_OBJECT*,
                                       ZUN_OBJECT*)>("TestPluginCallThree");
    ASSERT_TRUE(call);
    // Both arguments are local objects. If the call released or deleted what it was given, the
    // reads of their values at the end of the test would fail.
    ZUNInteger first(11);
    ZUNString third(u"three");
    // The null sits between two real objects, so dropping it would shift the third argument and
    // shorten the list, which the comparison of passed pointers would show.
    EXPECT_STREQ(call(Host(context), 0x40, GetObjectTable(&first), nullptr, GetObjectTable(&third)),
                 ZUNMessage(ZUNMessageId::UndefinedFunctionCall))
        << "the machine's message reaches the plug-in";
    EXPECT_EQ(context.calledAt, 0x40u);
    EXPECT_EQ(context.passed, (std::vector<ZUNObject*>{&first, nullptr, &third}));
    EXPECT_EQ(first.value, 11);
    EXPECT_EQ(scripttest::Text(third.text), u"three");
}

TEST(ZUNPluginHost, TheNullRecordReadsBackAsNoObject) {
    ZUNContext context;
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    ZUNPluginStream record;
    InitPluginStream(&record, &file);
    auto nullRecord =
        Export<const char* (*)(ZUNPluginHostTable*, ZUNPluginStream*)>("TestPluginNullRecord");
    ASSERT_TRUE(nullRecord);
    EXPECT_EQ(nullRecord(Host(context), &record), nullptr);
    // The whole record for a null object is one byte of 255, with no data after it.
    ASSERT_EQ(file.GetLength(), 1u);
    EXPECT_EQ(static_cast<const unsigned char*>(file.GetBuffer())[0], 255);
}

TEST(ZUNPluginHost, AFailedReadLeavesTheOutWord) {
    ZUNContext context;
    const unsigned char invalidType = 7;
    EMemoryFile file;
    // Attach takes a writable pointer, hence the cast. The byte is only read here, and 7 is a type
    // code that ReadObject rejects.
    ASSERT_EQ(file.Attach(const_cast<unsigned char*>(&invalidType), 1), QOR_SUCCESS);
    ZUNPluginStream record;
    InitPluginStream(&record, &file);
    // The marker is just a recognisable non-null address and is never followed. Starting from null
    // would hide a failed read that overwrites the word with null.
    auto* marker = reinterpret_cast<ZUN_OBJECT*>(&record);
    ZUN_OBJECT* out = marker;
    EXPECT_STREQ(Host(context)->ReadObject(Host(context), &record, &out),
                 ZUNMessage(ZUNMessageId::InvalidObjectType));
    EXPECT_EQ(out, marker);
}

TEST(ZUNPluginHost, NewValuesComeFromThePoolsWithWhatWasAsked) {
    ZUNContext context;
    ZUNPluginHostTable* host = Host(context);
    auto newInteger =
        Export<ZUN_OBJECT* (*)(ZUNPluginHostTable*, std::int32_t)>("TestPluginNewInteger");
    ASSERT_TRUE(newInteger);
    ZUN_OBJECT* integer = newInteger(host, -1);
    auto* value = static_cast<ZUNInteger*>(GetTableOwner(integer));
    EXPECT_EQ(value->value, -1);
    EXPECT_EQ(value->mask, ZUNIntegerMask::Integer);
    // Release hands the Integer back to its pool, so the next request gets the same address. That
    // object is then deleted directly, which takes it out of circulation instead of pooling it
    // again.
    integer->Release(integer);
    EXPECT_EQ(GetTableOwner(newInteger(host, 5)), value) << "the released Integer is reused";
    delete value;

    ZUN_OBJECT* real = host->NewReal(host, 2.5);
    EXPECT_EQ(static_cast<ZUNReal*>(GetTableOwner(real))->value, 2.5);
    real->Release(real);
    ZUN_OBJECT* string = host->NewString(host, u"text");
    EXPECT_EQ(scripttest::Text(static_cast<ZUNString*>(GetTableOwner(string))->text), u"text");
    string->Release(string);
}

TEST(ZUNPluginHost, ANewReferenceIsListedByItsTarget) {
    ZUNContext context;
    ZUNPluginHostTable* host = Host(context);
    ZUNInteger target(3);
    // A reference may be created without a target, and following it then gives null.
    ZUN_OBJECT* empty = host->NewReference(host, nullptr);
    EXPECT_EQ(ZUNReference::Follow(GetTableOwner(empty)), nullptr);
    ZUN_OBJECT* reference = host->NewReference(host, GetObjectTable(&target));
    // The target keeps the head of a list of its referrers, so a new reference shows up there at
    // once. Releasing the reference has to unlink it, or the target would keep a pointer to a dead
    // object; both are released while the target still exists.
    EXPECT_EQ(target.firstReferrer, GetTableOwner(reference));
    EXPECT_EQ(ZUNReference::Follow(GetTableOwner(reference)), &target);
    reference->Release(reference);
    empty->Release(empty);
    EXPECT_EQ(target.firstReferrer, nullptr);
}

TEST(ZUNPluginHost, FilePathsOfDiskFilesOnly) {
    ZUNContext context;
    kmwtest::TemporaryFolder folder;
    const std::string path = folder.Path("opened.txt");
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before the plug-in opens it.
    std::ofstream(path) << "x";
    auto opened =
        Export<int (*)(ZUNPluginHostTable*, const char16_t*, char*, int)>("TestPluginOpenedPath");
    auto streamPath = Export<const char* (*)(ZUNPluginStream*)>("TestPluginStreamPath");
    ASSERT_TRUE(opened && streamPath);
    // Each byte of the path becomes one UTF-16 unit, which keeps the name intact as long as the
    // path is plain ASCII.
    const std::u16string name(path.begin(), path.end());
    char copied[4096] = {};
    ASSERT_EQ(opened(Host(context), name.c_str(), copied, sizeof copied), 1);
    EXPECT_EQ(std::string(copied), path);
    EXPECT_EQ(opened(Host(context), u"/nonexistent/none", copied, sizeof copied), 0)
        << "a file that cannot be opened gives no stream";

    EMemoryFile memory;
    ASSERT_EQ(memory.Create(0), QOR_SUCCESS);
    ZUNPluginStream record;
    InitPluginStream(&record, &memory);
    // A stream over memory has no path, and the answer is null rather than an empty text.
    EXPECT_EQ(streamPath(&record), nullptr);
}

namespace {

// The record must stay the first member: CountRelease receives only the record's address and casts
// it back to the whole struct.
struct CountingStream {
    ZUNPluginStream record{};
    int releases = 0;
};

void CountRelease(ZUNPluginStream* record) {
    ++reinterpret_cast<CountingStream*>(record)->releases;
}

} // namespace

TEST(ZUNPluginHost, TheStreamFileForwardsAndNeverReleasesTheRecord) {
    EMemoryFile memory;
    ASSERT_EQ(memory.Create(0), QOR_SUCCESS);
    CountingStream stream;
    InitPluginStream(&stream.record, &memory);
    // Installed after InitPluginStream, so that the counter is the function in place while the
    // file objects come and go.
    stream.record.Release = &CountRelease;
    {
        auto* file = new ZUNPluginStreamFile(&stream.record);
        EXPECT_EQ(file->Write("abcd", 4), 4u);
        std::unique_ptr<QORFileObject> copy(file->Duplicate());
        ASSERT_NE(copy, nullptr);
        // Seeking through the copy to offset 1 moves the original too: its next three bytes are
        // "bcd", not "abc". The position belongs to the record, not to the file object.
        EXPECT_EQ(copy->Seek(1, QOR_SEEK_BEGIN), 1u) << "the copy works on the same record";
        char read[3] = {};
        EXPECT_EQ(file->Read(read, 3), 3u);
        EXPECT_EQ(std::string(read, 3), "bcd");
        EXPECT_EQ(file->GetLength(), 4u);
        // The original goes first and the copy at the end of the block, so the count checked
        // afterwards covers the destruction of both.
        delete file;
    }
    EXPECT_EQ(stream.releases, 0);
}

TEST(ZUNPluginHost, LockAndSuspendAreTheContextsOwn) {
    ZUNContext context;
    ASSERT_EQ(context.Initialize(nullptr, false), nullptr);
    ZUNPluginHostTable* host = Host(context);
    // 99 is a starting value that neither expected wait result should match, so an attempt that
    // never ran would be noticed.
    std::uint32_t fromOther = 99;
    // The attempt needs a thread of its own because the test's thread is the holder. Joining at
    // once makes fromOther readable without a race, and the unlock runs on the thread that took
    // the lock, so the next attempt starts from a free lock.
    const auto lockFromAnotherThread = [&] {
        std::thread([&] {
            fromOther = host->LockContext(host, 10);
            if (fromOther == ZUN_WAIT_DONE)
                host->UnlockContext(host);
        }).join();
    };
    // A wait of 0 is enough because nobody holds the lock yet. It stays held until UnlockContext
    // below, so the first attempt from the other thread times out and the second succeeds.
    ASSERT_EQ(host->LockContext(host, 0), std::uint32_t(ZUN_WAIT_DONE));
    lockFromAnotherThread();
    EXPECT_EQ(fromOther, std::uint32_t(ZUN_WAIT_TIMED_OUT));
    EXPECT_EQ(host->UnlockContext(host), 0u);
    lockFromAnotherThread();
    EXPECT_EQ(fromOther, std::uint32_t(ZUN_WAIT_DONE));
    // A context that does not run has nothing to suspend.
    EXPECT_EQ(host->SuspendExecution(host, 10), std::uint32_t(ZUN_WAIT_FAILED));
}
