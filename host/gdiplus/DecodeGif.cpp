// GIF through giflib's record-level reader, so that every frame's size is checked before
// its rows are allocated. A single frame covering the screen stays indexed; anything else
// is composed onto a transparent screen as a viewer shows it: each frame's transparent
// index leaves what lies beneath, and its disposal (leave, clear to transparent, restore
// what was there before) prepares the screen for the next frame.
#include "GdiplusImage.h"

#include <gif_lib.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

namespace host::gdiplus {
namespace {

// All frames' index bytes together stay below this.
constexpr std::uint64_t kMaxIndexBytes = std::uint64_t{1} << 30;

struct GifFrame {
    std::int64_t left = 0, top = 0, width = 0, height = 0;
    std::vector<ARGB> colours;
    int transparent = NO_TRANSPARENT_COLOR;
    int disposal = DISPOSAL_UNSPECIFIED;
    LONG delay = 0;
    std::vector<std::uint8_t> indices;
};

int ReadData(GifFileType* gif, GifByteType* out, int bytes) {
    return static_cast<int>(
        static_cast<ByteSource*>(gif->UserData)->Read(out, bytes < 0 ? 0 : std::size_t(bytes)));
}

std::vector<ARGB> Colours(const ColorMapObject* map) {
    std::vector<ARGB> out;
    if (!map || map->ColorCount <= 0 || !map->Colors)
        return out;
    out.resize(static_cast<std::size_t>(map->ColorCount));
    for (int i = 0; i < map->ColorCount; ++i)
        out[i] = 0xFF000000u | (ARGB{map->Colors[i].Red} << 16) | (map->Colors[i].Green << 8) |
                 map->Colors[i].Blue;
    return out;
}

class GifReader {
public:
    ~GifReader() {
        if (gif_) {
            int error = 0;
            DGifCloseFile(gif_, &error);
        }
    }

    bool Open(ByteSource* source) {
        int error = 0;
        gif_ = DGifOpen(source, ReadData, &error);
        return gif_ != nullptr;
    }
    GifFileType* Gif() const { return gif_; }

    // Every frame up to the trailer; false for damaged or truncated data.
    bool ReadFrames(std::vector<GifFrame>& frames) {
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        std::uint64_t total = 0;
        for (;;) {
            GifRecordType type;
            if (DGifGetRecordType(gif_, &type) == GIF_ERROR)
                return false;
            if (type == TERMINATE_RECORD_TYPE)
                return !frames.empty();
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR)
                    return false;
                if (code == GRAPHICS_EXT_FUNC_CODE && block &&
                    DGifExtensionToGCB(block[0], block + 1, &control) == GIF_ERROR)
                    return false;
                while (block)
                    if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR)
                        return false;
                continue;
            }
            if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif_) == GIF_ERROR)
                return false;
            const GifImageDesc& desc = gif_->Image;
            GifFrame frame;
            frame.left = desc.Left, frame.top = desc.Top;
            frame.width = desc.Width, frame.height = desc.Height;
            const std::uint64_t bytes = std::uint64_t(frame.width) * std::uint64_t(frame.height);
            if (frame.width <= 0 || frame.height <= 0 || bytes > PixelLimit() ||
                (total += bytes) > kMaxIndexBytes)
                return false;
            frame.colours = Colours(desc.ColorMap ? desc.ColorMap : gif_->SColorMap);
            if (frame.colours.empty())
                return false;
            frame.transparent = control.TransparentColor;
            frame.disposal = control.DisposalMode;
            frame.delay = control.DelayTime;
            frame.indices.resize(bytes);
            if (!ReadRows(frame, desc.Interlace))
                return false;
            frames.push_back(std::move(frame));
            control = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        }
    }

private:
    bool ReadRows(GifFrame& frame, bool interlaced) {
        const int width = static_cast<int>(frame.width);
        auto row = [&](std::int64_t y) { return frame.indices.data() + y * frame.width; };
        if (!interlaced) {
            for (std::int64_t y = 0; y < frame.height; ++y)
                if (DGifGetLine(gif_, row(y), width) == GIF_ERROR)
                    return false;
            return true;
        }
        static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (std::int64_t y = kStart[pass]; y < frame.height; y += kStep[pass])
                if (DGifGetLine(gif_, row(y), width) == GIF_ERROR)
                    return false;
        return true;
    }

    GifFileType* gif_ = nullptr;
};

class GifAnimation final : public Animation {
public:
    GifAnimation(std::vector<GifFrame> frames, UINT width, UINT height)
        : frames_(std::move(frames)), width_(width), height_(height) {}

    // The screen starts transparent in zero pages of its own, which cost nothing until
    // frames are drawn on them: a small file may describe a large screen.
    bool Init() {
        canvas_.reset(static_cast<std::uint32_t*>(std::calloc(Pixels(), 4)));
        return canvas_ != nullptr;
    }

    UINT FrameCount() const override { return static_cast<UINT>(frames_.size()); }

    std::vector<LONG> Delays() const override {
        std::vector<LONG> delays;
        for (const GifFrame& frame : frames_)
            delays.push_back(frame.delay);
        return delays;
    }

    bool Compose(UINT index, Frame& out) override {
        if (index >= frames_.size())
            return false;
        if (index < next_) {
            ClearDrawnRows(canvas_.get());
            next_ = 0;
        }
        for (; next_ <= index; ++next_) {
            const GifFrame& frame = frames_[next_];
            const Area area = Clip(frame);
            if (frame.disposal == DISPOSE_PREVIOUS) {
                if (!saved_)
                    saved_.reset(static_cast<std::uint32_t*>(std::calloc(Pixels(), 4)));
                if (!saved_)
                    return false;
                CopyArea(area, canvas_.get(), saved_.get());
            }
            Draw(frame, area);
            drawnTop_ = std::min(drawnTop_, area.top);
            drawnBottom_ = std::max(drawnBottom_, area.bottom);
            if (next_ == index && !Show(out)) {
                next_ = UINT(-1); // the screen holds a drawn frame: start again next time
                return false;
            }
            if (frame.disposal == DISPOSE_BACKGROUND)
                for (std::int64_t y = area.top; y < area.bottom; ++y)
                    std::fill(Pixel(canvas_.get(), area.left, y),
                              Pixel(canvas_.get(), area.right, y), 0u);
            else if (frame.disposal == DISPOSE_PREVIOUS)
                CopyArea(area, saved_.get(), canvas_.get());
        }
        return true;
    }

private:
    struct Area {
        std::int64_t left, top, right, bottom;
    };

    std::size_t Pixels() const { return std::size_t{width_} * height_; }

    Area Clip(const GifFrame& frame) const {
        Area a{frame.left, frame.top, frame.left + frame.width, frame.top + frame.height};
        a.right = std::min<std::int64_t>(a.right, width_);
        a.bottom = std::min<std::int64_t>(a.bottom, height_);
        a.left = std::min(a.left, a.right);
        a.top = std::min(a.top, a.bottom);
        return a;
    }

    std::uint32_t* Pixel(std::uint32_t* plane, std::int64_t x, std::int64_t y) const {
        return plane + y * width_ + x;
    }

    void CopyArea(const Area& area, std::uint32_t* from, std::uint32_t* to) const {
        for (std::int64_t y = area.top; y < area.bottom; ++y)
            std::copy(Pixel(from, area.left, y), Pixel(from, area.right, y),
                      Pixel(to, area.left, y));
    }

    void Draw(const GifFrame& frame, const Area& area) {
        for (std::int64_t y = area.top; y < area.bottom; ++y) {
            const std::uint8_t* in = frame.indices.data() + (y - frame.top) * frame.width;
            std::uint32_t* row = Pixel(canvas_.get(), 0, y);
            for (std::int64_t x = area.left; x < area.right; ++x) {
                const int index = in[x - frame.left];
                if (index == frame.transparent)
                    continue;
                row[x] =
                    std::size_t(index) < frame.colours.size() ? frame.colours[index] : 0xFF000000u;
            }
        }
    }

    // Rows of a plane that frames have drawn on since the screen was last clear, which
    // alone need clearing or copying: the rest of a large screen stays in zero pages.
    void ClearDrawnRows(std::uint32_t* plane) {
        for (std::int64_t y = drawnTop_; y < drawnBottom_; ++y)
            std::fill(Pixel(plane, 0, y), Pixel(plane, width_, y), 0u);
        drawnTop_ = height_;
        drawnBottom_ = 0;
    }

    bool Show(Frame& out) const {
        // Cleared rows, new ones in zero pages: only the rows drawn on are copied.
        if (out.indexed || out.width != width_ || out.height != height_ || !out.rows) {
            if (!out.Allocate(width_, height_, false, true))
                return false;
        } else {
            for (UINT y = 0; y < height_; ++y)
                if (std::int64_t{y} < drawnTop_ || std::int64_t{y} >= drawnBottom_)
                    std::memset(out.Row(y), 0, std::size_t{width_} * 4);
        }
        out.palette.clear();
        out.paletteFlags = 0;
        out.alpha = Alpha::Straight;
        out.format = PixelFormat32bppARGB;
        // ARGB words lie in memory as blue, green, red, alpha: the rows are the screen's.
        static_assert(std::endian::native == std::endian::little);
        for (std::int64_t y = drawnTop_; y < drawnBottom_; ++y)
            std::memcpy(out.Row(UINT(y)), canvas_.get() + std::size_t(y) * width_,
                        std::size_t{width_} * 4);
        return true;
    }

    std::vector<GifFrame> frames_;
    UINT width_, height_;
    std::unique_ptr<std::uint32_t, FreeBlock> canvas_; // the screen before frame next_ is drawn
    std::unique_ptr<std::uint32_t, FreeBlock> saved_;  // made for the first frame that restores
    UINT next_ = 0;
    std::int64_t drawnTop_ = height_, drawnBottom_ = 0; // rows drawn on: none yet
};

} // namespace

Status DecodeGif(const std::uint8_t* data, std::size_t size, Decoded& out) {
    ByteSource source{data, size};
    GifReader reader;
    if (!reader.Open(&source))
        return GenericError;
    const std::int64_t width = reader.Gif()->SWidth, height = reader.Gif()->SHeight;
    // The screen is what the picture costs, whatever its frames: checked before any is read.
    if (width <= 0 || height <= 0 || std::uint64_t(width) * std::uint64_t(height) > PixelLimit())
        return GenericError;
    std::vector<GifFrame> frames;
    try {
        if (!reader.ReadFrames(frames))
            return GenericError;
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }

    const GifFrame& first = frames.front();
    if (frames.size() == 1 && first.left == 0 && first.top == 0 && first.width == width &&
        first.height == height) {
        Frame& frame = out.frame;
        if (!frame.Allocate(UINT(width), UINT(height), true))
            return OutOfMemory;
        std::memcpy(frame.rows, first.indices.data(), first.indices.size());
        frame.palette = first.colours;
        if (first.transparent >= 0 && std::size_t(first.transparent) < frame.palette.size()) {
            frame.palette[first.transparent] &= 0x00FFFFFFu;
            frame.paletteFlags = PaletteFlagsHasAlpha;
        }
        frame.format = PixelFormat8bppIndexed;
        return Ok;
    }

    auto animation = std::make_unique<GifAnimation>(std::move(frames), UINT(width), UINT(height));
    if (!animation->Init() || !animation->Compose(0, out.frame))
        return OutOfMemory;
    out.animation = std::move(animation);
    return Ok;
}

} // namespace host::gdiplus
