/*
 * Creates COM objects by class id for threads that have initialised COM. CoCreateInstance first
 * asks FindClass for a factory added through HostRegisterClass, then walks the fixed kClasses
 * table, so a registered factory takes the place of a built-in one with the same id. The
 * registered list is shared by all threads under g_classesLock, while the count kept by
 * CoInitialize and CoUninitialize belongs to one thread.
 */
#include "host/com.h"

#include "../ddraw/Objects.h"
#include "../sound/DirectSound.h"
#include "host/dshow.h"

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace host {
HRESULT CreateFilterGraphInstance(REFIID iid, void** out);
}

namespace {

thread_local int t_apartmentUses = 0;

std::mutex g_classesLock;
std::vector<std::pair<CLSID, HostClassFactory>> g_classes;

HostClassFactory FindClass(REFCLSID classId) {
    std::lock_guard guard(g_classesLock);
    for (const auto& [id, create] : g_classes) {
        if (id == classId)
            return create;
    }
    return nullptr;
}

struct ComClass {
    const CLSID* id;
    HRESULT (*create)(REFIID iid, void** object);
};

const ComClass kClasses[] = {
    {&CLSID_DirectDraw7, host::CreateDirectDrawInstance},
    {&CLSID_DirectDraw, host::CreateDirectDrawInstance},
    {&CLSID_DirectDrawClipper, host::CreateDirectDrawClipperInstance},
    {&CLSID_DirectSound, host::CreateDirectSoundInstance},
    {&CLSID_FilterGraph, host::CreateFilterGraphInstance},
};

} // namespace

bool operator==(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

HRESULT CoInitialize(LPVOID) {
    // Nested calls return S_FALSE but still count, so each needs its own CoUninitialize.
    return t_apartmentUses++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (t_apartmentUses > 0)
        --t_apartmentUses;
}

HRESULT CoCreateInstance(REFCLSID classId, IUnknown* outer, DWORD, REFIID iid, LPVOID* object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (t_apartmentUses == 0)
        return CO_E_NOTINITIALIZED;
    // FindClass has dropped g_classesLock by now, so a factory may itself register or create
    // classes.
    if (const HostClassFactory create = FindClass(classId))
        return create(iid, object);
    for (const ComClass& entry : kClasses)
        if (*entry.id == classId)
            return outer ? CLASS_E_NOAGGREGATION : entry.create(iid, object);
    return REGDB_E_CLASSNOTREG;
}

void HostRegisterClass(REFCLSID classId, HostClassFactory create) {
    std::lock_guard guard(g_classesLock);
    // Erasing first keeps one entry per id at most, and makes a null create an unregistration.
    std::erase_if(g_classes, [&](const auto& entry) { return entry.first == classId; });
    if (create)
        g_classes.emplace_back(classId, create);
}
