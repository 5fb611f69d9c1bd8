// Another program on port 3000, where the example looks for its server: the
// demo and the acceptance test still pass, each in a network of its own. And a
// botsim that cannot start fails the test that wanted it, with the reason.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "net/socket.h"
#include "tests/support/botsim_process.h"

namespace {

using namespace sim_testing;

// Listens on 127.0.0.1:port for as long as it lives. Where something else
// listens there already, the port is taken all the same.
class PortHolder {
public:
    explicit PortHolder(std::uint16_t port) : port_(port) {
        try {
            listener_ = net::listenOn(port);
            port_ = net::localPort(listener_);
        } catch (const std::runtime_error&) {
            // another program holds it already
        }
    }
    ~PortHolder() { net::closeSocket(listener_); }
    std::uint16_t port() const { return port_; }

private:
    net::socket_t listener_ = net::kNoSocket;
    std::uint16_t port_ = 0;
};

struct StartFailure {
    const char* name;
    std::vector<std::string> arguments;  // "PORT" stands for a port that is taken
    const char* reason;
};

class BotsimThatCannotStart : public ::testing::TestWithParam<StartFailure> {};

TEST_P(BotsimThatCannotStart, FailsTheTestWithTheReason) {
    PortHolder taken(0);
    std::vector<std::string> arguments = GetParam().arguments;
    for (std::string& word : arguments)
        if (word == "PORT") word = std::to_string(taken.port());
    try {
        BotsimProcess botsim(arguments);
        FAIL() << "botsim started on port " << botsim.port();
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(std::regex_search(error.what(), std::regex(GetParam().reason))) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Causes, BotsimThatCannotStart,
                         ::testing::Values(StartFailure{"portTaken", {"--port", "PORT"}, "Address already in use"},
                                           StartFailure{"unknownOption",
                                                        {"--no-such-option"},
                                                        "unknown option or missing value: --no-such-option"}),
                         [](const auto& info) { return info.param.name; });

TEST(PortTaken, DemoAndAcceptanceTestStillPass) {
    PortHolder taken(3000);
    const auto demo = runShell("env -u DISPLAY DEMO_LIMIT=120 DEMO_OUT='" BUILD_DIR "/demo-port-taken' '" DEMO_SCRIPT
                               "' '" BUILD_DIR "' --lockstep 2>&1",
                               std::chrono::seconds(140));
    EXPECT_EQ(demo.status, 0) << demo.output;
    EXPECT_NE(demo.output.find("demo: port 3000 is taken by another program: running botsim and bot-example in a "
                               "network of their own"),
              std::string::npos)
        << demo.output;
    EXPECT_NE(demo.output.find("demo: SUCCESS: bot 0 stopped on the red mark"), std::string::npos) << demo.output;

    const auto acceptance =
        runShell("'" PRIVATE_LOOPBACK "' '" ACCEPTANCE_TEST "' --gtest_filter=AcceptanceTest.MyBotLibrary* 2>&1",
                 std::chrono::seconds(140));
    EXPECT_EQ(acceptance.status, 0) << acceptance.output;
    EXPECT_NE(acceptance.output.find("[  PASSED  ] 1 test"), std::string::npos) << acceptance.output;
}

}  // namespace
