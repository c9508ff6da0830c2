/*
 * Hashes and checks passwords with bcrypt through libcrypt, and makes random initial passwords.
 * hashPassword and checkPassword both refuse passwords over 72 bytes or holding a NUL before
 * reaching cryptOnce. checkPassword also requires the stored hash to pass wellFormedBcrypt; it
 * then recomputes the hash with the stored one as the setting and compares the two in constant
 * time.
 */
#include "runtime/localauth/password.h"

#include <crypt.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace qov::localauth {
namespace {

bool wellFormedBcrypt(std::string_view hash) {
  // "$2b$10$" + 22 salt characters + 31 hash characters.
  if (hash.size() != 60) return false;
  std::string_view prefix = hash.substr(0, 4);
  if (prefix != "$2a$" && prefix != "$2b$" && prefix != "$2y$") return false;
  char c1 = hash[4], c2 = hash[5];
  if (c1 < '0' || c1 > '9' || c2 < '0' || c2 > '9' || hash[6] != '$') return false;
  // For "$2b$10$" the digits '1' and '0' give cost 10.
  int cost = (c1 - '0') * 10 + (c2 - '0');
  if (cost < kMinBcryptCost || cost > kMaxBcryptCost) return false;
  // The 53 characters after the cost must come from bcrypt's base64 alphabet.
  for (char c : hash.substr(7)) {
    bool ok = c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// Compares without an early exit, so the time taken does not tell how much
// of a guess was right.
bool equalConstantTime(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Result<std::string> cryptOnce(const std::string& password, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  // errno is cleared first, so a value left by earlier calls is not reported. When the call fails
  // without setting errno, EINVAL is used.
  errno = 0;
  const char* out = crypt_rn(password.c_str(), setting.c_str(), data.get(), sizeof *data);
  // A null result and one starting with '*' both count as failure, so failure text is never
  // returned as a hash.
  if (out == nullptr || out[0] == '*') {
    int err = errno != 0 ? errno : EINVAL;
    return Fail(std::string("bcrypt: ") + std::strerror(err));
  }
  return std::string(out);
}

}  // namespace

Result<std::string> hashPassword(std::string_view password, int cost) {
  // Length is checked first, so an over-long password that also holds a NUL gets the too-long
  // message.
  if (password.size() > kMaxPasswordBytes) return Fail(std::string(kPasswordTooLongMessage));
  if (password.find('\0') != std::string_view::npos) return Fail(std::string(kPasswordInvalidMessage));
  if (cost < kMinBcryptCost || cost > kMaxBcryptCost) return Fail("bcrypt cost must be between 4 and 31");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // A null random buffer lets libcrypt draw the salt from the kernel itself.
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting, sizeof setting) == nullptr) {
    return Fail(std::string("bcrypt: ") + std::strerror(errno));
  }
  return cryptOnce(std::string(password), setting);
}

bool checkPassword(std::string_view password, std::string_view hash) {
  if (password.size() > kMaxPasswordBytes || password.find('\0') != std::string_view::npos) return false;
  if (!wellFormedBcrypt(hash)) return false;
  // The stored hash serves as the setting: libcrypt takes the prefix, cost and salt from it, so
  // the output equals hash only for the right password.
  auto computed = cryptOnce(std::string(password), std::string(hash));
  return computed && equalConstantTime(*computed, hash);
}

Result<std::string> generateInitialPassword() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // 248 is the largest multiple of 62 below 256: rejecting bytes at or above
  // it keeps every character equally likely.
  static constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
  std::string out;
  while (out.size() < 20) {
    unsigned char buf[32];
    // getrandom may return fewer bytes than asked, so only the n bytes returned are used.
    ssize_t n = getrandom(buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(std::string("getrandom: ") + std::strerror(errno));
    }
    for (ssize_t i = 0; i < n && out.size() < 20; ++i) {
      // Byte 70 gives 70 % 62 = 8, the letter 'I', while byte 250 is dropped.
      if (buf[i] < kLimit) out += kAlphabet[buf[i] % kAlphabet.size()];
    }
  }
  return out;
}

}  // namespace qov::localauth
