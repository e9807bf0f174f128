// What the container loaders' targets share: a record read into a fresh container, then,
// when it loaded, dumped, copied, written and read again; the second record must equal the
// first one written, and member names must be built so that loaded references can bind.
#pragma once

#include "runtime/EMemoryFile.h"
#include "runtime/EStreamBuffer.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/ZUNContext.h"
#include "tests/fuzz/support/FuzzSupport.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fuzzsupport {

// Longer records find nothing new and only slow the run.
constexpr std::size_t kMaxContainerRecord = 1 << 16;

inline std::string SavedBody(ZUNContext& context, ZUNObject& object) {
    EMemoryFile file;
    Require(file.Create(64) == 0, "memory file");
    if (object.Save(&file, &context))
        return {};
    return std::string(static_cast<const char*>(file.GetBuffer()), file.GetLength());
}

// `Check` looks at a loaded container (order, counts) before it is written again.
template <class Container, class Check>
void FuzzContainerLoad(const std::uint8_t* data, std::size_t size, Check check) {
    if (size > kMaxContainerRecord)
        return;
    static const int built = BuildMemberNameTables(g_MemberNameRegistry);
    (void)built;
    ZUNContext context;
    EMemoryFile file;
    Require(file.Attach(const_cast<std::uint8_t*>(data), unsigned(size)) == 0, "attach");
    Container loaded;
    if (loaded.Load(&file, &context))
        return;
    check(loaded);
    loaded.CommitAllReference(&context);
    EStreamBuffer dump;
    loaded.DumpObject(&dump, 0, &context);
    std::unique_ptr<ZUNObject> copy(loaded.Duplicate());
    Require(copy != nullptr, "a loaded container copies");
    const std::string first = SavedBody(context, loaded);
    if (first.empty())
        return;
    EMemoryFile again;
    Require(again.Attach(const_cast<char*>(first.data()), unsigned(first.size())) == 0, "attach");
    Container reloaded;
    Require(reloaded.Load(&again, &context) == nullptr, "a written record reads back");
    // References are bound after loading, as the first container's were.
    reloaded.CommitAllReference(&context);
    Require(SavedBody(context, reloaded) == first, "the record reads back as it was written");
}

} // namespace fuzzsupport
