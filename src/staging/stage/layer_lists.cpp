/*
 * Changes a map in memory to suit the service it is published as: prunes its layer trees by ID or
 * by type, moves it to another spatial reference, and notes the provider in a property set. The
 * pruning functions recurse through nested groups and report whether anything was dropped.
 * KeepListedLayers works on a copy, so a bad list leaves the map as it was.
 */
#include "staging/stage/layer_lists.h"

#include <algorithm>
#include <set>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/projection.h"
#include "platform/mapping/definitions/service_constants.h"

namespace zandrel::staging {
namespace {

// The code that a spatial reference of web Mercator gives as its latest.
constexpr int kWebMercatorLatestWkid = 3857;

HRESULT ParseIds(std::string_view list, std::string_view what, std::set<int>& ids) {
  for (const std::string& part : Split(list, ',')) {
    const std::string text = Trim(part);
    const std::optional<int64_t> id = ParseInteger(text);
    if (!id) return Fail(E_INVALIDARG, "The draft's {} holds '{}', which is no layer ID.", what, text);
    ids.insert(static_cast<int>(*id));
  }
  return S_OK;
}

// Group IDs are gathered along with those of the layers in them, so that a draft may list a group
// itself.
void CollectIds(const std::vector<Layer>& layers, std::set<int>& ids) {
  for (const Layer& layer : layers) {
    ids.insert(layer.id);
    CollectIds(layer.layers, ids);
  }
}

// Whether anything of `layers` stays; drops what does not.
bool Keep(std::vector<Layer>& layers, const std::set<int>& listed, bool& dropped) {
  std::erase_if(layers, [&](Layer& layer) {
    // The ID is tested before the children, so a listed group stays with all it holds. For a group
    // 1 with layers 2 and 3, the list "2" drops 3 and keeps 1, because something in it stays.
    if (listed.contains(layer.id)) return false;
    if (layer.type == LayerType::kGroup && Keep(layer.layers, listed, dropped)) return false;
    dropped = true;
    return true;
  });
  return !layers.empty();
}

HRESULT KeepListed(std::vector<Layer>& layers, std::string_view list, std::string_view what, bool& dropped) {
  // A blank list must end here: taken further, it would be an empty set and drop everything.
  if (Trim(list).empty()) return S_OK;
  std::set<int> listed, known;
  RETURN_IF_FAILED(ParseIds(list, what, listed));
  CollectIds(layers, known);
  // Every ID is checked before Keep erases anything, and the error names the first unknown one.
  for (const int id : listed) {
    if (!known.contains(id))
      return Fail(E_INVALIDARG, "The draft's {} names {}, which the map does not have.", what, id);
  }
  Keep(layers, listed, dropped);
  return S_OK;
}

// Whether anything was dropped.
bool DropRasterLayers(std::vector<Layer>& layers) {
  bool dropped = false;
  std::erase_if(layers, [&](Layer& layer) {
    if (layer.type == LayerType::kRaster) return dropped = true;
    // A group is left alone when it was empty from the start or holds no raster at any depth. One
    // that lost rasters goes only when nothing else is left: a group with a raster and a feature
    // layer stays, with the feature layer.
    if (layer.type != LayerType::kGroup || layer.layers.empty() || !DropRasterLayers(layer.layers)) return false;
    dropped = true;
    return layer.layers.empty();
  });
  return dropped;
}

// CGCS 2000, a geographic system in which a globe is drawn as it is.
constexpr int kCgcs2000Wkid = 4490;

// The map takes `target`, and its extents are projected into it.
void ProjectMap(Map& map, const SpatialReference& target) {
  const PreservedErrorInfo preserved;
  for (Envelope* extent : {&map.full_extent, &map.initial_extent}) {
    Envelope projected;
    if (extent->IsEmpty()) continue;
    // An extent that cannot be projected is taken again from the layers' data.
    *extent = SUCCEEDED(Project(*extent, target, projected)) ? projected : Envelope();
  }
  // The map takes the reference even when an extent could not be projected and was emptied above.
  map.spatial_reference = target;
}

}  // namespace

bool UseTilingSpatialReference(Map& map, const SpatialReference& tiling) {
  // The latest code is compared, so a scheme that carries an older Web Mercator code is accepted
  // when its latest is 3857.
  const int code = tiling.LatestWkid();
  if (code != kWebMercatorLatestWkid && code != kWgs84Wkid) return false;
  ProjectMap(map, tiling);
  return true;
}

bool UseGeographicSpatialReference(Map& map) {
  const int code = map.spatial_reference.LatestWkid();
  if (map.type != MapType::kGlobalScene || code == kWgs84Wkid || code == kCgcs2000Wkid) return false;
  ProjectMap(map, SpatialReference::Wgs84());
  return true;
}

bool PrepareForHostedFeatureService(Map& map) { return DropRasterLayers(map.layers); }

HRESULT KeepListedLayers(Map& map, std::string_view layers, std::string_view tables) {
  // Both lists must hold before the map changes. Without the copy, a wrong table list would return
  // an error with the layers already pruned.
  Map kept = map;
  bool dropped = false;
  RETURN_IF_FAILED(KeepListed(kept.layers, layers, "layerList", dropped));
  RETURN_IF_FAILED(KeepListed(kept.tables, tables, "tableList", dropped));
  map = std::move(kept);
  return dropped ? S_OK : S_FALSE;
}

void SetServiceProvider(const Map& map, PropertySet& properties) {
  // The geometries of this platform have no multipatch, so no layer holds one.
  const auto holds_multipatches = [](const Layer&) { return false; };
  std::string provider = "ZDS";
  bool all_multipatch = true;
  int data_layers = 0;
  std::vector<const Layer*> layers;
  layers.reserve(map.layers.size());
  for (const Layer& layer : map.layers) layers.push_back(&layer);
  // Walks the tree with a stack of pointers into the map, which must not change meanwhile. Groups
  // hand on their children but are not counted as data layers.
  while (!layers.empty()) {
    const Layer* layer = layers.back();
    layers.pop_back();
    for (const Layer& child : layer->layers) layers.push_back(&child);
    if (layer->type == LayerType::kGroup) continue;
    ++data_layers;
    if (holds_multipatches(*layer)) {
      provider = "Corvane";
    } else {
      all_multipatch = false;
    }
  }
  properties.Set(ServiceConstants::c_serviceProvider, provider);
  // `all_multipatch` starts as true, so without the count a map of tables or empty groups alone
  // would be marked too.
  if (data_layers > 0 && all_multipatch) properties.Set(ServiceConstants::c_hasOnlyMultipatchGeometries, "true");
}

}  // namespace zandrel::staging
