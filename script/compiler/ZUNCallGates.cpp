// The gates that carry arguments and results between the native registers and the object
// stack when a call crosses modes. They come with argument lists; until then a crossing
// call answers not-implemented.
#include "script/compiler/ZUNCompiler.h"

const char* ZUNCompiler::EmitNakedToObjectArguments(ZUNPrototypeInfo*, int) {
    return ZUNNotImplemented();
}

const char* ZUNCompiler::EmitObjectReturnToNaked(ZUNPrototypeInfo*) {
    return ZUNNotImplemented();
}

const char* ZUNCompiler::EmitObjectToNakedArguments(ZUNPrototypeInfo*, int, int*) {
    return ZUNNotImplemented();
}

const char* ZUNCompiler::EmitNakedReturnToObject(ZUNPrototypeInfo*, int) {
    return ZUNNotImplemented();
}

const char* ZUNCompiler::PushNakedValue(const ZUNTypeInfo&, int) {
    return ZUNNotImplemented();
}
