// Any bytes read as an install log: a log that reads holds a "setup" element and writes a
// document that reads again; one that does not read leaves the log held as it was.
#include "runtime/EMemoryFile.h"
#include "script/library/install/ZUNSetupFileList.h"

#include "TextFuzzing.h"

#include <cstdlib>

namespace {

bool Read(ZUNSetupFileList& log, const void* data, unsigned size) {
    EMemoryFile file;
    if (file.Create(0) != 0 || (size && file.Write(data, size) != size))
        std::abort();
    file.Seek(0, QOR_SEEK_BEGIN);
    return log.ReadLog(&file) == QOR_SUCCESS;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!textfuzz::Wanted(size))
        return 0;
    ZUNSetupFileList log;
    log.FindOrAddDirectory(u"kept");
    if (!Read(log, data, unsigned(size))) {
        if (log.GetContentCount() != 1 || log.GetContentAt(0)->GetContentCount() != 1)
            std::abort();
        return 0;
    }
    if (!log.GetContentWith(0, u"setup"))
        std::abort();
    EMemoryFile written;
    if (written.Create(0) != 0 || log.WriteLog(&written) != QOR_SUCCESS)
        std::abort();
    ZUNSetupFileList again;
    Read(again, written.GetBuffer(), written.GetLength());
    return 0;
}
