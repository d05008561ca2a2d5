#include "host/server_run.h"

#include <thread>

#include "platform/client/admin/server_connection.h"
#include "platform/client/http/http.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/server_environment.h"

namespace zandrel {
namespace {

// What the server removes is what the run had made when it was taken as lost; a tool stopped by this at once makes
// nothing more.
constexpr std::string_view kLost =
    "The server took this run as lost, having heard no heartbeat from it for too long or started again since, and "
    "removed what the run was making. Run the tool again.";
constexpr std::string_view kUntold =
    "The server could not be told that this run ended: {} A server takes a run that it hears no more from as lost, "
    "also when it starts again, and removes what the run was making. Run the tool again once the server answers.";

// A close that did not reach the server at all is sent again a moment later, so many times: the server has not heard
// it, and would take a run that ended for lost. One that reached it is not, since a second would find no run.
constexpr int kCloseAttempts = 3;
constexpr auto kCloseRetryPause = std::chrono::milliseconds(500);

}  // namespace

HRESULT ServerRun::Open(std::string_view tool, std::function<void()> on_lost) {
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
  on_lost_ = std::move(on_lost);
  if (heartbeat_seconds > 0) beats_ = std::jthread([this, heartbeat_seconds] { Beat(heartbeat_seconds); });
  return S_OK;
}

// A beat that does not reach the server is not tried again before the next: the server waits for several. One that
// the server answers with "no such run" is the last.
void ServerRun::Beat(int seconds) {
  std::unique_lock lock(mutex_);
  while (!closing_.wait_for(lock, std::chrono::seconds(seconds), [&] { return closed_; })) {
    lock.unlock();
    const PreservedErrorInfo preserved;
    if (admin_.BeatClientRun(job_id_) == E_FILENOTFOUND) {
      lock.lock();
      lost_ = true;
      lock.unlock();
      if (on_lost_) on_lost_();
      return;
    }
    lock.lock();
  }
}

bool ServerRun::Lost() {
  const std::lock_guard lock(mutex_);
  return lost_;
}

HRESULT ServerRun::Close(bool succeeded) {
  if (job_id_.empty()) return S_FALSE;
  {
    const std::lock_guard lock(mutex_);
    if (std::exchange(closed_, true)) return S_FALSE;
  }
  closing_.notify_all();
  if (beats_.joinable()) beats_.join();
  // Told of a lost run too, since the server then deletes again what the tool wrote after it was lost.
  HRESULT hr = admin_.CloseClientRun(job_id_, succeeded);
  for (int attempt = 1; hr == E_CANNOTCONNECT && attempt < kCloseAttempts; ++attempt) {
    std::this_thread::sleep_for(kCloseRetryPause);
    hr = admin_.CloseClientRun(job_id_, succeeded);
  }
  if (hr == E_FILENOTFOUND || Lost()) return Fail(E_FAIL, "{}", kLost);
  if (FAILED(hr)) return Fail(hr, kUntold, DescribeFailure(hr));
  return S_OK;
}

}  // namespace zandrel
