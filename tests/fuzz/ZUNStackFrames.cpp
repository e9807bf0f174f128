// A saved frame list read onto a stack of as many slots as the first byte says: frames
// that load are used (lookup, dump, swap, freeing and closing every frame) without
// leaving the slots, and written and read back they give the same frames.
#include "runtime/EMemoryFile.h"
#include "runtime/EStreamBuffer.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/machine/ZUNStack.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr size_t kMaxRecord = 1 << 16;

void Check(bool condition) {
    if (!condition)
        std::abort();
}

bool Load(ZUNStack& stack, ZUNContext& context, const uint8_t* data, size_t size) {
    EMemoryFile file;
    Check(file.Attach(const_cast<uint8_t*>(data), unsigned(size)) == 0);
    return stack.LoadFrames(&file, &context) == nullptr;
}

void Use(ZUNStack& stack, ZUNContext& context) {
    stack.UpdateFrameBase();
    int index = -1;
    if (!stack.GetElementIndexByName(&index, u"x"))
        Check(index >= 0 && unsigned(index) < stack.elements.GetCount());
    EStreamBuffer dump;
    stack.DumpObject(&dump, 0, &context);
    stack.Swap(0, 1);
    stack.FreeNamespace(&context);
    const char16_t* name = nullptr;
    while (!stack.PopNamespace(&name, &context))
        stack.UpdateFrameBase();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxRecord)
        return 0;
    ZUNContext context;
    ZUNStack stack;
    for (unsigned i = 0; i < data[0] % 16; ++i)
        stack.elements.Add(new ZUNInteger(i));
    if (!Load(stack, context, data + 1, size - 1))
        return 0;
    EMemoryFile saved;
    Check(saved.Create(64) == 0);
    Check(stack.SaveFrames(&saved) == nullptr);
    ZUNStack again;
    for (unsigned i = 0; i < stack.elements.GetCount(); ++i)
        again.elements.Add(nullptr);
    Check(Load(again, context, static_cast<const uint8_t*>(saved.GetBuffer()), saved.GetLength()));
    Check(again.frames.GetCount() == stack.frames.GetCount());
    for (unsigned i = 0; i < stack.frames.GetCount(); ++i) {
        const ZUNStack::ENamespace &a = *stack.frames.GetAt(i), &b = *again.frames.GetAt(i);
        Check(a.base == b.base && a.variableCount == b.variableCount && a.flags == b.flags &&
              a.name == b.name && a.GetCount() == b.GetCount());
    }
    Use(stack, context);
    return 0;
}
