#include "featureservices/admin/admin_request.h"

#include "featureservices/admin/capabilities/attachments_operation.h"
#include "featureservices/admin/capabilities/editor_tracking_operation.h"
#include "featureservices/admin/capabilities/replica_tracking.h"
#include "featureservices/admin/capabilities/sync_operation.h"
#include "featureservices/admin/schema/dataset_creation.h"
#include "featureservices/admin/schema/dataset_deletion.h"
#include "featureservices/admin/schema/datasets_operation.h"
#include "featureservices/admin/schema/domains_operation.h"
#include "featureservices/admin/schema/fields_operation.h"
#include "featureservices/admin/schema/indexes_operation.h"
#include "featureservices/admin/schema/relationship_classes.h"
#include "featureservices/hosteddata/definitions.h"
#include "module/hosting/job_retry.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

std::string MissingProperty(std::string_view name) {
  return fmt::format("ERROR: {} property not present in the request.", name);
}

HRESULT ReportMissing(IGPMessages& messages, std::string_view text) {
  ZandrelHelper::SetSyncToolsTimeStamp(messages, ZandrelHelper::TimeStamp::kLastUpdated);
  return Refuse(messages, E_FAIL, "{}", text);
}

// One request on its way through an operation.
struct Request {
  const FSAdminContext& context;
  const JsonObject& json;
  std::string& response;

  template <class T>
  HRESULT Require(std::string_view name, T& value, std::string_view missing) const {
    std::optional<T> found = json[name].template As<T>();
    if (!found) return ReportMissing(context.messages, missing);
    value = std::move(*found);
    return S_OK;
  }

  template <class T>
  HRESULT Require(std::string_view name, T& value) const {
    return Require(name, value, MissingProperty(name));
  }

  HRESULT RequireDataset(std::string& name) const { return Require("dataset", name, MissingProperty("Dataset")); }

  HRESULT OpenTable(std::string_view name, TablePtr& table) const {
    return context.Check(context.workspace.OpenTable(name, table), "ERROR: Table not found.");
  }

  HRESULT OpenDataset(TablePtr& table) const {
    std::string name;
    RETURN_IF_FAILED(RequireDataset(name));
    return OpenTable(name, table);
  }

  HRESULT RequireExisting(std::string_view name, DatasetType type, std::string_view refusal) const {
    return RequireFindResult(name, type, S_OK, refusal);
  }

  HRESULT RequireNew(std::string_view name, DatasetType type, std::string_view refusal) const {
    return RequireFindResult(name, type, S_FALSE, refusal);
  }

  HRESULT RequireFindResult(std::string_view name, DatasetType type, HRESULT wanted, std::string_view refusal) const {
    DatasetName found;
    const HRESULT hr = context.Check(context.workspace.FindDataset(name, type, found), "ERROR: Operation failed.");
    RETURN_IF_FAILED(hr);
    return hr == wanted ? S_OK : context.Refuse(E_FAIL, "{}", refusal);
  }

  HRESULT Respond(const JsonValue& result) const {
    response = result.ToString();
    return S_OK;
  }

  HRESULT RespondWithDomainMap(const JsonArray& domain_map) const {
    return domain_map.IsEmpty() ? S_OK : Respond(JsonObject{{"domainMap", domain_map}});
  }
};

HRESULT OnEnableAttachments(const Request& request) {
  std::string name;
  JsonObject result;
  RETURN_IF_FAILED(request.RequireDataset(name));
  RETURN_IF_FAILED(FSAdminAttachmentsOperation::Enable(request.context, name, result));
  return request.Respond(result);
}

HRESULT OnDisableAttachments(const Request& request) {
  std::string name;
  RETURN_IF_FAILED(request.RequireDataset(name));
  return FSAdminAttachmentsOperation::Disable(request.context, name);
}

template <class Operation, Switch kDirection>
HRESULT OnSwitch(const Request& request) {
  JsonArray datasets;
  RETURN_IF_FAILED(request.Require("datasets", datasets, MissingProperty("Dataset")));
  Operation operation(request.context);
  return FSAdminOperationRunner(operation, kDirection).Run(datasets, request.response);
}

HRESULT OnEnableEditorTracking(const Request& request) {
  JsonArray datasets;
  JsonObject request_context;
  RETURN_IF_FAILED(request.Require("datasetFields", datasets, " datasetFields property not present in the request"));
  RETURN_IF_FAILED(request.Require("requestContext", request_context, "requestContext not found."));
  const std::optional<std::string> user = request_context["serverLoggedInUser"].AsString();
  if (!user) return ReportMissing(request.context.messages, "serverLoggedInUser not found.");
  FSAdminEditorTrackingOperation operation(request.context, *user);
  return FSAdminOperationRunner(operation, Switch::kEnable).Run(datasets, request.response);
}

HRESULT OnDisableEditorTracking(const Request& request) {
  JsonArray datasets;
  RETURN_IF_FAILED(request.Require("datasets", datasets, " datasets property not present in the request"));
  FSAdminEditorTrackingOperation operation(request.context);
  return FSAdminOperationRunner(operation, Switch::kDisable).Run(datasets, request.response);
}

HRESULT OnAddFields(const Request& request) {
  std::string name;
  JsonArray definitions;
  JsonArray scope;
  RETURN_IF_FAILED(request.RequireDataset(name));
  RETURN_IF_FAILED(
      request.Require("fieldDefinitions", definitions, "ERROR: Field definitions not present in the request."));
  RETURN_IF_FAILED(request.Require("datasetsInScope", scope, "ERROR: datasetsInScope not present in the request."));
  TablePtr table;
  JsonArray domain_map;
  RETURN_IF_FAILED(request.OpenTable(name, table));
  RETURN_IF_FAILED(FSAdminFieldsOperation::AddFields(request.context, scope, *table, definitions, domain_map));
  return request.RespondWithDomainMap(domain_map);
}

HRESULT OnDeleteFields(const Request& request) {
  std::string name;
  JsonArray field_names;
  TablePtr table;
  RETURN_IF_FAILED(request.RequireDataset(name));
  RETURN_IF_FAILED(request.Require("fieldNames", field_names, "ERROR: Field names not present in the request."));
  RETURN_IF_FAILED(request.OpenTable(name, table));
  return FSAdminFieldsOperation::DeleteFields(request.context, *table, field_names);
}

HRESULT OnCreateFeatureClass(const Request& request) {
  std::string name;
  JsonObject result;
  RETURN_IF_FAILED(request.RequireDataset(name));
  RETURN_IF_FAILED(request.RequireNew(name, DatasetType::kFeatureClass, "ERROR: Dataset already exists."));
  RETURN_IF_FAILED(AddFeatureClass(request.context, request.json, result));
  return request.Respond(result);
}

HRESULT OnDeleteFeatureClass(const Request& request) {
  std::string name;
  RETURN_IF_FAILED(request.RequireDataset(name));
  RETURN_IF_FAILED(request.RequireExisting(name, DatasetType::kFeatureClass, "ERROR: Dataset not found."));
  return DeleteFeatureClass(request.context, name);
}

HRESULT OnCreateTable(const Request& request) {
  std::string name;
  JsonObject result;
  RETURN_IF_FAILED(request.Require("dataset", name));
  RETURN_IF_FAILED(request.RequireNew(name, DatasetType::kTable, "ERROR: Table already exists."));
  RETURN_IF_FAILED(AddTable(request.context, request.json, result));
  return request.Respond(result);
}

HRESULT OnDeleteTable(const Request& request) {
  std::string name;
  RETURN_IF_FAILED(request.Require("dataset", name));
  RETURN_IF_FAILED(request.RequireExisting(name, DatasetType::kTable, "ERROR: Table not found."));
  return DeleteTable(request.context, name);
}

HRESULT OnAddIndexes(const Request& request) {
  TablePtr table;
  JsonArray definitions;
  RETURN_IF_FAILED(request.OpenDataset(table));
  RETURN_IF_FAILED(request.Require("indexDefinitions", definitions, MissingProperty("Index definitions")));
  return FSAdminIndexesOperation::AddIndexes(request.context, *table, definitions);
}

HRESULT OnDeleteIndexes(const Request& request) {
  TablePtr table;
  JsonArray names;
  RETURN_IF_FAILED(request.OpenDataset(table));
  RETURN_IF_FAILED(request.Require("indexNames", names, MissingProperty("Index names")));
  return FSAdminIndexesOperation::DeleteIndexes(request.context, *table, names);
}

HRESULT OnRebuildSpatialIndex(const Request& request) {
  TablePtr table;
  RETURN_IF_FAILED(request.OpenDataset(table));
  return FSAdminIndexesOperation::RebuildSpatialIndex(request.context, *table);
}

HRESULT OnCreateRelationshipClass(const Request& request) {
  JsonObject definition;
  std::string name;
  bool use_existing_table = false;
  RETURN_IF_FAILED(request.Require("relationshipClassDefinition", definition));
  RETURN_IF_FAILED(request.Require("relationshipClassName", name));
  RETURN_IF_FAILED(request.Require("useExistingTable", use_existing_table));
  RETURN_IF_FAILED(request.RequireNew(name, DatasetType::kRelationshipClass,
                                      "ERROR: Relationship class with the same name does exist."));
  if (use_existing_table) {
    RETURN_IF_FAILED(
        request.RequireExisting(name, DatasetType::kTable, "ERROR: Table to set up relationship does not exist."));
  }
  JsonObject result;
  RETURN_IF_FAILED(CreateRelationshipClassOperation(request.context, use_existing_table, name, definition, result));
  return request.Respond(result);
}

HRESULT OnDeleteRelationshipClass(const Request& request) {
  std::string name;
  if (const auto given = request.json["relationshipClassName"].AsString()) {
    name = *given;
    RETURN_IF_FAILED(
        request.RequireExisting(name, DatasetType::kRelationshipClass, "ERROR: Relationship class does not exist."));
  } else {
    JsonObject keys;
    RETURN_IF_FAILED(request.Require("relationshipDatasetsAndKeys", keys,
                                     MissingProperty("relationshipClassName or relationshipDatasetsAndKeys")));
    RETURN_IF_FAILED(FindRelationshipClassByKeys(request.context, keys, name));
  }
  return DeleteRelationshipClassOperation(request.context, name);
}

enum class Scope { kRequired, kOptional };

HRESULT ReadDomainsRequest(const Request& request, Scope need, std::vector<std::string>& scope, JsonArray& datasets) {
  JsonArray given = request.json["datasetsInScope"].Elements();
  if (need == Scope::kRequired) {
    RETURN_IF_FAILED(request.Require("datasetsInScope", given, "ERROR: Service datasets not present in the request."));
  }
  const auto names = ReadDatasetNames(given);
  if (!names) return request.context.Refuse(E_FAIL, "ERROR: The service datasets property is wrong.");
  scope = *names;
  return request.Require("datasetDomainsArray", datasets, "ERROR: Dataset domains array not present in the request.");
}

HRESULT OnAddDomains(const Request& request) {
  std::vector<std::string> scope;
  JsonArray datasets;
  JsonArray domain_map;
  RETURN_IF_FAILED(ReadDomainsRequest(request, Scope::kRequired, scope, datasets));
  RETURN_IF_FAILED(FSAdminDomainsOperation::AddDomains(request.context, datasets, domain_map));
  return request.RespondWithDomainMap(domain_map);
}

HRESULT OnUpdateDomains(const Request& request) {
  std::vector<std::string> scope;
  JsonArray datasets;
  RETURN_IF_FAILED(ReadDomainsRequest(request, Scope::kRequired, scope, datasets));
  return FSAdminDomainsOperation::UpdateDomains(request.context, scope, datasets);
}

HRESULT OnDeleteDomains(const Request& request) {
  std::vector<std::string> scope;
  JsonArray datasets;
  RETURN_IF_FAILED(ReadDomainsRequest(request, Scope::kOptional, scope, datasets));
  return FSAdminDomainsOperation::DeleteDomains(request.context, datasets);
}

HRESULT OnCreateDatasets(const Request& request) {
  JsonObject result;
  RETURN_IF_FAILED(FSAdminDatasetsOperation::CreateDatasets(request.context, request.json, result));
  return request.Respond(result);
}

HRESULT OnDeleteDatasets(const Request& request) {
  return FSAdminDatasetsOperation::DeleteDatasets(request.context, request.json);
}

constexpr struct {
  std::string_view keyword;
  HRESULT (*run)(const Request&);
} kOperations[] = {
    {"enableAttachments", OnEnableAttachments},
    {"disableAttachments", OnDisableAttachments},
    {"enableSync", OnSwitch<FSAdminSyncOperation, Switch::kEnable>},
    {"disableSync", OnSwitch<FSAdminSyncOperation, Switch::kDisable>},
    {"enableEditorTracking", OnEnableEditorTracking},
    {"disableEditorTracking", OnDisableEditorTracking},
    {"addFields", OnAddFields},
    {"deleteFields", OnDeleteFields},
    {"createFeatureClass", OnCreateFeatureClass},
    {"deleteFeatureClass", OnDeleteFeatureClass},
    {"createTable", OnCreateTable},
    {"deleteTable", OnDeleteTable},
    {"addIndexes", OnAddIndexes},
    {"deleteIndexes", OnDeleteIndexes},
    {"rebuildSpatialIndex", OnRebuildSpatialIndex},
    {"createRelationshipClass", OnCreateRelationshipClass},
    {"deleteRelationshipClass", OnDeleteRelationshipClass},
    {"addDomains", OnAddDomains},
    {"updateDomains", OnUpdateDomains},
    {"deleteDomains", OnDeleteDomains},
    {"createDatasets", OnCreateDatasets},
    {"deleteDatasets", OnDeleteDatasets},
    {"enableReplicaTracking", OnSwitch<FSAdminReplicaTracking, Switch::kEnable>},
    {"disableReplicaTracking", OnSwitch<FSAdminReplicaTracking, Switch::kDisable>},
};

}  // namespace

HRESULT RunAdminRequest(const FSAdminContext& context, std::string_view operation, const JsonObject& request,
                        std::string& response) {
  for (const auto& [keyword, run] : kOperations) {
    if (EqualsNoCase(keyword, operation)) return run({context, request, response});
  }
  return context.Refuse(E_FAIL, "ERROR: Operation is not supported.");
}

HRESULT ReportMissingProperty(IGPMessages& messages, std::string_view name) {
  return ReportMissing(messages, MissingProperty(name));
}

}  // namespace zandrel
