#include "platform/geoprocessing/task_run.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/gp_function_base.h"

namespace zandrel {

HRESULT TaskTool::Open(std::string_view name) {
  tool_ = nullptr;
  name_ = name;
  const PreservedErrorInfo earlier;  // Not finding the tool is for the caller to report.
  const HRESULT hr = toolboxes_->FindTool(name, tool_);
  if (hr != S_OK) tool_ = nullptr;
  return hr;
}

void TaskTool::SetValue(std::string_view name, const JsonValue& value) {
  values_.emplace_back(std::string(name), value.Clone());
}

// Tells the batch's messages what the task's run adds, as it adds it. A message keeps its text and type, but not the
// parameter that it is about, which is the task tool's and not the batch's.
struct TaskRun::Forwarding {
  IGPMessages* target = nullptr;
  int first_forwarded = 0;  // The run's index of the first message that `target` was told.
  int offset = 0;           // The target's index of that message.
  int forwarded = 0;

  void Tell(int index, const GPMessage& message) {
    if (!target || index < first_forwarded) return;
    if (index - first_forwarded < forwarded) {
      target->Replace(offset + index - first_forwarded, message.text);
      return;
    }
    GPMessage copy = message;
    copy.parameter.reset();
    if (copy.type == GPMessageType::kDefinition || copy.type == GPMessageType::kStart) {
      copy.type = GPMessageType::kInformative;
    }
    target->Add(std::move(copy));
    ++forwarded;
  }
};

HRESULT TaskRun::Prepare(const TaskTool& task, IGPEnvironmentManager& environment, IGPMessages& messages) {
  if (!task.tool_) return Fail(E_UNEXPECTED, "The task '{}' has no tool open.", task.name_);
  name_ = task.name_;
  ComPtr<IGPFunction> function;
  RETURN_IF_FAILED(task.toolboxes_->OpenTool(task.tool_->name, function));
  forwarding_ = std::make_shared<Forwarding>();
  run_ = std::make_unique<ToolRun>(
      function, [forwarding = forwarding_](int index, const GPMessage& message) { forwarding->Tell(index, message); });
  run_->ShareEnvironment(environment);
  const auto set = [&](std::string_view name, const JsonValue& value) {
    return run_->Set(name, value.IsString() ? value.Text() : value.ToString());
  };
  HRESULT hr = S_OK;
  for (const auto& [name, value] : task.tool_->defaults) {
    if (SUCCEEDED(hr)) hr = set(name, value);
  }
  for (const auto& [name, value] : task.values_) {
    if (SUCCEEDED(hr)) hr = set(name, value);
  }
  if (SUCCEEDED(hr)) hr = run_->Validate();
  if (FAILED(hr)) {
    for (const GPMessage& message : run_->Messages().All()) {
      if (message.IsError() || message.IsWarning()) messages.Add({message.type, message.code, message.text});
    }
  }
  return hr;
}

HRESULT TaskRun::Run(ITrackCancel* cancel, IGPMessages& messages, JsonValue& result) {
  if (!run_) return Fail(E_UNEXPECTED, "The task '{}' was not prepared.", name_);
  forwarding_->target = &messages;
  forwarding_->first_forwarded = run_->Messages().Count();
  forwarding_->offset = messages.Count();
  const HRESULT hr = run_->Execute(cancel);
  forwarding_->target = nullptr;
  JsonObject outputs;
  for (IGPParameter* parameter : run_->Parameters()) {
    if (parameter->Info().direction == GPDirection::kOutput) {
      outputs.Set(parameter->Info().name, DataToJson(parameter->Value().Data()));
    }
  }
  result = std::move(outputs);
  return hr;
}

}  // namespace zandrel
