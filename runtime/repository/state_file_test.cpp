/*
 * Checks the state-file encoders against exact expected text and round trips: string escapes,
 * payload recovery from queue and store pieces, and the device file's encoding and lenient
 * reading.
 */
#include "runtime/repository/state_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qov::repository {
namespace {

TEST(StateFile, StringsUseTheStateFileEscapes) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"line\u2028para\u2029end", R"("line\u2028para\u2029end")"},
      {"tab\tnl\ncr\rbs\\", R"("tab\tnl\ncr\rbs\\")"},
      {std::string("\x01\x1f\b\f", 4), R"("\u0001\u001f\b\f")"},
      {"فارسی ۱۲۳ 😀", "\"فارسی ۱۲۳ 😀\""},
      {"bad \xff byte \xe2\x80", R"("bad \ufffd byte \ufffd\ufffd")"},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJSONString(out, c.text);
    EXPECT_EQ(out, c.want) << c.text;
  }
}

TEST(StateFile, PiecesGiveBackTheirPayloadExactly) {
  const std::string payloads[] = {
      R"({"name":"<b>&\"quoted\"</b>","n":1.5})",
      "{\"note\":\"tab\\t line\u2028 para\u2029 \\u0001\"}\n\t",
      "فاکتور 😀 \\ / \x01 \x7f",
      "",
      "not json at all \"",
  };
  for (const std::string& payload : payloads) {
    // The quote and angle brackets in the third field put escaped text into the piece beside the
    // payload, which PiecePayload has to step past.
    QueueItem item{1, "sell", "u\"<>", "upsert", payload, 1, "pending", 0, "c", "u"};
    EXPECT_EQ(PiecePayload(EncodeQueuePiece(item)), payload);
    // The key itself contains the text of a PayloadJSON member, which PiecePayload must not
    // mistake for the real member.
    EXPECT_EQ(PiecePayload(EncodeStorePiece("key \"PayloadJSON\": \"", item)), payload);
    // The piece is standard JSON: a parser reads the same payload.
    auto parsed = nlohmann::json::parse("{" + EncodeStorePiece("k", item) + "}");
    EXPECT_EQ(parsed["k"]["PayloadJSON"], payload);
  }
}

TEST(StateFile, DeviceFileRoundTrips) {
  EXPECT_EQ(EncodeDeviceFile("a<b"), "{\n  \"device_token\": \"a\\u003cb\"\n}");
  EXPECT_EQ(*DecodeDeviceFile(EncodeDeviceFile("tok \"1\"")), "tok \"1\"");
  // White space alone reads as an empty token; member names match regardless of case and unknown
  // members are skipped.
  EXPECT_EQ(*DecodeDeviceFile("  "), "");
  EXPECT_EQ(*DecodeDeviceFile(R"({"Device_Token": "x", "other": 1})"), "x");
  EXPECT_FALSE(DecodeDeviceFile(R"({"device_token": 5})").has_value());
  EXPECT_FALSE(DecodeDeviceFile("{").has_value());
}

}  // namespace
}  // namespace qov::repository
