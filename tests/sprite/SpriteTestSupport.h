// Sprites owned by tests: a started library per test, a sprite that records where it was
// drawn, and rectangle comparisons.
#pragma once

#include "runtime/KMWLibrary.h"
#include "sprite/ESpriteServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

inline bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline std::ostream& operator<<(std::ostream& out, const RECT& r) {
    return out << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

namespace spritetest {

class SpriteTest : public kmwtest::ClosedLibraryTest {
protected:
    void SetUp() override {
        ClosedLibraryTest::SetUp();
        kmwInitializeLibrary();
    }
};

// One Draw: the sprite's name and the painter's clip rectangle then.
struct DrawCall {
    std::string name;
    RECT clip;
};
using DrawLog = std::vector<DrawCall>;

// Draws nothing; answers the rectangle, opaque rectangle and depth it was given.
class RecordingSprite : public ESprite {
public:
    RecordingSprite(std::string name, RECT area, DrawLog* log)
        : name_(std::move(name)), area_(area), log_(log) {
        visible_ = true;
    }

    void GetRectangle(RECT* out) override { *out = area_; }
    bool GetOpaqueRectangle(RECT* out) override {
        if (!opaque_)
            return false;
        *out = *opaque_;
        return true;
    }
    void Draw(RendererContext* context) override {
        log_->push_back(DrawCall{name_, rc::GetPainter(context)->Clip});
    }
    void DrawView(RendererContext* context, const EView3DInfo& view) override {
        log_->push_back(
            DrawCall{name_ + (view.eye ? " right" : " left"), rc::GetPainter(context)->Clip});
    }
    float GetZOrder() override { return z_; }

    void SetOpaque(const RECT& opaque) { opaque_ = opaque; }
    void SetDepth(float z) {
        z_ = z;
        depthSorted_ = true;
    }
    void Hide() { visible_ = false; }

private:
    std::string name_;
    RECT area_;
    DrawLog* log_;
    std::optional<RECT> opaque_;
    float z_ = 0;
};

// The names in the order they were drawn.
inline std::vector<std::string> Names(const DrawLog& log) {
    std::vector<std::string> names;
    for (const DrawCall& call : log)
        names.push_back(call.name);
    return names;
}

} // namespace spritetest
