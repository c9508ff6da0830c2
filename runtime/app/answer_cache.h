#pragma once

// Encoded status answers kept between changes. Every App operation that can
// change what the dashboard, the status panel or the runtime snapshot show
// holds a ChangeCounter::Scope for its whole run; an answer encoded while no
// such operation ran stays valid, with the same entity tag, until the next
// one ends. A save's answer and the reload that follows it therefore cost
// one encoding, and a reload of an unchanged answer can be told "not
// modified" by its tag.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qov::app {

// One encoded answer; shared, never changed once made.
struct EncodedAnswer {
  std::string Body;  // compact JSON text, without a final line break
  // Quoted entity tag, or empty when the answer was made while a change was
  // running (its content then belongs to no settled state and is not reused).
  std::string ETag;
};
using Answer = std::shared_ptr<const EncodedAnswer>;

class ChangeCounter {
 public:
  ChangeCounter();

  // Held by an operation for its whole run, failures included: the
  // generation moves on when it ends, and while any scope is open answers
  // are encoded afresh and carry no tag.
  class Scope {
   public:
    explicit Scope(ChangeCounter& counter) : counter_(counter) { counter_.running_.fetch_add(1); }
    ~Scope() {
      counter_.generation_.fetch_add(1);
      counter_.running_.fetch_sub(1);
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    ChangeCounter& counter_;
  };

  struct Reading {
    uint64_t generation = 0;
    bool settled = false;  // no change was running
  };
  Reading Read() const;
  // True when no change ran or started since `before` was read settled.
  bool Unchanged(Reading before) const;

  // Differs between runs of the program, so a tag from an earlier run never
  // matches an answer of this one.
  const std::string& Instance() const { return instance_; }

 private:
  std::atomic<uint64_t> generation_{0};
  std::atomic<int64_t> running_{0};
  std::string instance_;
};

// What an encoder made: the text, a part of the tag for content that moves
// with the clock (empty when none), and a test of whether that content is
// still current (null when it does not depend on the clock).
struct Encoded {
  std::string body;
  std::string variant;
  std::function<bool()> still_current;
};

// One kept answer of one kind. Get returns the kept answer while the state
// and its clock-bound content are unchanged, else encodes afresh (one caller
// at a time; the others wait for its result).
class AnswerSlot {
 public:
  explicit AnswerSlot(std::string_view kind) : kind_(kind) {}

  // encode is given the size of the last text of this kind, so that it can
  // reserve its buffer once instead of growing it.
  Answer Get(const ChangeCounter& counter, const std::function<Encoded(size_t size_hint)>& encode);

 private:
  const std::string kind_;
  std::mutex mu_;  // guards the members below and serialises encoding
  Answer kept_;
  uint64_t kept_generation_ = 0;
  std::function<bool()> kept_current_;
  size_t last_size_ = 0;
};

}  // namespace qov::app
