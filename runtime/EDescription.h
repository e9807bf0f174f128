// The library's XML-shaped documents: an element with a tag, a text body, attributes kept
// sorted by name and children in document order; a reader of bytes in the five document
// encodings, a writer, typed attribute getters and setters, and backslash-separated paths
// that build nested elements. Comments are kept as elements of tag "!--"; attribute
// values may use C-style escapes instead of entities. Errors go to two hooks and never
// stop the parse.
#pragma once

#include "runtime/EObjArray.h"
#include "runtime/EStrTag.h"
#include "runtime/EStreamWideString.h"
#include "runtime/EWideString.h"
#include "runtime/QORResult.h"

class EStreamBuffer;
class QORFileObject;

class EDescription : public QORObject {
public:
    // The reader's stream: "-", "." and ":" stay inside words (release-date, a.b, ns:x),
    // and in escape mode 1 a search for a quote steps over backslash escapes.
    class ETextStream : public EStreamWideString {
    public:
        using EStreamWideString::EStreamWideString;
        void SkipToChar(char16_t c, int mode = 0) override;
        void SkipToken(int* kind = nullptr) override;
    };
    using EAttributeArray = EObjArray<EStrTag>;
    using EContentArray = EObjArray<EDescription>;

    // Escape modes of reading and writing.
    static constexpr int kEscapeXml = 0;
    static constexpr int kEscapeC = 1;
    static constexpr int kEscapeChoose = 2;
    // Elements nest at most this deep in a document read.
    static constexpr int kMaxDepth = 256;

    EDescription() = default;
    EDescription(const EDescription& other) : QORObject() { CopyFrom(other); }
    EDescription& operator=(const EDescription&) = delete;
    ~EDescription() override;

    QOR_DECLARE_CLASS(EDescription, QORObject)

    // Makes every child the reader and the path helpers add; a derived class makes its own.
    virtual EDescription* CreateDescription();
    // Narrow message texts; ignored here.
    virtual void OnSyntaxError(const char* message);
    virtual void OnSyntaxWarning(const char* message);

    // The default when the name is absent or its value unreadable. Integers take a sign,
    // digits and a radix suffix b, o or h in either case.
    virtual int GetAttrInteger(const char16_t* name, int defaultValue);
    // 0x80000000 for a value without digits.
    virtual int GetAttrHexadecimal(const char16_t* name, int defaultValue);
    virtual double GetAttrReal(const char16_t* name, double defaultValue);
    virtual EWideString GetAttrString(const char16_t* name, const char16_t* defaultValue);
    virtual void SetAttrInteger(const char16_t* name, int value);
    virtual void SetAttrHexadecimal(const char16_t* name, int value);
    virtual void SetAttrReal(const char16_t* name, double value);
    virtual void SetAttrString(const char16_t* name, const char16_t* value);

    // Replaces tag, contents, attributes and children by deep copies of other's.
    void CopyFrom(const EDescription& other);
    void SetTag(const char16_t* tag);
    void SetContents(const char16_t* contents);
    const EWideString& GetTag() const { return tag_; }
    const EWideString& GetContents() const { return contents_; }
    EDescription* GetParent() const { return parent_; }

    // Takes all the bytes of the buffer. Mode 0 XML entities, 1 C-style escapes, 2 entities
    // after an "<?xml" declaration (whose encoding wins) and escapes without one. 0, 1 when
    // the document had errors, or the message of an unknown encoding (nothing changed).
    QORRESULT ReadDescription(EStreamBuffer& bytes, int mode, int encoding);
    // Children of this element up to the end of the text or its closing tag.
    int ParseDescription(ETextStream& stream, int mode);
    // Mode 0 or 1 as for reading; 2 writes the declaration first, then as 0. 0, 1 when the
    // file took fewer bytes than written, or the message of an unknown encoding.
    QORRESULT WriteDescription(QORFileObject* file, int depth, int mode, int encoding);

    unsigned GetAttributeCount() const { return attributes_.GetCount(); }
    EStrTag* GetAttributeAt(unsigned index) const { return attributes_.GetAt(index); }
    // -1 when absent.
    int FindAttribute(const char16_t* name) const;
    void DeleteAttributeAt(unsigned index) { attributes_.DeleteAt(index); }
    void DeleteAllAttributes() { attributes_.DeleteAll(); }

    unsigned GetContentCount() const { return children_.GetCount(); }
    EDescription* GetContentAt(unsigned index) const { return children_.GetAt(index); }
    // The first child from start whose tag equals tag ignoring ASCII case; a null tag
    // finds a text node. -1 when none.
    int FindContentIndex(unsigned start, const char16_t* tag) const;
    // The child found, or null; next gets its index plus 1, or -1.
    EDescription* GetContentWith(unsigned start, const char16_t* tag, int* next = nullptr) const;
    // The child found, else a new one with that tag, appended.
    EDescription* GetOrAddContent(unsigned start, const char16_t* tag);
    // Takes the child. 0, or 1 when memory runs out (the child is then deleted).
    int AddContent(EDescription* child);
    void DeleteContentAt(unsigned index) { children_.DeleteAt(index); }
    void DeleteAllContents() { children_.DeleteAll(); }
    // The text of the child with that tag (this element for null): its first child, made
    // when missing. 1 when that child is an element.
    int SetChildText(const char16_t* tag, const char16_t* text);

    // The element at a backslash-separated path of tags, every missing step made.
    EDescription* MakePath(const char16_t* path);
    // Short texts without controls become attributes, others child text.
    void SetPathString(const char16_t* path, const char16_t* name, const char16_t* text);
    void SetPathInteger(const char16_t* path, const char16_t* name, int value);

private:
    class EReader;
    class EWriter;
    void SetAttribute(const EWideString& name, EWideString* value);
    const EWideString* AttributeValue(const char16_t* name) const;

    EDescription* parent_ = nullptr;
    EWideString tag_;
    EWideString contents_;
    EAttributeArray attributes_;
    EContentArray children_;
};
