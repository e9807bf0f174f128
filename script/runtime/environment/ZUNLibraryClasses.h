// The library class table of the object factory: the classes of the script library that
// scripts create by name. The runtime fills the rows of its own classes; the script library
// registers the constructors of the others, which answer as absent until then.
#pragma once

class ZUNContext;
class ZUNObject;

// A new object of the class (the Thread class is given the creating context), or null.
using ZUNLibraryClassConstructor = ZUNObject* (*)(ZUNContext* context);

// Sets the constructor of a row (the name as the table spells it); false for a name that
// is not in the table. A null constructor makes the row absent again.
bool RegisterLibraryClass(const char16_t* name, ZUNLibraryClassConstructor constructor);
// The constructor of the row the name finds, case ignored; null when absent.
ZUNLibraryClassConstructor FindLibraryClass(const char16_t* name);
