#include "handlers/services/feature_service_handler.h"

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace_factory.h"
#include "platform/mapping/definitions/definition_files.h"
#include "platform/mapping/document/cim_map.h"
#include "platform/mapping/document/map_document.h"
#include "platform/mapping/services/scene_description.h"
#include "portal/archive/archive_writer.h"
#include "portal/names.h"
#include "portal/publishing/json_files.h"
#include "portal/publishing/published_services.h"

namespace zandrel {
namespace {

constexpr char kSceneDocumentFolder[] = "v101";

HRESULT CreateFolderIfMissing(const FileSystemPath& folder) {
  if (folder.IsDirectory()) return S_OK;
  return SUCCEEDED(folder.CreateDirectories()) ? S_OK : Fail(E_FAIL, "Unable to create {}.", folder.Text());
}

}  // namespace

HRESULT FeatureServiceHandler::GetHostedFeatureServer(ServiceConfiguration& source, HRESULT refusal,
                                                      std::string_view message) const {
  RETURN_IF_FAILED(GetSourceServiceConfiguration(source));
  RETURN_IF_FAILED(PortalUtils::CheckHostedService(source));
  if (!EqualsNoCase(source.Type(), "FeatureServer")) return SetErrorInfo(refusal, std::string(message));
  return S_OK;
}

HRESULT FeatureServiceHandler::GetSourceAdminInfo(JsonObject& admin_info) const {
  RETURN_IF_FAILED(RequireServerAdmin());
  return PortalUtils::GetHostedServiceAdminInfo(*server_object_admin_, service_url_, admin_info);
}

HRESULT FeatureServiceHandler::WriteMapDocumentMsd(const JsonObject& map_document, const FileSystemPath& folder,
                                                   FileSystemPath& document) {
  const FileSystemPath target = PortalUtils::MakeUniqueFilePath(folder, ".msd");
  if (target.IsEmpty()) return E_FAIL;
  // An empty document would publish a service without a map, so a failed conversion fails here.
  MapDocument converted;
  RETURN_IF_FAILED(MapDocumentFromCimJson(map_document, converted));
  if (FAILED(converted.Save(target))) return E_FAIL;
  document = target;
  return S_OK;
}

HRESULT FeatureServiceHandler::WriteSceneServiceDescription(const JsonObject& description,
                                                            const FileSystemPath& sd_folder) {
  const FileSystemPath folder = sd_folder / kServiceDescriptionsFolder / "sceneserver";
  if (FAILED(folder.CreateDirectories())) {
    return SetErrorInfo(E_UNEXPECTED, "Unable to create sdFolder/servicedescriptions/sceneserver folder.");
  }
  return PortalUtils::JsonToFile(description, folder / "sceneserver.json");
}

HRESULT FeatureServiceHandler::CreateDefaultSceneServiceDescription(std::string_view service_name,
                                                                    const FileSystemPath& map_document,
                                                                    JsonObject& description) {
  MapDocument document;
  RETURN_IF_FAILED(MapDocument::Load(map_document, document));
  return DescribeSceneService(document, service_name, description);
}

HRESULT FeatureServiceHandler::BuildSceneLayersJson(const FileSystemPath& map_document, JsonObject& scene_layers) {
  MapDocument document;
  RETURN_IF_FAILED(MapDocument::Load(map_document, document));
  if (document.maps.empty()) return SetErrorInfo(E_UNEXPECTED, "The map document has no map.");
  DataSources sources;
  JsonArray layers;
  for (const Layer& layer : document.maps.front().layers) {
    if (layer.name.empty() || layer.type != LayerType::kFeature) {
      return SetErrorInfo(E_UNEXPECTED, fmt::format("The layer '{}' is not a feature layer.", layer.name));
    }
    TablePtr table;
    if (FAILED(sources.OpenTable(layer.data, table))) {
      return SetErrorInfo(E_UNEXPECTED, fmt::format("The data of the layer '{}' cannot be opened.", layer.name));
    }
    const DataConnection data = DataConnectionOf(*table);
    JsonObject connection;
    RETURN_IF_FAILED(DataConnectionToJson(data, connection));
    const std::string prog_id(WorkspaceFactoryProgID(table->GetWorkspace().Kind()));
    const std::string connection_string = connection["workspaceConnectionString"].Text();
    if (data.dataset.empty() || prog_id.empty() || connection_string.empty()) {
      return SetErrorInfo(E_UNEXPECTED, fmt::format("The data of the layer '{}' has no connection.", layer.name));
    }
    JsonObject entry{{"id", layers.Size()}, {"name", layer.name}};
    if (!layer.definition_query.empty()) entry.Set("queryDefinition", layer.definition_query);
    entry.Set(
        "dataConnection",
        JsonObject{{"connectionString", connection_string}, {"factoryProgID", prog_id}, {"dataset", data.dataset}});
    layers.Add(entry);
  }
  scene_layers = JsonObject{{"layers", layers}};
  return S_OK;
}

HRESULT FeatureServiceHandler::WriteSceneLayersFile(const JsonObject& scene_layers, const FileSystemPath& sd_folder,
                                                    std::string_view service_name, FileSystemPath& path) {
  RETURN_IF_FAILED(CheckPlainName("service name", service_name));
  const FileSystemPath folder = sd_folder / kSceneDocumentFolder;
  RETURN_IF_FAILED(CreateFolderIfMissing(folder));
  const FileSystemPath target = folder / (std::string(service_name) + ".ssd");
  RETURN_IF_FAILED(PortalUtils::JsonToFile(scene_layers, target));
  path = target;
  return S_OK;
}

HRESULT FeatureServiceHandler::CreateSceneServiceDraft(std::string_view service_name,
                                                       const FileSystemPath& scene_layers,
                                                       ServiceManifest& manifest) const {
  RETURN_IF_FAILED(CheckPlainName("service name", service_name));
  ServiceManifest result;
  result.kind = ManifestKind::kDraft;
  result.server_type = ServerType::kHostingServer;
  result.id = NewElementId();
  result.by_reference = true;  // The service reads the source's tables where they are.
  result.properties.Set("CallingContext", 1);
  result.resources.push_back({.name = std::string(service_name), .document_path = scene_layers.Text()});
  result.configurations.emplace_back("", JsonObject{{"serviceName", service_name},
                                                    {"type", "SceneServer"},
                                                    {"provider", "Corvane11"},
                                                    {"capabilities", "View,Query"},
                                                    {"properties", JsonObject()},
                                                    {"extensions", JsonArray()}});
  ItemInfo& info = result.item_info.emplace();
  info.title = std::string(service_name);
  info.type_keywords = {"Scene"};
  manifest = std::move(result);
  return S_OK;
}

HRESULT FeatureServiceHandler::ApplyOutServiceOptions(ServiceManifest& manifest, const JsonObject& options) {
  const std::optional<JsonObject> out_service = options["outService"].AsObject();
  if (!out_service) return S_OK;
  const std::string folder = (*out_service)["folder"].Text();
  const std::optional<JsonObject> location = (*out_service)["sceneCacheLocation"].AsObject();
  const std::string location_text = location && !location->IsEmpty() ? location->ToString() : "";
  ServiceConfiguration* configuration = manifest.FirstConfiguration();
  if (configuration == nullptr || (folder.empty() && location_text.empty())) return S_OK;
  if (!folder.empty()) configuration->SetFolder(folder);
  if (!location_text.empty()) configuration->SetProperty("sceneCacheLocation", location_text);
  return S_OK;
}

HRESULT FeatureServiceHandler::SetSceneDocumentPath(ServiceManifest& manifest, const FileSystemPath& sd_folder,
                                                    const FileSystemPath& scene_layers) {
  manifest.kind = ManifestKind::kStaged;
  ManifestResource* resource = manifest.FirstResource();
  if (resource == nullptr) return SetErrorInfo(E_UNEXPECTED, "The scene draft has no document.");
  if (!scene_layers.IsWithin(sd_folder)) return SetErrorInfo(E_UNEXPECTED, "The scene layers lie outside sdFolder.");
  resource->in_package_path = std::string(kSceneDocumentFolder) + "/" + scene_layers.FileName();
  return S_OK;
}

HRESULT FeatureServiceHandler::SaveSceneDraftToFolder(const ServiceManifest& manifest,
                                                      const FileSystemPath& sd_folder) {
  return WriteServiceDefinitionFiles(sd_folder, manifest);
}

HRESULT FeatureServiceHandler::ZipSdFolder(const FileSystemPath& sd_folder, const FileSystemPath& service_definition) {
  kelmSevenZip::C7ZipWriter writer;
  std::vector<FileSystemPath> files;
  RETURN_IF_FAILED(writer.Initialize());
  RETURN_IF_FAILED(writer.CreateArchive(service_definition));
  RETURN_IF_FAILED(sd_folder.ListFilesRecursively(files));
  std::erase_if(files, [](const FileSystemPath& file) {
    const std::string name = file.FileName();
    return name.ends_with(".lock") || name.ends_with("timestamps");
  });
  return writer.CompressFiles(files, sd_folder, kelmSevenZip::ArchiveFormat::k7z);
}

}  // namespace zandrel
