// Element-wise kernels of the codecs over float arrays: scaling, multiplying, and conversion
// to and from 8- and 16-bit integers. Conversions to integers round to nearest (the
// processor's rounding mode, ties to even) and saturate; NaN gives 0.
#pragma once

#include <cstdint>

void ScaleVector(float* array, float factor, int count);
void MultiplyVectors(float* array, const float* factors, int count);
// out[i * stride] for i < count. One path only.
void FloatToSample16(std::int16_t* out, int stride, const float* in, int count);
void UnsignedBytesToFloats(float* out, const std::uint8_t* in, int count);
void SignedBytesToFloats(float* out, const std::int8_t* in, int count);
void FloatsToUnsignedBytes(std::uint8_t* out, const float* in, int count);
void FloatsToSignedBytes(std::int8_t* out, const float* in, int count);
// values[i] = in[i] * factors[i] * scale (the two products rounded in that order) and
// out[i] those as FloatsToSignedBytes gives them, in one pass.
void QuantizeToSignedBytes(std::int8_t* out, float* values, const float* in,
                           const float* factors, float scale, int count);
// The largest |in[i] * factors[i]|.
float LargestProduct(const float* in, const float* factors, int count);

// The paths behind them, for tests and benchmarks; both give the same results.
void ScaleVectorPlain(float* array, float factor, int count);
void ScaleVectorSSE(float* array, float factor, int count);
void MultiplyVectorsPlain(float* array, const float* factors, int count);
void MultiplyVectorsSSE(float* array, const float* factors, int count);
void UnsignedBytesToFloatsPlain(float* out, const std::uint8_t* in, int count);
void UnsignedBytesToFloatsSSE(float* out, const std::uint8_t* in, int count);
void SignedBytesToFloatsPlain(float* out, const std::int8_t* in, int count);
void SignedBytesToFloatsSSE(float* out, const std::int8_t* in, int count);
void FloatsToUnsignedBytesPlain(std::uint8_t* out, const float* in, int count);
void FloatsToUnsignedBytesSSE(std::uint8_t* out, const float* in, int count);
void FloatsToSignedBytesPlain(std::int8_t* out, const float* in, int count);
void FloatsToSignedBytesSSE(std::int8_t* out, const float* in, int count);
