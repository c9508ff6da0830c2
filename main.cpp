// Program entry: loads the configuration, opens the log and exits. Later
// steps (runtime assembly, local API, window) are added as they land.
#include <cstdlib>

#include "runtime/common/log.h"
#include "runtime/config/config.h"
#include "runtime/config/logging.h"

int main() {
  qov::config::useDefaultLogging();
  qov::config::Config cfg = qov::config::Load();
  if (auto logged = qov::config::configureLogging(cfg.LogFile); !logged) {
    QOV_LOG("desktop logging failed: {}", logged.error().message);
    return 1;
  }
  return 0;
}
