/*
 * Makes a job's scratch folder, names it in the tool's environment, and removes it afterwards if
 * empty.
 */
#include "host/job_scratch.h"

#include "platform/com/error_info.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"

namespace zandrel {

JobScratch::JobScratch(std::string_view tool, IGPEnvironmentManager& env) {
  const std::optional<ServerEnvironment> server = GetServerEnvironment();
  if (!server || !env.Get(GPEnvironment::kScratchWorkspace).empty()) return;
  // Keeps a failure here from replacing the caller's error info.
  const PreservedErrorInfo preserved;
  // The tool's name stands where a job has that of its service.
  const FileSystemPath folder =
      server->root / fmt::format("directories/tolvarjobs/{}_gpserver/{}/scratch", ToLower(tool), server->job_id);
  if (FAILED(folder.CreateDirectories())) return;
  // Set only once the folder exists; the destructor relies on that.
  folder_ = folder;
  env.Set(GPEnvironment::kScratchWorkspace, folder_.Text());
}

JobScratch::~JobScratch() {
  const PreservedErrorInfo preserved;
  // The job's folder goes only after its scratch folder went.
  if (!folder_.IsEmpty() && SUCCEEDED(folder_.Delete())) IgnoreFailure(folder_.Parent().Delete());
}

}  // namespace zandrel
