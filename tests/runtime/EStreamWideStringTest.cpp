/*
 * Exercises a wide text with a reading position: loading it from files in several encodings,
 * copying it, and cutting it into words, tokens and numbers. Loading and assigning text put the
 * position back to the start, and each cutting call continues where the last one stopped. Blanks
 * are skipped through a virtual method, so a derived reader can change what counts as blank for
 * the other operations. The fast unit searches are compared with the standard algorithms over
 * small texts.
 */
#include "runtime/EStreamWideString.h"

#include "runtime/EMemoryFile.h"
#include "runtime/EUnitSearch.h"
#include "runtime/ERawFile.h"
#include "runtime/TextEncoding.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace {

std::u16string Text(const EWideString& s) {
    return std::u16string(s.GetBuffer() ? s.GetBuffer() : u"", s.GetLength());
}

// The opposite direction to the reads under test: it turns a known text into the bytes of one
// encoding, so the expected result is the text itself.
std::string Encode(const std::u16string& text, int index) {
    EString out;
    EncodeText(out, EWideString(text.c_str(), int(text.size())), index);
    return std::string(out.GetBuffer() ? out.GetBuffer() : "", out.GetLength());
}

// A file that hands out its bytes `step` at a time and reports `reportedLength`: 0 makes
// it a stream of unknown length, more than it holds a file that comes up short.
class ScriptedFile : public QORFileObject {
public:
    ScriptedFile(std::string bytes, unsigned reportedLength, unsigned step)
        : bytes_(std::move(bytes)), reportedLength_(reportedLength), step_(step) {}
    QORFileObject* Duplicate() override { return nullptr; }
    unsigned Read(void* buffer, unsigned bytes) override {
        // The smallest of what is asked for, the step and what is left, so a read at the end
        // returns 0 as a real file does.
        const unsigned n =
            unsigned(std::min<std::size_t>({bytes, step_, bytes_.size() - position_}));
        bytes_.copy(static_cast<char*>(buffer), n, position_);
        position_ += n;
        ++reads;
        return n;
    }
    unsigned Write(const void*, unsigned) override { return 0; }
    unsigned GetLength() override { return reportedLength_; }
    // Does not move, so a reader gets the bytes strictly in order and cannot start over.
    unsigned Seek(int, int) override { return position_; }
    unsigned GetPosition() override { return position_; }

    int reads = 0;

private:
    std::string bytes_;
    unsigned reportedLength_, step_;
    unsigned position_ = 0;
};

// Kanji, both kana, ASCII and a line end together, so that each encoding has enough typical bytes
// to be recognised without a name.
const std::u16string kSentence = u"立体画像をドラッグしてください。Stereo の写真、ABC です。\r\n";

TEST(EStreamWideString, ReadsFilesOfEachEncodingWithoutAName) {
    kmwtest::TemporaryFolder folder;
    for (int index : {kEncodingShiftJis, kEncodingUtf8, kEncodingIso2022Jp, kEncodingEucJp}) {
        SCOPED_TRACE(index);
        const std::string path = folder.Path("text" + std::to_string(index));
        // The temporary stream is destroyed at the end of the statement, which closes the file
        // before it is opened for reading.
        std::ofstream(path, std::ios::binary) << Encode(kSentence, index);
        ERawFile file;
        ASSERT_EQ(file.Open(path.c_str(), QOR_FILE_READ), 0);
        // Old text and a position in its middle, to show that loading replaces the one and resets
        // the other.
        EStreamWideString stream(u"old");
        stream.SetPosition(2);
        ASSERT_EQ(stream.ReadTextFile(&file), 0);
        EXPECT_EQ(Text(stream), kSentence);
        EXPECT_EQ(stream.GetPosition(), 0u);
    }
}

TEST(EStreamWideString, ReadsUtf16AfterItsMarkAndFromStreams) {
    const std::u16string text = u"\uFEFF" + kSentence + u"😀";
    const std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    EStreamWideString stream;
    EMemoryFile memory;
    ASSERT_EQ(memory.Attach(const_cast<char*>(bytes.data()), unsigned(bytes.size())), 0);
    ASSERT_EQ(stream.ReadTextFile(&memory), 0);
    // Without a name the byte order mark chooses the encoding and is dropped from the text.
    EXPECT_EQ(Text(stream), text.substr(1));

    // Read from its position on; a name keeps the mark as a character.
    memory.Seek(0, QOR_SEEK_BEGIN);
    ASSERT_EQ(stream.ReadTextFile(&memory, "UTF-16"), 0);
    EXPECT_EQ(Text(stream), text);

    // A stream without a length is read in steps until one comes back short.
    const std::string long8 = Encode(std::u16string(3000, u'字') + kSentence, kEncodingUtf8);
    ScriptedFile streamed(long8, 0, 1 << 20);
    ASSERT_EQ(stream.ReadTextFile(&streamed), 0);
    EXPECT_EQ(Text(stream), std::u16string(3000, u'字') + kSentence);
    // The text takes 9082 bytes in UTF-8, so the reads return 4096, 4096 and 890: 9082 / 4096 + 1
    // = 3. At an exact multiple of 4096 the extra read would be the one that returns 0.
    EXPECT_EQ(streamed.reads, int(long8.size() / 4096 + 1));

    // Pure ASCII is Shift-JIS, which reads it unchanged.
    ScriptedFile ascii("plain text", 10, 10);
    ASSERT_EQ(stream.ReadTextFile(&ascii), 0);
    EXPECT_EQ(Text(stream), u"plain text");
}

TEST(EStreamWideString, ShortFilesLeaveTheTextAsItWas) {
    EStreamWideString stream(u"kept");
    // Both files report more bytes than they hold, so the loads fail and must not touch the text.
    ScriptedFile narrow("abc", 5, 5), wide("a\0b\0", 8, 8);
    EXPECT_EQ(stream.ReadMultiByteFile(&narrow), 1);
    EXPECT_EQ(stream.ReadWideFile(&wide), 1);
    EXPECT_EQ(Text(stream), u"kept");

    // The length 5 is given so that the string keeps its inner zeros; from a bare literal it would
    // end at the first one.
    ScriptedFile whole("\xE5\xAD\x97x", 4, 4), wholeWide(std::string("a\0b\0c", 5), 5, 5);
    EXPECT_EQ(stream.ReadMultiByteFile(&whole), 0);
    EXPECT_EQ(Text(stream), u"字x");
    // Five bytes make two units, and the odd last byte is dropped.
    EXPECT_EQ(stream.ReadWideFile(&wholeWide), 0);
    EXPECT_EQ(Text(stream), u"ab");
}

TEST(EStreamWideString, CopiesTakeTheMarksOnlyByAssignment) {
    EStreamWideString source(u"a;b");
    source.SetPosition(1);
    source.SymbolSet[0] = 0;
    source.MarkSet[1] = 0;
    // The copy constructor takes the text, the position and SymbolSet, but MarkSet starts from its
    // default. Assignment takes MarkSet as well.
    EStreamWideString copy(source);
    EXPECT_EQ(Text(copy), u"a;b");
    EXPECT_EQ(copy.GetPosition(), 1u);
    EXPECT_EQ(copy.SymbolSet[0], 0u);
    EXPECT_EQ(copy.MarkSet[1], 0x58001384u);

    EStreamWideString assigned;
    assigned = source;
    EXPECT_EQ(assigned.GetPosition(), 1u);
    EXPECT_EQ(assigned.MarkSet[1], 0u);
    // Assigning plain text replaces the text and rewinds, while the marks set earlier stay.
    assigned = u"new";
    EXPECT_EQ(assigned.GetPosition(), 0u);
    EXPECT_EQ(assigned.MarkSet[1], 0u);
    assigned.SetPosition(2);
    assigned.SetMultiByteText("字x");
    EXPECT_EQ(Text(assigned), u"字x");
    EXPECT_EQ(assigned.GetPosition(), 0u);
    // The length counts bytes, not characters: three for the kanji in UTF-8 and one for the space.
    EXPECT_EQ(Text(EStreamWideString("字 ab", 4)), u"字 ");
    EXPECT_TRUE(assigned.IsKindOf("EStreamWideString"));
    EXPECT_TRUE(assigned.IsKindOf("EWideString"));
}

TEST(EStreamWideString, CutsWordsStringsAndTokens) {
    EStreamWideString stream(u"  first second, \"quoted\" = 12");
    EXPECT_EQ(Text(stream.NextWord()), u"first");
    // The next character after the blanks is the s of "second", so 0 comes back and the word is
    // still there for NextToken.
    EXPECT_EQ(stream.NextNeedChar(u",="), 0);
    EXPECT_EQ(Text(stream.NextToken()), u"second");
    EXPECT_EQ(stream.NextNeedChar(u",="), u',');
    // A failed comparison consumes nothing, so the quote mark can be matched next; a successful
    // one moves past the token.
    EXPECT_FALSE(stream.CompareNextToken(u"quoted"));
    EXPECT_TRUE(stream.CompareNextToken(u"\""));
    // Stops at the closing quote and passes it, which is why the next token is the equals sign.
    EXPECT_EQ(Text(stream.NextStringUntil(u'"')), u"quoted");
    EXPECT_TRUE(stream.CompareNextToken(u"="));
    EXPECT_EQ(stream.NextInteger(), 12);
    EXPECT_NE(stream.SkipSpace(), 0);
    EXPECT_EQ(Text(stream.NextWord()), u"");
    EXPECT_EQ(Text(stream.NextStringUntil(u'x')), u"");

    stream.ClearText();
    // The cleared text has a length of one unit, not zero, yet SkipSpace reports the end at once.
    EXPECT_EQ(stream.GetLength(), 1u);
    EXPECT_GE(stream.GetCapacity(), 15u);
    EXPECT_NE(stream.SkipSpace(), 0);
}

// A reader whose blanks include "#" comments: every operation that skips blanks follows.
class CommentStream : public EStreamWideString {
public:
    using EStreamWideString::EStreamWideString;
    // Loops because a comment may be followed by more blanks or another comment. The base method
    // must be called by its qualified name, as a plain call would come back here without end. Like
    // the base method, it returns nonzero at the end of the text.
    int SkipSpace() override {
        for (;;) {
            EStreamWideString::SkipSpace();
            if (Peek() != u'#')
                return AtEnd();
            SkipLine();
        }
    }
};

// The four-at-a-time searches against a unit-by-unit one: every length up to three words,
// the hit at every place or absent, beside units next to the ones searched for and units
// whose top bit is set (which must neither hide a hit nor make one).
TEST(EStreamWideString, UnitSearchesFindTheFirstHitAnywhere) {
    // The question mark and A lie on either side of @, the tab is just below the line feed, and
    // 0x0E is just above the carriage return. 0x8000 is also one of the hits, so there every place
    // matches and the first must win.
    const char16_t fillers[] = {u'a', u'?', u'A', u'\t', u'\x0e', 0, 0x7FFF, 0x8000, 0xFFFF};
    const struct {
        char16_t hit;
        char16_t other;
    } hits[] = {{u'@', 0}, {u';', u'\n'}, {u'\r', u'\n'}, {0x8000, 0}};
    for (const char16_t filler : fillers)
        for (const auto& hit : hits)
            for (std::size_t length = 0; length <= 12; ++length)
                for (std::size_t place = 0; place <= length; ++place) {
                    SCOPED_TRACE(testing::Message() << int(filler) << " " << int(hit.hit) << " "
                                                    << length << " " << place);
                    std::u16string text(length, filler);
                    // A place equal to the length leaves the hit out, so the search has to return
                    // the end.
                    if (place < length)
                        text[place] = hit.hit;
                    // Puts a second candidate three units on, in the same group of four or the
                    // next, which must not be taken before the first.
                    if (hit.other && place + 3 < length)
                        text[place + 3] = hit.other;
                    const char16_t* begin = text.data();
                    const char16_t* end = begin + length;
                    // The standard algorithm is the reference, for 9 fillers, 4 hits and 91 pairs
                    // of length and place.
                    EXPECT_EQ(unitsearch::FindUnit(begin, end, hit.hit) - begin,
                              std::find(begin, end, hit.hit) - begin);
                    const auto lineEnd = [](char16_t u) { return u == u'\r' || u == u'\n'; };
                    EXPECT_EQ(unitsearch::FindLineEnd(begin, end) - begin,
                              std::find_if(begin, end, lineEnd) - begin);
                }
}

TEST(EStreamWideString, SkipLineTakesOneLineEndOfEitherOrder) {
    // A pair of CR and LF in either order is one line end, so both first cases stop at 8 + 2 = 10.
    // Two line feeds are two ends, so "abc" stops at 4. With no line end the position goes to the
    // end of the text, 11 in the fourth case.
    const struct {
        const char16_t* text;
        unsigned from;
        unsigned stop;
    } cases[] = {
        {u"abcdefgh\r\nx", 0, 10}, {u"abcdefgh\n\rx", 2, 10}, {u"abc\n\nx", 0, 4},
        {u"\tabcdefghij", 0, 11},   {u"abcdefg\r", 7, 8},      {u"abcd\rq\n", 5, 7},
    };
    for (const auto& c : cases) {
        EStreamWideString stream(c.text);
        stream.SetPosition(c.from);
        stream.SkipLine();
        EXPECT_EQ(stream.GetPosition(), c.stop) << std::u16string(c.text).size();
    }
}

TEST(EStreamWideString, OverridesChangeEveryOperation) {
    CommentStream stream(u"# note\n  word # more\n 7Fh");
    EXPECT_EQ(Text(stream.NextToken()), u"word");
    // Skips the second comment too, then finds 16 from the h that ends 7Fh. It only looks ahead:
    // NextInteger64 still reads the whole number, 127.
    EXPECT_EQ(stream.GetNumberRadix(), 16);
    EXPECT_EQ(stream.NextInteger64(), 0x7F);
}

} // namespace
