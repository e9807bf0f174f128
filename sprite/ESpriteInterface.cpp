// The interface's tree: the ID table, adding and removing children with their focus,
// hover and capture, the focus chain and its movement through tab stops, the capture
// chain, and the requests passed up to the parent interface.
#include "sprite/ESpriteInterface.h"

#include <new>
#include <string_view>

namespace {

// Both flags: a focus group that keeps the focus cycling among its own children.
constexpr std::uint32_t kModalGroup = SpriteModalFirst | SpriteModalEnd;

std::u16string_view View(const EWideString& text) {
    return {text.GetBuffer() ? text.GetBuffer() : u"", text.GetLength()};
}

std::u16string_view IDOf(const void* element) {
    return View(static_cast<const ESpriteIDEntry*>(element)->id);
}

std::u16string_view View(const char16_t* text) {
    return text ? std::u16string_view(text) : std::u16string_view();
}

template <class Class> Class* CastSprite(ESprite* sprite, const char* name) {
    return sprite ? static_cast<Class*>(sprite->DynamicCast(name)) : nullptr;
}

} // namespace

ESpriteInterface* DynamicCastToESpriteInterface(ESprite* sprite) {
    return CastSprite<ESpriteInterface>(sprite, "ESpriteInterface");
}

EWindowSpriteInterface* DynamicCastToEWindowSpriteInterface(ESprite* sprite) {
    return CastSprite<EWindowSpriteInterface>(sprite, "EWindowSpriteInterface");
}

EButtonSprite* DynamicCastToEButtonSprite(ESprite* sprite) {
    return CastSprite<EButtonSprite>(sprite, "EButtonSprite");
}

EAnimationSprite* DynamicCastToEAnimationSprite(ESprite* sprite) {
    return CastSprite<EAnimationSprite>(sprite, "EAnimationSprite");
}

ESpriteInterface::~ESpriteInterface() {
    ClearIDTable();
}

ESpriteInterface* ESpriteInterface::GetParentInterface() const {
    return DynamicCastToESpriteInterface(parent_);
}

EWindowSpriteInterface* ESpriteInterface::GetWindowSpriteInterface() {
    for (ESprite* sprite = this; sprite; sprite = sprite->GetParent())
        if (EWindowSpriteInterface* host = DynamicCastToEWindowSpriteInterface(sprite))
            return host;
    return nullptr;
}

QORRESULT ESpriteInterface::DeleteImage() {
    const QORRESULT result = ESpriteServer::DeleteImage();
    formManager_ = nullptr;
    return result;
}

void ESpriteInterface::SetSpriteText(const char16_t*) {}

void ESpriteInterface::SetSpriteFontFace(const char16_t*) {}

// --- The ID table ---

void ESpriteInterface::EnterID(ESpriteInterface* child) {
    if (child->id_.GetLength() == 0)
        return;
    const std::u16string_view id = View(child->id_);
    const int at = ids_.SearchSortedName(id, &IDOf);
    // The first child of an ID keeps it.
    if (const ESpriteIDEntry* met = ids_.GetAt(static_cast<unsigned>(at)))
        if (IDOf(met) == id)
            return;
    auto* entry = new (std::nothrow) ESpriteIDEntry;
    if (!entry)
        return;
    entry->id = child->id_;
    entry->child = child;
    if (ids_.InsertAt(static_cast<unsigned>(at), entry) != 0)
        delete entry;
}

// Only the entries that hold this child: another child of the same ID keeps its entry.
void ESpriteInterface::RemoveIDsOf(const ESpriteInterface* child) {
    for (unsigned i = ids_.GetCount(); i-- > 0;)
        if (ids_.GetAt(i)->child == child)
            ids_.DeleteAt(i);
}

void ESpriteInterface::ClearIDTable() {
    for (unsigned i = 0; i < ids_.GetCount(); ++i)
        ids_.GetAt(i)->child = nullptr;
    ids_.DeleteAll();
}

ESpriteInterface* ESpriteInterface::FindSpriteByID(const char16_t* id, bool nested) {
    const std::u16string_view wanted = View(id);
    const int at = ids_.SearchSortedName(wanted, &IDOf);
    if (const ESpriteIDEntry* met = ids_.GetAt(static_cast<unsigned>(at)))
        if (met->child && IDOf(met) == wanted)
            return met->child;
    if (!nested)
        return nullptr;
    for (unsigned i = 0; i < GetSpriteCount(); ++i)
        if (ESpriteInterface* child = DynamicCastToESpriteInterface(GetSpriteAt(i)))
            if (ESpriteInterface* found = child->FindSpriteByID(id, true))
                return found;
    return nullptr;
}

std::int32_t ESpriteInterface::FindSpriteIndex(ESpriteInterface* child) const {
    const std::int32_t index = FindSprite(child);
    return index < 0 ? 0 : index;
}

// --- Children coming and going ---

void ESpriteInterface::AddSprite(std::int32_t priority, ESprite* sprite) {
    ESpriteServer::AddSprite(priority, sprite);
    // Entered only once attached, so that the table never holds a sprite the list lacks.
    ESpriteInterface* child = DynamicCastToESpriteInterface(sprite);
    if (child && child->GetParent() == this)
        EnterID(child);
}

void ESpriteInterface::AddSpriteWithID(const char16_t* id, ESpriteInterface* child) {
    if (!child)
        return;
    child->SetSpriteID(id);
    AddSprite(priorityCounter_, child);
    priorityCounter_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(priorityCounter_) +
                                                 SpritePriorityStep);
    if (child->flags_ & SpriteTabStop)
        SetSpriteFlags(flags_ | SpriteTabStop);
}

// What a child takes with it: the focus, the hover, the capture and its IDs.
void ESpriteInterface::LeaveChild(ESpriteInterface* child) {
    if (focus_ == child) {
        focus_ = nullptr;
        child->OnKillFocus();
    }
    if (hover_ == child) {
        hover_ = nullptr;
        child->OnMouseLeave(0, 0, 0);
    }
    if (capture_ == child) {
        ReleaseCapture(child);
        // A chain that never reached the top must not keep a child that is gone.
        if (capture_ == child)
            capture_ = nullptr;
    }
    RemoveIDsOf(child);
}

void ESpriteInterface::LeaveAllChildren() {
    if (ESpriteInterface* focus = focus_) {
        focus_ = nullptr;
        focus->OnKillFocus();
    }
    if (ESpriteInterface* hover = hover_) {
        hover_ = nullptr;
        hover->OnMouseLeave(0, 0, 0);
    }
    if (capture_) {
        ReleaseCapture(nullptr);
        capture_ = nullptr;
    }
    ClearIDTable();
}

QORRESULT ESpriteInterface::DetachSprite(ESprite* sprite) {
    if (ESpriteInterface* child = DynamicCastToESpriteInterface(sprite))
        LeaveChild(child);
    return ESpriteServer::DetachSprite(sprite);
}

void ESpriteInterface::DetachAllSprite() {
    LeaveAllChildren();
    ESpriteServer::DetachAllSprite();
}

void ESpriteInterface::DeleteAllSprite() {
    LeaveAllChildren();
    ESpriteServer::DeleteAllSprite();
}

// --- Focus ---

void ESpriteInterface::SetFocus(ESpriteInterface* child) {
    ESpriteInterface* const old = focus_;
    ESpriteInterface* const now = child == this ? nullptr : child;
    focus_ = now;
    if (old != now) {
        if (old)
            old->OnKillFocus();
        if (now)
            now->OnSetFocus();
    }
    if (ESpriteInterface* parent = GetParentInterface())
        parent->SetFocus(child ? this : nullptr);
}

void ESpriteInterface::KillFocus(ESpriteInterface* target) {
    (target ? target : this)->SetFocus(nullptr);
}

void ESpriteInterface::OnSetFocus() {
    if (focus_)
        focus_->OnSetFocus();
}

void ESpriteInterface::OnKillFocus() {
    if (focus_)
        focus_->OnKillFocus();
}

bool ESpriteInterface::Enable(bool enable) {
    if (!enable && inputEnabled_)
        KillFocus();
    inputEnabled_ = enable;
    return inputEnabled_;
}

// The focused child moves the focus among its own children first; a modal group keeps
// it even when that wrapped.
bool ESpriteInterface::FocusMovesInside(bool forward) {
    if (!focus_ || !focus_->IsEnabled() || !focus_->IsVisible())
        return false;
    return focus_->MoveFocus(forward) || (focus_->flags_ & kModalGroup) == kModalGroup;
}

bool ESpriteInterface::TakesFocus(ESpriteInterface* candidate) {
    return candidate && candidate->IsEnabled() && candidate->IsVisible() &&
           (candidate->flags_ & SpriteTabStop);
}

bool ESpriteInterface::MoveFocus(bool forward) {
    if (FocusMovesInside(forward))
        return true;
    const std::int64_t count = GetSpriteCount();
    std::int64_t index = focus_ ? FindSpriteIndex(focus_) : (forward ? -1 : count);
    bool wrapped = false;
    for (std::int64_t tries = 0; tries < count; ++tries) {
        index += forward ? 1 : -1;
        if (index >= count || index < 0) {
            index = forward ? 0 : count - 1;
            wrapped = true;
        }
        ESpriteInterface* candidate =
            DynamicCastToESpriteInterface(GetSpriteAt(static_cast<unsigned>(index)));
        if (!TakesFocus(candidate))
            continue;
        SetFocus(candidate);
        // Entering a group: its first (or last) tab stop takes the focus.
        if (!candidate->focus_)
            candidate->MoveFocus(forward);
        return !wrapped;
    }
    return false;
}

ESpriteInterface* ESpriteInterface::GetNextSprite(ESpriteInterface* child, bool forward) {
    const std::int32_t found = FindSprite(child);
    if (found < 0 || (!forward && (child->flags_ & SpriteGroupStart)))
        return nullptr;
    const std::int64_t count = GetSpriteCount();
    for (std::int64_t index = found + (forward ? 1 : -1); index >= 0 && index < count;
         index += forward ? 1 : -1) {
        ESpriteInterface* next =
            DynamicCastToESpriteInterface(GetSpriteAt(static_cast<unsigned>(index)));
        if (!next)
            continue;
        if (!(next->flags_ & SpriteGroupStart))
            return next;
        // The group start belongs to the group behind it.
        return forward ? nullptr : next;
    }
    return nullptr;
}

// --- Capture ---

void ESpriteInterface::SetCapture(ESpriteInterface* child) {
    ESpriteInterface* const now = child == this ? nullptr : child;
    // A holder taking the capture again keeps its own chain below.
    if (capture_ && capture_ != now) {
        ESpriteInterface* old = capture_;
        capture_ = nullptr;
        old->CancelCapture();
    }
    capture_ = now;
    if (ESpriteInterface* parent = GetParentInterface())
        parent->SetCapture(this);
}

void ESpriteInterface::ReleaseCapture(ESpriteInterface* child) {
    if (child && child != capture_)
        return;
    if (ESpriteInterface* parent = GetParentInterface()) {
        parent->ReleaseCapture(nullptr);
        return;
    }
    // The top lets its holder's chain go; its own override has nothing to cancel.
    ESpriteInterface::CancelCapture();
}

void ESpriteInterface::CancelCapture() {
    if (ESpriteInterface* old = capture_) {
        capture_ = nullptr;
        old->CancelCapture();
    }
}

// --- Requests passed up ---

QORRESULT ESpriteInterface::NotifyCommand(ESpriteInterface* sender, std::int32_t code,
                                          std::int32_t parameter) {
    ESpriteInterface* parent = GetParentInterface();
    return parent ? parent->NotifyCommand(sender, code, parameter) : QOR_SUCCESS;
}

QORRESULT ESpriteInterface::SetCursorShape(const char16_t* name) {
    ESpriteInterface* parent = GetParentInterface();
    return parent ? parent->SetCursorShape(name) : SpriteNoAncestor;
}

QORRESULT ESpriteInterface::PlaySoundEffect(const char16_t* name, std::uint32_t flag) {
    ESpriteInterface* parent = GetParentInterface();
    return parent ? parent->PlaySoundEffect(name, flag) : SpriteNoAncestor;
}
