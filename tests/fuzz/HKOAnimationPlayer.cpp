// Any bytes as the maker's animation file with sound, played through the animation player.
#include "tests/fuzz/support/AnimationPlayerFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::PlayWithSound(data, size);
    return 0;
}
