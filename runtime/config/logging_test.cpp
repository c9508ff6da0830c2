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

TEST(ConfigureLogging, AppendsLinesInTheFixedFormat) {
  TempDir dir;
  std::string path = dir.file("logs/nested/qov-desktop.log");
  ASSERT_TRUE(configureLogging(path).has_value());
  QOV_LOG("hello {}", "world");
  std::string content = ReadFile(path);
  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} logging(_test)?\.cpp:\d+: )");
  EXPECT_NE(content.find("desktop logging initialized: " + path + "\n"), std::string::npos) << content;
  EXPECT_NE(content.find("logging_test.cpp:"), std::string::npos) << content;
  EXPECT_NE(content.find(": hello world\n"), std::string::npos) << content;
  std::smatch m;
  EXPECT_TRUE(std::regex_search(content, m, line)) << content;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  useDefaultLogging();
}

TEST(ConfigureLogging, KeepsEarlierLines) {
  TempDir dir;
  std::string path = dir.file("qov.log");
  WriteFile(path, "earlier line\n");
  ASSERT_TRUE(configureLogging(path).has_value());
  QOV_LOG("later");
  std::string content = ReadFile(path);
  EXPECT_EQ(content.rfind("earlier line\n", 0), 0u) << content;
  EXPECT_NE(content.find(": later\n"), std::string::npos);
  useDefaultLogging();
}

TEST(ConfigureLogging, FailsWhenTheDirectoryCannotBeCreated) {
  TempDir dir;
  std::string blocker = dir.file("file");
  WriteFile(blocker, "x");
  auto result = configureLogging(blocker + "/logs/qov.log");
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().message.empty());
}

TEST(ConfigureLogging, EmptyPathDoesNothing) { EXPECT_TRUE(configureLogging("").has_value()); }

}  // namespace
}  // namespace qov::config
