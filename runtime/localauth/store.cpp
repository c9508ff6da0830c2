/*
 * Keeps the local user accounts in one JSON users file that is read in full and rewritten in full
 * on every change. Each public Store method takes mu_, reads the file through readUsersFile and
 * changes the in-memory UsersFile. Only after all of its checks pass does it write the file back
 * with writeUsersFile, so a refused call leaves the file byte for byte as it was. Account numbers
 * come from next_id, which parsing raises above the highest existing number and which deletion
 * never lowers. NewStore creates the directories and runs the bootstrap, which appends an
 * administrator when the file holds none and may record a generated password in a separate file
 * that forgetInitialPasswordIfFor later removes.
 */
#include "runtime/localauth/store.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "runtime/common/clock.h"
#include "runtime/common/log.h"
#include "runtime/common/paths.h"
#include "runtime/common/durable_file.h"
#include "runtime/localauth/username.h"
#include "runtime/common/json_parse.h"

namespace qov::localauth {
namespace {

constexpr mode_t kDirectoryMode = 0700;  // folders the program makes: owner only

// In-memory form of the users file. next_id stays 1 for a missing or blank file, so the first
// account made there gets number 1.
struct UsersFile {
  std::vector<User> users;
  int64_t next_id = 1;
};

// Turns one of the kErr text constants into the store's error result.
std::unexpected<Error> failWith(std::string_view text) { return Fail(std::string(text)); }

// A blank or whitespace-only text means no accounts, and absent or null "users" and "next_id"
// count as missing. JSON library exceptions become error results that carry the exception text; a
// "users" value that is not an array is one such case.
Result<UsersFile> parseUsersFile(std::string_view content) {
  UsersFile file;
  if (trimSpace(content).empty()) return file;
  int64_t max_id = 0;
  int64_t next_id = 0;
  try {
    auto parsed = ParseJson(content);
    if (!parsed) return Fail(parsed.error());
    nlohmann::json root = std::move(*parsed);
    if (!root.is_object()) return Fail("users file must hold a JSON object");
    if (auto it = root.find("users"); it != root.end() && !it->is_null()) {
      file.users = it->get<std::vector<User>>();
    }
    // wholeNumber rejects values that are not whole numbers within 64 bits, such as the string "2"
    // or 1.5, as the tests show. A missing next_id leaves 0, so the highest account number
    // decides.
    if (auto it = root.find("next_id"); it != root.end() && !it->is_null()) next_id = wholeNumber(*it, "next_id");
  } catch (const nlohmann::json::exception& e) {
    return Fail(e.what());
  }
  // max_id starts at 0, so with no accounts the floor below works out to 1.
  for (const User& u : file.users) max_id = std::max(max_id, u.ID);
  // A hand-edited "next_id" at or below an existing number would hand out a
  // number twice; numbers stay unique and only grow, short of overflowing.
  constexpr int64_t kTop = std::numeric_limits<int64_t>::max();
  // Example: one account numbered 9 with next_id 3 gives max(3, 10) = 10, while next_id 25 stays
  // 25. When the highest number is already the top of the range, the floor is the top itself,
  // which checkNumberLeft then refuses.
  file.next_id = std::max(next_id, max_id < kTop ? max_id + 1 : kTop);
  return file;
}

// A missing file reads as an empty UsersFile, not as an error; a read error is passed on.
Result<UsersFile> readUsersFile(const std::string& path) {
  auto content = ReadFileIfExists(path);
  if (!content) return Fail(content.error());
  if (!*content) return UsersFile{};
  return parseUsersFile(**content);
}

// ordered_json keeps "users" before "next_id", and dump(2) indents by two spaces with no trailing
// newline. Serialising finishes before ReplaceFile runs, so a JSON failure never touches the file.
Result<void> writeUsersFile(const std::string& path, const UsersFile& file) {
  std::string text;
  try {
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    root["users"] = nlohmann::ordered_json::array();
    for (const User& u : file.users) root["users"].push_back(u);
    root["next_id"] = file.next_id;
    text = root.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return Fail(e.what());
  }
  return ReplaceFile(path, text);
}

// Only a hand-edited file brings the counter to the top of the range, where
// no number is left for a new account.
Result<void> checkNumberLeft(const UsersFile& file) {
  if (file.next_id == std::numeric_limits<int64_t>::max()) return Fail("no account number is left");
  return {};
}

// The bootstrap and the last-administrator rules in Save and Delete all rest on this count.
int countAdmins(const std::vector<User>& users) {
  return static_cast<int>(std::count_if(users.begin(), users.end(), [](const User& u) { return u.IsAdmin; }));
}

// Used for passwords, which are otherwise taken exactly as typed: only whitespace-only text counts
// as blank.
bool isBlank(std::string_view text) { return trimSpace(text).empty(); }

}  // namespace

Store::Store(std::string path, StoreOptions options) : path_(std::move(path)), options_(std::move(options)) {}

std::string Store::InitialPasswordPath() const {
  // A bare file name has no parent, so the password file then gets a bare name too, relative to
  // the working directory.
  std::string dir = std::filesystem::path(path_).parent_path().string();
  return dir.empty() ? std::string(kInitialPasswordFileName) : JoinPath(dir, kInitialPasswordFileName);
}

Result<void> Store::EnsureBootstrap() {
  std::lock_guard lock(mu_);
  return ensureBootstrapLocked();
}

// Returns at once when any administrator exists, so reopening never rewrites either file. The
// number check runs before any password is generated or hashed, so a full number range leaves
// nothing written.
Result<void> Store::ensureBootstrapLocked() {
  auto file = readUsersFile(path_);
  if (!file) return Fail(file.error());
  if (countAdmins(file->users) > 0) return {};
  if (auto left = checkNumberLeft(*file); !left) return left;

  // An empty configured password selects a generated one. A configured password is hashed exactly
  // as given and is not written to the password file.
  bool generated = options_.AdminPassword.empty();
  std::string password = options_.AdminPassword;
  if (generated) {
    auto random = generateInitialPassword();
    if (!random) return Fail(random.error());
    password = std::move(*random);
  }
  // A hashing error, such as a configured password longer than hashPassword accepts, returns
  // before any file is written.
  auto hash = hashPassword(password, options_.BcryptCost);
  if (!hash) return Fail(hash.error());

  // The password file goes first: should the users file then fail, a stale
  // password file is harmless, whereas an administrator whose generated
  // password was never recorded could not sign in.
  const std::string initial_path = InitialPasswordPath();
  if (generated) {
    if (auto w = ReplaceFile(initial_path, password + "\n"); !w) return w;
  }

  std::string now = NowRFC3339Local();
  User admin;
  // The administrator takes the next free number, not 1. Its name is not checked against existing
  // accounts.
  admin.ID = file->next_id;
  admin.Username = std::string(kDefaultAdminUsername);
  admin.DisplayName = std::string(kDefaultAdminDisplayName);
  admin.PasswordHash = std::move(*hash);
  admin.IsAdmin = true;
  admin.Permissions = allPermissionsTrue();
  admin.CreatedAt = now;
  admin.UpdatedAt = now;
  file->users.push_back(std::move(admin));
  file->next_id += 1;
  if (auto w = writeUsersFile(path_, *file); !w) {
    // Removing the freshly written password file is best effort; its error is dropped so that the
    // users file error is the one returned.
    if (generated) (void)RemoveFileDurably(initial_path);
    return w;
  }
  if (generated) {
    QOV_LOG("local users: created the administrator \"admin\"; its generated initial password is in {} "
            "(owner-only) until the password is changed",
            initial_path);
  } else {
    QOV_LOG("local users: created the administrator \"admin\" with the configured initial password");
  }
  return {};
}

// trimSpace strips the newline written after the generated password. A missing or unreadable file,
// or a password that does not match old_hash, leaves the file in place, so changes to another
// account never remove it.
void Store::forgetInitialPasswordIfFor(const std::string& old_hash) {
  const std::string initial_path = InitialPasswordPath();
  auto content = ReadFileIfExists(initial_path);
  if (!content || !*content) return;
  if (!checkPassword(trimSpace(**content), old_hash)) return;
  if (auto removed = RemoveFileDurably(initial_path); !removed) {
    QOV_LOG("local users: could not remove the initial administrator password file: {}", removed.error().message);
    return;
  }
  QOV_LOG("local users: removed {}, its password is no longer in use", initial_path);
}

Result<std::vector<User>> Store::List() {
  std::lock_guard lock(mu_);
  auto file = readUsersFile(path_);
  if (!file) return Fail(file.error());
  std::vector<User> out;
  out.reserve(file->users.size());
  // Each record is sanitised before sorting, so no hash leaves the store.
  for (const User& u : file->users) out.push_back(sanitizeUser(u));
  sortUsers(out);
  return out;
}

Result<User> Store::Authenticate(std::string_view username, std::string_view password) {
  std::lock_guard lock(mu_);
  // Both sides of the comparison are normalised, so a hand-written mixed-case name in the file
  // still matches. A blank name or password fails before the file is read, but a password with
  // surrounding blanks is checked as it is.
  std::string name = normalizeUsername(username);
  if (name.empty() || isBlank(password)) return failWith(kErrBadCredentials);
  auto file = readUsersFile(path_);
  if (!file) return Fail(file.error());
  auto it = std::find_if(file->users.begin(), file->users.end(),
                         [&](const User& u) { return normalizeUsername(u.Username) == name; });
  if (it == file->users.end() || !checkPassword(password, it->PasswordHash)) return failWith(kErrBadCredentials);
  return sanitizeUser(*it);
}

Result<User> Store::Save(const SaveUserInput& input) {
  std::lock_guard lock(mu_);
  auto file = readUsersFile(path_);
  if (!file) return Fail(file.error());
  std::string name = normalizeUsername(input.Username);
  if (name.empty()) return failWith(kErrUsernameRequired);
  // The clash check skips only the account being updated. For a new account (ID 0 or an unknown
  // number), every account is compared.
  for (const User& u : file->users) {
    if (u.ID != input.ID && normalizeUsername(u.Username) == name) return failWith(kErrUsernameTaken);
  }
  // Counted before any change, so a demotion is refused while this account is the only
  // administrator.
  int admins = countAdmins(file->users);
  std::string now = NowRFC3339Local();

  auto existing = input.ID == 0 ? file->users.end()
                                : std::find_if(file->users.begin(), file->users.end(),
                                               [&](const User& u) { return u.ID == input.ID; });
  User* saved = nullptr;
  std::optional<std::string> replaced_hash;
  if (existing != file->users.end()) {
    User& u = *existing;
    if (u.IsAdmin && !input.IsAdmin && admins <= 1) return failWith(kErrLastAdmin);
    // A blank password keeps the stored hash. Otherwise the old hash is kept aside so the
    // generated-password file can be matched against it after the write.
    if (!isBlank(input.Password)) {
      auto hash = hashPassword(input.Password, options_.BcryptCost);
      if (!hash) return Fail(hash.error());
      replaced_hash = std::exchange(u.PasswordHash, std::move(*hash));
    }
    // A blank input falls back to the current display name and then to the user name.
    u.DisplayName = firstNonEmpty({input.DisplayName, u.DisplayName, name});
    u.Username = name;
    u.IsAdmin = input.IsAdmin;
    // The current map is the fallback, so an absent input map keeps the old permissions.
    u.Permissions = normalizedPermissions(input.Permissions, input.IsAdmin, u.Permissions);
    u.UpdatedAt = now;
    saved = &u;
  } else {
    if (isBlank(input.Password)) return failWith(kErrPasswordRequired);
    if (auto left = checkNumberLeft(*file); !left) return Fail(left.error());
    auto hash = hashPassword(input.Password, options_.BcryptCost);
    if (!hash) return Fail(hash.error());
    User u;
    // Example: next_id 8 gives the account number 8 and moves next_id to 9.
    u.ID = std::max<int64_t>(file->next_id, 1);
    u.Username = name;
    u.DisplayName = firstNonEmpty({input.DisplayName, name});
    u.PasswordHash = std::move(*hash);
    u.IsAdmin = input.IsAdmin;
    u.Permissions = normalizedPermissions(input.Permissions, input.IsAdmin, std::nullopt);
    u.CreatedAt = now;
    u.UpdatedAt = now;
    file->next_id = u.ID + 1;
    file->users.push_back(std::move(u));
    // saved points into file->users, which does not grow again before the result is copied out.
    saved = &file->users.back();
  }
  // The write is the first step with an effect; every refusal above returns before it.
  if (auto w = writeUsersFile(path_, *file); !w) return Fail(w.error());
  User result = sanitizeUser(*saved);
  // Runs only after the new hash is stored, so a failed write never removes the password file.
  if (replaced_hash) forgetInitialPasswordIfFor(*replaced_hash);
  return result;
}

Result<void> Store::Delete(int64_t id) {
  std::lock_guard lock(mu_);
  auto file = readUsersFile(path_);
  if (!file) return Fail(file.error());
  int admins = countAdmins(file->users);
  auto it = std::find_if(file->users.begin(), file->users.end(), [&](const User& u) { return u.ID == id; });
  if (it == file->users.end()) return failWith(kErrUserNotFound);
  // Example: with two administrators either may go, but with one it may not. A non-administrator
  // can always be deleted.
  if (it->IsAdmin && admins < 2) return failWith(kErrLastAdmin);
  // Copied before erase invalidates the iterator. next_id is left as it is, so numbers are never
  // reused.
  std::string removed_hash = it->PasswordHash;
  file->users.erase(it);
  if (auto w = writeUsersFile(path_, *file); !w) return w;
  forgetInitialPasswordIfFor(removed_hash);
  return {};
}

Result<std::string> Store::ExportBackup() {
  std::lock_guard lock(mu_);
  auto content = ReadFileIfExists(path_);
  if (!content) return Fail(content.error());
  // A missing file is an error rather than an empty backup.
  if (!*content) return Fail("users file " + path_ + " is missing");
  return std::move(**content);
}

Result<void> Store::CheckBackup(std::string_view content) {
  // Parsing only: CheckBackup takes no lock and does not read the users file.
  auto file = parseUsersFile(content);
  if (!file) return Fail(file.error());
  // Without an administrator nobody could manage the accounts or restore again.
  if (countAdmins(file->users) == 0) return Fail("users file has no administrator");
  return {};
}

Result<void> Store::RestoreBackup(std::string_view content) {
  if (auto checked = CheckBackup(content); !checked) return checked;
  std::lock_guard lock(mu_);
  // The content is written as given, not reformatted, so a later ExportBackup returns the same
  // text.
  return ReplaceFile(path_, content);
}

Result<std::unique_ptr<Store>> NewStore(std::string_view path, StoreOptions options) {
  std::string clean = CleanPath(path);
  std::string dir = std::filesystem::path(clean).parent_path().string();
  // An empty or "." directory is the working directory, which needs no creating.
  if (!dir.empty() && dir != ".") {
    if (auto made = MakeDirectories(dir, kDirectoryMode); !made) return Fail(made.error());
  }
  // Plain new is needed because the constructor is private to this friend, and std::make_unique
  // could not reach it.
  std::unique_ptr<Store> store(new Store(std::move(clean), std::move(options)));
  // When the bootstrap fails, the store is dropped and only the error is returned.
  if (auto boot = store->EnsureBootstrap(); !boot) return Fail(boot.error());
  return store;
}

}  // namespace qov::localauth
