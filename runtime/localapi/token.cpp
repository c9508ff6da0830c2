/*
 * Keeps the local API's secret token in a file and checks what requests present against it.
 * LoadOrCreateToken reuses a usable token already in the file; otherwise it draws 32 random bytes,
 * turns them into URL-safe base64 text and writes that back. TokenEquals compares a presented
 * token with the kept one, and CookieValue pulls a token out of a Cookie header.
 */
#include "runtime/localapi/token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <filesystem>

#include "runtime/common/durable_file.h"  // written owner-only (kPrivateFileMode)

namespace qov::localapi {
namespace {

constexpr size_t kTokenBytes = 32;           // 256 bits
// EVP_EncodeBlock gives 44 characters for 32 bytes (ten full 3-byte groups plus a 2-byte tail
// padded with one '='), so dropping the '=' leaves 43.
constexpr size_t kTokenChars = 43;           // unpadded base64url of 32 bytes

bool isTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Longer text in the same alphabet also passes, so a file holding more than 43 such characters is
// kept as it is.
bool usable(std::string_view token) {
  return token.size() >= kTokenChars && std::all_of(token.begin(), token.end(), isTokenChar);
}

std::string_view trimLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

Result<std::string> newToken() {
  unsigned char raw[kTokenBytes];
  if (RAND_bytes(raw, sizeof raw) != 1) return Fail("random source failed");
  // Padded base64 of 32 bytes plus the terminating NUL that EVP_EncodeBlock writes: 4 * 11 + 1 =
  // 45.
  unsigned char encoded[4 * ((kTokenBytes + 2) / 3) + 1];
  int n = EVP_EncodeBlock(encoded, raw, sizeof raw);
  std::string token(reinterpret_cast<char*>(encoded), static_cast<size_t>(n));
  std::replace(token.begin(), token.end(), '+', '-');
  std::replace(token.begin(), token.end(), '/', '_');
  token.erase(std::remove(token.begin(), token.end(), '='), token.end());
  OPENSSL_cleanse(raw, sizeof raw);
  return token;
}

}  // namespace

std::string TokenPathBeside(const std::string& users_file) {
  std::filesystem::path dir = std::filesystem::path(users_file).parent_path();
  return (dir / kTokenFileName).string();
}

Result<std::string> LoadOrCreateToken(const std::string& path) {
  auto content = ReadFileIfExists(path);
  if (!content) return Fail(content.error());
  if (*content) {
    // Trailing newline, carriage return and spaces are dropped, so the newline this function
    // appends when writing does not spoil the token on the next read.
    std::string_view kept = trimLineEnd(**content);
    if (usable(kept)) return std::string(kept);
  }
  auto token = newToken();
  if (!token) return token;
  if (auto written = ReplaceFile(path, *token + "\n"); !written) {
    return Fail(written.error());
  }
  return token;
}

bool TokenEquals(std::string_view given, std::string_view want) {
  // Differing lengths return at once, so only the length can show in the timing. An empty want
  // rejects everything, including an empty given.
  if (want.empty() || given.size() != want.size()) return false;
  return CRYPTO_memcmp(given.data(), want.data(), want.size()) == 0;
}

std::string CookieValue(std::string_view cookie_header, std::string_view name) {
  while (!cookie_header.empty()) {
    size_t end = cookie_header.find(';');
    std::string_view pair = cookie_header.substr(0, end);
    cookie_header = end == std::string_view::npos ? std::string_view() : cookie_header.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    size_t eq = pair.find('=');
    // The name must equal the whole text before the first '=', so "xqov_token" or
    // "a=qov_token=abc" (whose name is "a") does not match. The first matching pair wins.
    if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
    std::string_view value = pair.substr(eq + 1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return "";
}

}  // namespace qov::localapi
