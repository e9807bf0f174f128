// Writing AVI files on FFmpeg's AVI muxer: video streams of uncompressed DIB frames, the
// header written at the first sample and the index when the file is finished.
#pragma once

#include "host/vfw.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;

namespace host::avifile {

class AviWriter {
public:
    // Null when the file cannot be created.
    static std::unique_ptr<AviWriter> Create(const std::string& path);
    // Finishes the file: the header when no sample made it yet, then the index.
    ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    HRESULT AddStream(const AVISTREAMINFOA& info, int* index);
    HRESULT SetFormat(int index, const void* format, LONG size);
    HRESULT Write(int index, LONG start, const void* data, LONG bytes, DWORD flags);

private:
    struct Stream;
    AviWriter() = default;
    bool Start();
    HRESULT WriteSample(Stream& stream, std::int64_t position, const void* data, LONG bytes,
                        bool key);

    AVFormatContext* output_ = nullptr;
    std::vector<std::unique_ptr<Stream>> streams_;
    bool started_ = false;
    bool failed_ = false;
};

} // namespace host::avifile
