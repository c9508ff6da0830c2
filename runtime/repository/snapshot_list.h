#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "runtime/repository/snapshot_builders.h"

namespace qov::repository {

// A record as the file store's snapshot lists see it: what orders it and its
// entry's JSON text, both made once when the record is written or loaded.
struct ListedRecord {
  PreparedRecord prepared;
  std::string entry;  // EncodeSnapshotEntry(prepared)
};

// One list of the file store's snapshot: every record of its types, most
// recent first, and the JSON text "[entry,entry,...]" of the first `cap` of
// them. A change splices one entry into or out of the kept text, moving the
// shorter side of the text around it; the text keeps free room in front, so
// the usual change, a record saved as the newest, moves next to nothing.
// That keeps the text after a save far cheaper than a new join of every
// entry (which reads thousands of scattered strings). A batch of changes (a
// pulled page changes thousands of records; a save one to three) does not
// pay for a splice or an ordered insert per record: past a few changes, or
// once the splices have moved more bytes than a few joins would, the list
// only notes what came and went, and sorts and joins once at the next read.
//
// The list keeps pointers: a record must be erased before it changes or goes
// away, and inserted again after. Not thread-safe; the store's lock guards it.
class SnapshotList {
 public:
  explicit SnapshotList(size_t cap) : cap_(cap) {}

  void Insert(const ListedRecord* record);
  // Does nothing for a record the list does not hold.
  void Erase(const ListedRecord* record);

  // Loading many records: Add them in any order, then Settle once.
  void Add(const ListedRecord* record) { order_.push_back(record); }
  void Settle();
  // Forgets every record, as a list made anew.
  void Clear();

  // The list's JSON text; valid until the next change.
  std::string_view Text();

 private:
  // Byte offset in the text of the listed entry at `index`.
  size_t offsetOf(size_t index) const;
  void spliceIn(size_t index, const std::string& entry);
  void spliceOut(size_t index);
  // Brings order_ up to date with the changes noted while stale, then joins.
  void settleAndJoin();
  void join();
  void noteMoved(size_t bytes);
  // Lays the text out again with `room` free bytes in front of it.
  void relayout(size_t room);
  size_t textSize() const { return buf_.size() - start_; }

  const size_t cap_;
  std::vector<const ListedRecord*> order_;  // most recent first
  std::string buf_ = "[]";  // free room, then the text from start_ on
  size_t start_ = 0;
  std::vector<size_t> sizes_;  // entry sizes of the listed records, in text order
  // While stale, changes are only noted: order_ still holds the records in
  // gone_ and lacks those in added_, and the text and sizes_ wait for a join.
  bool stale_ = false;
  std::unordered_set<const ListedRecord*> added_, gone_;
  size_t changes_ = 0;  // changes since the last read
  size_t moved_ = 0;    // bytes moved by splices since the last read
};

}  // namespace qov::repository
