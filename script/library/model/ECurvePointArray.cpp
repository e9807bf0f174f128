/*
 * Finds which segment of a Bezier chain a parameter falls in and weighs that segment's four
 * points, and does the per-channel arithmetic for packed colours. The header's templates combine
 * these into curve values.
 */
#include "script/library/model/ECurvePointArray.h"

std::uint32_t ScalePackedColor(std::uint32_t colour, std::int32_t factor) {
    // A factor above 256 would carry one channel into the next.
    const std::uint32_t f = factor < 0 ? 0u : factor > 256 ? 256u : std::uint32_t(factor);
    const std::uint32_t evenChannels = (((colour & 0x00FF00FF) * f) >> 8) & 0x00FF00FF;
    // Shifted down before the multiplication, so the products already stand in their own bytes:
    // 0x80 at factor 128 gives 0x4000, channel 0x40.
    const std::uint32_t oddChannels = (((colour >> 8) & 0x00FF00FF) * f) & 0xFF00FF00;
    return evenChannels | oddChannels;
}

std::uint32_t AddPackedColors(std::uint32_t a, std::uint32_t b) {
    std::uint32_t sum = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t channel = ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF);
        sum |= (channel > 0xFF ? 0xFFu : channel) << shift;
    }
    return sum;
}

std::uint32_t FindBezierSegment(std::uint32_t count, double& t) {
    // Neighbouring segments share a point: 7 points make 2 segments, and t = 0.75 gives segment 1
    // at 0.5.
    const std::uint32_t n = count >= 1 ? (count - 1) / 3 : 0;
    std::uint32_t segment = 0;
    if (n >= 2)
        while (segment < n - 1 && double(segment + 1) / double(n) < t)
            ++segment;
    if (n > 0)
        t = (t - double(segment) / double(n)) * double(n);
    return segment;
}

void BezierWeights(double u, double weights[4]) {
    const double v = 1.0 - u;
    weights[0] = v * v * v;
    weights[1] = 3.0 * u * v * v;
    weights[2] = 3.0 * u * u * v;
    weights[3] = u * u * u;
}
