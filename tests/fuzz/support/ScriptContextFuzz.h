// The fixed image saved contexts are loaded against in the fuzz targets: 64 bytes of code,
// the segments set up and one script class, "Point", for object records that name a class.
#pragma once

#include "runtime/EMemoryFile.h"
#include "runtime/EStreamBuffer.h"
#include "script/runtime/object/ZUNObject.h"
#include "script/runtime/program/ZUNClassInfo.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/machine/ZUNEnvironment.h"
#include "script/runtime/program/ZUNExecutionImage.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kmwfuzz {

constexpr std::uint32_t kContextImageCodeSize = 64;

struct ContextImage {
    ZUNExecutionImage image;
    ZUNContext context;

    ContextImage() {
        image.InitSegments();
        const std::vector<std::uint8_t> code(kContextImageCodeSize, 0);
        auto* point = new ZUNClassInfo;
        point->name = u"Point";
        point->fullName = u"Point";
        if (image.SetCode(code.data(), kContextImageCodeSize) != 0 || image.AddClassInfo(point) < 0)
            std::abort();
        context.image = &image;
        context.imageRoots = {&image.globals, &image.data, &image.handleTable};
    }
    ~ContextImage() {
        if (context.stackSegment)
            image.UnmapSegment(context.stackSegment, &context.stack.elements);
    }
};

// One object record read through the context's object reader; null when it is refused,
// and a refused record must leave no object behind.
inline std::unique_ptr<ZUNObject> ReadObjectRecord(ZUNContext& context, void* bytes,
                                                   unsigned size) {
    EMemoryFile file;
    if (file.Attach(bytes, size))
        std::abort();
    ZUNObject* object = nullptr;
    if (context.ReadObject(&file, &object) && object)
        std::abort();
    return std::unique_ptr<ZUNObject>(object);
}

// The whole walk of a record target: the record read, the object rebound and dumped, then
// written and read again, which must give an object of the same type.
inline void RoundTripObjectRecord(ZUNContext& context, const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<ZUNObject> object =
        ReadObjectRecord(context, const_cast<std::uint8_t*>(data), unsigned(size));
    if (!object)
        return;
    object->CommitAllReference(&context);
    EStreamBuffer dump;
    object->DumpObject(&dump, 0, &context);
    EMemoryFile saved;
    if (saved.Create(64))
        std::abort();
    if (context.WriteObject(&saved, object.get()))
        return;
    std::unique_ptr<ZUNObject> again =
        ReadObjectRecord(context, saved.GetBuffer(), saved.GetLength());
    if (!again || again->typeCode != object->typeCode)
        std::abort();
}

// The same walk in a context whose environment's base folder is `folder`, so that names in
// the record open files only there.
inline void RoundTripObjectRecordIn(const char* folder, const std::uint8_t* data,
                                    std::size_t size) {
    ZUNEnvironment environment;
    environment.SetBaseDirectory(folder);
    ContextImage target;
    target.context.environment = &environment;
    RoundTripObjectRecord(target.context, data, size);
}

} // namespace kmwfuzz
