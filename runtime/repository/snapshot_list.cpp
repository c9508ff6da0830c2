#include "runtime/repository/snapshot_list.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace qov::repository {
namespace {

// Most recent first, as the snapshot lists them; records of two types with
// the same time and UUID are told apart by type.
bool before(const ListedRecord* a, const ListedRecord* b) {
  if (MoreRecent(a->prepared, b->prepared)) return true;
  if (MoreRecent(b->prepared, a->prepared)) return false;
  return a->prepared.Record.EntityType < b->prepared.Record.EntityType;
}

// Between two reads, this many changes, or splices that moved this many
// texts' worth of bytes, make the list note further changes and join once.
constexpr size_t kBatchChanges = 32;
constexpr size_t kSpliceBudget = 4;

// Free room kept in front of a text of `size` bytes when it is laid out.
size_t roomFor(size_t size) { return size / 8 + 4096; }

}  // namespace

void SnapshotList::Insert(const ListedRecord* record) {
  if (stale_ || ++changes_ > kBatchChanges) {
    stale_ = true;
    added_.insert(record);
    return;
  }
  auto at = std::lower_bound(order_.begin(), order_.end(), record, before);
  const auto index = static_cast<size_t>(at - order_.begin());
  order_.insert(at, record);
  if (index >= cap_) return;
  spliceIn(index, record->entry);
  // The record pushed the last listed one out.
  if (sizes_.size() > cap_) spliceOut(sizes_.size() - 1);
}

void SnapshotList::Erase(const ListedRecord* record) {
  if (stale_ || ++changes_ > kBatchChanges) {
    stale_ = true;
    // Noted by pointer: the record may change before the list is settled.
    if (added_.erase(record) == 0) gone_.insert(record);
    return;
  }
  // Two records order alike only when a hand-edited state file holds one
  // record twice (under two type keys); the right one is picked among them.
  auto [first, last] = std::equal_range(order_.begin(), order_.end(), record, before);
  auto at = std::find(first, last, record);
  if (at == last) return;
  const auto index = static_cast<size_t>(at - order_.begin());
  order_.erase(at);
  if (index >= sizes_.size()) return;
  spliceOut(index);
  // The first record behind the cap moves up into the list.
  if (order_.size() >= cap_ && sizes_.size() < cap_) spliceIn(sizes_.size(), order_[sizes_.size()]->entry);
}

void SnapshotList::Settle() {
  std::sort(order_.begin(), order_.end(), before);
  stale_ = true;
}

std::string_view SnapshotList::Text() {
  if (stale_) settleAndJoin();
  changes_ = 0;
  moved_ = 0;
  return std::string_view(buf_).substr(start_);
}

size_t SnapshotList::offsetOf(size_t index) const {
  // "[" and one comma after each entry before it.
  return 1 + index + std::accumulate(sizes_.begin(), sizes_.begin() + static_cast<ptrdiff_t>(index), size_t{0});
}

// The entry goes in at the offset of the entry it comes before (or before
// "]"), followed (or, as the last entry, preceded) by a comma. The bytes in
// front of that offset move into the free room when they are the fewer and
// the room is there; else the bytes behind it move back.
void SnapshotList::spliceIn(size_t index, const std::string& entry) {
  if (sizes_.empty()) {
    buf_.resize(start_);
    buf_ += '[';
    buf_ += entry;
    buf_ += ']';
    sizes_.push_back(entry.size());
    return;
  }
  const bool last = index == sizes_.size();
  const size_t at = last ? textSize() - 1 : offsetOf(index);
  const size_t grow = entry.size() + 1;
  const size_t behind = textSize() - at;
  if (at < behind) {
    if (start_ < grow) relayout(roomFor(textSize()) + grow);
    std::memmove(buf_.data() + start_ - grow, buf_.data() + start_, at);
    start_ -= grow;
    noteMoved(at);
  } else {
    buf_.insert(start_ + at, grow, ',');
    noteMoved(behind);
  }
  char* hole = buf_.data() + start_ + at;
  if (last) {
    *hole = ',';
    std::memcpy(hole + 1, entry.data(), entry.size());
  } else {
    std::memcpy(hole, entry.data(), entry.size());
    hole[entry.size()] = ',';
  }
  sizes_.insert(sizes_.begin() + static_cast<ptrdiff_t>(index), entry.size());
}

void SnapshotList::spliceOut(size_t index) {
  const size_t size = sizes_[index];
  sizes_.erase(sizes_.begin() + static_cast<ptrdiff_t>(index));
  if (sizes_.empty()) {
    buf_.resize(start_);
    buf_ += "[]";
    return;
  }
  // The entry with the comma after it, or the last entry with the one before.
  const size_t at = index < sizes_.size() ? offsetOf(index) : textSize() - 2 - size;
  const size_t cut = size + 1;
  const size_t behind = textSize() - at - cut;
  if (at < behind) {
    std::memmove(buf_.data() + start_ + cut, buf_.data() + start_, at);
    start_ += cut;
    noteMoved(at);
  } else {
    buf_.erase(start_ + at, cut);
    noteMoved(behind);
  }
}

void SnapshotList::relayout(size_t room) {
  std::string fresh;
  fresh.reserve(room + textSize() + room);  // room at the back for growth too
  fresh.resize(room);
  fresh.append(buf_, start_);
  buf_ = std::move(fresh);
  start_ = room;
}

void SnapshotList::settleAndJoin() {
  if (!gone_.empty()) std::erase_if(order_, [&](const ListedRecord* r) { return gone_.contains(r); });
  if (!added_.empty()) {
    const auto middle = static_cast<ptrdiff_t>(order_.size());
    order_.insert(order_.end(), added_.begin(), added_.end());
    std::sort(order_.begin() + middle, order_.end(), before);
    std::inplace_merge(order_.begin(), order_.begin() + middle, order_.end(), before);
  }
  added_.clear();
  gone_.clear();
  join();
}

void SnapshotList::join() {
  const size_t listed = std::min(cap_, order_.size());
  sizes_.resize(listed);
  size_t total = 2 + (listed > 0 ? listed - 1 : 0);
  for (size_t i = 0; i < listed; ++i) total += sizes_[i] = order_[i]->entry.size();
  const size_t room = roomFor(total);
  buf_.clear();
  buf_.reserve(room + total + room);
  buf_.resize(room);
  start_ = room;
  buf_ += '[';
  for (size_t i = 0; i < listed; ++i) {
    if (i > 0) buf_ += ',';
    buf_ += order_[i]->entry;
  }
  buf_ += ']';
  stale_ = false;
}

void SnapshotList::noteMoved(size_t bytes) {
  moved_ += bytes;
  if (moved_ > kSpliceBudget * textSize()) stale_ = true;
}

void SnapshotList::Clear() {
  order_.clear();
  buf_ = "[]";
  start_ = 0;
  sizes_.clear();
  stale_ = false;
  added_.clear();
  gone_.clear();
  changes_ = 0;
  moved_ = 0;
}

}  // namespace qov::repository
