/*
 * Tests User's JSON form, permission completion, sanitizing and ordering against fixed
 * expectations. Expected permission maps are built with onlyTrue, which lists every key of
 * kPermissionKeys, so each comparison also checks that no key is extra or missing.
 */
#include "runtime/localauth/user.h"

#include <gtest/gtest.h>

namespace qov::localauth {
namespace {

// Sets all twenty keys to false, then the named ones to true; a name outside kPermissionKeys would
// be added as an extra key.
PermissionMap onlyTrue(std::initializer_list<std::string_view> keys) {
  PermissionMap out;
  for (std::string_view k : kPermissionKeys) out.emplace(k, false);
  for (std::string_view k : keys) out[std::string(k)] = true;
  return out;
}

TEST(UserJson, WritesDeclaredKeysInFieldOrder) {
  User u;
  u.ID = 3;
  u.Username = "sara";
  u.DisplayName = "سارا";
  u.PasswordHash = "$2b$10$hash";
  u.IsAdmin = false;
  // The keys are inserted in the other order, yet the mapping is written dashboard first, because
  // PermissionMap keeps its keys sorted.
  u.Permissions = PermissionMap{{"sales", true}, {"dashboard", false}};
  u.CreatedAt = "2025-01-02T03:04:05+03:30";
  u.UpdatedAt = "2025-01-03T03:04:05+03:30";
  nlohmann::ordered_json j = u;
  // The whole dump is compared, so key order is checked as well as content.
  EXPECT_EQ(j.dump(),
            R"({"id":3,"username":"sara","display_name":"سارا","password_hash":"$2b$10$hash","is_admin":false,)"
            R"("permissions":{"dashboard":false,"sales":true},"created_at":"2025-01-02T03:04:05+03:30",)"
            R"("updated_at":"2025-01-03T03:04:05+03:30"})");
}

TEST(UserJson, LeavesOutEmptyHashAndEmptyPermissions) {
  User u;
  u.ID = 1;
  // A present but empty mapping must be left out just like an absent one.
  u.Permissions = PermissionMap{};
  nlohmann::ordered_json j = u;
  EXPECT_EQ(j.dump(), R"({"id":1,"username":"","display_name":"","is_admin":false,"created_at":"","updated_at":""})");
}

TEST(UserJson, ReadsBackWhatItWrites) {
  User u;
  u.ID = 9;
  u.Username = "ali";
  u.DisplayName = "Ali";
  u.PasswordHash = "h";
  u.IsAdmin = true;
  u.Permissions = allPermissionsTrue();
  u.CreatedAt = "c";
  u.UpdatedAt = "d";
  nlohmann::ordered_json written = u;
  // The text is parsed into plain json, not ordered_json, because that is the type from_json
  // takes.
  User back = nlohmann::json::parse(written.dump()).get<User>();
  EXPECT_EQ(back.ID, 9);
  EXPECT_EQ(back.Username, "ali");
  EXPECT_EQ(back.DisplayName, "Ali");
  EXPECT_EQ(back.PasswordHash, "h");
  EXPECT_TRUE(back.IsAdmin);
  EXPECT_EQ(back.Permissions, allPermissionsTrue());
  EXPECT_EQ(back.CreatedAt, "c");
  EXPECT_EQ(back.UpdatedAt, "d");
}

// from_json alone keeps these two apart, and normalizedPermissions gives them different results.
TEST(UserJson, KeepsAMissingPermissionsKeyApartFromAnEmptyOne) {
  EXPECT_FALSE(nlohmann::json::parse(R"({"id":1})").get<User>().Permissions.has_value());
  auto empty = nlohmann::json::parse(R"({"id":1,"permissions":{}})").get<User>().Permissions;
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(UserJson, RejectsValuesOfTheWrongType) {
  // A quoted id, a string flag, a list for permissions, and documents that are not objects must
  // each throw.
  for (const char* text : {R"({"id":"7"})", R"({"is_admin":"yes"})", R"({"permissions":[1]})", "[1]", "5"}) {
    EXPECT_THROW(nlohmann::json::parse(text).get<User>(), nlohmann::json::exception) << text;
  }
}

TEST(PermissionKeys, AreTheTwentyInInterfaceOrder) {
  ASSERT_EQ(kPermissionKeys.size(), 20u);
  EXPECT_EQ(kPermissionKeys.front(), "dashboard");
  EXPECT_EQ(kPermissionKeys[6], "ops_board");
  EXPECT_EQ(kPermissionKeys[14], "journal_entry");
  EXPECT_EQ(kPermissionKeys.back(), "others");
  EXPECT_EQ(allPermissionsTrue().size(), 20u);
}

TEST(NormalizedPermissions, CompletesToExactlyTheTwentyKeys) {
  using Opt = std::optional<PermissionMap>;
  struct Case {
    const char* what;
    Opt requested;
    bool admin;
    Opt fallback;
    PermissionMap want;
  };
  // Each case exercises one branch of normalizedPermissions. The second shows requested winning
  // over fallback and "bogus" vanishing; the third shows that an empty requested mapping does not
  // fall back.
  const Case cases[] = {
      {"administrator ignores the mapping", PermissionMap{{"sales", false}}, true, std::nullopt,
       allPermissionsTrue()},
      {"requested wins, unknown keys dropped", PermissionMap{{"sales", true}, {"tax", false}, {"bogus", true}},
       false, PermissionMap{{"pnl", true}}, onlyTrue({"sales"})},
      {"empty requested grants nothing", PermissionMap{}, false, PermissionMap{{"pnl", true}}, onlyTrue({})},
      {"fallback when nothing requested", std::nullopt, false, PermissionMap{{"pnl", true}, {"others", true}},
       onlyTrue({"pnl", "others"})},
      {"empty fallback grants nothing", std::nullopt, false, PermissionMap{}, onlyTrue({})},
      {"neither: dashboard only", std::nullopt, false, std::nullopt, onlyTrue({"dashboard"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalizedPermissions(c.requested, c.admin, c.fallback), c.want) << c.what;
  }
}

TEST(SanitizeUser, DropsTheHashAndCompletesPermissions) {
  User u;
  u.ID = 4;
  u.PasswordHash = "$2b$10$secret";
  // "zzz" is not a permission key, so the completion drops it.
  u.Permissions = PermissionMap{{"sales", true}, {"zzz", true}};
  User s = sanitizeUser(u);
  EXPECT_EQ(s.PasswordHash, "");
  EXPECT_EQ(s.Permissions, onlyTrue({"sales"}));
  nlohmann::ordered_json j = s;
  EXPECT_FALSE(j.contains("password_hash"));

  // With no mapping, a user who is not an administrator gets only dashboard; the same record gets
  // every key once IsAdmin is set.
  u.Permissions.reset();
  EXPECT_EQ(sanitizeUser(u).Permissions, onlyTrue({"dashboard"}));
  u.IsAdmin = true;
  EXPECT_EQ(sanitizeUser(u).Permissions, allPermissionsTrue());
}

TEST(SortUsers, PutsAdministratorsFirstThenDisplayNameThenUserName) {
  auto make = [](int64_t id, bool admin, std::string display, std::string name) {
    User u;
    u.ID = id;
    u.IsAdmin = admin;
    u.DisplayName = std::move(display);
    u.Username = std::move(name);
    return u;
  };
  // Ids 2 and 5 are administrators and come first, with "Boss" before the other administrator by
  // byte order. Ids 4 and 3 share "Ali" and are split by user name, "a" before "b".
  std::vector<User> users = {
      make(1, false, "Zahra", "z"), make(2, true, "مدیر", "admin"), make(3, false, "Ali", "b"),
      make(4, false, "Ali", "a"),   make(5, true, "Boss", "boss"),  make(6, false, "علی", "ali"),
      make(7, false, "Émile", "e"),
  };
  sortUsers(users);
  std::vector<int64_t> ids;
  for (const User& u : users) ids.push_back(u.ID);
  // Bytes: "Boss" < "مدیر"; "Ali" < "Zahra" < "Émile" (0xC3) < "علی" (0xD8).
  EXPECT_EQ(ids, (std::vector<int64_t>{5, 2, 4, 3, 1, 7, 6}));
}

}  // namespace
}  // namespace qov::localauth
