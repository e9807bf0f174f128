#include "host/com.h"

#include <cstring>

namespace {

thread_local int t_apartmentUses = 0;

} // namespace

bool operator==(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

HRESULT CoInitialize(LPVOID) {
    return t_apartmentUses++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (t_apartmentUses > 0)
        --t_apartmentUses;
}

HRESULT CoCreateInstance(REFCLSID, IUnknown*, DWORD, REFIID, LPVOID* object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    return t_apartmentUses > 0 ? REGDB_E_CLASSNOTREG : CO_E_NOTINITIALIZED;
}
