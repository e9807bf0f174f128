// Naked code calling the built-in naked functions with arbitrary arguments: each record
// names a built-in and its three arguments (raw words, earlier results, or small numbers),
// and the results go to registers that later records may pass on. The stack block must
// stay registered whatever the code frees.
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/Vintre2Emitter.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/program/ZUNClassInfo.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/machine/ZUNNakedBuiltins.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNString.h"
#include "script/runtime/program/ZUNTypeInfo.h"
#include "tests/fuzz/support/FuzzSupport.h"

#include <cstring>

namespace {

constexpr unsigned RECORD_LIMIT = 48;
constexpr unsigned ARGUMENTS = 3;
constexpr unsigned BUILTIN_COUNT = 24;
constexpr unsigned RESULT_REGISTERS = 7; // r1 to r7
constexpr unsigned SCRATCH = 16;
constexpr std::uint64_t BRANCH_BUDGET = 20000;
// Sizes handed to malloc and realloc stay below this, so that a run stays small.
constexpr std::uint64_t SIZE_MASK = 0xFFFF;
constexpr unsigned TAG_MALLOC = 2, TAG_REALLOC = 3;

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    bool Byte(std::uint8_t* out) {
        if (at >= size)
            return false;
        *out = data[at++];
        return true;
    }
    std::uint64_t Word() {
        std::uint64_t value = 0;
        const std::size_t n = std::min<std::size_t>(8, size - at);
        std::memcpy(&value, data + at, n);
        at += n;
        return value;
    }
};

// One argument: mode 0 a raw word, 1 an earlier result, 2 a small number.
void PushArgument(Vintre2Emitter& code, Reader& in, unsigned tag, unsigned position) {
    std::uint8_t mode = 0;
    in.Byte(&mode);
    switch (mode % 3) {
    case 1:
        code.Op(v2Push, {1u + mode / 3 % RESULT_REGISTERS});
        return;
    case 2:
        code.Move(SCRATCH, mode / 3).Op(v2Push, {SCRATCH});
        return;
    default: {
        std::uint64_t word = in.Word();
        const bool isSize =
            (tag == TAG_MALLOC && position == 0) || (tag == TAG_REALLOC && position == 1);
        if (isSize)
            word &= SIZE_MASK;
        code.Move(SCRATCH, word).Op(v2Push, {SCRATCH});
    }
    }
}

Vintre2Emitter Program(Reader& in) {
    Vintre2Emitter code;
    std::uint8_t tag = 0;
    for (unsigned record = 0; record < RECORD_LIMIT && in.Byte(&tag); ++record) {
        const unsigned builtin = tag % BUILTIN_COUNT;
        // Pushed last to first, so the first argument lies lowest.
        for (unsigned i = ARGUMENTS; i-- > 0;)
            PushArgument(code, in, builtin, i);
        code.SystemCall(builtin).Op(v2AddStack).Int32(8 * ARGUMENTS);
        code.Op(v2Move, {1u + record % RESULT_REGISTERS, v2Accumulator});
    }
    return code.Op(0x10);
}

// Objects for the code to pop and read, a frame over some, and a class to instantiate.
void Furnish(ZUNContext& context, ZUNExecutionImage& image) {
    context.stack.elements.Add(new ZUNInteger(7));
    context.stack.elements.Add(new ZUNString(u"text"));
    context.stack.PushNamespace(u"f");
    context.stack.elements.Add(new ZUNReal(2.5));
    auto* block = new ZUNBuffer;
    block->Create(16, 0);
    context.stack.elements.Add(block);
    auto* info = new ZUNClassInfo;
    info->fullName = u"Point";
    info->name = u"Point";
    auto* type = new ZUNTypeInfo;
    type->SetPrototype(new ZUNInteger(0));
    info->AddMemberVariable(u"x", type);
    image.AddClassInfo(info);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::StartLibrary();
    InitializeVintre2Globals();
    static const int tables = BuildMemberNameTables(g_MemberNameRegistry);
    fuzzsupport::Require(tables == 0, "member-name tables");
    Reader in{data, size};
    const Vintre2Emitter code = Program(in);
    ZUNExecutionImage image;
    image.InitSegments();
    fuzzsupport::Require(image.SetCode(code.bytes.data(), code.Here()) == 0, "code");
    for (const char16_t* const* name = g_NakedFunctionNames; *name; ++name)
        image.nakedNames.AddTagCopy(*name);
    ZUNContext context;
    context.image = &image;
    fuzzsupport::Require(context.PrepareNakedMode() == 0, "naked mode");
    context.stackSegment = image.AllocateSegment(&context.stack.elements);
    Furnish(context, image);
    context.stepBudget = BRANCH_BUDGET;
    context.GetNakedStatusMessage(context.RunNakedCode());
    fuzzsupport::Require(image.GetHandleObject(context.nakedStackAddress) == context.nakedStack,
                         "the stack block stays registered");
    image.UnmapSegment(context.stackSegment, &context.stack.elements);
    return 0;
}
