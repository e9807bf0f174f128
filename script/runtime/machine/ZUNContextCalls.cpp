// Calls by name: the image's script functions, the intrinsics, the program functions and
// the plug-ins' functions.
#include "runtime/EString.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/machine/ZUNIntrinsics.h"
#include "script/runtime/object/ZUNMachineMessages.h"
#include "script/runtime/machine/ZUNObjectInstructions.h"

#include <string>

namespace {

// The prefix of a program function's registered name.
constexpr char kProgramFunctionPrefix[] = "zun_";

std::string Narrow(const char16_t* text) {
    const EString narrow(text ? text : u"");
    return narrow.GetBuffer() ? narrow.GetBuffer() : "";
}

} // namespace

ZUNProgramFunction ZUNContext::GetExternalFunction(const char16_t* name) {
    return FindProgramFunction((kProgramFunctionPrefix + Narrow(name)).c_str());
}

const char* ZUNContext::FindFunction(const char16_t* name) {
    if (image)
        if (const ZUNFunctionLocation* function = image->FindFunction(name))
            return ZUNObjectInstructions::JumpToFunction(*this, function->address);
    const int tag = FindIntrinsicFunction(name);
    if (tag >= 0) {
        const char* error = CallIntrinsicFunction(this, tag, &arguments.elements);
        arguments.elements.DeleteAll();
        return error;
    }
    if (ZUNProgramFunction function = GetExternalFunction(name)) {
        const char* error = function(this, &arguments.elements);
        arguments.elements.DeleteAll();
        return error;
    }
    // A plug-in function leaves the arguments in the list.
    if (FARPROC function = FindPluginFunction(Narrow(name).c_str()))
        return CallExternalFunction(function, &arguments.elements);
    return ZUNObjectInstructions::Compose(*this, ZUNMachineText::FunctionNotFoundHead, name,
                                          ZUNMachineText::FunctionNotFoundTail);
}
