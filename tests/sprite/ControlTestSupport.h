// Skinned controls under test: images owned by the test, a clock the test moves, and the
// notifications a recording parent received.
#pragma once

#include "RecordingInterface.h"
#include "image/DAVImageFormat.h"

#include <memory>
#include <string>
#include <vector>

namespace controltest {

struct ImageRelease {
    void operator()(DAVImageInfo* image) const { ReleaseImageBuffer(image); }
};
using OwnedImage = std::unique_ptr<DAVImageInfo, ImageRelease>;

inline OwnedImage Solid(std::int32_t width, std::int32_t height, std::uint32_t colour,
                        std::uint32_t format = ImageFormatRGBAlpha) {
    OwnedImage image(CreateImageBuffer(format, width, height, 32, 0));
    FillImageBuffer(image.get(), colour);
    return image;
}

// Installed as the host's clock while it lives.
class FakeClock {
public:
    explicit FakeClock(ULONGLONG start) : now(start) { HostSetClockHook(&Read, this); }
    ~FakeClock() { HostSetClockHook(nullptr, nullptr); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;
    ULONGLONG now;

private:
    static ULONGLONG Read(void* self) { return static_cast<FakeClock*>(self)->now; }
};

// "code,parameter" of each notification the parent named "page" logged; the log is cleared.
inline std::vector<std::string> TakeNotifications(spritetest::EventLog& log) {
    std::vector<std::string> out;
    for (const std::string& entry : log)
        if (entry.rfind("page.Notify ", 0) == 0)
            out.push_back(entry.substr(12));
    log.clear();
    return out;
}

} // namespace controltest
