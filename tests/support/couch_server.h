#pragma once

#include <string>
#include <vector>

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// A real document database on loopback, started by scripts/couchdb with its files in a folder of the test's own, and
// stopped by its process ID when this object goes. A step that fails throws, which ends the test.
class CouchServer {
 public:
  // `environment` holds "NAME=value" texts that the start script sees in place of the test's own.
  explicit CouchServer(const std::vector<std::string>& environment = {});
  CouchServer(const CouchServer&) = delete;
  CouchServer& operator=(const CouchServer&) = delete;
  ~CouchServer();

  // "http://127.0.0.1:<port>", without user information.
  const std::string& Url() const { return url_; }
  // The URL with the administrator and the password in it, as a managed document store holds it.
  std::string ConnectionString() const;
  const std::string& Password() const { return password_; }
  const FileSystemPath& Folder() const { return folder_; }
  // The server's process, which a test may stop or kill.
  int ProcessId() const;
  // Starts the server, as the object does when it is made; a server that was killed comes back with its data, its
  // password and its URL.
  void Start();

 private:
  FileSystemPath folder_;
  std::vector<std::string> environment_;
  std::string url_;
  std::string password_;
};

}  // namespace zandrel
