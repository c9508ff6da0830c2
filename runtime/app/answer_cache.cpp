#include "runtime/app/answer_cache.h"

#include <chrono>
#include <cstdio>
#include <random>

namespace qov::app {

ChangeCounter::ChangeCounter() {
  std::random_device device;
  const uint64_t seed = (uint64_t{device()} << 32) ^ device() ^
                        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(seed));
  instance_ = text;
}

ChangeCounter::Reading ChangeCounter::Read() const {
  Reading r;
  r.generation = generation_.load();
  r.settled = running_.load() == 0;
  return r;
}

bool ChangeCounter::Unchanged(Reading before) const {
  return before.settled && running_.load() == 0 && generation_.load() == before.generation;
}

Answer AnswerSlot::Get(const ChangeCounter& counter, const std::function<Encoded(size_t)>& encode) {
  std::lock_guard lock(mu_);
  const ChangeCounter::Reading now = counter.Read();
  if (kept_ && now.settled && kept_generation_ == now.generation && (!kept_current_ || kept_current_())) return kept_;

  // The stale text is let go before the new one is made, so that two large
  // texts are not held at once (answers being sent keep their own).
  kept_.reset();
  Encoded made = encode(last_size_);
  last_size_ = made.body.size();
  auto answer = std::make_shared<EncodedAnswer>();
  answer->Body = std::move(made.body);
  if (!counter.Unchanged(now)) return answer;  // a change ran meanwhile: the text may mix states
  answer->ETag = "\"" + kind_ + "-" + counter.Instance() + "-" + std::to_string(now.generation) +
                 (made.variant.empty() ? "" : "-" + made.variant) + "\"";
  kept_ = answer;
  kept_generation_ = now.generation;
  kept_current_ = std::move(made.still_current);
  return kept_;
}

}  // namespace qov::app
