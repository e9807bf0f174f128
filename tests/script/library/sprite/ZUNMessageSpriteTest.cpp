// MessageSprite natively and from scripts: the markup read into glyph sprites (compared with
// the font image laying the plain text out), paced start times, sizes, alignment, ruby,
// inline images, clipping and scrolling, the members, and the saved record.
#include "../LibraryTestSupport.h"
#include "../resource/ResourceTestSupport.h"
#include "image/DAVImageFormat.h"
#include "runtime/EMemoryFile.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/sprite/ZUNMessageSprite.h"
#include "script/library/sprite/ZUNResourceManager.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/values/ZUNInteger.h"
#include "sprite/EFormResourceManager.h"
#include "sprite/SkinTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace resourcetest {
namespace {

using Sprite = ZUNMessageSprite::EMsgImageSprite;

// The default message image. Tests that need a shorter one pass their own height to Message().
constexpr std::int32_t kWidth = 200, kHeight = 100;
// Milliseconds: character n starts at n * 10 and takes 100 to appear, so the second of two
// characters settles at 10 + 100 = 110.
constexpr std::int32_t kInterval = 10, kDuration = 100;
// The icon is taller than the style's 20-pixel line on purpose: standing on the line's bottom, it
// has to rise above the line's top.
constexpr std::int32_t kIconWidth = 12, kIconHeight = 30;
constexpr std::uint32_t kIconColour = 0xFF3060C0;

// The skin's styles: a plain 16-pixel face, and the same in a face with its own bold file.
const std::string kStyles =
    "<declare_style>"
    "<style id='msg'><font face='IPAGothic' size='16'/><arrange line_height='20'/>"
    "<text color='0FFFFFFH'/></style>"
    "<style id='gothic'><font face='ＭＳ ゴシック' size='16'/></style>"
    "<style id='dejavu'><font face='DejaVu Sans' size='16'/></style>"
    "</declare_style>";

// A glyph's top left corner and size in pixels. The defaulted comparison lets whole layouts be
// compared as vectors, order included.
struct Box {
    std::int32_t left, top, width, height;
    bool operator==(const Box&) const = default;
};

// Lets a failed comparison print the boxes readably instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const Box& box) {
    return out << "{" << box.left << ", " << box.top << ", " << box.width << "x" << box.height
               << "}";
}

// Where the message's sprites rest, and when they start.
std::vector<Box> Shown(const ZUNMessageSprite& message) {
    // Reads the resting target and not the drawn position, so a layout can be compared while the
    // characters are still appearing.
    std::vector<Box> boxes;
    for (unsigned i = 0; i < message.GetCharacterCount(); ++i) {
        Sprite* sprite = message.GetOutputSprite(i);
        const DAVImageInfo* image = sprite->GetImageInfo();
        // The target is the sprite's centre, so half the size comes off: a 16-pixel wide image
        // with target x 8 has its left edge at 0. Scroll comes off the vertical place only, which
        // gives coordinates in the visible image.
        boxes.push_back(Box{sprite->target.x - image->Width / 2,
                            sprite->target.y - image->Height / 2 - message.GetScroll(),
                            image->Width, image->Height});
    }
    return boxes;
}

std::vector<std::int32_t> StartTimes(const ZUNMessageSprite& message) {
    // One time for each sprite and not for each character: a ruby group gives a single entry.
    std::vector<std::int32_t> times;
    for (unsigned i = 0; i < message.GetCharacterCount(); ++i)
        times.push_back(message.GetOutputSprite(i)->startTime);
    return times;
}

// The plain text laid out by the font image in the message's font, area and line height.
std::vector<Box> Reference(const ZUNMessageSprite& message, const std::u16string& text) {
    // The style is taken as the markup left it, so call this after ParseMessageText. A size
    // changed by the markup then changes the expected boxes too, which is why the size test also
    // checks the font height itself.
    const ETextStyle& style = message.GetTextStyle();
    EFontObject font(style.Font);
    ERealFontImage image;
    image.Font = font.CreateFont();
    image.Area = message.GetArea();
    image.LineHeight = style.LineHeight;
    // Laying out begins at the area's corner and knows nothing of scrolling, so the result matches
    // Shown() only for a message that has not scrolled.
    image.Pen = POINT{image.Area.left, image.Area.top};
    image.OutputText(text.c_str());
    std::vector<Box> boxes;
    for (unsigned i = 0; i < image.GetGlyphCount(); ++i) {
        EImageSprite* glyph = image.GetGlyph(i);
        // This position is already the top left corner; unlike in Shown(), no half size is taken
        // off.
        const POINT at = glyph->GetPosition();
        boxes.push_back(
            Box{at.x, at.y, glyph->GetImageInfo()->Width, glyph->GetImageInfo()->Height});
    }
    return boxes;
}

// The colour of the most covered pixel of a sprite's image, at full coverage.
std::uint32_t StrongestPixel(Sprite* sprite) {
    // Glyph edges are blended, so one arbitrary pixel would not tell the text colour. The pixel
    // with the highest alpha is the best sample of it.
    const DAVImageInfo* image = sprite->GetImageInfo();
    std::uint32_t best = 0;
    for (std::int32_t y = 0; y < image->Height; ++y) {
        // The pitch is added before the cast to 32-bit pixels, so rows with padding at their end
        // are still found correctly.
        const auto* row = reinterpret_cast<const std::uint32_t*>(image->Pixels + y * image->Pitch);
        for (std::int32_t x = 0; x < image->Width; ++x)
            if (row[x] >> 24 > best >> 24)
                best = row[x];
    }
    // A wholly transparent image gives 0, which also keeps the division below from dividing by
    // zero.
    const std::uint32_t alpha = best >> 24;
    if (alpha == 0)
        return 0;
    // Premultiplied: each colour over the alpha.
    std::uint32_t colour = 0xFF000000;
    // With alpha 128 a stored 64 becomes 64 * 255 / 128 = 127. Rounding can leave a channel just
    // above its alpha: 129 would give 256, and without the limit that would spill into the next
    // channel.
    for (int shift = 0; shift < 24; shift += 8)
        colour |= std::min<std::uint32_t>(255, ((best >> shift) & 0xFF) * 255 / alpha) << shift;
    return colour;
}

// Colours equal but for the painter's rounding.
bool Near(std::uint32_t a, std::uint32_t b) {
    // Compares the four bytes one by one, alpha included, allowing 3 in each: 0xFD against 0xFF
    // passes, 0xFB does not. The casts to int keep the difference from wrapping below zero.
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 3)
            return false;
    return true;
}

// Offers the same skin in two ways: loaded into the manager for messages made natively, and
// written as skin.zah for scripts that load it by name.
class MessageSpriteTest : public ResourceTest {
protected:
    void SetUp() override {
        DAVImage icon;
        // A fatal failure here keeps the test body from running on a half-made skin.
        ASSERT_NE(icon.CreateImage(ImageFlagAlpha | ImageKindRGB, kIconWidth, kIconHeight, 32, 0),
                  nullptr);
        FillImageBuffer(icon.GetImageInfo(), kIconColour);
        // The archive holds the declarations and the icon's file; markup names the image by its
        // id, ICON, not by the file name.
        skin = skintest::MakeArchive(
            {{"system.inf",
              skintest::Skin("<resource><image id='ICON' src='icon.hko'/></resource>" + kStyles)},
             {"icon.hko", skintest::SavedImage(icon)}});
        Write("skin.zah", skin);
        ASSERT_EQ(skintest::LoadSkin(manager, skin), QOR_SUCCESS);
    }

    // A message of the fixture style, clip as asked, paced 10 ms a character.
    std::unique_ptr<ZUNMessageSprite> Message(bool clip = false, const RECT* area = nullptr,
                                              std::int32_t height = kHeight) {
        // A helper that returns a value cannot use the ASSERT macros, so a failed step is recorded
        // and the message is returned all the same. The style comes from the fixture's manager,
        // which outlives the messages local to a test.
        auto message = std::make_unique<ZUNMessageSprite>();
        EXPECT_EQ(message->CreateMessageArea(kWidth, height, area, clip), 0);
        EXPECT_EQ(message->AttachStyle(&manager, u"msg"), 0);
        message->SetSpeed(kInterval, kDuration, 256);
        return message;
    }

    // The object belongs to the script context. After a reset or a load the old pointer must not
    // be used; look the global up again.
    ZUNMessageSprite* MessageGlobal(const std::u16string& name) {
        return DynamicCastToMessageSprite(ZUNReference::Follow(Global(name)));
    }

    // Declared before the manager, so it is destroyed after it.
    std::string skin;
    EFormResourceManager manager;
};

TEST_F(MessageSpriteTest, MarkupLaysOutAsItsPlainText) {
    struct Case {
        std::u16string markup;
        std::u16string plain;
    };
    // The literals carry C++ escaping as well: the first markup is really four characters, a, two
    // backslashes and b.
    const Case cases[] = {
        {u"a\\\\b", u"a\\b"},          // two backslashes: one shown
        {u"a\\qb", u"ab"},             // an unknown escape drops both
        {u"\\cat", u"cat"},            // \c in no form drops the backslash only
        {u"ab\\", u"ab"},              // a final backslash goes
        {u"a\\nxb", u"axb"},           // \n before a letter: the letter is text
        {u"a\\n:b", u"a\nb"},          // \n: breaks the line
        {u"\\rx", u"rx"},              // \r in no form
        {u"a\\bb\\nbc", u"abc"},       // bold on and off: same places only in plain weight
        {u"x\\v;5;20:y\\v:z", u"xyz"}, // pace changes place nothing
        {u"\\h;+0:ab\\h:c", u"abc"},
        {u"\\n;ab;cd:", u"abcd"}, // a word group that fits
    };
    for (const Case& c : cases) {
        // Dropping the high bytes is harmless here because these markups are plain ASCII.
        SCOPED_TRACE(std::string(c.markup.begin(), c.markup.end()));
        std::unique_ptr<ZUNMessageSprite> message = Message();
        // The result counts markup units read, not glyphs: the unknown escape case reads 4 units
        // and shows 2 characters.
        EXPECT_EQ(message->ParseMessageText(c.markup), int(c.markup.size()));
        const std::vector<Box> expected = Reference(*message, c.plain);
        // Without this, two empty layouts would compare equal and the case would prove nothing.
        ASSERT_FALSE(expected.empty());
        if (c.markup == u"a\\bb\\nbc") {
            // The bold glyph may differ in width; the count and the line hold.
            ASSERT_EQ(Shown(*message).size(), expected.size());
            // Index 2 is the c, which comes after the bold has ended. Its top shows that the \n
            // before a letter broke no line.
            EXPECT_EQ(Shown(*message)[2].top, expected[2].top);
            continue;
        }
        EXPECT_EQ(Shown(*message), expected);
        // A line break takes no time of its own: in the case with \n: the a starts at 0 and the b
        // at 10.
        std::vector<std::int32_t> paced;
        for (std::size_t i = 0; i < expected.size(); ++i)
            paced.push_back(std::int32_t(i) * kInterval);
        // An interval is spent after its character: x starts at 0 and spends the default 10, y
        // starts at 10 and spends the new 5, and z starts at 15.
        if (c.markup.starts_with(u"x\\v"))
            paced = {0, 10, 15};
        EXPECT_EQ(StartTimes(*message), paced);
    }
}

TEST_F(MessageSpriteTest, SizesAreRelativeToTheCurrentSizeAndRestoreFromTheStyle) {
    // From the style's 16: +4 gives 20 and -4 gives 12. The empty form returns from 30 to 16, and
    // two steps of +4 add up to 24.
    const std::pair<std::u16string, LONG> cases[] = {
        {u"\\s;+4:a", 20}, {u"\\s;-4:a", 12}, {u"\\s;30:\\s:a", 16}, {u"\\s;+4:\\s;+4:a", 24}};
    for (const auto& [markup, height] : cases) {
        SCOPED_TRACE(std::string(markup.begin(), markup.end()));
        std::unique_ptr<ZUNMessageSprite> message = Message();
        message->ParseMessageText(markup);
        EXPECT_EQ(message->GetTextStyle().Font.lfHeight, height);
        EXPECT_EQ(Shown(*message), Reference(*message, u"a"));
    }
}

TEST_F(MessageSpriteTest, AZeroIntervalStartsEveryFollowingCharacterAtOnce) {
    std::unique_ptr<ZUNMessageSprite> message = Message();
    message->ParseMessageText(u"ab\\v;0:cde");
    // The c still waits out the interval of the b before it, so it starts at 20; the zero interval
    // then keeps d and e at 20 as well.
    EXPECT_EQ(StartTimes(*message), (std::vector<std::int32_t>{0, 10, 20, 20, 20}));
}

TEST_F(MessageSpriteTest, CentringActsOnTheNextPieceUnlessAStyleChangeComesBetween) {
    std::unique_ptr<ZUNMessageSprite> centred = Message();
    centred->ParseMessageText(u"\\center:ab\\n:cd");
    std::unique_ptr<ZUNMessageSprite> lost = Message();
    lost->ParseMessageText(u"\\center:\\bab");
    const std::vector<Box> shown = Shown(*centred);
    ASSERT_EQ(shown.size(), 4u);
    // From the left edge of the a to the right edge of the b, the spacing between them included.
    const std::int32_t width = shown[1].left + shown[1].width - shown[0].left;
    EXPECT_NEAR(shown[0].left, (kWidth - width) / 2, 3) << "the first piece is centred";
    // Only the left edge is compared, since the reference puts cd on the first line and the
    // message has it on the second.
    EXPECT_EQ(shown[2].left, Reference(*centred, u"cd")[0].left) << "then back to the left";
    ASSERT_FALSE(Shown(*lost).empty());
    // Centred in 200 pixels, two characters of up to 16 pixels each would begin at about 84 or
    // beyond, so a left edge under 4 cannot be a centred one.
    EXPECT_LT(Shown(*lost)[0].left, 4) << "\\b read the style's own alignment again";
}

TEST_F(MessageSpriteTest, ColoursComeFromMarkupAndBackFromTheStyle) {
    std::unique_ptr<ZUNMessageSprite> message = Message();
    message->ParseMessageText(u"a\\c;FF0000:b\\c:c");
    ASSERT_EQ(message->GetCharacterCount(), 3u);
    EXPECT_PRED2(Near, StrongestPixel(message->GetOutputSprite(0)), 0xFFFFFFFFu);
    // The markup's six digits read as red, green, blue; the sprite's pixel has full alpha above
    // them.
    EXPECT_PRED2(Near, StrongestPixel(message->GetOutputSprite(1)), 0xFFFF0000u);
    EXPECT_PRED2(Near, StrongestPixel(message->GetOutputSprite(2)), 0xFFFFFFFFu);
}

TEST_F(MessageSpriteTest, RubyIsOneSpriteOverItsBaseAndAnInlineImageSitsOnTheLine) {
    std::unique_ptr<ZUNMessageSprite> message = Message();
    const std::u16string text = u"\\r;漢字;かんじ:x\\x;ICON:y";
    EXPECT_EQ(message->ParseMessageText(text), int(text.size()));
    ASSERT_EQ(message->GetCharacterCount(), 4u) << "ruby group, x, the image, y";
    const std::vector<Box> shown = Shown(*message);
    const std::vector<Box> base = Reference(*message, u"漢字");
    ASSERT_EQ(base.size(), 2u);
    EXPECT_LT(shown[0].top, base[0].top) << "the ruby stands above the base text";
    // The top is higher but the bottom agrees with the plain base text: the sprite grows upwards
    // and the base stays on its line.
    EXPECT_NEAR(shown[0].top + shown[0].height, base[0].top + base[0].height, 2);
    EXPECT_EQ(shown[0].left, 0);
    // Two base characters take 2 * 10, then x takes 10 and the image takes 10 like a character,
    // which puts y at 40.
    EXPECT_EQ(StartTimes(*message), (std::vector<std::int32_t>{0, 20, 30, 40}))
        << "the group takes the time of its two base characters";
    EXPECT_EQ(shown[2].width, kIconWidth);
    EXPECT_EQ(shown[2].height, kIconHeight);
    EXPECT_EQ(shown[2].top + kIconHeight, 20) << "the image stands on the line's bottom";
    EXPECT_PRED2(Near, StrongestPixel(message->GetOutputSprite(2)), kIconColour);
}

TEST_F(MessageSpriteTest, WithClipTheTextStopsAtTheAreaAndNeverScrolls) {
    // Kana, which no line break hyphenates: a character a glyph.
    const std::u16string text(60, u'あ');
    // Right and bottom are inclusive, so this area is 200 pixels wide and 40 high, room for two
    // lines of 20.
    const RECT area{0, 0, kWidth - 1, 39};
    std::unique_ptr<ZUNMessageSprite> clipped = Message(true, &area);
    const int consumed = clipped->ParseMessageText(text);
    ASSERT_GT(consumed, 0);
    EXPECT_LT(consumed, int(text.size()));
    // Each kana is one code unit and one glyph, so the units read and the sprites made must agree.
    EXPECT_EQ(int(clipped->GetCharacterCount()), consumed);
    for (const Box& box : Shown(*clipped))
        EXPECT_LE(box.top, 39);
    clipped->FinishOutput();
    EXPECT_EQ(clipped->GetScroll(), 0);

    // The rest after a clear starts at the area's start.
    clipped->ClearOutput();
    // The count returned by the first call is the index of the first character not shown, so a
    // caller can page through a text with it.
    clipped->ParseMessageText(text.substr(std::size_t(consumed)));
    ASSERT_GT(clipped->GetCharacterCount(), 0u);
    EXPECT_EQ(Shown(*clipped)[0], Reference(*clipped, u"あ")[0]);

    // Without clip everything is laid out and the text scrolls until its last line fits.
    std::unique_ptr<ZUNMessageSprite> open = Message(false, &area, 40);
    // Sixty kana of 16 pixels need 960 pixels, at least five lines of 200. That is far more than
    // 40 rows hold, so finishing has to scroll.
    EXPECT_EQ(open->ParseMessageText(text), int(text.size()));
    open->FinishOutput();
    EXPECT_GT(open->GetScroll(), 0);
    std::int32_t bottom = 0;
    // Shown() has already taken the scroll off, so lines that went out at the top have negative
    // places and do not affect the maximum.
    for (const Box& box : Shown(*open))
        bottom = std::max(bottom, box.top + box.height - 1);
    EXPECT_EQ(bottom, 39) << "the last line ends on the image's bottom row";
}

TEST_F(MessageSpriteTest, AWordGroupThatDoesNotFitReportsItsBackslash) {
    // Rows 0 to 19 hold a single line, so a group that needs a second one has nowhere to go.
    const RECT area{0, 0, kWidth - 1, 19};
    std::unique_ptr<ZUNMessageSprite> message = Message(true, &area);
    const std::u16string words =
        u"\\n;" + std::u16string(20, u'w') + u";" + std::u16string(20, u'w') + u":";
    const std::u16string text = u"ab" + words;
    // The backslash of the group is at index 2, after a and b. Stopping there and not inside the
    // group lets the caller repeat the whole group after a clear.
    EXPECT_EQ(message->ParseMessageText(text), 2);
    EXPECT_EQ(message->GetCharacterCount(), 2u) << "the group's sprites are dropped";
}

TEST_F(MessageSpriteTest, PacedAppearanceFadesAndSettles) {
    std::unique_ptr<ZUNMessageSprite> message = Message();
    message->SetEffect(0, 20, 1, 1, 0);
    message->ParseMessageText(u"ab");
    EXPECT_TRUE(message->IsOutputPending());
    message->AdvanceTime(50);
    // At 50 of its 100 milliseconds the first character is halfway, with 128 left of a
    // transparency that ends at 0.
    ESpriteParam first;
    message->GetOutputSprite(0)->GetParameter(&first);
    EXPECT_EQ(first.nTransparency, 128u);
    // A quarter of the offset is left halfway: (1 - 1/2) squared.
    EXPECT_EQ(first.ptDstPos.y, message->GetOutputSprite(0)->target.y + 5);
    // Steps add up: at 105 the first character has settled, but the second, which started at 10,
    // needs until 110.
    message->AdvanceTime(55);
    EXPECT_TRUE(message->IsOutputPending());
    // This brings the time to exactly 110, so the end of the duration itself already counts as
    // finished.
    message->AdvanceTime(5);
    EXPECT_FALSE(message->IsOutputPending());
    message->GetOutputSprite(1)->GetParameter(&first);
    EXPECT_EQ(first.nTransparency, 0u);
}

TEST_F(MessageSpriteTest, ASavedContextReloadsTheTextAtRest) {
    // The backslashes are escaped twice, for C++ and for the script's string, so the message
    // receives single ones, as the accumulated text at the end shows.
    ASSERT_EQ(Run(u"ResourceManager rm\n"
                  u"rm.LoadResource(\"skin.zah\")\n"
                  u"MessageSprite m\n"
                  u"m.CreateMessage(200, 100)\n"
                  u"m.AttachMessageStyle(rm, \"msg\")\n"
                  u"m.SetDefaultMsgSpeed(10, 100)\n"
                  u"m.OutputMessage(\"ab\\\\c;FF0000:cd\\\\n:e\")\n"),
              "");
    ZUNMessageSprite* message = MessageGlobal(u"m");
    ASSERT_NE(message, nullptr);
    // Brings the message to rest before its layout is noted, the state in which the loaded copy is
    // expected.
    message->FinishOutput();
    const std::vector<Box> before = Shown(*message);
    ASSERT_EQ(before.size(), 5u);
    EMemoryFile saved;
    ASSERT_EQ(saved.Create(0), QOR_SUCCESS);
    const char* error = context->SaveContext(&saved);
    ASSERT_EQ(error, nullptr) << error;
    context->Reset(true);
    // Saving left the position at the end of the record; loading has to start from its beginning.
    saved.Seek(0, QOR_SEEK_BEGIN);
    error = context->LoadContext(&saved);
    ASSERT_EQ(error, nullptr) << error;

    ZUNMessageSprite* again = MessageGlobal(u"m");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Shown(*again), before);
    EXPECT_FALSE(again->IsOutputPending()) << "at rest at once";
    // Sprite 2 is the c, the first character after the colour change, so the markup was applied
    // again and not merely shown as plain text.
    EXPECT_PRED2(Near, StrongestPixel(again->GetOutputSprite(2)), 0xFFFF0000u);
    EXPECT_EQ(again->GetAccumulatedText(), u"ab\\c;FF0000:cd\\n:e");
}

// Without a skin the record keeps its own style; a bad text length fails the read.
TEST_F(MessageSpriteTest, TheRecordAloneRestoresAndABadLengthFails) {
    // The colour 16711680 is 0xFF0000, red. No style is attached, so nothing outside the record
    // could supply it on reading.
    ASSERT_EQ(Run(u"MessageSprite m\n"
                  u"m.CreateMessage(200, 100)\n"
                  u"m.SetFontColor(16711680)\n"
                  u"m.OutputMessage(\"abc\")\n"),
              "");
    ZUNMessageSprite* message = MessageGlobal(u"m");
    ASSERT_NE(message, nullptr);
    message->FinishOutput();
    EMemoryFile saved;
    ASSERT_EQ(saved.Create(64), QOR_SUCCESS);
    ASSERT_EQ(context->WriteObject(&saved, message), nullptr);
    std::string record(static_cast<const char*>(saved.GetBuffer()), saved.GetLength());
    // Takes the bytes by value: the file works on a private copy, and a damaged record cannot
    // affect the next read. Both an error and a missing object come back as null.
    auto read = [&](std::string bytes) -> std::unique_ptr<ZUNObject> {
        EMemoryFile file;
        EXPECT_EQ(file.Attach(bytes.data(), unsigned(bytes.size())), QOR_SUCCESS);
        ZUNObject* object = nullptr;
        if (context->ReadObject(&file, &object) || !object)
            return nullptr;
        std::unique_ptr<ZUNObject> owned(object);
        // Reading is completed by this second step, which has to come before the copy is examined.
        EXPECT_EQ(owned->CommitAllReference(context.get()), nullptr);
        return owned;
    };
    std::unique_ptr<ZUNObject> copy = read(record);
    ASSERT_NE(copy, nullptr);
    ZUNMessageSprite* again = DynamicCastToMessageSprite(copy.get());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Shown(*again), Shown(*message));
    EXPECT_PRED2(Near, StrongestPixel(again->GetOutputSprite(0)), 0xFFFF0000u);

    // The text's length stands just before its three code units at the record's end.
    for (const std::uint32_t length : {0xFFFFFFFFu, 0x80000000u, 4u}) {
        // The first two lengths are negative when read as signed numbers and huge otherwise; 4 is
        // the nearest miss, one unit more than the three that are there.
        std::string bad = record;
        // Three units of 2 bytes make 6, and the length field takes the 4 bytes before them.
        // Copying by bytes avoids writing through a pointer that may be misaligned.
        std::memcpy(bad.data() + bad.size() - 6 - 4, &length, 4);
        EXPECT_EQ(read(bad), nullptr) << length;
    }
}

TEST_F(MessageSpriteTest, MembersFromAScript) {
    // One script runs all the calls and leaves the answers in globals. The order matters: each
    // ClearMessage makes the next count start from nothing, and the long kana text is the last
    // output to m, so its sprites can still be counted afterwards.
    ASSERT_EQ(Run(u"ResourceManager rm\n"
                  u"rm.LoadResource(\"skin.zah\")\n"
                  u"MessageSprite m\n"
                  u"Rect r\n"
                  u"r.left := 4\n"
                  u"r.top := 2\n"
                  u"r.right := 99\n"
                  u"r.bottom := 39\n"
                  u"created = m.CreateMessage(100, 40, r, 1)\n"
                  u"attached = m.AttachMessageStyle(rm, \"msg\")\n"
                  u"missing = m.AttachMessageStyle(rm, \"nothing\")\n"
                  u"m.AttachMessageStyle(rm, \"msg\")\n"
                  u"m.SetDefaultMsgSpeed(100, 100)\n"
                  u"m.OutputMessage(\"abc\")\n"
                  u"during = m.IsMessagePending()\n"
                  u"m.FlushMessage()\n"
                  u"flushed = m.IsMessagePending()\n"
                  u"m.OutputMessage(\"abc\")\n"
                  u"m.ClearMessage()\n"
                  u"cleared = m.IsMessagePending()\n"
                  u"ruby = m.OutputMessage(\"\\\\r;漢字;かんじ:\")\n"
                  u"groups = m.GetCharacterCount()\n"
                  u"m.ClearMessage()\n"
                  u"m.MoveCursorPos(30, 10)\n"
                  u"Reference pen\n"
                  u"pen := m.GetCursorPos()\n"
                  u"penX = pen.x\n"
                  u"m.ClearMessage()\n"
                  u"consumed = m.OutputMessage(\"" +
                      std::u16string(30, u'あ') +
                      u"\")\n"
                      u"MessageSprite bold\n"
                      u"bold.CreateMessage(100, 40)\n"
                      u"bold.AttachMessageStyle(rm, \"msg\")\n"
                      u"bold.OutputMessage(\"\\\\bx\")\n"
                      u"MessageSprite undone\n"
                      u"undone.CreateMessage(100, 40)\n"
                      u"undone.AttachMessageStyle(rm, \"msg\")\n"
                      u"undone.OutputMessage(\"\\\\bx\")\n"
                      u"restyled = undone.SetFontStyle()\n",
                  {u"created", u"attached", u"missing", u"during", u"flushed", u"cleared", u"ruby",
                   u"groups", u"penX", u"consumed", u"restyled"}),
              "");
    EXPECT_EQ(Integer(u"created"), 0);
    EXPECT_EQ(Integer(u"attached"), 0);
    // An unknown style name answers 1 and raises no script error, so the script goes on and
    // attaches the good style again.
    EXPECT_EQ(Integer(u"missing"), 1);
    // True is -1 in these scripts, not 1.
    EXPECT_EQ(Integer(u"during"), -1);
    EXPECT_EQ(Integer(u"flushed"), 0);
    EXPECT_EQ(Integer(u"cleared"), 0);
    // Backslash, r, semicolon, two base characters, semicolon, three kana and the colon: ten
    // units.
    EXPECT_EQ(Integer(u"ruby"), 10);
    EXPECT_EQ(Integer(u"groups"), 1) << "a ruby group counts once";
    EXPECT_EQ(Integer(u"penX"), 30);
    EXPECT_EQ(Integer(u"restyled"), 0);

    ZUNMessageSprite* m = MessageGlobal(u"m");
    ASSERT_NE(m, nullptr);
    const RECT area = m->GetArea();
    EXPECT_EQ(area.left, 4);
    EXPECT_EQ(area.top, 2);
    EXPECT_EQ(area.right, 99);
    EXPECT_EQ(area.bottom, 39);
    const std::int64_t consumed = Integer(u"consumed");
    EXPECT_GT(consumed, 0);
    // The area is 96 by 38 pixels, too small for thirty kana of 16 pixels, which would need 480
    // pixels of line.
    EXPECT_LT(consumed, 30) << "the area filled up";
    EXPECT_EQ(std::int64_t(m->GetCharacterCount()), consumed);

    // The \b markup sets the weight to 700; the style itself leaves it at 0, the value
    // SetFontStyle goes back to.
    EXPECT_EQ(MessageGlobal(u"bold")->GetTextStyle().Font.lfWeight, 700);
    EXPECT_EQ(MessageGlobal(u"undone")->GetTextStyle().Font.lfWeight, 0)
        << "SetFontStyle drops the markup's changes";
}

// A script's Rect always has its four members; a caller's structure may have fewer.
TEST_F(MessageSpriteTest, CreateMessageTakesTheImagesEdgesForThoseARectLacks) {
    ASSERT_EQ(Run(u"MessageSprite m\n"), "");
    ZUNMessageSprite* message = MessageGlobal(u"m");
    ASSERT_NE(message, nullptr);
    // Filled by hand with left and top only. The right and bottom edges then come from the 100 by
    // 40 image as its last column and row, 99 and 39.
    ZUNStructure rect;
    rect.typeName = u"Rect";
    rect.SetInteger(u"left", 4);
    rect.SetInteger(u"top", 2);
    ZUNInteger width(100), height(40), clip(1);
    // The object called on is the first argument, before the ones a script would write in the
    // brackets.
    EPtrArray arguments;
    for (ZUNObject* argument :
         std::initializer_list<ZUNObject*>{message, &width, &height, &rect, &clip})
        arguments.Add(argument);
    // The member is looked up by name first; the index found is what the call takes.
    int index = -1;
    ASSERT_EQ(message->QueryMemberFunction(context.get(), &index, u"CreateMessage"), nullptr);
    ASSERT_EQ(message->CallMemberFunction(context.get(), index, &arguments), nullptr);
    const RECT area = message->GetArea();
    EXPECT_EQ(area.left, 4);
    EXPECT_EQ(area.top, 2);
    EXPECT_EQ(area.right, 99);
    EXPECT_EQ(area.bottom, 39);
    ASSERT_NE(message->GetImageInfo(), nullptr);
    EXPECT_EQ(message->GetImageInfo()->Width, 100);
}

TEST_F(MessageSpriteTest, BoldIsSyntheticOnlyForAFaceWithoutABoldFile) {
    ASSERT_EQ(Run(u"ResourceManager rm\n"
                  u"rm.LoadResource(\"skin.zah\")\n"
                  u"MessageSprite gothic\n"
                  u"gothic.CreateMessage(200, 100)\n"
                  u"gothic.AttachMessageStyle(rm, \"gothic\")\n"
                  u"gothic.OutputMessage(\"\\\\bx\")\n"
                  u"MessageSprite dejavu\n"
                  u"dejavu.CreateMessage(200, 100)\n"
                  u"dejavu.AttachMessageStyle(rm, \"dejavu\")\n"
                  u"dejavu.OutputMessage(\"\\\\bx\")\n"
                  u"MessageSprite plain\n"
                  u"plain.CreateMessage(200, 100)\n"
                  u"plain.AttachMessageStyle(rm, \"gothic\")\n"
                  u"plain.OutputMessage(\"\\\\bx\\\\nby\")\n"),
              "");
    // The flag follows the current font, not the text already shown: plain drew its x in bold, but
    // the markup then returned to the plain weight.
    const std::pair<const char16_t*, bool> cases[] = {
        {u"gothic", true}, {u"dejavu", false}, {u"plain", false}};
    for (const auto& [name, synthetic] : cases) {
        SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
        ZUNMessageSprite* message = MessageGlobal(name);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->IsSyntheticBold(), synthetic);
        ASSERT_GT(message->GetCharacterCount(), 0u);
    }
    // A synthetic bold glyph is a pixel wider than the same glyph in the plain weight.
    const std::int32_t bold = MessageGlobal(u"gothic")->GetOutputSprite(0)->GetImageInfo()->Width;
    ZUNMessageSprite* plain = MessageGlobal(u"plain");
    ASSERT_EQ(plain->GetCharacterCount(), 2u);
    // The message named plain ends in the plain weight, so its reference lays out x without bold,
    // in the same face and size as the bold x of gothic.
    EXPECT_GT(bold, Reference(*plain, u"x")[0].width);
}

// Before CreateMessage there is no font yet: output stops safely and nothing is pending.
TEST_F(MessageSpriteTest, OutputBeforeTheAreaIsMadeIsSafe) {
    ZUNMessageSprite fresh;
    // Covers plain text, a font change and a ruby group, each of which would normally need the
    // font.
    const std::u16string text = u"ab\\bc\\r;x;y:";
    const int consumed = fresh.ParseMessageText(text);
    // Only the range is checked: how far the reading gets without a font is left open, but the
    // result must stay usable as an index into the text.
    EXPECT_GE(consumed, 0);
    EXPECT_LE(consumed, int(text.size()));
    fresh.AdvanceTime(1000);
    EXPECT_FALSE(fresh.IsOutputPending());
}

TEST_F(MessageSpriteTest, ABadCallLeavesTheSpriteAsItWas) {
    // Passes the message itself where the resource manager belongs. The script ends with an error,
    // yet the global and the two characters already laid out remain.
    ASSERT_EQ(Run(u"MessageSprite m\n"
                  u"m.CreateMessage(100, 40)\n"
                  u"m.OutputMessage(\"ab\")\n"
                  u"m.AttachMessageStyle(m, \"msg\")\n"),
              "引数に ResourceManager オブジェクトが指定されていません。");
    EXPECT_EQ(MessageGlobal(u"m")->GetCharacterCount(), 2u);
}

} // namespace
} // namespace resourcetest
