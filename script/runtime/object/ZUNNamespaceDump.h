// The dump lines the stack and the global name space share.
#pragma once

class EStreamBuffer;
class ZUNContextCore;
class ZUNObject;

// "名前空間 : name" and its line end.
void DumpNamespaceTitle(EStreamBuffer* out, const char16_t* name);
// One slot's line: the depth's tabs, "\t[i]", the name in quotes when it has one, " = ",
// then the object's type name, " : " and its own dump (whose message is ignored), or
// "<nothing>"; then the line end.
void DumpNamedSlot(EStreamBuffer* out, int depth, unsigned index, const char16_t* name,
                   ZUNObject* object, ZUNContextCore* context);
