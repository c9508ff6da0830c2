#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/common/error.h"

namespace qov::localauth {

inline constexpr int kBcryptCost = 10;
inline constexpr int kMinBcryptCost = 4;
inline constexpr int kMaxBcryptCost = 31;

// bcrypt reads at most 72 bytes of a password. A longer password is refused
// rather than cut, so that no two different passwords share one hash.
inline constexpr size_t kMaxPasswordBytes = 72;
inline constexpr std::string_view kPasswordTooLongMessage = "رمز عبور نباید بیشتر از ۷۲ بایت باشد";
// bcrypt takes the password as a C string: a NUL byte would silently end it.
inline constexpr std::string_view kPasswordInvalidMessage = "رمز عبور نامعتبر است";

// A "$2b$" bcrypt hash of the password at the given cost, with a fresh random
// salt. Fails with kPasswordTooLongMessage over 72 bytes, with
// kPasswordInvalidMessage when the password holds a NUL byte, and with the
// hash library's error otherwise.
[[nodiscard]] Result<std::string> hashPassword(std::string_view password, int cost = kBcryptCost);

// True when hash is a well-formed bcrypt hash ("$2a$", "$2b$" or "$2y$",
// which differ only for inputs this store never hashes) of password.
// Anything else, including the legacy "$2x$" form, empty text and other
// crypt schemes, never matches.
bool checkPassword(std::string_view password, std::string_view hash);

// A random password for the bootstrap administrator: 20 letters and digits
// from the kernel's random source (about 119 bits).
[[nodiscard]] Result<std::string> generateInitialPassword();

}  // namespace qov::localauth
