#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/framework/data/json.h"

namespace zandrel::server {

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
  // From one thread. Nothing once the other end has gone.
  std::optional<JsonObject> Receive();
  // Ends the conversation for both sides, and wakes a waiting `Receive`.
  void ShutDown() const;

 private:
  int descriptor_;
  std::mutex send_mutex_;
  std::string received_;
};

}  // namespace zandrel::server
