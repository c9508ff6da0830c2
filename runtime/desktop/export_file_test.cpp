/*
 * Tests for the export pieces: decoding a valid request and each refusal message, the size limit,
 * replacing an existing file whole without leaving the temporary file, the error for a missing
 * folder, and both answer shapes.
 */
#include "runtime/desktop/export_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "testsupport/testsupport.h"

namespace qov::desktop {
namespace {

std::string args(const nlohmann::json& value) { return value.dump(); }

TEST(DecodeExportFileRequest, TakesAPlainNameAndTheTextAsGiven) {
  // The byte order mark, CRLF endings and a quoted comma must come back byte for byte.
  const std::string text = "\xEF\xBB\xBF#,نام\r\n1,\"علی, رضا\"\r\n";
  // The extra key is ignored.
  auto request = DecodeExportFileRequest(args({{"file_name", "طرف حسابها-2026-12-16.csv"}, {"text", text}, {"extra", 1}}));
  ASSERT_TRUE(request) << request.error().message;
  EXPECT_EQ(request->file_name, "طرف حسابها-2026-12-16.csv");
  EXPECT_EQ(request->text, text);
}

TEST(DecodeExportFileRequest, RefusesWhatIsNoPlainNameOrNoText) {
  struct Case {
    std::string args;
    std::string want;
  };
  // Each row fails one check and expects the message of the first check it fails.
  const Case cases[] = {
      {"not json", "export file arguments must be a JSON object"},
      {"[]", "export file arguments must be a JSON object"},
      {args({{"text", "x"}}), "file_name is required"},
      {args({{"file_name", ""}, {"text", "x"}}), "file_name is required"},
      {args({{"file_name", 7}, {"text", "x"}}), "file_name is required"},
      {args({{"file_name", "../books.csv"}, {"text", "x"}}), "file_name must be a plain file name"},
      {args({{"file_name", "/etc/passwd"}, {"text", "x"}}), "file_name must be a plain file name"},
      {args({{"file_name", "a\\b.csv"}, {"text", "x"}}), "file_name must be a plain file name"},
      {args({{"file_name", ".."}, {"text", "x"}}), "file_name must be a plain file name"},
      {args({{"file_name", "a\nb.csv"}, {"text", "x"}}), "file_name must be a plain file name"},
      {R"({"file_name":"a\u0000.csv","text":"x"})", "file_name must be a plain file name"},
      {args({{"file_name", std::string(252, 'a') + ".csv"}, {"text", "x"}}), "file_name is too long"},
      {args({{"file_name", "a.csv"}}), "text is required"},
      {args({{"file_name", "a.csv"}, {"text", nullptr}}), "text is required"},
  };
  // The arguments in the failure message are cut to 80 characters to keep it readable.
  for (const Case& c : cases) {
    auto request = DecodeExportFileRequest(c.args);
    ASSERT_FALSE(request) << c.args.substr(0, 80);
    EXPECT_EQ(request.error().message, c.want) << c.args.substr(0, 80);
  }
}

TEST(DecodeExportFileRequest, RefusesTextOverTheLimit) {
  // One byte past kMaxExportBytes is refused.
  auto over = DecodeExportFileRequest(args({{"file_name", "a.csv"}, {"text", std::string(kMaxExportBytes + 1, 'x')}}));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "text is too large");
}

TEST(WriteExportFile, WritesTheBytesAndReplacesAnOldFileWhole) {
  testing::TempDir dir;
  const std::string path = dir.file("parties.csv");
  // The first text is longer, so a leftover tail would show up if the file were overwritten in
  // place.
  ASSERT_TRUE(WriteExportFile(path, "old content that is longer than the new one"));
  const std::string text = "\xEF\xBB\xBFنام\r\nعلی\r\n";
  ASSERT_TRUE(WriteExportFile(path, text));
  EXPECT_EQ(testing::ReadFile(path), text);
  struct stat st{};
  // The file is expected to be written through path plus ".tmp", and that name must be gone after
  // success.
  ASSERT_EQ(stat((path + ".tmp").c_str(), &st), -1) << "the temporary file is left behind";
}

TEST(WriteExportFile, ReportsAFolderThatIsNotThere) {
  testing::TempDir dir;
  auto written = WriteExportFile(dir.file("missing/parties.csv"), "x");
  ASSERT_FALSE(written);
  // The missing folder is reported through the temporary file's name, the first path that is
  // written.
  EXPECT_NE(written.error().message.find("missing/parties.csv.tmp"), std::string::npos) << written.error().message;
}

TEST(ExportFileAnswer, SaysSavedWithThePathOrCancelled) {
  // A Persian file name passes through unchanged, and a cancelled answer drops the path.
  EXPECT_EQ(ExportFileAnswer(true, "/home/a/فهرست.csv"), R"({"path":"/home/a/فهرست.csv","status":"saved"})");
  EXPECT_EQ(ExportFileAnswer(false, "/ignored"), R"({"path":"","status":"cancelled"})");
}

}  // namespace
}  // namespace qov::desktop
