/*
 * Stages a mobile geodatabase from the work folder as a feature service and publishes the result.
 * Publish calls StageLocalPath, which renames the file, opens it and looks for a service items
 * table. Without that table the workspace goes through StageFSWorkspace. With it, the stored JSON
 * rows are assembled into one definition, cut down to the capabilities that the server offers,
 * converted to a map document and then to a service draft. Publish parameters and the provider go
 * into the draft before it is staged. Failures travel up as HRESULTs, and the first one ends the
 * work.
 */
#include "itemhandlers/files/sqlite_handler.h"

#include <set>

#include "module/method_log.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/service_items.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace_factory.h"
#include "portal/names.h"
#include "portal/publishing/map_documents.h"
#include "portal/publishing/tool_runner.h"

namespace zandrel {
namespace {

// The set sorts the names and drops repeats and empty entries, so "Query,,Create,Query" becomes
// Create and Query. Names that differ in case stay apart.
std::set<std::string> SplitCapabilityList(std::string_view text) {
  std::set<std::string> names;
  for (const std::string& name : Split(text, ',')) {
    if (!name.empty()) names.insert(name);
  }
  return names;
}

// Puts the same capabilities text in place of whatever each element had. An element that is not an
// object fails the call after the ones before it were handled; an empty list succeeds, so a
// service without tables passes.
HRESULT SetCapabilitiesOfEach(const JsonArray& elements, const std::string& capabilities) {
  for (const JsonValue& element : elements) {
    std::optional<JsonObject> object = element.AsObject();
    if (!object) return Fail(E_FAIL, "A layer of the service definition is not an object.");
    object->Remove("capabilities");
    object->Set("capabilities", capabilities);
  }
  return S_OK;
}

}  // namespace

// Any success code of the base class, S_FALSE included, comes back as plain S_OK; failures pass
// through unchanged.
HRESULT SqliteHandler::Init(const PortalHandlerInitParams& params) {
  const HRESULT hr = PortalFileHandler::Init(params);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT SqliteHandler::Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>&,
                               JsonObject* publish_options, std::string& results) {
  // StageLocalPath wants parameters that it can write to, while the caller's are const; the time
  // reference step then works on the same object.
  JsonObject parameters = publish_parameters;
  FileSystemPath service_definition;
  RETURN_IF_FAILED(StageLocalPath(parameters, service_definition));
  RETURN_IF_FAILED(ApplyDateFieldsTimeReference(parameters, publish_options));
  if (publish_options == nullptr) return Fail(E_FAIL, "There are no publish options.");
  // The options carry the staged file's path to the publishing step. When staging gave no path,
  // they keep whatever "sdFullPath" they came with.
  if (!service_definition.IsEmpty()) publish_options->Set("sdFullPath", service_definition.Text());
  return PortalUtils::PublishServiceDefinition(*publish_options, &results);
}

HRESULT SqliteHandler::StageLocalPath(JsonObject& publish_parameters, FileSystemPath& service_definition) {
  const MethodLog method("SqliteHandler.StageLocalPath");
  const ServerLogger& log = method.Log();
  method.Begin();
  std::string name;
  // The search yields one name, so further geodatabases in the folder are not published.
  if (FAILED(FindFirstFileName(work_folder_, "*.geodatabase", name))) {
    return SetErrorInfo(E_INVALIDARG, "No sqlite geodatabase found.");
  }
  // A name of its own, so that nothing that the item's name says reaches the paths of the service.
  const FileSystemPath moved = work_folder_ / fmt::format("a{}.geodatabase", PortalUtils::NewGuidString());
  // The rename must come before the workspace is opened, since the workspace is opened by the new
  // path and the old name is gone afterwards.
  if (FAILED((work_folder_ / name).MoveTo(moved))) return Fail(E_FAIL, "The geodatabase {} cannot be moved.", name);
  WorkspacePtr workspace;
  RETURN_IF_FAILED(Workspace::Open(WorkspaceKind::kMobileGeodatabase, moved, workspace));
  // The type is compared without regard to case, and a wrong one is reported only after the file
  // was renamed and opened.
  if (!EqualsNoCase(output_type_, "FeatureService")) {
    return SetErrorInfo(E_INVALIDARG, fmt::format("Invalid output type: {}", output_type_));
  }
  log.Detail("Staging a feature service from sqlite geodatabase.");
  DatasetName found;
  RETURN_IF_FAILED(workspace->FindDataset(kServiceItemsTable, DatasetType::kTable, found));
  // A search that finds nothing still succeeds, so the empty name, not the HRESULT, tells that the
  // table is absent.
  if (found.name.empty()) {
    log.Detail("No service items table. Using pubParms.targetSR or 102100.");
    RETURN_IF_FAILED(StageFSWorkspace(publish_parameters, nullptr, *workspace, service_definition));
    return method.End(S_OK);
  }
  log.Detail("Service items table found.");
  TablePtr items;
  RETURN_IF_FAILED(workspace->OpenTable(kServiceItemsTable, items));
  Replica replica;
  const HRESULT read = ReadSyncReplica(*workspace, replica);
  RETURN_IF_FAILED(read);
  std::optional<Replica> sync_replica;
  // Only S_OK means that a replica was read. Any other success code is no error: sync_replica
  // stays empty, and the later steps do without the replica's service URL and spatial reference.
  if (read == S_OK) {
    log.Detail("Sync replica found.");
    sync_replica = replica;
  }
  RETURN_IF_FAILED(StageSqliteAsHFS(publish_parameters, *workspace, *items, sync_replica, service_definition));
  return method.End(S_OK);
}

// Each step feeds the next: the definition has to be standardized before the map document is made
// from it, and each change to the draft has to precede StageServiceDefinition. The capabilities
// travel beside the definition because ApplyPublishParameters may replace them for the draft
// alone.
HRESULT SqliteHandler::StageSqliteAsHFS(const JsonObject& publish_parameters, Workspace& workspace,
                                        Table& service_items, const std::optional<Replica>& replica,
                                        FileSystemPath& service_definition) {
  const MethodLog method("SqliteHandler.StageSqliteAsHFS");
  const ServerLogger& log = method.Log();
  method.Begin();
  log.Detail("Determine service name.");
  std::string name = publish_parameters["name"].Text();
  // The name in the publish parameters wins. Otherwise it is the last but one part of the
  // replica's service URL: a URL ending in "services/Parks/FeatureServer" gives "Parks". With
  // fewer than three parts the name stays empty and the next check fails.
  if (name.empty() && replica) {
    const std::vector<std::string> parts = Split(replica->service_url, '/');
    if (parts.size() >= 3) name = parts[parts.size() - 2];
  }
  if (name.empty()) return SetErrorInfo(E_FAIL, "PublishParameters.name is not set.");

  log.Detail("Compute service definition for the HFS.");
  JsonObject definition;
  RETURN_IF_FAILED(GetZdsDefinition(name, workspace, service_items, definition));
  std::string capabilities;
  RETURN_IF_FAILED(StandardizeDefinition(log, definition, capabilities));
  FileSystemPath draft;
  RETURN_IF_FAILED(DraftOfDefinition(log, name, definition, workspace, replica, draft));
  RETURN_IF_FAILED(ApplyPublishParameters(log, publish_parameters, definition, capabilities, draft));

  log.Detail("Determine if we need to use an corvane-based feature service.");
  DatasetNameSet names;
  RETURN_IF_FAILED(CollectWorkspaceDatasets(workspace, names));
  // The provider is written into the draft, so this has to happen before the draft is staged
  // below.
  if (RequiresCorvaneProvider(names)) {
    log.Detail("Multipatches are present use an corvane-based feature service.");
    RETURN_IF_FAILED(ApplyServiceProvider(draft, "Corvane11"));
  }

  log.Detail("Staging a service definition.");
  if (const HRESULT hr = PortalUtils::StageServiceDefinition(draft, service_definition); FAILED(hr)) {
    log.Error("Failed staging service from draft");
    return hr;
  }
  return method.End(S_OK);
}

// Narrows the service's capabilities to those the server offers and gives the same list to each
// layer and table, whatever list they had of their own. The result also goes out through the last
// parameter, as the starting value for ApplyPublishParameters.
HRESULT SqliteHandler::StandardizeDefinition(const ServerLogger& log, JsonObject& definition,
                                             std::string& capabilities) const {
  log.Detail("Standardize service definition for the HFS.");
  const std::string listed = definition["capabilities"].Text();
  // Only a missing or empty list fails here. A list of which the server knows nothing goes on as
  // empty text.
  if (listed.empty()) return Fail(E_FAIL, "The service of the geodatabase has no capabilities.");
  RETURN_IF_FAILED(RemoveUnknownCapabilities(listed, capabilities));
  definition.Remove("capabilities");
  definition.Set("capabilities", capabilities);
  RETURN_IF_FAILED(SetCapabilitiesOfEach(definition["layers"].Elements(), capabilities));
  RETURN_IF_FAILED(SetCapabilitiesOfEach(definition["tables"].Elements(), capabilities));
  if (verbose_log_) {
    // The removal is made on a clone, so that the definition keeps its "adminServiceInfo" for the
    // map document made from it next.
    JsonObject shown = definition.Clone();
    shown.Remove("adminServiceInfo");  // Its connection string is not for the log.
    log.Detail("Computed hfs definition: {}", shown.ToString());
  }
  return S_OK;
}

HRESULT SqliteHandler::DraftOfDefinition(const ServerLogger& log, const std::string& name, const JsonObject& definition,
                                         Workspace& workspace, const std::optional<Replica>& replica,
                                         FileSystemPath& draft) {
  log.Detail("Create map document for HFS.");
  PortalUtils::MsdConversion conversion{.save_layer_ids = true};
  // Without a replica the conversion runs with its default spatial reference.
  if (replica) RETURN_IF_FAILED(GetReplicaSpatialReference(workspace, *replica, conversion.spatial_reference));
  FileSystemPath document;
  if (const HRESULT hr = PortalUtils::ConvertMapToMsd(definition, conversion, work_folder_, document); FAILED(hr)) {
    log.Error("Failed creating msd from sqlite.fsJson");
    return hr;
  }
  log.Detail("Create a service draft.");
  if (const HRESULT hr = CreateServiceDraft(name, document, DraftData::kCopied, draft); FAILED(hr)) {
    log.Error("Failed creating service draft");
    return hr;
  }
  return S_OK;
}

// The publish parameters' record count and capabilities, where they give them, over the definition's.
HRESULT SqliteHandler::ApplyPublishParameters(const ServerLogger& log, const JsonObject& publish_parameters,
                                              const JsonObject& definition, std::string capabilities,
                                              const FileSystemPath& draft) const {
  log.Detail("Get info from publish parameters.");
  // The count may be stored as a number or as text, and SetFeatureServerProperties takes text:
  // 2000 and "2000" both end as "2000". A number that AsInt64 cannot deliver becomes "0".
  std::string max_record_count = definition["maxRecordCount"].IsNumber()
                                     ? std::to_string(definition["maxRecordCount"].AsInt64().value_or(0))
                                     : definition["maxRecordCount"].Text();
  std::string requested_count;
  std::string requested_capabilities;
  if (const HRESULT hr = GetMaxRecordCountAndCapabilities(publish_parameters, requested_count, requested_capabilities);
      FAILED(hr)) {
    log.Error("Failed getting feature service-specific publish parameters");
    return hr;
  }
  if (!requested_count.empty()) max_record_count = requested_count;
  // Requested capabilities replace the definition's instead of joining them: "Create,Query" in the
  // definition and "Query" in the request leave "Query". They have not been compared with the
  // server's list yet, hence the second filtering. The parameter is a copy, so the caller's text
  // does not change.
  if (!requested_capabilities.empty()) {
    RETURN_IF_FAILED(RemoveUnknownCapabilities(requested_capabilities, capabilities));
  }
  // With neither value to set, the draft stays as it was created.
  if (max_record_count.empty() && capabilities.empty()) return S_OK;
  if (const HRESULT hr = SetFeatureServerProperties(max_record_count, capabilities, false, 0, draft); FAILED(hr)) {
    log.Error("Failed setting feature service publish parameters on service draft");
    return hr;
  }
  return S_OK;
}

namespace {

// The service's row, and the rows of its layers and of its tables, each naming its table in the workspace.
struct ServiceItems {
  // Empty until the service's own row has been read, which lets the reader notice a second such
  // row and GetZdsDefinition notice that there was none.
  std::optional<JsonObject> root;
  JsonArray layers;
  JsonArray tables;
};

// Sorts the rows of the service items table into the service, its layers and its tables, in the
// order the cursor delivers them. Every row has to parse as JSON; one bad row fails the whole
// read.
HRESULT ReadServiceItems(const ServerLogger& log, Workspace& workspace, Table& service_items, ServiceItems& read) {
  const int id_index = service_items.FindField("ItemId");
  const int info_index = service_items.FindField("ItemInfo");
  const int dataset_index = service_items.FindField("DatasetName");
  // "AdvancedDrawingInfo" has to exist like the others, although its values are not read here.
  if (id_index < 0 || info_index < 0 || dataset_index < 0 || service_items.FindField("AdvancedDrawingInfo") < 0) {
    return Fail(E_FAIL, "The service items table lacks one of its columns.");
  }
  Cursor cursor;
  if (const HRESULT hr = service_items.Search({}, cursor); FAILED(hr)) {
    log.Error("Failed to retrieve rows from service items table.");
    return hr;
  }
  Row row;
  // S_FALSE marks the end of the rows. A failure code is not S_FALSE, so it enters the body and is
  // returned by the first statement there.
  for (HRESULT hr = cursor.Next(row); hr != S_FALSE; hr = cursor.Next(row)) {
    RETURN_IF_FAILED(hr);
    const auto* id = std::get_if<int64_t>(&row[id_index]);
    const auto* info = std::get_if<std::string>(&row[info_index]);
    const auto* dataset = std::get_if<std::string>(&row[dataset_index]);
    // The service's own row may lack a dataset name, the others may not. The null test of the id
    // stands first, so that the id is read only when there is one.
    if (id == nullptr || info == nullptr || (*id != kServiceItemId && dataset == nullptr)) {
      return Fail(E_FAIL, "A row of the service items table is not complete.");
    }
    JsonObject item;
    RETURN_IF_FAILED(JsonObject::Parse(*info, item));
    if (*id == kServiceItemId) {
      if (read.root) return Fail(E_FAIL, "The service items table describes two services.");
      read.root = item;
      continue;
    }
    const std::string qualified = workspace.QualifyName(*dataset);
    // The qualified name is preferred; when the workspace gives none, the name is used as the row
    // has it.
    item.Set("adminLayerInfo", JsonObject{{"tableName", qualified.empty() ? *dataset : qualified}});
    const std::string type = item["type"].Text();
    if (type.empty()) return Fail(E_FAIL, "The service item {} has no type.", *id);
    // Whatever is not one of these two types counts as a table, so a new kind of layer has to be
    // added here to land among the layers.
    const bool is_layer = EqualsNoCase(type, "Feature Layer") || EqualsNoCase(type, "Catalog Layer");
    (is_layer ? read.layers : read.tables).Add(item);
  }
  return S_OK;
}

// The service's database: the geodatabase itself.
HRESULT AdminServiceInfo(const std::string& service_name, const Workspace& workspace, JsonObject& info) {
  std::string connection;
  RETURN_IF_FAILED(BuildConnectString(workspace.ConnectionProperties(), connection));
  const std::string_view factory = WorkspaceFactoryProgID(workspace.Kind());
  if (factory.empty()) return Fail(E_FAIL, "The geodatabase's kind has no factory.");
  info = {{"name", service_name},
          {"type", "FeatureServer"},
          {"status", "Started"},
          {"database", JsonObject{{"cimWorkspaceFactory", factory}, {"cimConnectionString", connection}}}};
  return S_OK;
}

}  // namespace

// The definition is assigned last, so a failure on the way leaves the caller's object as it was.
HRESULT SqliteHandler::GetZdsDefinition(const std::string& service_name, Workspace& workspace, Table& service_items,
                                        JsonObject& definition) {
  const MethodLog method("SqliteHandler.GetZdsDefinition");
  const ServerLogger& log = method.Log();
  method.Begin();
  if (service_name.empty()) return E_INVALIDARG;
  log.Detail("Building the root json.");
  ServiceItems read;
  RETURN_IF_FAILED(ReadServiceItems(log, workspace, service_items, read));

  log.Detail("Computing the admin service info.");
  JsonObject admin_info;
  RETURN_IF_FAILED(AdminServiceInfo(service_name, workspace, admin_info));
  if (!read.root) return Fail(E_FAIL, "The service items table describes no service.");
  read.root->Set("adminServiceInfo", admin_info);
  // Lists that the service's row may carry itself give way to those gathered from the other rows,
  // whose entries name their tables in "adminLayerInfo".
  read.root->Remove("layers");
  read.root->Remove("tables");
  read.root->Set("layers", read.layers);
  read.root->Set("tables", read.tables);
  definition = *read.root;
  return method.End(S_OK);
}

// Asks the server for its service types on each call and keeps the names that its feature services
// list. If the server cannot be asked, the call fails instead of passing the names on unfiltered.
HRESULT SqliteHandler::RemoveUnknownCapabilities(const std::string& capabilities, std::string& known) const {
  const MethodLog method("SqliteHandler::RemoveUnknownCapabilities");
  const ServerLogger& log = method.Log();
  method.Begin();
  JsonArray types;
  if (!server_object_admin_ || FAILED(server_object_admin_->GetServiceTypes(types))) {
    log.Error("Failed to get the feature service type from the server.");
    return Fail(E_FAIL, "Failed to get the feature service type from the server.");
  }
  std::optional<JsonObject> feature_server;
  for (const JsonValue& type : types) {
    if (EqualsNoCase(type["name"].Text(), "FeatureServer")) {
      feature_server = type.AsObject();
      break;
    }
  }
  if (!feature_server) return Fail(E_FAIL, "The server runs no feature services.");
  const JsonValue& all = (*feature_server)["properties"]["AllWebCapabilities"];
  if (!all.IsString()) return Fail(E_FAIL, "The server does not say what its feature services can do.");
  const std::set<std::string> offered = SplitCapabilityList(all.Text());
  std::vector<std::string> kept;
  // Names must agree exactly, case included. With "Create,Query,Sync" offered, a request for
  // "Sync,Query,Foo,Query" gives "Query,Sync". The output is written only after this loop, so
  // earlier failures leave it alone.
  for (const std::string& name : SplitCapabilityList(capabilities)) {
    if (offered.contains(name)) kept.push_back(name);
  }
  known = Join(kept, ",");
  return method.End(S_OK);
}

}  // namespace zandrel
