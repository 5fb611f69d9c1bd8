// libavcodec logs through a process-wide callback. A library should not print
// on its own: its lines are dropped unless BOTLINK_LOG is set to 1, and then
// go to standard error as libavcodec would print them.
#pragma once

// Installs the routing once per process; later calls do nothing.
void routeLibavLog();
