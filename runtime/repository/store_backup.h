#pragma once

#include <string>
#include <string_view>

#include "runtime/common/error.h"

namespace qov::repository {

// Optional capability of a store whose whole data can be copied out and put
// back (backups). The copy is opaque bytes whose meaning only a store of the
// same kind knows.
class BackupCapable {
 public:
  virtual ~BackupCapable() = default;

  // Names the layout of the copy ("file", "sql"); a copy is only ever given
  // back to a store of the same kind.
  virtual std::string_view BackupKind() const = 0;

  // A consistent copy of the whole data, taken under the store's own lock, so
  // no operation is half in it.
  [[nodiscard]] virtual Result<std::string> ExportBackup() = 0;

  // Fails with the reason when `data` is not whole data of this kind; changes
  // nothing.
  [[nodiscard]] virtual Result<void> CheckBackup(std::string_view data) = 0;

  // Replaces the whole data with `data` durably, in one step under the store's
  // lock: later operations see only the restored data. On failure the store
  // and its files are as they were. The device credentials are not part of
  // the copy and stay as they are.
  [[nodiscard]] virtual Result<void> RestoreBackup(std::string_view data) = 0;
};

}  // namespace qov::repository
