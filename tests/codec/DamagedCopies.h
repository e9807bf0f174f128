// Damaged copies of a fixture for the walks of the fuzz targets: every truncation, and
// every byte changed to a few values that break lengths and identifiers.
#pragma once

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace codectest {

template <class Walk> void ForEachTruncation(const std::string& fixture, Walk walk) {
    for (std::size_t size = 0; size <= fixture.size(); ++size) {
        SCOPED_TRACE(size);
        walk(fixture.substr(0, size));
    }
}

template <class Walk> void ForEachMutation(const std::string& fixture, Walk walk) {
    for (std::size_t at = 0; at < fixture.size(); ++at) {
        const std::uint8_t original = std::uint8_t(fixture[at]);
        for (std::uint8_t value :
             {std::uint8_t(0), std::uint8_t(0xFF), std::uint8_t(original ^ 0x80),
              std::uint8_t(original + 1), std::uint8_t(original - 1)}) {
            SCOPED_TRACE(std::to_string(at) + " = " + std::to_string(value));
            std::string mutated = fixture;
            mutated[at] = char(value);
            walk(mutated);
        }
    }
}

} // namespace codectest
