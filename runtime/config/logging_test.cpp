/*
 * Tests for configureLogging: the line format, owner-only modes on created folders and the file,
 * unchanged modes on folders that already exist, appending to earlier content, failure when the
 * path crosses a plain file, and an empty path. Each test that installs a file logger ends with
 * useDefaultLogging.
 */
#include "runtime/config/logging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "runtime/common/log.h"
#include "testsupport/testsupport.h"

namespace qov::config {
namespace {

using qov::testing::ReadFile;
using qov::testing::TempDir;
using qov::testing::WriteFile;

// Keeps only the permission bits, and returns 0 when stat fails so a missing path never matches an
// expected mode.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(ConfigureLogging, AppendsLinesInTheFixedFormat) {
  TempDir dir;
  // Both "logs" and "nested" are missing, so makeMissingDirectories must create two levels.
  std::string path = dir.file("logs/nested/qov-desktop.log");
  ASSERT_TRUE(configureLogging(path).has_value());
  QOV_LOG("hello {}", "world");
  std::string content = ReadFile(path);
  // The file part matches logging.cpp, which writes the initialization line, or logging_test.cpp,
  // which writes the hello line.
  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} logging(_test)?\.cpp:\d+: )");
  EXPECT_NE(content.find("desktop logging initialized: " + path + "\n"), std::string::npos) << content;
  EXPECT_NE(content.find("logging_test.cpp:"), std::string::npos) << content;
  EXPECT_NE(content.find(": hello world\n"), std::string::npos) << content;
  std::smatch m;
  EXPECT_TRUE(std::regex_search(content, m, line)) << content;
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(dir.file("logs")), 0700u) << "a folder the program makes is owner only";
  EXPECT_EQ(modeOf(dir.file("logs/nested")), 0700u);
  // Puts back the standard-error logger so later tests do not write into this test's file.
  useDefaultLogging();
}

TEST(ConfigureLogging, LeavesTheModeOfExistingFoldersAlone) {
  TempDir dir;
  for (mode_t mode : {0700u, 0755u, 0750u}) {
    std::string folder = dir.file("logs-" + std::to_string(mode));
    ASSERT_EQ(::mkdir(folder.c_str(), mode), 0);
    // mkdir's mode is masked by the umask, so chmod sets the exact mode being checked.
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);  // past the umask
    ASSERT_TRUE(configureLogging(folder + "/qov.log").has_value());
    EXPECT_EQ(modeOf(folder), mode);
    EXPECT_EQ(modeOf(folder + "/qov.log"), 0600u);
  }
  useDefaultLogging();
}

TEST(ConfigureLogging, KeepsEarlierLines) {
  TempDir dir;
  std::string path = dir.file("qov.log");
  WriteFile(path, "earlier line\n");
  ::chmod(path.c_str(), 0644);  // as an older version left it
  ASSERT_TRUE(configureLogging(path).has_value());
  // The existing 0644 file is ours and a plain file, so configureLogging narrows it with fchmod.
  EXPECT_EQ(modeOf(path), 0600u);
  QOV_LOG("later");
  std::string content = ReadFile(path);
  EXPECT_EQ(content.rfind("earlier line\n", 0), 0u) << content;
  EXPECT_NE(content.find(": later\n"), std::string::npos);
  useDefaultLogging();
}

TEST(ConfigureLogging, FailsWhenTheDirectoryCannotBeCreated) {
  TempDir dir;
  // The plain file sits where a folder is needed. mkdir fails with EEXIST and stat shows no
  // directory, so the error names ENOTDIR.
  std::string blocker = dir.file("file");
  WriteFile(blocker, "x");
  auto result = configureLogging(blocker + "/logs/qov.log");
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().message.empty());
}

TEST(ConfigureLogging, EmptyPathDoesNothing) { EXPECT_TRUE(configureLogging("").has_value()); }

}  // namespace
}  // namespace qov::config
