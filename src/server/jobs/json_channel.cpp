/*
 * Carries JSON objects over a socket, one to a line: Send writes whole lines under a lock, and
 * Receive gathers bytes in received_ until a newline completes one.
 */
#include "server/jobs/json_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace zandrel::server {

JsonChannel::~JsonChannel() { close(descriptor_); }

void JsonChannel::Send(const JsonObject& message) {
  const std::string line = message.ToString() + '\n';
  const std::lock_guard lock(send_mutex_);
  // The socket may take only part of a line. The lock is held until the rest is out, or the lines
  // of two threads would mix.
  for (std::string_view rest = line; !rest.empty();) {
    // Without MSG_NOSIGNAL, a connection closed by the other end would raise SIGPIPE, which by
    // default ends the process.
    const ssize_t count = TEMP_FAILURE_RETRY(send(descriptor_, rest.data(), rest.size(), MSG_NOSIGNAL));
    if (count < 0) return;
    rest.remove_prefix(static_cast<size_t>(count));
  }
}

std::optional<JsonObject> JsonChannel::Receive() {
  size_t end = received_.find('\n');
  while (end == std::string::npos) {
    std::array<char, 1 << 16> buffer;
    const ssize_t count = TEMP_FAILURE_RETRY(read(descriptor_, buffer.data(), buffer.size()));
    if (count <= 0) {
      // A read that reaches the silence limit fails with EAGAIN, while a count of 0 means that the
      // other end closed.
      silent_ = count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      return std::nullopt;
    }
    const size_t searched = received_.size();
    received_.append(buffer.data(), static_cast<size_t>(count));
    end = received_.find('\n', searched);
  }
  JsonObject message;
  const HRESULT parsed = JsonObject::Parse(std::string_view(received_).substr(0, end), message);
  // Bytes after the newline may already belong to the next message, and stay for the next call.
  received_.erase(0, end + 1);
  return SUCCEEDED(parsed) ? std::optional(message) : std::nullopt;
}

// Each read waits at most the limit, and any line or part of one that comes starts it again.
void JsonChannel::SetSilenceLimit(std::chrono::seconds limit) {
  timeval value{.tv_sec = static_cast<time_t>(limit.count()), .tv_usec = 0};
  setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

void JsonChannel::ShutDown() const { shutdown(descriptor_, SHUT_RDWR); }

}  // namespace zandrel::server
