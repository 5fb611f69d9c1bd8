// The video fields of the link's process-wide state: the decoder of the
// current set-up, the frame being collected and the latest converted frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "protocol/frame_assembler.h"
#include "video/libav_handles.h"

struct VideoState {
    // Held while a set-up rebuilds the state, and around each conversion, so
    // that CopyVideoFrame never sees a set-up or a frame half done.
    std::mutex videoLock;

    // The picture size of the current set-up; 0 when there are no buffers
    // (no set-up yet, or the last one was refused).
    std::int32_t width = 0;
    std::int32_t height = 0;

    // Null without a set-up, after a refused one, or when the decoder could
    // not be opened: chunks are then ignored.
    CodecContextPtr decoderContext;
    FramePtr decodedPicture;  // the last picture the decoder delivered; no data before the first
    FramePtr scratchPicture;  // receives each decode, so a rejected frame leaves decodedPicture intact

    // Collects the chunks of the current frame into a packet, handed to the
    // decoder as it is, whose buffer grows with the chunks that arrive (never
    // past compressedCapacity() bytes plus libavcodec's input padding) and is
    // kept for the frames after; a set-up alone gives it no buffer.
    wire::FrameAssembler frameAssembler;
    PacketPtr compressedFrame;
    std::int32_t compressedLength() const { return static_cast<std::int32_t>(frameAssembler.collected()); }

    // The latest frame: rows of width pixels, bytes blue, green, red, top row
    // first. Allocated when the set-up's first frame is converted.
    std::unique_ptr<std::uint8_t[]> frameBuffer;
    bool frameShown = false;        // frameBuffer holds a frame of the current set-up
    std::uint32_t frameNumber = 0;  // frames converted into frameBuffer since the process started

    // Converts pictures that are not bgr0 (FFV1's YUV colour spaces); made for
    // the first such picture of a set-up.
    ScalerPtr scaler;
    int scalerFormat = -1;

    std::size_t frameBytes() const { return pixels() * 3; }

    // The largest frame collected: FFV1 frames of noisy pictures outgrow the
    // 3 bytes a pixel of frameBuffer.
    std::size_t compressedCapacity() const {
        return wire::frameCapacity(static_cast<std::size_t>(width), static_cast<std::size_t>(height));
    }

private:
    std::size_t pixels() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
};
