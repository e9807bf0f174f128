/* A plug-in written in C against the shipped interface, for the script runtime's tests: it
 * records what the host hands it and fills object tables with behaviours the tests name. */
#include "script/runtime/object/ZUNPluginInterface.h"

#include <string.h>

#define EXPORT __attribute__((visibility("default")))

enum {
    kFillRecording = 1, /* type name, member calls, a long dump, saving and loading */
    kFillFaulting = 2,  /* Compare reads through a null pointer */
    kFillClaiming = 3,  /* Save claims the lent file */
    kFillReleasing = 4, /* Save claims the lent file and releases the lent record */
};

static const char16_t kTypeName[] = u"Echo";
static const char kSaved[] = "saved by the plug-in";
enum { kDumpLength = 3000 };

static int g_initializeCount;
static int g_finalizeCount;
static ZUNPluginHostTable* g_lastHost;
static int g_callCount = -1;
static unsigned g_callNullMask;
static int g_releaseCount;
static void* g_releaseOwner = (void*)1;

static void Initialize(ZUNPluginHostTable* host) {
    ++g_initializeCount;
    g_lastHost = host;
}

static void Finalize(ZUNPluginHostTable* host) {
    ++g_finalizeCount;
    g_lastHost = host;
}

static ZUN_OBJECT* CreateObject(ZUNPluginHostTable* host, const char16_t* className) {
    (void)host;
    (void)className;
    return NULL;
}

static ZUNPluginEntry g_entry = {NULL, Initialize, Finalize, CreateObject};

EXPORT ZUNPluginEntry* ZUN_PLUGIN_ENTRYPOINT(void) {
    return &g_entry;
}

static const char16_t* GetTypeName(ZUN_OBJECT* self) {
    (void)self;
    return kTypeName;
}

static const char* CallMemberFunction(ZUN_OBJECT* self, ZUNPluginHostTable* host, int function,
                                      ZUN_OBJECT** arguments, int count) {
    (void)self;
    (void)host;
    (void)function;
    g_callCount = count;
    g_callNullMask = 0;
    for (int i = 0; i < count && i < 32; ++i)
        if (!arguments[i])
            g_callNullMask |= 1u << i;
    return NULL;
}

static const char* DumpObject(ZUN_OBJECT* self, ZUNPluginStream* output, int depth,
                              ZUNPluginHostTable* host) {
    (void)self;
    (void)host;
    char text[kDumpLength];
    for (int i = 0; i < kDumpLength; ++i)
        text[i] = (char)('a' + (i + depth) % 26);
    output->Write(output, text, kDumpLength);
    return NULL;
}

static const char* Save(ZUN_OBJECT* self, ZUNPluginStream* stream, ZUNPluginHostTable* host) {
    (void)self;
    (void)host;
    return stream->Write(stream, kSaved, sizeof kSaved - 1) == sizeof kSaved - 1 ? NULL : "short";
}

static const char* Load(ZUN_OBJECT* self, ZUNPluginStream* stream, ZUNPluginHostTable* host) {
    (void)self;
    (void)host;
    char text[sizeof kSaved] = {0};
    stream->Read(stream, text, sizeof kSaved - 1);
    return strcmp(text, kSaved) == 0 ? NULL : "not what was saved";
}

static const char* FaultingCompare(ZUN_OBJECT* self, ZUNPluginHostTable* host, int* result,
                                   int code, ZUN_OBJECT* operand) {
    (void)self;
    (void)host;
    (void)code;
    (void)operand;
    volatile int* nothing = NULL;
    *result = *nothing;
    return NULL;
}

static const char* ClaimingSave(ZUN_OBJECT* self, ZUNPluginStream* stream,
                                ZUNPluginHostTable* host) {
    (void)self;
    (void)host;
    stream->ownsFile = 1;
    return NULL;
}

static const char* ReleasingSave(ZUN_OBJECT* self, ZUNPluginStream* stream,
                                 ZUNPluginHostTable* host) {
    (void)self;
    (void)host;
    stream->ownsFile = 1;
    stream->Release(stream);
    return NULL;
}

/* Records that it was called and what stood two words in front of the table. */
static void RecordingRelease(ZUN_OBJECT* self) {
    ++g_releaseCount;
    g_releaseOwner = ((void**)self)[-2];
}

EXPORT void TestPluginFill(ZUN_OBJECT* table, int kind) {
    switch (kind) {
    case kFillRecording:
        table->GetTypeName = GetTypeName;
        table->CallMemberFunction = CallMemberFunction;
        table->DumpObject = DumpObject;
        table->Save = Save;
        table->Load = Load;
        table->Release = RecordingRelease;
        break;
    case kFillFaulting:
        table->Compare = FaultingCompare;
        break;
    case kFillClaiming:
        table->Save = ClaimingSave;
        break;
    case kFillReleasing:
        table->Save = ReleasingSave;
        break;
    default:
        break;
    }
}

EXPORT int TestPluginInitializeCount(void) {
    return g_initializeCount;
}
EXPORT int TestPluginFinalizeCount(void) {
    return g_finalizeCount;
}
EXPORT ZUNPluginHostTable* TestPluginLastHost(void) {
    return g_lastHost;
}
EXPORT int TestPluginCallCount(void) {
    return g_callCount;
}
EXPORT unsigned TestPluginCallNullMask(void) {
    return g_callNullMask;
}
EXPORT int TestPluginReleaseCount(void) {
    return g_releaseCount;
}
EXPORT void* TestPluginReleaseOwner(void) {
    return g_releaseOwner;
}
/* Drivers of the host table, so that its words are called from C as a plug-in calls them. */
EXPORT ZUN_OBJECT* TestPluginPop(ZUNPluginHostTable* host) {
    return host->PopObject(host);
}

EXPORT const char* TestPluginCallThree(ZUNPluginHostTable* host, uint32_t position,
                                       ZUN_OBJECT* first, ZUN_OBJECT* second, ZUN_OBJECT* third) {
    ZUN_OBJECT* arguments[3] = {first, second, third};
    return host->CallFunction(host, position, arguments, 3);
}

/* Writes the record of no object, reads it back into an out word that held a marker:
 * answers the first message, or null when the out word came back null. */
EXPORT const char* TestPluginNullRecord(ZUNPluginHostTable* host, ZUNPluginStream* stream) {
    const char* message = host->WriteObject(host, stream, NULL);
    if (message)
        return message;
    stream->Seek(stream, 0, 0);
    ZUN_OBJECT* out = (ZUN_OBJECT*)stream;
    message = host->ReadObject(host, stream, &out);
    if (message)
        return message;
    return out ? "the out word was not cleared" : NULL;
}

EXPORT ZUN_OBJECT* TestPluginNewInteger(ZUNPluginHostTable* host, int32_t value) {
    return host->NewInteger(host, value);
}

/* The path of a file the plug-in opens through the host, copied out; 0 when it cannot. */
EXPORT int TestPluginOpenedPath(ZUNPluginHostTable* host, const char16_t* name, char* out,
                                int size) {
    ZUNPluginStream* stream = host->OpenFile(host, name, 0x02 /* read */);
    if (!stream)
        return 0;
    const char* path = stream->GetFilePath(stream);
    int copied = 0;
    if (path && (int)strlen(path) < size) {
        strcpy(out, path);
        copied = 1;
    }
    stream->Release(stream);
    return copied;
}

EXPORT const char* TestPluginStreamPath(ZUNPluginStream* stream) {
    return stream->GetFilePath(stream);
}

/* Functions scripts call by name, one per shape of argument. */
EXPORT int zunt_Subtract(int a, int b) {
    return a - b;
}

EXPORT int zunt_Tenfold(double value) {
    return (int)(value * 10);
}

/* An Integer variable arrives as a pointer to an 8-byte cell. */
EXPORT int zunt_Increment(long long* cell) {
    *cell += 0x100000000LL;
    return (int)(*cell >> 32);
}

EXPORT int zunt_Halve(double* value) {
    *value /= 2;
    return 0;
}

/* Upper-cases the text in place and answers its length. */
EXPORT int zunt_Upper(char* text) {
    int length = 0;
    for (; text[length]; ++length)
        if (text[length] >= 'a' && text[length] <= 'z')
            text[length] = (char)(text[length] - 'a' + 'A');
    return length;
}

/* Fills the whole 4097-byte buffer a short text gets, leaving no terminator. */
EXPORT int zunt_FillBuffer(char* text) {
    memset(text, 'z', 4097);
    return 0;
}

EXPORT int zunt_PokeFirst(unsigned char* bytes) {
    bytes[0] = 42;
    return bytes[1];
}
