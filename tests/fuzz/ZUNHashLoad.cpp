// A saved Hash record (tags with their values, the default element).
#include "script/runtime/values/ZUNHash.h"
#include "tests/fuzz/support/ContainerFuzz.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::FuzzContainerLoad<ZUNHash>(data, size, [](ZUNHash& hash) {
        std::u16string previous;
        hash.pairs.ForEach([&](unsigned index, ZUNHashPair* pair) {
            const std::u16string tag(pair->Tag());
            // The first tag has no predecessor and may itself be empty, so it is exempt. Strict
            // order also rules out duplicates.
            fuzzsupport::Require(index == 0 || previous < tag, "tags in strict order");
            // Looking up a tag must give the very position at which the walk met it.
            fuzzsupport::Require(hash.FindTag(tag) == static_cast<int>(index), "found again");
            previous = tag;
            return true;
        });
    });
    return 0;
}
