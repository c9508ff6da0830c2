#pragma once

#include <chrono>
#include <string>

namespace qov {

// RFC 3339 timestamps with whole seconds.
// Local form carries the local zone offset ("2025-03-01T14:05:09+03:30",
// "Z" for a zero offset); UTC form always ends in "Z".
std::string FormatRFC3339Local(std::chrono::system_clock::time_point t);
std::string FormatRFC3339UTC(std::chrono::system_clock::time_point t);

inline std::string NowRFC3339Local() { return FormatRFC3339Local(std::chrono::system_clock::now()); }
inline std::string NowRFC3339UTC() { return FormatRFC3339UTC(std::chrono::system_clock::now()); }

}  // namespace qov
