// libavcodec's own log lines reach standard error only when BOTLINK_LOG=1 asks
// for them. (The routing is chosen once per process, so each case runs in a
// process of its own, as ctest runs them.)
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/video/video_streams.h"

using namespace video_testing;

namespace {

// A garbage frame after a good one makes the FFV1 decoder complain.
std::string stderrOfABadFrame() {
    VideoState video;
    const Stream stream = patternStream(32, 24, 1);
    testing::internal::CaptureStderr();
    setUp(video, stream.width, stream.height);
    feedFrame(video, stream.frames[0]);
    feedFrame(video, Bytes(200, 0xA5));
    return testing::internal::GetCapturedStderr();
}

TEST(LibavLog, IsSilentByDefault) {
    putenv(const_cast<char*>("BOTLINK_LOG="));  // empty (removed on Windows): both mean off
    EXPECT_EQ(stderrOfABadFrame(), "");
}

TEST(LibavLog, GoesToStandardErrorWhenAskedFor) {
    putenv(const_cast<char*>("BOTLINK_LOG=1"));
    EXPECT_NE(stderrOfABadFrame().find("[ffv1 @ "), std::string::npos);
}

}  // namespace
