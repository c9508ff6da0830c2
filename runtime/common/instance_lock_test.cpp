/*
 * Tests AcquireInstanceLock inside one process. A second acquire on the same database path is
 * refused with the folder and pid message, a path in another folder locks on its own, and
 * destroying the holder frees the lock. A lock file emptied of its pid still locks, and the
 * message then has no pid part.
 */
#include "runtime/common/instance_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "testsupport/testsupport.h"

namespace qov {
namespace {

using qov::testing::TempDir;

TEST(InstanceLock, ASecondHolderIsRefusedWithTheFolderAndThePidUntilTheFirstLetsGo) {
  TempDir dir;
  const std::string db = dir.file("data/desktop.sqlite");  // the folder does not exist yet
  {
    auto first = AcquireInstanceLock(db);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->Path(), db + ".lock");
    // This works inside one process because each call opens its own descriptor, and flock locks on
    // separate open files conflict even when one process holds both.
    auto second = AcquireInstanceLock(db);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "the data folder " + dir.file("data") +
                                          " is in use by another running copy of the program (pid " +
                                          std::to_string(::getpid()) + ")");
    // Another folder is another lock.
    EXPECT_TRUE(AcquireInstanceLock(dir.file("other/desktop.sqlite")));
  }
  // first was destroyed at the closing brace above, so its descriptor is closed and the lock is
  // free again; the lock in the other folder was a temporary and was released at once.
  EXPECT_TRUE(AcquireInstanceLock(db)) << "released with its holder";
}

TEST(InstanceLock, ALockFileWithoutAPidStillLocks) {
  TempDir dir;
  const std::string db = dir.file("desktop.sqlite");
  auto first = AcquireInstanceLock(db);
  ASSERT_TRUE(first);
  // Empties the pid the first holder wrote. holderPid then reads 0 bytes and returns 0, while the
  // flock itself stays held.
  ASSERT_EQ(::truncate((db + ".lock").c_str(), 0), 0);
  auto second = AcquireInstanceLock(db);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message,
            "the data folder " + dir.path() + " is in use by another running copy of the program");
}

}  // namespace
}  // namespace qov
