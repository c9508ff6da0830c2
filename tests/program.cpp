/*
 * Starts the desktop binary as a child with posix_spawn, watches it and stops it, for black-box
 * tests. The constructor picks a loopback port and fills env_ with defaults. SetEnv edits env_ and
 * port_, and Spawn builds the child's environment from env_, sending stdout and stderr to
 * per-spawn files under the data directory. pid_ is the shared state: it is positive while a child
 * is believed to run, and WaitHealthy, WaitExit or Stop set it back to -1 when they reap the
 * child. Variables must be set before Spawn, and Client, WaitHealthy and TokenFile read port_ and
 * env_ when they run.
 */
#include "tests/program.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace qov::blackbox {
namespace {

// A file that cannot be opened yields "", so Stdout, Stderr and Token return "" before the first
// spawn.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

int portOf(const std::string& address) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return 0;
  try {
    return std::stoi(address.substr(colon + 1));
  } catch (...) {
    return 0;
  }
}

// A normal exit keeps its exit code and a signal death keeps the signal number. Any other status
// keeps the defaults: exited false, code -1.
Exit decode(int status) {
  if (WIFEXITED(status)) return {true, WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) return {false, WTERMSIG(status)};
  return {};
}

}  // namespace

// Binding to port 0 makes the kernel choose a free port, which getsockname reads back. The socket
// is then closed so the child can bind that port. A result of 0 means socket, bind or getsockname
// failed.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int port = 0;
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// port_ is fixed here and copied into QOV_LOCAL_API_ADDR, so the child listens where Client and
// WaitHealthy will look.
Program::Program(std::string data_dir) : data_dir_(std::move(data_dir)) {
  port_ = FreePort();
  env_["QOV_APP_DATA_DIR"] = data_dir_;
  env_["QOV_HEADLESS"] = "1";
  env_["QOV_ADMIN_PASSWORD"] = "blackbox-admin";
  env_["QOV_LOCAL_API_ADDR"] = "127.0.0.1:" + std::to_string(port_);
  // Nothing listens on port 1: a sync or shop request fails at once unless a
  // test points the program at a development server.
  env_["QOV_API_BASE_URL"] = "http://127.0.0.1:1/qov/api/v1";
}

// SIGKILL followed by a blocking waitpid leaves no child running or unreaped after the Program is
// gone.
Program::~Program() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void Program::SetEnv(const std::string& name, std::optional<std::string> value) {
  if (value) {
    env_[name] = *value;
  } else {
    env_.erase(name);
  }
  // Keeps port_ in step with the child's address: a new address gives its port (0 if unparsable),
  // and removing the variable sets port_ to 17891.
  if (name == "QOV_LOCAL_API_ADDR") port_ = value ? portOf(*value) : 17891;
}

bool Program::Spawn() {
  // A running child is never replaced; it must be stopped or waited for first.
  if (pid_ > 0) return false;
  // Each spawn writes its own numbered files (child-1.out, child-2.out), so a restart keeps the
  // earlier run's output. The counter advances even when posix_spawn then fails.
  ++spawns_;
  out_path_ = data_dir_ + "/child-" + std::to_string(spawns_) + ".out";
  err_path_ = data_dir_ + "/child-" + std::to_string(spawns_) + ".err";

  std::vector<std::string> vars;
  // Drops every QOV_ variable of the test process and then appends env_, so only the Program's own
  // QOV_ settings reach the child.
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "QOV_", 4) != 0) vars.emplace_back(*e);
  }
  for (const auto& [name, value] : env_) vars.push_back(name + "=" + value);
  std::vector<char*> envp;
  // envp holds pointers into the strings of vars, so vars must stay unchanged until posix_spawn
  // has run.
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null. The output files are created with mode 0644 and
  // truncated.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The child starts with default signal handling and an empty mask, whatever
  // the test runner set up.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // QOV_DESKTOP_BINARY is a path fixed at build time; posix_spawn uses it as given, without a PATH
  // search.
  std::string binary = QOV_DESKTOP_BINARY;
  char* argv[] = {binary.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, binary.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // On failure pid_ stays -1, so Running is false and the waits return at once.
  if (rc != 0) return false;
  pid_ = pid;
  return true;
}

bool Program::Start(std::chrono::milliseconds limit) { return Spawn() && WaitHealthy(limit); }

bool Program::WaitHealthy(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(1, 0);
  client.set_read_timeout(5, 0);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pid_ <= 0) return false;
    int status = 0;
    // A child that already exited is reaped here and pid_ cleared, so a crash at start ends the
    // wait instead of polling until the deadline.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    auto res = client.Get("/health");
    // A failed or non-200 answer leads to another try after 20 ms. The last try can run past the
    // deadline by up to its client timeouts.
    if (res && res->status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool Program::WaitForStdout(const std::string& text, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // The file is checked before pid_, so text already written still counts after the child was
    // reaped elsewhere.
    if (Stdout().find(text) != std::string::npos) return true;
    if (pid_ <= 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void Program::Signal(int sig) const {
  if (pid_ > 0) ::kill(pid_, sig);
}

std::optional<Exit> Program::WaitExit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child runs. The deadline is checked only after a
    // poll, so even a zero limit looks once.
    pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      pid_ = -1;
      return decode(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Without a child, Signal does nothing and WaitExit returns nullopt at once.
std::optional<Exit> Program::Stop(std::chrono::milliseconds limit) {
  Signal(SIGTERM);
  auto exit = WaitExit(limit);
  // A child still running after the limit is killed and reaped, yet nullopt is returned so the
  // caller can tell it did not stop on SIGTERM.
  if (!exit && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  return exit;
}

// Reads the files of the latest spawn only, and "" before any spawn.
std::string Program::Stdout() const { return readAll(out_path_); }
std::string Program::Stderr() const { return readAll(err_path_); }
std::string Program::Output() const { return "--- stdout:\n" + Stdout() + "--- stderr:\n" + Stderr(); }
// Follows data_dir_, not a QOV_APP_DATA_DIR a test may have changed.
std::string Program::DefaultLogFile() const { return data_dir_ + "/logs/qov-desktop.log"; }

// QOV_SQLITE_DATABASE wins: "/tmp/d/db/desktop.sqlite" gives "/tmp/d/db/local-api-token".
// Otherwise the file sits in QOV_APP_DATA_DIR from env_, or in data_dir_ when that variable was
// removed.
std::string Program::TokenFile() const {
  auto db = env_.find("QOV_SQLITE_DATABASE");
  if (db != env_.end()) return (std::filesystem::path(db->second).parent_path() / "local-api-token").string();
  auto data = env_.find("QOV_APP_DATA_DIR");
  return (data == env_.end() ? data_dir_ : data->second) + "/local-api-token";
}

// Trailing CR and LF are stripped, so "abc\r\n" gives "abc".
std::string Program::Token() const {
  std::string text = readAll(TokenFile());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Builds a fresh client on each call with the current port_. The long read limit leaves room for
// slow answers such as a delayed shop push.
std::unique_ptr<httplib::Client> Program::Client() const {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
  client->set_connection_timeout(2, 0);
  client->set_read_timeout(30, 0);
  client->set_write_timeout(5, 0);
  return client;
}

}  // namespace qov::blackbox
