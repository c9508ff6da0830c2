// Any bytes as the users file, read by a real store: the store reads the
// file afresh for every operation, so each input is written over the file
// and the store lists the accounts, updates one without a new password and
// deletes one (neither needs a password hash, so no bcrypt runs). Beyond not
// crashing: listed accounts carry no hash and all permission keys, and a
// file the store wrote itself always reads back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "fuzz/check.h"
#include "runtime/localauth/store.h"

namespace {

using qov::localauth::User;

std::unique_ptr<qov::localauth::Store> store;
std::string folder;

void removeFolder() { std::filesystem::remove_all(folder); }

void overwrite(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  QOV_FUZZ_CHECK(f != nullptr, "cannot write the users file");
  QOV_FUZZ_CHECK(std::fwrite(data, 1, size, f) == size, "cannot write the users file");
  std::fclose(f);
}

void checkListed(const std::vector<User>& users) {
  for (const User& u : users) {
    QOV_FUZZ_CHECK(u.PasswordHash.empty(), "a listed account carries its hash");
    QOV_FUZZ_CHECK(u.Permissions && u.Permissions->size() == qov::localauth::kPermissionKeys.size(),
                   "a listed account lacks permission keys");
  }
  for (size_t i = 1; i < users.size(); ++i) {
    QOV_FUZZ_CHECK(users[i - 1].IsAdmin || !users[i].IsAdmin, "an administrator is listed after another account");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::default_logger()->set_level(spdlog::level::off);
  // tmpfs where there is one: the store flushes every write to disk.
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  folder = base + "/qov-fuzz-users-XXXXXX";
  QOV_FUZZ_CHECK(mkdtemp(folder.data()) != nullptr, "cannot make a folder for the users file");
  std::atexit(removeFolder);
  auto opened = qov::localauth::NewStore(folder + "/users.json", {.AdminPassword = "fuzz-admin", .BcryptCost = 4});
  QOV_FUZZ_CHECK(opened.has_value(), "cannot open the users store");
  store = std::move(*opened);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  overwrite(store->Path(), data, size);
  auto listed = store->List();
  if (!listed) return 0;
  checkListed(*listed);

  for (const User& u : *listed) {
    if (u.IsAdmin) continue;
    qov::localauth::SaveUserInput update;
    update.ID = u.ID;
    update.Username = u.Username + " X";
    update.Permissions = qov::localauth::PermissionMap{{"sales", true}};
    if (store->Save(update)) {
      auto again = store->List();
      QOV_FUZZ_CHECK(again.has_value() && again->size() == listed->size(), "a file the store wrote reads back wrong");
    }
    if (store->Delete(u.ID)) {
      auto again = store->List();
      QOV_FUZZ_CHECK(again.has_value() && again->size() + 1 == listed->size(),
                     "a file the store wrote reads back wrong");
    }
    break;
  }
  return 0;
}
