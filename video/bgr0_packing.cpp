// Dropping the fourth byte of every pixel, fast: the conversion runs once a
// frame over the whole picture, so it is kept close to the speed of memcpy.
#include "video/bgr0_packing.h"

#include <bit>
#include <cstring>

#ifdef BOT_HAVE_SSSE3_PACKING
#  include <immintrin.h>
#endif

namespace {

// Packs rows of four-byte pixels into three-byte ones. packBgr0Rows hands the picture to one of
// the row loops, which converts whole blocks with wide loads and stores and leaves the rest of
// each row to packTail. Input rows start inStride bytes apart, but out simply runs on, so the
// output rows touch and take width * 3 bytes each.
static_assert(std::endian::native == std::endian::little, "the packing shifts assume little-endian words");

// Going through memcpy lets p have any alignment.
std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, sizeof v); }

// Two pixels in, their six colour bytes out in the low 48 bits.
std::uint64_t packTwoPixels(std::uint64_t pair) { return (pair & 0xFFFFFFu) | ((pair >> 8) & 0xFFFFFF000000u); }

// Copies exactly three bytes a pixel, so nothing is written past the row's end; zero pixels is a
// no-op.
void packTail(const std::uint8_t* in, std::uint8_t* out, int pixels) {
    for (int x = 0; x < pixels; ++x, in += 4, out += 3) std::memcpy(out, in, 3);
}

}  // namespace

void packBgr0RowsPortable(const std::uint8_t* in, std::ptrdiff_t inStride, std::uint8_t* out, int width, int height) {
    // pixel walks the row while in stays at its start, so adding inStride skips any padding.
    for (int y = 0; y < height; ++y, in += inStride) {
        const std::uint8_t* pixel = in;
        int x = 0;
        for (; x + 8 <= width; x += 8, pixel += 32, out += 24) {  // 32 bytes in, 24 out
            const std::uint64_t a = packTwoPixels(load64(pixel));
            const std::uint64_t b = packTwoPixels(load64(pixel + 8));
            const std::uint64_t c = packTwoPixels(load64(pixel + 16));
            const std::uint64_t d = packTwoPixels(load64(pixel + 24));
            // Each packed pair holds six bytes, so the three words split them 6+2, 4+4 and 2+6.
            // Bits shifted out of one word are picked up by the next.
            store64(out, a | (b << 48));
            store64(out + 8, (b >> 16) | (c << 32));
            store64(out + 16, (c >> 32) | (d << 16));
        }
        packTail(pixel, out, width - x);
        // packTail advances only its own copy of out. With width 10, x stops at 8 and the last two
        // pixels move out by 6 bytes.
        out += static_cast<std::ptrdiff_t>(width - x) * 3;
    }
}

#ifdef BOT_HAVE_SSSE3_PACKING

bool processorHasSsse3() { return __builtin_cpu_supports("ssse3"); }

// Call only where processorHasSsse3() is true; the attribute enables these instructions for this
// function alone.
__attribute__((target("ssse3"))) void packBgr0RowsSsse3(const std::uint8_t* in, std::ptrdiff_t inStride,
                                                        std::uint8_t* out, int width, int height) {
    // Four pixels' colour bytes to the low 12 bytes of a register.
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    for (int y = 0; y < height; ++y, in += inStride) {
        const std::uint8_t* pixel = in;
        int x = 0;
        for (; x + 16 <= width; x += 16, pixel += 64, out += 48) {  // 64 bytes in, 48 out
            const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel)), pack);
            const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel + 16)), pack);
            const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel + 32)), pack);
            const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel + 48)), pack);
            // The -1 entries in pack zero each register's top four bytes, so the shifted
            // neighbours can be ORed in: 12+4, 8+8, then 4+12 bytes.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(a, _mm_slli_si128(b, 12)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                             _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32),
                             _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
        }
        packTail(pixel, out, width - x);
        out += static_cast<std::ptrdiff_t>(width - x) * 3;
    }
}

void packBgr0Rows(const std::uint8_t* in, std::ptrdiff_t inStride, std::uint8_t* out, int width, int height) {
    // Chosen on the first call and kept for later ones.
    static const auto pack = processorHasSsse3() ? packBgr0RowsSsse3 : packBgr0RowsPortable;
    pack(in, inStride, out, width, height);
}

#else

void packBgr0Rows(const std::uint8_t* in, std::ptrdiff_t inStride, std::uint8_t* out, int width, int height) {
    packBgr0RowsPortable(in, inStride, out, width, height);
}

#endif
