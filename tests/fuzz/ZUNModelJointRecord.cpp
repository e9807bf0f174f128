// A saved ModelJoint record read through the context's object reader (its curves, model
// references and sub-joints from the record), then run: activation steps that evaluate the
// curves read, the end of the run, the dump, and written and read again.
#include "runtime/EMemoryFile.h"
#include "runtime/EStreamBuffer.h"
#include "script/library/ZUNScriptLibrary.h"
#include "script/library/model/ZUNModelJoint.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/ZUNContext.h"

#include "support/ScriptContextFuzz.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxRecord = 1 << 14;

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
    const std::u16string name = u"ModelJoint";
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
    auto* joint = static_cast<ZUNModelJoint*>(object->DynamicCast("ZUNModelJoint"));
    if (!joint)
        std::abort();
    joint->CommitAllReference(&context);
    for (const std::int32_t step : {0, 7, 1000, -3})
        joint->AdvanceActivation(step);
    joint->IsActivationRunning();
    joint->FinishActivation();
    joint->UpdateTransform();
    EStreamBuffer dump;
    joint->DumpObject(&dump, 0, &context);
    EMemoryFile saved;
    if (saved.Create(64))
        std::abort();
    object->RelinkChildren();
    if (context.WriteObject(&saved, object.get()))
        return 0;
    std::unique_ptr<ZUNObject> again =
        kmwfuzz::ReadObjectRecord(context, saved.GetBuffer(), saved.GetLength());
    if (!again || !again->DynamicCast("ZUNModelJoint"))
        std::abort();
    return 0;
}
