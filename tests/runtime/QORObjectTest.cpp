/*
 * Checks run-time class queries by name, heap allocation and the owning pointer for the object
 * library. A small chain of test classes supplies the objects, and one of them counts its own
 * destructions through a caller's integer. The ownership tests compare that counter and the number
 * of heap blocks in use with values taken beforehand, so both a missed and a repeated delete would
 * show up.
 */
#include "runtime/QORHeap.h"
#include "runtime/QORObject.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

class EShape : public QORObject {
    QOR_DECLARE_CLASS(EShape, QORObject)
};

class ECircle : public EShape {
    QOR_DECLARE_CLASS(ECircle, EShape)

public:
    explicit ECircle(int* destroyed = nullptr) : destroyed_(destroyed) {}
    ~ECircle() override {
        if (destroyed_)
            ++*destroyed_;
    }

private:
    // Borrowed, so the counter must outlive the object; null turns counting off.
    int* destroyed_;
};

// A second, non-library base comes first, so the library part sits at an offset.
struct Tagged {
    virtual ~Tagged() = default;
    long tag = 7;
};
class ELabel : public Tagged, public ECircle {
    // Names ECircle as the base although Tagged is listed first, so the class chain bypasses
    // Tagged.
    QOR_DECLARE_CLASS(ELabel, ECircle)
};

TEST(QORObject, AnswersItsClassAndItsBasesByName) {
    ECircle circle;
    QORObject& object = circle;
    EXPECT_STREQ(object.GetClassName(), "ECircle");
    struct Case {
        const char* name;
        // Expected IsKindOf result; DynamicCast must give a non-null pointer exactly when this is
        // 1. Names differing only in case or by a trailing space must not match.
        int kind;
    } cases[] = {{"ECircle", 1}, {"EShape", 1},   {"QORObject", 1}, {"ELabel", 0},
                 {"ecircle", 0}, {"ECircle ", 0}, {"", 0},          {nullptr, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(object.IsKindOf(c.name), c.kind);
        EXPECT_EQ(object.DynamicCast(c.name) != nullptr, c.kind == 1);
    }
    EXPECT_STREQ(QORObject().GetClassName(), "QORObject");
    EXPECT_TRUE(QORIsClassName(nullptr, ""));
}

TEST(QORObject, DynamicCastAdjustsToTheNamedClass) {
    ELabel label;
    QORObject* object = &label;
    // Casting both sides to void* compares raw addresses. Comparing the typed pointers would
    // convert &label to its QORObject part first and hide the offset.
    ASSERT_NE(static_cast<void*>(object), static_cast<void*>(&label));
    EXPECT_EQ(object->DynamicCast("ELabel"), static_cast<void*>(&label));
    EXPECT_EQ(object->DynamicCast("ECircle"), static_cast<void*>(static_cast<ECircle*>(&label)));
    EXPECT_EQ(object->DynamicCast("QORObject"), static_cast<void*>(object));
    EXPECT_EQ(static_cast<ELabel*>(object->DynamicCast("ELabel"))->tag, 7);
    EXPECT_EQ(object->DynamicCast("Tagged"), nullptr) << "not a library class";
}

TEST(QORObject, LivesOnTheGlobalHeap) {
    // A baseline is used because other blocks may already be live.
    const std::size_t before = kmwtest::GlobalHeapBlocksInUse();
    int destroyed = 0;
    QORObject* object = new ECircle(&destroyed);
    ASSERT_NE(object, nullptr);
    EXPECT_NE(qorHeapGetLength(nullptr, object), 0xFFFFFFFFu);
    EXPECT_EQ(kmwtest::GlobalHeapBlocksInUse(), before + 1);
    delete object;
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(kmwtest::GlobalHeapBlocksInUse(), before);
}

TEST(EObjPtr, DeletesWhatItHoldsAndGivesUpWhatItDetaches) {
    const std::size_t before = kmwtest::GlobalHeapBlocksInUse();
    int destroyed = 0;
    {
        EObjPtr holder(new ECircle(&destroyed));
        EXPECT_STREQ(holder->GetClassName(), "ECircle");
        holder.Attach(new ECircle(&destroyed));
        EXPECT_EQ(destroyed, 1) << "attaching deletes the previous object";
        holder.Attach(holder.Get());
        EXPECT_EQ(destroyed, 1) << "attaching the same object keeps it";
        QORObject* kept = holder.Detach();
        EXPECT_EQ(holder.Get(), nullptr);
        // The holder is empty here, so nothing is deleted and the count stays at 1 until kept is
        // deleted by hand.
        holder.Attach(new ECircle(&destroyed));
        delete kept;
        EXPECT_EQ(destroyed, 2);
        EXPECT_EQ(EObjPtr().Get(), nullptr);
    }
    // Leaving the block destroyed the holder and the third circle with it.
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(kmwtest::GlobalHeapBlocksInUse(), before);
}

} // namespace
