// Animation files built record by record for the reader's tests: the file header, the
// picture information and the frames coded with the image encoder as the format lays
// them out (lossless difference frames hold image - previous; lossy ones are predicted from
// the decoded anchors, and frames held back for two references are written before the later
// anchor). Each builder also keeps what the reader should show for every frame.
#pragma once

#include "HKOFileBytes.h"
#include "PictureCodecSupport.h"
#include "codec/FrameOperations.h"
#include "codec/HKOFileHeader.h"
#include "runtime/EMemoryFile.h"
#include "runtime/KMWLibrary.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace codectest {

// The record as the reader decodes it: row 0 at the coded first row.
inline DAVImageInfo FlippedView(const Frame& frame) {
    DAVImageInfo view = *frame.Info();
    view.Pixels += std::ptrdiff_t(view.Height - 1) * view.Pitch;
    view.Pitch = -view.Pitch;
    view.ImageSize = -view.ImageSize;
    return view;
}

inline std::string BytesOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The description record's text: UTF-16LE after its mark.
inline std::string DescriptionData(const std::u16string& text) {
    std::string data = "\xFF\xFE";
    for (char16_t unit : text) {
        data += char(unit & 0xFF);
        data += char(unit >> 8);
    }
    return data;
}

// For suites whose other tests close the library: lossy pictures need the cosine tables its
// start computes.
class StartedLibraryTest : public kmwtest::ClosedLibraryTest {
protected:
    void SetUp() override {
        ClosedLibraryTest::SetUp();
        kmwInitializeLibrary();
    }
};

// A file's bytes and a memory file over them, alive as long as its reader.
struct MemoryFileBytes {
    explicit MemoryFileBytes(std::string data) : bytes(std::move(data)) {
        file.Attach(bytes.data(), unsigned(bytes.size()));
    }
    std::string bytes;
    EMemoryFile file;
};

inline std::vector<Frame> RandomFrames(PictureKind kind, int width, int height, int count,
                                       unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Frame> frames;
    for (int i = 0; i < count; ++i) {
        frames.push_back(KindFrame(kind, width, height));
        FillRandom(frames.back(), kind, random);
    }
    return frames;
}

// The first `channels` bytes of every pixel of `got`, row by row through its own pitch,
// against `want`.
inline ::testing::AssertionResult SamePixels(const DAVImageInfo* got, const Frame& want,
                                             int channels) {
    const DAVImageInfo* w = want.Info();
    if (!got || got->Width != w->Width || got->Height != w->Height)
        return ::testing::AssertionFailure() << "another size";
    const int gotBytes = int(got->BitsPerPixel / 8), wantBytes = int(w->BitsPerPixel / 8);
    for (int y = 0; y < w->Height; ++y) {
        const std::uint8_t* a = got->Pixels + std::ptrdiff_t(y) * got->Pitch;
        const std::uint8_t* b = w->Pixels + std::ptrdiff_t(y) * w->Pitch;
        for (int x = 0; x < w->Width; ++x)
            for (int c = 0; c < channels; ++c)
                if (a[x * gotBytes + c] != b[x * wantBytes + c])
                    return ::testing::AssertionFailure()
                           << "pixel " << x << "," << y << " byte " << c << ": "
                           << int(a[x * gotBytes + c]) << " != " << int(b[x * wantBytes + c]);
    }
    return ::testing::AssertionSuccess();
}

class AnimationFileBuilder {
public:
    // `bottomRowFirst`: frames are coded from their last row up, as files for the image
    // objects are, which flip what they read.
    AnimationFileBuilder(const HKOImageInfoHeader& info, std::uint32_t keyInterval,
                         bool bottomRowFirst = false)
        : info_(info), interval_(keyInterval), bottomRowFirst_(bottomRowFirst) {}

    bool Lossless() const { return info_.Transformation == HKO_TRANSFORM_LOSSLESS; }

    void Palette(const std::vector<std::uint32_t>& entries) {
        std::string data;
        for (std::uint32_t entry : entries)
            data += LittleEndian(entry, 4);
        StreamRecord("Palette ", data);
    }

    // The next frame: a key frame at each multiple of the interval (only the first with
    // interval 0), else a difference from the frame before.
    void Add(const Frame& picture) {
        const bool key = shown_.empty() || (interval_ != 0 && shown_.size() % interval_ == 0);
        if (Lossless())
            AddLossless(picture, key);
        else
            AddLossyAnchor(picture, key);
        ++frames_;
    }

    // Lossy: `held` frames predicted from the last anchor and `anchor` (a difference from
    // the last anchor), written before it.
    void AddHeld(const std::vector<Frame>& held, const Frame& anchor) {
        const Frame previous = anchorRecon_.back();
        const codectest::Bytes anchorStream = CodeDifference(anchor, previous, nullptr);
        Frame anchorRecon = Reconstruct(anchorStream, &previous, nullptr);
        for (const Frame& frame : held) {
            const codectest::Bytes stream = CodeDifference(frame, previous, &anchorRecon);
            StreamRecord("DiffeFrm", BytesOf(stream));
            shown_.push_back(Reconstruct(stream, &previous, &anchorRecon));
            ++frames_;
        }
        StreamRecord("DiffeFrm", BytesOf(anchorStream));
        shown_.push_back(anchorRecon);
        anchorRecon_.push_back(anchorRecon);
        ++frames_;
    }

    // What the reader shows for each frame, in the reader's row order.
    const std::vector<Frame>& Shown() const { return shown_; }

    void HeaderRecord(const std::string& identifier, const std::string& data) {
        header_ += Record(identifier, data);
    }
    void StreamRecord(const std::string& identifier, const std::string& data) {
        stream_ += Record(identifier, data);
    }

    // `claimed`: the header's frame count (0: the frames added).
    std::string Bytes(std::uint32_t claimed = 0, std::uint32_t playTime = 1000) const {
        std::string header =
            Record("FileHdr ", Words({HKO_FILE_VERSION, HKO_CONTENT_IMAGE_INFO, interval_,
                                      claimed ? claimed : frames_, playTime}));
        header +=
            Record("ImageInf", std::string(reinterpret_cast<const char*>(&info_), sizeof info_));
        const std::string body = Record("Header  ", header + header_) + Record("Stream  ", stream_);
        return Container(body, LBT_FILE_TYPE_RASTER_IMAGE, HKO_KIND_TITLES[HKO_KIND_ANIMATION]);
    }

private:
    DAVImageInfo Coded(const Frame& frame) const {
        return bottomRowFirst_ ? FlippedView(frame) : *frame.Info();
    }

    void AddLossless(const Frame& picture, bool key) {
        Frame source(picture);
        if (!key)
            MakeImageDifference(source.Info(), shown_.back().Info());
        Frame coded(source);
        DAVImageInfo view = Coded(coded);
        MemoryEncodeContext context;
        HKOMAEncoder encoder;
        EXPECT_EQ(encoder.Initialize(&info_), QOR_SUCCESS);
        EXPECT_EQ(encoder.EncodeImage(&view, &context, key ? 0 : HKOMA_ENCODE_DIFFERENCE),
                  QOR_SUCCESS);
        StreamRecord(key ? "ImageFrm" : "DiffeFrm", BytesOf(context.written));
        shown_.push_back(picture);
    }

    void AddLossyAnchor(const Frame& picture, bool key) {
        if (key) {
            DAVImageInfo view = Coded(picture);
            MemoryEncodeContext context;
            HKOMAEncoder encoder;
            EXPECT_EQ(encoder.Initialize(&info_), QOR_SUCCESS);
            EXPECT_EQ(encoder.EncodeImage(&view, &context, 0), QOR_SUCCESS);
            StreamRecord("ImageFrm", BytesOf(context.written));
            anchorRecon_.push_back(Reconstruct(context.written, nullptr, nullptr));
        } else {
            const Frame previous = anchorRecon_.back();
            const codectest::Bytes stream = CodeDifference(picture, previous, nullptr);
            StreamRecord("DiffeFrm", BytesOf(stream));
            anchorRecon_.push_back(Reconstruct(stream, &previous, nullptr));
        }
        shown_.push_back(anchorRecon_.back());
    }

    codectest::Bytes CodeDifference(const Frame& picture, const Frame& first,
                                    const Frame* second) const {
        Frame current(picture);
        DAVImageInfo view = Coded(current);
        DAVImageInfo firstView = Coded(first);
        DAVImageInfo secondView = second ? Coded(*second) : DAVImageInfo{};
        HKOMAEncoder encoder;
        EXPECT_EQ(encoder.Initialize(&info_), QOR_SUCCESS);
        int largest = 0;
        EXPECT_EQ(
            encoder.EstimateMotion(&view, &firstView, second ? &secondView : nullptr, &largest),
            QOR_SUCCESS);
        MemoryEncodeContext context;
        EXPECT_EQ(encoder.EncodeImage(&view, &context, HKOMA_ENCODE_DIFFERENCE), QOR_SUCCESS);
        return context.written;
    }

    Frame Reconstruct(const codectest::Bytes& stream, const Frame* first,
                      const Frame* second) const {
        Frame out(first ? *first : shownTemplate());
        DAVImageInfo view = Coded(out);
        DAVImageInfo firstView = first ? Coded(*first) : DAVImageInfo{};
        DAVImageInfo secondView = second ? Coded(*second) : DAVImageInfo{};
        HKOMADecoder decoder;
        EXPECT_EQ(decoder.Initialize(&info_), QOR_SUCCESS);
        decoder.SetReferenceImages(first ? &firstView : nullptr, second ? &secondView : nullptr);
        MemoryDecodeContext context(stream);
        EXPECT_EQ(decoder.DecodeImage(&view, &context, first ? HKOMA_DECODE_DIFFERENCE : 0),
                  QOR_SUCCESS);
        return out;
    }

    Frame shownTemplate() const {
        Frame frame(info_.Width, std::abs(info_.Height), 32);
        frame.Info()->Format = info_.Format;
        return frame;
    }

    HKOImageInfoHeader info_;
    std::uint32_t interval_;
    bool bottomRowFirst_;
    std::uint32_t frames_ = 0;
    std::string header_;
    std::string stream_;
    std::vector<Frame> shown_;
    std::vector<Frame> anchorRecon_;
};

} // namespace codectest
