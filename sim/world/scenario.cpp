/*
 * Turns the JSON text of a scenario into a checked Scenario, or throws ScenarioError saying what
 * is wrong. loadScenario reads a bounded number of bytes and hands them to parseScenario, which
 * has readScenario overlay the document on a default Scenario. The overlaying is driven by tables
 * of names and small reader functions: Field matches an object's members against a table and
 * passes each value down with its full name. Checks that compare fields with each other run after
 * the reading, because they need the final arena, physics, track and video together.
 */
#include "sim/world/scenario.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim/world/floor_picture.h"
#include "sim/world/json_reader.h"
#include "sim/world/track_index.h"

std::array<arena::Pose, wire::kBotCount> Scenario::defaultBots() {
    std::array<arena::Pose, wire::kBotCount> poses{};
    poses[0] = {{400.0, 400.0}, 0.0};
    // The others stand in a row 250 mm apart, bot 1 at x 300 and bot 2 at x 550; a heading of
    // minus a quarter turn is south.
    for (std::size_t bot = 1; bot < wire::kBotCount; ++bot)
        poses[bot] = {{300.0 + 250.0 * static_cast<double>(bot - 1), 1850.0}, -std::numbers::pi / 2.0};
    return poses;
}

namespace {

using Json = nlohmann::json;

constexpr double kLongest = 100000.0;  // mm: no length in a scenario is longer
constexpr std::size_t kMostSegments = 1000;

double radians(double degrees) { return degrees / 180.0 * std::numbers::pi; }

// A value of the file and its name there ("bots[2].x"), so that every
// complaint says where it is.
class Field {
public:
    // Keeps a reference to the value but its own copy of the name, so the JSON document must
    // outlive each Field made from it.
    Field(const Json& value, std::string name) : value_(value), name_(std::move(name)) {}

    [[noreturn]] void fail(const std::string& why) const {
        throw ScenarioError((name_.empty() ? std::string("the scenario") : name_) + ": " + why);
    }

    // Reads the members of an object; any name that is not read is a mistake.
    void members(const std::map<std::string, std::function<void(const Field&)>>& readers) const {
        if (!value_.is_object()) fail("expected an object");
        // Goes by the names in the document, not by the table, so a name left out calls no reader
        // and its default stays. The JSON library hands members over sorted by name, not in file
        // order, so a reader must not count on another having run before it.
        for (const auto& [key, member] : value_.items()) {
            const auto reader = readers.find(key);
            // A dot joins the names except below the nameless root: physics, then
            // physics.bot_radius. Made before the lookup is tested, so that an unknown field is
            // reported under its full name.
            const Field field(member, (name_.empty() ? "" : name_ + ".") + key);
            if (reader == readers.end()) field.fail("unknown field");
            reader->second(field);
        }
    }

    std::vector<Field> elements(std::size_t least, std::size_t most) const {
        if (!value_.is_array()) fail("expected a list");
        if (value_.size() < least || value_.size() > most) {
            fail(least == most ? "expected " + std::to_string(least) + " entries, not " + std::to_string(value_.size())
                               : "expected " + std::to_string(least) + " to " + std::to_string(most) +
                                     " entries, not " + std::to_string(value_.size()));
        }
        std::vector<Field> fields;
        for (std::size_t i = 0; i < value_.size(); ++i)
            fields.emplace_back(value_[i], name_ + "[" + std::to_string(i) + "]");
        return fields;
    }

    double number(double least, double most) const {
        if (!value_.is_number()) fail("expected a number");
        const double number = value_.get<double>();
        // The test is negated so that a NaN, which fails both comparisons, is refused too.
        if (!(number >= least && number <= most)) fail(rangeText(least, most) + ", not " + value_.dump());
        return number;
    }

    // Zero gets past number() and is refused here with a message of its own; a negative value has
    // already failed there.
    double positive(double most) const {
        const double value = number(0.0, most);
        if (value <= 0.0) fail("must be more than 0");
        return value;
    }

    // Goes by how the number is written: 25 is accepted, while 25.0 is a floating-point value to
    // the JSON library and is refused.
    int integer(int least, int most) const {
        if (!value_.is_number_integer()) fail("expected a whole number");
        const auto number = value_.get<long long>();
        // Compared as long long, before the cast, so that 4294967297 is refused and not cut down
        // to 1.
        if (number < least || number > most) fail(rangeText(least, most) + ", not " + value_.dump());
        return static_cast<int>(number);
    }

    Colour colour() const {
        const std::vector<Field> parts = elements(3, 3);
        return {static_cast<std::uint8_t>(parts[0].integer(0, 255)),
                static_cast<std::uint8_t>(parts[1].integer(0, 255)),
                static_cast<std::uint8_t>(parts[2].integer(0, 255))};
    }

    const std::string& name() const { return name_; }

private:
    // A stream writes 100000.0 as 100000, where std::to_string would add a point and six zeros.
    static std::string rangeText(double least, double most) {
        std::ostringstream text;
        text << "must be from " << least << " to " << most;
        return text.str();
    }

    const Json& value_;
    std::string name_;
};

// x, y and heading_degrees of a bot or of the track's start.
void readPose(const Field& field, arena::Pose& pose) {
    // Writes just the members present, so pose must hold the defaults on entry.
    field.members({{"x", [&](const Field& f) { pose.position.x = f.number(-kLongest, kLongest); }},
                   {"y", [&](const Field& f) { pose.position.y = f.number(-kLongest, kLongest); }},
                   {"heading_degrees", [&](const Field& f) { pose.heading = radians(f.number(-360.0, 360.0)); }}});
}

// Accepts an object with exactly one of the three names. The first sets laid, so a second is
// refused by once; if laid is still false after the reading, the object was empty.
arena::Segment readSegment(const Field& field) {
    arena::Segment segment;
    bool laid = false;
    auto once = [&](const Field& f) {
        if (laid) f.fail("a segment is one of a straight, an arc or a gap");
        laid = true;
    };
    field.members({{"straight",
                    [&](const Field& f) {
                        once(f);
                        segment = {f.positive(kLongest), 0.0};
                    }},
                   {"arc",
                    [&](const Field& f) {
                        once(f);
                        double radius = 0.0;
                        double degrees = 0.0;
                        f.members({{"radius", [&](const Field& g) { radius = g.positive(kLongest); }},
                                   {"degrees", [&](const Field& g) { degrees = g.number(-360.0, 360.0); }}});
                        // positive() refuses a written 0, so a radius still 0 here was left out.
                        if (radius == 0.0) f.fail("needs a radius");
                        // Degrees may be 0 because they were left out or written so; either way
                        // the arc would have no length.
                        if (degrees == 0.0) f.fail("needs degrees other than 0");
                        // The length is the radius times the size of the angle, and the sign lives
                        // in turn alone: radius 500 with -90 degrees gives about 785.4 mm and a
                        // turn of -1.571, to the right.
                        segment = {radius * std::abs(radians(degrees)), radians(degrees)};
                    }},
                   {"gap", [&](const Field& f) {
                        once(f);
                        segment = {f.positive(kLongest), 0.0, true};
                    }}});
    if (!laid) field.fail("expected \"straight\", \"arc\" or \"gap\"");
    return segment;
}

void readTrack(const Field& field, arena::Arena& arena) {
    field.members({{"start",
                    [&](const Field& f) {
                        // Begins with the layout's present start and heading, so that a start
                        // giving just x keeps the other two.
                        arena::Pose start{arena.layout.start, arena.layout.heading};
                        readPose(f, start);
                        arena.layout.start = start.position;
                        arena.layout.heading = start.heading;
                    }},
                   {"width", [&](const Field& f) { arena.trackWidth = f.positive(kLongest); }},
                   {"colour", [&](const Field& f) { arena.trackColour = f.colour(); }},
                   {"segments", [&](const Field& f) {
                        // The list replaces the segments the arena began with and does not add to
                        // them; an empty list leaves a track without pieces.
                        arena.layout.segments.clear();
                        for (const Field& segment : f.elements(0, kMostSegments))
                            arena.layout.segments.push_back(readSegment(segment));
                        if (!arena.layout.segments.empty() && arena.layout.segments.back().gap)
                            f.fail("the track cannot end in a gap: its mark would not show");
                    }}});
}

void readPhysics(const Field& field, Physics& physics) {
    field.members({{"speed_unit", [&](const Field& f) { physics.speedUnit = f.number(0.0, 10000.0); }},
                   {"kick_speed", [&](const Field& f) { physics.kickSpeed = f.number(0.0, kLongest); }},
                   {"bot_radius", [&](const Field& f) { physics.botRadius = f.positive(5000.0); }},
                   {"ball_radius", [&](const Field& f) { physics.ballRadius = f.positive(5000.0); }},
                   {"wheel_separation", [&](const Field& f) { physics.wheelSeparation = f.positive(10000.0); }}});
}

void readVideo(const Field& field, VideoSettings& video) {
    field.members({{"width", [&](const Field& f) { video.width = f.integer(16, 1920); }},
                   {"height", [&](const Field& f) { video.height = f.integer(16, 1080); }},
                   {"frames_per_second", [&](const Field& f) {
                        const int rate = f.integer(1, 100);
                        // A frame must fall on a whole step: 25 divides 100 and gives 4 steps per
                        // frame, while 30 leaves 10 over and is refused.
                        if (100 % rate != 0) f.fail("must divide 100 (steps per second), not " + std::to_string(rate));
                        video.stepsPerFrame = static_cast<std::uint64_t>(100 / rate);
                    }}});
}

// [least, most] within [lowest, highest].
Range readRange(const Field& field, double lowest, double highest) {
    const std::vector<Field> ends = field.elements(2, 2);
    const Range range{ends[0].number(lowest, highest), ends[1].number(lowest, highest)};
    // Equal ends pass: [400, 400] is an interval that holds just 400.
    if (range.least > range.most) field.fail("the least is more than the most");
    return range;
}

// Each range fills an optional, so a name left out stays empty and checkVariation skips it.
void readVariation(const Field& field, Variation& vary) {
    field.members({{"start",
                    [&](const Field& f) {
                        // The lower limit of 0 is tested at once; the upper end is compared with
                        // the arena's size later, in checkVariation.
                        f.members({{"x", [&](const Field& g) { vary.startX = readRange(g, 0.0, kLongest); }},
                                   {"y", [&](const Field& g) { vary.startY = readRange(g, 0.0, kLongest); }},
                                   {"heading_degrees", [&](const Field& g) {
                                        const Range degrees = readRange(g, -360.0, 360.0);
                                        vary.startHeading = Range{radians(degrees.least), radians(degrees.most)};
                                    }}});
                    }},
                   {"track_width", [&](const Field& f) { vary.trackWidth = readRange(f, 1.0, kLongest); }},
                   {"straight_factor", [&](const Field& f) { vary.straightFactor = readRange(f, 0.1, 10.0); }},
                   {"sensor_noise", [&](const Field& f) { vary.sensorNoise = f.integer(0, 127); }}});
}

// What only the whole scenario can tell: everything fits in the arena.
void checkFits(const Scenario& scenario) {
    const arena::Arena& arena = scenario.arena;
    const Physics& physics = scenario.physics;
    // A disc fits if its diameter is no more than the shorter side: at the default bot radius of
    // 100 mm a bot takes 200, so an arena 150 mm across is refused.
    const double smaller = std::min(arena.width, arena.height);
    if (2.0 * physics.botRadius > smaller) throw ScenarioError("physics.bot_radius: a bot does not fit in the arena");
    if (2.0 * physics.ballRadius > smaller)
        throw ScenarioError("physics.ball_radius: the ball does not fit in the arena");
    auto inside = [&](Vec2 point, const std::string& name) {
        if (point.x < 0.0 || point.x > arena.width || point.y < 0.0 || point.y > arena.height)
            throw ScenarioError(name + ": outside the arena");
    };
    for (std::size_t bot = 0; bot < scenario.bots.size(); ++bot)
        inside(scenario.bots[bot].position, "bots[" + std::to_string(bot) + "]");
    inside(scenario.ball.position, "ball");
}

// What serving may not wait for: drawing the floor of the video picture.
void checkDrawable(const Scenario& scenario) {
    const double tests = floor_picture::tests(scenario.arena, scenario.video.width, scenario.video.height);
    if (tests <= floor_picture::kMostTests) return;
    std::ostringstream text;
    text << "track.segments: drawing the track into the video picture takes " << tests << " pixel tests, at most "
         << floor_picture::kMostTests << " (fewer or shorter pieces, a narrower track or a smaller video)";
    throw ScenarioError(text.str());
}

// What a world step may not wait for: a sensor testing many pieces.
void checkSparse(const arena::Arena& arena) {
    // Half the track's width goes in as the reach from the centre line, so a wider track can bring
    // more pieces near one place.
    const arena::TrackIndex index(arena::Track(arena.layout), arena.trackWidth / 2.0);
    if (index.mostPiecesNearOnePlace() <= arena::TrackIndex::kMostPiecesNearOnePlace) return;
    const Vec2 place = index.mostCrowdedPlace();
    std::ostringstream text;
    text << "track.segments: more than " << arena::TrackIndex::kMostPiecesNearOnePlace
         << " pieces pass near one place, around (" << std::lround(place.x) << ", " << std::lround(place.y)
         << ") (fewer or longer pieces there, or a narrower track)";
    throw ScenarioError(text.str());
}

// Every start a seed may pick lies in the arena, and the widest, longest
// track it may pick can still be drawn in time.
void checkVariation(const Scenario& scenario) {
    const Variation& vary = scenario.vary;
    // An absent range passes. Testing the upper end is enough, because readRange has already held
    // the lower end between 0 and the upper one.
    auto within = [](const std::optional<Range>& range, double most, const std::string& name) {
        if (range && range->most > most)
            throw ScenarioError(name + ": " + std::to_string(std::lround(range->most)) + " is outside the arena");
    };
    within(vary.startX, scenario.arena.width, "vary.start.x");
    within(vary.startY, scenario.arena.height, "vary.start.y");
    // A copy, made as demanding as the vary block allows, so that the scenario itself stays as
    // read.
    Scenario largest = scenario;
    if (vary.trackWidth) largest.arena.trackWidth = vary.trackWidth->most;
    // Arcs and gaps keep their length, as straight() is false for them. With a factor range of 0.5
    // to 1.5, an 800 mm straight becomes 1200 mm.
    for (arena::Segment& segment : largest.arena.layout.segments)
        if (vary.straightFactor && segment.straight()) segment.length *= vary.straightFactor->most;
    // Rethrown with a prefix that blames the variation, since readScenario has already passed the
    // unvaried scenario through checkDrawable.
    try {
        checkDrawable(largest);
    } catch (const ScenarioError& error) {
        throw ScenarioError(std::string("vary: at its widest and longest, ") + error.what());
    }
}

// The scenario in a document read from its file.
Scenario readScenario(const Json& json) {
    // Begins with the defaults; the readers below hold references into this object and overwrite
    // what the document names.
    Scenario scenario;
    arena::Arena& arena = scenario.arena;
    Field(json, "").members({
        {"arena",
         [&](const Field& f) {
             f.members({{"width", [&](const Field& g) { arena.width = g.number(100.0, kLongest); }},
                        {"height", [&](const Field& g) { arena.height = g.number(100.0, kLongest); }}});
         }},
        {"floor",
         [&](const Field& f) {
             f.members({{"colour", [&](const Field& g) { arena.floorColour = g.colour(); }}});
         }},
        {"track", [&](const Field& f) { readTrack(f, arena); }},
        {"mark",
         [&](const Field& f) {
             f.members({{"length", [&](const Field& g) { arena.markLength = g.number(0.0, kLongest); }},
                        {"colour", [&](const Field& g) { arena.markColour = g.colour(); }}});
         }},
        {"bots",
         [&](const Field& f) {
             // The list must cover every bot, but an entry may be an empty object, which leaves
             // that bot at its default pose.
             const std::vector<Field> bots = f.elements(wire::kBotCount, wire::kBotCount);
             for (std::size_t bot = 0; bot < bots.size(); ++bot) readPose(bots[bot], scenario.bots[bot]);
         }},
        {"ball",
         [&](const Field& f) {
             BallStart& ball = scenario.ball;
             f.members({{"x", [&](const Field& g) { ball.position.x = g.number(-kLongest, kLongest); }},
                        {"y", [&](const Field& g) { ball.position.y = g.number(-kLongest, kLongest); }},
                        {"vx", [&](const Field& g) { ball.velocity.x = g.number(-kLongest, kLongest); }},
                        {"vy", [&](const Field& g) { ball.velocity.y = g.number(-kLongest, kLongest); }}});
         }},
        {"physics", [&](const Field& f) { readPhysics(f, scenario.physics); }},
        {"video", [&](const Field& f) { readVideo(f, scenario.video); }},
        {"vary", [&](const Field& f) { readVariation(f, scenario.vary); }},
    });
    // Waits until all blocks are read, since the checks compare one block with another.
    checkScenario(scenario);
    checkVariation(scenario);
    return scenario;
}

// The folder a path names a file in, whole: a bare name is looked for in the
// working folder, which is not always the one the user thinks of.
std::string folderOf(const std::string& path) {
    // Given an error code, absolute() reports a failure instead of throwing; the path is then used
    // as it stands, and a bare name yields an empty folder.
    std::error_code unknown;
    const std::filesystem::path whole = std::filesystem::absolute(path, unknown);
    return (unknown ? std::filesystem::path(path) : whole).parent_path().string();
}

}  // namespace

// Stops at the first check that throws, so one problem is reported at a time.
void checkScenario(const Scenario& scenario) {
    checkFits(scenario);
    checkDrawable(scenario);
    checkSparse(scenario.arena);
}

Scenario parseScenario(const std::string& text) {
    // Turns both kinds of JSON failure into ScenarioError, so that callers have one type to catch.
    // A ScenarioError from a reader or a check matches neither handler and passes through
    // unchanged.
    try {
        return readScenario(readJson(text));
    } catch (const JsonRefused& refused) {
        if (refused.notJson()) throw ScenarioError(std::string("not JSON: ") + refused.what());
        throw ScenarioError((refused.field().empty() ? "the scenario" : refused.field()) + ": " + refused.what());
    } catch (const Json::exception& error) {
        throw ScenarioError("the scenario: " + jsonErrorText(error));
    }
}

Scenario loadScenario(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw ScenarioError("scenario " + path + ": cannot be read (looked for in " + folderOf(path) + ")");
    // One byte past the limit tells, also for a pipe, whose size is not known before.
    std::string text(kMaxScenarioFileBytes + 1, '\0');
    // A file shorter than the buffer puts the stream in its fail state, which is expected here:
    // gcount() still tells how many bytes came, and the text is cut to that.
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    // The limit is 1048576 and the buffer one byte longer: a file of exactly the limit passes, and
    // one more byte fills the buffer and is refused.
    if (text.size() > kMaxScenarioFileBytes) {
        std::error_code unknown;
        const std::uintmax_t size = std::filesystem::file_size(path, unknown);
        throw ScenarioError(
            "scenario " + path + ": " +
            (unknown ? std::string("more than ") + std::to_string(kMaxScenarioFileBytes) : std::to_string(size)) +
            " bytes, over the limit of " + std::to_string(kMaxScenarioFileBytes) + " bytes");
    }
    try {
        return parseScenario(text);
    } catch (const ScenarioError& error) {
        // Puts the path in front, as in "scenario a.json: bots[2].x: expected a number".
        throw ScenarioError("scenario " + path + ": " + error.what());
    }
}
