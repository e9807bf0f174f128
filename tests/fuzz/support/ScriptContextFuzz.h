// The fixed image saved contexts are loaded against in the fuzz targets: 64 bytes of code,
// the segments set up and one script class, "Point", for object records that name a class.
#pragma once

#include "runtime/EMemoryFile.h"
#include "script/runtime/object/ZUNObject.h"
#include "script/runtime/program/ZUNClassInfo.h"
#include "script/runtime/machine/ZUNContext.h"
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

} // namespace kmwfuzz
