// The Sprite's members that reach the controls it holds by ID path: IDs, enabling, texts,
// font faces and images, hit tests, the focus, the capture, scroll values, buttons and
// commands. What a member sets on a control through a path is recorded under the path, so
// that it comes back after a load; a path that names nothing changes and records nothing.
#include "script/library/sprite/ZUNSpriteHandlers.h"
#include "script/library/sprite/ZUNSpriteMemberSupport.h"

#include "runtime/EDescription.h"
#include "runtime/EWideString.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/sprite/ZUNResourceManager.h"
#include "script/runtime/values/ZUNString.h"
#include "sprite/EButtonSprite.h"

namespace zunsprite {
namespace {

// A null text becomes the empty string. When the pool yields no object the empty handle is still
// passed on, so what PushResult answers is what the script member returns.
const char* PushString(ZUNContextCore* context, const char16_t* text) {
    ZUNHeld<ZUNString> string = ZUNStringPool::Allocate(context);
    if (string)
        string->text = text ? text : u"";
    return context->PushResult(std::move(string));
}

// Slot 0 is not one of the script's own arguments, so the indexes given here start at 1. An
// omitted path reads as the empty one, which the lookups below take as the sprite itself.
const char* PathArgument(EPtrArray* arguments, unsigned index, EWideString* path) {
    return ZUNContextCore::GetStringArgument(path, arguments, index, u"");
}

// The value passed as missing stands in for an omitted argument. A non-null return is an error
// that the caller must hand straight back.
const char* IntegerArgument(EPtrArray* arguments, unsigned index, std::int32_t* value,
                            std::int32_t missing) {
    return ZUNContextCore::GetIntegerArgument(value, arguments, index, missing);
}

// Callers resolve the path to a control first, so a mistyped path leaves no attributes behind.
// When ChildAttributeHash gives no hash, the text is dropped without an error.
void Record(ZUNSprite& self, const EWideString& path, const char16_t* key, const char16_t* text) {
    if (ZUNHash* attributes = self.ChildAttributeHash(path.GetBuffer()))
        attributes->SetStringAt(key, text ? text : u"");
}

// Accepts null, so the result of a path lookup can be passed in directly. A sprite of another
// class also gives null, and callers therefore need just one test for both cases.
EButtonSprite* ButtonOf(ESpriteInterface* sprite) {
    return sprite ? static_cast<EButtonSprite*>(sprite->DynamicCast("EButtonSprite")) : nullptr;
}

// A getter of a value of the addressed sprite: count 1-2, the path [empty], 0 when missing.
template <class Get>
const char* PathGetter(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments, Get get) {
    // The counts include slot 0: a limit of 1 to 2 means no argument or one. Checking the count
    // first keeps a wrong call from reaching the lookup.
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    EWideString path;
    if (const char* error = PathArgument(arguments, 1, &path))
        return error;
    std::int32_t value = 0;
    {
        // The lock spans both the lookup and the read, because the found pointer is used only
        // while the lock is held. The result is pushed after the block, when the lock has been
        // released.
        ZUNFirstWindowNestedLock lock;
        // The true lets the path lead to deeper descendants; IsHitSprite passes false to stay
        // among the direct children.
        if (ESpriteInterface* found = self.FindSpriteByPath(path.GetBuffer(), true))
            value = get(found);
    }
    return PushInteger(context, value);
}

// A setter of a value of the addressed sprite: count 2-3, the value, the path [empty].
template <class Set>
const char* PathSetter(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments, Set set) {
    // The value comes first and the path second, so a call with one argument sets the value on the
    // sprite itself.
    std::int32_t value = 0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, 3))
        return error;
    if (const char* error = IntegerArgument(arguments, 1, &value, 0))
        return error;
    EWideString path;
    if (const char* error = PathArgument(arguments, 2, &path))
        return error;
    {
        ZUNFirstWindowNestedLock lock;
        // Nothing is recorded in the child attributes here, unlike in Enable or SetControlText, so
        // a scroll value set this way has no entry under its path.
        if (ESpriteInterface* found = self.FindSpriteByPath(path.GetBuffer(), true))
            set(found, value);
    }
    // The script gets 0 whether or not the path named a sprite, so it cannot learn from the result
    // that nothing was set.
    return PushInteger(context, 0);
}

} // namespace

const char* GetSpriteID(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    // ZUN_EXACT_COUNT in place of an upper limit means that the count must equal the first number.
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushString(context, self.GetSpriteID().GetBuffer());
}

const char* SetSpriteID(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    EWideString id;
    if (const char* error = ZUNContextCore::GetStringArgument(&id, arguments, 1, u""))
        return error;
    {
        ZUNFirstWindowNestedLock lock;
        // The buffer is tested for null so that the sprite is given an empty string rather than a
        // null pointer.
        self.SetSpriteID(id.GetBuffer() ? id.GetBuffer() : u"");
    }
    return PushInteger(context, 0);
}

// Records "enabled" only under a child path.
const char* Enable(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t enable = 1;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, 3))
        return error;
    // Any value other than 0 enables: Enable(5, "ok") calls the control with true and records 1,
    // so the attribute holds just 0 or 1.
    if (const char* error = IntegerArgument(arguments, 1, &enable, 1))
        return error;
    EWideString path;
    if (const char* error = PathArgument(arguments, 2, &path))
        return error;
    ESpriteInterface* found = self.FindSpriteByPath(path.GetBuffer(), true);
    if (found) {
        ZUNFirstWindowNestedLock lock;
        found->Enable(enable != 0);
        // With the empty path the sprite itself was switched, and there is no child whose
        // attributes could hold the state.
        if (path.GetLength() != 0)
            if (ZUNHash* attributes = self.ChildAttributeHash(path.GetBuffer()))
                attributes->SetIntegerAt(u"enabled", enable != 0 ? 1 : 0);
    }
    return PushInteger(context, 0);
}

const char* IsEnabled(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    EWideString path;
    if (const char* error = PathArgument(arguments, 1, &path))
        return error;
    ESpriteInterface* found = self.FindSpriteByPath(path.GetBuffer(), true);
    // A path that names nothing reads as not enabled, so false does not prove that the control
    // exists.
    return PushTruth(context, found && found->IsEnabled());
}

const char* GetSpriteText(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    EWideString path;
    if (const char* error = PathArgument(arguments, 1, &path))
        return error;
    // Stays empty when the path names nothing, which the script sees as an empty text. The text is
    // taken under the lock and pushed after it is released.
    EWideString text;
    if (ESpriteInterface* found = self.FindSpriteByPath(path.GetBuffer(), true)) {
        ZUNFirstWindowNestedLock lock;
        text = found->GetSpriteText();
    }
    return PushString(context, text.GetBuffer());
}

// SetSpriteText and SetSpriteFontFace: (path, text), recorded under the path as given.
template <void (ESpriteInterface::*Set)(const char16_t*)>
const char* SetControlText(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments,
                           const char16_t* key) {
    // Exactly 3 means slot 0, the path and the text. Both are required, though either may be an
    // empty string.
    if (const char* error = Count(arguments, 3, ZUN_EXACT_COUNT))
        return error;
    EWideString path, text;
    if (const char* error = PathArgument(arguments, 1, &path))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&text, arguments, 2, u""))
        return error;
    // The same non-null value goes to the control and into the record, so the two cannot differ.
    const char16_t* value = text.GetBuffer() ? text.GetBuffer() : u"";
    if (ESpriteInterface* found = self.FindSpriteByPath(path.GetBuffer(), true)) {
        ZUNFirstWindowNestedLock lock;
        (found->*Set)(value);
        // The empty path is not excluded here as it is in Enable; whether its text is kept depends
        // on ChildAttributeHash giving a hash for it.
        Record(self, path, key, value);
    }
    return PushInteger(context, 0);
}

// The template argument picks the setter and the key names the attribute. The two must be changed
// together, or the text would be recorded as something else.
const char* SetSpriteText(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    return SetControlText<&ESpriteInterface::SetSpriteText>(self, context, arguments, u"text");
}

const char* SetSpriteFontFace(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    return SetControlText<&ESpriteInterface::SetSpriteFontFace>(self, context, arguments, u"font");
}

// The image comes from the sprite's ResourceManager: an animation by its name, else a
// picture or a part of one ("name:x,y,w,h"); an unknown name empties the control's image.
const char* SetSpriteImage(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, 3, ZUN_EXACT_COUNT))
        return error;
    // The order is name, then path, the reverse of SetSpriteText, where the path comes first.
    EWideString name, path;
    if (const char* error = ZUNContextCore::GetStringArgument(&name, arguments, 1, u""))
        return error;
    if (const char* error = PathArgument(arguments, 2, &path))
        return error;
    // The reference may hold nothing or an object of another class; the cast then gives null and
    // the member ends below without a change.
    auto* manager = static_cast<ZUNResourceManager*>(
        DynamicCastToLibraryClass(ZUNReference::Follow(&self.resourceManagerRef),
                                  "ZUNResourceManager"));
    ESpriteInterface* found = self.FindSpriteByPath(path.GetBuffer(), true);
    // Only a control that is an EAnimationSprite can show an image, so a path to any other kind of
    // sprite counts as no control.
    auto* control =
        found ? static_cast<EAnimationSprite*>(found->DynamicCast("EAnimationSprite")) : nullptr;
    // Both are needed. Leaving before Record keeps the earlier image attribute when there is no
    // manager to take a picture from.
    if (!manager || !control)
        return PushInteger(context, 0);
    const char16_t* resource = name.GetBuffer() ? name.GetBuffer() : u"";
    {
        ZUNFirstWindowNestedLock lock;
        ZUNSprite::ShowSkinImage(*manager, *control, resource);
    }
    // The requested name is recorded even when the manager did not know it, since ShowSkinImage
    // reports nothing back.
    Record(self, path, u"image", resource);
    return PushInteger(context, 0);
}

// The point is in this sprite's parent; a child ID is one ID among the direct children.
const char* IsHitSprite(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t x = 0, y = 0;
    // The two coordinates are required and the ID may be left out, which tests the sprite itself.
    if (const char* error = Count(arguments, 3, 4))
        return error;
    if (const char* error = IntegerArgument(arguments, 1, &x, 0))
        return error;
    if (const char* error = IntegerArgument(arguments, 2, &y, 0))
        return error;
    EWideString id;
    if (const char* error = PathArgument(arguments, 3, &id))
        return error;
    bool hit = false;
    {
        ZUNFirstWindowNestedLock lock;
        const bool child = id.GetLength() != 0;
        if (ESpriteInterface* found = self.FindSpriteByPath(id.GetBuffer(), false)) {
            POINT point{x, y};
            // Each sprite is tested in the coordinates of its parent. For this sprite the point
            // already is in them, but a child lies in this sprite's image, so the point must be
            // converted first.
            if (child)
                point = self.PointToImage(x, y);
            hit = found->IsHitSprite(point.x, point.y);
        }
    }
    return PushInteger(context, hit ? 1 : 0);
}

const char* GetSpriteAtPoint(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t x = 0, y = 0;
    if (const char* error = Count(arguments, 3, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = IntegerArgument(arguments, 1, &x, 0))
        return error;
    if (const char* error = IntegerArgument(arguments, 2, &y, 0))
        return error;
    EWideString id;
    {
        ZUNFirstWindowNestedLock lock;
        // The point is given in the parent's coordinates, as in IsHitSprite, and is always
        // converted, because the search runs among the sprites inside this one.
        const POINT point = self.PointToImage(x, y);
        if (ESpriteInterface* found = self.GetSpriteAtPoint(point.x, point.y, nullptr, false))
            id = found->GetSpriteID();
    }
    // The empty string means either that no sprite was hit or that the one hit has no ID; the
    // script cannot tell these apart.
    return PushString(context, id.GetBuffer());
}

// The IDs along the focus chain, joined by backslashes; a holder without an ID adds none.
const char* GetFocus(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    std::u16string path;
    {
        ZUNFirstWindowNestedLock lock;
        // Starts at the sprite that holds this one's focus and goes down a level at a time, until
        // a sprite has no focus holder of its own. The lock covers the whole walk, as each step
        // uses a pointer from the last.
        for (ESpriteInterface* focus = self.GetFocusSprite(); focus;
             focus = focus->GetFocusSprite()) {
            const EWideString& id = focus->GetSpriteID();
            if (id.GetLength() == 0)
                continue;
            // The separator is added only when something precedes it, so holders "page", "" and
            // "edit" give page\edit, with no leading or doubled backslash.
            if (!path.empty())
                path += u'\\';
            path += id.GetBuffer();
        }
    }
    // Without a focus holder, or when none of them has an ID, the result is the empty string.
    return PushString(context, path.c_str());
}

// The empty path focuses the sprite itself within its parents; a path naming nothing takes
// the focus away here and above.
const char* SetFocus(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    EWideString path;
    if (const char* error = PathArgument(arguments, 1, &path))
        return error;
    {
        ZUNFirstWindowNestedLock lock;
        // A descendant deeper down is focused from its own parent, so that every level
        // on the way holds the next one.
        ESpriteInterface* found = self.FindSpriteByPath(path.GetBuffer(), true);
        // The parent is used only for a sprite other than this one. A null result and the sprite
        // itself both leave parent null and go to self.SetFocus, which receives null or self and
        // so covers the two special cases.
        ESpriteInterface* parent = found && found != &self ? found->GetParentInterface() : nullptr;
        if (parent)
            parent->SetFocus(found);
        else
            self.SetFocus(found);
    }
    return PushInteger(context, 0);
}

const char* KillFocus(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    EWideString path;
    if (const char* error = PathArgument(arguments, 1, &path))
        return error;
    {
        ZUNFirstWindowNestedLock lock;
        // The lookup result is passed on unchecked, so a path naming nothing hands null to
        // KillFocus. Unlike SetFocus, the call is made on this sprite even for a deeper
        // descendant.
        self.KillFocus(self.FindSpriteByPath(path.GetBuffer(), true));
    }
    return PushInteger(context, 0);
}

const char* MoveFocus(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t forward = 1;
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    // Without an argument the focus moves forward; 0 moves it the other way, and any other number
    // counts as forward.
    if (const char* error = IntegerArgument(arguments, 1, &forward, 1))
        return error;
    {
        ZUNFirstWindowNestedLock lock;
        self.MoveFocus(forward != 0);
    }
    return PushInteger(context, 0);
}

// An empty path passes no sprite.
template <void (ESpriteInterface::*Change)(ESpriteInterface*)>
const char* CaptureMember(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    EWideString path;
    if (const char* error = PathArgument(arguments, 1, &path))
        return error;
    {
        ZUNFirstWindowNestedLock lock;
        // Elsewhere the empty path means the sprite itself, so it must be caught before the
        // lookup. A path that names nothing gives null as well, and the two cases therefore have
        // the same effect.
        ESpriteInterface* found =
            path.GetLength() != 0 ? self.FindSpriteByPath(path.GetBuffer(), true) : nullptr;
        (self.*Change)(found);
    }
    return PushInteger(context, 0);
}

// SetCapture and ReleaseCapture are always called on this sprite, with the addressed sprite as the
// argument.
const char* SetCapture(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    return CaptureMember<&ESpriteInterface::SetCapture>(self, context, arguments);
}

const char* ReleaseCapture(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    return CaptureMember<&ESpriteInterface::ReleaseCapture>(self, context, arguments);
}

// The four scroll getters share PathGetter, so a 0 can be a real value or the sign of a path that
// names nothing.
const char* GetVertScrollPos(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    return PathGetter(self, context, arguments,
                      [](ESpriteInterface* found) { return found->GetVertScrollPos(); });
}

// The four scroll setters share PathSetter and pass the number on as it is, negative values
// included; no range check is made here.
const char* SetVertScrollPos(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    return PathSetter(self, context, arguments, [](ESpriteInterface* found, std::int32_t value) {
        found->SetVertScrollPos(value);
    });
}

const char* GetVertScrollRange(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    return PathGetter(self, context, arguments,
                      [](ESpriteInterface* found) { return found->GetVertScrollRange(); });
}

const char* SetVertScrollRange(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    return PathSetter(self, context, arguments, [](ESpriteInterface* found, std::int32_t value) {
        found->SetVertScrollRange(value);
    });
}

const char* GetHorzScrollPos(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    return PathGetter(self, context, arguments,
                      [](ESpriteInterface* found) { return found->GetHorzScrollPos(); });
}

const char* SetHorzScrollPos(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    return PathSetter(self, context, arguments, [](ESpriteInterface* found, std::int32_t value) {
        found->SetHorzScrollPos(value);
    });
}

const char* GetHorzScrollRange(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    return PathGetter(self, context, arguments,
                      [](ESpriteInterface* found) { return found->GetHorzScrollRange(); });
}

const char* SetHorzScrollRange(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    return PathSetter(self, context, arguments, [](ESpriteInterface* found, std::int32_t value) {
        found->SetHorzScrollRange(value);
    });
}

const char* IsButtonChecked(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    EWideString path;
    if (const char* error = PathArgument(arguments, 1, &path))
        return error;
    bool checked = false;
    {
        ZUNFirstWindowNestedLock lock;
        // A missing sprite and a sprite that is no button both end as null here and read as
        // unchecked.
        EButtonSprite* button = ButtonOf(self.FindSpriteByPath(path.GetBuffer(), true));
        checked = button && button->IsChecked();
    }
    return PushTruth(context, checked);
}

// The path comes first and the state second, the reverse of Enable, and both must be given.
const char* CheckButton(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t check = 0;
    if (const char* error = Count(arguments, 3, ZUN_EXACT_COUNT))
        return error;
    EWideString path;
    if (const char* error = PathArgument(arguments, 1, &path))
        return error;
    if (const char* error = IntegerArgument(arguments, 2, &check, 0))
        return error;
    {
        ZUNFirstWindowNestedLock lock;
        // The state is set on the button alone and is not written to the child attributes. A path
        // to something other than a button is ignored, and the script still gets 0.
        if (EButtonSprite* button = ButtonOf(self.FindSpriteByPath(path.GetBuffer(), true)))
            button->Check(check != 0);
    }
    return PushInteger(context, 0);
}

// -1 when the path names no button.
const char* GetButtonViewStyle(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    // The path is required here, unlike in IsButtonChecked, where it may be left out.
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    EWideString path;
    if (const char* error = PathArgument(arguments, 1, &path))
        return error;
    // The initial -1 survives unless a button is found, which lets the script tell a missing
    // button from status 0.
    std::int32_t status = -1;
    {
        ZUNFirstWindowNestedLock lock;
        if (EButtonSprite* button = ButtonOf(self.FindSpriteByPath(path.GetBuffer(), true)))
            status = button->GetShownStatus();
    }
    return PushInteger(context, status);
}

// The command text is read as a description and handed to the control as a form page's
// command element; whatever the reader made of it goes on. A String third argument gets
// the control's answer.
const char* SendCommand(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, 3, 4))
        return error;
    EWideString path, command;
    if (const char* error = PathArgument(arguments, 1, &path))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&command, arguments, 2, u""))
        return error;
    // Any reference is followed first, so the answer goes into the String that the script's
    // variable refers to. An argument of another type leaves this null and the answer is dropped.
    ZUNString* answerObject =
        DynamicCastToString(ZUNReference::Follow(RawArgument(arguments, 3)));
    {
        ZUNFirstWindowNestedLock lock;
        ESpriteInterface* found = self.FindSpriteByPath(path.GetBuffer(), true);
        // Leaves before anything is written, so the answer String keeps its old text and no
        // command is recorded.
        if (!found)
            return PushInteger(context, 0);
        const char16_t* text = command.GetBuffer() ? command.GetBuffer() : u"";
        EWideString answer;
        ZUNSprite::RunCommandText(*found, text, &answer);
        // An empty answer still overwrites the String, so it does not keep the reply to an earlier
        // command.
        if (answerObject)
            answerObject->text = answer.GetBuffer() ? answer.GetBuffer() : u"";
        // What is recorded is the source text, not the parsed element, and this happens whatever
        // the control answered.
        Record(self, path, u"command", text);
    }
    return PushInteger(context, 0);
}

} // namespace zunsprite

// Shows a named resource on a control. An animation is tried first, so it wins over a picture of
// the same name; otherwise the old image is removed and the picture, if there is one, is
// duplicated into the control. The caller holds the window lock.
void ZUNSprite::ShowSkinImage(ZUNResourceManager& manager, EAnimationSprite& control,
                              const char16_t* name) {
    QORObject* object = manager.FindResource(name);
    // A resource of this name that is not a DAVAnimation also gives null and goes on to the
    // picture lookup.
    auto* animation =
        object ? static_cast<DAVAnimation*>(object->DynamicCast("DAVAnimation")) : nullptr;
    if (animation) {
        // UpdateRect comes before the change on both ways through, while the control still has its
        // old image.
        control.UpdateRect(nullptr);
        control.AttachAnimation(animation);
        return;
    }
    // An animation the control played goes with its image, so that the next tick does not
    // bring its frames back.
    DAVImageInfo view{};
    // The lookup may use view for its result, and view ends with this function. The control
    // therefore gets a duplicate below and must not be left holding this pointer.
    DAVImageInfo* image = manager.GetImageResource(name, &view);
    control.UpdateRect(nullptr);
    // Runs before image is tested, so a failed lookup still clears the old picture.
    control.DeleteImage();
    if (image)
        control.DuplicateImage(image, nullptr);
}

// Parses the text into a local element and hands its address to the control. The element lives
// only until this function returns, so the control must finish with it during the call.
void ZUNSprite::RunCommandText(ESpriteInterface& control, const char16_t* text,
                               EWideString* answer) {
    EDescription element;
    EDescription::ETextStream stream(text);
    element.ParseDescription(stream, EDescription::kEscapeXml);
    // Takes the answer when the caller passes null, so the control is always given the address of
    // a real string to write to.
    EWideString ignored;
    // The answer's address travels as an integer parameter, so the receiver must turn it back into
    // an EWideString pointer; changing the type here would break that without a compile error.
    control.LoadCommandElement(&element, reinterpret_cast<std::intptr_t>(answer ? answer : &ignored));
}
