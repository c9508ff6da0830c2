#pragma once

// A failed property of a fuzz target: print what broke and abort, so that
// libFuzzer saves the input as a crash.
#include <cstdio>
#include <cstdlib>

#define QOV_FUZZ_CHECK(condition, what)                                              \
  do {                                                                               \
    if (!(condition)) {                                                              \
      std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, what); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)
