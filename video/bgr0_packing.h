// Packs bgr0 pixel rows (blue, green, red, unused) into blue-green-red rows:
// the direct path of convertPicture for FFV1's RGB pictures.
#pragma once

#include <cstddef>
#include <cstdint>

// Picks the fastest of the versions below that this processor runs.
void packBgr0Rows(const std::uint8_t* in, std::ptrdiff_t inStride, std::uint8_t* out, int width, int height);

// Any processor: eight pixels at a time in 64-bit words.
void packBgr0RowsPortable(const std::uint8_t* in, std::ptrdiff_t inStride, std::uint8_t* out, int width, int height);

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#  define BOT_HAVE_SSSE3_PACKING 1
// x86 with SSSE3: sixteen pixels at a time with byte shuffles.
void packBgr0RowsSsse3(const std::uint8_t* in, std::ptrdiff_t inStride, std::uint8_t* out, int width, int height);
bool processorHasSsse3();
#endif
