// Backups of the local data and restoring one, over the backups folder.
#include <chrono>

#include "runtime/app/app.h"
#include "runtime/app/backup_file.h"
#include "runtime/common/clock.h"
#include "runtime/common/log.h"
#include "runtime/repository/store_backup.h"

namespace qov::app {
namespace {

// The age at which BackupIfDue makes a new backup: a newest backup younger than this means none is
// due.
constexpr std::chrono::hours kBackupEvery{24};

// Turns a shelf entry into the answer record; the name and size pass through unchanged, and the
// time becomes RFC 3339 UTC text.
BackupSummary toSummary(const BackupEntry& entry) {
  return BackupSummary{entry.Name, FormatRFC3339UTC(entry.CreatedAt), entry.SizeBytes};
}

}  // namespace

// Raw pointers borrowed from parts_, so they live as long as the App; backupParts either fills all
// three or fails.
struct App::BackupParts {
  repository::BackupCapable* Store = nullptr;
  localauth::Store* Users = nullptr;
  BackupShelf* Shelf = nullptr;
};

// The store and shelf are checked before the user store. A store without BackupCapable, or a
// missing shelf, therefore reports the store-mode error even when the user store is also missing.
Result<App::BackupParts> App::backupParts() const {
  BackupParts out;
  out.Store = dynamic_cast<repository::BackupCapable*>(parts_.Repository.get());
  out.Shelf = parts_.Backups.get();
  if (!out.Store || !out.Shelf) return Fail("backups are not available in this store mode");
  out.Users = parts_.AuthStore.get();
  if (!out.Users) return Fail("local auth store is not initialized");
  return out;
}

// Both parts are exported before anything is written, so an export failure leaves the shelf
// untouched. The timestamp comes from the shelf's clock, which is the clock that names the file.
Result<BackupSummary> App::writeBackup(const BackupParts& parts, std::string* store_copy) {
  BackupContent content;
  content.Kind = std::string(parts.Store->BackupKind());
  content.CreatedAt = FormatRFC3339UTC(parts.Shelf->Now());
  auto store = parts.Store->ExportBackup();
  if (!store) return Fail(store.error());
  auto users = parts.Users->ExportBackup();
  if (!users) return Fail(users.error());
  content.Store = std::move(*store);
  content.Users = std::move(*users);
  auto written = parts.Shelf->Write(EncodeBackup(content));
  if (!written) return Fail(written.error());
  // The store text is handed out only after the write succeeded; on any failure *store_copy keeps
  // what it held. RestoreBackup uses this text to put the store back.
  if (store_copy) *store_copy = std::move(content.Store);
  QOV_LOG("backup {} written ({} bytes)", written->Name, written->SizeBytes);
  return toSummary(*written);
}

void App::pruneBackups() {
  // The new backup is in place; an old one that cannot be removed now is
  // removed by a later pass, so this is no reason to fail the backup.
  if (auto pruned = parts_.Backups->Prune(); !pruned) QOV_LOG("removing old backups failed: {}", pruned.error().message);
}

// Takes no backup_mu_, since it only reads the shelf; the order is the one Shelf::List returns.
Result<BackupList> App::ListBackups() const {
  auto parts = backupParts();
  if (!parts) return Fail(parts.error());
  auto listed = parts->Shelf->List();
  if (!listed) return Fail(listed.error());
  BackupList out;
  out.Backups.reserve(listed->size());
  for (const BackupEntry& entry : *listed) out.Backups.push_back(toSummary(entry));
  return out;
}

// backup_mu_ keeps this apart from BackupIfDue and RestoreBackup. It takes no data_mu_ and no
// change scope, because it only reads the store and the users.
Result<BackupCreated> App::CreateBackup() {
  std::lock_guard backup(backup_mu_);
  auto parts = backupParts();
  if (!parts) return Fail(parts.error());
  auto written = writeBackup(*parts);
  if (!written) return Fail(written.error());
  pruneBackups();
  return BackupCreated{std::move(*written)};
}

Result<std::optional<BackupSummary>> App::BackupIfDue() {
  std::lock_guard backup(backup_mu_);
  auto parts = backupParts();
  if (!parts) return Fail(parts.error());
  auto listed = parts->Shelf->List();
  if (!listed) return Fail(listed.error());
  // Example: the newest backup at 09:00 and now 08:00 the next day gives 23h, which is under 24h,
  // so nothing is due. At 10:00 it gives 25h, and a backup is written.
  const auto now = parts->Shelf->Now();
  // A newest backup dated ahead of the clock also counts as recent.
  if (!listed->empty() && now - listed->front().CreatedAt < kBackupEvery) return std::nullopt;
  auto written = writeBackup(*parts);
  if (!written) return Fail(written.error());
  pruneBackups();
  return std::optional<BackupSummary>(std::move(*written));
}

// Every check (name, format, kind, both parts) runs before the change scope, the exclusive lock
// and the safety backup. A refused file therefore writes nothing and leaves the data as it was.
Result<BackupRestored> App::RestoreBackup(const BackupRestoreInput& input) {
  std::lock_guard backup(backup_mu_);
  auto parts = backupParts();
  if (!parts) return Fail(parts.error());
  auto bytes = parts->Shelf->Read(input.Name);
  if (!bytes) return Fail(bytes.error());
  auto content = DecodeBackup(*bytes);
  if (!content) return Fail(content.error());
  const std::string_view kind = parts->Store->BackupKind();
  if (content->Kind != kind) {
    return Fail("backup was made in the \"" + content->Kind + "\" store mode and cannot be restored in the \"" +
                std::string(kind) + "\" store mode");
  }
  if (auto ok = parts->Store->CheckBackup(content->Store); !ok) {
    return Fail(std::string(kErrBackupDamaged) + ": " + ok.error().message);
  }
  if (auto ok = parts->Users->CheckBackup(content->Users); !ok) {
    return Fail(std::string(kErrBackupDamaged) + ": " + ok.error().message);
  }

  // The scope covers the replacement, so the kept answers are not handed out again as they were
  // before the restore.
  ChangeCounter::Scope change(changes_);
  // Exclusive: it waits for commands holding data_mu_ shared and blocks new ones until the unlock
  // below. No save can land between the safety backup and the replacement.
  std::unique_lock data(data_mu_);
  std::string current_store;
  auto safety = writeBackup(*parts, &current_store);
  if (!safety) return Fail(safety.error());
  // The store is replaced first, then the users. If the users fail, the store is put back from
  // current_store; a failure to do so is only logged, and the users error is returned.
  auto replace = [&]() -> Result<void> {
    if (auto restored = parts->Store->RestoreBackup(content->Store); !restored) return restored;
    if (auto restored = parts->Users->RestoreBackup(content->Users); !restored) {
      if (auto back = parts->Store->RestoreBackup(current_store); !back) {
        QOV_LOG("putting the store back after a failed restore failed: {}", back.error().message);
      }
      return restored;
    }
    return {};
  };
  // The worker runs replace while no sync pass runs; without a worker, replace runs directly.
  auto replaced = parts_.SyncWorker ? parts_.SyncWorker->WhileStopped(replace) : replace();
  if (!replaced) return Fail(replaced.error());
  // Released before the log line and the queue read, so waiting commands resume as soon as the
  // data is in place.
  data.unlock();
  QOV_LOG("backup {} restored; the data before it is in {}", input.Name, safety->Name);
  // No retention here: keeping only the newest backup of a day would take
  // the backup just restored, or one made earlier today, away as soon as the
  // safety backup lands. The next backup applies it.

  BackupRestored out;
  // The entry's size comes from the bytes read, not from the name.
  BackupEntry restored = *ParseBackupName(input.Name);  // Read accepted the name
  restored.SizeBytes = static_cast<int64_t>(bytes->size());
  out.Restored = toSummary(restored);
  out.SafetyBackup = std::move(*safety);
  // Read after the lock is released, so a save that landed since the restore can already be
  // counted.
  out.PendingQueueCount = QueueSummary().PendingCount;
  return out;
}

}  // namespace qov::app
