/*
 * Exercises the users-file store end to end on real files in temporary directories. It covers the
 * bootstrap with a configured or generated administrator password, sign-in normalisation, the
 * create and update rules, the last-administrator guard, number allocation, parse and write
 * failures, directory creation, listing and concurrent use. Most tests open the store through
 * openStore at the low test cost, then inspect the file's text, JSON or mode directly. Comparing
 * file bytes before and after a call shows that refused calls write nothing. Error texts are
 * checked against the store's constants or their literal values.
 */
#include "runtime/localauth/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/common/durable_file.h"
#include "testsupport/testsupport.h"

namespace qov::localauth {
namespace {

using qov::testing::ReadFile;
using qov::testing::TempDir;
using qov::testing::WriteFile;

constexpr int kTestCost = 4;  // bcrypt's lowest: the tests make many hashes
constexpr const char* kBootPassword = "boot-pass";

// By default the bootstrap administrator gets kBootPassword. ADD_FAILURE only records the error
// and returns nullptr, so the caller's ASSERT_TRUE is what stops the test.
std::unique_ptr<Store> openStore(const std::string& path, std::string admin_password = kBootPassword) {
  auto store = NewStore(path, StoreOptions{.AdminPassword = std::move(admin_password), .BcryptCost = kTestCost});
  if (!store) ADD_FAILURE() << store.error().message;
  return store ? std::move(*store) : nullptr;
}

nlohmann::json readJson(const std::string& path) { return nlohmann::json::parse(ReadFile(path)); }

// Only the permission bits are kept. A failed stat gives 0, so a missing file never passes a 0600
// or 0700 check.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// ID stays 0, so saving this input always creates an account.
SaveUserInput newUser(std::string name, std::string password = "pw-123456") {
  SaveUserInput in;
  in.Username = std::move(name);
  in.Password = std::move(password);
  return in;
}

// A hash made elsewhere (a published bcrypt vector) for the password "U*U".
constexpr const char* kForeignHashOfUU = "$2y$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";

TEST(Store, NewInstallationGetsTheBootstrapAdministrator) {
  TempDir dir;
  std::string path = dir.file("desktop.sqlite.users.json");
  auto store = openStore(path);
  ASSERT_TRUE(store);

  std::string text = ReadFile(path);
  // rfind at position 0 is a starts-with check: key order, two-space indent and the id coming
  // first in the record all come from writeUsersFile.
  EXPECT_EQ(text.rfind("{\n  \"users\": [\n    {\n      \"id\": 1,\n      \"username\": \"admin\",", 0), 0u) << text;
  // The file ends at the closing brace, since dump adds no newline.
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  nlohmann::json j = nlohmann::json::parse(text);
  // The administrator took 1, so the next number is 2.
  EXPECT_EQ(j["next_id"], 2);
  ASSERT_EQ(j["users"].size(), 1u);
  const nlohmann::json& admin = j["users"][0];
  EXPECT_EQ(admin["id"], 1);
  EXPECT_EQ(admin["username"], "admin");
  EXPECT_EQ(admin["display_name"], "مدیر آفلاین");
  EXPECT_EQ(admin["is_admin"], true);
  EXPECT_EQ(admin["permissions"].get<PermissionMap>(), allPermissionsTrue());
  // The "$04$" cost field shows that kTestCost reached hashPassword.
  EXPECT_EQ(admin["password_hash"].get<std::string>().substr(0, 7), "$2b$04$");
  EXPECT_EQ(admin["created_at"], admin["updated_at"]);
  EXPECT_FALSE(admin["created_at"].get<std::string>().empty());

  auto who = store->Authenticate("admin", kBootPassword);
  ASSERT_TRUE(who) << who.error().message;
  EXPECT_EQ(who->ID, 1);
  // The configured password is used as is: nothing is written beside the file.
  EXPECT_FALSE(std::filesystem::exists(store->InitialPasswordPath()));
}

TEST(Store, ProductionCostIsTen) {
  TempDir dir;
  // No BcryptCost is given, so the default from StoreOptions applies.
  auto store = NewStore(dir.file("u.json"), StoreOptions{.AdminPassword = "configured"});
  ASSERT_TRUE(store) << store.error().message;
  std::string hash = readJson(dir.file("u.json"))["users"][0]["password_hash"];
  EXPECT_EQ(hash.substr(0, 7), "$2b$10$");
}

TEST(Store, WithoutAConfiguredPasswordTheGeneratedOneGoesToAnOwnerOnlyFile) {
  TempDir dir;
  auto store = openStore(dir.file("u.json"), "");
  ASSERT_TRUE(store);
  std::string initial = store->InitialPasswordPath();
  EXPECT_EQ(initial, dir.file("initial-admin-password"));
  ASSERT_TRUE(std::filesystem::exists(initial));
  EXPECT_EQ(modeOf(initial), 0600u);
  std::string content = ReadFile(initial);
  // Twenty password characters plus the newline make 21 bytes.
  ASSERT_EQ(content.size(), 21u) << content;
  EXPECT_EQ(content.back(), '\n');
  std::string password = content.substr(0, 20);
  EXPECT_TRUE(store->Authenticate("admin", password)) << "generated password must sign in";
  EXPECT_FALSE(std::filesystem::exists(initial + ".tmp"));

  // Changes that leave the administrator's password alone keep the file.
  auto other = store->Save(newUser("sara"));
  ASSERT_TRUE(other);
  // This account's hash is replaced, but the old hash does not match the file's password, so the
  // file stays.
  SaveUserInput other_pw = newUser("sara", "new-sara-pw");
  other_pw.ID = other->ID;
  ASSERT_TRUE(store->Save(other_pw));
  // A blank password leaves replaced_hash empty. IsAdmin must stay true, or demoting the only
  // administrator would be refused.
  SaveUserInput rename_only;
  rename_only.ID = 1;
  rename_only.Username = "admin";
  rename_only.DisplayName = "Boss";
  rename_only.IsAdmin = true;
  ASSERT_TRUE(store->Save(rename_only));
  EXPECT_TRUE(std::filesystem::exists(initial));

  SaveUserInput change = rename_only;
  change.Password = "chosen-by-admin";
  // Only this save replaces the hash that the file's password matches, so
  // forgetInitialPasswordIfFor removes the file.
  ASSERT_TRUE(store->Save(change));
  EXPECT_FALSE(std::filesystem::exists(initial));
  EXPECT_TRUE(store->Authenticate("admin", "chosen-by-admin"));
  EXPECT_FALSE(store->Authenticate("admin", password));
}

TEST(Store, DeletingTheGeneratedAdministratorRemovesItsPasswordFile) {
  TempDir dir;
  auto store = openStore(dir.file("u.json"), "");
  ASSERT_TRUE(store);
  SaveUserInput second = newUser("second");
  // A second administrator is needed first, since the only administrator cannot be deleted.
  second.IsAdmin = true;
  ASSERT_TRUE(store->Save(second));
  ASSERT_TRUE(std::filesystem::exists(store->InitialPasswordPath()));
  // Delete hands the removed hash to forgetInitialPasswordIfFor, which finds the file's password
  // matches it.
  ASSERT_TRUE(store->Delete(1));
  EXPECT_FALSE(std::filesystem::exists(store->InitialPasswordPath()));
}

TEST(Store, ReopeningWithAnAdministratorChangesNothing) {
  TempDir dir;
  std::string path = dir.file("u.json");
  ASSERT_TRUE(openStore(path, ""));
  std::string before = ReadFile(path);
  std::string password_before = ReadFile(dir.file("initial-admin-password"));
  // The bootstrap returns early, so no new password is generated and both files stay byte-equal.
  ASSERT_TRUE(openStore(path, ""));
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(ReadFile(dir.file("initial-admin-password")), password_before);
}

TEST(Store, FileWithoutAdministratorsGetsOneAppendedEvenBesideAnAdminName) {
  TempDir dir;
  std::string path = dir.file("u.json");
  // The only account is named admin but is no administrator, so the bootstrap still runs.
  WriteFile(path, R"({"users":[{"id":4,"username":"admin","display_name":"Not boss","is_admin":false}],"next_id":5})");
  auto store = openStore(path);
  ASSERT_TRUE(store);
  nlohmann::json j = readJson(path);
  ASSERT_EQ(j["users"].size(), 2u);
  EXPECT_EQ(j["users"][0]["id"], 4);
  // The appended administrator takes next_id 5 and sits beside the existing account that has the
  // same name.
  EXPECT_EQ(j["users"][1]["id"], 5);
  EXPECT_EQ(j["users"][1]["username"], "admin");
  EXPECT_EQ(j["users"][1]["is_admin"], true);
  EXPECT_EQ(j["next_id"], 6);
}

TEST(Store, SignInNormalisesTheNameButNotThePassword) {
  TempDir dir;
  auto store = openStore(dir.file("u.json"));
  ASSERT_TRUE(store);
  // All four spellings normalise to the stored name, so case and blanks in the name do not matter.
  for (const char* name : {"admin", "Admin", "  ADMIN\t", "ad min"}) {
    auto who = store->Authenticate(name, kBootPassword);
    ASSERT_TRUE(who) << name;
    EXPECT_EQ(who->Username, "admin");
    EXPECT_EQ(who->PasswordHash, "");
    EXPECT_EQ(who->Permissions, allPermissionsTrue());
  }
  struct Case {
    const char* name;
    std::string password;
  };
  // The password is neither trimmed nor case-folded. Blank fields, an unknown name and an 89-byte
  // password, which is beyond the 72-byte limit, all fail with the same text.
  const Case failures[] = {
      {"admin", std::string(" ") + kBootPassword},
      {"admin", std::string(kBootPassword) + " "},
      {"admin", "BOOT-PASS"},
      {"admin", ""},
      {"admin", "   "},
      {"", kBootPassword},
      {"   ", kBootPassword},
      {"nobody", kBootPassword},
      {"admin", std::string(kBootPassword) + std::string(80, 'x')},
  };
  for (const Case& c : failures) {
    auto who = store->Authenticate(c.name, c.password);
    ASSERT_FALSE(who) << c.name << "/" << c.password;
    EXPECT_EQ(who.error().message, "نام کاربری یا رمز عبور اشتباه است");
  }
}

TEST(Store, SignInReadsHandWrittenNamesAndForeignHashes) {
  TempDir dir;
  std::string path = dir.file("u.json");
  nlohmann::ordered_json file = {
      {"users",
       {{{"id", 1}, {"username", "Boss"}, {"display_name", "B"}, {"password_hash", kForeignHashOfUU}, {"is_admin", true}},
        {{"id", 2}, {"username", "nohash"}, {"is_admin", false}},
        {{"id", 3}, {"username", "broken"}, {"password_hash", "$2b$05$short"}, {"is_admin", false}}}},
      {"next_id", 4}};
  WriteFile(path, file.dump(2));
  auto store = openStore(path);
  ASSERT_TRUE(store);
  // The stored name "Boss" matches "boss" because both sides are normalised. The hash, with its
  // "$2y$05$" prefix, is accepted by checkPassword.
  auto boss = store->Authenticate("boss", "U*U");
  ASSERT_TRUE(boss) << boss.error().message;
  EXPECT_EQ(boss->ID, 1);
  // A hash-less or broken account cannot sign in, whatever is typed.
  for (const char* name : {"nohash", "broken"}) {
    // Typing the stored malformed hash text as the password must not match it.
    for (const char* pw : {"x", "$2b$05$short"}) {
      auto who = store->Authenticate(name, pw);
      ASSERT_FALSE(who);
      EXPECT_EQ(who.error().message, kErrBadCredentials);
    }
  }
}

TEST(Store, NewAccountsGetCompletedPermissions) {
  TempDir dir;
  auto store = openStore(dir.file("u.json"));
  ASSERT_TRUE(store);
  // The expected maps come from normalizedPermissions itself, so the test follows its rules rather
  // than spelling out every key.
  auto dashboardOnly = normalizedPermissions(std::nullopt, false, std::nullopt);
  auto none = normalizedPermissions(PermissionMap{}, false, std::nullopt);
  struct Case {
    const char* name;
    std::optional<PermissionMap> requested;
    bool admin;
    PermissionMap want;
  };
  // An absent map gets the default and an empty map stays empty once normalised. An administrator
  // gets every permission whatever is requested, and an unknown key is dropped.
  const Case cases[] = {
      {"plain", std::nullopt, false, dashboardOnly},
      {"empty", PermissionMap{}, false, none},
      {"boss", PermissionMap{{"sales", false}}, true, allPermissionsTrue()},
      {"seller", PermissionMap{{"sales", true}, {"unknown", true}},
       false, normalizedPermissions(PermissionMap{{"sales", true}}, false, std::nullopt)},
  };
  for (const Case& c : cases) {
    SaveUserInput in = newUser(c.name);
    in.Permissions = c.requested;
    in.IsAdmin = c.admin;
    auto saved = store->Save(in);
    ASSERT_TRUE(saved) << c.name << ": " << saved.error().message;
    EXPECT_EQ(saved->Permissions, c.want) << c.name;
    EXPECT_EQ(saved->PasswordHash, "") << c.name;
  }
  // The file keeps what was returned, plus the hash.
  nlohmann::json j = readJson(dir.file("u.json"));
  // The administrator plus the four cases; index 2 is the "empty" account.
  ASSERT_EQ(j["users"].size(), 5u);
  EXPECT_EQ(j["users"][2]["permissions"].get<PermissionMap>(), none);
  EXPECT_EQ(j["users"][2]["password_hash"].get<std::string>().substr(0, 4), "$2b$");
}

TEST(Store, UpdateKeepsWhatTheInputLeavesBlank) {
  TempDir dir;
  auto store = openStore(dir.file("u.json"));
  ASSERT_TRUE(store);
  SaveUserInput in = newUser("Sara", "first-pw");
  in.DisplayName = "Sara K";
  in.Permissions = PermissionMap{{"sales", true}, {"tax", true}};
  auto created = store->Save(in);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->Username, "sara");

  SaveUserInput update;
  update.ID = created->ID;
  // Normalisation lowercases the name and drops its blanks, giving "sarajan".
  update.Username = " SARA Jan ";
  // Blank display name and password keep the stored values, and the unset Permissions keep the old
  // map.
  update.DisplayName = "   ";
  update.Password = "  ";
  auto updated = store->Save(update);
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ(updated->ID, created->ID);
  EXPECT_EQ(updated->Username, "sarajan");
  EXPECT_EQ(updated->DisplayName, "Sara K");
  EXPECT_EQ(updated->Permissions, created->Permissions);  // no mapping given: the old one stays
  EXPECT_EQ(updated->CreatedAt, created->CreatedAt);
  EXPECT_TRUE(store->Authenticate("sarajan", "first-pw"));

  // A leading blank does not make the password blank, so it is hashed exactly as typed.
  update.Password = " second pw";
  update.Permissions = PermissionMap{};
  auto again = store->Save(update);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Permissions, normalizedPermissions(PermissionMap{}, false, std::nullopt));
  EXPECT_FALSE(store->Authenticate("sarajan", "first-pw"));
  EXPECT_FALSE(store->Authenticate("sarajan", "second pw"));  // the leading blank is part of it
  EXPECT_TRUE(store->Authenticate("sarajan", " second pw"));
}

TEST(Store, DisplayNameFallsBackToTheUserName) {
  TempDir dir;
  auto store = openStore(dir.file("u.json"));
  ASSERT_TRUE(store);
  // The normalised user name stands in for the missing display name.
  auto saved = store->Save(newUser(" Reza "));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->DisplayName, "reza");
}

TEST(Store, SavingAnUnknownNumberCreatesTheNextAccount) {
  TempDir dir;
  auto store = openStore(dir.file("u.json"));
  ASSERT_TRUE(store);
  SaveUserInput in = newUser("ghost", "");
  // 42 names no account, so the save is a creation.
  in.ID = 42;
  auto no_password = store->Save(in);
  ASSERT_FALSE(no_password);
  EXPECT_EQ(no_password.error().message, "رمز عبور الزامی است");
  in.Password = "pw";
  auto saved = store->Save(in);
  ASSERT_TRUE(saved);
  // The new account takes next_id, 2, not the number asked for.
  EXPECT_EQ(saved->ID, 2);
}

TEST(Store, RefusedSavesLeaveTheFileAsItWas) {
  TempDir dir;
  std::string path = dir.file("u.json");
  auto store = openStore(path);
  ASSERT_TRUE(store);
  auto sara = store->Save(newUser("sara"));
  ASSERT_TRUE(sara);
  std::string before = ReadFile(path);

  auto with = [](int64_t id, std::string name, std::string pw, bool admin) {
    SaveUserInput in = newUser(std::move(name), std::move(pw));
    in.ID = id;
    in.IsAdmin = admin;
    return in;
  };
  struct Case {
    const char* what;
    SaveUserInput input;
    std::string want;
  };
  // Each case is refused before writeUsersFile, so the file stays byte-equal. "Ad min" normalises
  // onto admin, ID 1 with IsAdmin false demotes the only administrator, and the 72-byte limit
  // comes from hashPassword.
  const Case cases[] = {
      {"blank name", with(0, " \t ", "pw", false), "نام کاربری الزامی است"},
      {"name of another account", with(0, " ADMIN", "pw", false), "این نام کاربری قبلاً ثبت شده است"},
      {"rename onto another account", with(sara->ID, "Ad min", "", false), "این نام کاربری قبلاً ثبت شده است"},
      {"new account, blank password", with(0, "reza", "   ", false), "رمز عبور الزامی است"},
      {"demote the only administrator", with(1, "admin", "", false), "آخرین مدیر آفلاین را نمیتوان حذف یا غیرفعال کرد"},
      {"new password over 72 bytes", with(0, "reza", std::string(73, 'p'), false),
       "رمز عبور نباید بیشتر از ۷۲ بایت باشد"},
      {"changed password over 72 bytes", with(sara->ID, "sara", std::string(73, 'p'), false),
       "رمز عبور نباید بیشتر از ۷۲ بایت باشد"},
  };
  for (const Case& c : cases) {
    auto saved = store->Save(c.input);
    ASSERT_FALSE(saved) << c.what;
    EXPECT_EQ(saved.error().message, c.want) << c.what;
    EXPECT_EQ(ReadFile(path), before) << c.what;
  }
  // Keeping one's own name is not a clash.
  EXPECT_TRUE(store->Save(with(sara->ID, "SARA", "", false)));
}

TEST(Store, TheLastAdministratorCanNeitherGoNorLoseTheFlag) {
  TempDir dir;
  auto store = openStore(dir.file("u.json"));
  ASSERT_TRUE(store);
  SaveUserInput second = newUser("second");
  second.IsAdmin = true;
  auto two = store->Save(second);
  ASSERT_TRUE(two);

  SaveUserInput demote;
  demote.ID = two->ID;
  demote.Username = "second";
  auto demoted = store->Save(demote);
  ASSERT_TRUE(demoted) << "with two administrators one may be demoted";
  EXPECT_FALSE(demoted->IsAdmin);
  // normalizedPermissions gets the old map as fallback, so the demoted account keeps every
  // permission.
  EXPECT_EQ(demoted->Permissions, allPermissionsTrue()) << "old permissions carried over";

  auto del = store->Delete(1);
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().message, "آخرین مدیر آفلاین را نمیتوان حذف یا غیرفعال کرد");
  demote.ID = 1;
  demote.Username = "admin";
  auto demote_last = store->Save(demote);
  ASSERT_FALSE(demote_last);
  EXPECT_EQ(demote_last.error().message, kErrLastAdmin);

  // Promote again, then the first may go.
  second.ID = two->ID;
  second.Password.clear();
  ASSERT_TRUE(store->Save(second));
  ASSERT_TRUE(store->Delete(1));
  auto last = store->Delete(two->ID);
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().message, kErrLastAdmin);
  auto list = store->List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].ID, two->ID);
}

TEST(Store, DeletingAnUnknownNumberFails) {
  TempDir dir;
  std::string path = dir.file("u.json");
  auto store = openStore(path);
  ASSERT_TRUE(store);
  std::string before = ReadFile(path);
  // 0, the next unused number 2, and -1 all name no account.
  for (int64_t id : {0, 2, -1}) {
    auto del = store->Delete(id);
    ASSERT_FALSE(del) << id;
    EXPECT_EQ(del.error().message, "کاربر آفلاین پیدا نشد");
  }
  EXPECT_EQ(ReadFile(path), before);
}

TEST(Store, NumbersAreNeverReused) {
  TempDir dir;
  std::string path = dir.file("u.json");
  auto store = openStore(path);
  ASSERT_TRUE(store);
  for (int i = 2; i <= 7; ++i) {
    auto saved = store->Save(newUser("u" + std::to_string(i)));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->ID, i);
  }
  ASSERT_TRUE(store->Delete(7));
  // Deleting the highest account leaves next_id at 8, so 7 is not handed out again.
  EXPECT_EQ(readJson(path)["next_id"], 8);
  auto next = store->Save(newUser("after"));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->ID, 8);
}

TEST(Store, NextNumberComesFromTheHighestWhenTheFileHasNoneUsable) {
  struct Case {
    const char* next_id;
    int64_t want;
  };
  // "3" is below an existing number: handing it out would give two accounts
  // the same number.
  const Case cases[] = {{"0", 10}, {"-4", 10}, {"null", 10}, {"3", 10}, {"25", 25}};
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.file("u.json");
    WriteFile(path, std::string(R"({"users":[{"id":9,"username":"admin","is_admin":true,"password_hash":")") +
                        kForeignHashOfUU + R"("}],"next_id":)" + c.next_id + "}");
    auto store = openStore(path);
    ASSERT_TRUE(store);
    auto saved = store->Save(newUser("new"));
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved->ID, c.want) << c.next_id;
    // After the save, next_id is one past the number handed out.
    EXPECT_EQ(readJson(path)["next_id"], c.want + 1) << c.next_id;
  }
}

TEST(Store, AtTheTopOfTheNumberRangeAccountsStillSignInButNoneIsCreated) {
  // Only a hand edit gets there; one more number would overflow.
  for (const char* numbers : {R"("id":9223372036854775807}],"next_id":1)", R"("id":9}],"next_id":9223372036854775807)"}) {
    TempDir dir;
    std::string path = dir.file("u.json");
    std::string text = std::string(R"({"users":[{"username":"admin","is_admin":true,"password_hash":")") +
                       kForeignHashOfUU + R"(",)" + numbers + "}";
    WriteFile(path, text);
    auto store = openStore(path);
    ASSERT_TRUE(store) << numbers;
    EXPECT_TRUE(store->Authenticate("admin", "U*U")) << numbers;
    auto saved = store->Save(newUser("new"));
    // Save fails at checkNumberLeft before hashing, and the file stays byte-equal.
    ASSERT_FALSE(saved) << numbers;
    EXPECT_EQ(saved.error().message, "no account number is left");
    EXPECT_EQ(ReadFile(path), text);
  }
  TempDir dir;
  std::string path = dir.file("u.json");
  // The file has no administrator, so the bootstrap needs a number and fails the same way; no
  // store is returned.
  WriteFile(path, R"({"users":[{"id":9223372036854775807,"username":"clerk"}]})");
  auto opened = NewStore(path, StoreOptions{.AdminPassword = kBootPassword, .BcryptCost = kTestCost});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "no account number is left");
}

TEST(Store, BlankFileMeansNoAccounts) {
  TempDir dir;
  std::string path = dir.file("u.json");
  WriteFile(path, " \n\t ");
  auto store = openStore(path);
  ASSERT_TRUE(store);
  // Whitespace only parses as no accounts, so the bootstrap writes the administrator as number 1.
  EXPECT_EQ(readJson(path)["users"].size(), 1u);
  EXPECT_EQ(readJson(path)["next_id"], 2);
}

TEST(Store, BrokenFileFailsEveryOperationWithTheParseError) {
  TempDir dir;
  std::string path = dir.file("u.json");
  WriteFile(path, "{\"users\": [");
  auto opened = NewStore(path, StoreOptions{.AdminPassword = kBootPassword, .BcryptCost = kTestCost});
  ASSERT_FALSE(opened);
  const std::string parse_error = opened.error().message;
  // The text is nlohmann's parse error, passed through unchanged.
  EXPECT_EQ(parse_error.rfind("[json.exception.parse_error.", 0), 0u) << parse_error;

  // A store opened on a good file sees a later hand edit at once.
  WriteFile(path, "");
  auto store = openStore(path);
  ASSERT_TRUE(store);
  // Each operation reads the file afresh, so the truncated JSON makes all five fail with the same
  // text. The bootstrap does not rewrite the file either.
  WriteFile(path, "{\"users\": [");
  std::vector<Error> errors;
  errors.push_back(store->EnsureBootstrap().error());
  errors.push_back(store->List().error());
  errors.push_back(store->Authenticate("admin", kBootPassword).error());
  errors.push_back(store->Save(newUser("x")).error());
  errors.push_back(store->Delete(1).error());
  for (const Error& e : errors) EXPECT_EQ(e.message, parse_error);
  EXPECT_EQ(ReadFile(path), "{\"users\": [");
}

TEST(Store, WrongShapesAreReportedNotGuessed) {
  struct Case {
    const char* text;
    const char* want_part;
  };
  // Numbers that are not whole or beyond 64 bits would convert to garbage.
  const Case cases[] = {
      {"[]", "must hold a JSON object"},
      {R"({"users":{}})", "type_error"},
      {R"({"users":[{"id":"one"}]})", "\"id\" must be a whole number within 64 bits, not string"},
      {R"({"next_id":"2"})", "\"next_id\" must be a whole number within 64 bits, not string"},
      {R"({"users":[{"id":8e66}]})", "\"id\" must be a whole number within 64 bits, not number 8e+66"},
      {R"({"users":[{"id":1.5}]})", "not number 1.5"},
      {R"({"next_id":18446744073709551615})", "not number 18446744073709551615"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.file("u.json");
    WriteFile(path, c.text);
    auto store = NewStore(path, StoreOptions{.AdminPassword = kBootPassword, .BcryptCost = kTestCost});
    ASSERT_FALSE(store) << c.text;
    EXPECT_NE(store.error().message.find(c.want_part), std::string::npos) << store.error().message;
    EXPECT_EQ(ReadFile(path), c.text);
  }
}

TEST(Store, AFailedWriteLeavesTheFileAsItWas) {
  TempDir dir;
  std::string path = dir.file("u.json");
  auto store = openStore(path);
  ASSERT_TRUE(store);
  std::string before = ReadFile(path);
  // A directory where the temporary file must go makes the write fail.
  std::filesystem::create_directories(path + ".tmp/blocker");
  auto saved = store->Save(newUser("sara"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message.rfind("open " + path + ".tmp: ", 0), 0u) << saved.error().message;
  EXPECT_EQ(ReadFile(path), before);
  auto list = store->List();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);

  // With the blocker gone, the same store writes again.
  std::filesystem::remove_all(path + ".tmp");
  EXPECT_TRUE(store->Save(newUser("sara")));
}

TEST(Store, LeftOverTemporaryFileIsNeverReadAndIsReplaced) {
  TempDir dir;
  std::string path = dir.file("u.json");
  auto store = openStore(path);
  ASSERT_TRUE(store);
  WriteFile(path + ".tmp", "garbage");
  ::chmod((path + ".tmp").c_str(), 0666);  // a left-over temporary file with a wider mode
  // List reads only the users file, so the garbage temporary file is ignored.
  auto list = store->List();
  ASSERT_TRUE(list);
  ASSERT_TRUE(store->Save(newUser("sara")));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  // The write replaced the leftover temporary file; it is gone, and the users file still has mode
  // 0600.
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(readJson(path)["users"].size(), 2u);
}

TEST(Store, NewStoreCleansThePathAndCreatesItsDirectories) {
  TempDir dir;
  // A fixed umask makes the 0700 checks depend only on kDirectoryMode; it is restored before any
  // assertion can return.
  mode_t old_mask = ::umask(022);
  auto store = openStore(dir.path() + "//a/./x/../b/c/users.json");
  ::umask(old_mask);
  ASSERT_TRUE(store);
  // CleanPath collapses "//", "." and "x/..", so a/x is never created.
  EXPECT_EQ(store->Path(), dir.path() + "/a/b/c/users.json");
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/a/b/c/users.json"));
  EXPECT_EQ(modeOf(dir.path() + "/a"), 0700u);
  EXPECT_EQ(modeOf(dir.path() + "/a/b/c"), 0700u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/a/x"));
}

TEST(Store, NewStoreFailsWhenTheDirectoryCannotBeMade) {
  TempDir dir;
  // A regular file where a directory must go makes MakeDirectories fail with the message below.
  WriteFile(dir.file("plain"), "not a directory");
  auto store = NewStore(dir.file("plain") + "/users.json", StoreOptions{.AdminPassword = "x", .BcryptCost = kTestCost});
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message, "mkdir " + dir.file("plain") + ": not a directory");
}

TEST(Store, NewStoreFailsWhenTheConfiguredPasswordIsTooLong) {
  TempDir dir;
  auto store = NewStore(dir.file("u.json"), StoreOptions{.AdminPassword = std::string(73, 'a'), .BcryptCost = kTestCost});
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message, kPasswordTooLongMessage);
  // Hashing fails during the bootstrap, before any file is written.
  EXPECT_FALSE(std::filesystem::exists(dir.file("u.json")));
}

TEST(Store, ListIsSanitisedAndSorted) {
  TempDir dir;
  auto store = openStore(dir.file("u.json"));
  ASSERT_TRUE(store);
  auto add = [&](std::string name, std::string display, bool admin) {
    SaveUserInput in = newUser(std::move(name));
    in.DisplayName = std::move(display);
    in.IsAdmin = admin;
    auto saved = store->Save(in);
    ASSERT_TRUE(saved) << saved.error().message;
  };
  // The first two accounts share the display name Ali, and "boss" is an administrator.
  add("zed", "Ali", false);
  add("amir", "Ali", false);
  add("boss", "Boss", true);
  add("bahar", "Bahar", false);
  auto list = store->List();
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (const User& u : *list) {
    names.push_back(u.Username);
    EXPECT_EQ(u.PasswordHash, "");
    ASSERT_TRUE(u.Permissions);
    // Every listed account carries a full map of 20 entries, filled in by normalizedPermissions.
    EXPECT_EQ(u.Permissions->size(), 20u);
  }
  // The expected order puts both administrators first and the two Ali accounts before bahar.
  EXPECT_EQ(names, (std::vector<std::string>{"boss", "admin", "amir", "zed", "bahar"}));
}

TEST(Store, ConcurrentCallersLoseNoChange) {
  TempDir dir;
  std::string path = dir.file("u.json");
  auto store = openStore(path);
  ASSERT_TRUE(store);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 6;
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Four threads each save six accounts and delete every odd-numbered one, signing in and
    // listing in between; mu_ must keep every change.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string name = "t" + std::to_string(t) + "u" + std::to_string(i);
        auto saved = store->Save(newUser(name));
        if (!saved) {
          failures[t].push_back("save " + name + ": " + saved.error().message);
          continue;
        }
        if (i % 2 == 1) {
          if (auto del = store->Delete(saved->ID); !del) failures[t].push_back("delete " + name);
        }
        if (!store->Authenticate("admin", kBootPassword)) failures[t].push_back("sign in as admin");
        if (!store->List()) failures[t].push_back("list");
      }
    });
  }
  for (auto& th : threads) th.join();
  // gtest builds the streamed message only when the check fails, so front() is read only from a
  // non-empty list.
  for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f.front();

  auto list = store->List();
  ASSERT_TRUE(list);
  std::set<std::string> names;
  std::set<int64_t> ids;
  for (const User& u : *list) {
    names.insert(u.Username);
    ids.insert(u.ID);
  }
  std::set<std::string> want = {"admin"};
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; i += 2) want.insert("t" + std::to_string(t) + "u" + std::to_string(i));
  }
  EXPECT_EQ(names, want);
  // No two remaining accounts share a number.
  EXPECT_EQ(ids.size(), list->size());
  // 24 saves after the administrator's 1 leave next_id at 26, since deletions do not lower it.
  EXPECT_EQ(readJson(path)["next_id"], 2 + kThreads * kPerThread);
}

}  // namespace
}  // namespace qov::localauth
