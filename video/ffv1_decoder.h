// The libavcodec adaptor: opens the FFV1 decoder for a picture size and
// decodes one compressed frame with the send-packet / receive-frame calls.
#pragma once

#include "video/libav_handles.h"

// The FFV1 decoder opened for width x height with libavcodec's defaults
// otherwise; null if it cannot be opened.
CodecContextPtr openFfv1Decoder(int width, int height);

// Decodes one whole compressed frame (padded as libavcodec requires). Returns
// true and leaves the new picture in picture when the decoder delivered one;
// otherwise picture keeps the previous one. scratch is working space.
bool decodeFrame(AVCodecContext& decoder, const AVPacket& frame, AVFrame& scratch, AVFrame& picture);
