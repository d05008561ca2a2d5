#pragma once

#include <string_view>

#include "platform/framework/files/file.h"
#include "server/http/http_server.h"
#include "server/http/router.h"
#include "server/server_context.h"

namespace zandrel::server {

// The GIS server and its portal. It serves on threads of its own from `Start` until it is destroyed.
class LocalServer {
 public:
  LocalServer() = default;
  ~LocalServer();

  // Makes `root` on the first start, and writes the connection file. Fails while another server uses that folder.
  HRESULT Start(const FileSystemPath& root, int port);

  JsonObject Urls() const { return context_.site.Urls(); }

 private:
  HRESULT LockRoot();
  // What the jobs that have ended left in the stores and input folders, once their services are settled. `ended` is a
  // job that ended by itself, rather than lost.
  void SettleMarksOfEndedJobs(std::string_view ended = {});
  HRESULT CreateSystemServices();
  HRESULT WriteConnectionFile();

  File lock_;
  ServerContext context_;
  Router router_;
  HttpServer http_;
};

}  // namespace zandrel::server
