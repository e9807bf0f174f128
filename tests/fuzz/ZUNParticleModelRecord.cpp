// A saved ParticleModel record read through the context's object reader (its slots,
// parameters and particles from the record), then run: particle steps with the slots and
// parameters read, written and read again. Slot and particle counts are bounded by what the
// record holds.
#include "runtime/EMemoryFile.h"
#include "script/library/ZUNScriptLibrary.h"
#include "script/library/model/ZUNParticleModel.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/ZUNContext.h"

#include "support/ScriptContextFuzz.h"

#include <cstdlib>
#include <memory>

namespace {

constexpr size_t kMaxRecord = 1 << 15;
// Steps beyond this many particles find nothing new and only slow the run.
constexpr size_t kMaxStepped = 4096;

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
    kmwfuzz::ContextImage target;
    ZUNContext& context = target.context;
    std::unique_ptr<ZUNObject> object =
        kmwfuzz::ReadObjectRecord(context, const_cast<uint8_t*>(data), unsigned(size));
    if (!object)
        return 0;
    auto* model = static_cast<ZUNParticleModel*>(object->DynamicCast("ZUNParticleModel"));
    if (!model)
        return 0;
    model->CommitAllReference(&context);
    // The record's rate is not run: a step makes rate × elapsed / 100000 particles.
    model->rate = 0;
    if (model->particles.size() <= kMaxStepped)
        for (const std::int32_t step : {0, 7, 1000, -3})
            model->AdvanceActivation(step);
    EMemoryFile saved;
    if (saved.Create(64))
        std::abort();
    object->RelinkChildren();
    if (context.WriteObject(&saved, object.get()))
        return 0;
    std::unique_ptr<ZUNObject> again =
        kmwfuzz::ReadObjectRecord(context, saved.GetBuffer(), saved.GetLength());
    if (!again || !again->DynamicCast("ZUNParticleModel"))
        std::abort();
    return 0;
}
