// The light-sensor panel of the host window: for each of the eight bots a
// label and three squares in the colours its sensors see.
#pragma once

#include "host/vex_bot_library.h"
#include "host/window.h"

void drawSensorPanel(VexBotLibrary& host, window::Painter& painter);
