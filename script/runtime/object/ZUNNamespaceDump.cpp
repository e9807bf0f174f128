/*
 * Builds each dump line as narrow text and hands it to WriteDumpText. A title line names the name
 * space, and a slot line shows the index, the name if there is one, and the object's own dump,
 * which is written straight to the stream between the two halves of the line.
 */
#include "script/runtime/object/ZUNNamespaceDump.h"

#include "script/runtime/object/ZUNContainerSupport.h"

#include <string>

namespace {

// A null name is read as an empty one, so the title can be written for a name space without a
// name.
std::string Narrow(const char16_t* text) {
    const EString narrow(text ? text : u"");
    // The buffer is tested because a std::string cannot be built from a null pointer.
    return narrow.GetBuffer() ? std::string(narrow.GetBuffer(), narrow.GetLength()) : "";
}

} // namespace

void DumpNamespaceTitle(EStreamBuffer* out, const char16_t* name) {
    WriteDumpText(out, "名前空間 : " + Narrow(name) + "\r\n");
}

void DumpNamedSlot(EStreamBuffer* out, int depth, unsigned index, const char16_t* name,
                   ZUNObject* object, ZUNContextCore* context) {
    std::string line = DumpIndex(depth, index);
    // Only a null name leaves the quotes out; an empty name still shows as a pair of quotes.
    if (name)
        line += " \"" + Narrow(name) + "\"";
    // The start of the line must reach the stream before DumpTypedObject adds its part, otherwise
    // the value would come before its index.
    WriteDumpText(out, line + " = ");
    if (object)
        DumpTypedObject(out, object, depth, context);
    else
        WriteDumpText(out, "<nothing>");
    WriteDumpText(out, "\r\n");
}
