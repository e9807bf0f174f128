/*
 * Supplies the default behaviour of a tree node, in which redraw requests and camera or position
 * queries climb through the parents. UpdateRect hands an area to the parent's UpdateChildRect,
 * which maps it and calls its own UpdateRect in turn; a detached or invisible sprite ends the
 * climb.
 */
#include "sprite/ESprite.h"

#include "sprite/ESpriteServer.h"

bool ESprite::IsVisible() {
    return visible_;
}

void ESprite::SetVisible(bool visible) {
    if (visible == visible_)
        return;
    RECT area;
    if (parent_) {
        GetRectangle(&area);
        parent_->UpdateRect(&area);
    }
    visible_ = visible;
    if (parent_) {
        // Fetched again because the parent's UpdateRect may have written to the area, and the
        // rectangle itself may differ once the flag has changed.
        GetRectangle(&area);
        parent_->UpdateRect(&area);
    }
}

void ESprite::GetViewRectangle(RECT* out, const EView3DInfo&) {
    GetRectangle(out);
}

bool ESprite::GetOpaqueRectangle(RECT*) {
    return false;
}

void ESprite::DrawView(RendererContext* context, const EView3DInfo&) {
    Draw(context);
}

bool ESprite::UpdateRect(RECT* rectangle) {
    if (!parent_ || !IsVisible())
        return false;
    parent_->UpdateChildRect(this, rectangle);
    return true;
}

void ESprite::UpdateChildRect(ESprite* child, const RECT* rectangle) {
    RECT area;
    if (rectangle) {
        // Mapped on a copy: the caller's rectangle stays in the child's coordinates.
        area = *rectangle;
        child->LocalToParentRect(&area, nullptr);
    } else {
        // GetRectangle already answers in the parent's coordinates, so this branch needs no
        // mapping.
        child->GetRectangle(&area);
    }
    UpdateRect(&area);
}

// By default a sprite shares its parent's coordinates, and the rectangle stays as it is.
void ESprite::LocalToParentRect(RECT*, const EView3DInfo*) {}

const Y3DFloatVector* ESprite::GetScreenPosition() {
    return parent_ ? parent_->GetScreenPosition() : nullptr;
}

void ESprite::ChangeChildPriority(ESprite* child, std::int32_t priority) {
    child->priority_ = priority;
}

std::int32_t ESprite::AdvanceTime(std::uint32_t) {
    return 0;
}

float ESprite::GetZOrder() {
    return 0.0f;
}

bool ESprite::Get3DViewCamera(Y3DFloatVector* position, Y3DFloatVector* gaze, double* roll) {
    return parent_ ? parent_->Get3DViewCamera(position, gaze, roll) : false;
}

void ESprite::ChangePriority(std::int32_t priority) {
    if (parent_)
        parent_->ChangeChildPriority(this, priority);
    else
        priority_ = priority;
}
