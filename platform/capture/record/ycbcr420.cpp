#include "platform/capture/record/ycbcr420.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VIDCAP_HAVE_AVX2_CODE 1
#endif

namespace vfw {

namespace {

// Luma, 16-bit fixed point as libjpeg's: 0.299 R + 0.587 G + 0.114 B, rounded.
constexpr int kYR = 19595, kYG = 38470, kYB = 7471;
constexpr int kYHalf = 1 << 15;
// Chroma of a 2x2 block from the sums of its four pixels (four times the mean), so at 2^18:
// Cb = -0.16874 R - 0.33126 G + 0.5 B + 128, Cr = 0.5 R - 0.41869 G - 0.08131 B + 128. The
// rounding half less one keeps a pure blue's or red's 255.5 at 255, as libjpeg does.
constexpr int kCbR = -11059, kCbG = -21709;  // and 32768 B
constexpr int kCrG = -27439, kCrB = -5329;   // and 32768 R
constexpr int kChromaAdd = (128 << 18) + (1 << 17) - 1;
constexpr int kChromaShift = 18;

inline std::uint8_t Luma(const std::uint8_t* px)
{
    return static_cast<std::uint8_t>((kYR * px[2] + kYG * px[1] + kYB * px[0] + kYHalf) >> 16);
}

}  // namespace

namespace ycbcr420 {

void Plain(const std::uint8_t* top, const std::uint8_t* bottom, int width, int paddedWidth, std::uint8_t* yTop,
           std::uint8_t* yBottom, std::uint8_t* cb, std::uint8_t* cr)
{
    for (int x = 0; x < paddedWidth; x += 2) {
        const int left = 3 * (x < width ? x : width - 1);
        const int right = 3 * (x + 1 < width ? x + 1 : width - 1);
        const std::uint8_t* a0 = top + left;
        const std::uint8_t* a1 = top + right;
        const std::uint8_t* b0 = bottom + left;
        const std::uint8_t* b1 = bottom + right;
        yTop[x] = Luma(a0);
        yTop[x + 1] = Luma(a1);
        yBottom[x] = Luma(b0);
        yBottom[x + 1] = Luma(b1);
        const int b = a0[0] + a1[0] + b0[0] + b1[0];
        const int g = a0[1] + a1[1] + b0[1] + b1[1];
        const int r = a0[2] + a1[2] + b0[2] + b1[2];
        // Both stay within 0..255 for any colour: the coefficients of each sum to zero.
        cb[x / 2] = static_cast<std::uint8_t>((kCbR * r + kCbG * g + 32768 * b + kChromaAdd) >> kChromaShift);
        cr[x / 2] = static_cast<std::uint8_t>((kCrG * g + kCrB * b + 32768 * r + kChromaAdd) >> kChromaShift);
    }
}

#ifdef VIDCAP_HAVE_AVX2_CODE

namespace {

constexpr int Pair(int low, int high)
{
    return static_cast<int>((static_cast<unsigned>(high) << 16) | (static_cast<unsigned>(low) & 0xFFFFu));
}

// Eight pixels from `p` (which must have 28 bytes to read) as 16-bit (R, G) and (B, G) pairs, one
// pair per 32-bit lane, ready for the multiply-adds.
__attribute__((target("avx2"))) inline void Load8(const std::uint8_t* p, __m256i& rg, __m256i& bg)
{
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    const __m256i toRg = _mm256_setr_epi8(2, -1, 1, -1, 5, -1, 4, -1, 8, -1, 7, -1, 11, -1, 10, -1,  //
                                          2, -1, 1, -1, 5, -1, 4, -1, 8, -1, 7, -1, 11, -1, 10, -1);
    const __m256i toBg = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1,  //
                                          0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
    rg = _mm256_shuffle_epi8(v, toRg);
    bg = _mm256_shuffle_epi8(v, toBg);
}

__attribute__((target("avx2"))) inline __m256i LumaOf(__m256i rg, __m256i bg)
{
    // 0.587 G does not fit a 16-bit factor: (0.299 R + 0.337 G) + (0.114 B + 0.250 G).
    const __m256i fromRg = _mm256_set1_epi32(Pair(kYR, kYG - 16384));
    const __m256i fromBg = _mm256_set1_epi32(Pair(kYB, 16384));
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(rg, fromRg), _mm256_madd_epi16(bg, fromBg));
    return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kYHalf)), 16);
}

// Cb from (R, G) and (B, G) sums, or Cr from (B, G) and (R, G) sums: `factors` for the first
// pair, 32768 times the low half of the second.
__attribute__((target("avx2"))) inline __m256i ChromaOf(__m256i first, __m256i second, __m256i factors)
{
    const __m256i halfOfLow = _mm256_set1_epi32(16384);
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(first, factors),
                                         _mm256_slli_epi32(_mm256_madd_epi16(second, halfOfLow), 1));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kChromaAdd)), kChromaShift);
}

// Sixteen pixels of each row (48 bytes, and 4 more that are read): 16 luma samples each, 8 Cb
// and 8 Cr.
__attribute__((target("avx2"))) void Convert16(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* ya,
                                               std::uint8_t* yb, std::uint8_t* cb, std::uint8_t* cr)
{
    __m256i rgA0, bgA0, rgA1, bgA1, rgB0, bgB0, rgB1, bgB1;
    Load8(a, rgA0, bgA0);
    Load8(a + 24, rgA1, bgA1);
    Load8(b, rgB0, bgB0);
    Load8(b + 24, rgB1, bgB1);

    // Packing works within 128-bit lanes: the bytes come out as the dwords
    // [A0-3 A8-11 B0-3 B8-11 | A4-7 A12-15 B4-7 B12-15] and are put in order with one permute.
    const __m256i yA = _mm256_packus_epi32(LumaOf(rgA0, bgA0), LumaOf(rgA1, bgA1));
    const __m256i yB = _mm256_packus_epi32(LumaOf(rgB0, bgB0), LumaOf(rgB1, bgB1));
    const __m256i y = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(yA, yB), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ya), _mm256_castsi256_si128(y));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(yb), _mm256_extracti128_si256(y, 1));

    // The 2x2 sums: the rows added, then each pixel's pair added to its right neighbour's, which
    // leaves a block's sums in the even 32-bit lanes.
    __m256i rg0 = _mm256_add_epi16(rgA0, rgB0), bg0 = _mm256_add_epi16(bgA0, bgB0);
    __m256i rg1 = _mm256_add_epi16(rgA1, rgB1), bg1 = _mm256_add_epi16(bgA1, bgB1);
    rg0 = _mm256_add_epi16(rg0, _mm256_srli_epi64(rg0, 32));
    bg0 = _mm256_add_epi16(bg0, _mm256_srli_epi64(bg0, 32));
    rg1 = _mm256_add_epi16(rg1, _mm256_srli_epi64(rg1, 32));
    bg1 = _mm256_add_epi16(bg1, _mm256_srli_epi64(bg1, 32));
    const __m256i cbFactors = _mm256_set1_epi32(Pair(kCbR, kCbG));
    const __m256i crFactors = _mm256_set1_epi32(Pair(kCrB, kCrG));
    // Cb in the even lanes, Cr moved into the odd ones: [cb0 cr0 cb1 cr1 | cb2 cr2 cb3 cr3].
    const __m256i c0 = _mm256_blend_epi32(ChromaOf(rg0, bg0, cbFactors),
                                          _mm256_slli_epi64(ChromaOf(bg0, rg0, crFactors), 32), 0xAA);
    const __m256i c1 = _mm256_blend_epi32(ChromaOf(rg1, bg1, cbFactors),
                                          _mm256_slli_epi64(ChromaOf(bg1, rg1, crFactors), 32), 0xAA);
    // Bytes [cb0 cr0 cb1 cr1 cb4 cr4 cb5 cr5 .. | cb2 cr2 cb3 cr3 cb6 cr6 cb7 cr7 ..], then
    // [cb0 cb1 cb4 cb5 cr0 cr1 cr4 cr5 .. | cb2 cb3 cb6 cb7 cr2 cr3 cr6 cr7 ..], then the four
    // dwords that matter side by side, then every byte in its place.
    const __m256i w = _mm256_packus_epi32(c0, c1);
    const __m256i split = _mm256_shuffle_epi8(_mm256_packus_epi16(w, w),
                                              _mm256_setr_epi8(0, 2, 4, 6, 1, 3, 5, 7, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                                               0, 2, 4, 6, 1, 3, 5, 7, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m256i sideBySide = _mm256_permutevar8x32_epi32(split, _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0));
    const __m128i gathered = _mm256_castsi256_si128(sideBySide);
    const __m128i out = _mm_shuffle_epi8(gathered, _mm_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), out);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr), _mm_srli_si128(out, 8));
}

}  // namespace

__attribute__((target("avx2"))) void Avx2(const std::uint8_t* top, const std::uint8_t* bottom, int width,
                                          int paddedWidth, std::uint8_t* yTop, std::uint8_t* yBottom, std::uint8_t* cb,
                                          std::uint8_t* cr)
{
    int x = 0;
    // Straight from the rows while a group's reads (48 bytes and 4 more) stay inside them.
    for (; (x + 16) * 3 + 4 <= width * 3; x += 16)
        Convert16(top + 3 * x, bottom + 3 * x, yTop + x, yBottom + x, cb + x / 2, cr + x / 2);
    // The rest through a copy, with the last pixel repeated to the padded width.
    for (; x < paddedWidth; x += 16) {
        std::uint8_t a[52], b[52];
        for (int i = 0; i < 16; ++i) {
            const int from = 3 * (x + i < width ? x + i : width - 1);
            std::memcpy(a + 3 * i, top + from, 3);
            std::memcpy(b + 3 * i, bottom + from, 3);
        }
        std::memset(a + 48, 0, 4);
        std::memset(b + 48, 0, 4);
        Convert16(a, b, yTop + x, yBottom + x, cb + x / 2, cr + x / 2);
    }
}

bool HasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

#else

void Avx2(const std::uint8_t* top, const std::uint8_t* bottom, int width, int paddedWidth, std::uint8_t* yTop,
          std::uint8_t* yBottom, std::uint8_t* cb, std::uint8_t* cr)
{
    Plain(top, bottom, width, paddedWidth, yTop, yBottom, cb, cr);
}

bool HasAvx2()
{
    return false;
}

#endif

}  // namespace ycbcr420

void BgrToYCbCr420(const std::uint8_t* top, const std::uint8_t* bottom, int width, int paddedWidth,
                   std::uint8_t* yTop, std::uint8_t* yBottom, std::uint8_t* cb, std::uint8_t* cr)
{
    if (ycbcr420::HasAvx2())
        ycbcr420::Avx2(top, bottom, width, paddedWidth, yTop, yBottom, cb, cr);
    else
        ycbcr420::Plain(top, bottom, width, paddedWidth, yTop, yBottom, cb, cr);
}

}  // namespace vfw
