// What the Window tests share: scripts through the library's test support with the
// script's Window at hand, its members called natively, and the screen under its client
// area.
#pragma once

#include "../LibraryTestSupport.h"
#include "host/kernel.h"
#include "image/DAVImageFormat.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/window/ZUNWindow.h"
#include "script/runtime/values/ZUNReference.h"
#include "sprite/HostWindowSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace windowtest {

class WindowTest : public librarytest::LibraryTest {
protected:
    void TearDown() override {
        // The script's windows close with their context.
        context.reset();
        target.reset();
        HostSetMessageBoxAnswer(0);
    }

    ZUNWindow* Window(const std::u16string& name) {
        return DynamicCastToWindow(ZUNReference::Follow(Global(name)));
    }
    std::int64_t Integer(const std::u16string& name) {
        return compilertest::IntegerGlobal(target->image, name);
    }

    // A member called natively on this thread: its Integer result, INT64_MIN when it gave
    // none; `message` gets the handler's text.
    std::int64_t Call(ZUNObject& object, const char16_t* name, std::vector<ZUNObject*> rest = {},
                      std::string* message = nullptr) {
        int index = -1;
        EXPECT_EQ(object.QueryMemberFunction(context.get(), &index, name), nullptr) << "member";
        EPtrArray list;
        list.Add(&object);
        for (ZUNObject* argument : rest)
            list.Add(argument);
        const unsigned before = context->stack.elements.GetCount();
        const char* error = object.CallMemberFunction(context.get(), index, &list);
        for (ZUNObject* argument : rest)
            delete argument;
        if (message)
            *message = error ? error : "";
        if (error || context->stack.elements.GetCount() != before + 1)
            return INT64_MIN;
        ZUNObject* top = static_cast<ZUNObject*>(context->stack.elements.PopLast());
        const std::int64_t value = compilertest::IntegerValue(top);
        context->ReleaseObject(top);
        return value;
    }
};

// The client image filled with one colour (0x00RRGGBB), opaque. Its back colour is off,
// so that a redraw keeps what the test wrote.
inline void FillClient(ZUNWindow& window, std::uint32_t colour) {
    window.LockWindow(INFINITE);
    window.EnableBackColor(false);
    FillImageBuffer(window.GetImageInfo(), 0xFF000000 | colour);
    window.UpdateRect(nullptr);
    window.UnlockWindow();
}

inline HWND HandleOf(ZUNWindow& window) {
    EGameWindow* native = window.GetNativeWindow();
    return native ? native->GetWindowHandle() : nullptr;
}

} // namespace windowtest
