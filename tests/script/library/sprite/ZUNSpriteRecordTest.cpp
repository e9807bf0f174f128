// The Sprite's saved record: a context saved and loaded again gives back its sprites' state,
// tree, filter, mask, curves and callbacks; records with a guard word that is not 0 or with
// counts they cannot hold fail; the dump, assignment and the member and element lookups.
#include "../resource/ResourceTestSupport.h"
#include "runtime/EMemoryFile.h"
#include "runtime/QORResult.h"
#include "script/library/resource/ZUNToneFilter.h"
#include "script/library/sprite/ZUNSprite.h"

#include <cstring>
#include <string>

namespace resourcetest {
namespace {

// Script that sets up the state for the round trip: inner sits under holder at priority 3, and
// holder gets an ID, a position, a tone filter and a mask at degree 100. SetAlphaImage comes after
// CreateSprite and replaces the 40x30 image with one of the mask's size, so the dump below shows
// 4x3. keyHandler is declared but not attached; the test attaches it natively, and its class must
// be named SpriteKeyInterface for the key slot to take it.
const char16_t* const kProgram = uR"(Class SpriteKeyInterface
Public
Prototype Integer KeyDown(Sprite& s, Integer key)
Prototype Integer KeyUp(Sprite& s, Integer key)
EndClass
Function Integer SpriteKeyInterface::KeyDown(Sprite& s, Integer key)
 Return 1
EndFunc
Function Integer SpriteKeyInterface::KeyUp(Sprite& s, Integer key)
 Return 1
EndFunc
Sprite holder
Sprite inner
Resource maskImage
ToneFilter tone
SpriteKeyInterface keyHandler
holder.CreateSprite(0, 40, 30)
holder.SetSpriteID("root")
holder.MovePosition(7, 9)
inner.CreateSprite(0, 10, 10)
inner.MovePosition(5, 6)
inner.SetVisible(1)
holder.AddSprite(3, inner)
holder.AttachToneFilter(tone)
maskImage.LoadImage("three-frames.gif")
holder.SetAlphaImage(maskImage, 100)
)";

// The string is sized from the buffer's length before the read, so the whole dump comes back and
// can be compared as one value.
std::string Dump(ZUNObject* object, ZUNContextCore* context) {
    EStreamBuffer out;
    EXPECT_EQ(object->DumpObject(&out, 0, context), nullptr);
    std::string text(out.GetLength(), '\0');
    out.Read(text.data(), unsigned(text.size()));
    return text;
}

class SpriteRecordTest : public ResourceTest {
protected:
    void SetUp() override {
        ResourceTest::SetUp();
        // kProgram loads the image by its bare name, so the file has to be in place before the
        // script runs.
        CopyFixture("resource", "three-frames.gif");
    }
    // The sprite belongs to the context, so the pointer is good until the context is reset; look
    // the name up again after that.
    ZUNSprite* Sprite(const std::u16string& name) {
        return DynamicCastToSprite(ZUNReference::Follow(Global(name)));
    }
    // Saves one sprite without the rest of its context. The bytes are copied into a string before
    // the memory file goes out of scope, so a test can search and edit them.
    std::string Record(ZUNSprite& sprite) {
        EMemoryFile file;
        EXPECT_EQ(file.Create(0), QOR_SUCCESS);
        EXPECT_EQ(sprite.Save(&file, context.get()), nullptr);
        return std::string(static_cast<const char*>(file.GetBuffer()), file.GetLength());
    }
    // The record loaded into a new sprite: null or the load's message.
    const char* LoadInto(ZUNSprite& sprite, std::string record) {
        // The file is attached to the buffer of the by-value parameter, which lives until the load
        // has returned. References are not committed here; a test that needs them calls
        // CommitAllReference itself.
        EMemoryFile file;
        EXPECT_EQ(file.Attach(record.data(), unsigned(record.size())), QOR_SUCCESS);
        return sprite.Load(&file, context.get());
    }
};

TEST_F(SpriteRecordTest, ASavedContextGivesItsSpritesBack) {
    ASSERT_EQ(Run(kProgram), "");
    ZUNSprite* parent = Sprite(u"holder");
    ASSERT_NE(parent, nullptr);
    const std::vector<double> degrees{0, 40, 90, 256};
    // Two different lengths, so that a lost or swapped segment shows in the comparison after the
    // load.
    const std::uint32_t segments[] = {300, 700};
    ASSERT_EQ(parent->SetBlendCurve(&degrees, nullptr), 0);
    ASSERT_EQ(parent->StartActivation(segments, 2, nullptr, 1), 0);
    ASSERT_EQ(parent->SetCallback(ZUNSpriteCallback::key, ZUNReference::Follow(Global(u"keyHandler")),
                                  context.get()),
              0);
    // Keys stay on while the wheel goes off, so the two switches must come back separately.
    parent->SetWheelInput(false);
    // The dumps are taken before the reset, which does away with the objects they describe.
    const std::string parentDump = Dump(parent, context.get());
    const std::string childDump = Dump(Sprite(u"inner"), context.get());
    // The mask made the image its own size.
    ASSERT_EQ(parentDump.rfind("<画像サイズ = 4x3 32bpp>\r\n\t表示座標 = (7,9)", 0), 0u)
        << parentDump;

    EMemoryFile saved;
    ASSERT_EQ(saved.Create(0), QOR_SUCCESS);
    const char* message = context->SaveContext(&saved);
    ASSERT_EQ(message, nullptr) << message;
    // With the context emptied first, whatever is found afterwards must have come from the file.
    // The old parent pointer is dead from here on and is looked up again below.
    context->Reset(true);
    // Saving left the position behind the written data; loading reads from the current position.
    saved.Seek(0, QOR_SEEK_BEGIN);
    message = context->LoadContext(&saved);
    ASSERT_EQ(message, nullptr) << message;

    parent = Sprite(u"holder");
    ZUNSprite* child = Sprite(u"inner");
    ASSERT_NE(parent, nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(Dump(parent, context.get()), parentDump);
    EXPECT_EQ(Dump(child, context.get()), childDump);
    EXPECT_EQ(child->GetParent(), static_cast<ESpriteServer*>(parent)) << "back in the tree";
    EXPECT_EQ(child->GetPriority(), 3);
    EXPECT_EQ(std::u16string(parent->GetSpriteID().GetBuffer()), u"root");
    // The filter must be the very object the global tone refers to, not a second one with equal
    // values.
    EXPECT_EQ(parent->toneFilter, DynamicCastToToneFilter(ZUNReference::Follow(Global(u"tone"))));
    EXPECT_NE(parent->alphaImage.GetImageInfo(), nullptr) << "the mask from its Resource";
    EXPECT_EQ(parent->alphaDegree, 100);
    EXPECT_EQ(parent->keyInterfaceRef.referent, ZUNReference::Follow(Global(u"keyHandler")));
    EXPECT_TRUE(parent->blendCurveActive);
    ASSERT_EQ(parent->blendDegreeCurve.GetCount(), 4u);
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(parent->blendDegreeCurve[i], degrees[i]);
    EXPECT_EQ(parent->activationSegments, (std::vector<std::uint32_t>{300, 700}));
    EXPECT_EQ(parent->activationMode, 1);
    EXPECT_TRUE(parent->IsKeyInput());
    EXPECT_FALSE(parent->IsWheelInput());
}

// Input switches as saved: 1 input, 2 keys, 4 wheel.
TEST_F(SpriteRecordTest, InputSwitchesComeBackAsSaved) {
    ASSERT_EQ(Run(u"Sprite s\ns.SetSpriteID(\"MARK\")\n"), "");
    const std::string record = Record(*Sprite(u"s"));
    // The ID serves as a landmark: MARK as 16-bit characters. The length 8 is given because the
    // text holds zero bytes, at which a plain C string would end.
    const std::size_t id = record.find(std::string("M\0A\0R\0K\0", 8));
    ASSERT_NE(id, std::string::npos);
    // flags, input, 5 words, 60 parameter bytes, 2 words, 12 screen bytes, 2 words, length
    const std::size_t input = id - 4 - 8 - 12 - 8 - 60 - 20 - 4;
    // The input word lies 116 bytes before the ID text. 7 turns all three switches on, 1 leaves
    // keys and wheel off, and 0 turns everything off.
    for (const std::uint32_t switches : {7u, 1u, 0u}) {
        std::string edited = record;
        std::memcpy(edited.data() + input, &switches, 4);
        ZUNSprite loaded;
        ASSERT_EQ(LoadInto(loaded, edited), nullptr) << switches;
        EXPECT_EQ(loaded.ESpriteInterface::IsEnabled(), (switches & 1) != 0) << switches;
        EXPECT_EQ(loaded.IsKeyInput(), (switches & 2) != 0) << switches;
        EXPECT_EQ(loaded.IsWheelInput(), (switches & 4) != 0) << switches;
    }
}

// Guard words that are not 0, and counts the record cannot hold, fail with the standard
// failure; nothing is allocated for such a count.
TEST_F(SpriteRecordTest, CorruptRecordsFailWithoutHalfBuiltState) {
    ASSERT_EQ(Run(u"Sprite s\ns.SetSpriteID(\"MARK\")\n"), "");
    const std::string record = Record(*Sprite(u"s"));
    const std::size_t id = record.find(std::string("M\0A\0R\0K\0", 8));
    ASSERT_NE(id, std::string::npos);
    // The message is compared as text below, so the test does not depend on both calls returning
    // the same pointer.
    const std::string failure = GetErrorMessage(QOR_FAILURE);
    // The first guard stands before the four (empty) callback references and the flag word.
    ZUNReference empty;
    // The saved size of an empty reference is measured, not written down as a number, so the
    // offset below follows if that size changes.
    EMemoryFile emptyRecord;
    ASSERT_EQ(emptyRecord.Create(0), QOR_SUCCESS);
    ASSERT_EQ(empty.Save(&emptyRecord, context.get()), nullptr);
    // Counted back from the ID text: 120 bytes to the start of the flag word, four empty
    // references, then the guard's own 4 bytes.
    const std::size_t firstGuard = id - 120 - 4 * std::size_t(emptyRecord.GetLength()) - 4;
    // Starts as 1, so the check passes only if the copy really read a zero word, which confirms
    // the computed offset.
    std::uint32_t zero = 1;
    std::memcpy(&zero, record.data() + firstGuard, 4);
    ASSERT_EQ(zero, 0u);
    // The second guard follows the 8 text bytes and 36 more. The record ends with the segment
    // count and the last guard, 4 bytes each.
    const std::size_t secondGuard = id + 8 + 4 + 32, lastGuard = record.size() - 4,
                      segmentCount = record.size() - 8;
    // Each case overwrites one 32-bit word. A segment count of 1000 would need 4000 bytes where
    // only the 4 of the last guard follow; id - 4 is the length of the ID.
    const struct {
        std::size_t at;
        std::uint32_t value;
    } cases[] = {
        {firstGuard, 2},        {secondGuard, 1},         {lastGuard, 0x80000000u},
        {segmentCount, 0xFFFFFFFFu},
        {segmentCount, 1000},   {id - 4, 0x80000000u},    {id - 4, 0x10000},
    };
    for (const auto& c : cases) {
        std::string edited = record;
        std::memcpy(edited.data() + c.at, &c.value, 4);
        ZUNSprite loaded;
        const char* message = LoadInto(loaded, edited);
        ASSERT_NE(message, nullptr) << c.at << " " << c.value;
        EXPECT_EQ(std::string(message), failure) << c.at << " " << c.value;
        EXPECT_TRUE(loaded.activationSegments.empty());
    }
    // Every cut of the record fails too.
    for (std::size_t length = 0; length < record.size(); ++length) {
        // Lengths run from 0 to one byte short of the record. The full length is left out, since
        // the whole record loads.
        ZUNSprite loaded;
        EXPECT_NE(LoadInto(loaded, record.substr(0, length)), nullptr) << length;
    }
}

// A sprite under a plain engine sprite (a skinned control) is not put back there.
TEST_F(SpriteRecordTest, APlainEngineParentIsNotRestored) {
    ASSERT_EQ(Run(u"Sprite s\n"), "");
    ZUNSprite* s = Sprite(u"s");
    ESpriteInterface plain;
    plain.AddSprite(0, s);
    const std::string record = Record(*s);
    // parentRef stays empty although s is in a tree, because its parent is not a script object;
    // the record therefore has no parent to name.
    EXPECT_EQ(s->parentRef.referent, nullptr);
    // The context still owns s, so s leaves the tree before the local parent is destroyed.
    plain.DetachSprite(s);
    ZUNSprite loaded;
    ASSERT_EQ(LoadInto(loaded, record), nullptr);
    // Loading and linking are two steps, so the parent is checked only after the references are
    // committed.
    ASSERT_EQ(loaded.CommitAllReference(context.get()), nullptr);
    EXPECT_EQ(loaded.GetParent(), nullptr);
}

TEST_F(SpriteRecordTest, DumpAssignmentAndLookups) {
    ASSERT_EQ(Run(u"Sprite s\n"
                  u"Sprite t\n"
                  u"Resource r\n"
                  u"t.CreateSprite(0, 12, 8)\n"),
              "");
    ZUNSprite* s = Sprite(u"s");
    // s has no image of its own, so the 12x8 image found below must come from the assignment.
    ASSERT_EQ(s->Move(context.get(), new ZUNReference(Sprite(u"t"))), nullptr);
    ZUNSprite none;
    EXPECT_EQ(Dump(&none, context.get()),
              "<画像未設定>\r\n\t表示座標 = (0,0)\r\n\t透明度 = 0\r\n\t表示優先度 = 0");
    ASSERT_NE(s->GetImageInfo(), nullptr) << "an image like the source's";
    EXPECT_EQ(s->GetImageInfo()->Width, 12);
    std::unique_ptr<ZUNObject> copy(s->Duplicate());
    ASSERT_NE(DynamicCastToSprite(copy.get()), nullptr);
    EXPECT_EQ(DynamicCastToSprite(copy.get())->GetImageInfo()->Height, 8);
    // A Resource is refused as the source even though a Sprite is built on one; the conversion
    // works in one direction only.
    EXPECT_EQ(s->Move(context.get(), Global(u"r")),
              std::string("Sprite への代入元オブジェクトが Sprite ではありません。"));

    int index = -1;
    // Member indices below 27 are the Resource's, so Play still resolves to the member of the
    // base.
    EXPECT_EQ(s->QueryMemberFunction(context.get(), &index, u"Play"), nullptr);
    EXPECT_LT(index, 27) << "the Resource's member";
}

} // namespace
} // namespace resourcetest
