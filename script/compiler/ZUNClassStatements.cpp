// Structure, EndStruct, Class, EndClass and the access statements. A type block's namespace
// is the type's full name; its members come from the Variable, Prototype and Function lines
// inside it, and the closing statement has the class builder complete the class
// (ZUNClassBuilder.h); what the builder asks of the compiler is answered here.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/object/ZUNMessages.h"

#include <string>

using namespace compilertext;

namespace {

constexpr int kWordToken = 0;
// CompileClassKeyword switches on these together with statementStructure and statementClass, so
// each must equal the number its caller passes for that statement and stay distinct from the
// others.
constexpr int kEndStructStatement = 13;
constexpr int kEndClassStatement = 15;
constexpr int kPublicStatement = 16;
constexpr int kProtectedStatement = 17;
constexpr int kPrivateStatement = 18;
constexpr std::uint32_t kNakedStructureFlags = ZUNClassFlag::Structure | ZUNClassFlag::Naked;

// The base is the class itself or derives from it: such a hierarchy would have no end.
// Classes already declared never form a cycle, so the walk ends.
bool ReachesClass(const ZUNClassInfo* base, const ZUNClassInfo* info) {
    // Depth first through all bases. With B deriving from A, asking whether B reaches A fails this
    // test for B, then succeeds on the recursion into B's base A, so A cannot take B as a base.
    if (base == info)
        return true;
    for (unsigned i = 0; i < base->bases.GetCount(); ++i)
        if (ReachesClass(base->bases.GetAt(i)->classInfo, info))
            return true;
    return false;
}

} // namespace

// A null result means success only while *handled is true; for a statement outside this family
// *handled comes back false and null says nothing about the line, so the caller must look at
// *handled first.
const char* ZUNCompiler::CompileClassKeyword(int statement, ZUNSourceStream* line, bool* handled) {
    *handled = true;
    switch (statement) {
    case statementStructure:
        return CompileStructure(line);
    case kEndStructStatement:
        return CompileEndStruct(line);
    case statementClass:
        return CompileClass(line);
    case kEndClassStatement:
        return CompileEndClass(line);
    case kPublicStatement:
        return CompilePublic(line);
    case kProtectedStatement:
        return CompileProtected(line);
    case kPrivateStatement:
        return CompilePrivate(line);
    default:
        *handled = false;
        return nullptr;
    }
}

// The class info of the new type: one only declared so far is taken over.
const char* ZUNCompiler::OpenClassDeclaration(ZUNClassInfo** made, const std::u16string& name,
                                              std::uint32_t flags) {
    // The enumeration's lookup serves every user type; only its refusal names enumerations.
    if (const char* message = MakeEnumerationClass(made, name))
        return message == ZUNMessage(ZUNMessageId::OutOfMemory) ? message : kClassRedefinition;
    (*made)->flags = flags;
    return nullptr;
}

// A name and any number of "::" name pairs.
std::u16string ZUNCompiler::ReadBaseName(ZUNSourceStream* line) {
    // The qualified name is joined back from its tokens: "A::B, Public C" gives "A::B" and leaves
    // the stream at the comma. The parts are not checked here; the caller's lookup of the whole
    // name decides.
    std::u16string name(NextTokenText(line));
    for (;;) {
        // Finding the end of the name takes reading one token too many. The position is put back
        // so that the "," before another base is still there for ReadClassBases.
        const unsigned position = line->GetPosition();
        if (NextTokenText(line) != u"::") {
            line->SetPosition(position);
            return name;
        }
        name += u"::" + std::u16string(NextTokenText(line));
    }
}

// ":" and the bases; a structure's bases take no access word and must be structures.
const char* ZUNCompiler::ReadClassBases(ZUNClassInfo* info, ZUNSourceStream* line, bool structure) {
    // A line without ":" declares a type with no bases, which is a success.
    if (!line->NextNeedChar(u":"))
        return nullptr;
    do {
        std::int32_t access = ZUN_ACCESS_PUBLIC;
        if (!structure) {
            // For a class the access word is required: in "Class D : B" the token B is read as the
            // access word and refused, even when B is a known class.
            const EWideString word = line->NextToken();
            if (CompareKeyword(u"Protected", word.GetBuffer()) == 0)
                access = ZUN_ACCESS_PROTECTED;
            else if (CompareKeyword(u"Private", word.GetBuffer()) == 0)
                access = ZUN_ACCESS_PRIVATE;
            else if (CompareKeyword(u"Public", word.GetBuffer()) != 0)
                return ComposeMessage(word, "", kBadBaseAccessTail);
        }
        const std::u16string name = ReadBaseName(line);
        ZUNClassInfo* base = targetImage ? targetImage->FindClassInfo(name.c_str()) : nullptr;
        // A base that would close a cycle, the type itself included, gets the same message as an
        // unknown name. The test has to come before AddBase, since ReachesClass relies on the
        // recorded bases being free of cycles.
        if (!base || ReachesClass(base, info))
            return ComposeMessage(EWideString(name.c_str()), "",
                                  structure ? kUnknownStructureTail : kUnknownClassTail);
        // The restriction runs one way: a structure refuses a class as its base, while a class may
        // derive from a structure.
        if (structure && !(base->flags & ZUNClassFlag::Structure))
            return ComposeMessage(EWideString(name.c_str()), "", kNotStructureTail);
        if (info->AddBase(access, base))
            return ZUNMessage(ZUNMessageId::OutOfMemory);
    } while (!line->AtEnd() && line->NextNeedChar(u","));
    return nullptr;
}

// Opens the block once the header is fully accepted; a refused header returns earlier and leaves
// no block open. The bases must all be added by now, because RebuildFromBases works from them.
const char* ZUNCompiler::OpenClassBlock(ZUNClassInfo* info, int kind, std::uint32_t access) {
    info->RebuildFromBases();
    ZUNCompileBlock* block = PushBlock(kind, 0);
    block->label = info->fullName;
    // CloseClassBlock and IsClassOpen find the class again by this name, so it must be the full
    // name that the image's lookup knows.
    block->namespaceName = info->fullName;
    block->accessFlags = access;
    return nullptr;
}

const char* ZUNCompiler::CompileStructure(ZUNSourceStream* line) {
    int kind = kWordToken;
    EWideString name = line->NextToken(&kind);
    std::uint32_t flags = ZUNClassFlag::Structure;
    if (CompareKeyword(u"Naked", name.GetBuffer()) == 0) {
        flags = kNakedStructureFlags;
        // This second read also overwrites kind, so the check below judges the name and not the
        // word Naked.
        name = line->NextToken(&kind);
    }
    if (kind != kWordToken)
        return kBadStructureName;
    if (const char* message = CheckUserName(name.GetBuffer()))
        return message;
    ZUNClassInfo* info = nullptr;
    if (const char* message = OpenClassDeclaration(&info, WideTextOf(name), flags))
        return message;
    if (const char* message = ReadClassBases(info, line, true))
        return message;
    return OpenClassBlock(info, statementStructure, ZUN_ACCESS_PUBLIC);
}

const char* ZUNCompiler::CompileClass(ZUNSourceStream* line) {
    int kind = kWordToken;
    EWideString name = line->NextToken(&kind);
    std::uint32_t flags = 0;
    if (CompareKeyword(u"Native", name.GetBuffer()) == 0)
        flags = ZUNClassFlag::Native;
    else if (CompareKeyword(u"Naked", name.GetBuffer()) == 0)
        flags = ZUNClassFlag::Naked;
    // At most one modifier is taken: flags is nonzero only when the first token was Native or
    // Naked, and then the name is the token after it.
    if (flags)
        name = line->NextToken(&kind);
    if (kind != kWordToken)
        return kBadClassName;
    // The name of a native class skips CheckUserName, but it must still be a word token.
    if (!(flags & ZUNClassFlag::Native))
        if (const char* message = CheckUserName(name.GetBuffer()))
            return message;
    ZUNClassInfo* info = nullptr;
    if (const char* message = OpenClassDeclaration(&info, WideTextOf(name), flags))
        return message;
    if (const char* message = ReadClassBases(info, line, false))
        return message;
    // Members of a class start out private and those of a structure public, until an access
    // statement changes it.
    return OpenClassBlock(info, statementClass, ZUN_ACCESS_PRIVATE);
}

const char* ZUNCompiler::CompleteClass(ZUNClassInfo* info) {
    return classes.Complete(info, targetImage, options & optionClassImageFlag);
}

void ZUNCompiler::ReportClassWarning(const char* message) {
    WarnThroughHook(message, true);
}

// On success the function's block stays open for the body, and CloseGeneratedFunction must end it.
const char* ZUNCompiler::OpenGeneratedFunction(ZUNClassInfo* info, ZUNFunctionInfo* function,
                                               bool registered) {
    const char* message =
        BeginFunctionDefinition(info, function, function->argumentNames, registered);
    // A failure can come before or after the function's block was pushed. Only a top block that
    // belongs to this very function is popped; popping without the test could close the enclosing
    // class block instead.
    if (message && blockKind == statementFunction && blocks.PeekFromTop(0)->prototype == function)
        PopBlock(nullptr);
    return message;
}

const char* ZUNCompiler::CloseGeneratedFunction(bool returned) {
    // The mark goes on the innermost block, so it must be set before CompileEndFunc ends the
    // function.
    if (returned)
        MarkInnermostTerminated();
    ZUNSourceStream nothing;
    return CompileEndFunc(&nothing);
}

// Searches the whole block stack, not just its top, so a class also counts as open while a
// function inside it is being compiled. Blocks hold only the name, hence the lookup and the
// comparison by address.
bool ZUNCompiler::IsClassOpen(const ZUNClassInfo& info) const {
    for (unsigned out = 0; out < blocks.GetCount(); ++out) {
        const ZUNCompileBlock* block = blocks.PeekFromTop(out);
        if ((block->kind == statementClass || block->kind == statementStructure) && targetImage &&
            targetImage->FindClassInfo(block->namespaceName.GetBuffer()) == &info)
            return true;
    }
    return false;
}

// The block closes whatever the completion answers.
const char* ZUNCompiler::CloseClassBlock(int kind, const char* unmatched) {
    // EndClass inside a structure, or inside a function still open in the class, is refused here
    // and leaves the blocks as they are.
    if (blockKind != kind)
        return unmatched;
    const EWideString space = InnermostBlock()->namespaceName;
    ZUNClassInfo* info = targetImage ? targetImage->FindClassInfo(space.GetBuffer()) : nullptr;
    // Completion runs before the pop, so IsClassOpen still answers true for this class while the
    // builder works. If the lookup finds no class, the block just closes.
    const char* message = info ? CompleteClass(info) : nullptr;
    PopBlock(nullptr);
    return message;
}

const char* ZUNCompiler::CompileEndStruct(ZUNSourceStream*) {
    return CloseClassBlock(statementStructure, kEndStructUnmatched);
}

const char* ZUNCompiler::CompileEndClass(ZUNSourceStream*) {
    return CloseClassBlock(statementClass, kEndClassUnmatched);
}

const char* ZUNCompiler::SetBlockAccess(std::uint32_t access, const char* outside) {
    // Only the innermost block counts: an access statement within a function of the class is
    // refused with the caller's message.
    if (blockKind != statementStructure && blockKind != statementClass)
        return outside;
    // Replaces the access OpenClassBlock set. After "Class C" the value is private; a Public line
    // makes it public until the next access statement or the end of the block.
    InnermostBlock()->accessFlags = access;
    return nullptr;
}

const char* ZUNCompiler::CompilePublic(ZUNSourceStream*) {
    return SetBlockAccess(ZUN_ACCESS_PUBLIC, kPublicOutside);
}

const char* ZUNCompiler::CompileProtected(ZUNSourceStream*) {
    return SetBlockAccess(ZUN_ACCESS_PROTECTED, kProtectedOutside);
}

const char* ZUNCompiler::CompilePrivate(ZUNSourceStream*) {
    return SetBlockAccess(ZUN_ACCESS_PRIVATE, kPrivateOutside);
}
