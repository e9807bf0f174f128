// Data tables and data variables: the image's data name space beside its globals. "Data"
// declares one typed data variable, or opens a table block whose item lines become the
// table's elements; "EndData" closes the block.
#include "script/compiler/ZUNCompiler.h"

#include "script/runtime/ZUNGlobal.h"

#include <memory>
#include <string>

namespace {

constexpr char kBadTableName[] = "定数テーブル名に不正な文字が使用されています。";
constexpr char kTableNameTakenHead[] = "定数テーブル名 '";
constexpr char kTableNameTakenTail[] = "' は既に定義されています。";
constexpr char kBadTokenHead[] = "Data 文に不正なトークン '";
constexpr char kBadTokenTail[] = "' が記述されています。";
constexpr char kVoidDataVariable[] = "void 変数が定義されています。";
constexpr char kDeclaredTypeDiffersHead[] = "大域変数 '";
constexpr char kDeclaredTypeDiffersTail[] = "' の型が宣言と異なっています。";
constexpr char kElementTypeNotClosed[] = "Data テーブル要素型が '>' で閉じられていません。";
constexpr char kDataInsideBlock[] = "Data 構文が他の制御ブロックの中に記述されています。";
constexpr char kEndDataWithoutData[] = "EndData 文が Data 文と対応していません。";

constexpr int kWordToken = 0;

} // namespace

// "大域変数 'name' の型が宣言と異なっています。" when the name was declared with another
// type, else null.
const char* ZUNCompiler::CheckDeclaredType(const std::u16string& name, const ZUNTypeInfo& type) {
    const auto declared = declaredVariableTypes.find(name);
    if (declared == declaredVariableTypes.end() || declared->second.IsEqual(type))
        return nullptr;
    return ComposeMessage(EWideString(name.c_str()), kDeclaredTypeDiffersHead,
                          kDeclaredTypeDiffersTail);
}

// ":" type: one data variable holding a copy of the type's prototype.
const char* ZUNCompiler::DeclareDataVariable(ZUNSourceStream* source, const std::u16string& name) {
    ZUNTypeInfo type;
    if (const char* message = ParseTypeSpecifier(&type, source))
        return message;
    if (!type.prototype)
        return kVoidDataVariable;
    targetImage->dataTemplates.AddVariable(name.c_str(), CloneObject(type.prototype));
    imageCompiler.dataReferences.try_emplace(name);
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
    targetImage->dataTemplates.AddVariable(name.c_str(), table.release());
    imageCompiler.dataReferences.try_emplace(name);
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
    if (!targetImage)
        return ZUNNotImplemented();
    int existing = -1;
    targetImage->dataTemplates.GetElementIndexByName(&existing, name.c_str());
    if (existing >= 0)
        return ComposeMessage(EWideString(name.c_str()), kTableNameTakenHead, kTableNameTakenTail);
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
