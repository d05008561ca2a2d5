#pragma once

#include <functional>
#include <memory>

#include "server/http/request.h"

namespace zandrel::server {

// HTTP on the loopback address, with a thread for each connection. Uploads and downloads stream.
class HttpServer {
 public:
  // The request's caller holds the token and referer as they were sent. A failure becomes a JSON error.
  using Handler = std::function<HRESULT(Request& request, Response& response)>;

  HttpServer();
  ~HttpServer();

  // Port 0 picks a free one. Connections wait until `Start`.
  HRESULT Bind(int port);
  int Port() const;

  // Uploaded files are received into `spool`.
  void Start(const FileSystemPath& spool, Handler handler);
  // Returns when no handler is running any more.
  void Stop();

 private:
  class Listener;
  std::unique_ptr<Listener> listener_;
};

}  // namespace zandrel::server
