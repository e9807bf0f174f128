// Reading and writing a 20 MB description beside libxml2 building (its tree reader) and
// dumping the tree of the same bytes; each side frees its tree inside the timing.
#include "runtime/EDescription.h"
#include "runtime/EMemoryFile.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/TextEncoding.h"
#include "support/BenchMain.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

namespace {

// 20,971,520 bytes, a size to reach rather than an exact length.
constexpr unsigned kDocumentBytes = 20 << 20;

// The node is handed to the parent's tree and isn't deleted here; AddForm does the same with its
// elements.
void AddText(EDescription& parent, const char16_t* text) {
    EDescription* node = new EDescription;
    node->SetContents(text);
    parent.AddContent(node);
}

void AddForm(EDescription& root, int i) {
    EDescription* form = new EDescription;
    form->SetTag(u"form");
    form->SetAttrInteger(u"id", i);
    // The ampersand here and the angle brackets in the button text can't stand bare in XML, so
    // writing has to escape them and reading has to turn them back.
    form->SetAttrString(u"title", u"立体画像の表示 & 設定");
    root.AddContent(form);
    for (int j = 0; j < 4; ++j) {
        EDescription* button = new EDescription;
        button->SetTag(u"button");
        button->SetAttrInteger(u"x", j * 40);
        // The remainder keeps y within 0 to 479 however many forms are added.
        button->SetAttrInteger(u"y", i % 480);
        button->SetAttrString(u"caption", u"閉じる");
        AddText(*button, u"ドラッグしてください。<Stereo> の写真");
        form->AddContent(button);
    }
}

EString Written(EDescription& document) {
    EMemoryFile file;
    file.Create(0);
    document.WriteDescription(&file, 0, 2, kEncodingUtf8);
    // The length is passed explicitly, so the text doesn't depend on a terminator in the file's
    // buffer.
    return EString(static_cast<const char*>(file.GetBuffer()), int(file.GetLength()));
}

// Skin-like forms: elements with a few attributes, Japanese text, nesting; as many as
// make kDocumentBytes.
EString SampleDocument() {
    EDescription document;
    EDescription* root = document.GetOrAddContent(0, u"skin");
    constexpr int kProbe = 64;
    for (int i = 0; i < kProbe; ++i)
        AddForm(*root, i);
    // Writes the 64 probe forms to learn the size of one. If they came to 64,000 bytes, a form
    // would be 1000 and the count 20,971 + 1 = 20,972. The division rounds the size down and later
    // ids have more digits, so the document tends to end slightly over the goal.
    const unsigned forms = kDocumentBytes / (Written(document).GetLength() / kProbe) + 1;
    // Starts at kProbe because the probe forms are already in the tree.
    for (unsigned i = kProbe; i < forms; ++i)
        AddForm(*root, int(i));
    return Written(document);
}

const EString& Document() {
    // Built on first use and then shared by all four benchmarks. Read and Write both ask for it
    // before their loops, so building it isn't timed.
    static const EString bytes = SampleDocument();
    return bytes;
}

void Read(benchmark::State& state, bool anchor) {
    const EString& bytes = Document();
    for (auto _ : state) {
        if (anchor) {
            xmlDocPtr doc = xmlReadMemory(bytes.GetBuffer(), int(bytes.GetLength()), nullptr,
                                          nullptr, XML_PARSE_NONET);
            benchmark::DoNotOptimize(doc);
            // Freed inside the loop to match the other branch, where the document's destructor
            // runs at the end of each iteration.
            xmlFreeDoc(doc);
        } else {
            EStreamBuffer buffer;
            // Filling the stream buffer is part of our time, while libxml2 parses straight from
            // the bytes.
            buffer.Write(bytes.GetBuffer(), bytes.GetLength());
            EDescription document;
            benchmark::DoNotOptimize(document.ReadDescription(buffer, 2, kEncodingShiftJis));
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.GetLength());
}

void Write(benchmark::State& state, bool anchor) {
    const EString& bytes = Document();
    EDescription document;
    EStreamBuffer buffer;
    buffer.Write(bytes.GetBuffer(), bytes.GetLength());
    document.ReadDescription(buffer, 2, kEncodingShiftJis);
    // Both trees are built before the loop whichever side is timed, so only the writing is
    // measured.
    xmlDocPtr doc =
        xmlReadMemory(bytes.GetBuffer(), int(bytes.GetLength()), nullptr, nullptr, XML_PARSE_NONET);
    for (auto _ : state) {
        if (anchor) {
            xmlChar* out = nullptr;
            int size = 0;
            xmlDocDumpMemoryEnc(doc, &out, &size, "UTF-8");
            benchmark::DoNotOptimize(out);
            // libxml2 allocates the output and leaves it to the caller; without this each
            // iteration would leak a whole document. Our side likewise drops its memory file each
            // time.
            xmlFree(out);
        } else {
            EMemoryFile file;
            file.Create(0);
            benchmark::DoNotOptimize(document.WriteDescription(&file, 0, 2, kEncodingUtf8));
        }
    }
    xmlFreeDoc(doc);
    // Both sides count the bytes of the source document, not of their own output, so a difference
    // in formatting doesn't skew the rates.
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.GetLength());
}

void RegisterAll() {
    benchmark::RegisterBenchmark("ReadDescription/Utf8 20MB/ReadDescription",
                                 [](benchmark::State& s) { Read(s, false); });
    benchmark::RegisterBenchmark("ReadDescription/Utf8 20MB/anchor:libxml2 xmlReadMemory",
                                 [](benchmark::State& s) { Read(s, true); });
    benchmark::RegisterBenchmark("WriteDescription/Utf8 20MB/WriteDescription",
                                 [](benchmark::State& s) { Write(s, false); });
    benchmark::RegisterBenchmark("WriteDescription/Utf8 20MB/anchor:libxml2 xmlDocDumpMemoryEnc",
                                 [](benchmark::State& s) { Write(s, true); });
    // Only reading is held to a target; writing is reported beside its anchor without one.
    benchsupport::SetTarget("ReadDescription/Utf8 20MB", "ReadDescription", 1.5, "<= 1.50");
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
