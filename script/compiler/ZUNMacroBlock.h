// The preprocessor's records: an entry of the macro block stack (a condition, a loop being
// recorded or run, a macro being recorded, the frames of a macro call) and a defined macro.
#pragma once

#include "runtime/EUsagePattern.h"
#include "script/runtime/object/ZUNObject.h"
#include "script/runtime/object/ZUNSourceStream.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Macro blocks open at once (each macro call takes two), and statements compiled inside
// statements (macro bodies, @For passes, @Compile texts).
constexpr std::size_t ZUN_MACRO_BLOCK_LIMIT = 256;
constexpr int ZUN_STATEMENT_NESTING_LIMIT = 512;

// Names hashed as views, so that a lookup by a view or a pointer builds no string. The call
// is left without noexcept on purpose: the standard tables then keep each name's hash in its
// node, so a table that grows does not hash every name again, and a lookup compares hashes
// before it compares names.
struct ZUNMacroNameHash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view name) const {
        return std::hash<std::u16string_view>{}(name);
    }
};
using ZUNMacroNameSet = std::unordered_set<std::u16string, ZUNMacroNameHash, std::equal_to<>>;

// What follows a qualified name's last "::", or the whole name.
inline std::u16string_view LastNamePart(std::u16string_view name) {
    const std::size_t separator = name.rfind(u"::");
    return separator == std::u16string_view::npos ? name : name.substr(separator + 2);
}

// Preprocessor variables by name; an entry may hold no object ("@return" without a value).
// Nothing walks them in order: a module's enumerators make tens of thousands of them.
using ZUNMacroVariables =
    std::unordered_map<std::u16string, std::unique_ptr<ZUNObject>, ZUNMacroNameHash, std::equal_to<>>;

// A block's kind is the index of the directive that made it, or a frame.
enum ZUNMacroBlockKind : int {
    macroBlockIf = 3,
    macroBlockIfAlternative = 4,
    macroBlockElse = 5,
    macroBlockElseAlternative = 6,
    macroBlockFor = 9,
    macroBlockMacro = 12,
    macroBlockFrame = 16,
};

// What a condition block does with its lines.
enum ZUNMacroSkip : int {
    macroSkipNone = 0,
    // Skipped; a later branch may still be taken.
    macroSkipBranch = 1,
    // Skipped, and so is every later branch.
    macroSkipAll = 2,
};

struct ZUNMacroBlock {
    int kind = macroBlockFrame;
    bool callFunction = false;
    bool callStatement = false;
    int skip = macroSkipNone;
    // A recorded @For: the depth of the @For directives nested in its text.
    int nesting = 0;
    // Tells a block from a later one at the same place on the stack.
    std::uint64_t serial = 0;
    ZUNMacroVariables variables;
    std::vector<std::u16string> lines;
    std::u16string name;
    std::u16string usage;
    std::vector<std::u16string> parameterNames;
    std::u16string elementName;
    std::u16string arrayExpression;
    std::u16string counterName;
    std::u16string initialValue;
    std::u16string toExpression;
    std::u16string whileCondition;
    std::u16string stepStatement;
};

struct ZUNMacro {
    std::vector<std::u16string> lines;
    bool isFunction = false;
    std::u16string name;
    // A statement macro's compiled usage format; empty for a macro function.
    EUsagePattern usagePattern;
    std::vector<std::u16string> parameterNames;
};
