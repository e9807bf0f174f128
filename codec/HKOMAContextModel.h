// The state both sides of the context-model byte code keep alike: frequency models in a tree
// of contexts of up to four previous bytes that grows while coding, the last 64 KB coded,
// and for each byte value the last 256 places it was written. Encoder and decoder make the
// same changes in the same order, so the state never travels in the stream.
#pragma once

#include "codec/HKOProbabilityModel.h"

#include <cstdint>

class HKOMAContextModel {
public:
    static constexpr unsigned kLevels = 4;
    static constexpr unsigned kMostNodes = 2048;
    static constexpr unsigned kHistory = 0x10000;
    static constexpr unsigned kPositions = 256;
    // Copies and repeats are at most this long; copies come from at most this many places.
    static constexpr unsigned kLongestCopy = 255;
    // The copy index of a repeat of the last byte.
    static constexpr int kRepeatIndex = 0;

    // A flat block on the library heap, cleared by every Prepare; null when memory is
    // exhausted.
    static HKOMAContextModel* Create();
    static void Destroy(HKOMAContextModel* model);
    // Empty history and lists, no nodes, fresh root and further models.
    void Prepare();

    // The coding node of the current context (the root at depth 0).
    HKOProbabilityModel* FindNode(unsigned& depth);
    // Records a byte produced or coded: the context bytes, its position list, the history.
    void Append(std::uint8_t byte);
    // After a literal `byte` coded at `node` of `depth`: the tree may grow a node.
    void Grow(HKOProbabilityModel* node, unsigned depth, std::uint8_t byte);

    std::uint8_t LastByte() const { return context_[(ring_ + 3) & 3]; }
    // The byte in the history at a position (taken modulo its size).
    std::uint8_t HistoryAt(unsigned position) const { return history_[position & (kHistory - 1)]; }
    // The place just after the k-th most recent (1 <= k <= 255) place of the last byte.
    unsigned CopySource(unsigned k) const;
    // Whole bits a literal run of `bytes` would cost from the current context without
    // changing anything, counted up to `limit` (the sum once it reaches it).
    unsigned EstimateLiterals(const std::uint8_t* bytes, unsigned count, unsigned limit) const;

    // The longest copy (at most `limit` bytes) of the bytes that follow, and its index k;
    // the smaller k on equal lengths. Length 0 when there is none.
    struct Copy {
        unsigned length;
        int index;
    };
    Copy FindCopy(const std::uint8_t* bytes, unsigned limit) const;

    HKOProbabilityModel* Root() { return &root_; }
    HKOProbabilityModel* MatchLengthModel() { return &matchLength_; }
    HKOProbabilityModel* IndexModel() { return &index_; }
    HKOProbabilityModel* RepeatLengthModel() { return &repeatLength_; }
    unsigned NodeCount() const { return nodeCount_; }

private:
    std::uint8_t ContextByte(const std::uint8_t context[kLevels], unsigned ring,
                             unsigned level) const {
        return context[(ring + kLevels - 1 - level) & 3];
    }
    const HKOProbabilityModel* NodeOf(const std::uint8_t context[kLevels], unsigned ring,
                                      unsigned& depth) const;
    HKOProbabilityModel* NewNode(const HKOProbabilityModel* from);

    std::uint8_t context_[kLevels];
    unsigned ring_;
    std::uint16_t historyLength_;
    unsigned nodeCount_;
    HKOProbabilityModel root_;
    HKOProbabilityModel matchLength_;
    HKOProbabilityModel index_;
    HKOProbabilityModel repeatLength_;
    std::uint8_t nextSlot_[256];
    std::uint16_t positions_[256][kPositions];
    std::uint8_t history_[kHistory];
    HKOProbabilityModel nodes_[kMostNodes];
};
