// The compiler's type-specifier parser on any text: the first byte picks the number and
// reserved-word options, the rest is UTF-8 source read as one type specifier and then as a
// parenthesised-type probe. A refused specifier leaves no nesting level open.
#include "support/CompilerFuzz.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ZUNSourceStream source;
    std::uint8_t optionByte = 0;
    if (!fuzzsupport::DecodeOptionsAndSource(data, size, &optionByte, &source))
        return 0;
    ZUNExecutionImageCompiler target;
    ZUNCompiler compiler;
    compiler.BeginCompile(&target, "fuzz");
    compiler.typeNames.AddTagCopy(u"Declared");
    compiler.options =
        optionByte & (optionCStyleNumber | optionRealReservedWord | optionSmallReservedWord);
    ZUNTypeInfo type;
    compiler.ParseTypeSpecifier(&type, &source);
    if (compiler.nestingDepth != 0 || source.GetPosition() > source.GetLength())
        std::abort();
    source.SetPosition(0);
    int isType = 0;
    std::int32_t typeSize = 0;
    compiler.ParseParenthesizedType(&source, &isType, &typeSize);
    if (!isType && source.GetPosition() != 0)
        std::abort();
    return 0;
}
