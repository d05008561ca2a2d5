#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "platform/framework/data/json.h"

namespace zandrel::server {

// How many heartbeats the end of a channel that sends them may miss before the other takes it as gone (see machines.h
// and worker.h).
inline constexpr int kSilentBeats = 3;

// One end of the socket between the server and a worker, which carries a JSON object on each line.
class JsonChannel {
 public:
  // Takes the descriptor over.
  explicit JsonChannel(int descriptor) : descriptor_(descriptor) {}
  JsonChannel(const JsonChannel&) = delete;
  JsonChannel& operator=(const JsonChannel&) = delete;
  ~JsonChannel();

  // From any thread. That the other end has gone shows in `Receive`.
  void Send(const JsonObject& message);
  // From one thread. Nothing once the other end has gone, or has been silent for the silence limit.
  std::optional<JsonObject> Receive();
  // Whether a whole line has come already, which `Receive` gives without waiting. From the receiving thread.
  bool HasReceived() const { return received_.find('\n') != std::string::npos; }
  // A limit of 0, the default, waits for good.
  void SetSilenceLimit(std::chrono::seconds limit);
  // Whether the last `Receive` answered nothing because the silence limit had passed.
  bool WentSilent() const { return silent_; }
  // Ends the conversation for both sides, and wakes a waiting `Receive`.
  void ShutDown() const;

 private:
  int descriptor_;
  std::mutex send_mutex_;
  std::string received_;
  bool silent_ = false;
};

}  // namespace zandrel::server
