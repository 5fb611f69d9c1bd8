// Scenario files: each field changes what a client of botsim sees, in the
// way sim/README.md says; the default scenario file is today's world; a bad
// file names the field and why, and botsim does not start.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <set>
#include <tuple>

#include "sim/world/json_reader.h"
#include "sim/world/scenario.h"
#include "tests/support/botsim_process.h"
#include "tests/support/raw_client.h"
#include "tests/support/temporary_path.h"

namespace {

using namespace sim_testing;

// A scenario file of the test's own, removed at the end.
class ScenarioFile {
public:
    explicit ScenarioFile(const std::string& text) : path_(testing_support::temporaryPath("botsim-scenario", ".json")) {
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~ScenarioFile() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The default bots, with bot 0 elsewhere.
std::string botsWithBot0At(const std::string& pose) {
    // Gives a "bots" member without the outer braces, so callers can add further fields after it.
    // All eight bots are listed, as a list of seven is refused; bots 1 to 7 stand 250 mm apart
    // from x 300 to 1800.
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

// The place in the list is the sensor's number, starting at 0. The callers' lists put the two side
// sensors first and the middle one last. A list shorter than three leaves the remaining sensors
// unchecked.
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

// The colours expected where a scenario does not set them.
constexpr Colour3 kTrack{0, 200, 0};
constexpr Colour3 kFloor{30, 0, 60};
// Two 3-bit wheel speeds, 111 111. At the default speed unit, speed 1 is 2 mm a step, as the
// speedUnit case notes, so 7 gives 14.
constexpr std::uint8_t kFullAhead = 0x3F;  // both wheels at speed 7: 14 mm a step
// The same speeds with bit 0x40 added, which drives backwards.
constexpr std::uint8_t kFullBack = 0x7F;

// Takes bot 0 and drives it with driveByte for `cycles` exchanges; the last reply.
RawReply drive(RawClient& client, std::uint8_t driveByte, int cycles) {
    // The exchange that asks for bot 0 already drives it: ten cycles make ten steps of movement,
    // as the wheelSeparation case counts on. The bytes not given are 0.
    std::optional<RawReply> reply = client.exchange({driveByte}, wire::kRequestBotBase);
    for (int cycle = 1; cycle < cycles && reply; ++cycle) reply = client.exchange({driveByte});
    // An ASSERT needs a function returning void; an exception is reported by gtest as a failure of
    // the test.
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
    // Declared before botsim and so destroyed after it: the file stays in place while the process
    // runs.
    const ScenarioFile file(GetParam().json);
    // In lockstep this client's exchanges each make one step, so the cases can expect exact
    // positions.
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
     [](RawClient& client) {
         expectSensors(*client.exchange(), 0, {{4, 5, 6}, {4, 5, 6}, {4, 5, 6}});
     }},
    {"trackWidth", R"({"track": {"width": 40}})",
     [](RawClient& client) {
         expectSensors(*client.exchange(), 0, {kFloor, kFloor, kTrack});
     }},  // 35 mm to the sides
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
     [](RawClient& client) {
         expectSensors(*client.exchange(), 0, {{255, 0, 0}, {255, 0, 0}, {255, 0, 0}});
     }},
    {"markColour", R"({"mark": {"length": 10000, "colour": [0, 0, 255]}})",
     [](RawClient& client) {
         expectSensors(*client.exchange(), 0, {{0, 0, 255}, {0, 0, 255}, {0, 0, 255}});
     }},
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

// Compares the parsed file with a default-constructed Scenario, so a default changed in one of the
// two places fails here.
TEST(DefaultScenario, FileHoldsTheBuiltInWorld) { EXPECT_TRUE(loadScenario(DEFAULT_SCENARIO) == Scenario()); }

// The default scenario file is what botsim does without one, reply for reply.
TEST(DefaultScenario, GivesTheSameRepliesAsNoScenario) {
    // Starts a fresh botsim for each call, so both runs begin from their own initial world, and
    // returns the raw replies in order.
    auto run = [](std::vector<std::string> arguments) {
        BotsimProcess botsim(std::move(arguments));
        RawClient client(botsim.port());
        EXPECT_TRUE(client.logIn("Default", "1"));
        std::vector<Bytes> replies;
        // Five drive bytes of 40 cycles each make the 200 replies expected below.
        for (std::uint8_t driveByte : {0x09, 0x08, 0x48, 0x12, 0x89}) {
            for (int cycle = 0; cycle < 40; ++cycle) {
                // replies is empty until the first reply is in, so the bot is requested in the
                // first exchange and not again.
                const auto reply = client.exchange({driveByte, 0x01}, replies.empty() ? wire::kRequestBotBase : 0);
                if (reply) replies.push_back(reply->bytes);
            }
        }
        return replies;
    };
    const auto plain = run({"--port", "0", "--lockstep"});
    const auto withFile = run({"--port", "0", "--lockstep", "--scenario", DEFAULT_SCENARIO});
    // Without the two size checks, runs that got no replies would compare as equal.
    ASSERT_EQ(plain.size(), 200u);
    ASSERT_EQ(withFile.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(withFile[i], plain[i]) << "reply " << i;
}

struct BadFile {
    const char* name;
    std::string json;
    // Looked for in the parser's error and, in the other test, straight after the file's path in
    // botsim's output.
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
    const ScenarioFile file(GetParam().json);
    const auto [status, output] =
        runProgram(BOTSIM_PATH, {"--port", "0", "--lockstep", "--scenario", file.path()}, Streams::outputAndError, 20s);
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
        BadFile{"botTooLarge", R"({"physics": {"bot_radius": 1500}})",
                "physics.bot_radius: a bot does not fit in the arena"}),
    [](const auto& info) { return info.param.name; });

TEST(BadScenario, AMissingFileStopsBotsim) {
    const auto [status, output] =
        runProgram(BOTSIM_PATH, {"--port", "0", "--scenario", "/nonexistent/s.json"}, Streams::outputAndError);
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

// The count is exact: 200000 times "{}," followed by one more "{}" is the list of 200001 entries
// named in the message.
std::string repeated(const std::string& part, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += part;
    return text;
}

// Follows the reader's limit instead of a fixed number. The path in front of it has as many parts
// as the limit: with 3 it would be [0][0][0] for lists and arena.arena.arena for objects. Objects
// take one ".arena" fewer than the limit, as the first name has no dot.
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
        BadFile{"empty", "", "not JSON"}, BadFile{"twoObjects", "{} {}", "not JSON"},
        BadFile{"invalidUtf8", "{\"arena\xff\": {}}", "not JSON"},
        BadFile{"loneSurrogate", R"({"\ud800": 1})", "not JSON"},
        BadFile{"nulByte", std::string("{\"arena\": \0}", 12), "not JSON"}),
    [](const auto& info) { return info.param.name; });

// A vary block whose bounds a seed could not pick from, or that could pick a world botsim cannot serve.
INSTANTIATE_TEST_SUITE_P(
    Variations, BadScenario,
    ::testing::Values(
        BadFile{"leastOverMost", R"({"vary": {"track_width": [130, 90]}})",
                "vary.track_width: the least is more than the most"},
        BadFile{"threeBounds", R"({"vary": {"start": {"x": [1, 2, 3]}}})", "vary.start.x: expected 2 entries, not 3"},
        BadFile{"oneNumber", R"({"vary": {"start": {"y": 400}}})", "vary.start.y: expected a list"},
        BadFile{"negativeStart", R"({"vary": {"start": {"x": [-10, 400]}}})",
                "vary.start.x[0]: must be from 0 to 100000, not -10"},
        BadFile{"startOutsideTheArena", R"({"vary": {"start": {"x": [400, 3500]}}})",
                "vary.start.x: 3500 is outside the arena"},
        BadFile{"startNorthOfTheArena", R"({"vary": {"start": {"y": [400, 2400]}}})",
                "vary.start.y: 2400 is outside the arena"},
        BadFile{"headingBeyondATurn", R"({"vary": {"start": {"heading_degrees": [-400, 0]}}})",
                "vary.start.heading_degrees[0]: must be from -360 to 360, not -400"},
        BadFile{"noTrackWidth", R"({"vary": {"track_width": [0, 100]}})",
                "vary.track_width[0]: must be from 1 to 100000, not 0"},
        BadFile{"factorTooLarge", R"({"vary": {"straight_factor": [1, 20]}})",
                "vary.straight_factor[1]: must be from 0.1 to 10, not 20"},
        BadFile{"unknownVariation", R"({"vary": {"ball": [0, 1]}})", "vary.ball: unknown field"},
        BadFile{"noiseTooLoud", R"({"vary": {"sensor_noise": 200}})",
                "vary.sensor_noise: must be from 0 to 127, not 200"},
        BadFile{"noiseNegative", R"({"vary": {"sensor_noise": -1}})",
                "vary.sensor_noise: must be from 0 to 127, not -1"},
        BadFile{"noiseAFraction", R"({"vary": {"sensor_noise": 2.5}})", "vary.sensor_noise: expected a whole number"},
        BadFile{"tooWideToDraw",
                R"({"video": {"width": 1920, "height": 1080}, "track": {"segments": [)" +
                    repeated(R"({"straight": 100},)", 15) +
                    R"({"straight": 100}]}, "vary": {"track_width": [110, 100000]}})",
                "vary: at its widest and longest, track.segments: drawing the track into the video picture takes"}),
    [](const auto& info) { return info.param.name; });

// A text of exactly size bytes: the JSON, then spaces.
std::string paddedTo(const std::string& json, std::size_t size) { return json + std::string(size - json.size(), ' '); }

TEST(ScenarioFileSize, AFileOverTheLimitIsRefusedBeforeItIsRead) {
    // Read, the file would be refused for its field instead.
    const ScenarioFile file(paddedTo(R"({"arena": {"wdith": 2000}})", kMaxScenarioFileBytes + 1));
    const auto [status, output] =
        runProgram(BOTSIM_PATH, {"--port", "0", "--lockstep", "--scenario", file.path()}, Streams::outputAndError);
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("botsim: scenario " + file.path() + ": " + std::to_string(kMaxScenarioFileBytes + 1) +
                          " bytes, over the limit of " + std::to_string(kMaxScenarioFileBytes) + " bytes"),
              std::string::npos)
        << output;
}

// The limit itself still counts as allowed; one byte more is refused by the test above.
TEST(ScenarioFileSize, AFileOfExactlyTheLimitIsRead) {
    const ScenarioFile file(paddedTo(R"({"mark": {"length": 0}})", kMaxScenarioFileBytes));
    EXPECT_EQ(loadScenario(file.path()).arena.markLength, 0.0);
    BotsimProcess botsim({"--port", "0", "--lockstep", "--scenario", file.path()});
    RawClient client(botsim.port());
    EXPECT_TRUE(client.logIn("Padded", "1"));
}

// The u-turn track with everything a seed may change.
const std::string kVaried = R"({
    "track": {"segments": [{"straight": 1500}, {"arc": {"radius": 500, "degrees": 180}}, {"straight": 1200}]},
    "vary": {"start": {"x": [350, 450], "y": [380, 420], "heading_degrees": [-8, 8]},
             "track_width": [90, 130], "straight_factor": [0.9, 1.1], "sensor_noise": 20}})";
const std::string kFixed = R"({
    "track": {"segments": [{"straight": 1500}, {"arc": {"radius": 500, "degrees": 180}}, {"straight": 1200}]}})";

// The replies of a client that takes bot 0 and drives it along the track and off it, under lock-step.
std::vector<Bytes> repliesOf(const std::string& json, std::vector<std::string> seed) {
    const ScenarioFile file(json);
    std::vector<std::string> arguments{"--port", "0", "--lockstep", "--scenario", file.path()};
    arguments.insert(arguments.end(), seed.begin(), seed.end());
    BotsimProcess botsim(std::move(arguments));
    RawClient client(botsim.port());
    EXPECT_TRUE(client.logIn("Seeded", "1"));
    std::vector<Bytes> replies;
    for (std::uint8_t driveByte : {0x09, 0x3F, 0x08, 0x48}) {
        for (int cycle = 0; cycle < 60; ++cycle) {
            const auto reply = client.exchange({driveByte}, replies.empty() ? wire::kRequestBotBase : 0);
            if (reply) replies.push_back(reply->bytes);
        }
    }
    EXPECT_EQ(replies.size(), 240u);
    return replies;
}

RawReply firstReply(const std::string& json, std::vector<std::string> seed) {
    return RawReply(repliesOf(json, std::move(seed)).at(0));
}

TEST(SeededScenario, TheSameSeedGivesTheSameRepliesByteForByte) {
    for (const char* seed : {"7", "18446744073709551615"}) {
        SCOPED_TRACE(seed);
        const auto first = repliesOf(kVaried, {"--seed", seed});
        const auto second = repliesOf(kVaried, {"--seed", seed});
        ASSERT_EQ(first.size(), second.size());
        for (std::size_t i = 0; i < first.size(); ++i) ASSERT_EQ(first[i], second[i]) << "reply " << i;
    }
}

TEST(SeededScenario, WithoutASeedTheWorldIsAsWritten) { EXPECT_EQ(repliesOf(kVaried, {}), repliesOf(kFixed, {})); }

TEST(SeededScenario, ASeedChangesTheWorld) {
    EXPECT_NE(repliesOf(kVaried, {"--seed", "1"}), repliesOf(kFixed, {}));
    // A scenario without a vary block has nothing a seed could change.
    EXPECT_EQ(repliesOf(kFixed, {"--seed", "1"}), repliesOf(kFixed, {}));
}

TEST(SeededScenario, SeedsPickDifferentStartsWithinTheBounds) {
    std::set<std::tuple<std::int32_t, std::int32_t, float>> starts;
    const int seeds[] = {0, 1, 2, 3, 4, 5, 6, 7};
    for (int seed : seeds) {
        SCOPED_TRACE(seed);
        const RawReply reply = firstReply(kVaried, {"--seed", std::to_string(seed)});
        EXPECT_GE(reply.x(0), 350);
        EXPECT_LE(reply.x(0), 450);
        EXPECT_GE(reply.y(0), 380);
        EXPECT_LE(reply.y(0), 420);
        EXPECT_LE(std::abs(reply.angle(0)), 8.0 / 180.0 * std::numbers::pi + 1e-6);
        starts.insert({reply.x(0), reply.y(0), reply.angle(0)});
    }
    EXPECT_EQ(starts.size(), std::size(seeds)) << "two seeds picked the same start";
}

// Read in this process: each pick lies within its bounds, and only what the block names changes.
TEST(SeededScenario, APickStaysWithinEveryBound) {
    const Scenario written = parseScenario(kVaried);
    for (std::uint64_t seed = 0; seed < 50; ++seed) {
        SCOPED_TRACE(seed);
        const Scenario chosen = varied(written, seed);
        EXPECT_GE(chosen.arena.trackWidth, 90.0);
        EXPECT_LE(chosen.arena.trackWidth, 130.0);
        ASSERT_EQ(chosen.arena.layout.segments.size(), written.arena.layout.segments.size());
        for (std::size_t i = 0; i < written.arena.layout.segments.size(); ++i) {
            const arena::Segment& before = written.arena.layout.segments[i];
            const arena::Segment& after = chosen.arena.layout.segments[i];
            const double factor = after.length / before.length;
            if (before.straight()) {
                EXPECT_GE(factor, 0.9);
                EXPECT_LE(factor, 1.1);
            } else {
                EXPECT_EQ(after, before) << "piece " << i << " is not a straight";
            }
        }
        EXPECT_EQ(chosen.noise, (SensorNoise{20, seed}));
        EXPECT_EQ(chosen.bots[1], written.bots[1]);
        EXPECT_EQ(chosen.ball, written.ball);
    }
}

// Noise changes what the sensors report, not where the bots go.
TEST(SeededScenario, SensorNoiseReachesTheRepliesWithinItsBound) {
    const std::string json = R"({"vary": {"sensor_noise": 30}})";
    const auto quiet = repliesOf(json, {});
    const auto noisy = repliesOf(json, {"--seed", "1"});
    ASSERT_EQ(noisy.size(), quiet.size());
    int off = 0;
    for (std::size_t i = 0; i < quiet.size(); ++i) {
        const RawReply truth(quiet[i]);
        const RawReply told(noisy[i]);
        for (std::size_t bot = 0; bot < wire::kBotCount; ++bot) {
            ASSERT_EQ(told.x(bot), truth.x(bot)) << "reply " << i;
            ASSERT_EQ(told.y(bot), truth.y(bot)) << "reply " << i;
            for (std::size_t sensor = 0; sensor < wire::kSensorCount; ++sensor) {
                for (std::size_t channel = 0; channel < 3; ++channel) {
                    const int difference = told.sensor(bot, sensor)[channel] - truth.sensor(bot, sensor)[channel];
                    ASSERT_LE(std::abs(difference), 30) << "reply " << i;
                    off += difference != 0;
                }
            }
        }
    }
    EXPECT_GT(off, 0) << "no sensor's report was off";
}

}  // namespace
