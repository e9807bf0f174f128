/* A plug-in written in C against the shipped headers, for the File tests: it saves an object
 * into a File, reads the file back through a stream record and loads the object again, all
 * through the File's native table, and reports what each entry answered. */
#include "script/library/file/ZUNFileInterface.h"

#define EXPORT __attribute__((visibility("default")))

/* What FilePluginDrive reports, one word each. */
enum {
    kSameTable,    /* asking twice (in other case) gives the same table */
    kOpenWrite,    /* Open(name, 0x15, host) */
    kSave,         /* SaveObject(object, no title, host) */
    kSavedLength,  /* GetLength after the save */
    kOpenRead,     /* Open(name, 0x12, host) */
    kStreamLength, /* the stream record's GetLength */
    kStreamRead,   /* bytes its Read gave of the first 64 */
    kStreamOwns,   /* the record's ownsFile */
    kSeek,         /* Seek(0, 0) after the stream's read */
    kLoad,         /* LoadObject(&out, host) */
    kLoadedSet,    /* 1 when LoadObject gave a table */
    kClosedStream, /* 1 when GetFileStream on the closed File answered null */
    kResultCount
};

EXPORT int FilePluginResultCount(void) {
    return kResultCount;
}

/* Answers the loaded object's table, the caller's to release, or null. */
EXPORT ZUN_OBJECT* FilePluginDrive(ZUN_OBJECT* file, ZUNPluginHostTable* host,
                                   const char16_t* name, ZUN_OBJECT* object, int64_t* results) {
    ZUN_FILE_INTERFACE* table =
        (ZUN_FILE_INTERFACE*)file->GetInterface(file, u"ZUN_FILE_INTERFACE");
    ZUN_OBJECT* loaded = 0;
    ZUNPluginStream* stream;
    unsigned char bytes[64];
    if (!table)
        return 0;
    results[kSameTable] = table == file->GetInterface(file, u"zun_file_interface");
    results[kOpenWrite] = table->Open(table, name, 0x15, host);
    results[kSave] = table->SaveObject(table, object, 0, host);
    results[kSavedLength] = table->GetLength(table);
    results[kOpenRead] = table->Open(table, name, 0x12, host);
    stream = table->GetFileStream(table);
    if (stream) {
        results[kStreamLength] = stream->GetLength(stream);
        results[kStreamRead] = stream->Read(stream, bytes, sizeof bytes);
        results[kStreamOwns] = stream->ownsFile;
        stream->Release(stream);
    }
    results[kSeek] = table->Seek(table, 0, 0);
    results[kLoad] = table->LoadObject(table, &loaded, host);
    results[kLoadedSet] = loaded != 0;
    table->Close(table);
    results[kClosedStream] = table->GetFileStream(table) == 0;
    return loaded;
}
