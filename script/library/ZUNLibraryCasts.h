// The casts of the library's script classes: any script object to the named class, null
// for null, for another class, and for a class not built yet; a cast that throws answers
// null.
#pragma once

class ZUNObject;
class ZUNFile;
class ZUNInputFilter;
class ZUNMessageSprite;
class ZUNModelJoint;
class ZUNMovieSprite;
class ZUNParticleModel;
class ZUNParticleSprite;
class ZUNPolygonModel;
class ZUNRenderSprite;
class ZUNResource;
class ZUNResourceManager;
class ZUNSetup;
class ZUNSprite;
class ZUNSuperSprite;
class ZUNThread;
class ZUNThreadEvent;
class ZUNThreadMutex;
class ZUNToneFilter;
class ZUNWindow;

// The object's DynamicCast to the class name, caught.
void* DynamicCastToLibraryClass(ZUNObject* object, const char* className);

ZUNFile* DynamicCastToFile(ZUNObject* object);
ZUNInputFilter* DynamicCastToInputFilter(ZUNObject* object);
ZUNMessageSprite* DynamicCastToMessageSprite(ZUNObject* object);
ZUNModelJoint* DynamicCastToModelJoint(ZUNObject* object);
ZUNMovieSprite* DynamicCastToMovieSprite(ZUNObject* object);
ZUNParticleModel* DynamicCastToParticleModel(ZUNObject* object);
ZUNParticleSprite* DynamicCastToParticleSprite(ZUNObject* object);
ZUNPolygonModel* DynamicCastToPolygonModel(ZUNObject* object);
ZUNRenderSprite* DynamicCastToRenderSprite(ZUNObject* object);
ZUNResource* DynamicCastToResource(ZUNObject* object);
ZUNResourceManager* DynamicCastToResourceManager(ZUNObject* object);
ZUNSetup* DynamicCastToSetup(ZUNObject* object);
ZUNSprite* DynamicCastToSprite(ZUNObject* object);
ZUNSuperSprite* DynamicCastToSuperSprite(ZUNObject* object);
ZUNThread* DynamicCastToThread(ZUNObject* object);
ZUNThreadEvent* DynamicCastToThreadEvent(ZUNObject* object);
ZUNThreadMutex* DynamicCastToThreadMutex(ZUNObject* object);
ZUNToneFilter* DynamicCastToToneFilter(ZUNObject* object);
ZUNWindow* DynamicCastToWindow(ZUNObject* object);
