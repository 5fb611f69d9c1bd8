// A private X server (Xvfb) for tests that show real windows, and what they
// read back from it: a window by its title, and its pixels.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <sys/types.h>

namespace testing_support {

// An Xvfb server on a display number it finds free itself, for the life of
// the object.
class VirtualDisplay {
public:
    explicit VirtualDisplay(int width = 1024, int height = 768);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return name_; }  // ":N"; empty when it did not start

private:
    pid_t pid_ = -1;
    int readyPipe_ = -1;
    std::string name_;
};

// Runs a shell command line with DISPLAY set to display; its standard output
// (standard error is dropped).
std::string runOnDisplay(const std::string& display, const std::string& command);

// The id of the first visible window titled exactly title; empty when there is none.
std::string findWindow(const std::string& display, const std::string& title);

struct Pixel {
    int red = 0;
    int green = 0;
    int blue = 0;
    friend bool operator==(const Pixel&, const Pixel&) = default;
    bool dark() const { return red < 80 && green < 80 && blue < 80; }
};
std::ostream& operator<<(std::ostream& out, const Pixel& pixel);

// A screenshot of one window (ImageMagick's import).
class Screenshot {
public:
    Screenshot(const std::string& display, const std::string& window);
    bool valid() const { return !pixels_.empty(); }
    int width() const { return width_; }
    int height() const { return height_; }
    // Inside the window only.
    Pixel at(int x, int y) const;
    int darkPixels(int left, int top, int right, int bottom) const;
    // Where the window differs from a picture (3 bytes a pixel: blue, green,
    // red; rows packed) drawn scale times its size from the top-left corner:
    // the number of differing pixels and the first of them; empty when none.
    std::string differenceFrom(const std::uint8_t* bgr, int width, int height, int scale) const;

private:
    int width_ = 0;
    int height_ = 0;
    std::string pixels_;  // 3 bytes a pixel: red, green, blue
};

}  // namespace testing_support
