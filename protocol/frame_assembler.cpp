/*
 * Joins reply payloads into one compressed frame. add() appends behind the bytes collected so far,
 * and endFrame() reports the result and clears the per-frame state, so the next frame fills the
 * storage from its start without another restart().
 */
#include "protocol/frame_assembler.h"

#include <cstring>
#include <new>

#include "protocol/packets.h"

namespace wire {

std::uint8_t* VectorFrameStorage::room(std::size_t size) {
    try {
        if (bytes_.size() < size) bytes_.resize(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return bytes_.data();
}

void FrameAssembler::restart(std::size_t capacity) {
    capacity_ = capacity;
    collected_ = 0;
    overflowed_ = false;
}

FrameAssembler::Chunk FrameAssembler::add(const std::uint8_t* reply, std::size_t replyLength, FrameStorage& storage) {
    if (!validReplyLength(replyLength)) return {};
    const std::size_t size = replyLength - kReplyFixedSize;
    if (!overflowed_ && size > 0) {
        // A sum equal to the capacity still fits; a larger one never reaches room(), so the
        // storage isn't grown for it.
        std::uint8_t* frame = collected_ + size <= capacity_ ? storage.room(collected_ + size) : nullptr;
        if (frame) {
            std::memcpy(frame + collected_, reply + kReplyPayloadOffset, size);
            collected_ += size;
        } else {
            // Later payloads of this frame are skipped, but its chunks are still watched for the
            // short one that ends it.
            overflowed_ = true;
        }
    }
    if (!chunkEndsFrame(replyLength)) return {Outcome::collecting, 0};
    return endFrame();
}

FrameAssembler::Chunk FrameAssembler::endFrame() {
    const Chunk chunk = overflowed_ ? Chunk{Outcome::dropped, 0} : Chunk{Outcome::frameWhole, collected_};
    collected_ = 0;
    overflowed_ = false;
    return chunk;
}

}  // namespace wire
