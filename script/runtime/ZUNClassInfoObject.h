// What an image file stores for an instance of a script class: a structure that carries
// the class's full name (also its type name) and the image's class info of that name, or
// null when the image has none.
#pragma once

#include "runtime/EWideString.h"
#include "script/runtime/ZUNExecutionImage.h"
#include "script/runtime/ZUNStructure.h"

class ZUNExecutionImage::ZUNClassInfoObject : public ZUNStructure {
public:
    ZUNClassInfoObject(const char16_t* name, ZUNClassInfo* info);

    QOR_DECLARE_CLASS(ZUNExecutionImage::ZUNClassInfoObject, ZUNStructure)

    ZUNObject* Duplicate() override;

    EWideString className;
};
