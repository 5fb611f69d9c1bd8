/*
 * Has the ffmpeg program encode a test pattern with FFV1 into a file, then reads that file back
 * through libavformat and keeps each compressed frame as a byte vector. The caller gets both the
 * file's path and the frames, so the command line and the library can be run on the same data.
 */
#include "stream_file.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "video/libav_handles.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

struct InputDeleter {
    void operator()(AVFormatContext* input) const { avformat_close_input(&input); }
};

}  // namespace

StreamFile makeStreamFile(const std::string& directory, int width, int height, int frameCount) {
    StreamFile stream{directory + "/stream.nut", width, height, {}};
    const std::string command = std::string(FFMPEG_PROGRAM) +
                                " -hide_banner -loglevel error -y -f lavfi -i testsrc=size=" + std::to_string(width) +
                                "x" + std::to_string(height) + ":rate=25 -frames:v " + std::to_string(frameCount) +
                                " -pix_fmt bgr0 -c:v ffv1 -level 1 -g 10 -threads 1 " + stream.path;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg could not make " + stream.path);

    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, stream.path.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + stream.path);
    // Takes ownership only now, as avformat_open_input frees the context itself when it fails.
    std::unique_ptr<AVFormatContext, InputDeleter> input(opened);
    PacketPtr packet(av_packet_alloc());
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        // Copied, because av_packet_unref lets go of the packet's data.
        stream.frames.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet.get());
    }
    // A read error ends the loop just like the end of the file, so the count has to tell them
    // apart.
    if (static_cast<int>(stream.frames.size()) != frameCount)
        throw std::runtime_error("unexpected frame count in " + stream.path);
    return stream;
}
