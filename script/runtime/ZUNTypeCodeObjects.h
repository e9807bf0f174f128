// What naked code can create without the library's class table: objects of a built-in
// type code and instances of the image's script classes.
#pragma once

class ZUNClassInfo;
class ZUNContext;
class ZUNObject;

// A value of the type code (the value types from the context's pools, holding 0 with the
// code's mask; containers new); null for a code that needs a class name.
ZUNObject* CreateObjectOfTypeCode(ZUNContext* context, int typeCode);
// An instance of the class: a naked class's bytes as a buffer structure, a script class as
// a structure whose members are copies of the member prototypes; null for a host class and
// when a member cannot be made.
ZUNObject* CreateClassInstance(ZUNContext* context, ZUNClassInfo* info);
