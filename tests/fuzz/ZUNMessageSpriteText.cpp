// Any text (UTF-16LE) given to a message sprite as marked-up output: laid out, animated to
// rest, flushed and cleared, in an area that the first byte chooses to clip or not. The
// skin has the styles and the image the markup may name.
#include "runtime/EDescription.h"
#include "runtime/EStreamBuffer.h"
#include "script/library/ZUNScriptLibrary.h"
#include "script/library/sprite/ZUNMessageSprite.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "image/DAVImage.h"
#include "image/DAVImageFormat.h"
#include "image/DAVImageInfo.h"
#include "sprite/EFormResourceManager.h"

#include <cstdlib>
#include <string>

namespace {

// Longer texts only fill the area again.
constexpr size_t kMaxText = 1 << 13;

const char kStyles[] = "<style id='msg'><font face='IPAGothic' size='16'/>"
                       "<arrange line_height='20'/><shadow x='-2' y='1'/><border/></style>";

EFormResourceManager& Skin() {
    static EFormResourceManager* manager = [] {
        InitializeLibraryEnvironment(0, nullptr);
        InstallScriptLibrary();
        auto* skin = new EFormResourceManager;
        EStreamBuffer bytes;
        bytes.Write(kStyles, sizeof kStyles - 1);
        EDescription document;
        if (document.ReadDescription(bytes, 2, 1) != 0 || document.GetContentCount() == 0)
            std::abort();
        skin->DeclareStyle(document.GetContentAt(0));
        auto* icon = new DAVAnimation;
        DAVImageBuffer* image = CreateImageBuffer(ImageFlagAlpha | ImageKindRGB, 6, 9, 32, 0);
        if (!image)
            std::abort();
        FillImageBuffer(image, 0xFF204080);
        icon->AddImage(image);
        icon->AddFrame(0);
        icon->SetCurrentFrame(0);
        skin->AddResource(u"ICON", icon);
        return skin;
    }();
    return *manager;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxText)
        return 0;
    EFormResourceManager& skin = Skin();
    const bool clip = data[0] & 1;
    std::u16string text((size - 1) / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char16_t(data[1 + 2 * i] | data[2 + 2 * i] << 8);
    ZUNMessageSprite message;
    const RECT area{4, 2, 150, 61};
    if (message.CreateMessageArea(160, 64, &area, clip) != 0 || message.AttachStyle(&skin, u"msg"))
        std::abort();
    message.SetSpeed(3, 10, 256);
    const int consumed = message.ParseMessageText(text);
    if (consumed < 0 || size_t(consumed) > text.size())
        std::abort();
    for (int tick = 0; tick < 4; ++tick)
        message.AdvanceTime(7);
    message.FinishOutput();
    if (message.IsOutputPending())
        std::abort();
    message.ParseMessageText(text.substr(size_t(consumed)));
    message.ClearOutput();
    return 0;
}
