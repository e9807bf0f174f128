// The animation reader over files built record by record: what it shows for every frame,
// seeking through the key-frame index, palettes, the stream's end, and the decode-ahead
// thread against reading on the caller's thread.
#include "AnimationFileFixture.h"
#include "LossyPictureSupport.h"
#include "codec/HKOAnimation.h"
#include "runtime/EMemoryFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using codectest::AnimationFileBuilder;
using codectest::SamePixels;
using OpenFile = codectest::MemoryFileBytes;
using codectest::Frame;
using codectest::PictureKind;

constexpr int kWidth = 24;
constexpr int kHeight = 16;

// Compares the first three bytes of each 32-bit pixel and ignores the fourth. The size comes from
// `want`, so `got` must be at least as large. A mean squared error of 1 gives about 48.1 dB.
double PsnrOf(const DAVImageInfo* got, const Frame& want) {
    const DAVImageInfo* w = want.Info();
    double sum = 0;
    int count = 0;
    for (int y = 0; y < w->Height; ++y)
        for (int x = 0; x < w->Width; ++x)
            for (int c = 0; c < 3; ++c, ++count) {
                const double d = double(got->Pixels[std::ptrdiff_t(y) * got->Pitch + x * 4 + c]) -
                                 w->Pixels[std::ptrdiff_t(y) * w->Pitch + x * 4 + c];
                sum += d * d;
            }
    // Equal pictures have no error to divide by, so they answer a fixed 99, above the floors used
    // here.
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * count / sum);
}

std::vector<Frame> RandomFrames(PictureKind kind, int count, unsigned seed) {
    return codectest::RandomFrames(kind, kWidth, kHeight, count, seed);
}

// A smooth pattern moving a pixel to the right a frame, which lossy frames predict well.
Frame MovingFrame(int step, int width = 48, int height = 32) {
    Frame frame(width, height, 32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = frame.Pixel(x, y);
            // The three colour bytes depend on x through u alone, so pixel x + 1 of one step
            // equals pixel x of the step before: the motion is an exact shift.
            const int u = x - step;
            // The sine keeps the value between 28 and 228, so the conversion to a byte does not
            // wrap.
            p[0] = std::uint8_t(128 + 100 * std::sin(u * 0.3));
            p[1] = std::uint8_t(128 + 90 * std::cos(y * 0.25 + u * 0.1));
            // A ramp that wraps at 256. The mask also handles the negative u at the left edge: u =
            // -1 at y = 0 gives -4 & 0xFF = 252.
            p[2] = std::uint8_t((u * 4 + y * 3) & 0xFF);
            p[3] = 255;
        }
    return frame;
}

HKOImageInfoHeader LosslessInfo(PictureKind kind) {
    return codectest::LosslessInfo(kind, kWidth, kHeight, HKO_ARCHITECTURE_HUFFMAN, 3);
}

// The default size must stay equal to MovingFrame's, since the tests add its frames to builders
// made from this header.
HKOImageInfoHeader LossyInfo(int width = 48, int height = 32) {
    return codectest::LossyEncoderInfo(PictureKind::Bits32, width, height, HKO_TRANSFORM_BLOCK,
                                       HKO_SAMPLING_FULL);
}

// A lossless animation of random frames with the key-frame interval.
AnimationFileBuilder LosslessAnimation(PictureKind kind, int frames, std::uint32_t interval,
                                       unsigned seed = 1) {
    // With interval 0 the first frame is the only key frame; otherwise frames at multiples of the
    // interval are. The builder's Shown() keeps the pictures a reader is expected to give back.
    AnimationFileBuilder builder(LosslessInfo(kind), interval);
    for (const Frame& frame : RandomFrames(kind, frames, seed))
        builder.Add(frame);
    return builder;
}

// Counts the pictures its decoders decode.
class CountingAnimation : public HKOAnimation {
public:
    // Close has to run here, while `decoded` and the override still exist: a decode-ahead thread
    // may be using both, and by the time the base destructor runs they are gone.
    ~CountingAnimation() override { Close(); }
    HKOMADecoder* CreateImageDecoder() override { return new Counting(this); }
    // A plain int without a lock, so it suits animations opened without the decode-ahead thread,
    // as the seeking test does.
    int decoded = 0;

private:
    struct Counting : HKOMADecoder {
        explicit Counting(CountingAnimation* owner) : owner(owner) {}
        QORRESULT DecodeImage(DAVImageInfo* destination, HKOMADecodeContext* context,
                              std::uint32_t flags) override {
            // Counts before decoding, so a picture that fails to decode is counted too.
            ++owner->decoded;
            return HKOMADecoder::DecodeImage(destination, context, flags);
        }
        CountingAnimation* owner;
    };
};

// ---- frames --------------------------------------------------------------------------------

TEST(HKOAnimation, LosslessFramesComeBackBitExact) {
    struct Case {
        PictureKind kind;
        std::uint32_t interval;
        int queueLimit;
        int channels;
    };
    // Interval 1 makes each frame a key frame, while 0 leaves the eight frames after the first to
    // be rebuilt from their predecessors. `channels` is how many bytes of a pixel are compared:
    // three for 24-bit pictures, whose buffers have a fourth byte that the file does not supply.
    const Case cases[] = {
        {PictureKind::Bits32Alpha, 4, 0, 4},
        {PictureKind::Bits24, 0, -2, 3},
        {PictureKind::Grey8, 1, 0, 1},
        {PictureKind::Bits32Alpha, 3, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(codectest::KindName(c.kind)) + " interval " +
                     std::to_string(c.interval) + " limit " + std::to_string(c.queueLimit));
        const AnimationFileBuilder builder = LosslessAnimation(c.kind, 9, c.interval);
        OpenFile file(builder.Bytes());
        HKOAnimation animation;
        ASSERT_EQ(animation.Open(&file.file, c.queueLimit, 0), QOR_SUCCESS);
        for (int i = 0; i < 9; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(animation.GetCurrentFrameIndex(), i);
            EXPECT_TRUE(
                SamePixels(animation.GetCurrentFrameImage(), builder.Shown()[i], c.channels));
            // AdvanceFrames(n) skips n frames and shows the one after, so 0 moves by one. At i = 8
            // there is no next frame, and the call must still answer 0.
            EXPECT_EQ(animation.AdvanceFrames(0), 0);
        }
    }
}

// A side-by-side stereo pair: a difference frame starts from both images of the frame
// before, so the right image of every frame comes back as exactly as the left.
TEST(HKOAnimation, DifferenceFramesOfAStereoPairKeepBothImages) {
    HKOImageInfoHeader info =
        codectest::LosslessInfo(PictureKind::Bits32, 2 * kWidth, kHeight, HKO_ARCHITECTURE_HUFFMAN, 3);
    // The flag makes the reader treat the coded width of 48 as two images of 24 side by side,
    // which is why Width is expected to be kWidth below.
    info.Format |= ImageFlagStereoPair;
    AnimationFileBuilder builder(info, 0);
    for (const Frame& frame : codectest::RandomFrames(PictureKind::Bits32, 2 * kWidth, kHeight, 5, 7))
        builder.Add(frame);
    OpenFile file(builder.Bytes());
    HKOAnimation animation;
    ASSERT_EQ(animation.Open(&file.file, 0, 0), QOR_SUCCESS);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const DAVImageInfo* image = animation.GetCurrentFrameImage();
        ASSERT_NE(image, nullptr);
        ASSERT_TRUE(image->Format & ImageFlagStereoPair);
        ASSERT_EQ(image->Width, kWidth);
        // Rebuilds the whole picture from the left image's description: pixels and pitch stay, and
        // the width doubles to 48 to take in the right image on the same rows. Clearing the flag
        // makes it an ordinary picture for the comparison.
        DAVImageInfo whole = *image;
        whole.Width = 2 * kWidth;
        whole.Format &= ~ImageFlagStereoPair;
        EXPECT_TRUE(SamePixels(&whole, builder.Shown()[std::size_t(i)], 3));
        // Frame 4 is the last, so there is nothing to advance to after it.
        if (i < 4)
            ASSERT_EQ(animation.AdvanceFrames(0), 0);
    }
}

TEST(HKOAnimation, TwentyFourBitFramesDecodeIntoThirtyTwoBitBuffers) {
    const AnimationFileBuilder builder = LosslessAnimation(PictureKind::Bits24, 2, 0);
    OpenFile file(builder.Bytes());
    HKOAnimation animation;
    ASSERT_EQ(animation.Open(&file.file, 0, 0), QOR_SUCCESS);
    const DAVImageInfo* image = animation.GetCurrentFrameImage();
    ASSERT_EQ(image->BitsPerPixel, 32u);
    // A row takes 24 * 4 = 96 bytes, the width of the 32-bit buffer rather than the 72 bytes of
    // the coded pixels.
    EXPECT_EQ(image->Pitch, kWidth * 4);
    EXPECT_TRUE(SamePixels(image, builder.Shown()[0], 3));
}

TEST(HKOAnimation, LossyFramesStayAboveTheirFloorAndMatchTheCodersReconstruction) {
    AnimationFileBuilder builder(LossyInfo(), 0);
    builder.Add(MovingFrame(0));
    // Frames 1 and 2 are held back for anchor 3, and below frame 5 for anchor 6. The reader must
    // still show them as 0 to 6 in display order.
    builder.AddHeld({MovingFrame(1), MovingFrame(2)}, MovingFrame(3));
    builder.Add(MovingFrame(4));
    builder.AddHeld({MovingFrame(5)}, MovingFrame(6));
    OpenFile file(builder.Bytes());
    HKOAnimation animation;
    ASSERT_EQ(animation.Open(&file.file, 0, 0), QOR_SUCCESS);
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(animation.GetCurrentFrameIndex(), i);
        // Two separate checks: the reader must match the coder's own reconstruction exactly, and
        // that reconstruction must be close to the original. 30 dB allows a mean squared error of
        // about 65.
        EXPECT_TRUE(SamePixels(animation.GetCurrentFrameImage(), builder.Shown()[i], 3));
        EXPECT_GT(PsnrOf(animation.GetCurrentFrameImage(), MovingFrame(i)), 30.0);
        EXPECT_EQ(animation.AdvanceFrames(0), 0);
    }
}

// ---- seeking -------------------------------------------------------------------------------

// Frame 25 at interval 10 is reached from the key frame 20, whether it lies ahead of the
// queue (from frame 3) or behind the current frame (from 28).
TEST(HKOAnimation, SeekingDecodesFromTheKeyFrameOfTheTarget) {
    const AnimationFileBuilder builder = LosslessAnimation(PictureKind::Bits24, 30, 10);
    for (std::uint32_t from : {3u, 28u}) {
        SCOPED_TRACE(from);
        OpenFile file(builder.Bytes());
        CountingAnimation animation;
        ASSERT_EQ(animation.Open(&file.file, 0, 0), QOR_SUCCESS);
        ASSERT_EQ(animation.SeekToFrame(from), 0);
        // Clears what Open and the first seek decoded, so that the count below covers the second
        // seek alone.
        animation.decoded = 0;
        ASSERT_EQ(animation.SeekToFrame(25), 0);
        // Decoding straight on from frame 3 would take the 22 pictures from 4 to 25; starting at
        // key frame 20 takes six. From 28 the target lies behind, and the same six are needed.
        EXPECT_EQ(animation.decoded, 6) << "frames 20 to 25";
        EXPECT_EQ(animation.GetCurrentFrameIndex(), 25);
        EXPECT_TRUE(SamePixels(animation.GetCurrentFrameImage(), builder.Shown()[25], 3));
    }
}

TEST(HKOAnimation, LossySeeksLandOnTheFrameTheyAskFor) {
    // Interval 4 puts key frames at 0, 4 and 8, with 1 and 2 held back for anchor 3.
    AnimationFileBuilder builder(LossyInfo(), 4);
    builder.Add(MovingFrame(0));
    builder.AddHeld({MovingFrame(1), MovingFrame(2)}, MovingFrame(3));
    for (int i = 4; i < 10; ++i)
        builder.Add(MovingFrame(i));
    OpenFile file(builder.Bytes());
    HKOAnimation animation;
    ASSERT_EQ(animation.Open(&file.file, 0, 0), QOR_SUCCESS);
    // Jumps forwards and backwards, onto a held-back frame (2), the first frame (0) and frames
    // just after a key frame (9 and 5).
    for (std::uint32_t target : {6u, 2u, 9u, 0u, 5u}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(animation.SeekToFrame(target), 0);
        ASSERT_EQ(animation.GetCurrentFrameIndex(), std::int32_t(target));
        EXPECT_GT(PsnrOf(animation.GetCurrentFrameImage(), MovingFrame(int(target))), 25.0);
    }
}

TEST(HKOAnimation, KeyFrameNumbersFollowTheInterval) {
    struct Case {
        std::uint32_t interval, frame;
        bool key;
    };
    // Interval 0 makes frame 0 the only key frame; any other interval makes its multiples key
    // frames, so with 3 frame 9 is one and frame 4 is not.
    const Case cases[] = {{0, 0, true},   {0, 5, false},   {1, 7, true},  {10, 0, true},
                          {10, 20, true}, {10, 25, false}, {3, 4, false}, {3, 9, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.interval) + " " + std::to_string(c.frame));
        // The file holds a single frame, yet numbers up to 25 are asked about: the answer has to
        // come from the interval in the header, not from the frames present.
        OpenFile file(LosslessAnimation(PictureKind::Grey8, 1, c.interval).Bytes());
        HKOAnimation animation;
        ASSERT_EQ(animation.Open(&file.file, 0, 0), QOR_SUCCESS);
        EXPECT_EQ(animation.IsKeyFrameNumber(c.frame), c.key);
    }
}

TEST(HKOAnimation, SkippingToATimeStopsAtTheLastKeyFrameBeforeIt) {
    const AnimationFileBuilder builder = LosslessAnimation(PictureKind::Grey8, 30, 10);
    // A play time of 3000 over 30 frames gives each frame 100, so time 1200 falls on frame 12 and
    // 2600 on frame 26.
    OpenFile file(builder.Bytes(0, 3000));
    HKOAnimation animation;
    ASSERT_EQ(animation.Open(&file.file, 0, 0), QOR_SUCCESS);
    ASSERT_EQ(animation.SeekToFrame(3), 0);
    EXPECT_EQ(animation.SkipFramesToTime(200), 0u) << "a time before the current frame";
    // Time 1200 is frame 12, whose last key frame is 10. From frame 3 that means skipping the six
    // frames 4 to 9, after which AdvanceFrames shows frame 10.
    EXPECT_EQ(animation.SkipFramesToTime(1200), 6u) << "frame 10 is the 7th record queued";
    const std::uint32_t skip = animation.SkipFramesToTime(2600);
    // Frame 26 goes back to key frame 20, and 20 - 3 - 1 = 16 frames lie between.
    EXPECT_EQ(skip, 16u);
    ASSERT_EQ(animation.AdvanceFrames(skip), 0);
    EXPECT_EQ(animation.GetCurrentFrameIndex(), 20);
    EXPECT_TRUE(SamePixels(animation.GetCurrentFrameImage(), builder.Shown()[20], 1));
}

// ---- palettes and the stream's end ---------------------------------------------------------

TEST(HKOAnimation, APaletteBetweenFramesReachesEveryFrameBuffer) {
    AnimationFileBuilder builder(LosslessInfo(PictureKind::Indexed8), 0);
    const std::vector<Frame> frames = RandomFrames(PictureKind::Indexed8, 3, 5);
    std::vector<std::uint32_t> first(256), second(256);
    for (std::uint32_t i = 0; i < 256; ++i) {
        // The two palettes differ in every entry, so an entry left over from the first shows up:
        // entry 7 is 0x070707 in the first and 0xFF0007 in the second.
        first[i] = i * 0x010101u;
        second[i] = 0xFF0000u | i;
    }
    builder.Palette(first);
    builder.Add(frames[0]);
    builder.Add(frames[1]);
    builder.Palette(second);
    builder.Add(frames[2]);
    OpenFile file(builder.Bytes());
    HKOAnimation animation;
    ASSERT_EQ(animation.Open(&file.file, 0, 0), QOR_SUCCESS);
    const DAVImageInfo* shown = animation.GetCurrentFrameImage();
    EXPECT_EQ(shown->Palette[7], first[7]);
    ASSERT_EQ(animation.AdvanceFrames(0), 0);
    // Holds on to the buffer of frame 1, which was shown under the first palette. After the next
    // advance it is no longer current, but it must have received the second palette too.
    const DAVImageInfo* before = animation.GetCurrentFrameImage();
    ASSERT_EQ(animation.AdvanceFrames(0), 0);
    const DAVImageInfo* after = animation.GetCurrentFrameImage();
    // Without two distinct buffers the loop below would check the same one twice and prove nothing
    // about the other.
    ASSERT_NE(before, after);
    for (const DAVImageInfo* image : {before, after})
        EXPECT_EQ(std::vector<std::uint32_t>(image->Palette, image->Palette + 256), second);
    EXPECT_TRUE(SamePixels(after, frames[2], 1));
}

TEST(HKOAnimation, AFileEndingWhileFramesAreSkippedStopsAtItsLastFrame) {
    const AnimationFileBuilder builder = LosslessAnimation(PictureKind::Grey8, 6, 0);
    // The header claims 20 frames while the stream holds six, so skipping ten runs into the
    // stream's end.
    OpenFile file(builder.Bytes(20));
    HKOAnimation animation;
    ASSERT_EQ(animation.Open(&file.file, 0, 0), QOR_SUCCESS);
    EXPECT_EQ(animation.AdvanceFrames(10), 0);
    // The frame number follows the header's count, 20 - 1 = 19, although the stream has no record
    // for it. The picture shown is still that of record 0.
    EXPECT_EQ(animation.GetCurrentFrameIndex(), 19);
    EXPECT_EQ(animation.GetCurrentFrameRecord(), 0) << "the skipped frames are not decoded";
}

TEST(HKOAnimation, AHeaderCountPastTheSignedRangeEndsAtTheLargestFrameNumber) {
    const AnimationFileBuilder builder = LosslessAnimation(PictureKind::Grey8, 3, 0);
    // 0x80000000 - 1 is just the largest signed value, but 0xFFFFFFFF - 1 would read as -2 in a
    // signed frame number, so the reader has to limit it.
    for (const std::uint32_t claimed : {0x80000000u, 0xFFFFFFFFu}) {
        OpenFile file(builder.Bytes(claimed));
        HKOAnimation animation;
        ASSERT_EQ(animation.Open(&file.file, 0, 0), QOR_SUCCESS);
        EXPECT_EQ(animation.AdvanceFrames(10), 0);
        EXPECT_EQ(animation.GetCurrentFrameIndex(), 0x7FFFFFFF) << claimed;
    }
}

TEST(HKOAnimation, ADamagedFrameFailsTheAdvanceThatShowsIt) {
    AnimationFileBuilder builder(LosslessInfo(PictureKind::Bits24), 0);
    const std::vector<Frame> frames = RandomFrames(PictureKind::Bits24, 2, 9);
    builder.Add(frames[0]);
    // A difference record with far too little data for a picture. The first frame is intact, so
    // Open succeeds and the error waits for the advance that needs this record.
    builder.StreamRecord("DiffeFrm", "\x01\x00");
    OpenFile file(builder.Bytes(2));
    HKOAnimation animation;
    ASSERT_EQ(animation.Open(&file.file, 0, 0), QOR_SUCCESS);
    EXPECT_NE(animation.AdvanceFrames(0), 0);
}

TEST(HKOAnimation, OpenRefusesWhatItCannotRead) {
    HKOImageInfoHeader unsupported = LosslessInfo(PictureKind::Bits24);
    unsupported.Architecture = 7;
    AnimationFileBuilder builder(unsupported, 0);
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // The cases fail at successively later steps: reading the container, finding the picture
    // information, and preparing the decoder. In the last the header has already been read, so
    // Open must undo its work for IsOpen to be false.
    const Case cases[] = {
        {"not a container", "not a file at all", kHKOAnimationCannotOpenHeader},
        {"no picture information",
         codectest::HKOFileBytes().Header(codectest::FileHeaderRecord()).Bytes(),
         kHKOAnimationCannotOpenHeader},
        {"a picture the decoder refuses", builder.Bytes(1), kHKOAnimationDecoderFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenFile file(c.bytes);
        HKOAnimation animation;
        EXPECT_EQ(animation.Open(&file.file, 0, 0), QORMessageResult(c.message));
        EXPECT_FALSE(animation.IsOpen());
    }
}

// ---- the decode-ahead thread ---------------------------------------------------------------

std::vector<std::vector<std::uint8_t>> Walk(HKOAnimation& animation, int frames) {
    // Takes one fixed tour of an animation and keeps a snapshot at each stop, so that two readers
    // can be compared by their results. Return values are not checked here: a failed step shows as
    // a difference between the two tours, or not at all if both fail alike.
    std::vector<std::vector<std::uint8_t>> shown;
    auto take = [&] {
        const DAVImageInfo* image = animation.GetCurrentFrameImage();
        // Copies the pixels, because the reader may use its buffer again for a later frame.
        shown.emplace_back(image->Pixels, image->Pixels + image->ImageSize);
        // The frame number goes in as a last byte, so the right picture under the wrong number
        // also counts as a difference.
        shown.back().push_back(std::uint8_t(animation.GetCurrentFrameIndex()));
    };
    // For a file of 14 frames, 13 advances reach the last one; the three left of the 16 step past
    // the end.
    for (int i = 0; i < frames; ++i) {
        take();
        animation.AdvanceFrames(0);
    }
    take();
    // From the last frame these go back, back again and then forwards.
    for (std::uint32_t target : {7u, 2u, 11u}) {
        animation.SeekToFrame(target);
        take();
    }
    animation.Rewind();
    take();
    // From the start this skips frames 1 to 3 and shows frame 4.
    animation.AdvanceFrames(3);
    take();
    return shown;
}

TEST(HKOAnimation, TheDecodeAheadThreadShowsWhatReadingOnTheCallersThreadShows) {
    // Interval 5 puts key frames at 5 and 10, so the seeks to 7 and 11 each start from a key frame
    // close by.
    AnimationFileBuilder lossy(LossyInfo(), 5);
    lossy.Add(MovingFrame(0));
    lossy.AddHeld({MovingFrame(1)}, MovingFrame(2));
    for (int i = 3; i < 14; ++i)
        lossy.Add(MovingFrame(i));
    const std::string files[] = {LosslessAnimation(PictureKind::Bits24, 14, 5).Bytes(),
                                 lossy.Bytes()};
    for (const std::string& bytes : files) {
        SCOPED_TRACE(&bytes == &files[0] ? "lossless" : "lossy");
        OpenFile syncFile(bytes), threadFile(bytes);
        HKOAnimation synchronous, threaded;
        // A queue limit of 0 reads on the caller's thread, and 3 starts the decode-ahead thread.
        // Each reader has a file of its own, because reading moves the file's position.
        ASSERT_EQ(synchronous.Open(&syncFile.file, 0, 0), QOR_SUCCESS);
        ASSERT_EQ(threaded.Open(&threadFile.file, 3, 0), QOR_SUCCESS);
        EXPECT_EQ(Walk(threaded, 16), Walk(synchronous, 16));
    }
}

TEST(HKOAnimation, CloseEndsTheThreadWhileItWaitsForRoom) {
    const AnimationFileBuilder builder = LosslessAnimation(PictureKind::Grey8, 20, 0);
    OpenFile file(builder.Bytes());
    HKOAnimation animation;
    ASSERT_EQ(animation.Open(&file.file, 2, 0), QOR_SUCCESS);
    // Time for the thread to fill its queue of two and wait for room.
    Sleep(10);
    animation.Close();
    EXPECT_FALSE(animation.IsOpen());
    // The first run left the file's position wherever the thread had read to, and opening again
    // needs the file from its start.
    file.file.Seek(0, QOR_SEEK_BEGIN);
    ASSERT_EQ(animation.Open(&file.file, 2, 0), QOR_SUCCESS) << "and opens again";
    EXPECT_TRUE(SamePixels(animation.GetCurrentFrameImage(), builder.Shown()[0], 1));
}

} // namespace
