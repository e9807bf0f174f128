// Local, global and data variables by name: the operand index and the type; for globals and
// data the operand's code position is recorded where the linker renumbers it. A name
// declared for use before its definition answers 0 and is recorded under its name.
#include "script/compiler/ZUNCompiler.h"

#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/program/ZUNStructure.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace {

constexpr char16_t kDataClassName[] = u"Global";
constexpr int kNotFound = -1;

// Which tables of the images a lookup works on.
struct VariableTables {
    ZUNGlobal ZUNExecutionImage::*templates;
    ZUNPositionList ZUNExecutionImage::*positions;
    ZUNPositionMap ZUNExecutionImage::*references;
};

constexpr VariableTables kGlobals = {&ZUNExecutionImage::globalTemplates,
                                     &ZUNExecutionImage::globalPositions,
                                     &ZUNExecutionImage::globalReferences};
constexpr VariableTables kData = {&ZUNExecutionImage::dataTemplates,
                                  &ZUNExecutionImage::dataPositions,
                                  &ZUNExecutionImage::dataReferences};

int TemplateIndex(ZUNGlobal& templates, const char16_t* name) {
    int index = -1;
    templates.GetElementIndexByName(&index, name);
    return index;
}

ZUNObject* TemplateAt(ZUNGlobal& templates, int index) {
    return templates.elements.GetAt(unsigned(index));
}

bool IsDeclaredOnly(const ZUNExecutionImage& image, const ZUNPositionMap ZUNExecutionImage::*map,
                    const char16_t* name) {
    return (image.*map).count(name) != 0;
}

// A data variable's type: a data block is a structure of the image's "Global" class.
ZUNObject* DataTypeOf(ZUNExecutionImage& image, ZUNObject* data) {
    ZUNClassInfo* dataClass = image.FindClassInfo(kDataClassName);
    if (!data || !data->IsKindOf("ZUNGlobal"))
        return data ? CloneObject(data) : new ZUNReference;
    if (!dataClass)
        return new ZUNReference;
    auto* structure = new ZUNStructure(dataClass);
    if (ZUNObject* element = static_cast<ZUNGlobal*>(data)->defaultElement)
        structure->SetDefaultElement(CloneObject(element));
    return structure;
}

// In the target's own list when code goes straight into it, else under the name for the
// link.
void RecordVariablePosition(ZUNCompiler& compiler, const VariableTables& tables,
                            const char16_t* name, std::uint32_t position) {
    ZUNExecutionImageCompiler* code = compiler.codegen.target;
    if (code == compiler.targetImage)
        code->RecordPosition(code->*tables.positions, position);
    else
        code->RecordPosition(code->*tables.references, name, position);
}

// A declared name answers 0 with its declared type, else the fallback (which it takes).
int UseDeclaredVariable(ZUNCompiler& compiler, const VariableTables& tables, const char16_t* name,
                        std::uint32_t position, ZUNExpressionValue* value, ZUNObject* fallback) {
    compiler.codegen.target->RecordPosition(compiler.codegen.target->*tables.references, name,
                                            position);
    const auto declared = compiler.declaredVariableTypes.find(name);
    if (value && declared != compiler.declaredVariableTypes.end()) {
        value->CopyFrom(declared->second);
        delete fallback;
    } else if (value) {
        value->SetType(fallback, 0);
    } else {
        delete fallback;
    }
    return 0;
}

// The locals of the blocks around the one `out` places from the top, going outward up to
// and including the function's block: the function's frame lists outer blocks first.
int CountLocalsAround(const EObjArray<ZUNCompileBlock>& blocks, unsigned out) {
    int count = 0;
    for (unsigned outer = out; outer + 1 < blocks.GetCount(); ++outer) {
        if (blocks.PeekFromTop(outer)->kind == statementFunction)
            break;
        count += int(blocks.PeekFromTop(outer + 1)->locals.GetCount());
    }
    return count;
}

} // namespace

// Locals of blocks outside the function are out of sight.
int ZUNCompiler::FindLocalVariable(const char16_t* name, ZUNExpressionValue* value) {
    const unsigned count = blocks.GetCount();
    for (unsigned out = 0; out < count; ++out) {
        ZUNCompileBlock* block = blocks.PeekFromTop(out);
        const int position = block->localNames.Find(name);
        if (position < 0) {
            if (block->kind == statementFunction)
                return kNotFound;
            continue;
        }
        if (value)
            value->CopyFrom(*block->locals.GetAt(unsigned(position)));
        return position + CountLocalsAround(blocks, out);
    }
    return kNotFound;
}

int ZUNCompiler::FindGlobalVariable(const char16_t* name, std::uint32_t position,
                                    ZUNExpressionValue* value) {
    if (!targetImage)
        return -1;
    const int index = TemplateIndex(targetImage->globalTemplates, name);
    if (index >= 0) {
        if (value) {
            ZUNObject* slot = TemplateAt(targetImage->globalTemplates, index);
            value->SetType(slot ? CloneObject(slot) : new ZUNReference, 0);
        }
        RecordVariablePosition(*this, kGlobals, name, position);
        return index;
    }
    if (IsDeclaredOnly(*targetImage, &ZUNExecutionImage::globalReferences, name))
        return UseDeclaredVariable(*this, kGlobals, name, position, value, new ZUNReference);
    const EWideString space = LookupNamespace();
    if (!space.GetLength() || std::u16string_view(name).find(u"::") != std::u16string_view::npos)
        return -1;
    const std::u16string inSpace = std::u16string(space.GetBuffer()) + u"::" + name;
    const int found = FindGlobalVariable(inSpace.c_str(), position, value);
    if (found >= 0)
        return found;
    const EWideString className = LookupClassName();
    if (!className.GetLength())
        return -1;
    const std::u16string inClass = std::u16string(className.GetBuffer()) + u"::" + name;
    return std::max(FindGlobalVariable(inClass.c_str(), position, value), -1);
}

int ZUNCompiler::FindDataVariable(const char16_t* name, std::uint32_t position,
                                  ZUNExpressionValue* value) {
    if (!targetImage)
        return -1;
    const int index = TemplateIndex(targetImage->dataTemplates, name);
    if (index >= 0) {
        if (value)
            value->SetType(DataTypeOf(*targetImage, TemplateAt(targetImage->dataTemplates, index)),
                           0);
        RecordVariablePosition(*this, kData, name, position);
        return index;
    }
    if (!IsDeclaredOnly(*targetImage, &ZUNExecutionImage::dataReferences, name))
        return -1;
    ZUNClassInfo* dataClass = targetImage->FindClassInfo(kDataClassName);
    return UseDeclaredVariable(*this, kData, name, position, value,
                               dataClass ? static_cast<ZUNObject*>(new ZUNStructure(dataClass))
                                         : new ZUNReference);
}
