#pragma once

#include <string_view>
#include <vector>

#include "platform/geoprocessing/tool_catalog.h"
#include "platform/geoprocessing/tool_run.h"

namespace zandrel {

// Runs the platform's tool of that name on its inputs, in the order of its parameters. `outputs`, when given, gets the
// values of its outputs, whether the run succeeded or not.
inline HRESULT RunTool(std::string_view name, const std::vector<GPData>& inputs,
                       std::vector<GPData>* outputs = nullptr) {
  ComPtr<IGPFunction> tool;
  RETURN_IF_FAILED(CreateTool(name, tool));
  ToolRun run(tool);
  RETURN_IF_FAILED(run.SetInOrder(inputs));
  const HRESULT hr = run.Execute();
  if (outputs) *outputs = run.Outputs();
  return hr;
}

}  // namespace zandrel
