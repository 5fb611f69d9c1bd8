// The parts of botlink-dump's report that no browser is needed to check:
// texts from a recording cannot end the page's script or become markup, the
// page allows only its own script and style, the thinning of frames and rows
// stays within its bounds and evenly spaced, and large video is scaled down.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "protocol/packets.h"
#include "tools/dump/even_thinning.h"
#include "tools/dump/report_data.h"
#include "tools/dump/report_html.h"
#include "tools/dump/report_video.h"
#include "video/ffv1_encoder.h"

namespace {

// Counts overlapping matches too, since the search resumes one character after the last match
// began: "aa" occurs twice in "aaa". The tags counted below cannot overlap themselves, so for them
// this is the plain count.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(ReportHtmlTest, TextsFromARecordingCannotLeaveTheirJsonString) {
    // A null readBack means the text must come back from the parser unchanged; only the text that
    // is not UTF-8 changes on its way.
    const struct {
        const char* text;
        const char* readBack;  // what a JSON parser makes of it again
    } cases[] = {
        {"</script><script>alert(1)</script>", nullptr},
        {"<img src=x onerror=alert(1)>", nullptr},
        {"<!-- <script>", nullptr},
        {"a & b ]]> \"quoted\" \\ back", nullptr},
        {"line\xe2\x80\xa8separator", nullptr},  // U+2028 ends a line in older JavaScript
        {"\xff\xfe not UTF-8", "\xef\xbf\xbd\xef\xbf\xbd not UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string json = scriptSafeJson({{"team", c.text}});
        for (const char unsafe : {'<', '>', '&'}) EXPECT_EQ(json.find(unsafe), std::string::npos) << json;
        // The cast matters where char is signed: a byte such as 0xE2 would be negative there and
        // pass as smaller than 0x80.
        EXPECT_TRUE(std::all_of(json.begin(), json.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; }))
            << json;
        // 0xFF and 0xFE can start no UTF-8 sequence, so each becomes one U+FFFD (EF BF BD): two
        // bad bytes are read back as two replacement characters.
        EXPECT_EQ(nlohmann::json::parse(json)["team"], c.readBack ? c.readBack : c.text);
    }
}

TEST(ReportHtmlTest, ThePageHoldsTheRunAndAllowsOnlyItsOwnScriptAndStyle) {
    const nlohmann::json run = {{"team", "</script><script>alert(1)</script>"}, {"cycles", 3}};
    const std::string page = reportPage(run);
    // The page's own two script elements end; the team's text does not.
    EXPECT_EQ(occurrences(page, "</script>"), 2u);
    // Searched without the closing ">" because the data element's tag carries attributes. Were the
    // team's text left as it is, it would add one opening and two closing tags, making 3 and 4
    // instead of 2 and 2.
    EXPECT_EQ(occurrences(page, "<script"), 2u);
    const std::string open = "<script type=\"application/json\" id=\"run\">";
    const std::size_t from = page.find(open) + open.size();
    ASSERT_NE(page.find(open), std::string::npos);
    // The data is cut at the first closing tag after it, just as a browser would end the element,
    // and must still parse to the whole run.
    EXPECT_EQ(nlohmann::json::parse(page.substr(from, page.find("</script>", from) - from)), run);
    EXPECT_EQ(occurrences(page, "http-equiv=\"Content-Security-Policy\""), 1u);
    // The policy starts from denying everything, then admits images embedded as data and the
    // script and style whose SHA-256 hashes it names. Script that slipped in through a text would
    // match no hash.
    for (const char* rule : {"default-src 'none'", "img-src data:", "script-src 'sha256-", "style-src 'sha256-"})
        EXPECT_NE(page.find(rule), std::string::npos) << rule;
    EXPECT_EQ(page.find("@DATA@"), std::string::npos);
    EXPECT_EQ(page.find("unsafe-inline"), std::string::npos);
}

TEST(EvenThinningTest, KeepsAnEvenlySpacedSelectionWithinItsBudget) {
    // The counts lie below, at and just above the limit of 400, then far beyond it, where the
    // selection has to be halved repeatedly.
    for (const std::size_t count : {1u, 399u, 400u, 401u, 1000u, 15000u, 100000u}) {
        SCOPED_TRACE(count);
        // The byte budget is out of reach here: 100000 items of 10 bytes make 1 MB, against 1 GiB.
        // Only the item limit can cause thinning.
        EvenThinning<int> thinning(400, 1u << 30);
        for (std::size_t i = 0; i < count; ++i)
            if (thinning.wants(i)) thinning.add(i, 10, static_cast<int>(i));
        const auto& kept = thinning.kept();
        EXPECT_LE(kept.size(), 400u);
        // Halving leaves at least half the limit. The 401st item makes the selection one too
        // large, and dropping every second one keeps indices 0, 2, ... 400, which are 201 items.
        EXPECT_GE(kept.size(), std::min<std::size_t>(count, 200u));
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(kept.front().index, 0u);
        for (std::size_t k = 1; k < kept.size(); ++k) EXPECT_EQ(kept[k].index - kept[k - 1].index, thinning.stride());
        // Example: 1000 items end with a stride of 4 and 996 as the last index kept, and 996 + 8
        // is beyond 999. A selection that stopped growing after a halving would fail here.
        EXPECT_GT(kept.back().index + 2 * thinning.stride(), count - 1) << "the selection stops short of the end";
    }
}

TEST(EvenThinningTest, KeepsWithinItsBytesHoweverLargeTheItems) {
    for (const std::size_t bytes : {1u, 100u, 5000u, 50000u}) {
        SCOPED_TRACE(bytes);
        EvenThinning<int> thinning(1000, 20000);
        for (std::size_t i = 0; i < 3000; ++i)
            if (thinning.wants(i)) thinning.add(i, bytes, 0);
        // A single item may exceed the byte budget, as the first one is kept whatever its size:
        // with items of 50000 bytes, item 0 stays alone in a budget of 20000.
        EXPECT_TRUE(thinning.bytes() <= 20000 || thinning.kept().size() == 1) << thinning.bytes();
        EXPECT_LE(thinning.kept().size(), 1000u);
    }
}

// Halving as soon as, and only when, the budget is exceeded: the selection
// is the largest evenly spaced one from the first item that fits.
TEST(EvenThinningTest, KeepsAsManyAsItsBudgetAllows) {
    // The rows of 100 bytes in a budget of 300 trace one run: items 0, 1, 2 fit; item 3 makes 400
    // bytes, so the odd ones go and 0, 2 stay; item 4 fits again; item 6 would be the fourth, so
    // the stride becomes 4 and 0, 4 stay; item 8 joins them.
    const struct {
        std::size_t maxItems, maxBytes, itemBytes, count;
        std::vector<std::size_t> kept;
    } cases[] = {
        {100, 300, 100, 1, {0}},          {100, 300, 100, 3, {0, 1, 2}}, {100, 300, 100, 4, {0, 2}},
        {100, 300, 100, 5, {0, 2, 4}},    {100, 300, 100, 7, {0, 4}},    {100, 300, 100, 9, {0, 4, 8}},
        {100, 300, 150, 3, {0, 2}},       {100, 300, 500, 5, {0}},       {3, 1u << 30, 100, 3, {0, 1, 2}},
        {3, 1u << 30, 100, 5, {0, 2, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " items of " + std::to_string(c.itemBytes) + " bytes within " +
                     std::to_string(c.maxItems) + " items and " + std::to_string(c.maxBytes) + " bytes");
        EvenThinning<int> thinning(c.maxItems, c.maxBytes);
        for (std::size_t i = 0; i < c.count; ++i)
            if (thinning.wants(i)) thinning.add(i, c.itemBytes, 0);
        std::vector<std::size_t> kept;
        for (const auto& item : thinning.kept()) kept.push_back(item.index);
        EXPECT_EQ(kept, c.kept);
    }
}

// A recording's packets as botlink-dump reads them, for a ReportRun.
class Packets {
public:
    // Only a reference to the run is kept, so the run must outlive this object.
    explicit Packets(ReportRun& run) : run_(run) {}
    // Cycles are 5 ms apart, and a command and its reply get the same time. A failed ASSERT leaves
    // only this function, not the test that called it, which goes on with the next packet.
    void add(recording::Direction direction, std::uint64_t cycle, std::vector<std::uint8_t> bytes) {
        std::string error;
        ASSERT_TRUE(run_.add({1'000'000'000 + cycle * 5'000'000, direction, cycle, std::move(bytes)}, error)) << error;
    }
    // The command goes in before its reply, in the order a recording has them. The buffer can be
    // reused for the reply because add takes its bytes by value; zeroing it first leaves no
    // command bytes in the reply.
    void exchange(std::uint64_t cycle, const wire::Command& command, const wire::ReplyHeader& reply) {
        std::vector<std::uint8_t> bytes(wire::kCommandSize);
        wire::writeCommand(bytes.data(), command);
        add(recording::Direction::toServer, cycle, bytes);
        bytes.assign(wire::kReplyFixedSize, 0);
        wire::writeReplyHeader(bytes.data(), reply);
        add(recording::Direction::toClient, cycle, bytes);
    }

private:
    ReportRun& run_;
};

// However long the recording, the report holds no more rows and requests
// than its budget while it reads, and its page says what it left out.
TEST(ReportDataTest, HoldsWithinItsBudgetAndSaysWhatItLeftOut) {
    // Small against 1000 cycles, so that rows, requests and moves all outgrow their budgets.
    const ReportRun::Budget budget{.botRows = 64, .events = 16, .moves = 8};
    ReportRun run(budget);
    Packets packets(run);
    constexpr std::uint64_t kCycles = 1000;
    for (std::uint64_t n = 1; n <= kCycles; ++n) {
        wire::Command command;
        command.driveBytes[0] = 0x1A;
        // Every third cycle asks for video and is refused, which makes 333 events in 1000 cycles,
        // far more than the 16 allowed.
        command.requestCode = n % 3 == 0 ? wire::kRequestVideo : wire::kRequestNone;
        wire::ReplyHeader reply;
        reply.status = n % 3 == 0 ? wire::status::kVideoUnavailable : wire::status::kNone;
        reply.bots[5].x = static_cast<std::int32_t>(n);  // a bot nobody here drives moves each cycle
        packets.exchange(n, command, reply);
        // Checked in every cycle and not just at the end, as the limit is on what is held while
        // reading. The one row beyond the budget leaves room for the last cycle, which the page
        // must show even if the even spacing misses it.
        ASSERT_LE(run.rowsHeld(), budget.botRows + 1) << "at cycle " << n;
        ASSERT_LE(run.eventsHeld(), budget.events) << "at cycle " << n;
    }
    const nlohmann::json page = run.json({"long.pcapng", "", 0}, nullptr);
    const nlohmann::json& cycles = page["rows"]["cycle"];
    EXPECT_EQ(page["cycles"], kCycles);
    EXPECT_EQ(page["thinned"]["cycles"], nlohmann::json({{"shown", cycles.size()}, {"of", kCycles}}));
    EXPECT_GE(cycles.size(), budget.botRows / 2);
    EXPECT_LE(cycles.size(), budget.botRows + 1);
    EXPECT_EQ(cycles.front(), 1);
    EXPECT_EQ(cycles.back(), kCycles);
    const nlohmann::json& events = page["events"];
    EXPECT_EQ(page["thinned"]["events"], nlohmann::json({{"shown", events.size()}, {"of", kCycles / 3}}));
    EXPECT_GE(events.size(), budget.events / 2);
    EXPECT_LE(events.size(), budget.events);
    for (const nlohmann::json& event : events) {
        SCOPED_TRACE(event.dump());
        EXPECT_EQ(event["cycle"].get<int>() % 3, 0);
        // With rows thinned, the cycle of a request may have no row of its own. Its event must
        // then point to an earlier row, not to one that shows what came later.
        EXPECT_LE(cycles[event["row"].get<std::size_t>()], event["cycle"]) << "shown at a row after it";
        EXPECT_EQ(event["answer"], "video-unavailable");
    }
    // Only bot 0 was sent a drive byte, so the other seven are listed here.
    ASSERT_EQ(page["others"].size(), 7u);
    const nlohmann::json& moves = page["thinned"]["moves"];
    // Moves are counted over the rows shown, not over the cycles recorded: one per row for bot 5
    // and one for each of the six that stand still.
    EXPECT_EQ(moves["of"], cycles.size() + 6) << "bot 5 moves in every row shown, the others once";
    EXPECT_LT(moves["shown"], moves["of"]);
}

TEST(ReportDataTest, ThinnedRowsKeepTheEndsAndEveryEventWithinTheLimit) {
    // Event 7 lies within the counts from 99 up, event 503 only within those from 1000 up, so both
    // the presence and the absence of an event are covered.
    const auto event = [](std::size_t i) { return i == 7 || i == 503; };
    for (const std::size_t count : {0u, 1u, 99u, 100u, 1000u, 123457u}) {
        SCOPED_TRACE(count);
        const std::vector<std::size_t> rows = thinnedRows(count, 100, event);
        // The limit of 100 may be passed by the last row and by the two events, none of which has
        // to fall on the even spacing: 103 at most.
        EXPECT_LE(rows.size(), 100u + 1 + 2);
        EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
        // An empty selection has no first or last row to look at.
        if (count == 0) continue;
        EXPECT_EQ(rows.front(), 0u);
        EXPECT_EQ(rows.back(), count - 1);
        for (const std::size_t i : {7u, 503u}) {
            if (i < count) {
                EXPECT_TRUE(std::binary_search(rows.begin(), rows.end(), i)) << i;
            }
        }
        if (count <= 100) {
            EXPECT_EQ(rows.size(), count);
        }
    }
}

// The PNG's own size, from its header (big-endian, after the signature and
// the header chunk's length and type).
std::pair<int, int> pngSize(const std::vector<std::uint8_t>& png) {
    // The signature takes 8 bytes, the chunk's length and type 4 each, so the width starts at byte
    // 16 and the height ends at byte 24. Anything shorter gives 0 by 0, which matches no expected
    // size.
    if (png.size() < 24) return {0, 0};
    const auto bigEndian = [&](std::size_t at) {
        return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    };
    return {bigEndian(16), bigEndian(20)};
}

TEST(ReportVideoTest, FramesAreDecodedScaledDownToFitAndThinned) {
    // A picture of 360x240 keeps its size. 960x720 is halved to 480x360, and 2000x200 is scaled by
    // 480/2000 = 0.24 to 480x48, so the proportions are kept.
    const struct {
        int width, height;
        int shownWidth, shownHeight;
    } cases[] = {{360, 240, 360, 240}, {960, 720, 480, 360}, {2000, 200, 480, 48}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        ReportVideo video(8, 1u << 30);
        std::string error;
        std::vector<std::uint8_t> reply(wire::kReplyMaxSize);
        constexpr std::size_t kSetupLength = wire::kReplyFixedSize + wire::kVideoSetupSize;
        // The set-up goes in before any chunk, since it tells the size of the pictures that
        // follow.
        wire::writeReplyHeader(reply.data(), {.length = kSetupLength, .type = wire::kTypeVideoSetup});
        wire::writeVideoSetup(reply.data() + wire::kReplyFixedSize, {c.width, c.height});
        ASSERT_TRUE(video.addReply(reply.data(), kSetupLength, 1, error)) << error;
        Ffv1Encoder encoder(c.width, c.height);
        std::vector<std::uint8_t> picture(static_cast<std::size_t>(c.width) * c.height * 4);
        constexpr int kFrames = 20;
        for (int n = 0; n < kFrames; ++n) {
            // One flat value per frame, at most 19 * 10 = 190, which still fits a byte.
            std::fill(picture.begin(), picture.end(), static_cast<std::uint8_t>(n * 10));
            const std::vector<std::uint8_t>& frame = encoder.encode(picture.data(), c.width * 4);
            wire::FrameChunker chunker;
            chunker.start(frame.data(), frame.size());
            // A frame may need several chunks, and all of them get the cycle 2 + n. The chunker
            // was started on the encoder's own buffer, so the next picture is encoded only once
            // the frame is used up.
            while (chunker.inFrame()) {
                const std::size_t size = chunker.next(reply.data() + wire::kReplyFixedSize);
                wire::writeReplyHeader(reply.data(),
                                       {.length = static_cast<std::uint16_t>(wire::kReplyFixedSize + size),
                                        .type = wire::kTypeVideoChunk});
                ASSERT_TRUE(video.addReply(reply.data(), wire::kReplyFixedSize + size, 2 + n, error)) << error;
            }
        }
        EXPECT_EQ(video.framesDecoded(), std::size_t{kFrames});
        EXPECT_EQ(video.shownWidth(), c.shownWidth);
        EXPECT_EQ(video.shownHeight(), c.shownHeight);
        // Of 20 frames, the ninth kept (index 8) forces a stride of 2 and index 16 a stride of 4,
        // leaving 0, 4, 8, 12 and 16: five frames, within the 4 to 8 allowed.
        ASSERT_LE(video.frames().size(), 8u);
        ASSERT_GE(video.frames().size(), 4u);
        for (const auto& frame : video.frames()) {
            // Frame n was sent in cycle 2 + n, so this shows that a kept frame still carries its
            // own cycle after others were dropped.
            EXPECT_EQ(frame.value.cycle, 2 + frame.index);
            EXPECT_EQ(pngSize(frame.value.png), std::make_pair(c.shownWidth, c.shownHeight));
        }
    }
}

}  // namespace
