#include "caching/clienttools/whole_cache_job.h"

#include "caching/jobs/client/client_parameters.h"
#include "platform/geoprocessing/gp_function_base.h"

namespace zandrel::WholeCacheJob {

std::vector<ParameterDeclaration> Parameters() {
  return {ClientParameter::Service(), ClientParameter::InstanceCount(kInstances), ClientParameter::OutJobUrl(kJobUrl)};
}

HRESULT Run(const Task& task, IArray& values, ITrackCancel* cancel, IGPMessages& messages) {
  InputService service;
  RETURN_IF_FAILED(ConnectToInputService(values, messages, service));
  if (!HasValue(values, kInstances)) {
    messages.AddError(Message::kValueRequired, GetParameter(values, kInstances).Info().name);
    return E_FAIL;
  }

  CacheJob job;
  RETURN_IF_FAILED(job.Open(service.server, task.service, messages));
  RETURN_IF_FAILED(job.Submit(task.name, task.title, {service.Reference(), GetValue(values, kInstances)}));
  job.Announce(messages);
  SetValue(values, kJobUrl, job.Url());
  return job.Follow(task.wait, cancel, messages);
}

}  // namespace zandrel::WholeCacheJob
