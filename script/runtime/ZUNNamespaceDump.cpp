/*
 * Writes a readable listing of a name space into a stream buffer: a count line, a title line, then
 * an entry for each slot passed in, with the wide names narrowed first.
 */
#include "script/runtime/ZUNNamespaceDump.h"

#include "runtime/EStreamBuffer.h"
#include "runtime/EString.h"
#include "script/runtime/ZUNObject.h"

#include <string>

namespace {

void Write(EStreamBuffer* out, const std::string& text) {
    out->Write(text.data(), static_cast<unsigned>(text.size()));
}

std::string Narrow(const char16_t* text) {
    const EString narrow(text ? text : u"");
    return narrow.GetBuffer() ? std::string(narrow.GetBuffer(), narrow.GetLength()) : "";
}

} // namespace

void DumpNamespaceCount(EStreamBuffer* out, unsigned count) {
    Write(out, "要素数 = " + std::to_string(count) + "\r\n");
}

void DumpNamespaceTitle(EStreamBuffer* out, const char16_t* name) {
    Write(out, "名前空間 : " + Narrow(name) + "\r\n");
}

void DumpNamedSlot(EStreamBuffer* out, int depth, unsigned index, const char16_t* name,
                   ZUNObject* object, ZUNContext* context) {
    // A depth of zero or less gives no tabs here; one more tab always follows, so depth 2 indents
    // the slot by three tabs.
    std::string line(depth > 0 ? unsigned(depth) : 0u, '\t');
    line += "\t[" + std::to_string(index) + "]";
    if (name)
        line += " \"" + Narrow(name) + "\"";
    line += " = ";
    if (!object) {
        Write(out, line + "<nothing>\r\n");
        return;
    }
    // Written before DumpObject runs, because the object appends its own text to the same stream.
    Write(out, line + Narrow(object->GetTypeName()) + " : ");
    object->DumpObject(out, depth + 1, context);
    Write(out, "\r\n");
}
