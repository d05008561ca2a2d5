#include "platform/client/http/rest_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/projection.h"
#include "platform/mapping/definitions/draft_analyzer.h"
#include "platform/mapping/definitions/service_constants.h"
#include "staging/stage/layer_lists.h"
#include "staging/stage/staging_run.h"
#include "staging/stage/tiling_basemap.h"

// The run's document: trimmed to the published map, prepared for its service, named in the package.
namespace zandrel::staging {
namespace {

using enum DraftPropertyGroup;
namespace Constants = ServiceConstants;

// The definition names the map that its service publishes, under the name that the map has when it is staged.
void SyncServiceInfoName(const Map& map, ManifestResource& resource) {
  if (!EqualsNoCase(map.name, resource.map_uri)) resource.map_uri = map.name;
}

}  // namespace

// Services published from a map of a document. Geometry and search services mean nothing here: this server runs
// neither, and staging refuses their drafts before it reaches their document.
bool StagingRun::IsMapLike() const {
  switch (facts_.service_type) {
    case ServiceType::kGeometry:
    case ServiceType::kGlobe:
    case ServiceType::kMap:
    case ServiceType::kSearch:
    case ServiceType::kFeature:
    case ServiceType::kScene:
    case ServiceType::kVectorTile:
      return true;
    default:
      return false;
  }
}

// The draft's document, or for an image service without one the raster of its configuration.
void StagingRun::ReadSourceDocumentPath() {
  document_path_ = Manifest().FirstResource()->document_path;
  if (document_path_.IsEmpty() && facts_.service_type == ServiceType::kImage) {
    document_path_ = ConfigurationProperty("Path");
  }
}

// The source document, trimmed to the published map, saved in the run's own folder under its own file name.
HRESULT StagingRun::PrepareDocument() {
  const ManifestResource* resource = Manifest().FirstResource();
  if (!resource) return FailWithMessage(Message::kInvalidDraft, E_FAIL);
  const FileSystemPath source = resource->document_path;
  // A globe document has one globe, which a draft need not name.
  const bool default_map = resource->map_uri.empty() && facts_.service_type == ServiceType::kGlobe;
  if (resource->map_uri.empty() && !default_map) {
    return Fail(E_FAIL, "The draft does not say which map of its document to publish.");
  }
  if (source.IsEmpty() || FAILED(MapDocument::Load(source, document_))) {
    const PreservedErrorInfo preserved;
    Log(SharingString::kCannotOpenDocument, SharingEntryType::kError);
    return FailWithMessage(Message::kCannotOpenSourceDocument, E_FAIL);
  }
  const Map* published = default_map ? &document_.maps.front() : document_.FindMap(resource->map_uri);
  if (!published) return Fail(E_FAIL, "The draft's document has no map '{}'.", resource->map_uri);
  Map map = *published;
  if (const std::string name = Manifest().TextProperty("OverWriteMapName"); !name.empty()) map.name = name;
  InstallTilingBasemap(map);
  Log(SharingString::kPreparingDocument);
  // Maps of this platform carry no elevation surface, so a map or feature service has none to drop.
  if (facts_.service_type == ServiceType::kFeature || facts_.service_type == ServiceType::kScene) {
    SetServiceProvider(map, Manifest().properties);
  }
  RETURN_IF_FAILED(KeepListedLayers(map, draft_.TextProperty(Constants::c_layerList, kManifest),
                                    draft_.TextProperty(Constants::c_tableList, kManifest)));
  ApplyCreditsAndDescription(map);
  ForceGeographicSpatialReference(map);
  SyncServiceInfoName(map, *Manifest().FirstResource());
  document_.maps = {map};

  if (const std::string thumbnail = Manifest().TextProperty("ThumbnailPath"); !thumbnail.empty()) {
    thumbnail_path_ = thumbnail;
  } else if (const FileSystemPath beside = request_.draft.Parent() / "Thumbnail.png"; beside.IsFile()) {
    thumbnail_path_ = beside;
  }

  if (drop_elements_only_) return document_.Save(source);
  RETURN_IF_FAILED(run_folder_.Create());
  document_path_ = run_folder_.Path() / (source.BaseName() + ".msd");
  RETURN_IF_FAILED(document_.Save(document_path_));
  Log(SharingString::kDocumentPrepared);
  return S_OK;
}

// Tiles, and vector tiles, are drawn from the map in their own spatial reference, when that is Web Mercator or WGS
// 1984: the map and its extents take it, and so does the extent of the first tiles to make.
void StagingRun::InstallTilingBasemap(Map& map) {
  if (!Manifest().tiling_scheme) return;
  const ServiceConfiguration* configuration = Manifest().FirstConfiguration();
  const TilingBasemapDraft draft{
      .kind = Manifest().kind,
      .draft_type = configuration ? ServiceTypeFromText(configuration->Type(), false) : std::nullopt,
      .service_type = facts_.service_type,
      .cached = EqualsNoCase(draft_.TextProperty(Constants::c_isCached, kServiceProperties), "true")};
  if (!InstallsTilingBasemap(draft)) return;
  const SpatialReference& tiling = Manifest().tiling_scheme->tiling.spatial_reference;
  if (!UseTilingSpatialReference(map, tiling) || !Manifest().caching_info) return;
  Envelope& extent = Manifest().caching_info->extent;
  const PreservedErrorInfo preserved;
  if (Envelope projected; !extent.IsEmpty() && SUCCEEDED(Project(extent, tiling, projected))) extent = projected;
}

// A scene on the globe is served in geographic coordinates, but by a map service, which draws it flat.
void StagingRun::ForceGeographicSpatialReference(Map& map) {
  const ServiceConfiguration* configuration = Manifest().FirstConfiguration();
  if (configuration && ServiceTypeFromText(configuration->Type(), false) == ServiceType::kMap) return;
  UseGeographicSpatialReference(map);
}

// A portal's hosting server serves the layers as a feature service, which has no raster layers.
HRESULT StagingRun::PrepareForHostedFeatureService() {
  if (document_.maps.empty()) return Fail(E_FAIL, "The hosted feature service has no map to serve.");
  if (!staging::PrepareForHostedFeatureService(document_.maps.front())) return S_OK;
  return document_.Save(document_path_);
}

// A GP service's toolbox is named after the draft; a geocode service's locator lies in "v101" whatever the version.
// Both are staged for the portal's version.
// What a publishing call says of its item is what the published map says of itself.
void StagingRun::ApplyCreditsAndDescription(Map& map) const {
  const bool publishing = facts_.calling_context == CallingContext::kPublishing ||
                          facts_.calling_context == CallingContext::kPublishingAsService;
  const std::optional<ItemInfo>& item = draft_.Manifest().item_info;
  if (!publishing || !item) return;
  if (!item->description.empty()) map.description = item->description;
  if (!item->access_information.empty()) map.copyright = item->access_information;
}

void StagingRun::NameInPackageDocument() {
  const ServiceType type = facts_.service_type;
  std::string file = document_path_.FileName();
  if (type == ServiceType::kGP) {
    file = request_.draft.BaseName() + ".tbx";
    staging_version_ = ClampVersionToPortal(staging_version_, facts_.portal_version.value_or(""));
  }
  if (type == ServiceType::kImage) ApplyImageRenderingProvider();
  std::string relative = ServiceUtilities::GetInPackageFolderName(staging_version_) + "/" + file;
  if (type == ServiceType::kGeocode) {
    // The definition holds the locator only when it is copied: the publisher points the service at what the
    // resource names.
    in_package_path_ = staging_folder_ / "v101";
    staging_version_ = ClampVersionToPortal(staging_version_, facts_.portal_version.value_or(""));
    return;
  }
  Manifest().FirstResource()->in_package_path = relative;
  in_package_path_ = staging_folder_ / relative;
}

// The shared raster renderer gives its services no instances of their own.
void StagingRun::ApplyImageRenderingProvider() {
  ServiceConfiguration* configuration = Manifest().FirstConfiguration();
  if (!EqualsNoCase(configuration->Provider(), "CorvaneRasterRendering")) return;
  configuration->SetProperty("MinInstances", 0);
  configuration->SetProperty("MaxInstances", 0);
}

// A definition names the runtime that it was staged for, and the server refuses one for the retired runtime. A draft
// that names none is staged for this one; an image service then renders on the shared raster renderer, as the
// server would run it anyway.
void StagingRun::StampCurrentProvider() {
  ServiceConfiguration* configuration = Manifest().FirstConfiguration();
  if (!configuration || !configuration->Provider().empty() || !configuration->Property("provider").empty()) return;
  JsonObject service = configuration->Json();
  service.Set("provider", facts_.service_type == ServiceType::kImage ? "CorvaneRasterRendering" : kCurrentProvider);
}

std::string StagingRun::ConfigurationProperty(std::string_view name) const {
  const ServiceConfiguration* configuration = draft_.Manifest().FirstConfiguration();
  for (const JsonMember& member : configuration->Properties()) {
    if (EqualsNoCase(member.name, name)) return member.value.Text();
  }
  return "";
}

}  // namespace zandrel::staging
