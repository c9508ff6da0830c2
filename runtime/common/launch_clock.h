#pragma once

// Time since this process was started, for the start-up figures in the log
// ("login form usable 734 ms after launch"). The start is the kernel's record
// of the process, so time spent loading shared libraries before main counts.
#include <cstdint>

namespace qov {

// Milliseconds since the process started; the start is known to the kernel's
// clock tick (10 ms on most systems). -1 when it cannot be read.
int64_t MillisSinceLaunch();

// The same for a moment given as milliseconds since the Unix epoch (such as a
// page's performance mark): how long after the launch it was.
int64_t LaunchMillisAt(double epoch_ms);

}  // namespace qov
