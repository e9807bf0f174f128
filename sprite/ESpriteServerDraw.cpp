// The sprite server's invalid list and its redraw: listing and merging invalid rectangles,
// the draw list with its depth sort and opaque rectangles, and composing the children into
// the server's image (or straight into the parent's target in dynamic mode).
#include "sprite/ESpriteServer.h"

#include "runtime/QORHeap.h"

#include <algorithm>

namespace {

// Left and top lie beyond right and bottom, so this rectangle holds no pixel until
// DrawChildrenStraight merges the first child's area into it.
constexpr RECT kDynamicBoundsStart{0x7FFF, 0x7FFF, -1, -1};
// Keeps the byte count within 32 bits, so BuildDrawList's cast to unsigned cannot cut it short.
constexpr std::uint64_t kMaxDrawListBytes = 0x7FFFFFFF;

// Fills of the background and the Z buffer: opaque, no shape flags.
constexpr std::uint32_t kOpaque = 0;
constexpr std::uint32_t kPlainFill = 0;

// Rectangles include their right and bottom pixels: on a 100 by 50 image, {0, 0, 99, 49} is
// already the whole.
bool IsWholeImage(const RECT& r, const DAVImageInfo* image) {
    return r.left <= 0 && r.right >= image->Width - 1 && r.top <= 0 &&
           r.bottom >= image->Height - 1;
}

// A non-zero answer from PrepareRectangle skips the fill, and the caller is not told.
void FillRectangle(PainterContext* painter, const RECT& rectangle, std::uint32_t colour) {
    if (painter->PrepareRectangle(painter, &rectangle, colour, kOpaque, kPlainFill) == 0)
        painter->FillShape(painter);
}

} // namespace

// Count and state are reset together; old entries stay in invalid_ but lie past the count, so no
// loop reads them.
void ESpriteServer::ClearInvalidRects() {
    invalidCount_ = 0;
    invalidState_ = SpriteServerClean;
}

// Steps of UpdateRect once the rectangle is known to lie on the image: drop it when a
// listed one holds it, drop the listed ones it holds, merge a full list.
bool ESpriteServer::ListInvalidRect(RECT* rectangle) {
    const DAVImageInfo* image = GetImageInfo();
    const RECT whole{0, 0, image->Width - 1, image->Height - 1};
    // Clipping comes first so that the tests below compare pixels of the image alone, and an
    // oversized rectangle still counts as the whole image.
    RECT r = IntersectSpriteRect(*rectangle, whole);
    // Already covered by a listed rectangle: the list, the state and the parent are left as they
    // are.
    for (unsigned i = 0; i < invalidCount_; ++i)
        if (SpriteRectContains(invalid_[i], r))
            return false;
    // Compacts the list in place. The write index cannot pass the read index, so no entry is
    // overwritten before it has been tested.
    unsigned kept = 0;
    for (unsigned i = 0; i < invalidCount_; ++i)
        if (!SpriteRectContains(r, invalid_[i]))
            invalid_[kept++] = invalid_[i];
    invalidCount_ = kept;
    // A wholly invalid image keeps an empty list; Refresh adds the one full rectangle itself and
    // relies on the count being 0 here. The parent gets null, meaning everything.
    if (IsWholeImage(r, image)) {
        invalidState_ = SpriteServerWhollyInvalid;
        invalidCount_ = 0;
        ESprite::UpdateRect(nullptr);
        *rectangle = r;
        return true;
    }
    // With no free slot, all entries are folded into r and the count restarts, so the append below
    // lands at index 0. The price is that pixels between the old rectangles may be redrawn too.
    if (invalidCount_ >= SpriteServerInvalidLimit) {
        for (unsigned i = 0; i < invalidCount_; ++i)
            r = UnionSpriteRect(r, invalid_[i]);
        invalidCount_ = 0;
    }
    invalidState_ = SpriteServerPartlyInvalid;
    // The base gets a copy, so r stays intact for the caller and the list whatever the base does
    // with its argument.
    RECT toParent = r;
    ESprite::UpdateRect(&toParent);
    *rectangle = r;
    invalid_[invalidCount_++] = r;
    return true;
}

// Null invalidates everything. The answer is false for an empty rectangle, one off the image or
// one already covered. When a rectangle gets listed, the caller's copy is overwritten with what
// was really listed, clipped and possibly merged.
bool ESpriteServer::UpdateRect(RECT* rectangle) {
    if (!rectangle) {
        invalidState_ = SpriteServerWhollyInvalid;
        invalidCount_ = 0;
        ESprite::UpdateRect(nullptr);
        return true;
    }
    if (IsEmptySpriteRect(*rectangle))
        return false;
    // Dynamic mode keeps no invalid list: the bounds grow to take in the new area, and the request
    // goes on to the parent.
    if (IsDynamicMode()) {
        dynamicBounds_ = UnionSpriteRect(dynamicBounds_, *rectangle);
        RECT toParent = *rectangle;
        ESprite::UpdateRect(&toParent);
        return true;
    }
    // Nothing can be added to a wholly invalid image, but the parent still has to hear of the
    // area, and its answer is returned.
    if (invalidState_ == SpriteServerWhollyInvalid) {
        RECT toParent = *rectangle;
        return ESprite::UpdateRect(&toParent);
    }
    const DAVImageInfo* image = GetImageInfo();
    // Edges are inclusive: with a width of 100, a left of 99 still touches the image and 100 does
    // not.
    if (rectangle->right < 0 || rectangle->left >= image->Width || rectangle->bottom < 0 ||
        rectangle->top >= image->Height)
        return false;
    return ListInvalidRect(rectangle);
}

void ESpriteServer::UpdateChildRect(ESprite* child, const RECT* rectangle) {
    if (!stereo_) {
        ESprite::UpdateChildRect(child, nullptr);
        return;
    }
    // Both eyes' areas: the child is drawn shifted each way.
    RECT both = EmptySpriteRect;
    // The child's rectangle is mapped to this server's coordinates once per eye; a null rectangle
    // stands for the child's whole area as that eye sees it.
    for (const EView3DInfo& view : {LeftEyeView(view_), RightEyeView(view_)}) {
        RECT area;
        if (rectangle) {
            // LocalToParentRect changes its argument, so each eye starts from a fresh copy of the
            // caller's rectangle.
            area = *rectangle;
            child->LocalToParentRect(&area, &view);
        } else {
            child->GetViewRectangle(&area, view);
        }
        both = UnionSpriteRect(both, area);
    }
    // The joined area takes the same path as a direct request, with its clipping, listing and
    // notice to the parent.
    UpdateRect(&both);
}

// Rebuilds the list in child order, where index 0 is the front, since drawing runs from the last
// index down. The buffer grows when needed and is kept between calls.
void ESpriteServer::BuildDrawList() {
    const unsigned count = children_.GetCount();
    // Zeroed before the allocation, so a failed one leaves an empty list instead of a count that
    // no longer matches the children.
    drawCount_ = 0;
    if (count > drawCapacity_) {
        // Multiplied in 64 bits, so a huge count cannot wrap round to a small size and pass the
        // limit.
        const std::uint64_t bytes = std::uint64_t{count} * sizeof(SpriteDrawEntry);
        void* grown = bytes <= kMaxDrawListBytes
                          ? qorHeapReallocate(nullptr, drawList_, static_cast<unsigned>(bytes), 0)
                          : nullptr;
        if (!grown)
            return;
        // Pointer and capacity change together, and only after success; on failure the old pair
        // still describes the old buffer.
        drawList_ = static_cast<SpriteDrawEntry*>(grown);
        drawCapacity_ = count;
    }
    for (unsigned i = 0; i < count; ++i)
        drawList_[i] = SpriteDrawEntry{GetSpriteAt(i), EmptySpriteRect, false};
    drawCount_ = count;
}

// Each run of depth-sorted neighbours in ascending depth, by selection: the first of equal
// depths moves forward.
void ESpriteServer::SortByDepth() {
    unsigned i = 0;
    while (i < drawCount_) {
        // A sprite without depth sorting stays where it is and parts the runs on either side. With
        // F as such a sprite, depths 5, 2, F, 9, 1 become 2, 5, F, 1, 9.
        if (!drawList_[i].sprite->IsDepthSorted()) {
            ++i;
            continue;
        }
        unsigned end = i;
        while (end < drawCount_ && drawList_[end].sprite->IsDepthSorted())
            ++end;
        for (unsigned at = i; at < end; ++at) {
            unsigned nearest = at;
            for (unsigned j = at + 1; j < end; ++j)
                if (drawList_[j].sprite->GetZOrder() < drawList_[nearest].sprite->GetZOrder())
                    nearest = j;
            // The swap can carry the displaced entry past one of equal depth: 5a, 5b, 2 ends as 2,
            // 5b, 5a.
            std::swap(drawList_[at], drawList_[nearest]);
        }
        i = end;
    }
}

// Brings the server's image up to date: builds and sorts the list, notes the opaque rectangles,
// then redraws each invalid rectangle. Every way out clears the invalid list.
void ESpriteServer::Refresh() {
    const DAVImageInfo* image = GetImageInfo();
    // There is nothing to compose when the image was not created here or when the children draw
    // straight to the parent, so pending rectangles are dropped.
    if (GetOwnership() != DAVImageCreated || IsDynamicMode()) {
        ClearInvalidRects();
        return;
    }
    // The list is empty in this state, so the full rectangle takes the first slot.
    if (invalidState_ == SpriteServerWhollyInvalid)
        invalid_[invalidCount_++] = RECT{0, 0, image->Width - 1, image->Height - 1};
    BuildDrawList();
    SortByDepth();
    // Asked once per refresh and stored, so the occlusion tests of every invalid rectangle share
    // the answers. It must follow the sort, as the swaps move whole entries.
    for (unsigned i = drawCount_; i-- > 0;) {
        SpriteDrawEntry& entry = drawList_[i];
        entry.hasOpaque = entry.sprite->GetOpaqueRectangle(&entry.opaque);
    }
    // With no sprites and no back fill nothing would be painted, so the image keeps its pixels.
    if (drawCount_ == 0 && !backFill_) {
        ClearInvalidRects();
        return;
    }
    for (unsigned i = 0; i < invalidCount_; ++i)
        DrawRect(invalid_[i]);
    ClearInvalidRects();
}

void ESpriteServer::DrawRect(const RECT& rectangle) {
    // Without stereo, or without a right-eye image, one pass with no view fills the main image.
    // Otherwise that image holds the left eye and rightEye_ the right, both redrawn for the same
    // rectangle.
    if (!stereo_ || !rightEye_.GetImageInfo()) {
        DrawSprites(GetImageInfo(), rectangle, nullptr);
        return;
    }
    const EView3DInfo left = LeftEyeView(view_), right = RightEyeView(view_);
    DrawSprites(GetImageInfo(), rectangle, &left);
    DrawSprites(rightEye_.GetImageInfo(), rectangle, &right);
}

// Created on first use and kept; after a failure renderer_ stays null, so the next call tries
// again.
RendererContext* ESpriteServer::GetRenderContext() {
    if (!renderer_)
        renderer_ = CreateRendererContext();
    return renderer_;
}

// Makes the render context when there is none, clears the Z buffer's part and attaches the
// target; false when nothing can be drawn.
bool ESpriteServer::PrepareTarget(DAVImageInfo* target, const RECT& rectangle) {
    if (!GetRenderContext())
        return false;
    PainterContext* painter = rc::GetPainter(renderer_);
    const ProjectionRecord screen{screen_.x, screen_.y, screen_.z};
    DAVImageInfo* depth = zBuffer_.GetImageInfo();
    // The Z buffer is first attached as the destination itself, so that an ordinary fill can set
    // it to the far depth. The second attach then makes the image the target with the Z buffer
    // beside it; the order cannot be swapped. Without a Z buffer, depth is null and the clear is
    // skipped.
    if (depth && rc::AttachDestination(renderer_, depth, &rectangle, nullptr, &screen) == 0)
        FillRectangle(painter, rectangle, SpriteServerFarDepth);
    if (rc::AttachDestination(renderer_, target, &rectangle, depth, &screen) != 0)
        return false;
    rc::SetRenderFlags(renderer_, renderFlags_);
    painter->SetFlags(painter, drawFlags_);
    return true;
}

// Index of the first entry in the window, which is the back end of the list. With four entries
// more than the window holds it is 4; with fewer than the window holds it is 0.
unsigned ESpriteServer::OcclusionStart() const {
    return drawCount_ > SpriteServerOcclusionWindow ? drawCount_ - SpriteServerOcclusionWindow : 0;
}

std::int32_t ESpriteServer::FindOccluderOfAll(const RECT& rectangle) const {
    // Searching from the front of the window finds the foremost cover, which lets DrawSprites skip
    // the most sprites behind it.
    for (unsigned k = OcclusionStart(); k < drawCount_; ++k)
        if (drawList_[k].hasOpaque && SpriteRectContains(drawList_[k].opaque, rectangle))
            return static_cast<std::int32_t>(k);
    return -1;
}

// A sprite among the first drawn is hidden when one drawn later in the window covers all
// of it that lies in the rectangle.
bool ESpriteServer::IsOccluded(unsigned index, const RECT& rectangle) const {
    // Sprites in front of the window are not tested and count as visible, which bounds the cost of
    // the search.
    const unsigned first = OcclusionStart();
    if (index < first)
        return false;
    RECT area;
    drawList_[index].sprite->GetRectangle(&area);
    // Only the part inside the redrawn rectangle has to be covered. A sprite at {50, 50, 149, 149}
    // redrawn within {0, 0, 79, 79} shrinks to {50, 50, 79, 79}, which a cover of {0, 0, 99, 99}
    // hides.
    area = IntersectSpriteRect(area, rectangle);
    for (unsigned j = first; j < index; ++j)
        if (drawList_[j].hasOpaque && SpriteRectContains(drawList_[j].opaque, area))
            return true;
    return false;
}

void ESpriteServer::DrawSprites(DAVImageInfo* target, const RECT& rectangle,
                                const EView3DInfo* view) {
    if (!target || !PrepareTarget(target, rectangle))
        return;
    // Signed, so the loop can count down past 0; an empty list gives -1, and at most the
    // background is filled.
    std::int32_t start = static_cast<std::int32_t>(drawCount_) - 1;
    // The stored opaque rectangles were taken without an eye's shift, so they are not used when
    // drawing for a view.
    const std::int32_t occluder = backFill_ && !view ? FindOccluderOfAll(rectangle) : -1;
    // An occluder paints every pixel of the rectangle, so both the background fill and the sprites
    // behind it can be left out.
    if (occluder >= 0)
        start = occluder;
    else if (backFill_)
        FillRectangle(rc::GetPainter(renderer_), rectangle, backColour_);
    for (std::int32_t i = start; i >= 0; --i) {
        ESprite* sprite = drawList_[i].sprite;
        if (!sprite || !sprite->IsVisible())
            continue;
        // A sprite draws inside its rectangle: one that misses this one has nothing here.
        RECT area;
        sprite->GetRectangle(&area);
        if (IsEmptySpriteRect(IntersectSpriteRect(area, rectangle)))
            continue;
        if (view)
            sprite->DrawView(renderer_, *view);
        else if (!IsOccluded(static_cast<unsigned>(i), rectangle))
            sprite->Draw(renderer_);
    }
}

// Draws the children into the parent's target with the origin moved to this sprite, back to front
// in child order and without the depth sort. The bounds gathered on the way serve GetRectangle.
void ESpriteServer::DrawChildrenStraight(RendererContext* context, const EView3DInfo* view) {
    PainterContext* painter = rc::GetPainter(context);
    POINT origin;
    painter->GetOrigin(painter, &origin);
    // The position is floored to whole pixels: origin 100 with X 12.75 gives 112. GetRectangle
    // shifts by the same floored values, so the two agree.
    const POINT moved{origin.x + SpriteFloorPixel(record_.X),
                      origin.y + SpriteFloorPixel(record_.Y)};
    painter->SetOrigin(painter, &moved);
    // The right eye does not restart the bounds but adds to those of the left, so the left eye has
    // to be drawn first.
    if (!view || view->eye == SpriteLeftEye)
        dynamicBounds_ = kDynamicBoundsStart;
    for (unsigned i = children_.GetCount(); i-- > 0;) {
        ESprite* child = GetSpriteAt(i);
        if (!child)
            continue;
        if (child->IsVisible()) {
            if (view)
                child->DrawView(context, *view);
            else
                child->Draw(context);
        }
        // Invisible children are not drawn, yet their areas still count towards the bounds.
        RECT area;
        if (view)
            child->GetViewRectangle(&area, *view);
        else
            child->GetRectangle(&area);
        dynamicBounds_ = UnionSpriteRect(dynamicBounds_, area);
    }
    // The context belongs to the caller, whose later drawing depends on the old origin.
    painter->SetOrigin(painter, &origin);
}

void ESpriteServer::Draw(RendererContext* context) {
    if (IsDynamicMode()) {
        DrawChildrenStraight(context, nullptr);
        return;
    }
    // The image must be current before the base class paints it.
    Refresh();
    EImageSprite::Draw(context);
}

void ESpriteServer::DrawView(RendererContext* context, const EView3DInfo& view) {
    if (!stereo_) {
        Refresh();
        EImageSprite::DrawView(context, view);
        return;
    }
    if (IsDynamicMode()) {
        DrawChildrenStraight(context, &view);
        return;
    }
    // Composes both eyes' images at the first eye's call; the second finds an empty list unless
    // something was invalidated in between.
    Refresh();
    // Works on a copy, so the right eye's image does not stay behind as the source in the stored
    // record.
    SpriteDrawRecord record = record_;
    record.Source = view.eye == SpriteRightEye ? rightEye_.GetImageInfo() : GetImageInfo();
    if (record.Source)
        DrawRecord(context, record);
}

// In dynamic mode the extent is that of the children as last drawn, plus areas reported since,
// moved into the parent's coordinates.
void ESpriteServer::GetRectangle(RECT* out) {
    if (!IsDynamicMode()) {
        EImageSprite::GetRectangle(out);
        return;
    }
    *out =
        OffsetSpriteRect(dynamicBounds_, SpriteFloorPixel(record_.X), SpriteFloorPixel(record_.Y));
}

bool ESpriteServer::GetOpaqueRectangle(RECT* out) {
    const DAVImageInfo* image = GetImageInfo();
    if (!image || !DrawsPlainAndOpaque() || IsDynamicMode())
        return false;
    if (IsOpaqueSpriteImage(image))
        return EImageSprite::GetOpaqueRectangle(out);
    // A see-through image is opaque where the child at the back is.
    ESprite* back = children_.GetCount() ? GetSpriteAt(children_.GetCount() - 1) : nullptr;
    // The back child vouches for the image only when the image is composed here from the children.
    // Its rectangle is then moved with near edges rounded up and far edges down, so no partly
    // covered pixel is claimed: X 10.5 turns 0..9 into 11..19.
    if (GetOwnership() != DAVImageCreated || !back || !back->GetOpaqueRectangle(out))
        return false;
    *out =
        RECT{out->left + SpriteCeilPixel(record_.X), out->top + SpriteCeilPixel(record_.Y),
             out->right + SpriteFloorPixel(record_.X), out->bottom + SpriteFloorPixel(record_.Y)};
    return true;
}
