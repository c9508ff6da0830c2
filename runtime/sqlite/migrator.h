#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/common/error.h"
#include "runtime/sqlite/database.h"

namespace qov::sqlite {

// The schema file name; it does not follow from the migrator's version.
inline constexpr const char* kSchemaFileName = "schema_wave1.sql";

// Where ResolveSchemaPath looks, in order: five paths relative to the working
// directory, then beside the executable and in its "sqlite" subdirectory (so
// an installed program works from any folder), then the source tree's
// "sqlite" directory known at build time. Every path is cleaned.
std::vector<std::string> DefaultSchemaSearchPaths();

// Applies one schema version once: creates the schema from the schema file
// and records the version in schema_migrations, in one transaction.
class Migrator {
 public:
  explicit Migrator(std::string version, std::optional<std::vector<std::string>> search_paths = std::nullopt);

  const std::string& Version() const { return version_; }

  // Creates schema_migrations if needed; returns at once when the version is
  // recorded. Otherwise loads the schema file; a blank file is success
  // without a record (the next start tries again). The schema runs in one
  // transaction together with the record, so a failure leaves no trace.
  [[nodiscard]] Result<void> Bootstrap(Database& db) const;
  // Whether schema_migrations holds the version.
  [[nodiscard]] Result<bool> IsApplied(Database& db) const;
  // The whole schema file; errors of finding or reading it are returned.
  [[nodiscard]] Result<std::string> LoadSchemaSQL() const;
  // The first search path that exists; "file does not exist" when none does.
  [[nodiscard]] Result<std::string> ResolveSchemaPath() const;

 private:
  std::string version_;
  std::vector<std::string> search_paths_;
};

// A migrator for the version with the default search paths.
Migrator NewMigrator(std::string version);

}  // namespace qov::sqlite
