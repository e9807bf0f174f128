// The dispatcher of object code: the decoding of sites and the run loop over them. A fused
#include "script/runtime/machine/ZUNHotCode.h"
// site first checks that every operand is what its fast form handles and that the
// operation cannot fail; only then does it change anything. Otherwise it runs its first
// instruction through the ordinary handler, so results, messages and the stack a failure
// leaves are those of the instructions one by one.
#include "script/runtime/machine/ZUNObjectDispatch.h"

#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/machine/ZUNObjectInstructions.h"
#include "script/runtime/object/ZUNMachineMessages.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNValueSupport.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/program/ZUNInstructionSet.h"
#include "script/runtime/values/ZUNGlobal.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNString.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace {

// The operand an obj.load of `length` bytes at `at` pushes, when it is one a fused site
// handles: a variable of the stack, the globals or the data by index, or an Integer or Real
// immediate.
bool DecodeLoad(const std::uint8_t* at, std::uint32_t length, ZUNSiteOperand* out) {
    if (at[0] != opLoad || length < 3)
        return false;
    const std::uint8_t storage = at[1], kind = at[2];
    if (storage != storageNothing) {
        if (kind != accessIndex || length != 7)
            return false;
        out->index = ReadCodeValue<std::int32_t>(at + 3);
        // Slots counted from the top move with every push of the site's own loads.
        if (out->index < 0)
            return false;
        switch (storage) {
        case storageStack:
            out->kind = ZUNSiteOperand::stackVariable;
            return true;
        case storageGlobal:
            out->kind = ZUNSiteOperand::globalVariable;
            return true;
        case storageData:
            out->kind = ZUNSiteOperand::dataVariable;
            return true;
        case storageThis:
            out->kind = ZUNSiteOperand::thisVariable;
            return true;
        default:
            return false;
        }
    }
    const std::uint8_t* value = at + 3;
    out->kind = ZUNSiteOperand::integerImmediate;
    switch (kind) {
    case typeInteger:
    case typeInt32:
        out->integer = ReadCodeValue<std::int32_t>(value);
        return length == 7;
    case typeInt64:
        out->integer = ReadCodeValue<std::int64_t>(value);
        return length == 11;
    case typeBoolean:
    case typeInt8:
        out->integer = std::int8_t(value[0]);
        return length == 4;
    case typeUint8:
        out->integer = value[0];
        return length == 4;
    case typeInt16:
        out->integer = std::int16_t(value[0] | (value[1] << 8));
        return length == 5;
    case typeUint16:
        out->integer = value[0] | (value[1] << 8);
        return length == 5;
    case typeUint32:
        out->integer = std::uint32_t(ReadCodeValue<std::int32_t>(value));
        return length == 7;
    case typeReal:
        out->kind = ZUNSiteOperand::realImmediate;
        out->real = std::bit_cast<double>(ReadCodeValue<std::int64_t>(value));
        return length == 11;
    default:
        return false;
    }
}

// The length of the obj.load at `at` (with `available` bytes from it) when it is one of the
// operands DecodeLoad takes, that operand in `out`; 0 otherwise. The lengths are those the
// instruction set gives such loads, so no general length decode is needed.
std::uint32_t ShortLoad(const std::uint8_t* at, std::size_t available, ZUNSiteOperand* out) {
    if (available < 3 || at[0] != opLoad)
        return 0;
    std::uint32_t length = 0;
    if (at[1] != storageNothing) {
        length = at[2] == accessIndex ? 7 : 0;
    } else {
        switch (at[2]) {
        case typeBoolean:
        case typeInt8:
        case typeUint8:
            length = 4;
            break;
        case typeInt16:
        case typeUint16:
            length = 5;
            break;
        case typeInteger:
        case typeInt32:
        case typeUint32:
            length = 7;
            break;
        case typeInt64:
        case typeReal:
            length = 11;
            break;
        default:
            return 0;
        }
    }
    return length <= available && DecodeLoad(at, length, out) ? length : 0;
}

// Whether an obj.return of the tail-call or throw form follows: the call then is no call.
bool TailOrThrowAfter(const std::uint8_t* code, std::uint32_t size, std::uint32_t end) {
    return end + 1 < size && code[end] == opReturn &&
           (code[end + 1] == returnLeave || code[end + 1] == returnThrow);
}

bool IsVariable(const ZUNSiteOperand& o) {
    return o.kind == ZUNSiteOperand::stackVariable || o.kind == ZUNSiteOperand::globalVariable ||
           o.kind == ZUNSiteOperand::dataVariable || o.kind == ZUNSiteOperand::thisVariable;
}

// Binary operators a fused site may take: those Integers and Reals share (division and
// remainder when the divisor is not 0); the logical ones make booleans and stay ordinary.
bool IsFusedOperator(std::uint8_t code) {
    return code <= binaryShiftLeft && code != binaryLogicalAnd && code != binaryLogicalOr;
}

// One cleared site index kept between runs: a new context running a module (as each run of
// a module's start-up code is) takes it rather than allocating and zeroing 4 bytes for
// every code byte again. The largest given back is kept; never freed, as contexts may go
// after static destruction.
struct SpareIndex {
    std::mutex lock;
    std::uint32_t* entries = nullptr;
    std::uint32_t* reached = nullptr;
    std::uint32_t capacity = 0;
};

SpareIndex& Spare() {
    static SpareIndex* const spare = new SpareIndex;
    return *spare;
}

} // namespace

ZUNDecodedObjectCode::~ZUNDecodedObjectCode() {
    ClearIndex();
    GiveBackIndex();
}

void ZUNDecodedObjectCode::ClearIndex() {
    for (std::uint32_t i = 0; i < reachedCount_; ++i)
        index_[reached_[i]] = 0;
    reachedCount_ = 0;
}

void ZUNDecodedObjectCode::GiveBackIndex() {
    if (!index_)
        return;
    SpareIndex& spare = Spare();
    {
        const std::lock_guard<std::mutex> hold(spare.lock);
        if (capacity_ > spare.capacity) {
            std::swap(index_, spare.entries);
            std::swap(reached_, spare.reached);
            std::swap(capacity_, spare.capacity);
        }
    }
    std::free(std::exchange(index_, nullptr));
    std::free(std::exchange(reached_, nullptr));
    capacity_ = 0;
}

void ZUNDecodedObjectCode::TakeIndex() {
    SpareIndex& spare = Spare();
    {
        const std::lock_guard<std::mutex> hold(spare.lock);
        if (spare.capacity >= size_) {
            index_ = std::exchange(spare.entries, nullptr);
            reached_ = std::exchange(spare.reached, nullptr);
            capacity_ = std::exchange(spare.capacity, 0);
            return;
        }
    }
    // The list of reached entries is written before it is read, and only as far as the
    // code is reached.
    index_ = static_cast<std::uint32_t*>(std::calloc(size_, sizeof(std::uint32_t)));
    reached_ = static_cast<std::uint32_t*>(std::malloc(std::size_t(size_) * sizeof(std::uint32_t)));
    capacity_ = size_;
    if (!index_ || !reached_) {
        std::free(std::exchange(index_, nullptr));
        std::free(std::exchange(reached_, nullptr));
        capacity_ = 0;
        throw std::bad_alloc();
    }
}

bool ZUNDecodedObjectCode::Matches(const ZUNExecutionImage* image) const {
    return image == image_ && image->code == code_ && image->codeSize == size_ &&
           image->codeGeneration == generation_ && image->functions.size() == functionCount_;
}

void ZUNDecodedObjectCode::Prepare(const ZUNExecutionImage* image) {
    if (Matches(image))
        return;
    image_ = image;
    code_ = image->code;
    size_ = image->code ? image->codeSize : 0;
    generation_ = image->codeGeneration;
    functionCount_ = image->functions.size();
    ClearIndex();
    if (capacity_ < size_) {
        GiveBackIndex();
        TakeIndex();
    }
    // Indexes 0 and 1 stand for "not reached yet" and "reached once".
    sites_.assign(2, ZUNObjectSite{});
    declarations_.clear();
}

std::uint32_t ZUNDecodedObjectCode::Decode(std::uint32_t at, const void* const* handlers) {
    ZUNObjectSite site;
    DecodeInto(at, handlers, site);
    sites_.push_back(site);
    const auto index = std::uint32_t(sites_.size() - 1);
    index_[at] = index;
    return index;
}

std::uint32_t ZUNDecodedObjectCode::FirstReach(std::uint32_t at, const void* const* handlers) {
    index_[at] = kSeenOnce;
    reached_[reachedCount_++] = at;
    return handlers && code_[at] == opLoad && DecodeFirstRun(at, handlers) ? kSeenOnce : 0;
}

ZUNObjectSite* ZUNDecodedObjectCode::DecodeFirstRun(std::uint32_t at, const void* const* handlers) {
    // The shapes Decode gives these instruction runs, matched without its look ahead: a run
    // reached once does not pay for the search of every shape.
    const std::uint8_t* code = code_;
    const std::uint32_t size = size_;
    ZUNSiteOperand first, second, third;
    const std::uint32_t firstEnd = at + ShortLoad(code + at, size - at, &first);
    if (firstEnd == at)
        return nullptr;
    const std::uint32_t secondEnd = firstEnd + ShortLoad(code + firstEnd, size - firstEnd, &second);
    if (secondEnd == firstEnd)
        return nullptr;
    const auto fixed = [&](std::uint32_t from) -> std::uint32_t {
        return from < size ? GetObjectInstructionLength(code + from, size - from) : 0;
    };
    // The scratch is filled only for a shape found.
    const auto finish = [&](ZUNSiteHandler handler, unsigned count, std::uint32_t end,
                            std::uint8_t operation) -> ZUNObjectSite& {
        ZUNObjectSite& site = sites_[kSeenOnce];
        site = ZUNObjectSite{};
        site.opcode = opLoad;
        site.firstEnd = firstEnd;
        site.handler = handlers[handler];
        site.count = std::uint8_t(count);
        site.end = end;
        site.operation = operation;
        return site;
    };
    if (secondEnd >= size)
        return nullptr;
    const std::uint8_t* after = code + secondEnd;
    if (after[0] == opLoad) {
        // d := a op b: a third load, the operator, the plain store and the free.
        const std::uint32_t thirdEnd = secondEnd + ShortLoad(after, size - secondEnd, &third);
        if (thirdEnd == secondEnd || !IsVariable(first))
            return nullptr;
        const std::uint32_t operateLength = fixed(thirdEnd);
        const std::uint32_t storeLength = operateLength ? fixed(thirdEnd + operateLength) : 0;
        const std::uint32_t freeAt = thirdEnd + operateLength + storeLength;
        const std::uint32_t freeLength = storeLength ? fixed(freeAt) : 0;
        const std::uint8_t* operate = code + thirdEnd;
        const std::uint8_t* store = operate + operateLength;
        if (!freeLength || operate[0] != opOperate || !IsFusedOperator(operate[1]) ||
            store[0] != opStore || store[1] != ZUN_STORE_PLAIN || code[freeAt] != opFree)
            return nullptr;
        ZUNObjectSite& site = finish(siteAssignBinary, 6, freeAt + freeLength, operate[1]);
        site.d = first;
        site.a = second;
        site.b = third;
        return &site;
    }
    const std::uint32_t afterEnd = secondEnd + fixed(secondEnd);
    if (afterEnd == secondEnd)
        return nullptr;
    if (after[0] == opStore) {
        // d op= b (d := b) and the free.
        const std::uint32_t freeLength = fixed(afterEnd);
        if (!IsVariable(first) || (after[1] != ZUN_STORE_PLAIN && !IsFusedOperator(after[1])) ||
            !freeLength || code[afterEnd] != opFree)
            return nullptr;
        ZUNObjectSite& site = finish(siteStoreOperator, 4, afterEnd + freeLength, after[1]);
        site.d = first;
        site.b = second;
        return &site;
    }
    if (after[0] == opCompare) {
        // a compared with b and the conditional jump.
        const std::uint32_t jumpLength = fixed(afterEnd);
        const std::uint8_t* jump = code + afterEnd;
        if (after[1] > compareGreaterOrEqual || !jumpLength || jump[0] != opConditionalJump ||
            (jump[1] & ZUN_JUMP_KEEPS_VALUE))
            return nullptr;
        ZUNObjectSite& site = finish(siteCompareBranch, 4, afterEnd + jumpLength, after[1]);
        site.a = first;
        site.b = second;
        site.flags = jump[1];
        site.target = afterEnd + jumpLength + std::uint32_t(ReadCodeValue<std::int32_t>(jump + 2));
        return &site;
    }
    if (after[0] == opOperate && IsFusedOperator(after[1])) {
        // a op b pushed.
        ZUNObjectSite& site = finish(siteOperatePush, 3, afterEnd, after[1]);
        site.a = first;
        site.b = second;
        return &site;
    }
    return nullptr;
}

void ZUNDecodedObjectCode::DecodeInto(std::uint32_t at, const void* const* handlers,
                                      ZUNObjectSite& site) {
    const std::uint8_t* code = code_;
    const std::uint8_t opcode = code[at];
    site.opcode = opcode;
    const std::uint32_t length =
        opcode < ZUN_OBJECT_OPCODE_COUNT ? GetObjectInstructionLength(code + at, size_ - at) : 0;
    if (length == 0) {
        site.handler = handlers[siteNative];
    } else {
        site.handler = handlers[siteGeneric];
        site.firstEnd = at + length;
        site.end = site.firstEnd;
        // The instructions that follow, each checked against the code's end.
        constexpr unsigned kLongest = 12;
        std::uint32_t starts[kLongest] = {at};
        std::uint32_t lengths[kLongest] = {length};
        unsigned known = 1;
        const auto instruction = [&](unsigned n) -> const std::uint8_t* {
            if (n >= kLongest)
                return nullptr;
            while (known <= n) {
                const std::uint32_t from = starts[known - 1] + lengths[known - 1];
                const std::uint32_t size =
                    from < size_ && code[from] < ZUN_OBJECT_OPCODE_COUNT
                        ? GetObjectInstructionLength(code + from, size_ - from)
                        : 0;
                if (size == 0)
                    return nullptr;
                starts[known] = from;
                lengths[known] = size;
                ++known;
            }
            return code + starts[n];
        };
        const auto finish = [&](ZUNSiteHandler handler, unsigned count) {
            site.handler = handlers[handler];
            site.count = std::uint8_t(count);
            site.end = starts[count - 1] + lengths[count - 1];
        };
        const auto branch = [&](unsigned n) {
            const std::uint8_t* jump = instruction(n);
            if (!jump || jump[0] != opConditionalJump || (jump[1] & ZUN_JUMP_KEEPS_VALUE))
                return false;
            site.flags = jump[1];
            site.target =
                starts[n] + lengths[n] + std::uint32_t(ReadCodeValue<std::int32_t>(jump + 2));
            return true;
        };
        // The operand that starts at instruction n: one obj.load (1 instruction taken), or
        // a container variable and a subscript loaded and selected by obj.element.pop (3);
        // 0 when neither.
        const auto operand = [&](unsigned n, ZUNSiteOperand* out) -> unsigned {
            const std::uint8_t* load = instruction(n);
            if (!load || !DecodeLoad(load, lengths[n], out))
                return 0;
            const std::uint8_t* subscript = IsVariable(*out) ? instruction(n + 1) : nullptr;
            const std::uint8_t* select = subscript ? instruction(n + 2) : nullptr;
            ZUNSiteOperand element;
            if (!select || select[0] != opElementPop ||
                !DecodeLoad(subscript, lengths[n + 1], &element) ||
                element.kind == ZUNSiteOperand::realImmediate)
                return 1;
            element.container = out->kind;
            element.containerIndex = out->index;
            element.subscript = element.kind;
            element.kind = ZUNSiteOperand::element;
            *out = element;
            return 3;
        };
        // The statement shapes with at least one element operand: d := a op b, d op= b
        // (d := b), and a op b pushed.
        const auto elementShape = [&]() {
            ZUNSiteOperand d, a, b;
            const unsigned first = operand(0, &d);
            const unsigned second = first ? operand(first, &a) : 0;
            if (!second)
                return false;
            bool elements =
                d.kind == ZUNSiteOperand::element || a.kind == ZUNSiteOperand::element;
            const unsigned n = first + second;
            const std::uint8_t* next = instruction(n);
            if (!next)
                return false;
            if (next[0] == opOperate && IsFusedOperator(next[1]) && elements) {
                site.a = d;
                site.b = a;
                site.operation = next[1];
                finish(siteOperatePush, n + 1);
                return true;
            }
            if (!IsVariable(d) && d.kind != ZUNSiteOperand::element)
                return false;
            if (next[0] == opStore && (next[1] == ZUN_STORE_PLAIN || IsFusedOperator(next[1]))) {
                const std::uint8_t* free = instruction(n + 1);
                if (!elements || !free || free[0] != opFree)
                    return false;
                site.d = d;
                site.b = a;
                site.operation = next[1];
                finish(siteStoreOperator, n + 2);
                return true;
            }
            const unsigned third = operand(n, &b);
            elements = elements || b.kind == ZUNSiteOperand::element;
            const std::uint8_t* operate = third ? instruction(n + third) : nullptr;
            const std::uint8_t* store = operate ? instruction(n + third + 1) : nullptr;
            const std::uint8_t* free = store ? instruction(n + third + 2) : nullptr;
            if (!elements || !free || operate[0] != opOperate || !IsFusedOperator(operate[1]) ||
                store[0] != opStore || store[1] != ZUN_STORE_PLAIN || free[0] != opFree)
                return false;
            site.d = d;
            site.a = a;
            site.b = b;
            site.operation = operate[1];
            finish(siteAssignBinary, n + third + 3);
            return true;
        };
        ZUNSiteOperand first;
        if (opcode == opLoad && elementShape()) {
            // Taken as an element statement.
        } else if (opcode == opJump) {
            site.target = at + length + std::uint32_t(ReadCodeValue<std::int32_t>(code + at + 1));
            finish(siteJump, 1);
        } else if (opcode == opExCall && code[at + 5] == 0 && code[at + 6] == exCallAddress &&
                   length == 11) {
            // A call the linker bound to its function's position.
            site.target = std::uint32_t(ReadCodeValue<std::int32_t>(code + at + 7));
            site.comparison = std::uint32_t(ReadCodeValue<std::int32_t>(code + at + 1));
            finish(siteCallByName, 1);
        } else if ((opcode == opExCall && code[at + 5] == 0 && code[at + 6] == exCallName) ||
                   (opcode == opCall && code[at + 1] != receiverFirstArgument &&
                    code[at + 1] != receiverThis && !TailOrThrowAfter(code, size_, at + length))) {
            ZUNCodeReader in(code, at + length, at + (opcode == opCall ? 6 : 7));
            const std::int32_t argumentCount =
                ReadCodeValue<std::int32_t>(code + at + (opcode == opCall ? 2 : 1));
            const std::uint8_t* units = nullptr;
            std::uint32_t count = 0, index = 0;
            bool indexed = false;
            std::u16string name;
            if (in.ReadString(&units, &count, &indexed, &index)) {
                if (indexed) {
                    auto* string = static_cast<ZUNString*>(image_->constantStrings.GetAt(index));
                    if (string && string->text.GetBuffer())
                        name = string->text.GetBuffer();
                } else {
                    for (std::uint32_t i = 0; i < count; ++i)
                        name += char16_t(units[2 * i] | (units[2 * i + 1] << 8));
                }
                // Calls by name reach the image's own script function first.
                if (const ZUNFunctionLocation* function = image_->FindFunction(name.c_str())) {
                    site.target = function->address;
                    site.comparison = std::uint32_t(argumentCount);
                    finish(siteCallByName, 1);
                }
            }
        } else if (opcode == opCall && code[at + 1] == receiverFirstArgument &&
                   !TailOrThrowAfter(code, size_, at + length)) {
            site.target = at;
            site.comparison = std::uint32_t(ReadCodeValue<std::int32_t>(code + at + 2));
            site.opcode = siteOpcodeCallMember;
        } else if (opcode == opEnter) {
            // A block whose statement is a push of a variable onto a variable with its index
            // dropped (the shape of the push site that starts after the obj.enter): one site
            // to the obj.leave, or to the obj.jump right after it (a loop's way back, its
            // position in `comparison`), so that the push may go in place without the
            // block's frame.
            const std::uint8_t* call = instruction(3);
            const std::uint8_t* free = call ? instruction(4) : nullptr;
            const std::uint8_t* leave = free ? instruction(5) : nullptr;
            ZUNSiteOperand receiver, argument;
            if (leave && leave[0] == opLeave && free[0] == opFree && call[0] == opCall &&
                call[1] == receiverFirstArgument && ReadCodeValue<std::int32_t>(call + 2) == 2 &&
                !TailOrThrowAfter(code, size_, starts[3] + lengths[3]) &&
                DecodeLoad(code + starts[1], lengths[1], &receiver) &&
                DecodeLoad(code + starts[2], lengths[2], &argument) && IsVariable(receiver) &&
                IsVariable(argument)) {
                const std::uint8_t* jump = instruction(6);
                if (jump && jump[0] == opJump) {
                    site.comparison = starts[6];
                    site.target = starts[6] + lengths[6] +
                                  std::uint32_t(ReadCodeValue<std::int32_t>(jump + 1));
                    finish(siteBlockPush, 7);
                } else {
                    finish(siteBlockPush, 6);
                }
            } else {
                finish(siteEnter, 1);
            }
        } else if (opcode == opLeave) {
            finish(siteLeave, 1);
        } else if (opcode == opOperate && IsFusedOperator(code[at + 1])) {
            site.operation = code[at + 1];
            finish(siteOperateTop, 1);
        } else if (opcode == opLoad && length > 3 && code[at + 2] == accessName &&
                   (code[at + 1] == storageGlobal || code[at + 1] == storageData)) {
            finish(siteLoadByName, 1);
        } else if (DecodeLoad(code + at, length, &first)) {
            ZUNSiteOperand second, third;
            const std::uint8_t* next = instruction(1);
            if (next && DecodeLoad(next, lengths[1], &second)) {
                const std::uint8_t* after = instruction(2);
                if (after && after[0] == opStore && IsVariable(first) &&
                    (after[1] == ZUN_STORE_PLAIN || IsFusedOperator(after[1]))) {
                    site.d = first;
                    site.b = second;
                    site.operation = after[1];
                    const std::uint8_t* then = instruction(3);
                    if (then && then[0] == opFree) {
                        finish(siteStoreOperator, 4);
                    } else if (then && DecodeLoad(then, lengths[3], &third)) {
                        const std::uint8_t* compare = instruction(4);
                        if (compare && compare[0] == opCompare &&
                            compare[1] <= compareGreaterOrEqual && branch(5)) {
                            site.a = third;
                            site.comparison = compare[1];
                            finish(siteStoreCompare, 6);
                        }
                    }
                } else if (after && after[0] == opCompare && after[1] <= compareGreaterOrEqual) {
                    if (branch(3)) {
                        site.a = first;
                        site.b = second;
                        site.operation = after[1];
                        finish(siteCompareBranch, 4);
                    }
                } else if (after && after[0] == opOperate && IsFusedOperator(after[1])) {
                    site.a = first;
                    site.b = second;
                    site.operation = after[1];
                    finish(siteOperatePush, 3);
                } else if (after && after[0] == opCall && after[1] == receiverFirstArgument &&
                           ReadCodeValue<std::int32_t>(after + 2) == 2 && IsVariable(first) &&
                           IsVariable(second) &&
                           !TailOrThrowAfter(code, size_, starts[2] + lengths[2])) {
                    // Two variables loaded and a member called on the first with them: the
                    // loads' references are made by the call's site.
                    site.a = first;
                    site.b = second;
                    site.target = starts[2];
                    site.comparison = 2;
                    site.opcode = siteOpcodeCallMember;
                    // With the obj.free of its answer after it, a push onto an Array runs
                    // in the loop itself.
                    const std::uint8_t* free = instruction(3);
                    finish(free && free[0] == opFree ? sitePushDropped : siteGeneric, 3);
                } else if (after && DecodeLoad(after, lengths[2], &third) && IsVariable(first)) {
                    const std::uint8_t* operate = instruction(3);
                    const std::uint8_t* store = instruction(4);
                    const std::uint8_t* free = instruction(5);
                    if (operate && store && free && operate[0] == opOperate &&
                        IsFusedOperator(operate[1]) && store[0] == opStore &&
                        store[1] == ZUN_STORE_PLAIN && free[0] == opFree) {
                        site.d = first;
                        site.a = second;
                        site.b = third;
                        site.operation = operate[1];
                        finish(siteAssignBinary, 6);
                    }
                }
            } else if (next && lengths[1] > 3 && next[0] == opLoad && next[1] == storageNothing &&
                       next[2] == typeString && IsVariable(first)) {
                // A String immediate appended to a variable: the variable's text grows in
                // place when it is a String.
                const std::uint8_t* store = instruction(2);
                const std::uint8_t* free = instruction(3);
                if (store && free && store[0] == opStore && store[1] == binaryAdd &&
                    free[0] == opFree) {
                    site.d = first;
                    site.target = starts[1];
                    site.comparison = starts[1] + lengths[1];
                    site.opcode = siteOpcodeAppendText;
                    finish(siteGeneric, 4);
                }
            } else if (next && next[0] == opExOperate && next[1] == exDuplicate &&
                       IsVariable(first)) {
                site.a = first;
                finish(siteDuplicate, 2);
            }
        }
    }
}

namespace {

// A member of the running function's "this" as obj.load finds it; kept out of line so that
// the variable reads of the loops stay small enough to inline; among the hot functions.
[[gnu::noinline]] ZUN_HOT_CODE("01") ZUNObject* ThisMember(ZUNContext& c, std::int32_t subscript) {
    ZUNObject* self = ZUNObjectInstructions::ThisObject(c);
    int index = 0;
    if (!self || self->GetElementIndex(&index, subscript))
        return nullptr;
    return self->GetElementAt(index);
}

[[gnu::noinline]] ZUNObject* ElementOperand(ZUNContext& c, const ZUNSiteOperand& o);

// The object a variable or element operand names, null when there is none (the ordinary
// handler then finds out why).
inline ZUNObject* Variable(ZUNContext& c, const ZUNSiteOperand& o) {
    switch (o.kind) {
    case ZUNSiteOperand::stackVariable: {
        const EObjArray<ZUNObject>& slots = c.stack.elements;
        const std::int64_t base = c.stack.currentFrame ? c.stack.currentFrame->base : 0;
        const std::int64_t at =
            o.index < 0 ? std::int64_t(slots.GetCount()) + o.index : base + o.index;
        return at >= 0 ? slots.GetAt(unsigned(at)) : nullptr;
    }
    case ZUNSiteOperand::globalVariable:
        return o.index >= 0 ? c.image->globals.elements.GetAt(unsigned(o.index)) : nullptr;
    case ZUNSiteOperand::dataVariable:
        return o.index >= 0 ? c.image->data.elements.GetAt(unsigned(o.index)) : nullptr;
    case ZUNSiteOperand::thisVariable:
        return ThisMember(c, o.index);
    case ZUNSiteOperand::element:
        return ElementOperand(c, o);
    default:
        return nullptr;
    }
}

// The element an element operand selects, as obj.element.pop finds it through the
// container's reference (which forwards to the same calls): null when the container is no
// Array or Hash, the subscript no Integer (or String of a Hash), or the element is not there.
// Finding it may make it from the container's default element, as the ordinary handler does.
// Among the hot functions, as ThisMember is.
[[gnu::noinline]] ZUN_HOT_CODE("02") ZUNObject* ElementOperand(ZUNContext& c, const ZUNSiteOperand& o) {
    ZUNSiteOperand holder;
    holder.kind = o.container;
    holder.index = o.containerIndex;
    ZUNObject* container = Variable(c, holder);
    if (!container || (container->typeCode != typeArray && container->typeCode != typeHash))
        return nullptr;
    int index = 0;
    if (o.subscript == ZUNSiteOperand::integerImmediate) {
        if (container->GetElementIndex(&index, int(o.integer)))
            return nullptr;
        return container->GetElementAt(index);
    }
    ZUNSiteOperand variable;
    variable.kind = o.subscript;
    variable.index = o.index;
    ZUNObject* subscript = Variable(c, variable);
    if (!subscript)
        return nullptr;
    if (subscript->typeCode == typeInteger) {
        if (container->GetElementIndex(&index, int(static_cast<ZUNInteger*>(subscript)->value)))
            return nullptr;
    } else if (subscript->typeCode == typeString && container->typeCode == typeHash) {
        const char16_t* name = static_cast<ZUNString*>(subscript)->text.GetBuffer();
        if (container->GetElementIndexByName(&index, name ? name : u""))
            return nullptr;
    } else {
        return nullptr;
    }
    return container->GetElementAt(index);
}

// A number operand: its value and whether it is Real; false for anything else.
struct Number {
    std::int64_t integer = 0;
    double real = 0;
    bool isReal = false;
};

inline bool NumberOfObject(ZUNObject* object, Number* out);

inline bool NumberOf(ZUNContext& c, const ZUNSiteOperand& o, Number* out) {
    if (o.kind == ZUNSiteOperand::integerImmediate) {
        out->integer = o.integer;
        return true;
    }
    if (o.kind == ZUNSiteOperand::realImmediate) {
        out->real = o.real;
        out->isReal = true;
        return true;
    }
    return NumberOfObject(Variable(c, o), out);
}

// The same for a variable already found.
//
// The Integer paths here, in StoreNumber and in Apply are marked likely: unmarked, the
// compiler put each of them out at the end of the run loop with a jump there and back, so
// that a round of the integer loops touched some 40 lines and 38 taken branches, and any
// change to the loop's other handlers laid them out anew and moved those rows by up to 10 %
// with the same instructions. Marked, they run straight through their sites.
inline bool NumberOfObject(ZUNObject* object, Number* out) {
    if (!object)
        return false;
    if (object->typeCode == typeInteger) [[likely]] {
        out->integer = static_cast<ZUNInteger*>(object)->value;
        return true;
    }
    if (object->typeCode == typeReal) {
        out->real = static_cast<ZUNReal*>(object)->value;
        out->isReal = true;
        return true;
    }
    return false;
}

inline double AsDouble(const Number& n) {
    return n.isReal ? n.real : double(n.integer);
}

// The value of a op b as the operators compute it on a copy of a's value: Integer with the
// full mask when both are Integers, else Real. False when the operation could fail or
// makes something else (a division by 0, a Real operator the Real does not have).
[[gnu::always_inline]] inline bool Apply(std::uint8_t code, const Number& a, const Number& b, Number* out) {
    if (!a.isReal && !b.isReal) [[likely]] {
        if ((code == binaryDivide || code == binaryModulo) && b.integer == 0)
            return false;
        out->isReal = false;
        // The loops' own step, here rather than through the operators' table.
        if (code == binaryAdd) [[likely]] {
            out->integer = std::int64_t(std::uint64_t(a.integer) + std::uint64_t(b.integer));
            return true;
        }
        return ZUNInteger::ApplyCode(code, a.integer, b.integer, &out->integer);
    }
    const double x = AsDouble(a), y = AsDouble(b);
    out->isReal = true;
    switch (code) {
    case binaryAdd:
        out->real = x + y;
        return true;
    case binarySubtract:
        out->real = x - y;
        return true;
    case binaryMultiply:
        out->real = x * y;
        return true;
    case binaryDivide:
        out->real = x / y;
        return true;
    default:
        return false;
    }
}

// Stores a number into an Integer or Real variable as the variable's Move does; false for
// a pair the fast form leaves alone (a Real into an Integer rounds in the value's own code).
inline bool StoreNumber(ZUNObject* variable, const Number& n) {
    if (variable->typeCode == typeInteger) [[likely]] {
        if (n.isReal)
            return false;
        // The full mask keeps every bit: no masking to call for.
        auto* integer = static_cast<ZUNInteger*>(variable);
        if (integer->mask == ZUNIntegerMask::Integer) [[likely]]
            integer->value = n.integer;
        else
            integer->Store(n.integer);
        return true;
    }
    static_cast<ZUNReal*>(variable)->value = AsDouble(n);
    return true;
}

inline bool IsNumberVariable(ZUNObject* object) {
    return object && (object->typeCode == typeInteger || object->typeCode == typeReal);
}

// The truth of a compare of two numbers as Compare gives it.
inline bool CompareNumbers(std::uint8_t code, const Number& a, const Number& b) {
    bool known = false;
    if (!a.isReal && !b.isReal)
        return CompareValues<std::int64_t>(code, a.integer, b.integer, &known);
    return CompareValues<double>(code, AsDouble(a), AsDouble(b), &known);
}

// The value a pushed copy of a number holds, from the pools as the ordinary handlers take it.
inline ZUNObject* NewNumber(ZUNContext& c, const Number& n) {
    if (!n.isReal)
        return ZUNObjectInstructions::NewInteger(c, n.integer);
    ZUNHeld<ZUNReal> real = ZUNRealPool::Allocate(&c);
    if (real)
        real->value = n.real;
    return real.release();
}

// obj.operate on two Integer temporaries above the innermost frame's base: the lower one
// takes the result in place with its own width and the upper one goes back to its pool, as
// the operation would leave them. False, changing nothing, for anything else. Out of line:
// the run loop's own registers are worth more than the call.
[[gnu::noinline]] ZUN_HOT_CODE("03") bool OperateTopIntegers(ZUNContext& c, std::uint8_t operation) {
    EObjArray<ZUNObject>& slots = c.stack.elements;
    const unsigned count = slots.GetCount();
    ZUNObject* source = slots.GetAt(count - 1);
    ZUNObject* object = count >= 2 ? slots.GetAt(count - 2) : nullptr;
    if (!object || !source || object->typeCode != typeInteger ||
        source->typeCode != typeInteger || object->promotedResult)
        return false;
    if (const ZUNStack::ENamespace* frame = c.stack.frames.PeekFromTop(0))
        if (std::int64_t(count) - 2 < frame->base)
            return false;
    auto* integer = static_cast<ZUNInteger*>(object);
    const std::int64_t operand = static_cast<ZUNInteger*>(source)->value;
    std::int64_t value = 0;
    if (((operation == binaryDivide || operation == binaryModulo) && operand == 0) ||
        !ZUNInteger::ApplyCode(operation, integer->value, operand, &value))
        return false;
    integer->Store(value);
    slots.PopLast();
    c.ReleaseObject(source);
    return true;
}

// A push of the site's argument variable onto its receiver variable, the index it answers
// dropped unmade (an obj.free follows the site), as the site's handler makes it with the
// whole budget: true when it went in place; false, changing nothing the call would not, for
// anything else. For a push inside a block whose frame is left unopened (`block`), only
// where opening and closing the frame would leave the frames as they are, and where nothing
// the push does could see the frame: the copy of a plain value runs no script, and the
// Array is not the stack the frame stands on. Out of line, among the hot functions, as
// OperateTopIntegers is.
[[gnu::noinline]] ZUN_HOT_CODE("04") bool PushDropped(ZUNContext& c, const ZUNObjectSite& site,
                                                      bool block) {
    // PushInPlace with the index dropped, in one routine: nothing can fail once it is in.
    ZUNObject* receiver = Variable(c, site.a);
    ZUNObject* argument = Variable(c, site.b);
    if (!receiver || !argument)
        return false;
    if (block && (receiver == &c.stack ||
                  (argument->typeCode != typeInteger && argument->typeCode != typeReal &&
                   argument->typeCode != typeString) ||
                  !c.stack.PassesKeptFrame()))
        return false;
    if (!ZUNObjectInstructions::KeepsArrayPush(receiver, {site.flags, site.foundIndex}))
        return false;
    ZUNObjectInstructions::EmptyArguments(c);
    return static_cast<ZUNArray*>(receiver)->AppendCopy(&c, argument);
}

// The push of a block site with the block's frame left unopened: for an anonymous frame that
// declares nothing (its texts read by a first run of the obj.enter), once the push site
// inside has kept its member, through that site. Last among the hot functions.
[[gnu::noinline]] ZUN_HOT_CODE("41") bool BlockPush(ZUNContext& c, ZUNDecodedObjectCode& code,
                                                    const ZUNObjectSite& site) {
    const ZUNObjectSite* push = code.KeptSite(site.firstEnd);
    if (!site.declarations || !push || push->opcode != siteOpcodeCallMember ||
        site.name[0] != u'\0' || !code.Declarations(site.declarations - 1).empty())
        return false;
    return PushDropped(c, *push, true);
}

// A site the member cache cannot serve runs as its first instruction alone from then on, as
// the instructions did before there was a member site.
void MakePlain(ZUNObjectSite& site, std::uint8_t opcode) {
    site.opcode = opcode;
    site.count = 1;
    site.end = site.firstEnd;
}

// The site being run at `at`: decoded already, so no handlers are needed to find it.
ZUNObjectSite& RunningSite(ZUNDecodedObjectCode& code, std::uint32_t at) {
    return code.Site(code.SiteAt(at, nullptr));
}

// The call's position, when a member call site that took the loads before its call failed
// in the call (the run loop raises the exception at the site's start); 0 for none. Set by
// the handler just before it answers the loop, which raises the exception at once on the
// same thread.
thread_local std::uint32_t t_failedAt = 0;

} // namespace

// The run loop reaches a member call site as any site run as its first instruction alone
// (the instruction's end and position past its opcode set, one step spent), with the site's
// opcode, so that the loop's own code knows nothing of it.
const char* ZUNObjectInstructions::CallMemberSite(ZUNContext& c) {
    const std::uint32_t at = c.position - 1;
    ZUNObjectSite& site = RunningSite(c.decoded_, at);
    const std::uint8_t first = c.image->code[at];
    // Too little budget for the whole site: its instructions go one at a time.
    if (c.stepBudget < std::uint64_t(site.count - 1))
        return Run(c, first);
    // The call instruction: the site's last (`target` is where it starts).
    const std::uint32_t call = site.target;
    if (!site.name) {
        // The member's name as the ordinary handler reads it: interned, or the image's
        // constant.
        ZUNCodeReader in(c.image->code, site.end, call + 6);
        site.name = Text(c, in);
    }
    const std::uint32_t end = site.end;
    const char* message = nullptr;
    if (site.count > 1) {
        // The two loads before it: the references they would push and the call would pop go
        // straight into the argument list, where a call of two would leave them.
        ZUNObject* receiver = Variable(c, site.a);
        ZUNObject* argument = Variable(c, site.b);
        // An obj.free right after the call would drop the index a push answers: it goes
        // with the call, unmade, when the budget holds its step too.
        const bool freed = c.stepBudget >= site.count && end < c.image->codeSize &&
                           c.image->code[end] == opFree;
        if (receiver && argument &&
            PushInPlace(c, receiver, argument, site.name, {site.flags, site.foundIndex},
                        !freed, &message)) {
            c.stepBudget -= site.count - (freed ? 0 : 1);
            c.instructionEnd_ = freed ? end + 1 : end;
            c.position = c.instructionEnd_;
            if (message)
                t_failedAt = call;
            return message;
        }
        ZUNObject* reference = receiver && argument ? NewReference(c, receiver) : nullptr;
        ZUNObject* second = reference ? NewReference(c, argument) : nullptr;
        if (!second) {
            if (reference)
                c.ReleaseObject(reference);
            MakePlain(site, first);
            return Run(c, first);
        }
        c.stepBudget -= site.count - 1;
        c.instructionEnd_ = end;
        c.position = end;
        EmptyArguments(c);
        EPtrArray& list = c.arguments.elements;
        // As the pops would fail: a reference the list cannot take goes back with those after
        // it.
        if (list.Add(reference) < 0) {
            c.ReleaseObject(reference);
            c.ReleaseObject(second);
            message = ZUNMessage(ZUNMessageId::OutOfMemory);
        } else if (list.Add(second) < 0) {
            c.ReleaseObject(second);
            message = ZUNMessage(ZUNMessageId::OutOfMemory);
        }
    } else {
        c.position = end;
        message = PopArguments(c, std::int32_t(site.comparison));
    }
    // The member may run script code that decodes more sites and moves the table: the cache
    // is filled in a copy and put back into the site, found again, once the call is over,
    // when it changed.
    const ZUNMemberSiteCache kept{site.flags, site.foundIndex};
    ZUNMemberSiteCache member = kept;
    if (!message)
        message = CallOnFirstArgument(c, site.name, &member);
    // A member may run anything, as an ordinary handler may; the run loop sees to it.
    if ((member.classes != kept.classes || member.index != kept.index) &&
        c.decoded_.Matches(c.image)) {
        // The table the same, as the image is: the site is still there.
        ZUNObjectSite* again = &RunningSite(c.decoded_, at);
        if (again->end == end && again->opcode == siteOpcodeCallMember) {
            if (member.classes == ZUNMemberSiteCache::kNever) {
                MakePlain(*again, first);
            } else {
                again->flags = member.classes;
                again->foundIndex = member.index;
            }
        }
    }
    // The exception is the call's, wherever the site starts.
    if (message)
        t_failedAt = call;
    return message;
}

const char* ZUNObjectInstructions::AppendTextSite(ZUNContext& c) {
    const std::uint32_t at = c.position - 1;
    ZUNObjectSite& site = RunningSite(c.decoded_, at);
    const std::uint8_t first = c.image->code[at];
    ZUNObject* variable = c.stepBudget >= std::uint64_t(site.count - 1) ? Variable(c, site.d)
                                                                        : nullptr;
    if (!variable || variable->typeCode != typeString)
        return Run(c, first);
    // The immediate's text as its load reads it: an inline text interned once, or the
    // image's constant String by its index, read each time (a script may reach that object).
    enum : std::uint8_t { textUnread, textInline, textConstant };
    const char16_t* text = site.name;
    if (site.flags == textConstant) {
        auto* constant =
            static_cast<ZUNString*>(c.image->constantStrings.GetAt(unsigned(site.foundIndex)));
        text = constant ? constant->text.GetBuffer() : nullptr;
        if (!text)
            text = u"";
    } else if (site.flags == textUnread) {
        const std::uint8_t* units = nullptr;
        std::uint32_t count = 0, index = 0;
        bool indexed = false;
        ZUNCodeReader look(c.image->code, site.comparison, site.target + 3);
        if (!look.ReadString(&units, &count, &indexed, &index) || index > INT32_MAX)
            return Run(c, first);
        ZUNCodeReader in(c.image->code, site.comparison, site.target + 3);
        text = Text(c, in);
        site.flags = indexed ? textConstant : textInline;
        site.foundIndex = std::int32_t(index);
        site.name = indexed ? nullptr : text;
    }
    // The String the load would make holds the text up to its first zero unit.
    const auto length = std::char_traits<char16_t>::length(text);
    if (length > UINT32_MAX || static_cast<ZUNString*>(variable)->Append(text, unsigned(length)))
        return Run(c, first);
    c.stepBudget -= site.count - 1;
    c.instructionEnd_ = site.end;
    c.position = site.end;
    return nullptr;
}

std::uint32_t ZUNObjectInstructions::TakeFailedAt(std::uint32_t at) {
    return t_failedAt ? std::exchange(t_failedAt, 0) : at;
}

// The run loop heads the hot functions: where its code fell against the 32- and 64-byte
// lines moved the loop rows by several per cent between builds with the same loop.
ZUN_HOT_CODE("00") const char* ZUNContext::RunObjectCode() {
    static const void* const kHandlers[siteHandlerCount] = {
        &&generic,      &&native,        &&assignBinary, &&storeOperator,
        &&storeCompare, &&compareBranch, &&operatePush,  &&duplicate,
        &&jump,         &&callByName,    &&loadByName,   &&operateTop,
        &&enter,        &&pushDropped,   &&leave,        &&blockPush};
    if (!image || !image->code)
        return Step();
    decoded_.Prepare(image);
    ZUNObjectSite* site = nullptr;
    std::uint32_t at = 0;
    // What a site's compare found, and what it pushes.
    bool truth = false;
    ZUNObject* pushed = nullptr;
    // Branches back, calls and returns look at the run state; straight code ends by itself.
#define ZUN_SITE_NEXT goto dispatch
#define ZUN_SITE_CHECKPOINT                                                                        \
    do {                                                                                           \
        if (state.load(std::memory_order_relaxed) != ZUN_STATE_RUNNING)                            \
            return nullptr;                                                                        \
        goto dispatch;                                                                             \
    } while (0)

dispatch:
    // A spent budget ends the run in Execute, which says so.
    if (__builtin_expect(stepBudget == 0, 0))
        return nullptr;
    at = position;
    if (at >= decoded_.Size())
        goto native;
    if (const std::uint32_t index = decoded_.SiteAt(at, kHandlers))
        site = &decoded_.Site(index);
    else
        goto firstRun;
    // Too little budget for the whole site: its instructions go one at a time.
    if (__builtin_expect(stepBudget < site->count, 0))
        goto generic;
    goto * site->handler;

native:
    // Native code and invalid bytes run through Step, one at a time.
    --stepBudget;
    return Step();

firstRun : {
    const std::uint8_t opcode = image->code[at];
    const std::uint32_t length =
        opcode < ZUN_OBJECT_OPCODE_COUNT
            ? GetObjectInstructionLength(image->code + at, image->codeSize - at)
            : 0;
    if (length == 0)
        goto native;
    --stepBudget;
    instructionEnd_ = at + length;
    position = at + 1;
    if (const char* message = ZUNObjectInstructions::Run(*this, opcode))
        if ((message = RaiseException(message, at)))
            return message;
    if (!decoded_.Matches(image))
        return nullptr;
    ZUN_SITE_CHECKPOINT;
}

generic : {
    --stepBudget;
    instructionEnd_ = site->firstEnd;
    position = at + 1;
    if (const char* message = ZUNObjectInstructions::Run(*this, site->opcode))
        if ((message = RaiseException(message, at)))
            return message;
    // A handler may have run anything, including a change of the image's code.
    if (!decoded_.Matches(image))
        return nullptr;
    ZUN_SITE_CHECKPOINT;
}

assignBinary : {
    Number a, b, result;
    ZUNObject* d = Variable(*this, site->d);
    if (!IsNumberVariable(d) || !NumberOf(*this, site->a, &a) || !NumberOf(*this, site->b, &b) ||
        !Apply(site->operation, a, b, &result) || !StoreNumber(d, result))
        goto generic;
    stepBudget -= site->count;
    position = site->end;
    ZUN_SITE_NEXT;
}

storeOperator : {
    Number d, b, result;
    ZUNObject* variable = Variable(*this, site->d);
    if (!NumberOfObject(variable, &d) || !NumberOf(*this, site->b, &b))
        goto generic;
    if (site->operation == ZUN_STORE_PLAIN)
        result = b;
    else if (!Apply(site->operation, d, b, &result))
        goto generic;
    if (!StoreNumber(variable, result))
        goto generic;
    stepBudget -= site->count;
    position = site->end;
    ZUN_SITE_NEXT;
}

storeCompare : {
    Number d, b, a, result;
    ZUNObject* variable = Variable(*this, site->d);
    if (!NumberOfObject(variable, &d) || !NumberOf(*this, site->b, &b) ||
        !NumberOf(*this, site->a, &a))
        goto generic;
    if (site->operation == ZUN_STORE_PLAIN)
        result = b;
    else if (!Apply(site->operation, d, b, &result))
        goto generic;
    if (!StoreNumber(variable, result))
        goto generic;
    // The variable compared as it now stands, with its own width.
    NumberOfObject(variable, &d);
    stepBudget -= site->count;
    truth = CompareNumbers(std::uint8_t(site->comparison), d, a);
    goto branch;
}

compareBranch : {
    Number a, b;
    if (!NumberOf(*this, site->a, &a) || !NumberOf(*this, site->b, &b))
        goto generic;
    stepBudget -= site->count;
    truth = CompareNumbers(site->operation, a, b);
    goto branch;
}

branch:
    // The compare's truth decides the conditional jump that ends the site.
    if ((site->flags & ZUN_JUMP_WHEN_TRUE) ? !truth : truth) {
        position = site->end;
        ZUN_SITE_NEXT;
    }
    position = site->target;
    if (site->target <= at)
        ZUN_SITE_CHECKPOINT;
    ZUN_SITE_NEXT;

operatePush : {
    Number a, b, result;
    if (!NumberOf(*this, site->a, &a) || !NumberOf(*this, site->b, &b) ||
        !Apply(site->operation, a, b, &result))
        goto generic;
    pushed = NewNumber(*this, result);
    if (!pushed)
        goto generic;
    goto push;
}

push:
    // Only memory can run out here: the ordinary handlers would have failed the same.
    if (const char* message = ZUNObjectInstructions::Push(*this, pushed)) {
        position = at;
        return RaiseException(message, at);
    }
    stepBudget -= site->count;
    position = site->end;
    ZUN_SITE_NEXT;

duplicate : {
    ZUNObject* variable = Variable(*this, site->a);
    ZUNObject* copy = nullptr;
    if (variable && variable->typeCode == typeInteger) {
        auto* from = static_cast<ZUNInteger*>(variable);
        ZUNInteger* integer = ZUNObjectInstructions::NewInteger(*this, from->value);
        if (integer)
            integer->mask = from->mask;
        copy = integer;
    } else if (variable && variable->typeCode == typeReal) {
        Number n;
        n.real = static_cast<ZUNReal*>(variable)->value;
        n.isReal = true;
        copy = NewNumber(*this, n);
    }
    if (!copy)
        goto generic;
    pushed = copy;
    goto push;
}

jump:
    --stepBudget;
    position = site->target;
    if (site->target <= at)
        ZUN_SITE_CHECKPOINT;
    ZUN_SITE_NEXT;

callByName : {
    --stepBudget;
    position = site->end;
    const char* message =
        ZUNObjectInstructions::PopArguments(*this, std::int32_t(site->comparison));
    if (!message)
        message = ZUNObjectInstructions::JumpToFunction(*this, site->target);
    if (message && (message = RaiseException(message, at)))
        return message;
    ZUN_SITE_CHECKPOINT;
}
loadByName : {
    ZUNGlobal& space = site->opcode == opLoad && image->code[at + 1] == storageGlobal
                           ? image->globals
                           : image->data;
    if (!site->name) {
        // The text as the ordinary handler reads it: interned, or the image's constant.
        ZUNCodeReader in(image->code, site->firstEnd, at + 3);
        site->name = ZUNObjectInstructions::Text(*this, in);
    }
    const char16_t* kept =
        site->foundIndex >= 0 ? space.variableNames.GetName(unsigned(site->foundIndex)) : nullptr;
    if (!kept || (kept != site->name && std::u16string_view(kept) != site->name)) {
        int index = -1;
        if (space.GetElementIndexByName(&index, site->name))
            goto generic;
        site->foundIndex = index;
    }
    ZUNObject* element = space.elements.GetAt(unsigned(site->foundIndex));
    if (!element)
        goto generic;
    pushed = ZUNObjectInstructions::NewReference(*this, element);
    if (!pushed)
        goto generic;
    goto push;
}
operateTop:
    if (!OperateTopIntegers(*this, site->operation))
        goto generic;
    --stepBudget;
    position = site->end;
    ZUN_SITE_NEXT;
enter : {
    if (!site->declarations) {
        // The frame's name and declarations, read once as the ordinary handler reads them.
        ZUNCodeReader in(image->code, site->firstEnd, at + 1);
        const char16_t* name = ZUNObjectInstructions::Text(*this, in);
        const std::int32_t count = ZUNObjectInstructions::Int32(in);
        if (count < 0 || std::uint32_t(count) > site->firstEnd - at) {
            site->handler = kHandlers[siteGeneric];
            goto generic;
        }
        const std::uint32_t table = decoded_.AddDeclarations();
        std::vector<ZUNDecodedDeclaration>& list = decoded_.Declarations(table - 1);
        list.resize(std::size_t(count));
        for (ZUNDecodedDeclaration& declaration : list)
            ZUNObjectInstructions::ReadDeclaration(*this, in, &declaration);
        site->name = name;
        site->declarations = table;
    }
    --stepBudget;
    position = site->firstEnd;
    const std::vector<ZUNDecodedDeclaration>& list = decoded_.Declarations(site->declarations - 1);
    // A block's frame: opened, with nothing made or let go that could run anything. When
    // it cannot be, EnterFrame tries again and reports why.
    if (list.empty() && site->name[0] == u'\0' &&
        (stack.OpenKeptFrame(site->name) || !stack.PushNamespace(site->name)))
        ZUN_SITE_NEXT;
    if (const char* message = ZUNObjectInstructions::EnterFrame(
            *this, site->name, std::int32_t(list.size()), list.data(), nullptr))
        if ((message = RaiseException(message, at)))
            return message;
    // Making a class's variables may run anything, as an ordinary handler may.
    if (!decoded_.Matches(image))
        return nullptr;
    ZUN_SITE_CHECKPOINT;
}
pushDropped:
    // The site's instructions and the obj.free after them when the push goes in place; the
    // site's own handler otherwise (or once the site runs as its first instruction alone).
    if (site->opcode != siteOpcodeCallMember || stepBudget == site->count ||
        !PushDropped(*this, *site, false))
        goto generic;
    stepBudget -= site->count + 1;
    position = site->end + 1;
    ZUN_SITE_NEXT;
leave:
    // A frame with nothing above its base: nothing is let go, so nothing else can run.
    if (!stack.CloseEmptyFrame())
        goto generic;
    --stepBudget;
    position = site->end;
    ZUN_SITE_NEXT;
blockPush : {
    // The whole block when its push goes in place and its frame would come and go unseen;
    // else the obj.enter alone.
    if (!BlockPush(*this, decoded_, *site))
        goto enter;
    stepBudget -= site->count;
    if (site->count == 6) {
        position = site->end;
        ZUN_SITE_NEXT;
    }
    // The obj.jump after the block, as its own site takes it.
    position = site->target;
    if (site->target <= site->comparison)
        ZUN_SITE_CHECKPOINT;
    ZUN_SITE_NEXT;
}
#undef ZUN_SITE_NEXT
#undef ZUN_SITE_CHECKPOINT
}
