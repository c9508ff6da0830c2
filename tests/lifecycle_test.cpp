// Start-up failures, the switch that keeps the local API off, and stopping
// the program with SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "tests/rig.h"

namespace qov::blackbox {
namespace {

using nlohmann::ordered_json;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Returns true when part occurs anywhere in text.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Returns only the permission bits, e.g. 0600; a path that cannot be stat'ed gives 0, which
// matches no expected mode.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Runs a program that should fail at start and returns its exit.
std::optional<Exit> RunToExit(Program& program) {
  // nullopt covers both a failed spawn and a program still running after 15 s.
  if (!program.Spawn()) return std::nullopt;
  return program.WaitExit(seconds(15));
}

// Stop must end with a normal exit code 0, and the listening line on stdout shows the program was
// serving before it stopped.
TEST(Lifecycle, SigtermStopsAHeadlessProgramCleanly) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  auto exit = rig.program.Stop();
  ASSERT_TRUE(exit) << "did not stop\n" << rig.program.Output();
  EXPECT_TRUE(exit->exited);
  EXPECT_EQ(exit->code, 0) << rig.program.Output();
  EXPECT_TRUE(Contains(rig.program.Stdout(), "local api listening on http://127.0.0.1:" +
                                                 std::to_string(rig.program.Port())))
      << rig.program.Output();
}

TEST(Lifecycle, SigtermLogsHowManyQueuedChangesAreNotYetSynced) {
  // Both store modes must report the unsynced queue on the way out.
  for (const char* mode : {"sqlite-skeleton", "sql"}) {
    SCOPED_TRACE(mode);
    Rig rig;
    rig.program.SetEnv("QOV_REPOSITORY_MODE", mode);
    ASSERT_TRUE(rig.Start());
    for (const char* uuid : {"q-1", "q-2", "q-3"}) {
      Answer saved = rig.post("/api/offline/save", SaveBody("items", uuid, {{"name", "x"}}));
      ASSERT_EQ(saved.status, 200) << saved.body;
    }
    auto exit = rig.program.Stop();
    ASSERT_TRUE(exit) << "did not stop\n" << rig.program.Output();
    EXPECT_EQ(exit->code, 0) << rig.program.Output();
    // Three saves with distinct uuids make three queued changes, and none were synced, so the
    // count is 3.
    EXPECT_TRUE(Contains(rig.program.Stdout(), "stopping with 3 queued changes not yet synced")) << rig.program.Output();
  }
}

TEST(Lifecycle, SigtermWithAnEmptyQueueLogsNoWaitingChanges) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  auto exit = rig.program.Stop();
  ASSERT_TRUE(exit) << rig.program.Output();
  // With nothing queued, the stop line is left out entirely rather than printed with a zero count.
  EXPECT_FALSE(Contains(rig.program.Stdout(), "queued changes not yet synced")) << rig.program.Output();
}

// The second program gets a folder of its own, so the folder lock is not what stops it; only the
// port clash does.
TEST(Lifecycle, SecondInstanceOnTheSameAddressExitsWithStatus1) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  qov::testing::TempDir other_dir;
  Program second(other_dir.path());
  second.SetEnv("QOV_LOCAL_API_ADDR", "127.0.0.1:" + std::to_string(rig.program.Port()));
  auto exit = RunToExit(second);
  ASSERT_TRUE(exit) << second.Output();
  EXPECT_TRUE(exit->exited);
  EXPECT_EQ(exit->code, 1);
  const std::string port = std::to_string(rig.program.Port());
  // This failure goes to stdout, unlike the bootstrap failures, which the tests find on stderr.
  EXPECT_TRUE(Contains(second.Stdout(), "local api start failed: listen tcp 127.0.0.1:" + port +
                                            ": bind: address already in use"))
      << second.Output();
  // The fatal line also reaches the second program's log file.
  EXPECT_TRUE(Contains(qov::testing::ReadFile(second.DefaultLogFile()), "local api start failed: "));
  // The first one is untouched.
  EXPECT_EQ(rig.get("/health").status, 200);
}

// With the API off the second program never binds the taken port, so it keeps running.
TEST(Lifecycle, SecondInstanceWithTheApiDisabledRuns) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  qov::testing::TempDir other_dir;
  Program second(other_dir.path());
  second.SetEnv("QOV_LOCAL_API_ADDR", "127.0.0.1:" + std::to_string(rig.program.Port()));
  second.SetEnv("QOV_DISABLE_LOCAL_API", "1");
  ASSERT_TRUE(second.Spawn());
  ASSERT_TRUE(second.WaitForStdout("desktop logging initialized", seconds(15))) << second.Output();
  // A 500 ms wait that ends without an exit means the program is still up.
  EXPECT_FALSE(second.WaitExit(milliseconds(500))) << "exited although the API was off\n" << second.Output();
  auto exit = second.Stop();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0) << second.Output();
}

// A port that is not a number fails when the API starts, not at bootstrap; stdout and stderr are
// both searched.
TEST(Lifecycle, BadListenAddressIsALocalApiStartFailure) {
  qov::testing::TempDir dir;
  Program program(dir.path());
  program.SetEnv("QOV_LOCAL_API_ADDR", "127.0.0.1:notaport");
  auto exit = RunToExit(program);
  ASSERT_TRUE(exit) << program.Output();
  EXPECT_EQ(exit->code, 1);
  EXPECT_TRUE(Contains(program.Stdout() + program.Stderr(), "local api start failed: ")) << program.Output();
}

TEST(Lifecycle, UnsupportedStoreModeEndsAtTheFirstStep) {
  // Mode names match exactly: "memory" works in the test below, but with a leading or trailing
  // space it is refused, and so is "SQL" in capitals.
  for (const char* mode : {" memory", "postgres", "SQL", "memory "}) {
    SCOPED_TRACE(std::string("mode '") + mode + "'");
    qov::testing::TempDir dir;
    Program program(dir.path());
    program.SetEnv("QOV_REPOSITORY_MODE", mode);
    auto exit = RunToExit(program);
    ASSERT_TRUE(exit) << program.Output();
    EXPECT_TRUE(exit->exited);
    EXPECT_EQ(exit->code, 1);
    EXPECT_TRUE(Contains(program.Stderr(), std::string("desktop bootstrap failed: unsupported repository mode: ") +
                                               mode))
        << program.Output();
    // Logging is not configured yet: no log file is made.
    EXPECT_FALSE(std::filesystem::exists(program.DefaultLogFile()));
  }
}

TEST(Lifecycle, SupportedStoreModesStart) {
  for (const char* mode : {"memory", "sql", "sqlite-skeleton"}) {
    SCOPED_TRACE(mode);
    Rig rig;
    rig.program.SetEnv("QOV_REPOSITORY_MODE", mode);
    ASSERT_TRUE(rig.Start());
    Answer saved = rig.post("/api/offline/save", SaveBody("items", "m-1", {{"name", "x"}}));
    EXPECT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.json["repository_mode"], mode);
    EXPECT_EQ(saved.json["local_data"]["counts"]["items"], 1);
  }
}

// A regular file stands where the log folder's parent should be, so the folder cannot be made.
TEST(Lifecycle, UnwritableLogDirectoryEndsAtTheSecondStep) {
  qov::testing::TempDir dir;
  qov::testing::WriteFile(dir.file("plain-file"), "not a directory");
  Program program(dir.path());
  program.SetEnv("QOV_LOG_FILE", dir.file("plain-file") + "/logs/qov.log");
  auto exit = RunToExit(program);
  ASSERT_TRUE(exit) << program.Output();
  EXPECT_TRUE(exit->exited);
  EXPECT_EQ(exit->code, 1);
  EXPECT_TRUE(Contains(program.Stdout() + program.Stderr(), "desktop logging bootstrap failed: "))
      << program.Output();
}

TEST(Lifecycle, OnlyTheSingleCharacterOneDisablesTheLocalApi) {
  struct Case {
    std::string value;
    bool listens;
  };
  // Only the exact string "1" turns the API off; "0", "true", "yes" and "1" with padding all leave
  // it listening.
  const Case cases[] = {{"1", false}, {"true", true}, {"yes", true}, {"0", true}, {" 1", true}, {"1 ", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("QOV_DISABLE_LOCAL_API='" + c.value + "'");
    Rig rig;
    rig.program.SetEnv("QOV_DISABLE_LOCAL_API", c.value);
    if (c.listens) {
      ASSERT_TRUE(rig.Start());
      continue;
    }
    ASSERT_TRUE(rig.program.Spawn());
    // Once the log is open, the API would be listening within moments.
    ASSERT_TRUE(rig.program.WaitForStdout("desktop logging initialized", seconds(15))) << rig.program.Output();
    // Gives the API time to come up if it were going to, before checking that it did not.
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_FALSE(rig.program.WaitExit(milliseconds(0))) << rig.program.Output();
    Answer a = rig.get("/health");
    // Status 0 means no connection was made at all.
    EXPECT_EQ(a.status, 0) << "something answered on the disabled API's address";
    EXPECT_FALSE(Contains(rig.program.Stdout(), "local api listening")) << rig.program.Output();
    auto exit = rig.program.Stop();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0) << rig.program.Output();
  }
}

TEST(Lifecycle, SigtermWithASlowRequestInFlightEndsWithinTheShutdownLimit) {
  Rig rig;
  // The first pass bootstraps; the server holds that answer much longer than
  // the shutdown limit (the sync client gives up only after 20 s).
  rig.sync.InjectFault(devsync::Route::Bootstrap, devsync::Fault::Delay(seconds(60)));
  ASSERT_TRUE(rig.Start());
  // The tick runs on its own thread because its answer is held back by the delayed bootstrap.
  auto tick = std::async(std::launch::async, [&] { return rig.post("/api/sync/tick", ordered_json::object()); });
  bool syncing = false;
  // Polls the panel up to 300 times, 10 ms apart, so about 3 s, until the pass reports it is
  // syncing.
  for (int i = 0; i < 300 && !syncing; ++i) {
    syncing = rig.panel()["diagnostics"]["ConnectivityState"] == "syncing";
    if (!syncing) std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_TRUE(syncing) << "the pass never reached the server";

  auto start = std::chrono::steady_clock::now();
  rig.program.Signal(SIGTERM);
  auto exit = rig.program.WaitExit(seconds(7));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(exit) << "still running 7 s after SIGTERM\n" << rig.program.Output();
  EXPECT_TRUE(exit->exited);
  EXPECT_EQ(exit->code, 0) << rig.program.Output();
  // Taking at least 4 s shows the program waited for the request instead of cutting it off at
  // once; the 7 s wait bounds the 5 s limit from above.
  EXPECT_GE(took, seconds(4)) << "the request in progress should have been given its 5 seconds";
  // The in-flight request got no answer; its client sees the connection end.
  Answer lost = tick.get();
  // The held request never finished, so its client sees no 200.
  EXPECT_NE(lost.status, 200);
  rig.sync.Stop();
}

TEST(Lifecycle, FilesAndFoldersOfAFirstStartAreTheOwnersOnly) {
  Rig rig;
  // Folders that do not exist yet: the program makes them.
  const std::string data = rig.dir.file("home/data");
  rig.program.SetEnv("QOV_APP_DATA_DIR", data);
  rig.program.SetEnv("QOV_DEVICE_TOKEN", "tok-modes");
  // With a umask that would leave everything open to everyone.
  mode_t old_mask = ::umask(0);
  bool started = rig.program.Start();
  ::umask(old_mask);
  ASSERT_TRUE(started) << rig.program.Output();
  Answer saved = rig.post("/api/offline/save", SaveBody("items", "m-1", {{"name", "x"}}));
  ASSERT_EQ(saved.status, 200) << saved.body;
  // Saving a user makes the users file appear, so its mode can be checked as well.
  ASSERT_EQ(rig.post("/api/local-auth/users/save", {{"username", "sara"}, {"password", "sara-pass"}}).status, 200);
  ASSERT_TRUE(rig.program.Stop());

  struct Case {
    std::string path;
    mode_t want;
  };
  const std::vector<Case> cases = {
      {rig.dir.file("home"), 0700},
      {data, 0700},
      {data + "/logs", 0700},
      {data + "/logs/qov-desktop.log", 0600},
      {data + "/desktop.sqlite", 0600},
      {data + "/desktop.sqlite.skeleton.json", 0600},
      {data + "/desktop.sqlite.users.json", 0600},
      {data + "/desktop.sqlite.device.json", 0600},
      {data + "/local-api-token", 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(std::filesystem::exists(c.path));
    EXPECT_EQ(ModeOf(c.path), c.want);
  }
}

TEST(Lifecycle, FoldersThatExistKeepTheirMode) {
  // Each iteration gives the existing folders one mode; the program must neither tighten nor
  // loosen them.
  for (mode_t mode : {0700u, 0750u, 0755u}) {
    SCOPED_TRACE(mode);
    Rig rig;
    const std::string logs = rig.dir.file("logs");
    const std::string own_log_dir = rig.dir.file("elsewhere");
    for (const std::string& dir : {logs, own_log_dir}) {
      ASSERT_EQ(::mkdir(dir.c_str(), mode), 0);
      ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    }
    ::chmod(rig.dir.path().c_str(), mode);
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.program.Stop());
    // A named log file in a folder of its own (a home folder, say).
    rig.program.SetEnv("QOV_LOG_FILE", own_log_dir + "/x.log");
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.program.Stop());
    EXPECT_EQ(ModeOf(rig.dir.path()), mode);
    EXPECT_EQ(ModeOf(logs), mode);
    EXPECT_EQ(ModeOf(own_log_dir), mode);
    // The folders keep their mode, but the log file made inside one is still 0600.
    EXPECT_EQ(ModeOf(own_log_dir + "/x.log"), 0600u);
    ::chmod(rig.dir.path().c_str(), 0700);
  }
}

TEST(Lifecycle, BlankAdministratorPasswordStopsTheStart) {
  // Spaces, tabs and newlines alone count as blank; an unset variable is treated differently, as
  // the message says.
  for (const char* password : {" ", "   ", "\t", " \n "}) {
    SCOPED_TRACE(std::string("password '") + password + "'");
    qov::testing::TempDir dir;
    Program program(dir.path());
    program.SetEnv("QOV_ADMIN_PASSWORD", password);
    auto exit = RunToExit(program);
    ASSERT_TRUE(exit) << program.Output();
    EXPECT_TRUE(exit->exited);
    EXPECT_EQ(exit->code, 1);
    EXPECT_TRUE(Contains(program.Stderr(), "desktop bootstrap failed: QOV_ADMIN_PASSWORD is blank; set a real "
                                           "password or leave it unset"))
        << program.Output();
    // The refusal comes before any administrator is written to disk.
    EXPECT_FALSE(std::filesystem::exists(dir.file("desktop.sqlite.users.json"))) << "no administrator was made";
  }
}

TEST(Lifecycle, TheLocalApiListensOnTheLoopbackOnly) {
  // One free port serves every case, because each one is expected to be refused rather than bound.
  const int port = FreePort();
  const std::string p = std::to_string(port);
  // The wildcard addresses in IPv4 and IPv6, a non-loopback IPv4 address and a host name are all
  // refused.
  for (const std::string& address : {"0.0.0.0:" + p, "[::]:" + p, "192.0.2.1:" + p, "example.com:" + p}) {
    SCOPED_TRACE(address);
    qov::testing::TempDir dir;
    Program program(dir.path());
    program.SetEnv("QOV_LOCAL_API_ADDR", address);
    auto exit = RunToExit(program);
    ASSERT_TRUE(exit) << program.Output();
    EXPECT_EQ(exit->code, 1);
    EXPECT_TRUE(Contains(program.Stdout(), "local api start failed: listen tcp " + address +
                                               ": listen address must be a loopback address (127.0.0.0/8, "
                                               "localhost or [::1])"))
        << program.Output();
  }
  // An empty host means 127.0.0.1, which the program says it listens on.
  Rig rig;
  // An empty host with only a port is accepted.
  rig.program.SetEnv("QOV_LOCAL_API_ADDR", ":" + p);
  ASSERT_TRUE(rig.Start());
  EXPECT_TRUE(rig.program.WaitForStdout("local api listening on http://127.0.0.1:" + p + "\n", seconds(5)))
      << rig.program.Output();
  EXPECT_TRUE(rig.program.WaitForStdout("open the interface at http://127.0.0.1:" + p + "/?token=", seconds(5)));
  EXPECT_EQ(rig.get("/api/status/panel").status, 200);
}

}  // namespace
}  // namespace qov::blackbox
