// An instance of a script class as a stored sample names it: a structure that owns its
// class name and is bound to the image's class of that name, or to none when the image has
// no such class.
#pragma once

#include "runtime/EWideString.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/program/ZUNStructure.h"

class ZUNExecutionImage::ZUNClassInfoObject : public ZUNStructure {
public:
    // The image may be null: the object is then bound to no class.
    ZUNClassInfoObject(const ZUNExecutionImage* image, const char16_t* name);

    const char* GetClassName() const override;
    int IsKindOf(const char* name) const override;
    void* DynamicCast(const char* name) override;
    // Copies of the members, the name and the class; without a class, the member names.
    ZUNObject* Duplicate() override;

    EWideString className;
};
