// The fixed image saved contexts are loaded against in the fuzz targets: 64 bytes of code,
// the segments set up and one script class, "Point", for object records that name a class.
#pragma once

#include "script/runtime/program/ZUNClassInfo.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNExecutionImage.h"

#include <cstdint>
#include <cstdlib>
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

} // namespace kmwfuzz
