/*
 * Looks up the portal item behind an item ID or URL and judges whether its layer can be replaced.
 * The search tries one item type after another, and a scene layer must then pass further checks
 * before it gets its verdict.
 */
#include "portal/tools/web_layer.h"

#include <utility>

#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"

namespace zandrel {
namespace {

// Cuts a layer's URL down to its service, keeping the segment without its last slash:
// ".../Roads/MapServer/3" becomes ".../Roads/MapServer". A URL with nothing after the server name
// has no match and comes back whole.
std::string ServiceUrlOf(const std::string& url) {
  for (const std::string_view segment : {"/SceneServer/", "/MapServer/", "/VectorTileServer/"}) {
    const size_t found = FindNoCase(url, segment);
    if (found != std::string::npos) return url.substr(0, found + segment.size() - 1);
  }
  return url;
}

HRESULT FindItem(const SharingAdmin& admin, const std::string& source, std::optional<FoundPortalItem>& found) {
  const bool by_url = IsUrl(source);
  for (const std::string_view type : {"Vector Tile Service", "Map Service", "Scene Service"}) {
    RETURN_IF_FAILED(admin.SearchItem(by_url ? ServiceUrlOf(source) : source, by_url ? "url" : "id", type, found));
    // The first type with a match wins. If none matches, `found` stays empty and the result is
    // still S_OK.
    if (found) break;
  }
  return S_OK;
}

// Matching by part of the text makes a point cloud a "Point" too, so the longer word must be tried first.
WebLayer::SceneKind SceneKindOf(std::string_view keywords) {
  using enum WebLayer::SceneKind;
  constexpr std::pair<const char*, WebLayer::SceneKind> kKeywords[] = {
      {"3DObject", kObject},   {"PointCloud", kPointCloud},
      {"Point", kPoint},       {"IntegratedMesh", kIntegratedMesh},
      {"Building", kBuilding}, {"Line", kLine},
      {"Polygon", kPolygon}};
  for (const auto& [keyword, kind] : kKeywords) {
    if (Contains(keywords, keyword)) return kind;
  }
  return kUnknown;
}

bool IsSupportedSceneService(const SharingAdmin& admin, const std::string& url) {
  bool supported = false;
  // A check that fails counts as unsupported, so the caller gets a verdict and no error.
  return SUCCEEDED(admin.CheckSceneServiceType(url, supported)) && supported;
}

}  // namespace

HRESULT GetLayerItemInfo(const SharingAdmin& admin, const std::string& source, WebLayer& layer) {
  // The reset sets the verdict to kNotFound, which each early S_OK below relies on, save the
  // unsupported one.
  layer = {};
  std::optional<FoundPortalItem> found;
  if (!source.empty()) RETURN_IF_FAILED(FindItem(admin, source, found));
  if (!found) return S_OK;
  const JsonObject& item = found->item;
  if (!item["id"].IsString() || !item["title"].IsString() || !item["url"].IsString()) return S_OK;
  layer = {.item_id = item["id"].Text(),
           .title = item["title"].Text(),
           .url = item["url"].Text(),
           .item_type = item["type"].Text()};

  if (layer.IsScene()) {
    const std::string keywords = item["typeKeywords"].ToString();
    layer.is_extracted_cache = ContainsNoCase(keywords, "ExtractedCache");
    // An extracted cache is accepted without asking the portal for its service type.
    if (!layer.is_extracted_cache && !IsSupportedSceneService(admin, layer.url)) {
      layer.verdict = WebLayer::Verdict::kUnsupported;
      return S_OK;
    }
    layer.scene_kind = SceneKindOf(keywords);
    if (layer.scene_kind == WebLayer::SceneKind::kUnknown) return S_OK;
  }
  layer.verdict = found->permitted ? WebLayer::Verdict::kReplaceable : WebLayer::Verdict::kNotPermitted;
  return S_OK;
}

}  // namespace zandrel
