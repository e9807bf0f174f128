// A saved ParticleSprite record read through the context's object reader (its slots, mask
// placement, parameters and particles from the record), then run: the references bound,
// time steps over the particles read, every particle drawn with a small image in its first
// slot into a small destination, and the record written and read again.
#include "image/DAVImageFormat.h"
#include "paint/PainterContext.h"
#include "render/RendererContext.h"
#include "runtime/EMemoryFile.h"
#include "script/library/ZUNScriptLibrary.h"
#include "script/library/sprite/ZUNParticleSprite.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/ZUNContext.h"

#include "support/ScriptContextFuzz.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxRecord = 1 << 14;
// The rate is the script's choice; a step at a higher one only allocates more.
constexpr std::int32_t kMaxRate = 100000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        InitializeLibraryEnvironment(0, nullptr);
        InstallScriptLibrary();
        return true;
    }();
    (void)started;
    if (size > kMaxRecord)
        return 0;
    // The object record's head: type 0 and the class name.
    const std::u16string name = u"ParticleSprite";
    std::vector<std::uint8_t> record = {0, std::uint8_t(name.size()), 0, 0, 0};
    const auto* letters = reinterpret_cast<const std::uint8_t*>(name.data());
    record.insert(record.end(), letters, letters + name.size() * 2);
    record.insert(record.end(), data, data + size);

    kmwfuzz::ContextImage target;
    ZUNContext& context = target.context;
    std::unique_ptr<ZUNObject> object =
        kmwfuzz::ReadObjectRecord(context, record.data(), unsigned(record.size()));
    if (!object)
        return 0;
    auto* sprite = static_cast<ZUNParticleSprite*>(object->DynamicCast("ZUNParticleSprite"));
    if (!sprite)
        std::abort();
    sprite->CommitAllReference(&context);
    sprite->SetRate(std::clamp(sprite->GetRate(), -kMaxRate, kMaxRate));

    DAVAnimation picture;
    DAVImageInfo* image = picture.CreateImage(ImageKindRGB, 5, 3, 32, 0);
    if (!image)
        std::abort();
    FillImageBuffer(image, 0xFF336699);
    picture.SetTotalTime(90);
    if (!sprite->slots.empty())
        sprite->slots[0]->animation = &picture;
    DAVImage canvas;
    DAVImageInfo* destination = canvas.CreateImage(ImageKindRGB, 48, 32, 32, 0);
    RendererContext* renderer = CreateRendererContext();
    if (!destination || !renderer)
        std::abort();
    const ProjectionRecord screen{24.0f, 16.0f, 32.0f};
    rc::AttachDestination(renderer, destination, nullptr, nullptr, &screen);
    for (const std::uint32_t step : {0u, 16u, 5000u}) {
        sprite->AdvanceTime(step);
        sprite->Draw(renderer);
        RECT area;
        sprite->GetRectangle(&area);
        sprite->GetOpaqueRectangle(&area);
    }
    rc::Destroy(renderer);
    if (!sprite->slots.empty())
        sprite->slots[0]->animation = nullptr;

    EMemoryFile saved;
    if (saved.Create(64))
        std::abort();
    object->RelinkChildren();
    if (context.WriteObject(&saved, object.get()))
        return 0;
    std::unique_ptr<ZUNObject> again =
        kmwfuzz::ReadObjectRecord(context, saved.GetBuffer(), saved.GetLength());
    if (!again || !again->DynamicCast("ZUNParticleSprite"))
        std::abort();
    return 0;
}
