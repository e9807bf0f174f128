// The script reference. So far only what the object base needs of it: that it is an
// object, so that an object can hand its referrers the detach walk. Its fields and
// operations come with the value types.
#pragma once

#include "script/runtime/ZUNObject.h"

class ZUNReference : public ZUNObject {
    QOR_DECLARE_CLASS(ZUNReference, ZUNObject)
};
