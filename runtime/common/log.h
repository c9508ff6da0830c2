#pragma once

// The process log. One line per event, no levels; configureLogging (config
// module) decides where lines go and in which format. QOV_LOG takes an fmt
// format string and records the calling file and line.
#include <spdlog/spdlog.h>

#define QOV_LOG(...) \
  ::spdlog::default_logger_raw()->log(::spdlog::source_loc{__FILE__, __LINE__, ""}, ::spdlog::level::info, __VA_ARGS__)
