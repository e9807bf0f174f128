// A sprite interface's command element from any description: the document and each of its
// elements are read as command elements. Only the flags the element names may change, the
// answer is always 0, and a second reading of the same element changes nothing more.
#include "sprite/ESpriteInterface.h"

#include "DescriptionFuzzing.h"
#include "support/FuzzSupport.h"

namespace {

constexpr std::uint32_t kCommandFlags = SpriteHitTransparent | SpriteModalFirst | SpriteModalEnd;
constexpr std::uint32_t kStartFlags = SpriteDefaultFlags | SpriteTabStop | SpriteModalFirst;

struct Settings {
    std::uint32_t flags;
    bool key;
    bool wheel;
    bool operator==(const Settings&) const = default;
};

Settings Read(ESpriteInterface& sprite, EDescription* element) {
    if (sprite.LoadCommandElement(element, 0) != QOR_SUCCESS)
        std::abort();
    return Settings{sprite.GetSpriteFlags(), sprite.IsKeyInput(), sprite.IsWheelInput()};
}

void Check(EDescription* element) {
    ESpriteInterface sprite;
    sprite.SetSpriteFlags(kStartFlags);
    const Settings once = Read(sprite, element);
    if ((once.flags & ~kCommandFlags) != (kStartFlags & ~kCommandFlags))
        std::abort();
    if (!(Read(sprite, element) == once))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::StartLibrary();
    descriptionfuzz::CheckRootAndChildren(data, size, Check);
    return 0;
}
