// InputFilter from scripts without a window: settings files through the context's files,
// key assignments, the queue's answers, argument errors, and the saved record.
#include "../LibraryTestSupport.h"
#include "runtime/EMemoryFile.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/input/ZUNInputFilter.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/values/ZUNReference.h"
#include "support/TestSupport.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

namespace fs = std::filesystem;

// Each byte becomes one UTF-16 unit and nothing is decoded, so this works for ASCII text such as
// the file name below, but not for UTF-8 beyond it.
std::u16string Widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// The script runs first, then the helpers read its globals from the compiled image, so a test can
// check both what the script saw and the state of the C++ object behind it.
class InputFilterTest : public librarytest::LibraryTest {
protected:
    // The reference is followed to the object itself, so this is the very filter the script worked
    // on and not a copy.
    ZUNInputFilter* Filter(const std::u16string& name) {
        return DynamicCastToInputFilter(ZUNReference::Follow(Global(name)));
    }
    std::int64_t Integer(const std::u16string& name) {
        return compilertest::IntegerGlobal(target->image, name);
    }
    // Reads the command text of an event structure. A function that returns a value cannot use
    // ASSERT, so a global that holds no structure is reported by EXPECT and the answer is then an
    // empty text.
    std::string Command(const std::u16string& name) {
        ZUNStructure* s = DynamicCastToStructure(ZUNReference::Follow(Global(name)));
        EXPECT_NE(s, nullptr) << compilertest::Narrow(EWideString(name.c_str()));
        if (!s)
            return "";
        EWideString text;
        s->GetStringMember(&text, u"strCommand", u"");
        return compilertest::Narrow(text);
    }
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before a script opens the file. Binary mode keeps them exactly as given.
    void Write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A fixture that cannot be opened gives an empty string and no error here.
    std::string Fixture() {
        std::ifstream in(kmwtest::TestDataPath("input", "filter.xml"), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
};

// Writes each entry as input key, then output device and output key. An assignment of key 65 to a
// command (device 3, key 0) reads "65>3/0 ". The input's device and the command's text are left
// out, so tests that depend on those have to ask GetFilter.
std::string Entries(EInputFilter& filter) {
    std::string out;
    EInputEvent input, output;
    for (unsigned i = 0; filter.GetFilterAt(i, &input, &output); ++i)
        out += std::to_string(input.KeyNumber) + ">" + std::to_string(output.Device) + "/" +
               std::to_string(output.KeyNumber) + " ";
    return out;
}

// The order is the one GetFilterAt hands out, so a change of order fails the tests as well. The
// fifth entry is key 4 of device type 1, assigned to a command; the mapping test below builds on
// it.
constexpr const char* kFixtureEntries = "0>0/113 31>1/37 38>2/0 90>2/6 4>3/0 3>0/39 ";

TEST_F(InputFilterTest, SettingsFilesLoadThroughTheBaseFolderAndAFailureKeepsTheSet) {
    const std::string fixture = Fixture();
    // Without this check a missing fixture would show up only later, as a load that fails for no
    // visible reason.
    ASSERT_FALSE(fixture.empty());
    Write(folder.Path() + "/filter.xml", fixture);
    Write(folder.Path() + "/plain.xml", "<?xml version=\"1.0\"?><settings><other/></settings>");
    // The length has to be given: the text has zero bytes inside, and a string made from the bare
    // pointer would end at the first of them, after 8 of the 16 bytes.
    Write(folder.Path() + "/broken.xml", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    // This file lies next to the test's folder and has the same good content as filter.xml, so a
    // refusal of it can only come from its path.
    Write(folder.Path() + "-outside.xml", fixture);
    const std::u16string outside =
        u"../" + Widen(fs::path(folder.Path() + "-outside.xml").filename().string());
    // The list after the script names the variables it assigns without declaring them. All the
    // failing loads on f come after the good one, while g gets nothing but the path that climbs
    // out.
    ASSERT_EQ(Run(u"InputFilter f\n"
                  u"InputFilter g\n"
                  u"loaded = f.LoadInputFilter(\"filter.xml\")\n"
                  u"plain = f.LoadInputFilter(\"plain.xml\")\n"
                  u"broken = f.LoadInputFilter(\"broken.xml\")\n"
                  u"missing = f.LoadInputFilter(\"absent.xml\")\n"
                  u"climbing = g.LoadInputFilter(\"" + outside + u"\")\n",
                  {u"loaded", u"plain", u"broken", u"missing", u"climbing"}),
              "");
    // It is outside the test's folder, so it has to be removed by name.
    fs::remove(folder.Path() + "-outside.xml");
    EXPECT_EQ(Integer(u"loaded"), 0);
    // Well-formed XML without filter settings counts as a failure too, with the same answer as a
    // file that is no XML or is not there.
    EXPECT_EQ(Integer(u"plain"), 1);
    EXPECT_EQ(Integer(u"broken"), 1);
    EXPECT_EQ(Integer(u"missing"), 1);
    EXPECT_EQ(Integer(u"climbing"), 1) << "a file beside the base folder is refused";
    EXPECT_EQ(Entries(*Filter(u"f")), kFixtureEntries) << "failed loads keep the set";
    EXPECT_EQ(Filter(u"f")->GetFlags(), 0x307u);
    EXPECT_EQ(Entries(*Filter(u"g")), "");
    // Duplicate hands over a new object, which the unique_ptr deletes.
    std::unique_ptr<ZUNObject> copy(Filter(u"f")->Duplicate());
    EXPECT_EQ(Entries(*DynamicCastToInputFilter(copy.get())), kFixtureEntries)
        << "a copy has the settings";
}

// The assignments form a chain: a (type 0, key 65) leads to b (type 1, key 4), and the loaded
// settings lead b on to a command.
TEST_F(InputFilterTest, MappingsAreAddedReadAndRemoved) {
    Write(folder.Path() + "/filter.xml", Fixture());
    // `none` has b's type and key but device number 2, so it must not match the entry for b.
    ASSERT_EQ(Run(u"InputFilter f\n"
                  u"loaded = f.LoadInputFilter(\"filter.xml\")\n"
                  u"InputEvent a\n"
                  u"InputEvent b\n"
                  u"InputEvent none\n"
                  u"a.idType = 0\n"
                  u"a.iKeyNum = 65\n"
                  u"b.idType = 1\n"
                  u"b.iKeyNum = 4\n"
                  u"none.idType = 1\n"
                  u"none.iDevNum = 2\n"
                  u"none.iKeyNum = 4\n"
                  u"added = f.AddFilter(a, b)\n"
                  u"Reference got\n"
                  u"got := f.GetFilter(a)\n"
                  u"gotType = got.idType\n"
                  u"Reference chained\n"
                  u"chained := f.GetFilter(b)\n"
                  u"chainedType = chained.idType\n"
                  u"Reference same\n"
                  u"same := f.GetFilter(none)\n"
                  u"sameType = same.idType\n"
                  u"sameDevice = same.iDevNum\n"
                  u"sameKey = same.iKeyNum\n"
                  u"removed = f.RemoveFilter(a)\n"
                  u"Reference after\n"
                  u"after := f.GetFilter(a)\n"
                  u"afterType = after.idType\n"
                  u"afterKey = after.iKeyNum\n"
                  u"noEvent = f.GetInputEvent(none, 0)\n"
                  u"stillKey = none.iKeyNum\n"
                  u"flushed = f.FlushInputQueue(3)\n"
                  u"deleted = f.DeleteInputFilter()\n",
                  {u"loaded", u"added", u"gotType", u"chainedType", u"sameType", u"sameDevice", u"sameKey", u"removed", u"afterType", u"afterKey", u"noEvent",
                   u"stillKey", u"flushed", u"deleted"}),
              "");
    EXPECT_EQ(Integer(u"added"), 0);
    EXPECT_EQ(Integer(u"loaded"), 0);
    // The lookup answers b (type 1). Had it gone on through b's own entry, the type would be 3.
    EXPECT_EQ(Integer(u"gotType"), 1) << "one step of the chain";
    EXPECT_EQ(Integer(u"chainedType"), 3);
    EXPECT_EQ(Command(u"chained"), "menu\\file/ID_OPEN");
    EXPECT_EQ(Integer(u"sameType"), 1) << "an event without an entry comes back as it is";
    EXPECT_EQ(Integer(u"sameDevice"), 2);
    EXPECT_EQ(Integer(u"sameKey"), 4);
    EXPECT_EQ(Command(u"same"), "");
    EXPECT_EQ(Integer(u"removed"), 0);
    // With its entry gone, a is answered by itself again: type 0, key 65.
    EXPECT_EQ(Integer(u"afterType"), 0);
    EXPECT_EQ(Integer(u"afterKey"), 65);
    // No window was opened and nothing was queued, so the call answers 1 and does not write to the
    // structure it was given.
    EXPECT_EQ(Integer(u"noEvent"), 1);
    EXPECT_EQ(Integer(u"stillKey"), 4) << "no event leaves the structure";
    EXPECT_EQ(Integer(u"flushed"), 0);
    EXPECT_EQ(Integer(u"deleted"), 0);
    // FlushInputQueue(3) also sets the queue's limit, and DeleteInputFilter, which ran after it,
    // leaves that limit alone.
    EXPECT_EQ(Filter(u"f")->GetQueueLimit(), 3u);
    // Six entries were loaded, one was added and one removed, so this shows that DeleteInputFilter
    // dropped the remaining six.
    EXPECT_EQ(Filter(u"f")->GetFilterCount(), 0u);
    EXPECT_EQ(Filter(u"f")->GetFlags(), 0x307u) << "deleting keeps the flags";
}

TEST_F(InputFilterTest, WrongArgumentsAndNoWindowAreReported) {
    const struct {
        const char16_t* call;
        const char* message;
    } cases[] = {
        {u"f.OpenFilter(1)", "Window オブジェクトが見つかりません。"},
        {u"f.GetInputEvent(n, 0)", "引数に構造体への参照が指定されていません。"},
        {u"f.GetStickPosition(n)", "引数に構造体への参照が指定されていません。"},
        {u"f.AddFilter(n, n)", "引数に構造体への参照が指定されていません。"},
        {u"f.GetFilter(n)", "引数に構造体への参照が指定されていません。"},
    };
    // Each call gets a script of its own, because the first error ends a run. The expected text is
    // searched for within the answer, so anything the runtime puts around it does no harm.
    for (const auto& c : cases) {
        const std::string message =
            Run(u"InputFilter f\nInteger n\nr = " + std::u16string(c.call) + u"\n", {u"r"});
        EXPECT_NE(message.find(c.message), std::string::npos)
            << compilertest::Narrow(EWideString(c.call)) << ": " << message;
    }
}

// The record: reference, mode, settings text, queue limit.
TEST_F(InputFilterTest, TheSavedRecordRoundTripsAndABadLengthFails) {
    // Save and Load are both handed a context, so a script is run first although it is empty.
    ASSERT_EQ(Run(u"", {}), "");
    ZUNInputFilter filter;
    EInputEvent a, b;
    a.KeyNumber = 'A';
    b.Device = EInputEvent::kCommand;
    b.Command = u"jump";
    ASSERT_EQ(filter.AddFilter(a, b), 0);
    filter.SetFlags(EInputFilter::kTransparent);
    // The call is made for its side effect: the queue limit becomes 5, a value to look for in the
    // loaded copy.
    filter.FlushInputQueue(5);
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    ASSERT_EQ(filter.Save(&file, context.get()), nullptr);
    const unsigned length = file.GetLength();
    ASSERT_GT(length, 16u);

    // Save leaves the position behind the record, so Load would find nothing to read without going
    // back.
    file.Seek(0, QOR_SEEK_BEGIN);
    ZUNInputFilter copy;
    ASSERT_EQ(copy.Load(&file, context.get()), nullptr);
    EXPECT_EQ(Entries(copy), "65>3/0 ");
    EInputEvent mapped;
    // The entry list does not show the command's text, so it is checked through a lookup.
    ASSERT_TRUE(copy.GetFilter(a, &mapped));
    EXPECT_EQ(std::u16string(mapped.Command.GetBuffer()), u"jump");
    EXPECT_EQ(copy.GetFlags(), EInputFilter::kTransparent);
    EXPECT_EQ(copy.GetQueueLimit(), 5u);
    EXPECT_EQ(copy.GetOpenMode(), ZUN_FILTER_CLOSED);

    // The text's length word follows the reference's record and the mode.
    std::string bytes(static_cast<const char*>(file.GetBuffer()), length);
    // The settings text begins with its XML declaration, and the four bytes directly before that
    // are its length.
    const std::size_t at = bytes.find("<?xml");
    ASSERT_NE(at, std::string::npos);
    // The record's own length is too large because the text starts well inside the record. The
    // other two values are huge as unsigned numbers and negative as signed ones, so the check has
    // to hold either way.
    for (const std::uint32_t bad : {std::uint32_t(length), 0xFFFFFFFFu, 0x80000000u}) {
        std::string broken = bytes;
        // Only the length word changes; all the other bytes stay good, so nothing else can cause
        // the failure.
        std::memcpy(broken.data() + at - 4, &bad, 4);
        EMemoryFile in;
        ASSERT_EQ(in.Create(0), QOR_SUCCESS);
        in.Write(broken.data(), unsigned(broken.size()));
        in.Seek(0, QOR_SEEK_BEGIN);
        ZUNInputFilter target;
        EXPECT_NE(target.Load(&in, context.get()), nullptr) << bad;
    }
    EMemoryFile cut;
    ASSERT_EQ(cut.Create(0), QOR_SUCCESS);
    // The queue limit is the last field. Leaving off two bytes keeps everything before it whole,
    // so Load has to notice the short read at the very end.
    cut.Write(bytes.data(), length - 2);
    cut.Seek(0, QOR_SEEK_BEGIN);
    ZUNInputFilter target;
    EXPECT_NE(target.Load(&cut, context.get()), nullptr) << "the queue limit cut short";
}

} // namespace
