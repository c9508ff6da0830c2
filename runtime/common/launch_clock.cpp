#include "runtime/common/launch_clock.h"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace qov {
namespace {

// The process's start in milliseconds of CLOCK_BOOTTIME, read once: field 22
// of /proc/self/stat, in clock ticks since boot.
int64_t launchBootMillis() {
  static const int64_t kLaunch = [] {
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The command name (field 2) may hold blanks; fields are counted after it.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return int64_t{-1};
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
      if (i == 22) {
        const long ticks = sysconf(_SC_CLK_TCK);
        return ticks > 0 ? static_cast<int64_t>(std::stoll(field) * 1000 / ticks) : int64_t{-1};
      }
    }
    return int64_t{-1};
  }();
  return kLaunch;
}

int64_t bootMillisNow() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace

int64_t MillisSinceLaunch() {
  const int64_t launch = launchBootMillis();
  return launch < 0 ? -1 : bootMillisNow() - launch;
}

int64_t LaunchMillisAt(double epoch_ms) {
  const int64_t since = MillisSinceLaunch();
  if (since < 0) return -1;
  const double now_epoch =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  return since - static_cast<int64_t>(now_epoch - epoch_ms);
}

}  // namespace qov
