#pragma once

// The bound object of the desktop window: the page script's second route to
// the runtime beside the local HTTP API. Every method takes its argument as
// the JSON text of one object (ignored by the methods without argument) and
// answers with the JSON text of its result in the shared record form
// (record_json.h), or with the error whose message the page sees.
//
// A method only decodes, forwards to one App operation and encodes; the
// rules live in App. Methods may run on several threads at once.
#include <array>
#include <string>
#include <string_view>

#include "runtime/app/app.h"
#include "runtime/common/error.h"

namespace qov::app {

class Bindings {
 public:
  // The names the page calls, as the host registers them.
  static constexpr std::array<std::string_view, 15> kMethods = {
      "StatusPanel",        "RuntimeSnapshot",   "AccountingDashboardSnapshot",
      "LocalAuthStatus",    "LoginLocalUser",    "SaveLocalUser",
      "DeleteLocalUser",    "QueueLocalChange",  "SaveOfflineRecord",
      "DeleteOfflineRecord", "SaveOfflineBatch", "RunSyncTick",
      "ListBackups",        "CreateBackup",      "RestoreBackup"};

  // app may be null (no runtime): the three status methods then answer their
  // empty records and every other method fails with "app bindings are not
  // initialized". The App must outlive the Bindings.
  explicit Bindings(App* app) : app_(app) {}

  [[nodiscard]] Result<std::string> StatusPanel() const;
  [[nodiscard]] Result<std::string> RuntimeSnapshot() const;
  [[nodiscard]] Result<std::string> AccountingDashboardSnapshot() const;
  [[nodiscard]] Result<std::string> LocalAuthStatus() const;
  [[nodiscard]] Result<std::string> LoginLocalUser(std::string_view args_json) const;
  [[nodiscard]] Result<std::string> SaveLocalUser(std::string_view args_json) const;
  [[nodiscard]] Result<std::string> DeleteLocalUser(std::string_view args_json) const;
  [[nodiscard]] Result<std::string> QueueLocalChange(std::string_view args_json) const;
  [[nodiscard]] Result<std::string> SaveOfflineRecord(std::string_view args_json) const;
  [[nodiscard]] Result<std::string> DeleteOfflineRecord(std::string_view args_json) const;
  // {"records": [...]}, see App::SaveOfflineBatch.
  [[nodiscard]] Result<std::string> SaveOfflineBatch(std::string_view args_json) const;
  // Only the five keys "message", "next_run_after", "pending_count",
  // "remote_ready" and "status" of the sync result.
  [[nodiscard]] Result<std::string> RunSyncTick() const;
  // The backup commands, answering as "/api/backup/list", "create" and
  // "restore" do; RestoreBackup takes {"name": "..."}.
  [[nodiscard]] Result<std::string> ListBackups() const;
  [[nodiscard]] Result<std::string> CreateBackup() const;
  [[nodiscard]] Result<std::string> RestoreBackup(std::string_view args_json) const;

  // Dispatches by method name; an unknown name fails with
  // "unknown bound method: <name>".
  [[nodiscard]] Result<std::string> Call(std::string_view method, std::string_view args_json) const;

  // For hosts that pass a call's arguments as one JSON list ("[]" or
  // "[{...}]"): the first element is the argument, none means no argument.
  [[nodiscard]] Result<std::string> CallWithArgumentList(std::string_view method, std::string_view args_list_json) const;

 private:
  App* app_;
};

}  // namespace qov::app
