// The span routines against their formulas, every form on the same random spans: writes,
// blends, colour operations and fetches, called directly on a context set up by hand.
#include "image/ImageBufferPtr.h"
#include "PainterTestSupport.h"
#include "image/DAVImageFormat.h"
#include "paint/PainterSpans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

using imagetest::BufferPtr;
using imagetest::ContextPtr;

constexpr std::int32_t kCount = 150; // groups of four, a tail, long enough to stream
// The draw's own depth. A pixel is drawn where its depth entry is at least this value, so equal
// entries pass.
constexpr std::uint32_t kDepthValue = 1000;

// Byte 0 is blue and byte 3 alpha.
std::uint32_t Byte(std::uint32_t p, int i) {
    return (p >> (8 * i)) & 0xFF;
}
std::uint32_t Sat(std::int64_t v) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 255));
}
// Builds a pixel from op(0) to op(3). Results are not masked, so op must return 0 to 255; anything
// larger would spill into the next byte.
template <typename Op> std::uint32_t EachByte(Op op) {
    std::uint32_t out = 0;
    for (int i = 0; i < 4; ++i)
        out |= op(i) << (8 * i);
    return out;
}
// Scales all four bytes by (256 - t) / 256, truncating. With t = 77 a byte of 200 becomes 200 *
// 179 / 256 = 139; with t = 0 nothing changes.
std::uint32_t Fade(std::uint32_t s, std::uint32_t t) {
    return EachByte([&](int i) { return (Byte(s, i) * (256 - t)) >> 8; });
}

// Runs of four alike (empty, additive light, opaque, anything), then single pixels of
// every kind, so that the four-pixel shortcuts and the tails both see each case.
std::vector<std::uint32_t> SourceSpan(std::mt19937& random) {
    std::vector<std::uint32_t> span(kCount);
    for (std::int32_t i = 0; i < kCount; ++i) {
        const std::uint32_t r = static_cast<std::uint32_t>(random());
        // The first 64 pixels hold four rounds of the four kinds in runs of four: pixel 20 gives
        // 20 / 4 = 5, 5 % 4 = 1, additive light. From 64 on the kind changes with each pixel, so
        // no group of four is uniform.
        switch (i < 64 ? (i / 4) % 4 : i % 4) {
        case 0:
            span[i] = 0;
            break;
        case 1:
            span[i] = r & 0x00FFFFFF;
            break;
        case 2:
            span[i] = r | 0xFF000000;
            break;
        default:
            span[i] = r;
        }
    }
    return span;
}

// Depth entries below, at and above the draw's value, some past 2^31.
std::vector<std::uint32_t> DepthSpan(std::mt19937& random) {
    // The last two entries are negative when read as signed numbers. They must still count as
    // above kDepthValue, so a signed comparison would wrongly leave those pixels out.
    const std::uint32_t choices[] = {kDepthValue - 1, kDepthValue, kDepthValue + 1, 0,
                                     0x80000001u,     0xFFFFFFFFu};
    std::vector<std::uint32_t> depth(kCount);
    for (std::uint32_t& d : depth)
        d = choices[random() % 6];
    return depth;
}

// A fresh context for each test, with the depth value set and a raw pointer c for calling the
// routines. Tests fill LineBuffer, the tables and the source fields themselves and pass
// destination and depth spans as plain arrays, so LineBuffer must have room for kCount pixels.
class Spans : public testing::Test {
protected:
    void SetUp() override {
        dest_ = imagetest::Create(ImageKindRGB, kCount, 1, 32);
        context_ = imagetest::MakeContext();
        c = context_.get();
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs on
        // a context without a destination.
        ASSERT_EQ(c->AttachDestination(c, dest_.get(), nullptr, nullptr), 0);
        c->DepthValue = kDepthValue;
    }

    // Sets the number and both tables together, so a routine sees the same transparency whichever
    // it reads. For t = 77 the table amounts are -77 and -179; they add up to -256 for every t.
    // Call it before running a routine that fades.
    void SetTransparency(std::uint32_t t) {
        c->Transparency = t;
        MakeToneTable(c->TableA, -static_cast<std::int32_t>(t), ToneScale);
        MakeToneTable(c->TableB, static_cast<std::int32_t>(t) - 256, ToneScale);
    }

    // Declared before the context, so it is destroyed after it and the attached buffer outlives
    // the context.
    BufferPtr dest_;
    ContextPtr context_;
    PainterContext* c = nullptr;
    // Each test gets its own fixture and thus starts the sequence afresh; running a single test
    // uses the same data as running them all.
    std::mt19937 random_{20240607};
};

struct WriteForm {
    const char* name;
    PainterWriteRoutine routine;
};

// ---- writes ----

// Over, by the formula: f = 256 - A'; colours sat(d f / 256 + s'); alpha 255 - (255 - dA) f
// / 256; s' the source faded by t. Empty, additive and opaque pixels need no shortcut
// of their own: the formula gives what the shortcuts do.
std::uint32_t Over(std::uint32_t d, std::uint32_t s, std::uint32_t t) {
    // With d = 100, s' = 60 and alpha 128, f is 128 and the result 50 + 60 = 110. The special
    // kinds fall out of f: an empty source has f = 256 and keeps d, while an opaque one has f = 1,
    // and d * 1 / 256 truncates to 0, leaving the source alone.
    const std::uint32_t faded = Fade(s, t), f = 256 - Byte(faded, 3);
    return EachByte([&](int i) {
        return i < 3 ? Sat(((Byte(d, i) * f) >> 8) + Byte(faded, i))
                     : 255 - (((255 - Byte(d, 3)) * f) >> 8);
    });
}

TEST_F(Spans, WritesFollowTheOverFormula) {
    // bytes is the destination's pixel size, depth says whether a depth span is passed, and copy
    // marks routines that replace the pixel whatever its alpha.
    struct Case {
        const char* name;
        std::uint32_t bytes, t;
        bool depth, copy;
        std::vector<WriteForm> forms;
    };
    const Case cases[] = {
        {"copy 32", 4, 0, false, true, {{"plain", &WriteCopy32Plain}, {"fast", &WriteCopy32SSE}}},
        {"alpha 32",
         4,
         0,
         false,
         false,
         {{"plain", &WriteAlpha32Plain}, {"fast", &WriteAlpha32SSE}}},
        {"transparent 32",
         4,
         77,
         false,
         false,
         {{"plain", &WriteTransparent32Plain}, {"fast", &WriteTransparent32SSE}}},
        {"depth 32",
         4,
         0,
         true,
         false,
         {{"plain", &WriteDepth32Plain}, {"fast", &WriteDepth32SSE}}},
        {"depth transparent 32",
         4,
         200,
         true,
         false,
         {{"plain", &WriteDepthTransparent32Plain}, {"fast", &WriteDepthTransparent32SSE}}},
        {"copy 24", 3, 0, false, true, {{"plain", &WriteCopy24}}},
        {"alpha 24", 3, 0, false, false, {{"plain", &WriteAlpha24}}},
        {"transparent 24", 3, 77, false, false, {{"plain", &WriteTransparent24}}},
        {"depth 24", 3, 0, true, false, {{"plain", &WriteDepth24}}},
        {"depth transparent 24", 3, 128, true, false, {{"plain", &WriteDepthTransparent24}}},
    };
    for (const Case& k : cases) {
        SetTransparency(k.t);
        for (const WriteForm& form : k.forms) {
            SCOPED_TRACE(testing::Message() << k.name << ", " << form.name);
            // Each form gets new random spans and is held to the formula, not to the other form's
            // output.
            const std::vector<std::uint32_t> line = SourceSpan(random_);
            std::vector<std::uint8_t> dest(4 * kCount);
            for (std::uint8_t& b : dest)
                b = static_cast<std::uint8_t>(random_());
            const std::vector<std::uint8_t> before = dest;
            std::vector<std::uint32_t> depth = DepthSpan(random_);
            const std::vector<std::uint32_t> depthBefore = depth;
            // The routine works on the context's buffer; line keeps the untouched source for
            // working out the expected pixels.
            std::memcpy(c->LineBuffer, line.data(), 4 * kCount);
            form.routine(c, c->LineBuffer, dest.data(), k.depth ? depth.data() : nullptr, kCount);
            for (std::int32_t x = 0; x < kCount; ++x) {
                std::uint32_t d = 0, was = 0;
                // At three bytes per pixel the top byte of both values stays 0 from the
                // initialisation, which is why the expected value is masked below.
                std::memcpy(&d, &dest[k.bytes * x], k.bytes);
                std::memcpy(&was, &before[k.bytes * x], k.bytes);
                // Decided from the depth saved before the call, as the routine may have
                // overwritten the entry.
                const bool drawn = !k.depth || depthBefore[x] >= kDepthValue;
                std::uint32_t expected = !drawn ? was : k.copy ? line[x] : Over(was, line[x], k.t);
                if (k.bytes == 3)
                    expected &= 0x00FFFFFF;
                ASSERT_EQ(d, expected) << "pixel " << x << " source " << std::hex << line[x];
                // Depth is written only where the faded source is fully opaque. Under a
                // transparency that cannot happen here: alpha 255 fades to 55 at t = 200 and to
                // 127 at t = 128, so those cases expect the depth span unchanged.
                const bool opaque = Byte(Fade(line[x], k.t), 3) == 255;
                if (k.depth) {
                    ASSERT_EQ(depth[x], drawn && opaque ? kDepthValue : depthBefore[x]) << x;
                }
            }
        }
    }
}

TEST_F(Spans, GreyWriterAddsTheUncoveredPart) {
    for (std::uint32_t t : {0u, 100u}) {
        SetTransparency(t);
        const std::vector<std::uint32_t> line = SourceSpan(random_);
        std::vector<std::uint8_t> dest(kCount);
        for (std::uint8_t& b : dest)
            b = static_cast<std::uint8_t>(random_());
        const std::vector<std::uint8_t> before = dest;
        std::memcpy(c->LineBuffer, line.data(), 4 * kCount);
        (t ? WriteGreyTransparent8 : WriteGrey8)(c, c->LineBuffer, dest.data(), nullptr, kCount);
        for (std::int32_t x = 0; x < kCount; ++x) {
            const std::uint32_t s = Fade(line[x], t);
            const std::uint32_t grey = (Byte(s, 0) + 2 * Byte(s, 1) + Byte(s, 2)) >> 2;
            // The + 1 keeps the destination exact under an empty source: 255 * (200 + 1) / 256 =
            // 200, where 255 * 200 / 256 would give 199. Destinations 0 and 255 are preserved
            // likewise.
            ASSERT_EQ(dest[x], Sat(grey + (((255 - Byte(s, 3)) * (before[x] + 1)) >> 8))) << x;
        }
    }
}

// ---- blends ----

TEST_F(Spans, BlendsFollowTheirFormulas) {
    // Applies op to blue, green and red and keeps the destination's alpha.
    const auto colours = [](auto op) {
        return [op](std::uint32_t d, std::uint32_t s, std::uint32_t) {
            return EachByte([&](int i) { return i < 3 ? op(Byte(d, i), Byte(s, i)) : Byte(d, 3); });
        };
    };
    // Applies op to alpha as well; lighten and darken work this way at 32 bits.
    const auto all = [](auto op) {
        return [op](std::uint32_t d, std::uint32_t s, std::uint32_t) {
            return EachByte([&](int i) { return op(Byte(d, i), Byte(s, i)); });
        };
    };
    const auto dodge = [](std::uint32_t d, std::uint32_t s) {
        // The factor is in 64ths: s = 0 gives 64 and leaves d as it is, s = 127 gives 128 and
        // doubles it. s = 255 takes the factor of 254 instead of dividing by zero. A destination
        // of 0 stays 0 under any source.
        const std::uint32_t table = s < 255 ? 16384 / (255 - s) : 16384;
        return std::min<std::uint32_t>(255, (d * table) >> 6);
    };
    const auto add = [](std::uint32_t d, std::uint32_t s) { return Sat(d + s); };
    // The operands are unsigned, so the comparison is needed to stop a larger source from wrapping
    // round.
    const auto subtract = [](std::uint32_t d, std::uint32_t s) { return d > s ? d - s : 0; };
    // s + 1 makes a source of 255 the identity: 256 * d / 256 = d.
    const auto multiply = [](std::uint32_t d, std::uint32_t s) { return ((s + 1) * d) >> 8; };
    const auto lighten = [](std::uint32_t d, std::uint32_t s) { return std::max(d, s); };
    const auto darken = [](std::uint32_t d, std::uint32_t s) { return std::min(d, s); };
    using Reference = std::function<std::uint32_t(std::uint32_t, std::uint32_t, std::uint32_t)>;
    struct Case {
        const char* name;
        std::uint32_t index, t;
        bool setsDepth;
        Reference reference;
    };
    const Case cases[] = {
        {"add", BlendAdd, 0, false, colours(add)},
        {"subtract", BlendSubtract, 0, false, colours(subtract)},
        {"multiply", BlendMultiply, 0, false, colours(multiply)},
        {"dodge", BlendDodge, 0, false, colours(dodge)},
        {"lighten", BlendLighten, 0, false, all(lighten)},
        {"darken", BlendDarken, 0, false, all(darken)},
        {"cross-fade", BlendCrossFade, 90, true,
         [](std::uint32_t d, std::uint32_t s, std::uint32_t t) {
             // Only the destination is weighted; the source is added as it stands. At t = 90 a
             // destination of 200 contributes 200 * 90 / 256 = 70.
             return EachByte([&](int i) { return Sat(((Byte(d, i) * t) >> 8) + Byte(s, i)); });
         }},
        {"scale by alpha", BlendScaleByAlpha, 0, true,
         [](std::uint32_t d, std::uint32_t s, std::uint32_t) {
             // The source's alpha says how much of the destination stays: 255 gives a = 256 and
             // keeps it whole, 0 gives a = 1 and reduces any byte to 0. The source's colours are
             // then added, but its alpha is not.
             const std::uint32_t a = Byte(s, 3) + 1;
             return EachByte([&](int i) {
                 return i < 3 ? Sat(Byte(s, i) + ((Byte(d, i) * a) >> 8)) : (Byte(d, 3) * a) >> 8;
             });
         }},
    };
    for (const Case& k : cases) {
        SetTransparency(k.t);
        const WriteForm forms[] = {{"plain", BlendOperations32Plain[k.index]},
                                   {"fast", BlendOperations32SSE[k.index]}};
        for (const WriteForm& form : forms) {
            for (bool depthTest : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << k.name << ", " << form.name << (depthTest ? ", depth test" : ""));
                const std::vector<std::uint32_t> line = SourceSpan(random_);
                std::vector<std::uint32_t> dest = SourceSpan(random_);
                // Shuffled so that the destination's empty, additive and opaque pixels do not line
                // up with the same kinds in the source.
                std::shuffle(dest.begin(), dest.end(), random_);
                const std::vector<std::uint32_t> before = dest;
                std::vector<std::uint32_t> depth = DepthSpan(random_);
                const std::vector<std::uint32_t> depthBefore = depth;
                std::memcpy(c->LineBuffer, line.data(), 4 * kCount);
                form.routine(c, c->LineBuffer, reinterpret_cast<std::uint8_t*>(dest.data()),
                             depthTest ? depth.data() : nullptr, kCount);
                for (std::int32_t x = 0; x < kCount; ++x) {
                    const bool drawn = !depthTest || depthBefore[x] >= kDepthValue;
                    ASSERT_EQ(dest[x], drawn ? k.reference(before[x], line[x], k.t) : before[x])
                        << "pixel " << x << std::hex << " d " << before[x] << " s " << line[x];
                    // The blends marked setsDepth write the depth of every drawn pixel whatever
                    // its alpha, unlike the write routines, which ask for an opaque source. The
                    // others must leave the span as it was.
                    ASSERT_EQ(depth[x],
                              depthTest && drawn && k.setsDepth ? kDepthValue : depthBefore[x]);
                }
            }
        }
    }
    // Onto 8 bits the operand is the source's blue byte.
    const std::pair<std::uint32_t, std::function<std::uint32_t(std::uint32_t, std::uint32_t)>>
        grey[] = {{BlendAdd, add},     {BlendSubtract, subtract}, {BlendMultiply, multiply},
                  {BlendDodge, dodge}, {BlendLighten, lighten},   {BlendDarken, darken}};
    for (const auto& [index, op] : grey) {
        SCOPED_TRACE(testing::Message() << "8 bits, blend " << index);
        const std::vector<std::uint32_t> line = SourceSpan(random_);
        std::vector<std::uint8_t> dest(kCount);
        for (std::uint8_t& b : dest)
            b = static_cast<std::uint8_t>(random_());
        const std::vector<std::uint8_t> before = dest;
        std::vector<std::uint32_t> depth = DepthSpan(random_);
        std::memcpy(c->LineBuffer, line.data(), 4 * kCount);
        BlendOperations8[index](c, c->LineBuffer, dest.data(), depth.data(), kCount);
        // Reading depth after the call is sound here even if a routine stored kDepthValue for a
        // drawn pixel, since that entry still satisfies the comparison.
        for (std::int32_t x = 0; x < kCount; ++x)
            ASSERT_EQ(dest[x],
                      depth[x] >= kDepthValue ? op(before[x], Byte(line[x], 0)) : before[x])
                << x;
    }
    // Indices without a blend hold null, so a table entry has to be checked before it is called.
    for (std::uint32_t index : {6u, 7u, 10u, 15u})
        EXPECT_EQ(BlendOperations32Plain[index], nullptr);
    // The fast table's lighten, darken and cross-fade are forms of their own, not the plain
    // ones again.
    EXPECT_EQ(BlendOperations32SSE[BlendLighten], &BlendLighten32SSE);
    EXPECT_EQ(BlendOperations32SSE[BlendDarken], &BlendDarken32SSE);
    EXPECT_EQ(BlendOperations32SSE[BlendCrossFade], &BlendCrossFade32SSE);
    EXPECT_EQ(BlendOperations8[BlendCrossFade], nullptr);
}

TEST(SpanTables, DodgeAndFiveBitExpansion) {
    // Entries are 16384 / (255 - s) truncated: 16384 / 252 = 65 for s = 3, and 16384 / 2 = 8192
    // for 253. Entry 255 repeats that of 254, where the divisor is 1.
    EXPECT_EQ(DodgeTable[0], 64u);
    EXPECT_EQ(DodgeTable[3], 65u);
    EXPECT_EQ(DodgeTable[127], 128u);
    EXPECT_EQ(DodgeTable[253], 8192u);
    EXPECT_EQ(DodgeTable[254], 16384u);
    EXPECT_EQ(DodgeTable[255], 16384u);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(Expand5To8[i], i * 255 / 31) << i;
    // 16 * 255 / 31 truncates to 131. Widening by repeating the top bits, (16 << 3) | (16 >> 2),
    // would give 132, so this entry tells the two methods apart.
    EXPECT_EQ(Expand5To8[16], 131);
    EXPECT_EQ(Expand5To8[5], 41);
}

// ---- colour operations ----

// The plain forms and the forms the original ran on MMX have formulas of their own, and
// the paths may differ by a step (ColourAdd weighs P (A + 1) or A (P + 1), the premultiply
// folds the transparency in); the multiply, which also folds it in, truncates twice and
// differs by up to two steps under a transparency.
TEST_F(Spans, ColourOperationsFollowTheirFormulas) {
    // Four different bytes, so that a routine mixing up channels cannot match its formula by
    // chance.
    const std::uint32_t p = 0x80C04020;
    using Op = std::function<std::uint32_t(std::uint32_t s, std::uint32_t t)>;
    // plain and fast are the separate references for the two forms, each taking the source pixel
    // and the transparency.
    struct Case {
        const char* name;
        std::uint32_t index;
        Op plain, fast;
        std::uint32_t steps; // largest difference between the two forms
    };
    // Turns a formula without transparency into one that fades its finished result. The fast
    // multiply and premultiply do not use it, as they bring t in earlier.
    const auto fadeAfter = [](auto op) {
        return [op](std::uint32_t s, std::uint32_t t) { return Fade(op(s), t); };
    };
    const Case cases[] = {
        {"add", ColourAdd, fadeAfter([p](std::uint32_t s) {
             // Alpha 1 with a parameter byte of 192 shows the one-step gap between the forms: here
             // 192 * 2 / 256 = 1, in the fast form 1 * 193 / 256 = 0.
             return EachByte([&](int i) {
                 return i < 3 ? Sat(Byte(s, i) + ((Byte(p, i) * (Byte(s, 3) + 1)) >> 8))
                              : Byte(s, 3);
             });
         }),
         fadeAfter([p](std::uint32_t s) {
             return EachByte([&](int i) {
                 return i < 3 ? Sat(Byte(s, i) + ((Byte(s, 3) * (Byte(p, i) + 1)) >> 8))
                              : Byte(s, 3);
             });
         }),
         1},
        {"multiply", ColourMultiply, fadeAfter([p](std::uint32_t s) {
             return EachByte([&](int i) { return ((Byte(s, i) + 1) * Byte(p, i)) >> 8; });
         }),
         [p](std::uint32_t s, std::uint32_t t) {
             return EachByte(
                 [&](int i) { return (Byte(s, i) * (((Byte(p, i) * (256 - t)) >> 8) + 1)) >> 8; });
         },
         2},
        {"premultiply", ColourPremultiply, fadeAfter([](std::uint32_t s) {
             // The two early returns agree with the general formula: alpha 0 multiplies by 1 / 256
             // and truncates to 0, alpha 255 multiplies by 256 / 256.
             const std::uint32_t a = Byte(s, 3);
             if (a == 0)
                 return 0u;
             if (a == 255)
                 return s;
             return EachByte([&](int i) { return i < 3 ? (Byte(s, i) * (a + 1)) >> 8 : a; });
         }),
         [](std::uint32_t s, std::uint32_t t) {
             // The colours are faded first, but the weight is taken from the alpha before fading;
             // using the faded alpha would apply the transparency twice.
             const std::uint32_t faded = Fade(s, t), a = Byte(s, 3) + 1;
             return EachByte(
                 [&](int i) { return i < 3 ? (Byte(faded, i) * a) >> 8 : Byte(faded, 3); });
         },
         1},
        {"key out", ColourKeyOut, fadeAfter([p](std::uint32_t s) { return s == p ? 0 : s; }),
         fadeAfter([p](std::uint32_t s) { return s == p ? 0 : s; }), 0},
    };
    for (const Case& k : cases) {
        // Covers no fading, an ordinary value, and the extreme where each byte is multiplied by 1
        // / 256 and so becomes 0.
        for (std::uint32_t t : {0u, 77u, 255u}) {
            SCOPED_TRACE(testing::Message() << k.name << ", t " << t);
            SetTransparency(t);
            c->ColourParam = p;
            std::vector<std::uint32_t> line = SourceSpan(random_);
            // Random pixels would hardly ever equal the key, so it is planted twice: at 5 in the
            // additive run, second in its group of four, and at 40, first in an opaque group.
            // Their neighbours must survive.
            line[5] = line[40] = p;
            std::uint32_t widest = 0;
            std::vector<std::uint32_t> results[2];
            for (int form = 0; form < 2; ++form) {
                // Both forms start from the same line, which is what makes their results
                // comparable below.
                std::memcpy(c->LineBuffer, line.data(), 4 * kCount);
                (form ? ColourOperationsSSE : ColourOperationsPlain)[k.index](c, kCount);
                results[form].assign(c->LineBuffer, c->LineBuffer + kCount);
                for (std::int32_t x = 0; x < kCount; ++x)
                    ASSERT_EQ(results[form][x], (form ? k.fast : k.plain)(line[x], t))
                        << (form ? "fast" : "plain") << " pixel " << x << std::hex << " "
                        << line[x];
            }
            for (std::int32_t x = 0; x < kCount; ++x)
                for (int i = 0; i < 4; ++i) {
                    // Signed, so that the difference can go below zero before abs is taken.
                    const std::int32_t a = Byte(results[0][x], i), b = Byte(results[1][x], i);
                    widest = std::max<std::uint32_t>(widest, std::abs(a - b));
                }
            // Each form has already matched its own formula; this bounds how far a picture may
            // change when the path does.
            EXPECT_LE(widest, k.steps);
        }
    }
    for (std::uint32_t index : {1u, 3u, 7u, 10u, 15u}) {
        EXPECT_EQ(ColourOperationsPlain[index], nullptr);
        EXPECT_EQ(ColourOperationsSSE[index], nullptr);
    }
}

TEST_F(Spans, TransparencyScalingFadesTowardBlackOrWhite) {
    SetTransparency(100);
    const std::vector<std::uint32_t> line = SourceSpan(random_);
    struct Form {
        PainterColourRoutine routine;
        bool inverse;
    };
    // The inverse forms fade the complement and so move toward white. At t = 100 a byte of 200
    // becomes 200 * 156 / 256 = 121, while the inverse takes 55 to 33 and returns 255 - 33 = 222.
    // Alpha is treated like the colours.
    for (Form form : {Form{ColourScalePlain, false}, Form{ColourScaleSSE, false},
                      Form{ColourScaleInversePlain, true}, Form{ColourScaleInverseSSE, true}}) {
        std::memcpy(c->LineBuffer, line.data(), 4 * kCount);
        form.routine(c, kCount);
        for (std::int32_t x = 0; x < kCount; ++x)
            ASSERT_EQ(c->LineBuffer[x], form.inverse ? ~Fade(~line[x], 100) : Fade(line[x], 100))
                << x;
    }
}

// ---- fetches ----

TEST_F(Spans, SequentialFetchesGiveOpaqueBGRA) {
    std::vector<std::uint8_t> source(4 * kCount);
    for (std::uint8_t& b : source)
        b = static_cast<std::uint8_t>(random_());
    for (PainterFetchRoutine fetch : {FetchRow32Plain, FetchRow32SSE}) {
        // The fill is OR-ed into each pixel: 0 passes the stored alpha through and 0xFF000000
        // forces it to 255.
        for (std::uint32_t fill : {0u, 0xFF000000u}) {
            c->SourceAlphaFill = fill;
            fetch(c, source.data(), kCount);
            for (std::int32_t x = 0; x < kCount; ++x) {
                std::uint32_t p;
                std::memcpy(&p, &source[4 * x], 4);
                ASSERT_EQ(c->LineBuffer[x], p | fill) << x;
            }
        }
    }
    FetchRow24(c, source.data(), kCount);
    for (std::int32_t x = 0; x < kCount; ++x)
        ASSERT_EQ(c->LineBuffer[x],
                  0xFF000000u | source[3 * x] | source[3 * x + 1] << 8 | source[3 * x + 2] << 16);
    FetchRow16(c, source.data(), kCount);
    for (std::int32_t x = 0; x < kCount; ++x) {
        // Two bytes, low one first, with five bits each for blue, green and red from the bottom
        // up. The top bit is ignored; 0x7C00 comes out as pure red at 255.
        const std::uint32_t p = source[2 * x] | source[2 * x + 1] << 8;
        const auto expand = [](std::uint32_t five) { return five * 255 / 31; };
        ASSERT_EQ(c->LineBuffer[x], 0xFF000000u | expand(p & 31) | expand((p >> 5) & 31) << 8 |
                                        expand((p >> 10) & 31) << 16);
    }
    for (std::uint32_t i = 0; i < 256; ++i) {
        // Entries carry their own alpha, and entry 7 has alpha 0 with unequal bytes.
        // SourceAlphaFill still holds 0xFF000000 from the loop above, so the expected values also
        // show that this fetch does not apply it.
        const std::uint32_t entry = i == 7 ? 7 : i * 0x01010101u;
        std::memcpy(c->ColourTable[i], &entry, 4);
    }
    FetchRowIndexed(c, source.data(), kCount);
    for (std::int32_t x = 0; x < kCount; ++x)
        ASSERT_EQ(c->LineBuffer[x], source[x] == 7 ? 7u : source[x] * 0x01010101u);
}

// A 5 x 3 source read along a line that starts left of and above it, crossing it
// diagonally and leaving it: coordinates clamp to the edges, toward minus infinity for
// negative ones.
TEST_F(Spans, MappedFetchesClampToTheSource) {
    BufferPtr source = imagetest::Create(ImageKindRGB, 5, 3, 32);
    // Each pixel spells out its position, x in blue and y in red, so a wrong result shows which
    // pixel was read.
    for (std::int32_t y = 0; y < 3; ++y)
        for (std::int32_t x = 0; x < 5; ++x)
            SetImagePixel(source.get(), x, y, 0x10000u * static_cast<std::uint32_t>(y) + x);
    const ImageExtent all{0, 0, 5, 3};
    GetSubImageView(&c->SourceView, source.get(), &all);
    c->SourceRows = source->Rows;
    c->SourceAlphaFill = 0xFF000000;
    // In 16.16 the line starts at u = -1.5 and just below v = -0.5 and steps by about 0.35 and
    // 0.2. After 150 pixels it is near 51 and 29, far past the 5 x 3 source, so both ends of the
    // clamping are used.
    const std::int32_t startU = -0x18000, startV = -0x8001, du = 0x5A3C, dv = 0x3311;
    // A fetch moves U and V on, so the start has to be restored before each run.
    const auto start = [&] {
        c->U = startU;
        c->V = startV;
        c->DuDx = du;
        c->DvDx = dv;
    };
    const auto at = [](std::int64_t p, std::int32_t size) {
        // The shift rounds down, so -0x8001 becomes -1 and is then clamped to 0.
        return std::clamp<std::int64_t>(p >> 16, 0, size - 1);
    };
    for (PainterFetchRoutine fetch : {FetchNearest32Plain, FetchNearest32SSE}) {
        start();
        // The mapped fetches take their pixels through the source rows set above, so no row
        // pointer is passed.
        fetch(c, nullptr, kCount);
        for (std::int32_t x = 0; x < kCount; ++x) {
            const std::int64_t u = startU + std::int64_t{du} * x, v = startV + std::int64_t{dv} * x;
            ASSERT_EQ(c->LineBuffer[x], 0xFF000000u | static_cast<std::uint32_t>(at(u, 5)) |
                                            static_cast<std::uint32_t>(at(v, 3)) << 16)
                << x;
        }
        // U and V must end one step past the last pixel, where a following call would continue the
        // line.
        EXPECT_EQ(c->U, static_cast<std::int32_t>(startU + du * kCount));
        EXPECT_EQ(c->V, static_cast<std::int32_t>(startV + dv * kCount));
    }

    // Bilinear: horizontally, then vertically, each step a + ((b - a) 2f >> 16) with the
    // 15-bit fraction f, rounded toward minus infinity.
    std::vector<std::uint32_t> results[2];
    for (int form = 0; form < 2; ++form) {
        for (std::int32_t y = 0; y < 3; ++y)
            for (std::int32_t x = 0; x < 5; ++x)
                SetImagePixel(source.get(), x, y, static_cast<std::uint32_t>(random_()));
        start();
        (form ? FetchBilinearSSE : FetchBilinearPlain)(c, nullptr, kCount);
        for (std::int32_t x = 0; x < kCount; ++x) {
            const std::int64_t u = startU + std::int64_t{du} * x, v = startV + std::int64_t{dv} * x;
            // The low 16 bits also hold the right fraction for negative coordinates, measured from
            // the rounded-down column: -1.5 lies in column -2 with fraction 0x8000, halved to
            // 0x4000.
            const std::int32_t fx = static_cast<std::int32_t>((u & 0xFFFF) >> 1);
            const std::int32_t fy = static_cast<std::int32_t>((v & 0xFFFF) >> 1);
            // Each neighbour is clamped separately. At u = -1.5 columns -2 and -1 both become 0,
            // so blending them gives the plain edge colour.
            const auto pixel = [&](std::int64_t dx, std::int64_t dy) {
                return GetImagePixel(
                    source.get(),
                    static_cast<std::int32_t>(std::clamp<std::int64_t>((u >> 16) + dx, 0, 4)),
                    static_cast<std::int32_t>(std::clamp<std::int64_t>((v >> 16) + dy, 0, 2)));
            };
            const auto lerp = [](std::int32_t a, std::int32_t b, std::int32_t f) {
                // Rounding down matters when b is below a: from 10 to 5 with f = 0x4000 the change
                // is -2.5, which becomes -3 and gives 7; truncation would give 8.
                return a + static_cast<std::int32_t>(std::floor((b - a) * 2.0 * f / 65536.0));
            };
            const std::uint32_t expected =
                0xFF000000u | EachByte([&](int i) {
                    // The order is part of the result, since each of the three steps rounds: both
                    // rows along x first, then between them along y.
                    const std::int32_t top = lerp(Byte(pixel(0, 0), i), Byte(pixel(1, 0), i), fx);
                    const std::int32_t bottom =
                        lerp(Byte(pixel(0, 1), i), Byte(pixel(1, 1), i), fx);
                    return static_cast<std::uint32_t>(lerp(top, bottom, fy));
                });
            ASSERT_EQ(c->LineBuffer[x], expected) << (form ? "fast" : "plain") << " pixel " << x;
        }
    }
}

// A scale without turning: rows of a 40 x 3 source read left to right from inside past its
// right edge, and from left of it, give the plain form's pixels on the SSE form, whose run
// inside the row takes a road of its own.
TEST_F(Spans, ScaledBilinearRowsMatchThePlainForm) {
    BufferPtr source = imagetest::Create(ImageKindRGB, 40, 3, 32);
    for (std::int32_t y = 0; y < 3; ++y)
        for (std::int32_t x = 0; x < 40; ++x)
            SetImagePixel(source.get(), x, y, static_cast<std::uint32_t>(random_()));
    const ImageExtent all{0, 0, 40, 3};
    GetSubImageView(&c->SourceView, source.get(), &all);
    c->SourceRows = source->Rows;
    c->SourceAlphaFill = 0xFF000000;
    constexpr std::int32_t kPixels = 64;
    // In order: a run that stays inside the row; whole-pixel steps running past column 39, with
    // the largest fraction in v; a start 2.5 pixels left of the source; steps of under a fifth of
    // a pixel; and 64 steps of 1 / 256 that stay between the first two columns, on the last row,
    // where the row below is clamped.
    const struct {
        std::int32_t u, v, du;
    } cases[] = {{0x8000, 0x14000, 0x9A3C},
                 {0, 0x1FFFF, 0x10000},
                 {-0x28000, 0x4321, 0x7777},
                 {0x26000, 0x8000, 0x3000},
                 {0x10, 0x2C000, 0x100}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.u << " " << k.v << " " << k.du);
        std::vector<std::uint32_t> results[2];
        for (int form = 0; form < 2; ++form) {
            c->U = k.u;
            c->V = k.v;
            c->DuDx = k.du;
            // With no change in v along the span, every pixel blends the same two source rows,
            // which is what makes this a scale without turning.
            c->DvDx = 0;
            (form ? FetchBilinearSSE : FetchBilinearPlain)(c, nullptr, kPixels);
            results[form].assign(c->LineBuffer, c->LineBuffer + kPixels);
            EXPECT_EQ(c->U, static_cast<std::int64_t>(k.u) + std::int64_t{k.du} * kPixels);
        }
        // Guards the comparison after it: two rows of one repeated colour would agree without
        // showing that the sampling positions do.
        ASSERT_NE(results[0][0], results[0][kPixels / 2]);
        EXPECT_EQ(results[1], results[0]);
    }
}

} // namespace
