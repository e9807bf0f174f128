/*
 * Gives plug-ins a table of plain functions for driving the script context that runs them. An
 * entry that needs the context finds it through the table pointer it is called with. Plug-ins deal
 * in ZUN_OBJECT tables and the machine in the objects that own them, so the entries convert on the
 * way in and out. FillPluginHostTable installs the entries; the context members at the end open
 * files and start or finish plug-ins through the environment when there is one.
 */
#include "script/runtime/object/ZUNPluginHost.h"

#include "codec/EWaveMixingServer.h"
#include "display/DAVDrawImage.h"
#include "runtime/ERawFile.h"
#include "runtime/QORHeap.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/machine/ZUNEnvironment.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNObjectInterface.h"
#include "script/runtime/environment/ZUNPluginObject.h"
#include "script/runtime/object/ZUNPluginStream.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

namespace {

constexpr std::int32_t kPushFailed = 1;
constexpr std::int32_t kNoConstructor = -1;

// The process's mixer when none exists yet: the DirectSound form, else wave-out (which
// falls back to memory mode and always answers).
constexpr DWORD kDirectSoundBufferMs = 200;
constexpr DWORD kWaveOutBufferMs = 500;
// Shared by both servers, so the 200 ms buffer spans about 6 periods and the 500 ms one about 15.
constexpr DWORD kSoundPeriodMs = 33;
constexpr DWORD kSoundRate = 44100;
constexpr WORD kSoundChannels = 2;
constexpr WORD kSoundBits = 16;

// The entries use the result without a null check, so the table must already be tied to a context
// when a plug-in calls through it.
ZUNContext* ContextOf(ZUNPluginHostTable* host) {
    return MachineOf(GetHostTableContext(host));
}

std::int32_t HostGetState(ZUNPluginHostTable* host) {
    return ContextOf(host)->state;
}

// Goes through the context's own method, not a plain store like the position below, so whatever
// the context ties to a change of state happens here too.
std::int32_t HostSetState(ZUNPluginHostTable* host, std::int32_t state) {
    return ContextOf(host)->SetState(state);
}

std::uint32_t HostGetInstructionPosition(ZUNPluginHostTable* host) {
    return ContextOf(host)->position;
}

void HostSetInstructionPosition(ZUNPluginHostTable* host, std::uint32_t position) {
    ContextOf(host)->position = position;
}

std::uint32_t HostLockContext(ZUNPluginHostTable* host, std::uint32_t milliseconds) {
    return std::uint32_t(ContextOf(host)->LockContext(milliseconds));
}

std::uint32_t HostUnlockContext(ZUNPluginHostTable* host) {
    return std::uint32_t(ContextOf(host)->UnlockContext());
}

std::uint32_t HostSuspendExecution(ZUNPluginHostTable* host, std::uint32_t milliseconds) {
    return std::uint32_t(ContextOf(host)->SuspendExecution(milliseconds));
}

std::uint32_t HostResumeExecution(ZUNPluginHostTable* host) {
    return std::uint32_t(ContextOf(host)->ResumeExecution());
}

const char* HostCallFunction(ZUNPluginHostTable* host, std::uint32_t position, ZUN_OBJECT** tables,
                             std::int32_t count) {
    EPtrArray list;
    // A count of zero or less leaves the list empty, and the function is called without arguments.
    // A nonzero answer from SetSize is a failure, and then the function never runs.
    if (count > 0 && list.SetSize(static_cast<unsigned>(count)) != 0)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    for (std::int32_t i = 0; i < count; ++i)
        list.SetAt(static_cast<unsigned>(i), GetTableOwner(tables[i]));
    const char* message = ContextOf(host)->CallFunction(position, &list);
    // The objects stay the plug-in's.
    list.RemoveAll();
    return message;
}

std::int32_t HostPushObject(ZUNPluginHostTable* host, ZUN_OBJECT* table) {
    return ContextOf(host)->stack.elements.Add(GetTableOwner(table)) >= 0 ? 0 : kPushFailed;
}

ZUN_OBJECT* HostPopObject(ZUNPluginHostTable* host) {
    return GetObjectTable(ContextOf(host)->stack.PopObject());
}

ZUNPluginStream* HostOpenFile(ZUNPluginHostTable* host, const char16_t* name, std::int32_t mode) {
    QORFileObject* file = ContextOf(host)->OpenFile(name, mode);
    if (!file)
        return nullptr;
    // When no stream could be made, nothing else holds the file, so it is deleted here. On success
    // it must stay, as the stream goes on using it.
    ZUNPluginStream* stream = CreatePluginStream(file, true);
    if (!stream)
        delete file;
    return stream;
}

const char* HostSaveContext(ZUNPluginHostTable* host, ZUNPluginStream* stream) {
    // The wrapper makes the plug-in's stream look like a file to the context. It lives on this
    // call's stack, here and in the three entries below, so nothing may keep its address after the
    // return.
    ZUNPluginStreamFile file(stream);
    return ContextOf(host)->SaveContext(&file);
}

const char* HostLoadContext(ZUNPluginHostTable* host, ZUNPluginStream* stream) {
    ZUNPluginStreamFile file(stream);
    return ContextOf(host)->LoadContext(&file);
}

const char* HostWriteObject(ZUNPluginHostTable* host, ZUNPluginStream* stream, ZUN_OBJECT* table) {
    ZUNPluginStreamFile file(stream);
    return ContextOf(host)->WriteObject(&file, GetTableOwner(table));
}

const char* HostReadObject(ZUNPluginHostTable* host, ZUNPluginStream* stream, ZUN_OBJECT** out) {
    ZUNPluginStreamFile file(stream);
    ZUNObject* object = nullptr;
    const char* message = ContextOf(host)->ReadObject(&file, &object);
    // The out pointer is written only without a message. After an error it keeps the caller's old
    // value, so the plug-in has to look at the message first.
    if (!message)
        *out = GetObjectTable(object);
    return message;
}

// Values of a type code, and by name the built-in types, the library's classes, the image's
// classes and the plug-ins' classes.
ZUN_OBJECT* HostCreateObject(ZUNPluginHostTable* host, std::int32_t typeCode,
                             const char16_t* typeName, std::int32_t* constructor) {
    return GetObjectTable(ContextOf(host)->CreateObject(typeCode, typeName, constructor));
}

ZUN_OBJECT* HostGetStack(ZUNPluginHostTable* host) {
    // The context's own stack and not a copy: what the plug-in does to it takes effect at once,
    // and the table is good only while the context lives.
    return GetObjectTable(&ContextOf(host)->stack);
}

ZUN_OBJECT* HostGetGlobalNamespace(ZUNPluginHostTable* host) {
    // The globals are a member of the image, so their table must not be used after the image is
    // gone. A context without an image gives null, here and for the data below.
    ZUNExecutionImage* image = ContextOf(host)->image;
    return image ? GetObjectTable(&image->globals) : nullptr;
}

ZUN_OBJECT* HostGetDataNamespace(ZUNPluginHostTable* host) {
    ZUNExecutionImage* image = ContextOf(host)->image;
    return image ? GetObjectTable(&image->data) : nullptr;
}

ZUN_OBJECT* HostNewReference(ZUNPluginHostTable* host, ZUN_OBJECT* target) {
    ZUNContext* context = ContextOf(host);
    // ZUNHeld owns the new object until release() hands it to the plug-in. A null target skips
    // SetReferent, and the reference goes out as the pool made it.
    ZUNHeld<ZUNReference> reference = ZUNReferencePool::Allocate(context);
    if (reference && target)
        reference->SetReferent(GetTableOwner(target), context);
    return GetObjectTable(reference.release());
}

ZUN_OBJECT* HostNewInteger(ZUNPluginHostTable* host, std::int32_t value) {
    return GetObjectTable(ZUNIntegerPool::Allocate(ContextOf(host), value).release());
}

ZUN_OBJECT* HostNewReal(ZUNPluginHostTable* host, double value) {
    ZUNHeld<ZUNReal> real = ZUNRealPool::Allocate(ContextOf(host));
    if (real)
        real->value = value;
    return GetObjectTable(real.release());
}

ZUN_OBJECT* HostNewString(ZUNPluginHostTable* host, const char16_t* text) {
    ZUNHeld<ZUNString> string = ZUNStringPool::Allocate(ContextOf(host));
    // A null text gives an empty string, not a failure.
    if (string)
        string->text = text ? text : u"";
    return GetObjectTable(string.release());
}

ZUN_OBJECT* HostNewPluginObject(ZUNPluginHostTable*) {
    return GetObjectTable(new ZUNPluginObject);
}

void* HostGetSoundServer(ZUNPluginHostTable*) {
    // An existing server is answered as it is, whatever its rate or buffer; the constants above
    // count only when one has to be made.
    if (EWaveMixingServer* server = GetGlobalSoundServer())
        return server;
    if (EWaveMixingServer* server = CreateDirectSoundServer(kDirectSoundBufferMs, kSoundPeriodMs,
                                                            kSoundRate, kSoundChannels, kSoundBits))
        return server;
    return CreateWaveOutSoundServer(kWaveOutBufferMs, kSoundPeriodMs, kSoundRate, kSoundChannels,
                                    kSoundBits);
}

void* HostGetDrawImage(ZUNPluginHostTable*) {
    DAVDrawImage* image = GetGlobalDrawImage();
    return image ? image : CreateGlobalDrawImage();
}

void* HostGetGlobalHeap(ZUNPluginHostTable*) {
    return qorGetGlobalHeap();
}

} // namespace

// Sets the function slots only. The link to the context that ContextOf follows has to be made
// separately before a plug-in uses the table, and a slot added to the table type needs its line
// here.
void FillPluginHostTable(ZUNPluginHostTable* table) {
    table->GetState = &HostGetState;
    table->SetState = &HostSetState;
    table->GetInstructionPosition = &HostGetInstructionPosition;
    table->SetInstructionPosition = &HostSetInstructionPosition;
    table->LockContext = &HostLockContext;
    table->UnlockContext = &HostUnlockContext;
    table->SuspendExecution = &HostSuspendExecution;
    table->ResumeExecution = &HostResumeExecution;
    table->CallFunction = &HostCallFunction;
    table->PushObject = &HostPushObject;
    table->PopObject = &HostPopObject;
    table->OpenFile = &HostOpenFile;
    table->SaveContext = &HostSaveContext;
    table->LoadContext = &HostLoadContext;
    table->WriteObject = &HostWriteObject;
    table->ReadObject = &HostReadObject;
    table->CreateObject = &HostCreateObject;
    table->GetStack = &HostGetStack;
    table->GetGlobalNamespace = &HostGetGlobalNamespace;
    table->GetDataNamespace = &HostGetDataNamespace;
    table->NewReference = &HostNewReference;
    table->NewInteger = &HostNewInteger;
    table->NewReal = &HostNewReal;
    table->NewString = &HostNewString;
    table->NewPluginObject = &HostNewPluginObject;
    table->GetSoundServer = &HostGetSoundServer;
    table->GetDrawImage = &HostGetDrawImage;
    table->GetGlobalHeap = &HostGetGlobalHeap;
}

// Context operations the host table reaches: files by name and the plug-ins' start and
// end with the context.

QORFileObject* ZUNContext::OpenFile(const char16_t* name, int mode) {
    // A null name becomes an empty one. The buffer is tested for null again below, so both ways of
    // opening get a valid pointer.
    const EString narrow(name ? name : u"");
    // With an environment its answer is final: when it gives null, the raw file is not tried.
    if (environment)
        return environment->OpenFile(narrow.GetBuffer() ? narrow.GetBuffer() : "", mode);
    auto* file = new ERawFile;
    if (file && file->Open(narrow.GetBuffer() ? narrow.GetBuffer() : "", mode) == QOR_SUCCESS)
        return file;
    delete file;
    return nullptr;
}

void ZUNContext::InitializePlugins() {
    if (environment)
        environment->InitializeModules(this);
}

void ZUNContext::ResetPlugins() {
    if (environment)
        environment->FinalizeModules(this);
}
