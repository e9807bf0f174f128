// The saved context: round trips over one image, the checks on what a file may claim, and
// files cut short or with huge counts.
#include "script/runtime/machine/ZUNContext.h"

#include "codec/LBTFile.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/program/ZUNClassInfo.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNObjectInterface.h"
#include "script/runtime/object/ZUNPluginStream.h"

#include "ContextFileSupport.h"
#include "ScriptValueSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace scripttest;

namespace {

// A file being made that takes no byte past its room.
class CappedFile : public EMemoryFile {
public:
    // room is the total number of bytes the file will take, counted from its start.
    explicit CappedFile(unsigned room) : room_(room) { EXPECT_EQ(Create(0), QOR_SUCCESS); }
    // Shortens a write that would cross the limit and returns the smaller count, as a full disk
    // would. With room 10 and position 8, a write of 4 stores 2. At or past the limit 0 is passed,
    // which also keeps the unsigned room_ - at from wrapping.
    unsigned Write(const void* data, unsigned bytes) override {
        const unsigned at = GetPosition();
        return EMemoryFile::Write(data, at >= room_ ? 0 : std::min(bytes, room_ - at));
    }

private:
    unsigned room_;
};

const char* Message(ZUNMessageId id) {
    return ZUNMessage(id);
}

// Both contexts work on the image inside saved, so a load through Fresh puts its globals and
// handles there, and the tests look them up through saved.image.
class ContextFile : public ::testing::Test {
protected:
    // A fresh context over the saved one's image, which gives up its stack segment first.
    ZUNContext& Fresh() {
        // Loops call Fresh many times, so this context is unmapped again on each call although it
        // gave up its segment on the first.
        ContextOverImage::Unmap(saved.context);
        if (loaded)
            ContextOverImage::Unmap(*loaded);
        // The assignment builds the new context before it destroys the old one, which is why the
        // old one is unmapped above and not left to its destructor.
        loaded = std::make_unique<ZUNContext>();
        AttachImage(*loaded, saved.image);
        return *loaded;
    }

    ContextOverImage saved;
    // Declared after saved so that it is destroyed first, while the image it is attached to still
    // exists.
    std::unique_ptr<ZUNContext> loaded;
};

} // namespace

TEST_F(ContextFile, SavingWhatWasLoadedGivesTheSameBytes) {
    const std::string first = saved.Save();
    // The fuzz target's seed (tests/fuzz/corpus/ZUNContextLoad/seed-round-trip.bin).
    if (const char* seed = std::getenv("KMW_WRITE_CONTEXT_SEED"))
        std::ofstream(seed, std::ios::binary) << first;
    // Noted before Fresh unmaps the saved context, to compare with the segment that the load
    // takes.
    const std::uint64_t segment = saved.context.stackSegment;
    ASSERT_NE(segment, 0u);
    ZUNContext& context = Fresh();
    ASSERT_STREQ(LoadContextBytes(context, first), nullptr);
    EXPECT_EQ(ContextOverImage::SaveContextBytes(context), first);

    // Equal bytes alone would not reveal a field that is missing from both files or read into the
    // wrong place and written back from there, so the values are checked one by one.
    EXPECT_EQ(context.position, kSavedPosition);
    EXPECT_EQ(context.state, kSavedState);
    EXPECT_EQ(context.timeCounter, 12345u);
    EXPECT_EQ(context.processor.registers[5], 0x123456789ABCDEF0u);
    ASSERT_NE(context.result, nullptr);
    EXPECT_EQ(Text(static_cast<ZUNString*>(context.result)->text), u"done");
    EXPECT_EQ(context.stack.elements.GetCount(), 2u);
    EXPECT_EQ(context.stack.frames.GetCount(), 1u);
    EXPECT_EQ(context.arguments.elements.GetCount(), 1u);
    ASSERT_NE(context.nakedStack, nullptr);
    // The file holds the block's handle address; the pointer must be the object which that handle
    // names in the image.
    EXPECT_EQ(saved.image.GetHandleObject(context.nakedStackAddress), context.nakedStack);
    EXPECT_EQ(context.stackSegment, segment) << "the freed segment is taken again";
}

TEST_F(ContextFile, ReferencesAreBoundToTheLoadedObjects) {
    const std::string bytes = saved.Save();
    ZUNContext& context = Fresh();
    ASSERT_STREQ(LoadContextBytes(context, bytes), nullptr);
    ZUNObject* count = saved.image.GetGlobalObject(u"count");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(static_cast<ZUNInteger*>(count)->value, 7);
    // Compares addresses, not values: an equal copy of the Integer would not do, since a store
    // through alias must reach count.
    EXPECT_EQ(ZUNReference::Follow(saved.image.GetGlobalObject(u"alias")), count);
    // Index 1 is the upper of the two saved stack slots.
    auto* top = static_cast<ZUNObject*>(context.stack.elements.GetAt(1));
    EXPECT_EQ(ZUNReference::Follow(top), count) << "the stack's reference to a global";
}

TEST_F(ContextFile, NoResultIsTheSingleByteOfNoObject) {
    delete saved.context.result;
    // Cleared because the save would otherwise follow a pointer to a deleted object.
    saved.context.result = nullptr;
    const std::string bytes = saved.Save();
    const std::size_t data = RecordData(bytes, "context ");
    ASSERT_NE(data, std::string::npos);
    // The cast matters where char is signed: the byte 255 would then read as -1 and never compare
    // equal.
    EXPECT_EQ(static_cast<unsigned char>(bytes[data + kResultRecordField]), 255);
    EXPECT_EQ(bytes.substr(data + kResultRecordField + 1, 4), std::string(4, '\0'));
}

TEST_F(ContextFile, WhatTheContextRecordClaimsIsChecked) {
    const std::string bytes = saved.Save();
    const std::size_t data = RecordData(bytes, "context ");
    ASSERT_NE(data, std::string::npos);
    // Looks for a handle that names a real object of the wrong type, for the case where the naked
    // block is an Integer. Zero means not found yet and ends the search at the first hit.
    std::uint64_t integerHandle = 0;
    for (std::uint32_t index = 0; !integerHandle && index < 8; ++index) {
        const std::uint64_t address = MakeScriptAddress(segmentHandle, index, 0);
        ZUNObject* object = saved.image.GetHandleObject(address);
        if (object && object->typeCode == typeInteger)
            integerHandle = address;
    }
    ASSERT_NE(integerHandle, 0u);
    // field is an offset from the start of the context record's data, and width says how many
    // bytes of the file the value replaces.
    struct Case {
        const char* name;
        std::size_t field;
        std::uint64_t value;
        unsigned width;
    };
    // Each case spoils one field and leaves the rest valid, so a failure can be traced to that
    // field's check. The position is tried one past the code size; a position equal to the size is
    // not among the cases.
    const Case cases[] = {
        {"position high half", kPositionHighField, 1, 4},
        {"position past the code", 0, kSavedCodeSize + 1, 4},
        {"state", kStateField, 4, 4},
        {"stack segment held by the code", kStackSegmentField, MakeScriptAddress(segmentCode, 0, 0),
         8},
        {"stack segment below the allocated ones", kStackSegmentField, 1, 8},
        {"naked block is an Integer", kNakedBlockField, integerHandle, 8},
        {"naked block names nothing", kNakedBlockField, MakeScriptAddress(segmentHandle, 999, 0),
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string patched = bytes;
        // The cast selects the four-byte Patch. Writing eight bytes here would also overwrite the
        // field that follows.
        if (c.width == 4)
            Patch(patched, data + c.field, static_cast<std::uint32_t>(c.value));
        else
            Patch(patched, data + c.field, c.value);
        ZUNContext& context = Fresh();
        EXPECT_STREQ(LoadContextBytes(context, patched), Message(ZUNMessageId::ContextReadFailed));
        // A refused file must not leave the context pointing at a block it did not accept.
        EXPECT_EQ(context.nakedStack, nullptr);
    }
}

TEST_F(ContextFile, RecordsThatCannotBeTakenFailWithTheirMessages) {
    const std::string bytes = saved.Save();
    std::string invalidType = bytes;
    // Overwrites the byte that tells the type of the result object, at the start of that object's
    // record.
    invalidType[RecordData(bytes, "context ") + kResultRecordField] = 7;
    std::string noContext = bytes;
    // The record's name starts one header length before its data. The new name has the same eight
    // characters, so all later offsets stay right.
    noContext.replace(RecordData(bytes, "context ") - kContextRecordHeader, 8, "contexx ");
    std::string unknownClass = bytes;
    // Type 0 announces a class instance, so the bytes that follow are taken for a class name, and
    // the image has no such class.
    unknownClass[RecordData(bytes, "context ") + kResultRecordField] = 0;
    std::string notAContainer = bytes;
    // An exclusive or with a nonzero value is certain to change the byte, whatever it was.
    notAContainer[0] ^= 0x5A;
    struct Case {
        const char* name;
        // A reference to one of the strings above, which saves a copy and requires them to outlive
        // the table.
        const std::string& bytes;
        const char* message;
    };
    const Case cases[] = {
        {"type byte 7", invalidType, Message(ZUNMessageId::InvalidObjectType)},
        {"first record not the context", noContext, Message(ZUNMessageId::ContextReadFailed)},
        {"a class name the image lacks", unknownClass, Message(ZUNMessageId::ObjectNotCreated)},
        {"signature", notAContainer, Message(ZUNMessageId::HeaderReadFailed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(LoadContextBytes(Fresh(), c.bytes), c.message);
    }
}

TEST_F(ContextFile, AFileCutAtAnyByteFails) {
    const std::string bytes = saved.Save();
    // Stops one byte short of the whole file, since the full length is the one that loads.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        // Which message comes depends on the record that the cut falls in, so just the failure is
        // checked.
        EXPECT_NE(LoadContextBytes(Fresh(), bytes.substr(0, length)), nullptr);
    }
}

TEST_F(ContextFile, CountsAndLengthsBeyondTheFileFailWithTheirRecordsMessages) {
    const std::string bytes = saved.Save();
    const std::size_t global = RecordData(bytes, "global  ");
    const std::size_t stack = RecordData(bytes, "stack   ");
    const std::size_t argument = RecordData(bytes, "argument");
    const std::size_t heap = RecordData(bytes, "heap    ");
    // The largest positive signed 32-bit number: a test for negative counts would let it pass, so
    // it has to be measured against what the file holds.
    const std::uint32_t huge = 0x7FFFFFFF;
    struct Case {
        const char* name;
        std::size_t at;
        const char* message;
    };
    // at is an offset into the whole file. The heap's table size lies 4 bytes into its data, and a
    // record's length lies 8 bytes before its data. A wrong length on the context record is
    // reported with the message of the global record, which comes next.
    const Case cases[] = {
        {"global names", global, Message(ZUNMessageId::DataLoadFailed)},
        {"stack slots", stack, Message(ZUNMessageId::ArrayLoadFailed)},
        {"arguments", argument, Message(ZUNMessageId::ArrayLoadFailed)},
        {"handle table size", heap + 4, Message(ZUNMessageId::ObjectLoadFailed)},
        {"context record length", RecordData(bytes, "context ") - 8,
         Message(ZUNMessageId::GlobalReadFailed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string patched = bytes;
        Patch(patched, c.at, huge);
        EXPECT_STREQ(LoadContextBytes(Fresh(), patched), c.message);
    }
}

// Every 32-bit word after the context record set to all ones in turn: whatever it was, the
// load neither crashes nor makes room for what the file cannot hold (the sanitizer run
// watches both).
TEST_F(ContextFile, AnyWordSetHugeIsSurvived) {
    const std::string bytes = saved.Save();
    // Begins at the global record's header, so its name and length are overwritten too and not
    // just its data.
    const std::size_t start = RecordData(bytes, "global  ") - kContextRecordHeader;
    // Steps by one byte and not by four, because fields after texts of odd length need not be
    // aligned. The bound keeps the last patch inside the file.
    for (std::size_t at = start; at + 4 <= bytes.size(); ++at) {
        SCOPED_TRACE(at);
        std::string patched = bytes;
        Patch(patched, at, ~std::uint32_t{0});
        // The answer is ignored: a changed plain value may still load, while a changed count or
        // name fails.
        LoadContextBytes(Fresh(), patched);
    }
}

TEST_F(ContextFile, AFileWithoutRoomForTheWholeContextFailsTheSave) {
    const std::string bytes = saved.Save();
    const std::size_t resultRecord = RecordData(bytes, "context ") + kResultRecordField;
    // Leaves out the full size, with which the save would succeed.
    for (std::size_t room = 0; room < bytes.size(); ++room) {
        SCOPED_TRACE(room);
        CappedFile file(static_cast<unsigned>(room));
        const char* message = saved.context.SaveContext(&file);
        ASSERT_NE(message, nullptr);
        // Between these bounds the file fills up inside the context record's own fields, before
        // the result object, so the message is known. Elsewhere another record may be the one that
        // reports.
        if (room > RecordData(bytes, "context ") && room < resultRecord)
            EXPECT_STREQ(message, Message(ZUNMessageId::ContextWriteFailed));
    }
}

TEST_F(ContextFile, AClassInstanceIsMadeByItsNameFromTheImage) {
    auto info = std::make_unique<ZUNClassInfo>();
    info->name = u"Point";
    info->fullName = u"Point";
    // release() gives the class info to the image. The answer is an index, so zero is a success as
    // well.
    ASSERT_GE(saved.image.AddClassInfo(info.release()), 0);
    ZUNObject* point = saved.context.CreateClassObject(saved.image.FindClassInfo(u"Point"));
    ASSERT_NE(point, nullptr);
    ASSERT_EQ(saved.image.globals.AddVariable(u"p", point), 0);
    const std::string bytes = saved.Save();
    ZUNContext& context = Fresh();
    ASSERT_STREQ(LoadContextBytes(context, bytes), nullptr);
    // Looked up again by name and not reached through point, because the object under test is the
    // one that the load put there.
    ZUNObject* loaded = saved.image.GetGlobalObject(u"p");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(std::u16string(loaded->GetTypeName()), u"Point");
    // Saving again shows that the instance keeps its class name and contents through the load.
    EXPECT_EQ(ContextOverImage::SaveContextBytes(context), bytes);
}

TEST_F(ContextFile, APluginSavesAndLoadsThroughItsOwnStream) {
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    ZUNPluginStream record;
    // The stream works on file, so its reads and writes share that file's position.
    InitPluginStream(&record, &file);
    ZUNPluginHostTable* host = &saved.context.GetPluginHostTable()->table;
    ASSERT_EQ(host->SaveContext(host, &record), nullptr);
    // The length is given because the file contains zero bytes, at which a plain C string would
    // end.
    const std::string bytes(static_cast<const char*>(file.GetBuffer()), file.GetLength());
    EXPECT_EQ(bytes, saved.Save());

    ZUNContext& context = Fresh();
    // Saving left the position at the end, where the load would find nothing to read.
    file.Seek(0, QOR_SEEK_BEGIN);
    ZUNPluginHostTable* other = &context.GetPluginHostTable()->table;
    EXPECT_EQ(other->LoadContext(other, &record), nullptr);
    EXPECT_EQ(context.position, kSavedPosition);
}

// A file written by tests/data/script-context/make-context.py from the record tables.
TEST_F(ContextFile, AFileFromAnIndependentWriterLoads) {
    // Opened as binary so that no byte pair is changed as a line ending on the way in.
    std::ifstream in(kmwtest::TestDataPath("script-context", "context.bin"), std::ios::binary);
    ASSERT_TRUE(in);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    ZUNContext& context = Fresh();
    ASSERT_STREQ(LoadContextBytes(context, bytes), nullptr);
    // These values come from the other writer, so they catch a layout mistake that saving and
    // loading here would share and a round trip would hide.
    EXPECT_EQ(context.position, 12u);
    EXPECT_EQ(context.state, 0);
    EXPECT_EQ(context.processor.registers[1], 0x1122334455667788u);
    ASSERT_NE(context.result, nullptr);
    EXPECT_EQ(static_cast<ZUNInteger*>(context.result)->value, -5);
    ZUNObject* global = saved.image.GetGlobalObject(u"greeting");
    ASSERT_NE(global, nullptr);
    // Characters outside ASCII show that text is stored in full 16-bit units.
    EXPECT_EQ(Text(static_cast<ZUNString*>(global)->text), u"こんにちは");
    EXPECT_EQ(context.stack.elements.GetCount(), 1u);
    EXPECT_EQ(context.arguments.elements.GetCount(), 0u);
}

namespace {

// A context that keeps one more word and saves it in a record of its own. Its reader notes
// what of the loaded state it could already use: the bound reference global and the naked
// stack block.
class NotedContext : public ZUNContext {
public:
    std::uint32_t note = 0;
    const char* saveMessage = nullptr;
    bool aliasBound = false;
    bool nakedBlockFound = false;

    // Null means success, as with the other messages. A set saveMessage returns before anything is
    // written, to play a writer that fails.
    const char* SaveFurtherRecords(LBTFile* container) override {
        if (saveMessage)
            return saveMessage;
        // The record has to be entered, filled and left in this order. The first step that fails
        // ends the chain, so nothing is written into a record that was not opened.
        if (container->DescendRecord("note    ") != 0 ||
            container->Write(&note, sizeof note) != sizeof note || container->AscendRecord() != 0)
            return "note not written";
        return nullptr;
    }
    const char* LoadFurtherRecords(LBTFile* container) override {
        // dynamic_cast passes null on and answers null for another type, so a missing or unbound
        // alias leaves the flag false and does not crash.
        auto* alias = dynamic_cast<ZUNReference*>(image->GetGlobalObject(u"alias"));
        auto* count = dynamic_cast<ZUNInteger*>(alias ? alias->referent : nullptr);
        // Needs the same object as the global count, and its saved value 7, so that a reference to
        // a not yet loaded Integer does not pass.
        aliasBound = count && count == image->GetGlobalObject(u"count") && count->value == 7;
        nakedBlockFound = nakedStack != nullptr;
        if (container->DescendRecord("note    ") != 0 ||
            container->Read(&note, sizeof note) != sizeof note || container->AscendRecord() != 0)
            return "note not read";
        return nullptr;
    }
};

} // namespace

// A derived context adds records after the others and reads them back once the others are
// loaded and bound; a plain context passes them over, a file without them fails the derived
// load with its own message, and a failing writer's message is the save's answer.
TEST_F(ContextFile, ADerivedContextKeepsRecordsOfItsOwn) {
    // Frees the stack segment for the writer, which is attached to the same image.
    ContextOverImage::Unmap(saved.context);
    NotedContext writer;
    AttachImage(writer, saved.image);
    // Gives the writer a naked stack block to save; without one the reader's nakedBlockFound would
    // stay false.
    ASSERT_EQ(writer.PrepareNakedMode(), 0);
    writer.note = 0xC0FFEE;
    const std::string bytes = ContextOverImage::SaveContextBytes(writer);
    ASSERT_NE(RecordData(bytes, "note    "), std::string::npos);
    // Compares positions in the file: the added record comes after the heap, so its reader finds
    // the other records already loaded.
    EXPECT_GT(RecordData(bytes, "note    "), RecordData(bytes, "heap    "));

    NotedContext reader;
    AttachImage(reader, saved.image);
    ASSERT_STREQ(LoadContextBytes(reader, bytes), nullptr);
    EXPECT_EQ(reader.note, 0xC0FFEEu);
    EXPECT_TRUE(reader.aliasBound) << "the globals' references are bound before";
    EXPECT_TRUE(reader.nakedBlockFound) << "the naked stack block is found before";
    // A plain context loads the same file and skips the record it does not know.
    EXPECT_STREQ(LoadContextBytes(Fresh(), bytes), nullptr);

    NotedContext withoutNote;
    AttachImage(withoutNote, saved.image);
    // This file comes from a plain context, so the other records load and the missing one is
    // noticed by LoadFurtherRecords.
    EXPECT_STREQ(LoadContextBytes(withoutNote, saved.Save()), "note not read");

    ContextOverImage::Unmap(withoutNote);
    NotedContext failing;
    AttachImage(failing, saved.image);
    failing.saveMessage = "note refused";
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    // The message comes back unchanged, not replaced by one of the context's own.
    EXPECT_STREQ(failing.SaveContext(&file), "note refused");
}
