/*
 * Runs one part of a distributed job on the machine that received it. The first parameter carries
 * JSON text that names a worker class and holds its arguments; the class is checked against the
 * allowed list, created and run with the job's scratch folder. The worker's result goes back as
 * JSON text in the second parameter, where the job manager picks it up.
 */
#include "analysis/distributed/launch_worker.h"

#include <algorithm>

#include "analysis/distributed/worker_classes.h"
#include "platform/com/activation.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/settings/environment.h"
#include "platform/geoprocessing/parameter_values.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kArguments{0, "input_distributed_worker_arguments"};
constexpr ParameterPosition kResult{1, "output_distributed_worker_result"};

constexpr LogCode kWorkerLine{20025};
constexpr ServerLogger kLog{"GPKELMLaunchWorker.Execute"};

bool IsAllowedWorker(const GUID& worker_class) {
  return std::find(kAllowedWorkers.begin(), kAllowedWorkers.end(), worker_class) != kAllowedWorkers.end();
}

HRESULT CreateWorker(const GUID& worker_class, ComPtr<IDistributedWorker>& worker) {
  // Checked before anything is registered or created, because the class id comes from the job's
  // own arguments.
  if (!IsAllowedWorker(worker_class)) {
    return Fail(E_FAIL, "The worker class {} is not one that a LaunchWorker job may run.", ToString(worker_class));
  }
  // Must come before the creation below, which finds the raster worker through the class source
  // that this adds.
  RegisterWorkerClasses();
  // A success code without an object is treated as a failure too, so on S_OK the worker is not
  // null.
  if (FAILED(AfCreateInstance(worker_class, worker)) || !worker) {
    return Fail(E_INVALIDARG, "The worker class {} cannot be created here.", ToString(worker_class));
  }
  return S_OK;
}

}  // namespace

std::vector<ParameterDeclaration> GPKELMLaunchWorker::Parameters() const {
  return {
      {.at = kArguments, .display_name = StringId::kNotInvokedFromUI},
      // Required, not derived: the job manager reads it as the job's first result, which the worker fills.
      {.at = kResult, .display_name = StringId::kNotInvokedFromUI, .use = kRequiredOutput},
  };
}

HRESULT GPKELMLaunchWorker::Validate(IArray&, IGPEnvironmentManager&, ComPtr<IGPMessages>& messages) {
  messages = NewGPMessages();
  messages->AddMessage("LaunchWorker");
  return S_OK;
}

HRESULT GPKELMLaunchWorker::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env,
                                IGPMessages& messages) {
  FileSystemPath scratch;
  RETURN_IF_FAILED(GetScratchWorkspace(env, scratch));
  WorkerValue arguments;
  RETURN_IF_FAILED(WorkerValue::FromJson(GetTextValue(values, kArguments), arguments));
  ComPtr<IDistributedWorker> worker;
  RETURN_IF_FAILED(CreateWorker(arguments.worker_class, worker));

  const std::string worker_name = ToString(arguments.worker_class);
  kLog.Log(LogLevel::kProgress, kWorkerLine, "Launching worker {} on machine {}", worker_name, MachineName());
  WorkerValue result;
  // On failure the result parameter is left unset, and the worker's own error code becomes the
  // tool's.
  RETURN_IF_FAILED(worker->Run(scratch, arguments, cancel, env, messages, result));
  kLog.Log(LogLevel::kProgress, kWorkerLine, "Finished worker {} on machine {}", worker_name, MachineName());
  SetValue(values, kResult, result.DataToJson());
  return S_OK;
}

}  // namespace zandrel
