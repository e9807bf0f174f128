// The value stack of a script context: an array of objects, the top at the end, divided
// into name spaces (frames). So far the record and what its owner needs to empty it; the
// frame operations come with the virtual machine.
#pragma once

#include "runtime/EObjArray.h"
#include "script/runtime/ZUNArray.h"
#include "script/runtime/ZUNStrTagArray.h"
#include "script/runtime/ZUNWithoutOperators.h"

class ZUNStack : public ZUNWithoutOperators<ZUNArray> {
public:
    // One name space: the names of its slots (position n names slot base + n; null for an
    // unnamed slot; the names are not owned).
    class ENamespace : public ZUNStrTagArray {
    public:
        // flags bits
        static constexpr std::int32_t kCallMade = 1;
        static constexpr std::int32_t kHandlerRegistered = 2;

        std::int32_t flags = 0;
        // The text of the function entered; not owned.
        const char16_t* name = nullptr;
        // The number of slots when the frame was opened.
        std::int32_t base = 0;
        // Slots from base up to and including the frame's last variable.
        std::int32_t variableCount = 0;
        std::int32_t handlerAddress = 0;
    };

    ZUNStack() = default;
    ~ZUNStack() override;

    QOR_DECLARE_CLASS(ZUNStack, ZUNArray)

    const char16_t* GetTypeName() const override;
    const char* QueryMemberFunction(ZUNContext* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContext* context, int function,
                                   EPtrArray* arguments) override;
    const char* SizeOf(std::int64_t* out) override;

    // Deletes every slot's object (top first) and every frame (innermost first).
    void DeleteAll();

    EObjArray<ENamespace> frames;
    // The first frame of the running function; not owned.
    ENamespace* currentFrame = nullptr;
    // How many frames, from the innermost, a name lookup searches.
    std::int32_t searchDepth = 1;
};
