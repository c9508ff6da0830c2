#pragma once

// One program per data folder. Two programs on one folder would each rewrite
// the state file from their own memory and lose each other's saves, so the
// program takes an exclusive lock on "<database>.lock" before it opens any
// store or the users file and holds it until it ends. The lock is an flock:
// the system drops it when the holder ends in any way, so a killed program
// never blocks the next start. The lock file holds the holder's process id,
// for the message the next program shows.
#include <string>

#include "runtime/common/error.h"

namespace qov {

class InstanceLock {
 public:
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  ~InstanceLock();  // releases the lock

  const std::string& Path() const { return path_; }

 private:
  friend Result<InstanceLock> AcquireInstanceLock(const std::string& database_path);
  InstanceLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::string path_;
  int fd_ = -1;
};

// Takes the lock beside `database_path` ("desktop.sqlite" when empty),
// creating its directory when missing. When another program holds it, fails
// at once with "the data folder <folder> is in use by another running copy
// of the program (pid <n>)" (without the pid when the file does not name
// one); other failures carry the system's error.
[[nodiscard]] Result<InstanceLock> AcquireInstanceLock(const std::string& database_path);

}  // namespace qov
