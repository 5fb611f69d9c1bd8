// The video stream through the real exchange loop: Connect, StartVideo, and a
// scripted server that sends set-ups and chunks among its ordinary replies.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "tests/link/link_fixture.h"
#include "tests/support/wait_until.h"
#include "tests/video/video_streams.h"

using namespace testing_support;
using namespace video_testing;

namespace {

// Grants the video request, then answers each command with the next reply of
// a list; ordinary type-0 replies once the list is done.
class VideoServer {
public:
    explicit VideoServer(std::vector<Reply> replies) : replies_(std::move(replies)) {}

    FakeServer::Script script() {
        return serveReplies([this](int, const Command& command) -> std::optional<Reply> {
            if (command.requestCode == wire::kRequestVideo) {
                streaming_ = true;
                return withStatus(3);
            }
            if (!streaming_ || next_ == replies_.size()) {
                if (streaming_) listHandled_ = true;  // this command came after the last reply was handled
                return withStatus(0);
            }
            return replies_[next_++];
        });
    }
    bool waitUntilHandled() const {
        return testing_support::pollUntil([this] { return listHandled_.load(); }, 20s);
    }

private:
    std::vector<Reply> replies_;
    std::size_t next_ = 0;
    bool streaming_ = false;
    std::atomic<bool> listHandled_{false};
};

void append(std::vector<Reply>& replies, const Bytes& frame) {
    for (const Reply& reply : videoChunkReplies(frame)) replies.push_back(reply);
}

// Every new frame, as a cycle hook on the exchange thread sees it.
struct FrameLog {
    std::mutex lock;
    std::map<std::uint32_t, Bytes> frames;

    static void record(void* context) {
        auto& log = *static_cast<FrameLog*>(context);
        std::int32_t width = 0, height = 0;
        std::uint32_t number = 0;
        CopyVideoFrame(nullptr, 0, &width, &height, &number);
        Bytes frame(static_cast<std::size_t>(width) * height * 3);
        if (CopyVideoFrame(frame.data(), static_cast<std::uint32_t>(frame.size()), nullptr, nullptr, &number) != 0)
            return;
        std::lock_guard guard(log.lock);
        log.frames.emplace(number, std::move(frame));
    }
    std::vector<Bytes> inOrder() {
        std::lock_guard guard(lock);
        std::vector<Bytes> out;
        for (auto& [number, frame] : frames) out.push_back(frame);
        return out;
    }
};

class VideoThroughTheLink : public LinkTest {
protected:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    Stream stream = patternStream(kWidth, kHeight, 12);
    FrameLog log;  // outlives the hook: TearDown removes it

    Bytes latestFrame(ResultCode expected = BOT_SUCCESS) {
        std::int32_t width = 0, height = 0;
        std::uint32_t number = 0;
        Bytes frame(static_cast<std::size_t>(kWidth) * kHeight * 3);
        EXPECT_EQ(CopyVideoFrame(frame.data(), static_cast<std::uint32_t>(frame.size()), &width, &height, &number),
                  expected);
        EXPECT_EQ(width, kWidth);
        EXPECT_EQ(height, kHeight);
        return frame;
    }
};

TEST_F(VideoThroughTheLink, EveryFrameArrivesDecodedWhateverRepliesComeBetweenItsChunks) {
    std::vector<Reply> replies{videoSetupReply(kWidth, kHeight)};
    for (std::size_t i = 0; i < stream.frames.size(); ++i) {
        std::vector<Reply> chunks = videoChunkReplies(stream.frames[i]);
        ASSERT_GT(chunks.size(), 1u) << "frames must span chunks";
        Reply other = withStatus(0);
        other.type = i % 2 ? 3 : 0;  // a type 3 carries bytes that are no chunk
        other.payload = Bytes(i % 2 ? 3000 : 0, 0xAB);
        chunks.insert(chunks.begin() + 1, other);
        replies.insert(replies.end(), chunks.begin(), chunks.end());
    }
    VideoServer video(replies);
    FakeServer server(video.script());
    SetCycleHook(FrameLog::record, &log);

    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    ASSERT_EQ(StartVideo(), BOT_SUCCESS);
    ASSERT_TRUE(video.waitUntilHandled());

    const std::vector<Bytes> seen = log.inOrder();
    ASSERT_EQ(seen.size(), stream.frames.size());
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], expectedFrame(stream.pictures[i])) << "frame " << i;
    EXPECT_EQ(server.commands().back().requestCode, 0);
}

TEST_F(VideoThroughTheLink, TheLastFrameOutlivesCloseConnectionUntilTheNextSetUp) {
    std::vector<Reply> replies{videoSetupReply(kWidth, kHeight)};
    for (int i = 0; i < 3; ++i) append(replies, stream.frames[i]);
    VideoServer first(replies);
    FakeServer server(first.script());
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    ASSERT_EQ(StartVideo(), BOT_SUCCESS);
    ASSERT_TRUE(first.waitUntilHandled());
    CloseConnection();

    EXPECT_EQ(latestFrame(), expectedFrame(stream.pictures[2]));
    const VideoState& state = linkState().video;  // the exchange thread has ended
    EXPECT_EQ(frameBufferOf(state), expectedFrame(stream.pictures[2]));
    EXPECT_NE(state.decoderContext, nullptr);

    VideoServer second({videoSetupReply(kWidth, kHeight)});
    FakeServer next(second.script());
    ASSERT_EQ(connectTo(next), BOT_SUCCESS);
    ASSERT_EQ(StartVideo(), BOT_SUCCESS);
    ASSERT_TRUE(second.waitUntilHandled());
    latestFrame(BOT_NO_VIDEO_FRAME);
    CloseConnection();
    EXPECT_EQ(frameBufferOf(state), Bytes());
}

// A server sending everything the decoder cannot use: the link runs on and
// the next good stream is shown.
TEST_F(VideoThroughTheLink, AHostileStreamLeavesTheLinkRunning) {
    std::vector<Reply> replies;
    append(replies, stream.frames[0]);  // chunks before any set-up on this connection
    for (auto [width, height] :
         {std::pair{0, 240}, std::pair{-320, 240}, std::pair{8193, 8193}, std::pair{65536, 65536}}) {
        replies.push_back(videoSetupReply(width, height));
        append(replies, stream.frames[0]);
    }
    Reply shortSetUp = videoSetupReply(kWidth, kHeight);
    shortSetUp.payload.resize(4);  // length 208: no height
    replies.push_back(shortSetUp);
    append(replies, stream.frames[0]);

    replies.push_back(videoSetupReply(kWidth, kHeight));
    append(replies, stream.frames[0]);
    append(replies, Bytes(kWidth * kHeight * 4 + 50000, 0x11));  // larger than any frame of this size
    append(replies, Bytes(500, 0xFF));                           // rejected by the decoder
    append(replies, stream.frames[10]);
    append(replies, stream.frames[11]);

    VideoServer video(replies);
    FakeServer server(video.script());
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    ASSERT_EQ(StartVideo(), BOT_SUCCESS);
    ASSERT_TRUE(video.waitUntilHandled());
    EXPECT_EQ(latestFrame(), expectedFrame(stream.pictures[11]));
    EXPECT_EQ(StartVideo(), BOT_SUCCESS);  // still connected and answering
}

}  // namespace
