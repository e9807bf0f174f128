// "ZUN_FILE_INTERFACE": the File's native operations as plain functions for plug-ins. The
// entries run on the caller's thread without argument checks.
#include "script/library/file/ZUNFile.h"

#include "script/library/ZUNLibraryCasts.h"
#include "script/library/sprite/ZUNSprite.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNObjectInterface.h"
#include "script/runtime/object/ZUNPluginStream.h"

namespace {

// Turns the table a plug-in holds back into the ZUNFile it was fetched from through GetInterface.
// No entry tests the result, so a plug-in must pass the table it was given.
ZUNFile* Owner(ZUN_FILE_INTERFACE* table) {
    return GetLibraryTableOwner<ZUNFile>(table);
}

// May yield null. LoadContextEntry, SaveObjectEntry and SaveContextEntry test for that and answer
// 1, while the other entries pass the pointer on as it is.
ZUNContext* ContextOf(ZUNPluginHostTable* host) {
    return MachineOf(GetHostTableContext(host));
}

// A message answer reaches C callers as a failure.
int32_t Answer(QORRESULT answer) {
    // The text of a message is lost here: a title load that ends in kNoTitleRecord reaches the
    // plug-in as a plain 1. Other codes keep their number.
    return IsMessageResult(answer) ? 1 : int32_t(answer);
}

int32_t OpenEntry(ZUN_FILE_INTERFACE* self, const char16_t* name, int32_t flags,
                  ZUNPluginHostTable* host) {
    return Answer(Owner(self)->OpenFile(name, flags, ContextOf(host)));
}

int32_t CloseEntry(ZUN_FILE_INTERFACE* self) {
    return Answer(Owner(self)->CloseAll());
}

int32_t SetCharacterEncodingEntry(ZUN_FILE_INTERFACE* self, const char* name) {
    // A null name goes on as an empty string, so SetEncoding gets a valid pointer either way.
    return Answer(Owner(self)->SetEncoding(name ? name : ""));
}

const char* GetCharacterEncodingEntry(ZUN_FILE_INTERFACE* self) {
    return Owner(self)->GetEncoding();
}

int64_t GetLengthEntry(ZUN_FILE_INTERFACE* self) {
    return int64_t(Owner(self)->GetFileLength());
}

int64_t GetPositionEntry(ZUN_FILE_INTERFACE* self) {
    return int64_t(Owner(self)->GetFilePosition());
}

int64_t SeekEntry(ZUN_FILE_INTERFACE* self, int32_t offset, int32_t origin) {
    // The offset has 32 bits but the position returned has 64, so a far place in a large file may
    // need several relative seeks.
    return int64_t(Owner(self)->SeekFile(offset, origin));
}

int32_t IsEndOfFileEntry(ZUN_FILE_INTERFACE* self) {
    return Owner(self)->IsAtEnd() ? 1 : 0;
}

void SetEndOfFileEntry(ZUN_FILE_INTERFACE* self) {
    Owner(self)->TruncateFile();
}

int32_t ReadTextEntry(ZUN_FILE_INTERFACE* self, ZUN_OBJECT* destination) {
    return Answer(Owner(self)->ReadLine(GetTableOwner(destination)));
}

int64_t WriteTextEntry(ZUN_FILE_INTERFACE* self, ZUN_OBJECT* source) {
    return int64_t(Owner(self)->WriteLine(GetTableOwner(source)));
}

int64_t ReadEntry(ZUN_FILE_INTERFACE* self, ZUN_OBJECT* object, int64_t size) {
    return int64_t(Owner(self)->ReadData(GetTableOwner(object), size));
}

int64_t WriteEntry(ZUN_FILE_INTERFACE* self, ZUN_OBJECT* object, int64_t size) {
    return int64_t(Owner(self)->WriteData(GetTableOwner(object), size));
}

// A loaded object crosses as its table; one without a table is not handed over at all.
int32_t HandOver(QORRESULT answer, ZUNObject* loaded, ZUN_OBJECT** out) {
    // From here on `loaded` belongs to this function: it is either deleted or passed to the caller
    // through `out`. On a failure `*out` is not written, so callers go by the return value.
    if (answer != QOR_SUCCESS) {
        delete loaded;
        return Answer(answer);
    }
    // A load can succeed with no object, as when a save was written with a null title; the caller
    // then gets 0 and a null `*out`.
    ZUN_OBJECT* table = loaded ? GetObjectTable(loaded) : nullptr;
    if (loaded && !table) {
        delete loaded;
        return 1;
    }
    // A caller that passes no `out` still learns whether the load worked, and the object is
    // deleted because nobody would own it.
    if (out)
        *out = table;
    else
        delete loaded;
    return 0;
}

int32_t LoadContextTitleEntry(ZUN_FILE_INTERFACE* self, ZUN_OBJECT** out,
                              ZUNPluginHostTable* host) {
    ZUNObject* loaded = nullptr;
    const QORRESULT answer = Owner(self)->ReadContextTitle(&loaded, ContextOf(host));
    return HandOver(answer, loaded, out);
}

int32_t LoadObjectEntry(ZUN_FILE_INTERFACE* self, ZUN_OBJECT** out, ZUNPluginHostTable* host) {
    ZUNObject* loaded = nullptr;
    const QORRESULT answer = Owner(self)->ReadContextObject(&loaded, ContextOf(host));
    return HandOver(answer, loaded, out);
}

int32_t LoadContextEntry(ZUN_FILE_INTERFACE* self, ZUNPluginHostTable* host) {
    // RestoreContext closes the File's own files before it loads the state, so the File must be
    // opened again even if the load then fails.
    ZUNContext* context = ContextOf(host);
    return context ? Answer(Owner(self)->RestoreContext(context)) : 1;
}

int32_t SaveThumbnailImageEntry(ZUN_FILE_INTERFACE* self, ZUN_OBJECT* sprite, int32_t width,
                                int32_t height) {
    // An object that is no sprite answers 1. A width or height of 0 selects the picture's own
    // size: 0 by 120 for a 640 by 480 picture writes 640 by 480.
    ZUNSprite* picture = DynamicCastToSprite(GetTableOwner(sprite));
    return picture ? Answer(Owner(self)->WriteThumbnailImage(picture, width, height)) : 1;
}

int32_t SaveObjectEntry(ZUN_FILE_INTERFACE* self, ZUN_OBJECT* object, ZUN_OBJECT* title,
                        ZUNPluginHostTable* host) {
    ZUNObject* saved = GetTableOwner(object);
    ZUNContext* context = ContextOf(host);
    // Only the object and the context are required; a null title is passed on and written as such.
    if (!saved || !context)
        return 1;
    return Answer(Owner(self)->WriteObjectFile(saved, GetTableOwner(title), context));
}

int32_t SaveContextEntry(ZUN_FILE_INTERFACE* self, ZUN_OBJECT* title, ZUNPluginHostTable* host) {
    ZUNContext* context = ContextOf(host);
    return context ? Answer(Owner(self)->WriteContextFile(GetTableOwner(title), context)) : 1;
}

int32_t DumpObjectEntry(ZUN_FILE_INTERFACE* self, ZUN_OBJECT* object, ZUNPluginHostTable* host) {
    // A null object is refused here because WriteDump takes null as the request of
    // DumpContextEntry.
    ZUNObject* dumped = GetTableOwner(object);
    return dumped ? Answer(Owner(self)->WriteDump(dumped, ContextOf(host))) : 1;
}

int32_t DumpContextEntry(ZUN_FILE_INTERFACE* self, ZUNPluginHostTable* host) {
    return Answer(Owner(self)->WriteDump(nullptr, ContextOf(host)));
}

ZUNPluginStream* GetFileStreamEntry(ZUN_FILE_INTERFACE* self) {
    QORFileObject* file = Owner(self)->GetCurrentFile();
    return file ? CreatePluginStream(file, false) : nullptr;
}

void FillFileInterface(ZUN_FILE_INTERFACE& table) {
    // The entries are matched to the table's fields by position alone. GetLengthEntry and
    // GetPositionEntry share a signature, so swapping them would still compile.
    table = {&OpenEntry,
             &CloseEntry,
             &SetCharacterEncodingEntry,
             &GetCharacterEncodingEntry,
             &GetLengthEntry,
             &GetPositionEntry,
             &SeekEntry,
             &IsEndOfFileEntry,
             &SetEndOfFileEntry,
             &ReadTextEntry,
             &WriteTextEntry,
             &ReadEntry,
             &WriteEntry,
             &LoadContextTitleEntry,
             &LoadObjectEntry,
             &LoadContextEntry,
             &SaveThumbnailImageEntry,
             &SaveObjectEntry,
             &SaveContextEntry,
             &DumpObjectEntry,
             &DumpContextEntry,
             &GetFileStreamEntry};
}

} // namespace

// A name other than this table's is left to the base class.
void* ZUNFile::GetInterface(const char16_t* name) {
    if (void* table = interface_.Get(this, name, u"ZUN_FILE_INTERFACE", &FillFileInterface))
        return table;
    return ZUNObject::GetInterface(name);
}
