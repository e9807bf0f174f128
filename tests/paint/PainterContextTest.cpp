/*
 * Exercises a paint context through the function pointers it carries, each of which takes the
 * context as its first argument. Every test makes its own context and reads the result back
 * through the getters or the public table pointers. Attaching comes first where a destination
 * matters: it stores the pointers, fits the clip and provides the row and line tables. The draw,
 * fill and outline calls are tried only with nothing prepared, where they must answer an error.
 */
#include "image/ImageBufferPtr.h"
#include "paint/PainterContext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

using imagetest::BufferPtr;
using imagetest::Create;

// unique_ptr skips its deleter for null, so a failed create never reaches the call through
// context.
struct Destroy {
    void operator()(PainterContext* context) const { context->Destroy(context); }
};
using ContextPtr = std::unique_ptr<PainterContext, Destroy>;

ContextPtr MakeContext() {
    return ContextPtr(CreatePainterContext());
}

// The result starts zeroed, so a GetAttachment that fails without writing reads as null pointers
// and an empty clip.
PainterAttachment Attachment(PainterContext* context) {
    PainterAttachment out{};
    EXPECT_EQ(context->GetAttachment(context, &out), 0);
    return out;
}

} // namespace

TEST(PainterContextCreate, StartsWithItsRoutinesAndNothingPrepared) {
    ContextPtr context = MakeContext();
    ASSERT_TRUE(context);
    PainterContext* c = context.get();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c) & 15, 0u);
    EXPECT_EQ(c->EmptySlot7, nullptr);
    EXPECT_EQ(c->EmptySlot10, nullptr);
    EXPECT_NE(c->Heap, nullptr);
    EXPECT_EQ(c->GetFlags(c), 0);
    // Starting from -1 shows that GetOrigin really writes the zeros.
    POINT origin{-1, -1};
    EXPECT_EQ(c->GetOrigin(c, &origin), 0);
    EXPECT_EQ(origin.x, 0);
    EXPECT_EQ(origin.y, 0);
    const PainterAttachment attached = Attachment(c);
    EXPECT_EQ(attached.Destination, nullptr);
    EXPECT_EQ(attached.DepthBuffer, nullptr);

    // With nothing prepared the error answers differ: Draw gives -1, the two shape calls give 1.
    EXPECT_EQ(c->Draw(c), -1);
    EXPECT_EQ(c->FillShape(c), 1);
    EXPECT_EQ(c->OutlineShape(c), 1);
}

TEST(PainterContextAttach, ClipIsOrderedAndClampedIntoTheDestination) {
    BufferPtr dest = Create(ImageKindRGB, 640, 480, 32);
    struct Case {
        const char* name;
        bool given;
        RECT clip, expected;
    };
    // Clip edges are inclusive, so 640 by 480 ends at 639, 479. Reversed edges are swapped and
    // each edge is clamped: {5, -1, 2, -30} becomes {2, -30, 5, -1}, then {2, 0, 5, 0}. A clip
    // wholly outside collapses onto the nearest edge column or row instead of failing.
    const Case cases[] = {
        {"none", false, {}, {0, 0, 639, 479}},
        {"ordered", true, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {"reversed", true, {30, 40, 10, 20}, {10, 20, 30, 40}},
        {"oversized", true, {-10, -10, 5000, 5000}, {0, 0, 639, 479}},
        {"right of the image", true, {700, 10, 800, 20}, {639, 10, 639, 20}},
        {"above, reversed", true, {5, -1, 2, -30}, {2, 0, 5, 0}},
    };
    ContextPtr context = MakeContext();
    PainterContext* c = context.get();
    for (const Case& k : cases) {
        ASSERT_EQ(c->AttachDestination(c, dest.get(), k.given ? &k.clip : nullptr, nullptr), 0)
            << k.name;
        const PainterAttachment attached = Attachment(c);
        EXPECT_EQ(attached.Destination, dest.get()) << k.name;
        EXPECT_EQ(attached.DepthBuffer, nullptr) << k.name;
        EXPECT_EQ(std::memcmp(&attached.Clip, &k.expected, sizeof(RECT)), 0)
            << k.name << ": " << attached.Clip.left << "," << attached.Clip.top << ","
            << attached.Clip.right << "," << attached.Clip.bottom;
    }
}

TEST(PainterContextAttach, TablesFollowTheDestination) {
    ContextPtr context = MakeContext();
    PainterContext* c = context.get();
    // Reattaching replaces the tables; each must hold what the destination needs.
    for (auto [width, height] : {std::pair{7, 3}, std::pair{301, 200}, std::pair{1, 1}}) {
        BufferPtr dest = Create(ImageKindRGB, width, height, 32);
        BufferPtr depth = Create(ImageKindDepth, width, height, 32);
        ASSERT_EQ(c->AttachDestination(c, dest.get(), nullptr, depth.get()), 0);
        EXPECT_EQ(Attachment(c).DepthBuffer, depth.get());
        ASSERT_NE(c->LineBuffer, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c->LineBuffer) & 15, 0u);
        // Filling four bytes per pixel of width, 1204 for 301, touches the whole space the line
        // buffer must provide.
        std::memset(c->LineBuffer, 0xFF, 4 * static_cast<std::size_t>(width));
        ASSERT_NE(c->Rows, nullptr);
        c->Rows->FirstRow = 0;
        c->Rows->LastRow = height;
        // The table needs one span more than the image has rows, 201 for a height of 200, because
        // LastRow is set to height itself.
        std::memset(c->Rows->Spans(), 0xFF, sizeof(RowSpan) * (height + 1));
    }
}

TEST(PainterContextAttach, FailuresKeepThePointersAndDropTheTables) {
    BufferPtr dest = Create(ImageKindRGB, 64, 32, 32);
    BufferPtr narrow = Create(ImageKindDepth, 63, 32, 32);
    BufferPtr shallow = Create(ImageKindDepth, 64, 31, 32);
    ContextPtr context = MakeContext();
    PainterContext* c = context.get();
    for (DAVImageBuffer* depth : {narrow.get(), shallow.get()}) {
        // A good attach first builds the tables, so the nulls below prove that the failed one
        // dropped them.
        ASSERT_EQ(c->AttachDestination(c, dest.get(), nullptr, nullptr), 0);
        EXPECT_EQ(c->AttachDestination(c, dest.get(), nullptr, depth), 1);
        const PainterAttachment attached = Attachment(c);
        EXPECT_EQ(attached.Destination, dest.get());
        EXPECT_EQ(attached.DepthBuffer, depth);
        EXPECT_EQ(c->Rows, nullptr);
        EXPECT_EQ(c->LineBuffer, nullptr);
    }
    EXPECT_EQ(c->AttachDestination(c, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(Attachment(c).Destination, nullptr);

    // Only this copy of the image description gets zero width; dest keeps its size.
    DAVImageInfo empty = *dest;
    empty.Width = 0;
    EXPECT_EQ(c->AttachDestination(c, &empty, nullptr, nullptr), 1);
    EXPECT_EQ(c->Rows, nullptr);
}

TEST(PainterContextState, FlagsKeepOnlyTheSmoothingBits) {
    ContextPtr context = MakeContext();
    PainterContext* c = context.get();
    // SetFlags answers the value it stored, the argument masked with 0x30. It replaces the old
    // bits: 0xFFFFFF1F leaves 0x10, and 0x0F then clears that to 0.
    EXPECT_EQ(c->SetFlags(c, 0xFF), 0x30);
    EXPECT_EQ(c->GetFlags(c), 0x30);
    EXPECT_EQ(c->SetFlags(c, 0xFFFFFF1F), 0x10);
    EXPECT_EQ(c->SetFlags(c, 0x0F), 0);
    EXPECT_EQ(c->GetFlags(c), 0);

    const POINT origin{-12, 34};
    EXPECT_EQ(c->SetOrigin(c, &origin), 0);
    POINT read{};
    c->GetOrigin(c, &read);
    EXPECT_EQ(read.x, -12);
    EXPECT_EQ(read.y, 34);
}

TEST(PainterContextState, ExecutesBeforeAnyPrepareDrawNothing) {
    BufferPtr dest = Create(ImageKindRGB, 8, 8, 32);
    ContextPtr context = MakeContext();
    PainterContext* c = context.get();
    ASSERT_EQ(c->AttachDestination(c, dest.get(), nullptr, nullptr), 0);
    // A refused null request must leave the context unprepared, so Draw still answers -1.
    EXPECT_NE(c->PrepareDraw(c, nullptr), 0);
    EXPECT_EQ(c->Draw(c), -1);
    EXPECT_EQ(c->FillShape(c), 1);
    EXPECT_EQ(c->OutlineShape(c), 1);
    // Nothing here clears the image, so the comparison relies on Create returning zeroed pixels.
    EXPECT_EQ(std::vector<std::uint8_t>(dest->Pixels, dest->Pixels + dest->ImageSize),
              std::vector<std::uint8_t>(dest->ImageSize, 0));
}
