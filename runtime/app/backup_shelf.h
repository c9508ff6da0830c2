#pragma once

// The backups folder: "backups/" (0700) beside the database, holding files
// named "nilva-backup-YYYYMMDD-HHMMSS.bak" by their UTC time of writing, with
// "-2", "-3", ... before ".bak" for more than one in the same second. Other
// files in the folder are neither listed nor removed.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/common/error.h"
#include "runtime/sync/now.h"

namespace qov::app {

inline constexpr std::string_view kErrBackupName = "backup name is not valid";

struct BackupEntry {
  std::string Name;
  std::chrono::system_clock::time_point CreatedAt;  // from the name, whole seconds
  int Sequence = 1;                                  // 1, or the name's suffix
  int64_t SizeBytes = 0;

  bool operator==(const BackupEntry&) const = default;
};

// The time and sequence a backup file name carries, or nullopt for a name
// that is not one of ours (a path, "..", a temporary file, anything else).
std::optional<BackupEntry> ParseBackupName(std::string_view name);
std::string BackupName(std::chrono::system_clock::time_point t, int sequence);

// Retention: of the given backups, the ones to remove at `now`. Kept are the
// newest backup of each of the last 7 UTC days (today included) and the
// newest of each of the last 4 ISO weeks (this week included), and every
// backup dated after now (a clock set back must not cost the newest copies).
std::vector<std::string> BackupsToRemove(const std::vector<BackupEntry>& backups,
                                         std::chrono::system_clock::time_point now);

// Thread safety: Write and Prune are serialised on mu_; List and Read may
// run at any time (a file may vanish between them, which Read reports).
class BackupShelf {
 public:
  BackupShelf(std::string dir, sync::Now now = sync::SystemNow);

  const std::string& Dir() const { return dir_; }
  std::chrono::system_clock::time_point Now() const { return now_(); }

  // Our backups, newest first. A missing folder is an empty list.
  [[nodiscard]] Result<std::vector<BackupEntry>> List() const;
  // Writes bytes durably (0600) as a new backup named by the clock; the
  // folder is made when missing. Never replaces an existing backup.
  [[nodiscard]] Result<BackupEntry> Write(std::string_view bytes);
  // The content of the named backup. Fails with kErrBackupName for a name
  // that is not a plain backup file name, and "backup not found: <name>".
  [[nodiscard]] Result<std::string> Read(std::string_view name) const;
  // Applies BackupsToRemove at the clock's time; returns the removed names.
  [[nodiscard]] Result<std::vector<std::string>> Prune();

 private:
  const std::string dir_;
  const sync::Now now_;
  std::mutex mu_;  // one Write or Prune at a time, so two writes never pick one name
};

// "<folder of the database>/backups".
std::string BackupDirFor(std::string_view database_path);

}  // namespace qov::app
