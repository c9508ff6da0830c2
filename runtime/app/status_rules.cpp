/*
 * Turns counts and flags into the health texts, scores and hints of the start-up status, the
 * dashboard and the support summary. Each function reads only its arguments. applyStartupHealth
 * writes only HealthState and HealthMessage of the status it is given. dashboardHealthState takes
 * the score that dashboardHealthScore returns.
 */
#include "runtime/app/status_rules.h"

#include <algorithm>

namespace qov::app {

bool snapshotHasLocalData(const repository::AccountingSnapshot& s) {
  const auto& c = s.Counts;
  if (c.Items > 0 || c.Parties > 0 || c.Sell > 0 || c.Buy > 0 || c.Pay > 0) return true;
  if (!s.RecentDocuments.empty() || !s.RecentParties.empty() || !s.RecentItems.empty()) return true;
  return !s.DocumentLines.empty();
}

void applyStartupHealth(StartupStatus& status) {
  // The checks run in order and the first one that holds wins, so a missing token is reported even
  // when changes are pending.
  if (!status.DeviceTokenLoaded) {
    status.HealthState = "warn";
    status.HealthMessage = "توکن دستگاه ذخیره نشده است؛ تا وقتی توکن دستگاه ثبت نشود sync در دسترس نیست.";
  } else if (status.PendingQueueCount > 0) {
    status.HealthState = "warn";
    status.HealthMessage = "برنامه آماده است ولی تغییرات معوق دارد؛ بعد از اتصال یک sync دستی بزن.";
  } else if (status.HasLocalSnapshot) {
    status.HealthState = "ok";
    status.HealthMessage = "هسته آفلاین آماده است و snapshot محلی هم بازیابی شده است.";
  } else {
    status.HealthState = "ok";
    status.HealthMessage = "هسته آفلاین آماده است؛ بعد از اولین bootstrap داده های محلی کامل تر می شوند.";
  }
}

int64_t dashboardHealthScore(int64_t pending_queue_count, int64_t diagnostics_count) {
  // Clamp the count first so that a huge count cannot overflow the product.
  int64_t k = std::clamp<int64_t>(pending_queue_count + diagnostics_count, 0, 1000);
  // Example: 2 pending and 1 event give k = 3 and 100 - 21 = 79. Nine pending give 37, which is
  // lifted to the floor of 42, as is any sum of 9 or more.
  return std::max<int64_t>(100 - 7 * k, 42);
}

std::string dashboardHealthState(int64_t score) {
  if (score >= 80) return "خوب";
  if (score >= 60) return "متوسط";
  return "نیازمند رسیدگی";
}

std::vector<std::string> topAttentionTitles(std::span<const QueueEntitySummary> entities, int64_t diagnostics_count,
                                            bool ready_for_sync) {
  std::vector<std::string> titles;
  titles.reserve(entities.size() + 2);
  for (const auto& entry : entities) titles.push_back(entry.EntityType);
  if (diagnostics_count > 0) titles.emplace_back("diagnostics");
  if (!ready_for_sync) titles.emplace_back("sync");
  return titles;
}

std::string recommendedSupportActionFor(std::string_view last_sync_error, int64_t pending_queue_count) {
  if (!last_sync_error.empty() && pending_queue_count > 0) {
    return "اتصال به سرور و tenant را بررسی کن، سپس یک sync دستی بزن.";
  }
  // An error reaches this line only when nothing is pending, so an error with an empty queue still
  // reads as stable. Negative counts land here too.
  if (pending_queue_count <= 0) return "وضعیت هسته پایدار است و برای استفاده روزمره آماده است.";
  return "برای خالی شدن صف، یک sync دستی اجرا کن.";
}

}  // namespace qov::app
