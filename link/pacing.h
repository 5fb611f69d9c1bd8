// The pause between exchange cycles, kept close to its nominal length.
#pragma once

namespace pacing {

// Lets the calling thread's timed waits end as close to their deadline as the
// platform allows (by default a wake-up may be put off to batch it with others).
void sharpenThisThread();

}  // namespace pacing
