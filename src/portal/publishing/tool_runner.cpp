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

HRESULT StageServiceDefinition(const FileSystemPath& draft, FileSystemPath& service_definition) {
  const FileSystemPath target = draft.WithExtension(".sd");
  service_definition = {};
  IgnoreFailure(target.Delete());
  RETURN_IF_FAILED(ExecuteTool("StageService", {draft.Text(), target.Text()}));
  service_definition = target;
  return S_OK;
}

HRESULT PublishServiceDefinition(JsonObject options, std::string* results) {
  constexpr const char* kNoPortalItem = "-1";
  options.Set("returnServiceUrls", false);
  std::vector<GPData> outputs;  // The SOAP URL, the REST URL and the results.
  RETURN_IF_FAILED(ExecuteTool("PublishServiceDefinition", {kNoPortalItem, "", options.ToString()}, &outputs));
  if (results && outputs.size() == 3) *results = ToText(outputs.back());
  return S_OK;
}

}  // namespace zandrel::PortalUtils
