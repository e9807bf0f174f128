/*
 * Checks the script Buffer's storage: sizing, appending, address-checked access, assignment and
 * saving. A buffer has a size, a capacity rounded up to 16 and a base address from which outside
 * addresses are counted. Sizing is tested both through script member calls and through the C++
 * methods, where 0 means success. Access goes through the lock methods, which turn an address into
 * a pointer or refuse with null. Saved records are compared byte by byte and then damaged, to see
 * that loading fails with the buffer's own failure code.
 */
#include "script/runtime/values/ZUNBuffer.h"

#include "script/runtime/values/ZUNInteger.h"
#include "ContainerRecordSupport.h"
#include "ScriptValueSupport.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

using scripttest::Dump;
using scripttest::ScriptValueTest;

class ZUNBufferTest : public ScriptValueTest {
protected:
    std::int64_t CallSizing(ZUNBuffer& buffer, const char16_t* member, std::int64_t size) {
        // A null return from Call means that no error message was raised; the member's answer is
        // then in the fixture's result. A missing or non-integer answer becomes -999, which no
        // case below expects.
        EXPECT_EQ(Call(buffer, member, {new ZUNInteger(size)}), nullptr);
        return result && result->typeCode == typeInteger
                   ? static_cast<ZUNInteger*>(result.get())->value
                   : -999;
    }
};

// The range is half open, and the caller must keep the end within the allocated bytes.
bool AllZero(const ZUNBuffer& buffer, int from, int to) {
    for (int i = from; i < to; ++i)
        if (buffer.data[i])
            return false;
    return true;
}

// One buffer passes through all the rows, so each row starts from the state the last one left.
// Size 20 rounds up to 32 and size 40 to 48. Shrinking to 10 keeps the capacity of 48, while
// creating 32 anew brings it down to 32. Negative sizes answer 1 and change nothing, and creating
// 0 bytes leaves no capacity.
TEST_F(ZUNBufferTest, SizesRoundTheCapacityUpTo16) {
    struct Case {
        const char16_t* member;
        std::int64_t size;
        std::int64_t answer;
        std::int32_t newSize, capacity;
    } const cases[] = {
        {u"CreateBuffer", 20, 0, 20, 32}, {u"ResizeBuffer", 40, 0, 40, 48},
        {u"ResizeBuffer", 10, 0, 10, 48}, {u"CreateBuffer", 32, 0, 32, 32},
        {u"ResizeBuffer", -1, 1, 32, 32}, {u"CreateBuffer", -8, 1, 32, 32},
        {u"CreateBuffer", 0, 0, 0, 0},
    };
    ZUNBuffer buffer;
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        EXPECT_EQ(CallSizing(buffer, c.member, c.size), c.answer);
        EXPECT_EQ(buffer.size, c.newSize);
        EXPECT_EQ(buffer.capacity, c.capacity);
    }
}

TEST_F(ZUNBufferTest, ResizingKeepsTheBytesAndZeroesWhatItUncovers) {
    ZUNBuffer buffer;
    ASSERT_EQ(buffer.Create(20, 0), 0);
    EXPECT_TRUE(AllZero(buffer, 0, 20));
    std::memset(buffer.data, 0xAB, 20);
    ASSERT_EQ(buffer.Resize(40, 0), 0);
    EXPECT_EQ(buffer.data[19], 0xAB);
    EXPECT_TRUE(AllZero(buffer, 20, 40));
    // Shrinking does not reduce the capacity, so the old 0xAB bytes could still be in memory.
    // Growing again must therefore clear bytes 4 to 19 itself.
    ASSERT_EQ(buffer.Resize(4, 0), 0);
    ASSERT_EQ(buffer.Resize(20, 0), 0);
    EXPECT_EQ(buffer.data[3], 0xAB);
    EXPECT_TRUE(AllZero(buffer, 4, 20)) << "bytes of the earlier size do not come back";
    ASSERT_EQ(Call(buffer, u"FreeBuffer"), nullptr);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.size, 0);
}

TEST_F(ZUNBufferTest, LockMemoryStaysInsideTheSizeFromTheBaseAddress) {
    ZUNBuffer buffer;
    ZUNReadOnlyBuffer readOnly;
    ASSERT_EQ(buffer.Create(8, 256), 0);
    ASSERT_EQ(readOnly.Create(8, 256), 0);
    // With base address 256 and size 8 the valid addresses are 256 to 263. Address 260 with 4
    // bytes ends exactly at the limit and passes, 262 would run two bytes over, and 252 lies below
    // the base. In 32 bits 256 + 0xFFFFFFFF wraps round to 255, so a plain comparison of end
    // addresses would let the last case through.
    struct Case {
        std::int32_t address;
        std::uint32_t size;
        int offset; // -1: refused
    } const cases[] = {{260, 4, 4}, {256, 8, 0}, {262, 4, -1}, {252, 4, -1}, {256, 0xFFFFFFFF, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        void* expected = c.offset < 0 ? nullptr : buffer.data + c.offset;
        EXPECT_EQ(buffer.LockMemory(c.address, c.size, 0), expected);
        EXPECT_EQ(buffer.LockForWrite(c.address, c.size), expected);
        EXPECT_EQ(readOnly.LockMemory(c.address, c.size, 0),
                  c.offset < 0 ? nullptr : readOnly.data + c.offset);
        // With 1 as the last argument the read-only buffer refuses even the ranges it hands out
        // for 0.
        EXPECT_EQ(readOnly.LockMemory(c.address, c.size, 1), nullptr);
    }
    ZUNBuffer empty;
    // A buffer without bytes gives null even for an empty range at its own base address.
    EXPECT_EQ(empty.LockMemory(0, 0, 0), nullptr);
}

TEST_F(ZUNBufferTest, AppendGrowsInSteps) {
    ZUNBuffer buffer;
    // Single-byte appends force several enlargements. The capacity is checked only as a multiple
    // of 16 that is large enough, so the growth step can change without breaking the test.
    for (int i = 0; i < 100; ++i) {
        const unsigned char byte = static_cast<unsigned char>(i);
        ASSERT_TRUE(buffer.Append(&byte, 1));
    }
    EXPECT_EQ(buffer.size, 100);
    EXPECT_EQ(buffer.capacity % 16, 0);
    EXPECT_GE(buffer.capacity, 100);
    EXPECT_EQ(buffer.data[99], 99);
}

TEST_F(ZUNBufferTest, AssignmentCopiesTheBytesToBaseAddressZero) {
    ZUNBuffer source;
    ASSERT_EQ(source.Create(12, 256), 0);
    source.data[11] = 7;
    ZUNBuffer target;
    ASSERT_EQ(target.Move(&context, new ZUNReference(&source)), nullptr);
    EXPECT_EQ(target.size, 12);
    // The source's base address of 256 is not taken over; the bytes are copied into separate
    // storage.
    EXPECT_EQ(target.baseAddress, 0u);
    EXPECT_EQ(target.data[11], 7);
    EXPECT_NE(target.data, source.data);
    EXPECT_EQ(Dump(target), "12 [bytes]");
    ZUNInteger notABuffer(1);
    EXPECT_STREQ(target.Move(&context, &notABuffer), "Buffer への不正な代入です");
    // Here source and target are one object, so releasing the old bytes before copying would
    // destroy the data being assigned.
    ASSERT_EQ(target.Move(&context, new ZUNReference(&target)), nullptr);
    EXPECT_EQ(target.data[11], 7) << "assigning a Buffer to itself keeps its bytes";
}

TEST_F(ZUNBufferTest, ASavedBufferReloadsWithItsBaseSizeAndBytes) {
    ZUNBuffer buffer;
    ASSERT_EQ(buffer.Create(3, 256), 0);
    std::memcpy(buffer.data, "xyz", 3);
    const std::string record = scripttest::Record(context, &buffer);
    // The record is a leading byte 0x16, the base address 256 as a little-endian word (00 01 00
    // 00), the size 3 as another, and then the bytes. The length 12 is passed explicitly because
    // the zeros inside would otherwise end the string.
    EXPECT_EQ(record, std::string("\x16\0\x01\0\0\x03\0\0\0xyz", 12));
    std::unique_ptr<ZUNObject> loaded = scripttest::ReadRecord(context, record);
    ASSERT_NE(loaded, nullptr);
    auto* copy = static_cast<ZUNBuffer*>(loaded.get());
    EXPECT_EQ(copy->baseAddress, 256u);
    ASSERT_EQ(copy->size, 3);
    EXPECT_EQ(std::memcmp(copy->data, "xyz", 3), 0);
}

TEST_F(ZUNBufferTest, DamagedRecordsFailWithTheFailureCode) {
    ZUNBuffer buffer;
    ASSERT_EQ(buffer.Create(3, 256), 0);
    const std::string record = scripttest::Record(context, &buffer);
    scripttest::ExpectEveryCutFails(context, record);
    std::string claimsMore = record;
    // The size word follows the leading byte and the four address bytes, hence offset 5. The
    // record now claims 2147483647 bytes while three follow, and loading must fail.
    scripttest::PutWord(&claimsMore, 5, 0x7FFFFFFF);
    const char* error = nullptr;
    EXPECT_EQ(scripttest::ReadRecord(context, claimsMore, &error), nullptr);
    // This compares pointers, so the reader must hand back the very failure code and not a message
    // with equal text.
    EXPECT_EQ(error, ZUNBufferFailure());
    scripttest::ExpectEveryShortWriteFails(context, buffer, ZUNBufferFailure());
}

} // namespace
