// The video stream carried by the exchange replies: the exchange loop hands every
// reply of type 2 (set-up, with videoLock held) and type 1 (chunk) to these.
#pragma once

#include <cstddef>
#include <cstdint>

// reply points at the whole received reply; replyLength is its length field,
// already checked to lie between the fixed size and the maximum reply size.
void handleVideoSetup(const std::uint8_t* reply, std::size_t replyLength);
void handleVideoChunk(const std::uint8_t* reply, std::size_t replyLength);
