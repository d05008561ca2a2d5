#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/framework/data/json.h"
#include "platform/geoprocessing/tool_run.h"
#include "platform/geoprocessing/toolbox_set.h"

namespace zandrel {

// A tool of a toolbox set, named by a task, with the values that the task gives its parameters by name. It opens only
// tools that the set lists.
class TaskTool {
 public:
  explicit TaskTool(const ToolboxSet& toolboxes) : toolboxes_(&toolboxes) {}

  // S_OK when the set lists the tool; REGDB_E_CLASSNOTREG when it does not.
  HRESULT Open(std::string_view name);
  bool IsOpen() const { return tool_ != nullptr; }
  const std::string& Name() const { return name_; }

  // A value of the parameter of that name: a text as it stands, any other JSON value as its JSON text.
  void SetValue(std::string_view name, const JsonValue& value);

 private:
  friend class TaskRun;

  const ToolboxSet* toolboxes_;
  const ToolboxTool* tool_ = nullptr;
  std::string name_;
  std::vector<std::pair<std::string, JsonValue>> values_;
};

// One run of a task tool, made ready before any task of a batch runs, and run in the settings and with the messages
// of the tool that runs the batch.
class TaskRun {
 public:
  // Creates the tool, sets the toolbox's defaults and then the task's values, and validates in `environment`. A
  // parameter that the tool does not have, a value that it cannot take, or a failed validation is the failure; its
  // errors and warnings go to `messages`.
  HRESULT Prepare(const TaskTool& task, IGPEnvironmentManager& environment, IGPMessages& messages);

  // Each message of the run is also told to `messages`, as it comes. The result is an object of the tool's outputs
  // by parameter name, in the form of `DataToJson`; it is given after a failure too.
  HRESULT Run(ITrackCancel* cancel, IGPMessages& messages, JsonValue& result);

  const std::string& Name() const { return name_; }

 private:
  struct Forwarding;

  std::string name_;
  std::shared_ptr<Forwarding> forwarding_;
  std::unique_ptr<ToolRun> run_;
};

}  // namespace zandrel
