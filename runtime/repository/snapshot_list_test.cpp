#include "runtime/repository/snapshot_list.h"

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace qov::repository {
namespace {

ListedRecord listed(std::string type, std::string uuid, std::string stamp) {
  QueueItem record;
  record.EntityType = std::move(type);
  record.EntityUUID = std::move(uuid);
  record.PayloadJSON = fmt::format(R"({{"name":"کالای {}","updated_at":"{}"}})", record.EntityUUID, stamp);
  ListedRecord out;
  out.prepared = PrepareRecord(std::move(record));
  out.entry = EncodeSnapshotEntry(out.prepared);
  return out;
}

// The list as a fresh join: records by time text desc, UUID desc, type, the
// first `cap` of them.
std::string joined(std::vector<const ListedRecord*> records, size_t cap) {
  std::sort(records.begin(), records.end(), [](const ListedRecord* a, const ListedRecord* b) {
    const auto& x = a->prepared;
    const auto& y = b->prepared;
    if (x.Timestamp != y.Timestamp) return x.Timestamp > y.Timestamp;
    if (x.Record.EntityUUID != y.Record.EntityUUID) return x.Record.EntityUUID > y.Record.EntityUUID;
    return x.Record.EntityType < y.Record.EntityType;
  });
  std::string out = "[";
  for (size_t i = 0; i < records.size() && i < cap; ++i) out += (i > 0 ? "," : "") + records[i]->entry;
  return out + "]";
}

TEST(SnapshotList, TextIsTheFirstCapEntriesMostRecentFirst) {
  ListedRecord a = listed("items", "a", "2025-01-01"), b = listed("items", "b", "2025-01-03"),
               c = listed("items", "c", "2025-01-02");
  SnapshotList list(2);
  EXPECT_EQ(list.Text(), "[]");
  list.Insert(&a);
  EXPECT_EQ(list.Text(), "[" + a.entry + "]");
  list.Insert(&b);
  list.Insert(&c);  // pushes a out
  EXPECT_EQ(list.Text(), "[" + b.entry + "," + c.entry + "]");
  list.Erase(&b);  // a moves up
  EXPECT_EQ(list.Text(), "[" + c.entry + "," + a.entry + "]");
  list.Erase(&a);
  list.Erase(&c);
  EXPECT_EQ(list.Text(), "[]");
}

// A restore empties the lists and loads other records: nothing of the old
// text, order or noted changes may show through.
TEST(SnapshotList, ClearForgetsEverythingBeforeALoad) {
  ListedRecord a = listed("items", "a", "2025-01-01"), b = listed("items", "b", "2025-01-03"),
               c = listed("items", "c", "2025-01-02");
  SnapshotList list(5);
  list.Insert(&a);
  list.Insert(&b);
  (void)list.Text();
  list.Erase(&a);  // a change still noted when the list is cleared
  list.Clear();
  EXPECT_EQ(list.Text(), "[]");
  list.Add(&c);
  list.Add(&a);
  list.Settle();
  EXPECT_EQ(list.Text(), joined({&a, &c}, 5));
  list.Insert(&b);
  EXPECT_EQ(list.Text(), joined({&a, &b, &c}, 5));
}

// Random saves, moves and deletes, read after one change or after a run of
// them (a batch, which the list notes and settles at the read), always equal
// to a fresh join of the records held.
TEST(SnapshotList, TextAfterAnySequenceOfChangesEqualsAFreshJoin) {
  for (size_t cap : {1u, 2u, 5u, 40u}) {
    std::mt19937 random(static_cast<unsigned>(cap));
    std::vector<ListedRecord> pool;
    for (int i = 0; i < 30; ++i)
      // Pairs of a sale and a payment share a UUID, so ties fall to the type.
      pool.push_back(listed(i < 15 ? "sell" : "pay", fmt::format("u-{:02}", i % 15),
                            fmt::format("2025-01-{:02}", 1 + i % 7)));
    std::vector<bool> held(pool.size());
    SnapshotList list(cap);
    // Loading: a third of the records at once.
    for (size_t i = 0; i < pool.size(); i += 3) {
      list.Add(&pool[i]);
      held[i] = true;
    }
    list.Settle();
    auto current = [&] {
      std::vector<const ListedRecord*> out;
      for (size_t i = 0; i < pool.size(); ++i)
        if (held[i]) out.push_back(&pool[i]);
      return out;
    };
    ASSERT_EQ(list.Text(), joined(current(), cap)) << "cap " << cap << " after loading";
    for (int step = 0; step < 3000; ++step) {
      const size_t i = random() % pool.size();
      switch (random() % 3) {
        case 0:  // save: new, or changed with a new time
          if (held[i]) list.Erase(&pool[i]);
          pool[i] = listed(pool[i].prepared.Record.EntityType, pool[i].prepared.Record.EntityUUID,
                           fmt::format("2025-01-{:02}", 1 + random() % 9));
          list.Insert(&pool[i]);
          held[i] = true;
          break;
        case 1:  // delete
          list.Erase(&pool[i]);
          held[i] = false;
          break;
        default:  // deleting what is not held changes nothing
          if (!held[i]) list.Erase(&pool[i]);
      }
      // More changes before the next read: now and then one, and in every
      // 500 steps a run of a hundred (a pulled page).
      if (random() % 4 == 0 || step % 500 < 100) continue;
      ASSERT_EQ(list.Text(), joined(current(), cap)) << "cap " << cap << " step " << step;
    }
  }
}

}  // namespace
}  // namespace qov::repository
