// The script class "RenderSprite": a 3-D view placed as a child sprite on a script Sprite.
// It is a script object and at the same time the sprite layer's render sprite, draws a tree
// of ModelJoints into the Sprite's image and Z buffer, moves its camera directly or along a
// view curve, and keeps what rebuilds its renderer and camera when a saved context is
// restored.
#pragma once

#include "render/Y3DModelJoint.h"
#include "script/runtime/object/ZUNObject.h"
#include "script/runtime/values/ZUNReference.h"
#include "sprite/Y3DRenderSprite.h"

#include <cstdint>
#include <vector>

class ZUNContext;
class ZUNModelJoint;
class ZUNSprite;
class ZUNStrTagArray;

// The settings that rebuild renderer and camera; saved as it stands (120 bytes).
struct ZUNRenderRestoreBlock {
    std::int32_t priority;
    std::int32_t stackHeapSize;
    std::int32_t listCapacity;
    std::int32_t workers;
    std::int32_t clip[4];
    float zNear;
    float zFar;
    float positionStart[3];
    float positionEnd[3];
    float targetStart[3];
    float targetEnd[3];
    double rollStart;
    double rollEnd;
    std::uint32_t sortingFlags;
    std::int32_t curveFlags;
    std::int32_t viewDuration;
    std::int32_t viewTime;
};
static_assert(sizeof(ZUNRenderRestoreBlock) == 120);

// A light as scripts give it and records keep it (32 bytes). The last word never carries
// anything: it is written as 0 and cleared whenever a record comes in.
struct ZUNLightRecord {
    std::int32_t type;
    std::uint32_t rgbColor;
    float value; // brightness, or the fog's depth for type 0
    float fogDistance;
    float vector[3];
    std::uint32_t unused;
};
static_assert(sizeof(ZUNLightRecord) == 32);

// Clip range the block holds until a script sets one.
constexpr float ZUN_RENDER_Z_NEAR = 1.0f;
constexpr float ZUN_RENDER_Z_FAR = 4294967296.0f;

// The first script window's full lock, taken only when asked for.
class ZUNTreeLock {
public:
    explicit ZUNTreeLock(bool take);
    ~ZUNTreeLock();
    ZUNTreeLock(const ZUNTreeLock&) = delete;
    ZUNTreeLock& operator=(const ZUNTreeLock&) = delete;

private:
    bool taken_;
};

class ZUNRenderSprite : public ZUNObject, public Y3DRenderSprite {
public:
    ZUNRenderSprite();
    ~ZUNRenderSprite() override;

    QOR_DECLARE_CLASS_OF_TWO(ZUNRenderSprite, ZUNObject, Y3DRenderSprite)

    static ZUNObject* Create(ZUNContext* context);
    static ZUNStrTagArray* g_MemberTable;
    static const char16_t* const g_MemberNames[];

    // ---- the object operations ----
    const char16_t* GetTypeName() const override { return u"RenderSprite"; }
    ZUNObject* Duplicate() override { return new ZUNRenderSprite; }
    const char* Move(ZUNContextCore* context, ZUNObject* source) override;
    const char* UnaryOperate(ZUNContextCore* context, int code) override;
    const char* Operate(ZUNContextCore* context, int code, ZUNObject* operand) override;
    const char* Compare(ZUNContextCore* context, int* result, int code,
                        ZUNObject* operand) override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    void RelinkChildren() override;
    void ReleaseAllReference(ZUNContextCore* context) override;
    const char* CommitAllReference(ZUNContextCore* context) override;
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;

    // Sets the root under the environment lock; the previous root joint.
    virtual ZUNObject* SetRootJoint(ZUNObject* joint);
    // The root tree into a cleared list, then the render step's answer.
    virtual std::int32_t RenderRootJoint();

    // ---- the sprite ----
    void Draw(RendererContext* context) override;
    std::int32_t AdvanceTime(std::uint32_t milliseconds) override;

    // ---- what the members use ----
    // 3 when the object is not a Sprite or the Sprite has no image or Z buffer.
    std::int32_t AttachTo(ZUNObject* target, std::int32_t priority, std::int32_t stackHeapSize,
                          std::int32_t listCapacity, std::int32_t workers, const RECT* clip);
    std::int32_t ReleaseRenderer();
    void ApplyViewPoint(const Y3DFloatVector& position, const Y3DFloatVector& target, double roll);
    void SetViewCurveEnd(const Y3DFloatVector& position, const Y3DFloatVector& target, double roll,
                         std::int32_t flags);
    void ApplyViewCurve(double t);
    void StartViewAnimation(std::int32_t duration);
    void FinishViewAnimation();
    void FinishActivation();
    bool IsActivationRunning();
    std::int32_t SetZClipRange(float zNear, float zFar);
    // The records kept, their last words cleared; the renderer's answer.
    std::int32_t SetLights(std::vector<ZUNLightRecord> records);
    ZUNModelJoint* RootJoint();
    // Whether the view sits on a script Sprite (whose window's lock guards the tree).
    bool OnScriptSprite() const;
    // Traces the failure of a guarded renderer call.
    void TraceException(const char* where);

    ZUNReference targetRef;
    ZUNRenderRestoreBlock restore{};
    std::vector<ZUNLightRecord> lights;
    ZUNReference rootRef;
    Y3DViewAngleCurve viewCurve;
    std::int32_t curveFlags = 0;
    std::int32_t viewDuration = 0;
    std::int32_t viewTime = 0;
    // A clip range set before there was a render context, applied when one is made.
    bool clipPending = false;

private:
    // Hidden and out of its parent's tree, under the window's lock when that is a script
    // Sprite.
    void DetachFromParent();
    // The camera's current place, direction and roll become both keys.
    void HoldCurrentView();
    std::int32_t Reattach(ZUNSprite* sprite);
    std::int32_t PassLights();
};
