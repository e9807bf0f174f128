/*
 * Splits description text into a list of named tags, writes the list back as text and answers
 * lookups in it. ParseTagText hands each tag to ParseTag, which stores it through AddTag and
 * returns where the next begins. Names may repeat: new tags go to the end and FindTag searches
 * from the front, so the first one counts. The number getters parse the stored text afresh on each
 * call.
 */
#include "codec/HKOTagInfo.h"

#include "runtime/EStreamWideString.h"

#include <cmath>
#include <limits>
#include <string>

namespace {

// The order must match the HKO_TAG_ constants, which index this table: HKO_TAG_HOT_SPOT is 9 and
// so finds "hot-spot".
constexpr const char16_t* kTagNames[HKO_TAG_COUNT] = {
    u"title", u"vocal-player", u"composer", u"arranger",   u"source",  u"track", u"release-date",
    u"genre", u"rewind-point", u"hot-spot", u"resolution", u"comment", u"words", u"reference-file",
};

constexpr char16_t kByteOrderMark = 0xFEFF;

bool IsBlank(char16_t c) {
    return c <= 0x20;
}

// Only CR LF ends a line; a lone CR or LF is part of it.
const char16_t* NextLine(const char16_t* at, const char16_t* end) {
    for (; at < end; ++at) {
        if (at[0] == u'\r' && at + 1 < end && at[1] == u'\n')
            return at + 2;
    }
    return end;
}

// A line that begins with a single "#"; "##" is an escaped contents line.
bool StartsTag(const char16_t* at, const char16_t* end) {
    // Reads at[0], so the caller must make sure that at is before end.
    return at[0] == u'#' && (at + 1 == end || at[1] != u'#');
}

// What the integer conversion of the processors the files were made on gives: the value
// cut toward zero, and its one "indefinite" value when the result has no integer.
int CutToInteger(double value) {
    constexpr double kLimit = 2147483648.0;
    // Written as a negated range so that NaN, which fails both comparisons, is caught too. The
    // lower bound lies one below the least int because -2147483648.5 still cuts to a value that
    // fits.
    if (!(value > -kLimit - 1 && value < kLimit))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

void EndLine(EWideString& text) {
    const int length = int(text.GetLength());
    if (text.GetAt(length - 2) != u'\r' || text.GetAt(length - 1) != u'\n')
        text += u"\r\n";
}

} // namespace

const char16_t* HKOTagInfo::GetTagName(int index) {
    return index >= 0 && index < HKO_TAG_COUNT ? kTagNames[index] : nullptr;
}

bool HKOTagInfo::AddTag(const EWideString& name, const EWideString& contents) {
    auto* tag = new ETag;
    if (!tag)
        return false;
    tag->Name = name;
    tag->Contents = contents;
    // A negative result means the list didn't take the tag, so it must be deleted here.
    if (tags_.Add(tag) < 0) {
        delete tag;
        return false;
    }
    return true;
}

void HKOTagInfo::ParseTagText(const char16_t* text) {
    // Cleared before the checks, so null or an overlong text leaves an empty list and not the
    // previous tags.
    DeleteAll();
    if (!text)
        return;
    const std::size_t length = std::char_traits<char16_t>::length(text);
    if (length > EWideString::kMaxCapacity)
        return;
    // An empty text also comes here and gives a comment tag with empty contents. A leading U+FEFF,
    // as FormatTagText writes, isn't skipped, so the caller must pass the text after it for tags
    // to be found.
    if (text[0] != u'#') {
        AddTag(EWideString(kTagNames[HKO_TAG_COMMENT]), EWideString(text, int(length)));
        return;
    }
    const char16_t* end = text + length;
    // ParseTag moves past at least the "#", so the loop always ends.
    for (const char16_t* at = text; at < end;)
        at = ParseTag(at, end);
}

const char16_t* HKOTagInfo::ParseTag(const char16_t* at, const char16_t* end) {
    ++at;
    while (at < end && IsBlank(*at))
        ++at;
    const char16_t* name = at;
    while (at < end && !IsBlank(*at))
        ++at;
    const EWideString tagName(name, int(at - name));
    // Whatever follows the name on its line is dropped: "#title abc" gives the name "title", and
    // the contents begin on the next line.
    at = NextLine(at, end);
    const char16_t* last = at;
    while (last < end && !StartsTag(last, end))
        last = NextLine(last, end);
    // The contents are never longer than their lines.
    EWideString contents;
    contents.SetLength(int(last - at));
    char16_t* out = contents.GetBuffer();
    unsigned written = 0;
    // If no buffer could be had, the copy is skipped and the tag gets empty contents.
    while (out && at < last) {
        const char16_t* next = NextLine(at, last);
        // A contents line can begin with "#" here only if it begins with "##", as a single one
        // would have ended the scan above. Dropping one turns "##a" back into "#a".
        if (at[0] == u'#')
            ++at;
        for (; at < next; ++at)
            out[written++] = *at;
    }
    // Blanks include CR and LF, so the final line ending and any empty lines after the contents
    // are removed.
    while (written > 0 && IsBlank(out[written - 1]))
        --written;
    contents.SetLength(int(written));
    AddTag(tagName, contents);
    return last;
}

void HKOTagInfo::FormatTagText(EWideString& output) const {
    output = u"";
    output.AppendChar(kByteOrderMark);
    for (unsigned i = 0; i < tags_.GetCount(); ++i) {
        const ETag* tag = tags_.GetAt(i);
        output.AppendChar(u'#');
        output += tag->Name.GetBuffer() ? tag->Name.GetBuffer() : u"";
        output += u"\r\n";
        const char16_t* contents = tag->Contents.GetBuffer();
        bool lineStart = true;
        for (unsigned k = 0; k < tag->Contents.GetLength(); ++k) {
            if (lineStart && contents[k] == u'#')
                output.AppendChar(u'#');
            output.AppendChar(contents[k]);
            // Uses the same CR LF rule as NextLine, so a "#" after a lone LF isn't doubled, just
            // as ParseTag wouldn't undouble it.
            lineStart = contents[k] == u'\n' && k > 0 && contents[k - 1] == u'\r';
        }
        // Every tag ends its last line, so that the next "#" starts a line of its own.
        EndLine(output);
    }
    EndLine(output);
}

QORRESULT HKOTagInfo::SetTagContents(int index, const char16_t* text) {
    const char16_t* name = GetTagName(index);
    // This appends and doesn't replace: if the name is already in the list, GetTagContents keeps
    // returning the earlier contents. Null text is stored as empty.
    if (!name || !AddTag(EWideString(name), EWideString(text ? text : u"")))
        return QOR_FAILURE;
    return QOR_SUCCESS;
}

const char16_t* HKOTagInfo::GetTagContents(int index) const {
    const char16_t* name = GetTagName(index);
    return name ? FindTag(name) : nullptr;
}

const char16_t* HKOTagInfo::FindTag(const char16_t* name) const {
    if (!name)
        return nullptr;
    for (unsigned i = 0; i < tags_.GetCount(); ++i) {
        const ETag* tag = tags_.GetAt(i);
        // Empty contents come back as "", so null means only that the tag is absent. The pointer
        // reaches into the stored tag, so don't keep it across DeleteAll or ParseTagText.
        if (WideStringCompare(tag->Name.GetBuffer(), name) == 0)
            return tag->Contents.GetBuffer() ? tag->Contents.GetBuffer() : u"";
    }
    return nullptr;
}

int HKOTagInfo::GetRewindPoint() const {
    const char16_t* contents = GetTagContents(HKO_TAG_REWIND_POINT);
    if (!contents)
        return 0;
    EStreamWideString stream(contents);
    return stream.NextInteger(0);
}

HKOTagInfo::Point HKOTagInfo::GetHotSpot() const {
    Point spot;
    const char16_t* contents = GetTagContents(HKO_TAG_HOT_SPOT);
    if (!contents)
        return spot;
    EStreamWideString stream(contents);
    int radix = stream.GetNumberRadix();
    if (radix >= 0)
        spot.x = stream.NextInteger(radix);
    // The comma is looked for even when x had no number, and the radix of y is read only once the
    // comma is found.
    if (stream.NextNeedChar(u",") && (radix = stream.GetNumberRadix()) >= 0)
        spot.y = stream.NextInteger(radix);
    return spot;
}

int HKOTagInfo::GetResolution() const {
    const char16_t* contents = GetTagContents(HKO_TAG_RESOLUTION);
    if (!contents)
        return 0;
    EStreamWideString stream(contents);
    // A value of 1.5 gives 150, and 0.129 gives 12 because the rest is cut off, not rounded.
    return CutToInteger(stream.NextRealNumber(0) * 100);
}
