#include "caching/clienttools/tiles/hosted/hosted_defaults.h"

#include <algorithm>

#include "caching/clienttools/tiles/complete_levels.h"
#include "caching/clienttools/tiles/hosted/hosted_service.h"
#include "caching/clienttools/tiles/parameter_indices.h"
#include "caching/jobs/client/instance_count.h"
#include "caching/jobs/client/scale_choices.h"
#include "platform/client/portal/portal_connection.h"
#include "platform/geoprocessing/gp_function_base.h"

namespace zandrel::TileManagement {
namespace {

void RestrictParameters(IArray& values) {
  SetValue(values, kInstances, kEveryInstance);
  EnableParameter(values, kInstances, false);
  EnableParameter(values, kArea, false);
  PutDomain(values, kUpdateMode, MakeValueListDomain(kHostedUpdateModes));
}

// The four numbers alone, which is how the service takes an extent.
HRESULT ReadFullExtent(const JsonObject& description, IGPMessages& messages, Envelope& extent) {
  JsonObject json;
  if (FAILED(description.Require("fullExtent", json)) || FAILED(json.Require("xmin", extent.xmin)) ||
      FAILED(json.Require("ymin", extent.ymin)) || FAILED(json.Require("xmax", extent.xmax)) ||
      FAILED(json.Require("ymax", extent.ymax))) {
    return RefuseHostedService(E_FAIL, messages);
  }
  return S_OK;
}

// As much of the tiling scheme as an estimate needs.
HRESULT ReadScheme(const JsonObject& description, const ScaleRange& range, IGPMessages& messages,
                   TileCacheInfo& scheme) {
  RETURN_IF_FAILED(ReadHostedLevels(description, range, messages, scheme.lods));
  const JsonObject tile_info = description["tileInfo"].Members();
  JsonObject origin;
  if (FAILED(tile_info.Require("origin", origin)) || std::ranges::count(scheme.lods, 0.0, &LODInfo::resolution) > 0) {
    return RefuseHostedService(E_FAIL, messages);
  }
  scheme.origin = {origin["x"].AsDouble().value_or(0), origin["y"].AsDouble().value_or(0)};
  scheme.tile_width = tile_info["cols"].AsInt().value_or(scheme.tile_width);
  scheme.tile_height = tile_info["rows"].AsInt().value_or(scheme.tile_height);
  return S_OK;
}

}  // namespace

HRESULT ApplyHostedTileServiceDefaults(IArray& values, const InputService& service, IGPMessages& messages) {
  const std::string portal_url = GetTextValue(values, kPortalUrl);
  if (!IsUserConnectedToZetu(portal_url)) return E_FAIL;  // Told when the tool is run.
  RestrictParameters(values);

  HostedService hosted;
  JsonObject resource;
  HostedState state;
  RETURN_IF_FAILED(OpenHostedService(service, portal_url, messages, hosted));
  RETURN_IF_FAILED(hosted.server.Rest().Get(hosted.admin_url, resource));
  RETURN_IF_FAILED(ReadHostedState(resource, messages, state));
  if (!GetAltered(values, kService)) return S_OK;

  JsonObject description;
  LevelSizes sizes;
  RETURN_IF_FAILED(hosted.server.Rest().Get(state.url, description));
  RETURN_IF_FAILED(ReadFullExtent(description, messages, sizes.extent));
  if (!GetAltered(values, kExtent)) SetValue(values, kExtent, sizes.extent);
  if (GetAltered(values, kScales)) return S_OK;

  RETURN_IF_FAILED(ReadScheme(description, state.scales, messages, sizes.scheme));
  sizes.tile_format = description["tileInfo"]["format"].Text();
  sizes.reported = ServerAdmin(hosted.server).GetCacheSizes(service.name, service.type);
  const std::vector<double> scales = sizes.scheme.Scales();
  OfferScales(values, kScales, scales, sizes.Labels(scales));
  RETURN_IF_FAILED(DeselectCompleteLevels(values, sizes.scheme.lods, state.level_counts));
  if (!GetAltered(values, kExtent)) PutAltered(values, kService, false);
  return S_OK;
}

}  // namespace zandrel::TileManagement
