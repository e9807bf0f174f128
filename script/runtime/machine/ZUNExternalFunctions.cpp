// Plug-in functions: found among the modules' own exports and called as C functions with
// the script arguments turned into C values, then what the callee wrote is taken back.
#include "host/foreigncall.h"
#include "runtime/EString.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/machine/ZUNEnvironment.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMachineMessages.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNString.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The least a String's buffer holds: 4096 bytes of text and the terminator, which a callee
// may fill.
constexpr std::size_t kMinimumTextBuffer = 4097;

// The C values of one call and what they lend out, taken back after the call.
class ExternalArguments {
public:
    explicit ExternalArguments(unsigned count) {
        // Cells and buffers are lent by address: they must not move.
        cells_.reserve(count);
        texts_.reserve(count);
    }
    ExternalArguments(const ExternalArguments&) = delete;
    ExternalArguments& operator=(const ExternalArguments&) = delete;
    // An early return, as after a failed call, still gives back the memory locked so far.
    ~ExternalArguments() { Unlock(); }

    void Add(ZUNObject* given);
    const std::vector<HOST_FOREIGN_ARGUMENT>& Values() const { return values_; }
    void WriteBack();
    void Unlock();

private:
    // A by-reference Integer is lent as a copy in a cell, since it has to go back through Store
    // and not by a direct write into the object.
    struct IntegerCell {
        ZUNInteger* integer;
        std::int64_t value;
    };
    // Both by-value and by-reference Strings get such a buffer, so what the callee writes reaches
    // the script's String in either case.
    struct TextBuffer {
        ZUNString* string;
        std::unique_ptr<char[]> bytes;
        std::size_t size;
    };
    struct LockedMemory {
        ZUNObject* object;
        void* pointer;
    };

    // Only the field that matches the kind is set; the rest of the value stays zero. Any kind
    // other than pointer or int32 is taken as a double.
    void Push(DWORD kind, void* pointer, std::int32_t int32 = 0, double real = 0) {
        HOST_FOREIGN_ARGUMENT value{};
        value.kind = kind;
        if (kind == FOREIGN_ARGUMENT_POINTER)
            value.pointer = pointer;
        else if (kind == FOREIGN_ARGUMENT_INT32)
            value.int32 = int32;
        else
            value.real = real;
        values_.push_back(value);
    }
    void AddText(ZUNString* string);

    std::vector<HOST_FOREIGN_ARGUMENT> values_;
    std::vector<IntegerCell> cells_;
    std::vector<TextBuffer> texts_;
    std::vector<LockedMemory> locked_;
};

// Lends the callee a narrow copy of the text. A text of 5 bytes gets a buffer of 4097, one of 5000
// bytes gets 5001, so the terminator fits in both cases.
void ExternalArguments::AddText(ZUNString* string) {
    const EString text(string->text.GetBuffer() ? string->text.GetBuffer() : u"");
    const char* bytes = text.GetBuffer() ? text.GetBuffer() : "";
    const std::size_t length = std::strlen(bytes);
    const std::size_t size = std::max(kMinimumTextBuffer, length + 1);
    TextBuffer buffer{string, std::make_unique<char[]>(size), size};
    std::memcpy(buffer.bytes.get(), bytes, length);
    buffer.bytes[length] = '\0';
    // Moving the holder into the list leaves the heap block where it is, so the address pushed
    // here stays valid.
    Push(FOREIGN_ARGUMENT_POINTER, buffer.bytes.get());
    texts_.push_back(std::move(buffer));
}

void ExternalArguments::Add(ZUNObject* given) {
    ZUNObject* target = ZUNReference::Follow(given);
    if (!target)
        return;
    // Taken from the argument as given, because the target no longer shows whether a reference led
    // to it.
    const bool byReference = given->typeCode == typeReference;
    switch (target->typeCode) {
    case typeInteger: {
        auto* integer = static_cast<ZUNInteger*>(target);
        // By value only the low 32 bits are passed: 0x100000005 arrives as 5. By reference the
        // callee sees all 64 bits.
        if (!byReference)
            return Push(FOREIGN_ARGUMENT_INT32, nullptr, std::int32_t(integer->value));
        cells_.push_back({integer, integer->value});
        return Push(FOREIGN_ARGUMENT_POINTER, &cells_.back().value);
    }
    case typeReal: {
        auto* real = static_cast<ZUNReal*>(target);
        // The callee writes straight into the Real, so WriteBack has nothing to do for it.
        if (byReference)
            return Push(FOREIGN_ARGUMENT_POINTER, &real->value);
        return Push(FOREIGN_ARGUMENT_DOUBLE, nullptr, 0, real->value);
    }
    case typeString:
        return AddText(static_cast<ZUNString*>(target));
    case typePointer: {
        // The lock lasts over the call, and the same pointer is needed to release it in Unlock.
        void* memory = target->LockMemory(0, 0, TRUE);
        locked_.push_back({target, memory});
        return Push(FOREIGN_ARGUMENT_POINTER, memory);
    }
    default:
        return;
    }
}

// Runs in the order the arguments were added. The same String given twice has two buffers, and the
// later one decides its final text.
void ExternalArguments::WriteBack() {
    for (const IntegerCell& cell : cells_)
        cell.integer->Store(cell.value);
    for (const TextBuffer& text : texts_) {
        // The callee may have filled the buffer to its end without a terminator.
        const std::size_t length = strnlen(text.bytes.get(), text.size);
        const std::string written(text.bytes.get(), length);
        text.string->text.SetMultiByteText(written.c_str());
    }
}

void ExternalArguments::Unlock() {
    for (const LockedMemory& memory : locked_)
        memory.object->UnlockMemory(0, 0, memory.pointer, TRUE);
    // Emptying the list makes a second call harmless: the destructor calls Unlock again after a
    // successful call.
    locked_.clear();
}

} // namespace

// Searches the modules in list order, so the first one that exports the name wins. Entries without
// a loaded module are passed over.
FARPROC ZUNContext::FindPluginFunction(const char* name) {
    if (!environment || !name)
        return nullptr;
    for (unsigned i = 0; i < environment->modules.GetCount(); ++i) {
        HMODULE module = environment->modules.GetAt(i)->module;
        if (FARPROC function = module ? GetProcAddress(module, name) : nullptr)
            return function;
    }
    return nullptr;
}

const char* ZUNContext::CallExternalFunction(FARPROC function, EPtrArray* given) {
    const unsigned count = given ? given->GetCount() : 0;
    ExternalArguments marshalled(count);
    for (unsigned i = 0; i < count; ++i)
        if (auto* argument = static_cast<ZUNObject*>(given->GetAt(i)))
            marshalled.Add(argument);
    // The values point into the cells and buffers of marshalled, which therefore has to outlive
    // the call and the write-back.
    const std::vector<HOST_FOREIGN_ARGUMENT>& values = marshalled.Values();
    std::int32_t answer = 0;
    // When the call fails nothing is written back: Integers and Strings keep their old values, and
    // the destructor releases the locks.
    if (!HostCallForeignFunction(function, values.data(), DWORD(values.size()), &answer))
        return ZUNMachineText::ExternalCallFault;
    marshalled.WriteBack();
    marshalled.Unlock();
    return PushResult(new ZUNInteger(answer));
}
