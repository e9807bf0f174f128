/*
 * Builds, copies, searches and edits a tree of elements, each of which deletes its children and
 * attributes when it dies. An attribute is a string holding the name, with the value hung on it as
 * tag object; lookups use a sorted search, so whatever adds to that array must keep it in name
 * order. Typed setters turn their value into text and go through SetAttribute, and typed getters
 * parse that text again. The path helpers find or create nested children and then store a value as
 * an attribute or as the text of a child.
 */
#include "runtime/EDescription.h"

#include "runtime/TextEncoding.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

EDescription::~EDescription() {
    children_.DeleteAll();
    attributes_.DeleteAll();
}

EDescription* EDescription::CreateDescription() {
    return new EDescription;
}

void EDescription::OnSyntaxError(const char*) {}

void EDescription::OnSyntaxWarning(const char*) {}

// Leaves parent_ alone, so this element keeps its place in its own tree.
void EDescription::CopyFrom(const EDescription& other) {
    if (&other == this)
        return;
    // Built aside first: other may live inside this element's subtree.
    EAttributeArray attributes;
    for (unsigned i = 0; i < other.GetAttributeCount(); ++i) {
        const EStrTag* source = other.GetAttributeAt(i);
        const auto* value = static_cast<const EWideString*>(source->GetTagObject());
        EStrTag* copy = new EStrTag(*source, value ? new EWideString(*value) : nullptr);
        // Appending in other's order keeps the copies sorted, as SearchSortedName needs.
        if (copy && attributes.Add(copy) < 0)
            delete copy;
    }
    EContentArray children;
    for (unsigned i = 0; i < other.GetContentCount(); ++i) {
        // When the copy constructor is running, this reaches EDescription's own CreateDescription,
        // since the derived part does not exist yet; later calls reach the override.
        EDescription* child = CreateDescription();
        if (!child)
            continue;
        child->CopyFrom(*other.GetContentAt(i));
        child->parent_ = this;
        if (children.Add(child) < 0)
            delete child;
    }
    // The last reads of other: when it is a descendant of this element, DeleteAll below destroys
    // it.
    tag_ = other.tag_;
    contents_ = other.contents_;
    attributes_.DeleteAll();
    children_.DeleteAll();
    // The copies now belong to the member arrays, so the local ones are emptied with RemoveAll,
    // not DeleteAll.
    attributes_.Copy(attributes);
    attributes.RemoveAll();
    children_.Copy(children);
    children.RemoveAll();
}

void EDescription::SetTag(const char16_t* tag) {
    tag_ = tag;
}

void EDescription::SetContents(const char16_t* contents) {
    contents_ = contents;
}

namespace {

std::u16string_view View(const EWideString& text) {
    return {text.GetBuffer() ? text.GetBuffer() : u"", text.GetLength()};
}

} // namespace

namespace {

std::u16string_view NameOf(const void* element) {
    return View(*static_cast<const EStrTag*>(element));
}

} // namespace

// The search yields the place where the name is or would be inserted, so the entry there still has
// to be compared. Names are case-sensitive, unlike child tags, and an attribute without a value
// counts as absent.
int EDescription::FindAttribute(const char16_t* name) const {
    const std::u16string_view key(name ? name : u"");
    const int index = attributes_.SearchSortedName(key, NameOf);
    const EStrTag* found = attributes_.GetAt(unsigned(index));
    return found && View(*found) == key && found->GetTagObject() ? index : -1;
}

const EWideString* EDescription::AttributeValue(const char16_t* name) const {
    const int index = FindAttribute(name);
    return index < 0 ? nullptr
                     : static_cast<const EWideString*>(
                           attributes_.GetAt(unsigned(index))->GetTagObject());
}

// Takes the value; an attribute of the same name has its value replaced.
void EDescription::SetAttribute(const EWideString& name, EWideString* value) {
    if (!value)
        return;
    const int index = attributes_.SearchSortedName(View(name), NameOf);
    EStrTag* found = attributes_.GetAt(unsigned(index));
    if (found && View(*found) == View(name)) {
        found->SetTagObject(value);
        return;
    }
    EStrTag* tag = new EStrTag(name, value);
    if (!tag) {
        delete value;
        return;
    }
    // Inserting at the index the search returned keeps the array sorted; appending would break
    // later lookups.
    if (attributes_.InsertAt(unsigned(index), tag) != 0)
        delete tag;
}

int EDescription::FindContentIndex(unsigned start, const char16_t* tag) const {
    for (unsigned i = start; i < children_.GetCount(); ++i) {
        const EWideString& childTag = children_.GetAt(i)->tag_;
        if (tag ? WideStringCompareNoCase(childTag.GetBuffer(), tag) == 0
                : childTag.GetLength() == 0)
            return int(i);
    }
    return -1;
}

EDescription* EDescription::GetContentWith(unsigned start, const char16_t* tag, int* next) const {
    const int index = FindContentIndex(start, tag);
    // Lets a caller step through equal tags by passing next as the following start: a match at 2
    // gives 3. Test for -1 before using it as an unsigned start.
    if (next)
        *next = index < 0 ? -1 : index + 1;
    return index < 0 ? nullptr : children_.GetAt(unsigned(index));
}

// Children before start are not considered, so a tag can occur twice: with the only match at 1 and
// start 3, a new child is appended.
EDescription* EDescription::GetOrAddContent(unsigned start, const char16_t* tag) {
    if (EDescription* found = GetContentWith(start, tag))
        return found;
    EDescription* child = CreateDescription();
    if (!child)
        return nullptr;
    child->SetTag(tag);
    return AddContent(child) == 0 ? child : nullptr;
}

int EDescription::AddContent(EDescription* child) {
    if (!child)
        return 1;
    // The child must not sit in another element as well, since each destructor deletes the
    // children in its array.
    child->parent_ = this;
    if (children_.Add(child) >= 0)
        return 0;
    delete child;
    return 1;
}

int EDescription::SetChildText(const char16_t* tag, const char16_t* text) {
    EDescription* target = tag ? GetOrAddContent(0, tag) : this;
    if (!target)
        return 1;
    if (target->GetContentCount() == 0) {
        EDescription* node = CreateDescription();
        if (!node || target->AddContent(node) != 0)
            return 1;
    }
    EDescription* first = target->GetContentAt(0);
    // The first child alone decides: it must have neither tag nor children. Further children stay
    // as they are.
    if (first->tag_.GetLength() || first->GetContentCount())
        return 1;
    first->SetContents(text);
    return 0;
}

// The path a\b finds or adds a, then b below it, and returns b. Empty steps are skipped, and a
// null or empty path gives this element. A failed step returns null, but steps made before it stay
// in the tree.
EDescription* EDescription::MakePath(const char16_t* path) {
    EDescription* element = this;
    const std::u16string_view rest(path ? path : u"");
    for (std::size_t start = 0; element && start <= rest.size();) {
        std::size_t end = rest.find(u'\\', start);
        if (end == std::u16string_view::npos)
            end = rest.size();
        if (end > start) {
            // The piece of the path has no terminator of its own, so it is copied to get one.
            const EWideString segment(rest.data() + start, int(end - start));
            element = element->GetOrAddContent(0, segment.GetBuffer());
        }
        start = end + 1;
    }
    return element;
}

namespace {

// Short texts without controls read well as attributes.
bool FitsAttribute(const char16_t* text) {
    if (!text)
        return true;
    std::size_t length = 0;
    for (; text[length]; ++length) {
        // Tested for a character present at this index, so 32 characters pass and a 33rd, at index
        // 32, fails.
        if (text[length] < 0x20 || length >= 32)
            return false;
    }
    return true;
}

} // namespace

// A value can change form between calls: a text that grows past the limit moves from attribute to
// child text, and back when it shrinks, so each branch first clears away the other form.
void EDescription::SetPathString(const char16_t* path, const char16_t* name, const char16_t* text) {
    EDescription* element = MakePath(path);
    if (!element)
        return;
    if (FitsAttribute(text)) {
        const int index = element->FindContentIndex(0, name ? name : u"");
        if (index >= 0) {
            EDescription* child = element->GetContentAt(unsigned(index));
            if (child->GetContentCount() <= 1)
                child->DeleteAllContents();
            // Children it still has are kept with it.
            if (child->GetAttributeCount() == 0 && child->GetContentCount() == 0)
                element->DeleteContentAt(unsigned(index));
        }
        element->SetAttrString(name, text);
        return;
    }
    const int attribute = element->FindAttribute(name);
    if (attribute >= 0)
        element->DeleteAttributeAt(unsigned(attribute));
    // SetChildText refuses when the named child begins with an element; the text then becomes an
    // attribute despite its length or controls.
    if (element->SetChildText(name, text) != 0)
        element->SetAttrString(name, text);
}

namespace {

// Decimal from -0x8000 to 0x8000, else eight hexadecimal digits and "H" (with a leading
// "0" when the first digit is a letter).
EWideString IntegerText(int value) {
    if (value >= -0x8000 && value <= 0x8000)
        return EWideString::FromInteger(value);
    // The 32-bit pattern: 40000 gives 00009C40H and -40000 gives 0FFFF63C0H. NumberRadix sees the
    // closing H, and NumberValue wraps the second back to the negative value.
    const auto pattern = static_cast<std::uint32_t>(value);
    EWideString text(pattern >= 0xA0000000u ? u"0" : u"");
    text += EWideString::FromHex(pattern, 8).GetBuffer();
    text += u"H";
    return text;
}

} // namespace

void EDescription::SetPathInteger(const char16_t* path, const char16_t* name, int value) {
    // At most ten characters, so it is stored as an attribute. The temporary string lives until
    // the call returns.
    SetPathString(path, name, IntegerText(value).GetBuffer());
}

void EDescription::SetAttrInteger(const char16_t* name, int value) {
    SetAttribute(EWideString(name ? name : u""), new EWideString(IntegerText(value)));
}

// Writes eight digits without a suffix, for GetAttrHexadecimal: 16 becomes 00000010, which
// GetAttrInteger would take for decimal 10.
void EDescription::SetAttrHexadecimal(const char16_t* name, int value) {
    SetAttribute(EWideString(name ? name : u""),
                 new EWideString(EWideString::FromHex(static_cast<std::uint32_t>(value), 8)));
}

void EDescription::SetAttrReal(const char16_t* name, double value) {
    SetAttribute(EWideString(name ? name : u""), new EWideString(EWideString::FromReal(value)));
}

void EDescription::SetAttrString(const char16_t* name, const char16_t* value) {
    SetAttribute(EWideString(name ? name : u""), new EWideString(value ? value : u""));
}

EWideString EDescription::GetAttrString(const char16_t* name, const char16_t* defaultValue) {
    const EWideString* value = AttributeValue(name);
    return value ? EWideString(*value) : EWideString(defaultValue ? defaultValue : u"");
}

int EDescription::GetAttrHexadecimal(const char16_t* name, int defaultValue) {
    const EWideString* value = AttributeValue(name);
    if (!value)
        return defaultValue;
    std::uint32_t result = 0;
    bool digit = false;
    for (unsigned i = 0; i < value->GetLength(); ++i) {
        const char16_t c = value->GetBuffer()[i];
        const int v = HexDigitValue(c);
        // Blanks and controls between digits are skipped, anything else ends the number: 12 3G4
        // gives 0x123. A sign ends it too, so -1 counts as having no digits.
        if (v < 0 && c > 0x20)
            break;
        if (v >= 0) {
            result = result * 16 + unsigned(v);
            digit = true;
        }
    }
    return digit ? static_cast<int>(result) : static_cast<int>(0x80000000u);
}

namespace {

bool IsBlank(char16_t c) {
    return c <= 0x20;
}

// The radix of a number text: blanks skipped, one sign before the digits, hexadecimal
// digits (and, for reals, one point), then a suffix letter: h 16, o 8, any other 10, and b
// after binary digits 2. 0 when there is no digit. `suffix` gets the index of a binary
// suffix, else the length.
int NumberRadix(const char16_t* p, unsigned length, bool real, unsigned* suffix) {
    bool sign = false, point = false;
    unsigned digits = 0, lastDigit = 0;
    int largestBefore = 0, lastValue = 0;
    *suffix = length;
    for (unsigned i = 0; i < length; ++i) {
        const char16_t c = p[i];
        if (IsBlank(c))
            continue;
        const int value = HexDigitValue(c);
        if (value >= 0) {
            // Lags one digit behind, so the last digit, possibly a binary suffix, is left out of
            // the maximum.
            if (digits++)
                largestBefore = std::max(largestBefore, lastValue);
            lastDigit = i;
            lastValue = value;
        } else if ((c == u'+' || c == u'-') && !digits && !sign) {
            sign = true;
        } else if (c == u'.' && real && !point) {
            point = true;
        } else if (!digits) {
            return 0;
        } else if (c == u'h' || c == u'H') {
            return 16;
        } else if (c == u'o' || c == u'O') {
            return 8;
        } else {
            break;
        }
    }
    if (!digits)
        return 0;
    // A b after binary digits is the binary suffix, not a digit.
    if ((p[lastDigit] == u'b' || p[lastDigit] == u'B') && digits >= 2 && largestBefore < 2) {
        *suffix = lastDigit;
        // For 101b the digits before b are at most 1, so suffix is 3 and the value 5. In 12b there
        // is a 2, so it goes on as decimal and NumberValue rejects the b.
        return 2;
    }
    return 10;
}

// The value of a number text in the radix NumberRadix found; false when a digit is not
// below it or there is none.
bool NumberValue(const char16_t* p, unsigned length, int radix, unsigned suffix, bool real,
                 double* result) {
    // Integers add up modulo 2^32, so FFFFFFFFh gives -1; reals use value instead.
    std::uint32_t integer = 0;
    double value = 0, scale = 1;
    bool digit = false, sign = false, negative = false, point = false;
    for (unsigned i = 0; i < length && i < suffix; ++i) {
        const char16_t c = p[i];
        if (IsBlank(c))
            continue;
        const int v = HexDigitValue(c);
        if (v < 0) {
            if ((c == u'+' || c == u'-') && !digit && !sign) {
                sign = true;
                negative = c == u'-';
                continue;
            }
            if (c == u'.' && real && !point) {
                point = true;
                continue;
            }
            // For integers a point ends the number, so 3.7 gives 3.
            break;
        }
        // In 19o the 9 is no octal digit, so the getter returns its default.
        if (v >= radix)
            return false;
        digit = true;
        integer = integer * unsigned(radix) + unsigned(v);
        // Each digit behind the point is divided by the next power of the radix: 1.01b adds 0/2
        // and 1/4 to 1, giving 1.25.
        if (point)
            value += v / (scale *= radix);
        else
            value = value * radix + v;
    }
    if (!digit)
        return false;
    // The integer is negated while unsigned, so -2147483648 does not overflow on the way.
    if (real)
        *result = negative ? -value : value;
    else
        *result = static_cast<int>(negative ? 0u - integer : integer);
    return true;
}

bool ReadNumber(const EWideString* text, bool real, double* result) {
    if (!text || text->GetLength() == 0)
        return false;
    unsigned suffix;
    const int radix = NumberRadix(text->GetBuffer(), text->GetLength(), real, &suffix);
    return radix && NumberValue(text->GetBuffer(), text->GetLength(), radix, suffix, real, result);
}

} // namespace

int EDescription::GetAttrInteger(const char16_t* name, int defaultValue) {
    double value;
    return ReadNumber(AttributeValue(name), false, &value) ? static_cast<int>(value) : defaultValue;
}

double EDescription::GetAttrReal(const char16_t* name, double defaultValue) {
    double value;
    return ReadNumber(AttributeValue(name), true, &value) ? value : defaultValue;
}
