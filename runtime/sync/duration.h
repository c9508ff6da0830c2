#pragma once

#include <chrono>
#include <string>

namespace qov::sync {

// Duration text: "0s"; under a second one unit of ns, µs or ms with a
// decimal fraction ("300ms", "1.5ms"); otherwise hours, minutes and seconds
// ("30s", "1m0s", "29.75s", "1h0m0s"); a negative span starts with "-".
std::string FormatDuration(std::chrono::nanoseconds span);

}  // namespace qov::sync
