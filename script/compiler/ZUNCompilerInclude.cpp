// Option and Include, and the files they lead to. An include name is outside input: the
// default opener takes only relative names, beneath the include folders, which neither
// ".." nor a symbolic link leaves.
#include "script/compiler/ZUNCompiler.h"

#include "runtime/ERawFile.h"
#include "script/compiler/ZUNSourceText.h"
#include "script/runtime/object/ZUNMessages.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

namespace {

// One row of the Option table: when the phrase matches, the clear bits leave the option word first
// and the set bits join it after. Opposite phrases for one flag are two rows with clear and set
// swapped, so neither depends on what was set before.
struct OptionPhrase {
    const char16_t* phrase;
    std::uint32_t clear;
    std::uint32_t set;
};

// Rows are tried from the top and the first match wins, but a phrase has to match the whole rest
// of the line, so a row cannot hide a longer one below it. The three reserved-word rows choose
// between two bits: "real" and "small" each clear the other's bit, and "no case" clears both, so
// these phrases never leave both set. CompareKeyword tests the real bit first, so a new row for
// this group has to clear the bits it does not set.
constexpr OptionPhrase kOptionPhrases[] = {
    {u"strict type", 0, optionStrictType},
    {u"loose type", optionStrictType, 0},
    {u"no warning move by equal", 0, optionNoWarningMoveByEqual},
    {u"warning move by equal", optionNoWarningMoveByEqual, 0},
    {u"c style number", 0, optionCStyleNumber},
    {u"basic style number", optionCStyleNumber, 0},
    {u"no esc in single quote", 0, optionNoEscapeInSingleQuote},
    {u"esc in single quote", optionNoEscapeInSingleQuote, 0},
    {u"character code by single quote", 0, optionCharacterCodeBySingleQuote},
    {u"string by single quote", optionCharacterCodeBySingleQuote, 0},
    {u"real reserved word", optionSmallReservedWord, optionRealReservedWord},
    {u"small reserved word", optionRealReservedWord, optionSmallReservedWord},
    {u"no case reserved word", optionRealReservedWord | optionSmallReservedWord, 0},
    {u"expressly virtual", 0, optionExpresslyVirtual},
    {u"tacitly virtual", optionExpresslyVirtual, 0},
    {u"object new", optionNakedNew, 0},
    {u"naked new", 0, optionNakedNew},
};

// The opener found here also picks the closing character in CompileInclude: a quote closes with a
// quote, "<" with ">".
constexpr char16_t kIncludeOpeners[] = u"\"<";
constexpr int kRawText = -1;
constexpr int kIncludeOpenMode = QOR_FILE_READ | QOR_FILE_SHARE_READ;

// The line from `start` holds exactly the phrase's words, in any case and spacing.
bool MatchesPhrase(ZUNSourceStream* line, unsigned start, const char16_t* phrase) {
    // Each trial reads tokens from the same stream, so each has to rewind to the start first. The
    // minimum keeps the position within the line when start lies past its end.
    line->SetPosition(std::min(start, line->GetLength()));
    EStreamWideString words(phrase);
    for (;;) {
        const EWideString expected = words.NextToken();
        const EWideString found = line->NextToken();
        // Both sides have to run out of words at the same time. For the phrase "strict type", the
        // line "Strict   TYPE" reaches this with two empty tokens and matches, while "strict type
        // x" has "x" against an empty token and fails in the comparison below.
        if (expected.GetLength() == 0 && found.GetLength() == 0)
            return true;
        if (WideStringCompareNoCase(expected.GetBuffer(), found.GetBuffer()) != 0)
            return false;
    }
}

// Takes a non-null, terminated string. A leading slash of either kind or a drive prefix counts, so
// "C:name" is absolute here even though no slash follows the colon. An empty name is not absolute,
// and OpenIncludeFile refuses it separately.
bool IsAbsoluteName(const char* path) {
    // Setting bit 0x20 turns an ASCII capital into its small letter, as 'C' (0x43) into 'c'
    // (0x63), so one range test covers both cases. The letter test comes first and fails on the
    // terminator, so path[1] is not read for an empty string.
    const bool drive = ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':';
    return path[0] == '/' || path[0] == '\\' || drive;
}

// The result is never empty, which matters because OpenIncludeFile takes an empty source folder to
// mean there is none. "src/main.txt" gives "src", and a bare "main.txt" gives ".".
std::string FolderOf(const char* path) {
    const std::string text(path);
    const auto cut = text.find_last_of('/');
    if (cut == std::string::npos)
        return ".";
    // A slash at index 0, as in "/main.txt", would leave an empty string after the cut, so the
    // root is named outright.
    return cut == 0 ? "/" : text.substr(0, cut);
}

} // namespace

// Takes everything left on the line as one phrase and returns null on success. On a phrase that no
// row matches, the options stay as they were and the message text is returned.
const char* ZUNCompiler::CompileOption(ZUNSourceStream* line) {
    // Remembered once, before the loop, because every failed match leaves the line's position
    // somewhere further on.
    const unsigned start = line->GetPosition();
    for (const OptionPhrase& entry : kOptionPhrases)
        if (MatchesPhrase(line, start, entry.phrase)) {
            // Clearing comes before setting, and bits named in neither mask survive. With the real
            // bit set, "small reserved word" removes it and then adds the small bit.
            options = (options & ~entry.clear) | entry.set;
            return nullptr;
        }
    return ZUNMessage(ZUNMessageId::BadOptionArgument);
}

// Reads the name, opens and loads the file, then hands the text to IncludeText. A non-null result
// covers only the Include line itself: a missing name, too deep a nesting, or a file that cannot
// be opened or read.
const char* ZUNCompiler::CompileInclude(ZUNSourceStream* line) {
    const char16_t opener = line->NextNeedChar(kIncludeOpeners);
    if (!opener)
        return ZUNMessage(ZUNMessageId::NoIncludeFileName);
    const EWideString name = line->NextStringUntil(opener == u'<' ? u'>' : u'"', kRawText);
    // An empty name may have a null buffer, so both the wide and the narrow form fall back to an
    // empty literal. OpenIncludeFile refuses an empty path, so an Include with nothing between its
    // quotes ends in the file-open message. The wide name is kept as well, because the composed
    // message needs it.
    const EString narrowName(name.GetBuffer() ? name.GetBuffer() : u"");
    const char* path = narrowName.GetBuffer() ? narrowName.GetBuffer() : "";
    // Checked before the file is opened, so a file that includes itself stops here instead of
    // recursing without end. IncludeText raises the count around each nested compilation: with a
    // limit of 3, Include lines at depths 0, 1 and 2 pass and one at depth 3 is refused.
    if (includeDepth_ >= ZUN_INCLUDE_DEPTH_LIMIT)
        return ZUNMessage(ZUNMessageId::IncludeTooDeep);
    // OpenIncludeFile hands over ownership, and the unique_ptr frees the object on the early
    // returns below.
    std::unique_ptr<QORFileObject> file(OpenIncludeFile(path));
    if (!file)
        return ComposeMessage(name, ZUNMessage(ZUNMessageId::FileOpenFailedHead),
                              ZUNMessage(ZUNMessageId::FileOpenFailedTail));
    // The name that compilation will report starts as the one written in the source. It is a copy
    // of its own, since the file object, which may supply a better name, is gone before the name
    // is used.
    std::string shownName = path;
    // OpenIncludeFile returns the base type, so the object need not be a disk file. The written
    // name stays when the cast gives null or the file's path is empty.
    if (ERawFile* disk = DynamicCastToERawFile(file.get()); disk && *disk->GetFilePath())
        shownName = disk->GetFilePath();
    ZUNSourceStream text;
    // A file that opens but cannot be read gives the same message as one that does not open.
    if (!ReadSourceText(file.get(), &text))
        return ComposeMessage(name, ZUNMessage(ZUNMessageId::FileOpenFailedHead),
                              ZUNMessage(ZUNMessageId::FileOpenFailedTail));
    // The contents are now in the text stream, so the file object goes before compiling begins.
    // Otherwise a chain of nested includes would keep one object alive per level.
    file.reset();
    return IncludeText(&text, shownName.c_str());
}

// The text compiled in place; only the file name and line number come back afterwards.
const char* ZUNCompiler::IncludeText(ZUNSourceStream* text, const char* name) {
    // Copied by value, because the nested compilation runs under a different name. Options are not
    // saved here: an Option line in the included text is not undone by this method when control
    // returns to the including file.
    const EString savedName = fileName;
    const int savedLine = lineNumber;
    // Raised just for the nested compilation, so includes written one after another in a file do
    // not add up towards the limit, while includes within includes do.
    ++includeDepth_;
    // The answer of CompileSource is not passed on, and null is returned below in any case. The
    // Include statement therefore counts as successful once its text has been loaded.
    CompileSource(text, name);
    --includeDepth_;
    fileName = savedName;
    lineNumber = savedLine;
    return nullptr;
}

// Tries the folders in their order and returns the first file that opens; the caller owns it. Null
// means that the name was refused or that no folder held a file that could be opened. Two folders
// with the same file name are thus settled by their position in the list.
QORFileObject* ZUNCompiler::OpenIncludeFile(const char* path) {
    // An absolute name would not depend on the include folders, so it is refused before the first
    // one is tried.
    if (!path || !*path || IsAbsoluteName(path))
        return nullptr;
    // A working copy, so that adding the fallback does not change the configured list.
    std::vector<std::string> folders = includeFolders_;
    // The source folder is used only when no include folders are set; a caller that sets folders
    // and still wants it has to list it. It is the folder of the file given to CompileFile, and
    // IncludeText does not change it, so nested includes are looked up from there too and not from
    // the folder of the file that includes them. With both empty, the loop does not run and the
    // result is null.
    if (folders.empty() && !sourceFolder_.empty())
        folders.push_back(sourceFolder_);
    for (const std::string& folder : folders) {
        // A new object for each folder: a failed attempt is freed at the end of its pass, and
        // release gives up ownership only for the one that opened.
        auto file = std::make_unique<ERawFile>();
        if (file->OpenBeneath(folder.c_str(), path, kIncludeOpenMode, false) == QOR_SUCCESS)
            return file.release();
    }
    return nullptr;
}

// Replaces the whole list and does not add to it. An empty list brings back the fallback to the
// source folder in OpenIncludeFile.
void ZUNCompiler::SetIncludeFolders(std::vector<std::string> folders) {
    includeFolders_ = std::move(folders);
}

// Loads the whole file, then compiles it from memory. The path goes straight to Open and not
// through the folder search that include names take. The result is nonzero when the file cannot be
// read, and otherwise whatever CompileSource answers.
int ZUNCompiler::CompileFile(const char* path) {
    ERawFile file;
    ZUNSourceStream text;
    bool read = file.Open(path, kIncludeOpenMode) == QOR_SUCCESS;
    // Covers reading only, so running out of memory over the file's text is reported like a file
    // that cannot be read. CompileSource is called outside this block, and an exception from it
    // goes on to the caller.
    try {
        read = read && ReadSourceText(&file, &text);
    } catch (const std::bad_alloc&) {
        // Needed because the assignment above does not take place when ReadSourceText throws,
        // which would leave read true from the successful Open.
        read = false;
    }
    if (!read) {
        const EWideString name(path);
        const char* message = ComposeMessage(name, ZUNMessage(ZUNMessageId::FileOpenFailedHead),
                                             ZUNMessage(ZUNMessageId::FileOpenFailedTail));
        const int answer = OnCompileError(message, path, 0);
        // The handler may answer 0, which a caller could not tell from a compilation that answered
        // 0. An answer of 0 therefore becomes 1, while an answer of 5 stays 5.
        return answer ? answer : 1;
    }
    file.Close();
    // Has to be set before CompileSource, because Include lines met during compilation reach it
    // through OpenIncludeFile. A file that could not be read returns earlier and leaves the
    // previous folder in place.
    sourceFolder_ = FolderOf(path);
    return CompileSource(&text, path);
}
