#include "handlers/services/dynamic_map_handler.h"

#include <map>

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/geometry_json.h"
#include "platform/mapping/definitions/service_draft.h"
#include "portal/publishing/map_documents.h"
#include "portal/publishing/tool_runner.h"

namespace zandrel {
namespace {

constexpr ServerLogger kStageLog("FeatureServiceHandler.StageLocalPath");
constexpr char kHostedMapService[] = "HostedMapService";
constexpr char kWfs[] = "WFS";
constexpr std::string_view kUploadKeys[] = {"capabilities", "maxUploadFileSize", "allowedUploadFileTypes"};

bool IsHostedMapService(std::string_view output_type) { return EqualsNoCase(output_type, kHostedMapService); }

template <class Change>
HRESULT ChangeDraft(const FileSystemPath& path, Change change) {
  ServiceDraft draft;
  RETURN_IF_FAILED(ServiceDraft::Load(path, draft));
  ServiceConfiguration* configuration = draft.Manifest().FirstConfiguration();
  if (configuration == nullptr) return Fail(E_FAIL, "The draft {} has no service.", path.Text());
  RETURN_IF_FAILED(change(*configuration));
  return draft.Save(path);
}

// The admin entries of the source's layers and tables by their ids; a later entry of an id replaces an earlier one.
std::map<int, JsonObject> EntriesById(const JsonObject& admin_info, std::string_view list) {
  std::map<int, JsonObject> entries;
  for (const JsonValue& entry : admin_info[list].Elements()) {
    if (const std::optional<int> id = entry["id"].AsInt()) entries[*id] = entry.Members();
  }
  return entries;
}

HRESULT UpdateDefinitions(JsonObject& map_document, const std::map<int, JsonObject>& entries, bool tables,
                          std::string_view factory, std::string_view connection_string) {
  const ServerLogger log(tables ? "FeatureServiceToDynMSHandler.UpdateCIMMapDocumentTables"
                                : "FeatureServiceToDynMSHandler.UpdateCIMMapDocumentLayers");
  if (factory.empty() || connection_string.empty()) return E_INVALIDARG;
  const std::string_view list = tables ? "tableDefinitions" : "layerDefinitions";
  const std::optional<JsonArray> definitions = map_document[list].AsArray();
  if (!definitions) return S_OK;

  // The first definition of each dataset number is the one re-pointed.
  std::map<int, size_t> by_id;
  for (size_t i = 0; i < definitions->Size(); ++i) {
    const JsonValue& definition = (*definitions)[i];
    const JsonValue& connection = tables ? definition["dataConnection"] : definition["featureTable"]["dataConnection"];
    const std::optional<int64_t> id = ParseInteger(Trim(connection["dataset"].Text()));
    if (id && *id >= INT32_MIN && *id <= INT32_MAX) by_id.emplace(static_cast<int>(*id), i);
  }
  std::vector<bool> dropped(definitions->Size(), false);
  for (const auto& [id, index] : by_id) {
    const JsonObject definition = (*definitions)[index].Members();
    const auto entry = entries.find(id);
    const std::string table_name = entry == entries.end() ? "" : entry->second["adminLayerInfo"]["tableName"].Text();
    std::optional<JsonObject> connection =
        tables ? definition["dataConnection"].AsObject() : definition["featureTable"]["dataConnection"].AsObject();
    const bool valid = !table_name.empty() && connection &&
                       EqualsNoCase(definition["type"].Text(), tables ? "CIMStandaloneTable" : "CIMFeatureLayer");
    if (!valid) {
      log.Warning("Invalid {0} found in input MapDocument and this {0} is removed from publishing.",
                  tables ? "table" : "layer");
      dropped[index] = true;
      continue;
    }
    for (const char* key : {"workspaceConnectionString", "workspaceFactory", "dataset"}) connection->Remove(key);
    connection->Set("workspaceConnectionString", connection_string);
    connection->Set("workspaceFactory", factory);
    connection->Set("dataset", table_name);
    if (tables) {
      JsonObject edited = definition;
      for (const char* key : {"timeFields", "timeDefinition", "timeDisplayDefinition"}) edited.Remove(key);
    }
  }
  JsonArray kept;
  for (size_t i = 0; i < definitions->Size(); ++i) {
    if (!dropped[i]) kept.Add((*definitions)[i]);
  }
  map_document.Set(list, kept);
  return S_OK;
}

// The spatial reference of the source: its configuration's, else what the service itself says.
HRESULT GetSourceSpatialReference(const ServerConnection& server, const ServiceConfiguration& source,
                                  std::string_view service_url, SpatialReference& reference) {
  JsonObject description = source.Json()["jsonProperties"].Members();
  if (!description["spatialReference"].AsObject()) {
    RETURN_IF_FAILED(server.Rest().Get(std::string(service_url), description));
  }
  const std::optional<JsonObject> json = description["spatialReference"].AsObject();
  if (!json) return Fail(E_FAIL, "The source service has no spatial reference.");
  RETURN_IF_FAILED(FromJson(*json, reference));
  return reference.IsUnknown() ? Fail(E_FAIL, "The source service has no spatial reference.") : S_OK;
}

HRESULT GetServiceItemId(const JsonObject& publish_options, std::string& item_id) {
  if (publish_options["overwrite"].AsBool().value_or(false)) return publish_options.Require("serviceItemId", item_id);
  const JsonArray reserved = publish_options["servicesPortalInfo"].Elements();
  if (reserved.IsEmpty()) return E_UNEXPECTED;
  item_id = reserved[0]["itemId"].Text();
  return S_OK;
}

HRESULT ConfigureDraftExtensions(const FileSystemPath& draft, const std::string& service_name, StagedServiceKind kind,
                                 const JsonObject& publish_parameters, const JsonObject& publish_options) {
  const bool wfs = kind == StagedServiceKind::kWfs;
  return ChangeDraft(draft, [&](ServiceConfiguration& configuration) -> HRESULT {
    JsonObject service = configuration.Json();
    JsonArray extensions;
    std::optional<JsonObject> wfs_extension;
    for (const JsonValue& element : service["extensions"].Elements()) {
      JsonObject extension = element.Members();
      const std::string type = extension["typeName"].Text();
      if (type.empty()) return Fail(E_FAIL, "The draft has an extension without a type.");
      const bool is_wfs = wfs && EqualsNoCase(type, "WFSServer");
      extension.Set("enabled", is_wfs);
      if (is_wfs && !wfs_extension) wfs_extension = extension;
      extensions.Add(extension);
    }
    // A draft made here has only the feature access among its extensions; the WFS capability joins it.
    if (wfs && !wfs_extension) {
      wfs_extension = JsonObject{{"typeName", "WFSServer"}, {"enabled", true}, {"properties", JsonObject()}};
      extensions.Add(*wfs_extension);
    }
    service.Set("extensions", extensions);
    if (!wfs) return S_OK;

    JsonObject parameters = publish_parameters;
    JsonObject wfs_properties = parameters["wfsProperties"].Members();
    if (!parameters["wfsProperties"].AsObject()) parameters.Set("wfsProperties", wfs_properties);
    for (const std::string_view key : kUploadKeys) {
      if (!wfs_properties.Has(key)) continue;
      wfs_extension->Set(key, wfs_properties[key]);
      wfs_properties.Remove(key);
    }
    RETURN_IF_FAILED(ServiceHandler::SetWfsProperties(service_name, publish_options, wfs_properties));
    JsonObject properties = (*wfs_extension)["properties"].Members();
    for (const char* key : {"axisOrderWFS10", "axisOrderWFS11", "axisOrderWFS20"}) properties.Remove(key);
    ServiceHandler::CopyJsonToPropertySet(wfs_properties, properties);
    wfs_extension->Set("properties", properties);
    return S_OK;
  });
}

HRESULT SetPlexaGroupId(const FileSystemPath& draft, const std::string& source_item_id) {
  if (source_item_id.empty()) return S_FALSE;
  return ChangeDraft(draft, [&](ServiceConfiguration& configuration) -> HRESULT {
    JsonObject service = configuration.Json();
    JsonObject framework;
    if (const std::string text = service["frameworkProperties"].Text(); !text.empty()) {
      RETURN_IF_FAILED(JsonObject::Parse(text, framework));
    }
    framework.Remove("plexaGroupID");
    framework.Set("plexaGroupID", source_item_id);
    service.Set("frameworkProperties", framework.ToString());
    return S_OK;
  });
}

HRESULT SetupUserDefinedProperties(const FileSystemPath& draft, const JsonObject& publish_parameters,
                                   StagedServiceKind kind) {
  if (kind != StagedServiceKind::kDynamicMap) return S_OK;
  const std::optional<JsonObject> settings = publish_parameters["settings"].AsObject();
  if (!settings) return S_OK;
  return ChangeDraft(draft, [&](ServiceConfiguration& configuration) -> HRESULT {
    JsonObject service = configuration.Json();
    const JsonValue& given = (*settings)["service"];
    if (const std::optional<JsonObject> properties = given["properties"].AsObject()) {
      JsonObject replaced;
      for (const auto& [name, value] : *properties) {
        if (value.IsString()) replaced.Set(name, value);
      }
      service.Set("properties", replaced);
    }
    if (given["capabilities"].IsString()) service.Set("capabilities", given["capabilities"].Text());
    return S_OK;
  });
}

}  // namespace

HRESULT UpdateCimMapDocumentDefinitions(JsonObject& map_document, const JsonObject& admin_info,
                                        std::string_view workspace_factory, std::string_view connection_string) {
  RETURN_IF_FAILED(
      UpdateDefinitions(map_document, EntriesById(admin_info, "layers"), false, workspace_factory, connection_string));
  return UpdateDefinitions(map_document, EntriesById(admin_info, "tables"), true, workspace_factory, connection_string);
}

HRESULT FeatureServiceHandler::StageLocalPath(const JsonObject& publish_parameters, const JsonObject& publish_options,
                                              FileSystemPath& service_definition) {
  const std::string service_name = publish_parameters["name"].Text();
  if (service_name.empty()) return SetErrorInfo(E_INVALIDARG, "publishParameters.name is missing");
  const std::string output_type = publish_options["outputType"].Text();
  if (output_type.empty()) return SetErrorInfo(E_INVALIDARG, "outputType is missing");
  // The name becomes the draft's and the definition's file names.
  RETURN_IF_FAILED(CheckPlainName("service name", service_name));
  const StagedServiceKind kind =
      IsHostedMapService(output_type) ? StagedServiceKind::kDynamicMap : StagedServiceKind::kWfs;
  const bool map_service = kind == StagedServiceKind::kDynamicMap;

  ServiceConfiguration source;
  RETURN_IF_FAILED(GetHostedFeatureServer(source, E_FAIL,
                                          map_service
                                              ? "Unable to publish dynamic map service from an corvane feature service."
                                              : "Unable to publish wfs service from an corvane feature service."));
  SpatialReference reference;
  RETURN_IF_FAILED(GetSourceSpatialReference(server_connection_, source, service_url_, reference));
  JsonObject admin_info;
  if (const HRESULT hr = GetSourceAdminInfo(admin_info); FAILED(hr)) {
    kStageLog.Error("Failed computing fsDesc for msd creation.");
    return hr;
  }

  FileSystemPath document;
  if (!map_service) {
    if (const HRESULT hr = PortalUtils::ConvertMapToMsd(
            admin_info, {.spatial_reference = reference, .save_layer_ids = true, .preserve_view_extent = true},
            work_folder_, document);
        FAILED(hr)) {
      kStageLog.Error("Failed converting fsDesc into msd.");
      return hr;
    }
  } else {
    RETURN_IF_FAILED(CreateMapServiceDocument(publish_parameters, publish_options, admin_info, reference, document));
  }

  return StageDraft(service_name, document, kind, publish_parameters, publish_options, service_definition);
}

HRESULT FeatureServiceHandler::CreateMapServiceDocument(const JsonObject& publish_parameters,
                                                        const JsonObject& publish_options, const JsonObject& admin_info,
                                                        const SpatialReference& reference, FileSystemPath& document) {
  std::string item_id;
  RETURN_IF_FAILED(GetServiceItemId(publish_options, item_id));
  const JsonValue& database = admin_info["adminServiceInfo"]["database"];
  const std::string factory = database["cimWorkspaceFactory"].Text();
  if (!database.AsObject()) return E_UNEXPECTED;
  std::string keyword;
  if (factory.empty() || EqualsNoCase(factory, "GVX")) {
    keyword = "Relational";
  } else if (EqualsNoCase(factory, "NoSQL")) {
    keyword = "Spatiotemporal";
  } else {
    return E_UNEXPECTED;
  }
  // The keyword only helps the portal to tell such services apart: without a portal, or when it fails, it is left out.
  if (!portal_client_ && FAILED(CreatePortalConnection())) ClearErrorInfo();
  if (portal_client_) IgnoreFailure(portal_client_->AddItemTypeKeyword(item_id, keyword));

  const auto made = [&]() -> HRESULT {
    const std::optional<JsonObject> given = publish_parameters["mapdocument"].AsObject();
    if (!given)
      return PortalUtils::ConvertMapToMsd(admin_info, {.spatial_reference = reference, .save_layer_ids = true},
                                          work_folder_, document);
    const std::string connection = database["cimConnectionString"].Text();
    if (factory.empty() || connection.empty()) {
      return SetErrorInfo(E_FAIL, "Input feature service does contain valid datasource connection string.");
    }
    if (admin_info["layers"].Elements().IsEmpty() && admin_info["tables"].Elements().IsEmpty()) {
      return SetErrorInfo(E_FAIL, "Input feature service does contain any valid feature layer or table.");
    }
    JsonObject map_document = given->Clone();
    RETURN_IF_FAILED(UpdateCimMapDocumentDefinitions(map_document, admin_info, factory, connection));
    return WriteMapDocumentMsd(map_document, work_folder_, document);
  }();
  if (FAILED(made)) {
    kStageLog.Error("Failed to create msd for HostedMapService.");
    return made;
  }
  return S_OK;
}

HRESULT FeatureServiceHandler::StageDraft(const std::string& service_name, const FileSystemPath& document,
                                          StagedServiceKind kind, const JsonObject& publish_parameters,
                                          const JsonObject& publish_options, FileSystemPath& service_definition) {
  FileSystemPath draft;
  // The new service reads the source's tables where they are.
  if (const HRESULT hr = CreateServiceDraft(service_name, document, DraftData::kReferenced, draft); FAILED(hr)) {
    kStageLog.Error("Failed creating service draft");
    return hr;
  }
  RETURN_IF_FAILED(SetServiceProvider(draft, "Plexa"));
  RETURN_IF_FAILED(ConfigureDraftExtensions(draft, service_name, kind, publish_parameters, publish_options));
  RETURN_IF_FAILED(SetPlexaGroupId(draft, publish_options["sourceItemID"].Text()));
  if (const HRESULT hr = SetupUserDefinedProperties(draft, publish_parameters, kind); FAILED(hr)) {
    kStageLog.Error("Failed to setup user defined properties for HostedMapService.");
    return hr;
  }
  return PortalUtils::StageServiceDefinition(draft, service_definition);
}

HRESULT FeatureServiceToDynMSHandler::Init(const PortalHandlerInitParams&) {
  return InvalidInitCall("FeatureServiceToDynMSHandler");
}

HRESULT FeatureServiceToDynMSHandler::Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>&,
                                              JsonObject* publish_options, std::string& results) {
  if (publish_options == nullptr) return SetErrorInfo(E_INVALIDARG, kInvalidServiceArguments);
  RETURN_IF_FAILED(ReadServiceAndOutputType(*publish_options, {kHostedMapService, kWfs}));
  RETURN_IF_FAILED(ResolveServiceUrl());
  FileSystemPath service_definition;
  RETURN_IF_FAILED(StageLocalPath(publish_parameters, *publish_options, service_definition));
  if (EqualsNoCase(output_type_, kWfs)) publish_options->Set("wfsFromFeatures", true);
  if (!service_definition.IsEmpty()) publish_options->Set("sdFullPath", service_definition.Text());
  return PortalUtils::PublishServiceDefinition(*publish_options, &results);
}

}  // namespace zandrel
