/*
 * Registers startChild as pthread_atfork's child handler alone; the parent's side gets none.
 */
#include "link/fork.h"

#include <pthread.h>

void runInForkedChildren(void (*startChild)()) { pthread_atfork(nullptr, nullptr, startChild); }
