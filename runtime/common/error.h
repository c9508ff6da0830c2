#pragma once

#include <expected>
#include <string>
#include <utility>

namespace qov {

// The one error value of the runtime. `message` is the exact text the caller
// or the user sees ("payload must be valid JSON"); lower layers pass their
// Error up unchanged.
struct Error {
  std::string message;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return Fail("unknown entity type");`
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

}  // namespace qov
