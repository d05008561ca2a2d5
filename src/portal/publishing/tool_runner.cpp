#include "portal/publishing/tool_runner.h"

#include "module/error_reporting.h"
#include "platform/geoprocessing/tool_catalog.h"
#include "platform/geoprocessing/tool_run.h"

namespace zandrel::PortalUtils {

HRESULT ExecuteTool(std::string_view name, const std::vector<GPData>& inputs, std::vector<GPData>* outputs) {
  ComPtr<IGPFunction> tool;
  RETURN_IF_FAILED(CreateTool(name, tool));
  ToolRun run(tool);
  IgnoreFailure(run.SetInOrder(inputs));  // It fails the run.
  if (const HRESULT hr = run.Execute(); FAILED(hr)) {
    std::string errors;
    for (const GPMessage& message : run.Messages().All()) {
      if (message.IsError()) errors += message.text + ' ';
    }
    return ZandrelHelper::SetErrorDescription(hr, std::move(errors));
  }
  if (outputs) *outputs = run.Outputs();
  return S_OK;
}

}  // namespace zandrel::PortalUtils
