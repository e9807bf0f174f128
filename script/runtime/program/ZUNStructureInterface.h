// Reading and writing one member of a structure by its name, as a number: what library
// code uses for the fields of records such as "Time". Obtained from any script object with
// DynamicCast("ZUNStructureInterface").
#pragma once

#include "runtime/QORObject.h"

#include <cstdint>

class ZUNObject;

class ZUNStructureInterface : public QORObject {
public:
    QOR_DECLARE_CLASS(ZUNStructureInterface, QORObject)

    // The script object behind the interface.
    virtual ZUNObject* GetObject() = 0;
    // The default when the member is absent or not a number.
    virtual std::int32_t GetInteger(const char16_t* name, std::int32_t defaultValue) = 0;
    virtual double GetReal(const char16_t* name, double defaultValue) = 0;
    // Nothing happens for a member that cannot hold a number.
    virtual void SetInteger(const char16_t* name, std::int32_t value) = 0;
    virtual void SetReal(const char16_t* name, double value) = 0;
};
