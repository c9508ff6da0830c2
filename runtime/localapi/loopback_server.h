#pragma once

// httplib's HTTP server with the connection handling this API needs: one
// thread per connection (up to a cap far above what idle connections can
// use up), a deadline over the whole head of each request (httplib's own
// limit applies to each read, so a sender trickling a byte every few seconds
// would hold its connection for ever), idle connections closed after a few
// seconds, and a connection closed after a refused request whose body was
// never read.
#include <httplib.h>

namespace qov::localapi {

class LoopbackServer final : public httplib::Server {
 public:
  LoopbackServer();

 private:
  bool process_and_close_socket(socket_t sock) override;
};

// For the request guard, on the thread that serves the request:
// the connection ends with this answer (the body is left unread).
void CloseConnectionAfterThisRequest();
// The request's head is in; its body gets a limit of its own.
void BodyReadStarts();

}  // namespace qov::localapi
