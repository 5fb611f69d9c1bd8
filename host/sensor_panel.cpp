/*
 * Paints one row per bot, a label and then a square per light sensor, reading every value afresh
 * through the host and keeping nothing between calls.
 */
#include "host/sensor_panel.h"

#include <cstdio>

#include "botlink/botlink.h"

namespace {

constexpr int kRowPitch = 22;
constexpr int kLabelX = 220;
constexpr int kLabelTop = 24;
constexpr int kSquareLeft = 300;
constexpr int kSquarePitch = 30;
constexpr int kSquareTop = 22;
// Smaller than both pitches, so squares stay apart: 10 pixels between sensors, 2 between bots.
constexpr int kSquareSize = 20;

}  // namespace

void drawSensorPanel(VexBotLibrary& host, window::Painter& painter) {
    for (int bot = 0; bot < BOT_COUNT; ++bot) {
        char label[16];
        int length = std::snprintf(label, sizeof label, "Bot #%i", bot);
        painter.text(kLabelX, kLabelTop + kRowPitch * bot, {label, static_cast<std::size_t>(length)});
        for (int sensor = 0; sensor < BOT_SENSOR_COUNT; ++sensor) {
            // Three separate reads: the channels may come from different replies.
            window::Colour colour;
            // The getters mask each channel to 0 to 255, so the narrowing loses nothing.
            colour.red = static_cast<std::uint8_t>(host.GetSensorRed(bot, sensor));
            colour.green = static_cast<std::uint8_t>(host.GetSensorGreen(bot, sensor));
            colour.blue = static_cast<std::uint8_t>(host.GetSensorBlue(bot, sensor));
            // Bot 2, sensor 1 gets left 330 and top 66.
            int left = kSquareLeft + kSquarePitch * sensor;
            int top = kSquareTop + kRowPitch * bot;
            painter.rectangle(left, top, left + kSquareSize, top + kSquareSize, colour);
        }
    }
}
