/*
 * Formats a time point as an RFC 3339 timestamp in UTC or local time, using gmtime_r or
 * localtime_r and the tm_gmtoff offset of the local result.
 */
#include "runtime/common/clock.h"

#include <cstdio>
#include <ctime>

namespace qov {
namespace {

std::string formatTm(const std::tm& tm, long offset_seconds) {
  char buf[64];
  // tm counts years from 1900 and months from 0.
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<size_t>(n));
  if (offset_seconds == 0) return out + "Z";
  char sign = offset_seconds < 0 ? '-' : '+';
  long abs_off = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  // An offset of 12600 s gives 3 hours and 1800 s, so "+03:30". An offset of -16200 s gives
  // "-04:30". Leftover seconds are dropped.
  n = std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, abs_off / 3600, (abs_off % 3600) / 60);
  return out + std::string(buf, static_cast<size_t>(n));
}

}  // namespace

std::string FormatRFC3339Local(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return formatTm(tm, tm.tm_gmtoff);
}

std::string FormatRFC3339UTC(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return formatTm(tm, 0);
}

}  // namespace qov
