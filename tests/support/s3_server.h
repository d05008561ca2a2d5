#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/framework/data/json.h"
#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// A real S3 server on loopback, started by scripts/s3 with its data in a folder of the test's own, and stopped by its
// process ID when this object goes. It serves the bucket "zandrel" and any others given, without checking keys. A step
// that fails throws, which ends the test.
class S3Server {
 public:
  explicit S3Server(const std::vector<std::string>& buckets = {});
  S3Server(const S3Server&) = delete;
  S3Server& operator=(const S3Server&) = delete;
  ~S3Server();

  // "http://127.0.0.1:<port>"
  const std::string& Url() const { return url_; }
  // The server's process, which a test may stop or end.
  pid_t ProcessId() const;
  // The connection string of a cloud store over `bucket`, as docs/formats.md has it.
  JsonObject ConnectionString(const std::string& bucket = "zandrel") const;
  // The keys of all the objects of a bucket, sorted, as its listing gives them page by page.
  std::vector<std::string> ListKeys(const std::string& bucket = "zandrel") const;
  // What the server has logged so far: a line for each request it answered, among others.
  std::string Log() const;

 private:
  FileSystemPath folder_;
  std::string url_;
};

}  // namespace zandrel
