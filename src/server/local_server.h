#pragma once

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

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
  // job that ended by itself, rather than lost; `lost` false when no job has just been lost.
  void SettleMarksOfEndedJobs(std::string_view ended = {}, bool lost = true);
  // What a job's end could not put right is tried again now and then, also while no job ends.
  void StartSettlingAgain();
  void SettleAgainWhileRunning(const std::stop_token& stop);
  HRESULT CreateSystemServices();
  HRESULT WriteConnectionFile();

  File lock_;
  ServerContext context_;
  Router router_;
  HttpServer http_;
  // One settling at a time, whether a job's end or the retry starts it.
  std::mutex settling_;
  std::condition_variable_any settling_again_;
  std::jthread settler_;
};

}  // namespace zandrel::server
