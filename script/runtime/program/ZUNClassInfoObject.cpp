/*
 * Implements a structure value that is tied to a script class by name and looks up the class
 * record in an execution image when it is built.
 */
#include "script/runtime/program/ZUNClassInfoObject.h"

#include "script/runtime/program/ZUNClassInfo.h"

namespace {

constexpr const char* kClassName = "ZUNExecutionImage::ZUNClassInfoObject";

} // namespace

ZUNExecutionImage::ZUNClassInfoObject::ZUNClassInfoObject(const ZUNExecutionImage* image,
                                                          const char16_t* name)
    : className(name ? name : u"") {
    typeName = className.GetBuffer() ? className.GetBuffer() : u"";
    // Without an image, or when the lookup finds nothing, the object keeps its name and has no
    // class record.
    classInfo = image ? image->FindClassInfo(typeName) : nullptr;
}

const char* ZUNExecutionImage::ZUNClassInfoObject::GetClassName() const {
    return kClassName;
}

int ZUNExecutionImage::ZUNClassInfoObject::IsKindOf(const char* name) const {
    return QORIsClassName(name, kClassName) ? 1 : ZUNStructure::IsKindOf(name);
}

void* ZUNExecutionImage::ZUNClassInfoObject::DynamicCast(const char* name) {
    return QORIsClassName(name, kClassName) ? this : ZUNStructure::DynamicCast(name);
}

ZUNObject* ZUNExecutionImage::ZUNClassInfoObject::Duplicate() {
    // No image is passed, so the copy's constructor looks nothing up; the record already found is
    // handed over below.
    auto* copy = new ZUNClassInfoObject(nullptr, className.GetBuffer());
    if (!copy)
        return nullptr;
    copy->AppendFrom(*this, 0, -1);
    copy->classInfo = classInfo;
    // With no class record to supply them, the member names have to come from the object itself.
    if (!classInfo)
        for (unsigned i = 0; i < memberNames.GetCount(); ++i)
            copy->memberNames.AddTagCopy(memberNames.GetName(i));
    return copy;
}
