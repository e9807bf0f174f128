// Coding contexts over byte vectors, for the codec benchmarks.
#pragma once

#include "codec/HKOMADecodeContext.h"
#include "codec/HKOMAEncodeContext.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace benchcodec {

using Bytes = std::vector<std::uint8_t>;

class VectorEncoder : public HKOMAEncodeContext {
public:
    unsigned WriteNextData(const void* data, unsigned size) override {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        out.insert(out.end(), bytes, bytes + size);
        return size;
    }
    Bytes out;
};

class VectorDecoder : public HKOMADecodeContext {
public:
    explicit VectorDecoder(const Bytes& input) : in(input) {}
    // A decode-ahead thread reads through this class: it ends before the class does.
    ~VectorDecoder() override { StopDecodeAhead(); }
    unsigned ReadNextData(void* buffer, unsigned size) override {
        const unsigned step = unsigned(std::min<std::size_t>(size, in.size() - at));
        std::memcpy(buffer, in.data() + at, step);
        at += step;
        return step;
    }
    const Bytes& in;
    std::size_t at = 0;
};

} // namespace benchcodec
