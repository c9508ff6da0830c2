// Sync server answers meant to hurt the device: every one ends the tick with
// a clear error, leaves the local data as it was, never crashes, keeps every
// text the status records show valid UTF-8, and sends the device token to
// no other origin.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/common/json_parse.h"
#include "runtime/common/utf8.h"
#include "runtime/repository/file_store.h"
#include "runtime/sync/worker.h"
#include "testsupport/testsupport.h"
#include "tools/devsync/devsync_server.h"

namespace qov::sync {
namespace {

using namespace std::chrono_literals;
using devsync::DevSyncServer;
using devsync::Fault;
using devsync::Route;
using repository::QueueItem;

// The home server requires this token; the final check proves it never reached the other server.
constexpr const char* kToken = "secret-device-token";

// Used as a redirect target that points at a different port from home.
std::string origin(const DevSyncServer& server) { return "http://127.0.0.1:" + std::to_string(server.Port()); }

TEST(HostileSyncAnswers, EndTheTickWithAClearErrorAndLeaveNoTrace) {
  // Lives across every case, so its request count at the end covers the whole table.
  DevSyncServer other;  // a server the token must never reach
  ASSERT_TRUE(other.Start());
  const std::string persian = "\xD8\xB3\xD8\xB1\xD9\x88\xD8\xB1";  // سرور

  struct Case {
    std::string name;
    Route route;
    std::function<Fault(const DevSyncServer& home)> fault;
    std::function<std::string(const DevSyncServer& home)> want;  // the whole message
  };
  // Each case puts one fault on one route, and want gives the exact Message the tick must end
  // with. In the first case, the expected text keeps only the 2047 'x's, so a character split by
  // the cut is dropped whole instead of leaving a broken sequence.
  std::vector<Case> cases = {
      {"error page cut inside a Persian character", Route::Bootstrap,
       [&](const DevSyncServer&) { return Fault::ErrorStatus(500, std::string(2047, 'x') + persian); },
       [](const DevSyncServer&) { return "remote request failed with status 500: " + std::string(2047, 'x'); }},
      {"Latin-1 error page", Route::Bootstrap,
       [](const DevSyncServer&) {
         return Fault::ErrorStatus(502,
                                   "<p>donn\xE9"
                                   "es indisponibles</p>");
       },
       [](const DevSyncServer&) {
         // The same page, with the one byte that is not valid UTF-8 replaced by the bytes shown,
         // so the message is repaired rather than rejected.
         return std::string(
             "remote request failed with status 502: <p>donn\xEF\xBF\xBD"
             "es indisponibles</p>");
       }},
      {"payload nested 10 000 levels", Route::Bootstrap, [](const DevSyncServer&) { return Fault::DeepPayload(10000); },
       [](const DevSyncServer&) { return std::string(kJsonTooDeepMessage); }},
      {"payload nested 300 000 levels", Route::Bootstrap,
       [](const DevSyncServer&) { return Fault::DeepPayload(300000); },
       [](const DevSyncServer&) { return std::string(kJsonTooDeepMessage); }},
      {"answer over 64 MiB", Route::Bootstrap,
       [](const DevSyncServer&) { return Fault::Oversized(kSyncMaxAnswer + 1); },
       [](const DevSyncServer& home) {
         // Comes from perform's size-limit branch, which names the first method and host; the text
         // holds only if the client's body_limit formats as "64 MiB" through sizeText.
         return "GET 127.0.0.1:" + std::to_string(home.Port()) + ": answer is larger than the 64 MiB limit";
       }},
      {"redirect to another host", Route::Bootstrap,
       [&](const DevSyncServer&) { return Fault::RedirectTo(origin(other)); },
       [&](const DevSyncServer& home) {
         return "GET 127.0.0.1:" + std::to_string(home.Port()) +
                ": redirect to another origin (127.0.0.1:" + std::to_string(other.Port()) + ") is refused";
       }},
      {"redirect of a push to another host", Route::Push,
       [&](const DevSyncServer&) { return Fault::RedirectTo(origin(other), 308); },
       [&](const DevSyncServer& home) {
         // A 308 keeps the POST, so the message starts with POST. The refusal happens before any
         // hop reaches the other server.
         return "POST 127.0.0.1:" + std::to_string(home.Port()) +
                ": redirect to another origin (127.0.0.1:" + std::to_string(other.Port()) + ") is refused";
       }},
      {"redirect to another name of the same server", Route::Bootstrap,
       [](const DevSyncServer& home) { return Fault::RedirectTo("http://localhost:" + std::to_string(home.Port())); },
       [](const DevSyncServer& home) {
         // Same port and same machine, but originOf compares host text, so this counts as another
         // origin.
         return "GET 127.0.0.1:" + std::to_string(home.Port()) +
                ": redirect to another origin (localhost:" + std::to_string(home.Port()) + ") is refused";
       }},
  };

  for (const Case& c : cases) {
    // A fresh server, store and worker for each case, so no cursor, queue or fault carries over.
    DevSyncServer home;
    ASSERT_TRUE(home.Start());
    home.RequireDeviceToken(kToken);
    testing::TempDir dir;
    auto opened = repository::NewSQLiteRepository(dir.file("desktop.sqlite"));
    ASSERT_TRUE(opened) << opened.error().message;
    std::shared_ptr<repository::SQLiteRepository> repo = std::move(*opened);
    QueueItem item;
    item.EntityType = "items";
    item.EntityUUID = "mine";
    item.Operation = "upsert";
    // A queued local change that a push would send.
    item.PayloadJSON = R"({"name":"Mine"})";
    item.Version = 1;
    ASSERT_TRUE(repo->SaveQueueItem(item));
    auto monitor = std::make_shared<ConnectivityMonitor>();
    auto log = std::make_shared<Diagnostics>(100);
    auto client = std::make_shared<Client>(home.BaseURL(), "acme", "device-1", NewCurlTransport(), 10s);
    client->SetDeviceToken(kToken);
    Worker worker(repo, monitor, log, client, 300s);
    // One remote change that a successful pull would store locally.
    ASSERT_TRUE(home.AddChange("parties", "p1", "upsert", R"({"name":"Sara"})", 1));
    home.InjectFault(c.route, c.fault(home));

    WorkerResult r = worker.Tick();
    // Every hostile answer in the table ends the tick as "offline", not as a crash or a partial
    // success.
    EXPECT_EQ(r.Status, "offline") << c.name;
    EXPECT_EQ(r.Message, c.want(home)) << c.name;
    // ToValidUtf8 leaves text unchanged only when it is already valid UTF-8.
    EXPECT_EQ(ToValidUtf8(monitor->LastError()), monitor->LastError()) << c.name;
    // What the status routes write out: the strict writer must accept it.
    EXPECT_NO_THROW((void)nlohmann::ordered_json(log->LastResult()).dump()) << c.name;
    // The JSON writer throws on invalid UTF-8 by default, so this checks that every logged text is
    // clean UTF-8.
    EXPECT_NO_THROW((void)nlohmann::ordered_json(log->Events()).dump()) << c.name;
    // The pull cursor never moved, so nothing from a faulty answer was applied.
    EXPECT_EQ(repo->LoadCursor(kPullCursorKey).value(), 0) << c.name;
    std::vector<std::string> types = {"items", "parties"};
    auto stored = repo->EntityPayloads(types);
    ASSERT_TRUE(stored) << c.name;
    EXPECT_TRUE((*stored)["items"].empty() && (*stored)["parties"].empty()) << c.name << ": nothing was pulled";
    // The feed holds the change added above, plus one more entry only when the fault was not on
    // the push route.
    EXPECT_EQ(home.Feed().size(), c.route == Route::Push ? 1u : 2u) << c.name << ": only a push that arrived applies";
  }
  // Covers every request route for the whole table, not only the redirect cases.
  EXPECT_EQ(other.RequestCount(Route::Any), 0u) << "the token went to another server";
}

}  // namespace
}  // namespace qov::sync
