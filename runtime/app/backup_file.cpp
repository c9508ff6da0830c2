/*
 * Writes and reads the backup file layout. EncodeBackup emits the header lines and two
 * length-prefixed sections, then appends a SHA-256 line covering everything before it.
 * DecodeBackup checks the magic and version first, then the checksum trailer, and only then parses
 * the body with Reader. Reader walks a string_view front to back, consuming one newline-ended line
 * or one length-prefixed section per call, so its calls must follow the layout's order.
 */
#include "runtime/app/backup_file.h"

#include <openssl/evp.h>

#include <charconv>
#include <optional>

namespace qov::app {
namespace {

constexpr std::string_view kDigestTag = "sha256 ";
constexpr size_t kDigestHexSize = 64;
// The trailer is 7 bytes of tag, 64 hex digits and 1 newline, so it is always the last 72 bytes.
constexpr size_t kTrailerSize = kDigestTag.size() + kDigestHexSize + 1;

// Reads the format's pieces front to back; any misstep leaves it failed.
class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}

  std::optional<std::string_view> Line() {
    size_t end = rest_.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    return line;
  }
  // "<tag> <value>" with the given tag.
  std::optional<std::string_view> Field(std::string_view tag) {
    auto line = Line();
    // The tag must be followed by a space, so tag "kind" does not match the line "kinder x". The
    // value after the space may be empty.
    if (!line || !line->starts_with(tag) || line->size() <= tag.size() || (*line)[tag.size()] != ' ')
      return std::nullopt;
    return line->substr(tag.size() + 1);
  }
  // "<tag> <n>\n" then n bytes and "\n".
  std::optional<std::string_view> Section(std::string_view tag) {
    auto size_text = Field(tag);
    if (!size_text) return std::nullopt;
    size_t size = 0;
    // The whole size text must be digits, so "12x" or an empty size fails rather than reading 12.
    auto [end, ec] = std::from_chars(size_text->data(), size_text->data() + size_text->size(), size);
    if (ec != std::errc() || end != size_text->data() + size_text->size()) return std::nullopt;
    // The body is cut by length, not by searching for newlines, so it may contain newlines and
    // format words; "store 2", a newline, "{}", a newline yields the body "{}".
    if (rest_.size() < size + 1 || rest_[size] != '\n') return std::nullopt;
    std::string_view body = rest_.substr(0, size);
    rest_.remove_prefix(size + 1);
    return body;
  }
  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

void appendSection(std::string& out, std::string_view tag, std::string_view body) {
  out += tag;
  out += ' ';
  out += std::to_string(body.size());
  out += '\n';
  out += body;
  out += '\n';
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // The high nibble comes first, so byte 0xba becomes "ba". SHA-256's 32 bytes therefore give 64
    // characters, matching kDigestHexSize.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

std::string EncodeBackup(const BackupContent& content) {
  std::string out;
  out.reserve(content.Store.size() + content.Users.size() + 256);
  out += kBackupMagic;
  out += ' ' + std::to_string(kBackupFormatVersion) + '\n';
  out += "kind " + content.Kind + '\n';
  out += "created_at " + content.CreatedAt + '\n';
  appendSection(out, "store", content.Store);
  appendSection(out, "users", content.Users);
  // The hash is taken after both sections are written and before the trailer, which is exactly the
  // span DecodeBackup hashes.
  const std::string digest = Sha256Hex(out);
  out += kDigestTag;
  out += digest;
  out += '\n';
  return out;
}

Result<BackupContent> DecodeBackup(std::string_view bytes) {
  Reader head(bytes);
  auto version_text = head.Field(kBackupMagic);
  if (!version_text) return Fail(std::string(kErrNotBackup));
  int version = 0;
  auto [end, ec] = std::from_chars(version_text->data(), version_text->data() + version_text->size(), version);
  if (ec != std::errc() || end != version_text->data() + version_text->size()) return Fail(std::string(kErrNotBackup));
  // This runs before the checksum test, so a file of another version reports its version even when
  // the rest would not verify.
  if (version != kBackupFormatVersion) {
    return Fail("backup file version " + std::to_string(version) + " is not supported");
  }

  if (bytes.size() < kTrailerSize) return Fail(std::string(kErrBackupDamaged));
  // The body is everything except the last 72 bytes. Appended or removed bytes shift this window,
  // so the tag, the final newline or the digest no longer match.
  std::string_view body = bytes.substr(0, bytes.size() - kTrailerSize);
  std::string_view trailer = bytes.substr(body.size());
  if (!trailer.starts_with(kDigestTag) || trailer.back() != '\n' ||
      trailer.substr(kDigestTag.size(), kDigestHexSize) != Sha256Hex(body)) {
    return Fail(std::string(kErrBackupDamaged));
  }

  Reader r(body);
  BackupContent out;
  r.Line();  // magic and version, checked above
  auto kind = r.Field("kind");
  auto created = r.Field("created_at");
  auto store = r.Section("store");
  auto users = r.Section("users");
  // AtEnd rejects any bytes left between the users section and the trailer.
  if (!kind || !created || !store || !users || !r.AtEnd()) return Fail(std::string(kErrBackupDamaged));
  out.Kind = *kind;
  out.CreatedAt = *created;
  out.Store = *store;
  out.Users = *users;
  return out;
}

}  // namespace qov::app
