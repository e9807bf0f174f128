/*
 * Gives a script Resource its second life as an engine sprite: teardown, references, image
 * loading, transparency, callbacks, child lookup and redraw. Script values reach the sprite
 * through nine reference members, and plain members such as toneFilter and alphaImage hold what
 * the paint code reads directly. A change of mask, filter or masked transparency is stored first
 * and then asks for a redraw with UpdateRect; DrawRect later applies the stored values to the own
 * image. Teardown takes the sprite out of its tree and empties its callbacks before its children
 * are dealt with.
 */
#include "script/library/sprite/ZUNSprite.h"

#include "host/kernel.h"
#include "image/DAVImageFormat.h"
#include "image/DAVImageInfo.h"
#include "runtime/EnvironmentLock.h"
#include "runtime/KMWLibrary.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/resource/ZUNToneFilter.h"
#include "script/library/sprite/ZUNSpriteMemberSupport.h"
#include "script/library/window/ZUNWindowLock.h"

#include <cstdio>
#include <string>

namespace {

const char* const kNoUnary = "Sprite の定義されていない単項演算子です。";
const char* const kNoBinary = "Sprite の定義されていない二項演算子です。";
const char* const kNoCompare = "Sprite の定義されていない比較演算子です。";
// Ends in an open parenthesis: Draw appends the object's address and the closing one.
const char* const kDrawFailed = "ZUNSprite::Draw 関数で例外エラーが発生しました。(";

// The mask's blend: premultiplied colours, the mask scaled and offset.
constexpr std::uint32_t kMaskBlendMode = ComposePremultiply | ComposeMaskOffset | ComposeMaskScale;

// The first script window's full lock around one change of the tree.
using TreeLock = zunsprite::FullWindowLock;

// 32-bit signed arithmetic that wraps instead of overflowing.
std::int32_t Wrap(std::int64_t value) {
    // Going through unsigned types keeps the low 32 bits, so 2147483648 comes out as -2147483648.
    return std::int32_t(std::uint32_t(std::uint64_t(value)));
}

} // namespace

ZUNSprite::ZUNSprite() {
    SetSpriteFlags(ZUN_SPRITE_INITIAL_FLAGS);
    // A manager finds the sprites its pages stand on through their references.
    RelinkChildren();
}

ZUNSprite::~ZUNSprite() {
    LeaveTree();
    ReleaseCallbacks(nullptr);
    // Engine children are deleted before DetachAllSprite, because the deletion finds them through
    // the child list; once detached, they would no longer be reached from here.
    DeleteEngineChildren();
    DetachAllSprite();
    // The references release their referents as members; the mask is only attached.
    alphaImage.AttachImage(nullptr);
}

ZUNObject* ZUNSprite::Create(ZUNContext*) {
    return new ZUNSprite;
}

// ---- the object operations ----

ZUNObject* ZUNSprite::CastToType(const char16_t* typeName) {
    // A null name is read as an empty one, which matches neither type and so answers null.
    const std::u16string_view name(typeName ? typeName : u"");
    return name == u"Sprite" || name == u"Resource" ? this : nullptr;
}

const char* ZUNSprite::UnaryOperate(ZUNContextCore*, int) {
    return kNoUnary;
}

const char* ZUNSprite::Operate(ZUNContextCore*, int, ZUNObject*) {
    return kNoBinary;
}

// The returned text is the failure, as with the two operators above; the result is left unwritten.
const char* ZUNSprite::Compare(ZUNContextCore*, int*, int, ZUNObject*) {
    return kNoCompare;
}

ZUNObject* ZUNSprite::GetElementAt(int index) {
    if (index == -1)
        return ZUNResource::GetElementAt(index);
    const auto references = OwnReferences();
    // With nine references the accepted range is -10 to -2: -2 reads entry 0 (imageRef) and -10
    // entry 8 (keyInterfaceRef). Other indexes, positive ones included, answer null.
    if (index >= -int(references.size()) - 1 && index <= -2)
        return references[std::size_t(-index - 2)];
    return nullptr;
}

std::array<ZUNReference*, 9> ZUNSprite::OwnReferences() {
    // The order is a contract: it fixes the indexes GetElementAt answers to, and RelinkChildren
    // and ReleaseAllReference count on entry 4 being toneFilterRef, before which they handle
    // childAttributes.
    return {&imageRef,          &alphaImageRef,     &parentRef,
            &resourceManagerRef, &toneFilterRef,     &hitTestProcedureRef,
            &timerProcedureRef,  &mouseInterfaceRef, &keyInterfaceRef};
}

void ZUNSprite::RelinkChildren() {
    ZUNResource::RelinkChildren();
    const auto references = OwnReferences();
    for (std::size_t i = 0; i < references.size(); ++i) {
        if (i == 4)
            childAttributes.RelinkChildren();
        references[i]->RelinkChildren();
    }
    // The numbering is the inverse of GetElementAt: entry i gets index -2 - i, so a reference can
    // be found again from its parent by the index stored in it.
    int index = -2;
    for (ZUNReference* reference : references) {
        reference->parent = this;
        reference->indexInParent = index--;
    }
}

void ZUNSprite::LeaveTree() {
    // This first look spares a sprite outside a tree the lock. The parent is read again under the
    // lock, since another thread may have detached the sprite during the wait.
    if (!GetParent())
        return;
    TreeLock lock;
    if (auto* parent = GetParent()) {
        SetVisible(false);
        parent->DetachSprite(this);
    }
}

void ZUNSprite::ReleaseCallbacks(ZUNContextCore* context) {
    // The slots are looked through before locking, so a sprite without callbacks does not wait for
    // the window's thread.
    bool any = false;
    for (unsigned slot = 0; slot < ZUN_SPRITE_CALLBACK_COUNT; ++slot)
        any = any || CallbackReference(ZUNSpriteCallback(slot)).referent;
    if (!any)
        return;
    TreeLock lock;
    for (unsigned slot = 0; slot < ZUN_SPRITE_CALLBACK_COUNT; ++slot)
        CallbackReference(ZUNSpriteCallback(slot)).ReleaseAllReference(context);
}

void ZUNSprite::ReleaseAllReference(ZUNContextCore* context) {
    // The loop below meets the four callback references again as its last entries; by then they
    // have been released under the lock, which the loop itself does not hold.
    LeaveTree();
    ReleaseCallbacks(context);
    ZUNResource::ReleaseAllReference(context);
    const auto references = OwnReferences();
    for (std::size_t i = 0; i < references.size(); ++i) {
        if (i == 4)
            childAttributes.ReleaseAllReference(context);
        references[i]->ReleaseAllReference(context);
    }
    DeleteEngineChildren();
    DetachAllSprite();
}

// ---- the Resource's operations ----

int ZUNSprite::LoadImageByName(const char16_t* name, ZUNContextCore* context) {
    {
        // The lock covers only the removal of the old image and is given up before the load, so
        // painting is not held up while the new image is read.
        TreeLock lock;
        UpdateRect(nullptr);
        EAnimationSprite::DeleteImage();
    }
    if (const int result = ZUNResource::LoadImageByName(name, context))
        return result;
    // The loaded object is asked for its animation by class name. If it is none, nothing is
    // attached and the answer is still 0.
    auto* animation = resourceObject
                          ? static_cast<DAVAnimation*>(resourceObject->DynamicCast("DAVAnimation"))
                          : nullptr;
    if (animation) {
        TreeLock lock;
        imageFrame = -1;
        AttachAnimation(animation);
    }
    return 0;
}

int ZUNSprite::ReleaseResource() {
    if (loadingRecord_)
        return ZUNResource::ReleaseResource();
    TreeLock lock;
    DeleteEngineChildren();
    // The engine sprite lets go of its image before the Resource releases the object behind it, as
    // LoadImageByName attached that object's animation here.
    EAnimationSprite::DeleteImage();
    ZUNResource::ReleaseResource();
    // Detached before alphaImageRef is emptied below, because alphaImage does not own the pixels
    // it shows. alphaDegree keeps its value, but without a mask image it has no effect.
    alphaImage.AttachImage(nullptr);
    formPageName.FreeString();
    createdFormat = -1;
    createdWidth = 0;
    createdHeight = 0;
    imageRef.SetReferent(nullptr, nullptr);
    alphaImageRef.SetReferent(nullptr, nullptr);
    resourceManagerRef.SetReferent(nullptr, nullptr);
    childAttributes.RemoveAllElements(nullptr);
    return 0;
}

// ---- transparency, mask and filter ----

bool ZUNSprite::IsAlphaMaskInForce() const {
    return alphaImage.GetImageInfo() && alphaDegree < ZUN_SPRITE_FULL_DEGREE;
}

std::int32_t ZUNSprite::GetSpriteTransparency() {
    return IsAlphaMaskInForce() ? transparency : std::int32_t(GetTransparency());
}

int ZUNSprite::SetSpriteTransparency(std::int32_t value) {
    if (IsAlphaMaskInForce()) {
        // The masked transparency is worked into the pixels by DrawRect, so storing it is not
        // enough: the sprite must be redrawn, and a refused redraw answers 1.
        transparency = value;
        return UpdateRect(nullptr) ? 0 : 1;
    }
    SetTransparency(std::uint32_t(value));
    // The kept value follows the engine's, so a mask attached later starts from the transparency
    // now shown.
    transparency = value;
    return 0;
}

int ZUNSprite::AttachAlphaImage(DAVImageInfo* image, std::int32_t degree) {
    alphaImage.AttachImage(image);
    alphaDegree = degree;
    const DAVImageInfo* mask = alphaImage.GetImageInfo();
    // The unsigned comparison also turns away negative degrees: -1 becomes 4294967295, far above
    // 256.
    if (mask && std::uint32_t(degree) <= std::uint32_t(ZUN_SPRITE_FULL_DEGREE)) {
        // A 32-bit image of the mask's size only has its format word changed. Otherwise one is
        // created: with a 100 by 50 mask, a 24-bit image of 100 by 50 is replaced too.
        DAVImageInfo* own = GetImageInfo();
        if (own && own->Width == mask->Width && own->Height == mask->Height &&
            own->BitsPerPixel == 32)
            own->Format = ZUN_SPRITE_MASKED_FORMAT;
        else
            CreateImage(ZUN_SPRITE_MASKED_FORMAT, mask->Width, mask->Height, 32, 0);
    }
    UpdateRect(nullptr);
    return 0;
}

int ZUNSprite::AttachToneFilterObject(ZUNToneFilter* filter) {
    // DrawRect uses the plain pointer while the reference keeps the filter alive, so the two must
    // change together. The pointer moves first and no longer names the old filter when its
    // reference is dropped.
    toneFilter = filter;
    toneFilterRef.SetReferent(filter, nullptr);
    return UpdateRect(nullptr) ? 0 : 1;
}

// ---- script callbacks ----

const char16_t* ZUNSprite::CallbackTypeName(ZUNSpriteCallback slot) {
    static const char16_t* const names[ZUN_SPRITE_CALLBACK_COUNT] = {
        u"SpriteHitTestProcedure", u"SpriteTimerProcedure", u"SpriteMouseInterface",
        u"SpriteKeyInterface"};
    // The remainder keeps the index inside the table, 5 giving 1; CallbackReference wraps the same
    // way, so name and reference still belong together.
    return names[unsigned(slot) % ZUN_SPRITE_CALLBACK_COUNT];
}

ZUNReference& ZUNSprite::CallbackReference(ZUNSpriteCallback slot) {
    ZUNReference* const slots[ZUN_SPRITE_CALLBACK_COUNT] = {&hitTestProcedureRef, &timerProcedureRef,
                                                            &mouseInterfaceRef, &keyInterfaceRef};
    return *slots[unsigned(slot) % ZUN_SPRITE_CALLBACK_COUNT];
}

int ZUNSprite::SetCallback(ZUNSpriteCallback slot, ZUNObject* object, ZUNContextCore* context) {
    ZUNFirstWindowNestedLock lock;
    ZUNReference& reference = CallbackReference(slot);
    if (!object) {
        reference.SetReferent(nullptr, context);
        return 0;
    }
    ZUNCastReference cast{};
    if (object->GetCastReference(&cast, CallbackTypeName(slot)) || !cast.object)
        return 1;
    // The bases found by the cast are stored with the object, so the slot remembers the object as
    // seen through the slot's type.
    reference.SetReferent(cast.object, context, cast.variableBase, cast.variableCount,
                          cast.functionBase);
    return 0;
}

// ---- the tree ----

ESpriteInterface* ZUNSprite::FindSpriteByPath(const char16_t* path, bool nested) {
    if (!path || !*path)
        return this;
    // Here the path is one ID as it stands, and a backslash does not separate pieces.
    if (!nested)
        return FindSpriteByID(path, false);
    ESpriteInterface* found = this;
    std::u16string rest(path);
    for (;;) {
        // For a\b the first round finds a and leaves b; the second sees no backslash and answers
        // with what b finds inside a. A piece not found ends the search with null.
        const std::size_t cut = rest.find(u'\\');
        const std::u16string piece = rest.substr(0, cut);
        found = found->FindSpriteByID(piece.c_str(), true);
        if (!found || cut == std::u16string::npos)
            return found;
        rest.erase(0, cut + 1);
    }
}

void ZUNSprite::DeleteEngineChildren() {
    // Counting down keeps the remaining indexes valid while children are removed: three children
    // are visited as 2, 1, 0. With no children the loop does not start.
    for (unsigned i = GetSpriteCount(); i-- > 0;) {
        ESprite* child = GetSpriteAt(i);
        if (child && !child->IsKindOf("ZUNObject"))
            DeleteSprite(child);
    }
    SetSpriteFlags(GetSpriteFlags() & ~ZUN_SPRITE_TAB_STOP);
}

ZUNHash* ZUNSprite::ChildAttributeHash(const char16_t* path) {
    const int index = childAttributes.AddTag(path ? path : u"");
    ZUNHashPair* pair = index >= 0 ? childAttributes.PairAt(unsigned(index)) : nullptr;
    if (!pair)
        return nullptr;
    // A Hash already under this path is handed out again, so attributes set in separate calls
    // gather in one place.
    if (ZUNHash* kept = pair->value ? DynamicCastToHash(pair->value) : nullptr)
        return kept;
    auto* hash = new ZUNHash;
    if (!hash)
        return nullptr;
    childAttributes.SetElementAt(index, hash);
    childAttributes.RelinkChildren();
    return hash;
}

// ---- drawing into the own image ----

DAVImageInfo* ZUNSprite::GetDrawableImage() {
    DAVImageInfo* image = GetImageInfo();
    return image && GetOwnership() == DAVImageCreated ? image : nullptr;
}

RendererContext* ZUNSprite::AttachDrawContext() {
    DAVImageInfo* image = GetDrawableImage();
    RendererContext* context = GetRenderContext();
    if (!context)
        context = GetTaskRenderContext();
    if (!image || !context)
        return nullptr;
    const Y3DFloatVector* screen = ESpriteServer::GetScreenPosition();
    const ProjectionRecord projection{screen->x, screen->y, screen->z};
    if (rc::AttachDestination(context, image, nullptr, GetZBuffer()->GetImageInfo(),
                              &projection) != 0)
        return nullptr;
    // The context may be the thread's shared one with settings from earlier drawing, so flags and
    // origin are set on each attach.
    rc::SetRenderFlags(context, GetRenderFunctionFlags());
    PainterContext* painter = rc::GetPainter(context);
    painter->SetFlags(painter, GetDrawFunctionFlags());
    const POINT origin{0, 0};
    painter->SetOrigin(painter, &origin);
    return context;
}

// ---- the engine sprite ----

void ZUNSprite::Draw(RendererContext* context) {
    try {
        EAnimationSprite::Draw(context);
    } catch (...) {
        // Two hexadecimal digits a byte and the terminator: 17 characters with 64-bit pointers.
        char address[2 * sizeof(void*) + 1];
        std::snprintf(address, sizeof address, "%llX",
                      static_cast<unsigned long long>(
                          reinterpret_cast<std::uintptr_t>(static_cast<ZUNObject*>(this))));
        const std::string text = std::string(kDrawFailed) + address + ")\n";
        OutputDebugStringA(text.c_str());
        AttachImage(nullptr);
    }
}

void ZUNSprite::DrawRect(const RECT& rectangle) {
    EAnimationSprite::DrawRect(rectangle);
    DAVImageInfo* own = GetImageInfo();
    if (!own)
        return;
    // The rectangle includes its right and bottom edges, hence the 1 added: left 10 and right 19
    // make a width of 10. The 64-bit subtraction cannot overflow before Wrap.
    const ImageExtent extent{rectangle.left, rectangle.top,
                             Wrap(std::int64_t(rectangle.right) - rectangle.left + 1),
                             Wrap(std::int64_t(rectangle.bottom) - rectangle.top + 1)};
    DAVImageInfo view{};
    if (GetSubImageView(&view, own, &extent) != 0 || view.Width <= 0 || view.Height <= 0)
        return;
    // The view shares the own image's pixels, so the filter changes the image in place, and the
    // mask then works on the filtered colours.
    if (toneFilter)
        toneFilter->ApplyToImage(&view);
    const DAVImageInfo* mask = alphaImage.GetImageInfo();
    if (!mask || alphaDegree <= 0 || alphaDegree >= ZUN_SPRITE_FULL_DEGREE)
        return;
    DAVImageInfo maskView{};
    // Both views are cut with the same extent, so differing sizes mean the mask does not cover the
    // area pixel for pixel, and the blend is skipped.
    if (GetSubImageView(&maskView, mask, &extent) != 0 || maskView.Width != view.Width ||
        maskView.Height != view.Height)
        return;
    // Each step of transparency lowers the level by degree + 1. At degree 15, transparency 0 gives
    // 256 and 16 gives 256 - 16 * 16 = 0, while the width stays 240.
    const std::int32_t level =
        Wrap(256 - std::int64_t(transparency) * (std::int64_t(alphaDegree) + 1));
    const std::int32_t width = Wrap(16 * std::int64_t(alphaDegree));
    // The mask must be 8-bit and the image 32-bit; the blend refuses anything else.
    ComposeAlphaImage(&view, &view, &maskView, kMaskBlendMode, level, width);
}

bool ZUNSprite::GetOpaqueRectangle(RECT* out) {
    // A sprite that lets its background through must not report an opaque area, or what lies
    // behind it could be left unpainted.
    if (transparency > 0)
        return false;
    return EAnimationSprite::GetOpaqueRectangle(out);
}

bool ZUNSprite::IsDynamicMode() {
    return EAnimationSprite::IsDynamicMode() && (transparency == 0 || !GetImageInfo());
}

void ZUNSprite::AddSprite(std::int32_t priority, ESprite* sprite) {
    // The child's flag is read at the moment of adding, so a child should carry its tab stop by
    // then. A sprite without the interface is added without this step.
    if (ESpriteInterface* child = DynamicCastToESpriteInterface(sprite);
        child && (child->GetSpriteFlags() & ZUN_SPRITE_TAB_STOP))
        SetSpriteFlags(GetSpriteFlags() | ZUN_SPRITE_TAB_STOP);
    EAnimationSprite::AddSprite(priority, sprite);
}

void ZUNSprite::CopyParameters(const EImageSprite& other) {
    EAnimationSprite::CopyParameters(other);
    const auto* sprite =
        static_cast<const ZUNSprite*>(const_cast<EImageSprite&>(other).DynamicCast("ZUNSprite"));
    // A source that is a plain image sprite has given its engine parameters above, and nothing
    // more is taken.
    if (!sprite)
        return;
    alphaDegree = sprite->alphaDegree;
    transparency = sprite->transparency;
    blendCurveActive = sprite->blendCurveActive;
    moveCurveActive = sprite->moveCurveActive;
    cameraCurveActive = sprite->cameraCurveActive;
    // The run's state is copied without activationEvent, so the copy does not take over the
    // source's event handle.
    activationMode = sprite->activationMode;
    activationDuration = sprite->activationDuration;
    activationTime = sprite->activationTime;
    activationSegments = sprite->activationSegments;
    // Points are copied only for an active group; for an inactive one the target's old points
    // stay, with its flag now off.
    if (blendCurveActive) {
        blendDegreeCurve = sprite->blendDegreeCurve;
        colorCurve = sprite->colorCurve;
    }
    if (moveCurveActive) {
        positionCurve = sprite->positionCurve;
        angleCurve = sprite->angleCurve;
        scaleCurve = sprite->scaleCurve;
    }
    if (cameraCurveActive) {
        cameraPositionCurve = sprite->cameraPositionCurve;
        cameraGazeCurve = sprite->cameraGazeCurve;
        cameraAngleCurve = sprite->cameraAngleCurve;
    }
}
