// Backups through the local API of the running program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <thread>

#include "tests/rig.h"

namespace qov::blackbox {
namespace {

// Uuids of the recent parties on the dashboard; this is how the test sees which saved records a
// restore kept.
std::vector<std::string> partyUuids(const Rig& rig) { return Uuids(rig.dashboard()["local_data"]["recent_parties"]); }

// The program makes its backup at start beside the window's (or the API's)
// start; the list, once it shows, holds that one.
Answer startBackupListed(const Rig& rig) {
  // Polls every 20 ms for up to 15 s and returns on an error status, a non-empty list or the
  // deadline, so a slow start-up backup shows up as an empty list rather than a hang.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    Answer listed = rig.get("/api/backup/list");
    if (listed.status != 200 || !listed.json["backups"].empty() || std::chrono::steady_clock::now() > limit)
      return listed;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(LocalApiBackup, ListCreateAndRestoreWithTheToken) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  // Backup names carry an eight-digit date, a six-digit time and an optional "-<digits>" suffix,
  // e.g. nilva-backup-20000101-000000.bak or the same with "-1" before ".bak".
  const std::regex name_form(R"(nilva-backup-\d{8}-\d{6}(-\d+)?\.bak)");
  const std::regex utc_form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");

  // The program made one at start, as there was none.
  Answer listed = startBackupListed(rig);
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(listed.json["backups"].size(), 1u) << listed.body;
  const auto& first = listed.json["backups"][0];
  EXPECT_TRUE(std::regex_match(first["name"].get<std::string>(), name_form)) << first;
  EXPECT_TRUE(std::regex_match(first["created_at"].get<std::string>(), utc_form)) << first;
  EXPECT_GT(first["size_bytes"].get<int64_t>(), 0);

  // One party is saved before the manual backup, so the backup holds p-kept; the save after it is
  // what the restore must drop.
  ASSERT_EQ(rig.post("/api/offline/save", SaveBody("parties", "p-kept", {{"name", "Kept"}})).status, 200);
  Answer created = rig.post("/api/backup/create", nlohmann::json::object());
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string name = created.json["backup"]["name"];
  EXPECT_TRUE(std::regex_match(name, name_form)) << name;
  struct stat st {};
  ASSERT_EQ(::stat((rig.dir.path() + "/backups/" + name).c_str(), &st), 0);
  // Backup files must be owner read/write only, and the folder holding them owner-only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((rig.dir.path() + "/backups").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_EQ(rig.post("/api/offline/save", SaveBody("parties", "p-dropped", {{"name", "Dropped"}})).status, 200);
  ASSERT_EQ(partyUuids(rig).size(), 2u);

  Answer restored = rig.post("/api/backup/restore", {{"name", name}});
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(restored.json["restored"]["name"], name);
  // One pending entry: the restored queue holds only the p-kept save, not the later p-dropped one.
  EXPECT_EQ(restored.json["pending_queue_count"], 1);
  // Restoring first backs up the current state under a new name, so the restore can itself be
  // undone.
  const std::string safety = restored.json["safety_backup"]["name"];
  EXPECT_NE(safety, name);
  // The running program answers with the restored data at once.
  EXPECT_EQ(partyUuids(rig), std::vector<std::string>{"p-kept"});
  EXPECT_EQ(rig.get("/health").json["pending_queue_count"], 1);

  // Retention keeps the newest backup of the day: the safety backup.
  Answer after = rig.get("/api/backup/list");
  ASSERT_EQ(after.status, 200);
  ASSERT_GE(after.json["backups"].size(), 1u) << after.body;
  EXPECT_EQ(after.json["backups"][0]["name"], safety) << after.body;

  // The safety backup brings the dropped change back.
  ASSERT_EQ(rig.post("/api/backup/restore", {{"name", safety}}).status, 200);
  EXPECT_EQ(partyUuids(rig).size(), 2u);
}

TEST(LocalApiBackup, RefusesOutsideNamesBadBodiesAndCallsWithoutTheToken) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  // Start from a known count of one, so the last check can tell whether any refused call wrote a
  // backup.
  ASSERT_EQ(startBackupListed(rig).json["backups"].size(), 1u);
  struct Case {
    std::string body;
    std::string error;  // exact; empty: any (the decoder's)
  };
  // Escaping or empty names fail the name check, a well-formed name with no file gives the
  // not-found text, and a non-string name or broken JSON fail in decoding, whose wording is not
  // pinned.
  const Case cases[] = {
      {R"({"name":"../desktop.sqlite.users.json"})", "backup name is not valid"},
      {R"({"name":"/etc/passwd"})", "backup name is not valid"},
      {R"({"name":""})", "backup name is not valid"},
      {R"({"name":"nilva-backup-20000101-000000.bak"})", "backup not found: nilva-backup-20000101-000000.bak"},
      {R"({"name":7})", ""},
      {"[", ""},
  };
  for (const Case& c : cases) {
    // Send takes the body as raw text, so malformed JSON such as "[" goes out unchanged.
    Answer a = Send(rig.program, "POST", "/api/backup/restore", c.body);
    EXPECT_EQ(a.status, 400) << c.body;
    ASSERT_TRUE(a.json.is_object()) << c.body << ": " << a.body;
    if (c.error.empty()) {
      EXPECT_FALSE(a.json["error"].get<std::string>().empty()) << c.body;
    } else {
      EXPECT_EQ(a.json["error"], c.error) << c.body;
    }
  }
  for (const char* path : {"/api/backup/list", "/api/backup/create", "/api/backup/restore"}) {
    // All three routes, the list included, are sent as POST without the token; each must get 401.
    Answer a = Send(rig.program, "POST", path, "{}", {}, /*with_token=*/false);
    EXPECT_EQ(a.status, 401) << path;
  }
  EXPECT_EQ(rig.get("/api/backup/list").json["backups"].size(), 1u) << "refused calls must not write backups";
}

}  // namespace
}  // namespace qov::blackbox
