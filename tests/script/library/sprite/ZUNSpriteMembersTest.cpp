// The Sprite's members for its image, buffers, camera, tree, parameters and drawing, called
// from scripts: what each leaves in the engine sprite, what it answers, and the messages of
// bad arguments, which change nothing.
#include "../resource/ResourceTestSupport.h"
#include "codec/KFASoundFile.h"
#include "image/DAVImageFormat.h"
#include "script/library/sprite/ZUNSprite.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/values/ZUNInteger.h"
#include "sprite/EFontObject.h"
#include "sprite/ERealFontImage.h"

#include <string>

namespace resourcetest {
namespace {

// Calls Sprite members from short scripts and compares two things: the answers the script stored
// in its globals, read with Integer, and the state of the engine sprite behind a global, reached
// with Sprite. Run compiles and executes a whole script and returns its error message, empty on
// success; RunFunction then calls one of its functions, which lets a test inspect or change the
// tree in between. CallMember goes round the script language to hand a member arguments of the
// wrong type. Several members answer such an argument with the text held here, so the comparison
// is exact, down to the closing full stop.
const std::string kWrongType = "引数の型が不正です。";

// Adds to ResourceTest the picture that many of the scripts load, the lookup of a script's sprite,
// the direct member call and a pixel count for drawn text.
class SpriteMembersTest : public ResourceTest {
protected:
    void SetUp() override {
        ResourceTest::SetUp();
        CopyFixture("resource", "three-frames.gif");
    }
    // Resolves the name among the globals of the script run last. After another Run in the same
    // test the sprite has to be looked up again, because the name then stands for the new script's
    // variable.
    ZUNSprite* Sprite(const std::u16string& name) {
        return DynamicCastToSprite(ZUNReference::Follow(Global(name)));
    }
    // A member called as an untyped caller would, with these arguments after the sprite.
    std::string CallMember(ZUNSprite* sprite, const char16_t* name,
                           const std::vector<ZUNObject*>& values) {
        // A member expects the object it is called on as the first argument, with the script's
        // arguments after it. The array takes plain pointers, and the values stay with the caller,
        // which passes the same stack object in many calls.
        EPtrArray arguments;
        arguments.Add(static_cast<ZUNObject*>(sprite));
        for (ZUNObject* value : values)
            arguments.Add(value);
        int index = -1;
        // A result other than 0 means the name was not found. The separate text makes a misspelt
        // member name fail the comparison instead of passing for a success.
        if (sprite->QueryMemberFunction(context.get(), &index, name))
            return "no member";
        // A null message is success and becomes an empty string, the same convention as Run and
        // RunFunction.
        const char* message = sprite->CallMemberFunction(context.get(), index, &arguments);
        return message ? message : "";
    }
    // The pixels of a sprite's own image that differ from `colour`, with the leftmost column
    // among them.
    static int Inked(const DAVImageInfo* image, std::uint32_t colour, std::int32_t* leftmost) {
        // When no pixel differs, leftmost stays at the image's width, one past the last column.
        // The callers therefore assert a count above 0 before they use it.
        int count = 0;
        *leftmost = image->Width;
        for (std::int32_t y = 0; y < image->Height; ++y)
            for (std::int32_t x = 0; x < image->Width; ++x)
                if ((GetImagePixel(image, x, y) & 0xFFFFFF) != colour) {
                    // Rows are scanned one after another, so the first differing pixel found need
                    // not be the leftmost one and the minimum is taken over the whole image.
                    ++count;
                    *leftmost = std::min(*leftmost, x);
                }
        return count;
    }
};

// Three sprites cover the three sources of the answer: one playing an animation, one with an image
// it created, and one with neither, whose width must read 0.
TEST_F(SpriteMembersTest, InfoDescribesAnAttachedAnimationOrTheCreatedImage) {
    ASSERT_EQ(Run(u"Resource r\n"
                  u"r.LoadImage(\"three-frames.gif\")\n"
                  u"Sprite played\n"
                  u"Sprite made\n"
                  u"Sprite empty\n"
                  u"Reference a\n"
                  u"Reference b\n"
                  u"Reference c\n"
                  u"played.AttachImage(r)\n"
                  u"a := played.GetInfo()\n"
                  u"made.CreateSprite(0, 100, 50)\n"
                  u"b := made.GetImageInfo()\n"
                  u"c := empty.GetInfo()\n"
                  u"frames = a.nFrameCount\n"
                  u"bytes = a.nResourceBytes\n"
                  u"width = b.nImageWidth\n"
                  u"height = b.nImageHeight\n"
                  u"bits = b.nBitsPerPixel\n"
                  u"madeFrames = b.nFrameCount\n"
                  u"madeBytes = b.nResourceBytes\n"
                  u"emptyWidth = c.nImageWidth\n",
                  {u"frames", u"bytes", u"width", u"height", u"bits", u"madeFrames", u"madeBytes",
                   u"emptyWidth"}),
              "");
    auto* animation = static_cast<DAVAnimation*>(
        Resource(u"r")->resourceObject->DynamicCast("DAVAnimation"));
    ASSERT_NE(animation, nullptr);
    ASSERT_EQ(animation->GetImageCount(), 3u);
    EXPECT_EQ(Integer(u"frames"), 3);
    // The answer counts all three frames, each taken to be the size of the first. The absolute
    // value is used because ImageSize is a signed number.
    EXPECT_EQ(Integer(u"bytes"), 3 * std::abs(animation->GetImageInfo()->ImageSize));
    EXPECT_EQ(Integer(u"width"), 100);
    EXPECT_EQ(Integer(u"height"), 50);
    EXPECT_EQ(Integer(u"bits"), 32);
    EXPECT_EQ(Integer(u"madeFrames"), 0) << "left as the structure was made";
    // With no animation there is only one image to count, so its size is not multiplied by a frame
    // count.
    EXPECT_EQ(Integer(u"madeBytes"), std::abs(Sprite(u"made")->GetImageInfo()->ImageSize));
    EXPECT_EQ(Integer(u"emptyWidth"), 0);
}

// A size the engine refuses or a negative one answers 1 and leaves no image and nothing to
// re-create it from; what the sprite showed goes first in every case.
TEST_F(SpriteMembersTest, CreateSpriteMakesTheImageOrAnswersOne) {
    // The arguments are pasted into the script call as format, width and height. Format 0 gives 32
    // bits per pixel and format 2 gives 8.
    struct Case {
        const char16_t* arguments;
        std::int64_t result;
        std::int32_t bits; // 0: no image
    } cases[] = {
        {u"0, 64, 64", 0, 32},
        {u"2, 64, 64", 0, 8},
        {u"0, -5, 10", 1, 0},
        {u"0, 10, -5", 1, 0},
        // Rows of 64 KiB: 32768 of them pass the engine's 2 GiB bound.
        {u"0, 16384, 32767", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(EString(c.arguments).GetBuffer());
        // The picture is loaded first so that there is something to lose. Every case, refused or
        // not, must then find the animation and the resource kind gone.
        ASSERT_EQ(Run(u"Sprite s\n"
                      u"s.LoadImage(\"three-frames.gif\")\n"
                      u"result = s.CreateSprite(" +
                          std::u16string(c.arguments) + u")\n",
                      {u"result"}),
                  "");
        ZUNSprite* s = Sprite(u"s");
        EXPECT_EQ(Integer(u"result"), c.result);
        EXPECT_EQ(s->GetAnimation(), nullptr);
        EXPECT_EQ(s->resourceKind, ZUN_RESOURCE_NOTHING);
        const DAVImageInfo* image = s->GetImageInfo();
        if (c.bits == 0) {
            EXPECT_EQ(image, nullptr);
            // -1 is needed for no format, because 0 is a valid format, used by the first case.
            EXPECT_EQ(s->createdFormat, -1);
            EXPECT_EQ(s->createdWidth, 0);
            // There is no image to look at in a refused case, so the checks below, which
            // dereference it, are left out.
            continue;
        }
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(std::int32_t(image->BitsPerPixel), c.bits);
        EXPECT_EQ(image->Width, 64);
        EXPECT_EQ(s->createdWidth, 64);
        EXPECT_EQ(s->createdHeight, 64);
    }
}

// Covers the three forms of the call plus a frame number past the end. With three frames, 0 to 2
// exist and 3 does not.
TEST_F(SpriteMembersTest, AttachImageTakesTheAnimationAFrameOrAPart) {
    ASSERT_EQ(Run(u"Resource r\n"
                  u"r.LoadImage(\"three-frames.gif\")\n"
                  u"Sprite whole\n"
                  u"Sprite frame\n"
                  u"Sprite part\n"
                  u"Sprite past\n"
                  u"Rect cut\n"
                  u"cut.left := 1\n"
                  u"cut.top := 1\n"
                  u"cut.right := 2\n"
                  u"cut.bottom := 2\n"
                  u"part.SetZPosition(0.0)\n"
                  u"a = whole.AttachImage(r)\n"
                  u"b = frame.AttachImage(r, 1)\n"
                  u"c = part.AttachImage(r, 1, cut)\n"
                  u"d = past.AttachImage(r, 3)\n",
                  {u"a", u"b", u"c", u"d"}),
              "");
    auto* animation = static_cast<DAVAnimation*>(
        Resource(u"r")->resourceObject->DynamicCast("DAVAnimation"));
    ASSERT_NE(animation, nullptr);
    for (const char16_t* name : {u"a", u"b", u"c", u"d"})
        EXPECT_EQ(Integer(name), 0);

    ZUNSprite* whole = Sprite(u"whole");
    EXPECT_EQ(whole->GetAnimation(), animation) << "the sprite plays the animation";
    // -1 records that no single frame was chosen; 0 could not, since it is a frame number.
    EXPECT_EQ(whole->imageFrame, -1);

    ZUNSprite* frame = Sprite(u"frame");
    ESpriteParam param;
    frame->GetParameter(&param);
    ASSERT_NE(frame->GetImageInfo(), nullptr);
    // A sprite given one frame holds just an image and does not play, unlike the sprite above.
    EXPECT_EQ(frame->GetAnimation(), nullptr);
    EXPECT_EQ(frame->GetImageInfo()->Width, animation->GetImage(1)->Width);
    EXPECT_EQ(GetImagePixel(frame->GetImageInfo(), 1, 1),
              GetImagePixel(animation->GetImage(1), 1, 1));
    // Attaching a frame without a Rect also takes over the animation's hot spot as the rotation
    // centre.
    EXPECT_EQ(param.ptRevCenter.x, animation->GetHotSpot().x);
    EXPECT_EQ(param.ptRevCenter.y, animation->GetHotSpot().y);
    // Without a Rect the recorded part is the whole frame, with an inclusive right edge: the width
    // less one.
    EXPECT_EQ(frame->imagePart.right, animation->GetImage(1)->Width - 1);
    EXPECT_EQ(ZUNReference::Follow(&frame->imageRef), static_cast<ZUNObject*>(Resource(u"r")));

    ZUNSprite* part = Sprite(u"part");
    ASSERT_NE(part->GetImageInfo(), nullptr);
    // The cut runs from 1 to 2 with both ends included, so it is 2 - 1 + 1 = 2 pixels wide and
    // high.
    EXPECT_EQ(part->GetImageInfo()->Width, 2);
    EXPECT_EQ(part->GetImageInfo()->Height, 2);
    // The part's first pixel is the frame's pixel (1, 1), the cut's left and top.
    EXPECT_EQ(GetImagePixel(part->GetImageInfo(), 0, 0),
              GetImagePixel(animation->GetImage(1), 1, 1));
    part->GetParameter(&param);
    EXPECT_EQ(param.ptRevCenter.x, 0) << "the rotation centre stays";

    ZUNSprite* past = Sprite(u"past");
    // The call still answers 0. The sprite has no image, but it remembers the frame number and the
    // Resource it was asked for.
    EXPECT_EQ(past->GetImageInfo(), nullptr);
    EXPECT_EQ(past->imageFrame, 3);
    EXPECT_EQ(ZUNReference::Follow(&past->imageRef), static_cast<ZUNObject*>(Resource(u"r")));

    EXPECT_EQ(Run(u"Sprite s\n"
                  u"Integer n\n"
                  u"s.AttachImage(n)\n"),
              "引数に Resource オブジェクトが指定されていません。");
}

// One sprite has an image and the other has none. The calls on the bare one show that both buffers
// depend on an image being there first.
TEST_F(SpriteMembersTest, BuffersModesAndFlags) {
    ASSERT_EQ(Run(u"Sprite s\n"
                  u"Sprite bare\n"
                  u"View3DInfo v\n"
                  u"v.xParallax := 7.0\n"
                  u"s.CreateSprite(0, 30, 20)\n"
                  u"bareZ = bare.CreateZBuffer()\n"
                  u"bareStereo = bare.CreateStereoBuffer(v)\n"
                  u"z = s.CreateZBuffer()\n"
                  u"stereo = s.CreateStereoBuffer(v)\n"
                  u"first = s.EnableDynamicMode(1)\n"
                  u"second = s.EnableDynamicMode(1)\n"
                  u"s.SetBackColor(1193046, 0)\n"
                  u"s.SetDrawFunctionFlags(5)\n"
                  u"draw = s.GetDrawFunctionFlags()\n"
                  u"render = s.GetRenderFunctionFlags()\n"
                  u"s.SetScreenPosition(1.5, 2.5, 300.0)\n"
                  u"Reference at\n"
                  u"at := s.GetScreenPosition()\n"
                  u"focal = at.z\n",
                  {u"bareZ", u"bareStereo", u"z", u"stereo", u"first", u"second", u"draw",
                   u"render", u"focal"}),
              "");
    EXPECT_EQ(Integer(u"bareZ"), 1) << "no image, no Z buffer";
    EXPECT_EQ(Integer(u"bareStereo"), 1);
    EXPECT_EQ(Integer(u"z"), 0);
    EXPECT_EQ(Integer(u"stereo"), 0);
    ZUNSprite* s = Sprite(u"s");
    ASSERT_NE(s->GetZBuffer()->GetImageInfo(), nullptr);
    // The Z buffer takes its width from the sprite's image, created as 30x20.
    EXPECT_EQ(s->GetZBuffer()->GetImageInfo()->Width, 30);
    EXPECT_NE(s->GetStereoBuffer()->GetImageInfo(), nullptr);
    EXPECT_EQ(Integer(u"first"), 0);
    // The same call answers 0 the first time and -1 the second, which fits an answer giving the
    // mode before the call, with -1 for true as in IsVisible.
    EXPECT_EQ(Integer(u"second"), -1);
    // 1193046 is 0x123456. The colour is stored even though the second argument, 0, leaves it
    // switched off.
    EXPECT_EQ(s->GetBackColor(), 0x123456u);
    EXPECT_FALSE(s->IsBackColorEnabled());
    EXPECT_EQ(Integer(u"draw"), 5);
    // The render flags are separate from the draw flags and are not changed by setting those to 5.
    EXPECT_EQ(Integer(u"render"), 3);
    EXPECT_EQ(Integer(u"focal"), 300);

}

TEST_F(SpriteMembersTest, TheCameraIsSetReadAndMissing) {
    // The camera is read before and after it is set. The second read goes into fresh vectors, so
    // the numbers found there can only come from the sprite, and angle is set to 7 beforehand to
    // show that the read overwrites it.
    ASSERT_EQ(Run(u"Sprite s\n"
                  u"Vector at\n"
                  u"Vector gaze\n"
                  u"Real angle\n"
                  u"at.x := 9.0\n"
                  u"none = s.Get3DViewCamera(at, gaze, angle)\n"
                  u"untouched = at.x\n"
                  u"at.x := 1.0\n"
                  u"at.y := 2.0\n"
                  u"at.z := 3.0\n"
                  u"gaze.z := 50.0\n"
                  u"s.Set3DViewCamera(at, gaze)\n"
                  u"Vector a2\n"
                  u"Vector g2\n"
                  u"angle = 7.0\n"
                  u"some = s.Get3DViewCamera(a2, g2, angle)\n"
                  u"y = a2.y\n"
                  u"gz = g2.z\n"
                  u"kept = angle\n",
                  {u"none", u"untouched", u"some", u"y", u"gz", u"kept"}),
              "");
    EXPECT_EQ(Integer(u"none"), 0);
    EXPECT_EQ(Integer(u"untouched"), 9) << "without a camera the arguments are not looked at";
    // -1 says that there is a camera, 0 that there is none.
    EXPECT_EQ(Integer(u"some"), -1);
    EXPECT_EQ(Integer(u"y"), 2);
    EXPECT_EQ(Integer(u"gz"), 50);
    EXPECT_EQ(Integer(u"kept"), 0) << "the angle left out stays the current one";

    // A camera must be set first for this message to appear, because without one the arguments are
    // not examined. Here the read leaves out the angle, which is required.
    EXPECT_EQ(Run(u"Sprite s\n"
                  u"Vector at\n"
                  u"Vector gaze\n"
                  u"s.Set3DViewCamera(at, gaze, 0.5)\n"
                  u"s.Get3DViewCamera(at, gaze)\n"),
              "引数に Real オブジェクトが指定されていません。");
    // The position and the gaze point have messages of their own, so each is tested with a number
    // in its place while the other argument is valid.
    EXPECT_EQ(Run(u"Sprite s\n"
                  u"Vector gaze\n"
                  u"s.Set3DViewCamera(1, gaze)\n"),
              "カメラ座標が指定されていません。");
    EXPECT_EQ(Run(u"Sprite s\n"
                  u"Vector at\n"
                  u"s.Set3DViewCamera(at, 1)\n"),
              "注視点座標が指定されていません。");
}

TEST_F(SpriteMembersTest, PathsAddressDescendantsAndRecordTheirTransparency) {
    // The body deals with the sprite itself and with a path that leads nowhere. The functions wait
    // until the test has added the children. The path's backslash is escaped twice, once for C++
    // and once for the script, so the member receives page\button.
    ASSERT_EQ(Run(u"Sprite s\n"
                  u"s.CreateSprite(0, 100, 50)\n"
                  u"s.MovePosition(10, 20)\n"
                  u"s.SetTransparency(128)\n"
                  u"own = s.GetTransparency()\n"
                  u"Reference r\n"
                  u"r := s.GetRectangle()\n"
                  u"left = r.left\n"
                  u"bottom = r.bottom\n"
                  u"r := s.GetRectangle(\"absent\")\n"
                  u"missingRight = r.right\n"
                  u"missingTransparency = s.GetTransparency(\"absent\")\n"
                  u"missingPriority = s.GetPriority(\"absent\")\n"
                  u"s.SetTransparency(64, \"absent\")\n"
                  u"Function Integer Mark()\n"
                  u" s.SetTransparency(128, \"page\\\\button\")\n"
                  u" r := s.GetRectangle(\"page\\\\button\")\n"
                  u" buttonLeft = r.left\n"
                  u" buttonTop = r.top\n"
                  u" buttonRight = r.right\n"
                  u" buttonBottom = r.bottom\n"
                  u" Return 0\n"
                  u"EndFunc\n"
                  u"Function Integer MarkAgain()\n"
                  u" s.SetTransparency(200, \"page\\\\button\")\n"
                  u" seen = s.GetTransparency(\"page\\\\button\")\n"
                  u" Return 0\n"
                  u"EndFunc\n",
                  {u"seen", u"buttonLeft", u"buttonTop", u"buttonRight", u"buttonBottom", u"own", u"left", u"bottom", u"missingRight", u"missingTransparency",
                   u"missingPriority"}),
              "");
    ZUNSprite* s = Sprite(u"s");
    EXPECT_EQ(Integer(u"own"), 128);
    EXPECT_EQ(s->GetTransparency(), 128u);
    EXPECT_EQ(Integer(u"left"), 10);
    // The inclusive bottom edge: 20 + 50 - 1 = 69.
    EXPECT_EQ(Integer(u"bottom"), 69);
    // An unknown path is no error. An inclusive right edge of -1 is what a width of 0 gives when
    // counted from 0.
    EXPECT_EQ(Integer(u"missingRight"), -1);
    EXPECT_EQ(Integer(u"missingTransparency"), 0);
    EXPECT_EQ(Integer(u"missingPriority"), 0);
    // Only values set on a descendant that was found are recorded, so neither the sprite's own 128
    // nor the 64 for the absent path may appear.
    EXPECT_EQ(s->childAttributes.GetCount(), 0u) << "nothing recorded for itself or nothing";

    // A page with a button inside, built natively with IDs.
    auto* page = new EAnimationSprite;
    // The IDs are what the path is matched against: page is a child of the script's sprite and
    // button a child of page.
    page->SetSpriteID(u"page");
    page->CreateImage(ImageKindRGB, 40, 30, 32, 0);
    page->MovePosition(5, 6);
    auto* button = new EAnimationSprite;
    button->SetSpriteID(u"button");
    button->CreateImage(ImageKindRGB, 8, 4, 32, 0);
    button->MovePosition(2, 3);
    page->AddSprite(0, button);
    s->AddSprite(0, page);
    ASSERT_EQ(RunFunction(u"Mark"), "");
    // The value reaches the button itself, besides being recorded in the script's sprite under the
    // path.
    EXPECT_EQ(button->GetTransparency(), 128u);
    ASSERT_EQ(RunFunction(u"MarkAgain"), "");
    EXPECT_EQ(button->GetTransparency(), 200u);
    EXPECT_EQ(Integer(u"seen"), 200);
    ASSERT_EQ(s->childAttributes.GetCount(), 1u);
    // FindTag answers a position, so 0 is the first entry and the value can be fetched with
    // PairAt(0).
    EXPECT_EQ(s->childAttributes.FindTag(u"page\\button"), 0);
    ZUNHash* recorded = DynamicCastToHash(s->childAttributes.PairAt(0)->value);
    ASSERT_NE(recorded, nullptr);
    EXPECT_EQ(recorded->GetCount(), 1u) << "the second value replaced the first";
    ASSERT_EQ(recorded->FindTag(u"transparency"), 0);
    EXPECT_EQ(DynamicCastToInteger(recorded->PairAt(0)->value)->value, 200);
    // Up through the page and the sprite: (2, 3) + (5, 6) + (10, 20).
    EXPECT_EQ(Integer(u"buttonLeft"), 17);
    EXPECT_EQ(Integer(u"buttonTop"), 29);
    // The edges are inclusive: 17 + 8 - 1 = 24 for the right one and 29 + 4 - 1 = 32 for the
    // bottom one.
    EXPECT_EQ(Integer(u"buttonRight"), 24);
    EXPECT_EQ(Integer(u"buttonBottom"), 32);
}

TEST_F(SpriteMembersTest, ParametersDepthAndTheTree) {
    // GetParameter fills p and answers a reference to that same structure, so the 77 written
    // through back travels to the child with SetParameter(p). The child is then added to two
    // parents in turn, and finally one of those parents is offered to the child.
    ASSERT_EQ(Run(u"Sprite s\n"
                  u"Sprite child\n"
                  u"Sprite other\n"
                  u"s.SetZPosition(5.0)\n"
                  u"depth = s.GetZPosition()\n"
                  u"other.SetZPosition(5.0, 2.0)\n"
                  u"SpriteParam p\n"
                  u"Reference back\n"
                  u"back := s.GetParameter(p)\n"
                  u"back.nTransparency := 77\n"
                  u"p.ptDstPos.x := 30\n"
                  u"p.rHorzUnit := 2.0\n"
                  u"child.SetParameter(p)\n"
                  u"Reference at\n"
                  u"at := child.GetPosition()\n"
                  u"x = at.x\n"
                  u"s.AddSprite(3, child)\n"
                  u"other.AddSprite(1, child)\n"
                  u"onSelf = child.AddSprite(0, other)\n"
                  u"priority = other.GetPriority()\n"
                  u"visible = child.IsVisible()\n"
                  u"child.SetVisible(1)\n"
                  u"shown = child.IsVisible()\n",
                  {u"depth", u"x", u"onSelf", u"priority", u"visible", u"shown"}),
              "");
    ZUNSprite* s = Sprite(u"s");
    ZUNSprite* child = Sprite(u"child");
    ZUNSprite* other = Sprite(u"other");
    ESpriteParam param;
    s->GetParameter(&param);
    EXPECT_EQ(param.rZOrder, 5.0f);
    // A new engine sprite supplies the starting depth scale, so the test does not depend on its
    // number.
    EAnimationSprite fresh;
    ESpriteParam start;
    fresh.GetParameter(&start);
    EXPECT_EQ(param.rZScale, start.rZScale) << "the depth scale kept";
    EXPECT_EQ(Integer(u"depth"), 5);
    other->GetParameter(&param);
    // The second argument of SetZPosition is the depth scale. Left out, as in the call on s, it
    // changes nothing.
    EXPECT_EQ(param.rZScale, 2.0f);
    child->GetParameter(&param);
    EXPECT_EQ(param.nTransparency, 77u) << "the answer refers to the filled structure";
    EXPECT_EQ(param.rHorzUnit, 2.0f);
    EXPECT_EQ(Integer(u"x"), 30);
    // Adding the child to a second parent takes it away from the first, so it is never in two
    // lists. Its priority is the one given last, 1 and not 3.
    EXPECT_EQ(s->GetSpriteCount(), 0u) << "moved to the other parent";
    EXPECT_EQ(child->GetParent(), static_cast<ESpriteServer*>(other));
    EXPECT_EQ(child->GetPriority(), 1);
    EXPECT_EQ(Integer(u"onSelf"), 1) << "a parent under its own child would draw without end";
    // The refused call must leave the would-be child where it was, without a parent.
    EXPECT_EQ(other->GetParent(), nullptr);
    EXPECT_EQ(Integer(u"visible"), 0);
    EXPECT_EQ(Integer(u"shown"), -1);
}

// Only an image the sprite made is drawn into; the arguments are checked first.
TEST_F(SpriteMembersTest, DrawingNeedsTheSpritesOwnImageAndItsStructures) {
    // The first sprite shows a frame of the animation and the second an image it created. The same
    // kinds of draw are tried on both.
    ASSERT_EQ(Run(u"Resource r\n"
                  u"r.LoadImage(\"three-frames.gif\")\n"
                  u"Sprite s\n"
                  u"s.AttachImage(r, 0)\n"
                  u"SpriteParam p\n"
                  u"Rect whole\n"
                  u"DrawTextParam d\n"
                  u"image = s.DrawImage(r, p)\n"
                  u"fill = s.FillRect(whole, 16711680)\n"
                  u"text = s.DrawText(d, \"abc\")\n"
                  u"Sprite made\n"
                  u"made.CreateSprite(0, 8, 8)\n"
                  u"whole.right := 7\n"
                  u"whole.bottom := 7\n"
                  u"madeFill = made.FillRect(whole, 16711680)\n"
                  u"missing = made.DrawImage(r, p, 5)\n",
                  {u"image", u"fill", u"text", u"madeFill", u"missing"}),
              "");
    EXPECT_EQ(Integer(u"image"), 1);
    EXPECT_EQ(Integer(u"fill"), 1);
    // DrawText answers the number of characters laid out, so here 0 is the failure, while for the
    // other two calls 0 is success.
    EXPECT_EQ(Integer(u"text"), 0);
    EXPECT_EQ(Integer(u"madeFill"), 0);
    EXPECT_EQ(Integer(u"missing"), 1) << "no image 5 in the animation";
    EXPECT_EQ(GetImagePixel(Sprite(u"made")->GetImageInfo(), 3, 3) & 0xFFFFFF, 0xFF0000u);

    // Untyped callers reach the members' own checks: each answers its message.
    ZUNSprite* made = Sprite(u"made");
    ZUNObject* resource = Resource(u"r");
    // A plain integer is the wrong type wherever it is passed below. For the members taking a
    // sprite or one of its structures, the Resource serves the same purpose.
    ZUNInteger number(1);
    struct Case {
        const char16_t* member;
        std::vector<ZUNObject*> values;
        // The two texts of DrawImage have no closing full stop while the others do. DrawImage
        // appears twice because its arguments are checked in turn: with a valid Resource first,
        // the second argument is the one reported.
        std::string message;
    } cases[] = {
        {u"DrawImage", {&number, &number}, "引数に画像リソースが指定されていません"},
        {u"DrawImage", {resource, &number}, "引数に SpriteParam 構造体が指定されていません"},
        {u"FillRect", {&number, &number}, "引数に Rect 構造体が指定されていません。"},
        {u"DrawText", {&number, &number}, "引数に DrawTextParam 構造体が指定されていません。"},
        {u"GetParameter", {&number}, kWrongType},
        {u"SetParameter", {&number}, kWrongType},
        {u"AddSprite", {&number, resource}, kWrongType},
        {u"DetachSprite", {resource}, kWrongType},
        {u"CopyParameters", {resource}, kWrongType},
        {u"CreateStereoBuffer", {&number}, kWrongType},
        {u"SetStereoViewInfo", {resource}, kWrongType},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(EString(c.member).GetBuffer());
        EXPECT_EQ(CallMember(made, c.member, c.values), c.message);
    }
    // The red fill from the script must survive all the refused calls, so the check of the
    // arguments comes before any drawing.
    EXPECT_EQ(GetImagePixel(made->GetImageInfo(), 3, 3) & 0xFFFFFF, 0xFF0000u) << "unchanged";
}

// Centred text starts (w - width) / 2 from the pen when it fits, at the pen when it does not;
// the pen after the text goes back into the structure.
TEST_F(SpriteMembersTest, CentredTextStartsMidwayOnlyWhenItFits) {
    // The width is measured with a font of the same size as the script's nFontSize, so the
    // expected positions follow the font installed on the machine instead of fixed numbers.
    EFontObject font(16, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, "");
    ERealFontImage measure;
    measure.Font = font.CreateFont();
    const std::u16string narrow = u"Wide", wide = u"Wide Wide Wide Wide Wide Wide";
    const int narrowWidth = measure.GetTextWidth(narrow.c_str());
    // These limits are the test's precondition: the area is 100 pixels wide, so the short text
    // must fit with room to spare and the long one must not.
    ASSERT_GT(narrowWidth, 10);
    ASSERT_LT(narrowWidth, 100);
    ASSERT_GT(measure.GetTextWidth(wide.c_str()), 100);

    // Both draws share one structure, so only the text differs. The first leaves its pen in
    // ptCurPos, which is why the script reads it at once and then sets it back to 0 before the
    // second draw.
    ASSERT_EQ(Run(u"Sprite a\n"
                  u"Sprite b\n"
                  u"a.CreateSprite(0, 100, 60)\n"
                  u"b.CreateSprite(0, 100, 60)\n"
                  u"DrawTextParam d\n"
                  u"d.rcArea.right := 99\n"
                  u"d.rcArea.bottom := 59\n"
                  u"d.nFlags := 18\n"
                  u"d.rgbColor := 16777215\n"
                  u"d.nLineHeight := 20\n"
                  u"d.nFontSize := 16\n"
                  u"laidA = a.DrawText(d, \"" +
                      narrow +
                      u"\")\n"
                      u"penA = d.ptCurPos.x\n"
                      u"d.ptCurPos.x := 0\n"
                      u"d.ptCurPos.y := 0\n"
                      u"laidB = b.DrawText(d, \"" +
                      wide + u"\")\n",
                  {u"laidA", u"penA", u"laidB"}),
              "");
    EXPECT_EQ(Integer(u"laidA"), std::int64_t(narrow.size()));
    // The pen ends after the text. For a width of 40 the text would start at (100 - 40) / 2 = 30
    // and leave the pen at 70.
    EXPECT_EQ(Integer(u"penA"), (100 - narrowWidth) / 2 + narrowWidth);
    EXPECT_GT(Integer(u"laidB"), 0);
    std::int32_t leftA = 0, leftB = 0;
    ASSERT_GT(Inked(Sprite(u"a")->GetImageInfo(), 0, &leftA), 0);
    ASSERT_GT(Inked(Sprite(u"b")->GetImageInfo(), 0, &leftB), 0);
    // The first inked column may lie slightly right of the start because a letter can have blank
    // space before it, so up to 3 pixels are allowed. Ink left of the start is not.
    EXPECT_GE(leftA, (100 - narrowWidth) / 2);
    EXPECT_LT(leftA, (100 - narrowWidth) / 2 + 4);
    EXPECT_LT(leftB, 4) << "too wide to centre: laid out from the pen";
}

TEST_F(SpriteMembersTest, AnimationFlagsFramesMaskBlendAndFilter) {
    const std::vector<std::int16_t> samples(400, 100); // 200 stereo frames
    // The sound gives the test a Resource that loads successfully but has no image to offer as a
    // mask.
    Write("a.kfa", codectest::KFASoundFile(codectest::KFASoundFileShape{}, samples.data(), 200));
    ASSERT_EQ(Run(u"Resource r\n"
                  u"r.LoadImage(\"three-frames.gif\")\n"
                  u"Resource silent\n"
                  u"sound = silent.LoadSound(\"a.kfa\")\n"
                  u"Sprite s\n"
                  u"Sprite mask\n"
                  u"Sprite still\n"
                  u"ToneFilter f\n"
                  u"read = s.ModifyAnimationFlags()\n"
                  u"cleared = s.ModifyAnimationFlags(0, 2)\n"
                  u"restored = s.ModifyAnimationFlags(2)\n"
                  u"s.AttachImage(r)\n"
                  u"s.BeginAnimation(-1)\n"
                  u"playing = s.IsDuringAnimation()\n"
                  u"s.EndAnimation()\n"
                  u"ended = s.IsDuringAnimation()\n"
                  u"stillPlaying = still.IsDuringAnimation()\n"
                  u"mask.CreateSprite(2, 4, 3)\n"
                  u"s.SetAlphaImage(mask, 100)\n"
                  u"s.SetBlendDegree(64)\n"
                  u"blend = s.GetBlendDegree()\n"
                  u"s.AttachToneFilter(f)\n"
                  u"still.SetAlphaImage(r, 10)\n"
                  u"Function Integer Sound()\n"
                  u" Return still.SetAlphaImage(silent, 10)\n"
                  u"EndFunc\n",
                  {u"read", u"cleared", u"restored", u"playing", u"ended", u"stillPlaying",
                   u"blend", u"sound"}),
              "");
    ASSERT_EQ(Integer(u"sound"), 0);
    EXPECT_EQ(Integer(u"read"), 7);
    // The first argument adds flags and the second removes them: 7 without 2 is 5, and adding 2
    // gives 7 again. Without arguments the value is only read.
    EXPECT_EQ(Integer(u"cleared"), 5);
    EXPECT_EQ(Integer(u"restored"), 7);
    EXPECT_EQ(Integer(u"playing"), -1);
    EXPECT_EQ(Integer(u"ended"), 0);
    EXPECT_EQ(Integer(u"stillPlaying"), 0) << "no animation attached";
    ZUNSprite* s = Sprite(u"s");
    // It is the same image, not a copy, and alphaImageRef records which script object it belongs
    // to.
    EXPECT_EQ(s->alphaImage.GetImageInfo(), Sprite(u"mask")->GetImageInfo());
    EXPECT_EQ(s->alphaDegree, 100);
    EXPECT_EQ(ZUNReference::Follow(&s->alphaImageRef), static_cast<ZUNObject*>(Sprite(u"mask")));
    // The mask's degree, 100, and the blend degree, 64, are held apart, so setting one does not
    // disturb the other.
    EXPECT_EQ(Integer(u"blend"), 64) << "kept while the mask acts";
    EXPECT_EQ(s->toneFilter, DynamicCastToToneFilter(ZUNReference::Follow(Global(u"f"))));
    ZUNSprite* still = Sprite(u"still");
    // This has to hold before Sound is called, otherwise the empty mask found afterwards would
    // prove nothing.
    EXPECT_NE(still->alphaImage.GetImageInfo(), nullptr) << "the animation's image";
    EXPECT_EQ(ZUNReference::Follow(&still->alphaImageRef), ZUNReference::Follow(Global(u"r")));
    EXPECT_EQ(RunFunction(u"Sound"), "");
    EXPECT_EQ(still->alphaImage.GetImageInfo(), nullptr) << "a Resource holding a sound";
    // The reference goes together with the image, so the sprite does not go on naming a Resource
    // it no longer uses.
    EXPECT_EQ(ZUNReference::Follow(&still->alphaImageRef), nullptr);

    // The filter is attached first so that the call without an argument has something to remove.
    ASSERT_EQ(Run(u"Sprite s\n"
                  u"ToneFilter f\n"
                  u"s.AttachToneFilter(f)\n"
                  u"s.AttachToneFilter()\n"),
              "");
    EXPECT_EQ(Sprite(u"s")->toneFilter, nullptr);

    // Without arguments one play from frame 0 to the end, which stays on the last frame.
    ASSERT_EQ(Run(u"Resource r\n"
                  u"r.LoadImage(\"three-frames.gif\")\n"
                  u"Sprite s\n"
                  u"s.AttachImage(r)\n"
                  u"s.BeginAnimation()\n"
                  u"once = s.IsDuringAnimation()\n",
                  {u"once"}),
              "");
    EXPECT_EQ(Integer(u"once"), -1);
    ZUNSprite* once = Sprite(u"s");
    // An end time of 0 would make the step past the end below meaningless.
    ASSERT_GT(once->GetEndTime(), 0u);
    EXPECT_EQ(once->GetLoopCount(), 1);
    EXPECT_EQ(once->GetFrameNumber(), 0u);
    // Going 1000 past the end finishes the single play: the loop count falls from 1 to 0 and the
    // last of the three frames, number 2, stays.
    once->AdvanceTime(once->GetEndTime() + 1000);
    EXPECT_EQ(once->GetLoopCount(), 0);
    EXPECT_EQ(once->GetFrameNumber(), 2u);
}

// A callback member takes an object of its script type and is emptied by anything else.
TEST_F(SpriteMembersTest, CallbacksAreSetByTypeAndClearedByAnythingElse) {
    // The script declares the interface classes itself, and the members recognise them by type.
    // Setting happens in the body and clearing in functions, so that the test can see the
    // references filled before they are emptied.
    ASSERT_EQ(Run(u"Class SpriteMouseInterface\n"
                  u"Public\n"
                  u"Prototype Integer Move(Sprite& s, Integer flags, Integer x, Integer y)\n"
                  u"EndClass\n"
                  u"Function Integer SpriteMouseInterface::Move(Sprite& s, Integer flags, "
                  u"Integer x, Integer y)\n"
                  u" Return 0\n"
                  u"EndFunc\n"
                  u"Class Clicks : Public SpriteMouseInterface\n"
                  u"Public\n"
                  u"Integer count\n"
                  u"EndClass\n"
                  u"Class SpriteTimerProcedure\n"
                  u"Public\n"
                  u"Integer ticks\n"
                  u"EndClass\n"
                  u"Sprite s\n"
                  u"Clicks clicks\n"
                  u"SpriteTimerProcedure timer\n"
                  u"mouse = s.SetMouseInterface(clicks)\n"
                  u"s.SetTimerProcedure(timer)\n"
                  u"s.SetKeyInterface(clicks)\n"
                  u"Function Integer Clear()\n"
                  u" Return s.SetTimerProcedure(clicks)\n"
                  u"EndFunc\n"
                  u"Reference nothing\n"
                  u"Function Integer ClearMouse()\n"
                  u" Return s.SetMouseInterface(nothing)\n"
                  u"EndFunc\n",
                  {u"mouse"}),
              "");
    EXPECT_EQ(Integer(u"mouse"), 0);
    ZUNSprite* s = Sprite(u"s");
    ZUNObject* clicks = ZUNReference::Follow(Global(u"clicks"));
    EXPECT_EQ(ZUNReference::Follow(&s->mouseInterfaceRef), clicks) << "a derived class is one";
    EXPECT_EQ(ZUNReference::Follow(&s->timerProcedureRef),
              ZUNReference::Follow(Global(u"timer")));
    // The object is a valid mouse interface but not a key interface. The call raises no error and
    // the member stays empty.
    EXPECT_EQ(ZUNReference::Follow(&s->keyInterfaceRef), nullptr) << "no key interface";
    // Clear hands the timer member the mouse object, so a callback that was set is lost when an
    // object of the wrong type follows.
    EXPECT_EQ(RunFunction(u"Clear"), "");
    EXPECT_EQ(ZUNReference::Follow(&s->timerProcedureRef), nullptr) << "another type clears";
    EXPECT_EQ(RunFunction(u"ClearMouse"), "");
    EXPECT_EQ(ZUNReference::Follow(&s->mouseInterfaceRef), nullptr) << "an empty Reference clears";
}

// A point member that is no structure is left alone; the others are filled.
TEST_F(SpriteMembersTest, GetParameterPassesOverAPointThatIsNoStructure) {
    ASSERT_EQ(Run(u"Sprite s\n"
                  u"s.MovePosition(12, 34)\n"),
              "");
    // The structure is made directly because the test has to put something into it that does not
    // belong there. The test owns it and deletes it at the end.
    ZUNStructureInterface* made = context->CreateStructureInterface(u"SpriteParam");
    ASSERT_NE(made, nullptr);
    ZUNStructure* param = DynamicCastToStructure(made->GetObject());
    ASSERT_NE(param, nullptr);
    const int at = param->FindMemberIndex(u"ptDstPos");
    ASSERT_GE(at, 0);
    auto* plain = new ZUNInteger(5);
    // The old point is deleted by hand before its slot is overwritten. The integer then takes its
    // place among the elements and is not deleted separately.
    delete static_cast<ZUNObject*>(param->elements.GetAt(unsigned(at)));
    param->elements.SetAt(unsigned(at), plain);
    // 99 is set beforehand so that the 0 found later shows that this member was really written.
    param->SetInteger(u"nTransparency", 99);
    EXPECT_EQ(CallMember(Sprite(u"s"), u"GetParameter", {param}), "");
    // The sprite stands at (12, 34), but there is no structure to receive the point, so the
    // integer keeps its 5.
    EXPECT_EQ(plain->value, 5);
    // The default of -1 differs from the expected 0, so a missing member cannot pass for a filled
    // one.
    EXPECT_EQ(param->GetInteger(u"nTransparency", -1), 0);
    ZUNStructure* centre = DynamicCastToStructure(param->GetMember(u"ptRevCenter"));
    ASSERT_NE(centre, nullptr);
    EXPECT_EQ(centre->GetInteger(u"x", -1), 0);
    EXPECT_EQ(param->GetReal(u"rHorzUnit", 0), 1.0);
    delete param;
}

} // namespace
} // namespace resourcetest
