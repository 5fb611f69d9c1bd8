// The example's cycle rule through a real link: for each pattern of bot 0's
// sensor colours, the drive byte it sends next and whether it keeps running.
#include <gtest/gtest.h>

#include <botlink/botlink.h>

#include "example/my_bot_library.h"
#include "tests/host/bot_server.h"
#include "tests/host/recording_host.h"

namespace {

using namespace host_testing;

// Counts the calls of the rule and otherwise leaves it to MyBotLibrary. The count is atomic, since
// the test reads it while the link may be calling.
class CountingController : public MyBotLibrary {
public:
    CountingController() : MyBotLibrary(nullptr, SW_SHOWDEFAULT) {}
    bool OnCycle() override {
        ++calls;
        return MyBotLibrary::OnCycle();
    }
    std::atomic<int> calls{0};
};

// One sensor pattern and what must follow. The names quote DriveBot, the bytes follow Drive, and
// the table pairs them with the wheels exchanged: DriveBot(0, 1, -1) goes with 0x48, which is
// Drive(0, -1, 1).
struct Row {
    const char* name;
    Rgb sensor0, sensor1, sensor2;
    std::uint8_t driveByte;  // bot 0's byte in the next command
    bool keepsRunning;
};

// Drive bytes: Drive(0,1,1) 0x09, Drive(0,-1,1) 0x48, Drive(0,1,-1) 0x08,
// Drive(0,-1,-1) 0x49, Drive(0,0,0) 0x00.
const Row kRows[] = {
    {"both greens: straight ahead", {0, 200, 0}, {0, 200, 0}, {}, 0x09, true},
    {"green under sensor 0 only: DriveBot(0, 1, -1)", {0, 1, 0}, {0, 0, 0}, {}, 0x48, true},
    {"green under sensor 1 only: DriveBot(0, -1, 1)", {0, 0, 0}, {0, 1, 0}, {}, 0x08, true},
    {"no green, no mark: both back", {0, 0, 0}, {0, 0, 0}, {}, 0x49, true},
    {"red 255 under sensor 0, blue 0 under sensor 1: stop", {255, 0, 0}, {0, 0, 0}, {}, 0x00, false},
    {"stop whatever the greens and sensor 0's blue", {255, 50, 255}, {0, 50, 0}, {}, 0x00, false},
    {"red 255 under sensor 1 with its blue 0: stop", {0, 0, 0}, {255, 0, 0}, {}, 0x00, false},
    {"red 255 under sensor 0 but blue 1 under sensor 1: no stop", {255, 7, 0}, {0, 7, 1}, {}, 0x09, true},
    {"red 255 under sensor 1 with its blue 5: no stop", {0, 1, 0}, {255, 1, 5}, {}, 0x09, true},
    {"both reds 254: no stop", {254, 0, 0}, {254, 0, 0}, {}, 0x49, true},
    {"red 255 under sensor 2 is not looked at", {0, 0, 0}, {0, 0, 0}, {255, 0, 0}, 0x49, true},
};

constexpr std::uint8_t kMarker = 0x3F;  // Drive(0, 7, 7): a byte no row produces

// The rows share one connection, so each first stops the rule, sets its colours and puts a marker
// in the drive byte before it lets the rule run.
TEST(ExampleCycleRule, EveryRowOfTheRule) {
    useTestWindows();
    BotServer server;
    CountingController controller;
    ASSERT_EQ(controller.ConnectToServer("127.0.0.1", server.port(), "Matr.Nr."), 0);
    auto sees = [&](int sensor, Rgb c) {
        return controller.GetSensorRed(0, sensor) == c.red && controller.GetSensorGreen(0, sensor) == c.green &&
               controller.GetSensorBlue(0, sensor) == c.blue;
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        controller.SetRunning(false);
        ASSERT_TRUE(server.waitForCycles(3));  // a call in flight has finished
        server.setSensor(0, 0, row.sensor0);
        server.setSensor(0, 1, row.sensor1);
        server.setSensor(0, 2, row.sensor2);
        // All three sensors must have arrived, or the first call could judge a mixture of two
        // rows.
        ASSERT_TRUE(eventually([&] { return sees(0, row.sensor0) && sees(1, row.sensor1) && sees(2, row.sensor2); }));
        // Without the marker a byte left from the row before could pass for this row's: three rows
        // in succession expect 0x00.
        ASSERT_EQ(Drive(0, 7, 7), 0u);
        auto marked =
            server.waitForCommand(server.commandCount(), [](const Command& c) { return c.driveBytes[0] == kMarker; });
        ASSERT_TRUE(marked.has_value());

        controller.SetRunning(true);
        // Searches from the marked command on, so the first other byte is the rule's answer.
        auto changed = server.waitForCommand(*marked, [](const Command& c) { return c.driveBytes[0] != kMarker; });
        ASSERT_TRUE(changed.has_value());
        EXPECT_EQ(server.commands()[*changed].driveBytes[0], row.driveByte);

        if (row.keepsRunning) {
            ASSERT_TRUE(server.waitForCycles(5));
            EXPECT_TRUE(controller.IsRunning());
        } else {
            ASSERT_TRUE(eventually([&] { return !controller.IsRunning(); }));
            // Taken once the controller has stopped; five more cycles must leave it unchanged.
            int calls = controller.calls.load();
            ASSERT_TRUE(server.waitForCycles(5));
            EXPECT_EQ(controller.calls.load(), calls) << "no call after a false result";
        }
        // The answer must also hold: no later command may carry another byte, not even after a
        // stop.
        auto sent = server.commands();
        for (std::size_t i = *changed; i < sent.size(); ++i) EXPECT_EQ(sent[i].driveBytes[0], row.driveByte);
    }
    // Closed while the server and the controller still exist.
    CloseConnection();
}

}  // namespace
