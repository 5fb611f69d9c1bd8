// The link's internal steps, shared by its files.
#pragma once

#include <cstdint>
#include <string>

#include "botlink/botlink.h"

// The handshake: socket, connection, greeting check and login.
ResultCode openTcpLink(const std::string& host, std::uint16_t port, const std::string& teamName,
                       const std::string& studentNumber);
// Closes the socket, if any, and ends the socket layer's use.
void closeSocket();
// The exchange thread's routine.
void exchangeLoop();
// Passes a request code to the exchange thread and waits for the answer.
ResultCode postRequest(std::uint8_t code);
// Starts the recording BOTLINK_RECORD names, once per process.
void startRecordingFromEnvironment();
// True on the exchange thread, where waiting for the exchange thread would never end.
bool onExchangeThread();
