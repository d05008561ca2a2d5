/*
 * Draws a map service's map into one image: the request's parameters become a DrawRequest, the
 * renderer fills a block of pixels from it, and the encoder turns these into the bytes that are
 * sent. The map is constructed before the parameters are read, because its own reference stands in
 * when "bboxSR" is missing. The first parameter that cannot be used ends the export before
 * anything is drawn.
 */
#include "server/rest/map_export.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"
#include "platform/mapping/drawing/map_renderer.h"
#include "platform/mapping/services/map_server.h"
#include "platform/tiles/images/tile_codec.h"

namespace zandrel::server {
namespace {

// What a map service draws at most on each side.
constexpr int kLargestSide = 4096;

// After S_OK a caller may index `numbers` up to `count`: a bbox of "1,2,3" parses well but has
// three numbers, not four, and is E_INVALIDARG.
HRESULT ReadNumbers(const Request& request, std::string_view name, size_t count, std::vector<double>& numbers) {
  if (FAILED(request.Numbers(name, numbers)) || numbers.size() != count) {
    return Fail(E_INVALIDARG, "The {} must be {} numbers, parted by commas.", name, count);
  }
  return S_OK;
}

// A WKID or the JSON of a spatial reference; `fallback` when the parameter is not given.
HRESULT ReadSpatialReference(const Request& request, std::string_view name, const SpatialReference& fallback,
                             SpatialReference& reference) {
  const std::string text = Trim(request.Parameter(name));
  if (text.empty()) {
    reference = fallback;
    return S_OK;
  }
  JsonValue value;
  if (FAILED(JsonValue::Parse(text, value))) return Fail(E_INVALIDARG, "The {} is not a WKID or a JSON object.", name);
  // A bare "4326" is valid JSON too and parses as a number, so it takes this way; other values are
  // read as the members of an object.
  if (const std::optional<int> wkid = value.AsInt()) return SpatialReference::FromWkid(*wkid, reference);
  return FromJson(value.Members(), reference);
}

HRESULT ReadDrawRequest(const Request& request, const SpatialReference& map_reference, DrawRequest& draw) {
  std::vector<double> box;
  RETURN_IF_FAILED(ReadNumbers(request, "bbox", 4, box));
  std::vector<double> size = {400, 400};
  if (!request.Parameter("size").empty()) RETURN_IF_FAILED(ReadNumbers(request, "size", 2, size));
  // The range tests come first, so a huge number is turned away before the cast to int, which
  // could not hold it. 400.5 differs from its cast, 400, and fails.
  if (size[0] < 1 || size[1] < 1 || size[0] > kLargestSide || size[1] > kLargestSide ||
      size[0] != static_cast<int>(size[0]) || size[1] != static_cast<int>(size[1])) {
    return Fail(E_INVALIDARG, "The size must be two whole numbers from 1 to {}.", kLargestSide);
  }
  const std::optional<double> dpi =
      request.Parameter("dpi").empty() ? 96.0 : JsonValue(request.Parameter("dpi")).AsDouble();
  // Written as a negation so that NaN, which compares false with everything, fails too.
  if (!dpi || !(*dpi > 0)) return Fail(E_INVALIDARG, "The dpi must be a number above 0.");
  SpatialReference box_reference;
  SpatialReference image_reference;
  RETURN_IF_FAILED(ReadSpatialReference(request, "bboxSR", map_reference, box_reference));
  // The box's reference must be read first: it is the fallback here, and the image then needs no
  // projection.
  RETURN_IF_FAILED(ReadSpatialReference(request, "imageSR", box_reference, image_reference));
  Envelope extent{box[0], box[1], box[2], box[3], box_reference};
  if (!(extent.Width() > 0) || !(extent.Height() > 0)) return Fail(E_INVALIDARG, "The bbox must have an area.");
  // Project reads from a copy, since `extent` is also where the result goes.
  if (!(image_reference == box_reference)) RETURN_IF_FAILED(Project(Envelope(extent), image_reference, extent));
  draw = {.extent = extent, .width = static_cast<int>(size[0]), .height = static_cast<int>(size[1]), .dpi = *dpi};
  return S_OK;
}

HRESULT ReadFormat(const Request& request, TileEncoding::Format& format, std::string& type) {
  const std::string name = ToLower(Trim(request.Parameter("format")));
  type = "image/png";
  if (name.empty() || name == "png" || name == "png32") {
    format = TileEncoding::Format::kPng32;
  } else if (name == "png8") {
    format = TileEncoding::Format::kPng8;
  } else if (name == "jpg" || name == "jpeg") {
    format = TileEncoding::Format::kJpeg;
    type = "image/jpeg";
  } else {
    return Fail(E_INVALIDARG, "A map is exported as png, png32, png8 or jpg, not as '{}'.", name);
  }
  return S_OK;
}

}  // namespace

HRESULT ExportMapImage(const Service& service, const Request& request, Response& response) {
  if (service.Type() != ServiceType::kMapServer) return Fail(E_FILENOTFOUND, "There is no such resource.");
  if (service.IsCacheOnly()) return Fail(E_INVALIDARG, "The service serves only its cache: it draws no map.");
  MapServer server;
  RETURN_IF_FAILED(server.Construct(service.Properties()));
  // The export needs a Map of its own: the background may change below, and the renderer takes the
  // whole value over.
  Map map = server.DefaultMap().map;
  DrawRequest draw;
  RETURN_IF_FAILED(ReadDrawRequest(request, map.spatial_reference, draw));
  TileEncoding::Format format{};
  std::string type;
  RETURN_IF_FAILED(ReadFormat(request, format, type));
  if (!EqualsNoCase(Trim(request.Parameter("transparent")), "true")) map.background = {255, 255, 255, 255};
  PixelBlock block;
  RETURN_IF_FAILED(MapRenderer(std::move(map)).Draw(draw, block));
  TileEncoder encoder({.format = format});
  std::string bytes;
  RETURN_IF_FAILED(encoder.Encode({block.pixels.data(), block.width, block.height, block.width, true}, bytes));
  return response.SendBytes(std::move(bytes), type);
}

}  // namespace zandrel::server
