// The factory beyond the built-in types: the library class table, the image's classes
// (structures, naked instances, enumerations and host classes), the program's maker and the
// plug-ins' CreateObject; and the binding of the image's native member functions.
#include "script/runtime/environment/ZUNLibraryClasses.h"

#include "runtime/QORCriticalSection.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/program/ZUNBufferStructure.h"
#include "script/runtime/program/ZUNClassInfo.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/machine/ZUNEnvironment.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/values/ZUNGlobal.h"
#include "script/runtime/object/ZUNMachineMessages.h"
#include "script/runtime/object/ZUNNameTableSearch.h"
#include "script/runtime/machine/ZUNObjectInstructions.h"
#include "script/runtime/object/ZUNObjectInterface.h"
#include "script/runtime/program/ZUNStructure.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

namespace {

// A class the structure path must not instantiate.
constexpr std::uint32_t kNotInstantiable = 0x00000004;

ZUNObject* NewBuffer(ZUNContext*) {
    return new ZUNBuffer;
}

ZUNObject* NewGlobal(ZUNContext*) {
    return new ZUNGlobal;
}

struct LibraryClass {
    std::u16string_view name;
    ZUNLibraryClassConstructor constructor;
};

// Sorted by name, ignoring case.
LibraryClass g_LibraryClasses[] = {
    {u"Buffer", &NewBuffer},       {u"File", nullptr},          {u"Global", &NewGlobal},
    {u"InputFilter", nullptr},     {u"MessageSprite", nullptr}, {u"ModelJoint", nullptr},
    {u"MovieSprite", nullptr},     {u"ParticleModel", nullptr}, {u"ParticleSprite", nullptr},
    {u"PolygonModel", nullptr},    {u"RenderSprite", nullptr},  {u"Resource", nullptr},
    {u"ResourceManager", nullptr}, {u"Setup", nullptr},         {u"Sprite", nullptr},
    {u"SuperSprite", nullptr},     {u"Thread", nullptr},        {u"ThreadEvent", nullptr},
    {u"ThreadMutex", nullptr},     {u"ToneFilter", nullptr},    {u"Window", nullptr},
};

QORCriticalSection& LibraryClassLock() {
    static QORCriticalSection lock;
    return lock;
}

LibraryClass* FindRow(const char16_t* name) {
    return FindNameIgnoringCase(g_LibraryClasses, name);
}

// The first plug-in whose CreateObject answers for the name; its object is the table's
// owner.
ZUNObject* CreatePluginObject(ZUNContext* context, const char16_t* name) {
    ZUNEnvironment* environment = context->environment;
    ZUNPluginHostBlock* block = context->GetPluginHostTable();
    if (!environment || !block)
        return nullptr;
    for (unsigned i = 0; i < environment->modules.GetCount(); ++i) {
        ZUNPluginEntry* entry = environment->modules.GetAt(i)->pluginInterface;
        if (!entry || !entry->CreateObject)
            continue;
        ZUN_OBJECT* table = nullptr;
        try {
            table = entry->CreateObject(&block->table, name);
        } catch (...) {
            // A plug-in's exception ends at the boundary: it made nothing.
            table = nullptr;
        }
        if (table)
            return GetTableOwner(table);
    }
    return nullptr;
}

// An enumeration is a value of its first base type; without one, a reference.
ZUNObject* CreateEnumerationObject(ZUNContext* context, ZUNClassInfo* info) {
    const ZUNClassBase* base = info->bases.GetCount() ? info->bases.GetAt(0) : nullptr;
    if (base && base->classInfo)
        return context->CreateObject(typeObject, base->classInfo->fullName.GetBuffer(), nullptr);
    return ZUNReferencePool::Allocate(context).release();
}

// The bytes start as the class's image (its members' initial values and vector pointers)
// where the image holds one of the instance's size.
ZUNObject* CreateNakedInstance(ZUNContext* context, ZUNClassInfo* info) {
    ZUNHeld<ZUNBufferStructure> bytes = Own(new ZUNBufferStructure(info));
    if (bytes && bytes->size != std::max(info->nakedSize, 0))
        return nullptr;
    const ZUNExecutionImage* image = context->image;
    if (!bytes || !image || bytes->size == 0)
        return bytes.release();
    const char16_t* className = info->fullName.GetBuffer();
    const std::u16string name = std::u16string(className ? className : u"") + u"::<image>";
    const ZUNFunctionLocation* initial = image->FindFunction(name.c_str());
    if (initial && image->code && initial->address < image->codeSize &&
        image->codeSize - initial->address >= bytes->size)
        std::memcpy(bytes->data, image->code + initial->address, bytes->size);
    return bytes.release();
}

ZUNObject* CreateStructureInstance(ZUNContext* context, ZUNClassInfo* info) {
    ZUNHeld<ZUNStructure> structure = Own(new ZUNStructure(info));
    if (!structure)
        return nullptr;
    for (unsigned i = 0; i < info->memberTypes.GetCount(); ++i) {
        const ZUNTypeInfo* type = info->memberTypes.GetAt(i);
        ZUNObject* member = nullptr;
        const bool made = type && !context->CreateFromPrototype(&member, type->prototype);
        ZUNHeld<> held = Own(member);
        if (!made || !member || structure->elements.Add(member) < 0)
            return nullptr;
        held.release(); // the structure holds it
    }
    structure->RelinkChildren();
    return structure.release();
}

} // namespace

bool RegisterLibraryClass(const char16_t* name, ZUNLibraryClassConstructor constructor) {
    LibraryClass* row = FindRow(name);
    if (!row)
        return false;
    LibraryClassLock().Lock();
    row->constructor = constructor;
    LibraryClassLock().Unlock();
    return true;
}

ZUNLibraryClassConstructor FindLibraryClass(const char16_t* name) {
    const LibraryClass* row = FindRow(name);
    if (!row)
        return nullptr;
    LibraryClassLock().Lock();
    ZUNLibraryClassConstructor constructor = row->constructor;
    LibraryClassLock().Unlock();
    return constructor;
}

ZUNObject* ZUNContext::CreateExtendedObject(std::int32_t, const char16_t* className,
                                            std::int32_t*) {
    if (!className)
        return nullptr;
    if (ZUNLibraryClassConstructor constructor = FindLibraryClass(className))
        return constructor(this);
    // An enumeration is native but made from its class info, as are the image's own classes.
    if (ZUNClassInfo* info = image ? image->FindClassInfo(className) : nullptr)
        if (!info->IsNative() || (info->flags & ZUNClassFlag::Enumeration))
            return CreateClassObject(info);
    if (ZUNExtendedObjectFactory factory = FindExtendedObjectFactory())
        if (ZUNObject* object = factory(this, className))
            return object;
    return CreatePluginObject(this, className);
}

ZUNObject* ZUNContext::CreateClassObject(ZUNClassInfo* info) {
    if (!info)
        return nullptr;
    if (info->flags & ZUNClassFlag::Enumeration)
        return CreateEnumerationObject(this, info);
    if (info->IsNative())
        return CreateObject(typeObject, info->fullName.GetBuffer(), nullptr);
    if (info->flags & kNotInstantiable)
        return nullptr;
    if (info->IsNaked())
        return CreateNakedInstance(this, info);
    return CreateStructureInstance(this, info);
}

namespace {

// Objects that answer which member index a native function has, one per class name.
class ClassSamples {
public:
    explicit ClassSamples(ZUNContext& context) : context_(context) {}
    ~ClassSamples() {
        for (auto& [name, sample] : samples_)
            delete sample;
    }
    ClassSamples(const ClassSamples&) = delete;
    ClassSamples& operator=(const ClassSamples&) = delete;

    // Made on first need; null when the class cannot be made.
    ZUNObject* Of(const EWideString& name) {
        const std::u16string key(name.GetBuffer() ? name.GetBuffer() : u"");
        auto found = samples_.find(key);
        if (found != samples_.end())
            return found->second;
        ZUNObject* sample = context_.CreateObject(typeObject, key.c_str(), nullptr);
        if (sample)
            samples_[key] = sample;
        return sample;
    }

private:
    ZUNContext& context_;
    std::map<std::u16string, ZUNObject*> samples_;
};

const char* BindNativeFunction(ZUNContext& c, ZUNFunctionInfo* function, ZUNObject* sample) {
    ZUNFunctionReference& entry = function->entryBlock;
    entry = {};
    entry.kind = functionNative;
    int index = 0;
    if (sample->QueryMemberFunction(&c, &index, function->name.GetBuffer()))
        return ZUNObjectInstructions::Compose(c, "", function->name.GetBuffer(),
                                              ZUNMachineText::NativeFunctionNotFound);
    entry.function = index;
    return nullptr;
}

// A script member function starts at the image's code of its qualified name, wherever linking
// put it; registration left the position 0, so a call would otherwise run the image's first
// function. An undefined one (abstract) keeps its record as it is.
void BindScriptFunction(const ZUNExecutionImage& image, ZUNFunctionInfo* function) {
    if (function->entryBlock.kind != functionScript || !function->qualifiedName.GetBuffer())
        return;
    if (const ZUNFunctionRecord* record =
            image.FindFunctionRecord(function->qualifiedName.GetBuffer()))
        function->entryBlock.function = static_cast<std::int32_t>(record->location.address);
}

const char* BindClassFunctions(ZUNContext& c, const ZUNExecutionImage& image, ZUNClassInfo* info,
                               ClassSamples& samples) {
    ZUNObject* classSample = nullptr;
    if (info->IsNative() && !(classSample = samples.Of(info->fullName)))
        return ZUNObjectInstructions::Compose(c, "", info->fullName.GetBuffer(),
                                              ZUNMachineText::ClassNotInitialized);
    for (unsigned i = 0; i < info->memberFunctions.GetCount(); ++i) {
        ZUNFunctionInfo* function = info->memberFunctions.GetAt(i);
        if (!function)
            return ZUNMachineText::FunctionNotInitialized;
        if (!(function->flags & ZUNFunctionFlag::Native)) {
            BindScriptFunction(image, function);
            continue;
        }
        ZUNObject* sample = classSample ? classSample : samples.Of(function->definingClass);
        if (!sample)
            return ZUNObjectInstructions::Compose(c, "", function->definingClass.GetBuffer(),
                                                  ZUNMachineText::ClassNotInitialized);
        if (const char* error = BindNativeFunction(c, function, sample))
            return error;
    }
    return nullptr;
}

} // namespace

const char* ZUNContext::InitializeClasses(ZUNExecutionImage* newImage) {
    ClassSamples samples(*this);
    for (unsigned i = 0; i < newImage->classInfos.GetCount(); ++i) {
        ZUNClassInfo* info = newImage->GetClassInfo(int(i));
        // Naked classes run their functions as code of the image.
        if (!info || info->IsNaked())
            continue;
        if (const char* error = BindClassFunctions(*this, *newImage, info, samples))
            return error;
    }
    return nullptr;
}
