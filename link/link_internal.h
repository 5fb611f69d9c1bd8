// The link's internal steps, shared by its files.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "botlink/botlink.h"

struct LinkState;
struct LinkLimits;
struct LoginNames;

// The handshake: socket, connection, greeting check and login, each step
// within limits; peer receives the server's name for the details.
ResultCode openTcpLink(const LoginNames& names, const LinkLimits& limits, std::string& peer);
// Closes the socket, if any, and ends the socket layer's use.
void closeTcpLink();
// The exchange thread's routine.
void exchangeLoop();
// Starts the recording BOTLINK_RECORD names, once per process.
void startRecordingFromEnvironment();
// True on the exchange thread, where waiting for the exchange thread would never end.
bool onExchangeThread();
// Waits until a reply newer than cycle `after` has come: BOT_SUCCESS, the
// code the link ended with, or BOT_WAIT_TIMED_OUT.
ResultCode waitForReplyAfter(LinkState& state, std::uint64_t after, std::chrono::milliseconds limit);
ResultCode waitForReplyUntil(LinkState& state, std::uint64_t after, std::chrono::steady_clock::time_point deadline);
// Sets the error detail for such a wait's result, and returns the result.
ResultCode reportWait(ResultCode result, std::uint64_t after, std::uint32_t timeoutMs);
// In step mode, without a cycle hook: lets the next command go for a wait for
// a reply newer than `after`, unless one is in flight or has come; at most
// until deadline.
void stepForWait(LinkState& state, std::uint64_t after, std::chrono::steady_clock::time_point deadline);
// Takes step mode and the pause from BOTLINK_STEP and BOTLINK_PAUSE_US, where set.
void applyStepSettingsFromEnvironment();
