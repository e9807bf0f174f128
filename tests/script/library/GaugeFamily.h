// A small family of library classes for the binding's tests: a Gauge over the script object
// base, a Meter that puts the Gauge's indices first and a Dial that puts its own first. Both
// derivatives have a GetInfo of their own, hiding the Gauge's.
#pragma once

#include "script/library/ZUNLibraryBinding.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNObject.h"

#include <cstdint>
#include <string>

namespace librarytest {

// The Gauge's native table, as a plug-in sees it.
struct ZUN_GAUGE_INTERFACE {
    // Each entry takes the table itself first, because a plain function pointer carries no object;
    // the entry finds the Gauge from the table's address.
    std::int32_t (*GetLevel)(ZUN_GAUGE_INTERFACE* table);
    void (*SetLevel)(ZUN_GAUGE_INTERFACE* table, std::int32_t level);
};

// A name's position is the member's index within its class and picks the handler at the same
// position of kGaugeHandlers, so the two lists change together. The null entry ends the list.
inline const char16_t* const kGaugeNames[] = {u"Play", u"SetLevel", u"GetInfo", u"SetLabel",
                                              nullptr};
inline const char16_t* const kMeterNames[] = {u"GetInfo", u"Scale", nullptr};
inline const char16_t* const kDialNames[] = {u"GetInfo", u"Turn", nullptr};
// The three tables start null and are filled from kGaugeRows by BuildMemberNameTables, which the
// test fixture calls before its tests run.
inline ZUNStrTagArray* g_GaugeTable = nullptr;
inline ZUNStrTagArray* g_MeterTable = nullptr;
inline ZUNStrTagArray* g_DialTable = nullptr;

inline const ZUNMemberNameRow kGaugeRows[] = {
    {&g_GaugeTable, kGaugeNames},
    {&g_MeterTable, kMeterNames},
    {&g_DialTable, kDialNames},
    {nullptr, nullptr},
};

// The base of the family. A member is reached in two steps: QueryMemberFunction turns a name into
// an index, then CallMemberFunction runs the handler at that index. The assignment, operator and
// comparison overrides do nothing and report no error.
class Gauge : public ZUNObject {
public:
    QOR_DECLARE_CLASS(Gauge, ZUNObject)

    const char16_t* GetTypeName() const override { return u"Gauge"; }
    ZUNObject* Duplicate() override { return nullptr; }
    const char* Move(ZUNContextCore*, ZUNObject*) override { return nullptr; }
    const char* UnaryOperate(ZUNContextCore*, int) override { return nullptr; }
    const char* Operate(ZUNContextCore*, int, ZUNObject*) override { return nullptr; }
    const char* Compare(ZUNContextCore*, int*, int, ZUNObject*) override { return nullptr; }
    const char* QueryMemberFunction(ZUNContextCore*, int* function, const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    void* GetInterface(const char16_t* name) override;

    // Meter uses this as the first index of its own members, so it must equal the number of Gauge
    // handlers, 4.
    static unsigned IndexCount();

    std::int32_t level = 0;
    std::u16string label;
    ZUNLibraryInterface<ZUN_GAUGE_INTERFACE> gaugeInterface;
};

// Indices 0 to 3 are the Gauge's, 4 is the Meter's GetInfo and 5 is Scale. The Gauge's GetInfo
// stays callable as 2 although the name now answers 4.
class Meter : public Gauge {
public:
    QOR_DECLARE_CLASS(Meter, Gauge)
    const char16_t* GetTypeName() const override { return u"Meter"; }
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    double scale = 1.0;
};

// Indices 0 and 1 are the Dial's GetInfo and Turn, and the Gauge's members follow at 2 to 5. A new
// Dial member would therefore move the inherited indices, whereas a new Gauge member would move
// the Meter's own.
class Dial : public Gauge {
public:
    QOR_DECLARE_CLASS(Dial, Gauge)
    const char16_t* GetTypeName() const override { return u"Dial"; }
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    std::int32_t turns = 0;
};

namespace gauge {

// Play([times = 1]): the level rises by times; answers the new level.
inline const char* Play(Gauge& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t times = 0;
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    // Position 0 holds the called object, so the first script argument is 1. The last parameter is
    // the default for an argument that is absent or a reference to nothing: a bare Play() adds 1.
    if (const char* error = ZUNContextCore::GetIntegerArgument(&times, arguments, 1, 1))
        return error;
    self.level += times;
    return PushPooledInteger(context, self.level);
}

inline const char* SetLevel(Gauge& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t level = 0;
    // The checks come before the assignment, here and in the other handlers, so a failed call
    // changes nothing and pushes nothing.
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&level, arguments, 1, 0))
        return error;
    self.level = level;
    // Even a call with nothing to report pushes a 0, since a successful call has to leave exactly
    // one result.
    return PushPooledInteger(context, 0);
}

// Which class's GetInfo ran: 1 the Gauge's, 2 the Meter's, 3 the Dial's.
template <int Answer> const char* GetInfo(Gauge&, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushPooledInteger(context, Answer);
}

// SetLabel([text = "none"]).
inline const char* SetLabel(Gauge& self, ZUNContextCore* context, EPtrArray* arguments) {
    EWideString text;
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&text, arguments, 1, u"none"))
        return error;
    // Guards against a null buffer, from which a std::u16string must not be assigned.
    self.label = text.GetBuffer() ? text.GetBuffer() : u"";
    return PushPooledInteger(context, 0);
}

// Scale(factor [, offset = 0]): level = level * factor + offset.
inline const char* Scale(Meter& self, ZUNContextCore* context, EPtrArray* arguments) {
    double factor = 0;
    std::int32_t offset = 0;
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_ONE_ARGUMENT, ZUN_ONE_ARGUMENT + 1))
        return error;
    if (const char* error = ZUNContextCore::GetRealArgument(&factor, arguments, 1, 1.0))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&offset, arguments, 2, 0))
        return error;
    // Both arguments are read before either member is written, so a bad offset leaves scale alone
    // too.
    self.scale = factor;
    // The product is cut towards zero before the offset is added: level 5 with factor 0.5 and
    // offset 1 gives 2 + 1 = 3.
    self.level = std::int32_t(self.level * factor) + offset;
    return PushPooledInteger(context, self.level);
}

// The wrapper takes a Meter, as the Meter's handler list requires; a pointer to GetInfo<2>, which
// takes a Gauge, would not convert.
inline const char* MeterInfo(Meter& self, ZUNContextCore* context, EPtrArray* arguments) {
    return GetInfo<2>(self, context, arguments);
}

inline const char* DialInfo(Dial& self, ZUNContextCore* context, EPtrArray* arguments) {
    return GetInfo<3>(self, context, arguments);
}

inline const char* Turn(Dial& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // The count rises before it is pushed, so the first call answers 1.
    return PushPooledInteger(context, ++self.turns);
}

inline constexpr ZUNLibraryHandler<Gauge> kGaugeHandlers[] = {&Play, &SetLevel, &GetInfo<1>,
                                                              &SetLabel};
inline constexpr ZUNLibraryHandler<Meter> kMeterHandlers[] = {&MeterInfo, &Scale};
inline constexpr ZUNLibraryHandler<Dial> kDialHandlers[] = {&DialInfo, &Turn};

// The address of the table pointer is passed, not its value, so this object can be built while the
// table is still null. The first message answers an unknown name, the second an index out of
// range.
inline const ZUNClassMembers<Gauge> kGauge =
    MakeClassMembers(&g_GaugeTable, kGaugeHandlers, ZUNMessage(ZUNMessageId::UnknownMemberFunction),
                     ZUNMessage(ZUNMessageId::InvalidMemberCalled));
inline const ZUNClassMembers<Meter> kMeter =
    MakeClassMembers(&g_MeterTable, kMeterHandlers, ZUNMessage(ZUNMessageId::InvalidMemberCalling),
                     ZUNMessage(ZUNMessageId::InvalidMemberCalling));
inline const ZUNClassMembers<Dial> kDial =
    MakeClassMembers(&g_DialTable, kDialHandlers, ZUNMessage(ZUNMessageId::InvalidMemberCalling),
                     ZUNMessage(ZUNMessageId::InvalidMemberCalling));

// Recovers the Gauge from the table pointer alone, so the table must be one that a Gauge made
// through its gaugeInterface.
inline std::int32_t GetLevelEntry(ZUN_GAUGE_INTERFACE* table) {
    return GetLibraryTableOwner<Gauge>(table)->level;
}
inline void SetLevelEntry(ZUN_GAUGE_INTERFACE* table, std::int32_t level) {
    GetLibraryTableOwner<Gauge>(table)->level = level;
}
inline void FillGaugeInterface(ZUN_GAUGE_INTERFACE& table) {
    table.GetLevel = &GetLevelEntry;
    table.SetLevel = &SetLevelEntry;
}

} // namespace gauge

inline unsigned Gauge::IndexCount() {
    return gauge::kGauge.Count();
}
inline const char* Gauge::QueryMemberFunction(ZUNContextCore*, int* function,
                                              const char16_t* name) {
    return gauge::kGauge.Query(function, name);
}
inline const char* Gauge::CallMemberFunction(ZUNContextCore* context, int function,
                                             EPtrArray* arguments) {
    return gauge::kGauge.Call(*this, context, function, arguments);
}
inline void* Gauge::GetInterface(const char16_t* name) {
    // The Gauge's own interface name is tried first and other names go on to ZUNObject. The fill
    // function is handed over so that Get can set the entries when it makes the table.
    if (void* table =
            gaugeInterface.Get(this, name, u"ZUN_GAUGE_INTERFACE", &gauge::FillGaugeInterface))
        return table;
    return ZUNObject::GetInterface(name);
}

inline const char* Meter::QueryMemberFunction(ZUNContextCore* context, int* function,
                                              const char16_t* name) {
    // Although the base's indices come first, the Meter's own names win: GetInfo answers 4 + 0,
    // not the Gauge's 2.
    return QueryBaseFirst<Gauge>(*this, gauge::kMeter, Gauge::IndexCount(), context, function,
                                 name);
}
inline const char* Meter::CallMemberFunction(ZUNContextCore* context, int function,
                                             EPtrArray* arguments) {
    // Indices below 4 go to the Gauge and the rest are reduced by 4, so 5 becomes 1, Scale. An
    // index of -1 thus gets the Gauge's message and 6 the Meter's.
    return CallBaseFirst<Gauge>(*this, gauge::kMeter, Gauge::IndexCount(), context, function,
                                arguments);
}
inline const char* Dial::QueryMemberFunction(ZUNContextCore* context, int* function,
                                             const char16_t* name) {
    // A name the Dial lacks goes on to the Gauge, and the index found there is raised by the
    // Dial's two members: Play, 0 in the Gauge, becomes 2.
    return QueryOwnFirst<Gauge>(*this, gauge::kDial, context, function, name);
}
inline const char* Dial::CallMemberFunction(ZUNContextCore* context, int function,
                                            EPtrArray* arguments) {
    // Undoes that shift: index 4 is past the two own members and reaches the Gauge as 2. Here -1
    // gets the Dial's message and 6 the Gauge's.
    return CallOwnFirst<Gauge>(*this, gauge::kDial, context, function, arguments);
}

} // namespace librarytest
