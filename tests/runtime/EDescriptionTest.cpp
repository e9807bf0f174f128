/*
 * Checks the XML-like reader and writer of EDescription, its copying, and its typed access to
 * attributes and paths. Most tests pass bytes through Read or Write and compare the result with a
 * plain text tree made by Tree, so that one string shows tags, attributes, text and nesting at
 * once. RecordingDescription adds the messages of the parse, gathered from the nested elements in
 * one shared log. The round trip test joins both directions and also has xmllint judge the output
 * that should be real XML.
 */
#include "runtime/EDescription.h"

#include "runtime/EStreamBuffer.h"
#include "runtime/TextEncoding.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// An empty text may have a null buffer, so both conversions put an empty literal in its place. The
// length is passed on explicitly, so a zero character would not cut the result.
std::string Narrow(const EWideString& text) {
    EString narrow(text.GetBuffer() ? text.GetBuffer() : u"", int(text.GetLength()));
    return std::string(narrow.GetBuffer() ? narrow.GetBuffer() : "", narrow.GetLength());
}

// Keeps a node on one line of the tree. The backslash is escaped too, so that a real line break
// and the two characters \n in a text stay distinct.
std::string Escaped(const EWideString& text) {
    std::string out;
    for (char c : Narrow(text)) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

// One node a line, indented by depth: "E tag", "A name=value", "T text", "C comment"
// (the form the fixture script writes).
void Dump(const EDescription& element, int depth, std::string& out) {
    const std::string pad(std::size_t(depth), ' ');
    // Comments come first because they carry a tag, "!--", and would otherwise print as elements.
    // Their contents still include the opening and closing marks.
    if (Narrow(element.GetTag()) == "!--") {
        out += pad + "C " + Escaped(element.GetContents()) + "\n";
        return;
    }
    // A text node is one with neither tag nor children; a node without a tag that has children
    // still prints as an element.
    if (element.GetTag().GetLength() == 0 && element.GetContentCount() == 0) {
        out += pad + "T " + Escaped(element.GetContents()) + "\n";
        return;
    }
    out += pad + "E " + Narrow(element.GetTag()) + "\n";
    // Attributes print in index order, which need not be document order: in the cases below ns:y
    // comes before release-date although it was written after it.
    for (unsigned i = 0; i < element.GetAttributeCount(); ++i) {
        const EStrTag* attribute = element.GetAttributeAt(i);
        out += pad + " A " + Narrow(*attribute) + "=" +
               Escaped(*static_cast<const EWideString*>(attribute->GetTagObject())) + "\n";
    }
    for (unsigned i = 0; i < element.GetContentCount(); ++i)
        Dump(*element.GetContentAt(i), depth + 1, out);
}

// The children of a document container.
std::string Tree(const EDescription& document) {
    // Leaves out the container itself, so a change to its own tag or attributes does not show here
    // and has to be checked separately.
    std::string out;
    for (unsigned i = 0; i < document.GetContentCount(); ++i)
        Dump(*document.GetContentAt(i), 0, out);
    return out;
}

// Keeps every error and warning of the elements it makes, in one log.
class RecordingDescription : public EDescription {
public:
    // A document starts a fresh log, while CreateDescription passes its own on. Messages from
    // nested elements therefore land in the same list, in the order in which they are raised.
    explicit RecordingDescription(std::shared_ptr<std::vector<std::string>> log =
                                      std::make_shared<std::vector<std::string>>())
        : log(std::move(log)) {}
    EDescription* CreateDescription() override { return new RecordingDescription(log); }
    void OnSyntaxError(const char* message) override {
        log->push_back(std::string("E:") + message);
    }
    void OnSyntaxWarning(const char* message) override {
        log->push_back(std::string("W:") + message);
    }

    std::shared_ptr<std::vector<std::string>> log;
};

// Also demands that the buffer is drained, whatever the result, so even a refused encoding or an
// aborted parse must leave no input behind.
QORRESULT Read(EDescription& description, const std::string& bytes, int mode, int encoding) {
    EStreamBuffer buffer;
    buffer.Write(bytes.data(), unsigned(bytes.size()));
    const QORRESULT result = description.ReadDescription(buffer, mode, encoding);
    EXPECT_EQ(buffer.GetLength(), 0u);
    return result;
}

std::string Write(EDescription& description, int mode, int encoding) {
    kmwtest::ProbeFile file;
    EXPECT_EQ(description.WriteDescription(&file, 0, mode, encoding), QOR_SUCCESS);
    return file.Content();
}

// The environment variable overrides the built-in folder. A missing file gives an empty string
// rather than an error, which is why callers assert that the result is not empty.
std::string DataFile(const std::string& name) {
    const char* root = std::getenv("KMW_TEST_DATA");
    std::ifstream in(std::string(root ? root : KMW_TEST_DATA_DIR) + "/xml/" + name,
                     std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(EDescription, ReadsWhatElementTreeWritesInEachEncoding) {
    const std::string expected = DataFile("description.tree");
    ASSERT_FALSE(expected.empty());
    for (const char* encoding : {"utf-8", "shift_jis", "euc-jp", "iso-2022-jp"}) {
        SCOPED_TRACE(encoding);
        const std::string bytes = DataFile(std::string("description.") + encoding + ".xml");
        ASSERT_FALSE(bytes.empty());
        RecordingDescription document;
        // The declaration names the encoding, whatever index is passed.
        EXPECT_EQ(Read(document, bytes, EDescription::kEscapeChoose, kEncodingUtf16), 0);
        EXPECT_EQ(Tree(document), expected);
        EXPECT_TRUE(document.log->empty());
    }
}

// One document with what it must give. The result is 1 in the cases that log an error (E:) and 0
// where there are only warnings (W:) or nothing; the log must match in full and in order.
struct ReadCase {
    const char* document;
    int mode;
    int encoding;
    QORRESULT result;
    const char* tree;
    std::vector<std::string> log;
};

TEST(EDescription, ReadsTheEdgesOfTheFormat) {
    // Some values worked out: &#66; is decimal 66, B, and &#41h; is hexadecimal 41, A. &#0; and
    // &#55296;, a lone surrogate, become U+FFFD with a warning each, while &#1A; stays as written.
    // A line break and the indentation after it vanish, but blanks before the break stay, and
    // &#32; keeps a blank at the end. In mode 2 the backslash escapes only in a document without
    // an XML declaration. For a repeated attribute the last value wins.
    const ReadCase cases[] = {
        {"<a>x<b/>y</a>", 0, 1, 0, "E a\n T x\n E b\n T y\n", {}},
        {"<a k=\"1\" b=\"2\" k=\"3\"/>", 0, 1, 0, "E a\n A b=2\n A k=3\n", {}},
        {"<Tag>t</tAG>u", 0, 1, 0, "E Tag\n T t\nT u\n", {}},
        // The stray closing tag is reported; the parse goes on inside the open element.
        {"<a>t</b>u</a>v",
         0,
         1,
         1,
         "E a\n T t\n T >u\nT v\n",
         {"E:</b> に対応するタグがありません。"}},
        {"<a>&lt;&#66;&#41h;&unknown;</a>",
         0,
         1,
         0,
         "E a\n T <BA&unknown;\n",
         {"W:& 記号は &amp; と記述しなければなりません。\n"}},
        {"<a>&amp</a>",
         0,
         1,
         0,
         "E a\n T &\n",
         {"W:特殊文字の終端はセミコロンで終わらなければなりません。\n"}},
        {"<a>&#x41;&#x1F600;&#0;&#55296;&#1A;</a>",
         0,
         1,
         0,
         "E a\n T A😀\uFFFD\uFFFD&#1A;\n",
         {"W:&#xxx; 構文で文字コードの指定が不正です。\n",
          "W:&#xxx; 構文で文字コードの指定が不正です。\n",
          "W:&#xxx; 構文で文字コードの指定が不正です。\n"}},
        {"<a>&#66</a>",
         0,
         1,
         0,
         "E a\n T B\n",
         {"W:&#xxx; 構文がセミコロンで閉じられていません。\n"}},
        // A bare "&" does not take the markup behind it.
        {"<a>x &<b/></a>",
         0,
         1,
         0,
         "E a\n T x &\n E b\n",
         {"W:& 記号は &amp; と記述しなければなりません。\n"}},
        {"<a>\r\n   x y  \r\n\tz&#32;</a>", 0, 1, 0, "E a\n T x y  z \n", {}},
        {"<a v=\"\\x41\\\"\"/>", 2, 1, 0, "E a\n A v=A\"\n", {}},
        {"<?xml version=\"1.0\"?><a v=\"\\x41&amp;\"/>", 2, 1, 0, "E a\n A v=\\\\x41&\n", {}},
        {"<a v='1' w=2>t</a><b x=1/>", 0, 1, 0, "E a\n A v=1\n A w=2\n T t\nE b\n A x=1\n", {}},
        {"<a release-date=\"x\" ns:y=\"z\"><b.c/></a>",
         0,
         1,
         0,
         "E a\n A ns:y=z\n A release-date=x\n E b.c\n",
         {}},
        {"<a><!-- c -- d --></a>", 0, 1, 0, "E a\n C !-- c -- d -->\n", {}},
        {"<!DOCTYPE a><?pi x?><a/>", 0, 1, 0, "E a\n", {}},
        {"<a = x>t</a>",
         0,
         1,
         1,
         "E a\n T t\n",
         {"E:<a> タグに不正なタグ属性 '=' が指定されています。"}},
        {"<a / x>", 0, 1, 1, "E a\nT x>\n", {"E:書式中に不正な / 記号を見つけました。"}},
        {"<a>t</a", 0, 1, 1, "E a\n T t\n", {"E:</a> の閉じ括弧がありません。"}},
        // An error inside one element drops nothing after it.
        {"<a><b></c></b><d/></a><e/>",
         0,
         1,
         1,
         "E a\n E b\n  T >\n E d\nE e\n",
         {"E:</c> に対応するタグがありません。"}},
        {"<a>\xEF\xBB\xBF</a>", 0, 1, 0, "E a\n T \uFEFF\n", {}},
        {"<>x", 0, 1, 0, "T x\n", {}},
        // Text that ends inside an element keeps what was read, with a warning.
        {"<a>unclosed", 0, 1, 0, "E a\n T unclosed\n", {"W:タグが閉じられないまま文書が終わりました。\n"}},
        {"<a><b x=\"1\"", 0, 1, 0, "E a\n E b\n  A x=1\n",
         {"W:タグが閉じられないまま文書が終わりました。\n", "W:タグが閉じられないまま文書が終わりました。\n"}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.document);
        RecordingDescription document;
        EXPECT_EQ(Read(document, c.document, c.mode, c.encoding), c.result);
        EXPECT_EQ(Tree(document), c.tree);
        EXPECT_EQ(*document.log, c.log);
    }
}

TEST(EDescription, TakesTheEncodingFromTheDeclarationOrTheMark) {
    EString euc;
    EncodeText(euc, EWideString(u"<?xml version=\"1.0\" encoding=\"euc-jp\"?><a>立体</a>"),
               kEncodingEucJp);
    EDescription document;
    // The bytes are EUC-JP but the index says UTF-8, so the text comes out right only if the
    // declaration wins. The same object is read into again below, and each read must replace the
    // tree before it.
    EXPECT_EQ(Read(document, std::string(euc.GetBuffer(), euc.GetLength()), 0, kEncodingUtf8), 0);
    EXPECT_EQ(Tree(document), "E a\n T 立体\n");
    // A UTF-8 mark goes, and says UTF-8 when no declaration names an encoding.
    EXPECT_EQ(Read(document, "\xEF\xBB\xBF<?xml version='1.0'?><a v=\"&amp;\">立体</a>", 2,
                   kEncodingShiftJis),
              0);
    EXPECT_EQ(Tree(document), "E a\n A v=&\n T 立体\n");
    // UTF-16 holds zero bytes.
    const std::u16string wide = u"<a>画像</a>";
    // The size is given in bytes, two for each unit. Without it the string would end at the first
    // zero byte, which belongs to the very first character.
    EXPECT_EQ(Read(document,
                   std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2), 1,
                   kEncodingUtf16),
              0);
    EXPECT_EQ(Tree(document), "E a\n T 画像\n");
}

TEST(EDescription, AnUnknownEncodingChangesNothing) {
    EDescription document;
    document.SetTag(u"root");
    document.SetAttrString(u"kept", u"1");
    const QORRESULT result = Read(document, "<a/>", 1, 5);
    // The result may be a small code or a pointer to a message. This must be asserted before the
    // cast below, which would otherwise read from a meaningless address.
    ASSERT_TRUE(IsMessageResult(result));
    EXPECT_STREQ(reinterpret_cast<const char*>(result),
                 "不正な文字エンコーディングが指定されました。");
    EXPECT_EQ(document.GetAttributeCount(), 1u);
    // A re-read replaces attributes and children but keeps the tag.
    EXPECT_EQ(Read(document, "<a/>", 1, 1), 0);
    EXPECT_EQ(Narrow(document.GetTag()), "root");
    EXPECT_EQ(document.GetAttributeCount(), 0u);
    EXPECT_EQ(Tree(document), "E a\n");
}

TEST(EDescription, NestingEndsTheParseAtItsBound) {
    std::string deep;
    // The 300 levels must stay above kMaxDepth, or the bound is not reached and the test fails.
    for (int i = 0; i < 300; ++i)
        deep += "<e>";
    deep += "x";
    RecordingDescription document;
    EXPECT_EQ(Read(document, deep + "<after/>", 0, 1), 1);
    // Exactly one message is expected: the elements left open on the way out must not add their
    // own warnings about unclosed tags.
    ASSERT_EQ(*document.log, std::vector<std::string>{"E:<e> タグの入れ子が深すぎます。"});
    int depth = 0;
    // Follows the first child downwards. The document is not counted, so the deepest chain holds
    // kMaxDepth elements below it.
    for (const EDescription* e = &document; e->GetContentCount(); e = e->GetContentAt(0))
        ++depth;
    EXPECT_EQ(depth, EDescription::kMaxDepth);
}

// Hands the new element to the parent and returns it only so that the caller can fill it in;
// callers do not delete it.
EDescription* AddElement(EDescription& parent, const char16_t* tag) {
    EDescription* child = new EDescription;
    child->SetTag(tag);
    parent.AddContent(child);
    return child;
}

// Leaving the tag unset is what makes the node a text.
void AddText(EDescription& parent, const char16_t* text) {
    EDescription* node = new EDescription;
    node->SetContents(text);
    parent.AddContent(node);
}

// Attributes, one-line text, multi-line text with blanks, a comment and nesting.
void BuildSample(EDescription& document) {
    // CopiesWholeTrees picks the window by its index 1, right after the text, so a node added
    // before it here would break that test.
    EDescription* root = AddElement(document, u"skin");
    root->SetAttrString(u"name", u"立体 \"画像\" <&>");
    // Beyond the range written in decimal, so it is stored as 00009C40H.
    root->SetAttrInteger(u"size", 40000);
    AddText(*root, u"  前の文\n二行目\t ");
    EDescription* window = AddElement(*root, u"window");
    window->SetAttrString(u"path", u"C:\\dir\\file's");
    AddText(*window, u"ドラッグ <してください>");
    EDescription* comment = AddElement(*root, u"!--");
    // Contents hold the comment marks as well, in the form the reader produces; without them the
    // tree read back would differ.
    comment->SetContents(u"!-- 右目 -->");
    AddElement(*root, u"empty")->SetAttrString(u"long", std::u16string(90, u'x').c_str());
}

TEST(EDescription, WritesOneLineAnElementAndWrapsLongAttributes) {
    EDescription document;
    EDescription* root = AddElement(document, u"a");
    root->SetAttrString(u"q", u"\"\n");
    AddText(*AddElement(*root, u"b"), u"x y");
    EDescription* c = AddElement(*root, u"c");
    AddText(*c, u"1\n2");
    AddElement(*root, u"d")->SetAttrString(u"v", std::u16string(75, u'v').c_str());
    // The reader drops a line break with its indentation, so blanks and breaks that belong to the
    // text are written as &#32; and &#10;. The two-line text therefore has &#10; for its own
    // break, followed by a physical one that is only layout. The attribute of 75 characters moves
    // to a line of its own.
    EXPECT_EQ(Write(document, 0, kEncodingUtf8), "<a q=\"&quot;&#10;\">\r\n"
                                                 "\t<b>x&#32;y</b>\r\n"
                                                 "\t<c>\r\n"
                                                 "\t\t1&#10;\r\n\t\t2\r\n"
                                                 "\t</c>\r\n"
                                                 "\t<d\r\n\t  v=\"" +
                                                     std::string(75, 'v') +
                                                     "\"/>\r\n"
                                                     "</a>\r\n");
    // Mode 1 escapes with backslashes instead of character references, and 14 characters cover
    // just the first line.
    EXPECT_EQ(Write(document, 1, kEncodingUtf8).substr(0, 14), "<a q=\"\\\"\\n\">\r\n");
    // Mode 2 puts a declaration in front that names the encoding; with its line end it is 41
    // characters long.
    EXPECT_EQ(Write(document, 2, kEncodingEucJp).substr(0, 41),
              "<?xml version=\"1.0\" encoding=\"euc-jp\"?>\r\n");
}

TEST(EDescription, WrittenDocumentsPassXmllintAndReadBack) {
    EDescription document;
    BuildSample(document);
    const std::string expected = Tree(document);
    kmwtest::TemporaryFolder folder;
    for (int mode : {0, 1, 2}) {
        for (int encoding :
             {kEncodingShiftJis, kEncodingUtf8, kEncodingIso2022Jp, kEncodingEucJp}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " encoding " << encoding);
            const std::string bytes = Write(document, mode, encoding);
            EDescription again;
            EXPECT_EQ(Read(again, bytes, mode == 2 ? 2 : mode, encoding), 0);
            EXPECT_EQ(Tree(again), expected);
            // Leaves five of the twelve combinations for xmllint: mode 2 in all four encodings,
            // and mode 0 in UTF-8, which XML assumes when nothing is declared.
            if (mode == 1 || (mode == 0 && encoding != kEncodingUtf8))
                continue; // not XML, or XML that names no encoding of its own
            const std::string path = folder.Path("written.xml");
            // The temporary stream closes at the end of this statement, so the file is complete
            // before xmllint opens it.
            std::ofstream(path, std::ios::binary) << bytes;
            // A missing xmllint also gives a nonzero status, so the test needs it installed.
            EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0);
        }
    }
}

TEST(EDescription, CopiesWholeTrees) {
    EDescription document;
    BuildSample(document);
    EDescription copy(document);
    EXPECT_EQ(Tree(copy), Tree(document));
    // Copying from inside its own subtree.
    EDescription* window = document.GetContentAt(0)->GetContentAt(1);
    // The source lies two levels below the target, so it has to be copied before the old children
    // are released; in the other order the copy would read freed memory.
    document.CopyFrom(*window);
    EXPECT_EQ(Narrow(document.GetTag()), "window");
    EXPECT_EQ(document.GetContentAt(0)->GetParent(), &document);
}

// The same text read both ways. A value of -99 is the default passed by the test and means that
// the text was refused.
struct NumberCase {
    const char16_t* text;
    int integer;
    double real;
};

TEST(EDescription, ReadsNumbersInTheirRadixes) {
    // The last letter picks the radix: 1Bh is 27, with B as a digit, while 101b is 5. Without a
    // suffix 1A is refused. Blanks between digits are skipped, so "+ 1 2 " is 12. Fractions follow
    // the radix: 0.8h is 8/16, or 0.5, and 1.1b is 1.5. The integer read drops the fraction.
    // 0A0000000H wraps to a negative int but stays 2684354560 as a real.
    const NumberCase cases[] = {
        {u"12", 12, 12},     {u"-7", -7, -7},    {u"1Fh", 31, 31},
        {u"17o", 15, 15},    {u"101b", 5, 5},    {u"1Bh", 27, 27},
        {u"1A", -99, -99},   {u"1.5e3", 1, -99}, {u" 0A0000000H", int(0xA0000000u), 2684354560.0},
        {u"+ 1 2 ", 12, 12}, {u"0.8h", 0, 0.5},  {u"1.1b", 1, 1.5},
        {u"b", -99, -99},    {u"", -99, -99},    {u"--1", -99, -99},
        {u"19t", 19, 19},
    };
    EDescription e;
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(Narrow(EWideString(c.text)));
        e.SetAttrString(u"n", c.text);
        EXPECT_EQ(e.GetAttrInteger(u"n", -99), c.integer);
        // Exact comparison is fine because each expected value, 0.5 and 1.5 included, has an exact
        // binary form.
        EXPECT_EQ(e.GetAttrReal(u"n", -99), c.real);
    }
    EXPECT_EQ(e.GetAttrInteger(u"absent", 4), 4);
}

TEST(EDescription, StoresNumbersInTheFormsItReads) {
    EDescription e;
    // 32768 and -32768 are still written in decimal, while 40000 becomes eight hexadecimal digits
    // and an H. -40000 is FFFF63C0 as a bit pattern and gets a leading 0 because its first digit
    // is a letter. Small negatives such as -1 stay decimal.
    const std::pair<int, const char*> cases[] = {
        {40000, "00009C40H"}, {-40000, "0FFFF63C0H"}, {0x12345678, "12345678H"},       {-1, "-1"},
        {0x8000, "32768"},    {-0x8000, "-32768"},    {int(0x80000000u), "80000000H"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        e.SetAttrInteger(u"n", value);
        EXPECT_EQ(Narrow(e.GetAttrString(u"n", nullptr)), text);
        EXPECT_EQ(e.GetAttrInteger(u"n", 0), value);
    }
    e.SetAttrHexadecimal(u"h", 0xBEEF);
    // This form has no H, so it carries no sign of its radix and is read back with
    // GetAttrHexadecimal.
    EXPECT_EQ(Narrow(e.GetAttrString(u"h", nullptr)), "0000BEEF");
    EXPECT_EQ(e.GetAttrHexadecimal(u"h", 0), 0xBEEF);
    e.SetAttrString(u"h", u" ");
    // A blank value counts as present and gives 80000000 hexadecimal, not the default, which is
    // kept for an absent attribute.
    EXPECT_EQ(unsigned(e.GetAttrHexadecimal(u"h", 0)), 0x80000000u);
    EXPECT_EQ(e.GetAttrHexadecimal(u"absent", 3), 3);
    e.SetAttrReal(u"r", -2.25);
    EXPECT_EQ(e.GetAttrReal(u"r", 0), -2.25);
    EXPECT_EQ(Narrow(e.GetAttrString(u"absent", u"d")), "d");
    // Index 0 although n was set first: the attributes stand in name order, h, n, r. Deleting one
    // therefore shifts the index of those behind it.
    EXPECT_EQ(e.FindAttribute(u"h"), 0);
    e.DeleteAttributeAt(0);
    EXPECT_EQ(e.FindAttribute(u"h"), -1);
}

TEST(EDescription, BuildsPathsAndStoresValuesByLength) {
    EDescription root;
    EDescription* leaf = root.MakePath(u"a\\b");
    // Case does not matter, and leading, doubled and trailing backslashes are ignored, so this
    // finds the existing leaf instead of making a second one. An empty path is the starting
    // element itself.
    EXPECT_EQ(root.MakePath(u"\\A\\\\B\\"), leaf);
    EXPECT_EQ(root.MakePath(u""), &root);
    // The value decides where it is stored: the short one becomes an attribute of b, while the
    // 40-character one and the one with a line break each become a child element holding a text.
    root.SetPathString(u"a\\b", u"short", u"value");
    root.SetPathString(u"a\\b", u"long", std::u16string(40, u'x').c_str());
    root.SetPathString(u"a\\b", u"lines", u"1\n2");
    root.SetPathInteger(u"a", u"n", 40000);
    EXPECT_EQ(Tree(root), "E a\n A n=00009C40H\n E b\n  A short=value\n  E long\n   T " +
                              std::string(40, 'x') + "\n  E lines\n   T 1\\n2\n");
    // A short text again turns the child back into an attribute.
    root.SetPathString(u"a\\b", u"long", u"x");
    EXPECT_EQ(leaf->FindContentIndex(0, u"long"), -1);
    EXPECT_EQ(Narrow(leaf->GetAttrString(u"long", nullptr)), "x");
    // Child text is refused where the first child is an element.
    AddElement(*leaf->GetOrAddContent(0, u"box"), u"inner");
    // The refusal, result 1, protects the element inside box, which a text would otherwise
    // replace.
    EXPECT_EQ(leaf->SetChildText(u"box", u"t"), 1);
    int next = 0;
    EDescription* box = leaf->GetContentWith(0, u"BOX", &next);
    // On a match next is the index after the found child, ready to continue the search from there,
    // hence the minus one. When nothing matches it is -1.
    EXPECT_EQ(box, leaf->GetContentAt(unsigned(next - 1)));
    EXPECT_EQ(leaf->GetContentWith(0, u"none", &next), nullptr);
    EXPECT_EQ(next, -1);
}

} // namespace
