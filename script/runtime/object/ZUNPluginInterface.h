/* The plug-in interface, in C: what a plug-in shared object is written against.
 *
 * A plug-in exports ZUN_PLUGIN_ENTRYPOINT, a function without arguments answering its entry
 * record. The host calls the record's Initialize with its host table when the module is
 * loaded for a context. Script objects cross in both directions as the addresses of their
 * ZUN_OBJECT tables; files cross as ZUNPluginStream records. Names are UTF-16, messages
 * UTF-8; a message is null for success, else a fixed text that nobody frees. */
#ifndef ZUN_PLUGIN_INTERFACE_H
#define ZUN_PLUGIN_INTERFACE_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define ZUN_PLUGIN_ENTRYPOINT_NAME "ZUN_PLUGIN_ENTRYPOINT"
#define ZUN_OBJECT_WORD_COUNT 33
#define ZUN_PLUGIN_HOST_WORD_COUNT 28

typedef struct ZUN_OBJECT ZUN_OBJECT;
typedef struct ZUNPluginStream ZUNPluginStream;
typedef struct ZUNPluginHostTable ZUNPluginHostTable;

/* A table word of its own signature, or 0. */
typedef void (*ZUNObjectWord)(void);

/* The object's table. Every function takes the table it was found in first. The words
 * without a name are 0 in every table the host makes. */
struct ZUN_OBJECT {
    union {
        ZUNObjectWord words[ZUN_OBJECT_WORD_COUNT];
        struct {
            ZUNObjectWord Reserved0;
            void (*Release)(ZUN_OBJECT* self);
            void* (*GetInterface)(ZUN_OBJECT* self, const char16_t* name);
            const char16_t* (*GetTypeName)(ZUN_OBJECT* self);
            ZUN_OBJECT* (*CastToType)(ZUN_OBJECT* self, const char16_t* typeName);
            ZUN_OBJECT* (*Duplicate)(ZUN_OBJECT* self);
            const char* (*Move)(ZUN_OBJECT* self, ZUNPluginHostTable* host, ZUN_OBJECT* source);
            const char* (*UnaryOperate)(ZUN_OBJECT* self, ZUNPluginHostTable* host, int code);
            const char* (*Operate)(ZUN_OBJECT* self, ZUNPluginHostTable* host, int code,
                                   ZUN_OBJECT* operand);
            /* Writes -1 (true) or 0 to *result. */
            const char* (*Compare)(ZUN_OBJECT* self, ZUNPluginHostTable* host, int* result,
                                   int code, ZUN_OBJECT* operand);
            const char* (*GetElementIndex)(ZUN_OBJECT* self, int* index, int subscript);
            const char* (*GetElementIndexByName)(ZUN_OBJECT* self, int* index,
                                                 const char16_t* name);
            ZUN_OBJECT* (*GetElementAt)(ZUN_OBJECT* self, int index);
            ZUN_OBJECT* (*SetElementAt)(ZUN_OBJECT* self, int index, ZUN_OBJECT* object);
            const char* (*QueryMemberFunction)(ZUN_OBJECT* self, ZUNPluginHostTable* host,
                                               int* function, const char16_t* name);
            /* A null entry of the arguments is an absent argument. */
            const char* (*CallMemberFunction)(ZUN_OBJECT* self, ZUNPluginHostTable* host,
                                              int function, ZUN_OBJECT** arguments, int count);
            void (*RelinkChildren)(ZUN_OBJECT* self);
            void (*ReleaseAllReference)(ZUN_OBJECT* self, ZUNPluginHostTable* host);
            const char* (*CommitAllReference)(ZUN_OBJECT* self, ZUNPluginHostTable* host);
            const char* (*Save)(ZUN_OBJECT* self, ZUNPluginStream* stream,
                                ZUNPluginHostTable* host);
            const char* (*Load)(ZUN_OBJECT* self, ZUNPluginStream* stream,
                                ZUNPluginHostTable* host);
            /* The dump text goes to the stream's Write. */
            const char* (*DumpObject)(ZUN_OBJECT* self, ZUNPluginStream* output, int depth,
                                      ZUNPluginHostTable* host);
            ZUNObjectWord Reserved22to32[11];
        };
    };
};

/* A file lent or given to a plug-in. Every function answers 0 when the record holds no
 * file. */
struct ZUNPluginStream {
    /* Deletes the file when the record owns it; frees the record when the host made it on
     * the heap. */
    void (*Release)(ZUNPluginStream* self);
    uint32_t (*Read)(ZUNPluginStream* self, void* buffer, uint32_t size);
    uint32_t (*Write)(ZUNPluginStream* self, const void* buffer, uint32_t size);
    uint32_t (*GetLength)(ZUNPluginStream* self);
    /* origin 0 the start, 1 the position, 2 the end; answers the new position. */
    uint32_t (*Seek)(ZUNPluginStream* self, int32_t offset, int32_t origin);
    uint32_t (*GetPosition)(ZUNPluginStream* self);
    /* 0 on success. */
    uint32_t (*SetEndOfFile)(ZUNPluginStream* self);
    /* The full path a disk file was opened with (narrow, kept by the file), else 0. */
    const char* (*GetFilePath)(ZUNPluginStream* self);
    /* The host's file object. */
    void* file;
    uint8_t ownsFile;
};

/* The host's services. Each takes the table first; the context stands two words in front
 * of it. "table" is an object's ZUN_OBJECT table; objects a function answers belong to the
 * plug-in (release them through their Release) except the stack and the two name spaces. */
struct ZUNPluginHostTable {
    union {
        ZUNObjectWord words[ZUN_PLUGIN_HOST_WORD_COUNT];
        struct {
            int32_t (*GetState)(ZUNPluginHostTable* host);
            /* Answers the previous state. */
            int32_t (*SetState)(ZUNPluginHostTable* host, int32_t state);
            uint32_t (*GetInstructionPosition)(ZUNPluginHostTable* host);
            void (*SetInstructionPosition)(ZUNPluginHostTable* host, uint32_t position);
            /* 0 when taken, 4 on time-out. */
            uint32_t (*LockContext)(ZUNPluginHostTable* host, uint32_t milliseconds);
            uint32_t (*UnlockContext)(ZUNPluginHostTable* host);
            /* 0 suspended, 1 already stopped, 4 time-out. */
            uint32_t (*SuspendExecution)(ZUNPluginHostTable* host, uint32_t milliseconds);
            uint32_t (*ResumeExecution)(ZUNPluginHostTable* host);
            /* Null tables are absent arguments; the objects stay the plug-in's. */
            const char* (*CallFunction)(ZUNPluginHostTable* host, uint32_t position,
                                        ZUN_OBJECT** arguments, int32_t count);
            /* The stack takes the object. */
            int32_t (*PushObject)(ZUNPluginHostTable* host, ZUN_OBJECT* object);
            /* Null when the stack is empty or the top is the innermost frame's base. */
            ZUN_OBJECT* (*PopObject)(ZUNPluginHostTable* host);
            /* A stream owning its file, or null. */
            ZUNPluginStream* (*OpenFile)(ZUNPluginHostTable* host, const char16_t* name,
                                         int32_t mode);
            const char* (*SaveContext)(ZUNPluginHostTable* host, ZUNPluginStream* stream);
            const char* (*LoadContext)(ZUNPluginHostTable* host, ZUNPluginStream* stream);
            /* A null table writes the record of no object. */
            const char* (*WriteObject)(ZUNPluginHostTable* host, ZUNPluginStream* stream,
                                       ZUN_OBJECT* object);
            /* *object is written only on success (null for the record of no object). */
            const char* (*ReadObject)(ZUNPluginHostTable* host, ZUNPluginStream* stream,
                                      ZUN_OBJECT** object);
            /* *constructor receives the script constructor's position, -1 for none. */
            ZUN_OBJECT* (*CreateObject)(ZUNPluginHostTable* host, int32_t typeCode,
                                        const char16_t* typeName, int32_t* constructor);
            ZUN_OBJECT* (*GetStack)(ZUNPluginHostTable* host);
            ZUN_OBJECT* (*GetGlobalNamespace)(ZUNPluginHostTable* host);
            ZUN_OBJECT* (*GetDataNamespace)(ZUNPluginHostTable* host);
            /* Refers to the object, or to nothing for null. */
            ZUN_OBJECT* (*NewReference)(ZUNPluginHostTable* host, ZUN_OBJECT* target);
            ZUN_OBJECT* (*NewInteger)(ZUNPluginHostTable* host, int32_t value);
            ZUN_OBJECT* (*NewReal)(ZUNPluginHostTable* host, double value);
            ZUN_OBJECT* (*NewString)(ZUNPluginHostTable* host, const char16_t* text);
            /* An object whose table the plug-in fills with its own functions. */
            ZUN_OBJECT* (*NewPluginObject)(ZUNPluginHostTable* host);
            void* (*GetSoundServer)(ZUNPluginHostTable* host);
            void* (*GetDrawImage)(ZUNPluginHostTable* host);
            void* (*GetGlobalHeap)(ZUNPluginHostTable* host);
        };
    };
};

/* What ZUN_PLUGIN_ENTRYPOINT answers. */
typedef struct ZUNPluginEntry {
    ZUNObjectWord Reserved0;
    void (*Initialize)(ZUNPluginHostTable* host);
    void (*Finalize)(ZUNPluginHostTable* host);
    /* The table of a new object of the class, or null. */
    ZUN_OBJECT* (*CreateObject)(ZUNPluginHostTable* host, const char16_t* className);
} ZUNPluginEntry;

typedef ZUNPluginEntry* (*ZUNPluginEntryPoint)(void);

#ifdef __cplusplus
}
#endif

#endif
