// Encoding with libavcodec's own FFV1 encoder, set up as the bot server does.
#include "video/ffv1_encoder.h"

#include <cstring>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {

constexpr int kGroupOfPictures = 10;
constexpr int kFfv1Level = 1;  // level 1 carries its header in every key frame: no extra data

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("Ffv1Encoder: " + what); }

}  // namespace

// Throws on any failure; whatever was already allocated is then released by the member handles.
Ffv1Encoder::Ffv1Encoder(int width, int height) {
    if (width <= 0 || height <= 0) fail("picture size must be positive");
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    if (!codec) fail("no FFV1 encoder in this libavcodec");
    context_.reset(avcodec_alloc_context3(codec));
    picture_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!context_ || !picture_ || !packet_) fail("out of memory");

    context_->width = width;
    context_->height = height;
    context_->pix_fmt = AV_PIX_FMT_0RGB32;  // bytes blue, green, red, unused in memory
    context_->gop_size = kGroupOfPictures;
    context_->level = kFfv1Level;
    // Pictures are numbered 0, 1, 2 and so on in encode, so each step of pts stands for 1/25
    // second.
    context_->time_base = AVRational{1, 25};
    context_->thread_count = 1;
    if (avcodec_open2(context_.get(), codec, nullptr) < 0) fail("cannot open the FFV1 encoder");

    picture_->format = context_->pix_fmt;
    picture_->width = width;
    picture_->height = height;
    // Needs the format and size set above. The 0 lets libavutil choose the alignment, so a row in
    // picture_ may be longer than width * 4 bytes.
    if (av_frame_get_buffer(picture_.get(), 0) < 0) fail("out of memory");
}

Ffv1Encoder::~Ffv1Encoder() = default;

int Ffv1Encoder::width() const { return context_->width; }
int Ffv1Encoder::height() const { return context_->height; }

const std::vector<std::uint8_t>& Ffv1Encoder::encode(const std::uint8_t* bgr0, int stride) {
    const int rowBytes = width() * 4;
    // Also refuses a negative stride, so rows stored bottom-up cannot be passed.
    if (!bgr0 || stride < rowBytes) fail("picture rows shorter than the width");
    // The encoder may still hold a reference to the last picture's buffer; in that case this gives
    // picture_ a buffer of its own before the rows are overwritten.
    if (av_frame_make_writable(picture_.get()) < 0) fail("out of memory");
    // Copied row by row because the caller's stride and the frame's linesize can differ.
    for (int y = 0; y < height(); ++y)
        std::memcpy(picture_->data[0] + static_cast<std::ptrdiff_t>(y) * picture_->linesize[0],
                    bgr0 + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(rowBytes));
    picture_->pts = nextPts_++;

    if (avcodec_send_frame(context_.get(), picture_.get()) < 0) fail("the encoder refused a picture");
    // FFV1 compresses each picture on its own: one picture in, one frame out.
    if (avcodec_receive_packet(context_.get(), packet_.get()) < 0) fail("the encoder gave no frame");
    // Copied out so that the packet can be released at once; the next call overwrites compressed_,
    // which ends the life of the returned contents.
    compressed_.assign(packet_->data, packet_->data + packet_->size);
    keyFrame_ = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(packet_.get());
    return compressed_;
}
