#include "handlers/services/tiles_handler.h"

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/definitions/service_draft.h"
#include "platform/tiles/scheme/cache_info_json.h"
#include "portal/publishing/map_documents.h"
#include "portal/publishing/tool_runner.h"

namespace zandrel {

HRESULT FeatureServiceToTilesHandler::Init(const PortalHandlerInitParams&) {
  return InvalidInitCall("FeatureServiceToTilesHandler");
}

HRESULT FeatureServiceToTilesHandler::Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>&,
                                              JsonObject* publish_options, std::string& results) {
  if (publish_options == nullptr) return SetErrorInfo(E_FAIL, "The publish options are missing.");
  RETURN_IF_FAILED(ReadServiceAndOutputType(*publish_options, {"Tiles"}));
  RETURN_IF_FAILED(ResolveServiceUrl());
  FileSystemPath service_definition;
  RETURN_IF_FAILED(StageTilesService(publish_parameters, service_definition));
  publish_options->Set("tilesFromFeatures", true);
  if (!service_definition.IsEmpty()) publish_options->Set("sdFullPath", service_definition.Text());
  return PortalUtils::PublishServiceDefinition(*publish_options, &results);
}

HRESULT FeatureServiceToTilesHandler::StageTilesService(const JsonObject& publish_parameters,
                                                        FileSystemPath& service_definition) {
  static constexpr ServerLogger log("FeatureServiceToTilesHandler.StageTilesService");
  log.Detail("Staging a tiles-only service");
  const std::string service_name = publish_parameters["name"].Text();
  if (service_name.empty()) return SetErrorInfo(E_INVALIDARG, "publishParameters.name is missing");
  RETURN_IF_FAILED(CheckPlainName("service name", service_name));
  const std::optional<JsonObject> tiling_schema = publish_parameters["tilingSchema"].AsObject();
  if (!tiling_schema) return SetErrorInfo(E_INVALIDARG, "publishParameters.tilingSchema missing or invalid");
  CacheInfo cache;
  RETURN_IF_FAILED(JSONDeserializerCarto::TilingSchemaToCacheInfo(*tiling_schema, cache));
  if (cache.tiling.spatial_reference.IsUnknown()) {
    return SetErrorInfo(E_FAIL, "The tiling scheme has no spatial reference.");
  }

  ServiceConfiguration source;
  RETURN_IF_FAILED(GetHostedFeatureServer(source, E_NOTIMPL, "Unable to publish tiles from corvane feature service."));
  JsonObject admin_info;
  if (const HRESULT hr = GetSourceAdminInfo(admin_info); FAILED(hr)) {
    log.Error("Failed computing fsDesc for msd creation.");
    return hr;
  }
  FileSystemPath document;
  const PortalUtils::MsdConversion conversion{
      .spatial_reference = cache.tiling.spatial_reference, .save_layer_ids = true, .preserve_view_extent = true};
  if (const HRESULT hr = PortalUtils::ConvertMapToMsd(admin_info, conversion, work_folder_, document); FAILED(hr)) {
    log.Error("Failed converting fsDesc into msd.");
    return hr;
  }
  FileSystemPath draft;
  // The tiles are drawn from the source's tables where they are.
  if (const HRESULT hr = CreateServiceDraft(service_name, document, DraftData::kReferenced, draft); FAILED(hr)) {
    log.Error("Failed creating service draft");
    return hr;
  }
  // A scale that is not given is -1, which the server reads as no limit.
  const double min_scale = publish_parameters["minScale"].AsDouble().value_or(-1);
  const double max_scale = publish_parameters["maxScale"].AsDouble().value_or(-1);
  if (const HRESULT hr = MakeConfigurationTiled(service_name, cache, min_scale, max_scale, draft); FAILED(hr)) {
    log.Error("Failed to make the configuration tiled.");
    return hr;
  }
  if (const HRESULT hr = PortalUtils::StageServiceDefinition(draft, service_definition); FAILED(hr)) {
    log.Error("Failed to stage the service.");
    return hr;
  }
  return S_OK;
}

HRESULT FeatureServiceToTilesHandler::MakeConfigurationTiled(const std::string& service_name, const CacheInfo& cache,
                                                             double min_scale, double max_scale,
                                                             const FileSystemPath& draft_path) {
  ServiceDraft draft;
  RETURN_IF_FAILED(ServiceDraft::Load(draft_path, draft));
  ServiceManifest& manifest = draft.Manifest();
  ItemInfo& info = manifest.item_info ? *manifest.item_info : manifest.item_info.emplace();
  info.title = service_name;
  RETURN_IF_FAILED(
      draft.SetProperty("forceServiceDescriptionGeneration", DraftPropertyGroup::kManifest, Variant("true")));

  ServiceConfiguration* configuration = manifest.FirstConfiguration();
  if (configuration == nullptr) return Fail(E_FAIL, "The draft {} has no service.", draft_path.Text());
  for (const auto& [name, value] :
       std::initializer_list<std::pair<const char*, std::string>>{{"useLocalCacheDir", "false"},
                                                                  {"supportedImageReturnTypes", "MIME"},
                                                                  {"isCached", "true"},
                                                                  {"tilingScheme", "0"},
                                                                  {"minScale", ValueToUSString(min_scale)},
                                                                  {"maxScale", ValueToUSString(max_scale)}}) {
    configuration->SetProperty(name, value);
  }
  manifest.tiling_scheme = cache;

  // Only the feature access stays; a draft without it keeps no extension at all.
  JsonObject service = configuration->Json();
  JsonArray kept;
  for (const JsonValue& extension : service["extensions"].Elements()) {
    if (EqualsNoCase(extension["typeName"].Text(), "FeatureServer")) {
      kept.Add(extension);
      break;
    }
  }
  service.Set("extensions", kept);
  return draft.Save(draft_path);
}

}  // namespace zandrel
