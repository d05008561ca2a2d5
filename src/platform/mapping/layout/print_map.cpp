/*
 * Draws a web map on a cairo context and works out which ground a view shows. `SetViewExtent`
 * comes first: it brings the extent into the map's spatial reference and shapes it to the view's
 * pixels, by a scale or by fitting. `DrawWebMap` then draws the visible layers from the bottom up,
 * fetching images in pieces for map and image services and drawing the features of other layers
 * through a `Canvas`. A layer that fails is noted and the rest are still drawn.
 */
#include "platform/mapping/layout/print_map.h"

#include <cmath>
#include <memory>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"
#include "platform/mapping/drawing/internal/canvas.h"
#include "platform/mapping/layout/internal/print_surface.h"
#include "platform/tiles/images/tile_codec.h"

namespace zandrel {
namespace {

constexpr double kMetresPerInch = 0.0254;
// About 111319.49 metres, a degree of arc on a circle with a radius of 6378137 metres. It is used
// whatever the latitude, so the scale of a geographic view is that along the equator.
constexpr double kMetresPerDegree = 6378137 * 3.14159265358979323846 / 180;

// A reference without a positive id is sent as its JSON text instead.
std::string SpatialReferenceParameter(const SpatialReference& reference) {
  if (reference.Wkid() > 0) return std::to_string(reference.Wkid());
  return ToJson(reference).ToString();
}

std::string BoxParameter(const Envelope& extent) {
  return fmt::format("{},{},{},{}", extent.xmin, extent.ymin, extent.xmax, extent.ymax);
}

// The value by which a unique-value renderer knows a feature: its text, a whole number without a point.
std::string ValueText(const JsonValue& value) {
  if (value.IsNull()) return "<Null>";
  if (value.IsString()) return value.Text();
  if (const std::optional<int64_t> integer = value.AsInt64()) return std::to_string(*integer);
  return value.ToString();
}

// The renderer's field is looked up in any case, but its values must match exactly. A missing
// attribute counts as "<Null>", just as a null one does, so a value of that name catches both. The
// renderer's own symbol is the fallback, and null means the feature is not drawn.
const Symbol* SymbolOf(const WebMapFeature& feature, const FeatureRenderer& renderer) {
  if (!renderer.field.empty()) {
    const JsonValue* value = nullptr;
    for (const auto& [name, attribute] : feature.attributes) {
      if (EqualsNoCase(name, renderer.field)) value = &attribute;
    }
    const std::string text = value ? ValueText(*value) : "<Null>";
    for (const UniqueValue& unique : renderer.values) {
      if (unique.value == text) return &unique.symbol;
    }
  }
  return renderer.symbol ? &*renderer.symbol : nullptr;
}

// A map or image service draws at most this many pixels a side, so a larger print asks for its image in pieces.
constexpr int kLargestPiece = 4096;

// Pixels of the print, from its top left corner.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
};

void PaintImage(cairo_t* cairo, const TileImage& image, const PixelRect& rect, double opacity) {
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
  auto* data = reinterpret_cast<Pixel*>(cairo_image_surface_get_data(picture));
  // The stride comes in bytes and a pixel takes 4. It is used instead of the width because cairo
  // may pad its rows.
  const int stride = cairo_image_surface_get_stride(picture) / 4;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const Pixel pixel = image.At(x, y);
      const uint32_t alpha = AlphaOf(pixel);
      // Cairo's ARGB32 holds colours multiplied by their alpha: a red of 200 at alpha 128 is
      // stored as 200 * 128 / 255 = 100.
      data[y * stride + x] =
          MakePixel(RedOf(pixel) * alpha / 255, GreenOf(pixel) * alpha / 255, BlueOf(pixel) * alpha / 255, alpha);
    }
  }
  // Cairo has to be told that the pixels were written behind its back, or it may go on using older
  // contents.
  cairo_surface_mark_dirty(picture);
  cairo_save(cairo);
  cairo_rectangle(cairo, rect.x, rect.y, rect.width, rect.height);
  cairo_clip(cairo);
  cairo_translate(cairo, rect.x, rect.y);
  // The service may answer with another size than was asked for, so the image is stretched to fill
  // its piece exactly.
  cairo_scale(cairo, static_cast<double>(rect.width) / image.width, static_cast<double>(rect.height) / image.height);
  cairo_set_source_surface(cairo, picture, 0, 0);
  // Past its edges the image repeats its border pixels. Otherwise scaling would blend the edges
  // with transparency and leave faint lines between pieces.
  cairo_pattern_set_extend(cairo_get_source(cairo), CAIRO_EXTEND_PAD);
  cairo_paint_with_alpha(cairo, opacity);
  cairo_restore(cairo);
  cairo_surface_destroy(picture);
}

// The ground that the pixels cover.
Envelope ExtentOf(const MapView& view, const PixelRect& rect) {
  // Pixels count downwards and the ground upwards, so heights are taken from `ymax`. With 2 units
  // a pixel and a `ymax` of 800, rows 100 to 150 cover 600 down to 500.
  const Envelope& whole = view.extent;
  const double x_per_pixel = whole.Width() / view.width;
  const double y_per_pixel = whole.Height() / view.height;
  return {whole.xmin + rect.x * x_per_pixel, whole.ymax - (rect.y + rect.height) * y_per_pixel,
          whole.xmin + (rect.x + rect.width) * x_per_pixel, whole.ymax - rect.y * y_per_pixel, whole.spatial_reference};
}

HRESULT DrawImagePiece(ServiceTransport& transport, const WebMapLayer& layer, const MapView& view,
                       const PixelRect& rect, cairo_t* cairo) {
  const bool is_map = layer.type == WebMapLayerType::kMapService;
  const std::string url = ServiceResourceUrl(layer.url) + (is_map ? "/export" : "/exportImage");
  const std::string reference = SpatialReferenceParameter(view.extent.spatial_reference);
  ServiceParameters parameters = {{"bbox", BoxParameter(ExtentOf(view, rect))},
                                  {"bboxSR", reference},
                                  {"imageSR", reference},
                                  {"size", fmt::format("{},{}", rect.width, rect.height)},
                                  {"format", is_map ? "png32" : "png"},
                                  {"f", "image"}};
  // Transparent where the service has nothing to show, so that the layers beneath it show there.
  parameters.emplace_back("transparent", "true");
  // Map services get the print's resolution, so that they can size symbols and labels for it.
  if (is_map) parameters.emplace_back("dpi", fmt::format("{}", view.dpi));
  std::string bytes;
  RETURN_IF_FAILED(transport.GetBytes(url, parameters, bytes));
  TileImage image;
  // A reply that came through but is no image, such as an error text, fails here. The size check
  // also keeps `PaintImage` from dividing by 0.
  if (FAILED(DecodeTile(bytes, image)) || image.width <= 0 || image.height <= 0) {
    return Fail(E_FAIL, "The service did not answer with a PNG or JPEG image.");
  }
  PaintImage(cairo, image, rect, layer.opacity);
  return S_OK;
}

// In pieces of equal size, each within what a service draws at once, which join without a seam.
HRESULT DrawImageLayer(ServiceTransport& transport, const WebMapLayer& layer, const MapView& view, cairo_t* cairo) {
  // Rounds up, so 10000 pixels make 3 columns. Their edges fall at 0, 3333, 6666 and 10000: each
  // piece ends where the next begins, and none is wider than the limit.
  const int columns = (view.width + kLargestPiece - 1) / kLargestPiece;
  const int rows = (view.height + kLargestPiece - 1) / kLargestPiece;
  for (int row = 0; row < rows; ++row) {
    const int top = view.height * row / rows;
    const int bottom = view.height * (row + 1) / rows;
    for (int column = 0; column < columns; ++column) {
      const int left = view.width * column / columns;
      const int right = view.width * (column + 1) / columns;
      RETURN_IF_FAILED(DrawImagePiece(transport, layer, view, {left, top, right - left, bottom - top}, cairo));
    }
  }
  return S_OK;
}

HRESULT DrawFeatureLayer(const WebMapLayer& layer, const MapView& view, cairo_t* cairo) {
  // A copy, because a layer without a renderer gets its default symbol stored in it below.
  FeatureRenderer renderer = layer.renderer.value_or(FeatureRenderer{});
  std::vector<Symbol> defaults;
  ShapeList shapes;
  int64_t object_id = 0;
  for (const WebMapFeature& feature : layer.features) {
    // Counted before shapes are skipped, so the number is the feature's place in the layer,
    // starting at 1.
    ++object_id;
    if (feature.shape.IsNull()) continue;
    // Shapes of a feature set carry no spatial reference of their own: the set's is theirs.
    const SpatialReference& own = feature.shape.GetSpatialReference();
    const SpatialReference& source = own.IsUnknown() ? layer.features_reference : own;
    Geometry shape = feature.shape;
    // Projected only when both references are known and differ; otherwise the coordinates are
    // taken as they are. A failure ends the layer before any of its shapes is drawn.
    if (!source.IsUnknown() && !view.extent.spatial_reference.IsUnknown() &&
        !(source == view.extent.spatial_reference)) {
      RETURN_IF_FAILED(Project(feature.shape.WithSpatialReference(source), view.extent.spatial_reference, shape));
    }
    const Symbol* symbol = layer.renderer ? SymbolOf(feature, renderer) : nullptr;
    if (!layer.renderer) {
      if (!renderer.symbol) renderer.symbol = DefaultSymbol(shape.Type());
      symbol = &*renderer.symbol;
    }
    if (symbol) shapes.Add(shape, object_id, *symbol);
  }
  const DrawRequest request{.extent = view.extent, .width = view.width, .height = view.height, .dpi = view.dpi};
  Canvas canvas(request, cairo);
  const Box box = Box::Of(canvas.AreaWithin(64));
  // The opacity is applied once to the group and not to each shape, so overlapping shapes do not
  // show through one another.
  if (layer.opacity < 1) canvas.BeginGroup();
  for (const ShapeList::Shape& shape : shapes.Shapes()) {
    // Shapes whose bounds miss the drawing area are skipped.
    if (box.Intersects(shape.bounds)) canvas.DrawShape(shapes, shape, box);
  }
  if (layer.opacity < 1) canvas.EndGroup(layer.opacity);
  return canvas.Status();
}

}  // namespace

// The scale fixes the width of ground, and the height follows from the frame's proportions. At
// 1:10000, 960 by 480 pixels at 96 dpi are 10 by 5 inches and show 2540 by 1270 metres. An unknown
// reference is taken to be in metres.
Envelope ExtentForScale(Point centre, double scale, int width, int height, double dpi,
                        const SpatialReference& reference) {
  const double inches_wide = width / dpi;
  const double inches_high = height / dpi;
  double ground_width = scale * inches_wide * kMetresPerInch;
  if (reference.IsGeographic()) {
    ground_width /= kMetresPerDegree;
  } else if (!reference.IsUnknown() && reference.MetersPerUnit() > 0) {
    ground_width /= reference.MetersPerUnit();
  }
  const double ground_height = ground_width * inches_high / inches_wide;
  return {centre.x - ground_width / 2, centre.y - ground_height / 2, centre.x + ground_width / 2,
          centre.y + ground_height / 2, reference};
}

// Only ever grows the extent, so all that was asked for stays in view. An extent of 100 by 100 in
// a frame of 200 by 100 pixels gets 50 more on the left and right.
Envelope FitToFrame(const Envelope& extent, int width, int height) {
  const double frame_ratio = static_cast<double>(width) / height;
  const double ratio = extent.Width() / extent.Height();
  if (ratio < frame_ratio) return extent.Grown((extent.Height() * frame_ratio - extent.Width()) / 2, 0);
  return extent.Grown(0, (extent.Width() / frame_ratio - extent.Height()) / 2);
}

// The view's width, height and resolution must already be set. With a scale above 0 only the
// extent's centre counts; otherwise the whole extent is fitted to the frame.
HRESULT SetViewExtent(const Envelope& extent, double scale, const SpatialReference& reference, MapView& view) {
  Envelope shown = extent;
  if (!reference.IsUnknown() && !shown.spatial_reference.IsUnknown() && !(reference == shown.spatial_reference)) {
    RETURN_IF_FAILED(Project(extent, reference, shown));
  }
  // An extent without a reference is taken to be in the map's own.
  if (shown.spatial_reference.IsUnknown()) shown.spatial_reference = reference;
  const Point centre{(shown.xmin + shown.xmax) / 2, (shown.ymin + shown.ymax) / 2};
  view.extent = scale > 0 ? ExtentForScale(centre, scale, view.width, view.height, view.dpi, shown.spatial_reference)
                          : FitToFrame(shown, view.width, view.height);
  return S_OK;
}

// The reverse of `ExtentForScale`, with the same unit rules: 2540 metres across 960 pixels at 96
// dpi give 2540 / 0.254 = 10000.
double ScaleOf(const MapView& view) {
  const SpatialReference& reference = view.extent.spatial_reference;
  double metres = view.extent.Width();
  if (reference.IsGeographic()) {
    metres *= kMetresPerDegree;
  } else if (!reference.IsUnknown() && reference.MetersPerUnit() > 0) {
    metres *= reference.MetersPerUnit();
  }
  return metres / (view.width / view.dpi * kMetresPerInch);
}

HRESULT DrawWebMap(ServiceTransport& transport, const WebMap& map, const MapView& view, PrintSurface& surface,
                   ITrackCancel* cancel, std::vector<std::string>& errors) {
  // The width and height tests also refuse NaN and an extent shrunk to a point or a line, which
  // would give a scale of 0.
  if (view.extent.IsEmpty() || !(view.extent.Width() > 0) || !(view.extent.Height() > 0)) {
    return Fail(E_INVALIDARG, "The web map gives no extent to draw.");
  }
  cairo_t* cairo = CairoOf(surface);
  HRESULT result = S_OK;
  for (const WebMapLayer& layer : map.layers) {
    // Looked at before each layer only, so a layer that has begun is drawn to its end.
    if (IsCancelled(cancel)) return Fail(E_ABORT, "Drawing was cancelled.");
    if (!layer.visible) continue;
    const bool is_image = layer.type == WebMapLayerType::kMapService || layer.type == WebMapLayerType::kImageService;
    const HRESULT hr = is_image ? DrawImageLayer(transport, layer, view, cairo) : DrawFeatureLayer(layer, view, cairo);
    if (FAILED(hr)) {
      errors.push_back(fmt::format("The layer '{}' cannot be drawn. {}", layer.title, DescribeFailure(hr)));
      // The first failure decides the code returned, while `errors` gets a message for each failed
      // layer.
      if (SUCCEEDED(result)) result = hr;
    }
  }
  // The message is the first in `errors`, which is this map's first failure when the caller passes
  // the list in empty.
  return FAILED(result) ? Fail(result, "{}", errors.front()) : S_OK;
}

}  // namespace zandrel
