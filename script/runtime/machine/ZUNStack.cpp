/*
 * Holds a script's values in one array and splits it into frames, each marking the slot where a
 * block or function begins. Opening a frame records the slot count as its base; closing it
 * releases the slots above that base. A call is marked on the caller's frame, and the marks bound
 * both name lookup and what a return closes. currentFrame and searchDepth cache the running
 * function's first frame, so they must be brought up to date whenever frames change. Closed frames
 * are reused, either from a list of spares or by depth for functions.
 */
#include "script/runtime/machine/ZUNStack.h"
#include "script/runtime/machine/ZUNHotCode.h"

#include "runtime/EStreamBuffer.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNContainerSupport.h"
#include "script/runtime/object/ZUNNamespaceDump.h"
#include "script/runtime/object/ZUNValueSupport.h"

#include <string>

// Frames kept by depth are neither open nor spare, so DeleteAll does not reach them and they are
// deleted here.
ZUNStack::~ZUNStack() {
    DeleteAll();
    for (ENamespace* kept : keptFunctionFrames_)
        delete kept;
}

const char16_t* ZUNStack::GetTypeName() const {
    return u"Stack";
}

std::int32_t ZUNStack::SlotsAboveBase(const ENamespace& frame) const {
    return static_cast<std::int32_t>(elements.GetCount()) - frame.base;
}

// Walks inward frames first and stops after searchDepth of them, so a caller's variables stay out
// of reach. A name at position 2 of a frame with base 5 gives slot 7. Running out of frames before
// the depth is used up gives a different error from a name not found.
const char* ZUNStack::GetElementIndexByName(int* index, const char16_t* name) {
    const int n = static_cast<int>(frames.GetCount());
    for (int i = 0;; ++i) {
        if (i >= searchDepth)
            return ZUNMessage(ZUNMessageId::StackVariableNotFound);
        const ENamespace* frame = i < n ? frames.GetAt(unsigned(n - 1 - i)) : nullptr;
        if (!frame)
            return ZUNMessage(ZUNMessageId::StackWithoutNamespace);
        const int position = frame->Find(name);
        if (position >= 0) {
            *index = position + frame->base;
            return nullptr;
        }
    }
}

const char* ZUNStack::GetElementIndex(int* index, int subscript) {
    if (subscript < 0)
        *index = subscript + static_cast<int>(elements.GetCount());
    else
        *index = subscript + (currentFrame ? currentFrame->base : 0);
    return nullptr;
}

const char* ZUNStack::QueryMemberFunction(ZUNContextCore*, int*, const char16_t*) {
    return ZUNMessage(ZUNMessageId::UndefinedFunctionCall);
}

// Unlike the base, no result is pushed: the stack is where it would go.
const char* ZUNStack::CallMemberFunction(ZUNContextCore*, int, EPtrArray*) {
    return ZUNMessage(ZUNMessageId::UndefinedFunctionCall);
}

const char* ZUNStack::SizeOf(std::int64_t*) {
    return ZUNMessage(ZUNMessageId::StackSizeOf);
}

// A spare needs no reset here: RecycleFrame emptied it when it was put away, so it is in the state
// of a new one.
ZUN_HOT_CODE("30") ZUNStack::ENamespace* ZUNStack::NewFrame() {
    if (auto* spare = static_cast<ENamespace*>(spareFrames_.PopLast()))
        return spare;
    return new ENamespace;
}

ZUN_HOT_CODE("31") const char* ZUNStack::PushNamespace(const char16_t* name) {
    ENamespace* frame = NewFrame();
    if (!frame)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    frame->name = name;
    frame->base = static_cast<std::int32_t>(elements.GetCount());
    if (frames.Add(frame) < 0) {
        // The frame never got onto the stack, so it goes back to the spares. FollowOpened runs
        // only after a successful add, since it looks for the frame below at count - 2.
        RecycleFrame(frame);
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    }
    FollowOpened(frame);
    return nullptr;
}

// The frame comes off before its slots are released, top slot first, because a release can run a
// destructor that opens and closes frames of its own. The caller then owns the frame and must keep
// or recycle it; currentFrame and searchDepth are not updated here.
inline ZUNStack::ENamespace* ZUNStack::TakeInnermost(ZUNContextCore* context) {
    ENamespace* frame = Innermost();
    if (!frame)
        return nullptr;
    frames.PopLast();
    while (std::int64_t(elements.GetCount()) > frame->base)
        context->ReleaseObject(static_cast<ZUNObject*>(elements.PopLast()));
    return frame;
}

ZUN_HOT_CODE("32") const char* ZUNStack::PopNamespace(const char16_t** name, ZUNContextCore* context) {
    ENamespace* frame = TakeInnermost(context);
    if (!frame)
        return ZUNMessage(ZUNMessageId::NoNamespaceToRelease);
    *name = frame->name;
    // The name has to be read before this, since recycling sets it to null.
    RecycleFrame(frame);
    return nullptr;
}

namespace {

// The frame from the spare ones or a new one, out of the kept frame's way.
[[gnu::noinline]] const char* OpenSpareFrame(ZUNStack& stack, const char16_t* name) {
    return stack.PushNamespace(name);
}

} // namespace

ZUN_HOT_CODE("35") const char* ZUNStack::OpenFunctionFrame(const char16_t* name) {
    const unsigned depth = frames.GetCount();
    ENamespace* frame = depth < kKeptFunctionDepth ? keptFunctionFrames_[depth] : nullptr;
    // A kept frame is used only when the frame array has room already, which is why the add
    // further down does not check for failure.
    if (!frame || depth >= frames.GetCapacity())
        return OpenSpareFrame(*this, name);
    // The open frames own it from here on; leaving the pointer would have it deleted twice.
    keptFunctionFrames_[depth] = nullptr;
    // What the last call left: its names (the memory stays), marks and count.
    frame->Clear();
    frame->flags = 0;
    frame->variableCount = 0;
    frame->handlerAddress = 0;
    frame->name = name;
    frame->base = static_cast<std::int32_t>(elements.GetCount());
    frames.Add(frame);
    FollowOpened(frame);
    return nullptr;
}

// With frames A (marked), B and C, the search counts two above A: C is closed as a block, and B,
// the function's first frame, is taken off and kept at depth 1. When the innermost frame itself
// holds the mark nothing closes, and when no frame has one all of them do.
ZUN_HOT_CODE("36") void ZUNStack::ReturnToCaller(ZUNContextCore* context) {
    // The mark goes before any frame is released: a destructor run by that release makes
    // its own call from the caller's frame and must return to the release.
    unsigned above = 0;
    while (ENamespace* frame = frames.PeekFromTop(above)) {
        if (frame->flags & ENamespace::kCallMade) {
            frame->flags &= ~ENamespace::kCallMade;
            break;
        }
        ++above;
    }
    // Stops at one, leaving the function's first frame for the step below, which keeps it instead
    // of recycling it.
    for (; above > 1; --above) {
        const char16_t* name = nullptr;
        PopNamespace(&name, context);
    }
    if (above) {
        if (ENamespace* frame = TakeInnermost(context)) {
            // A release above may have run a call that left its own frame at this depth.
            const unsigned depth = frames.GetCount();
            if (depth < kKeptFunctionDepth && !keptFunctionFrames_[depth])
                keptFunctionFrames_[depth] = frame;
            else
                RecycleFrame(frame);
        }
    }
    // Back in a function's first frame, the usual case, the walk would stop at once.
    const unsigned count = frames.GetCount();
    const ENamespace* below = count >= 2 ? frames.GetAt(count - 2) : nullptr;
    if (below && (below->flags & ENamespace::kCallMade)) {
        currentFrame = frames.GetAt(count - 1);
        searchDepth = 1;
        return;
    }
    UpdateFrameBase();
}

// The walk starts below the top frame, since a mark on the top one means a call whose frame is not
// open yet. With five frames and a mark on frame 1, frame 2 becomes the current one and the search
// depth is 5 - 1 - 1 = 3, covering frames 2 to 4.
ZUN_HOT_CODE("33") void ZUNStack::UpdateFrameBase() {
    const int n = static_cast<int>(frames.GetCount());
    for (int i = n - 2; i >= 0; --i) {
        const ENamespace* frame = frames.GetAt(unsigned(i));
        if (!frame || (frame->flags & ENamespace::kCallMade)) {
            currentFrame = frames.GetAt(unsigned(i + 1));
            searchDepth = n - 1 - i;
            return;
        }
    }
    // No frame below the top made a call, so all frames belong to one function and the outermost
    // is its first.
    currentFrame = n ? frames.GetAt(0) : nullptr;
    searchDepth = n;
}

// With base 4 and three variables the limit is 7, so slots 7 and up are dropped from the top down.
// Unlike PopNamespace, this clears and deletes the objects itself and does not hand them to the
// context's ReleaseObject.
const char* ZUNStack::FreeNamespace(ZUNContextCore* context) {
    const ENamespace* frame = Innermost();
    if (!frame)
        return ZUNMessage(ZUNMessageId::NoNamespace);
    const std::int64_t limit = std::int64_t(frame->base) + frame->variableCount;
    for (std::int64_t i = std::int64_t(elements.GetCount()) - 1; i >= limit && i >= 0; --i) {
        ZUNObject* object = elements.GetAt(unsigned(i));
        // The slot goes first, so the stack never holds an object that is being torn down.
        elements.RemoveAt(unsigned(i));
        if (object) {
            object->ClearContents(context);
            object->ReleaseAllReference(context);
            delete object;
        }
    }
    return nullptr;
}

// With base 4, seven slots and one name, two null names are added so that the new variable gets
// position 3, which is slot 7. The frame then counts four variables: the temporaries beneath the
// new one are included, and Swap and FreeNamespace no longer touch them.
ZUN_HOT_CODE("34") const char* ZUNStack::AddVariable(const char16_t* name, ZUNObject* object) {
    ENamespace* frame = Innermost();
    if (!frame)
        return ZUNMessage(ZUNMessageId::NoNamespaceOnStack);
    // Code finds its variables by position: the names are ordered for a lookup by name
    // only when one comes.
    while (std::int64_t(frame->GetCount()) < SlotsAboveBase(*frame))
        if (frame->AddTagUnordered(nullptr) < 0)
            return ZUNMessage(ZUNMessageId::OutOfMemory);
    return PushVariable(*frame, name, object) ? nullptr : ZUNMessage(ZUNMessageId::OutOfMemory);
}

int ZUNStack::Swap(int a, int b) {
    const ENamespace* frame = Innermost();
    if (!frame)
        return ZUN_SWAP_REFUSED;
    // This is the number of temporaries: ten slots, base 4 and three variables give 3, so 0 to 2
    // are accepted, and Swap(0, 2) exchanges slots 9 and 7. An empty stack is refused here, before
    // the top index below could wrap around.
    const std::int64_t limit = std::int64_t(SlotsAboveBase(*frame)) - frame->variableCount;
    if (a < 0 || b < 0 || a >= limit || b >= limit)
        return ZUN_SWAP_REFUSED;
    const unsigned top = elements.GetCount() - 1;
    elements.Exchange(top - unsigned(a), top - unsigned(b));
    return ZUN_SWAP_DONE;
}

// Needs no context: objects are deleted directly and not released through one. Spare and kept
// frames stay for reuse.
void ZUNStack::DeleteAll() {
    while (elements.GetCount())
        delete static_cast<ZUNObject*>(elements.PopLast());
    DeleteFrames();
}

void ZUNStack::DeleteFrames() {
    while (frames.GetCount())
        delete static_cast<ENamespace*>(frames.PopLast());
    currentFrame = nullptr;
    searchDepth = 1;
}

// Frames sharing a base each get a title, and the last of them supplies the names. A frame opened
// above the last slot gets no title unless it is the outermost, and a stack without slots shows
// none.
const char* ZUNStack::DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) {
    WriteDumpText(out, DumpCountLine(elements.GetCount()));
    const ENamespace* frame = nullptr;
    unsigned next = 0;
    for (unsigned i = 0; i < elements.GetCount(); ++i) {
        // The outermost frame is shown before slot 0 whatever its base.
        while (next < frames.GetCount() &&
               (next == 0 || std::int64_t(frames.GetAt(next)->base) <= i)) {
            frame = frames.GetAt(next++);
            DumpNamespaceTitle(out, frame ? frame->name : nullptr);
        }
        const char16_t* name = nullptr;
        if (frame && std::int64_t(i) >= frame->base)
            name = frame->GetName(i - unsigned(frame->base));
        DumpNamedSlot(out, depth, i, name, elements.GetAt(i), context);
    }
    return nullptr;
}

namespace {

// The order of the fields must match ReadFrame. The last term is negated because Save answers null
// on success.
bool WriteFrame(QORFileObject* file, const ZUNStack::ENamespace& frame) {
    return WriteWord32(file, std::uint32_t(frame.flags)) && WriteTagName(file, frame.name) &&
           WriteWord32(file, std::uint32_t(frame.base)) &&
           WriteWord32(file, std::uint32_t(frame.variableCount)) &&
           WriteWord32(file, std::uint32_t(frame.handlerAddress)) && !frame.Save(file);
}

bool ReadSigned(QORFileObject* file, std::int32_t* word) {
    std::uint32_t value = 0;
    if (!ReadWord32(file, &value))
        return false;
    *word = static_cast<std::int32_t>(value);
    return true;
}

// Fills a frame that the caller owns and must delete on failure.
const char* ReadFrame(QORFileObject* file, ZUNContextCore* context, ZUNStack::ENamespace* frame) {
    const char* failed = ZUNMessage(ZUNMessageId::DataLoadFailed);
    std::u16string name;
    if (!ReadSigned(file, &frame->flags) || !ReadTagName(file, &name))
        return failed;
    // The frame keeps a bare pointer to its name, so the text is interned; the local string ends
    // with this function.
    const EWideString* interned = context->InternString(name.c_str());
    if (!interned)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    frame->name = interned->GetBuffer() ? interned->GetBuffer() : u"";
    if (!ReadSigned(file, &frame->base) || !ReadSigned(file, &frame->variableCount) ||
        !ReadSigned(file, &frame->handlerAddress))
        return failed;
    return frame->LoadWhole(file, context);
}

// The least a frame takes in the file: five words and the name table's count.
constexpr std::uint64_t kLeastFrameBytes = 6 * 4;

} // namespace

const char* ZUNStack::Save(QORFileObject* file, ZUNContextCore* context) {
    if (const char* error = ZUNArray::Save(file, context))
        return error;
    return SaveFrames(file);
}

const char* ZUNStack::Load(QORFileObject* file, ZUNContextCore* context) {
    // The old frames describe slots about to be replaced. Dropping them first means that a failed
    // read leaves no frame pointing into the new slots.
    DeleteFrames();
    if (const char* error = ZUNArray::Load(file, context))
        return error;
    return LoadFrames(file, context);
}

const char* ZUNStack::SaveFrames(QORFileObject* file) const {
    const char* failed = ZUNMessage(ZUNMessageId::ObjectSaveFailed);
    if (!WriteWord32(file, frames.GetCount()))
        return failed;
    // A null frame is written as a default one, so that the number of records matches the count
    // written before them.
    const ENamespace none;
    for (unsigned i = 0; i < frames.GetCount(); ++i) {
        const ENamespace* frame = frames.GetAt(i);
        if (!WriteFrame(file, frame ? *frame : none))
            return failed;
    }
    return nullptr;
}

// Bases must start at 0 or more and never fall from one frame to the next. With ten slots, base 6
// and five variables fail, since 11 is past the end. The sums are made in 64 bits, so a huge count
// from the file cannot overflow and pass.
bool ZUNStack::FramesFitSlots(const EObjArray<ENamespace>& loaded) const {
    const std::int64_t slots = elements.GetCount();
    std::int64_t previousBase = 0;
    for (unsigned i = 0; i < loaded.GetCount(); ++i) {
        const ENamespace& frame = *loaded.GetAt(i);
        // Name n of a frame names slot base + n: every named slot must be there too.
        if (frame.base < previousBase || frame.base > slots || frame.variableCount < 0 ||
            std::int64_t(frame.base) + frame.variableCount > slots ||
            std::int64_t(frame.base) + frame.GetCount() > slots)
            return false;
        previousBase = frame.base;
    }
    return true;
}

// Reads into a local array and hands the frames over only when all have been read and fit the
// slots. The slots must therefore be loaded first. Afterwards currentFrame is still null and
// searchDepth 1, until UpdateFrameBase is run.
const char* ZUNStack::LoadFrames(QORFileObject* file, ZUNContextCore* context) {
    DeleteFrames();
    std::uint32_t count = 0;
    // The count is checked against the least size of a frame before any frame is allocated for it.
    if (!ReadWord32(file, &count) || !RecordHolds(file, count, kLeastFrameBytes))
        return ZUNMessage(ZUNMessageId::DataLoadFailed);
    EObjArray<ENamespace> loaded;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto* frame = new ENamespace;
        if (!frame || loaded.Add(frame) < 0) {
            delete frame;
            loaded.DeleteAll();
            return ZUNMessage(ZUNMessageId::OutOfMemory);
        }
        if (const char* error = ReadFrame(file, context, frame)) {
            loaded.DeleteAll();
            return error;
        }
    }
    if (!FramesFitSlots(loaded)) {
        loaded.DeleteAll();
        return ZUNMessage(ZUNMessageId::DataLoadFailed);
    }
    if (frames.Copy(loaded) != 0) {
        loaded.DeleteAll();
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    }
    // Forgets the pointers without deleting the frames, which now belong to the stack; the error
    // paths use DeleteAll because there the local array is still the owner.
    loaded.RemoveAll();
    return nullptr;
}
