#include "runtime/sync/duration.h"

#include <cstdint>
#include <string>

namespace qov::sync {
namespace {

// The fraction of v / 10^prec as ".ddd" without trailing zeros ("" when the
// fraction is zero); v is left holding the integer part.
std::string fraction(uint64_t& v, int prec) {
  std::string digits;
  bool significant = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    significant = significant || digit != 0;
    if (significant) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  return significant ? "." + digits : "";
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds span) {
  int64_t count = span.count();
  bool negative = count < 0;
  // Negating through unsigned arithmetic keeps the most negative value exact.
  uint64_t u = negative ? ~static_cast<uint64_t>(count) + 1 : static_cast<uint64_t>(count);
  constexpr uint64_t kSecond = 1000000000;
  std::string out;
  if (u == 0) return "0s";
  if (u < kSecond) {
    int prec;
    std::string unit;
    if (u < 1000) {
      prec = 0;
      unit = "ns";
    } else if (u < 1000000) {
      prec = 3;
      unit = "\u00b5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    std::string frac = fraction(u, prec);
    out = std::to_string(u) + frac + unit;
  } else {
    std::string frac = fraction(u, 9);
    out = std::to_string(u % 60) + frac + "s";
    u /= 60;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return negative ? "-" + out : out;
}

}  // namespace qov::sync
