// How the operating system asks botsim to stop (SIGINT and SIGTERM, or a
// console's Ctrl+C, Ctrl+Break and close), and how a console whose reader has
// gone is kept from ending it. Only the platform's file knows the platform.
#pragma once

class Server;

namespace stop_requests {

// From now on a stop request stops this server, until uninstall().
void install(Server& server);
void uninstall();

// Writing to a console whose reader has gone fails instead of ending botsim.
void keepRunningWithoutConsole();

}  // namespace stop_requests
