/*
 * Prepares the publish parameters of an overwrite and stages a service definition from them.
 * PrepareOverwrite points the builder and its FSClient at the existing service and replaces the
 * caller's parameters with those the builder makes, unless the request already describes layers or
 * tables. StageFSDatasetsOverwrite matches the layers and tables of such parameters by name with
 * the input datasets, adds table names and database connections to them, and takes them through a
 * map document and a draft to the definition. The parameters are an in-out argument in both, so
 * each step sees what the one before it left there.
 */
#include "handlers/overwrite_builders.h"
#include "handlers/portal_file_handler.h"
#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/workspace_factory.h"
#include "portal/names.h"
#include "portal/publishing/map_documents.h"
#include "portal/publishing/masked_log.h"
#include "portal/publishing/published_services.h"

// Staging a hosted feature service over one that exists: the new definition names the service's own tables, so that
// publishing it writes the new rows into them.
namespace zandrel {
namespace {

constexpr LogCode kOverwriteEnd{23862};

// The type is tested before the value is dereferenced, so a missing member, the text "true" or the
// number 1 all count as not set.
bool IsBooleanTrue(const JsonValue& value) { return value.IsBoolean() && *value.AsBool(); }

// Every "cimConnectionString" of the document without its value, for the log.
JsonValue WithoutConnectionStrings(const JsonValue& value) {
  // Recurses through objects and arrays, so a connection string is blanked at whatever depth it
  // sits. The result is built in new containers because the document itself still needs its
  // connection strings for publishing.
  if (const std::optional<JsonObject> object = value.AsObject()) {
    JsonObject copy;
    for (const JsonMember& member : *object) {
      // The member stays in the log with an empty value, which still shows that a connection was
      // injected at that place.
      copy.Set(member.name,
               member.name == "cimConnectionString" ? JsonValue("") : WithoutConnectionStrings(member.value));
    }
    return copy;
  }
  if (const std::optional<JsonArray> array = value.AsArray()) {
    JsonArray copy;
    for (const JsonValue& element : *array) copy.Add(WithoutConnectionStrings(element));
    return copy;
  }
  return value;
}

}  // namespace

// The steps depend on each other: the conversion and the staging both take the parameters with the
// injected admin info, the draft is made from the converted document, and the definition from the
// draft. A failure at any step returns at once, and service_definition is handed on to the last
// step alone.
HRESULT PortalFileHandler::StageFSDatasetsOverwrite(JsonObject& publish_parameters, const DatasetNameSet& names,
                                                    FileSystemPath& service_definition) {
  static constexpr ServerLogger log("PortalFileHandler.StageFSDatasetsOverwrite");
  const ScopedMethodLogger scope(log, std::nullopt, {kOverwriteEnd, "PortalFileHandler.StageFSDatasetsOverwrite End"});
  RETURN_IF_FAILED(InjectAdminInfo(publish_parameters, names));
  if (verbose_log_) {
    // The connection strings may hold passwords; the masking covers the rest.
    log.Detail("PubParams after injecting admin info: {}.",
               MaskedForLog(WithoutConnectionStrings(JsonValue(publish_parameters))));
  }
  FileSystemPath document;
  RETURN_IF_FAILED(PortalUtils::ConvertMapToMsd(publish_parameters, {.save_layer_ids = true}, work_folder_, document));
  FileSystemPath draft;
  // The failing code is returned unchanged; the log line adds which step it came from.
  if (const HRESULT hr = CreateServiceDraft(publish_parameters["name"].Text(), document, DraftData::kCopied, draft);
      FAILED(hr)) {
    log.Error("Failed creating service draft");
    return hr;
  }
  return StageFSInternal(publish_parameters, draft, names, service_definition);
}

// Describes the database once for the whole service, from the first dataset of the set, and lets a
// layer or table carry its own "database" where its workspace differs. With datasets A and B in
// one workspace and C in another, where A comes first, the service gets A's connection, A and B
// get a table name alone, and C gets a table name and a connection.
HRESULT PortalFileHandler::InjectAdminInfo(JsonObject& publish_parameters, const DatasetNameSet& names) {
  static constexpr ServerLogger log("PortalFileHandler.InjectAdminInfo");
  const std::string name = publish_parameters["name"].Text();
  if (name.empty() || names.empty()) return Fail(E_FAIL, "There is no service name or no dataset to overwrite with.");
  // The set is known not to be empty here, so taking its first element is valid. Its workspace is
  // what every layer and table below is compared with.
  const HandlerDatasetName& reference = *names.begin();
  std::string connection;
  std::string factory;
  RETURN_IF_FAILED(GetDatasetConnectionInfo(reference, connection, factory));
  publish_parameters.Set(
      "adminServiceInfo",
      JsonObject{{"name", name},
                 {"type", "FeatureServer"},
                 {"status", "Started"},
                 {"database", JsonObject{{"cimWorkspaceFactory", factory}, {"cimConnectionString", connection}}}});

  // "layerInfo" is looked at when "layers" is not an array at all; an empty "layers" array still
  // takes this branch, and then no layer is injected.
  if (const std::optional<JsonArray> layers = publish_parameters["layers"].AsArray()) {
    for (const JsonValue& element : *layers) {
      std::optional<JsonObject> layer = element.AsObject();
      // An element that is not an object is passed over here, whereas among the tables below it
      // ends the overwrite with an error.
      if (!layer) continue;
      RETURN_IF_FAILED(InjectAdminLayerInfo(names, reference.workspace, *layer));
    }
  } else if (std::optional<JsonObject> layer = publish_parameters["layerInfo"].AsObject()) {
    RETURN_IF_FAILED(InjectAdminLayerInfo(names, reference.workspace, *layer));
  }

  if (const std::optional<JsonArray> tables = publish_parameters["tables"].AsArray()) {
    for (const JsonValue& element : *tables) {
      std::optional<JsonObject> table = element.AsObject();
      if (!table) return Fail(E_FAIL, "A table of the publish parameters is not an object.");
      const std::string table_name = (*table)["name"].Text();
      if (table_name.empty()) return Fail(E_FAIL, "A table of the publish parameters has no name.");
      HandlerDatasetName found;
      // A table may stand for a relationship class or for a plain table. The relationship class is
      // tried first, so it wins if the set holds both kinds under one name.
      HRESULT hr = FindDatasetName(names, table_name, DatasetType::kRelationshipClass, found);
      RETURN_IF_FAILED(hr);
      // S_FALSE means that nothing was found. It is a success code, which RETURN_IF_FAILED lets
      // through, so it has to be tested separately, both before this second search and after it.
      if (hr == S_FALSE) hr = FindDatasetName(names, table_name, DatasetType::kTable, found);
      RETURN_IF_FAILED(hr);
      if (hr == S_FALSE) {
        log.Error("Unable to find input dataset for table: {}", table_name);
        return Fail(E_FAIL, "Unable to find input dataset for table: {}", table_name);
      }
      JsonObject admin{{"tableName", found.name.name}};
      table->Set("adminLayerInfo", admin);
      RETURN_IF_FAILED(InjectAdminDatabaseInfo(found, reference.workspace, admin));
    }
  }
  return S_OK;
}

// Looks for a feature class with the layer's name and records its table name as "adminLayerInfo".
// A layer without a name or without a matching dataset fails the whole overwrite, since its rows
// would have no table to go to.
HRESULT PortalFileHandler::InjectAdminLayerInfo(const DatasetNameSet& names, const FileSystemPath& reference_workspace,
                                                JsonObject& layer) {
  static constexpr ServerLogger log("PortalFileHandler::InjectAdminLayerInfo");
  const std::string name = layer["name"].Text();
  if (name.empty()) return Fail(E_FAIL, "A layer of the publish parameters has no name.");
  HandlerDatasetName found;
  const HRESULT hr = FindDatasetName(names, name, DatasetType::kFeatureClass, found);
  RETURN_IF_FAILED(hr);
  // Not found is the success code S_FALSE, so the check above does not catch it.
  if (hr == S_FALSE) {
    log.Error("Unable to find input dataset for layer: {}", name);
    return Fail(E_FAIL, "Unable to find input dataset for layer: {}", name);
  }
  JsonObject admin{{"tableName", found.name.name}};
  layer.Set("adminLayerInfo", admin);
  return InjectAdminDatabaseInfo(found, reference_workspace, admin);
}

HRESULT PortalFileHandler::InjectAdminDatabaseInfo(const HandlerDatasetName& dataset,
                                                   const FileSystemPath& reference_workspace, JsonObject& admin_info) {
  // A dataset in the reference workspace is covered by the "database" of "adminServiceInfo" and
  // needs none of its own. An empty reference matches nothing, so the connection is then written
  // out for the dataset.
  if (!reference_workspace.IsEmpty() && dataset.workspace == reference_workspace) return S_OK;
  std::string connection;
  std::string factory;
  RETURN_IF_FAILED(GetDatasetConnectionInfo(dataset, connection, factory));
  admin_info.Set("database", JsonObject{{"cimConnectionString", connection}, {"cimWorkspaceFactory", factory}});
  return S_OK;
}

// Opens the workspace to read its connection properties and kind, and also makes sure that the
// dataset is in it, so a stale name is reported here and not later in publishing.
HRESULT PortalFileHandler::GetDatasetConnectionInfo(const HandlerDatasetName& dataset, std::string& connection,
                                                    std::string& factory) {
  WorkspacePtr workspace;
  DatasetName found;
  // The search is compared with S_OK and not tested with FAILED, because a dataset that is not
  // found may come back as a success code.
  if (FAILED(Workspace::Open(dataset.workspace, workspace)) ||
      workspace->FindDataset(dataset.name.name, dataset.name.type, found) != S_OK) {
    return Fail(E_FAIL, "The dataset {} cannot be opened.", dataset.name.name);
  }
  RETURN_IF_FAILED(BuildConnectString(workspace->ConnectionProperties(), connection));
  factory = std::string(WorkspaceFactoryProgID(workspace->Kind()));
  return S_OK;
}

// Leaves the parameters as they are, with S_OK, when no overwrite is asked for or the request has
// its own layers or tables. Otherwise it needs a server connection, a service name and an item id,
// and replaces the parameters as a whole.
HRESULT PortalFileHandler::PrepareOverwrite(JsonObject& publish_parameters, const JsonObject* publish_options,
                                            OverwritePubParamsBuilder* builder) {
  if (publish_options == nullptr || builder == nullptr) return E_INVALIDARG;
  if (!IsBooleanTrue((*publish_options)["overwrite"])) return S_OK;
  // A request that describes its layers itself is published as it stands.
  if (GetArrayMemberCount(&publish_parameters, "layers") > 0 ||
      GetArrayMemberCount(&publish_parameters, "tables") > 0) {
    return S_OK;
  }
  const std::string name = publish_parameters["name"].Text();
  const std::string folder = (*publish_options)["targetFolder"].Text();
  std::string item_id;
  // With "overwrite" true, the id comes from "serviceItemId". A failure is turned into an empty id
  // and its error description dropped, so that the check below reports one error for everything
  // that may be lacking.
  if (FAILED(GetOverwriteServiceItemId(publish_options, item_id))) {
    item_id.clear();
    ClearErrorInfo();
  }
  if (messages_ == nullptr || !server_connection_.IsOpen() || !server_object_admin_ || name.empty() ||
      item_id.empty()) {
    return Fail(E_INVALIDARG, "The service to overwrite is not known: it needs a name, an item and the server.");
  }

  // The builder and its client must know the service before connect and buildPubParams run:
  // connect derives the URL from the connection and the full service name set here.
  builder->service_item_id_ = item_id;
  builder->service_name_ = name;
  builder->target_folder_ = folder;
  builder->messages_ = messages_;
  FSClient& client = builder->fs_client_;
  client.messages = messages_;
  client.serviceName = name;
  client.folder = folder;
  client.fullServiceName = PortalUtils::JoinPath(folder, name);
  client.serverConnection = server_connection_;
  client.serverObjectAdmin = server_object_admin_;
  RestConnection rest;
  std::string url;
  // The results go to local variables first, so the client's restConnection and serviceUrl are
  // assigned only once connect has succeeded.
  RETURN_IF_FAILED(client.connect(rest, url));
  client.restConnection = rest;
  client.serviceUrl = url;
  RETURN_IF_FAILED(PortalUtils::MakeAdminServiceUrl(client.serviceUrl, client.adminServiceUrl));

  // Built in a separate object, so the caller's parameters keep their old content if the builder
  // fails halfway.
  JsonObject built;
  RETURN_IF_FAILED(builder->buildPubParams(built));
  publish_parameters = built;
  return S_OK;
}

// Takes the id from "serviceItemId" for an overwrite, and otherwise from the "FeatureServer" entry
// of "servicesPortalInfo". The id is cleared first, so an early failure never leaves an old one
// behind.
HRESULT PortalFileHandler::GetOverwriteServiceItemId(const JsonObject* publish_options, std::string& item_id) {
  item_id.clear();
  if (publish_options == nullptr) return E_INVALIDARG;
  if (IsBooleanTrue((*publish_options)["overwrite"])) {
    item_id = (*publish_options)["serviceItemId"].Text();
    return item_id.empty() ? Fail(E_FAIL, "The publish options name no service item to overwrite.") : S_OK;
  }
  const std::optional<JsonArray> services = (*publish_options)["servicesPortalInfo"].AsArray();
  if (!services) return Fail(E_FAIL, "The publish options have no servicesPortalInfo.");
  return PortalUtils::FindItemIdByType(*services, "FeatureServer", item_id);
}

// Gives -1 for a null object, for a key other than the two known ones and for a member that is not
// an array, and 0 for an empty array. Callers that ask for more than 0 therefore treat all of
// these as no description.
int PortalFileHandler::GetArrayMemberCount(const JsonObject* json, std::string_view key) {
  if (json == nullptr || (!EqualsNoCase(key, "layers") && !EqualsNoCase(key, "tables"))) return -1;
  const std::optional<JsonArray> array = (*json)[key].AsArray();
  return array ? static_cast<int>(array->Size()) : -1;
}

}  // namespace zandrel
