#include "link/link_state.h"

#include "link/fork.h"

namespace {

LinkState* firstState();

// Never destroyed: an exchange thread may still run while the process exits,
// and destroying its std::thread then would end the process.
LinkState*& currentState() {
    static LinkState* state = firstState();
    return state;
}

// A forked child has none of its parent's threads, yet a copy of the state
// that names them, holds locks they may have held, and shares the parent's
// socket and recording: a shut-down, a join or a stop there would end the
// parent's link or hold the child up. The child leaves that copy unused and
// starts with a state of its own; it closes only its handle of the socket,
// which ends nothing while the parent holds its own.
void startAfreshInChild() {
    LinkState* parents = currentState();
    net::closeSocket(parents->tcpSocket);
    LinkState* own = new LinkState;
    own->parentsState = parents;
    currentState() = own;
}

LinkState* firstState() {
    runInForkedChildren(startAfreshInChild);
    return new LinkState;
}

}  // namespace

LinkState& linkState() { return *currentState(); }
