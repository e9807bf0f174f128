// Writing descriptions: one line per element, tabs for depth, attributes in name order.
#include "runtime/EDescription.h"
#include "runtime/QORFileObject.h"
#include "runtime/TextEncoding.h"

#include <cstring>

// Lines gather in UTF-16 and go out encoded in chunks that end with a line, so that no
// shift state of ISO-2022-JP spans two chunks.
class EDescription::EWriter {
public:
    EWriter(QORFileObject* file, int mode, int encoding)
        : file_(file), mode_(mode), encoding_(encoding) {}

    // Sorts elements into four kinds and writes each on lines of its own, calling itself for
    // children.
    void Write(const EDescription& element, int depth);
    // Sends out the lines still short of a full chunk, so the result is final only after this
    // call. It is the first failure met, from encoding or from the file.
    QORRESULT Finish() {
        Flush();
        return result_;
    }
    // After the first failure nothing more reaches the file, and a short write counts as a
    // failure.
    void WriteBytes(const char* bytes, unsigned count) {
        if (result_ == QOR_SUCCESS && count && file_->Write(bytes, count) != count)
            result_ = QOR_FAILURE;
    }

private:
    void WriteElement(const EDescription& element, int depth);
    void Indent(int depth) {
        for (int i = 0; i < depth; ++i)
            line_.AppendChar(u'\t');
    }
    void Append(const EWideString& text) {
        const char16_t* p = text.GetBuffer();
        for (unsigned i = 0; i < text.GetLength(); ++i)
            line_.AppendChar(p[i]);
    }
    // The only place that flushes while elements are being written. Callers must therefore read
    // the length of line_ again after it, since a flush sets it back to 0.
    void EndLine() {
        line_ += u"\r\n";
        if (line_.GetLength() >= kChunk)
            Flush();
    }
    void Flush();

    static constexpr unsigned kChunk = 1 << 15;

    QORFileObject* file_;
    int mode_;
    int encoding_;
    // Holds all lines since the last flush, not just the current one.
    EWideString line_;
    QORRESULT result_ = QOR_SUCCESS;
};

void EDescription::EWriter::Flush() {
    if (line_.GetLength() == 0)
        return;
    EString bytes;
    const QORRESULT encoded = EncodeText(bytes, line_, encoding_);
    // Recording the failure before WriteBytes keeps the badly encoded chunk out of the file,
    // because WriteBytes does nothing once result_ is set.
    if (encoded != QOR_SUCCESS && result_ == QOR_SUCCESS)
        result_ = encoded;
    WriteBytes(bytes.GetBuffer(), bytes.GetLength());
    // Cleared after a failure too, so the rest of the tree does not pile up in memory.
    line_.SetLength(0);
}

void EDescription::EWriter::Write(const EDescription& element, int depth) {
    // Only the opening angle bracket is added and nothing is escaped, so contents_ must itself
    // carry the rest of the comment markup.
    if (element.tag_.GetLength() == 3 && element.tag_.Compare(u"!--") == 0) {
        Indent(depth);
        line_.AppendChar(u'<');
        Append(element.contents_);
        EndLine();
    } else if (element.tag_.GetLength()) {
        WriteElement(element, depth);
    } else if (element.GetContentCount() == 0) {
        Indent(depth);
        EWideString text;
        EncodeXMLString(text, element.contents_, depth);
        Append(text);
        EndLine();
    } else {
        // An element with children but no tag is a mere container: its children appear at its own
        // depth, as if they stood in its place.
        for (unsigned i = 0; i < element.GetContentCount(); ++i)
            Write(*element.GetContentAt(i), depth);
    }
}

namespace {

bool IsTextNode(const EDescription& element) {
    return element.GetTag().GetLength() == 0 && element.GetContentCount() == 0;
}

bool HasLineBreak(const EWideString& text) {
    return text.GetLength() && (text.Find(u'\r') >= 0 || text.Find(u'\n') >= 0);
}

} // namespace

void EDescription::EWriter::WriteElement(const EDescription& element, int depth) {
    // line_ may already hold earlier lines, so the width of the current one is measured from here.
    unsigned lineStart = line_.GetLength();
    Indent(depth);
    line_.AppendChar(u'<');
    Append(element.tag_);
    for (unsigned i = 0; i < element.GetAttributeCount(); ++i) {
        const EStrTag* attribute = element.GetAttributeAt(i);
        const auto* stored = static_cast<const EWideString*>(attribute->GetTagObject());
        EWideString value(stored ? *stored : EWideString());
        if (mode_ == kEscapeC)
            EncodeCString(value);
        else
            EncodeXMLString(value, stored ? *stored : EWideString(), -1);
        const unsigned length = line_.GetLength() - lineStart;
        // The 4 stands for the blank, the equals sign and two quotes. At depth 2, "<item" after
        // two tabs makes 7; a 5-letter name and a value of 62 give 7 + 62 + 5 + 4 = 78, which
        // reaches 80 - 2, so the attribute moves to a new line. One too long for any line still
        // goes out whole.
        if (std::int64_t(length) + value.GetLength() + attribute->GetLength() + 4 >= 80 - depth) {
            EndLine();
            lineStart = line_.GetLength();
            Indent(depth);
            line_.AppendChar(u' ');
        }
        line_.AppendChar(u' ');
        Append(*attribute);
        line_ += u"=\"";
        Append(value);
        line_.AppendChar(u'"');
    }
    const unsigned count = element.GetContentCount();
    const EDescription* only = count == 1 ? element.GetContentAt(0) : nullptr;
    if (count == 0) {
        // A lone text without line breaks stays on the line of its tags. Text with a break goes
        // through Write instead and gets lines of its own, one level deeper.
        line_ += u"/>";
    } else if (only && IsTextNode(*only) && !HasLineBreak(only->contents_)) {
        EWideString text;
        EncodeXMLString(text, only->contents_, 0);
        line_.AppendChar(u'>');
        Append(text);
        line_ += u"</";
        Append(element.tag_);
        line_.AppendChar(u'>');
    } else {
        line_.AppendChar(u'>');
        EndLine();
        for (unsigned i = 0; i < count; ++i)
            Write(*element.GetContentAt(i), depth + 1);
        Indent(depth);
        line_ += u"</";
        Append(element.tag_);
        line_.AppendChar(u'>');
    }
    EndLine();
}

QORRESULT EDescription::WriteDescription(QORFileObject* file, int depth, int mode, int encoding) {
    if (!file)
        return QOR_INVALID_PARAMETER;
    // Every mode but kEscapeC writes as kEscapeXml; kEscapeChoose differs only in asking for the
    // declaration below.
    EWriter writer(file, mode == kEscapeC ? kEscapeC : kEscapeXml, encoding);
    // Only the byte encodings have a name to declare.
    const char* name = mode == kEscapeChoose ? GetEncodingName(encoding) : nullptr;
    if (name) {
        EString declaration("<?xml version=\"1.0\" encoding=\"");
        declaration += name;
        declaration += "\"?>\r\n";
        // Goes straight to the file, past the line buffer and the encoder. It comes first only
        // because nothing has been buffered yet.
        writer.WriteBytes(declaration.GetBuffer(), declaration.GetLength());
    }
    writer.Write(*this, depth);
    return writer.Finish();
}
