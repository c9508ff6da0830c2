#pragma once

// Runs the built qov-desktop as a child process for black-box tests. The
// child gets a clean environment (no QOV_* variable of the test run leaks
// in) plus the variables a test sets, its standard output and error go to
// files, and tests reach it only over HTTP and through its files.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <httplib.h>

namespace qov::blackbox {

// A loopback port that was free a moment ago (bound with port 0, then closed).
int FreePort();

// How a child process ended.
struct Exit {
  bool exited = false;  // ended through exit (else killed by a signal)
  int code = -1;        // exit status, or the signal number when !exited
};

class Program {
 public:
  // The program keeps its data (state file, users file, log) in data_dir.
  explicit Program(std::string data_dir);
  ~Program();  // kills a child that is still running
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Sets (or, with nullopt, removes) a variable of the child's environment.
  // The defaults: QOV_APP_DATA_DIR, QOV_HEADLESS=1, QOV_ADMIN_PASSWORD and
  // QOV_LOCAL_API_ADDR=127.0.0.1:<free port>. Takes effect at the next Spawn.
  void SetEnv(const std::string& name, std::optional<std::string> value);

  // Starts the child; false when it could not be spawned.
  bool Spawn();
  // Spawn, then poll GET /health until it answers 200. False (with the
  // child's output in the failure message of the caller) when the child
  // exits first or no answer comes within the limit.
  bool Start(std::chrono::milliseconds limit = std::chrono::seconds(15));
  bool WaitHealthy(std::chrono::milliseconds limit);
  // Polls the child's standard output until it holds text; false after the
  // limit or when the child exits first.
  bool WaitForStdout(const std::string& text, std::chrono::milliseconds limit);

  // SIGTERM, then wait for the exit. nullopt when it is still running after
  // the limit (it is then killed).
  std::optional<Exit> Stop(std::chrono::milliseconds limit = std::chrono::seconds(10));
  void Signal(int sig) const;
  // Waits for the child to end; nullopt after the limit.
  std::optional<Exit> WaitExit(std::chrono::milliseconds limit);
  bool Running() const { return pid_ > 0; }

  int Port() const { return port_; }
  const std::string& DataDir() const { return data_dir_; }
  std::string Stdout() const;
  std::string Stderr() const;
  // Both streams, for failure messages.
  std::string Output() const;
  // The log file at its default place under the data directory.
  std::string DefaultLogFile() const;
  // The local API token file, beside the users file (written at first start),
  // following QOV_SQLITE_DATABASE or QOV_APP_DATA_DIR when a test moved them.
  std::string TokenFile() const;
  // The token in it, "" before the first start.
  std::string Token() const;

  // A client for the local API with generous limits.
  std::unique_ptr<httplib::Client> Client() const;

 private:
  std::string data_dir_;
  std::string out_path_;
  std::string err_path_;
  std::map<std::string, std::string> env_;
  int port_ = 0;
  pid_t pid_ = -1;
  int spawns_ = 0;
};

}  // namespace qov::blackbox
