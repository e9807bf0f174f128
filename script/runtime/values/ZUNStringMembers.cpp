// The String's script member functions. Entry 0 of the argument list is the String,
// script arguments follow; each result is pushed onto the object stack. Lengths, indices
// and positions count UTF-16 code units, and case folding is ASCII only.
#include "runtime/EUsagePattern.h"
#include "runtime/TextEncoding.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNMemberDispatch.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/object/ZUNConstantEvaluation.h"
#include "script/runtime/values/ZUNString.h"
#include "script/runtime/values/ZUNStringsInOneBlock.h"

#include <immintrin.h>

#include <climits>
#include <cstring>
#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

// Gives scripts their operations on a String: each one is a handler function that checks its
// argument count or name, converts its arguments, works on the text and pushes a result, or
// returns an error text in place of one. The names here and the functions in kHandlers are paired
// by order, and QueryMemberFunction and CallMemberFunction at the end lead from a name to a number
// and from a number to its handler. The reading members share the text's read position, so each
// goes on where the one before stopped, while searching, replacing and splitting rest on FindUnits
// and the vector scans below it.
const char16_t* const g_StringMemberNames[] = {
    u"GetLength",
    u"Char",
    u"SetChar",
    u"Left",
    u"Right",
    u"Middle",
    u"MakeUpper",
    u"MakeLower",
    u"TrimLeft",
    u"TrimRight",
    u"Compare",
    u"CompareNoCase",
    u"CompareLeft",
    u"CompareLeftNoCase",
    u"OffsetFilePath",
    u"ParseFileDrive",
    u"ParseFileDirectory",
    u"ParseFileName",
    u"ParseFileTitle",
    u"ParseFileExtension",
    u"GetCEncoded",
    u"GetCDecoded",
    u"GetXMLEncoded",
    u"GetXMLDecoded",
    u"Find",
    u"Replace",
    u"Separate",
    u"Calculate",
    u"IsMatchUsage",
    u"GetIndex",
    u"SeekIndex",
    u"SeekNext",
    u"NextChar",
    u"NextInteger",
    u"NextRealNumber",
    u"NextNeedChar",
    u"NextString",
    u"NextToken",
    u"NextEnclosedString",
    u"NextMatchUsage",
    u"Call",
    nullptr,
};
ZUNStrTagArray* g_StringMemberTable = nullptr;

namespace {

using Handler = const char* (*)(ZUNString&, ZUNContextCore*, EPtrArray*);

// Blanks are the units up to the space.
constexpr char16_t kLastBlank = 32;
// What SeekNext answers at the end of the text.
constexpr std::int64_t kSeekAtEnd = -1;
// A failure flag of a signed Integer type.
constexpr std::int64_t kSignedFailure = -1;
// SetFailureFlag takes an Integer whose mask has this top bit for a signed one.
constexpr std::uint64_t kSignedMaskBit = 0x8000000000000000ull;
// Positions are unsigned ints, so IsMatchUsage needs just the low 32 bits of an Integer's mask.
constexpr std::uint64_t kLowWord = 0xFFFFFFFFull;

// The bounds count script arguments, without the String in entry 0. Handlers return a non-null
// answer as their own error before they read an argument.
const char* Arguments(EPtrArray* arguments, unsigned min, unsigned max) {
    return ZUNContextCore::VerifyArgumentCount(arguments, min, max);
}

// A text without a buffer has a null pointer, which becomes the empty view here; its data() is
// null too. The view borrows the text's buffer, so it must not be used after the text has changed.
std::u16string_view View(const EWideString& text) {
    return text.GetText() ? std::u16string_view(text.GetText(), text.GetLength())
                          : std::u16string_view();
}

// For callees that take a bare pointer and want a terminated text, not null. The length is not
// passed along, so such a callee sees the text end at its first 0 unit.
const char16_t* Units(const EWideString& text) {
    return text.GetText() ? text.GetText() : u"";
}

// Maps to upper case: 'q' (113) becomes 113 - 97 + 65 = 81, 'Q'. Units outside a to z, accented
// letters among them, come back unchanged.
char16_t FoldCase(char16_t c) {
    return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c;
}

// One compare covers the space, tabs, line breaks and also a 0 unit; a no-break space (160) is not
// blank.
bool IsBlank(char16_t c) {
    return c <= kLastBlank;
}

// The text replaced by the units, in the buffer it has when they fit; false when memory
// runs out.
bool Fill(ZUNString& string, std::u16string_view units) {
    // The empty text is set without AssignUnits, so a String that has no buffer is not made to get
    // one.
    if (units.empty()) {
        if (string.text.GetLength())
            string.text.SetLength(0);
        // The old position could lie past the end of a text that is now empty.
        string.text.SetPosition(0);
        return true;
    }
    // The size is checked before it is narrowed to unsigned: 2^32 + 1 units would otherwise be
    // taken for 1.
    return units.size() <= EWideString::kMaxCapacity &&
           string.text.AssignUnits(units.data(), unsigned(units.size()));
}

// The index of the first c at or after from, else npos: 16-byte vectors, the hit's place
// taken from the compare mask.
std::size_t FindUnitSSE2(std::u16string_view text, char16_t c, std::size_t from) {
    // Eight units a vector, so the loop below moves on by sixteen.
    constexpr std::size_t kUnits = sizeof(__m128i) / sizeof(char16_t);
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(c));
    std::size_t i = from;
    // The bound keeps both loads inside the text. When from lies at or past the end, neither loop
    // runs and the answer is npos.
    for (; i + 2 * kUnits <= text.size(); i += 2 * kUnits) {
        const auto* vectors = reinterpret_cast<const __m128i*>(text.data() + i);
        // The byte mask has one bit a byte, so a matching unit sets two neighbouring bits: unit 3
        // sets bits 6 and 7.
        const unsigned low =
            unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(vectors), wanted)));
        const unsigned high =
            unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(vectors + 1), wanted)));
        // The shift binds before the or, so high fills bits 16 to 31. A first hit at unit 11 is
        // unit 3 of the second vector: its bits 6 and 7 move to 22 and 23, and 22 / 2 = 11.
        if (low | high)
            return i + std::size_t(__builtin_ctz(low | high << 16)) / 2;
    }
    // The last units, too few for two vectors, are compared singly, since a load there would read
    // past the text.
    for (; i < text.size(); ++i)
        if (text[i] == c)
            return i;
    return std::u16string_view::npos;
}

// The same in 32-byte vectors, four to a step: a long text passes through at half the steps.
__attribute__((target("avx2"))) std::size_t FindUnitAVX2(std::u16string_view text, char16_t c,
                                                         std::size_t from) {
    constexpr std::size_t kUnits = sizeof(__m256i) / sizeof(char16_t);
    const __m256i wanted = _mm256_set1_epi16(static_cast<short>(c));
    std::size_t i = from;
    // Sixteen units a vector and four vectors a step, so 64 units have to remain.
    for (; i + 4 * kUnits <= text.size(); i += 4 * kUnits) {
        const auto* vectors = reinterpret_cast<const __m256i*>(text.data() + i);
        const __m256i a = _mm256_cmpeq_epi16(_mm256_loadu_si256(vectors), wanted);
        const __m256i b = _mm256_cmpeq_epi16(_mm256_loadu_si256(vectors + 1), wanted);
        const __m256i x = _mm256_cmpeq_epi16(_mm256_loadu_si256(vectors + 2), wanted);
        const __m256i d = _mm256_cmpeq_epi16(_mm256_loadu_si256(vectors + 3), wanted);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(x, d));
        // testz answers 1 when no bit is set, so a step without a match costs one branch.
        if (_mm256_testz_si256(any, any))
            continue;
        // movemask answers an int. Without the cast to 32 bits unsigned, a match in the last unit
        // would set the sign bit, and widening would fill the upper half with ones that stand for
        // no match.
        const std::uint64_t front = std::uint32_t(_mm256_movemask_epi8(a)) |
                                    std::uint64_t(std::uint32_t(_mm256_movemask_epi8(b))) << 32;
        // The lower 32 units are looked at first, since the lowest index is wanted.
        if (front)
            return i + std::size_t(__builtin_ctzll(front)) / 2;
        // With front empty the match must be in x or d, so back is not 0, for which
        // __builtin_ctzll would be undefined.
        const std::uint64_t back = std::uint32_t(_mm256_movemask_epi8(x)) |
                                   std::uint64_t(std::uint32_t(_mm256_movemask_epi8(d))) << 32;
        return i + 2 * kUnits + std::size_t(__builtin_ctzll(back)) / 2;
    }
    // Fewer than 64 units are left. The whole text is passed along with i, so the index that comes
    // back needs no correction.
    return FindUnitSSE2(text, c, i);
}

// Asked once at start-up, before which the processor's features need reading.
const bool g_hasAVX2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// The AVX2 version must be reached through this test, because a processor without those
// instructions cannot run it. This overload serves UTF-16 text; FindUnits picks the one further
// down for bytes.
std::size_t FindUnit(std::u16string_view text, char16_t c, std::size_t from) {
    return g_hasAVX2 ? FindUnitAVX2(text, c, from) : FindUnitSSE2(text, c, from);
}

// How many units of the text are c: one pass in vectors, the matches counted from the masks.
std::uint64_t CountUnitSSE2(std::u16string_view text, char16_t c) {
    constexpr std::size_t kUnits = sizeof(__m128i) / sizeof(char16_t);
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(c));
    std::uint64_t count = 0;
    std::size_t i = 0;
    for (; i + kUnits <= text.size(); i += kUnits) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        // Each match sets two bits of the mask, hence the halving: three matches give six bits and
        // add 3.
        count += unsigned(__builtin_popcount(
                     unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(units, wanted))))) / 2;
    }
    // Each comparison adds 0 or 1 for the units that fill no whole vector.
    for (; i < text.size(); ++i)
        count += text[i] == c;
    return count;
}

// Takes 32 units a step and joins both masks in 64 bits for a single bit count. The rest, under 32
// units, goes to the SSE2 version, whose count is added.
__attribute__((target("avx2,popcnt"))) std::uint64_t CountUnitAVX2(std::u16string_view text,
                                                                   char16_t c) {
    constexpr std::size_t kUnits = sizeof(__m256i) / sizeof(char16_t);
    const __m256i wanted = _mm256_set1_epi16(static_cast<short>(c));
    std::uint64_t count = 0;
    std::size_t i = 0;
    for (; i + 2 * kUnits <= text.size(); i += 2 * kUnits) {
        const auto* vectors = reinterpret_cast<const __m256i*>(text.data() + i);
        // The inner casts to 32 bits keep a match in a vector's last unit from being spread over
        // the upper half as a sign.
        const std::uint64_t mask =
            std::uint32_t(_mm256_movemask_epi8(
                _mm256_cmpeq_epi16(_mm256_loadu_si256(vectors), wanted))) |
            std::uint64_t(std::uint32_t(_mm256_movemask_epi8(
                _mm256_cmpeq_epi16(_mm256_loadu_si256(vectors + 1), wanted))))
                << 32;
        count += std::uint64_t(__builtin_popcountll(mask)) / 2;
    }
    return count + CountUnitSSE2(text.substr(i), c);
}

// SeparateAt uses this to learn the number of pieces before it makes any; ForEachUnit then has to
// visit as many places.
std::uint64_t CountUnit(std::u16string_view text, char16_t c) {
    return g_hasAVX2 ? CountUnitAVX2(text, c) : CountUnitSSE2(text, c);
}

// Calls visit(at) for every place of c in the text, left to right, while it answers true:
// one pass in vectors, each match taken from the compare mask. False when visit stopped it.
template <class Visit> bool ForEachUnit(std::u16string_view text, char16_t c, Visit&& visit) {
    constexpr std::size_t kUnits = sizeof(__m128i) / sizeof(char16_t);
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(c));
    std::size_t i = 0;
    for (; i + kUnits <= text.size(); i += kUnits) {
        // The mask is taken before the visits, so visit must leave the text as it is. Matches at
        // units 1 and 4 set bits 2, 3, 8 and 9: the first visit gets i + 1, two clearings remove
        // bits 2 and 3, and the next visit gets i + 4.
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        // Two bits a matching unit.
        for (auto mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(units, wanted))); mask;
             mask &= mask - 1, mask &= mask - 1)
            if (!visit(i + unsigned(__builtin_ctz(mask)) / 2))
                return false;
    }
    // The units after the last whole vector follow in the same order and can be stopped in the
    // same way.
    for (; i < text.size(); ++i)
        if (text[i] == c && !visit(i))
            return false;
    return true;
}

// One compare of vector units by the text's unit size, and a unit in every place.
template <class T> __m128i SameUnits(__m128i a, __m128i b) {
    if constexpr (sizeof(T) == 1)
        return _mm_cmpeq_epi8(a, b);
    else
        return _mm_cmpeq_epi16(a, b);
}

// The casts change the type to what the intrinsic takes and keep the bits, which is all an
// equality compare looks at.
template <class T> __m128i EveryPlace(T c) {
    if constexpr (sizeof(T) == 1)
        return _mm_set1_epi8(static_cast<char>(c));
    else
        return _mm_set1_epi16(static_cast<short>(c));
}

// The overload for 32-byte vectors. It carries the avx2 target itself, since such intrinsics can
// be inlined only into functions built for them.
template <class T> __attribute__((target("avx2"))) __m256i SameUnits(__m256i a, __m256i b) {
    if constexpr (sizeof(T) == 1)
        return _mm256_cmpeq_epi8(a, b);
    else
        return _mm256_cmpeq_epi16(a, b);
}

// It has a name of its own because its argument is the same plain unit as EveryPlace's, so a call
// could not choose between the two by argument type.
template <class T> __attribute__((target("avx2"))) __m256i EveryPlace256(T c) {
    if constexpr (sizeof(T) == 1)
        return _mm256_set1_epi8(static_cast<char>(c));
    else
        return _mm256_set1_epi16(static_cast<short>(c));
}

// Whether sought (two units or more), whose first unit stands at `at`, stands there whole:
// its last unit first, then the units between.
template <class T> bool HoldsAt(const T* at, std::basic_string_view<T> sought) {
    // The first unit is not compared again, so the caller must have matched it. For "abcd" at[3]
    // is compared with 'd', then the two units "bc" in one memcmp. With two units the memcmp has
    // length 0; with one, size() - 2 would wrap round.
    return at[sought.size() - 1] == sought.back() &&
           std::memcmp(at + 1, sought.data() + 1, (sought.size() - 2) * sizeof(T)) == 0;
}

// The offset of the first candidate in a compare mask (sizeof(T) bits a unit, from base on)
// where sought holds, else npos.
template <class T>
std::size_t FirstHolding(std::uint64_t mask, const T* base, std::basic_string_view<T> sought) {
    // The lowest bit is the leftmost place, so candidates are tried from left to right. Clearing
    // it moves on to the next.
    for (; mask; mask &= mask - 1) {
        // Bits become units: bit 10 is place 5 in UTF-16 text and place 10 in bytes.
        const std::size_t offset = std::size_t(__builtin_ctzll(mask)) / sizeof(T);
        if (HoldsAt(base + offset, sought))
            return offset;
        // A UTF-16 candidate owns two bits, and the loop header clears one of them. Without this
        // the same place would be tried twice.
        if constexpr (sizeof(T) == 2)
            mask &= mask - 1;
    }
    return std::u16string_view::npos;
}

// The first place at or after from where sought (two units or more) holds, else npos: a
// place is a candidate when its first unit and the unit sought.size() - 1 on match the
// first and last of sought, many places at once; candidates are confirmed by HoldsAt.
template <class T>
std::size_t FindPairSSE2(std::basic_string_view<T> text, std::basic_string_view<T> sought,
                         std::size_t from) {
    constexpr std::size_t kUnits = sizeof(__m128i) / sizeof(T);
    // At least 1, as sought has two units or more; it is the distance from a place's first unit to
    // its last.
    const std::size_t last = sought.size() - 1;
    const __m128i first = EveryPlace(sought[0]);
    const __m128i final = EveryPlace(sought[last]);
    std::size_t i = from;
    // The load at back reaches furthest, to unit i + last + 2 * kUnits - 1. For five UTF-16 units
    // last is 4, so at least 20 units must remain from i on.
    for (; i + last + 2 * kUnits <= text.size(); i += 2 * kUnits) {
        const T* place = text.data() + i;
        const auto* front = reinterpret_cast<const __m128i*>(place);
        const auto* back = reinterpret_cast<const __m128i*>(place + last);
        // A bit survives the and when both ends fit. For "cat" in "a cat" place 2 stays, having
        // 'c' at 2 and 't' at 4.
        const __m128i a = _mm_and_si128(SameUnits<T>(_mm_loadu_si128(front), first),
                                        SameUnits<T>(_mm_loadu_si128(back), final));
        const __m128i b = _mm_and_si128(SameUnits<T>(_mm_loadu_si128(front + 1), first),
                                        SameUnits<T>(_mm_loadu_si128(back + 1), final));
        // The two 16-bit masks fill one 32-bit word, the second vector's places above the first's.
        const unsigned mask =
            unsigned(_mm_movemask_epi8(a)) | unsigned(_mm_movemask_epi8(b)) << 16;
        if (!mask)
            continue;
        // Both ends can fit while the middle differs, as "cut" does for "cat"; if no candidate
        // holds, the scan goes on with the next step.
        const std::size_t at = FirstHolding(mask, place, sought);
        if (at != std::u16string_view::npos)
            return i + at;
    }
    // The places too near the end for two vectors. The condition keeps at[last], which HoldsAt
    // reads first, inside the text.
    for (; i + last < text.size(); ++i)
        if (text[i] == sought[0] && HoldsAt(text.data() + i, sought))
            return i;
    return std::u16string_view::npos;
}

// The same test as in FindPairSSE2 with vectors twice as wide: 32 UTF-16 units or 64 bytes a step.
template <class T>
__attribute__((target("avx2"))) std::size_t FindPairAVX2(std::basic_string_view<T> text,
                                                         std::basic_string_view<T> sought,
                                                         std::size_t from) {
    constexpr std::size_t kUnits = sizeof(__m256i) / sizeof(T);
    const std::size_t last = sought.size() - 1;
    const __m256i first = EveryPlace256(sought[0]);
    const __m256i final = EveryPlace256(sought[last]);
    std::size_t i = from;
    // The bound again follows from the load at back, which starts last units after the place.
    for (; i + last + 2 * kUnits <= text.size(); i += 2 * kUnits) {
        const T* place = text.data() + i;
        const auto* front = reinterpret_cast<const __m256i*>(place);
        const auto* back = reinterpret_cast<const __m256i*>(place + last);
        const __m256i a =
            _mm256_and_si256(SameUnits<T>(_mm256_loadu_si256(front), first),
                             SameUnits<T>(_mm256_loadu_si256(back), final));
        const __m256i b =
            _mm256_and_si256(SameUnits<T>(_mm256_loadu_si256(front + 1), first),
                             SameUnits<T>(_mm256_loadu_si256(back + 1), final));
        const __m256i any = _mm256_or_si256(a, b);
        if (_mm256_testz_si256(any, any))
            continue;
        // One 64-bit mask for both vectors; the casts to 32 bits stop the sign from running into
        // the second vector's half.
        const std::uint64_t mask = std::uint32_t(_mm256_movemask_epi8(a)) |
                                   std::uint64_t(std::uint32_t(_mm256_movemask_epi8(b))) << 32;
        const std::size_t at = FirstHolding(mask, place, sought);
        if (at != std::u16string_view::npos)
            return i + at;
    }
    // The places before i are ruled out, so the narrower version takes over at i. It can still do
    // whole vector steps before it compares single places.
    return FindPairSSE2(text, sought, i);
}

// The first c at or after from, else npos: the library's byte scan for bytes.
std::size_t FindUnit(std::string_view text, char c, std::size_t from) {
    // Without this test text.size() - from could wrap and send memchr far past the text.
    if (from >= text.size())
        return std::string_view::npos;
    const void* at = std::memchr(text.data() + from, c, text.size() - from);
    return at ? std::size_t(static_cast<const char*>(at) - text.data()) : std::string_view::npos;
}

// The first occurrence of sought at or after from (from itself for the empty text), else
// npos. Candidates come from a scan for the first unit alone, which keeps to the memory's
// pace while that unit is rare; once false starts come oftener than one in kSparseUnits
// units, the rest is scanned for the first and last units together.
template <class T>
std::size_t FindUnits(std::basic_string_view<T> text, std::basic_string_view<T> sought,
                      std::size_t from) {
    // Both numbers steer speed alone: whichever scan is used, the place found is the same.
    constexpr std::size_t kFalseStartsToJudge = 8;
    constexpr std::size_t kSparseUnits = 128;
    if (sought.empty())
        return from <= text.size() ? from : std::u16string_view::npos;
    // The sizes are compared first, so that the subtraction after them cannot wrap.
    if (sought.size() > text.size() || from > text.size() - sought.size())
        return std::u16string_view::npos;
    // Holds just the places where sought still fits: 10 units and a sought text of 3 leave starts
    // 0 to 7. Hits of the scan can therefore be given to HoldsAt, which reads sought.size() units
    // from there.
    const std::basic_string_view<T> starts = text.substr(0, text.size() - sought.size() + 1);
    // One matching unit is the whole match here, and HoldsAt needs at least two.
    if (sought.size() == 1)
        return FindUnit(starts, sought[0], from);
    std::size_t falseStarts = 0;
    // After a false start the scan moves on by one unit, not by sought's length, as a match may
    // begin inside the stretch just refused.
    for (std::size_t at = FindUnit(starts, sought[0], from); at != std::u16string_view::npos;
         at = FindUnit(starts, sought[0], at + 1)) {
        if (HoldsAt(text.data() + at, sought))
            return at;
        // The eighth false start changes the method if it lies less than 8 * 128 = 1024 units
        // after from; otherwise the ninth is measured against 1152, and so on. The rest is
        // searched from at + 1, with the full text, because the pair scans keep their own distance
        // from the end.
        if (++falseStarts >= kFalseStartsToJudge && at - from < falseStarts * kSparseUnits)
            return g_hasAVX2 ? FindPairAVX2(text, sought, at + 1)
                             : FindPairSSE2(text, sought, at + 1);
    }
    return std::u16string_view::npos;
}

// Takes over the String. A null one, from a failed allocation, skips the fill and goes to
// PushResult as it is; when the fill fails, nothing is pushed.
const char* PushFilled(ZUNContextCore* context, ZUNHeld<ZUNString> held,
                       std::u16string_view units) {
    if (held && !Fill(*held, units))
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    return context->PushResult(std::move(held));
}

// The units are often a view of a temporary, as in View(Cut(self.text, n)). That is sound because
// the temporary lives to the end of the caller's full expression, and Fill has copied the units by
// then. Keeping such a view in a variable first would leave it dangling.
const char* PushNewText(ZUNContextCore* context, std::u16string_view units) {
    return PushFilled(context, context->Hold(new ZUNString), units);
}

// Differs from PushNewText in where the String comes from: the context's pool and not a separate
// new.
const char* PushPooledText(ZUNContextCore* context, std::u16string_view units) {
    return PushFilled(context, ZUNStringPool::Allocate(context), units);
}

// A single unit, or the empty text for 0.
const char* PushPooledUnit(ZUNContextCore* context, char16_t unit) {
    // The view points at the parameter itself, which lives until the push has copied it.
    return PushPooledText(context, unit ? std::u16string_view(&unit, 1) : std::u16string_view());
}

// A runtime message (UTF-8) as a fresh String; empty for none.
const char* PushMessageText(ZUNContextCore* context, const char* message) {
    // The conversion to UTF-16 needs a text of its own, which must stay alive while its view is
    // pushed.
    const EWideString text(message ? message : "");
    return PushNewText(context, View(text));
}

// The optional argument at index seen as the class, else null.
ZUNInteger* OptionalInteger(EPtrArray* arguments, unsigned index) {
    // These three helpers serve arguments that handlers write to. A null answer means there is
    // nowhere to store that part, and the handler goes on without it.
    return DynamicCastToInteger(ZUNContextCore::GetObjectArgument(arguments, index, u"Integer"));
}

// Calculate gets the String for its error text this way.
ZUNString* OptionalString(EPtrArray* arguments, unsigned index) {
    return DynamicCastToString(ZUNContextCore::GetObjectArgument(arguments, index, u"String"));
}

// The usage matchers get the Array for their captures this way.
ZUNArray* OptionalArray(EPtrArray* arguments, unsigned index) {
    return DynamicCastToArray(ZUNContextCore::GetObjectArgument(arguments, index, u"Array"));
}

// --- Length, characters and pieces.

const char* GetLength(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Arguments(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushNewInteger(context, self.text.GetLength());
}

// The one optional script argument, an index (default 0), taken unsigned.
const char* OptionalIndex(EPtrArray* arguments, unsigned* at) {
    // A negative index becomes a very large one, -1 turning into 4294967295, so callers cover both
    // ends with a single test against the length.
    std::int32_t index = 0;
    if (const char* error = Arguments(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&index, arguments, 1, 0))
        return error;
    *at = static_cast<unsigned>(index);
    return nullptr;
}

const char* Char(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    unsigned at = 0;
    if (const char* error = OptionalIndex(arguments, &at))
        return error;
    // An index outside the text gives 0 and no error, which looks the same as a 0 unit inside it.
    return PushNewInteger(context, at < self.text.GetLength() ? self.text.GetText()[at] : 0);
}

// The low 16 bits of an Integer or the first unit of a String.
const char* CharacterArgument(EPtrArray* arguments, unsigned index, char16_t* out) {
    // References are followed first, so a variable that holds an Integer or String works like the
    // object itself.
    ZUNObject* reached = ZUNReference::Follow(RawArgument(arguments, index));
    if (!reached)
        return ZUNMessage(ZUNMessageId::ArgumentMissing);
    // The cast drops the higher bits: 65601 (0x10041) gives 0x41, 'A'.
    if (ZUNInteger* integer = DynamicCastToInteger(reached)) {
        *out = static_cast<char16_t>(integer->value);
        return nullptr;
    }
    // An empty String stands for the unit 0.
    if (ZUNString* string = DynamicCastToString(reached)) {
        *out = string->text.GetLength() ? string->text.GetBuffer()[0] : 0;
        return nullptr;
    }
    return ZUNMessage(ZUNMessageId::SecondNotIntegerOrString);
}

const char* SetChar(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t index = 0;
    char16_t unit = 0;
    // The count and both arguments are checked before the text is touched, so a call that fails on
    // them changes nothing.
    if (const char* error = Arguments(arguments, ZUN_TWO_ARGUMENTS, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&index, arguments, 1, 0))
        return error;
    if (const char* error = CharacterArgument(arguments, 2, &unit))
        return error;
    const auto at = static_cast<unsigned>(index);
    // An index outside the text, negative ones included, is passed over in silence: the call still
    // pushes 0.
    if (at < self.text.GetLength()) {
        // Asked for after the range test, so that an index outside the text cannot end in an
        // out-of-memory error.
        char16_t* units = self.text.WritableUnits();
        if (!units)
            return ZUNMessage(ZUNMessageId::OutOfMemory);
        units[at] = unit;
    }
    return PushNewInteger(context, 0);
}

// CutEnd takes a plain function as its template argument, and a member function of EWideString
// does not fit that type; hence these two wrappers.
EWideString LeftOf(const EWideString& text, int n) {
    return text.Left(n);
}
EWideString RightOf(const EWideString& text, int n) {
    return text.Right(n);
}

// One body for Left and Right, told apart by Cut. The count goes to Cut as the script gave it, so
// Cut decides what a negative or too large one means.
template <EWideString (*Cut)(const EWideString&, int)>
const char* CutEnd(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t n = 0;
    if (const char* error = Arguments(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&n, arguments, 1, 0))
        return error;
    return PushNewText(context, View(Cut(self.text, n)));
}

const char* Middle(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    // An omitted count reaches the text's Middle as -1, exactly as if the script had passed -1.
    std::int32_t index = 0, count = -1;
    if (const char* error = Arguments(arguments, ZUN_ONE_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&index, arguments, 1, 0))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&count, arguments, 2, -1))
        return error;
    return PushNewText(context, View(self.text.Middle(index, count)));
}

// --- Changes in place.

template <char16_t First, char16_t Last, int Shift>
const char* ChangeCase(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Arguments(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // Shift is -32 for MakeUpper and 32 for MakeLower: 'b' (98) becomes 66, 'B', and back again.
    // The sum is formed as an int, so the negative step works before the result is cut to 16 bits.
    const unsigned length = self.text.GetLength();
    // Writable units are requested only when there is something to change, so an empty text
    // without a buffer is not mistaken for a lack of memory.
    char16_t* units = length ? self.text.WritableUnits() : nullptr;
    if (length && !units)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    for (unsigned i = 0; i < length; ++i)
        if (units[i] >= First && units[i] <= Last)
            units[i] = static_cast<char16_t>(units[i] + Shift);
    return PushNewInteger(context, 0);
}

// Keeps units [start, end) of the text; the position stays within it.
const char* KeepRange(ZUNString& self, unsigned start, unsigned end) {
    // The whole text was blank: for three spaces TrimLeft comes with 3 and 3, TrimRight with 0 and
    // 0.
    if (start == end) {
        self.text = u"";
        return nullptr;
    }
    char16_t* units = self.text.WritableUnits();
    if (!units)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    // The units move toward the front, so copying forward reads each one before it is overwritten.
    // With start 2 and end 7, units 2 to 6 land in 0 to 4. This has to come before SetLength, as
    // units near the old end would otherwise lie past the new length.
    std::copy(units + start, units + end, units);
    self.text.SetLength(static_cast<int>(end - start));
    // The position is limited to the new length but does not move along with the units: after two
    // leading blanks are cut, a position of 4 within the new length is still 4.
    if (self.text.GetPosition() > end - start)
        self.text.SetPosition(end - start);
    return nullptr;
}

// Leading picks the end to trim, and one of start and end keeps its initial value.
template <bool Leading>
const char* Trim(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Arguments(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // The view is used just to find the range; KeepRange changes the buffer it points into, so it
    // must not be read afterwards.
    const std::u16string_view text = View(self.text);
    unsigned start = 0, end = static_cast<unsigned>(text.size());
    if (Leading)
        while (start < end && IsBlank(text[start]))
            ++start;
    else
        while (end > start && IsBlank(text[end - 1]))
            --end;
    // A text with nothing to trim is left alone, so it needs no writable buffer and keeps its
    // position.
    if (start != 0 || end != text.size())
        if (const char* error = KeepRange(self, start, end))
            return error;
    return PushNewInteger(context, 0);
}

// --- Comparisons.

// The argument's String, which must be one.
const char* StringArgument(EPtrArray* arguments, ZUNString** out) {
    // The argument count is checked here too, which is why CompareWith has no check of its own.
    if (const char* error = Arguments(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    *out = DynamicCastToString(ZUNReference::Follow(RawArgument(arguments, 1)));
    return *out ? nullptr : ZUNMessage(ZUNMessageId::NoStringObjectArgument);
}

// Compares just the part both texts have, a being the String and b the argument: "abc" and "ab"
// give 0, "abc" and "abd" give 99 - 100 = -1. The empty texts are dealt with first and not alike
// for both sides.
template <bool Fold> std::int64_t CompareLeftOf(std::u16string_view a, std::u16string_view b) {
    // An empty String lies before an argument with text: against "A" the answer is -65.
    if (a.empty())
        return b.empty() ? 0 : -std::int64_t(b[0]);
    // An empty argument is the left part of every text, so it compares equal.
    if (b.empty())
        return 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // A 0 unit ends the argument just as its length does.
        if (i >= b.size() || b[i] == 0)
            return 0;
        const char16_t x = Fold ? FoldCase(a[i]) : a[i], y = Fold ? FoldCase(b[i]) : b[i];
        if (x != y)
            return std::int64_t(x) - std::int64_t(y);
    }
    return 0;
}

// WideStringCompare gets pointers without lengths, so both views must run to a terminated end, as
// View's do; a piece cut from the middle would be compared beyond its end. A view without a buffer
// has null data, replaced by the empty text.
std::int64_t CompareWhole(std::u16string_view a, std::u16string_view b) {
    return WideStringCompare(a.data() ? a.data() : u"", b.data() ? b.data() : u"");
}

// The same conditions as for CompareWhole hold for the views given here.
std::int64_t CompareWholeNoCase(std::u16string_view a, std::u16string_view b) {
    return WideStringCompareNoCase(a.data() ? a.data() : u"", b.data() ? b.data() : u"");
}

// Difference gets the String first and the argument second. The order matters in the CompareLeft
// forms: an empty String against "A" gives -65, while "A" against an empty argument gives 0.
template <std::int64_t (*Difference)(std::u16string_view, std::u16string_view)>
const char* CompareWith(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    ZUNString* other = nullptr;
    if (const char* error = StringArgument(arguments, &other))
        return error;
    return PushPooledInteger(context, Difference(View(self.text), View(other->text)));
}

// --- Paths.

const char* OffsetFilePath(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    EWideString relative;
    if (const char* error = Arguments(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&relative, arguments, 1, nullptr))
        return error;
    return PushNewText(context, View(self.text.OffsetFilePath(Units(relative))));
}

// Either slash separates, and the last one counts: "a/b\c.txt" gives "c.txt". A path that ends in
// a separator gives the empty name. The result is a view into path, not a copy.
std::u16string_view FileNameOf(std::u16string_view path) {
    const std::size_t separator = path.find_last_of(u"\\/");
    return separator == std::u16string_view::npos ? path : path.substr(separator + 1);
}

// The dot is looked for in the name alone, so a dot in a directory, as in "a.b/readme", gives no
// extension. The last dot counts and is left out: "x.tar.gz" gives "gz", and "name." the empty
// text.
std::u16string_view ExtensionOf(std::u16string_view path) {
    const std::u16string_view name = FileNameOf(path);
    const std::size_t dot = name.rfind(u'.');
    return dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot + 1);
}

// These three turn member functions of EWideString into the plain function type that PathPart
// takes.
EWideString ParseFileDrive(const EWideString& text) {
    return text.ParseFileDrive();
}
EWideString ParseFileDirectory(const EWideString& text) {
    return text.ParseFileDirectory();
}
EWideString ParseFileTitle(const EWideString& text) {
    return text.ParseFileTitle();
}

// For parts that come back as texts of their own, in contrast to PathView.
template <EWideString (*Part)(const EWideString&)>
const char* PathPart(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Arguments(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushNewText(context, View(Part(self.text)));
}

// For parts that are a stretch of the String's own buffer: the first copy of the units is the one
// made for the result.
template <std::u16string_view (*Part)(std::u16string_view)>
const char* PathView(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Arguments(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushNewText(context, Part(View(self.text)));
}

// --- Escapes.

int EncodeXML(EWideString& text) {
    // EncodeXMLString reads one text and writes another, while Escaped hands over a single one, so
    // the input is set aside first.
    const EWideString input(text);
    return EncodeXMLString(text, input, 0);
}

// Convert rewrites its text in place and answers 0 on success, which makes one handler do for
// encoding and decoding alike.
template <int (*Convert)(EWideString&)>
const char* Escaped(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Arguments(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // The conversion runs on a copy, so the String the script called stays as it was.
    EWideString copy(self.text.GetText() ? self.text.GetText() : u"",
                     static_cast<int>(self.text.GetLength()));
    // The second test catches a String with units whose copy has no buffer; an empty String may
    // pass without one.
    if (Convert(copy) != 0 || (self.text.GetLength() && !copy.GetBuffer()))
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    return PushPooledText(context, View(copy));
}

// --- Search, replacement and splitting.

// FindUnits over the String's one-byte copy when it has one and the sought units fit bytes
// (a longer sought text is looked for in the units).
std::size_t FindInText(ZUNString& self, std::u16string_view text, std::u16string_view sought,
                       std::size_t from) {
    // The narrowed sought text lives in this small buffer on the stack, so no memory is allocated
    // for it.
    constexpr std::size_t kNarrowSought = 256;
    char bytes[kNarrowSought];
    if (sought.size() > kNarrowSought)
        return FindUnits(text, sought, from);
    // When the one-byte copy cannot be entered, the search goes through the units and gives the
    // same place. Once entered, Leave must be reached, so there is no return between the two.
    if (!self.narrowCopy.TryEnter())
        return FindUnits(text, sought, from);
    const char* narrow = self.narrowCopy.For(self.text);
    // The copy has one byte for each unit, so an offset in it is the index in the text. If there
    // is no copy or sought does not fit bytes, the units are searched.
    const std::size_t at =
        narrow && NarrowUnits(sought.data(), std::uint32_t(sought.size()), bytes)
            ? FindUnits(std::string_view(narrow, text.size()),
                        std::string_view(bytes, sought.size()), from)
            : FindUnits(text, sought, from);
    self.narrowCopy.Leave();
    return at;
}

const char* Find(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    EWideString sought;
    std::int32_t start = 0;
    if (const char* error = Arguments(arguments, ZUN_ONE_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&sought, arguments, 1, nullptr))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&start, arguments, 2, 0))
        return error;
    const std::u16string_view text = View(self.text);
    // A negative start turns into a large unsigned one, fails the test below and gives -1, as a
    // start past the end does.
    const auto from = static_cast<unsigned>(start);
    std::int64_t found = -1;
    // An empty sought text is found at the start itself, though in an empty String the answer is
    // -1 even for that, since no start lies inside.
    if (from < text.size()) {
        const std::size_t at = FindInText(self, text, View(sought), from);
        found = at == std::u16string_view::npos ? -1 : std::int64_t(at);
    }
    return PushPooledInteger(context, found);
}

// Every occurrence of `sought`, left to right and not overlapping, replaced in `out`; an
// empty `sought` has none. False when the result would not fit or memory runs out.
bool ReplaceAll(std::u16string_view text, std::u16string_view sought,
                std::u16string_view replacement, ZUNSourceStream& out) {
    std::uint64_t total = 0, copied = 0;
    // The search stays in the original text, so a replacement that contains sought is not replaced
    // again. The test for an empty sought is needed because FindUnits would find it at every place
    // without moving on.
    for (std::size_t at = sought.empty() ? std::u16string_view::npos : FindUnits(text, sought, 0);
         at != std::u16string_view::npos; at = FindUnits(text, sought, at + sought.size())) {
        // copied is where the last match ended. For "a-b-c" with "-" replaced by "+-+", the match
        // at 1 adds 1 + 3 units and the one at 3 again 1 + 3, total 8; the rest, "c", follows
        // after the loop.
        total += (at - copied) + replacement.size();
        if (total > EWideString::kMaxCapacity)
            return false;
        if (!out.AppendUnits(text.data() + copied, unsigned(at - copied)) ||
            !out.AppendUnits(replacement.data(), unsigned(replacement.size())))
            return false;
        copied = at + sought.size();
    }
    // The text after the last match, or the whole text when there was none.
    return out.AppendUnits(text.data() + copied, unsigned(text.size() - copied));
}

// The usage replacement on a copy of the value; false when it cannot be made.
bool ReplaceByUsage(const ZUNString& self, const EWideString& format,
                    const EWideString& replacement, EWideString* out) {
    // Reading moves a stream's position, so the copy keeps the String's own where it was.
    ZUNSourceStream copy(self.text);
    EStreamWideString formatStream(Units(format));
    return copy.ReplaceUsage(*out, formatStream, Units(replacement), EUsagePattern::UsageString) ==
           QOR_SUCCESS;
}

const char* Replace(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    EWideString sought, replacement;
    std::int32_t usage = 0;
    if (const char* error = Arguments(arguments, ZUN_TWO_ARGUMENTS, ZUN_TWO_ARGUMENTS + 1))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&sought, arguments, 1, nullptr))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&replacement, arguments, 2, nullptr))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&usage, arguments, 3, 0))
        return error;
    EWideString replaced;
    // If the usage replacement fails, no error is raised: the same arguments go on to the plain
    // replacement below.
    if (usage != 0 && ReplaceByUsage(self, sought, replacement, &replaced))
        return PushNewText(context, View(replaced));
    // The result is built directly in the new String's text, which saves a copy from a separate
    // buffer.
    ZUNHeld<ZUNString> result = Own(new ZUNString);
    if (result && !ReplaceAll(View(self.text), View(sought), View(replacement), result->text))
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    return context->PushResult(std::move(result));
}

// Appends a fresh String of the units to the Array's elements.
bool AppendPiece(ZUNArray& array, std::u16string_view units) {
    ZUNHeld<ZUNString> piece = Own(new ZUNString);
    // The steps stop at the first failure, and until Add has succeeded the piece still belongs to
    // the local holder. A negative answer from Add means failure.
    if (!piece || !Fill(*piece, units) || array.elements.Add(piece.get()) < 0)
        return false;
    piece.release(); // the array holds it
    return true;
}

// Pieces appended to an Array in their order, those with text made together.
class PieceBatch {
public:
    // The batch keeps a reference to the Array and views of the caller's text, so both must
    // outlive it. Nothing is flushed on destruction: the user must end with Flush, or the waiting
    // pieces are lost.
    explicit PieceBatch(ZUNArray& array) : array_(array) {}

    // False when memory runs out; the pieces appended before stay.
    bool Add(std::u16string_view units) {
        // Waiting pieces go out before an empty one to keep the order: in "a,,b" the "a" is
        // appended, then the empty piece, and "b" starts a new batch.
        if (units.empty())
            return Flush() && AppendPiece(array_, units);
        // There is room for this write, because the call that fills the last slot flushes at once
        // and sets the count back to 0.
        waiting_[count_++] = units;
        return count_ < kBatch || Flush();
    }
    bool Flush() {
        // The count is cleared before the work, so the batch is empty afterwards even when making
        // or adding fails.
        const unsigned count = std::exchange(count_, 0u);
        if (!count)
            return true;
        ZUNString* made[kBatch];
        if (!ZUNMakeStringsInOneBlock(waiting_, count, made))
            return false;
        for (unsigned i = 0; i < count; ++i)
            if (array_.elements.Add(made[i]) < 0) {
                // The Strings before i belong to the Array by now. The one that was refused and
                // those after it have no owner, so they are deleted here.
                for (; i < count; ++i)
                    delete made[i];
                return false;
            }
        return true;
    }

private:
    // Also the size of two arrays on the stack: on a 64-bit platform 256 views take 4 KiB and the
    // pointers in Flush another 2 KiB.
    static constexpr unsigned kBatch = 256;
    ZUNArray& array_;
    std::u16string_view waiting_[kBatch];
    unsigned count_ = 0;
};

// There is one piece more than there are separators, and empty ones count: "a,b,," gives "a", "b"
// and two empty pieces, and an empty text gives one. The separator must not be empty, or the loops
// over FindUnits would not move on; Separate sees to that.
bool SeparateAt(std::u16string_view text, std::u16string_view separator, ZUNArray& array) {
    // The pieces are counted first, so that the elements grow once; a one-unit separator
    // is counted in a single pass over the text.
    std::uint64_t pieces = 1;
    if (separator.size() == 1)
        pieces += CountUnit(text, separator[0]);
    else
        for (std::size_t at = FindUnits(text, separator, 0); at != std::u16string_view::npos;
             at = FindUnits(text, separator, at + separator.size()))
            ++pieces;
    // The sum is formed in 64 bits and compared with UINT_MAX before it is narrowed for Reserve.
    const std::uint64_t wanted = array.elements.GetCount() + pieces;
    if (wanted > array.elements.GetCapacity() &&
        (wanted > UINT_MAX || array.elements.Reserve(unsigned(wanted)) != 0))
        return false;
    // Pieces with text are made in batches, each String with its text in one block and the
    // batch's blocks cut under one taking of the heap's lock; an empty piece is made as any
    // empty String, without a buffer. The elements have room for every piece already.
    PieceBatch batch(array);
    // The start of the piece being read, moved by cut to just after each separator.
    std::size_t from = 0;
    auto cut = [&](std::size_t at) {
        if (!batch.Add(text.substr(from, at - from)))
            return false;
        from = at + separator.size();
        return true;
    };
    // Both ways must cut where the count above found separators, so that the reserved room is
    // right.
    if (separator.size() == 1) {
        if (!ForEachUnit(text, separator[0], cut))
            return false;
    } else {
        // cut has moved from past the separator, so matches do not overlap: "aaa" split at "aa"
        // gives an empty piece and "a".
        for (std::size_t at = FindUnits(text, separator, 0); at != std::u16string_view::npos;
             at = FindUnits(text, separator, from))
            if (!cut(at))
                return false;
    }
    // The rest after the last separator is a piece too, empty when the text ends in one. The Flush
    // brings out what is still waiting.
    return batch.Add(text.substr(from)) && batch.Flush();
}

bool SeparateTokens(const ZUNSourceStream& text, ZUNArray& array) {
    // Taking tokens moves the position, so it is done on a copy and the String keeps its own.
    ZUNSourceStream copy(text);
    // Blanks are skipped before the test for the end, so blanks at the end of the text do not
    // yield a last empty piece.
    for (copy.SkipSpace(); !copy.AtEnd(); copy.SkipSpace()) {
        const unsigned before = copy.GetPosition();
        const EWideString token = copy.NextToken();
        // A token that moves nothing would repeat without end, so the loop stops there with the
        // pieces it has.
        if (copy.GetPosition() == before)
            break;
        if (!AppendPiece(array, View(token)))
            return false;
    }
    return true;
}

const char* Separate(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    EWideString separator;
    if (const char* error = Arguments(arguments, ZUN_ONE_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    ZUNArray* array = DynamicCastToArray(ZUNReference::Follow(RawArgument(arguments, 1)));
    if (!array)
        return ZUNMessage(ZUNMessageId::NoArrayObjectArgument);
    if (const char* error = ZUNContextCore::GetStringArgument(&separator, arguments, 2, nullptr))
        return error;
    // Pieces are added after what the Array already holds. The old count lets a failure remove
    // just this call's pieces.
    const unsigned before = array->elements.GetCount();
    // An omitted or empty separator means splitting into tokens.
    const bool made = separator.GetLength() ? SeparateAt(View(self.text), View(separator), *array)
                                            : SeparateTokens(self.text, *array);
    if (!made) {
        array->elements.DeleteAt(before, array->elements.GetCount() - before);
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    }
    return PushPooledInteger(context, 0);
}

// The text from its read position as a constant expression, through the compiler's
// evaluator; without one every text fails to evaluate.
const char* Calculate(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Arguments(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    // The evaluator hands back a value through this pointer and an error text as its result, null
    // for success.
    ZUNObject* value = nullptr;
    const ZUNTextEvaluator evaluate = ZUNGetTextEvaluator();
    const char* failure =
        evaluate ? evaluate(&value, self.text) : GetErrorMessage(QOR_NOT_IMPLEMENTED);
    // The value is taken into ownership at once, so the early return below does not leak it.
    ZUNHeld<> held = Own(value);
    // The text is written on success too, where it becomes empty, so a message from an earlier
    // call does not linger.
    if (ZUNString* errorText = OptionalString(arguments, 1)) {
        const EWideString message(failure ? failure : "");
        if (!Fill(*errorText, View(message)))
            return ZUNMessage(ZUNMessageId::OutOfMemory);
    }
    // A failed evaluation is not an error of the call: the script gets a fresh reference and can
    // read the reason from its String argument.
    if (failure || !held)
        return context->PushResult(new ZUNReference);
    return context->PushResult(std::move(held));
}

// --- Usage formats.

// The captures replace the Array's elements, an uncaptured part as the empty text.
const char* StoreCaptures(ZUNArray* array, EObjArray<EWideString>& captures) {
    if (!array)
        return nullptr;
    // The old elements go first, so they are gone even if a later append runs out of memory.
    array->elements.DeleteAll();
    for (unsigned i = 0; i < captures.GetCount(); ++i) {
        // A null entry is a part that was not captured. It still gets an element, so capture i
        // stays at index i.
        const EWideString* part = captures.GetAt(i);
        if (!AppendPiece(*array, part ? View(*part) : std::u16string_view()))
            return ZUNMessage(ZUNMessageId::OutOfMemory);
    }
    return nullptr;
}

// Matches the format at the stream's position; the result is the error text, empty on a
// match.
const char* MatchUsage(EStreamWideString& stream, ZUNContextCore* context, EPtrArray* arguments,
                       ZUNArray* captured, bool* matched) {
    EWideString format;
    if (const char* error = ZUNContextCore::GetStringArgument(&format, arguments, 1, nullptr))
        return error;
    EStreamWideString formatStream(Units(format));
    EString message;
    EObjArray<EWideString> captures;
    // The match reads from the stream it is given, so the caller decides whose position moves by
    // passing the String's own text or a copy.
    const QORRESULT result = stream.IsMatchUsage(formatStream, message, captures);
    *matched = result == QOR_SUCCESS;
    // A mismatch is an ordinary result: the matcher's message is pushed, or the general text for
    // the result code if there is none. The Array is not touched in this case.
    if (!*matched)
        return PushMessageText(context,
                               message.GetLength() ? message.GetBuffer() : GetErrorMessage(result));
    if (const char* error = StoreCaptures(captured, captures))
        return error;
    return PushMessageText(context, nullptr);
}

const char* IsMatchUsage(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Arguments(arguments, ZUN_ONE_ARGUMENT, ZUN_TWO_ARGUMENTS + 1))
        return error;
    // Matching on a copy leaves the String's read position alone; the copy's position tells
    // afterwards where the match ended.
    ZUNSourceStream copy(self.text);
    bool matched = false;
    if (const char* error =
            MatchUsage(copy, context, arguments, OptionalArray(arguments, 2), &matched))
        return error;
    // MatchUsage has pushed the result by now, so what follows just fills the optional Integer and
    // must not push again.
    ZUNInteger* end = OptionalInteger(arguments, 3);
    // The position is cut to the Integer's width: with a mask of 0xFFFF, 70000 is stored as 4464.
    // Without a match the Integer keeps its value.
    if (end && matched)
        end->value = std::int64_t(copy.GetPosition() & (end->mask & kLowWord));
    return nullptr;
}

const char* NextMatchUsage(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Arguments(arguments, ZUN_ONE_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    bool matched = false;
    // The String's own text is passed here, not a copy, so the next reader goes on from wherever
    // the match leaves the position.
    return MatchUsage(self.text, context, arguments, OptionalArray(arguments, 2), &matched);
}

// --- The read position and the readers.

const char* GetIndex(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Arguments(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushPooledInteger(context, self.text.GetPosition());
}

const char* SeekIndex(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    unsigned at = 0;
    if (const char* error = OptionalIndex(arguments, &at))
        return error;
    // The end itself is a valid position, and indices beyond it are drawn back to it. A negative
    // index is a large unsigned one, so -1 seeks to the end.
    self.text.SetPosition(at < self.text.GetLength() ? at : self.text.GetLength());
    return PushPooledInteger(context, self.text.GetPosition());
}

const char* SeekNext(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Arguments(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // The skipping moves the read position as well; an answer of 0 means that something other than
    // a blank comes next.
    return PushPooledInteger(context, self.text.SkipSpace() ? kSeekAtEnd : 0);
}

const char* NextChar(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Arguments(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    const char16_t unit = self.text.Peek();
    // At the end the position stays where it is, so repeated calls cannot carry it past the text.
    // A 0 unit inside the text is stepped over but pushed as the empty text.
    if (!self.text.AtEnd())
        self.text.SetPosition(self.text.GetPosition() + 1);
    return PushPooledUnit(context, unit);
}

// The failure flag: 0 on success, else -1 for a signed type or the all-ones value of an
// unsigned one, written past the mask.
void SetFailureFlag(ZUNInteger* flag, bool failed) {
    // A mask of 0xFFFF gives 65535 on failure, and one with the top bit set gives -1. A null flag
    // means there is nowhere to store it.
    if (flag)
        flag->value = !failed                         ? 0
                      : (flag->mask & kSignedMaskBit) ? kSignedFailure
                                                      : std::int64_t(flag->mask);
}

const char* NextInteger(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Arguments(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    // A negative radix means that no number starts here. The number is then not read and 0 is
    // pushed, so only the flag tells this from a 0 in the text.
    const int radix = self.text.GetNumberRadix();
    const std::int64_t number = radix >= 0 ? self.text.NextInteger64(radix) : 0;
    SetFailureFlag(OptionalInteger(arguments, 1), radix < 0);
    return PushPooledInteger(context, number);
}

const char* NextRealNumber(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Arguments(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    // The same test for a number as in NextInteger, with the same meaning of the flag.
    const int radix = self.text.GetNumberRadix();
    const double number = radix >= 0 ? self.text.NextRealNumber(radix) : 0.0;
    SetFailureFlag(OptionalInteger(arguments, 1), radix < 0);
    ZUNHeld<ZUNReal> result = ZUNRealPool::Allocate(context);
    // A failed allocation is not handled here; the null goes on to PushResult.
    if (result)
        result->value = number;
    return context->PushResult(std::move(result));
}

const char* NextNeedChar(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    EWideString accepted;
    if (const char* error = Arguments(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&accepted, arguments, 1, nullptr))
        return error;
    // A 0 from NextNeedChar becomes the empty text.
    return PushPooledUnit(context, self.text.NextNeedChar(Units(accepted)));
}

const char* NextString(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Arguments(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushPooledText(context, View(self.text.NextWord()));
}

const char* NextToken(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Arguments(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    int kind = 0;
    const EWideString token = self.text.NextToken(&kind);
    // The kind of the token is stored just when the script passed an Integer for it.
    if (ZUNInteger* kindOut = OptionalInteger(arguments, 1))
        kindOut->Store(kind);
    return PushPooledText(context, View(token));
}

const char* NextEnclosedString(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    EWideString delimiter;
    if (const char* error = Arguments(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&delimiter, arguments, 1, nullptr))
        return error;
    // The first unit alone serves as the closing mark; further units of the delimiter are ignored.
    const char16_t end = delimiter.GetLength() ? delimiter.GetBuffer()[0] : 0;
    // Without a delimiter a word is read, just as in NextString.
    return PushPooledText(context,
                          View(end ? self.text.NextStringUntil(end, 0) : self.text.NextWord()));
}

// --- Calling a function by name.

// The list with entry 0 moved to the end; false when memory runs out.
bool MoveSelfToEnd(EPtrArray* arguments) {
    // The list [String, a, b] becomes [a, b, String], so the script's arguments begin at entry 0.
    // Adding comes before removing: if it fails, the list is still as it was.
    if (arguments->Add(arguments->GetAt(0)) < 0)
        return false;
    arguments->RemoveAt(0);
    return true;
}

const char* Call(ZUNString& self, ZUNContextCore* context, EPtrArray* arguments) {
    // An empty text names no function. This is tested before the list is rearranged.
    if (self.text.GetLength() == 0)
        return ZUNMessage(ZUNMessageId::InvalidFunctionCall);
    // The name is copied because the called function can get at this String and change its text
    // while the name is still in use.
    const EWideString name(Units(self.text));
    if (!MoveSelfToEnd(arguments))
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    return context->CallFunctionByName(Units(name), arguments);
}

// Gives the exact form of CompareLeftOf a plain function that CompareWith can take as Difference.
std::int64_t TextCompareLeft(std::u16string_view a, std::u16string_view b) {
    return CompareLeftOf<false>(a, b);
}
std::int64_t TextCompareLeftNoCase(std::u16string_view a, std::u16string_view b) {
    return CompareLeftOf<true>(a, b);
}

// The order must be that of g_StringMemberNames. A new member needs its name and its handler at
// the same place in both lists; two handlers swapped would still compile and run the wrong member.
constexpr Handler kHandlers[] = {
    &GetLength,
    &Char,
    &SetChar,
    &CutEnd<LeftOf>,
    &CutEnd<RightOf>,
    &Middle,
    &ChangeCase<u'a', u'z', u'A' - u'a'>,
    &ChangeCase<u'A', u'Z', u'a' - u'A'>,
    &Trim<true>,
    &Trim<false>,
    &CompareWith<CompareWhole>,
    &CompareWith<CompareWholeNoCase>,
    &CompareWith<TextCompareLeft>,
    &CompareWith<TextCompareLeftNoCase>,
    &OffsetFilePath,
    &PathPart<ParseFileDrive>,
    &PathPart<ParseFileDirectory>,
    &PathView<FileNameOf>,
    &PathPart<ParseFileTitle>,
    &PathView<ExtensionOf>,
    &Escaped<EncodeCString>,
    &Escaped<DecodeCString>,
    &Escaped<EncodeXML>,
    &Escaped<DecodeXMLString>,
    &Find,
    &Replace,
    &Separate,
    &Calculate,
    &IsMatchUsage,
    &GetIndex,
    &SeekIndex,
    &SeekNext,
    &NextChar,
    &NextInteger,
    &NextRealNumber,
    &NextNeedChar,
    &NextString,
    &NextToken,
    &NextEnclosedString,
    &NextMatchUsage,
    &Call,
};
// The 1 stands for the closing nullptr of the names. This compares the counts and cannot notice a
// different order.
static_assert(std::size(kHandlers) + 1 == std::size(g_StringMemberNames),
              "one handler per member name");

} // namespace

// Turns a member's name into the number that CallMemberFunction takes, with the message for an
// unknown name passed along.
const char* ZUNString::QueryMemberFunction(ZUNContextCore*, int* function, const char16_t* name) {
    return QueryMember(g_StringMemberTable, function, name,
                       ZUNMessage(ZUNMessageId::UnknownMemberFunction));
}

// The call goes to the handler in kHandlers for the number, with this String as self; the message
// is the one for a number that names no member.
const char* ZUNString::CallMemberFunction(ZUNContextCore* context, int function,
                                          EPtrArray* arguments) {
    return CallMember(g_StringMemberTable, kHandlers, *this, context, function, arguments,
                      ZUNMessage(ZUNMessageId::InvalidMemberCalled));
}
