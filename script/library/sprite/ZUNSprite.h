// The script class "Sprite": a script Resource that is at the same time an animation sprite
// of the engine, standing in a script window's sprite tree. What it loads as an image
// becomes the engine sprite's image; its own image can be passed through a tone filter and
// faded out through an 8-bit alpha mask whenever part of it is redrawn. Script threads
// change the tree while a window thread paints it, so every change of the tree from script
// code holds the first script window's lock.
#pragma once

#include "host/kernel.h"
#include "image/DAVImage.h"
#include "runtime/EWideString.h"
#include "script/library/model/ECurvePointArray.h"
#include "script/library/resource/ZUNResource.h"
#include "script/library/sprite/ZUNSpriteInterface.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/values/ZUNReference.h"
#include "sprite/EAnimationSprite.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

class ZUNContext;
class ZUNResourceManager;
class ZUNToneFilter;

// The format of an own image that carries an alpha mask.
constexpr std::uint32_t ZUN_SPRITE_MASKED_FORMAT = 0x4000001;
// The degree at which the alpha mask no longer acts, and the transparency of an invisible
// sprite.
constexpr std::int32_t ZUN_SPRITE_FULL_DEGREE = 256;
// The engine flag word of a new sprite: group start and timer events.
constexpr std::uint32_t ZUN_SPRITE_INITIAL_FLAGS = 6;
constexpr std::uint32_t ZUN_SPRITE_TAB_STOP = 1;
// The format word of a saved Z buffer that a load makes again.
constexpr std::uint32_t ZUN_SPRITE_Z_BUFFER_FORMAT = 0x2005;

// The Sprite's handler rows: the Resource's members come first, so an own member's index is
// the Resource's count plus its row.
constexpr unsigned ZUN_SPRITE_MEMBER_COUNT = 91;

// The script code a sprite calls back, in the order of their reference members.
enum class ZUNSpriteCallback : unsigned {
    hitTest, // a SpriteHitTestProcedure: (x, y) answers whether the sprite is hit
    timer,   // a SpriteTimerProcedure: (elapsed ms) on every tick
    mouse,   // a SpriteMouseInterface object: one function an event
    key,     // a SpriteKeyInterface object: 0 key down, 1 key up
};
constexpr unsigned ZUN_SPRITE_CALLBACK_COUNT = 4;

class ZUNSprite : public ZUNResource, public EAnimationSprite {
public:
    ZUNSprite();
    // Leaves the tree it is shown in under the first window's lock; script children are
    // detached, not deleted.
    ~ZUNSprite() override;

    QOR_DECLARE_CLASS_OF_TWO(ZUNSprite, ZUNResource, EAnimationSprite)

    static ZUNStrTagArray* g_MemberTable;
    static const char16_t* const g_MemberNames[];
    static ZUNObject* Create(ZUNContext* context);

    // ---- the object operations ----
    const char16_t* GetTypeName() const override { return u"Sprite"; }
    // A new sprite with an empty image like this one's and its drawing parameters.
    ZUNObject* Duplicate() override;
    // From another Sprite: an empty image like its own and its drawing parameters.
    const char* Move(ZUNContextCore* context, ZUNObject* source) override;
    // The sprite for "Sprite" and "Resource", null for any other name.
    ZUNObject* CastToType(const char16_t* typeName) override;
    const char* UnaryOperate(ZUNContextCore* context, int code) override;
    const char* Operate(ZUNContextCore* context, int code, ZUNObject* operand) override;
    const char* Compare(ZUNContextCore* context, int* result, int code,
                        ZUNObject* operand) override;
    // -1 the Resource's reference, -2 .. -10 the sprite's own references in declaration
    // order.
    ZUNObject* GetElementAt(int index) override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    void RelinkChildren() override;
    void ReleaseAllReference(ZUNContextCore* context) override;
    // imageRef .. keyInterfaceRef in the order of their member indexes (-2 down).
    std::array<ZUNReference*, 9> OwnReferences();
    // The saved record (ZUNSpriteRecord.cpp). A load fails with the standard failure's text
    // for a guard word that is not 0 or a count the record cannot hold; the sprite joins
    // its parent's tree and gets its images, mask, filter and page back only at the commit.
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    const char* CommitAllReference(ZUNContextCore* context) override;
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;
    // "ZUN_SPRITE_INTERFACE" (ASCII case ignored): the table for plug-ins, made on the first
    // request and freed with the sprite. A sprite answers no Resource table.
    void* GetInterface(const char16_t* name) override;

    // ---- the Resource's operations ----
    // The loaded animation becomes the sprite's image; the sprite's image is gone also when
    // the load fails.
    int LoadImageByName(const char16_t* name, ZUNContextCore* context) override;
    // Engine-only children, image, content, mask, page and references go; script children,
    // the parent and the tone filter stay.
    int ReleaseResource() override;

    // ---- transparency, mask and filter ----
    // While the mask acts, the kept transparency runs the mask like a wipe; otherwise it is
    // the engine sprite's.
    virtual std::int32_t GetSpriteTransparency();
    virtual int SetSpriteTransparency(std::int32_t value);
    // The mask (attached, not owned; null removes it) and its degree. A mask that acts makes
    // the own image 32-bit with alpha at the mask's size. Answers 0.
    int AttachAlphaImage(DAVImageInfo* image, std::int32_t degree);
    // Held alive by the sprite's reference; null removes it.
    int AttachToneFilterObject(ZUNToneFilter* filter);
    // Whether the mask takes part in the next redraw.
    bool IsAlphaMaskInForce() const;

    // ---- script callbacks ----
    // The script type a slot takes: "SpriteHitTestProcedure", "SpriteTimerProcedure",
    // "SpriteMouseInterface" or "SpriteKeyInterface".
    static const char16_t* CallbackTypeName(ZUNSpriteCallback slot);
    ZUNReference& CallbackReference(ZUNSpriteCallback slot);
    // Points the slot at `object` seen as the slot's script type; null empties it. 0, or 1
    // when the object cannot be seen as that type (the slot then keeps what it held). What
    // the slot held is released through `context`. Under the first window's nested lock.
    int SetCallback(ZUNSpriteCallback slot, ZUNObject* object, ZUNContextCore* context);
    // The context callbacks run in: that of the script window whose host is the nearest
    // among the sprite and its ancestors; null outside a script window's tree.
    ZUNContext* GetCallbackContext();
    // Calls function `position` of what the reference refers to with (the function's object,
    // the sprite, the integers), under the first window's full lock. Null or the failure.
    const char* CallScriptCallback(ZUNContext* context, ZUNReference& reference, int position,
                                   const std::int32_t* integers, unsigned count);
    // The call's result as a truth; false without a context, on a failure (reported on the
    // standard output) or without a result.
    bool InvokePredicate(ZUNReference& reference, int position,
                         std::initializer_list<std::int32_t> integers);
    // The call, its result ignored.
    void InvokeProcedure(ZUNReference& reference, int position,
                         std::initializer_list<std::int32_t> integers);

    // ---- the tree ----
    // A child by its ID path (pieces separated by backslashes); null or empty is the sprite
    // itself. Nested: each piece is searched in the sprite found so far, through
    // grandchildren too.
    ESpriteInterface* FindSpriteByPath(const char16_t* path, bool nested);
    // Deletes every child that is no script object, then clears the tab-stop flag.
    void DeleteEngineChildren();
    // Hidden and out of the parent's tree under the window lock, so that the window's thread
    // no longer draws or calls into the sprite; every destructor below this class calls it
    // first, before its own members go.
    void LeaveTree();
    // The hit-test, timer, mouse and key callbacks released under the window lock: the
    // window's thread calls them under the same lock.
    void ReleaseCallbacks(ZUNContextCore* context);
    // The attributes recorded under a child path: the Hash kept there, or a new empty one
    // that replaces whatever else was kept; null when memory runs out.
    ZUNHash* ChildAttributeHash(const char16_t* path);

    // The image a skin resource names shown on a control: an animation of that name is
    // played, else the image (or part) the name resolves to is copied, else the control's
    // image goes. The caller holds the tree lock.
    static void ShowSkinImage(ZUNResourceManager& manager, EAnimationSprite& control,
                              const char16_t* name);
    // A command text read as a description and handed to the control as a page's command
    // element; `answer` (or null) gets the control's answer.
    static void RunCommandText(ESpriteInterface& control, const char16_t* text,
                               EWideString* answer);
    // The attributes recorded per child path applied to the children found.
    void ApplyChildAttributes(ZUNResourceManager* manager);

    // ---- drawing into the own image ----
    // The own image when the sprite made it itself (a created image); null otherwise.
    DAVImageInfo* GetDrawableImage();
    // The sprite's draw context (the calling thread's when the sprite cannot have one) with
    // the own image as its destination, the Z buffer, the screen position and the draw
    // context's flag words; null when nothing can be drawn. Under the first window's lock.
    RendererContext* AttachDrawContext();

    // ---- activation curves ----
    // Each setter takes null for a curve not given, which keeps its points. While a run
    // that ends by itself (mode 0) goes on, the curves not replaced are first cut to what
    // is left of them and the time starts again.
    // A straight blend from the present degree to target (0 to 256).
    int SetBlendTarget(std::uint32_t target);
    int SetBlendCurve(const std::vector<double>* degrees, const std::vector<std::uint32_t>* colours);
    int SetMoveCurve(const std::vector<Y3DFloatVector>* positions, const std::vector<double>* angles,
                     const std::vector<ECurvePoint2D>* scales);
    // Two-dimensional positions take the sprite's present depth.
    int SetMoveCurveXY(const std::vector<ECurvePoint2D>* positions,
                       const std::vector<double>* angles, const std::vector<ECurvePoint2D>* scales);
    int SetCameraCurves(const std::vector<Y3DFloatVector>& positions,
                        const std::vector<Y3DFloatVector>& gazes,
                        const std::vector<double>& angles);
    // Segment times in ms; the event (or null) is set when the run ends. Mode 0 once, 1
    // repeat, 2 back and forth. A total of 0 ends at once with the final values.
    int StartActivation(const std::uint32_t* times, std::uint32_t count, HANDLE event,
                        std::int32_t mode);
    // The final values at once.
    int FinishActivation();
    // The values stay where they are; the curves stay too.
    int CancelActivationRun();
    bool IsActivationRunning() const { return activationDuration > 0; }
    // Every present group keeps only its curves' part after `elapsed` ms of the run.
    void SplitActivationCurves(std::int32_t elapsed);

    // ---- the engine sprite ----
    // The activation step, then the frame animation.
    std::int32_t AdvanceTime(std::uint32_t milliseconds) override;
    // Nothing thrown while drawing leaves the sprite: it is reported on the debugger output
    // and the sprite's image is detached.
    void Draw(RendererContext* context) override;
    // The children, then the tone filter and the mask, inside the rectangle only.
    void DrawRect(const RECT& rectangle) override;
    bool GetOpaqueRectangle(RECT* out) override;
    // A sprite with an own image and a kept transparency is drawn through its image.
    bool IsDynamicMode() override;
    // A child with a tab stop makes the sprite a tab stop too.
    void AddSprite(std::int32_t priority, ESprite* sprite) override;
    void CopyParameters(const EImageSprite& other) override;
    // Input goes through the script's callbacks where they are set (ZUNSpriteCallbacks.cpp).
    bool IsHitSprite(std::int32_t x, std::int32_t y) override;
    bool OnMouseMove(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnMouseLeave(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnMouseWheel(std::uint32_t keys, std::int32_t delta, std::int32_t x,
                      std::int32_t y) override;
    bool OnLButtonDown(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnLButtonUp(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnLButtonDblClk(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnRButtonDown(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnRButtonUp(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnRButtonDblClk(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    // A sound of the ResourceManager's skin plays at channel group 3's volume; other names
    // go to the ancestors.
    QORRESULT PlaySoundEffect(const char16_t* name, std::uint32_t flag) override;

    // ---- state ----
    // The engine animation's play state a record held, for the commit to start again.
    struct PlayState {
        std::int32_t loops = 0, frame = 0, loopBack = 0, endFrame = 0, endTime = 0;
    } loadedPlayState;
    std::int32_t saveVersion = 0;
    DAVImage alphaImage;
    std::int32_t alphaDegree = ZUN_SPRITE_FULL_DEGREE;
    std::int32_t transparency = 0;
    bool blendCurveActive = false;
    ECurvePointArray<double> blendDegreeCurve;
    ECurvePointArray<std::uint32_t> colorCurve;
    bool moveCurveActive = false;
    ECurvePointArray<Y3DFloatVector> positionCurve;
    ECurvePointArray<double> angleCurve;
    ECurvePointArray<ECurvePoint2D> scaleCurve;
    bool cameraCurveActive = false;
    ECurvePointArray<Y3DFloatVector> cameraPositionCurve;
    ECurvePointArray<Y3DFloatVector> cameraGazeCurve;
    ECurvePointArray<double> cameraAngleCurve;
    std::int32_t activationMode = 0;
    std::int32_t activationDuration = 0;
    std::int32_t activationTime = 0;
    HANDLE activationEvent = nullptr;
    std::vector<std::uint32_t> activationSegments;
    ZUNToneFilter* toneFilter = nullptr;
    std::int32_t createdFormat = -1;
    std::int32_t createdWidth = 0;
    std::int32_t createdHeight = 0;
    ZUNLibraryInterface<ZUN_SPRITE_INTERFACE> spriteInterface;
    ZUNReference imageRef;
    std::int32_t imageFrame = -1;
    RECT imagePart{};
    ZUNReference alphaImageRef;
    ZUNReference parentRef;
    EWideString formPageName;
    ZUNReference resourceManagerRef;
    ZUNReference toneFilterRef;
    // Per child path, the attributes set through this sprite.
    ZUNHash childAttributes;
    // The script callbacks, indexed by ZUNSpriteCallback.
    ZUNReference hitTestProcedureRef;
    ZUNReference timerProcedureRef;
    ZUNReference mouseInterfaceRef;
    ZUNReference keyInterfaceRef;

private:
    void CopyImageAndParameters(ZUNSprite& source);
    // Set while the Resource part of a record loads: its release leaves the sprite's part.
    bool loadingRecord_ = false;
};
