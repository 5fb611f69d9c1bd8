// Forked children: a process that forks after a link ran gives the child a
// copy of the link's state that is not the child's to use.
#pragma once

// Has startChild run in the child of every later fork; where processes do not
// fork (Windows), it never runs.
void runInForkedChildren(void (*startChild)());
