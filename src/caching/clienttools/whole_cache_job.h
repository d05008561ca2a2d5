#pragma once

#include "caching/jobs/client/cache_job.h"
#include "caching/jobs/client/input_service.h"
#include "module/parameter_factory.h"

// What the tools share that work on a cache as a whole, and so ask only for a service and a number of instances.
namespace zandrel::WholeCacheJob {

inline constexpr ParameterPosition kService = kInputService;
inline constexpr ParameterPosition kInstances{1, "num_of_caching_service_instances"};
inline constexpr ParameterPosition kJobUrl{2, "out_job_url"};

std::vector<ParameterDeclaration> Parameters();

struct Task {
  std::string_view name;
  std::string_view title;
  CachingService service;
  WaitRules wait;
};

// Submits the task, writes the job's URL and follows the job. The number of instances must have a value by now.
HRESULT Run(const Task& task, IArray& values, ITrackCancel* cancel, IGPMessages& messages);

}  // namespace zandrel::WholeCacheJob
