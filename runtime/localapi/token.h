#pragma once

// The credential of the local API. Loopback is reachable by every process and
// every account on the machine, so each "/api/" request must show a token
// that only the owner of the data directory can read.
#include <string>
#include <string_view>

#include "runtime/common/error.h"

namespace qov::localapi {

inline constexpr std::string_view kTokenFileName = "local-api-token";
inline constexpr std::string_view kTokenHeader = "X-Qov-Token";
inline constexpr std::string_view kTokenCookie = "qov_token";
inline constexpr std::string_view kErrTokenRefused = "local api token is missing or wrong";

// The token file's path: kTokenFileName in the directory of the users file.
std::string TokenPathBeside(const std::string& users_file);

// The token kept at path. At the first start (no file, or a file that holds
// no usable token) a new one is made from 32 random bytes, written as
// unpadded base64url text (43 characters) with mode 0600, and returned. Fails
// with the random source's or the file's error.
[[nodiscard]] Result<std::string> LoadOrCreateToken(const std::string& path);

// Whether given equals want, in time that does not depend on where they
// differ. An empty want never matches.
bool TokenEquals(std::string_view given, std::string_view want);

// The value of the named cookie in a Cookie header ("a=1; qov_token=x"), or
// "" when it is not there.
std::string CookieValue(std::string_view cookie_header, std::string_view name);

}  // namespace qov::localapi
