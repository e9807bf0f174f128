// Interface sprites that record what reaches them, for tests of input routing, focus and
// capture: each event is logged as "name.Event x,y" and then handled as the base does,
// unless the test set an answer of its own.
#pragma once

#include "SpriteTestSupport.h"
#include "sprite/ESpriteInterface.h"

#include <optional>
#include <string>
#include <vector>

namespace spritetest {

using EventLog = std::vector<std::string>;

class RecordingInterface : public ESpriteInterface {
public:
    RecordingInterface(std::string name, EventLog* log) : name_(std::move(name)), log_(log) {
        visible_ = true;
    }

    // An answer that replaces the base's routing result of every mouse and key event.
    std::optional<bool> answer;
    // A left or right press makes this interface take the focus at its parent.
    bool takesFocusOnPress = false;
    QORRESULT commandAnswer = 0;

    bool OnMouseMove(std::uint32_t keys, std::int32_t x, std::int32_t y) override {
        Enter("Move", x, y);
        return Answer(ESpriteInterface::OnMouseMove(keys, x, y));
    }
    bool OnMouseLeave(std::uint32_t keys, std::int32_t x, std::int32_t y) override {
        Enter("Leave", x, y);
        return Answer(ESpriteInterface::OnMouseLeave(keys, x, y));
    }
    bool OnSetCursor(std::int32_t x, std::int32_t y) override {
        Enter("Cursor", x, y);
        return Answer(ESpriteInterface::OnSetCursor(x, y));
    }
    bool OnMouseWheel(std::uint32_t keys, std::int32_t delta, std::int32_t x,
                      std::int32_t y) override {
        Enter("Wheel", x, y);
        return Answer(ESpriteInterface::OnMouseWheel(keys, delta, x, y));
    }
    bool OnLButtonDown(std::uint32_t keys, std::int32_t x, std::int32_t y) override {
        Press();
        Enter("LDown", x, y);
        return Answer(ESpriteInterface::OnLButtonDown(keys, x, y));
    }
    bool OnLButtonUp(std::uint32_t keys, std::int32_t x, std::int32_t y) override {
        Enter("LUp", x, y);
        return Answer(ESpriteInterface::OnLButtonUp(keys, x, y));
    }
    bool OnLButtonDblClk(std::uint32_t keys, std::int32_t x, std::int32_t y) override {
        Enter("LDbl", x, y);
        return Answer(ESpriteInterface::OnLButtonDblClk(keys, x, y));
    }
    bool OnRButtonDown(std::uint32_t keys, std::int32_t x, std::int32_t y) override {
        Press();
        Enter("RDown", x, y);
        return Answer(ESpriteInterface::OnRButtonDown(keys, x, y));
    }
    bool OnRButtonUp(std::uint32_t keys, std::int32_t x, std::int32_t y) override {
        Enter("RUp", x, y);
        return Answer(ESpriteInterface::OnRButtonUp(keys, x, y));
    }
    bool OnRButtonDblClk(std::uint32_t keys, std::int32_t x, std::int32_t y) override {
        Enter("RDbl", x, y);
        return Answer(ESpriteInterface::OnRButtonDblClk(keys, x, y));
    }
    bool OnTimer(std::uint32_t id) override {
        Log("Timer " + std::to_string(id));
        return ESpriteInterface::OnTimer(id);
    }
    bool OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
        Log("Message " + std::to_string(message));
        return Answer(ESpriteInterface::OnWindowMessage(window, message, wParam, lParam));
    }
    QORRESULT NotifyCommand(ESpriteInterface* sender, std::int32_t code,
                            std::int32_t parameter) override {
        if (GetParentInterface())
            return ESpriteInterface::NotifyCommand(sender, code, parameter);
        Log("Notify " + std::to_string(code) + "," + std::to_string(parameter));
        return commandAnswer;
    }
    void CancelCapture() override {
        Log("CancelCapture");
        ESpriteInterface::CancelCapture();
    }
    void OnSetFocus() override {
        Log("SetFocus");
        ESpriteInterface::OnSetFocus();
    }
    void OnKillFocus() override {
        Log("KillFocus");
        ESpriteInterface::OnKillFocus();
    }

    // An image of w x h whose pixel (0, 0) lands on (x, y) of the parent.
    void Place(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
        CreateImage(ImageKindRGB, w, h, 32, 0);
        MovePosition(x, y);
    }

private:
    void Log(const std::string& event) { log_->push_back(name_ + "." + event); }
    void Enter(const char* event, std::int32_t x, std::int32_t y) {
        Log(std::string(event) + " " + std::to_string(x) + "," + std::to_string(y));
    }
    bool Answer(bool routed) const { return answer.value_or(routed); }
    void Press() {
        if (takesFocusOnPress)
            if (ESpriteInterface* parent = GetParentInterface())
                parent->SetFocus(this);
    }

    std::string name_;
    EventLog* log_;
};

} // namespace spritetest
