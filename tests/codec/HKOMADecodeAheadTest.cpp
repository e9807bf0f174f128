// The decode-ahead thread gives exactly the bytes direct decoding gives, however the
// caller's requests and reads interleave; ThreadSanitizer watches the hand-over.
#include "CodecStreams.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using codectest::Bytes;
using codectest::MemoryDecodeContext;
using codectest::MemoryEncodeContext;

// Small values are frequent and large ones rare, which gives the Huffman trees something to
// compress. The seed is fixed, but the distribution's results may differ between standard
// libraries, so tests compare against this function's own output.
Bytes Plain() {
    std::mt19937 random(9);
    std::geometric_distribution<int> pick(0.15);
    Bytes bytes(300000);
    for (std::uint8_t& b : bytes)
        b = std::uint8_t(pick(random));
    return bytes;
}

Bytes Coded(const Bytes& plain) {
    MemoryEncodeContext encoder;
    // Decoders of this stream have to be prepared with the same argument, true.
    encoder.PrepareToEncodeHuffmanCode(true);
    encoder.EncodeSymbolBytes(plain.data(), unsigned(plain.size()));
    encoder.FinishSymbolCode();
    return encoder.written;
}

// Requests of random size ahead, reads of random size, some of them larger than what was
// asked for ahead, some smaller, so that decoded bytes pile up and move to the front.
Bytes ReadAhead(HKOMADecodeContext& decoder, std::size_t total, std::mt19937& random) {
    Bytes out(total);
    std::size_t at = 0;
    // About one round in three may want up to 4999 bytes beyond its request, and the others take
    // at most what was requested. The amount wanted is at least 1, so a correct decoder moves on
    // in each round.
    while (at < total) {
        const unsigned requested = 1 + random() % 20000;
        EXPECT_EQ(decoder.RequestDecodeAhead(requested), QOR_SUCCESS);
        // The padding after the last code decodes too: read no further than the data.
        const unsigned wanted = unsigned(
            std::min<std::size_t>(total - at, random() % 3 == 0 ? requested + random() % 5000
                                                                : 1 + random() % requested));
        const unsigned got = decoder.ReadDecodedData(out.data() + at, wanted);
        EXPECT_EQ(got, wanted);
        at += got;
        // Leaving on a short read keeps a decoder that gives nothing from looping forever; the
        // shorter result then fails the caller's size check.
        if (got < wanted)
            break;
    }
    out.resize(at);
    return out;
}

TEST(HKOMADecodeAhead, RequestsAheadGiveTheBytesOfDirectDecoding) {
    const Bytes plain = Plain();
    const Bytes coded = Coded(plain);
    // The generator lives outside the loop, so each round gets another pattern of requests and
    // reads.
    std::mt19937 random(11);
    for (int round = 0; round < 3; ++round) {
        MemoryDecodeContext decoder(coded);
        decoder.PrepareToDecodeHuffmanCode(true);
        // The thread is started after the decoding mode has been prepared. A second start must be
        // harmless and report success.
        ASSERT_EQ(decoder.StartDecodeAhead(), QOR_SUCCESS);
        ASSERT_EQ(decoder.StartDecodeAhead(), QOR_SUCCESS) << "once per context";
        const Bytes decoded = ReadAhead(decoder, plain.size(), random);
        ASSERT_EQ(decoded.size(), plain.size());
        EXPECT_TRUE(decoded == plain);
    }
}

TEST(HKOMADecodeAhead, AChainedDecoderReadsThroughASourceDecodingAhead) {
    const Bytes plain = Plain();
    // The data is coded twice, arithmetic inside and Huffman outside. Reading reverses this:
    // source undoes the Huffman code on its thread, and decoder pulls those bytes and undoes the
    // arithmetic code.
    MemoryEncodeContext outer;
    outer.PrepareToEncodeArithmeticCode();
    outer.EncodeSymbolBytes(plain.data(), unsigned(plain.size()));
    outer.FinishSymbolCode();
    const Bytes coded = Coded(outer.written);
    MemoryDecodeContext source(coded);
    source.PrepareToDecodeHuffmanCode(true);
    ASSERT_EQ(source.StartDecodeAhead(), QOR_SUCCESS);
    HKOMADecodeContext decoder(4096);
    // The decoder reads from source by address. Source is declared first, so it is destroyed last
    // and outlives its reader.
    decoder.AttachInputContext(&source);
    decoder.PrepareToDecodeArithmeticCode();
    Bytes decoded(plain.size());
    std::size_t at = 0;
    std::mt19937 random(12);
    while (at < plain.size()) {
        // Request sizes are independent of the decoder's 4096-byte buffer, so a refill may find
        // too few bytes decoded ahead, or more than it needs.
        source.RequestDecodeAhead(1 + random() % 8192);
        const unsigned step =
            unsigned(std::min<std::size_t>(plain.size() - at, 1 + random() % 3000));
        ASSERT_EQ(decoder.DecodeSymbolBytes(decoded.data() + at, step), step);
        at += step;
    }
    EXPECT_TRUE(decoded == plain);
}

TEST(HKOMADecodeAhead, DestroyingAContextWaitsForTheRequestInFlight) {
    const Bytes plain = Plain();
    const Bytes coded = Coded(plain);
    for (int round = 0; round < 5; ++round) {
        // The context is on the heap so that delete can follow the request at once, while up to
        // 300000 bytes are still to be decoded. The thread must be done before the memory goes.
        // There is no check here: a failure shows as a crash, a hang or a sanitizer report.
        auto* decoder = new MemoryDecodeContext(coded);
        decoder->PrepareToDecodeHuffmanCode(true);
        decoder->StartDecodeAhead();
        decoder->RequestDecodeAhead(unsigned(plain.size()));
        delete decoder;
    }
}

TEST(HKOMADecodeAhead, WithoutTheThreadReadsDecodeDirectly) {
    const Bytes plain = Plain();
    MemoryDecodeContext decoder(Coded(plain));
    decoder.PrepareToDecodeHuffmanCode(true);
    // Without a started thread the request is refused, and it must not use up any of the stream:
    // the read below still returns the data from its first byte.
    EXPECT_EQ(decoder.RequestDecodeAhead(100), QOR_FAILURE);
    Bytes decoded(plain.size());
    EXPECT_EQ(decoder.ReadDecodedData(decoded.data(), unsigned(plain.size())), plain.size());
    EXPECT_TRUE(decoded == plain);
}

} // namespace
