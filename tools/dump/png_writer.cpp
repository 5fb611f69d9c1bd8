/*
 * Converts a decoded picture to RGB, encodes it as PNG and hands back the bytes or a file.
 * encode() does the work, and write() calls it with the picture's own size. The encoder, the RGB
 * frame and the scaler are kept between calls, so the first call fixes the output size for the
 * object's lifetime.
 */
#include "tools/dump/png_writer.h"

#include "tools/dump/output_file.h"

extern "C" {
#include <libavutil/imgutils.h>
}

bool PngWriter::open(int width, int height, std::string& error) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    encoder_.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
    rgb_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!encoder_ || !rgb_ || !packet_) {
        error = "no PNG encoder";
        return false;
    }
    encoder_->width = width;
    encoder_->height = height;
    encoder_->pix_fmt = AV_PIX_FMT_RGB24;
    encoder_->time_base = {1, 25};
    rgb_->format = AV_PIX_FMT_RGB24;
    rgb_->width = width;
    rgb_->height = height;
    if (avcodec_open2(encoder_.get(), codec, nullptr) < 0 || av_frame_get_buffer(rgb_.get(), 0) < 0) {
        // Dropping the encoder makes the next encode() call open() again instead of using one that
        // did not open.
        encoder_.reset();
        error = "the PNG encoder cannot be opened";
        return false;
    }
    return true;
}

bool PngWriter::encode(const AVFrame& picture, int width, int height, std::vector<std::uint8_t>& out,
                       std::string& error) {
    if (!encoder_ && !open(width, height, error)) return false;
    if (width != encoder_->width || height != encoder_->height) {
        error = "the picture changed its size";
        return false;
    }
    // The scaler depends on the source's format and size, which may differ between pictures even
    // though the output size may not, so it is rebuilt when any of them changes.
    if (!scaler_ || sourceFormat_ != picture.format || sourceWidth_ != picture.width ||
        sourceHeight_ != picture.height) {
        // Area averaging keeps thin lines visible when a picture is made smaller.
        const int flags = width == picture.width && height == picture.height ? SWS_POINT : SWS_AREA;
        scaler_.reset(sws_getContext(picture.width, picture.height, static_cast<AVPixelFormat>(picture.format), width,
                                     height, AV_PIX_FMT_RGB24, flags, nullptr, nullptr, nullptr));
        sourceFormat_ = picture.format;
        sourceWidth_ = picture.width;
        sourceHeight_ = picture.height;
    }
    // The encoder may still hold a reference to the last picture's buffer; this gives rgb_ a
    // buffer of its own before it is overwritten.
    if (!scaler_ || av_frame_make_writable(rgb_.get()) < 0) {
        error = "the picture cannot be converted to RGB";
        return false;
    }
    sws_scale(scaler_.get(), picture.data, picture.linesize, 0, picture.height, rgb_->data, rgb_->linesize);
    if (avcodec_send_frame(encoder_.get(), rgb_.get()) < 0 ||
        avcodec_receive_packet(encoder_.get(), packet_.get()) < 0) {
        error = "the PNG encoder refused a picture";
        return false;
    }
    // The bytes are copied out because the packet is emptied and reused for the next picture.
    out.assign(packet_->data, packet_->data + packet_->size);
    av_packet_unref(packet_.get());
    return true;
}

bool PngWriter::write(const AVFrame& picture, const std::string& path, std::string& error) {
    std::vector<std::uint8_t> png;
    if (!encode(picture, picture.width, picture.height, png, error)) return false;
    return writeWholeFile(path, png.data(), png.size(), error);
}
