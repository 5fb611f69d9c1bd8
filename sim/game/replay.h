// A recording served again: each client that connects gets the recorded
// replies, one per command, in order; its commands are compared with the
// recorded ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Replay {
public:
    // Reads the recording at path; throws std::runtime_error when it holds no
    // cycle. A recording damaged part way is replayed up to the damage, and
    // one with a reply missing (dropped while recording) up to that cycle;
    // one started mid-stream from its first cycle on, after the video set-up
    // it carried over; notes() says so. Cycles are counted as served, from 1.
    static Replay load(const std::string& path);

    // Cycles that can be served: each has its reply.
    std::size_t cycles() const { return replies_.size(); }
    const std::vector<std::uint8_t>& reply(std::size_t cycle) const { return replies_[cycle - 1]; }
    // The command recorded in cycle (1 on); empty when it was not recorded.
    const std::vector<std::uint8_t>& command(std::size_t cycle) const { return commands_[cycle - 1]; }
    const std::vector<std::string>& notes() const { return notes_; }
    // How a client's command of cycle (kCommandSize bytes) differs from the
    // recorded one, in words: the requests by name, the drive bytes bot by
    // bot; empty when they are equal or the command was not recorded.
    std::string difference(std::size_t cycle, const std::uint8_t* sent) const;

private:
    std::vector<std::vector<std::uint8_t>> commands_;
    std::vector<std::vector<std::uint8_t>> replies_;
    std::vector<std::string> notes_;
};
