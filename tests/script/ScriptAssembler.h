// Test support: an assembler of object code. It reads a listing in the reverse assembler's
// spelling and writes the code and the tables of an execution image in memory, so that
// tests can run code without the compiler. Every assembled line also keeps the text the
// reverse assembler should print for it, so a test can decode the code again and compare.
//
// A line holds an optional label ("loop:"), then a directive or an instruction; ";" starts
// a comment. Operands:
//   - jump targets are labels or absolute positions "#0000001C";
//   - string operands are "quoted C text", bare words, or $n (constant string n);
//   - {...} annotates what the printed form leaves out and is not compared: the kind of an
//     immediate ({Uint8} 255, {Int64} 5, {Real} 2, {Uint32} FFFFFFFF), the call kind of
//     obj.call ({5}), the selector of obj.element ({1}), the post forms of inc and dec
//     ({post}) and an undefined sub-code of obj.ex.operator / obj.ex.operate ({9}).
// A type in obj.new, obj.load and obj.enter is a built-in type name, else a class of the
// image (by index), else a type name operand.
// Directives: .string "text" (constant string), .class Name, .native Name,
// .global Type name [value] and .data Type name [value] (variable templates; Type is
// Integer, Int8 ... Uint32, Boolean, Real, String, Array, Hash or Reference; the value of an
// Array or Hash is its default element's type),
// .function Name label, .startup label, .bytes 1E 00 ... (raw bytes, not compared).
// obj.call.member and obj.call.native.member take Class.Function,count (names or numbers).
// Native instructions are written with .bytes (or Vintre2Emitter.h).
#pragma once

#include "runtime/EString.h"
#include "runtime/EWideString.h"
#include "runtime/TextEncoding.h"
#include "script/runtime/program/ZUNClassInfo.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/program/ZUNExecutionReverseAssembler.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/program/ZUNInstructionSet.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNString.h"

#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace scripttest {

// One assembled instruction: where it starts and what the reverse assembler should print.
struct ListedInstruction {
    // The offset in the code, where decoding starts again, and the line in the listing counted
    // from 1, for messages.
    std::uint32_t address;
    int line;
    std::string expected;
};

// The text passes as a C string and so ends at its first zero byte; an empty result may have no
// buffer.
inline std::u16string Wide(const std::string& text) {
    const EWideString wide(text.c_str());
    return wide.GetBuffer() ? std::u16string(wide.GetBuffer(), wide.GetLength()) : u"";
}

inline std::string Narrow(const char16_t* text) {
    const EString narrow(text ? text : u"");
    return narrow.GetBuffer() ? narrow.GetBuffer() : "";
}

// Removes every blank: the printed forms differ from a listing only in spacing.
inline std::string Squeezed(const std::string& text) {
    // Blanks inside quoted strings go too, so a difference only in these is not noticed by the
    // comparison.
    std::string out;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            out += c;
    return out;
}

// Works in two passes over the same listing. The first finds the label positions and fills the
// tables, the second writes the final code. A line must produce the same number of bytes in both,
// or the labels of the first pass would be wrong in the second.
class ScriptAssembler {
public:
    // The image is filled but not owned; it must outlive the assembler.
    explicit ScriptAssembler(ZUNExecutionImage* image) : image_(image) {}

    // Writes the code into the image (replacing its code) and fills its tables; false with
    // Error() at the first line that cannot be assembled.
    bool Assemble(const std::string& listing) {
        // Code and list start afresh in each pass, but the labels stay. With "obj.jump end" at 0
        // and "end:" after it, the first pass writes a provisional displacement and records end =
        // 5; the second writes 5 - 5 = 0.
        for (pass_ = 1; pass_ <= 2; ++pass_) {
            code_.clear();
            listed_.clear();
            std::istringstream lines(listing);
            std::string line;
            for (lineNumber_ = 1; std::getline(lines, line); ++lineNumber_)
                if (!AssembleLine(line))
                    return false;
        }
        // Reached only when both passes succeed. After an error the image keeps its former code,
        // though directives of the first pass may already have filled its tables.
        image_->SetCode(code_.data(), std::uint32_t(code_.size()));
        return true;
    }

    const std::string& Error() const { return error_; }
    const std::vector<ListedInstruction>& Listed() const { return listed_; }
    // An unknown name answers 0, which is also the position of a label at the start of the code.
    std::uint32_t Label(const std::string& name) const {
        const auto found = labels_.find(name);
        return found == labels_.end() ? 0 : found->second;
    }

    // Decodes every listed instruction again; the empty text when all read as listed, else
    // one line per difference.
    std::string CompareWithReverseAssembler() const {
        const ZUNExecutionReverseAssembler decoder(image_);
        std::string differences;
        for (const ListedInstruction& listed : listed_) {
            // The decoder gets all the code that remains, not the length of this instruction, and
            // the address with it, so that relative jumps can be printed as absolute targets.
            ZUNDecodedInstruction out{};
            decoder.DecodeInstruction(&out, image_->code + listed.address,
                                      image_->codeSize - listed.address, listed.address, true);
            const std::string printed = out.mnemonic + " " + out.operands;
            if (Squeezed(printed) != Squeezed(listed.expected))
                differences += "line " + std::to_string(listed.line) + ": listed \"" +
                               listed.expected + "\", decoded \"" + printed + "\"\n";
        }
        return differences;
    }

private:
    // The operand text being read, and what the printed form should become.
    struct Cursor {
        // The whole line without its comment. Label and mnemonic are still in it, and `at` moves
        // past them.
        std::string text;
        std::size_t at = 0;
        // Pairs of a listed spelling and its printed form, in the order the operands were read;
        // Printed searches forward and relies on that order.
        std::vector<std::pair<std::string, std::string>> replacements;

        void Blanks() {
            while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
                ++at;
        }
        // Blanks are skipped even when the character is not there; otherwise the position stays.
        bool Take(char c) {
            Blanks();
            if (at < text.size() && text[at] == c) {
                ++at;
                return true;
            }
            return false;
        }
        bool AtEnd() {
            Blanks();
            return at >= text.size();
        }
        char Peek() {
            Blanks();
            return at < text.size() ? text[at] : '\0';
        }
        // A word: up to a blank, a comma, a bracket or a parenthesis.
        std::string Word() {
            // The word is empty when a separator stands at the position. A point does not end it:
            // "stack[3]" gives "stack", but "Class.Function,2" gives "Class.Function".
            Blanks();
            const std::size_t start = at;
            while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at])) &&
                   !std::strchr(",()[]{}", text[at]))
                ++at;
            return text.substr(start, at - start);
        }
        // The text of an annotation {...}, or the empty text when none stands here.
        std::string Annotation() {
            if (!Take('{'))
                return {};
            // Without a closing brace `end` is npos. The count is then far too large, substr cuts
            // it at the end of the text, and the position moves there as well.
            const std::size_t end = text.find('}', at);
            const std::string inside = text.substr(at, end - at);
            at = end == std::string::npos ? text.size() : end + 1;
            return inside;
        }
    };

    // Returns false so that callers can return it directly. A later call replaces the message of
    // an earlier one.
    bool Fail(const std::string& message) {
        error_ = "line " + std::to_string(lineNumber_) + ": " + message;
        return false;
    }

    void Byte(std::uint8_t value) { code_.push_back(value); }
    // Low byte first whatever the host: 28 becomes 1C 00 00 00. The unsigned cast makes the shifts
    // of negative values well defined.
    void Int32(std::int32_t value) {
        for (int i = 0; i < 4; ++i)
            code_.push_back(std::uint8_t(std::uint32_t(value) >> (8 * i)));
    }
    void Int64(std::int64_t value) {
        Int32(std::int32_t(std::uint64_t(value)));
        Int32(std::int32_t(std::uint64_t(value) >> 32));
    }
    // A string in the code is its count of UTF-16 units and then the units, low byte first: "ab"
    // is 02 00 00 00 61 00 62 00.
    void Units(const std::u16string& text) {
        Int32(std::int32_t(text.size()));
        for (char16_t unit : text) {
            code_.push_back(std::uint8_t(unit));
            code_.push_back(std::uint8_t(unit >> 8));
        }
    }

    // Every entry is taken for a ZUNString, which is what .string adds. An index without an entry
    // gives the empty text.
    std::string TableText(unsigned index) const {
        auto* string = static_cast<ZUNString*>(image_->constantStrings.GetAt(index));
        return string ? Narrow(string->text.GetBuffer()) : "";
    }

    static std::string Quoted(const std::string& text) {
        EWideString wide(text.c_str());
        EncodeCString(wide);
        return "\"" + Narrow(wide.GetBuffer()) + "\"";
    }

    // Takes the text between the quotes, without the quotes themselves.
    static std::string Unquoted(const std::string& literal) {
        EWideString wide(literal.c_str());
        DecodeCString(wide);
        return Narrow(wide.GetBuffer());
    }

    // A string operand; `printedQuoted` when the reverse assembler prints it escaped.
    bool StringOperand(Cursor& in, bool printedQuoted, std::string* text = nullptr) {
        in.Blanks();
        std::string value;
        if (in.Peek() == '"') {
            const std::size_t start = ++in.at;
            // A backslash takes the next character with it, so \" does not end the string. The
            // step of two may pass the end of the text, hence the >= test after the loop.
            while (in.at < in.text.size() && in.text[in.at] != '"')
                in.at += in.text[in.at] == '\\' ? 2 : 1;
            if (in.at >= in.text.size())
                return Fail("unterminated string");
            value = Unquoted(in.text.substr(start, in.at - start));
            ++in.at;
            Units(Wide(value));
        } else if (in.Peek() == '$') {
            ++in.at;
            const std::string digits = in.Word();
            const unsigned index = unsigned(std::stoul(digits));
            // The marker stands where an inline string has its length, and the index follows. The
            // operand is eight bytes long whatever the text.
            Int32(std::int32_t(ZUN_STRING_TABLE_MARKER));
            Int32(std::int32_t(index));
            value = TableText(index);
            // In the first pass a .string further down is not in the table yet and the value may
            // be empty. That does no harm, because only the list of the second pass is kept.
            in.replacements.emplace_back("$" + digits, printedQuoted ? Quoted(value) : value);
        } else {
            value = in.Word();
            Units(Wide(value));
        }
        if (text)
            *text = value;
        return true;
    }

    // A label or "#hex"; answers the position (0 in the first pass for a later label).
    bool Target(Cursor& in, std::uint32_t* position) {
        // Every successful call adds exactly one replacement, also for "#..." targets. Enter and
        // obj.ex.call rely on this to correct the entry afterwards.
        const std::string word = in.Word();
        char printed[16];
        if (!word.empty() && word[0] == '#') {
            *position = std::uint32_t(std::stoul(word.substr(1), nullptr, 16));
        } else {
            const auto found = labels_.find(word);
            // A label may stand further down, so it can be missing in the first pass; by the
            // second all are known.
            if (found == labels_.end() && pass_ == 2)
                return Fail("unknown label " + word);
            *position = found == labels_.end() ? 0 : found->second;
        }
        std::snprintf(printed, sizeof printed, "#%08X", *position);
        in.replacements.emplace_back(word, printed);
        return true;
    }

    // A displacement from the end of the instruction that ends `after` bytes on.
    bool Displacement(Cursor& in, std::uint32_t start, std::uint32_t length) {
        std::uint32_t position = 0;
        if (!Target(in, &position))
            return false;
        // `length` is the whole instruction with these four bytes. A jump of 5 bytes at 16 to
        // position 28 stores 28 - 21 = 7; back to 16 it stores -5.
        Int32(std::int32_t(position - (start + length)));
        return true;
    }

    // The place of a name in its list is the code that gets written, so the order of the lists
    // must not change.
    static int IndexIn(const char* const* names, unsigned count, const std::string& name) {
        for (unsigned i = 0; i < count; ++i)
            if (name == names[i])
                return int(i);
        return -1;
    }

    static int StorageCode(const std::string& name) {
        // "imm" is 0 and "auto" is 5. A listing must use "gloabl" as it is spelled here; other
        // spellings give -1.
        static const char* const kNames[] = {"imm", "stack", "this", "gloabl", "static", "auto"};
        return IndexIn(kNames, 6, name);
    }

    // A type code of the reverse assembler's names; -1 for other names.
    static int BuiltInTypeCode(const std::string& name) {
        // Code 9 is left out because ClassOrTypeName writes it for a class given by its index. 0
        // is never an answer, which leaves it free for callers.
        for (unsigned code = 1; code <= typeDouble; ++code)
            if (code != 9 && name == ZUNExecutionReverseAssembler::GetTypeName(code))
                return int(code);
        return -1;
    }

    // A type operand: a built-in code, a class by index, else a type name operand.
    bool TypeOperand(Cursor& in) {
        in.Blanks();
        const std::size_t start = in.at;
        const int code = BuiltInTypeCode(in.Word());
        if (code > 0) {
            Byte(std::uint8_t(code));
            return true;
        }
        // The word was no built-in type, so the position goes back and the next function reads it
        // again.
        in.at = start;
        return ClassOrTypeName(in);
    }

    bool ImmediateInteger(const std::string& kind, const std::string& word) {
        struct Kind {
            const char* name;
            std::uint8_t code;
            int bytes;
        };
        static const Kind kKinds[] = {
            {"Integer", typeInteger, 4}, {"Int64", typeInt64, 8}, {"Boolean", typeBoolean, 1},
            {"Int8", typeInt8, 1},       {"Uint8", typeUint8, 1}, {"Int16", typeInt16, 2},
            {"Uint16", typeUint16, 2},   {"Int32", typeInt32, 4}, {"Uint32", typeUint32, 4},
        };
        // Only Uint32 is read as hexadecimal; the other kinds are decimal.
        const bool hex = kind == "Uint32";
        const long long value = hex ? (long long)std::stoull(word, nullptr, 16) : std::stoll(word);
        std::string chosen = kind;
        // Without an annotation the smaller kind wins: 2147483647 is an Integer, 2147483648 an
        // Int64.
        if (chosen.empty())
            chosen = value == std::int32_t(value) ? "Integer" : "Int64";
        for (const Kind& k : kKinds) {
            if (chosen != k.name)
                continue;
            // The kind's code and then the value cut to the kind's width, low byte first: {Uint8}
            // -1 writes FF.
            Byte(k.code);
            if (k.bytes == 8)
                Int64(value);
            else if (k.bytes == 4)
                Int32(std::int32_t(value));
            else
                for (int i = 0; i < k.bytes; ++i)
                    Byte(std::uint8_t(std::uint64_t(value) >> (8 * i)));
            return true;
        }
        return Fail("unknown immediate kind " + kind);
    }

    // Looks at the first character only; a lone "-" does not count.
    static bool LooksNumeric(const std::string& word) {
        return !word.empty() && (std::isdigit(static_cast<unsigned char>(word[0])) ||
                                 (word[0] == '-' && word.size() > 1));
    }

    bool LoadImmediate(Cursor& in) {
        const std::string kind = in.Annotation();
        in.Blanks();
        // Strings come first, because quoted text may hold blanks and commas at which Word would
        // stop.
        if (in.Peek() == '"' || (in.Peek() == '$' && kind.empty())) {
            Byte(typeString);
            return StringOperand(in, true);
        }
        const std::size_t start = in.at;
        const std::string word = in.Word();
        // A point or an exponent makes a Real: "2" is an Integer, while "2.0" and "{Real} 2" are
        // Reals.
        if (kind == "Real" || (kind.empty() && LooksNumeric(word) &&
                               word.find_first_of(".eE") != std::string::npos)) {
            Byte(typeReal);
            // The bits of the double are written unchanged as eight bytes.
            Int64(std::bit_cast<std::int64_t>(std::stod(word)));
            return true;
        }
        if (!kind.empty() || LooksNumeric(word))
            return ImmediateInteger(kind, word);
        static const std::map<std::string, std::uint8_t> kContainers = {
            {"Reference", typeReference},
            {"Array", typeArray},
            {"Hash", typeHash},
            {"Pointer", typePointer}};
        // These types have no value to write, so the type code is the whole operand.
        if (const auto found = kContainers.find(word); found != kContainers.end()) {
            Byte(found->second);
            return true;
        }
        in.at = start;
        return ClassOrTypeName(in);
    }

    // A class of the image by index, else a type name operand.
    bool ClassOrTypeName(Cursor& in) {
        const std::size_t start = in.at;
        const std::string word = in.Word();
        // A .class directive must come before the first use of its name. Otherwise the first pass
        // writes a type name, for "A" 7 bytes, and the second a class index, 5 bytes, and all
        // later labels are off.
        const int classIndex = image_->FindClassInfoIndex(Wide(word).c_str());
        if (classIndex >= 0) {
            Byte(9);
            Int32(classIndex);
            return true;
        }
        Byte(typeObject);
        in.at = start;
        return StringOperand(in, false);
    }

    bool Load(Cursor& in) {
        in.Blanks();
        const std::size_t start = in.at;
        std::string word = in.Word();
        const std::size_t split = word.find_first_of(".[");
        if (split != std::string::npos) {
            // For "this.name" the position returns to the point, so that the access part can be
            // read below. In "stack[3]" Word has already stopped at the bracket.
            in.at = start + split;
            word.resize(split);
        }
        const int storage = StorageCode(word);
        // Whatever is not a storage, and "imm" too, is read again from the start as an immediate.
        // "1.5" comes this way after having been split at its point.
        if (storage <= 0 || in.Peek() == '{') {
            in.at = start;
            Byte(storageNothing);
            return LoadImmediate(in);
        }
        Byte(std::uint8_t(storage));
        // "stack[3]" gives storage 1, the index access and then 3 in four bytes.
        if (in.Take('[')) {
            Byte(accessIndex);
            Int32(std::int32_t(std::stol(in.Word())));
            return in.Take(']') || Fail("] expected");
        }
        if (in.Take('.')) {
            Byte(accessName);
            return StringOperand(in, false);
        }
        Byte(accessStorage);
        return true;
    }

    bool Enter(Cursor& in, std::uint32_t start) {
        in.Blanks();
        std::string name;
        if (in.Peek() != '(' && in.Peek() != '\0') {
            const std::size_t at = in.at;
            name = in.Word();
            // "try" in the first place means there is no name. The position goes back so that the
            // word is found again below.
            if (name == "try")
                in.at = at, name.clear();
        }
        Units(Wide(name));
        if (in.Take('(')) {
            // The count precedes the parameters in the code but is known only at the closing
            // parenthesis. Its place is kept as an index, because `code_` may move while it grows.
            const std::size_t countAt = code_.size();
            Int32(0);
            std::int32_t count = 0;
            while (!in.Take(')')) {
                if (count > 0 && !in.Take(','))
                    return Fail(", expected");
                if (!TypeOperand(in) || !StringOperand(in, false))
                    return false;
                ++count;
            }
            std::memcpy(code_.data() + countAt, &count, 4);
            return true;
        }
        if (in.Word() != "try") {
            Int32(0);
            return true;
        }
        // The marker takes the place of the parameter count; a zero byte and the displacement
        // follow.
        Int32(ZUN_ENTER_TRY);
        Byte(0);
        // The name makes the length vary, so it is measured; the 4 is the displacement still to be
        // written. Without a name it is 1 + 4 + 4 + 1 + 4 = 14.
        const std::uint32_t length = std::uint32_t(code_.size() - start) + 4;
        if (!Displacement(in, start, length))
            return false;
        // The try form is printed with its displacement rather than its target.
        std::int32_t displacement = 0;
        std::memcpy(&displacement, code_.data() + code_.size() - 4, 4);
        char printed[16];
        std::snprintf(printed, sizeof printed, "#%08X", std::uint32_t(displacement));
        // The last replacement is the one Target has just added for this operand.
        in.replacements.back().second = printed;
        return true;
    }

    // Decimal only. A word that is no number makes std::stol throw and does not set Error().
    std::int32_t Number(Cursor& in) { return std::int32_t(std::stol(in.Word())); }

    // Finds the name between prefix and tail. "obj.store.add.pop" leaves "add", code 0.
    // "obj.store.pop" has 13 characters, fewer than the 14 of prefix and tail together, and gives
    // -1; the size test also keeps the length of the middle from wrapping.
    template <std::size_t N>
    static int Suffix(const std::string& mnemonic, const std::string& prefix,
                      const char* const (&names)[N], const std::string& tail) {
        if (mnemonic.rfind(prefix, 0) != 0 || mnemonic.size() < prefix.size() + tail.size() ||
            mnemonic.compare(mnemonic.size() - tail.size(), tail.size(), tail) != 0)
            return -1;
        const std::string middle =
            mnemonic.substr(prefix.size(), mnemonic.size() - prefix.size() - tail.size());
        return IndexIn(names, N, middle);
    }

    bool Instruction(const std::string& mnemonic, Cursor& in) {
        static const char* const kBinary[] = {"add", "sub", "mul",  "div", "mod", "and",
                                              "or",  "xor", "land", "lor", "sra", "sll"};
        static const char* const kUnary[] = {"plus", "negate", "not", "lnot", "inc", "dec"};
        static const char* const kCompare[] = {"ne", "eq", "lt",     "le",
                                               "gt", "ge", "ptr.ne", "ptr.eq"};
        static const char* const kExOperate[] = {"deselect",  "boolean",     "sizeof",
                                                 "typeof",    "static_cast", "dynamic_cast",
                                                 "duplicate", "delete"};
        // Instructions that are a single byte without operands.
        static const std::map<std::string, std::uint8_t> kPlain = {
            {"obj.free", opFree},
            {"obj.leave", opLeave},
            {"obj.element.pop", opElementPop},
            {"obj.buffer.pop", opBufferPop},
            {"obj.pointer.address.pop", opPointerAddressPop},
            {"obj.reference.object", opReferenceObject},
        };
        // Taken before the opcode is written, since displacements count from the start of the
        // instruction.
        const std::uint32_t start = std::uint32_t(code_.size());
        if (const auto plain = kPlain.find(mnemonic); plain != kPlain.end()) {
            Byte(plain->second);
            return true;
        }
        if (mnemonic.rfind("obj.new.", 0) == 0) {
            Byte(opNew);
            const int storage = StorageCode(mnemonic.substr(8));
            // Unlike in Load, storage 0 ("imm") is accepted here.
            if (storage < 0)
                return Fail("unknown storage in " + mnemonic);
            Byte(std::uint8_t(storage));
            return TypeOperand(in) && StringOperand(in, false);
        }
        if (mnemonic == "obj.load") {
            Byte(opLoad);
            return Load(in);
        }
        if (mnemonic == "obj.store.pop") {
            // The plain code stands where the operator's code is in the combined forms such as
            // obj.store.add.pop.
            Byte(opStore);
            Byte(ZUN_STORE_PLAIN);
            return true;
        }
        if (int code = Suffix(mnemonic, "obj.store.", kBinary, ".pop"); code >= 0) {
            Byte(opStore);
            Byte(std::uint8_t(code));
            return true;
        }
        if (mnemonic == "obj.enter") {
            Byte(opEnter);
            return Enter(in, start);
        }
        if (mnemonic == "obj.jump") {
            Byte(opJump);
            // One byte of opcode and four of displacement; the conditional jump below has a flag
            // byte more, hence 6.
            return Displacement(in, start, 5);
        }
        if (mnemonic.rfind("obj.cjump.", 0) == 0) {
            const std::string flags = mnemonic.substr(10);
            Byte(opConditionalJump);
            // "nz" sets the bit for jumping on true; without ".pop" the value stays on the stack.
            // "nz.pop" therefore sets only the first bit, and "z" only the second.
            std::uint8_t bits = flags.rfind("nz", 0) == 0 ? ZUN_JUMP_WHEN_TRUE : 0;
            if (flags.find(".pop") == std::string::npos)
                bits |= ZUN_JUMP_KEEPS_VALUE;
            Byte(bits);
            return Displacement(in, start, 6);
        }
        // A mnemonic not known here is handed from part to part; the last one reports it as
        // unknown.
        return InstructionPart2(mnemonic, in, start, kBinary, kUnary, kCompare, kExOperate);
    }

    template <class B, class U, class C, class E>
    bool InstructionPart2(const std::string& mnemonic, Cursor& in, std::uint32_t start,
                          const B& kBinary, const U& kUnary, const C& kCompare,
                          const E& kExOperate) {
        if (mnemonic == "obj.call") {
            const std::string kind = in.Annotation();
            Byte(opCall);
            Byte(std::uint8_t(kind.empty() ? 0 : std::stoi(kind)));
            const std::size_t countAt = code_.size();
            // The listing gives the name first and the count after it, but the code has them the
            // other way round, so zeros hold the place until the count is read.
            Int32(0);
            if (!StringOperand(in, false) || !in.Take(','))
                return Fail("obj.call name,count expected");
            const std::int32_t count = Number(in);
            std::memcpy(code_.data() + countAt, &count, 4);
            return true;
        }
        if (mnemonic == "obj.return" || mnemonic == "obj.ex.return") {
            Byte(mnemonic == "obj.return" ? opReturn : opExReturn);
            Byte(std::uint8_t(Number(in)));
            return true;
        }
        if (mnemonic == "obj.return.leave" || mnemonic == "obj.throw") {
            Byte(opReturn);
            Byte(mnemonic == "obj.throw" ? returnThrow : returnLeave);
            return true;
        }
        if (mnemonic == "obj.element") {
            Byte(opElement);
            const std::string selector = in.Annotation();
            // With a selector only that byte is written and no operand follows, so a test can
            // produce sub-codes that have no listed form.
            if (!selector.empty()) {
                Byte(std::uint8_t(std::stoi(selector)));
                return true;
            }
            if (in.Peek() == '"' || in.Peek() == '$') {
                Byte(accessName);
                return StringOperand(in, true);
            }
            Byte(accessIndex);
            Int32(Number(in));
            return true;
        }
        if (int code = Suffix(mnemonic, "obj.operate.", kBinary, ".pop"); code >= 0) {
            Byte(opOperate);
            Byte(std::uint8_t(code));
            return true;
        }
        if (int code = Suffix(mnemonic, "obj.operate.", kUnary, ""); code >= 0) {
            Byte(opUnaryOperate);
            // "inc" and "dec" are 4 and 5, and their post forms 6 and 7. The annotation belongs to
            // these two only: with another name the 2 would lead to a different operator.
            Byte(std::uint8_t(code + (in.Annotation() == "post" ? 2 : 0)));
            return true;
        }
        if (int code = Suffix(mnemonic, "obj.compare.", kCompare, ".pop"); code >= 0) {
            Byte(opCompare);
            Byte(std::uint8_t(code));
            return true;
        }
        // The prefix is just "obj.", but the rest must equal a name of the list, so other
        // instructions pass through to the next part.
        if (int code = Suffix(mnemonic, "obj.", kExOperate, ""); code >= 0)
            return ExOperate(std::uint8_t(code), in);
        return InstructionPart3(mnemonic, in, start);
    }

    bool ExOperate(std::uint8_t code, Cursor& in) {
        Byte(opExOperate);
        Byte(code);
        // A static cast has three numbers and a dynamic cast one type name; the other sub-codes
        // take no operand.
        if (code == exStaticCast) {
            for (int i = 0; i < 3; ++i) {
                if (i && !in.Take(','))
                    return Fail(", expected");
                Int32(Number(in));
            }
        } else if (code == exDynamicCast) {
            return StringOperand(in, false);
        }
        return true;
    }

    bool InstructionPart3(const std::string& mnemonic, Cursor& in, std::uint32_t start) {
        if (mnemonic == "obj.array.dim") {
            Byte(opExOperator);
            Byte(exArrayDim);
            std::vector<std::uint32_t> sizes;
            if (!in.AtEnd())
                do {
                    const std::string word = in.Word();
                    // Nothing between two commas is a dimension left open: "3,,5" writes the count
                    // 3, then 3, the marker and 5. Without any operand the count is 0.
                    sizes.push_back(word.empty() ? ZUN_DIMENSION_NOT_GIVEN
                                                 : std::uint32_t(std::stol(word)));
                } while (in.Take(','));
            Int32(std::int32_t(sizes.size()));
            for (std::uint32_t size : sizes)
                Int32(std::int32_t(size));
            return true;
        }
        static const std::map<std::string, std::pair<std::uint8_t, std::uint8_t>> kCoded = {
            {"obj.hash.container.pop", {opExOperator, exHashContainerPop}},
            {"obj.move.ref.pop", {opExOperator, exMoveReferencePop}},
            {"obj.ex.operator.???", {opExOperator, 0}},
            {"obj.ex.operate.???", {opExOperate, 0}},
        };
        if (const auto coded = kCoded.find(mnemonic); coded != kCoded.end()) {
            Byte(coded->second.first);
            const std::string sub = in.Annotation();
            Byte(sub.empty() ? coded->second.second : std::uint8_t(std::stoi(sub)));
            return true;
        }
        if (mnemonic == "obj.ex.call") {
            Byte(opExCall);
            const std::size_t countAt = code_.size();
            Int32(0);
            Byte(0);
            in.Blanks();
            if (in.Peek() == '"' || in.Peek() == '$') {
                Byte(exCallName);
                if (!StringOperand(in, true))
                    return false;
            } else {
                Byte(exCallAddress);
                std::uint32_t position = 0;
                // An index and not a reference to the entry, because adding the replacement may
                // move the vector.
                const std::size_t replacementCount = in.replacements.size();
                if (!Target(in, &position))
                    return false;
                // The call holds the absolute position, unlike the jumps, which hold a
                // displacement.
                Int32(std::int32_t(position));
                const ZUNExecutionReverseAssembler decoder(image_);
                // The printed form shows the function's name in place of its address. A .function
                // directive further down has not been applied at this moment, so it should stand
                // before the call.
                in.replacements[replacementCount].second =
                    decoder.GetFunctionNameByAddress(position);
            }
            if (!in.Take(','))
                return Fail(", count expected");
            const std::int32_t count = Number(in);
            std::memcpy(code_.data() + countAt, &count, 4);
            return true;
        }
        return InstructionPart4(mnemonic, in, start);
    }

    bool InstructionPart4(const std::string& mnemonic, Cursor& in, std::uint32_t) {
        if (mnemonic == "obj.swap") {
            Byte(opSwap);
            Byte(0);
            Int32(Number(in));
            if (!in.Take(','))
                return Fail(", expected");
            Int32(Number(in));
            return true;
        }
        // Instructions of an opcode and one 32-bit number.
        static const std::map<std::string, std::uint8_t> kWord = {
            {"obj.buffer", opBuffer},
            {"obj.pointer.offset", opPointerOffset},
            {"obj.call.pointer.pop", opCallPointerPop},
        };
        if (const auto word = kWord.find(mnemonic); word != kWord.end()) {
            Byte(word->second);
            Int32(Number(in));
            return true;
        }
        if (mnemonic.rfind("obj.reference.", 0) == 0) {
            const std::string type = mnemonic.substr(14);
            // "Object" is written as 0, a code that BuiltInTypeCode never answers.
            const int code = type == "Object" ? 0 : BuiltInTypeCode(type);
            if (code < 0)
                return Fail("unknown element type " + type);
            Byte(opReference);
            Byte(std::uint8_t(code));
            return true;
        }
        if (mnemonic == "obj.call.member" || mnemonic == "obj.call.native.member") {
            Byte(mnemonic == "obj.call.member" ? opCallMember : opCallNativeMember);
            return CallMember(in);
        }
        if (mnemonic == "obj.call.native") {
            Byte(opCallNative);
            const std::string name = in.Word();
            if (!in.Take(','))
                return Fail(", count expected");
            // Count first and index second, against the order of the listing. A name not yet in
            // the table is added to it.
            Int32(Number(in));
            Int32(NativeIndex(name));
            return true;
        }
        return Fail("unknown instruction " + mnemonic);
    }

    // Class.Function,count: the class of the image by name and its member function by name;
    // either may be a number instead (printed as the reverse assembler names it).
    bool CallMember(Cursor& in) {
        const std::string word = in.Word();
        // The last point separates the two, so a class name may itself contain points.
        const std::size_t dot = word.rfind('.');
        if (dot == std::string::npos || !in.Take(','))
            return Fail("Class.Function,count expected");
        const std::string className = word.substr(0, dot), function = word.substr(dot + 1);
        const bool classNumbered = !className.empty() && std::isdigit(std::uint8_t(className[0]));
        const int classIndex = classNumbered ? std::stoi(className)
                                             : image_->FindClassInfoIndex(Wide(className).c_str());
        const ZUNClassInfo* info = image_->GetClassInfo(classIndex);
        // Stays -1 when no function has the name. The search does not stop at a match, so of
        // several functions with one name the last is taken.
        int member = -1;
        if (!function.empty() && std::isdigit(std::uint8_t(function[0])))
            member = std::stoi(function);
        else
            for (int i = 0; info && i < info->GetFunctionCount(); ++i)
                if (Narrow(info->GetFunction(unsigned(i))->name.GetBuffer()) == function)
                    member = i;
        // Numbers are not checked against the tables beyond being non-negative, so a test can
        // write indices that do not exist.
        if (classIndex < 0 || member < 0)
            return Fail("unknown member function " + word);
        Int32(Number(in));
        Int32(classIndex);
        Int32(member);
        const ZUNExecutionReverseAssembler decoder(image_);
        // The whole word is replaced by the names the decoder finds, so a listing with numbers
        // compares equal as well.
        in.replacements.emplace_back(
            word,
            decoder.GetClassNameByIndex(std::uint32_t(classIndex)) + "." +
                decoder.GetMemberFunctionName(std::uint32_t(classIndex), std::uint32_t(member)));
        return true;
    }

    // A name already listed keeps its index, which makes the second pass write the same number as
    // the first without adding the name again.
    int NativeIndex(const std::string& name) {
        const std::u16string wide = Wide(name);
        for (unsigned i = 0; i < image_->nativeNames.GetCount(); ++i)
            if (const char16_t* listed = image_->nativeNames.GetName(i); listed && wide == listed)
                return int(i);
        return image_->nativeNames.AddTagCopy(wide.c_str());
    }

    // Makes a new object and leaves it to the caller; null means the type is unknown. An empty
    // value gives 0 or an empty text.
    ZUNObject* Prototype(const std::string& type, const std::string& value) {
        static const std::map<std::string, std::uint64_t> kMasks = {
            {"Integer", ZUNIntegerMask::Integer}, {"Boolean", ZUNIntegerMask::Boolean},
            {"Int8", ZUNIntegerMask::Int8},       {"Uint8", ZUNIntegerMask::Uint8},
            {"Int16", ZUNIntegerMask::Int16},     {"Uint16", ZUNIntegerMask::Uint16},
            {"Int32", ZUNIntegerMask::Int32},     {"Uint32", ZUNIntegerMask::Uint32}};
        if (const auto mask = kMasks.find(type); mask != kMasks.end())
            return new ZUNInteger(value.empty() ? 0 : std::stoll(value), mask->second);
        if (type == "Real")
            return new ZUNReal(value.empty() ? 0.0 : std::stod(value));
        if (type == "String")
            return new ZUNString(
                Wide(value.empty() ? "" : Unquoted(value.substr(1, value.size() - 2))).c_str());
        if (type == "Array" || type == "Hash") {
            // "Array Type": the default element made from Type (an empty value).
            ZUNObject* element = nullptr;
            std::istringstream words(value);
            std::string elementType;
            // The element is made by this same function with an empty value, so "Array Array" is
            // an array of arrays whose inner ones have no default element.
            if (words >> elementType && !(element = Prototype(elementType, "")))
                return nullptr;
            if (type == "Hash") {
                auto* hash = new ZUNHash;
                if (element)
                    hash->SetDefaultElement(element);
                return hash;
            }
            auto* array = new ZUNArray;
            if (element)
                array->SetDefaultElement(element);
            return array;
        }
        if (type == "Reference")
            return new ZUNReference;
        return nullptr;
    }

    // Directives that fill tables run in the first pass, those naming labels in the second.
    bool Directive(const std::string& name, Cursor& in) {
        if (name == ".bytes") {
            // Written in both passes, since the labels that follow depend on the number of bytes.
            while (!in.AtEnd())
                Byte(std::uint8_t(std::stoul(in.Word(), nullptr, 16)));
            return true;
        }
        if (name == ".function" || name == ".startup") {
            const std::string function = name == ".function" ? in.Word() : "";
            std::uint32_t position = 0;
            // In the first pass the label may still be unknown, so nothing is entered until the
            // second.
            if (!Target(in, &position) || pass_ == 1)
                return true;
            if (name == ".startup")
                image_->initializers.push_back(position);
            else
                image_->AddFunction(Wide(function).c_str(), position, 0);
            return true;
        }
        // The directives below would otherwise fill the tables twice.
        if (pass_ == 2)
            return true;
        if (name == ".string") {
            in.Blanks();
            const std::string literal = in.text.substr(in.at);
            // The first and the last character are dropped as the quotes, so nothing may follow
            // the closing quote, not even a blank before a comment.
            return image_->constantStrings.Add(new ZUNString(
                       Wide(Unquoted(literal.substr(1, literal.size() - 2))).c_str())) >= 0;
        }
        if (name == ".class") {
            auto* info = new ZUNClassInfo;
            info->name = Wide(in.Word()).c_str();
            info->fullName = info->name;
            return image_->AddClassInfo(info) >= 0;
        }
        if (name == ".native") {
            // Entering a name in advance fixes its index by the order of the directives and not by
            // the first call.
            NativeIndex(in.Word());
            return true;
        }
        if (name == ".global" || name == ".data") {
            const std::string type = in.Word();
            const std::string variable = in.Word();
            in.Blanks();
            ZUNObject* prototype = Prototype(type, in.text.substr(in.at));
            if (!prototype)
                return Fail("unknown template type " + type);
            ZUNGlobal& templates =
                name == ".global" ? image_->globalTemplates : image_->dataTemplates;
            // AddVariable reports success with 0, while the Add functions above answer an index
            // from 0 up.
            return templates.AddVariable(Wide(variable).c_str(), prototype) == 0;
        }
        return Fail("unknown directive " + name);
    }

    static std::string WithoutComment(const std::string& line) {
        // A semicolon inside quotes belongs to the text: in obj.load "a;b" ; note, only the second
        // one starts the comment. A quote after a backslash does not count as an end.
        bool quoted = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"' && (i == 0 || line[i - 1] != '\\'))
                quoted = !quoted;
            if (line[i] == ';' && !quoted)
                return line.substr(0, i);
        }
        return line;
    }

    bool AssembleLine(const std::string& raw) {
        Cursor in{WithoutComment(raw)};
        in.Blanks();
        std::string word = in.Word();
        if (!word.empty() && word.back() == ':') {
            // The colon is part of the word in "loop:". The branch below takes "loop :", where a
            // blank comes first.
            word.pop_back();
            labels_[word] = std::uint32_t(code_.size());
            word = in.Word();
        } else if (in.Take(':')) {
            labels_[word] = std::uint32_t(code_.size());
            word = in.Word();
        }
        if (word.empty())
            return true;
        // A directive may fail because a table refused the entry, without giving a message. The
        // general one is set only then, so that a more exact one is not lost.
        if (word[0] == '.')
            return Directive(word, in) || (error_.empty() && Fail("cannot apply " + word));
        const std::uint32_t address = std::uint32_t(code_.size());
        const std::size_t operandsAt = in.at;
        if (!Instruction(word, in))
            return false;
        // Operands that were not read would be missing from the code, so they are an error.
        if (!in.AtEnd())
            return Fail("unexpected text after the operands: " + in.text.substr(in.at));
        listed_.push_back({address, lineNumber_, Printed(word, in, operandsAt)});
        return true;
    }

    // The listing's text as the reverse assembler prints it: annotations dropped, labels
    // and table strings replaced.
    static std::string Printed(const std::string& mnemonic, const Cursor& in,
                               std::size_t operandsAt) {
        std::string operands;
        int depth = 0;
        for (char c : in.text.substr(operandsAt)) {
            if (c == '{')
                ++depth;
            else if (c == '}')
                --depth;
            else if (depth == 0)
                operands += c;
        }
        // Each search starts behind the last replacement. A label named twice is thus replaced at
        // both places, and text just put in is not searched again.
        std::size_t from = 0;
        for (const auto& [listed, printed] : in.replacements) {
            const std::size_t at = operands.find(listed, from);
            // A spelling that is not found, for example one inside an annotation already dropped,
            // is passed over.
            if (at == std::string::npos)
                continue;
            operands.replace(at, listed.size(), printed);
            from = at + printed.size();
        }
        return mnemonic + " " + operands;
    }

    ZUNExecutionImage* image_;
    std::vector<std::uint8_t> code_;
    // Kept after assembling, so that Label can answer for code that is about to run.
    std::map<std::string, std::uint32_t> labels_;
    std::vector<ListedInstruction> listed_;
    std::string error_;
    int pass_ = 1;
    int lineNumber_ = 0;
};

// An image, a context over it and the assembler, destroyed context first.
struct AssembledScript {
    ZUNExecutionImage image;
    ZUNContext context;
    // Holds the address of this object's own image, so the object must stay where it is and not be
    // copied.
    ScriptAssembler assembler{&image};

    // Assembles and initialises the context with the image (full); the empty text, or the
    // assembler's error or the initialisation's message.
    std::string Load(const std::string& listing) {
        if (!assembler.Assemble(listing))
            return assembler.Error();
        // A null message means success. The code and the tables must be in the image by now, hence
        // the assembling first.
        const char* error = context.Initialize(&image, true);
        return error ? error : "";
    }
    // Runs the code from the label (the start without one) as an outermost function.
    const char* Run(const std::string& label = "") {
        EPtrArray none;
        // Runs with an empty argument list. A misspelled label answers 0 and so runs from the
        // start, like no label.
        return context.CallFunction(label.empty() ? 0 : assembler.Label(label), &none);
    }
    // The Integer value of the context's result; INT64_MIN when it is none.
    std::int64_t ResultInteger() const {
        // The result may be a reference; the type is tested on the object it leads to, before the
        // cast. A script that really returns INT64_MIN cannot be told from one without an Integer.
        const ZUNObject* result = ZUNReference::Follow(context.result);
        return result && result->typeCode == typeInteger
                   ? static_cast<const ZUNInteger*>(result)->value
                   : INT64_MIN;
    }
};

} // namespace scripttest
