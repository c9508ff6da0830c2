/*
 * Tests bcrypt hashing and checking: the default prefix and cost, fresh salts, the 72-byte and NUL
 * refusals and the accepted cost range. It also checks fixed hashes in the three accepted
 * prefixes, rejection of malformed hashes and of other crypt schemes, and the shape and spread of
 * generated passwords.
 */
#include "runtime/localauth/password.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qov::localauth {
namespace {

TEST(HashPassword, ProducesA2bHashAtCostTenThatVerifies) {
  auto hash = hashPassword("s3cret pass");
  ASSERT_TRUE(hash) << hash.error().message;
  // kBcryptCost is 10, so the default hash starts with "$2b$10$" and is 60 characters long.
  EXPECT_EQ(hash->substr(0, 7), "$2b$10$");
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_TRUE(checkPassword("s3cret pass", *hash));
  // Both a dropped character and an added one fail.
  EXPECT_FALSE(checkPassword("s3cret pas", *hash));
  EXPECT_FALSE(checkPassword(" s3cret pass", *hash));
}

TEST(HashPassword, SaltsEveryHash) {
  // Cost 4 is the lowest accepted. Two hashes of one password still differ, because each draws its
  // own salt.
  auto a = hashPassword("same", 4);
  auto b = hashPassword("same", 4);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->substr(0, 7), "$2b$04$");
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(checkPassword("same", *a));
  EXPECT_TRUE(checkPassword("same", *b));
}

TEST(HashPassword, RefusesPasswordsBcryptWouldCut) {
  // Exactly 72 bytes is the largest password accepted.
  std::string max(72, 'x');
  auto ok = hashPassword(max, 4);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_TRUE(checkPassword(max, *ok));
  // Same first 72 bytes: bcrypt alone would accept it.
  EXPECT_FALSE(checkPassword(max + "y", *ok));

  auto too_long = hashPassword(max + "y", 4);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message, "رمز عبور نباید بیشتر از ۷۲ بایت باشد");

  // 37 two-byte Persian letters are 74 bytes although only 37 characters.
  std::string persian;
  for (int i = 0; i < 37; ++i) persian += "ب";
  auto persian_long = hashPassword(persian, 4);
  ASSERT_FALSE(persian_long);
  EXPECT_EQ(persian_long.error().message, kPasswordTooLongMessage);
}

TEST(HashPassword, RefusesANulByteInsteadOfEndingThePasswordThere) {
  using namespace std::string_literals;
  // The s suffix keeps the NUL inside the string; a plain literal would end at it and hash only
  // "ab".
  auto hash = hashPassword("ab\0cd"s, 4);
  ASSERT_FALSE(hash);
  EXPECT_EQ(hash.error().message, "رمز عبور نامعتبر است");

  auto plain = hashPassword("ab", 4);
  ASSERT_TRUE(plain);
  // The hash of "ab" would match a password cut at the NUL, so this shows the NUL is refused
  // rather than cut.
  EXPECT_FALSE(checkPassword("ab\0cd"s, *plain));
}

TEST(HashPassword, RefusesACostOutsideBcryptsRange) {
  // 0 and 3 fall below the lower bound of 4, and 32 lies above the upper bound of 31.
  for (int cost : {0, 3, 32}) {
    auto hash = hashPassword("pw", cost);
    ASSERT_FALSE(hash) << cost;
    EXPECT_EQ(hash.error().message, "bcrypt cost must be between 4 and 31");
  }
}

// Published bcrypt test vectors, computed elsewhere, so the check does not
// only agree with its own hashing.
TEST(CheckPassword, AcceptsThe2a2bAnd2yForms) {
  struct Case {
    const char* password;
    const char* hash;
  };
  const Case cases[] = {
      {"U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"},
      {"U*U*", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK"},
      {"U*U*U", "$2a$05$XXXXXXXXXXXXXXXXXXXXXOAcXxm9kjPGEMsLznoKqmqw7tc8WCx4a"},
      {"\xa3", "$2a$05$/OK.fbVrR/bpIqNJ5ianF.Sa7shbm4.OzKpvFnX1pQLmQW96oUlCq"},
      {"\xa3", "$2b$05$/OK.fbVrR/bpIqNJ5ianF.Sa7shbm4.OzKpvFnX1pQLmQW96oUlCq"},
      {"\xa3", "$2y$05$/OK.fbVrR/bpIqNJ5ianF.Sa7shbm4.OzKpvFnX1pQLmQW96oUlCq"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(checkPassword(c.password, c.hash)) << c.hash;
    // Appending one character must break each match.
    EXPECT_FALSE(checkPassword(std::string(c.password) + "!", c.hash)) << c.hash;
  }
}

TEST(CheckPassword, NeverMatchesAnythingButAWellFormedBcryptHash) {
  auto good = hashPassword("pw", 4);
  ASSERT_TRUE(good);
  std::string h = *good;
  struct Case {
    std::string what;
    std::string hash;
  };
  const Case cases[] = {
      {"empty", ""},
      // The legacy form of a buggy old implementation, correct for this input.
      {"2x", "$2x$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e"},
      {"unknown minor", "$2c$" + h.substr(4)},
      {"truncated", h.substr(0, 59)},
      {"extended", h + "a"},
      {"cost too low", "$2b$03$" + h.substr(7)},
      {"cost not digits", "$2b$1a$" + h.substr(7)},
      {"bad alphabet", h.substr(0, 59) + "*"},
      // Other crypt schemes, each the true hash of "pw": the system library
      // would accept them.
      {"des crypt", "abzlUXK5ed5rs"},
      {"md5 crypt", "$1$saltsalt$6SNdNaZLKst2LlSm7oPPL1"},
      {"sha-512 crypt", "$6$saltsalt$pauPrmdmG4BTE9h2HPmywiw152IFch6BJCEsaY6D.PLTfpV8sqvXwWdyfsgVgozkYH9B80bAip/08R2BPH2xk/"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(checkPassword("pw", c.hash)) << c.what;
    // The 2x hash is refused even with the password it was made from, so the refusal comes from
    // its prefix alone.
    if (c.what == "2x") {
      EXPECT_FALSE(checkPassword("\xa3", c.hash));
    }
  }
  // The unedited hash still verifies, so each rejection above comes from its edit.
  EXPECT_TRUE(checkPassword("pw", h));
}

TEST(GenerateInitialPassword, GivesTwentyLettersAndDigitsThatDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto pw = generateInitialPassword();
    ASSERT_TRUE(pw) << pw.error().message;
    ASSERT_EQ(pw->size(), 20u);
    for (char c : *pw) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << *pw;
    seen.insert(*pw);
  }
  // All fifty results differ, so no password repeated over these calls.
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace qov::localauth
