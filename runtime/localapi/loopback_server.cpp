#include "runtime/localapi/loopback_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace qov::localapi {
namespace {

using Clock = std::chrono::steady_clock;

// At most this many connections are served at once; more wait their turn.
// Idle connections are dropped after kIdleLimit, so even a crowd of them
// holds a real request back by seconds at most.
constexpr size_t kMaxConnectionThreads = 256;
// The whole head of a request (request line and headers) must arrive within
// this time of its first byte; the body then gets kBodyReadLimit.
constexpr auto kHeaderReadLimit = std::chrono::seconds(5);
constexpr auto kBodyReadLimit = std::chrono::seconds(60);
// A connection that sends nothing (a new one, or a kept-alive one between
// requests) is closed after this time.
constexpr auto kIdleLimit = std::chrono::seconds(5);
constexpr auto kWriteLimit = std::chrono::seconds(30);
constexpr size_t kKeepAliveRequests = 100;

// The connection's socket for httplib, with one deadline over the whole head
// of a request: httplib's own read limit applies to each read, so a sender
// trickling a byte every few seconds would hold its connection for ever.
class DeadlineStream final : public httplib::Stream {
 public:
  explicit DeadlineStream(socket_t fd) : fd_(fd) {}

  // Reads from now on must finish within limit (for the whole request part).
  void ArmFor(Clock::duration limit) { deadline_ = Clock::now() + limit; }
  // The response carries no "keep-alive": the request's body is left unread.
  void CloseAfterThisRequest() { close_after_ = true; }
  bool TakeCloseAfter() { return std::exchange(close_after_, false); }

  // Waits up to limit for the first byte of a request; false when none came
  // or stop() says so.
  bool WaitForRequest(Clock::duration limit, const std::function<bool()>& stop) {
    if (pos_ < len_) return true;
    auto until = Clock::now() + limit;
    while (!stop()) {
      auto left = until - Clock::now();
      if (left <= Clock::duration::zero()) return false;
      int rc = pollFor(POLLIN, std::min<Clock::duration>(left, std::chrono::milliseconds(100)));
      if (rc != 0) return rc > 0;
    }
    return false;
  }

  bool is_readable() const override {
    if (pos_ < len_) return true;
    auto left = deadline_ - Clock::now();
    return left > Clock::duration::zero() && pollFor(POLLIN, left) > 0;
  }
  bool is_writable() const override { return pollFor(POLLOUT, kWriteLimit) > 0; }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == len_) {
      if (!is_readable()) return -1;
      ssize_t n = recvSome(buf_, sizeof buf_);
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, len_ - pos_);
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  int pollFor(short events, Clock::duration limit) const {
    pollfd p{fd_, events, 0};
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    int rc;
    do {
      rc = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(ms, 1)));
    } while (rc < 0 && errno == EINTR);
    return rc;
  }

  ssize_t recvSome(char* ptr, size_t size) {
    ssize_t n;
    do {
      n = ::recv(fd_, ptr, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void addressOf(bool peer, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    if ((peer ? ::getpeername(fd_, sa, &len) : ::getsockname(fd_, sa, &len)) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&addr);
      ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
      ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
      port = ntohs(in6->sin6_port);
    }
    ip = text;
  }

  const socket_t fd_;
  Clock::time_point deadline_ = Clock::now();
  bool close_after_ = false;
  char buf_[4096];
  size_t pos_ = 0;
  size_t len_ = 0;
};

// The stream of the connection this thread serves, for the request guard.
thread_local DeadlineStream* tl_stream = nullptr;

// One thread per connection, at most kMaxConnectionThreads at once; later
// connections queue until a thread is free. shutdown() waits for every
// connection, queued ones included (they close at once: the server stopped).
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    if (running_ == kMaxConnectionThreads) {
      waiting_.push_back(std::move(fn));
      return;
    }
    ++running_;
    std::thread([this, fn = std::move(fn)]() mutable { run(std::move(fn)); }).detach();
  }

  void shutdown() override {
    std::unique_lock lock(mu_);
    all_done_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  void run(std::function<void()> fn) {
    for (;;) {
      fn();
      std::lock_guard lock(mu_);
      if (waiting_.empty()) {
        if (--running_ == 0) all_done_.notify_all();
        return;
      }
      fn = std::move(waiting_.front());
      waiting_.pop_front();
    }
  }

  std::mutex mu_;  // guards running_ and waiting_
  std::condition_variable all_done_;
  size_t running_ = 0;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace

void CloseConnectionAfterThisRequest() {
  if (tl_stream) tl_stream->CloseAfterThisRequest();
}

void BodyReadStarts() {
  if (tl_stream) tl_stream->ArmFor(kBodyReadLimit);
}

LoopbackServer::LoopbackServer() {
  new_task_queue = [] { return new ConnectionThreads(); };
  set_keep_alive_max_count(kKeepAliveRequests);
}

bool LoopbackServer::process_and_close_socket(socket_t sock) {
  DeadlineStream stream(sock);
  tl_stream = &stream;
  bool ok = true;
  auto stopped = [this] { return svr_sock_ == INVALID_SOCKET; };
  for (size_t left = kKeepAliveRequests; left > 0 && !stopped(); --left) {
    if (!stream.WaitForRequest(kIdleLimit, stopped)) break;
    stream.ArmFor(kHeaderReadLimit);
    bool closed = false;
    ok = process_request(stream, left == 1 || stopped(), closed, nullptr);
    if (!ok || closed || stream.TakeCloseAfter()) break;
  }
  tl_stream = nullptr;
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace qov::localapi
