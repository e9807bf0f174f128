// The description text of the maker's image, animation and sound files as a list of named
// tags, and back. The text is a run of tags, each a line "#name" followed by its contents
// lines; a contents line that begins with "#" is written with one more "#" in front. A text
// that does not begin with "#" is one "comment" tag.
#pragma once

#include "runtime/EObjArray.h"
#include "runtime/EWideString.h"
#include "runtime/QORResult.h"

// Indexes of the tag-name table.
constexpr int HKO_TAG_TITLE = 0;
constexpr int HKO_TAG_VOCAL_PLAYER = 1;
constexpr int HKO_TAG_COMPOSER = 2;
constexpr int HKO_TAG_ARRANGER = 3;
constexpr int HKO_TAG_SOURCE = 4;
constexpr int HKO_TAG_TRACK = 5;
constexpr int HKO_TAG_RELEASE_DATE = 6;
constexpr int HKO_TAG_GENRE = 7;
constexpr int HKO_TAG_REWIND_POINT = 8;
constexpr int HKO_TAG_HOT_SPOT = 9;
constexpr int HKO_TAG_RESOLUTION = 10;
constexpr int HKO_TAG_COMMENT = 11;
constexpr int HKO_TAG_WORDS = 12;
constexpr int HKO_TAG_REFERENCE_FILE = 13;
constexpr int HKO_TAG_COUNT = 14;

class HKOTagInfo : public QORObject {
public:
    class ETag : public QORObject {
    public:
        QOR_DECLARE_CLASS(ETag, QORObject)

        EWideString Name;
        EWideString Contents;
    };

    struct Point {
        int x = 0;
        int y = 0;
    };

    HKOTagInfo() = default;
    HKOTagInfo(const HKOTagInfo&) = delete;
    HKOTagInfo& operator=(const HKOTagInfo&) = delete;

    QOR_DECLARE_CLASS(HKOTagInfo, QORObject)

    // The name at a table index, or null.
    static const char16_t* GetTagName(int index);

    // Replaces the list by the tags of the text; null leaves it empty.
    void ParseTagText(const char16_t* text);
    // The list as description text, led by the byte-order mark U+FEFF.
    void FormatTagText(EWideString& output) const;

    // Appends a tag of the table's name. QOR_FAILURE for an index outside the table or
    // when memory runs out.
    QORRESULT SetTagContents(int index, const char16_t* text);
    // The contents of the first tag of that name, or null.
    const char16_t* GetTagContents(int index) const;
    const char16_t* FindTag(const char16_t* name) const;

    // "rewind-point" as an integer of any radix; 0 without the tag.
    int GetRewindPoint() const;
    // "hot-spot" as "x, y"; a missing number is 0.
    Point GetHotSpot() const;
    // "resolution" times 100, cut to an integer; 0 without the tag.
    int GetResolution() const;

    unsigned GetCount() const { return tags_.GetCount(); }
    const ETag* GetAt(unsigned index) const { return tags_.GetAt(index); }
    void DeleteAll() { tags_.DeleteAll(); }

private:
    bool AddTag(const EWideString& name, const EWideString& contents);
    // Reads the tag whose "#" is at `at`; returns where the next one starts.
    const char16_t* ParseTag(const char16_t* at, const char16_t* end);

    EObjArray<ETag> tags_;
};
