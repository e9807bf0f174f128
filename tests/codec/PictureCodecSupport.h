// Lossless pictures for the image codec tests: picture information of each kind, frames of
// that kind filled from random bytes or the ImageMagick fixtures, and the coder both ways
// through memory contexts.
#pragma once

#include "CodecStreams.h"
#include "CodecTestSupport.h"
#include "codec/HKOMADecoder.h"
#include "codec/HKOMAEncoder.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace codectest {

enum class PictureKind { Grey8, Indexed8, Bits16, Bits24, Bits32, Bits32Alpha };
constexpr PictureKind kPictureKinds[] = {PictureKind::Grey8,  PictureKind::Indexed8,
                                         PictureKind::Bits16, PictureKind::Bits24,
                                         PictureKind::Bits32, PictureKind::Bits32Alpha};
constexpr std::int32_t kArchitectures[] = {HKO_ARCHITECTURE_GAMMA, HKO_ARCHITECTURE_HUFFMAN,
                                           HKO_ARCHITECTURE_ARITHMETIC};

const char* KindName(PictureKind kind);
std::uint32_t KindFormat(PictureKind kind);
int KindBits(PictureKind kind);

// Lossless information of the oldest version each architecture takes; a negative height
// codes the top row first.
HKOImageInfoHeader LosslessInfo(PictureKind kind, int width, int height, std::int32_t architecture,
                                unsigned degree);
// A frame of the kind, |height| rows.
Frame KindFrame(PictureKind kind, int width, int height);
// Random pixels; 16-bit ones leave bit 15 clear, which the format does not keep.
void FillRandom(Frame& frame, PictureKind kind, std::mt19937& random);

struct RgbPicture {
    int width = 0, height = 0;
    Bytes rgb; // R, G, B a pixel, rows top first
};
// A binary PPM fixture of tests/data/picture.
RgbPicture ReadPpm(const std::string& name);
// The picture in the kind's pixels: grey and indices from its green, 16 bits from its top
// five bits a sample, alpha from its red.
void FillFromPicture(Frame& frame, PictureKind kind, const RgbPicture& picture);

// The coded picture, and the encoder's result.
Bytes EncodePicture(const HKOImageInfoHeader& info, const Frame& source, std::uint32_t flags,
                    QORRESULT* result = nullptr);
QORRESULT DecodePicture(const HKOImageInfoHeader& info, const Bytes& coded, Frame& destination,
                        std::uint32_t flags = 0);

} // namespace codectest
