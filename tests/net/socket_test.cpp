// Moving bytes through the socket layer: what each receive and send promises
// about partial transfers and time limits, and how each way of ending shows
// at the other end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <numeric>
#include <thread>
#include <vector>

#include "net/socket.h"
#include "tests/net/loopback_pair.h"
#include "tests/support/skip.h"

namespace {

using namespace std::chrono_literals;
using net_testing::LoopbackPair;
using Clock = std::chrono::steady_clock;

// Far above any limit a case sets: only a hang takes this long.
constexpr auto kHang = 5s;

// Values wrap after 255, so index 256 holds 0 again and index 299 holds 43. A lost or swapped
// piece shows when the result is compared with what was sent.
std::vector<std::uint8_t> counting(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

TEST(Receive, GivesWhatIsThereWithoutWaitingForTheRest) {
    LoopbackPair pair;
    ASSERT_TRUE(net::sendAll(pair.client, "abc", 3));
    // A blocking receive without a limit would hang if the bytes never came; this wait bounds
    // that. The buffer has room for 100 bytes, so a result of 3 shows that the receive does not
    // hold out for a full buffer.
    ASSERT_TRUE(net::waitReadable(pair.server, kHang));
    char buffer[100];
    EXPECT_EQ(net::receiveSome(pair.server, buffer, sizeof buffer), 3);
    ASSERT_TRUE(net::sendAll(pair.client, "de", 2));
    EXPECT_EQ(net::receiveWithin(pair.server, buffer, sizeof buffer, 0ms), 2) << "bytes already there, at once";
}

TEST(Receive, NeverMoreThanTheBufferHolds) {
    LoopbackPair pair;
    ASSERT_TRUE(net::sendAll(pair.client, "abcdef", 6));
    ASSERT_TRUE(net::waitReadable(pair.server, kHang));
    // Zeroed and longer than the 4 bytes asked for: buffer[4] stays 0 and ends the string compared
    // below, unless the receive writes past its size.
    char buffer[8] = {};
    EXPECT_EQ(net::receiveWithin(pair.server, buffer, 4, kHang), 4);
    EXPECT_EQ(std::string(buffer), "abcd");
    // The 2 bytes left of the 6 must still be in the stream; a receive that threw away what did
    // not fit would run into the limit here.
    EXPECT_EQ(net::receiveWithin(pair.server, buffer, 4, kHang), 2);
}

TEST(Receive, WithinALimitWaitsThatLongForNothing) {
    LoopbackPair pair;
    char buffer[16];
    // The clock spans both receives. The one with 0 ms adds next to nothing, so the lower bound of
    // 190 ms tests the second one, with 10 ms of slack for coarse timers.
    const auto started = Clock::now();
    EXPECT_EQ(net::receiveWithin(pair.server, buffer, sizeof buffer, 0ms), net::kWouldBlock);
    EXPECT_EQ(net::receiveWithin(pair.server, buffer, sizeof buffer, 200ms), net::kWouldBlock);
    const auto waited = Clock::now() - started;
    EXPECT_GE(waited, 190ms);
    EXPECT_LT(waited, kHang);
}

TEST(Receive, WithinALimitTakesBytesThatComeDuringTheWait) {
    LoopbackPair pair;
    std::thread sender([&] {
        std::this_thread::sleep_for(50ms);
        net::sendAll(pair.client, "late", 4);
    });
    char buffer[16];
    EXPECT_EQ(net::receiveWithin(pair.server, buffer, sizeof buffer, kHang), 4);
    sender.join();
}

TEST(Receive, ABlockingReceiveEndsAtTheSocketsReceiveLimit) {
    LoopbackPair pair;
    // The limit belongs to the socket, not to the call: receiveSome takes no time argument, and
    // without this line it would block for good on a silent peer.
    ASSERT_TRUE(net::setReceiveLimit(pair.server, 200ms));
    char buffer[16];
    const auto started = Clock::now();
    EXPECT_EQ(net::receiveSome(pair.server, buffer, sizeof buffer), net::kWouldBlock);
    const auto waited = Clock::now() - started;
    EXPECT_GE(waited, 150ms);
    EXPECT_LT(waited, kHang);
}

TEST(Receive, ExactlyGathersPiecesSentApart) {
    LoopbackPair pair;
    const std::vector<std::uint8_t> sent = counting(300);
    std::thread sender([&] {
        // Three pieces of 100 bytes with pauses between them, so a single receive is likely to
        // return early with 100 and receiveExactly has to go on until it has all 300.
        for (std::size_t offset = 0; offset < sent.size(); offset += 100) {
            net::sendAll(pair.client, sent.data() + offset, 100);
            std::this_thread::sleep_for(10ms);
        }
    });
    ASSERT_TRUE(net::setReceiveLimit(pair.server, kHang));
    std::vector<std::uint8_t> received(sent.size());
    EXPECT_TRUE(net::receiveExactly(pair.server, received.data(), received.size()));
    EXPECT_EQ(received, sent);
    sender.join();
}

// Two ways for a receive of 8 bytes to get 4 and no more.
struct ShortCase {
    const char* name;
    bool peerCloses;  // otherwise the receive limit passes
};

class ReceiveExactlyShort : public ::testing::TestWithParam<ShortCase> {};

TEST_P(ReceiveExactlyShort, IsFalseWhenTheBytesStopComing) {
    LoopbackPair pair;
    // When the peer closes, the limit is kHang and the elapsed time must stay below kHang, so the
    // end of the stream must have ended the receive, not the limit. In the other case the 200 ms
    // limit is all that can end it.
    ASSERT_TRUE(net::setReceiveLimit(pair.server, GetParam().peerCloses ? kHang : 200ms));
    ASSERT_TRUE(net::sendAll(pair.client, "half", 4));
    if (GetParam().peerCloses) net::endSending(pair.client);
    char buffer[8];
    const auto started = Clock::now();
    EXPECT_FALSE(net::receiveExactly(pair.server, buffer, sizeof buffer));
    EXPECT_LT(Clock::now() - started, kHang);
}

INSTANTIATE_TEST_SUITE_P(Ends, ReceiveExactlyShort,
                         ::testing::Values(ShortCase{"peerCloses", true}, ShortCase{"limitPasses", false}),
                         [](const auto& info) { return info.param.name; });

TEST(Send, AllDeliversALargeBufferInOrder) {
    LoopbackPair pair;
    const std::vector<std::uint8_t> sent = counting(8 << 20);  // far more than the socket buffers hold
    ASSERT_TRUE(net::setReceiveLimit(pair.server, kHang));
    // The receiver must run beside the send: once the socket buffers are full, a blocking send
    // waits until someone reads. The receive limit set above also matters for clean-up, as the
    // future of std::async waits for its task when destroyed.
    auto receiver = std::async(std::launch::async, [&] {
        std::vector<std::uint8_t> received(sent.size());
        return net::receiveExactly(pair.server, received.data(), received.size()) && received == sent;
    });
    EXPECT_TRUE(net::sendAll(pair.client, sent.data(), sent.size()));
    ASSERT_EQ(receiver.wait_for(20s), std::future_status::ready) << "the receiver never had every byte";
    EXPECT_TRUE(receiver.get());
}

// What each send reports taken is exactly what arrives: the stream counts on.
TEST(Send, SomeOnANonBlockingSocketTakesWhatFitsThenWouldBlock) {
    LoopbackPair pair(net::Mode::NonBlocking);
    constexpr std::size_t kCycle = 251;  // a prime, so that every offset shows
    // One cycle longer than a send, so that a send of 65536 bytes may start at any offset from 0
    // to 250 and stay inside the vector.
    std::vector<std::uint8_t> pattern((std::size_t{1} << 16) + kCycle);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i % kCycle);
    constexpr std::size_t kBound = std::size_t{256} << 20;  // far more than any socket buffer
    std::size_t taken = 0;
    std::ptrdiff_t sent;
    // Each send starts where the last one stopped in the cycle: after 65536 bytes, 65536 % 251 =
    // 25, so the next begins at pattern[25], which holds 25. A partial send is continued the same
    // way. If the bound is reached first, sent keeps its last positive count and the assertion
    // below fails.
    while (taken < kBound && (sent = net::sendSome(pair.server, pattern.data() + taken % kCycle, 1 << 16)) > 0)
        taken += static_cast<std::size_t>(sent);
    ASSERT_EQ(sent, net::kWouldBlock) << "after " << taken << " bytes";
    ASSERT_GT(taken, 0u);

    ASSERT_TRUE(net::setReceiveLimit(pair.client, kHang));
    std::vector<std::uint8_t> received(taken);
    ASSERT_TRUE(net::receiveExactly(pair.client, received.data(), received.size()));
    for (std::size_t i = 0; i < taken; ++i) ASSERT_EQ(received[i], i % kCycle) << "byte " << i;
    // One byte beyond the count would mean that a send took more than it reported.
    char more;
    EXPECT_EQ(net::receiveWithin(pair.client, &more, 1, 100ms), net::kWouldBlock) << "more arrived than was taken";
}

TEST(Send, ToAPeerThatResetFailsWithoutEndingTheProgram) {
    LoopbackPair pair;
    net::resetSocket(pair.server);
    pair.server = net::kNoSocket;
    const std::vector<std::uint8_t> chunk = counting(1 << 16);
    bool failed = false;
    // The first sends may still succeed, before the reset has reached this end, so the loop allows
    // up to 1000 tries. On POSIX systems writing to a broken connection raises SIGPIPE, which ends
    // a process by default; getting past this loop is therefore part of the test.
    for (int i = 0; i < 1000 && !failed; ++i) failed = !net::sendAll(pair.client, chunk.data(), chunk.size());
    EXPECT_TRUE(failed);
}

TEST(Ending, EndSendingShowsAsTheEndOfTheStreamAfterTheBytes) {
    LoopbackPair pair;
    ASSERT_TRUE(net::sendAll(pair.client, "last", 4));
    // Ends one direction only. The bytes sent before it must arrive first, and kClosed comes on
    // the receive after them.
    net::endSending(pair.client);
    char buffer[16];
    EXPECT_EQ(net::receiveWithin(pair.server, buffer, sizeof buffer, kHang), 4);
    EXPECT_EQ(net::receiveWithin(pair.server, buffer, sizeof buffer, kHang), net::kClosed);
    EXPECT_TRUE(net::sendAll(pair.server, "back", 4)) << "the other direction stays open";
    EXPECT_EQ(net::receiveWithin(pair.client, buffer, sizeof buffer, kHang), 4);
}

TEST(Ending, AResetShowsAsAFailureNotAnEnd) {
    SKIP_UNDER_WINE(testing_support::kWineResetsAsCloses);
    LoopbackPair pair;
    net::resetSocket(pair.client);
    pair.client = net::kNoSocket;
    // A reset makes a socket readable too, although there are no bytes to read; the receive then
    // tells kFailed from kClosed.
    ASSERT_TRUE(net::waitReadable(pair.server, kHang));
    char buffer[16];
    EXPECT_EQ(net::receiveWithin(pair.server, buffer, sizeof buffer, kHang), net::kFailed);
}

TEST(Ending, ShutdownBothWakesABlockedReceive) {
    SKIP_UNDER_WINE(
        "Wine's shutdown does not wake a receive blocked in another thread (seen: still blocked after 5 s)");
    LoopbackPair pair;
    // Carries the result out of the thread, so that the test can wait for it with a limit; a plain
    // join would hang if the receive never woke.
    std::promise<std::ptrdiff_t> outcome;
    std::thread receiver([&] {
        char buffer[16];
        outcome.set_value(net::receiveSome(pair.server, buffer, sizeof buffer));  // no receive limit
    });
    std::this_thread::sleep_for(100ms);  // the receive blocks by now, or blocks at once after the shutdown
    // The socket is shut down but stays open while the other thread uses it; the pair closes it
    // after the join.
    net::shutdownBoth(pair.server);
    std::future<std::ptrdiff_t> woken = outcome.get_future();
    if (woken.wait_for(kHang) != std::future_status::ready) {
        ADD_FAILURE() << "the shutdown did not wake the receive";
        net::resetSocket(pair.client);  // a reset from the peer ends it
        pair.client = net::kNoSocket;
    }
    receiver.join();
    // Either an end or a failure will do, as both are 0 or less; a positive count would mean bytes
    // out of nowhere.
    EXPECT_LE(woken.get(), 0) << "no bytes were sent";
}

TEST(Addresses, DottedAddressesAreReadAtOnceAndNamesAreNot) {
    std::uint32_t address = 0;
    ASSERT_TRUE(net::parseDottedIPv4("127.0.0.1", address));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address);
    EXPECT_EQ(bytes[0], 127);  // network byte order
    EXPECT_EQ(bytes[3], 1);
    // A name, nothing at all, a part above 255, five parts, and a part that is not a number.
    for (const char* notDotted : {"localhost", "", "256.0.0.1", "1.2.3.4.5", "12.x.0.1"})
        EXPECT_FALSE(net::parseDottedIPv4(notDotted, address)) << notDotted;
}

TEST(Listening, AnAddressThatIsNotIPv4IsNamedInTheError) {
    try {
        // Should listenOn return after all, its socket is closed at once and not leaked before the
        // failure is added.
        net::closeSocket(net::listenOn(0, "not-an-address"));
        ADD_FAILURE() << "listened on a name";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("not-an-address"), std::string::npos) << error.what();
    }
}

TEST(Listening, APortInUseIsRefusedWithItsAddress) {
    const net_testing::Listener first;
    const std::string where = "127.0.0.1:" + std::to_string(first.port());
    try {
        net::closeSocket(net::listenOn(first.port()));
        ADD_FAILURE() << "a second listener on " << where;
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(where), std::string::npos) << error.what();
    }
}

TEST(Listening, AcceptWithNobodyWaitingGivesNoSocketAndNoFailure) {
    // Nobody connects to it, so acceptClient has to return by itself even with Mode::Blocking, and
    // an empty queue must not count as a failure.
    const net_testing::Listener listener;
    const net::Accepted none = net::acceptClient(listener.socket(), net::Mode::Blocking);
    EXPECT_EQ(none.socket, net::kNoSocket);
    EXPECT_FALSE(none.failed);
}

TEST(Listening, AcceptNamesThePeer) {
    const net_testing::Listener listener;
    // The system completes the connection from the listener's backlog, so one thread can connect
    // first and accept afterwards.
    const net::socket_t client = net::connectLoopback(listener.port());
    ASSERT_NE(client, net::kNoSocket);
    const net::Accepted accepted = listener.accept(net::Mode::Blocking);
    ASSERT_NE(accepted.socket, net::kNoSocket);
    // The client's own local port, picked by the system, is the port that the accepting side sees
    // as its peer's.
    EXPECT_EQ(accepted.peer, "127.0.0.1:" + std::to_string(net::localPort(client)));
    // No LoopbackPair owns these two sockets, so the case closes them itself.
    net::closeSocket(accepted.socket);
    net::closeSocket(client);
}

}  // namespace
