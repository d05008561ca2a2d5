/*
 * Loads a web map in two passes: the JSON is parsed into layers, then each service layer is
 * completed from its server with its extent and, for feature layers, its renderer and rows.
 * MakeDocument puts a step before this, copying a layout template and loading the copy. Failures
 * gather in one list that lasts as long as the reader, and Load succeeds only while that list is
 * empty.
 */
#include "platform/mapping/layout/web_map_reader.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url_guard.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel {
namespace {

// Pages of rows are asked for until the service says that none are left; this many pages end the read all the same.
constexpr int kMostPages = 1000;

}  // namespace

HRESULT WebMapReader::ReadRows(ServiceTransport& transport, WebMapLayer& layer) {
  const std::string query = ServiceResourceUrl(layer.url) + "/query";
  const std::string where = layer.definition_expression.empty() ? "1=1" : layer.definition_expression;
  // The number of features held is the offset of the next page, so leftovers would skip rows. With
  // pages of 1000 the offsets run 0, 1000, 2000.
  layer.features.clear();
  for (int page = 0; page < kMostPages; ++page) {
    JsonObject answer;
    RETURN_IF_FAILED(transport.GetJson(query,
                                       {{"where", where},
                                        {"outFields", "*"},
                                        {"returnGeometry", "true"},
                                        {"resultOffset", std::to_string(layer.features.size())}},
                                       answer));
    const size_t before = layer.features.size();
    RETURN_IF_FAILED(AddFeatureSet(answer, layer));
    // A page that adds nothing ends the read even if the service reports more, since the next
    // request would repeat the same offset.
    if (!answer["exceededTransferLimit"].AsBool().value_or(false) || layer.features.size() == before) return S_OK;
  }
  return S_OK;
}

HRESULT WebMapReader::ReadLayer(WebMapLayer& layer) {
  if (layer.type == WebMapLayerType::kFeatures) return S_OK;
  // The host is checked before the token is handed over or any request is made; keep this order.
  RETURN_IF_FAILED(CheckUrlHostAllowed(layer.url));
  // Must precede the first request, which may already need the token.
  if (!layer.token.empty()) transport_.UseToken(layer.url, layer.token);
  JsonObject description;
  RETURN_IF_FAILED(transport_.GetJson(ServiceResourceUrl(layer.url), {}, description));
  for (const char* member : {"fullExtent", "extent"}) {
    Envelope extent;
    const std::optional<JsonObject> described = description[member].AsObject();
    // The first usable extent wins, so "extent" counts only when "fullExtent" is missing,
    // unreadable or empty.
    if (!layer.service_extent && described && SUCCEEDED(FromJson(*described, extent)) && !extent.IsEmpty()) {
      layer.service_extent = extent;
    }
  }
  if (layer.type != WebMapLayerType::kFeatureLayer) return S_OK;
  if (!layer.renderer) {
    if (const std::optional<JsonObject> renderer = description["drawingInfo"]["renderer"].AsObject()) {
      FeatureRenderer read;
      // An unreadable renderer from the service is ignored and the rows are still read, unlike one
      // in the web map, which fails its layer.
      if (SUCCEEDED(FromJson(*renderer, read))) layer.renderer = std::move(read);
    }
  }
  return ReadRows(transport_, layer);
}

HRESULT WebMapReader::Load(const JsonObject& web_map, WebMap& map) {
  map = {};
  ReadWebMapLayers(web_map, map, errors_);
  for (WebMapLayer& layer : map.layers) {
    // A layer that fails here is named but stays in the map, with whatever was read of it.
    if (const HRESULT hr = ReadLayer(layer); FAILED(hr)) {
      errors_.push_back(fmt::format("The layer '{}' cannot be read. {}", layer.title, DescribeFailure(hr)));
    }
  }
  return errors_.empty() ? S_OK : Fail(E_FAIL, "{}", ErrorText(" "));
}

HRESULT WebMapReader::MakeDocument(const JsonObject& web_map, const FileSystemPath& template_path,
                                   const FileSystemPath& folder, PrintDocument& document) {
  // Cleared first, so that the path stays null until a copy exists.
  document = {};
  if (!template_path.IsFile()) {
    errors_.push_back(fmt::format("There is no layout template '{}'.", template_path.BaseName()));
    return Fail(E_FILENOTFOUND, "{}", errors_.back());
  }
  FileSystemPath copy;
  // The GUID keeps copies of one template apart; taking 36 characters from position 1 drops its
  // braces.
  RETURN_IF_FAILED(
      folder.Child(fmt::format("{}-{}.mxd", template_path.BaseName(), ToString(NewGuid()).substr(1, 36)), copy));
  RETURN_IF_FAILED(template_path.CopyTo(copy));
  // Set before the copy is opened, so the caller can delete the file even when a later step fails.
  document.path = copy;
  if (const HRESULT hr = MapDocument::Load(copy, document.document); FAILED(hr)) {
    // The copy is gone when the user reads this: the template is what is wrong.
    errors_.push_back(ReplaceAll(DescribeFailure(hr), copy.Text(), template_path.Text()));
    return Fail(hr, "{}", errors_.back());
  }
  if (!document.document.layout) {
    errors_.push_back(fmt::format("The template '{}' has no layout.", template_path.BaseName()));
    return Fail(E_INVALIDARG, "{}", errors_.back());
  }
  document.layout = *document.document.layout;
  // A failure here still leaves the document, its layout and the readable layers filled in.
  return Load(web_map, document.map);
}

std::string WebMapReader::ErrorText(std::string_view separator) const { return Join(errors_, separator); }

}  // namespace zandrel
