/*
 * Compares one round of client requests with what a data folder holds after a kill, and counts
 * broken promises into a Tally. Model::Check first indexes the disk queue by (uuid, version). It
 * then walks the requests to build each record's expected state and the states a partly applied
 * request may leave. Next it checks queue items against what was sent or already known, and
 * finally compares each record. At the end the disk becomes the model's known state, so Check is
 * called once per round, in round order.
 */
#include <utility>

#include "tools/crashharness/harness.h"

namespace qov::crashharness {
namespace {

using Key = std::pair<std::string, int64_t>;  // (uuid, version): one change

// A delete leaves the record absent; an upsert leaves it present with the change's name and
// version.
RecordState after(const Change& change) {
  if (change.operation == "delete") return RecordState{};
  return RecordState{true, change.name, change.version};
}

std::string describe(const RecordState& state) {
  if (!state.present) return "absent";
  return state.name + " v" + std::to_string(state.version);
}

}  // namespace

void Model::Check(const std::vector<Request>& round, const DiskView& disk, Tally& tally) {
  std::map<Key, const QueuedChange*> on_disk;
  for (const QueuedChange& item : disk.queue) {
    // emplace fails on a second item with the same (uuid, version), and that counts as unexpected;
    // the map keeps the first item.
    if (!on_disk.emplace(Key{item.uuid, item.version}, &item).second) {
      ++tally.unexpected;
      tally.note("queued twice: " + item.uuid + " v" + std::to_string(item.version));
    }
  }
  auto queuedAsSent = [&](const Change& change) {
    auto it = on_disk.find({change.uuid, change.version});
    // An item counts as this change only if operation and name also match, so an item with the
    // same version but another payload is treated as missing.
    return it != on_disk.end() && it->second->operation == change.operation && it->second->name == change.name;
  };

  // Starts from the known records, so uuids untouched this round keep their last checked state.
  std::map<std::string, RecordState> expected = records_;
  std::set<Key> sent;
  // States a record may show when a request that was not acknowledged is
  // only partly there: the one before it (queue item kept, record not) and
  // the one after it (record kept, queue item not).
  std::map<std::string, std::vector<RecordState>> half_states;
  std::set<std::string> counted;  // records of a request already counted as half-kept

  for (const Request& request : round) {
    for (const Change& change : request.changes) sent.insert({change.uuid, change.version});
    if (request.outcome == Outcome::kAcked) {
      for (const Change& change : request.changes) {
        ++tally.acked_changes;
        if (!queuedAsSent(change)) {
          ++tally.lost;
          tally.note("acknowledged change without its queue item: " + change.uuid + " v" +
                     std::to_string(change.version));
        }
        // Acked changes of one record apply in log order, so the last acked change of a uuid sets
        // its expected state.
        expected[change.uuid] = after(change);
      }
      continue;
    }
    size_t present = 0;
    for (const Change& change : request.changes) present += queuedAsSent(change) ? 1 : 0;
    // A request has landed only if every change has its queue item; an empty change list counts as
    // landed with present 0.
    const bool landed = present == request.changes.size();
    if (request.outcome == Outcome::kInDoubt) {
      ++tally.in_doubt_requests;
      if (landed) ++tally.in_doubt_landed;
    } else {
      ++tally.refused_requests;
    }
    // For an in-doubt request any partial presence is half-kept; for a refused one any presence at
    // all is. Example: an in-doubt batch of 2 with 1 queue item gives present 1 and landed false,
    // so half_kept becomes 1. Its uuids go into counted so the record pass does not count them
    // again.
    if (present != 0 && (!landed || request.outcome == Outcome::kRefused)) {
      ++tally.half_kept;
      tally.note("request " + std::string(request.outcome == Outcome::kRefused ? "refused" : "in doubt") + " left " +
                 std::to_string(present) + " of " + std::to_string(request.changes.size()) + " queue items");
      for (const Change& change : request.changes) counted.insert(change.uuid);
    }
    for (const Change& change : request.changes) {
      RecordState before = expected[change.uuid];
      // A whole in-doubt request is taken as applied, and the state before it is accepted as the
      // half state (queue item kept, record not). Otherwise the expected state stays unchanged and
      // the state after the change is the half state.
      if (landed && request.outcome == Outcome::kInDoubt) {
        expected[change.uuid] = after(change);
        half_states[change.uuid].push_back(before);
      } else {
        half_states[change.uuid].push_back(after(change));
      }
    }
  }

  for (const QueuedChange& item : disk.queue) {
    Key key{item.uuid, item.version};
    // An item is unexpected only if it was neither on disk after the last check nor sent in this
    // round.
    if (!queued_.contains(key) && !sent.contains(key)) {
      ++tally.unexpected;
      tally.note("queue item nobody sent: " + item.uuid + " v" + std::to_string(item.version));
    }
  }
  for (const Key& key : queued_) {
    if (!on_disk.contains(key)) {
      ++tally.lost;
      tally.note("earlier queue item vanished: " + key.first + " v" + std::to_string(key.second));
    }
  }

  std::set<std::string> uuids;
  for (const auto& [uuid, state] : expected) uuids.insert(uuid);
  for (const auto& [uuid, state] : disk.records) uuids.insert(uuid);
  for (const std::string& uuid : uuids) {
    auto want_it = expected.find(uuid);
    auto got_it = disk.records.find(uuid);
    RecordState want = want_it == expected.end() ? RecordState{} : want_it->second;
    RecordState got = got_it == disk.records.end() ? RecordState{} : got_it->second;
    // Uuids already counted as half-kept through their request are skipped, so one fault is
    // counted once.
    if (want == got || counted.contains(uuid)) continue;
    bool half = false;
    // operator[] yields an empty list for uuids that no request touched this round, so any
    // mismatch on them counts as lost.
    for (const RecordState& state : half_states[uuid]) half = half || state == got;
    if (half) {
      ++tally.half_kept;
      tally.note("record " + uuid + " holds " + describe(got) + " while its queue items say " + describe(want));
    } else {
      ++tally.lost;
      tally.note("record " + uuid + " holds " + describe(got) + ", expected " + describe(want));
    }
  }

  // The disk is the truth from here on, so one fault is counted once.
  records_ = disk.records;
  queued_.clear();
  for (const QueuedChange& item : disk.queue) queued_.insert({item.uuid, item.version});
}

}  // namespace qov::crashharness
