#pragma once

#include <chrono>
#include <functional>

namespace qov::sync {

// The clock the sync engine reads. Tests pass their own to move time without
// sleeping; everything else uses SystemNow.
using Now = std::function<std::chrono::system_clock::time_point()>;

inline std::chrono::system_clock::time_point SystemNow() { return std::chrono::system_clock::now(); }

}  // namespace qov::sync
