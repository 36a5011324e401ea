// BGR rows to the planes of a YCbCr 4:2:0 JPEG, two rows at a time: the rows' luma, and one
// chroma sample per 2x2 block of pixels, taken from the block's mean colour. Luma is libjpeg's
// (the same 16-bit fixed-point products and rounding); the chroma of a mean colour is the mean
// of the pixels' chromas, so it differs from libjpeg's convert-then-average by rounding only, at
// a quarter of its products and without the full-size chroma rows in between.
#pragma once

#include <cstdint>

namespace vfw {

// `top` and `bottom` are rows of `width` (> 0) BGR pixels; `bottom` may be `top` (a picture's
// last row when it has an odd number of them). Writes `paddedWidth` luma samples to each of
// `yTop` and `yBottom`, and `paddedWidth / 2` samples to each of `cb` and `cr`; `paddedWidth` is
// a multiple of 16 and at least `width`, and the pixels past `width` repeat the last one, as
// libjpeg pads a picture's right edge.
void BgrToYCbCr420(const std::uint8_t* top, const std::uint8_t* bottom, int width, int paddedWidth,
                   std::uint8_t* yTop, std::uint8_t* yBottom, std::uint8_t* cb, std::uint8_t* cr);

// The two ways of doing it that BgrToYCbCr420 chooses between; they give the same bytes.
namespace ycbcr420 {
void Plain(const std::uint8_t* top, const std::uint8_t* bottom, int width, int paddedWidth, std::uint8_t* yTop,
           std::uint8_t* yBottom, std::uint8_t* cb, std::uint8_t* cr);
// Only where HasAvx2().
void Avx2(const std::uint8_t* top, const std::uint8_t* bottom, int width, int paddedWidth, std::uint8_t* yTop,
          std::uint8_t* yBottom, std::uint8_t* cb, std::uint8_t* cr);
bool HasAvx2();
}  // namespace ycbcr420

}  // namespace vfw
