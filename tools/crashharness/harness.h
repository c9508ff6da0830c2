#pragma once

// The crash harness's model of what a data folder must hold, the view of
// what it does hold, and the comparison of the two after each kill.
//
// Every change the harness sends touches one "items" record that belongs to
// one client; a client sends one request at a time, so the changes of one
// record are ordered and at most the last request of a client can be in
// doubt (sent, no answer) when the program is killed.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/common/error.h"

namespace qov::crashharness {

// One record's change inside a request. `name` is unique per change and
// travels in the payload, so the record and its queue item say which change
// they hold.
struct Change {
  std::string uuid;
  std::string operation;  // "upsert" or "delete"
  std::string name;       // payload "name" of an upsert; empty for a delete
  int64_t version = 0;    // unique per record
};

enum class Outcome {
  kAcked,    // answered 200: must be on disk with its queue items
  kInDoubt,  // no answer (killed in flight): whole or not at all
  kRefused,  // answered with an error: must leave no trace
};

// One save, delete or batch save.
struct Request {
  std::vector<Change> changes;
  Outcome outcome = Outcome::kInDoubt;
};

// The latest copy of a record as the store holds it.
struct RecordState {
  bool present = false;
  std::string name;
  int64_t version = 0;
  bool operator==(const RecordState&) const = default;
};

// One queue item as the store holds it.
struct QueuedChange {
  std::string uuid;
  std::string operation;
  std::string name;
  int64_t version = 0;
};

// What a data folder holds, read from its files.
struct DiskView {
  std::map<std::string, RecordState> records;  // by uuid; deleted records absent
  std::vector<QueuedChange> queue;
};

// "unreadable" below means that a file does not open; the other counts are
// changes or requests whose traces on disk break the promise.
struct Tally {
  int64_t acked_changes = 0;
  int64_t in_doubt_requests = 0;
  int64_t in_doubt_landed = 0;
  int64_t refused_requests = 0;
  int64_t lost = 0;        // acknowledged change missing (record or queue item)
  int64_t half_kept = 0;   // request partly there, or its record and queue disagree
  int64_t unreadable = 0;  // a file that does not open after the kill
  int64_t unexpected = 0;  // queue items that no request sent
  std::vector<std::string> notes;  // the first few findings, for the report

  void note(std::string text) {
    if (notes.size() < 20) notes.push_back(std::move(text));
  }
  bool clean() const { return lost == 0 && half_kept == 0 && unreadable == 0 && unexpected == 0; }
};

// What the harness knows the data folder held after the last check.
class Model {
 public:
  // Compares the disk with this round's requests, counts into `tally`, then
  // takes the disk as the new known state (so one fault is counted once).
  void Check(const std::vector<Request>& round, const DiskView& disk, Tally& tally);

  const std::map<std::string, RecordState>& records() const { return records_; }

 private:
  std::map<std::string, RecordState> records_;
  std::set<std::pair<std::string, int64_t>> queued_;  // (uuid, version) of every queue item
};

// Reads the file store's state file "<db>.skeleton.json".
[[nodiscard]] Result<DiskView> ReadFileStore(const std::string& state_path);
// Reads the SQL store's database (the "items" table and the queue) and runs
// SQLite's integrity check.
[[nodiscard]] Result<DiskView> ReadSQLStore(const std::string& database_path);
// Checks that a JSON file parses; a missing file is fine.
[[nodiscard]] Result<void> CheckJSONFile(const std::string& path);

}  // namespace qov::crashharness
