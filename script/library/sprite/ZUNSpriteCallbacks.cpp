// The sprite's input through the script: a hit-test procedure, a timer procedure, a mouse
// interface and a key interface, called on the window thread in the callback context of the
// script window that shows the sprite. A callback that fails reports on the standard output
// and counts as not having handled the event. Sound effects of skinned controls come from the
// ResourceManager's skin.
#include "codec/EWaveMixingServer.h"
#include "codec/EWaveSound.h"
#include "host/files.h"
#include "runtime/QORResult.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/sprite/ZUNResourceManager.h"
#include "script/library/sprite/ZUNSprite.h"
#include "script/library/sprite/ZUNSpriteMemberSupport.h"
#include "script/library/window/ZUNWindow.h"
#include "script/library/window/ZUNWindowLock.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNInteger.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

const char* const kNoCallbackAddress = "スクリプトコールバック関数のアドレスを取得出来ませんでした";
const char* const kCallbackFailure = "苓鞠実行時例外エラー：\r\n";
const char* const kCallbackTrace = "苓鞠実行時例外エラー：\n%s\n";

// The mouse interface's functions.
enum MouseFunction : int {
    mouseMove,
    mouseLeave,
    mouseWheel,
    leftDown,
    leftUp,
    leftDoubleClick,
    rightDown,
    rightUp,
    rightDoubleClick,
};

constexpr std::int32_t kWheelNotch = 120;
constexpr std::int32_t kSoundEffectGroup = 3;

// A failure's text: a standard result code stands for its message.
std::string FailureText(const char* message) {
    const auto value = reinterpret_cast<std::uintptr_t>(message);
    if (value < std::uintptr_t(QOR_MESSAGE_RESULT_MIN))
        return GetErrorMessage(QORRESULT(value));
    return message;
}

void ReportOnStandardOutput(const char* message) {
    const std::string text = kCallbackFailure + FailureText(message);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), DWORD(text.size()), &written, nullptr);
}

} // namespace

ZUNContext* ZUNSprite::GetCallbackContext() {
    auto* host = dynamic_cast<ZUNWindow::EInterface*>(GetWindowSpriteInterface());
    return host && host->owner ? host->owner->GetCallbackContext() : nullptr;
}

const char* ZUNSprite::CallScriptCallback(ZUNContext* context, ZUNReference& reference,
                                          int position, const std::int32_t* integers,
                                          unsigned count) {
    ZUNFunctionReference record{};
    if (const char* error = reference.GetFunctionReference(context, &record, position))
        return error;
    if (record.kind != functionScript)
        return kNoCallbackAddress;
    const zunsprite::FullWindowLock lock;
    ZUNArray call;
    ZUNHeld<ZUNReference> callee = ZUNReferencePool::Allocate(context);
    if (callee) {
        callee->SetReferent(record.cast.object, context, record.cast.variableBase,
                            record.cast.variableCount, record.cast.functionBase);
        if (call.elements.Add(callee.get()) >= 0)
            callee.release(); // the call holds it
    }
    ZUNHeld<ZUNReference> self = ZUNReferencePool::Allocate(context);
    if (self) {
        self->SetReferent(static_cast<ZUNObject*>(this), context);
        if (call.elements.Add(self.get()) >= 0)
            self.release(); // the call holds it
    }
    for (unsigned i = 0; i < count; ++i)
        if (ZUNHeld<ZUNInteger> value = ZUNIntegerPool::Allocate(context, integers[i]))
            if (call.elements.Add(value.get()) >= 0)
                value.release(); // the call holds it
    const char* error = nullptr;
    if (call.elements.GetCount() != 2 + count)
        error = ZUNMessage(ZUNMessageId::OutOfMemory);
    else {
        // What an earlier call returned is no answer of this one, and what a failed call left
        // on the stack is no frame to return to.
        context->ReleaseObject(context->result);
        context->result = nullptr;
        context->stack.DeleteAll();
        error = context->CallFunction(std::uint32_t(record.function), &call.elements);
    }
    call.RemoveElements(context, 0, -1);
    return error;
}

namespace {

// The callback context when a call can be made in it now. It belongs to the window's thread
// (a script thread asking a hit test gets the pixels' answer), and the thread may come back
// here from inside a callback (a nested message loop) while a context runs one call at once.
ZUNContext* ReadyContext(ZUNSprite& sprite, ZUNReference& reference) {
    if (!reference.referent)
        return nullptr;
    auto* host = dynamic_cast<ZUNWindow::EInterface*>(sprite.GetWindowSpriteInterface());
    if (!host || !host->owner)
        return nullptr;
    const DWORD windowThread = host->GetWindowThreadId();
    if (windowThread != 0 && windowThread != GetCurrentThreadId())
        return nullptr;
    ZUNContext* context = host->owner->GetCallbackContext();
    if (!context || context->state.load() == ZUN_STATE_RUNNING)
        return nullptr;
    return context;
}

} // namespace

bool ZUNSprite::InvokePredicate(ZUNReference& reference, int position,
                                std::initializer_list<std::int32_t> integers) {
    // Under the window lock from the check on: a program torn down releases its callbacks
    // under the same lock.
    zunsprite::FullWindowLock lock;
    ZUNContext* context = lock.GaveUp() ? nullptr : ReadyContext(*this, reference);
    if (!context)
        return false;
    if (const char* error = CallScriptCallback(context, reference, position, integers.begin(),
                                               unsigned(integers.size()))) {
        ReportOnStandardOutput(error);
        return false;
    }
    int truth = 0;
    ZUNObject* result = context->result;
    context->result = nullptr;
    const bool answer = result && !result->ConvertToBoolean(&truth) && truth != 0;
    context->ReleaseObject(result);
    return answer;
}

void ZUNSprite::InvokeProcedure(ZUNReference& reference, int position,
                                std::initializer_list<std::int32_t> integers) {
    // Under the window lock from the check on: a program torn down releases its callbacks
    // under the same lock.
    zunsprite::FullWindowLock lock;
    ZUNContext* context = lock.GaveUp() ? nullptr : ReadyContext(*this, reference);
    if (!context)
        return;
    if (const char* error = CallScriptCallback(context, reference, position, integers.begin(),
                                               unsigned(integers.size()))) {
        char trace[512];
        std::snprintf(trace, sizeof trace, kCallbackTrace, FailureText(error).c_str());
        OutputDebugStringA(trace);
        ReportOnStandardOutput(error);
        return;
    }
    context->ReleaseObject(context->result);
    context->result = nullptr;
}

// ---- the engine's input ----

bool ZUNSprite::IsHitSprite(std::int32_t x, std::int32_t y) {
    // Outside a script window the pixels decide, as for a sprite without procedure.
    if (ReadyContext(*this, hitTestProcedureRef))
        return InvokePredicate(hitTestProcedureRef, 0, {x, y});
    return EAnimationSprite::IsHitSprite(x, y);
}

bool ZUNSprite::OnMouseMove(std::uint32_t keys, std::int32_t x, std::int32_t y) {
    if (mouseInterfaceRef.referent && InvokePredicate(mouseInterfaceRef, mouseMove, {x, y}))
        return true;
    return EAnimationSprite::OnMouseMove(keys, x, y);
}

bool ZUNSprite::OnMouseLeave(std::uint32_t keys, std::int32_t x, std::int32_t y) {
    InvokeProcedure(mouseInterfaceRef, mouseLeave, {});
    return EAnimationSprite::OnMouseLeave(keys, x, y);
}

bool ZUNSprite::OnMouseWheel(std::uint32_t keys, std::int32_t delta, std::int32_t x,
                             std::int32_t y) {
    if (EAnimationSprite::OnMouseWheel(keys, delta, x, y))
        return true;
    const std::int32_t notches = std::int16_t(std::uint32_t(delta) & 0xFFFF) / kWheelNotch;
    return InvokePredicate(mouseInterfaceRef, mouseWheel, {notches, x, y});
}

bool ZUNSprite::OnLButtonDown(std::uint32_t keys, std::int32_t x, std::int32_t y) {
    return EAnimationSprite::OnLButtonDown(keys, x, y) ||
           InvokePredicate(mouseInterfaceRef, leftDown, {x, y});
}

bool ZUNSprite::OnLButtonUp(std::uint32_t keys, std::int32_t x, std::int32_t y) {
    return EAnimationSprite::OnLButtonUp(keys, x, y) ||
           InvokePredicate(mouseInterfaceRef, leftUp, {x, y});
}

bool ZUNSprite::OnLButtonDblClk(std::uint32_t keys, std::int32_t x, std::int32_t y) {
    return EAnimationSprite::OnLButtonDblClk(keys, x, y) ||
           InvokePredicate(mouseInterfaceRef, leftDoubleClick, {x, y});
}

bool ZUNSprite::OnRButtonDown(std::uint32_t keys, std::int32_t x, std::int32_t y) {
    return EAnimationSprite::OnRButtonDown(keys, x, y) ||
           InvokePredicate(mouseInterfaceRef, rightDown, {x, y});
}

bool ZUNSprite::OnRButtonUp(std::uint32_t keys, std::int32_t x, std::int32_t y) {
    return EAnimationSprite::OnRButtonUp(keys, x, y) ||
           InvokePredicate(mouseInterfaceRef, rightUp, {x, y});
}

bool ZUNSprite::OnRButtonDblClk(std::uint32_t keys, std::int32_t x, std::int32_t y) {
    return EAnimationSprite::OnRButtonDblClk(keys, x, y) ||
           InvokePredicate(mouseInterfaceRef, rightDoubleClick, {x, y});
}

bool ZUNSprite::OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (EAnimationSprite::OnWindowMessage(window, message, wParam, lParam))
        return true;
    if (!keyInterfaceRef.referent || (message != WM_KEYDOWN && message != WM_KEYUP))
        return false;
    return InvokePredicate(keyInterfaceRef, message == WM_KEYDOWN ? 0 : 1,
                           {std::int32_t(std::uint32_t(wParam))});
}

// ---- sound effects ----

QORRESULT ZUNSprite::PlaySoundEffect(const char16_t* name, std::uint32_t flag) {
    ZUNResourceManager* manager =
        DynamicCastToResourceManager(ZUNReference::Follow(resourceManagerRef.referent));
    QORObject* found = manager ? manager->FindResource(name) : nullptr;
    auto* sound = found ? static_cast<EWaveSound*>(found->DynamicCast("EWaveSound")) : nullptr;
    if (!sound)
        return EAnimationSprite::PlaySoundEffect(name, flag);
    EWaveMixingServer* server = RequestSoundServer(GetCallbackContext());
    if (!server)
        return SpriteNoAncestor;
    sound->SetMixingServer(server);
    const float volume = GetGlobalVolume(kSoundEffectGroup);
    sound->SetVolume(volume, volume);
    sound->Play(int(flag), nullptr);
    return QOR_SUCCESS;
}
