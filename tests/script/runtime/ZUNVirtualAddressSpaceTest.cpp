/*
 * Exercises the address space of an execution image, where an address packs a segment, an object
 * index and an offset. The fixture lays out the segments before each test, and tests that install
 * code, globals or buffers first lay them out again. The tests cover resolving fixed segments,
 * taking and freeing entries in the handle table, mapping whole lists as segments, saving and
 * loading the table, and sharing it between threads. Handles are taken and freed through the
 * image, so its live count and search cursor are state that the checks depend on.
 */
#include "script/runtime/program/ZUNExecutionImage.h"

#include "runtime/DebugTrace.h"
#include "runtime/EMemoryFile.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/values/ZUNInteger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts the objects destroyed.
class CountedInteger : public ZUNInteger {
public:
    using ZUNInteger::ZUNInteger;
    // The counter is static and so outlives a test; a test that reads it sets it to zero first,
    // once its objects exist.
    ~CountedInteger() override { ++destroyed; }
    static inline std::atomic<int> destroyed = 0;
};

// The segment check tells a handle at index 0 from the null address, which also has index 0 but
// lies in segment 0.
std::uint32_t HandleIndex(std::uint64_t address) {
    EXPECT_EQ(SegmentOfAddress(address), segmentHandle);
    EXPECT_EQ(OffsetOfAddress(address), 0u);
    return ObjectIndexOfAddress(address);
}

// The trace hook is a plain function pointer with no context argument, so what it keeps must be
// reachable without an object.
std::vector<std::string>& TraceTexts() {
    static std::vector<std::string> texts;
    return texts;
}

void KeepTrace(const char* text) {
    TraceTexts().push_back(text);
}

class ZUNVirtualAddressSpace : public ::testing::Test {
protected:
    void SetUp() override { image.InitSegments(); }

    // The image takes over the new integer: freeing its handle destroys it, so callers keep only
    // the index.
    std::uint32_t Allocate(std::int64_t value = 0) {
        return HandleIndex(image.AllocateHandle(new ZUNInteger(value)));
    }

    ZUNExecutionImage image;
};

TEST_F(ZUNVirtualAddressSpace, InitSegmentsLaysOutTheFixedSegments) {
    const std::uint8_t code[] = {1, 2, 3, 4};
    ASSERT_EQ(image.SetCode(code, sizeof code), 0);
    auto* global = new ZUNInteger(5);
    ASSERT_EQ(image.globals.AddVariable(u"g", global), 0);
    // SetUp laid the segments out before the code and the global existed; this second call shows
    // the layout with both in place.
    image.InitSegments();
    EXPECT_EQ(image.handleTable.elements.GetCount(), 16u);
    EXPECT_EQ(image.liveHandles, 0);
    EXPECT_EQ(image.ResolveAddress(MakeScriptAddress(segmentCode, 0, 3)).object, &image.codeBuffer);
    EXPECT_EQ(image.ResolveAddress(MakeScriptAddress(segmentCode, 0, 3)).offset, 3u);
    EXPECT_EQ(image.ResolveAddress(MakeScriptAddress(segmentGlobal, 0, 0)).object, global);
    EXPECT_EQ(image.ResolveAddress(MakeScriptAddress(segmentNakedConstant, 0, 0)).object,
              &image.nakedConstantBuffer);
    // One address for each way to find nothing: the null address, an index past the single code
    // object, an index past the one global, a handle entry not yet taken, and segments 8 and 200,
    // which hold nothing.
    const std::uint64_t absent[] = {0,
                                    MakeScriptAddress(segmentCode, 1, 0),
                                    MakeScriptAddress(segmentGlobal, 1, 0),
                                    MakeScriptAddress(segmentHandle, 0, 0),
                                    MakeScriptAddress(8, 0, 0),
                                    MakeScriptAddress(200, 0, 0)};
    for (std::uint64_t address : absent)
        EXPECT_EQ(image.ResolveAddress(address).object, nullptr) << std::hex << address;
    ZUNMemoryBlock block{};
    ASSERT_NE(image.codeBuffer.GetMemoryBlock(&block), nullptr);
    EXPECT_EQ(block.data, image.code);
    EXPECT_EQ(block.size, 4u);
}

// What scripts reach through the fixed segments are Buffers of the segments' sizes, which
// refuse assignment and their member functions: the code and the compiled naked offsets
// point into their blocks. The code and the constant data also refuse writes.
TEST_F(ZUNVirtualAddressSpace, FixedSegmentsAreBuffersThatKeepTheirBlocks) {
    const std::uint8_t code[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(image.SetCode(code, sizeof code), 0);
    // The four sizes 5, 24, 6 and 40 all differ, so a segment resolving to another segment's
    // buffer would show up in the size check.
    image.nakedGlobalBuffer.Resize(24, 0);
    image.nakedConstantBuffer.Resize(6, 0);
    image.nakedSharedBuffer.Resize(40, 0);
    image.InitSegments();
    ZUNContext context;
    ZUNBuffer source;
    ASSERT_EQ(source.Create(3, 0), 0);
    const struct {
        unsigned segment;
        std::int64_t size;
        bool writable;
    } cases[] = {{segmentCode, 5, false},
                 {segmentNakedGlobal, 24, true},
                 {segmentNakedConstant, 6, false},
                 {segmentNakedShared, 40, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.segment);
        ZUNObject* object = image.ResolveAddress(MakeScriptAddress(c.segment, 0, 0)).object;
        ZUNBuffer* buffer = DynamicCastToBuffer(object);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(object->typeCode, typeBuffer);
        EXPECT_EQ(std::u16string(object->TypeOf()), u"Buffer");
        // Starts at a value no segment has, so a SizeOf that reports success without writing its
        // result is noticed.
        std::int64_t size = -1;
        EXPECT_EQ(object->SizeOf(&size), nullptr);
        EXPECT_EQ(size, c.size);
        // The last argument asks for write access. The range fits even the smallest segment, five
        // bytes long, so a refusal here comes from the access asked for and not from the bounds.
        EXPECT_EQ(object->LockMemory(1, 2, 1) != nullptr, c.writable);
        EXPECT_NE(object->LockMemory(1, 2, 0), nullptr);
        const unsigned char* before = buffer->data;
        EXPECT_STREQ(object->Move(&context, &source), "Buffer への不正な代入です");
        int function = -1;
        EXPECT_STREQ(object->QueryMemberFunction(&context, &function, u"FreeBuffer"),
                     "定義されていないメンバ関数を呼び出しています。");
        EPtrArray arguments;
        EXPECT_STREQ(object->CallMemberFunction(&context, 1, &arguments),
                     "不正なメンバ関数を呼び出そうとしました。");
        // The block must stay where it is even after the refused calls, since a moved or freed
        // block would leave pointers into it dangling.
        EXPECT_EQ(buffer->data, before);
        EXPECT_EQ(buffer->size, c.size);
    }
    EXPECT_EQ(image.code, image.codeBuffer.data);
    EXPECT_EQ(image.code[4], 5);
}

// The table grows once it is three quarters full: 12 of 16 entries fit, and the 13th request
// doubles it to 32. Indices already handed out go on in sequence across the growth.
TEST_F(ZUNVirtualAddressSpace, TheThirteenthHandleDoublesTheTable) {
    for (std::uint32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(Allocate(), i);
        EXPECT_EQ(image.handleTable.elements.GetCount(), 16u);
    }
    EXPECT_EQ(Allocate(), 12u);
    EXPECT_EQ(image.handleTable.elements.GetCount(), 32u);
    EXPECT_EQ(image.liveHandles, 13);
}

TEST_F(ZUNVirtualAddressSpace, AFreedHandleIsTakenNextThenTheSearchGoesOn) {
    for (int i = 0; i < 8; ++i)
        Allocate();
    ASSERT_EQ(image.handleCursor, 8);
    // Freeing moves the cursor back to the freed entry, so index 3 is served next. The search then
    // goes on from there, passes 4 to 7, which are still taken, and answers 8.
    image.FreeHandle(MakeScriptAddress(segmentHandle, 3, 0));
    EXPECT_EQ(image.liveHandles, 7);
    EXPECT_EQ(image.handleCursor, 3);
    EXPECT_EQ(Allocate(), 3u);
    EXPECT_EQ(Allocate(), 8u);
    // An empty entry and an index outside the table change nothing.
    image.FreeHandle(MakeScriptAddress(segmentHandle, 9, 0));
    // After eight taken, one freed and two more taken, nine are live; neither of these two calls
    // may lower that count.
    image.FreeHandle(MakeScriptAddress(segmentHandle, 4000, 0));
    EXPECT_EQ(image.liveHandles, 9);
}

TEST_F(ZUNVirtualAddressSpace, ANullObjectTakesNoHandle) {
    // The answer is the null address, not handle 0; the next real allocation still gets index 0,
    // so no entry was used up.
    EXPECT_EQ(image.AllocateHandle(nullptr), 0u);
    EXPECT_EQ(image.liveHandles, 0);
    EXPECT_EQ(Allocate(), 0u);
}

TEST_F(ZUNVirtualAddressSpace, FreeHandleDestroysOnlyHandleObjects) {
    auto* global = new CountedInteger(1);
    ASSERT_EQ(image.globals.AddVariable(u"g", global), 0);
    const std::uint64_t handle = image.AllocateHandle(new CountedInteger(2));
    // Reset only now, so that just the destructions caused by the FreeHandle calls below are
    // counted.
    CountedInteger::destroyed = 0;
    image.FreeHandle(MakeScriptAddress(segmentGlobal, 0, 0));
    EXPECT_EQ(CountedInteger::destroyed, 0);
    EXPECT_EQ(image.globals.elements.GetAt(0), global);
    EXPECT_EQ(image.GetHandleObject(MakeScriptAddress(segmentGlobal, 0, 0)), nullptr);
    ASSERT_NE(image.GetHandleObject(handle), nullptr);
    image.FreeHandle(handle | 0x1234); // the offset word is ignored
    EXPECT_EQ(CountedInteger::destroyed, 1);
    EXPECT_EQ(image.GetHandleObject(handle), nullptr);
}

TEST_F(ZUNVirtualAddressSpace, AFullSpaceAnswersTheNullAddressAndTraces) {
    // Entry s of this vector is mapped at segment s, which lets the later unmapping name the
    // matching list. Entries below the first allocated segment stay unmapped, so the first is free
    // to serve as the extra request.
    std::vector<EPtrArray> lists(ZUN_SEGMENT_COUNT);
    for (unsigned s = segmentFirstAllocated; s < ZUN_SEGMENT_COUNT; ++s)
        ASSERT_EQ(SegmentOfAddress(image.AllocateSegment(&lists[s])), s);
    TraceTexts().clear();
    SetDebugTraceHook(&KeepTrace);
    EXPECT_EQ(image.AllocateSegment(&lists[0]), 0u);
    // The hook is taken out before the check so that later traces cannot add to the kept texts.
    SetDebugTraceHook(nullptr);
    EXPECT_EQ(TraceTexts(), std::vector<std::string>{"overflow murlane virtual allocation"});
    image.UnmapSegment(MakeScriptAddress(40, 0, 0), &lists[41]); // not its list
    EXPECT_EQ(image.AllocateSegment(&lists[0]), 0u);
    // Unmapping needs both the segment and the list it holds. The call with list 41 left the space
    // full; this one frees segment 40, which the next request then receives.
    image.UnmapSegment(MakeScriptAddress(40, 0, 0), &lists[40]);
    EXPECT_EQ(image.AllocateSegment(&lists[0]), MakeScriptAddress(40, 0, 0));
}

// The steps build on each other: a refused preference falls back to the lowest free segment, so
// the second list is mapped anew at 16, 17, 18 and 19. Asking again for 200 with the list already
// there answers 200 instead of taking another segment.
TEST_F(ZUNVirtualAddressSpace, MapSegmentTakesThePreferredSegmentWhenItMay) {
    EPtrArray first, second;
    const struct {
        const char* name;
        unsigned preferred;
        EPtrArray* list;
        unsigned expected;
    } steps[] = {
        {"free, above 127", 200, &first, 200},    {"already holds the list", 200, &first, 200},
        {"holds another list", 200, &second, 16}, {"a fixed segment", segmentGlobal, &second, 17},
        {"the null segment", 0, &second, 18},     {"below the allocated range", 12, &second, 19},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The preferred address carries index 5 and offset 6 to show that only its segment counts;
        // the answer has both at zero.
        EXPECT_EQ(image.MapSegment(MakeScriptAddress(step.preferred, 5, 6), step.list),
                  MakeScriptAddress(step.expected, 0, 0));
    }
    EXPECT_EQ(image.segments[segmentGlobal], &image.globals.elements);
    EXPECT_EQ(image.segments[0], &image.unmappedList);
}

// Writes a handle-table record: the header words, then the entries' records.
std::vector<std::uint8_t> Record(std::initializer_list<std::uint32_t> words,
                                 const std::vector<std::uint8_t>& entries) {
    // Words go out lowest byte first: 0x01020304 becomes 04 03 02 01.
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t word : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(std::uint8_t(word >> (8 * i)));
    bytes.insert(bytes.end(), entries.begin(), entries.end());
    return bytes;
}

// Taking the bytes by value gives the file a writable buffer that lasts until the load has
// returned.
const char* Load(ZUNExecutionImage& image, ZUNContext& context, std::vector<std::uint8_t> bytes) {
    EMemoryFile file;
    EXPECT_EQ(file.Attach(bytes.data(), unsigned(bytes.size())), 0);
    return image.LoadHandleTable(&context, &file);
}

// The record of an entry without an object is this single byte, so two empty entries take two
// bytes.
constexpr std::uint8_t kNone = 255;

TEST_F(ZUNVirtualAddressSpace, HandleTableRoundTrip) {
    ZUNContext context;
    Allocate(7);
    Allocate(8);
    // Leaves a gap at index 0, so the record must carry an empty entry and a cursor that points
    // back at it.
    image.FreeHandle(MakeScriptAddress(segmentHandle, 0, 0));
    EMemoryFile file;
    ASSERT_EQ(file.Create(64), 0);
    ASSERT_EQ(image.SaveHandleTable(&context, &file), nullptr);
    const auto* saved = static_cast<const std::uint8_t*>(file.GetBuffer());
    std::vector<std::uint8_t> bytes(saved, saved + file.GetLength());

    ZUNExecutionImage loaded;
    ASSERT_EQ(Load(loaded, context, bytes), nullptr);
    ASSERT_EQ(loaded.handleTable.elements.GetCount(), 16u);
    EXPECT_EQ(loaded.liveHandles, 1);
    EXPECT_EQ(loaded.handleCursor, 0);
    EXPECT_EQ(loaded.handleTable.elements.GetAt(0), nullptr);
    ZUNObject* value = loaded.handleTable.elements.GetAt(1);
    ASSERT_NE(value, nullptr);
    ASSERT_EQ(value->typeCode, typeInteger);
    EXPECT_EQ(static_cast<ZUNInteger*>(value)->value, 8);
}

TEST_F(ZUNVirtualAddressSpace, ALongerHeaderIsSkipped) {
    ZUNContext context;
    const std::vector<std::uint8_t> entries = {kNone, kNone};
    // The first word gives the length of the header after it: 20 bytes are five words, the usual
    // size, live count and cursor plus two unknown ones. Without skipping those two, their bytes
    // would be read as entries.
    ASSERT_EQ(Load(image, context, Record({20, 2, 0, 1, 0xAAAAAAAA, 0xBBBBBBBB}, entries)),
              nullptr);
    EXPECT_EQ(image.handleTable.elements.GetCount(), 2u);
    EXPECT_EQ(image.handleCursor, 1);
}

TEST_F(ZUNVirtualAddressSpace, HostileHandleTablesFailOrAreMended) {
    ZUNContext context;
    // A size of 16 after a failure means the load gave up before touching the table. Otherwise the
    // live count is recounted from the entries, so 999 becomes 0, and the cursor is brought into
    // range: 70000 becomes 2, the table size, and -1 becomes 0. An entry that fails comes too late
    // for that, so the table already has its new size of 2.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool loads;
        unsigned size;
        int live, cursor;
    } cases[] = {
        {"table larger than the file", Record({12, 0xFFFFFFFF, 0, 0}, {kNone}), false, 16, 0, 0},
        {"one entry too many", Record({12, 3, 0, 0}, {kNone, kNone}), false, 16, 0, 0},
        {"header past the end", Record({0xFFFFFFF0, 0, 0, 0}, {}), false, 16, 0, 0},
        {"live count that lies", Record({12, 2, 999, 0}, {kNone, kNone}), true, 2, 0, 0},
        {"cursor past the table", Record({12, 2, 0, 70000}, {kNone, kNone}), true, 2, 0, 2},
        {"negative cursor", Record({12, 2, 0, 0xFFFFFFFF}, {kNone, kNone}), true, 2, 0, 0},
        {"nothing at all", {}, true, 0, 0, 0},
        {"an entry that fails", Record({12, 2, 2, 0}, {kNone, 200}), false, 2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back the 16 empty entries, so that no case sees what the one before it loaded.
        image.InitSegments();
        const char* error = Load(image, context, c.bytes);
        EXPECT_EQ(error == nullptr, c.loads) << (error ? error : "");
        EXPECT_EQ(image.handleTable.elements.GetCount(), c.size);
        EXPECT_EQ(image.liveHandles, c.live);
        EXPECT_EQ(image.handleCursor, c.cursor);
    }
}

// Threads allocate, resolve and free their own handles while the table grows under them;
// each must always find its own objects.
TEST_F(ZUNVirtualAddressSpace, ThreadsShareTheHandleTable) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::atomic<int> mismatches = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &mismatches] {
            std::mt19937 random{unsigned(t)};
            std::vector<std::pair<std::uint64_t, std::int64_t>> mine;
            for (int round = 0; round < kRounds; ++round) {
                // The thread number sits above the round, so no two objects share a value: thread
                // 3 in round 5 stores 0x300000005. Resolving to another thread's object therefore
                // counts as a mismatch.
                const std::int64_t value = std::int64_t(t) << 32 | round;
                mine.emplace_back(image.AllocateHandle(new ZUNInteger(value)), value);
                const auto& pick = mine[random() % mine.size()];
                auto* object = static_cast<ZUNInteger*>(image.ResolveAddress(pick.first).object);
                if (!object || object->value != pick.second)
                    ++mismatches;
                // About one round in three frees a handle, so each thread ends with roughly 1,300
                // live ones. That forces the table to double many times while freed entries are
                // being reused.
                if (random() % 3 == 0) {
                    const std::size_t victim = random() % mine.size();
                    // The handle leaves the list as soon as it is freed, because its index may at
                    // once belong to another thread and must not be resolved or freed here again.
                    image.FreeHandle(mine[victim].first);
                    mine.erase(mine.begin() + std::ptrdiff_t(victim));
                }
            }
            for (const auto& handle : mine)
                image.FreeHandle(handle.first);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(image.liveHandles, 0);
}

} // namespace
