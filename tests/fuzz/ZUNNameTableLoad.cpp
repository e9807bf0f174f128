// A saved name table read into a context: every name read is found again (interned), the
// strict form fails exactly when the table is cut, and writing the table and reading it back
// gives the same names.
#include "runtime/EMemoryFile.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNStrTagArray.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr size_t kMaxRecord = 1 << 16;

void Check(bool condition) {
    if (!condition)
        std::abort();
}

std::u16string_view View(const char16_t* text) {
    return text ? std::u16string_view(text) : std::u16string_view();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxRecord)
        return 0;
    ZUNContext context;
    EMemoryFile file;
    Check(file.Attach(const_cast<uint8_t*>(data), unsigned(size)) == 0);
    ZUNStrTagArray table;
    bool whole = false;
    // A cut table loads with the names before the cut; the strict form refuses it.
    Check(table.Load(&file, &context, &whole) == nullptr);
    for (unsigned i = 0; i < table.GetCount(); ++i)
        if (const char16_t* name = table.GetName(i))
            Check(View(table.GetName(unsigned(table.Find(name)))) == View(name));
    EMemoryFile strictFile;
    Check(strictFile.Attach(const_cast<uint8_t*>(data), unsigned(size)) == 0);
    ZUNStrTagArray strict;
    Check((strict.LoadWhole(&strictFile, &context) == nullptr) == whole);
    Check(strict.GetCount() == table.GetCount());
    if (!whole)
        return 0;
    EMemoryFile saved;
    Check(saved.Create(64) == 0);
    Check(table.Save(&saved) == nullptr);
    saved.Seek(0, QOR_SEEK_BEGIN);
    ZUNStrTagArray again;
    Check(again.Load(&saved, &context) == nullptr);
    Check(again.GetCount() == table.GetCount());
    for (unsigned i = 0; i < table.GetCount(); ++i)
        Check(again.GetName(i) == table.GetName(i));
    return 0;
}
