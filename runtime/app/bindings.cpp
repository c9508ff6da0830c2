/*
 * Turns each bound page call into one App operation. Call matches the method name and hands the
 * JSON argument text to a per-method function. Methods that take an argument go through bound,
 * which decodes it, checks for a runtime, runs the operation and encodes the answer.
 * CallWithArgumentList first cuts a host's JSON list down to its first element's raw text and then
 * uses Call. Answers are either an Answer's kept body or the record encoding from record_json.h,
 * and failures carry the decoder's or the App's error unchanged. The only state is the App
 * pointer, which this code only reads.
 */
#include "runtime/app/bindings.h"

#include <type_traits>

#include <nlohmann/json.hpp>

#include "runtime/app/record_json.h"

namespace qov::app {
namespace {

// Used by bound and by LocalAuthStatus, RunSyncTick, ListBackups and CreateBackup. The three
// status methods never use it; without a runtime they answer empty records instead.
constexpr const char* kNotInitialized = "app bindings are not initialized";

// Decodes the argument, then runs op on the runtime and encodes its answer.
// Decoding comes first: an argument that does not decode fails the call
// whether or not there is a runtime.
template <class Decode, class Op>
Result<std::string> bound(App* app, std::string_view args_json, Decode decode, Op op) {
  auto input = decode(args_json);
  // The decoder's own message is kept, so the page sees why its argument was refused rather than a
  // generic error.
  if (!input) return Fail(input.error());
  if (!app) return Fail(kNotInitialized);
  auto result = op(*app, *input);
  if (!result) return Fail(result.error());
  // The check is made at compile time for each Op. An Answer already holds its encoded text, so
  // its Body is returned as is; any other result type is encoded here with EncodeRecord.
  if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, Answer>) {
    return (*result)->Body;
  } else {
    return EncodeRecord(*result);
  }
}

}  // namespace

// The same kept answers the local API sends.
Result<std::string> Bindings::StatusPanel() const {
  // Without a runtime, a default-constructed record is encoded instead of failing, byte for byte
  // the same as EncodeRecord of that empty record. With a runtime, the App's kept Answer body is
  // sent unchanged.
  return app_ ? app_->StatusPanelAnswer()->Body : EncodeRecord(app::StatusPanel{});
}

Result<std::string> Bindings::RuntimeSnapshot() const {
  return app_ ? app_->RuntimeSnapshotAnswer()->Body : EncodeRecord(app::RuntimeSnapshot{});
}

Result<std::string> Bindings::AccountingDashboardSnapshot() const {
  return app_ ? app_->DashboardAnswer()->Body : EncodeRecord(app::AccountingDashboardSnapshot{});
}

Result<std::string> Bindings::LocalAuthStatus() const {
  if (!app_) return Fail(kNotInitialized);
  auto status = app_->GetLocalAuthStatus();
  if (!status) return Fail(status.error());
  return EncodeRecord(*status);
}

Result<std::string> Bindings::LoginLocalUser(std::string_view args_json) const {
  return bound(app_, args_json, DecodeLocalAuthLoginInput,
               [](App& app, const LocalAuthLoginInput& in) { return app.LoginLocalUser(in); });
}

Result<std::string> Bindings::SaveLocalUser(std::string_view args_json) const {
  return bound(app_, args_json, DecodeLocalAuthUserSaveInput,
               [](App& app, const LocalAuthUserSaveInput& in) { return app.SaveLocalUser(in); });
}

Result<std::string> Bindings::DeleteLocalUser(std::string_view args_json) const {
  return bound(app_, args_json, DecodeLocalAuthUserDeleteInput,
               [](App& app, const LocalAuthUserDeleteInput& in) { return app.DeleteLocalUser(in); });
}

Result<std::string> Bindings::QueueLocalChange(std::string_view args_json) const {
  return bound(app_, args_json, DecodeQueueLocalChangeRequest,
               [](App& app, const QueueLocalChangeRequest& in) { return app.QueueLocalChange(in); });
}

Result<std::string> Bindings::SaveOfflineRecord(std::string_view args_json) const {
  return bound(app_, args_json, DecodeOfflineRecordInput,
               [](App& app, const OfflineRecordInput& in) { return app.SaveOfflineRecordAnswer(in); });
}

Result<std::string> Bindings::DeleteOfflineRecord(std::string_view args_json) const {
  return bound(app_, args_json, DecodeOfflineRecordInput,
               [](App& app, const OfflineRecordInput& in) { return app.DeleteOfflineRecordAnswer(in); });
}

Result<std::string> Bindings::SaveOfflineBatch(std::string_view args_json) const {
  return bound(app_, args_json, DecodeOfflineBatchInput,
               [](App& app, const OfflineBatchInput& in) { return app.SaveOfflineBatch(in); });
}

Result<std::string> Bindings::RunSyncTick() const {
  if (!app_) return Fail(kNotInitialized);
  // RunSyncTick reports failure through outcome.Err instead of a failed Result, so Result is read
  // only once Err is empty.
  SyncCommandOutcome outcome = app_->RunSyncTick();
  if (outcome.Err) return Fail(*outcome.Err);
  const sync::WorkerResult& r = outcome.Result;
  // A mapping: keys in ascending order.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so these five assignments must stay in alphabetical order
  // for the output to match; the tests compare the key sequence exactly.
  out["message"] = r.Message;
  out["next_run_after"] = r.NextRunAfter;
  out["pending_count"] = r.PendingCount;
  out["remote_ready"] = r.RemoteReady;
  out["status"] = r.Status;
  return DumpJSON(out);
}

Result<std::string> Bindings::ListBackups() const {
  if (!app_) return Fail(kNotInitialized);
  auto list = app_->ListBackups();
  if (!list) return Fail(list.error());
  return EncodeRecord(*list);
}

Result<std::string> Bindings::CreateBackup() const {
  if (!app_) return Fail(kNotInitialized);
  auto created = app_->CreateBackup();
  if (!created) return Fail(created.error());
  return EncodeRecord(*created);
}

Result<std::string> Bindings::RestoreBackup(std::string_view args_json) const {
  return bound(app_, args_json, DecodeBackupRestoreInput,
               [](App& app, const BackupRestoreInput& in) { return app.RestoreBackup(in); });
}

// Names are checked in the same order as kMethods. A method added there also needs a line here, or
// its calls fall through to the unknown-name error. The argument-free methods drop args_json.
Result<std::string> Bindings::Call(std::string_view method, std::string_view args_json) const {
  if (method == "StatusPanel") return StatusPanel();
  if (method == "RuntimeSnapshot") return RuntimeSnapshot();
  if (method == "AccountingDashboardSnapshot") return AccountingDashboardSnapshot();
  if (method == "LocalAuthStatus") return LocalAuthStatus();
  if (method == "LoginLocalUser") return LoginLocalUser(args_json);
  if (method == "SaveLocalUser") return SaveLocalUser(args_json);
  if (method == "DeleteLocalUser") return DeleteLocalUser(args_json);
  if (method == "QueueLocalChange") return QueueLocalChange(args_json);
  if (method == "SaveOfflineRecord") return SaveOfflineRecord(args_json);
  if (method == "DeleteOfflineRecord") return DeleteOfflineRecord(args_json);
  if (method == "SaveOfflineBatch") return SaveOfflineBatch(args_json);
  if (method == "RunSyncTick") return RunSyncTick();
  if (method == "ListBackups") return ListBackups();
  if (method == "CreateBackup") return CreateBackup();
  if (method == "RestoreBackup") return RestoreBackup(args_json);
  return Fail("unknown bound method: " + std::string(method));
}

// Empty or all-whitespace text counts as no argument, and anything else must start with '['. For
// example, "[]" and "" both reach Call with an empty argument, while "{}" fails here.
Result<std::string> Bindings::CallWithArgumentList(std::string_view method, std::string_view args_list_json) const {
  std::string_view first_arg;
  size_t pos = args_list_json.find_first_not_of(" \t\r\n");
  if (pos != std::string_view::npos) {
    if (args_list_json[pos] != '[') return Fail("bound call arguments must be a JSON list");
    auto list = FirstJSONValue(args_list_json);
    if (!list) return Fail(list.error());
    // The list's first element, found without re-encoding it, so raw values
    // such as a payload keep their bytes.
    std::string_view inner = list->substr(1, list->size() - 2);
    // A list holding only whitespace, such as "[ ]", leaves first_arg empty. Otherwise the first
    // value keeps its original spacing, so {"a" : 1.0} reaches the decoder exactly as written.
    if (inner.find_first_not_of(" \t\r\n") != std::string_view::npos) {
      auto element = FirstJSONValue(inner);
      if (!element) return Fail(element.error());
      first_arg = *element;
    }
  }
  // An empty first_arg is ignored by the argument-free methods; the others decode the empty text.
  return Call(method, first_arg);
}

}  // namespace qov::app
