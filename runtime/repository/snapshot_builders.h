#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime/repository/queue_item.h"
#include "runtime/repository/snapshot.h"

namespace qov::repository {

// Payload fields that the snapshot builders read.
enum class SnapshotField : uint8_t {
  kName,
  kCode,
  kPrice,
  kRetailPrice,
  kCatID,
  kDescription,
  kCompany,
  kRetailPurchaseEnabled,
  kWholesalePurchaseEnabled,
  kType,
  kUserID,
  kIsActive,
  kDebit,
  kCredit,
  kBalance,
  kMobile,
  kPhone,
  kNationalID,
  kNumber,
  kDes,
  kTotal,
  kStatus,
  kPID,
  kSynced,
  kMethod,
  kGatewayRef,
  kTax,
  kOID,
  kPaidAt,
  kSID,
  kPIDLine,  // "p_id"
  kTransfer,
  kUID,
  kForward,
  kUnitCost,
  kRID,  // "r_id": further attributes of an invoice, JSON text
};

// An entity record together with what the builders read from its payload.
// The stores prepare a record once, when it is written or loaded, so that a
// snapshot never parses a payload again.
struct PreparedRecord {
  QueueItem Record;
  // File store order key: first non-empty of the payload's "updated_at" and
  // "created_at", the record's UpdatedAt and CreatedAt.
  std::string Timestamp;
  // Texts of the fields the builders use for Record.EntityType; empty texts
  // are left out.
  std::vector<std::pair<SnapshotField, std::string>> Fields;

  // The field's text, empty when the payload lacks it.
  const std::string& Field(SnapshotField field) const;
};

// Prepares `record` whose payload is already parsed as `payload` (any JSON
// value; a non-object reads as all fields empty).
PreparedRecord PrepareRecord(QueueItem record, const nlohmann::json& payload);
// Same, parsing record.PayloadJSON by the payload field text rule.
PreparedRecord PrepareRecord(QueueItem record);

// Records of each entity type, in any order. Types the builders do not know
// may be present or absent; they are ignored.
using PreparedIndex = std::map<std::string, std::vector<const PreparedRecord*>, std::less<>>;

// The file store's snapshot: recency order (timestamp text desc, then UUID
// desc), caps 8000 items, 8000 parties, 160 documents, 1600 lines.
AccountingSnapshot buildSQLiteSkeletonSnapshot(const PreparedIndex& index);
// The file store's caps per list.
inline constexpr size_t kFileSnapshotItemCap = 8000;
inline constexpr size_t kFileSnapshotPartyCap = 8000;
inline constexpr size_t kFileSnapshotDocumentCap = 160;
inline constexpr size_t kFileSnapshotLineCap = 1600;

// The JSON text of the record as an entry of its list in the file store's
// snapshot (recent item, party or document, or document line); empty for
// types the snapshot does not list. A store that keeps this text per record
// can write the snapshot by joining the texts in recency order.
std::string EncodeSnapshotEntry(const PreparedRecord& record);
// The file store's order of the lists: timestamp text desc, then UUID desc.
bool MoreRecent(const PreparedRecord& a, const PreparedRecord& b);
// Convenience form over plain records (entity type -> UUID -> record).
AccountingSnapshot buildSQLiteSkeletonSnapshot(const std::map<std::string, std::map<std::string, QueueItem>>& store);

// The memory store's snapshot: UUID desc per type, caps 5 / 5 / 8 / all, fixed
// subtitles, empty "updated_at".
AccountingSnapshot buildMemorySnapshot(const PreparedIndex& index);

// Captions of a document in the file store's lists: "sell"/"buy" title is the
// first non-empty of "number", the UUID; "pay" of "code", the UUID. Subtitle:
// "sell"/"buy" first non-empty of "description", "des", "total"; "pay" of
// "status", "price". Other types: title the UUID, subtitle empty.
std::string sqliteSkeletonDocumentTitle(const PreparedRecord& record);
std::string sqliteSkeletonDocumentSubtitle(const PreparedRecord& record);
std::string sqliteSkeletonDocumentTitle(const QueueItem& record);
std::string sqliteSkeletonDocumentSubtitle(const QueueItem& record);

}  // namespace qov::repository
