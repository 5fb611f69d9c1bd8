// A build without the viewer's window: botsim runs headless and says so.
#include "sim/viewer/viewer.h"

class Viewer::ArenaWindow {};

std::string Viewer::unavailable() { return "this botsim has no viewer"; }

Viewer::Viewer(const World& world) : latest_(world) {}
Viewer::~Viewer() = default;

void Viewer::publish(const World&, Snapshot) {}
void Viewer::run() {}
void Viewer::close() {}
