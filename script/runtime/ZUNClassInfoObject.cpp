/*
 * Builds and duplicates a structure that carries its class name alongside the class info.
 */
#include "script/runtime/ZUNClassInfoObject.h"

#include "script/runtime/ZUNClassInfo.h"

ZUNExecutionImage::ZUNClassInfoObject::ZUNClassInfoObject(const char16_t* name, ZUNClassInfo* info)
    : ZUNStructure(info) {
    className = name ? name : u"";
    // Points into className's own buffer, so className must be set first and stay unchanged
    // afterwards.
    typeName = className.GetBuffer();
}

ZUNObject* ZUNExecutionImage::ZUNClassInfoObject::Duplicate() {
    auto* copy = new ZUNClassInfoObject(className.GetBuffer(), classInfo);
    copy->AppendFrom(*this, 0, -1);
    if (!classInfo)
        for (unsigned i = 0; i < memberNames.GetCount(); ++i)
            copy->memberNames.AddTagCopy(memberNames.GetName(i));
    return copy;
}
