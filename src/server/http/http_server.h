#pragma once

#include <functional>
#include <memory>

#include "server/http/request.h"

namespace zandrel::server {

// The HTTP status that answers a failure: 500, a fault of the server's own, for any that the caller did not cause.
int HttpStatusOf(HRESULT hr);
inline constexpr int kInternalServerError = 500;

// HTTP on the loopback address, with a thread for each connection. Uploads and downloads stream. Only a
// caller who is signed in may send a large body.
class HttpServer {
 public:
  // Fills in who has sent the caller's token and referer.
  using Identifier = std::function<void(Caller& caller)>;
  // A failure becomes a JSON error.
  using Handler = std::function<HRESULT(Request& request, Response& response)>;

  HttpServer();
  ~HttpServer();

  // Port 0 picks a free one. Connections wait until `Start`.
  HRESULT Bind(int port);
  int Port() const;

  // Uploaded files are received into `spool`.
  void Start(const FileSystemPath& spool, Identifier identify, Handler handler);
  // Returns when no handler is running any more.
  void Stop();

 private:
  class Listener;
  std::unique_ptr<Listener> listener_;
};

}  // namespace zandrel::server
