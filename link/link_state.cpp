#include "link/link_state.h"

LinkState& linkState() {
    // Never destroyed: an exchange thread may still run while the process
    // exits, and destroying its std::thread then would end the process.
    static LinkState* const state = new LinkState;
    return *state;
}
