/*
 * Brings the reports of a joined machine to whoever waits for its jobs. Start registers a
 * MachineJob under the order's jobId and sends the order; Serve reads the channel and delivers
 * each report to the job that it names. When the connection ends, Serve closes the jobs that are
 * left, so that no waiter hangs.
 */
#include "server/jobs/machine_link.h"

#include <utility>

namespace zandrel::server {

void MachineJob::Deliver(JsonObject report) {
  const std::lock_guard lock(mutex_);
  reports_.push_back(std::move(report));
  arrived_.notify_one();
}

void MachineJob::Close() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
  arrived_.notify_all();
}

std::optional<JsonObject> MachineJob::Receive() {
  std::unique_lock lock(mutex_);
  arrived_.wait(lock, [this] { return closed_ || !reports_.empty(); });
  // Reports that came before Close are still handed out; only an empty queue answers nothing.
  if (reports_.empty()) return std::nullopt;
  JsonObject report = std::move(reports_.front());
  reports_.pop_front();
  return report;
}

std::optional<JsonObject> MachineLink::ReceiveHello(std::chrono::seconds within) {
  channel_.SetSilenceLimit(within);
  std::optional<JsonObject> hello = channel_.Receive();
  // Lifts the limit for the hello again, so that a link without heartbeats may stay quiet for any
  // time.
  channel_.SetSilenceLimit(std::chrono::seconds(0));
  return hello;
}

void MachineLink::Welcome(std::string name, std::chrono::seconds heartbeat) {
  name_ = std::move(name);
  // Set before SilenceLimit() reads it: a heartbeat of 10 seconds gives a limit of 30.
  heartbeat_ = heartbeat;
  JsonObject answer{{"accepted", true}};
  if (heartbeat > std::chrono::seconds(0)) {
    answer.Set("heartbeat", static_cast<int>(heartbeat.count()));
    channel_.SetSilenceLimit(SilenceLimit());
  }
  channel_.Send(answer);
}

void MachineLink::Refuse(std::string_view reason) {
  channel_.Send({{"error", reason}});
  channel_.ShutDown();
}

bool MachineLink::IsConnected() const {
  const std::lock_guard lock(mutex_);
  return connected_;
}

bool MachineLink::WentSilent() const {
  const std::lock_guard lock(mutex_);
  return silent_;
}

void MachineLink::Beat() {
  if (heartbeat_ > std::chrono::seconds(0) && IsConnected()) channel_.Send({{"heartbeat", true}});
}

std::shared_ptr<MachineJob> MachineLink::Start(const JsonObject& order) {
  auto job = std::make_shared<MachineJob>();
  {
    const std::lock_guard lock(mutex_);
    if (!connected_) {
      job->Close();
      return job;
    }
    // Registered before the order is sent, or a quick first report would find no job and be
    // dropped.
    jobs_[order["jobId"].Text()] = job;
  }
  channel_.Send(order);
  return job;
}

void MachineLink::Cancel(const std::string& job_id) { channel_.Send({{"cancel", job_id}}); }

void MachineLink::Forget(const std::string& job_id) {
  const std::lock_guard lock(mutex_);
  jobs_.erase(job_id);
}

void MachineLink::Serve() {
  while (std::optional<JsonObject> report = channel_.Receive()) {
    std::shared_ptr<MachineJob> job;
    {
      const std::lock_guard lock(mutex_);
      const auto found = jobs_.find((*report)["jobId"].Text());
      // Reports of a job that was forgotten are dropped.
      if (found == jobs_.end()) continue;
      job = found->second;
    }
    job->Deliver(std::move(*report));
  }
  // A machine that hangs keeps its connection, which is ended here, so that it ends once it goes on.
  if (channel_.WentSilent()) channel_.ShutDown();
  // One lock covers the flag and the jobs, so a Start at the same moment either has its job closed
  // here or finds the link disconnected.
  const std::lock_guard lock(mutex_);
  connected_ = false;
  silent_ = channel_.WentSilent();
  for (const auto& [id, job] : std::exchange(jobs_, {})) job->Close();
}

}  // namespace zandrel::server
