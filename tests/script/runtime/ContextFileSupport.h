// A context filled by hand with every kind of state a saved context carries, over an image
// of its own, and the bytes of a saved context.
#pragma once

#include "runtime/EMemoryFile.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace scripttest {

constexpr std::uint32_t kSavedCodeSize = 64;
constexpr std::uint32_t kSavedPosition = 10;
constexpr std::int32_t kSavedState = 3;

// Where the fields of the context record lie, from the record's first data byte.
constexpr std::size_t kContextRecordHeader = 16;
constexpr std::size_t kPositionHighField = 4;
constexpr std::size_t kStateField = 8;
constexpr std::size_t kStackSegmentField = 20;
constexpr std::size_t kNakedBlockField = 28;
constexpr std::size_t kResultRecordField = 36 + 2048;

// As the machine's start does: references are positioned from the image's roots.
inline void AttachImage(ZUNContext& context, ZUNExecutionImage& image) {
    context.image = &image;
    context.imageRoots = {&image.globals, &image.data, &image.handleTable};
}

// The image's code is zeros; the context holds globals (a value, a text, a reference to
// another global), a frame with a variable and a temporary, an argument, a handle, the
// naked stack block, a mapped stack segment, registers, a result and its clock.
inline void FillContext(ZUNContext& context, ZUNExecutionImage& image) {
    const std::vector<std::uint8_t> code(kSavedCodeSize, 0);
    EXPECT_EQ(image.SetCode(code.data(), kSavedCodeSize), 0);
    AttachImage(context, image);
    auto* count = new ZUNInteger(7);
    EXPECT_EQ(image.globals.AddVariable(u"count", count), 0);
    EXPECT_EQ(image.globals.AddVariable(u"name", new ZUNString(u"saved")), 0);
    EXPECT_EQ(image.globals.AddVariable(u"alias", new ZUNReference(count)), 0);
    EXPECT_EQ(context.stack.PushNamespace(u"f"), nullptr);
    EXPECT_EQ(context.stack.AddVariable(u"i", new ZUNInteger(3)), nullptr);
    EXPECT_EQ(context.PushResult(new ZUNReference(count)), nullptr);
    EXPECT_GE(context.arguments.elements.Add(new ZUNReal(1.5)), 0);
    EXPECT_NE(image.AllocateHandle(new ZUNInteger(99)), 0u);
    EXPECT_EQ(context.PrepareNakedMode(), 0);
    context.stackSegment = image.AllocateSegment(&context.stack.elements);
    context.processor.registers[5] = 0x123456789ABCDEF0;
    context.position = kSavedPosition;
    context.state = kSavedState;
    context.timeCounter = 12345;
    context.result = new ZUNString(u"done");
}

// A context over an image that holds the filled context's code, the image set up the way
// loading expects.
struct ContextOverImage {
    ZUNExecutionImage image;
    ZUNContext context;
    ContextOverImage() {
        image.InitSegments();
        FillContext(context, image);
    }
    // What the context saves.
    std::string Save() { return SaveContextBytes(context); }

    static std::string SaveContextBytes(ZUNContext& context) {
        EMemoryFile file;
        EXPECT_EQ(file.Create(0), QOR_SUCCESS);
        EXPECT_STREQ(context.SaveContext(&file), nullptr);
        return {static_cast<const char*>(file.GetBuffer()), file.GetLength()};
    }
    // Frees the stack segment as Reset does, so another context may take it.
    static void Unmap(ZUNContext& context) {
        if (context.stackSegment)
            context.image->UnmapSegment(context.stackSegment, &context.stack.elements);
        context.stackSegment = 0;
    }
};

inline const char* LoadContextBytes(ZUNContext& context, std::string bytes) {
    EMemoryFile file;
    EXPECT_EQ(file.Attach(bytes.data(), static_cast<unsigned>(bytes.size())), QOR_SUCCESS);
    return context.LoadContext(&file);
}

// Where the first data byte of the record with that tag lies; npos when there is none.
inline std::size_t RecordData(const std::string& bytes, const char* tag) {
    const std::size_t at = bytes.find(std::string(tag, 8));
    return at == std::string::npos ? at : at + kContextRecordHeader;
}

template <class Word> void Patch(std::string& bytes, std::size_t at, Word word) {
    std::memcpy(bytes.data() + at, &word, sizeof word);
}

} // namespace scripttest
