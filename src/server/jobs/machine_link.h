#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "server/jobs/json_channel.h"

namespace zandrel::server {

// What a machine has reported of one job, in order, until the job ends or the machine goes.
class MachineJob {
 public:
  void Deliver(JsonObject report);
  // Wakes a waiting `Receive`, which from then on answers nothing.
  void Close();
  std::optional<JsonObject> Receive();

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<JsonObject> reports_;
  bool closed_ = false;
};

// The server's end of the connection of one joined machine.
class MachineLink {
 public:
  explicit MachineLink(int descriptor) : channel_(descriptor) {}

  // The first message, which names the machine; nothing when none comes in time.
  std::optional<JsonObject> ReceiveHello(std::chrono::seconds within);
  // Answers the hello, and names the link. With a heartbeat, the link beats and is watched.
  void Welcome(std::string name, std::chrono::seconds heartbeat);
  void Refuse(std::string_view reason);

  const std::string& Name() const { return name_; }
  bool IsConnected() const;
  // Whether the connection ended because the machine had been silent for this long.
  bool WentSilent() const;
  std::chrono::seconds SilenceLimit() const { return heartbeat_ * kSilentBeats; }
  void Beat();

  // Sends the order, and gives where the job's reports arrive. Reports of a machine that has gone never arrive.
  std::shared_ptr<MachineJob> Start(const JsonObject& order);
  void Cancel(const std::string& job_id);
  void Forget(const std::string& job_id);
  // Reads the connection until it ends, then closes the reports of every job. On a thread of its own.
  void Serve();
  void ShutDown() const { channel_.ShutDown(); }

 private:
  std::string name_;
  JsonChannel channel_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<MachineJob>> jobs_;
  bool connected_ = true;
  bool silent_ = false;
  std::chrono::seconds heartbeat_{0};
};

}  // namespace zandrel::server
