/*
 * Runs ReplaceFile and the functions next to it against a real temporary directory. FailingOps
 * fails one chosen call to show what each failure leaves: the old content or the new, the
 * temporary file gone, and the stage reported.
 */
#include "runtime/common/durable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testsupport/testsupport.h"

namespace qov {
namespace {

using qov::testing::ReadFile;
using qov::testing::TempDir;
using qov::testing::WriteFile;

mode_t modeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Masks off the file-type bits so that only the permissions are compared.
  return st.st_mode & 0777;
}

enum class Step { kNone, kWrite, kSync, kRename, kSyncDir };

// Open, close and remove stay real, so a temporary file is actually created and its removal can be
// observed.
class FailingOps : public PosixFileOps {
 public:
  Step fail = Step::kNone;
  Result<void> Write(int handle, std::string_view bytes) override {
    if (fail == Step::kWrite) return Fail("write: no space left on device");
    return PosixFileOps::Write(handle, bytes);
  }
  Result<void> Sync(int handle) override {
    if (fail == Step::kSync) return Fail("sync: input/output error");
    return PosixFileOps::Sync(handle);
  }
  Result<void> Rename(const std::string& from, const std::string& to) override {
    if (fail == Step::kRename) return Fail("rename: permission denied");
    return PosixFileOps::Rename(from, to);
  }
  Result<void> SyncDir(const std::string& dir) override {
    if (fail == Step::kSyncDir) return Fail("sync dir: input/output error");
    return PosixFileOps::SyncDir(dir);
  }
};

TEST(DurableFile, ReplacesWholeAndOwnerOnlyAlsoOverAnOlderFileOrTemporaryFile) {
  TempDir dir;
  const std::string path = dir.file("state.json");
  // The old file and a leftover temporary file both start with looser modes. A mode of 0600
  // afterwards shows that permissions were set on the reused temporary file, not only at creation.
  WriteFile(path, "old");
  ::chmod(path.c_str(), 0644);
  WriteFile(path + ".tmp", "left over by a crash");
  ::chmod((path + ".tmp").c_str(), 0666);
  std::string big(3 << 20, 'x');  // more than one write chunk
  ASSERT_TRUE(ReplaceFile(path, big));
  EXPECT_EQ(ReadFile(path), big);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  PosixFileOps ops;
  // The small pieces around a 2 MiB piece are written in order: "{" is flushed before the large
  // piece goes straight to Write, and "}" is written by Finish.
  ASSERT_TRUE(ReplaceFile(ops, path, [](FileSink& sink) {
    sink.Add("{");
    sink.Add(std::string(2 << 20, 'y'));
    sink.Add("}");
  }));
  EXPECT_EQ(ReadFile(path), "{" + std::string(2 << 20, 'y') + "}");
}

TEST(DurableFile, AFailureBeforeTheRenameKeepsTheOldFileAndRemovesTheTemporaryOne) {
  for (Step step : {Step::kWrite, Step::kSync, Step::kRename}) {
    TempDir dir;
    const std::string path = dir.file("users.json");
    WriteFile(path, "old");
    FailingOps ops;
    ops.fail = step;
    // The stage starts at kReplaced, so the check shows that ReplaceFile itself resets it.
    ReplaceStage stage = ReplaceStage::kReplaced;
    auto replaced = ReplaceFile(ops, path, [](FileSink& sink) { sink.Add("new"); }, &stage);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(stage, ReplaceStage::kNotReplaced);
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  }
}

TEST(DurableFile, AFailedDirectorySyncIsReportedWithTheNewFileInPlace) {
  TempDir dir;
  const std::string path = dir.file("users.json");
  FailingOps ops;
  ops.fail = Step::kSyncDir;
  // No old file exists here. The directory sync fails after the rename, so the error passes
  // through unchanged while the new content is already readable.
  ReplaceStage stage = ReplaceStage::kNotReplaced;
  auto replaced = ReplaceFile(ops, path, [](FileSink& sink) { sink.Add("new"); }, &stage);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message, "sync dir: input/output error");
  EXPECT_EQ(stage, ReplaceStage::kReplaced);
  EXPECT_EQ(ReadFile(path), "new");
}

TEST(DurableFile, ErrorsNameTheCallThePathAndTheReasonInLowerCase) {
  TempDir dir;
  WriteFile(dir.file("plain"), "x");
  // "plain" is a file, so the EEXIST from mkdir becomes ENOTDIR.
  auto made = MakeDirectories(dir.file("plain/sub"), 0755);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, "mkdir " + dir.file("plain") + ": not a directory");
  // The parent directory is missing, so opening the temporary file fails and the message names the
  // .tmp path.
  auto written = ReplaceFile(dir.file("missing/f.json"), "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "open " + dir.file("missing/f.json.tmp") + ": no such file or directory");
  EXPECT_FALSE(ReadFileIfExists(dir.file("none"))->has_value());
  ASSERT_TRUE(MakeDirectories(dir.file("a/b/c"), 0755));
  ASSERT_TRUE(MakeDirectories(dir.file("a/b/c"), 0755));  // existing is fine
  ASSERT_TRUE(RemoveFileDurably(dir.file("plain")));
  ASSERT_TRUE(RemoveFileDurably(dir.file("plain")));  // missing is fine
}

}  // namespace
}  // namespace qov
