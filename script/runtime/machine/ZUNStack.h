// The value stack of a script context: an array of objects, the top at the end, divided
// into name spaces (frames). A frame records where on the stack a block or function begins
// and the names of the variables declared in it; names are found in the frames of the
// running function only.
#pragma once

#include "runtime/EObjArray.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/object/ZUNStrTagArray.h"
#include "script/runtime/object/ZUNWithoutOperators.h"

class QORFileObject;
class EStreamBuffer;

// What Swap answers.
constexpr int ZUN_SWAP_DONE = 0;
constexpr int ZUN_SWAP_REFUSED = 1;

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
        // The text of the function entered, or an interned copy after loading; not owned.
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
    // By name: the frames of the running function, innermost first.
    const char* GetElementIndexByName(int* index, const char16_t* name) override;
    // A negative subscript counts from the top (-1 is the top slot); any other from the
    // current frame's base.
    const char* GetElementIndex(int* index, int subscript) override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    const char* SizeOf(std::int64_t* out) override;
    // The Array part, then the frames.
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    // The frames must fit the slots the Array part read. The caller runs UpdateFrameBase.
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;

    // Opens a frame at the top; the name must live as long as the frame.
    const char* PushNamespace(const char16_t* name);
    // Closes the innermost frame: its slots go back to the context, *name is the frame's
    // name. The caller runs UpdateFrameBase before the stack is used again.
    const char* PopNamespace(const char16_t** name, ZUNContextCore* context);
    // Finds the running function's first frame: the frame above the innermost frame below
    // the top one that made a call.
    void UpdateFrameBase();
    // PushNamespace for the run loop, inline while a kept frame and room in the frames
    // serve: false, changing nothing, where PushNamespace must go.
    bool OpenKeptFrame(const char16_t* name) {
        ENamespace* frame = spareFrames_.PeekFromTop(0);
        if (!frame || frames.GetCount() >= frames.GetCapacity())
            return false;
        spareFrames_.PopLast();
        frame->name = name;
        frame->base = static_cast<std::int32_t>(elements.GetCount());
        frames.Add(frame);
        FollowOpened(frame);
        return true;
    }
    // Whether OpenKeptFrame and then CloseEmptyFrame, with nothing made in between, would
    // leave the frames, the spares and the running function's first frame (throughout) as
    // they are: a kept frame and room for it, and a frame below that made no call and lies
    // where the first frame's search depth says.
    bool PassesKeptFrame() const {
        const unsigned count = frames.GetCount();
        const ENamespace* below = frames.PeekFromTop(0);
        return spareFrames_.PeekFromTop(0) && count < frames.GetCapacity() && below &&
               !(below->flags & ENamespace::kCallMade) && searchDepth >= 1 &&
               unsigned(searchDepth) <= count &&
               frames.GetAt(count - unsigned(searchDepth)) == currentFrame;
    }
    // PopNamespace and UpdateFrameBase, inline for an innermost frame with nothing above its
    // base, so that nothing is let go: false, changing nothing, otherwise. The running
    // function's first frame stays where the frame closed was not that frame, without a walk.
    bool CloseEmptyFrame() {
        ENamespace* frame = Innermost();
        if (!frame || std::int64_t(elements.GetCount()) > frame->base)
            return false;
        const unsigned count = frames.GetCount();
        frames.PopLast();
        // Only the innermost frame's mark can have changed since the first frame was found,
        // and the walk never reads that one.
        if (searchDepth >= 2 && unsigned(searchDepth) <= count &&
            frames.GetAt(count - unsigned(searchDepth)) == currentFrame)
            --searchDepth;
        else
            UpdateFrameBase();
        RecycleFrame(frame);
        return true;
    }
    // Drops what lies above the innermost frame's variables; the frame and its variables
    // stay.
    const char* FreeNamespace(ZUNContextCore* context);
    // Pushes the object as a variable of the innermost frame; temporaries pushed before it
    // get null names. The name is not copied.
    const char* AddVariable(const char16_t* name, ZUNObject* object);
    // Exchanges two slots counted from the top (0 is the top); only temporaries above the
    // innermost frame's variables.
    int Swap(int a, int b);
    // Removes and answers the top object, or null when that would cross the innermost
    // frame's base.
    ZUNObject* PopObject() {
        const ENamespace* frame = Innermost();
        if (std::int64_t(elements.GetCount()) <= std::int64_t(frame ? frame->base : 0))
            return nullptr;
        return static_cast<ZUNObject*>(elements.PopLast());
    }
    // Deletes every slot's object (top first) and every frame (innermost first).
    void DeleteAll();
    // A function's first frame, opened at the top as PushNamespace opens a frame: the frame
    // that the last function returning from this depth left in place, when there is one,
    // else a spare or a new one.
    const char* OpenFunctionFrame(const char16_t* name);
    // A return: clears the mark of the innermost frame that made a call, closes the frames
    // above it (the returning function's) as PopNamespace does, and finds the running
    // function's first frame as UpdateFrameBase does. The function's first frame stays in
    // place, as it was, for the next call at its depth; the next open empties it.
    void ReturnToCaller(ZUNContextCore* context);
    // AddVariable when nothing lies above the innermost frame's variables: false, changing
    // nothing, when there is no frame, something lies above them or memory runs out.
    bool AddNextVariable(const char16_t* name, ZUNObject* object) {
        ENamespace* frame = Innermost();
        if (!frame ||
            std::int64_t(frame->GetCount()) != std::int64_t(elements.GetCount()) - frame->base)
            return false;
        return PushVariable(*frame, name, object);
    }

    // The frames of a saved context: the count, then each frame's words, name and slot
    // names. Reading replaces the frames; frames whose bases are out of order or outside
    // the slots fail the read and leave none.
    const char* SaveFrames(QORFileObject* file) const;
    const char* LoadFrames(QORFileObject* file, ZUNContextCore* context);

    EObjArray<ENamespace> frames;
    // The first frame of the running function; not owned.
    ENamespace* currentFrame = nullptr;
    // How many frames, from the innermost, a name lookup searches.
    std::int32_t searchDepth = 1;

private:
    // Closed frames kept for the next ones, so that a call allocates no frame.
    static constexpr unsigned kSpareFrameLimit = 64;

    ENamespace* Innermost() const { return frames.PeekFromTop(0); }
    ENamespace* NewFrame();
    // Kept for the next frame opened, up to the limit.
    void RecycleFrame(ENamespace* frame) {
        frame->Clear();
        frame->flags = 0;
        frame->name = nullptr;
        frame->base = 0;
        frame->variableCount = 0;
        frame->handlerAddress = 0;
        if (spareFrames_.GetCount() >= kSpareFrameLimit || spareFrames_.Add(frame) < 0)
            delete frame;
    }
    // The running function's first frame once `frame` is opened on top: what UpdateFrameBase
    // would find, without walking every frame (blocks nested without calls would make a deep
    // stack quadratic).
    void FollowOpened(ENamespace* frame) {
        const unsigned count = frames.GetCount();
        const ENamespace* below = count >= 2 ? frames.GetAt(count - 2) : nullptr;
        if (!below || (below->flags & ENamespace::kCallMade)) {
            currentFrame = frame;
            searchDepth = 1;
        } else {
            ++searchDepth;
        }
    }
    // Deletes every frame, innermost first; no current frame, search depth 1.
    void DeleteFrames();
    // Slots above the innermost frame's base.
    std::int32_t SlotsAboveBase(const ENamespace& frame) const;
    bool FramesFitSlots(const EObjArray<ENamespace>& loaded) const;

    EObjArray<ENamespace> spareFrames_;
    // Takes the innermost frame off and lets its slots go: null when there is none.
    ENamespace* TakeInnermost(ZUNContextCore* context);
    // The object onto the top slot and its name after the frame's names: false, changing
    // nothing, when memory runs out.
    bool PushVariable(ENamespace& frame, const char16_t* name, ZUNObject* object) {
        if (elements.Add(object) < 0)
            return false;
        if (frame.AddTagUnordered(name) < 0) {
            elements.PopLast();
            return false;
        }
        frame.variableCount = static_cast<std::int32_t>(elements.GetCount()) - frame.base;
        return true;
    }
    // Functions' frames left in place by their returns, by depth (the frame count below
    // them); owned.
    static constexpr unsigned kKeptFunctionDepth = 64;
    ENamespace* keptFunctionFrames_[kKeptFunctionDepth] = {};
};
