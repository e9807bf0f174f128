// Data tables and data variables: the image's data name space beside its globals. "Data"
// declares one typed data variable, or opens a table block whose item lines become the
// table's elements; "EndData" closes the block.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/values/ZUNGlobal.h"

#include <memory>
#include <string>

using namespace compilertext;

namespace {

constexpr int kWordToken = 0;

} // namespace

// "大域変数 'name' の型が宣言と異なっています。" when the name was declared with another
// type, else null.
const char* ZUNCompiler::CheckDeclaredType(const std::u16string& name, const ZUNTypeInfo& type) {
    const auto declared = declaredVariableTypes.find(name);
    if (declared == declaredVariableTypes.end() || declared->second.IsEqual(type))
        return nullptr;
    return ComposeMessage(EWideString(name.c_str()), kGlobalHead, kDeclaredTypeDiffersTail);
}

// ":" type: one data variable holding a copy of the type's prototype.
const char* ZUNCompiler::DeclareDataVariable(ZUNSourceStream* source, const std::u16string& name) {
    ZUNTypeInfo type;
    if (const char* message = ParseTypeSpecifier(&type, source))
        return message;
    if (!type.prototype)
        return kVoidDataVariable;
    // Without a target image there is no data name space to hold the variable.
    if (targetImage) {
        targetImage->dataTemplates.AddVariable(name.c_str(), CloneObject(type.prototype));
        imageCompiler.dataReferences.try_emplace(name);
        if (const char* message = ConstructDeclaredVariable(storageData, name, type))
            return message;
    }
    return CheckDeclaredType(name, type);
}

// A table, with "<" element type ">" when written, and the Data block its items fill.
const char* ZUNCompiler::OpenDataTable(ZUNSourceStream* source, const std::u16string& name,
                                       bool typed) {
    auto table = std::make_unique<ZUNGlobal>();
    if (typed) {
        ZUNTypeInfo element;
        if (const char* message = ParseTypeSpecifier(&element, source))
            return message;
        if (element.prototype)
            table->SetDefaultElement(CloneObject(element.prototype));
        if (!source->CompareNextToken(u">"))
            return kElementTypeNotClosed;
    }
    // Without a target image the block still opens; its items then find no table.
    if (targetImage) {
        targetImage->dataTemplates.AddVariable(name.c_str(), table.release());
        imageCompiler.dataReferences.try_emplace(name);
    }
    auto* block = new ZUNCompileBlock;
    block->kind = statementData;
    block->label = name.c_str();
    blocks.Add(block);
    blockKind = statementData;
    return blocks.GetCount() > 1 ? kDataInsideBlock : nullptr;
}

const char* ZUNCompiler::CompileData(ZUNSourceStream* source) {
    int kind = kWordToken;
    const EWideString token = source->NextToken(&kind);
    if (kind != kWordToken)
        return kBadTableName;
    if (const char* message = CheckUserName(token.GetBuffer()))
        return message;
    const std::u16string name = WideTextOf(token);
    int existing = -1;
    if (targetImage)
        targetImage->dataTemplates.GetElementIndexByName(&existing, name.c_str());
    if (existing >= 0)
        return ComposeMessage(EWideString(name.c_str()), kTableNameTakenHead, kAlreadyDefinedTail);
    const EWideString next = source->NextToken();
    const std::u16string mark = WideTextOf(next);
    if (mark == u":")
        return DeclareDataVariable(source, name);
    if (!mark.empty() && mark != u"<")
        return ComposeMessage(EWideString(mark.c_str()), kBadTokenHead, kBadTokenTail);
    return OpenDataTable(source, name, !mark.empty());
}

const char* ZUNCompiler::CompileEndData(ZUNSourceStream*) {
    if (blockKind != statementData)
        return kEndDataWithoutData;
    PopBlock(nullptr);
    return nullptr;
}

// Constant items: "name := value" (or "=", with a warning), separated by ","; inside a Data
// block an item may leave out the name and the value becomes the table's next element.
const char* ZUNCompiler::CompileConstant(ZUNSourceStream* source) {
    if (source->SkipSpace() != 0)
        return nullptr;
    for (;;) {
        if (const char* message = CompileConstantItem(source))
            return message;
        const EWideString separator = source->NextToken();
        if (separator.GetLength() == 0)
            return nullptr;
        if (WideTextOf(separator) != u",")
            return kConstantsNotSeparated;
        if (source->SkipSpace() != 0)
            return nullptr;
    }
}

// The item's name (empty for none) and its binding mark, the "=" warning told.
const char* ZUNCompiler::ReadConstantName(ZUNSourceStream* source, std::u16string* name) {
    int kind = kWordToken;
    EWideString token = source->NextToken(&kind);
    std::u16string mark = WideTextOf(token);
    if (mark != u":=" && mark != u"=") {
        if (kind != kWordToken)
            return kBadConstantName;
        if (const char* message = CheckUserName(token.GetBuffer()))
            return message;
        const EWideString& space = GetCurrentNamespace();
        *name = space.GetLength() ? WideTextOf(space) + u"::" + mark : mark;
        mark = NextTokenText(source);
    }
    if (mark != u":=" && mark != u"=")
        return kConstantWithoutAssign;
    if (mark == u"=" && !(options & optionNoWarningMoveByEqual))
        if (OnCompileWarning(kConstantByEqual, fileName.GetBuffer(), lineNumber))
            return kConstantByEqual;
    return nullptr;
}

const char* ZUNCompiler::CompileConstantItem(ZUNSourceStream* source) {
    std::u16string name;
    if (const char* message = ReadConstantName(source, &name))
        return message;
    ZUNObject* evaluated = nullptr;
    if (const char* message = EvaluateConstantExpression(&evaluated, source, 0, u",", true))
        return message;
    std::unique_ptr<ZUNObject> value(evaluated);
    if (blockKind == statementData)
        return AddDataElement(name, std::move(value));
    if (name.empty())
        return kUnnamedConstant;
    if (preprocessor.HasGlobalVariable(name))
        return ComposeMessage(EWideString(name.c_str()), kConstantTakenHead, kAlreadyDefinedTail);
    preprocessor.SetVariable(name.c_str(), value.release());
    return nullptr;
}

// The value appended to the open Data block's table under the item's name; under strict
// typing an element of another type than the table's is told to the warning hook.
const char* ZUNCompiler::AddDataElement(const std::u16string& name,
                                        std::unique_ptr<ZUNObject> value) {
    ZUNCompileBlock* block = InnermostBlock();
    int index = -1;
    if (targetImage)
        targetImage->dataTemplates.GetElementIndexByName(&index, block->label.GetBuffer());
    ZUNObject* found =
        index >= 0 ? targetImage->dataTemplates.elements.GetAt(unsigned(index)) : nullptr;
    auto* table = found ? dynamic_cast<ZUNGlobal*>(found) : nullptr;
    if (!table)
        return kDataCompilerError;
    if (table->defaultElement && (options & optionStrictType) &&
        !EqualPrototypes(table->defaultElement, value.get()))
        if (OnCompileWarning(kElementTypeDiffers, fileName.GetBuffer(), lineNumber))
            return kElementTypeDiffers;
    table->AddVariable(name.c_str(), value.release());
    return nullptr;
}
