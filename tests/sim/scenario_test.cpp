// Scenario files: each field changes what a client of botsim sees, in the
// way sim/README.md says; the default scenario file is today's world; a bad
// file names the field and why, and botsim does not start.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <unistd.h>

#include "sim/world/json_reader.h"
#include "sim/world/scenario.h"
#include "tests/support/botsim_process.h"
#include "tests/support/raw_client.h"
#include "tests/support/skip.h"

namespace {

using namespace sim_testing;

// A scenario file of the test's own, removed at the end.
class ScenarioFile {
public:
    explicit ScenarioFile(const std::string& text) {
        char name[] = "/tmp/botsim-scenario-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path_ = name;
        std::ofstream(path_) << text;
    }
    ~ScenarioFile() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The default bots, with bot 0 elsewhere.
std::string botsWithBot0At(const std::string& pose) {
    return R"("bots": [)" + pose + R"(,
        {"x": 300, "y": 1850, "heading_degrees": -90}, {"x": 550, "y": 1850, "heading_degrees": -90},
        {"x": 800, "y": 1850, "heading_degrees": -90}, {"x": 1050, "y": 1850, "heading_degrees": -90},
        {"x": 1300, "y": 1850, "heading_degrees": -90}, {"x": 1550, "y": 1850, "heading_degrees": -90},
        {"x": 1800, "y": 1850, "heading_degrees": -90}])";
}

Colour seen(const RawReply& reply, std::size_t bot, std::size_t sensor) {
    const std::uint8_t* rgb = reply.sensor(bot, sensor);
    return {rgb[0], rgb[1], rgb[2]};
}

struct Colour3 {
    int red, green, blue;
};

void expectSensors(const RawReply& reply, std::size_t bot, std::initializer_list<Colour3> colours) {
    std::size_t sensor = 0;
    for (const Colour3& colour : colours) {
        SCOPED_TRACE(testing::Message() << "bot " << bot << " sensor " << sensor);
        const Colour actual = seen(reply, bot, sensor++);
        EXPECT_EQ(actual.red, colour.red);
        EXPECT_EQ(actual.green, colour.green);
        EXPECT_EQ(actual.blue, colour.blue);
    }
}

constexpr Colour3 kTrack{0, 200, 0};
constexpr Colour3 kFloor{30, 0, 60};
constexpr std::uint8_t kFullAhead = 0x3F;  // both wheels at speed 7: 14 mm a step
constexpr std::uint8_t kFullBack = 0x7F;

// Takes bot 0 and drives it with driveByte for `cycles` exchanges; the last reply.
RawReply drive(RawClient& client, std::uint8_t driveByte, int cycles) {
    std::optional<RawReply> reply = client.exchange({driveByte}, wire::kRequestBotBase);
    for (int cycle = 1; cycle < cycles && reply; ++cycle) reply = client.exchange({driveByte});
    if (!reply) throw std::runtime_error("no reply");
    return *reply;
}

struct FieldCase {
    const char* name;
    std::string json;
    std::function<void(RawClient&)> check;  // what the first client sees
};

class ScenarioField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ScenarioField, ChangesWhatAClientSees) {
    const ScenarioFile file(GetParam().json);
    BotsimProcess botsim({"--port", "0", "--lockstep", "--scenario", file.path()});
    RawClient client(botsim.port());
    ASSERT_TRUE(client.logIn("Scenario", "1"));
    GetParam().check(client);
}

const FieldCase kFieldCases[] = {
    {"arenaWidth", R"({"arena": {"width": 2000}})",
     [](RawClient& client) { EXPECT_EQ(drive(client, kFullAhead, 200).x(0), 1900); }},  // the east wall
    {"arenaHeight", R"({"arena": {"height": 4000}})",
     [](RawClient& client) {
         // Bot 1 waits at (300, 1850) facing south; backing up, it stops one radius short of the north wall.
         std::optional<RawReply> reply = client.exchange({0, kFullBack}, wire::kRequestBotBase + 1);
         for (int cycle = 0; cycle < 200; ++cycle) reply = client.exchange({0, kFullBack});
         EXPECT_EQ(reply->y(1), 3900);
     }},
    {"floorColour", R"({"floor": {"colour": [1, 2, 3]}})",
     [](RawClient& client) {
         const RawReply reply = *client.exchange();
         expectSensors(reply, 1, {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}});
         expectSensors(reply, 0, {kTrack, kTrack, kTrack});
     }},
    {"trackColour", R"({"track": {"colour": [4, 5, 6]}})",
     [](RawClient& client) { expectSensors(*client.exchange(), 0, {{4, 5, 6}, {4, 5, 6}, {4, 5, 6}}); }},
    {"trackWidth", R"({"track": {"width": 40}})",
     [](RawClient& client) { expectSensors(*client.exchange(), 0, {kFloor, kFloor, kTrack}); }},  // 35 mm to the sides
    {"trackLayout",
     R"({"track": {"start": {"x": 200, "y": 1765, "heading_degrees": 0}, "segments": [{"straight": 1000}]}})",
     [](RawClient& client) {
         // Now under bot 1's sensors (85 mm south of it), no longer under bot 0's.
         const RawReply reply = *client.exchange();
         expectSensors(reply, 1, {kTrack, kTrack, kTrack});
         expectSensors(reply, 0, {kFloor, kFloor, kFloor});
     }},
    {"trackArc",
     R"({"track": {"start": {"x": 0, "y": 1362, "heading_degrees": 90},
                   "segments": [{"arc": {"radius": 400, "degrees": -180}}]}})",
     [](RawClient& client) {
         // Half a circle about (400, 1362), over its top at (400, 1762): under bot 1's sensors.
         const RawReply reply = *client.exchange();
         expectSensors(reply, 1, {kTrack, kTrack, kTrack});
         expectSensors(reply, 0, {kFloor, kFloor, kFloor});
     }},
    {"markLength", R"({"mark": {"length": 10000}})",
     [](RawClient& client) { expectSensors(*client.exchange(), 0, {{255, 0, 0}, {255, 0, 0}, {255, 0, 0}}); }},
    {"markColour", R"({"mark": {"length": 10000, "colour": [0, 0, 255]}})",
     [](RawClient& client) { expectSensors(*client.exchange(), 0, {{0, 0, 255}, {0, 0, 255}, {0, 0, 255}}); }},
    {"bots", "{" + botsWithBot0At(R"({"x": 1500, "y": 1200, "heading_degrees": 90})") + "}",
     [](RawClient& client) {
         const RawReply reply = *client.exchange();
         EXPECT_EQ(reply.x(0), 1500);
         EXPECT_EQ(reply.y(0), 1200);
         EXPECT_NEAR(reply.angle(0), std::numbers::pi / 2, 1e-6);
         EXPECT_EQ(reply.x(7), 1800);
     }},
    {"ball", R"({"ball": {"x": 2000, "y": 500, "vx": 1000, "vy": -500}})",
     [](RawClient& client) {
         // Each step the ball slows by 5 mm/s; one step: about 10 mm east and 5 mm south.
         const RawReply reply = *client.exchange();
         EXPECT_EQ(reply.ballX(), 2010);
         EXPECT_EQ(reply.ballY(), 495);
     }},
    {"speedUnit", R"({"physics": {"speed_unit": 100}})",
     [](RawClient& client) { EXPECT_EQ(drive(client, 0x09, 50).x(0), 450); }},  // 1 mm a step, not 2
    {"kickSpeed",
     "{" + botsWithBot0At(R"({"x": 870, "y": 1000, "heading_degrees": 0})") + R"(, "physics": {"kick_speed": 1000}})",
     [](RawClient& client) { EXPECT_EQ(drive(client, 0x80, 1).ballX(), 1010); }},  // (1000 - 5) mm/s for 10 ms
    {"botRadius", R"({"physics": {"bot_radius": 50}})",
     [](RawClient& client) { EXPECT_EQ(drive(client, kFullBack, 100).x(0), 50); }},  // the west wall
    {"ballRadius", R"({"ball": {"x": 30, "y": 1000}, "physics": {"ball_radius": 100}})",
     [](RawClient& client) { EXPECT_EQ(client.exchange()->ballX(), 100); }},
    {"wheelSeparation", R"({"physics": {"wheel_separation": 80}})",
     [](RawClient& client) { EXPECT_NEAR(drive(client, 0x01, 10).angle(0), 10 * 2.0 / 80, 1e-6); }},
    {"videoSize", R"({"video": {"width": 180, "height": 120}})",
     [](RawClient& client) {
         const RawReply setup = *client.exchange({}, wire::kRequestVideo);
         ASSERT_EQ(setup.type(), wire::kTypeVideoSetup);
         EXPECT_EQ(wire::loadI32(setup.payload()), 180);
         EXPECT_EQ(wire::loadI32(setup.payload() + 4), 120);
     }},
    {"videoRate", R"({"video": {"frames_per_second": 100}})",
     [](RawClient& client) {
         // A frame every step, each in one chunk: after the first, every reply carries video.
         ASSERT_EQ(client.exchange({}, wire::kRequestVideo)->type(), wire::kTypeVideoSetup);
         int withVideo = 0;
         for (int cycle = 0; cycle < 60; ++cycle) withVideo += client.exchange()->type() == wire::kTypeVideoChunk;
         EXPECT_GE(withVideo, 50);  // at 25 frames a second: 15
     }},
};

INSTANTIATE_TEST_SUITE_P(Fields, ScenarioField, ::testing::ValuesIn(kFieldCases),
                         [](const auto& info) { return info.param.name; });

TEST(DefaultScenario, FileHoldsTheBuiltInWorld) { EXPECT_TRUE(loadScenario(DEFAULT_SCENARIO) == Scenario()); }

// The default scenario file is what botsim does without one, reply for reply.
TEST(DefaultScenario, GivesTheSameRepliesAsNoScenario) {
    auto run = [](std::vector<std::string> arguments) {
        BotsimProcess botsim(std::move(arguments));
        RawClient client(botsim.port());
        EXPECT_TRUE(client.logIn("Default", "1"));
        std::vector<Bytes> replies;
        for (std::uint8_t driveByte : {0x09, 0x08, 0x48, 0x12, 0x89}) {
            for (int cycle = 0; cycle < 40; ++cycle) {
                const auto reply = client.exchange({driveByte, 0x01}, replies.empty() ? wire::kRequestBotBase : 0);
                if (reply) replies.push_back(reply->bytes);
            }
        }
        return replies;
    };
    const auto plain = run({"--port", "0", "--lockstep"});
    const auto withFile = run({"--port", "0", "--lockstep", "--scenario", DEFAULT_SCENARIO});
    ASSERT_EQ(plain.size(), 200u);
    ASSERT_EQ(withFile.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(withFile[i], plain[i]) << "reply " << i;
}

struct BadFile {
    const char* name;
    std::string json;
    std::string message;  // what botsim says
};

class BadScenario : public ::testing::TestWithParam<BadFile> {};

// Read in this process: a file botsim would take shows here as no error.
TEST_P(BadScenario, IsRefusedWithTheFieldAndWhy) {
    try {
        parseScenario(GetParam().json);
        ADD_FAILURE() << "accepted: " << GetParam().json;
    } catch (const ScenarioError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    }
}

TEST_P(BadScenario, NamesTheFieldAndWhyAndBotsimDoesNotStart) {
    SKIP_ON_WINDOWS(testing_support::kPosixShellCommand);
    const ScenarioFile file(GetParam().json);
    const auto [status, output] =
        runShell("'" BOTSIM_PATH "' --port 0 --lockstep --scenario '" + file.path() + "' 2>&1 </dev/null", 20s);
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("botsim: scenario " + file.path() + ": " + GetParam().message), std::string::npos) << output;
    EXPECT_EQ(output.find("listening"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadScenario,
    ::testing::Values(
        BadFile{"notJson", R"({"arena": )", "not JSON"},
        BadFile{"notAnObject", "[1, 2]", "the scenario: expected an object"},
        BadFile{"unknownField", R"({"arena": {"wdith": 2000}})", "arena.wdith: unknown field"},
        BadFile{"textForNumber", R"({"physics": {"kick_speed": "fast"}})", "physics.kick_speed: expected a number"},
        BadFile{"negativeSize", R"({"arena": {"width": -5}})", "arena.width: must be from 100 to 100000, not -5"},
        BadFile{"zeroRadius", R"({"physics": {"bot_radius": 0}})", "physics.bot_radius: must be more than 0"},
        BadFile{"colourOutOfRange", R"({"floor": {"colour": [0, 256, 0]}})",
                "floor.colour[1]: must be from 0 to 255, not 256"},
        BadFile{"colourTooShort", R"({"mark": {"colour": [255, 0]}})", "mark.colour: expected 3 entries, not 2"},
        BadFile{"sevenBots", R"({"bots": [{}, {}, {}, {}, {}, {}, {}]})", "bots: expected 8 entries, not 7"},
        BadFile{"botOutside", "{" + botsWithBot0At(R"({"x": 3500, "y": 400})") + "}", "bots[0]: outside the arena"},
        BadFile{"segmentBoth", R"({"track": {"segments": [{"straight": 10, "arc": {"radius": 5, "degrees": 9}}]}})",
                "track.segments[0].straight: a segment is one of a straight, an arc or a gap"},
        BadFile{"segmentEmpty", R"({"track": {"segments": [{}]}})",
                R"(track.segments[0]: expected "straight", "arc" or "gap")"},
        BadFile{"endsInAGap", R"({"track": {"segments": [{"straight": 500}, {"gap": 40}]}})",
                "track.segments: the track cannot end in a gap: its mark would not show"},
        BadFile{"arcWithoutRadius", R"({"track": {"segments": [{"arc": {"degrees": 90}}]}})",
                "track.segments[0].arc: needs a radius"},
        BadFile{"frameRate", R"({"video": {"frames_per_second": 30}})",
                "video.frames_per_second: must divide 100 (steps per second), not 30"},
        BadFile{"videoTooLarge", R"({"video": {"width": 100000}})", "video.width: must be from 16 to 1920, not 100000"},
        BadFile{"botTooLarge", R"({"physics": {"bot_radius": 1500}})", "physics.bot_radius: a bot does not fit in the arena"}),
    [](const auto& info) { return info.param.name; });

TEST(BadScenario, AMissingFileStopsBotsim) {
    SKIP_ON_WINDOWS(testing_support::kPosixShellCommand);
    const auto [status, output] = runShell("'" BOTSIM_PATH "' --port 0 --scenario /nonexistent/s.json 2>&1");
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("botsim: scenario /nonexistent/s.json: cannot be read"), std::string::npos) << output;
}

// Where a path that cannot be read was looked for: its folder, made whole.
TEST(BadScenario, AnUnreadablePathNamesTheFolderItWasLookedFor) {
    const std::filesystem::path here = std::filesystem::current_path();
    const std::filesystem::path elsewhere = here / "no-such-folder";
    const struct {
        std::string path;
        std::filesystem::path folder;
    } cases[] = {
        {"no-such-scenario.json", here},
        {(elsewhere / "s.json").string(), elsewhere},
        {(std::filesystem::path("no-such-folder") / "s.json").string(), elsewhere},
    };
    for (const auto& c : cases) {
        try {
            loadScenario(c.path);
            ADD_FAILURE() << c.path << " was read";
        } catch (const ScenarioError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "scenario " + c.path + ": cannot be read (looked for in " + c.folder.string() + ")");
        }
    }
}

std::string repeated(const std::string& part, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += part;
    return text;
}

const std::string kTooDeep = " nested deeper than " + std::to_string(json_reader::kMaxDepth) + " levels";

// Files that no parse of them may turn into a crash: each is named and refused.
INSTANTIATE_TEST_SUITE_P(
    HostileFiles, BadScenario,
    ::testing::Values(
        BadFile{"overflow", R"({"arena": {"width": 1e400}})", "arena.width: number overflow parsing '1e400'"},
        BadFile{"negativeOverflowInAList", R"({"bots": [{"x": 1}, {"y": -1e999}]})",
                "bots[1].y: number overflow parsing '-1e999'"},
        BadFile{"overflowInAnUnknownField", R"({"nonsense": [1, 1e400]})",
                "nonsense[1]: number overflow parsing '1e400'"},
        BadFile{"overflowAlone", "1e400", "the scenario: number overflow parsing '1e400'"},
        BadFile{"integerBeyond64Bits", R"({"video": {"width": 123456789012345678901234567890}})",
                "video.width: expected a whole number"},
        BadFile{"largestUnsigned", R"({"video": {"height": 18446744073709551615}})",
                "video.height: must be from 16 to 1080, not 18446744073709551615"},
        BadFile{"fractionForWhole", R"({"video": {"width": 320.5}})", "video.width: expected a whole number"},
        BadFile{"truthForNumber", R"({"physics": {"bot_radius": true}})", "physics.bot_radius: expected a number"},
        BadFile{"listForObject", R"({"arena": [3000, 2000]})", "arena: expected an object"},
        BadFile{"objectForList", R"({"track": {"segments": {"straight": 5}}})", "track.segments: expected a list"},
        BadFile{"hugeList", R"({"bots": [)" + repeated("{},", 200000) + "{}]}", "bots: expected 8 entries, not 200001"},
        BadFile{"deepLists", repeated("[", 100000) + repeated("]", 100000),
                repeated("[0]", json_reader::kMaxDepth) + ":" + kTooDeep},
        BadFile{"deepObjects", repeated(R"({"arena": )", 1000) + "1" + repeated("}", 1000),
                "arena" + repeated(".arena", json_reader::kMaxDepth - 1) + ":" + kTooDeep},
        BadFile{"empty", "", "not JSON"},
        BadFile{"twoObjects", "{} {}", "not JSON"},
        BadFile{"invalidUtf8", "{\"arena\xff\": {}}", "not JSON"},
        BadFile{"loneSurrogate", R"({"\ud800": 1})", "not JSON"},
        BadFile{"nulByte", std::string("{\"arena\": \0}", 12), "not JSON"}),
    [](const auto& info) { return info.param.name; });

// A text of exactly size bytes: the JSON, then spaces.
std::string paddedTo(const std::string& json, std::size_t size) { return json + std::string(size - json.size(), ' '); }

TEST(ScenarioFileSize, AFileOverTheLimitIsRefusedBeforeItIsRead) {
    SKIP_ON_WINDOWS(testing_support::kPosixShellCommand);
    // Read, the file would be refused for its field instead.
    const ScenarioFile file(paddedTo(R"({"arena": {"wdith": 2000}})", kMaxScenarioFileBytes + 1));
    const auto [status, output] =
        runShell("'" BOTSIM_PATH "' --port 0 --lockstep --scenario '" + file.path() + "' 2>&1 </dev/null");
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("botsim: scenario " + file.path() + ": " + std::to_string(kMaxScenarioFileBytes + 1) +
                          " bytes, over the limit of " + std::to_string(kMaxScenarioFileBytes) + " bytes"),
              std::string::npos)
        << output;
}

TEST(ScenarioFileSize, AFileOfExactlyTheLimitIsRead) {
    const ScenarioFile file(paddedTo(R"({"mark": {"length": 0}})", kMaxScenarioFileBytes));
    EXPECT_EQ(loadScenario(file.path()).arena.markLength, 0.0);
    BotsimProcess botsim({"--port", "0", "--lockstep", "--scenario", file.path()});
    RawClient client(botsim.port());
    EXPECT_TRUE(client.logIn("Padded", "1"));
}

}  // namespace
