// A compressed video frame collected from the payloads of successive chunk
// replies, for every reader of the video stream (the link, the dump tool).
// A frame larger than its picture size allows is damaged: it is dropped whole,
// so a hostile stream cannot make a reader hold more than that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wire {

// No FFV1 frame we have seen outgrows the 4 bytes a pixel of the bgr0
// picture it was made from plus this allowance (a key frame's header alone
// outgrows a small picture).
constexpr std::size_t kFrameHeaderAllowance = 1024;

// The largest compressed frame of a width × height picture.
constexpr std::size_t frameCapacity(std::size_t width, std::size_t height) {
    return width * height * 4 + kFrameHeaderAllowance;
}

// Where a frame's bytes are kept; each reader grows its own buffer its own way.
class FrameStorage {
public:
    // Room for `size` bytes from the start, keeping the bytes already there;
    // null when no memory is left for it.
    virtual std::uint8_t* room(std::size_t size) = 0;

protected:
    ~FrameStorage() = default;
};

// Storage on a vector, for readers that hand the frame on by copying it.
class VectorFrameStorage final : public FrameStorage {
public:
    std::uint8_t* room(std::size_t size) override;
    const std::uint8_t* data() const { return bytes_.data(); }

private:
    std::vector<std::uint8_t> bytes_;
};

class FrameAssembler {
public:
    enum class Outcome {
        ignored,     // the length is no reply's: nothing was read
        collecting,  // the frame goes on in the next chunk
        frameWhole,  // the chunk ended a frame of frameSize bytes (maybe 0) at the storage's start
        dropped,     // the chunk ended a frame that outgrew the capacity or the memory
    };
    struct Chunk {
        Outcome outcome = Outcome::ignored;
        std::size_t frameSize = 0;
    };

    // Starts over with frames of at most capacity bytes; a frame being
    // collected is forgotten.
    void restart(std::size_t capacity);
    // Adds the payload of the chunk reply of replyLength bytes at reply (all
    // of them readable) to the frame in storage.
    Chunk add(const std::uint8_t* reply, std::size_t replyLength, FrameStorage& storage);

    // The bytes of the unfinished frame held so far.
    std::size_t collected() const { return collected_; }
    std::size_t capacity() const { return capacity_; }

private:
    Chunk endFrame();

    std::size_t capacity_ = 0;
    std::size_t collected_ = 0;
    bool overflowed_ = false;  // the frame is dropped when it ends
};

}  // namespace wire
