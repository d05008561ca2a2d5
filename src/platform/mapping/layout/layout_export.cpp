/*
 * Turns a page layout and its web map into one exported file. The map view is worked out first,
 * then the exporter is sized and started, and then white paper, the clipped map and the layout's
 * elements are painted in that order, so later elements cover earlier ones. Frames come in the
 * page's units and `PageDrawing` turns them into pixels of the surface, while font sizes and line
 * widths come in points. The legend reads the renderers of the map's layers, and the scale bar
 * reads the same view that the map was drawn with.
 */
#include "platform/mapping/layout/layout_export.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/layout/internal/print_surface.h"

namespace zandrel {
namespace {

constexpr double kPointsPerInch = 72;
constexpr char kFontFamily[] = "DejaVu Sans";

struct PixelRectangle {
  double x, y, width, height;
};

// Borrows the surface's cairo context without owning it, so it must not be used once the export
// has finished.
class PageDrawing {
 public:
  // Page units become points, then inches, then pixels. For a page in inches at 300 dpi that is 72
  // / 72 * 300 = 300 pixels a unit; for one in millimetres it is about 11.81.
  PageDrawing(const PageLayout& layout, const PrintSurface& surface)
      : cairo_(CairoOf(surface)),
        dpi_(surface.Inner().dpi),
        pixels_per_unit_(layout.PointsPerUnit() / kPointsPerInch * dpi_) {}

  PixelRectangle ToPixels(const PageRectangle& frame) const {
    return {frame.x * pixels_per_unit_, frame.y * pixels_per_unit_, frame.width * pixels_per_unit_,
            frame.height * pixels_per_unit_};
  }
  double PixelsPerPoint() const { return dpi_ / kPointsPerInch; }
  cairo_t* Cairo() const { return cairo_; }

  enum class Align { kLeft, kCentre };
  // Text as text: a PDF or SVG keeps its characters.
  void Text(std::string_view text, double points, double x, double y, double width, Align align, bool bold = false) {
    if (text.empty()) return;
    const std::unique_ptr<PangoLayout, void (*)(void*)> layout(pango_cairo_create_layout(cairo_), g_object_unref);
    // Pango turns points into pixels by its context's resolution, so without this the text would
    // not grow with the export's dpi. The context is changed after the layout was made from it, so
    // the layout has to be told on the next line.
    pango_cairo_context_set_resolution(pango_layout_get_context(layout.get()), dpi_);
    pango_layout_context_changed(layout.get());
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, kFontFamily);
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    // Pango counts sizes in 1/1024 of a point, so 10 points are passed as 10240.
    pango_font_description_set_size(font, static_cast<int>(points * PANGO_SCALE));
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    // The width makes long text wrap within its frame, and it is also what centred text is centred
    // in. No height is set, so wrapped lines can run below the frame.
    pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_alignment(layout.get(), align == Align::kCentre ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
    // Saving and restoring keeps the black source colour from leaking into whatever is drawn next.
    cairo_save(cairo_);
    cairo_set_source_rgb(cairo_, 0, 0, 0);
    cairo_move_to(cairo_, x, y);
    pango_cairo_show_layout(cairo_, layout.get());
    cairo_restore(cairo_);
  }

  // The stroke is centred on the box's edges, so half of its width falls outside the box. A line
  // of 1 point at 300 dpi is about 4.17 pixels wide.
  void Rectangle(const PixelRectangle& box, double line_points) {
    cairo_rectangle(cairo_, box.x, box.y, box.width, box.height);
    cairo_set_source_rgb(cairo_, 0, 0, 0);
    cairo_set_line_width(cairo_, line_points * PixelsPerPoint());
    cairo_stroke(cairo_);
  }

 private:
  cairo_t* cairo_;
  double dpi_;
  double pixels_per_unit_;
};

// A title from the options wins over the layout's own unless it is empty. A named text is replaced
// whenever the options hold its name, even by an empty text, which then draws nothing.
std::string TextOf(const LayoutElement& element, const LayoutOptions& options) {
  if (element.type == LayoutElementType::kTitle) return options.title.empty() ? element.text : options.title;
  if (!element.name.empty()) {
    if (const auto found = options.texts.find(element.name); found != options.texts.end()) return found->second;
  }
  return element.text;
}

// Channels run from 0 to 255 and cairo wants 0 to 1. The colour is not multiplied by its alpha
// beforehand, as cairo does that itself.
void SetColour(cairo_t* cairo, Color color) {
  cairo_set_source_rgba(cairo, color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0);
}

// A patch of the symbol that draws the layer's features, or none for a layer that its service draws.
void DrawSwatch(cairo_t* cairo, const Symbol& symbol, const PixelRectangle& box, double pixels_per_point) {
  if (symbol.type == SymbolType::kLine) {
    cairo_move_to(cairo, box.x, box.y + box.height / 2);
    cairo_line_to(cairo, box.x + box.width, box.y + box.height / 2);
    SetColour(cairo, symbol.color);
    // At least one pixel wide, so that a thin line still shows at a low resolution.
    cairo_set_line_width(cairo, std::max(1.0, symbol.size * pixels_per_point));
    cairo_stroke(cairo);
    return;
  }
  if (symbol.type == SymbolType::kMarker) {
    // A large marker is cut down to the height of its box, so that it does not run into the rows
    // above and below.
    const double radius = std::min(box.height / 2, symbol.size * pixels_per_point / 2);
    const double x = box.x + box.width / 2;
    const double y = box.y + box.height / 2;
    switch (symbol.shape) {
      case MarkerShape::kCircle:
        cairo_arc(cairo, x, y, radius, 0, 2 * 3.14159265358979323846);
        break;
      case MarkerShape::kSquare:
        cairo_rectangle(cairo, x - radius, y - radius, 2 * radius, 2 * radius);
        break;
      case MarkerShape::kDiamond:
        cairo_move_to(cairo, x, y - radius);
        cairo_line_to(cairo, x + radius, y);
        cairo_line_to(cairo, x, y + radius);
        cairo_line_to(cairo, x - radius, y);
        cairo_close_path(cairo);
        break;
      case MarkerShape::kTriangle:
        cairo_move_to(cairo, x, y - radius);
        cairo_line_to(cairo, x + radius, y + radius);
        cairo_line_to(cairo, x - radius, y + radius);
        cairo_close_path(cairo);
        break;
    }
  } else {
    cairo_rectangle(cairo, box.x, box.y, box.width, box.height);
  }
  SetColour(cairo, symbol.color);
  // The path is kept after the fill because the outline strokes the same path.
  cairo_fill_preserve(cairo);
  if (symbol.outline_color.alpha != 0 && symbol.outline_width > 0) {
    SetColour(cairo, symbol.outline_color);
    cairo_set_line_width(cairo, symbol.outline_width * pixels_per_point);
    cairo_stroke(cairo);
  }
  // When there is no outline, the filled path is still pending here and would join the next shape
  // drawn on this context.
  cairo_new_path(cairo);
}

// A row for each layer, the top one first: its symbol beside its title, or, for a layer of several symbols, its title
// and then a row for each symbol with its label. A layer that its service draws has its title alone.
void DrawLegend(PageDrawing& page, const LayoutElement& element, const WebMap& map) {
  const PixelRectangle box = page.ToPixels(element.frame);
  // Row height, swatch and indent all follow from the font size. With 10 points at 72 dpi a row is
  // 16 pixels high, its swatch 19.2 wide, and labels start 25.6 from the left.
  const double line = element.font_size * 1.6 * page.PixelsPerPoint();
  const double swatch_width = line * 1.2;
  const double indent = swatch_width + line * 0.4;
  double y = box.y;
  page.Text("Legend", element.font_size * 1.2, box.x, y, box.width, PageDrawing::Align::kLeft, true);
  y += line * 1.2;
  const auto row = [&](const Symbol* symbol, const std::string& label, double points) {
    // A row that does not fit whole is left out, and `y` stays where it is, so the rows after it,
    // being just as high, are left out too.
    if (y + line > box.y + box.height) return;
    if (symbol)
      DrawSwatch(page.Cairo(), *symbol, {box.x, y + line * 0.15, swatch_width, line * 0.7}, page.PixelsPerPoint());
    page.Text(label, points, box.x + indent, y, box.width - indent, PageDrawing::Align::kLeft);
    y += line;
  };
  // Layers are drawn from first to last, so the last one lies on top and is listed first.
  for (auto layer = map.layers.rbegin(); layer != map.layers.rend(); ++layer) {
    if (!layer->visible) continue;
    const FeatureRenderer* renderer = layer->renderer ? &*layer->renderer : nullptr;
    // Also taken for a renderer with neither values nor a symbol, since there is nothing to put in
    // a swatch.
    if (!renderer || (renderer->values.empty() && !renderer->symbol)) {
      row(nullptr, layer->title, element.font_size);
    } else if (renderer->values.empty()) {
      row(&*renderer->symbol, layer->title, element.font_size);
    } else {
      row(nullptr, layer->title, element.font_size);
      for (const UniqueValue& value : renderer->values) {
        row(&value.symbol, value.label.empty() ? value.value : value.label, element.font_size * 0.9);
      }
      // The symbol for features that match none of the values comes last, under the renderer's own
      // label.
      if (renderer->symbol) row(&*renderer->symbol, renderer->label, element.font_size * 0.9);
    }
  }
}

// The length of ground that a bar of at most `most` metres shows: 1, 2 or 5 times a power of ten.
double RoundLength(double most) {
  // For at most 730 the power is 100, and 500 is the largest step that fits; for at most 0.3 the
  // power is 0.1 and the result 0.2. `most` must be above 0 for the logarithm to mean anything.
  const double power = std::pow(10, std::floor(std::log10(most)));
  for (const double step : {5.0, 2.0, 1.0}) {
    if (step * power <= most) return step * power;
  }
  return power;
}

struct BarUnit {
  const char* name;
  const char* label;
  double metres;
};

constexpr BarUnit kKilometres{"KILOMETERS", "km", 1000};

// Names match in any case, and an empty or unknown name falls through to metres.
BarUnit BarUnitOf(std::string_view name) {
  if (EqualsNoCase(name, "KILOMETERS")) return kKilometres;
  if (EqualsNoCase(name, "FEET")) return {"FEET", "ft", 0.3048};
  if (EqualsNoCase(name, "MILES")) return {"MILES", "mi", 1609.344};
  return {"METERS", "m", 1};
}

// To the hundredth of its leading digit, without an exponent or trailing zeros: 1000000, 2.5, 0.0005.
std::string PlainLength(double length) {
  constexpr int kMostDecimals = 17;
  // The power of ten of the leading digit decides the decimals. 0.0005 has magnitude -4, so it
  // gets 6 decimals, "0.000500", and is trimmed to "0.0005"; 1000000 has magnitude 6, and the
  // clamp gives it none.
  const int magnitude = length > 0 ? static_cast<int>(std::floor(std::log10(length))) : 0;
  std::string text = fmt::format("{:.{}f}", length, std::clamp(2 - magnitude, 0, kMostDecimals));
  // A whole number must return before the trimming, which would turn 500 into 5.
  if (text.find('.') == std::string::npos) return text;
  while (text.ends_with('0')) text.pop_back();
  if (text.ends_with('.')) text.pop_back();
  return text;
}

}  // namespace

std::string ScaleBarLength(double length, std::string_view unit_name) {
  BarUnit unit = BarUnitOf(unit_name);
  // Only metres have a factor of 1, so feet and miles keep their unit at any length. 2500 metres
  // become 2.5 km.
  if (unit.metres == 1 && length >= kKilometres.metres) {
    length /= kKilometres.metres;
    unit = kKilometres;
  }
  return PlainLength(length) + ' ' + unit.label;
}

namespace {

void DrawScaleBar(PageDrawing& page, const LayoutElement& element, const MapView& view, const LayoutOptions& options) {
  const PixelRectangle box = page.ToPixels(element.frame);
  // Metres of ground to a pixel of the print. At 1:10000 and 96 dpi this is 10000 * 0.0254 / 96,
  // about 2.65.
  const double metres_per_pixel = ScaleOf(view) * 0.0254 / view.dpi;
  const BarUnit unit = BarUnitOf(options.scale_bar_unit);
  // The bar may take up to 0.8 of the frame's width before it is rounded down. A frame of 300
  // pixels at 2.65 metres a pixel allows about 635 metres, which gives a bar of 500 metres, about
  // 189 pixels long.
  const double length = RoundLength(box.width * 0.8 * metres_per_pixel / unit.metres);
  const double bar = length * unit.metres / metres_per_pixel;
  const double height = std::min(box.height * 0.3, 6 * page.PixelsPerPoint());
  cairo_t* cairo = page.Cairo();
  for (int part = 0; part < 4; ++part) {
    cairo_rectangle(cairo, box.x + bar * part / 4, box.y, bar / 4, height);
    cairo_set_source_rgb(cairo, part % 2 == 0 ? 0 : 1, part % 2 == 0 ? 0 : 1, part % 2 == 0 ? 0 : 1);
    // The fill keeps the path so that the same box can be outlined, without which the white parts
    // would not show on white paper.
    cairo_fill_preserve(cairo);
    cairo_set_source_rgb(cairo, 0, 0, 0);
    cairo_set_line_width(cairo, 0.5 * page.PixelsPerPoint());
    cairo_stroke(cairo);
  }
  const std::string label = fmt::format("{}   1:{:.0f}", ScaleBarLength(length, unit.name), ScaleOf(view));
  page.Text(label, element.font_size, box.x, box.y + height * 1.5, box.width, PageDrawing::Align::kLeft);
}

void DrawNorthArrow(PageDrawing& page, const LayoutElement& element) {
  const PixelRectangle box = page.ToPixels(element.frame);
  const double centre = box.x + box.width / 2;
  // Room for the "N" at the top of the frame; the arrow's tip starts below it.
  const double text = element.font_size * 1.5 * page.PixelsPerPoint();
  cairo_t* cairo = page.Cairo();
  cairo_move_to(cairo, centre, box.y + text);
  cairo_line_to(cairo, centre + box.width * 0.3, box.y + box.height);
  // The middle of the base is raised to 0.8 of the height, which gives the arrow its notched tail.
  cairo_line_to(cairo, centre, box.y + box.height * 0.8);
  cairo_line_to(cairo, centre - box.width * 0.3, box.y + box.height);
  cairo_close_path(cairo);
  cairo_set_source_rgb(cairo, 0, 0, 0);
  cairo_fill(cairo);
  page.Text("N", element.font_size, box.x, box.y, box.width, PageDrawing::Align::kCentre, true);
}

}  // namespace

// Rounds to the nearest pixel: a page 210 mm wide at 96 dpi is 793.7 pixels, so 794.
void PagePixels(const PageLayout& layout, double dpi, int& width, int& height) {
  const double pixels_per_unit = layout.PointsPerUnit() / kPointsPerInch * dpi;
  width = static_cast<int>(std::lround(layout.width * pixels_per_unit));
  height = static_cast<int>(std::lround(layout.height * pixels_per_unit));
}

HRESULT LayoutMapView(const PageLayout& layout, const LayoutOptions& options, const SpatialReference& reference,
                      double dpi, MapView& view) {
  const double pixels_per_unit = layout.PointsPerUnit() / kPointsPerInch * dpi;
  view.dpi = dpi;
  // Size and resolution must be set before `SetViewExtent`, which fits the extent to them. A tiny
  // frame still gets one pixel, since a size of 0 would be divided by later.
  view.width = std::max(1, static_cast<int>(std::lround(layout.map_frame.width * pixels_per_unit)));
  view.height = std::max(1, static_cast<int>(std::lround(layout.map_frame.height * pixels_per_unit)));
  if (!options.extent) return Fail(E_INVALIDARG, "The web map gives no extent for the map frame.");
  return SetViewExtent(*options.extent, options.scale, reference, view);
}

HRESULT ExportLayout(ServiceTransport& transport, const PrintDocument& document, const LayoutOptions& options,
                     double dpi, Exporter& exporter, ITrackCancel* cancel, std::vector<std::string>& errors) {
  const PageLayout& layout = document.layout;
  MapView view;
  // Done before the exporter starts, so a map without an extent fails before any output is begun.
  RETURN_IF_FAILED(LayoutMapView(layout, options, document.map.spatial_reference, dpi, view));
  int width = 0;
  int height = 0;
  PagePixels(layout, dpi, width, height);
  exporter.SetResolution(dpi);
  exporter.SetPixelBounds(width, height);
  // The exact size keeps pixel rounding out of vector pages: 794 pixels at 96 dpi would be 595.5
  // points, where 210 mm are about 595.28.
  exporter.SetPageSize(layout.width * layout.PointsPerUnit(), layout.height * layout.PointsPerUnit());
  PrintSurface* surface = nullptr;
  RETURN_IF_FAILED(exporter.StartExporting(surface));
  PageDrawing page(layout, *surface);
  cairo_t* cairo = page.Cairo();
  cairo_set_source_rgb(cairo, 1, 1, 1);
  cairo_paint(cairo);

  const PixelRectangle frame = page.ToPixels(layout.map_frame);
  // `DrawWebMap` draws with the view's top left corner at the origin, so the origin is moved to
  // the map frame. The clip cuts off symbols that reach past the frame.
  cairo_save(cairo);
  cairo_translate(cairo, frame.x, frame.y);
  cairo_rectangle(cairo, 0, 0, view.width, view.height);
  cairo_clip(cairo);
  const HRESULT drawn = DrawWebMap(transport, document.map, view, *surface, cancel, errors);
  // Restored before the result is looked at, so the context is balanced either way. If any layer
  // failed, the return that follows leaves the export unfinished.
  cairo_restore(cairo);
  RETURN_IF_FAILED(drawn);
  // The border comes after the map and outside its clip, so that the map does not cover its inner
  // half and the clip does not cut its outer half.
  page.Rectangle(frame, 1);

  for (const LayoutElement& element : layout.elements) {
    const PixelRectangle box = page.ToPixels(element.frame);
    switch (element.type) {
      case LayoutElementType::kTitle:
      case LayoutElementType::kText:
        page.Text(TextOf(element, options), element.font_size, box.x, box.y, box.width,
                  element.type == LayoutElementType::kTitle ? PageDrawing::Align::kCentre : PageDrawing::Align::kLeft,
                  element.type == LayoutElementType::kTitle);
        break;
      case LayoutElementType::kLegend:
        if (options.legend) DrawLegend(page, element, document.map);
        break;
      case LayoutElementType::kScaleBar:
        DrawScaleBar(page, element, view, options);
        break;
      case LayoutElementType::kNorthArrow:
        DrawNorthArrow(page, element);
        break;
    }
  }
  return exporter.FinishExporting();
}

}  // namespace zandrel
