/*
 * Writes animations into memory files with HKOAnimationWriter and reads them back to check record
 * order, header fields and decoded pictures. The calls follow a fixed order: Open,
 * BeginFileHeader, the information records, EndFileHeader, BeginStream, the frames, EndStream and
 * Close. StartWriting goes through it up to the stream, and WriteFrames through the whole of it.
 * The pictures are computed, so the same scene can be made again for the comparison. Later tests
 * add sound and a preview, and read the result through the animation reader or the file reader as
 * well.
 */
#include "AnimationFileSupport.h"
#include "KFASoundFile.h"
#include "codec/HKOAnimation.h"
#include "codec/HKOAnimationWriter.h"
#include "codec/HKOFile.h"
#include "runtime/EMemoryFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace animationtest;

namespace {

constexpr int kWidth = 80, kHeight = 48;

HKOImageInfoHeader LosslessInfo(int bits, std::int32_t architecture = HKO_ARCHITECTURE_GAMMA,
                                std::uint32_t format = ImageKindRGB) {
    // Zero-initialised, so the fields not set below are written as zeros.
    HKOImageInfoHeader info{};
    // The version goes with the architecture: gamma has its own, and the other architectures used
    // here share the entropy version. A header that sets one must set the other to match.
    info.Version =
        architecture == HKO_ARCHITECTURE_GAMMA ? HKO_CODEC_VERSION : HKO_CODEC_VERSION_ENTROPY;
    info.Transformation = HKO_TRANSFORM_LOSSLESS;
    info.Architecture = architecture;
    info.Format = format;
    info.Width = kWidth;
    info.Height = kHeight;
    info.BitsPerPixel = std::uint32_t(bits);
    info.BlockDegree = 3;
    return info;
}

HKOImageInfoHeader LossyInfo() {
    // Takes the 32-bit gamma header and changes only the transformation and the sampling, so the
    // picture size stays that of the lossless tests.
    HKOImageInfoHeader info = LosslessInfo(32);
    info.Transformation = HKO_TRANSFORM_BLOCK;
    info.Sampling = HKO_SAMPLING_QUARTER;
    return info;
}

// A smooth scene with grain, seen `frame` steps along a pan of (2, 1) pixels a step; the
// fourth byte of 32-bit pixels stays 0 unless the picture has alpha.
Picture PanFrame(const HKOImageInfoHeader& info, int frame, std::uint32_t seed = 39) {
    Picture picture = BlankPicture(info);
    const int bytes = picture.bits / 8;
    // 32-bit pictures without alpha fill three channels and leave the fourth byte as BlankPicture
    // made it; with alpha all four are filled.
    const int channels = bytes == 4 && !(info.Format & ImageFlagAlpha) ? 3 : bytes;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            // Position in the scene rather than in the picture. Pixel (0, 0) of frame 1 shows
            // scene point (2, 1), which frame 0 has at pixel (2, 1).
            const int sx = x + 2 * frame, sy = y + frame;
            // The grain is computed from the scene position, so it travels with the pan and
            // successive frames stay exact shifts of each other. Only its top three bits are used,
            // which adds 0 to 7.
            std::uint32_t grain = std::uint32_t(sx * 7919 + sy * 104729) * 2654435761u ^ seed;
            for (int c = 0; c < channels; ++c) {
                const double base =
                    128 + 70 * std::sin(sx * 0.09 + c) * std::cos(sy * 0.11 - c) + (grain >> 29);
                picture.pixels[std::size_t(y) * std::size_t(picture.RowBytes()) +
                               std::size_t(x * bytes + c)] =
                    std::uint8_t(std::clamp(base, 0.0, 255.0));
            }
        }
    return picture;
}

// The scene standing still with a square moving across it.
Picture MovingSquare(const HKOImageInfoHeader& info, int frame) {
    // Starts from frame 0 whatever the step, so two frames differ just where the square is or was.
    Picture picture = PanFrame(info, 0);
    const int bytes = picture.bits / 8;
    for (int y = 10; y < 22; ++y)
        for (int x = 4 + 5 * frame; x < 16 + 5 * frame && x < picture.width; ++x)
            for (int c = 0; c < std::min(bytes, 3); ++c)
                picture.pixels[std::size_t(y) * std::size_t(picture.RowBytes()) +
                               std::size_t(x * bytes + c)] = std::uint8_t(40 * c + frame);
    return picture;
}

// The defaults ask for no forced key frames after the first and hold no frames back. A group
// length of 3 makes every third frame an anchor for the two before it.
struct Writing {
    std::uint32_t keyInterval = 0;
    std::uint32_t groupLength = 1;
    std::uint32_t flags = 0;
    const HKOMAEncodeParameters* parameters = nullptr;
};

// Open, a header with the picture information, and the stream begun (or its answer).
QORRESULT StartWriting(HKOAnimationWriter& writer, EMemoryFile& file,
                       const HKOImageInfoHeader& info, const Writing& run = {}) {
    // The steps before the stream are expected to succeed here, but the answer of BeginStream goes
    // back to the caller, because one test wants it refused. The caller should declare the file
    // before the writer, so that the writer is destroyed first and can still finish the file.
    EXPECT_EQ(file.Create(0), QOR_SUCCESS);
    EXPECT_EQ(writer.Open(&file, HKO_KIND_ANIMATION), QOR_SUCCESS);
    EXPECT_EQ(writer.BeginFileHeader(run.keyInterval, 0, run.groupLength), QOR_SUCCESS);
    EXPECT_EQ(writer.WriteImageInfo(&info), QOR_SUCCESS);
    EXPECT_EQ(writer.EndFileHeader(), QOR_SUCCESS);
    // Set before BeginStream, so that the parameters are in place before the first frame is coded.
    // Null is passed on as it is.
    writer.SetImageEncodeParameter(run.parameters);
    return writer.BeginStream();
}

WrittenFile WriteFrames(const HKOImageInfoHeader& info, std::vector<Picture>& frames,
                        const Writing& run = {}) {
    EMemoryFile file;
    HKOAnimationWriter writer;
    EXPECT_EQ(StartWriting(writer, file, info, run), QOR_SUCCESS);
    for (Picture& frame : frames) {
        DAVImageInfo image = frame.Info();
        // Gives the image the same format flags as the header, alpha and indexed included.
        image.Format = info.Format;
        EXPECT_EQ(writer.WriteImageFrame(&image, run.flags), QOR_SUCCESS);
    }
    EXPECT_EQ(writer.EndStream(1000), QOR_SUCCESS);
    // The file is read only after Close, once both stream and header are finished.
    writer.Close();
    return ReadWrittenFile(FileBytes(file));
}

std::vector<Picture> Pan(const HKOImageInfoHeader& info, int count) {
    std::vector<Picture> frames;
    for (int f = 0; f < count; ++f)
        frames.push_back(PanFrame(info, f));
    return frames;
}

void ExpectSamePictures(const std::vector<Picture>& decoded, const std::vector<Picture>& frames) {
    // Stops this function on a wrong count, before the loop would index past the shorter list.
    ASSERT_EQ(decoded.size(), frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f)
        EXPECT_EQ(decoded[f].pixels, frames[f].pixels) << "frame " << f;
}

// Builds the expected record order, joined by single spaces as StreamOrder gives it: two repeats
// of an id give "id id" with no space at the end.
std::string Repeat(const std::string& id, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += (out.empty() ? "" : " ") + id;
    return out;
}

} // namespace

TEST(HKOAnimationWriter, StillImageIsOneKeyFrameCountedOnce) {
    const HKOImageInfoHeader info = LosslessInfo(24);
    std::vector<Picture> frames = Pan(info, 1);
    const WrittenFile file = WriteFrames(info, frames, Writing{1});
    EXPECT_EQ(std::string(file.container.Title), "Moving Varok Image");
    EXPECT_EQ(file.container.FileType, LBT_FILE_TYPE_RASTER_IMAGE);
    // The two header records are the file header and the picture information.
    ASSERT_EQ(file.header.size(), 2u);
    EXPECT_EQ(file.header[0].id, HKO_RECORD_FILE_HEADER);
    EXPECT_EQ(file.StreamOrder(), "ImageFrm");
    EXPECT_EQ(file.fileHeader.Version, HKO_FILE_VERSION);
    EXPECT_EQ(file.fileHeader.ContentFlags, HKO_CONTENT_IMAGE_INFO);
    EXPECT_EQ(file.fileHeader.KeyFrameInterval, 1u);
    EXPECT_EQ(file.fileHeader.FrameCount, 1u);
    // The value WriteFrames hands to EndStream, so it can only reach the header after the header
    // has been written.
    EXPECT_EQ(file.fileHeader.PlayTime, 1000u);
    // Compares the whole structure, so the picture information must come back from the file
    // exactly as given.
    EXPECT_EQ(std::memcmp(&file.info, &info, sizeof info), 0);
    ExpectSamePictures(DecodeFrames(file), frames);
}

TEST(HKOAnimationWriter, IdenticalFramesBecomeDifferenceFrames) {
    const HKOImageInfoHeader info = LosslessInfo(24);
    // With no key interval, size alone decides: the difference between equal pictures is all zeros
    // and costs less than the picture itself.
    std::vector<Picture> frames(5, PanFrame(info, 0));
    const WrittenFile file = WriteFrames(info, frames);
    EXPECT_EQ(file.StreamOrder(), "ImageFrm " + Repeat("DiffeFrm", 4));
    EXPECT_EQ(file.fileHeader.FrameCount, 5u);
    ExpectSamePictures(DecodeFrames(file), frames);
}

TEST(HKOAnimationWriter, KeyIntervalForcesKeyFrames) {
    const HKOImageInfoHeader info = LosslessInfo(24);
    std::vector<Picture> frames(7, PanFrame(info, 0));
    // Frames 0, 3 and 6 must be key frames although equal pictures would be smaller as
    // differences: the interval overrides the choice by size.
    const WrittenFile file = WriteFrames(info, frames, Writing{3});
    EXPECT_EQ(file.StreamOrder(), "ImageFrm DiffeFrm DiffeFrm ImageFrm DiffeFrm DiffeFrm ImageFrm");
    ExpectSamePictures(DecodeFrames(file), frames);
}

// A smooth picture after noise costs less as itself than as a difference: the smaller is kept.
TEST(HKOAnimationWriter, UnrelatedFrameStaysKeyFrame) {
    const HKOImageInfoHeader info = LosslessInfo(24);
    std::vector<Picture> frames = {PanFrame(info, 0), PanFrame(info, 0)};
    std::mt19937 random(39);
    // The noise has to be in the first frame. The difference to the second would carry all of it,
    // while the second by itself is smooth.
    for (std::uint8_t& byte : frames[0].pixels)
        byte = std::uint8_t(random());
    const WrittenFile file = WriteFrames(info, frames);
    EXPECT_EQ(file.StreamOrder(), "ImageFrm ImageFrm");
    ExpectSamePictures(DecodeFrames(file), frames);
}

TEST(HKOAnimationWriter, LosslessAnimationsDecodeExactly) {
    struct Case {
        const char* name;
        int bits;
        std::int32_t architecture;
        std::uint32_t format;
    };
    const Case cases[] = {
        {"24-bit gamma", 24, HKO_ARCHITECTURE_GAMMA, ImageKindRGB},
        {"32-bit Huffman", 32, HKO_ARCHITECTURE_HUFFMAN, ImageKindRGB},
        {"32-bit alpha arithmetic", 32, HKO_ARCHITECTURE_ARITHMETIC, ImageKindRGB | ImageFlagAlpha},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HKOImageInfoHeader info = LosslessInfo(c.bits, c.architecture, c.format);
        std::vector<Picture> frames;
        // The scene stands still apart from the square, which gives the difference frames
        // something small but not empty to code.
        for (int f = 0; f < 6; ++f)
            frames.push_back(MovingSquare(info, f));
        const WrittenFile file = WriteFrames(info, frames);
        // Requires at least one difference frame; otherwise exact decoding would say nothing about
        // them.
        EXPECT_NE(file.StreamOrder().find("DiffeFrm"), std::string::npos);
        ExpectSamePictures(DecodeFrames(file), frames);
    }
}

// Their difference frames would pass through frame routines that refuse the depth, and a
// reader's store overwrites instead of adding.
TEST(HKOAnimationWriter, EightAndSixteenBitAnimationsAreKeyFramesOnly) {
    struct Case {
        const char* name;
        int bits;
        std::uint32_t format;
    };
    const Case cases[] = {{"grey", 8, ImageKindGrey},
                          {"indexed", 8, ImageKindRGB | ImageFlagIndexed},
                          {"16-bit", 16, ImageKindRGB}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HKOImageInfoHeader info = LosslessInfo(c.bits, HKO_ARCHITECTURE_HUFFMAN, c.format);
        // Equal pictures would be cheapest as differences, so three key frames show that the depth
        // made the choice and not the size.
        std::vector<Picture> frames(3, PanFrame(info, 0));
        // 5-5-5 pixels: the format keeps no top bit.
        for (std::size_t i = 1; c.bits == 16 && i < frames[0].pixels.size(); i += 2)
            for (Picture& frame : frames)
                frame.pixels[i] &= 0x7F;
        const WrittenFile file = WriteFrames(info, frames);
        EXPECT_EQ(file.StreamOrder(), Repeat("ImageFrm", 3));
        ExpectSamePictures(DecodeFrames(file), frames);
    }
}

// Frames 1 and 2 wait for frame 3 and are coded between it and frame 0, before its record;
// at the end, the last frame held back becomes a key anchor for the one before it.
TEST(HKOAnimationWriter, LossyGroupsHoldFramesBackUntilTheirAnchor) {
    const HKOImageInfoHeader info = LossyInfo();
    std::vector<Picture> frames = Pan(info, 6);
    const WrittenFile file = WriteFrames(info, frames, Writing{0, 3});
    ASSERT_EQ(file.stream.size(), 6u);
    // Record i belongs to frame i here. Frames 1 and 2 lie between anchors 0 and 3, and frame 4
    // between 3 and 5, so these three have two references.
    const std::vector<bool> twoReferences = {false, true, true, false, true, false};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(HasTwoReferences(file.stream[i]), twoReferences[i]) << i;
    EXPECT_EQ(file.stream[0].id, HKO_RECORD_IMAGE_FRAME);
    // Frames 4 and 5 do not fill a group of three. When the stream ends, 5 becomes the anchor, and
    // as a key frame it needs no reference to an earlier picture.
    EXPECT_EQ(file.stream[5].id, HKO_RECORD_IMAGE_FRAME);
    EXPECT_EQ(file.fileHeader.FrameCount, 6u);
    const std::vector<Picture> decoded = DecodeFrames(file);
    ASSERT_EQ(decoded.size(), frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f)
        EXPECT_GT(Psnr(decoded[f], frames[f], 3), 30.0) << "frame " << f;
}

// Each difference frame is predicted from what a reader decoded, so the quality holds from
// one key frame to the next instead of drifting away.
TEST(HKOAnimationWriter, LossyQualityHoldsBetweenKeyFrames) {
    const HKOImageInfoHeader info = LossyInfo();
    std::vector<Picture> frames = Pan(info, 16);
    const WrittenFile file = WriteFrames(info, frames);
    EXPECT_EQ(file.stream[0].id, HKO_RECORD_IMAGE_FRAME);
    EXPECT_NE(file.StreamOrder().find("DiffeFrm"), std::string::npos);
    const std::vector<Picture> decoded = DecodeFrames(file);
    ASSERT_EQ(decoded.size(), frames.size());
    // Holds the quality of the latest key frame. The first record is one, so the starting 0 is
    // replaced before it is compared.
    double key = 0;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const double psnr = Psnr(decoded[f], frames[f], 3);
        // One record a frame: no frames are held back and there is no sound, so the frame number
        // also indexes the stream.
        if (file.stream[f].id == HKO_RECORD_IMAGE_FRAME)
            key = psnr;
        EXPECT_GT(psnr, 33.0) << "frame " << f;
        // An error that built up from one difference frame to the next would pass the fixed floor
        // for a while, but not this limit of 3.5 dB below the last key frame.
        EXPECT_GT(psnr, key - 3.5) << "frame " << f;
    }
}

TEST(HKOAnimationWriter, LossySceneCutIsKeyFrame) {
    const HKOImageInfoHeader info = LossyInfo();
    std::vector<Picture> frames = Pan(info, 2);
    // Inverting each byte leaves the detail as it was but moves most values far from the frame
    // before, so predicting from that frame gains nothing.
    for (std::uint8_t& byte : frames[1].pixels)
        byte = std::uint8_t(255 - byte);
    const WrittenFile file = WriteFrames(info, frames);
    EXPECT_EQ(file.StreamOrder(), "ImageFrm ImageFrm");
}

TEST(HKOAnimationWriter, DifferenceAndHeldBackParametersAreScaledFromTheKeyFrames) {
    // Fields not set here keep the structure's own defaults, and the expected P1 and P2 values
    // below rest on those. Changing a default changes what this test must expect.
    HKOMAEncodeParameters key;
    key.LumaP0 = 0.4f;
    key.ChromaP0 = 0.2f;
    key.LumaCutOff = 40;
    key.ChromaCutOff = 16;
    key.Quality = 0.5f;
    key.DifferenceQuality = 0.25f;
    key.MostBytes = 10000;
    key.LeastBytes = 1000;
    HKOAnimationWriter writer;
    writer.SetImageEncodeParameter(&key);
    // The key parameters are kept as given; the other two sets are worked out from them.
    EXPECT_EQ(std::memcmp(&writer.GetKeyParameters(), &key, sizeof key), 0);
    const HKOMAEncodeParameters& difference = writer.GetDifferenceParameters();
    // Half of the 0.4 set above, in line with DifferenceQuality being half of Quality; the
    // held-back value below is half as large again, 0.1.
    EXPECT_FLOAT_EQ(difference.LumaP0, 0.2f);
    EXPECT_FLOAT_EQ(difference.ChromaP1, 0.075f);
    EXPECT_FLOAT_EQ(difference.LumaP2, 0.1f);
    EXPECT_EQ(difference.LumaCutOff, 56);
    EXPECT_EQ(difference.ChromaCutOff, 48);
    EXPECT_EQ(difference.MostBytes, 3250u);
    EXPECT_EQ(difference.LeastBytes, 200u);
    const HKOMAEncodeParameters& held = writer.GetHeldBackParameters();
    EXPECT_FLOAT_EQ(held.LumaP0, 0.1f);
    EXPECT_FLOAT_EQ(held.ChromaP2, 0.025f);
    EXPECT_EQ(held.LumaCutOff, 60);
    EXPECT_EQ(held.ChromaCutOff, 56);
    EXPECT_EQ(held.MostBytes, 1250u);
    EXPECT_EQ(held.LeastBytes, 83u);
}

TEST(HKOAnimationWriter, HeaderRecordsAreWrittenAsGiven) {
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    HKOAnimationWriter writer;
    ASSERT_EQ(writer.Open(&file, HKO_KIND_IMAGE), QOR_SUCCESS);
    ASSERT_EQ(writer.BeginFileHeader(0, 0, 0), QOR_SUCCESS);
    const HKOImageInfoHeader info = LosslessInfo(24);
    ASSERT_EQ(writer.WriteImageInfo(&info), QOR_SUCCESS);
    // The text has zero bytes inside, so its length of 6 is passed along instead of being
    // measured. It leaves out the terminator that the literal adds as a seventh byte.
    const char description[] = "\xFF\xFEh\0i\0";
    ASSERT_EQ(writer.WriteDescription(description, 6), QOR_SUCCESS);
    const HKOSequenceEntry sequence[] = {{0, 3}, {1, 2}, {0, 1}};
    ASSERT_EQ(writer.WriteSequenceTable(sequence, 3), QOR_SUCCESS);
    ASSERT_EQ(writer.EndFileHeader(), QOR_SUCCESS);
    ASSERT_EQ(writer.BeginStream(), QOR_SUCCESS);
    Picture frame = PanFrame(info, 0);
    DAVImageInfo image = frame.Info();
    ASSERT_EQ(writer.WriteImage(&image), QOR_SUCCESS);
    // The same image again, so the second record is expected to be a difference frame.
    ASSERT_EQ(writer.WriteImage(&image), QOR_SUCCESS);
    ASSERT_EQ(writer.EndStream(2500), QOR_SUCCESS);
    writer.Close();
    const WrittenFile written = ReadWrittenFile(FileBytes(file));
    EXPECT_EQ(std::string(written.container.Title), "Varok Rasterized Image");
    ASSERT_NE(written.HeaderRecord(HKO_RECORD_DESCRIPTION), nullptr);
    EXPECT_EQ(written.HeaderRecord(HKO_RECORD_DESCRIPTION)->data,
              Bytes(description, description + 6));
    ASSERT_NE(written.HeaderRecord(HKO_RECORD_SEQUENCE), nullptr);
    EXPECT_EQ(written.HeaderRecord(HKO_RECORD_SEQUENCE)->data.size(), sizeof sequence);
    // The sequence's entries are the frame count; the time comes with the end of the stream.
    EXPECT_EQ(written.fileHeader.FrameCount, 3u);
    EXPECT_EQ(written.fileHeader.PlayTime, 2500u);
    EXPECT_EQ(written.StreamOrder(), "ImageFrm DiffeFrm");
}

TEST(HKOAnimationWriter, PaletteGoesIntoTheStreamAndItsFlag) {
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    HKOAnimationWriter writer;
    ASSERT_EQ(writer.Open(&file, HKO_KIND_IMAGE), QOR_SUCCESS);
    ASSERT_EQ(writer.BeginFileHeader(1, 0, 1), QOR_SUCCESS);
    // No picture information is written: a stream that holds only a palette does not need it.
    ASSERT_EQ(writer.EndFileHeader(), QOR_SUCCESS);
    ASSERT_EQ(writer.BeginStream(), QOR_SUCCESS);
    const std::uint32_t palette[] = {0x000000, 0xFF8040, 0x123456};
    ASSERT_EQ(writer.WritePalette(palette, 3), QOR_SUCCESS);
    // The array has three entries, so the count must be refused before any entry past them is
    // read.
    EXPECT_EQ(writer.WritePalette(palette, HKO_PALETTE_ENTRIES + 1), QOR_FAILURE);
    ASSERT_EQ(writer.EndStream(0), QOR_SUCCESS);
    writer.Close();
    const WrittenFile written = ReadWrittenFile(FileBytes(file));
    // Record ids are eight characters long, so this one ends in a space.
    EXPECT_EQ(written.StreamOrder(), "Palette ");
    EXPECT_EQ(written.stream[0].data.size(), sizeof palette);
    // The header ended before the palette was written, so this flag has to be put into it
    // afterwards.
    EXPECT_EQ(written.fileHeader.ContentFlags, HKO_CONTENT_PALETTE);
}

// Every operation answers 1 outside its state.
TEST(HKOAnimationWriter, OperationsOutOfOrderFail) {
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    HKOAnimationWriter writer;
    const std::uint32_t palette[] = {0};
    const HKOImageInfoHeader info = LosslessInfo(24);
    Picture frame = PanFrame(info, 0);
    DAVImageInfo image = frame.Info();
    // Walks through the writer's states and tries calls that belong to another one. This first
    // call comes before Open.
    EXPECT_EQ(writer.BeginFileHeader(0, 0, 1), QOR_FAILURE);
    ASSERT_EQ(writer.Open(&file, HKO_KIND_ANIMATION), QOR_SUCCESS);
    // The file is open, but neither the header nor the stream has begun.
    EXPECT_EQ(writer.WriteImageInfo(&info), QOR_FAILURE);
    EXPECT_EQ(writer.WritePalette(palette, 1), QOR_FAILURE);
    EXPECT_EQ(writer.WriteImageFrame(&image, 0), QOR_FAILURE);
    EXPECT_EQ(writer.EndStream(0), QOR_FAILURE);
    ASSERT_EQ(writer.BeginFileHeader(0, 0, 1), QOR_SUCCESS);
    // The header is still open, so the stream must not begin yet.
    EXPECT_EQ(writer.BeginStream(), QOR_FAILURE);
    EXPECT_EQ(writer.WritePalette(palette, 1), QOR_FAILURE);
    // The two refused calls must leave the state as it was, or the EndFileHeader below would fail.
    EXPECT_EQ(writer.GetState(), HKO_WRITER_STATE_HEADER);
    // Without picture information there is nothing to code frames with.
    ASSERT_EQ(writer.EndFileHeader(), QOR_SUCCESS);
    ASSERT_EQ(writer.BeginStream(), QOR_SUCCESS);
    EXPECT_EQ(writer.WriteImageFrame(&image, 0), QOR_FAILURE);
    EXPECT_EQ(writer.WriteSoundData(palette, 1), QOR_FAILURE);
    EXPECT_EQ(writer.GetSoundRecord(), nullptr);
}

TEST(HKOAnimationWriter, RefusedPicturesAnswerTheEncoderMessage) {
    EMemoryFile file;
    HKOAnimationWriter writer;
    HKOImageInfoHeader info = LosslessInfo(24);
    // The header records are still written without complaint; the encoder refuses the value only
    // when BeginStream sets it up.
    info.BlockDegree = 0;
    const QORRESULT result = StartWriting(writer, file, info);
    // The message may only be asked for if the result carries one, so this check stops the test
    // first.
    ASSERT_TRUE(IsMessageResult(result));
    EXPECT_STREQ(GetErrorMessage(result), "画像エンコーダの初期化に失敗しました");
    // A refused BeginStream must not leave the writer in the stream state: it goes back to open.
    EXPECT_EQ(writer.GetState(), HKO_WRITER_STATE_OPEN);
}

TEST(HKOAnimationWriter, SmallerImagesThanThePictureAreRefused) {
    const HKOImageInfoHeader info = LosslessInfo(24);
    EMemoryFile file;
    HKOAnimationWriter writer;
    ASSERT_EQ(StartWriting(writer, file, info), QOR_SUCCESS);
    Picture frame = PanFrame(info, 0);
    DAVImageInfo image = frame.Info();
    // Only the description loses a row. The pixels behind it are still complete, so the refusal
    // must come from comparing sizes.
    image.Height -= 1;
    EXPECT_EQ(writer.WriteImageFrame(&image, 0), QOR_FAILURE);
    EXPECT_EQ(writer.WriteImageFrame(nullptr, 0), QOR_FAILURE);
}

// Closing finishes the stream and the header, so the file is whole.
TEST(HKOAnimationWriter, CloseEndsAnOpenStream) {
    EMemoryFile file;
    const HKOImageInfoHeader info = LosslessInfo(24);
    Picture frame = PanFrame(info, 0);
    DAVImageInfo image = frame.Info();
    {
        // The inner scope destroys the writer with its stream still open. The file lives outside
        // it, because the writer finishes the file on the way out and the test reads it
        // afterwards.
        HKOAnimationWriter writer;
        ASSERT_EQ(StartWriting(writer, file, info), QOR_SUCCESS);
        ASSERT_EQ(writer.WriteImageFrame(&image, 0), QOR_SUCCESS);
    }
    const WrittenFile written = ReadWrittenFile(FileBytes(file));
    EXPECT_EQ(written.StreamOrder(), "ImageFrm");
    EXPECT_EQ(written.fileHeader.FrameCount, 1u);
}

// ---- sound and preview ---------------------------------------------------------------------

namespace {

constexpr std::uint32_t kSoundRate = 22050;
constexpr int kSoundFrames = 10;
// 22050 / 10 = 2205 samples for each channel.
constexpr std::uint32_t kSamplesPerFrame = kSoundRate / 10; // 100 ms a frame

// A tone under noise, so that a lost, doubled or shifted sample shows.
std::vector<std::int16_t> SoundSamples(std::uint32_t samples) {
    // Stereo, with the two channels alternating, so each sample takes two values.
    std::vector<std::int16_t> out(std::size_t(samples) * 2);
    std::mt19937 random(5);
    // i / 2 is the sample and i % 2 the channel. The channels have different pitches, so swapping
    // them shows as well. Tone and noise together stay within 7000 either way, well inside 16
    // bits.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = std::int16_t(6000 * std::sin(double(i / 2) * (i % 2 ? 0.031 : 0.047)) +
                              int(random() % 2001) - 1000);
    return out;
}

// Frames of a pan with 100 ms of sound before each, the sound lossless.
Bytes WriteWithSound(const std::vector<std::int16_t>& sound, std::uint32_t keyInterval,
                     const HKOImageInfoHeader* preview = nullptr,
                     Picture* previewPicture = nullptr) {
    const HKOImageInfoHeader info = LosslessInfo(32, HKO_ARCHITECTURE_HUFFMAN);
    codectest::KFASoundFileShape shape;
    shape.rate = kSoundRate;
    const HKOSoundInfoHeader soundInfo = codectest::KFASoundInfo(shape, 0);
    EMemoryFile file;
    HKOAnimationWriter writer;
    EXPECT_EQ(file.Create(0), QOR_SUCCESS);
    EXPECT_EQ(writer.Open(&file, HKO_KIND_ANIMATION), QOR_SUCCESS);
    EXPECT_EQ(writer.BeginFileHeader(keyInterval, 0, 1), QOR_SUCCESS);
    // The preview information goes before the picture information, and only when the caller asks
    // for one.
    if (preview)
        EXPECT_EQ(writer.WritePreviewInfo(preview), QOR_SUCCESS);
    EXPECT_EQ(writer.WriteImageInfo(&info), QOR_SUCCESS);
    EXPECT_EQ(writer.WriteSoundInfo(&soundInfo), QOR_SUCCESS);
    EXPECT_EQ(writer.EndFileHeader(), QOR_SUCCESS);
    EXPECT_EQ(writer.BeginStream(), QOR_SUCCESS);
    EXPECT_NE(writer.GetSoundRecord(), nullptr);
    // The preview is written ahead of any sound or frame; the preview test looks for it as the
    // first record.
    if (previewPicture) {
        DAVImageInfo image = previewPicture->Info();
        EXPECT_EQ(writer.WritePreview(&image, 0), QOR_SUCCESS);
    }
    std::vector<Picture> frames = Pan(info, kSoundFrames);
    for (int f = 0; f < kSoundFrames; ++f) {
        // The offset counts single values, two a sample, while the length counts samples. Frame 1
        // starts at value 4410, and `sound` must hold at least 44100 values.
        EXPECT_EQ(writer.WriteSoundData(sound.data() + std::size_t(f) * kSamplesPerFrame * 2,
                                        kSamplesPerFrame),
                  QOR_SUCCESS);
        DAVImageInfo image = frames[std::size_t(f)].Info();
        EXPECT_EQ(writer.WriteImageFrame(&image, 0), QOR_SUCCESS);
    }
    EXPECT_EQ(writer.EndStream(kSoundFrames * 100), QOR_SUCCESS);
    EXPECT_EQ(writer.GetSamplesWritten(), kSoundFrames * kSamplesPerFrame);
    writer.Close();
    return FileBytes(file);
}

// Keeps every sound buffer the reader hands out, in order.
class ListeningAnimation : public HKOAnimation {
public:
    // Closes while this class still exists, because a decode-ahead thread may be calling the
    // overrides below and adding to `heard`.
    ~ListeningAnimation() override { Close(); }
    bool OpenSoundOutput(std::uint32_t channels, std::uint32_t rate, std::uint32_t bits) override {
        // Opens no device. It accepts the one format the tests write, so that the reader goes on
        // to deliver its buffers.
        return channels == 2 && rate == kSoundRate && bits == 16;
    }
    void PushSoundBuffer(void* buffer, std::uint32_t bytes) override {
        const auto* samples = static_cast<const std::int16_t*>(buffer);
        heard.insert(heard.end(), samples, samples + bytes / 2);
        // The buffer belongs to this function once it is handed over, so it is given back after
        // its samples are copied.
        FreeSoundBuffer(buffer);
    }
    // Has no lock. With a decode-ahead thread it may be read only after Close, when nothing adds
    // to it any more.
    std::vector<std::int16_t> heard;
};

} // namespace

TEST(HKOAnimationWriter, SoundGoesBeforeEachFrameAndIsCountedInItsInformation) {
    const std::vector<std::int16_t> sound = SoundSamples(kSoundFrames * kSamplesPerFrame);
    const WrittenFile written = ReadWrittenFile(WriteWithSound(sound, 4));
    EXPECT_EQ(written.fileHeader.ContentFlags & HKO_CONTENT_SOUND, HKO_CONTENT_SOUND);
    const Record* info = written.HeaderRecord(HKO_RECORD_SOUND_INFO);
    ASSERT_NE(info, nullptr);
    HKOSoundInfoHeader soundInfo;
    ASSERT_EQ(info->data.size(), sizeof soundInfo);
    std::memcpy(&soundInfo, info->data.data(), sizeof soundInfo);
    EXPECT_EQ(soundInfo.TotalSamples, kSoundFrames * kSamplesPerFrame);
    // Each frame's sound comes just before it, in one block; the block is a key block when
    // its frame is a key frame, so that a seek to a key frame finds its sound there.
    ASSERT_EQ(written.stream.size(), std::size_t(2 * kSoundFrames)) << written.StreamOrder();
    for (int f = 0; f < kSoundFrames; ++f) {
        SCOPED_TRACE(f);
        const Record& block = written.stream[std::size_t(2 * f)];
        const Record& frame = written.stream[std::size_t(2 * f + 1)];
        ASSERT_EQ(block.id, HKO_RECORD_SOUND_STREAM);
        HKOSoundBlockHeader header;
        ASSERT_GE(block.data.size(), sizeof header);
        std::memcpy(&header, block.data.data(), sizeof header);
        EXPECT_EQ(header.Samples, kSamplesPerFrame);
        // Taken from the record itself: the writer may choose a key frame between the forced ones,
        // and its sound block must then be a key block too.
        const bool key = frame.id == HKO_RECORD_IMAGE_FRAME;
        EXPECT_EQ((header.Flags & HKO_SOUND_BLOCK_KEY) != 0, key);
        // Interval 4 forces key frames at 0, 4 and 8.
        if (f % 4 == 0)
            EXPECT_TRUE(key);
    }
}

TEST(HKOAnimationWriter, WrittenSoundReadsBackSampleForSampleFromTheStartAndAfterASeek) {
    const std::vector<std::int16_t> sound = SoundSamples(kSoundFrames * kSamplesPerFrame);
    // Makes sure that the samples are not all equal, since a shifted or repeated constant would go
    // unnoticed.
    ASSERT_NE(std::count(sound.begin(), sound.end(), sound[0]), std::ptrdiff_t(sound.size()));
    // Not const, because EMemoryFile is attached to these bytes through a plain pointer.
    Bytes bytes = WriteWithSound(sound, 4);
    // The sound heard from `from` to the end; closed first, so that a decode-ahead thread
    // has handed over everything it read.
    const auto listen = [&](int limit, int from) {
        EMemoryFile file;
        EXPECT_EQ(file.Attach(bytes.data(), unsigned(bytes.size())), QOR_SUCCESS);
        ListeningAnimation reader;
        EXPECT_EQ(reader.Open(&file, limit, 0), QOR_SUCCESS);
        EXPECT_EQ(reader.SeekToFrame(std::uint32_t(from)), 0);
        // Sound starts after the seek, so what is heard should begin at the frame reached.
        reader.StartSoundAtCurrentFrame();
        for (int f = from + 1; f < kSoundFrames; ++f)
            EXPECT_EQ(reader.AdvanceFrames(0), 0);
        EXPECT_EQ(reader.GetCurrentFrameIndex(), kSoundFrames - 1);
        reader.Close();
        return reader.heard;
    };
    for (int limit : {0, 3}) {
        SCOPED_TRACE(limit);
        EXPECT_TRUE(listen(limit, 0) == sound);
        // Frame 6 is 600 ms in: the sound starts at its sample, from the key block before.
        const std::vector<std::int16_t> rest(sound.begin() + 6 * kSamplesPerFrame * 2, sound.end());
        EXPECT_TRUE(listen(limit, 6) == rest);
    }
}

TEST(HKOAnimationWriter, ThePreviewIsCodedWithItsOwnInformation) {
    // Differs from the main pictures in depth and size, 24-bit and 20 x 12 against 32-bit and 80 x
    // 48, so coding the preview with the wrong information would show.
    HKOImageInfoHeader preview = LosslessInfo(24, HKO_ARCHITECTURE_HUFFMAN);
    preview.Width = 20;
    preview.Height = 12;
    Picture small = PanFrame(preview, 3);
    const std::vector<std::int16_t> sound = SoundSamples(kSoundFrames * kSamplesPerFrame);
    const Bytes bytes = WriteWithSound(sound, 0, &preview, &small);
    const WrittenFile written = ReadWrittenFile(bytes);
    ASSERT_FALSE(written.stream.empty());
    EXPECT_EQ(written.stream.front().id, HKO_RECORD_PREVIEW);

    // The file's reader finds the preview information, and the record decodes with it.
    EMemoryFile file;
    // Attach takes a pointer to writable bytes, and `bytes` is const.
    Bytes copy = bytes;
    ASSERT_EQ(file.Attach(copy.data(), unsigned(copy.size())), QOR_SUCCESS);
    HKOFile reader;
    ASSERT_EQ(reader.Open(&file, HKO_OPEN_HEADER), QOR_SUCCESS);
    ASSERT_TRUE(reader.PresenceFlags & HKO_HAS_PREVIEW_INFO);
    EXPECT_EQ(reader.PreviewInfo.Width, 20);
    FrameDecoder decoder(reader.PreviewInfo);
    ASSERT_EQ(decoder.result, QOR_SUCCESS);
    Picture decoded = BlankPicture(reader.PreviewInfo);
    // No reference pictures are passed: the preview must decode on its own.
    ASSERT_EQ(decoder.Decode(written.stream.front(), decoded, nullptr, nullptr), QOR_SUCCESS);
    // A picture of one value could match a blank one that was never decoded into, so the preview
    // must have more than one.
    ASSERT_NE(std::count(small.pixels.begin(), small.pixels.end(), small.pixels[0]),
              std::ptrdiff_t(small.pixels.size()));
    EXPECT_EQ(decoded.pixels, small.pixels);
}

TEST(HKOAnimationWriter, SoundAndPreviewNeedTheirInformation) {
    EMemoryFile file;
    HKOAnimationWriter writer;
    const HKOImageInfoHeader info = LosslessInfo(32);
    // The stream is open and picture information is present, so the refusals below come from the
    // missing sound and preview information and not from the writer's state.
    ASSERT_EQ(StartWriting(writer, file, info), QOR_SUCCESS);
    EXPECT_EQ(writer.GetSoundRecord(), nullptr);
    const std::int16_t samples[4] = {};
    EXPECT_EQ(writer.WriteSoundData(samples, 2), QOR_FAILURE);
    Picture picture = BlankPicture(info);
    DAVImageInfo image = picture.Info();
    EXPECT_EQ(writer.WritePreview(&image, 0), QOR_FAILURE);
}
