/*
 * Turns script objects into typed library pointers: one shared function asks the object for a
 * class by its name and absorbs exceptions, and a macro makes a thin typed wrapper over it for
 * each listed class.
 */
#include "script/library/ZUNLibraryCasts.h"

#include "script/runtime/object/ZUNObject.h"

void* DynamicCastToLibraryClass(ZUNObject* object, const char* className) {
    if (!object)
        return nullptr;
    try {
        return object->DynamicCast(className);
    } catch (...) {
        // A cast that fails by throwing is a cast that fails.
        return nullptr;
    }
}

// File gives DynamicCastToFile, which asks for "ZUNFile". The static_cast from void* adjusts no
// address, so DynamicCast must already return the pointer to that class's own part of the object.
#define ZUN_LIBRARY_CAST(Name)                                                                     \
    ZUN##Name* DynamicCastTo##Name(ZUNObject* object) {                                            \
        return static_cast<ZUN##Name*>(DynamicCastToLibraryClass(object, "ZUN" #Name));            \
    }

ZUN_LIBRARY_CAST(File)
ZUN_LIBRARY_CAST(InputFilter)
ZUN_LIBRARY_CAST(MessageSprite)
ZUN_LIBRARY_CAST(ModelJoint)
ZUN_LIBRARY_CAST(MovieSprite)
ZUN_LIBRARY_CAST(ParticleModel)
ZUN_LIBRARY_CAST(ParticleSprite)
ZUN_LIBRARY_CAST(PolygonModel)
ZUN_LIBRARY_CAST(RenderSprite)
ZUN_LIBRARY_CAST(Resource)
ZUN_LIBRARY_CAST(ResourceManager)
ZUN_LIBRARY_CAST(Setup)
ZUN_LIBRARY_CAST(Sprite)
ZUN_LIBRARY_CAST(SuperSprite)
ZUN_LIBRARY_CAST(Thread)
ZUN_LIBRARY_CAST(ThreadEvent)
ZUN_LIBRARY_CAST(ThreadMutex)
ZUN_LIBRARY_CAST(ToneFilter)
ZUN_LIBRARY_CAST(Window)
