// Every version of the bgr0 packing against the plain definition: the first
// three bytes of every pixel, rows packed, nothing written past them.
#include <gtest/gtest.h>

#include <random>

#include "video/bgr0_packing.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Packing = void (*)(const std::uint8_t*, std::ptrdiff_t, std::uint8_t*, int, int);

void checkAgainstDefinition(Packing pack) {
    std::mt19937 random(3);
    for (int width = 1; width <= 70; ++width)
        for (int height : {1, 3}) {
            const std::ptrdiff_t stride = width * 4 + 12;  // rows with a gap behind them, as libav pads
            Bytes in(static_cast<std::size_t>(stride) * height);
            for (auto& byte : in) byte = static_cast<std::uint8_t>(random());
            const std::size_t size = static_cast<std::size_t>(width) * height * 3;
            Bytes out(size + 16, 0xEE);
            pack(in.data(), stride, out.data(), width, height);

            Bytes expected;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    expected.insert(expected.end(), &in[y * stride + x * 4], &in[y * stride + x * 4] + 3);
            expected.resize(size + 16, 0xEE);
            ASSERT_EQ(out, expected) << width << " x " << height;
        }
}

TEST(Bgr0Packing, PortableVersion) { checkAgainstDefinition(packBgr0RowsPortable); }

TEST(Bgr0Packing, Ssse3Version) {
#ifdef BOT_HAVE_SSSE3_PACKING
    if (!processorHasSsse3()) GTEST_SKIP() << "this processor has no SSSE3";
    checkAgainstDefinition(packBgr0RowsSsse3);
#else
    GTEST_SKIP() << "not an x86 build";
#endif
}

TEST(Bgr0Packing, ChosenVersion) { checkAgainstDefinition(packBgr0Rows); }

}  // namespace
