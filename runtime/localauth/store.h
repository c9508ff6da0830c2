#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/common/error.h"
#include "runtime/localauth/password.h"
#include "runtime/localauth/user.h"

namespace qov::localauth {

// User-facing errors of the store. Every sign-in failure shares one text so
// that it does not tell which part was wrong.
inline constexpr std::string_view kErrBadCredentials = "نام کاربری یا رمز عبور اشتباه است";
inline constexpr std::string_view kErrUsernameRequired = "نام کاربری الزامی است";
inline constexpr std::string_view kErrPasswordRequired = "رمز عبور الزامی است";
inline constexpr std::string_view kErrUsernameTaken = "این نام کاربری قبلاً ثبت شده است";
inline constexpr std::string_view kErrLastAdmin = "آخرین مدیر آفلاین را نمیتوان حذف یا غیرفعال کرد";
inline constexpr std::string_view kErrUserNotFound = "کاربر آفلاین پیدا نشد";

// Name of the file, beside the users file, that receives a generated initial
// administrator password.
inline constexpr std::string_view kInitialPasswordFileName = "initial-admin-password";

struct StoreOptions {
  // The installation's initial administrator password (QOV_ADMIN_PASSWORD).
  // When empty and the bootstrap administrator has to be created, a random
  // password is generated and written, readable by the owner only, to
  // kInitialPasswordFileName beside the users file; that file is removed once
  // the account's password is changed or the account is deleted.
  std::string AdminPassword;
  // bcrypt cost of new hashes. Tests lower it; the program keeps the default.
  int BcryptCost = kBcryptCost;
};

// The local user accounts, kept in one JSON file (the users file):
// {"users": [User...], "next_id": n}. Nothing is cached: every operation
// takes mu_, reads the file afresh and, when it changes something, rewrites it
// before releasing mu_, so concurrent callers in this process never lose each
// other's change. Other processes are not locked out.
//
// Every record returned is sanitised (sanitizeUser): it never carries a
// password hash. The store always keeps at least one administrator.
class Store {
 public:
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The users file path.
  const std::string& Path() const { return path_; }
  // Where a generated initial administrator password is written.
  std::string InitialPasswordPath() const;

  // Adds the bootstrap administrator ("admin", all permissions) when no
  // account is an administrator. Fails with the hashing, random source or file
  // error; the users file is then unchanged.
  [[nodiscard]] Result<void> EnsureBootstrap();

  // Every account, sanitised, sorted by sortUsers.
  [[nodiscard]] Result<std::vector<User>> List();

  // The first account (in file order) whose normalised name matches, when the
  // password matches its hash. Every mismatch fails with kErrBadCredentials.
  [[nodiscard]] Result<User> Authenticate(std::string_view username, std::string_view password);

  // Updates the account numbered input.ID, or creates one (with the next
  // number) when input.ID is 0 or names no account. Fails with
  // kErrUsernameRequired, kErrUsernameTaken, kErrLastAdmin (demoting the only
  // administrator), kErrPasswordRequired (new account), the hashing errors of
  // hashPassword, or the file's error; on failure nothing is stored.
  [[nodiscard]] Result<User> Save(const SaveUserInput& input);

  // Removes the account. Fails with kErrLastAdmin for the only administrator
  // and kErrUserNotFound for an unknown number. Numbers are never reused.
  [[nodiscard]] Result<void> Delete(int64_t id);

  // Backups: the users file as it is (password hashes included, so restored
  // accounts sign in with their old passwords). CheckBackup fails when the
  // text does not parse as a users file or holds no administrator;
  // RestoreBackup checks the same, then replaces the users file durably.
  [[nodiscard]] Result<std::string> ExportBackup();
  [[nodiscard]] Result<void> CheckBackup(std::string_view content);
  [[nodiscard]] Result<void> RestoreBackup(std::string_view content);

 private:
  friend Result<std::unique_ptr<Store>> NewStore(std::string_view path, StoreOptions options);
  Store(std::string path, StoreOptions options);

  // REQUIRES: mu_ held.
  Result<void> ensureBootstrapLocked();
  // REQUIRES: mu_ held. Removes the generated-password file when the
  // password it holds matches old_hash, i.e. the file belongs to the account
  // that just changed its password or was deleted. Failures are logged, never
  // returned: the account change itself has been stored.
  void forgetInitialPasswordIfFor(const std::string& old_hash);

  std::mutex mu_;  // guards the users file and the initial password file
  const std::string path_;
  const StoreOptions options_;
};

// Opens the store at path (cleaned lexically). Creates the missing
// directories of path (rwx------; existing ones keep their mode) unless it is in ".", then runs
// EnsureBootstrap. Any error is returned and no store is made.
[[nodiscard]] Result<std::unique_ptr<Store>> NewStore(std::string_view path, StoreOptions options = {});

}  // namespace qov::localauth
