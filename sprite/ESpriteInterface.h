// The sprite server that takes part in input: mouse, wheel, key and timer events travel
// down the tree to the capture holder, the child under the point or the focused child;
// each level keeps its own focus, hover and capture child, so the three form chains from
// the top interface to a leaf. Children are also found by a text ID. Notifications,
// cursor and sound requests travel up to the parent interface. Every skinned control and
// the window sprite host derive from it.
#pragma once

#include "host/user.h"
#include "runtime/EObjArray.h"
#include "runtime/EWideString.h"
#include "sprite/ESpriteServer.h"

#include <cstdint>

class EAnimationSprite;
class EButtonSprite;
class EDescription;
class EFormResourceManager;
class EWindowSpriteInterface;

// The sprite flag word.
constexpr std::uint32_t SpriteTabStop = 0x1;
// Starts a radio group or a focus group.
constexpr std::uint32_t SpriteGroupStart = 0x2;
constexpr std::uint32_t SpriteTakesTimer = 0x4;
constexpr std::uint32_t SpriteHitTransparent = 0x8;
constexpr std::uint32_t SpriteModalFirst = 0x10;
constexpr std::uint32_t SpriteModalEnd = 0x20;
constexpr std::uint32_t SpriteDefaultFlags = SpriteGroupStart | SpriteTakesTimer;

// The window timer's id, the one OnTimer passes down.
constexpr std::uint32_t SpriteTimerId = 1;
// The priorities AddSpriteWithID hands out are this far apart.
constexpr std::int32_t SpritePriorityStep = 16;

// The key messages OnWindowMessage gates by the key-input settings (WM_UNICHAR, 0x109, is
// not one of them).
constexpr UINT SpriteKeyMessageFirst = WM_KEYDOWN;
constexpr UINT SpriteKeyMessageLast = 0x0108;

// Answers of SetCursorShape, PlaySoundEffect and SpriteToWindowPoint when no ancestor
// takes the request.
constexpr QORRESULT SpriteNoAncestor = 1;

class ESpriteInterface;

// One entry of the ID table; the child is a reference, owned by the server's list.
struct ESpriteIDEntry {
    EWideString id;
    ESpriteInterface* child = nullptr;
};

class ESpriteInterface : public ESpriteServer {
    QOR_DECLARE_CLASS(ESpriteInterface, ESpriteServer)

public:
    ESpriteInterface() = default;
    ~ESpriteInterface() override;

    // ESpriteServer
    void AddSprite(std::int32_t priority, ESprite* sprite) override;
    QORRESULT DetachSprite(ESprite* sprite) override;
    void DetachAllSprite() override;
    void DeleteAllSprite() override;
    // DAVImage: the form resource manager goes with the image.
    QORRESULT DeleteImage() override;

    // Disabling an enabled interface first takes the focus from it and its ancestors.
    // Answers the new setting.
    virtual bool Enable(bool enable);
    virtual bool IsEnabled() { return inputEnabled_; }
    virtual EWideString GetSpriteText() { return EWideString(); }
    virtual void SetSpriteText(const char16_t* text);
    virtual void SetSpriteFontFace(const char16_t* face);
    // (x, y) in the parent.
    virtual bool IsHitSprite(std::int32_t x, std::int32_t y);
    // Events take the point in the parent and answer whether a child handled them.
    virtual bool OnMouseMove(std::uint32_t keys, std::int32_t x, std::int32_t y);
    virtual bool OnMouseLeave(std::uint32_t keys, std::int32_t x, std::int32_t y);
    virtual bool OnSetCursor(std::int32_t x, std::int32_t y);
    virtual bool OnMouseWheel(std::uint32_t keys, std::int32_t delta, std::int32_t x,
                              std::int32_t y);
    virtual bool OnLButtonDown(std::uint32_t keys, std::int32_t x, std::int32_t y);
    virtual bool OnLButtonUp(std::uint32_t keys, std::int32_t x, std::int32_t y);
    virtual bool OnLButtonDblClk(std::uint32_t keys, std::int32_t x, std::int32_t y);
    virtual bool OnRButtonDown(std::uint32_t keys, std::int32_t x, std::int32_t y);
    virtual bool OnRButtonUp(std::uint32_t keys, std::int32_t x, std::int32_t y);
    virtual bool OnRButtonDblClk(std::uint32_t keys, std::int32_t x, std::int32_t y);
    virtual bool OnTimer(std::uint32_t id);
    virtual bool OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Passed to the parent interface unchanged; 0 at the top.
    virtual QORRESULT NotifyCommand(ESpriteInterface* sender, std::int32_t code,
                                    std::int32_t parameter);
    // Reads the "basic_flag" and "input" children of a form object's command element;
    // controls read their own keys first and then call this. The parameter is 0 from a form
    // page; a script's command passes an EWideString* that a control may fill with its answer.
    virtual QORRESULT LoadCommandElement(EDescription* element, std::intptr_t parameter);
    // The child (or none, or this interface itself, which holds it without being stored)
    // takes the capture here and this interface takes it from its parent.
    virtual void SetCapture(ESpriteInterface* child);
    // With null or the holder: the whole chain lets go from the top.
    virtual void ReleaseCapture(ESpriteInterface* child);
    virtual void CancelCapture();
    virtual void OnSetFocus();
    virtual void OnKillFocus();
    virtual QORRESULT SetCursorShape(const char16_t* name);
    virtual QORRESULT PlaySoundEffect(const char16_t* name, std::uint32_t flag);
    virtual std::int32_t GetVertScrollPos() { return 0; }
    virtual void SetVertScrollPos(std::int32_t) {}
    virtual std::int32_t GetVertScrollRange() { return 0; }
    virtual void SetVertScrollRange(std::int32_t) {}
    virtual std::int32_t GetHorzScrollPos() { return 0; }
    virtual void SetHorzScrollPos(std::int32_t) {}
    virtual std::int32_t GetHorzScrollRange() { return 0; }
    virtual void SetHorzScrollRange(std::int32_t) {}
    // The first child interface from the front (or just behind `after`) that is visible,
    // enabled when asked, and hit at (x, y) in this image.
    virtual ESpriteInterface* GetSpriteAtPoint(std::int32_t x, std::int32_t y,
                                               ESpriteInterface* after, bool enabledOnly);
    // Maps a point of this image up to the image of the window interface above: 0, or 1
    // when none is reached.
    virtual QORRESULT SpriteToWindowPoint(POINT* point);
    virtual void SetSpriteFlags(std::uint32_t flags) { flags_ = flags; }

    std::uint32_t GetSpriteFlags() const { return flags_; }
    void SetSpriteID(const char16_t* id) { id_ = id; }
    const EWideString& GetSpriteID() const { return id_; }
    void SetKeyInput(bool on) { keyInput_ = on; }
    bool IsKeyInput() const { return keyInput_; }
    void SetWheelInput(bool on) { wheelInput_ = on; }
    bool IsWheelInput() const { return wheelInput_; }
    void SetPriorityCounter(std::int32_t value) { priorityCounter_ = value; }
    std::int32_t GetPriorityCounter() const { return priorityCounter_; }
    void SetFormResourceManager(EFormResourceManager* manager) { formManager_ = manager; }
    EFormResourceManager* GetFormResourceManager() const { return formManager_; }

    ESpriteInterface* GetFocusSprite() const { return focus_; }
    ESpriteInterface* GetHoverSprite() const { return hover_; }
    ESpriteInterface* GetCaptureSprite() const { return capture_; }
    // The parent, when it is an interface.
    ESpriteInterface* GetParentInterface() const;

    // Gives the child its ID and the next priority of the counter.
    void AddSpriteWithID(const char16_t* id, ESpriteInterface* child);
    // Nested: the children's own tables too, depth first in index order.
    ESpriteInterface* FindSpriteByID(const char16_t* id, bool nested);
    // 0 for a sprite that is not a child.
    std::int32_t FindSpriteIndex(ESpriteInterface* child) const;
    // The focus at this level becomes the child (none for this interface itself); the
    // levels above follow, cleared all the way when the child is null.
    void SetFocus(ESpriteInterface* child);
    void KillFocus(ESpriteInterface* target = nullptr);
    // Moves to the next tab stop; false when the search wrapped past the end or found none.
    bool MoveFocus(bool forward);
    // The neighbour in the child's radio group, or null at the group's end.
    ESpriteInterface* GetNextSprite(ESpriteInterface* child, bool forward);
    EWindowSpriteInterface* GetWindowSpriteInterface();

private:
    using MouseEvent = bool (ESpriteInterface::*)(std::uint32_t, std::int32_t, std::int32_t);
    bool RouteClick(MouseEvent event, std::uint32_t keys, std::int32_t x, std::int32_t y,
                    bool press);
    // The capture holder, else the child under the image point.
    ESpriteInterface* TargetAt(POINT point, bool enabledOnly);
    bool HitsOwnPixel(POINT point);
    bool FocusMovesInside(bool forward);
    bool TakesFocus(ESpriteInterface* candidate);
    void EnterID(ESpriteInterface* child);
    void RemoveIDsOf(const ESpriteInterface* child);
    void ClearIDTable();
    void LeaveChild(ESpriteInterface* child);
    void LeaveAllChildren();

    EWideString id_;
    std::uint32_t flags_ = SpriteDefaultFlags;
    bool inputEnabled_ = true;
    bool keyInput_ = true;
    bool wheelInput_ = true;
    ESpriteInterface* focus_ = nullptr;
    ESpriteInterface* hover_ = nullptr;
    ESpriteInterface* capture_ = nullptr;
    // Sorted by ID in code-unit order; one entry an ID.
    EPlainObjArray<ESpriteIDEntry> ids_;
    std::int32_t priorityCounter_ = 0;
    EFormResourceManager* formManager_ = nullptr;
};

// Null for a null sprite or one that is not of the class.
ESpriteInterface* DynamicCastToESpriteInterface(ESprite* sprite);
EWindowSpriteInterface* DynamicCastToEWindowSpriteInterface(ESprite* sprite);
EButtonSprite* DynamicCastToEButtonSprite(ESprite* sprite);
EAnimationSprite* DynamicCastToEAnimationSprite(ESprite* sprite);
