#pragma once

#include <string_view>

#include "platform/framework/files/file_system_path.h"
#include "platform/geoprocessing/gp_environment.h"

namespace zandrel {

// Gives a tool that is run as a server would run it the scratch folder of a job. The server hands out what is left
// there, so a result that names a file stays good after the run, and deletes it in time. An empty one goes at once.
// Does nothing outside a server, when `env` names a scratch workspace, or when the folder cannot be made.
class JobScratch {
 public:
  JobScratch(std::string_view tool, IGPEnvironmentManager& env);
  JobScratch(const JobScratch&) = delete;
  JobScratch& operator=(const JobScratch&) = delete;
  ~JobScratch();

 private:
  FileSystemPath folder_;
};

}  // namespace zandrel
