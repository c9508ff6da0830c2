// Assembly of the runtime (New, buildRepository), Start, and the thin
// commands over the local user store and the shop exchange.
#include "runtime/app/app.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "runtime/app/text_util.h"
#include "runtime/common/log.h"
#include "runtime/common/paths.h"
#include "runtime/repository/file_store.h"
#include "runtime/repository/memory_store.h"
#include "runtime/repository/sql_store.h"
#include "runtime/repository/store_backup.h"
#include "runtime/sqlite/database.h"
#include "runtime/sqlite/migrator.h"
#include "runtime/sync/client.h"

namespace qov::app {
namespace {

constexpr int64_t kDiagnosticsCapacity = 100;
constexpr int64_t kDefaultSyncIntervalSec = 300;

std::chrono::nanoseconds workerInterval(int64_t configured_sec) {
  int64_t sec = configured_sec > 0 ? configured_sec : kDefaultSyncIntervalSec;
  // A span in nanoseconds holds about 292 years; a larger setting would
  // overflow, so it is held at that bound.
  sec = std::min<int64_t>(sec, std::numeric_limits<int64_t>::max() / 1'000'000'000);
  return std::chrono::seconds(sec);
}

LocalUserSummary toLocalUserSummary(const localauth::User& user) {
  LocalUserSummary s;
  s.ID = user.ID;
  s.Username = user.Username;
  s.DisplayName = user.DisplayName;
  s.IsAdmin = user.IsAdmin;
  // The store hands out sanitised accounts whose permissions are complete;
  // completing again keeps the promise of all twenty keys for any store.
  s.Permissions = localauth::normalizedPermissions(user.Permissions, user.IsAdmin, user.Permissions);
  s.CreatedAt = user.CreatedAt;
  s.UpdatedAt = user.UpdatedAt;
  return s;
}

}  // namespace

std::string usersFilePath(std::string_view sqlite_database) {
  return CleanPath(sqlite_database.empty() ? std::string_view("desktop.sqlite") : sqlite_database) + ".users.json";
}

Result<std::shared_ptr<repository::LocalRepository>> buildSQLRepository(const config::Config& config) {
  auto db = sqlite::OpenDatabase(config.SQLiteDriver, config.SQLiteDatabase);
  if (!db) return Fail(db.error());
  if (auto migrated = sqlite::NewMigrator("wave1").Bootstrap(*db); !migrated) return Fail(migrated.error());
  auto store = repository::NewSQLRepository(*db, config.SQLiteDatabase);
  if (!store) return Fail(store.error());
  return std::shared_ptr<repository::LocalRepository>(std::move(*store));
}

Result<std::shared_ptr<repository::LocalRepository>> buildRepository(const config::Config& config) {
  const std::string& mode = config.RepositoryMode;
  if (mode == "sqlite-skeleton" || mode.empty()) {
    auto store = repository::NewSQLiteRepository(config.SQLiteDatabase);
    if (!store) return Fail(store.error());
    return std::shared_ptr<repository::LocalRepository>(std::move(*store));
  }
  if (mode == "memory") return std::shared_ptr<repository::LocalRepository>(std::make_shared<repository::MemoryRepository>());
  if (mode == "sql") return buildSQLRepository(config);
  return Fail("unsupported repository mode: " + mode);
}

Result<std::unique_ptr<App>> New() { return New(config::Load()); }

Result<std::unique_ptr<App>> New(config::Config config, AppOptions options) {
  // Sign-in refuses blank passwords, so such an administrator could never
  // sign in; an unset variable is the way to get a generated password.
  if (!config.AdminPassword.empty() && TrimSpace(config.AdminPassword).empty()) {
    return Fail("QOV_ADMIN_PASSWORD is blank; set a real password or leave it unset");
  }
  auto repo = buildRepository(config);
  if (!repo) return Fail(repo.error());
  AppParts parts;
  parts.Repository = std::move(*repo);

  // A token given in the configuration becomes the stored device token,
  // replacing an older one; from then on the store is its only home.
  if (!config.DeviceToken.empty()) {
    if (auto saved = parts.Repository->SaveDeviceToken(config.DeviceToken); !saved) return Fail(saved.error());
    QOV_LOG("device token from the configuration stored in the device credentials");
  }
  config.DeviceToken.clear();

  parts.Connectivity = sync::NewConnectivityMonitor();
  parts.Diagnostics = sync::NewDiagnostics(kDiagnosticsCapacity);
  parts.SyncManager = sync::NewManager(parts.Repository, parts.Diagnostics, parts.Connectivity);

  const std::string fingerprint = sync::BuildDeviceFingerprint().fingerprint;
  if (config.DeviceID.empty()) config.DeviceID = fingerprint;

  parts.Http = options.Transport ? options.Transport : sync::NewCurlTransport();
  // The server knows the device by its fingerprint, whatever identifier the
  // configuration shows to the user.
  auto client = std::make_shared<sync::Client>(config.APIBaseURL, config.TenantCode, fingerprint, parts.Http,
                                               sync::kSyncRequestTimeout);
  if (auto token = parts.Repository->LoadDeviceToken(); token && !token->empty()) {
    client->SetDeviceToken(std::move(*token));
  }
  parts.SyncWorker = std::make_shared<sync::Worker>(parts.Repository, parts.Connectivity, parts.Diagnostics,
                                                    std::move(client), workerInterval(config.SyncIntervalSec));

  localauth::StoreOptions auth_options;
  auth_options.AdminPassword = std::move(config.AdminPassword);
  auth_options.BcryptCost = options.BcryptCost;
  config.AdminPassword.clear();
  auto auth = localauth::NewStore(usersFilePath(config.SQLiteDatabase), std::move(auth_options));
  if (!auth) return Fail(auth.error());
  parts.AuthStore = std::move(*auth);
  parts.Backups = std::make_shared<BackupShelf>(BackupDirFor(config.SQLiteDatabase), options.Clock);

  return std::make_unique<App>(std::move(config), std::move(parts));
}

App::App(config::Config config, AppParts parts) : config_(std::move(config)), parts_(std::move(parts)) {}

void App::StartBackup() {
  if (!parts_.Backups || !dynamic_cast<repository::BackupCapable*>(parts_.Repository.get())) return;
  // A failed backup must not keep the books from opening; it is tried again
  // at the next start or made by hand.
  if (auto made = BackupIfDue(); !made) QOV_LOG("backup at start failed: {}", made.error().message);
}

void App::Start() {
  ChangeCounter::Scope change(changes_);
  if (!parts_.Repository || !parts_.SyncManager) return;
  app::StartupStatus status = StartupStatus();
  sync::WorkerResult result;
  result.Status = "startup";
  result.Message = status.ReadyForSync ? "desktop runtime restored its queue, cursor and device token"
                                       : "desktop runtime restored its local state";
  result.PendingCount = status.PendingQueueCount;
  result.RemoteReady = status.ReadyForSync;
  parts_.SyncManager->RecordResult(result);
}

// ---- Local users ----

Result<LocalAuthStatus> App::GetLocalAuthStatus() {
  if (!parts_.AuthStore) return Fail("local auth store is not initialized");
  auto users = parts_.AuthStore->List();
  if (!users) return Fail(users.error());
  LocalAuthStatus status;
  status.DefaultAdminUsername = std::string(localauth::kDefaultAdminUsername);
  status.StoragePath = parts_.AuthStore->Path();
  status.PermissionKeys.assign(localauth::kPermissionKeys.begin(), localauth::kPermissionKeys.end());
  status.Users.reserve(users->size());
  for (const auto& user : *users) status.Users.push_back(toLocalUserSummary(user));
  return status;
}

Result<LocalUserSummary> App::LoginLocalUser(const LocalAuthLoginInput& input) {
  if (!parts_.AuthStore) return Fail("local auth store is not initialized");
  auto user = parts_.AuthStore->Authenticate(input.Username, input.Password);
  if (!user) return Fail(user.error());
  return toLocalUserSummary(*user);
}

Result<LocalAuthStatus> App::SaveLocalUser(const LocalAuthUserSaveInput& input) {
  ChangeCounter::Scope change(changes_);
  std::shared_lock data(data_mu_);
  if (!parts_.AuthStore) return Fail("local auth store is not initialized");
  localauth::SaveUserInput save;
  save.ID = input.ID;
  save.Username = input.Username;
  save.DisplayName = input.DisplayName;
  save.Password = input.Password;
  save.IsAdmin = input.IsAdmin;
  save.Permissions = input.Permissions;
  if (auto saved = parts_.AuthStore->Save(save); !saved) return Fail(saved.error());
  data.unlock();
  return GetLocalAuthStatus();
}

Result<LocalAuthStatus> App::DeleteLocalUser(const LocalAuthUserDeleteInput& input) {
  ChangeCounter::Scope change(changes_);
  std::shared_lock data(data_mu_);
  if (!parts_.AuthStore) return Fail("local auth store is not initialized");
  if (auto deleted = parts_.AuthStore->Delete(input.ID); !deleted) return Fail(deleted.error());
  data.unlock();
  return GetLocalAuthStatus();
}

// ---- Shop exchange ----

ShopSettings App::shopSettings() const { return ShopSettings{config_.ShopBaseURL, config_.ShopAccessKey}; }

Result<ShopCounts> App::RefreshShopCatalog() {
  ChangeCounter::Scope change(changes_);
  if (!parts_.Http) return Fail("app runtime is not initialized");
  return app::RefreshShopCatalog(parts_.Repository.get(), shopSettings(), *parts_.Http);
}

ShopBooksOutcome App::SyncShopBooks() {
  ChangeCounter::Scope change(changes_);
  if (!parts_.Http) return ShopBooksOutcome{{}, Error("app runtime is not initialized")};
  // The interface's silent exchange and a user's click can meet; two runs
  // would push the same documents twice and race each other's marks.
  std::unique_lock running(shop_books_mu_, std::try_to_lock);
  if (!running.owns_lock()) return ShopBooksOutcome{{}, Error("shop books exchange is already running")};
  return app::SyncShopBooks(parts_.Repository.get(), shopSettings(), *parts_.Http);
}

}  // namespace qov::app
