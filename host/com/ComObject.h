// The reference count and interface lookup every COM object of the host keeps: the object
// goes with its last reference, and QueryInterface hands out what InterfaceFor names.
#pragma once

#include "host/com.h"

#include <atomic>

namespace host {

template <class... Interfaces> class ComObject : public Interfaces... {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = InterfaceFor(iid);
        if (!*out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }
    ULONG References() const { return references_; }

protected:
    // This object as the interface of that identifier, or null.
    virtual void* InterfaceFor(REFIID iid) = 0;

private:
    std::atomic<ULONG> references_{1};
};

} // namespace host
