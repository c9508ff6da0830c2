#pragma once

// The backup file: one file holding a copy of the local data.
//
//   nilva-backup 1\n                      magic and format version
//   kind file\n                           the store kind the copy belongs to
//   created_at 2026-12-16T21:51:00Z\n     when it was made (UTC)
//   store <n>\n<n bytes>\n                the store's copy
//   users <n>\n<n bytes>\n                the users file
//   sha256 <64 lower-case hex digits>\n   over every byte before this line
//
// The checksum comes last so that a file cut short anywhere loses it, and
// any changed byte before it changes the digest.
#include <string>
#include <string_view>

#include "runtime/common/error.h"

namespace qov::app {

inline constexpr std::string_view kBackupMagic = "nilva-backup";
inline constexpr int kBackupFormatVersion = 1;

inline constexpr std::string_view kErrNotBackup = "file is not a backup of this program";
inline constexpr std::string_view kErrBackupDamaged = "backup file is damaged";

struct BackupContent {
  std::string Kind;       // repository::BackupCapable::BackupKind
  std::string CreatedAt;  // RFC 3339 UTC
  std::string Store;
  std::string Users;

  bool operator==(const BackupContent&) const = default;
};

std::string EncodeBackup(const BackupContent& content);

// Fails with kErrNotBackup when the magic text is missing, "backup file
// version <n> is not supported" for another version, and kErrBackupDamaged
// when the checksum is missing or wrong or the layout does not parse.
[[nodiscard]] Result<BackupContent> DecodeBackup(std::string_view bytes);

// Lower-case hex SHA-256 of bytes.
std::string Sha256Hex(std::string_view bytes);

}  // namespace qov::app
