#include "handlers/portal_file_handler.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/definitions/service_constants.h"
#include "platform/mapping/definitions/service_draft.h"
#include "platform/mapping/document/map_document.h"
#include "platform/tiles/scheme/cache_info.h"

// The drafts from which hosted services are staged, and the settings that a handler gives them before staging.
namespace zandrel {
namespace {

constexpr std::string_view kHostedFolder = "Hosted";
constexpr int kCallingContextPortal = 1;
constexpr int kServerRunTimeVersion = 310;

// The draft's file in the work folder. The name comes from the request, so it must stay a plain file name.
HRESULT DraftPath(const FileSystemPath& work_folder, const std::string& service_name, FileSystemPath& path) {
  if (!FileSystemPath::IsPlainName(service_name)) {
    return Fail(E_INVALIDARG, "The service name {} is not a name of a service.", service_name);
  }
  return work_folder.Child(service_name + ServiceDraft::kExtension, path);
}

HRESULT FirstMap(const FileSystemPath& map_document, Map& map) {
  MapDocument document;
  RETURN_IF_FAILED(MapDocument::Load(map_document, document));
  if (document.maps.empty() || document.maps.front().name.empty()) {
    return Fail(E_FAIL, "The map document {} has no map with a name.", map_document.Text());
  }
  map = std::move(document.maps.front());
  return S_OK;
}

// A scene is cached in Web Mercator unless its draft says otherwise: a map in another system gives the draft a tiling
// scheme in that system, whose origin is the corner of the system's domain, over the map's extent.
std::optional<CacheInfo> SceneTilingScheme(const Map& map) {
  const SpatialReference& reference = map.spatial_reference;
  if (reference.IsUnknown() || reference.LatestWkid() == SpatialReference::WebMercator().LatestWkid()) {
    return std::nullopt;
  }
  CacheInfo scheme;
  scheme.tiling.spatial_reference = reference;
  const Envelope domain = reference.Domain();
  scheme.tiling.origin = {domain.xmin, domain.ymax};
  scheme.extent = map.full_extent;
  return scheme;
}

// Loads the draft, lets `change` edit it, and writes it back only when every change was made.
template <class Change>
HRESULT ChangeDraft(const FileSystemPath& path, Change change) {
  ServiceDraft draft;
  RETURN_IF_FAILED(ServiceDraft::Load(path, draft));
  RETURN_IF_FAILED(change(draft));
  return draft.Save(path);
}

}  // namespace

HRESULT PortalFileHandler::CreateServiceDraft(const std::string& service_name, const FileSystemPath& map_document,
                                              DraftData data, FileSystemPath& draft_path) {
  if (service_name.empty()) return E_FAIL;
  FileSystemPath path;
  RETURN_IF_FAILED(DraftPath(work_folder_, service_name, path));

  ServiceDraft draft = ServiceDraft::Create(service_name, kHostedFolder, "MapServer", ServerType::kServer);
  ServiceConfiguration* configuration = draft.Manifest().FirstConfiguration();
  if (configuration == nullptr) return E_FAIL;
  // The feature access that hosted feature services get, off until its settings are made. The configuration is a
  // handle on its JSON.
  JsonObject service = configuration->Json();
  service.Set(
      "extensions",
      JsonArray{JsonObject{
          {"typeName", "FeatureServer"}, {"enabled", false}, {"capabilities", ""}, {"properties", JsonObject()}}});
  if (data == DraftData::kCopied) {
    draft.Manifest().by_reference = false;
    RETURN_IF_FAILED(
        draft.SetProperty(ServiceConstants::c_includeDataInSDFile, DraftPropertyGroup::kManifest, Variant(true)));
  }
  RETURN_IF_FAILED(draft.SetProperty("CallingContext", DraftPropertyGroup::kManifest, kCallingContextPortal));
  RETURN_IF_FAILED(CustomizeServiceDraft(draft));
  RETURN_IF_FAILED(draft.SetProperty(ServiceConstants::c_serverRunTimeVersion, DraftPropertyGroup::kManifest,
                                     kServerRunTimeVersion));

  Map map;
  RETURN_IF_FAILED(FirstMap(map_document, map));
  ManifestResource* resource = draft.Manifest().FirstResource();
  if (resource == nullptr) return E_FAIL;
  resource->map_uri = map.name;
  resource->document_path = map_document.Absolute().Text();

  RETURN_IF_FAILED(draft.Save(path));
  draft_path = path;
  return S_OK;
}

HRESULT PortalFileHandler::CreateSceneServiceDraft(const std::string& service_name, const FileSystemPath& map_document,
                                                   FileSystemPath& draft_path) {
  draft_path = {};
  if (service_name.empty()) return E_FAIL;
  FileSystemPath path;
  RETURN_IF_FAILED(DraftPath(work_folder_, service_name, path));

  Map map;
  RETURN_IF_FAILED(FirstMap(map_document, map));
  ServiceDraft draft = ServiceDraft::Create(service_name, kHostedFolder, "SceneServer", ServerType::kHostingServer);
  ServiceManifest& manifest = draft.Manifest();
  ItemInfo& info = manifest.item_info ? *manifest.item_info : manifest.item_info.emplace();
  info.type_keywords = {"Scene"};
  info.snippet = "Scene";
  info.description = "Scene";
  RETURN_IF_FAILED(draft.SetProperty("CallingContext", DraftPropertyGroup::kManifest, kCallingContextPortal));
  RETURN_IF_FAILED(draft.SetProperty(ServiceConstants::c_serverRunTimeVersion, DraftPropertyGroup::kManifest,
                                     kServerRunTimeVersion));
  manifest.tiling_scheme = SceneTilingScheme(map);
  ManifestResource* resource = manifest.FirstResource();
  if (resource == nullptr) return E_FAIL;
  resource->map_uri = map.name;
  resource->document_path = map_document.Absolute().Text();

  RETURN_IF_FAILED(draft.Save(path));
  draft_path = path;
  return S_OK;
}

HRESULT PortalFileHandler::GetLayerInfoJson(const JsonObject& publish_parameters, JsonObject& layer_info) {
  if (std::optional<JsonObject> info = publish_parameters["layerInfo"].AsObject()) {
    layer_info = std::move(*info);
    return S_OK;
  }
  const JsonArray layers = publish_parameters["layers"].Elements();
  if (layers.IsEmpty()) return E_FAIL;
  std::optional<JsonObject> first = layers[0].AsObject();
  if (!first) return E_FAIL;
  layer_info = std::move(*first);
  return S_OK;
}

HRESULT PortalFileHandler::GetMaxRecordCountAndCapabilities(const JsonObject& publish_parameters,
                                                            std::string& max_record_count, std::string& capabilities) {
  max_record_count.clear();
  capabilities.clear();
  if (const int limit = publish_parameters["maxRecordCount"].AsInt().value_or(-1); limit >= 1) {
    max_record_count = std::to_string(limit);
  }
  JsonObject layer_info;
  if (SUCCEEDED(GetLayerInfoJson(publish_parameters, layer_info))) capabilities = layer_info["capabilities"].Text();
  if (capabilities.empty()) capabilities = publish_parameters["capabilities"].Text();
  return S_OK;
}

bool PortalFileHandler::RequiresCorvaneProvider(const DatasetNameSet& names) {
  for (const HandlerDatasetName& name : names) {
    if (name.IsFeatureClass() && name.geometry_type == kMultipatchShape) return true;
  }
  return false;
}

HRESULT PortalFileHandler::SetFeatureServerProperties(const std::string& max_record_count,
                                                      const std::string& web_capabilities, bool enable_z_defaults,
                                                      double z_default, const FileSystemPath& draft_path) const {
  return ChangeDraft(draft_path, [&](ServiceDraft& draft) -> HRESULT {
    ServiceConfiguration* configuration = draft.Manifest().FirstConfiguration();
    if (configuration == nullptr) return Fail(E_FAIL, "The draft {} has no service.", draft_path.Text());
    const std::string z_text = ValueToUSString(z_default);
    const auto set_values = [&](JsonObject& properties) {
      if (enable_z_defaults) {
        properties.Set("enableZDefaults", "true");
        properties.Set("zDefaultValue", z_text);
      }
      if (!max_record_count.empty()) properties.Set(ServiceConstants::c_maxRecordCount, max_record_count);
    };
    JsonObject service = configuration->Json();
    JsonObject properties = configuration->Properties();
    set_values(properties);
    service.Set("properties", properties);
    // What the map itself offers; the feature access offers the rest.
    service.Set("capabilities", "Map");

    JsonArray extensions;
    bool found = false;
    for (const JsonValue& element : service["extensions"].Elements()) {
      JsonObject extension = element.Members().Clone();
      const std::string type = extension["typeName"].Text();
      if (type.empty()) return Fail(E_FAIL, "The draft {} has an extension without a type.", draft_path.Text());
      if (!found && EqualsNoCase(type, "FeatureServer")) {
        found = true;
        extension.Set("enabled", true);
        if (!web_capabilities.empty()) extension.Set("capabilities", web_capabilities);
        JsonObject extension_properties = extension["properties"].Members();
        set_values(extension_properties);
        extension.Set("properties", extension_properties);
      }
      extensions.Add(extension);
    }
    if (!found) return Fail(E_FAIL, "The draft {} has no feature access to set.", draft_path.Text());
    service.Set("extensions", extensions);
    return S_OK;
  });
}

HRESULT PortalFileHandler::ApplyServiceProvider(const FileSystemPath& draft_path, std::string_view provider) const {
  return ChangeDraft(draft_path, [&](ServiceDraft& draft) {
    return draft.SetProperty(ServiceConstants::c_serviceProvider, DraftPropertyGroup::kManifest, provider);
  });
}

HRESULT PortalFileHandler::SetServiceProvider(const FileSystemPath& draft_path, std::string_view provider) const {
  return ChangeDraft(draft_path, [&](ServiceDraft& draft) -> HRESULT {
    ServiceConfiguration* configuration = draft.Manifest().FirstConfiguration();
    if (configuration == nullptr) return Fail(E_FAIL, "The draft {} has no service.", draft_path.Text());
    JsonObject service = configuration->Json();
    service.Remove("provider");
    service.Set("provider", provider);
    return S_OK;
  });
}

}  // namespace zandrel
