// The render sprite as a script object: attaching to a Sprite, the camera and its view
// curve, the tick, lights and clip range, the guarded renderer calls, and the saved record
// with the rebuild after a context is loaded.
#include "script/library/model/ZUNRenderSprite.h"

#include "host/kernel.h"
#include "image/DAVImage.h"
#include "render/RendererContext.h"
#include "runtime/DebugTrace.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/EnvironmentLock.h"
#include "runtime/QORFileObject.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/model/ZUNModelJoint.h"
#include "script/library/sprite/ZUNSprite.h"
#include "script/library/window/ZUNWindowLock.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNValueSupport.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

// Joins a script object to a polygon renderer that draws into the image and Z-buffer of a target
// sprite. The restore block holds the attach settings, both ends of the view curve and the depth
// range; attaching, camera calls and saving write it, and Reattach and CommitAllReference rebuild
// the renderer from it. A scene change goes through RenderRootJoint, which collects polygons from
// the root joint and renders them. Loading takes two steps: Load fills the block and lights, then
// CommitAllReference resolves the references and makes the state live.
ZUNStrTagArray* ZUNRenderSprite::g_MemberTable = nullptr;

namespace {

constexpr char kBadAssignment[] = "RenderSprite への定義されていない代入操作です。";
constexpr char kNoOperator[] = "RenderSprite への定義されていない演算子です。";
constexpr char kNoComparison[] = "RenderSprite の定義されていない比較です。";

// Version 2 is the one whose record ends with a root joint reference; Load accepts lower numbers
// and leaves the root empty for them.
constexpr std::uint32_t kRecordVersion = 2;
// Answer for a target that is no Sprite or has no image or depth image. Zero is success, so
// callers test for anything else.
constexpr std::int32_t kNoTarget = 3;
// The shadow-map flag of a light's type: a record never brings a block of its own.
constexpr std::uint32_t kShadowMapFlag = 0x80000000u;

bool IsScriptSprite(ESpriteServer* server) {
    return server && server->DynamicCast("ZUNSprite");
}

Y3DFloatVector ToFloat(const Y3DDoubleVector& v) {
    return {float(v.x), float(v.y), float(v.z)};
}

Y3DDoubleVector ToDouble(const Y3DFloatVector& v) {
    return {double(v.x), double(v.y), double(v.z)};
}

void Store(float out[3], const Y3DFloatVector& v) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

Y3DFloatVector Vector(const float v[3]) {
    return {v[0], v[1], v[2]};
}

// A position past the end gives 0 instead of wrapping: length 100 at position 120 would otherwise
// come out as a huge unsigned number and pass every size check.
std::uint64_t BytesLeftIn(QORFileObject* file) {
    const std::uint64_t length = file->GetLargeLength(), at = file->GetLargePosition();
    return length > at ? length - at : 0;
}

} // namespace

// The lock is conditional so that callers can declare it unconditionally; taken_ makes the
// destructor unlock only what was locked here.
ZUNTreeLock::ZUNTreeLock(bool take) : taken_(take) {
    if (taken_)
        LockFirstScriptWindow(INFINITE);
}

ZUNTreeLock::~ZUNTreeLock() {
    if (taken_)
        UnlockFirstScriptWindow();
}

bool ZUNRenderSprite::OnScriptSprite() const {
    return IsScriptSprite(GetParent());
}

ZUNRenderSprite::ZUNRenderSprite() {
    // A right or bottom edge below its left or top means "no clip" to Reattach.
    restore.clip[2] = restore.clip[3] = -1;
    restore.zNear = ZUN_RENDER_Z_NEAR;
    restore.zFar = ZUN_RENDER_Z_FAR;
    const Y3DFloatVector origin{0, 0, 0}, ahead{0, 0, 1};
    // Both ends of the curve start as the same view, from the origin towards positive z.
    viewCurve.SetCurvePoint(0, origin, ahead, 0.0);
    viewCurve.SetCurvePoint(1, origin, ahead, 0.0);
}

ZUNRenderSprite::~ZUNRenderSprite() {
    ReleaseRenderer();
    EnvironmentLockGuard guard;
    targetRef.Detach();
    rootRef.Detach();
}

ZUNObject* ZUNRenderSprite::Create(ZUNContext*) {
    return new ZUNRenderSprite;
}

// Assignment, operators and comparison are refused alike: the message is the result and neither
// operand is touched.
const char* ZUNRenderSprite::Move(ZUNContextCore*, ZUNObject*) {
    return kBadAssignment;
}

const char* ZUNRenderSprite::UnaryOperate(ZUNContextCore*, int) {
    return kNoOperator;
}

const char* ZUNRenderSprite::Operate(ZUNContextCore*, int, ZUNObject*) {
    return kNoOperator;
}

const char* ZUNRenderSprite::Compare(ZUNContextCore*, int*, int, ZUNObject*) {
    return kNoComparison;
}

// The address printed is that of the ZUNObject base, which can differ from this. Text beyond 159
// characters is cut by snprintf.
void ZUNRenderSprite::TraceException(const char* where) {
    char text[160];
    std::snprintf(text, sizeof text, "%s (%" PRIXPTR ")\n", where,
                  reinterpret_cast<std::uintptr_t>(static_cast<ZUNObject*>(this)));
    OutputDebugStringA(text);
}

// ---- attaching and releasing ----

std::int32_t ZUNRenderSprite::Reattach(ZUNSprite* sprite) {
    const RECT clip{restore.clip[0], restore.clip[1], restore.clip[2], restore.clip[3]};
    // The stored {0, 0, -1, -1} fails this test and passes no clip, while {0, 0, 0, 0} passes it
    // and counts as a clip.
    const bool clipped = clip.right >= clip.left && clip.bottom >= clip.top;
    DAVImageInfo* image = sprite->GetImageInfo();
    DAVImageInfo* depth = sprite->GetZBuffer()->GetImageInfo();
    if (!image || !depth)
        return kNoTarget;
    const Y3DFloatVector* screen = sprite->GetScreenPosition();
    const ProjectionRecord projection{screen->x, screen->y, screen->z};
    // Initialize runs before the sprite tree is touched, so a failure leaves parent and priority
    // as they were. Negative sizes become 0 first, since a cast of -1 to unsigned would ask for
    // about four billion.
    const std::int32_t answer = Initialize(
        image, clipped ? &clip : nullptr, depth, &projection,
        unsigned(std::max(restore.stackHeapSize, 0)), unsigned(std::max(restore.listCapacity, 0)),
        std::uint32_t(restore.workers));
    if (answer != 0)
        return answer;
    ESpriteServer* server = sprite;
    if (GetParent() == server) {
        if (GetPriority() != restore.priority)
            ChangePriority(restore.priority);
    } else {
        // A sprite under another parent leaves it before joining the new one, so it is never
        // listed under two parents.
        if (ESpriteServer* previous = GetParent())
            previous->DetachSprite(this);
        server->AddSprite(restore.priority, this);
        SetVisible(true);
    }
    return 0;
}

// Attaches to a Sprite under the tree lock. Reattach takes its settings from restore, so they are
// written there first and the earlier block is kept to put back on failure.
std::int32_t ZUNRenderSprite::AttachTo(ZUNObject* target, std::int32_t priority,
                                       std::int32_t stackHeapSize, std::int32_t listCapacity,
                                       std::int32_t workers, const RECT* clip) {
    ZUNSprite* sprite = DynamicCastToSprite(target);
    if (!sprite)
        return kNoTarget;
    ZUNTreeLock lock(true);
    const ZUNRenderRestoreBlock before = restore;
    restore.priority = priority;
    restore.stackHeapSize = stackHeapSize;
    restore.listCapacity = listCapacity;
    restore.workers = workers;
    const RECT none{0, 0, -1, -1};
    const RECT& r = clip ? *clip : none;
    restore.clip[0] = std::int32_t(r.left);
    restore.clip[1] = std::int32_t(r.top);
    restore.clip[2] = std::int32_t(r.right);
    restore.clip[3] = std::int32_t(r.bottom);
    const std::int32_t answer = Reattach(sprite);
    if (answer != 0) {
        restore = before;
        return answer;
    }
    {
        EnvironmentLockGuard guard;
        // The target is recorded only once attaching has succeeded; a failed attempt keeps the
        // previous reference.
        targetRef.SetReferent(sprite, nullptr);
    }
    // A range set while there was no renderer context is applied now. Without one waiting, the
    // record returns to the default range, dropping values from an earlier attachment.
    if (clipPending) {
        rc::SetDepthRange(GetContext(), restore.zNear, restore.zFar);
        clipPending = false;
    } else {
        restore.zNear = ZUN_RENDER_Z_NEAR;
        restore.zFar = ZUN_RENDER_Z_FAR;
    }
    return 0;
}

// The tree lock is taken only when the parent is a script sprite. It is held until the end of the
// method, so hiding and detaching happen as one step. Without a parent nothing is done.
void ZUNRenderSprite::DetachFromParent() {
    ESpriteServer* parent = GetParent();
    ZUNTreeLock lock(IsScriptSprite(parent));
    if (parent) {
        SetVisible(false);
        parent->DetachSprite(this);
    }
}

// Leaves the tree first, so that the sprite is out of the parent's drawing before its references,
// lights and models go.
std::int32_t ZUNRenderSprite::ReleaseRenderer() {
    DetachFromParent();
    {
        EnvironmentLockGuard guard;
        targetRef.Detach();
        rootRef.Detach();
    }
    lights.clear();
    return Y3DRenderPolygon::RemoveAllModels();
}

void ZUNRenderSprite::RelinkChildren() {
    targetRef.RelinkChildren();
    rootRef.RelinkChildren();
}

void ZUNRenderSprite::ReleaseAllReference(ZUNContextCore* context) {
    DetachFromParent();
    targetRef.ReleaseAllReference(context);
    rootRef.ReleaseAllReference(context);
    ZUNObject::ReleaseAllReference(context);
}

// ---- the scene ----

ZUNModelJoint* ZUNRenderSprite::RootJoint() {
    return DynamicCastToModelJoint(ZUNReference::Follow(&rootRef));
}

// Returns the earlier root, read before the reference changes, or null if there was none. Null as
// argument empties the reference. Nothing is rendered here; the caller has to ask for it.
ZUNObject* ZUNRenderSprite::SetRootJoint(ZUNObject* joint) {
    EnvironmentLockGuard guard;
    ZUNObject* previous = RootJoint();
    if (joint)
        rootRef.SetReferent(joint, nullptr);
    else
        rootRef.Detach();
    return previous;
}

// Clearing first keeps polygons of the previous pass from piling up. With no root joint it still
// renders, which gives an empty scene.
std::int32_t ZUNRenderSprite::RenderRootJoint() {
    ClearPolygons();
    if (ZUNModelJoint* root = RootJoint())
        root->AddToRenderer(this);
    return Render();
}

// No exception leaves this method. After one, the collected polygons are dropped so that the same
// list is not drawn again.
void ZUNRenderSprite::Draw(RendererContext* context) {
    try {
        Y3DRenderSprite::Draw(context);
    } catch (...) {
        TraceException("ZUNRenderSprite::Draw 関数で例外エラーが発生しました。");
        ClearPolygons();
    }
}

// Advances the joints and the view animation by one tick and renders once if either needs it. The
// result is 0 even if rendering fails.
std::int32_t ZUNRenderSprite::AdvanceTime(std::uint32_t milliseconds) {
    const auto elapsed = std::int32_t(milliseconds);
    ZUNModelJoint* root = RootJoint();
    const bool changed = root && root->AdvanceActivation(elapsed);
    if (viewDuration != 0) {
        viewTime += elapsed;
        // Time is capped at the duration: at 990 of 1000 a tick of 20 gives 1010, reached is 1000
        // and t is exactly 1.0. A negative duration such as -5 also gives -5 / -5 = 1.0 and ends
        // on the first tick.
        const std::int32_t reached = std::min(viewTime, viewDuration);
        ApplyViewCurve(double(reached) / double(viewDuration));
        if (viewTime >= viewDuration) {
            viewDuration = 0;
            viewTime = 0;
            // The end view becomes both ends of the curve, so the next animation starts from what
            // is now shown.
            HoldCurrentView();
        }
    } else if (!changed) {
        return 0;
    }
    RenderRootJoint();
    return 0;
}

// ---- the camera ----

void ZUNRenderSprite::ApplyViewPoint(const Y3DFloatVector& position, const Y3DFloatVector& target,
                                     double roll) {
    viewCurve.SetCurvePoint(0, position, target, roll);
    viewCurve.SetCurvePoint(1, position, target, roll);
    Store(restore.positionStart, position);
    Store(restore.positionEnd, position);
    Store(restore.targetStart, target);
    Store(restore.targetEnd, target);
    restore.rollStart = restore.rollEnd = roll;
    ViewPoint.SetViewPoint(ToDouble(position));
    ViewPoint.SetTargetPoint(ToDouble(target));
    ViewPoint.SetViewParameters(roll);
    ViewPoint.UpdateTransform();
}

// Moves only the end of the curve; the start and the live view stay until an animation runs. The
// flags reach the restore block at Save.
void ZUNRenderSprite::SetViewCurveEnd(const Y3DFloatVector& position, const Y3DFloatVector& target,
                                      double roll, std::int32_t flags) {
    viewCurve.SetCurvePoint(1, position, target, roll);
    Store(restore.positionEnd, position);
    Store(restore.targetEnd, target);
    restore.rollEnd = roll;
    curveFlags = flags;
}

void ZUNRenderSprite::ApplyViewCurve(double t) {
    viewCurve.ApplyToViewPoint(t, ViewPoint, curveFlags);
}

// Turns the live view into a fixed one. The target is position plus direction: (1, 2, 3) with
// direction (0, 0, 1) gives (1, 2, 4).
void ZUNRenderSprite::HoldCurrentView() {
    const Y3DDoubleVector p = ViewPoint.ViewPoint, d = ViewPoint.ViewDirection;
    ApplyViewPoint(ToFloat(p), ToFloat({p.x + d.x, p.y + d.y, p.z + d.z}), ViewPoint.Roll);
}

void ZUNRenderSprite::StartViewAnimation(std::int32_t duration) {
    viewTime = 0;
    viewDuration = duration;
    if (duration == 0) {
        viewDuration = 1;
        FinishViewAnimation();
    }
}

// The curve must be applied before HoldCurrentView, which reads the live view. With no animation
// running only the counters are cleared.
void ZUNRenderSprite::FinishViewAnimation() {
    if (viewDuration != 0) {
        ApplyViewCurve(1.0);
        HoldCurrentView();
        RenderRootJoint();
    }
    viewDuration = 0;
    viewTime = 0;
}

// Joints finish first, so the single render that follows shows their final state.
// FinishViewAnimation renders by itself, hence the else.
void ZUNRenderSprite::FinishActivation() {
    ZUNModelJoint* root = RootJoint();
    if (root)
        root->FinishActivation();
    if (viewDuration != 0)
        FinishViewAnimation();
    else if (root)
        RenderRootJoint();
}

bool ZUNRenderSprite::IsActivationRunning() {
    if (viewDuration != 0)
        return true;
    ZUNModelJoint* root = RootJoint();
    return root && root->IsActivationRunning();
}

// ---- clip range and lights ----

std::int32_t ZUNRenderSprite::SetZClipRange(float zNear, float zFar) {
    restore.zNear = zNear;
    restore.zFar = zFar;
    if (RendererContext* context = GetContext())
        return rc::SetDepthRange(context, zNear, zFar);
    clipPending = true;
    return 0;
}

// Hands the stored lights to the renderer in its own layout; the shadow-map pointer is always null
// and the matching type flag is cleared.
std::int32_t ZUNRenderSprite::PassLights() {
    std::vector<RenderLightEntry> entries(lights.size());
    for (std::size_t i = 0; i < lights.size(); ++i) {
        const ZUNLightRecord& l = lights[i];
        RenderLightEntry& e = entries[i];
        e.Kind = std::uint32_t(l.type) & ~kShadowMapFlag;
        std::memcpy(e.Colour, &l.rgbColor, sizeof e.Colour);
        e.Value = l.value;
        e.FogStart = l.fogDistance;
        e.Vector = Vector(l.vector);
        e.ShadowMap = nullptr;
    }
    return SetLightEntries(std::int32_t(entries.size()), entries.data());
}

// The flag is removed before storing, so type 0x80000001 is kept, and later saved, as 1.
std::int32_t ZUNRenderSprite::SetLights(std::vector<ZUNLightRecord> records) {
    for (ZUNLightRecord& record : records) {
        record.type = std::int32_t(std::uint32_t(record.type) & ~kShadowMapFlag);
        record.unused = 0;
    }
    lights = std::move(records);
    return PassLights();
}

// ---- the saved record ----

const char* ZUNRenderSprite::Save(QORFileObject* file, ZUNContextCore* context) {
    const char* failed = ZUNMessage(ZUNMessageId::ObjectSaveFailed);
    if (!WriteWord32(file, kRecordVersion))
        return failed;
    if (const char* message = targetRef.Save(file, context))
        return message;
    // These four live outside the block while running and must be copied in before it is written.
    restore.sortingFlags = SortingFlags;
    restore.curveFlags = curveFlags;
    restore.viewDuration = viewDuration;
    restore.viewTime = viewTime;
    if (!WriteWord32(file, sizeof restore) || file->Write(&restore, sizeof restore) != sizeof restore)
        return failed;
    const auto bytes = unsigned(lights.size() * sizeof(ZUNLightRecord));
    if (!WriteWord32(file, std::uint32_t(lights.size())) ||
        (bytes && file->Write(lights.data(), bytes) != bytes))
        return failed;
    return rootRef.Save(file, context);
}

const char* ZUNRenderSprite::Load(QORFileObject* file, ZUNContextCore* context) {
    const char* failed = ZUNMessage(ZUNMessageId::ObjectLoadFailed);
    std::uint32_t version = 0;
    if (!ReadWord32(file, &version) || version > kRecordVersion)
        return failed;
    if (const char* message = targetRef.Load(file, context))
        return message;
    std::uint32_t length = 0;
    // A shorter block is accepted and fills only the front of the local one; a longer one would
    // overrun it and is refused.
    if (!ReadWord32(file, &length) || length > sizeof restore)
        return failed;
    ZUNRenderRestoreBlock block{};
    if (file->Read(&block, length) != length)
        return failed;
    std::uint32_t count = 0;
    // The product is taken in 64 bits so it cannot wrap, and is checked before the vector
    // allocates memory for count records.
    if (!ReadWord32(file, &count) || std::uint64_t(count) * sizeof(ZUNLightRecord) > BytesLeftIn(file))
        return failed;
    std::vector<ZUNLightRecord> records(count);
    const auto bytes = unsigned(count * sizeof(ZUNLightRecord));
    if (bytes && file->Read(records.data(), bytes) != bytes)
        return failed;
    {
        EnvironmentLockGuard guard;
        // Emptied for every version, since records below 2 bring no root and an earlier one must
        // not remain.
        rootRef.Detach();
    }
    if (version == kRecordVersion)
        if (const char* message = rootRef.Load(file, context))
            return message;
    for (ZUNLightRecord& record : records) {
        record.type = std::int32_t(std::uint32_t(record.type) & ~kShadowMapFlag);
        record.unused = 0;
    }
    // Block and lights are replaced only after every read has succeeded. The live camera and
    // renderer wait for CommitAllReference.
    restore = block;
    lights = std::move(records);
    return nullptr;
}

// Both references are committed before the target is followed. If attaching fails, the message is
// still null, so loading of the context goes on.
const char* ZUNRenderSprite::CommitAllReference(ZUNContextCore* context) {
    if (const char* message = targetRef.CommitAllReference(context))
        return message;
    if (const char* message = rootRef.CommitAllReference(context))
        return message;
    if (ZUNSprite* sprite = DynamicCastToSprite(ZUNReference::Follow(&targetRef))) {
        ZUNTreeLock lock(true);
        if (Reattach(sprite) == 0) {
            SortingFlags = restore.sortingFlags;
            // The parts are set one by one because ApplyViewPoint would write the start view over
            // the saved end. A saved animation resumes from viewTime at the next AdvanceTime.
            ViewPoint.SetViewPoint(ToDouble(Vector(restore.positionStart)));
            ViewPoint.SetTargetPoint(ToDouble(Vector(restore.targetStart)));
            ViewPoint.SetViewParameters(restore.rollStart);
            ViewPoint.UpdateTransform();
            viewCurve.SetCurvePoint(0, Vector(restore.positionStart), Vector(restore.targetStart),
                                    restore.rollStart);
            viewCurve.SetCurvePoint(1, Vector(restore.positionEnd), Vector(restore.targetEnd),
                                    restore.rollEnd);
            curveFlags = restore.curveFlags;
            viewDuration = restore.viewDuration;
            viewTime = restore.viewTime;
            rc::SetDepthRange(GetContext(), restore.zNear, restore.zFar);
            if (!lights.empty())
                PassLights();
        }
    }
    if (RenderRootJoint() != 0)
        DebugTrace("Failed to UpdateRendering at ZUNRenderSprite::CommitAllReference\n");
    return nullptr;
}

// Counts the drawable polygons in the renderer's current list, not those of the whole model.
const char* ZUNRenderSprite::DumpObject(EStreamBuffer* out, int, ZUNContextCore*) {
    const std::string text =
        "ポリゴン数 = " +
        std::to_string(GetList(PolygonListKind::Drawable, GetCurrentList()).Count);
    out->Write(text.data(), unsigned(text.size()));
    return nullptr;
}
