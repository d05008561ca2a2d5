#pragma once

#include "platform/framework/files/temp_folder.h"
#include "platform/geoprocessing/gp_function.h"
#include "platform/geoprocessing/gp_parameter.h"

namespace zandrel {

// One run of a tool, as every host does it: set values, validate, execute, read the outputs. A tool object may serve
// many runs, one after the other. No exception leaves a run, and every failure leaves an error in its messages.
class ToolRun {
 public:
  explicit ToolRun(ComPtr<IGPFunction> tool, GPMessageListener listener = {});

  IGPEnvironmentManager& Environment() const { return *environment_; }
  // Runs in these settings, as a tool that another tool runs does, in place of settings of its own.
  void ShareEnvironment(IGPEnvironmentManager& environment) { environment_ = &environment; }
  IGPMessages& Messages() const { return *messages_; }
  IArray& Values() const { return *values_; }
  std::vector<IGPParameter*> Parameters() const;
  // The name ignores case. Null when the tool has no such parameter.
  IGPParameter* FindParameter(std::string_view name) const;

  // Text is read as the parameter's type. A failure also fails the run, so it need not be handled at once.
  HRESULT Set(std::string_view name, const GPData& data);
  // By position among the parameters that are not derived. Those left out, and empty ones, keep their defaults.
  HRESULT SetInOrder(const std::vector<GPData>& inputs);

  HRESULT Validate();
  // Validates, unless that was done, and executes. The messages begin with the definition line and the start time.
  // Without a scratch workspace in the environment, the run gets an empty one that lasts as long as this object.
  HRESULT Execute(ITrackCancel* cancel = nullptr);

  // The values of the output parameters, in their order. They are delivered after a failure too.
  std::vector<GPData> Outputs() const;

 private:
  HRESULT Set(IGPParameter& parameter, const GPData& data);
  HRESULT Refuse(HRESULT hr);
  HRESULT RunValidation();
  HRESULT ProvideScratchWorkspace();
  std::string DefinitionText() const;
  HRESULT Conclude(HRESULT hr);

  ComPtr<IGPFunction> tool_;
  ComPtr<IGPMessages> messages_;
  ComPtr<IGPEnvironmentManager> environment_ = NewGPEnvironment();
  ComPtr<IArray> values_ = NewArray();
  TempFolder scratch_;
  HRESULT setup_ = S_OK;
  std::optional<HRESULT> validation_;
};

}  // namespace zandrel
