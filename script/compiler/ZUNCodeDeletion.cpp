// Deleting and moving code with every recorded position kept on its code. Positions at or
// after the journal's floor were all written here, in code order, so a change there walks
// only the tails of the lists and the journal; a change below the floor walks everything.
#include "script/compiler/ZUNExecutionImageCompiler.h"

#include "script/runtime/machine/Vintre2Processor.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <span>
#include <stdexcept>

namespace {

using Change = ZUNExecutionImageCompiler::PositionChange;

// The longest move DeleteCode makes in place.
constexpr std::uint32_t kShortMove = 32;

// Moves count <= kShortMove bytes down to `to` (below `from`): every byte is read before
// any is written, so the two ranges may overlap.
inline void MoveDownShort(std::uint8_t* to, const std::uint8_t* from, std::uint32_t count) {
    std::uint64_t a, b;
    if (count >= 16) {
        std::uint64_t c, d;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + 8, 8);
        std::memcpy(&c, from + count - 16, 8);
        std::memcpy(&d, from + count - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + 8, &b, 8);
        std::memcpy(to + count - 16, &c, 8);
        std::memcpy(to + count - 8, &d, 8);
    } else if (count >= 8) {
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + count - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + count - 8, &b, 8);
    } else if (count >= 4) {
        std::uint32_t x, y;
        std::memcpy(&x, from, 4);
        std::memcpy(&y, from + count - 4, 4);
        std::memcpy(to, &x, 4);
        std::memcpy(to + count - 4, &y, 4);
    } else if (count > 0) {
        // 1 to 3 bytes: the first, the middle and the last (some the same).
        const std::uint8_t first = from[0], middle = from[count / 2], last = from[count - 1];
        to[0] = first;
        to[count / 2] = middle;
        to[count - 1] = last;
    }
}

// Applies the change to list[first..]; the entries before stay.
// The positions that stay, moved, at the front: how many they are.
std::size_t ChangeSpan(std::span<std::uint32_t> list, const Change& change) {
    std::size_t kept = 0;
    for (std::uint32_t p : list)
        if (!change.Drops(p))
            list[kept++] = change.Moved(p);
    return kept;
}

void ChangeFrom(ZUNPositionList& list, std::size_t first, const Change& change) {
    list.resize(first + ChangeSpan(std::span(list).subspan(first), change));
}

// The entries at or after `lowest` end the list: walk back to the first of them.
void ChangeTail(ZUNPositionList& list, std::uint32_t lowest, const Change& change) {
    if (list.empty() || list.back() < lowest)
        return;
    std::size_t first = list.size();
    while (first > 0 && list[first - 1] >= lowest)
        --first;
    ChangeFrom(list, first, change);
}

} // namespace

// Written out rather than looped over an array of the lists: every change of the code walks
// them, most often finding nothing at its position.
template <class Visit> void ZUNExecutionImageCompiler::ForEachPlainList(Visit visit) {
    visit(codeAddressPositions);
    visit(globalPositions);
    visit(dataPositions);
    visit(classPositions);
    visit(nakedGlobalPositions);
    visit(nakedConstantPositions);
    visit(nakedSharedPositions);
    visit(nativePositions);
    visit(nakedPositions);
}

std::array<ZUNPositionMap*, 6> ZUNExecutionImageCompiler::NamedMaps() {
    return {&globalReferences,        &dataReferences,        &nakedGlobalReferences,
            &nakedConstantReferences, &nakedSharedReferences, &functionReferences};
}

void ZUNExecutionImageCompiler::ChangePositions(const PositionChange& positionChange) {
    NoteCodeGrowth();
    DropOutlinesFrom(positionChange.Lowest());
    const std::uint32_t lowest = positionChange.Lowest();
    if (lowest < journalFloor_) {
        ChangeAllPositions(positionChange);
        FindRecordedEnd();
    } else if (lowest < recordedEnd_) [[unlikely]] {
        // Most changes (the optimiser's cuts at a statement's end) lie past every recorded
        // position and need no walk.
        ChangeRecentPositions(positionChange);
        FindRecordedEnd();
    }
    // A floor below the change stays where it is.
    if (journalFloor_ >= lowest) [[unlikely]] {
        const Change& change = positionChange;
        journalFloor_ = change.Landing(journalFloor_);
    }
}

// The lists' last entries after a change: positions at or after the floor end them in code
// order, and no other recorded position can be reached by a change at or after the floor.
void ZUNExecutionImageCompiler::FindRecordedEnd() {
    recordedEnd_ = 0;
    ForEachPlainList([&](ZUNPositionList& list) {
        if (!list.empty())
            NoteRecorded(list.back());
    });
    if (!textUses_.empty())
        NoteRecorded(textUses_.back().position);
    if (!journal_.empty())
        NoteRecorded(journal_.back().position);
}

// Out of line: the caller's common path, where no list reaches the change, need not save
// the registers this walk takes.
[[gnu::noinline]] void
ZUNExecutionImageCompiler::ChangeRecentPositions(const PositionChange& positionChange) {
    const Change& change = positionChange;
    const std::uint32_t lowest = change.Lowest();
    ForEachPlainList([&](ZUNPositionList& list) {
        if (!list.empty() && list.back() >= lowest)
            ChangeTail(list, lowest, change);
    });
    if (!textUses_.empty() && textUses_.back().position >= lowest) {
        std::size_t firstUse = textUses_.size();
        while (firstUse > 0 && textUses_[firstUse - 1].position >= lowest)
            --firstUse;
        ChangeTextUses(firstUse, change);
    }
    if (journal_.empty() || journal_.back().position < lowest)
        return;
    const auto first = std::lower_bound(
        journal_.begin(), journal_.end(), lowest,
        [](const JournalEntry& entry, std::uint32_t p) { return entry.position < p; });
    std::vector<ZUNPositionList*>& touched = touched_;
    touched.clear();
    for (auto entry = first; entry != journal_.end(); ++entry)
        touched.push_back(entry->list);
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (ZUNPositionList* list : touched)
        ChangeTail(*list, lowest, change);
    auto kept = first;
    for (auto entry = first; entry != journal_.end(); ++entry)
        if (!change.Drops(entry->position))
            *kept++ = {change.Moved(entry->position), entry->list};
    journal_.erase(kept, journal_.end());
}

void ZUNExecutionImageCompiler::ChangeAllPositions(const PositionChange& positionChange) {
    const Change& change = positionChange;
    ForEachPlainList([&](ZUNPositionList& list) { ChangeFrom(list, 0, change); });
    for (ZUNPositionMap* map : NamedMaps())
        for (auto& entry : *map)
            ChangeFrom(entry.second, 0, change);
    for (std::size_t i = 0; i < constantStringReferences.size(); ++i)
        constantStringReferences.KeepPositions(
            i, ChangeSpan(constantStringReferences.PositionsAt(i), change));
    ChangeTextUses(0, change);
    std::vector<JournalEntry> kept;
    for (const JournalEntry& entry : journal_)
        if (!change.Drops(entry.position))
            kept.push_back({change.Moved(entry.position), entry.list});
    journal_.swap(kept);
}

void ZUNExecutionImageCompiler::ChangeTextUses(std::size_t first, const PositionChange& change) {
    std::size_t kept = first;
    for (std::size_t i = first; i < textUses_.size(); ++i)
        if (!change.Drops(textUses_[i].position))
            textUses_[kept++] = {change.Moved(textUses_[i].position), textUses_[i].text};
    textUses_.resize(kept);
}

// Moves the bytes from `position` to the end of the code, `length` bytes long, by delta (the
// bytes between go, or zeros come in); the code's length, address and known length follow.
// Mostly a few bytes of the statement just written move down: those are moved in place,
// without a call.
[[gnu::always_inline]] inline void
ZUNExecutionImageCompiler::MoveBytes(std::uint32_t length, std::uint32_t position,
                                     std::int64_t delta) {
    ZUNBuffer& bytes = Bytes();
    if (delta <= 0) {
        std::uint8_t* const from = bytes.data + position;
        const std::uint32_t tail = length - position;
        if (tail > kShortMove) [[unlikely]]
            std::memmove(from + delta, from, tail);
        else
            MoveDownShort(from + delta, from, tail);
        bytes.size = std::int32_t(length + delta);
    } else {
        if (delta > std::int64_t(INT_MAX) - length || !bytes.Reserve(std::uint32_t(delta)))
            throw std::bad_alloc();
        std::memmove(bytes.data + position + delta, bytes.data + position, length - position);
        std::memset(bytes.data + position, 0, std::size_t(delta));
        bytes.Commit(std::uint32_t(delta));
    }
    NoteCodeResized();
}

void ZUNExecutionImageCompiler::DeleteCode(std::uint32_t position, std::uint32_t count) {
    const std::uint32_t length = GetCodeLength();
    if (position >= length)
        return;
    count = std::min(count, length - position);
    // The optimiser's cuts in the statement just written: past every recorded position and
    // the journal's floor, which stay as they are (ChangePositions would find so).
    NoteCodeGrowth();
    DropOutlinesFrom(position);
    if (position < journalFloor_ || position < recordedEnd_) [[unlikely]]
        ChangePositions({position, position + count, position + count, -std::int64_t(count)});
    MoveBytes(length, position + count, -std::int64_t(count));
}

void ZUNExecutionImageCompiler::ShiftCode(std::uint32_t position, std::int64_t delta) {
    const std::uint32_t length = GetCodeLength();
    position = std::min(position, length);
    delta = std::max(delta, -std::int64_t(position));
    ChangePositions({position, position, position, delta});
    MoveBytes(length, position, delta);
}

std::uint32_t ZUNExecutionImageCompiler::PositionAfterCuts(const std::vector<CodeCut>& cuts,
                                                           std::uint32_t p, bool* dropped) {
    // The first cut that starts after p; the one before it may hold p.
    const auto after = std::upper_bound(
        cuts.begin(), cuts.end(), p,
        [](std::uint32_t value, const CodeCut& cut) { return value < cut.position; });
    *dropped = false;
    if (after == cuts.begin())
        return p;
    const CodeCut& cut = *(after - 1);
    if (p < cut.position + cut.count) {
        *dropped = true;
        return cut.position - cut.removedBefore;
    }
    return p - cut.removedBefore - cut.count;
}

void ZUNExecutionImageCompiler::CutCode(std::vector<CodeCut>& cuts) {
    if (cuts.empty())
        return;
    const auto inOrder = [](const CodeCut& a, const CodeCut& b) { return a.position < b.position; };
    if (!std::is_sorted(cuts.begin(), cuts.end(), inOrder))
        std::sort(cuts.begin(), cuts.end(), inOrder);
    const std::uint32_t length = GetCodeLength();
    std::uint32_t removed = 0;
    for (CodeCut& cut : cuts) {
        cut.removedBefore = removed;
        removed += cut.count;
    }
    if (cuts.back().position + cuts.back().count > length)
        throw std::logic_error("code cut past the end of the code");
    PositionChange change{cuts.front().position, cuts.front().position, cuts.front().position, 0};
    change.cuts = &cuts;
    ChangePositions(change);
    // The kept stretches between the cuts move down, each once.
    ZUNBuffer& bytes = Bytes();
    std::uint32_t to = cuts.front().position;
    for (std::size_t k = 0; k < cuts.size(); ++k) {
        const std::uint32_t from = cuts[k].position + cuts[k].count;
        const std::uint32_t end = k + 1 < cuts.size() ? cuts[k + 1].position : length;
        std::memmove(bytes.data + to, bytes.data + from, end - from);
        to += end - from;
    }
    bytes.size = std::int32_t(to);
    NoteCodeResized();
}
