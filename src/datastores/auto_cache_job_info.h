#pragma once

#include <optional>
#include <string>

#include "platform/client/admin/server_admin.h"
#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// A file that marks a server job as running, so that a second job of the same kind can refuse to start. It holds the
// server's description of the job. Checking and writing are two steps: a caller that must not race locks around them.
class AutoCacheJobInfo {
 public:
  // `gp_service` runs the jobs: "System/CachingControllers".
  AutoCacheJobInfo(FileSystemPath job_log_file, std::string gp_service)
      : file_(std::move(job_log_file)), gp_service_(std::move(gp_service)) {}
  AutoCacheJobInfo(const AutoCacheJobInfo&) = delete;
  AutoCacheJobInfo& operator=(const AutoCacheJobInfo&) = delete;
  // Deletes the file if this object wrote it, and no other job has since.
  ~AutoCacheJobInfo();

  // Connects to the server that runs this process. The other operations fail without it.
  HRESULT SelfConnectAsAdmin();

  // Asks the server about the job that the file names. The file of a job that has ended is deleted; after a failure it
  // stays.
  HRESULT IsGpJobUnderway(bool& underway) const;

  // Records the job that this process is running.
  HRESULT CreateGpJobLogFile();

 private:
  FileSystemPath file_;
  std::string gp_service_;
  std::optional<ServerAdmin> admin_;
  std::string recorded_job_;  // Empty until this object has written the file.
};

}  // namespace zandrel
