// The container sprite: children sorted by priority, composed into its own image (or, in
// dynamic mode, drawn straight into the parent's target). Only what was invalidated is
// redrawn; children hidden behind an opaque sibling are skipped; 3-D placed children are
// sorted by depth; an optional Z buffer and right-eye image serve 3-D and stereo drawing.
#pragma once

#include "runtime/EObjArray.h"
#include "sprite/EImageSprite.h"

#include <cstdint>

// What the invalid list stands for.
constexpr std::int32_t SpriteServerClean = 0;
constexpr std::int32_t SpriteServerPartlyInvalid = 1;
constexpr std::int32_t SpriteServerWhollyInvalid = 2;

// Rectangles listed before they are merged into one.
constexpr unsigned SpriteServerInvalidLimit = 32;
// The sprites drawn first that take part in the occlusion tests.
constexpr unsigned SpriteServerOcclusionWindow = 16;

// The depth value of an empty Z buffer.
constexpr std::uint32_t SpriteServerFarDepth = 0x7F000000;

// One sprite of the draw list of the last Refresh, with its opaque rectangle then.
struct SpriteDrawEntry {
    ESprite* sprite; // null once detached
    RECT opaque;
    bool hasOpaque;
};

class ESpriteServer : public EImageSprite {
    QOR_DECLARE_CLASS(ESpriteServer, EImageSprite)

public:
    ESpriteServer();
    ~ESpriteServer() override;

    // ESprite
    void GetRectangle(RECT* out) override;
    bool GetOpaqueRectangle(RECT* out) override;
    void Draw(RendererContext* context) override;
    void DrawView(RendererContext* context, const EView3DInfo& view) override;
    // Answers whether anything was listed or passed on; writes the listed rectangle back.
    bool UpdateRect(RECT* rectangle) override;
    void UpdateChildRect(ESprite* child, const RECT* rectangle) override;
    const Y3DFloatVector* GetScreenPosition() override { return &screen_; }
    void ChangeChildPriority(ESprite* child, std::int32_t priority) override;
    std::int32_t AdvanceTime(std::uint32_t milliseconds) override;
    bool Get3DViewCamera(Y3DFloatVector* position, Y3DFloatVector* gaze, double* roll) override;

    // DAVImage
    DAVImageInfo* CreateImage(std::uint32_t format, std::int32_t width, std::int32_t height,
                              std::uint32_t bitsPerPixel, std::uint32_t flags) override;
    QORRESULT DeleteImage() override;

    virtual void AddSprite(std::int32_t priority, ESprite* sprite);
    // 0, or 1 when the sprite is not a child.
    virtual QORRESULT DetachSprite(ESprite* sprite);
    virtual void DetachAllSprite();
    virtual QORRESULT DeleteSprite(ESprite* sprite);
    virtual void DeleteAllSprite();
    virtual void Refresh();
    virtual void DrawRect(const RECT& rectangle);
    virtual void DrawSprites(DAVImageInfo* target, const RECT& rectangle, const EView3DInfo* view);
    virtual bool IsDynamicMode();

    unsigned GetSpriteCount() const { return children_.GetCount(); }
    ESprite* GetSpriteAt(unsigned index) const;
    // The child's index, or -1.
    std::int32_t FindSprite(const ESprite* sprite) const;

    bool EnableDynamicMode(bool enable);
    // The switch alone, whatever the sprite makes of it.
    bool IsDynamicModeEnabled() const { return dynamic_; }
    std::uint32_t GetBackColor() const { return backColour_; }
    void SetBackColor(std::uint32_t colour, bool fill) {
        backColour_ = colour;
        backFill_ = fill;
    }
    bool IsBackColorEnabled() const { return backFill_; }
    void EnableBackColor(bool fill) { backFill_ = fill; }
    void SetScreenPosition(const Y3DFloatVector& position) { screen_ = position; }
    std::uint32_t GetDrawFunctionFlags() const { return drawFlags_; }
    void SetDrawFunctionFlags(std::uint32_t flags) { drawFlags_ = flags; }
    std::uint32_t GetRenderFunctionFlags() const { return renderFlags_; }
    void SetRenderFunctionFlags(std::uint32_t flags) { renderFlags_ = flags; }

    void CreateZBuffer();
    void DeleteZBuffer() { zBuffer_.DeleteImage(); }
    DAVImage* GetZBuffer() { return &zBuffer_; }
    // 0, or 1 without an image or when the right-eye image cannot be made.
    QORRESULT CreateStereoBuffer(const EView3DInfo& view);
    void SetStereoViewInfo(const EView3DInfo& view) { view_ = view; }
    void DeleteStereoBuffer();
    DAVImage* GetStereoBuffer() { return &rightEye_; }
    void Set3DViewCamera(const Y3DFloatVector& position, const Y3DFloatVector& gaze, double roll);
    void Enable3DViewCamera(bool enable);
    bool Is3DViewCameraEnabled() const { return cameraEnabled_; }
    // The server's own camera, switched on or not.
    void GetOwn3DViewCamera(Y3DFloatVector* position, Y3DFloatVector* gaze, double* roll) const {
        *position = camera_;
        *gaze = gaze_;
        *roll = roll_;
    }
    void ClearInvalidRects();

    std::int32_t GetInvalidState() const { return invalidState_; }
    unsigned GetInvalidRectCount() const { return invalidCount_; }
    const RECT& GetInvalidRect(unsigned index) const { return invalid_[index]; }

protected:
    // The context this server draws with, made when there is none; null when it cannot be.
    RendererContext* GetRenderContext();

private:
    std::int32_t PriorityAt(unsigned index) const;
    unsigned InsertionIndex(std::int32_t priority) const;
    void ForgetDrawn(const ESprite* sprite);
    void ReleaseSharedRightEye();
    bool ListInvalidRect(RECT* rectangle);
    void BuildDrawList();
    void SortByDepth();
    bool PrepareTarget(DAVImageInfo* target, const RECT& rectangle);
    unsigned OcclusionStart() const;
    std::int32_t FindOccluderOfAll(const RECT& rectangle) const;
    bool IsOccluded(unsigned index, const RECT& rectangle) const;
    void DrawChildrenStraight(RendererContext* context, const EView3DInfo* view);
    void DestroyRenderContext();

    DAVImage zBuffer_;
    Y3DFloatVector screen_{0, 0, 1024.0f};
    bool stereo_ = false;
    DAVImage rightEye_;
    EView3DInfo view_{};
    RendererContext* renderer_ = nullptr;
    std::uint32_t renderFlags_ = 3;
    std::uint32_t drawFlags_ = PaintSmooth;
    // Entries {priority, sprite} in ascending priority; the server owns attached sprites.
    EObjPairArray children_;
    SpriteDrawEntry* drawList_ = nullptr;
    unsigned drawCount_ = 0;
    unsigned drawCapacity_ = 0;
    std::int32_t invalidState_ = SpriteServerClean;
    RECT invalid_[SpriteServerInvalidLimit];
    unsigned invalidCount_ = 0;
    bool backFill_ = true;
    std::uint32_t backColour_ = 0;
    bool dynamic_ = false;
    RECT dynamicBounds_ = EmptySpriteRect;
    bool cameraEnabled_ = false;
    Y3DFloatVector camera_{0, 0, 0};
    Y3DFloatVector gaze_{0, 0, 1024.0f};
    double roll_ = 0;
};
