// The sprite server's children: sorted insertion, priority changes, detaching and
// deleting, and the server's own image, Z buffer, right-eye image and camera.
#include "sprite/ESpriteServer.h"

#include "image/DAVImageFormat.h"
#include "runtime/QORHeap.h"

#include <algorithm>
#include <new>

namespace {

constexpr std::uint32_t kDepthBits = 32;

ESprite* SpriteOf(const EObjectEntry* entry) {
    return entry ? static_cast<ESprite*>(entry->object) : nullptr;
}

} // namespace

ESpriteServer::ESpriteServer() = default;

// The derived part is already gone, so the virtual DeleteAllSprite runs this class's version and
// no override. The right-eye image that shares pixels is let go before the base class disposes of
// the main image.
ESpriteServer::~ESpriteServer() {
    DestroyRenderContext();
    DeleteAllSprite();
    if (drawList_)
        qorHeapFree(nullptr, drawList_, 0);
    drawList_ = nullptr;
    drawCount_ = drawCapacity_ = 0;
    ReleaseSharedRightEye();
}

// Clearing the pointer makes a repeated call harmless, as when DeleteImage is followed by the
// destructor.
void ESpriteServer::DestroyRenderContext() {
    if (renderer_)
        rc::Destroy(renderer_);
    renderer_ = nullptr;
}

// The key holds a sign-extended priority, so the casts bring negative values back: -16 is stored
// as a huge unsigned number and read as -16. The index must be below the child count.
std::int32_t ESpriteServer::PriorityAt(unsigned index) const {
    return static_cast<std::int32_t>(static_cast<std::intptr_t>(children_.GetAt(index)->key));
}

ESprite* ESpriteServer::GetSpriteAt(unsigned index) const {
    return SpriteOf(children_.GetAt(index));
}

// Binary search: an equal priority stops at the entry met, which the new one goes before.
unsigned ESpriteServer::InsertionIndex(std::int32_t priority) const {
    // The bounds are signed and wide because high drops to -1 for an empty list or a priority
    // below the first. Among 16, 32 and 48, the priority 40 tests 32, then 48, and ends with low
    // at 2, between them.
    std::int64_t low = 0, high = std::int64_t{children_.GetCount()} - 1;
    while (low <= high) {
        const std::int64_t mid = (low + high) / 2;
        const std::int32_t at = PriorityAt(static_cast<unsigned>(mid));
        if (priority < at)
            high = mid - 1;
        else if (priority > at)
            low = mid + 1;
        else
            return static_cast<unsigned>(mid);
    }
    return static_cast<unsigned>(low);
}

// The search uses the priority stored in the sprite, so that value and the entry's key must stay
// equal or a child is no longer found. The pointer is read, so it must refer to a live sprite even
// when it is not a child.
std::int32_t ESpriteServer::FindSprite(const ESprite* sprite) const {
    const unsigned count = children_.GetCount();
    if (!sprite || count == 0)
        return -1;
    const std::int32_t priority = sprite->priority_;
    const unsigned met = InsertionIndex(priority);
    if (met >= count || PriorityAt(met) != priority)
        return -1;
    const ESprite* there = GetSpriteAt(met);
    if (!there)
        return -1;
    if (there == sprite)
        return static_cast<std::int32_t>(met);
    // The binary search may stop anywhere in a run of equal priorities, so both directions are
    // walked. The test comes before the decrement, so the body sees met - 1 down to 0 and no
    // wrapped index.
    for (unsigned i = met; i-- > 0 && PriorityAt(i) == priority;)
        if (GetSpriteAt(i) == sprite)
            return static_cast<std::int32_t>(i);
    for (unsigned i = met + 1; i < count && PriorityAt(i) == priority; ++i)
        if (GetSpriteAt(i) == sprite)
            return static_cast<std::int32_t>(i);
    return -1;
}

void ESpriteServer::AddSprite(std::int32_t priority, ESprite* sprite) {
    if (!sprite || sprite == this)
        return;
    // Adding a present child again only moves it; a second entry would make two owners of one
    // sprite.
    if (sprite->parent_ == this && FindSprite(sprite) >= 0) {
        ChangeChildPriority(sprite, priority);
        return;
    }
    // A sprite has one owner: another server gives it up first.
    if (sprite->parent_)
        sprite->parent_->DetachSprite(sprite);
    auto* entry = new (std::nothrow)
        EObjectEntry(static_cast<std::uintptr_t>(static_cast<std::intptr_t>(priority)), sprite);
    // From here on a failure leaves the sprite without a parent, even if another server held it
    // before, and the caller still owns it.
    if (!entry)
        return;
    if (children_.InsertAt(InsertionIndex(priority), entry) != 0) {
        // An entry deletes its object with itself, so the sprite is taken out first.
        entry->object = nullptr;
        delete entry;
        return;
    }
    sprite->parent_ = this;
    sprite->priority_ = priority;
    // Runs last, once the sprite has its parent and priority, so that the update finds it as a
    // regular child.
    UpdateChildRect(sprite, nullptr);
}

// The draw list of the last Refresh must not keep a sprite that is no longer a child.
void ESpriteServer::ForgetDrawn(const ESprite* sprite) {
    // Entries are blanked in place, which keeps the positions of the others, and the loop goes on
    // to the end in case the sprite is listed more than once.
    for (unsigned i = 0; i < drawCount_; ++i)
        if (drawList_[i].sprite == sprite) {
            drawList_[i].sprite = nullptr;
            drawList_[i].hasOpaque = false;
        }
}

QORRESULT ESpriteServer::DetachSprite(ESprite* sprite) {
    const std::int32_t index = FindSprite(sprite);
    if (index < 0)
        return QOR_FAILURE;
    // The area must be invalidated while the sprite still has its parent and its place in the
    // list. A null sprite or a stranger has already been turned away by FindSprite.
    UpdateChildRect(sprite, nullptr);
    sprite->parent_ = nullptr;
    ForgetDrawn(sprite);
    // The entry goes, not the sprite.
    EObjectEntry* entry = children_.GetAt(static_cast<unsigned>(index));
    entry->object = nullptr;
    children_.DeleteAt(static_cast<unsigned>(index));
    return QOR_SUCCESS;
}

// The sprites outlive this call and belong to the caller afterwards; each entry is emptied before
// DeleteAll so that it deletes only itself.
void ESpriteServer::DetachAllSprite() {
    for (unsigned i = 0; i < children_.GetCount(); ++i) {
        EObjectEntry* entry = children_.GetAt(i);
        if (ESprite* sprite = SpriteOf(entry))
            sprite->parent_ = nullptr;
        entry->object = nullptr;
    }
    children_.DeleteAll();
    drawCount_ = 0;
}

QORRESULT ESpriteServer::DeleteSprite(ESprite* sprite) {
    // Detaching through the virtual method lets a derived server drop its own references before
    // the sprite dies. A sprite that is not a child is not deleted.
    if (DetachSprite(sprite) != QOR_SUCCESS)
        return QOR_FAILURE;
    delete sprite;
    return QOR_SUCCESS;
}

void ESpriteServer::DeleteAllSprite() {
    // Parents are cleared for all children before the first is deleted, so that no destructor
    // finds its way back into a list that is being emptied.
    for (unsigned i = 0; i < children_.GetCount(); ++i)
        if (ESprite* sprite = GetSpriteAt(i))
            sprite->parent_ = nullptr;
    drawCount_ = 0;
    // The entries own their sprites: deleting them deletes the children, last one first.
    children_.DeleteAll();
}

void ESpriteServer::ChangeChildPriority(ESprite* child, std::int32_t priority) {
    const std::int32_t found = FindSprite(child);
    if (found < 0 || child->priority_ == priority)
        return;
    unsigned index = static_cast<unsigned>(found);
    const unsigned start = index;
    // Falling: behind the entries of equal priority; rising: in front of them.
    if (priority < child->priority_) {
        // The child moves by swaps with its neighbours while its key still holds the old priority.
        // With 10, 20, 30 and 40, changing 40 to 15 passes 30 and 20 and stops behind 10, at index
        // 1.
        while (index > 0 && PriorityAt(index - 1) > priority) {
            children_.Exchange(index - 1, index);
            --index;
        }
    } else {
        while (index + 1 < children_.GetCount() && PriorityAt(index + 1) < priority) {
            children_.Exchange(index + 1, index);
            ++index;
        }
    }
    // Key and sprite are updated together, since FindSprite relies on their agreement. If the
    // index did not change, neither did the drawing order, and no redraw is asked for.
    children_.GetAt(index)->key = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(priority));
    child->priority_ = priority;
    if (index != start)
        UpdateChildRect(child, nullptr);
}

std::int32_t ESpriteServer::AdvanceTime(std::uint32_t milliseconds) {
    for (unsigned i = 0; i < children_.GetCount(); ++i)
        if (ESprite* sprite = GetSpriteAt(i))
            sprite->AdvanceTime(milliseconds);
    return 0;
}

bool ESpriteServer::EnableDynamicMode(bool enable) {
    const bool previous = dynamic_;
    // Invalidated once under the old mode and once under the new, because the two modes draw to
    // different targets.
    UpdateRect(nullptr);
    dynamic_ = enable;
    UpdateRect(nullptr);
    return previous;
}

bool ESpriteServer::IsDynamicMode() {
    // Without an image of its own the server can only draw into its parent's target. With one, the
    // switch counts only while there is no transparency and no matrix, which need the composed
    // image.
    if (!GetImageInfo())
        return true;
    return dynamic_ && param_.nTransparency == 0 && !record_.Matrix;
}

// A right-eye image made from a stereo pair refers to the pair's pixels: it goes with them.
void ESpriteServer::ReleaseSharedRightEye() {
    // A right-eye image made by CreateStereoBuffer has its own pixels and is kept.
    if (rightEye_.GetOwnership() == DAVImageDuplicated)
        rightEye_.DeleteImage();
}

DAVImageInfo* ESpriteServer::CreateImage(std::uint32_t format, std::int32_t width,
                                         std::int32_t height, std::uint32_t bitsPerPixel,
                                         std::uint32_t flags) {
    // The screen position is the image's centre with its shorter side as the third value: 800 by
    // 600 gives (400, 300, 600). It replaces whatever SetScreenPosition stored.
    screen_ = Y3DFloatVector{static_cast<float>(width) * 0.5f, static_cast<float>(height) * 0.5f,
                             static_cast<float>(std::min(width, height))};
    ReleaseSharedRightEye();
    DAVImageInfo* image = EImageSprite::CreateImage(format, width, height, bitsPerPixel, flags);
    DAVImageInfo right{};
    if (image && (image->Format & ImageFlagStereoPair) &&
        GetStereoPairRightView(image, &right) == 0)
        rightEye_.DuplicateImage(&right, nullptr);
    return image;
}

QORRESULT ESpriteServer::DeleteImage() {
    // Context and shared right eye go first, before the image they depend on is deleted.
    DestroyRenderContext();
    ReleaseSharedRightEye();
    return EImageSprite::DeleteImage();
}

// Does nothing without an image. CreateImage does not adjust this buffer, so call this again after
// the image size changes.
void ESpriteServer::CreateZBuffer() {
    const DAVImageInfo* image = GetImageInfo();
    if (image)
        zBuffer_.CreateImage(ImageKindDepth, image->Width, image->Height, kDepthBits, 0);
}

QORRESULT ESpriteServer::CreateStereoBuffer(const EView3DInfo& view) {
    const DAVImageInfo* image = GetImageInfo();
    if (!image)
        return QOR_FAILURE;
    // The view and the stereo switch are stored only after this succeeds, so a failure leaves both
    // as they were.
    DAVImageInfo* right =
        rightEye_.CreateImage(image->Format, image->Width, image->Height, image->BitsPerPixel, 0);
    if (!right)
        return QOR_FAILURE;
    FlipImageBufferVertically(right);
    view_ = view;
    stereo_ = true;
    return QOR_SUCCESS;
}

void ESpriteServer::DeleteStereoBuffer() {
    stereo_ = false;
    rightEye_.DeleteImage();
}

// Setting a camera also switches it on; Enable3DViewCamera(false) keeps the stored values for
// later.
void ESpriteServer::Set3DViewCamera(const Y3DFloatVector& position, const Y3DFloatVector& gaze,
                                    double roll) {
    camera_ = position;
    gaze_ = gaze;
    roll_ = roll;
    cameraEnabled_ = true;
    UpdateRect(nullptr);
}

void ESpriteServer::Enable3DViewCamera(bool enable) {
    cameraEnabled_ = enable;
    UpdateRect(nullptr);
}

bool ESpriteServer::Get3DViewCamera(Y3DFloatVector* position, Y3DFloatVector* gaze, double* roll) {
    // With the own camera on, all three pointers are written without a null test; otherwise the
    // base class decides the answer.
    if (!cameraEnabled_)
        return ESprite::Get3DViewCamera(position, gaze, roll);
    *position = camera_;
    *gaze = gaze_;
    *roll = roll_;
    return true;
}
