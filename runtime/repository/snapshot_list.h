#pragma once

#include <cstddef>
#include <string>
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
// entry (which reads thousands of scattered strings). When one batch of
// changes has moved more bytes than a few joins would, the text is left
// stale and joined once at the next read.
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

  // The list's JSON text; valid until the next change.
  std::string_view Text();
  size_t size() const { return order_.size(); }

 private:
  // Byte offset in the text of the listed entry at `index`.
  size_t offsetOf(size_t index) const;
  void spliceIn(size_t index, const std::string& entry);
  void spliceOut(size_t index);
  void join();
  void noteMoved(size_t bytes);

  const size_t cap_;
  // Lays the text out again with `room` free bytes in front of it.
  void relayout(size_t room);
  size_t textSize() const { return buf_.size() - start_; }

  std::vector<const ListedRecord*> order_;  // most recent first
  std::string buf_ = "[]";  // free room, then the text from start_ on
  size_t start_ = 0;
  std::vector<size_t> sizes_;  // entry sizes of the listed records, in text order
  bool stale_ = false;         // the text and sizes_ wait for a join
  size_t moved_ = 0;           // bytes moved by splices since the last read
};

}  // namespace qov::repository
