#include "module/error_reporting.h"

#include "platform/geoprocessing/gp_function_base.h"

namespace zandrel {
namespace {

constexpr int kUndeterminedErrorCode = 321423134;

}  // namespace

HRESULT ZandrelHelper::SetErrorDescription(HRESULT hr, std::string description) {
  SetErrorInfo(ErrorInfo{.description = std::move(description)});
  return hr;
}

HRESULT ReportStepFailure(HRESULT hr, const ServerLogger& log, std::string_view step, IGPMessages& messages) {
  if (hr != E_ABORT && !messages.HasError()) {
    const std::string description = GetErrorDescription();
    messages.AddError(kUndeterminedErrorCode,
                      description.empty() ? "ERROR: an undetermined error was encountered." : description);
  }
  log.LogErrorInfo(fmt::format("{}: {}", log.Tag(), step), hr);
  return CheckForErrors(hr, messages);
}

}  // namespace zandrel
