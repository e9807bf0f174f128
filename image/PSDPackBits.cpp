// PackBits run-length coding of one row: a header byte n < 128 is followed by n + 1
// literal bytes, n > 128 by one byte repeated 257 - n times; 128 does nothing.
#include "image/PSDFile.h"

#include <algorithm>
#include <cstring>

// Converts one image row to and from PackBits and returns the bytes written. Both directions
// alternate between literal and run packets and stop early, without an error code, once input or
// room runs out. The decoder clips a packet to the space left; the encoder writes only whole
// packets.
std::uint32_t PackBitsDecode(std::uint8_t* out, std::uint32_t outLength, const std::uint8_t* in,
                             std::uint32_t inLength) {
    std::uint32_t written = 0, read = 0;
    while (written < outLength && read < inLength) {
        const std::uint8_t n = in[read++];
        if (n < 128) {
            const std::uint32_t count =
                std::min({std::uint32_t{n} + 1, outLength - written, inLength - read});
            std::memcpy(out + written, in + read, count);
            written += count;
            read += count;
        } else if (n > 128) {
            // A run header as the very last input byte has no value byte to repeat.
            if (read == inLength)
                break;
            const std::uint32_t count = std::min(257u - n, outLength - written);
            std::memset(out + written, in[read++], count);
            written += count;
        }
    }
    return written;
}

std::uint32_t PackBitsEncode(std::uint8_t* out, std::uint32_t capacity, const std::uint8_t* in,
                             std::uint32_t inLength) {
    std::uint32_t written = 0, at = 0;
    while (at < inLength) {
        std::uint32_t run = 1;
        while (run < 128 && at + run < inLength && in[at + run] == in[at])
            ++run;
        if (run >= 2) {
            if (capacity - written < 2)
                break;
            // Run 2 is stored as 255 and run 128 as 129, which the decoder's 257 - n turns back
            // into 2 and 128.
            out[written++] = static_cast<std::uint8_t>(1 - static_cast<int>(run));
            out[written++] = in[at];
            at += run;
            continue;
        }
        // A literal ends where two equal bytes start the next run.
        std::uint32_t length = 0;
        // At least one byte is taken, since run == 1 means the next byte differs or is absent.
        while (length < 128 && at + length < inLength &&
               !(at + length + 1 < inLength && in[at + length] == in[at + length + 1]))
            ++length;
        if (capacity - written < length + 1)
            break;
        out[written++] = static_cast<std::uint8_t>(length - 1);
        std::memcpy(out + written, in + at, length);
        written += length;
        at += length;
    }
    return written;
}
