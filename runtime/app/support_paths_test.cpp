/*
 * Checks path resolution with XDG_CONFIG_HOME pinned, so the default data directory is
 * predictable, and checks absolute paths against the test's own working directory.
 */
#include "runtime/app/support_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/config/config.h"
#include "testsupport/testsupport.h"

namespace qov::app {
namespace {

using qov::testing::ScopedEnv;

TEST(SupportPaths, AppDataDirIsTheTrimmedSettingOrTheDefault) {
  ScopedEnv xdg("XDG_CONFIG_HOME", "/home/u/.config");
  EXPECT_EQ(resolvedAppDataDir("  /data/qov \t"), "/data/qov");
  // Text that is blank after trimming is treated like empty text and takes the default under the
  // pinned config home.
  EXPECT_EQ(resolvedAppDataDir("   "), "/home/u/.config/qov-desktop");
  EXPECT_EQ(resolvedAppDataDir(""), config::defaultAppDataDir());
}

TEST(SupportPaths, LogFileIsTheTrimmedSettingOrUnderTheAppDataDir) {
  ScopedEnv xdg("XDG_CONFIG_HOME", "/home/u/.config");
  EXPECT_EQ(resolvedLogFile("/data/qov", " /var/log/qov.log "), "/var/log/qov.log");
  EXPECT_EQ(resolvedLogFile("/data/qov", "   "), "/data/qov/logs/qov-desktop.log");
  EXPECT_EQ(resolvedLogFile("", ""), "/home/u/.config/qov-desktop/logs/qov-desktop.log");
}

TEST(SupportPaths, AbsolutePathJoinsTheWorkingDirectoryAndNormalises) {
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(absolutePath(""), "");
  EXPECT_EQ(absolutePath(" \t "), "");
  EXPECT_EQ(absolutePath("desktop.sqlite"), cwd + "/desktop.sqlite");
  // Dot segments resolve and doubled slashes collapse; the next line shows a trailing slash being
  // dropped.
  EXPECT_EQ(absolutePath("./a/../b//c.db"), cwd + "/b/c.db");
  EXPECT_EQ(absolutePath("/x/./y/"), "/x/y");
  EXPECT_EQ(workingDirectory(), cwd);
}

}  // namespace
}  // namespace qov::app
