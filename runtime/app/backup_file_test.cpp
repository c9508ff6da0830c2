/*
 * Checks that encoding then decoding returns identical content, including empty sections and
 * bodies full of newlines and format words. Also checks that foreign, truncated, altered, padded,
 * or checksum-consistent but mis-laid-out files are refused with the expected message.
 */
#include "runtime/app/backup_file.h"

#include <gtest/gtest.h>

namespace qov::app {
namespace {

BackupContent sample() {
  // Section bodies that hold newlines and the format's own words, so a
  // reader that splits on lines instead of lengths would go wrong.
  return BackupContent{"file", "2026-12-16T21:51:00Z", "{\n  \"queue\": []\nusers 3\n}", "{\"users\": []}\nsha256 x"};
}

TEST(BackupFile, RoundTripKeepsEveryPartByteForByte) {
  const BackupContent in = sample();
  const std::string bytes = EncodeBackup(in);
  EXPECT_TRUE(bytes.starts_with("nilva-backup 1\nkind file\n"));
  auto out = DecodeBackup(bytes);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out, in);

  // Empty sections encode as "store 0" and "users 0" lines with nothing between them, and must
  // still round-trip.
  BackupContent empty{"sql", "2026-01-01T00:00:00Z", "", ""};
  auto back = DecodeBackup(EncodeBackup(empty));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, empty);
}

TEST(BackupFile, DamagedOrForeignFilesAreRefused) {
  const std::string good = EncodeBackup(sample());
  auto flipped = [&](size_t at) {
    std::string b = good;
    // XOR with 1 always changes the byte, so either the digest over the body or the stored digest
    // stops matching.
    b[at] ^= 0x01;
    return b;
  };
  struct Case {
    std::string name;
    std::string bytes;
    std::string want;
  };
  const std::string damaged(kErrBackupDamaged), foreign(kErrNotBackup);
  // The 30-byte cut ends inside the created_at line (15 bytes of magic line, 10 of "kind file", 5
  // of "created_at"). That is shorter than the 72-byte trailer, so it is reported damaged.
  const Case cases[] = {
      {"empty file", "", foreign},
      {"text file", "just some notes\nabout the shop\n", foreign},
      {"sqlite file", std::string("SQLite format 3\0", 16) + std::string(100, '\0'), foreign},
      {"magic without version", "nilva-backup x\n", foreign},
      {"newer format", "nilva-backup 2\nkind file\n", "backup file version 2 is not supported"},
      {"cut after the header", good.substr(0, 30), damaged},
      {"cut inside the store section", good.substr(0, good.size() / 2), damaged},
      {"cut inside the checksum", good.substr(0, good.size() - 10), damaged},
      {"last newline missing", good.substr(0, good.size() - 1), damaged},
      {"flipped byte in the kind", flipped(good.find("file")), damaged},
      {"flipped byte in the store", flipped(good.find("queue")), damaged},
      {"flipped byte in the users", flipped(good.find("\"users\"") + 2), damaged},
      {"flipped byte in the checksum", flipped(good.size() - 5), damaged},
      {"bytes added at the end", good + "x", damaged},
  };
  for (const Case& c : cases) {
    auto out = DecodeBackup(c.bytes);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().message, c.want) << c.name;
  }
}

TEST(BackupFile, AConsistentChecksumOverAWrongLayoutIsStillRefused) {
  // A file that hashes right but whose section length lies.
  std::string body = "nilva-backup 1\nkind file\ncreated_at 2026-12-16T21:51:00Z\nstore 99\n{}\nusers 2\n{}\n";
  std::string bytes = body + "sha256 " + Sha256Hex(body) + "\n";
  auto out = DecodeBackup(bytes);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, kErrBackupDamaged);
}

TEST(BackupFile, Sha256MatchesTheKnownDigest) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace qov::app
