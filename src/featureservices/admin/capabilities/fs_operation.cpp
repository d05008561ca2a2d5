#include "featureservices/admin/capabilities/fs_operation.h"

namespace zandrel {

HRESULT FSAdminOperationRunner::Run(const JsonArray& datasets, std::string& response) {
  JsonArray results;
  for (const JsonValue& dataset : datasets) {
    const HRESULT hr =
        direction_ == Switch::kEnable ? operation_.Enable(dataset, results) : operation_.Disable(dataset, results);
    if (FAILED(hr)) return RollBack(hr);
  }
  response = results.ToString();
  return S_OK;
}

HRESULT FSAdminOperationRunner::RollBack(HRESULT failure) {
  const FSAdminContext& context = operation_.context_;
  for (const auto& undo : operation_.undo_steps_) {
    RETURN_IF_FAILED(context.Explain(undo(), "Admin operation: internal error"));
  }
  return direction_ == Switch::kEnable ? context.Refuse(failure, "Admin Enable operation has failed")
                                       : context.Refuse(failure, "Admin Disable operation has failed");
}

}  // namespace zandrel
