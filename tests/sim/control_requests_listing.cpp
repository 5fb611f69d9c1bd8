// Prints the control channel's table of requests as JSON, for the test that
// holds the Python client and sim/README.md to it.
#include <iostream>

#include "sim/game/control_requests.h"

int main() {
    std::cout << control::describeRequests().dump(2) << '\n';
    return 0;
}
