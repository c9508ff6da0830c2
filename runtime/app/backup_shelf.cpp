/*
 * Manages the folder of backup files. Each name encodes the creation second plus a sequence
 * number, and ParseBackupName accepts only names BackupName would produce. BackupShelf lists,
 * writes, reads and prunes files there. Write and Prune hold one mutex, so picking a new name and
 * deleting old files do not interleave on one shelf; List and Read take no lock. Prune deletes
 * whatever BackupsToRemove selects: backups that are neither the newest of one of the last 7 days
 * nor of one of the last 4 ISO weeks.
 */
#include "runtime/app/backup_shelf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <set>

#include "runtime/common/durable_file.h"
#include "runtime/common/log.h"
#include "runtime/common/paths.h"

namespace qov::app {
namespace {

namespace fs = std::filesystem;
using std::chrono::days;
using std::chrono::seconds;
using std::chrono::system_clock;

constexpr std::string_view kPrefix = "nilva-backup-";
constexpr std::string_view kSuffix = ".bak";
constexpr mode_t kBackupDirMode = 0700;
constexpr int kDailyKept = 7;
constexpr int kWeeklyKept = 4;

std::optional<int> digits(std::string_view text) {
  int value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ISO weeks start on Monday; 1970-01-01 was a Thursday, so day -3 began one.
int64_t isoWeekOf(days since_epoch) {
  // Shifting by 3 makes Mondays multiples of 7. Day 0 gives 3, which is week 0; day 4 gives 7,
  // which is week 1. Day -4 gives -1, and (-1-6)/7 = -1, flooring instead of truncating to 0.
  int64_t d = since_epoch.count() + 3;
  return d >= 0 ? d / 7 : (d - 6) / 7;
}

// Ties on the second fall back to the sequence, so "-3" sorts before "-2" of the same second.
bool newerFirst(const BackupEntry& a, const BackupEntry& b) {
  if (a.CreatedAt != b.CreatedAt) return a.CreatedAt > b.CreatedAt;
  return a.Sequence > b.Sequence;
}

bool isRegularFile(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a symlink named like a backup does not count as a
  // regular file.
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

}  // namespace

std::string BackupName(system_clock::time_point t, int sequence) {
  auto day = std::chrono::floor<days>(t);
  std::chrono::year_month_day ymd(day);
  std::chrono::hh_mm_ss hms(std::chrono::floor<seconds>(t - day));
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  std::string name = std::string(kPrefix) + text;
  // Sequence 1 gets no suffix. At 21:51:00, sequence 3 ends in "-215100-3.bak" and sequence 1 ends
  // in "-215100.bak".
  if (sequence > 1) name += "-" + std::to_string(sequence);
  return name + std::string(kSuffix);
}

std::optional<BackupEntry> ParseBackupName(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  std::string_view stamp = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  // "YYYYMMDD-HHMMSS" and optionally "-N"
  if (stamp.size() < 15 || stamp[8] != '-') return std::nullopt;
  std::string_view date = stamp.substr(0, 8), time = stamp.substr(9, 6), rest = stamp.substr(15);
  if (!allDigits(date) || !allDigits(time)) return std::nullopt;
  int sequence = 1;
  if (!rest.empty()) {
    // This rejects a bare "-", leading zeros such as "-02", and sequence 1 (below), which
    // BackupName never writes.
    if (rest[0] != '-' || rest.size() < 2 || rest[1] == '0' || !allDigits(rest.substr(1))) return std::nullopt;
    auto n = digits(rest.substr(1));
    if (!n || *n < 2) return std::nullopt;
    sequence = *n;
  }
  std::chrono::year_month_day ymd{std::chrono::year(*digits(date.substr(0, 4))),
                                  std::chrono::month(static_cast<unsigned>(*digits(date.substr(4, 2)))),
                                  std::chrono::day(static_cast<unsigned>(*digits(date.substr(6, 2))))};
  int h = *digits(time.substr(0, 2)), m = *digits(time.substr(2, 2)), s = *digits(time.substr(4, 2));
  if (!ymd.ok() || h > 23 || m > 59 || s > 59) return std::nullopt;
  BackupEntry entry;
  entry.Name = std::string(name);
  entry.CreatedAt = std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(m) + seconds(s);
  entry.Sequence = sequence;
  // Only the one spelling BackupName writes counts, so no two names mean one file.
  if (BackupName(entry.CreatedAt, sequence) != name) return std::nullopt;
  return entry;
}

std::vector<std::string> BackupsToRemove(const std::vector<BackupEntry>& backups, system_clock::time_point now) {
  std::vector<BackupEntry> sorted = backups;
  // Sorting newest first means the first backup seen for a day or week is the newest and takes
  // that slot; later ones find the slot already taken.
  std::sort(sorted.begin(), sorted.end(), newerFirst);
  const days today = std::chrono::floor<days>(now).time_since_epoch();
  const int64_t this_week = isoWeekOf(today);
  std::set<int64_t> days_kept, weeks_kept;
  std::vector<std::string> remove;
  for (const BackupEntry& b : sorted) {
    // Backups stamped after now are neither kept by the rules nor returned for removal.
    if (b.CreatedAt > now) continue;
    const days day = std::chrono::floor<days>(b.CreatedAt).time_since_epoch();
    const int64_t week = isoWeekOf(day);
    bool keep = false;
    // The daily window is today and the 6 days before. The week test below runs even when this one
    // kept the backup, so a daily keeper also uses up its week's slot.
    if ((today - day).count() < kDailyKept && days_kept.insert(day.count()).second) keep = true;
    // The weekly window is this ISO week and the 3 before. A backup 10 days old in an earlier week
    // survives only if nothing newer from that week was seen first.
    if (this_week - week < kWeeklyKept && weeks_kept.insert(week).second) keep = true;
    if (!keep) remove.push_back(b.Name);
  }
  return remove;
}

BackupShelf::BackupShelf(std::string dir, sync::Now now) : dir_(std::move(dir)), now_(std::move(now)) {}

Result<std::vector<BackupEntry>> BackupShelf::List() const {
  std::vector<BackupEntry> out;
  std::error_code ec;
  fs::directory_iterator it(dir_, ec);
  // A missing folder just means there are no backups yet.
  if (ec == std::errc::no_such_file_or_directory) return out;
  if (ec) return Fail(SystemError("opendir", dir_, ec.value()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    auto entry = ParseBackupName(it->path().filename().string());
    if (!entry) continue;
    struct stat st {};
    // Using lstat means symlinks and directories with backup-like names are skipped, and the size
    // reported is that of the entry itself.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    entry->SizeBytes = st.st_size;
    out.push_back(std::move(*entry));
  }
  if (ec) return Fail(SystemError("readdir", dir_, ec.value()));
  std::sort(out.begin(), out.end(), newerFirst);
  return out;
}

Result<BackupEntry> BackupShelf::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (auto made = MakeDirectories(dir_, kBackupDirMode); !made) return Fail(made.error());
  // An older folder may have been made with looser permissions; backups hold
  // the whole books and password hashes.
  if (::chmod(dir_.c_str(), kBackupDirMode) != 0) return Fail(SystemError("chmod", dir_, errno));
  const auto stamp = std::chrono::floor<seconds>(now_());
  // Past the highest number of this second, not into a gap a removed one
  // left: a lower number would sort as older and the retention could take
  // the new backup instead of the old one.
  auto listed = List();
  if (!listed) return Fail(listed.error());
  int sequence = 1;
  // With "-215100.bak" and "-215100-3.bak" present for this second, this yields 4.
  for (const BackupEntry& b : *listed)
    if (b.CreatedAt == stamp) sequence = std::max(sequence, b.Sequence + 1);
  std::error_code ec;
  while (fs::exists(fs::symlink_status(dir_ + "/" + BackupName(stamp, sequence), ec))) ++sequence;
  BackupEntry entry;
  entry.Name = BackupName(stamp, sequence);
  entry.CreatedAt = stamp;
  entry.Sequence = sequence;
  entry.SizeBytes = static_cast<int64_t>(bytes.size());
  if (auto written = ReplaceFile(dir_ + "/" + entry.Name, bytes); !written) return Fail(written.error());
  return entry;
}

Result<std::string> BackupShelf::Read(std::string_view name) const {
  // Only names BackupName could produce pass this test, so a name holding "/" or ".." never
  // reaches the path join below.
  if (!ParseBackupName(name)) return Fail(std::string(kErrBackupName));
  const std::string path = dir_ + "/" + std::string(name);
  if (!isRegularFile(path)) return Fail("backup not found: " + std::string(name));
  auto content = ReadFileIfExists(path);
  if (!content) return Fail(content.error());
  // An empty optional from ReadFileIfExists is reported as not found, the same as a non-regular
  // file.
  if (!*content) return Fail("backup not found: " + std::string(name));
  return std::move(**content);
}

Result<std::vector<std::string>> BackupShelf::Prune() {
  std::lock_guard lock(mu_);
  auto listed = List();
  if (!listed) return Fail(listed.error());
  std::vector<std::string> removed;
  for (const std::string& name : BackupsToRemove(*listed, now_())) {
    // This stops at the first failed removal. Files removed before it stay removed and are logged,
    // but their names are not returned.
    if (auto gone = RemoveFileDurably(dir_ + "/" + name); !gone) return Fail(gone.error());
    QOV_LOG("removed old backup {}", name);
    removed.push_back(name);
  }
  return removed;
}

std::string BackupDirFor(std::string_view database_path) {
  // Backups go in a "backups" folder under the database file's parent directory. An empty database
  // path falls back to "desktop.sqlite".
  return ParentDirectory(CleanPath(database_path.empty() ? std::string_view("desktop.sqlite") : database_path)) +
         "/backups";
}

}  // namespace qov::app
