#include "link/fork.h"

// Windows starts every process afresh: there is no forked child to prepare.
void runInForkedChildren(void (*)()) {}
