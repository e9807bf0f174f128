#include "script/runtime/object/ZUNSourceStream.h"

#include "script/runtime/object/ZUNScriptEngine.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr char16_t kBackslash = u'\\';

bool IsQuote(char16_t u) {
    return u == u'"' || u == u'\'';
}

// The closer of an opening bracket, else 0.
char16_t CloserOf(char16_t u) {
    switch (u) {
    case u'(':
        return u')';
    case u'[':
        return u']';
    case u'{':
        return u'}';
    default:
        return 0;
    }
}

// Inside a quote that honours escapes.
bool EscapesIn(char16_t closer, int flags) {
    return closer == u'"' || (closer == u'\'' && !(flags & ZUN_SKIP_RAW_SINGLE_QUOTE));
}

// Outside quotes, the units that end a run of plain text: quotes and opening brackets (the
// unit that closes the run is checked apart).
constexpr std::array<bool, 128> kOpensGroup = [] {
    std::array<bool, 128> opens{};
    for (char u : {'"', '\'', '(', '[', '{'})
        opens[std::size_t(u)] = true;
    return opens;
}();

bool EndsPlainRun(char16_t u, char16_t closer) {
    return u == closer || (u < kOpensGroup.size() && kOpensGroup[u]);
}

// The closers of the groups a scan is inside, innermost last. Ordinary nesting stays in a
// fixed array, so a scan allocates nothing; deeper groups go on to a vector.
class CloserStack {
public:
    bool Empty() const {
        return depth_ == 0;
    }
    // False (nothing pushed) when memory runs out.
    bool Push(char16_t closer) {
        if (depth_ < kFixed) {
            fixed_[depth_++] = closer;
            return true;
        }
        try {
            deeper_.push_back(closer);
        } catch (const std::bad_alloc&) {
            return false;
        }
        ++depth_;
        return true;
    }
    char16_t Pop() {
        --depth_;
        if (depth_ < kFixed)
            return fixed_[depth_];
        const char16_t closer = deeper_.back();
        deeper_.pop_back();
        return closer;
    }

private:
    static constexpr unsigned kFixed = 32;
    std::array<char16_t, kFixed> fixed_;
    unsigned depth_ = 0;
    std::vector<char16_t> deeper_;
};

} // namespace

ZUNSourceStream::ZUNSourceStream() = default;

// Assigned rather than copied, so that the text is made by this class's allocator.
ZUNSourceStream::ZUNSourceStream(const ZUNSourceStream& other) : EStreamWideString() {
    *this = other;
}

ZUNSourceStream::ZUNSourceStream(const char16_t* text) {
    *this = text;
}

ZUNSourceStream::~ZUNSourceStream() {
    FreeString();
}

void* ZUNSourceStream::operator new(std::size_t size) noexcept {
    return qorHeapAllocate(GetScriptStringHeap(), static_cast<unsigned>(size), 0);
}

void ZUNSourceStream::operator delete(void* block) noexcept {
    if (block)
        qorHeapFree(GetScriptStringHeap(), block, 0);
}

ZUNSourceStream& ZUNSourceStream::operator=(const ZUNSourceStream& other) {
    EStreamWideString::operator=(other);
    return *this;
}

char16_t* ZUNSourceStream::AllocString(unsigned n) {
    return AllocStringOn(GetScriptStringHeap(), n);
}

void ZUNSourceStream::FreeString() {
    FreeStringOn(GetScriptStringHeap());
}

// The nesting is kept on a stack of closers rather than on the thread's stack, so any
// depth of brackets is scanned.
void ZUNSourceStream::SkipToChar(char16_t c, int flags) {
    if (flags < 0) {
        EStreamWideString::SkipToChar(c, flags);
        return;
    }
    CloserStack open;
    char16_t closer = c;
    // Outside quotes (at the top when the searched unit is no quote, and inside brackets) a
    // run of plain text is passed in one step; such text changes nothing below.
    while (position_ < length_) {
        if (!IsQuote(closer)) {
            // A local position, stored once, keeps the loop to loads and compares.
            unsigned at = position_;
            while (at < length_ && !EndsPlainRun(buffer_[at], closer))
                ++at;
            position_ = at;
            if (position_ == length_)
                return;
        }
        const char16_t u = buffer_[position_];
        if (u == closer) {
            if (open.Empty())
                return;
            // An inner group ends: its closer is consumed.
            closer = open.Pop();
            ++position_;
            continue;
        }
        ++position_;
        if (EscapesIn(closer, flags)) {
            if (u == kBackslash && position_ < length_)
                ++position_;
            continue;
        }
        if (IsQuote(closer))
            continue;
        const char16_t inner = IsQuote(u) ? u : CloserOf(u);
        if (!inner)
            continue;
        if (!open.Push(closer)) {
            // Too deep for memory: the group is taken as unclosed.
            position_ = length_;
            return;
        }
        closer = inner;
    }
}

unsigned ZUNSourceStream::OperatorLength() const {
    const auto at = [this](unsigned i) -> char16_t {
        return position_ + i < length_ ? buffer_[position_ + i] : 0;
    };
    const char16_t first = at(0), second = at(1), third = at(2);
    if (first == u'-' && second == u'>')
        return 2;
    if (first == u':' && second == u':')
        return third == u'=' ? 3 : 2;
    if (first == u'<' || first == u'>') {
        if (second == u'=')
            return 2;
        if (second == first)
            return third == u'=' ? 3 : 2;
        return 1;
    }
    return 0;
}

void ZUNSourceStream::SkipToken(int* kind) {
    const unsigned length = OperatorLength();
    if (!length) {
        EStreamWideString::SkipToken(kind);
        return;
    }
    position_ += length;
    if (kind)
        *kind = kTokenMark;
}

void ZUNSourceStream::SkipAnyToken() {
    SkipGroup(0);
}

void ZUNSourceStream::SkipGroup(int flags) {
    const char16_t u = Peek();
    const char16_t closer = IsQuote(u) ? u : CloserOf(u);
    if (!closer) {
        SkipToken(nullptr);
        return;
    }
    ++position_;
    SkipToChar(closer, flags);
    if (position_ < length_ && buffer_[position_] == closer)
        ++position_;
}

ZUNSourceStream* ZUNSourceStream::Duplicate() const {
    auto* copy = new ZUNSourceStream;
    if (copy)
        *copy = *this;
    return copy;
}

void ZUNSourceStream::TakeText(ZUNSourceStream& built) {
    MarkChanged();
    built.MarkChanged();
    std::swap(buffer_, built.buffer_);
    std::swap(length_, built.length_);
    std::swap(capacity_, built.capacity_);
}

// A new buffer is built beside the old one, so that a heap that refuses leaves the text
// as it was.
bool ZUNSourceStream::AppendUnits(const char16_t* units, unsigned count) {
    const std::uint64_t total = std::uint64_t(length_) + count;
    if (total > kMaxCapacity)
        return false;
    if (total < capacity_) {
        MarkChanged();
        if (count)
            std::memmove(buffer_ + length_, units, count * sizeof(char16_t));
    } else {
        ZUNSourceStream built;
        if (!built.AllocString(static_cast<unsigned>(GrowthFor(total))))
            return false;
        if (length_)
            std::memcpy(built.buffer_, buffer_, length_ * sizeof(char16_t));
        if (count)
            std::memcpy(built.buffer_ + length_, units, count * sizeof(char16_t));
        TakeText(built);
    }
    length_ = static_cast<std::uint32_t>(total);
    buffer_[length_] = 0;
    return true;
}

bool ZUNSourceStream::AssignUnits(const char16_t* units, unsigned count) {
    if (count > kMaxCapacity)
        return false;
    if (capacity_ && count <= capacity_) {
        MarkChanged();
        std::memmove(buffer_, units, count * sizeof(char16_t));
    } else {
        // A capacity of 0 marks a text the string does not own, so the least is one unit.
        const unsigned room = std::max(count, 1u);
        auto* fresh = static_cast<char16_t*>(
            qorHeapAllocate(GetScriptStringHeap(), (room + 1) * sizeof(char16_t), 0));
        if (!fresh)
            return false;
        if (count)
            std::memcpy(fresh, units, count * sizeof(char16_t));
        FreeString();
        buffer_ = fresh;
        capacity_ = room;
    }
    length_ = count;
    buffer_[length_] = 0;
    position_ = 0;
    return true;
}

bool ZUNSourceStream::Repeat(int n) {
    const std::uint64_t copies = n < 0 ? std::uint64_t(-std::int64_t(n)) : std::uint64_t(n);
    const std::uint64_t total = copies * length_;
    ZUNSourceStream built;
    MultiplyInto(built, n);
    if (built.length_ != total)
        return false;
    TakeText(built);
    position_ = 0;
    return true;
}

void ZUNSourceStream::EmptyKeepingRoom(unsigned maxUnits) {
    if (capacity_ && capacity_ <= maxUnits) {
        MarkChanged();
        length_ = 0;
        buffer_[0] = 0;
    } else {
        FreeString();
    }
}

void ZUNSourceStream::ReverseUnits() {
    ReverseText();
}
