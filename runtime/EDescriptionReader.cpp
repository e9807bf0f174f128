// Reading descriptions: the declaration check, decoding, and the parse of elements,
// attributes, text, entities and comments.
#include "runtime/DebugTrace.h"
#include "runtime/EDescription.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/TextEncoding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

// Stops on c without passing it, or at the end of the text. In escape mode 1 a quote behind a
// backslash is stepped over together with that backslash, so it does not end a quoted value.
void EDescription::ETextStream::SkipToChar(char16_t c, int mode) {
    if (mode != kEscapeC || (c != u'"' && c != u'\'')) {
        EStreamWideString::SkipToChar(c, mode);
        return;
    }
    // A backslash that is the last character counts as one step, so the position cannot run past
    // the length.
    while (!AtEnd() && buffer_[position_] != c)
        position_ += buffer_[position_] == u'\\' && position_ + 1 < length_ ? 2 : 1;
}

// The first character decides: a symbol or the end of the text is left to the base class, and the
// three extra marks extend a word that has already begun.
void EDescription::ETextStream::SkipToken(int* kind) {
    const char16_t first = Peek();
    if (AtEnd() || IsSymbol(first)) {
        EStreamWideString::SkipToken(kind);
        return;
    }
    while (!AtEnd() && (!IsSymbol(buffer_[position_]) || buffer_[position_] == u'-' ||
                        buffer_[position_] == u'.' || buffer_[position_] == u':'))
        ++position_;
    if (kind)
        *kind = kTokenWord;
}

namespace {

const char kUtf8Mark[] = "\xEF\xBB\xBF";

// The declaration's encoding name, read from the attribute list between "<?xml" and
// "?>"; values in either quote or bare.
bool DeclaredEncoding(const unsigned char* bytes, unsigned count, int* encoding) {
    // The caller has checked that the bytes begin with <?xml, so offset 5 lies within them.
    // Without a closing ?> the whole rest is searched.
    const std::string_view text(reinterpret_cast<const char*>(bytes), count);
    const std::size_t end = text.find("?>", 5);
    EDescription::ETextStream stream(text.data() + 5, int(std::min(end, text.size()) - 5));
    bool named = false;
    while (!stream.SkipSpace()) {
        const EWideString name = stream.NextToken();
        // A word without = is passed over, and the loop goes on with what follows it.
        if (stream.SkipSpace() || stream.Peek() != u'=')
            continue;
        stream.SetPosition(stream.GetPosition() + 1);
        stream.SkipSpace();
        EWideString value;
        if (stream.Peek() == u'"' || stream.Peek() == u'\'') {
            const char16_t quote = stream.Peek();
            stream.SetPosition(stream.GetPosition() + 1);
            value = stream.NextStringUntil(quote);
        } else {
            value = stream.NextWord();
        }
        if (name.GetLength() == 8 && name.Compare(u"encoding") == 0) {
            *encoding =
                GetEncodingIndex(EString(value.GetBuffer() ? value.GetBuffer() : u"").GetBuffer());
            named = true;
        }
    }
    return named;
}

} // namespace

QORRESULT EDescription::ReadDescription(EStreamBuffer& buffer, int mode, int encoding) {
    const EStreamBuffer::EView view = buffer.GetBuffer(0);
    if (view.length && !view.pointer) {
        buffer.Delete();
        return QOR_FAILURE;
    }
    const unsigned char* p = view.pointer;
    unsigned count = view.length;
    // A UTF-8 mark says UTF-8 unless a declaration names another encoding.
    const bool marked = count >= 3 && std::memcmp(p, kUtf8Mark, 3) == 0;
    if (marked) {
        p += 3;
        count -= 3;
    }
    bool named = false;
    // In escape mode 1 no declaration is looked for, so the encoding argument stands unless there
    // is a mark.
    if (mode != kEscapeC) {
        const bool declared = count >= 5 && std::memcmp(p, "<?xml", 5) == 0;
        if (declared)
            named = DeclaredEncoding(p, count, &encoding);
        mode = declared || mode == kEscapeXml ? kEscapeXml : kEscapeC;
    }
    if (marked && !named)
        encoding = kEncodingUtf8;
    ETextStream stream;
    // Decoding into a separate stream comes before anything is deleted, so a failure leaves the
    // element as it was.
    const QORRESULT decoded = DecodeText(stream, p, count, encoding);
    // Releases the whole view, mark included, which is why count is not used here. It has to wait
    // until decoding has read the bytes p points to, and it happens after a failed decode too.
    buffer.Release(view.length);
    if (decoded != QOR_SUCCESS)
        return decoded;
    // The element keeps its own tag and contents; the top elements of the document become its
    // children.
    DeleteAllAttributes();
    DeleteAllContents();
    return ParseDescription(stream, mode);
}

constexpr const char* kUnclosed = "タグが閉じられないまま文書が終わりました。\n";

// One parse: the stream, its escape mode, and whether it had to stop.
class EDescription::EReader {
public:
    EReader(ETextStream& stream, int mode) : stream_(stream), mode_(mode) {}

    int Parse(EDescription* element, int depth);

private:
    bool Markup(EDescription* element, int depth, int& result);
    bool ClosingTag(EDescription* element, int& result);
    void Comment(EDescription* element, unsigned bang);
    void StartTag(EDescription* element, int depth, int& result);
    bool Attribute(EDescription* element, EDescription* child, int& result);
    std::u16string_view AttributeValue();
    std::u16string_view NextToken(int* kind = nullptr);
    EWideString& Scratch(std::u16string_view text, EWideString& scratch);
    void Entity(EDescription* element, EWideString& text);
    void CharacterReference(EDescription* element, EWideString& text);
    void AddText(EDescription* element);
    void Error(EDescription* element, const char* before, const EWideString& name,
               const char* after, int& result);

    void Advance() { stream_.SetPosition(stream_.GetPosition() + 1); }
    // Ends behind c, or at the end of the text when there is no c.
    void SkipPast(char16_t c) {
        stream_.EStreamWideString::SkipToChar(c);
        if (!stream_.AtEnd())
            Advance();
    }

    ETextStream& stream_;
    int mode_;
    // Set by StartTag when elements nest too deep or no child can be made; the Parse loops of the
    // open levels then end one after another.
    bool stopped_ = false;
    // Text waiting for its node: an element's text is taken before its children are
    // parsed, so one buffer serves every level. Names and values are gathered in the
    // scratch strings, so that only the strings the tree keeps are allocated.
    EWideString text_;
    EWideString name_;
    EWideString value_;
};

int EDescription::ParseDescription(ETextStream& stream, int mode) {
    // Any mode but 1, kEscapeChoose included, is read with entities.
    return EReader(stream, mode == kEscapeC ? kEscapeC : kEscapeXml).Parse(this, 0);
}

// Line breaks and the blanks that begin a line vanish; blanks inside or at the end of a
// line stay.
int EDescription::EReader::Parse(EDescription* element, int depth) {
    int result = 0;
    bool inLine = false;
    // For example, x, a line break, two blanks and y give the text xy.
    while (!stopped_ && !stream_.AtEnd()) {
        const char16_t c = stream_.Peek();
        Advance();
        if (c == u'<') {
            // The text gathered so far has to become a node before the markup adds its own.
            // Otherwise the children would lose document order, and a nested Parse would start
            // with its parent's text.
            AddText(element);
            if (Markup(element, depth, result))
                return result;
        } else if (c == u'&') {
            // The character goes straight into the text, so a line break written as a character
            // reference is kept while a plain one vanishes.
            Entity(element, text_);
            inLine = true;
        } else if (c > 0x20) {
            text_.AppendChar(c);
            inLine = true;
        } else if (c == u' ' || c == u'\t') {
            if (inLine)
                text_.AppendChar(c);
        } else {
            inLine = false;
        }
    }
    AddText(element);
    // An element the text ended in was never closed: a reader that needs the whole
    // document hears of it, the rest keep what was read.
    if (!stopped_ && depth > 0)
        element->OnSyntaxWarning(kUnclosed);
    return result;
}

void EDescription::EReader::AddText(EDescription* element) {
    if (text_.GetLength() == 0)
        return;
    EDescription* node = element->CreateDescription();
    if (node) {
        node->contents_ = text_;
        element->AddContent(node);
    }
    // Cleared even when no node could be made, so the text cannot slip into a later node.
    text_.SetLength(0);
}

// The view points into the stream's buffer, so no string is allocated. At the end of the text kind
// stays -1, which Attribute treats as no word.
std::u16string_view EDescription::EReader::NextToken(int* kind) {
    if (kind)
        *kind = -1;
    if (stream_.SkipSpace())
        return {};
    const unsigned start = stream_.GetPosition();
    stream_.SkipToken(kind);
    return {stream_.GetBuffer() + start, stream_.GetPosition() - start};
}

EWideString& EDescription::EReader::Scratch(std::u16string_view text, EWideString& scratch) {
    scratch.SetLength(0);
    for (char16_t c : text)
        scratch.AppendChar(c);
    return scratch;
}

// Reports to the element's hook and sets result, but does not stop the parse; a caller that wants
// that sets stopped_ itself.
void EDescription::EReader::Error(EDescription* element, const char* before,
                                  const EWideString& name, const char* after, int& result) {
    EString message(before);
    message += EString(name.GetBuffer() ? name.GetBuffer() : u"").GetBuffer();
    message += after;
    element->OnSyntaxError(message.GetBuffer() ? message.GetBuffer() : before);
    result = 1;
}

// After "<": true when it closed the element.
bool EDescription::EReader::Markup(EDescription* element, int depth, int& result) {
    stream_.SkipSpace();
    // The position of the "!" when there is one; Comment takes its contents from here.
    const unsigned bang = stream_.GetPosition();
    switch (stream_.Peek()) {
    case u'/':
        Advance();
        return ClosingTag(element, result);
    case u'?':
        SkipPast(u'>');
        return false;
    case u'!':
        Advance();
        if (stream_.Peek() == u'-' && stream_.GetAt(int(stream_.GetPosition() + 1)) == u'-') {
            Comment(element, bang);
        } else {
            SkipPast(u'>');
        }
        return false;
    default:
        StartTag(element, depth, result);
        return false;
    }
}

namespace {

// Folds ASCII letters only; other characters have to match exactly.
bool SameNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char16_t x = a[i] >= u'a' && a[i] <= u'z' ? char16_t(a[i] - 32) : a[i];
        const char16_t y = b[i] >= u'a' && b[i] <= u'z' ? char16_t(b[i] - 32) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

// Compares with the innermost open element only: in <a><b></a> the closing tag does not match b,
// so it is reported and b stays open.
bool EDescription::EReader::ClosingTag(EDescription* element, int& result) {
    const std::u16string_view name = NextToken();
    const EWideString& tag = element->tag_;
    if (SameNoCase(name, {tag.GetBuffer() ? tag.GetBuffer() : u"", tag.GetLength()})) {
        stream_.SkipSpace();
        if (stream_.Peek() == u'>' && !stream_.AtEnd())
            Advance();
        else
            Error(element, "</", Scratch(name, name_), "> の閉じ括弧がありません。", result);
        // The name matched, so the element counts as closed even when its ">" is missing.
        return true;
    }
    Error(element, "</", Scratch(name, name_), "> に対応するタグがありません。", result);
    // name_ still holds the name Scratch stored for the Error call above, so the trace has to come
    // after it.
    DebugTrace("XML 構文エラー : </%s> に対応するタグがありません。\n",
               EString(name_.GetBuffer() ? name_.GetBuffer() : u"").GetBuffer());
    stream_.EStreamWideString::SkipToChar(u'>');
    return false;
}

// From "!--" to the first ">" behind two "-", kept whole as the contents.
void EDescription::EReader::Comment(EDescription* element, unsigned bang) {
    const char16_t* p = stream_.GetBuffer();
    const unsigned length = stream_.GetLength();
    // The search starts right behind the opening dashes, which may double as the closing ones, so
    // <!--> is a whole comment.
    unsigned end = bang + 3;
    while (end < length && !(p[end] == u'>' && p[end - 1] == u'-' && p[end - 2] == u'-'))
        ++end;
    // One past the ">", so <!--a--> gives the contents !--a-->. An unclosed comment takes the rest
    // of the text.
    end = end < length ? end + 1 : length;
    stream_.SetPosition(end);
    EDescription* comment = element->CreateDescription();
    if (!comment)
        return;
    comment->tag_ = u"!--";
    comment->contents_ = stream_.Middle(int(bang), int(end - bang));
    element->AddContent(comment);
}

void EDescription::EReader::StartTag(EDescription* element, int depth, int& result) {
    const std::u16string_view tag = NextToken();
    if (tag == u">")
        return;
    // Parse and StartTag call each other once per level, so this limit bounds the stack as well.
    // Top elements are added at depth 0, so 256 levels fit and an element on the 257th ends the
    // whole parse.
    if (depth >= kMaxDepth) {
        Error(element, "<", Scratch(tag, name_), "> タグの入れ子が深すぎます。", result);
        stopped_ = true;
        return;
    }
    EDescription* child = element->CreateDescription();
    if (!child) {
        result = 1;
        stopped_ = true;
        return;
    }
    child->tag_ = Scratch(tag, name_);
    // AddContent has already deleted the child when it fails, so it must not be used after this.
    if (element->AddContent(child) != 0)
        return;
    while (!stopped_ && !stream_.SkipSpace()) {
        const char16_t c = stream_.Peek();
        if (c == u'>') {
            Advance();
            // A fault inside the child is counted and the parse goes on after it.
            result |= Parse(child, depth + 1);
            return;
        }
        // An element closed by "/>" gets no Parse of its own. A "/" without the ">" is reported,
        // and the parse goes on in the parent.
        if (c == u'/') {
            Advance();
            stream_.SkipSpace();
            if (stream_.Peek() == u'>' && !stream_.AtEnd())
                Advance();
            else
                Error(element, "", EWideString(), "書式中に不正な / 記号を見つけました。", result);
            return;
        }
        if (!Attribute(element, child, result)) {
            // The rest of the tag is given up, but the contents are still parsed as the child's,
            // so that its closing tag finds it open.
            SkipPast(u'>');
            result |= Parse(child, depth + 1);
            return;
        }
    }
    if (!stopped_)
        child->OnSyntaxWarning(kUnclosed);
}

// False after a name that is no word.
bool EDescription::EReader::Attribute(EDescription* element, EDescription* child, int& result) {
    int kind = -1;
    const std::u16string_view name = NextToken(&kind);
    if (kind != ETextStream::kTokenWord) {
        EString before("<");
        before += EString(child->tag_.GetBuffer() ? child->tag_.GetBuffer() : u"").GetBuffer();
        before += "> タグに不正なタグ属性 '";
        Error(element, before.GetBuffer() ? before.GetBuffer() : "", Scratch(name, name_),
              "' が指定されています。", result);
        return false;
    }
    Scratch(name, name_);
    // value_ still holds the previous attribute's value. An attribute without "=" keeps the empty
    // value set here, so FindAttribute still finds it.
    value_.SetLength(0);
    if (!stream_.SkipSpace() && stream_.Peek() == u'=') {
        Advance();
        Scratch(AttributeValue(), value_);
    }
    // Decoding waits until the end of the value is known, so an encoded quote such as &quot;
    // cannot end it early.
    if (mode_ == kEscapeC)
        DecodeCString(value_);
    else
        DecodeXMLString(value_);
    child->SetAttribute(name_, new EWideString(value_));
    return true;
}

// A quoted value (either quote), or a bare one up to a blank, ">" or "/>".
std::u16string_view EDescription::EReader::AttributeValue() {
    stream_.SkipSpace();
    const char16_t quote = stream_.Peek();
    unsigned start = stream_.GetPosition();
    if (!stream_.AtEnd() && (quote == u'"' || quote == u'\'')) {
        Advance();
        start = stream_.GetPosition();
        stream_.SkipToChar(quote, mode_);
        const std::u16string_view value(stream_.GetBuffer() + start, stream_.GetPosition() - start);
        // Without a closing quote the value runs to the end of the text.
        if (!stream_.AtEnd())
            Advance();
        return value;
    }
    for (char16_t c; !stream_.AtEnd() && (c = stream_.Peek()) > 0x20 && c != u'>';) {
        // A "/" elsewhere belongs to the value: href=a/b/> gives a/b and leaves "/>" for StartTag.
        if (c == u'/' && stream_.GetAt(int(stream_.GetPosition() + 1)) == u'>')
            break;
        Advance();
    }
    return {stream_.GetBuffer() + start, stream_.GetPosition() - start};
}

namespace {

struct NamedCharacter {
    std::u16string_view name;
    char16_t character;
};
constexpr NamedCharacter kNamedCharacters[] = {
    {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"amp", u'&'}, {u"nbsp", u' '},
};

const char kBadCode[] = "&#xxx; 構文で文字コードの指定が不正です。\n";

} // namespace

// After "&". A name is a word: a "<" behind a bare "&" still opens markup.
void EDescription::EReader::Entity(EDescription* element, EWideString& text) {
    if (stream_.Peek() == u'#' && !stream_.AtEnd()) {
        Advance();
        CharacterReference(element, text);
        return;
    }
    const unsigned start = stream_.GetPosition();
    // The whole word has to match a name. Since a word may contain a point, &lt.x is not taken for
    // lt and stays as written, with a warning.
    if (!stream_.AtEnd() && !stream_.IsSymbol(stream_.Peek()))
        stream_.SkipToken(nullptr);
    const std::u16string_view name(stream_.GetBuffer() + start, stream_.GetPosition() - start);
    for (const NamedCharacter& named : kNamedCharacters) {
        if (name != named.name)
            continue;
        text.AppendChar(named.character);
        // The semicolon may be missing: the character is still added, with a warning.
        if (stream_.Peek() == u';' && !stream_.AtEnd())
            Advance();
        else
            element->OnSyntaxWarning("特殊文字の終端はセミコロンで終わらなければなりません。\n");
        return;
    }
    // An unknown name is kept as text. Its semicolon is still in the stream and follows as
    // ordinary text, so &foo; comes through whole.
    element->OnSyntaxWarning("& 記号は &amp; と記述しなければなりません。\n");
    text.AppendChar(u'&');
    for (char16_t c : name)
        text.AppendChar(c);
}

// After "&#": decimal, a radix suffix (&#41h;) or &#x41;. Codes no character has become
// U+FFFD.
void EDescription::EReader::CharacterReference(EDescription* element, EWideString& text) {
    const unsigned start = stream_.GetPosition();
    std::int64_t code;
    if (stream_.Peek() == u'x' && HexDigitValue(stream_.GetAt(int(start + 1))) >= 0) {
        Advance();
        code = 0;
        // Capped at 0x110000, one above the highest code, so a long run of digits cannot overflow
        // and still fails the range check below.
        for (int digit; (digit = HexDigitValue(stream_.Peek())) >= 0 && !stream_.AtEnd(); Advance())
            code = std::min<std::int64_t>(code * 16 + digit, 0x110000);
    } else if (stream_.GetNumberRadix() >= 0) {
        code = stream_.NextInteger64(0);
    } else {
        // Puts back the two characters already read; what follows them is parsed as ordinary text.
        element->OnSyntaxWarning(kBadCode);
        text += u"&#";
        return;
    }
    // Zero, values above 0x10FFFF and lone surrogates are replaced with a warning; the result of
    // the parse stays unaffected.
    if (code <= 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        element->OnSyntaxWarning(kBadCode);
        code = 0xFFFD;
    }
    // UTF-16 needs two units here. For 0x1F600, subtracting 0x10000 leaves 0xF600, whose upper
    // bits 0x3D give 0xD83D; the low ten bits 0x200 give 0xDE00, which the common line below
    // appends.
    if (code >= 0x10000) {
        text.AppendChar(char16_t(0xD800 + ((code - 0x10000) >> 10)));
        code = 0xDC00 + (code & 0x3FF);
    }
    text.AppendChar(char16_t(code));
    if (stream_.Peek() == u';' && !stream_.AtEnd())
        Advance();
    else
        element->OnSyntaxWarning("&#xxx; 構文がセミコロンで閉じられていません。\n");
}
