// The FFV1 decoder through libavcodec's send-packet / receive-frame calls.
#include "video/ffv1_decoder.h"

#include "video/libav_log.h"

namespace {

// The server's group of pictures; the FFV1 decoder does not read it.
constexpr int kVideoGopSize = 10;

}  // namespace

CodecContextPtr openFfv1Decoder(int width, int height) {
    routeLibavLog();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_FFV1);
    if (!codec) return nullptr;
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) return nullptr;
    // FFV1 frames do not carry the picture size: the decoder takes it from here.
    context->width = width;
    context->height = height;
    context->gop_size = kVideoGopSize;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
    return context;
}

bool decodeFrame(AVCodecContext& decoder, const AVPacket& frame, AVFrame& scratch, AVFrame& picture) {
    // A rejected frame shows up as an error here or as no picture below; in
    // both cases picture keeps the last good one.
    avcodec_send_packet(&decoder, &frame);
    bool delivered = false;
    // receive_frame empties its target before it tries, hence the scratch frame.
    while (avcodec_receive_frame(&decoder, &scratch) == 0) {
        av_frame_unref(&picture);
        av_frame_move_ref(&picture, &scratch);
        delivered = true;
    }
    return delivered;
}
