/*
 * Holds global variables as two parallel lists, objects and names, so that an index found by name
 * is also the element's index.
 */
#include "script/runtime/ZUNGlobal.h"

#include "script/runtime/ZUNMessages.h"

ZUNGlobal::~ZUNGlobal() {
    delete ownedObject;
}

int ZUNGlobal::AddVariable(const char16_t* name, ZUNObject* object) {
    if (elements.Add(object) < 0)
        return 1;
    if (variableNames.AddTagCopy(name) < 0) {
        // Takes the object's slot away again when its name cannot be stored; otherwise later names
        // would pair with the wrong objects.
        elements.RemoveAt(elements.GetCount() - 1);
        return 1;
    }
    return 0;
}

void ZUNGlobal::DeleteAll() {
    elements.DeleteAll();
    variableNames.DeleteAll();
}

const char16_t* ZUNGlobal::GetTypeName() const {
    return u"Global";
}

const char* ZUNGlobal::GetElementIndexByName(int* index, const char16_t* name) {
    *index = variableNames.Find(name);
    return *index < 0 ? ZUNMessage(ZUNMessageId::IndexOutOfRange) : nullptr;
}

const char* ZUNGlobal::GetElementIndex(int* index, int subscript) {
    *index = subscript;
    return nullptr;
}
