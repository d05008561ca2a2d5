#pragma once

#include <httplib.h>

namespace zandrel::server {

// A connection as the HTTP library reads it. The library collects lines, headers and the heads of parts in memory,
// however long they are. So it may read only so much without handing something over; then the stream ends.
class MeteredStream : public httplib::Stream {
 public:
  explicit MeteredStream(httplib::Stream& socket) : socket_(socket) {}

  // The library has handed over a request or a piece of a body.
  void NoteProgress() { pending_bytes_ = 0; }
  // After a request that was not read to its end, as nobody knows where the next one begins.
  void End() { ended_ = true; }
  bool HasEnded() const { return ended_; }

  ssize_t read(char* bytes, size_t size) override {
    if (pending_bytes_ > kMaxPendingBytes) End();
    const ssize_t count = ended_ ? 0 : socket_.read(bytes, size);
    if (count > 0) pending_bytes_ += static_cast<size_t>(count);
    return count;
  }

  ssize_t write(const char* bytes, size_t size) override { return socket_.write(bytes, size); }
  bool is_readable() const override { return socket_.is_readable(); }
  bool is_writable() const override { return socket_.is_writable(); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { socket_.get_remote_ip_and_port(ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { socket_.get_local_ip_and_port(ip, port); }
  socket_t socket() const override { return socket_.socket(); }

 private:
  static constexpr size_t kMaxPendingBytes = 128 << 10;

  httplib::Stream& socket_;
  size_t pending_bytes_ = 0;
  bool ended_ = false;
};

}  // namespace zandrel::server
