// The decoder's pictures as frameBuffer shows them: blue, green, red bytes,
// rows packed, top row first, whatever FFV1 colour space the stream uses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/video/video_streams.h"
#include "video/video_stream.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

using namespace video_testing;

namespace {

TEST(PictureConversion, APixelWord00RRGGBBBecomesTheBytesBBGGRR) {
    VideoState video;
    setUp(video, 5, 2);
    Bytes picture = solidPicture(5, 2, 0, 0, 0);
    const std::uint32_t word = 0x00C08040;  // red C0, green 80, blue 40
    for (std::size_t i = 0; i < picture.size(); i += 4) std::memcpy(&picture[i], &word, 4);
    picture[4 * 7] = 0x01;  // one pixel elsewhere: x 2 of row 1
    feedFrame(video, streamOf(5, 2, {picture}).frames[0]);

    const Bytes frame = frameBufferOf(video);
    EXPECT_EQ(frame[0], 0x40);
    EXPECT_EQ(frame[1], 0x80);
    EXPECT_EQ(frame[2], 0xC0);
    EXPECT_EQ(frame[(1 * 5 + 2) * 3], 0x01);  // (y * width + x) * 3
    EXPECT_EQ(frame, expectedFrame(picture));
}

// Widths around the four-pixel steps of the direct path, heights of one row up.
class Sizes : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(Sizes, EveryPixelLandsInPlace) {
    const auto [width, height] = GetParam();
    VideoState video;
    setUp(video, width, height);
    const Stream stream = patternStream(width, height, 2);
    for (std::size_t i = 0; i < stream.frames.size(); ++i) {
        feedFrame(video, stream.frames[i]);
        EXPECT_EQ(frameBufferOf(video), expectedFrame(stream.pictures[i]));
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, Sizes,
                         ::testing::Values(std::pair{1, 1}, std::pair{3, 2}, std::pair{4, 1}, std::pair{7, 5},
                                           std::pair{33, 17}, std::pair{640, 480}),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

// A stream in one of FFV1's YUV colour spaces: converted to the same layout,
// not read as 32-bit RGB. Limited-range BT.601 colours and what they show.
struct YuvColour {
    std::uint8_t y, u, v;
    std::uint8_t blue, green, red;
};

constexpr YuvColour kColours[] = {
    {16, 128, 128, 0, 0, 0},  {235, 128, 128, 255, 255, 255}, {126, 128, 128, 128, 128, 128},
    {81, 90, 240, 0, 0, 255}, {145, 54, 34, 0, 255, 0},       {41, 240, 110, 255, 0, 0},
};

class YuvStream : public ::testing::TestWithParam<AVPixelFormat> {};

TEST_P(YuvStream, IsConvertedToBlueGreenRed) {
    constexpr int kWidth = 33;  // odd sizes: chroma planes round up
    constexpr int kHeight = 17;
    VideoState video;
    for (const YuvColour& colour : kColours) {
        setUp(video, kWidth, kHeight);
        feedFrame(video, yuvKeyFrame(GetParam(), kWidth, kHeight, colour.y, colour.u, colour.v));
        ASSERT_TRUE(video.frameShown);
        const Bytes frame = frameBufferOf(video);
        for (std::size_t i = 0; i < frame.size(); i += 3) {
            const int expected[3] = {colour.blue, colour.green, colour.red};
            for (int k = 0; k < 3; ++k)
                ASSERT_LE(std::abs(frame[i + k] - expected[k]), 3)
                    << "Y " << int(colour.y) << " U " << int(colour.u) << " V " << int(colour.v) << " byte " << i + k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, YuvStream,
                         ::testing::Values(AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P),
                         [](const auto& info) { return std::string(av_get_pix_fmt_name(info.param)); });

}  // namespace
