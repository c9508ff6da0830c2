// One program per data folder, and batch saves over the local API.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "tests/rig.h"

namespace qov::blackbox {
namespace {

using std::chrono::seconds;

// Returns true when part occurs anywhere in text; an empty part always matches.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Strips trailing newlines and spaces only, so a lock file holding "1234\n" yields "1234" for the
// pid that the refusal message quotes.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

TEST(DataFolder, SecondProgramOnTheSameFolderExitsAtOnceAndTheFirstKeepsAnswering) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  ASSERT_EQ(rig.post("/api/offline/save", SaveBody("items", "before", {{"name", "Tea"}})).status, 200);
  // The running program writes its own pid into the lock file beside the database; the second
  // program's error must quote exactly this value.
  const std::string holder = trimmed(qov::testing::ReadFile(rig.dir.file("desktop.sqlite.lock")));
  ASSERT_FALSE(holder.empty());

  struct Case {
    std::string name;
    std::string api;  // QOV_DISABLE_LOCAL_API
  };
  // With the local API left on (empty value) and switched off ("1"), the folder lock alone must
  // stop the second program, so the refusal cannot hinge on a port clash.
  for (const Case& c : {Case{"local API moved", ""}, Case{"local API disabled", "1"}}) {
    Program second(rig.dir.path());
    second.SetEnv("QOV_DISABLE_LOCAL_API", c.api);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(second.Spawn()) << c.name;
    auto exit = second.WaitExit(seconds(15));
    ASSERT_TRUE(exit) << c.name << ": still running\n" << second.Output();
    // The 15 s wait only catches a hang; a refusal must come within 5 s of spawning.
    EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(5)) << c.name;
    EXPECT_TRUE(exit->exited) << c.name;
    EXPECT_EQ(exit->code, 1) << c.name;
    EXPECT_TRUE(Contains(second.Stderr(), "desktop bootstrap failed: the data folder " + rig.dir.path() +
                                              " is in use by another running copy of the program (pid " + holder +
                                              ")"))
        << c.name << "\n"
        << second.Output();
  }

  // The first program still owns the folder and its saves.
  auto saved = rig.post("/api/offline/save", SaveBody("items", "after", {{"name", "Rice"}}));
  ASSERT_EQ(saved.status, 200) << saved.body;
  // Two items, "before" and "after", show the first program kept its data and still writes; each
  // save adds one queued change, hence 2 pending.
  EXPECT_EQ(saved.json["local_data"]["counts"]["items"], 2) << saved.body;
  EXPECT_EQ(rig.get("/health").json["pending_queue_count"], 2);
}

TEST(DataFolder, AKilledProgramDoesNotBlockTheNextStart) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  ASSERT_EQ(rig.post("/api/offline/save", SaveBody("items", "i1", {{"name", "Tea"}})).status, 200);
  // SIGKILL skips every shutdown step, so the lock file is left behind with a dead pid in it.
  rig.program.Signal(SIGKILL);
  auto killed = rig.program.WaitExit(seconds(10));
  ASSERT_TRUE(killed);
  // exited is false because the process ended by a signal, not by calling exit.
  EXPECT_FALSE(killed->exited);

  ASSERT_TRUE(rig.Start());
  // The restart got past the stale lock, and the item saved before the kill is still queued.
  EXPECT_EQ(rig.get("/health").json["pending_queue_count"], 1);
}

// Builds a record with no "operation" field; the saves below succeed without one.
nlohmann::json batchRecord(const std::string& type, const std::string& uuid, const nlohmann::json& payload) {
  return {{"entity_type", type}, {"entity_uuid", uuid}, {"payload", payload}};
}

TEST(SaveBatchRoute, AnInvoiceLandsWholeOrNotAtAll) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  nlohmann::json records = nlohmann::json::array();
  records.push_back(batchRecord("sell", "s1", {{"number", "7"}, {"total", "300"}}));
  for (int i = 1; i <= 3; ++i) {
    records.push_back(batchRecord("sell_rel", "l" + std::to_string(i),
                                  {{"s_id", "s1"}, {"description", "line"}, {"forward", "100"}}));
  }

  // One bad record: nothing is written.
  nlohmann::json bad = records;
  // Spoils only the third record, so the error must carry its index, 2.
  bad[2]["operation"] = "archive";
  auto refused = rig.post("/api/offline/save-batch", {{"records", bad}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json["error"], R"(records[2]: operation must be "upsert" or "delete")") << refused.body;
  // The first two records were valid, yet none of them reached the queue.
  EXPECT_EQ(rig.get("/health").json["pending_queue_count"], 0);

  auto saved = rig.post("/api/offline/save-batch", {{"records", records}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.json["local_data"]["counts"]["sell"], 1) << saved.body;
  EXPECT_EQ(saved.json["local_data"]["document_lines"].size(), 3u);
  // Four queued changes: one "sell" record plus its three "sell_rel" lines.
  EXPECT_EQ(saved.json["pending_queue_count"], 4);

  nlohmann::json too_many = nlohmann::json::array();
  // 1001 is one over the 1000-record limit that the error message names.
  for (int i = 0; i < 1001; ++i) too_many.push_back(batchRecord("items", "i" + std::to_string(i), {}));
  auto big = rig.post("/api/offline/save-batch", {{"records", too_many}});
  EXPECT_EQ(big.status, 400);
  EXPECT_EQ(big.json["error"], "a batch holds at most 1000 records, this one holds 1001");
  // The oversized batch queued nothing; the count is still the 4 from the good batch.
  EXPECT_EQ(rig.get("/health").json["pending_queue_count"], 4);
  // The route takes POST only; a GET gets 405, not a save.
  EXPECT_EQ(rig.get("/api/offline/save-batch").status, 405);
}

}  // namespace
}  // namespace qov::blackbox
