#include "host/server_run.h"

#include "platform/client/admin/server_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/server_environment.h"

namespace zandrel {

HRESULT ServerRun::Open(std::string_view tool) {
  std::optional<ServerEnvironment> environment = GetServerEnvironment();
  if (!environment) return Fail(E_UNEXPECTED, "A tool is held as a job only by a server that it runs in.");
  ServerConnectionName name;
  ServerConnection connection;
  RETURN_IF_FAILED(ServerConnectionName::FromFile(environment->root, name));
  RETURN_IF_FAILED(ServerConnection::Open(name, connection));
  admin_ = ServerAdmin(std::move(connection));
  int heartbeat_seconds = 0;
  RETURN_IF_FAILED(admin_.OpenClientRun(tool, job_id_, heartbeat_seconds));
  environment->job_id = job_id_;
  SetServerEnvironment(std::move(environment));
  if (heartbeat_seconds > 0) beats_ = std::jthread([this, heartbeat_seconds] { Beat(heartbeat_seconds); });
  return S_OK;
}

// A beat that does not reach the server is not tried again before the next: the server waits for several.
void ServerRun::Beat(int seconds) {
  std::unique_lock lock(mutex_);
  while (!closing_.wait_for(lock, std::chrono::seconds(seconds), [&] { return closed_; })) {
    lock.unlock();
    const PreservedErrorInfo preserved;
    IgnoreFailure(admin_.BeatClientRun(job_id_));
    lock.lock();
  }
}

void ServerRun::Close(bool succeeded) {
  if (job_id_.empty()) return;
  {
    const std::lock_guard lock(mutex_);
    if (std::exchange(closed_, true)) return;
  }
  closing_.notify_all();
  if (beats_.joinable()) beats_.join();
  const PreservedErrorInfo preserved;
  IgnoreFailure(admin_.CloseClientRun(job_id_, succeeded));
}

}  // namespace zandrel
