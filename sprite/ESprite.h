// The node of a sprite tree: a priority, the server that holds it and a visible flag, and
// the protocol by which a node reports its rectangle, draws itself into a render context and
// asks its parent to redraw an area. Sprites have no locks: whoever owns the tree holds its
// lock while changing or drawing it.
#pragma once

#include "render/RendererContext.h"
#include "runtime/QORObject.h"
#include "sprite/SpriteRect.h"

#include <cstdint>

class ESpriteServer;

// One eye of a stereo drawing.
constexpr std::int32_t SpriteLeftEye = 0;
constexpr std::int32_t SpriteRightEye = 1;

struct EView3DInfo {
    double zFocus;
    double xParallax;
    double zOffset;
    std::int32_t eye;
};

// The same view seen by the other eye: the parallax negated.
inline EView3DInfo RightEyeView(const EView3DInfo& view) {
    return EView3DInfo{view.zFocus, -view.xParallax, view.zOffset, SpriteRightEye};
}
inline EView3DInfo LeftEyeView(const EView3DInfo& view) {
    return EView3DInfo{view.zFocus, view.xParallax, view.zOffset, SpriteLeftEye};
}

class ESprite : public QORObject {
    QOR_DECLARE_CLASS(ESprite, QORObject)
    friend class ESpriteServer;

public:
    ESprite() = default;
    ~ESprite() override = default;
    ESprite(const ESprite&) = delete;
    ESprite& operator=(const ESprite&) = delete;

    virtual bool IsVisible();
    // When attached, the parent redraws the sprite's rectangle before and after the change.
    virtual void SetVisible(bool visible);
    virtual void GetRectangle(RECT* out) = 0;
    virtual void GetViewRectangle(RECT* out, const EView3DInfo& view);
    // False: no area where the sprite is known to cover everything under it.
    virtual bool GetOpaqueRectangle(RECT* out);
    virtual void Draw(RendererContext* context) = 0;
    virtual void DrawView(RendererContext* context, const EView3DInfo& view);
    // Asks the parent to redraw a rectangle of the sprite (null: all of it); false while
    // detached or invisible. A server writes the rectangle it listed back.
    virtual bool UpdateRect(RECT* rectangle);
    // A child's rectangle in its own coordinates (null: the whole child) goes to this
    // sprite's UpdateRect.
    virtual void UpdateChildRect(ESprite* child, const RECT* rectangle);
    virtual void LocalToParentRect(RECT* rectangle, const EView3DInfo* view);
    // The nearest enclosing server's screen position, or null.
    virtual const Y3DFloatVector* GetScreenPosition();
    virtual void ChangeChildPriority(ESprite* child, std::int32_t priority);
    virtual std::int32_t AdvanceTime(std::uint32_t milliseconds);
    virtual float GetZOrder();
    // The effective camera (roll in radians); false when there is none.
    virtual bool Get3DViewCamera(Y3DFloatVector* position, Y3DFloatVector* gaze, double* roll);

    // Re-sorts the sprite in its parent when attached.
    void ChangePriority(std::int32_t priority);
    std::int32_t GetPriority() const { return priority_; }
    ESpriteServer* GetParent() const { return parent_; }
    bool IsDepthSorted() const { return depthSorted_; }

protected:
    std::int32_t priority_ = 0;
    ESpriteServer* parent_ = nullptr;
    bool visible_ = false;
    // Runs of depth-sorted siblings are ordered by GetZOrder before drawing.
    bool depthSorted_ = false;
};
