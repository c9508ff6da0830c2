/*
 * Table test for Model::Check. Each case starts from a model that knows record "a" at version 1
 * with its queue item, runs one round against a given disk, and checks which counter the fault
 * lands in. Checking the same disk again with no requests must then be clean, which shows that
 * Check adopts the disk as its known state.
 */
#include <gtest/gtest.h>

#include "tools/crashharness/harness.h"

namespace qov::crashharness {
namespace {

// The name embeds uuid and version, so each upsert's payload name is unique, as Change requires.
Change upsert(const std::string& uuid, int64_t version) {
  return {uuid, "upsert", uuid + "-v" + std::to_string(version), version};
}
Change remove(const std::string& uuid, int64_t version) { return {uuid, "delete", "", version}; }

QueuedChange queued(const Change& change) { return {change.uuid, change.operation, change.name, change.version}; }
std::pair<std::string, RecordState> stored(const Change& change) {
  return {change.uuid, {true, change.name, change.version}};
}

TEST(CrashCheck, EachBrokenPromiseIsCountedOnce) {
  // Known before the round: "a" at version 1 with its queue item.
  const Change a1 = upsert("a", 1), a2 = upsert("a", 2), b1 = upsert("b", 1), a_gone = remove("a", 2);
  struct Case {
    const char* name;
    std::vector<Request> round;
    DiskView disk;
    int64_t lost, half_kept, unexpected, landed;
  };
  // In "in doubt, queue item without record" the request landed, so a2 becomes expected and the
  // old a1 record matches the state before it: the result is half-kept, and in_doubt_landed is 1.
  const Case cases[] = {
      {"acknowledged and whole", {{{a2}, Outcome::kAcked}}, {{stored(a2)}, {queued(a1), queued(a2)}}, 0, 0, 0, 0},
      {"acknowledged delete", {{{a_gone}, Outcome::kAcked}}, {{}, {queued(a1), queued(a_gone)}}, 0, 0, 0, 0},
      {"acknowledged, queue item missing", {{{a2}, Outcome::kAcked}}, {{stored(a2)}, {queued(a1)}}, 1, 0, 0, 0},
      {"acknowledged, record old", {{{a2}, Outcome::kAcked}}, {{stored(a1)}, {queued(a1), queued(a2)}}, 1, 0, 0, 0},
      {"earlier queue item vanished", {}, {{stored(a1)}, {}}, 1, 0, 0, 0},
      {"in doubt, not there", {{{a2}, Outcome::kInDoubt}}, {{stored(a1)}, {queued(a1)}}, 0, 0, 0, 0},
      {"in doubt, whole", {{{a2}, Outcome::kInDoubt}}, {{stored(a2)}, {queued(a1), queued(a2)}}, 0, 0, 0, 1},
      {"in doubt, record without queue item", {{{a2}, Outcome::kInDoubt}}, {{stored(a2)}, {queued(a1)}}, 0, 1, 0, 0},
      {"in doubt, queue item without record", {{{a2}, Outcome::kInDoubt}}, {{stored(a1)}, {queued(a1), queued(a2)}}, 0, 1,
       0, 1},
      {"in doubt batch, half there", {{{a2, b1}, Outcome::kInDoubt}}, {{stored(a2), stored(b1)}, {queued(a1), queued(a2)}},
       0, 1, 0, 0},
      {"refused, yet written", {{{a2}, Outcome::kRefused}}, {{stored(a2)}, {queued(a1), queued(a2)}}, 0, 1, 0, 0},
      {"queue item nobody sent", {}, {{stored(a1)}, {queued(a1), queued(b1)}}, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    Model model;
    Tally setup;
    // Each case gets a fresh model, and this setup round acks a1 against a disk that holds it, so
    // every case starts from the same known state.
    model.Check({{{a1}, Outcome::kAcked}}, DiskView{{stored(a1)}, {queued(a1)}}, setup);
    ASSERT_TRUE(setup.clean()) << c.name;

    Tally tally;
    model.Check(c.round, c.disk, tally);
    EXPECT_EQ(tally.lost, c.lost) << c.name;
    EXPECT_EQ(tally.half_kept, c.half_kept) << c.name;
    EXPECT_EQ(tally.unexpected, c.unexpected) << c.name;
    EXPECT_EQ(tally.in_doubt_landed, c.landed) << c.name;
    EXPECT_EQ(tally.unreadable, 0) << c.name;

    // The disk is taken as known: the same disk again shows no new fault.
    Tally again;
    // With an empty round, every queue item is already in queued_ and every record in records_, so
    // no counter may move.
    model.Check({}, c.disk, again);
    EXPECT_TRUE(again.clean()) << c.name;
  }
}

}  // namespace
}  // namespace qov::crashharness
