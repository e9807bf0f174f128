// The object code of an image decoded once for the dispatcher: each instruction start gets a
// site (handler address, length and decoded operands), made when it is first reached and
// kept while the code, its size, its generation and the image's function table stay. The
// common statement shapes (a variable assigned from two operands, an operator assignment,
// a compare and branch, an operation pushed, a copy of a variable) are decoded as one site
// whose handler works on Integer and Real variables and immediates in place, without the
// pooled references and values the instructions one by one would make. An operand may also
// be an element of an Array or Hash variable subscripted by a variable or an immediate
// (obj.load, obj.load, obj.element.pop), read and written in place without the element's
// reference. Any other operand leaves the site to run its first instruction alone through
// the ordinary handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ZUNContext;
class ZUNExecutionImage;

// An operand of a fused site: a variable by storage class and index, or an immediate.
struct ZUNSiteOperand {
    enum Kind : std::uint8_t {
        none,
        stackVariable,
        globalVariable,
        dataVariable,
        integerImmediate,
        realImmediate,
        thisVariable, // a member of the running function's "this" by index
        element       // an element of a container variable, subscripted as below
    };
    Kind kind = none;
    std::int32_t index = 0;
    std::int64_t integer = 0;
    double real = 0;
    // An element operand: the element of the container variable (`container`,
    // `containerIndex`) that the variable (`subscript`, `index`) or Integer immediate
    // (`integer`) subscripts, as obj.element.pop selects it.
    Kind container = none;
    Kind subscript = none;
    std::int32_t containerIndex = 0;
};

struct ZUNObjectSite {
    const void* handler = nullptr;
    std::uint8_t opcode = 0;
    // Object instructions the site stands for (the step budget counts each).
    std::uint8_t count = 1;
    std::uint8_t operation = 0;   // operator or comparison code
    std::uint8_t flags = 0;       // obj.cjump flags
    std::uint32_t firstEnd = 0;   // the end of the first instruction
    std::uint32_t end = 0;        // the end of the whole site
    std::uint32_t target = 0;     // a branch's target, a called function's position
    std::uint32_t comparison = 0; // the compare's code of a store-compare-branch site
    ZUNSiteOperand d, a, b;
    // A variable loaded by name: its text once read, and the index it was last found at.
    const char16_t* name = nullptr;
    std::int32_t foundIndex = -1;
    // An obj.enter's declarations: 1 + their index in the code's table, 0 until read.
    std::uint32_t declarations = 0;
};

// One variable an obj.enter declares, its texts read once.
struct ZUNDecodedDeclaration {
    std::uint8_t type = 0;
    std::int32_t classIndex = 0;
    const char16_t* typeName = nullptr;
    const char16_t* name = nullptr;
};

class ZUNDecodedObjectCode {
public:
    ZUNDecodedObjectCode() = default;
    ~ZUNDecodedObjectCode();
    ZUNDecodedObjectCode(const ZUNDecodedObjectCode&) = delete;
    ZUNDecodedObjectCode& operator=(const ZUNDecodedObjectCode&) = delete;
    // Drops the sites when the image's code or function table is no longer what they were
    // made from.
    void Prepare(const ZUNExecutionImage* image);
    bool Matches(const ZUNExecutionImage* image) const;
    // The site index of the instruction at `at` (< size), decoded when reached the second
    // time. The first time (code run once, as a module's start-up statements, is not worth
    // a decode kept) it is the scratch site's when a short decode finds one of the shapes
    // worked on in place (see DecodeFirstRun), else 0: the instruction runs alone.
    std::uint32_t SiteAt(std::uint32_t at, const void* const* handlers) {
        const std::uint32_t index = index_[at];
        if (index > kSeenOnce)
            return index;
        if (index == kSeenOnce)
            return Decode(at, handlers);
        return FirstReach(at, handlers);
    }
    ZUNObjectSite& Site(std::uint32_t index) { return sites_[index]; }
    // The kept site at `at`, decoding nothing: null when the instruction has none yet.
    const ZUNObjectSite* KeptSite(std::uint32_t at) const {
        const std::uint32_t index = at < size_ ? index_[at] : 0;
        return index > kSeenOnce ? &sites_[index] : nullptr;
    }

    // The declarations of a site's obj.enter (its `declarations` - 1), and a new empty list.
    std::vector<ZUNDecodedDeclaration>& Declarations(std::uint32_t index) {
        return declarations_[index];
    }
    std::uint32_t AddDeclarations() {
        declarations_.emplace_back();
        return std::uint32_t(declarations_.size());
    }
    std::uint32_t Size() const { return size_; }

private:
    static constexpr std::uint32_t kSeenOnce = 1;
    std::uint32_t Decode(std::uint32_t at, const void* const* handlers);
    // Marks the instruction reached once; kSeenOnce when DecodeFirstRun filled the scratch
    // site (`handlers` given), else 0.
    std::uint32_t FirstReach(std::uint32_t at, const void* const* handlers);
    // The statement starting at `at` decoded into the scratch site (the slot of index
    // kSeenOnce, never a kept site's, valid until the next decode) when it is one of the
    // shapes worked on in place (a variable assigned from operands, an operator assignment,
    // a compare and branch, an operation pushed); null otherwise. Nothing is kept, so code
    // run once costs no site, yet runs without the references its loads would make.
    ZUNObjectSite* DecodeFirstRun(std::uint32_t at, const void* const* handlers);
    void DecodeInto(std::uint32_t at, const void* const* handlers, ZUNObjectSite& site);

    // Zeroes the reached entries of the index.
    void ClearIndex();
    // A cleared index handed to the spare kept for the next context (or freed), and one of
    // at least size_ entries taken from it (or allocated).
    void GiveBackIndex();
    void TakeIndex();

    // The site index of each code byte (size_ of capacity_ entries), 0 where not reached.
    // Only the reachedCount_ entries that reached_ lists are not 0 (a position is listed
    // the first time it is reached, so capacity_ bounds them), and clearing costs those
    // alone rather than the code's size.
    std::uint32_t* index_ = nullptr;
    std::uint32_t* reached_ = nullptr;
    std::uint32_t reachedCount_ = 0;
    std::uint32_t capacity_ = 0;
    std::vector<ZUNObjectSite> sites_;
    std::vector<std::vector<ZUNDecodedDeclaration>> declarations_;
    const std::uint8_t* code_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint64_t generation_ = 0;
    std::size_t functionCount_ = 0;
    const ZUNExecutionImage* image_ = nullptr;
};

// The handlers a decoded site names, in the order of ZUNDecodedObjectCode's handler table.
enum ZUNSiteHandler : unsigned {
    siteGeneric,       // the first instruction alone, through its ordinary handler
    siteNative,        // native code or an invalid byte: Step takes it
    siteAssignBinary,  // d := a op b
    siteStoreOperator, // d op= b (or d := b)
    siteStoreCompare,  // (d op= b) compared with a, then a conditional jump
    siteCompareBranch, // a compared with b, then a conditional jump
    siteOperatePush,   // a op b pushed
    siteDuplicate,     // a copy of a variable pushed
    siteJump,          // obj.jump
    siteCallByName,    // obj.call or obj.ex.call of the image's script function, found once
    siteLoadByName,    // obj.load of a global or data variable by name, its index kept
    siteOperateTop,    // obj.operate on the two temporaries at the top
    siteEnter,         // obj.enter of a frame with declarations, their texts read once
    sitePushDropped,   // a member call site of two variables whose answer obj.free drops
    siteLeave,         // obj.leave
    siteBlockPush,     // an anonymous obj.enter, a push site as sitePushDropped's, obj.leave
    siteHandlerCount
};
