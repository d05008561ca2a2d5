#include "featureservices/admin/schema/datasets_operation.h"

#include "featureservices/admin/schema/dataset_creation.h"
#include "featureservices/admin/schema/dataset_deletion.h"
#include "featureservices/hosteddata/definitions.h"
#include "platform/framework/scope_exit.h"

namespace zandrel::FSAdminDatasetsOperation {
namespace {

HRESULT GetDatasetsArray(const FSAdminContext& context, const JsonObject& request, JsonArray& datasets) {
  return context.Require(request, "datasets", datasets, "ERROR: Missing datasets property.");
}

HRESULT AddDataset(const FSAdminContext& context, const JsonObject& element, JsonObject& result) {
  std::string name;
  RETURN_IF_FAILED(context.Require(element, "dataset", name, "ERROR: Missing dataset name."));
  if (!element.Has("geometryType")) return AddTable(context, element, result);
  if (!element.Has("geometryField")) {
    return context.Refuse(E_UNEXPECTED, "ERROR: Geometry field name missing for dataset {}", name);
  }
  if (!element.Has("spatialReference")) {
    return context.Refuse(E_UNEXPECTED, "ERROR: Spatial reference missing for dataset {}", name);
  }
  return AddFeatureClass(context, element, result);
}

void DeleteCreated(const FSAdminContext& context, const JsonArray& created) {
  const PreservedErrorInfo preserved;
  for (const JsonValue& result : created) {
    if (FAILED(DeleteTable(context, result["dataset"].Text()))) return;
  }
  for (const JsonValue& result : created) DeleteCreatedDomains(context.workspace, result["domainMap"].Elements());
}

}  // namespace

HRESULT CreateDatasets(const FSAdminContext& context, const JsonObject& request, JsonObject& result) {
  JsonArray datasets;
  RETURN_IF_FAILED(GetDatasetsArray(context, request, datasets));
  JsonArray created;
  ScopeExit roll_back([&] { DeleteCreated(context, created); });
  for (const JsonValue& dataset : datasets) {
    std::optional<JsonObject> element = dataset.Clone().AsObject();
    if (!element) return context.Refuse(E_FAIL, "ERROR: Missing dataset.");
    if (request.Has("datasetsInScope")) element->Set("datasetsInScope", request["datasetsInScope"]);
    element->Set("enableSync", request["enableSync"]);

    JsonObject added;
    RETURN_IF_FAILED(AddDataset(context, *element, added));
    added.Set("dataset", dataset["dataset"]);
    created.Add(added);
  }
  roll_back.Dismiss();
  result = {{"datasets", created}};
  return S_OK;
}

HRESULT DeleteDatasets(const FSAdminContext& context, const JsonObject& request) {
  JsonArray datasets;
  RETURN_IF_FAILED(GetDatasetsArray(context, request, datasets));
  JsonArray failed_positions;
  HRESULT last_failure = S_OK;
  for (size_t position = 0; position < datasets.Size(); ++position) {
    const std::string name = datasets[position].Text();
    if (name.empty()) continue;
    context.messages.AddMessage(fmt::format("Processing dataset {}.", name));
    if (const HRESULT hr = DeleteTable(context, name); FAILED(hr)) {
      failed_positions.Add(position);
      last_failure = hr;
    }
    context.messages.AddMessage(fmt::format("End of processing dataset {}.", name));
  }
  return context.Explain(last_failure, "Failed to delete datasets starting at index: {}", failed_positions.ToString());
}

}  // namespace zandrel::FSAdminDatasetsOperation
