// How the operating system asks botsim to stop (SIGINT and SIGTERM, or a
// console's Ctrl+C, Ctrl+Break and close), and how a console whose reader has
// gone is kept from ending it. Only the platform's file knows the platform.
#pragma once

class Server;

namespace stop_requests {

// From now on a stop request is remembered, and stops the attached server,
// until uninstall(). Installed before any long start-up work.
void install();
// The server a stop request stops; at once when one came before.
void attach(Server& server);
// Whether a stop request came: long start-up work ends early when it did.
bool requested();
void uninstall();

// Writing to a console whose reader has gone fails instead of ending botsim.
void keepRunningWithoutConsole();

}  // namespace stop_requests
