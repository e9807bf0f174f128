// The Sprite's members that reach the controls of a form page built from a fixture skin:
// texts and enabling recorded under their paths, the focus path, buttons, scroll values,
// hit tests, the capture and commands.
#include "../resource/ResourceTestSupport.h"
#include "image/DAVMediaLoader.h"
#include "runtime/EMemoryFile.h"
#include "script/library/sprite/ZUNSprite.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNString.h"
#include "sprite/SkinTestSupport.h"

#include <string>

namespace resourcetest {
namespace {

// The page main embeds inner through the object whose id is page, so the buttons of inner are
// reached from the Sprite as page\ok and page\check, while the scroll bar lies directly on main
// and is reached as bar. Style b is a plain button and style c a check button, which the button
// tests rely on. The src alpha.hko has to match the name under which SetUp stores the image in the
// archive.
const char* const kPage = R"(<resource><image id='img' src='alpha.hko'/></resource>
<declare_style>
<button id='b'><arrange/><normal image='img'/></button>
<button id='c'><arrange type='check'/><normal image='img'/></button>
<scroll_bar id='v'><up_button><arrange/><normal image='img'/></up_button>
<down_button><arrange/><normal image='img'/></down_button>
<normal column='img' bar='img'/><focus bar='img'/><tracking bar='img'/>
<disabled bar='img'/></scroll_bar>
</declare_style>
<page id='main' width='100' height='60'>
<object id='page' style='inner'/>
<scroll_bar id='bar' style='v' x='90' y='0' height='40'/>
</page>
<page id='inner' width='80' height='40'>
<button id='ok' style='b' text='OK' x='0' y='0' width='20' height='10' tab_stop='true'/>
<button id='check' style='c' text='c' x='30' y='0' width='12' height='10' tab_stop='true'/>
</page>)";

// The tests on a page share one archive, written before each test, and one script opening, kBuild,
// that turns it into the Sprite s. The tests then look at the same objects from two sides: results
// that the script left in its globals, and the C++ state of the Sprite, chiefly childAttributes.
class SpriteControlsTest : public ResourceTest {
protected:
    void SetUp() override {
        ResourceTest::SetUp();
        DAVMediaLoader still;
        // A failed load ends SetUp here, before an archive with an unusable picture is written.
        ASSERT_EQ(still.LoadFile(kmwtest::TestDataPath("media", "alpha.png").c_str(),
                                 ImageFlagAlpha | ImageKindRGB, 32, 0, 0),
                  QOR_SUCCESS);
        // The picture is saved again in the skin's own image form, under the name that kPage
        // refers to. The file name page.zah is repeated in kBuild, so the two have to change
        // together.
        Write("page.zah", skintest::MakeArchive({{"system.inf", skintest::Skin(kPage)},
                                                 {"alpha.hko", skintest::SavedImage(still)}}));
    }
    // The result is used without a null check by nearly every caller, so the name has to be that
    // of a Sprite the script declared.
    ZUNSprite* Sprite(const std::u16string& name) {
        return DynamicCastToSprite(ZUNReference::Follow(Global(name)));
    }
    std::string Text(const std::u16string& name) {
        ZUNString* string = DynamicCastToString(ZUNReference::Follow(Global(name)));
        // A value that is no String gives "(none)", so an expected "" proves that the script
        // really received an empty String.
        return string ? EString(string->text.GetBuffer()).GetBuffer() : "(none)";
    }
    // The recorded attribute's value as text, "" when it is not recorded.
    static std::string Recorded(ZUNSprite* sprite, const char16_t* path, const char16_t* key) {
        // The record has two levels: the path finds a Hash of attributes, and the key finds the
        // value in it. For example page\ok leads to a Hash in which text holds "Go".
        const int at = sprite->childAttributes.FindTag(path);
        if (at < 0)
            return "";
        ZUNHash* attributes = DynamicCastToHash(sprite->childAttributes.PairAt(unsigned(at))->value);
        // A value under the path that is no Hash is treated as having no such key. A recorded
        // empty String also gives "", which is why tests that need to prove absence ask
        // childAttributes.FindTag for -1 instead.
        const int found = attributes ? attributes->FindTag(key) : -1;
        if (found < 0)
            return "";
        ZUNObject* value = attributes->PairAt(unsigned(found))->value;
        // Integers are turned into decimal text so that one comparison serves both kinds: Enable
        // with 0 is read back as "0".
        if (ZUNInteger* integer = DynamicCastToInteger(value))
            return std::to_string(integer->value);
        ZUNString* string = DynamicCastToString(value);
        // A value of any other kind gives "?", which differs from "" and so isn't mistaken for a
        // missing record.
        return string ? EString(string->text.GetBuffer()).GetBuffer() : "?";
    }
    // Each test appends its own lines to this text, so every line must end in a newline.
    // CreateFormPage's result stays in built, where 0 means the page was made; tests assert that
    // before they touch a control.
    static constexpr const char16_t* kBuild = u"ResourceManager m\n"
                                              u"Sprite s\n"
                                              u"m.LoadResource(\"page.zah\")\n"
                                              u"built = m.CreateFormPage(s, \"main\")\n";
};

TEST_F(SpriteControlsTest, TextsAndEnablingAreSetAndRecordedUnderTheirPaths) {
    // The path is escaped twice: four backslashes here are two in the script text and one in the
    // path itself, the same path that the C++ side writes as page\\ok. The three IsEnabled calls
    // on paths come before s.Enable(0), so their results can't be affected by disabling the whole
    // Sprite.
    ASSERT_EQ(Run(std::u16string(kBuild) +
                      u"Reference caption\n"
                      u"Reference nothing\n"
                      u"Reference id\n"
                      u"s.SetSpriteText(\"page\\\\ok\", \"Go\")\n"
                      u"s.SetSpriteText(\"absent\", \"lost\")\n"
                      u"caption := s.GetSpriteText(\"page\\\\ok\")\n"
                      u"nothing := s.GetSpriteText(\"absent\")\n"
                      u"s.Enable(0, \"page\\\\ok\")\n"
                      u"okEnabled = s.IsEnabled(\"page\\\\ok\")\n"
                      u"checkEnabled = s.IsEnabled(\"page\\\\check\")\n"
                      u"absentEnabled = s.IsEnabled(\"absent\")\n"
                      u"s.Enable(0)\n"
                      u"selfEnabled = s.IsEnabled()\n"
                      u"s.SetSpriteID(\"root\")\n"
                      u"id := s.GetSpriteID()\n",
                  {u"built", u"okEnabled", u"checkEnabled", u"absentEnabled", u"selfEnabled"}),
              "");
    // Everything below depends on the page's controls, so a page that wasn't built ends the test
    // here.
    ASSERT_EQ(Integer(u"built"), 0);
    ZUNSprite* s = Sprite(u"s");
    EXPECT_EQ(Text(u"caption"), "Go");
    // Asking for the text of a path that names nothing gives an empty String, not a missing value.
    EXPECT_EQ(Text(u"nothing"), "");
    EXPECT_EQ(Text(u"id"), "root");
    EXPECT_EQ(Recorded(s, u"page\\ok", u"text"), "Go");
    EXPECT_EQ(s->childAttributes.FindTag(u"absent"), -1) << "a path naming nothing records nothing";
    // Script truth is -1 and falsehood 0. Only ok was disabled, so check still answers -1; a path
    // that names nothing answers 0 too and can't be told from a disabled control by this call
    // alone.
    EXPECT_EQ(Integer(u"okEnabled"), 0);
    EXPECT_EQ(Integer(u"checkEnabled"), -1);
    EXPECT_EQ(Integer(u"absentEnabled"), 0);
    EXPECT_EQ(Recorded(s, u"page\\ok", u"enabled"), "0");
    EXPECT_EQ(Integer(u"selfEnabled"), 0);
    // The Sprite itself would have the empty path as its tag, so that is where a wrongly made
    // record would appear.
    EXPECT_EQ(s->childAttributes.FindTag(u""), -1) << "enabling the sprite itself is not recorded";
}

TEST_F(SpriteControlsTest, FocusButtonsScrollValuesHitsCaptureAndCommands) {
    // The order matters. The focus and the check mark are set before the view style is read, since
    // that style combines both. The range of 10 is set before the position 4. answer starts as the
    // button's caption, so finding it empty at the end shows that SendCommand overwrote it. The
    // pad is 10 x 10 at 0, 45, so the point 5, 50 lies inside it and below the 40 rows of the
    // inner page.
    ASSERT_EQ(Run(std::u16string(kBuild) +
                      u"Reference focus\n"
                      u"Reference answer\n"
                      u"Reference under\n"
                      u"answer := s.GetSpriteText(\"page\\\\ok\")\n"
                      u"s.SetFocus(\"page\\\\check\")\n"
                      u"focus := s.GetFocus()\n"
                      u"s.CheckButton(\"page\\\\check\", 1)\n"
                      u"checked = s.IsButtonChecked(\"page\\\\check\")\n"
                      u"okChecked = s.IsButtonChecked(\"page\\\\ok\")\n"
                      u"checkStyle = s.GetButtonViewStyle(\"page\\\\check\")\n"
                      u"barStyle = s.GetButtonViewStyle(\"bar\")\n"
                      u"s.SetVertScrollRange(10, \"bar\")\n"
                      u"s.SetVertScrollPos(4, \"bar\")\n"
                      u"barPos = s.GetVertScrollPos(\"bar\")\n"
                      u"plainPos = s.GetVertScrollPos(\"page\\\\ok\")\n"
                      u"Sprite pad\n"
                      u"pad.CreateSprite(0, 10, 10)\n"
                      u"pad.SetSpriteID(\"pad\")\n"
                      u"pad.MovePosition(0, 45)\n"
                      u"pad.SetVisible(1)\n"
                      u"s.AddSprite(5, pad)\n"
                      u"hitPad = s.IsHitSprite(5, 50, \"pad\")\n"
                      u"hitPath = s.IsHitSprite(5, 5, \"page\\\\ok\")\n"
                      u"under := s.GetSpriteAtPoint(5, 50)\n"
                      u"s.SetCapture()\n"
                      u"s.SendCommand(\"page\\\\ok\", \"<basic_flag input='key'/>\", answer)\n",
                  {u"built", u"checked", u"okChecked", u"checkStyle", u"barStyle", u"barPos",
                   u"plainPos", u"hitPad", u"hitPath"}),
              "");
    ASSERT_EQ(Integer(u"built"), 0);
    ZUNSprite* s = Sprite(u"s");
    // The path given back is relative to s and has the same form that SetFocus takes, so it can be
    // passed back in.
    EXPECT_EQ(Text(u"focus"), "page\\check");
    EXPECT_EQ(Integer(u"checked"), -1);
    EXPECT_EQ(Integer(u"okChecked"), 0);
    EXPECT_EQ(Integer(u"checkStyle"), 3) << "checked with the focus";
    EXPECT_EQ(Integer(u"barStyle"), -1) << "a scroll bar is no button";
    EXPECT_EQ(Integer(u"barPos"), 4);
    // A position asked of a control that doesn't scroll is 0, not a script error.
    EXPECT_EQ(Integer(u"plainPos"), 0);
    // A hit answers 1 here, unlike IsButtonChecked above, which answers -1 for true.
    EXPECT_EQ(Integer(u"hitPad"), 1);
    EXPECT_EQ(Integer(u"hitPath"), 0) << "one ID among the children, not a path";
    EXPECT_EQ(Text(u"under"), "pad");
    EXPECT_EQ(s->GetCaptureSprite(), nullptr) << "an empty path captures nothing";
    EXPECT_EQ(Text(u"answer"), "") << "the control's answer, empty for a button";
    // The command is recorded as the text that was sent, even though the button gave no answer to
    // it.
    EXPECT_EQ(Recorded(s, u"page\\ok", u"command"), "<basic_flag input='key'/>");
}

// The image comes from the page's ResourceManager: an animation by name, a part of a picture,
// or nothing for a name it lacks; each is recorded.
TEST_F(SpriteControlsTest, ImagesComeFromThePagesManager) {
    // The calls sit in script functions so that the C++ side can look at the pad between them; one
    // straight script would show only the last state. The pad starts with an ID but no image, so
    // the animation found after Whole can only come from that call.
    ASSERT_EQ(Run(std::u16string(kBuild) +
                      u"Sprite pad\n"
                      u"pad.SetSpriteID(\"pad\")\n"
                      u"s.AddSprite(5, pad)\n"
                      u"Function Integer Whole()\n"
                      u" Return s.SetSpriteImage(\"img\", \"pad\")\n"
                      u"EndFunc\n"
                      u"Function Integer Part()\n"
                      u" Return s.SetSpriteImage(\"img:RECT(1,1,2,2)\", \"pad\")\n"
                      u"EndFunc\n"
                      u"Function Integer Missing()\n"
                      u" Return s.SetSpriteImage(\"absent\", \"pad\")\n"
                      u"EndFunc\n"
                      u"Function Integer Nowhere()\n"
                      u" Return s.SetSpriteImage(\"img\", \"nowhere\")\n"
                      u"EndFunc\n",
                  {u"built"}),
              "");
    ASSERT_EQ(Integer(u"built"), 0);
    ZUNSprite* s = Sprite(u"s");
    // Both pointers are kept across the four function calls, which work on these same two global
    // Sprites.
    ZUNSprite* pad = Sprite(u"pad");
    EXPECT_EQ(RunFunction(u"Whole"), "");
    // A bare name brings the whole animation, while the form with RECT used by Part brings a still
    // picture and ends the animation.
    EXPECT_NE(pad->GetAnimation(), nullptr) << "the manager's animation plays";
    ASSERT_NE(pad->GetImageInfo(), nullptr);
    EXPECT_EQ(RunFunction(u"Part"), "");
    EXPECT_EQ(pad->GetAnimation(), nullptr) << "the animation went with its image";
    ASSERT_NE(pad->GetImageInfo(), nullptr);
    // The width comes from the RECT written in the name. The record keeps the whole text with its
    // RECT, so the same part can be asked for again from it.
    EXPECT_EQ(pad->GetImageInfo()->Width, 2);
    EXPECT_EQ(Recorded(s, u"pad", u"image"), "img:RECT(1,1,2,2)");
    EXPECT_EQ(RunFunction(u"Missing"), "");
    // A name that the manager lacks takes the old image away instead of leaving it, and the name
    // is recorded all the same.
    EXPECT_EQ(pad->GetImageInfo(), nullptr);
    EXPECT_EQ(Recorded(s, u"pad", u"image"), "absent");
    EXPECT_EQ(RunFunction(u"Nowhere"), "");
    // Here the image exists but the child doesn't. The record depends on finding the child, not on
    // finding the image.
    EXPECT_EQ(s->childAttributes.FindTag(u"nowhere"), -1);
}

// A control that answers a command: the tag and value of the command's first element.
class AnsweringControl : public ESpriteInterface {
public:
    // parameter is either 0 or the address of an EWideString that the sender wants filled. The
    // control writes into that string during the call, so it must stay alive until the call
    // returns. With <ping value='7'/> as the first content of element, the string becomes
    // "ping=7".
    QORRESULT LoadCommandElement(EDescription* element, std::intptr_t parameter) override {
        // Counted before parameter is looked at, so commands sent without a place for the answer
        // count as well.
        ++commands;
        // The first content is fetched only when there is one; an empty command leaves the answer
        // untouched.
        EDescription* first = element->GetContentCount() ? element->GetContentAt(0) : nullptr;
        if (parameter && first) {
            EWideString& answer = *reinterpret_cast<EWideString*>(parameter);
            answer = first->GetTag();
            answer += u"=";
            const EWideString value = first->GetAttrString(u"value", u"");
            // An empty string may have no buffer, so null is replaced by "" before it is appended.
            answer += value.GetBuffer() ? value.GetBuffer() : u"";
        }
        // The base class still gets every command with the same arguments, so answering adds to
        // the normal handling and doesn't replace it.
        return ESpriteInterface::LoadCommandElement(element, parameter);
    }
    int commands = 0;
};

TEST_F(SpriteControlsTest, ACommandsAnswerReachesTheStringGiven) {
    // No page is built here: the control is added from C++ as a direct child. The first assignment
    // to answer gives the Reference a String for SendCommand to fill. Drop leaves the third
    // argument out.
    ASSERT_EQ(Run(u"Sprite s\n"
                  u"Reference answer\n"
                  u"answer := s.GetSpriteText()\n"
                  u"Function Integer Send()\n"
                  u" Return s.SendCommand(\"echo\", \"<ping value='7'/>\", answer)\n"
                  u"EndFunc\n"
                  u"Function Integer Drop()\n"
                  u" Return s.SendCommand(\"echo\", \"<ping value='8'/>\")\n"
                  u"EndFunc\n"),
              "");
    ZUNSprite* s = Sprite(u"s");
    // echo is read again after the script calls, so it has to live on as a child of s until the
    // end of the test.
    auto* echo = new AnsweringControl;
    // The ID is the path that the script sends to, so the command can't arrive without it.
    echo->SetSpriteID(u"echo");
    s->AddSprite(0, echo);
    EXPECT_EQ(RunFunction(u"Send"), "");
    EXPECT_EQ(Text(u"answer"), "ping=7");
    EXPECT_EQ(RunFunction(u"Drop"), "");
    EXPECT_EQ(echo->commands, 2) << "the command goes on without an answer to fill";
    // Still the answer to the first command: without a third argument nothing reaches the script's
    // variable, otherwise it would now be "ping=8".
    EXPECT_EQ(Text(u"answer"), "ping=7");
    // One key holds one command, so the second replaced the first in the record.
    EXPECT_EQ(Recorded(s, u"echo", u"command"), "<ping value='8'/>");
}

// What the members recorded is set again on the page a loaded context rebuilds.
TEST_F(SpriteControlsTest, RecordedAttributesComeBackAfterASaveAndLoad) {
    // Four kinds of record are made: a text, an enabling, a command and a font. The scroll bar's
    // range and position are set through a command here, so they can return only if the command is
    // carried out again on the new page.
    ASSERT_EQ(Run(std::u16string(kBuild) +
                      u"s.SetSpriteText(\"page\\\\ok\", \"Go\")\n"
                      u"s.Enable(0, \"page\\\\check\")\n"
                      u"s.SendCommand(\"bar\", \"<bar range='50' pos='7'/>\")\n"
                      u"s.SetSpriteFontFace(\"page\\\\ok\", \"Serif\")\n",
                  {u"built"}),
              "");
    ASSERT_EQ(Integer(u"built"), 0);
    // One function describes the page both before and after the load, so the two checks can't
    // drift apart. It takes the Sprite as an argument because the load leaves a different one to
    // look at.
    const auto state = [this](ZUNSprite* s) {
        ESpriteInterface* ok = s->FindSpriteByPath(u"page\\ok", true);
        ESpriteInterface* check = s->FindSpriteByPath(u"page\\check", true);
        ESpriteInterface* bar = s->FindSpriteByPath(u"bar", true);
        EXPECT_TRUE(ok && check && bar);
        // The assertion macros that return need a void function, and this one gives a string, so
        // the failure is noted by EXPECT_TRUE and the null controls are then avoided by hand.
        if (!ok || !check || !bar)
            return std::string("missing");
        const EWideString text = ok->GetSpriteText();
        // Builds, for example, "Go disabled 50/7 Serif": caption, enabling of check,
        // range/position, font. The first four come from the live controls and the font from the
        // record.
        return EString(text.GetBuffer() ? text.GetBuffer() : u"").GetBuffer() + std::string(" ") +
               (check->IsEnabled() ? "enabled" : "disabled") + " " +
               std::to_string(bar->GetVertScrollRange()) + "/" +
               std::to_string(bar->GetVertScrollPos()) + " " +
               Recorded(s, u"page\\ok", u"font");
    };
    // Checked before saving too, so a failure after the load is one of restoring and not of
    // setting.
    EXPECT_EQ(state(Sprite(u"s")), "Go disabled 50/7 Serif");

    ASSERT_EQ(SaveAndLoadContext(), "");
    // The Sprite is looked up again by name; pointers taken before the load belong to the earlier
    // context.
    ZUNSprite* loaded = Sprite(u"s");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(state(loaded), "Go disabled 50/7 Serif") << "the rebuilt page, as the script left it";
}

} // namespace
} // namespace resourcetest
