/*
 * Draws projected shapes, labels and pictures with cairo, either into a block's own pixels or on a
 * context lent by the caller. Map coordinates are turned into pixels first; a shape's parts are
 * then thinned, clipped if needed and gathered into one cairo path, which is filled and stroked
 * together. That path is shared state: each drawing step expects it empty and leaves it empty.
 * Cairo keeps its first error and ignores later calls, so one look at the status after a run of
 * drawing is enough.
 */
#include "platform/mapping/drawing/internal/canvas.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "platform/com/error_info.h"

namespace zandrel {
namespace {

constexpr double kPointsPerInch = 72;
// In pixels: a vertex this near the one before it is left out, and antialiasing may reach this far.
constexpr double kVertexTolerance = 0.4;
constexpr double kBleed = 2;
// Cutting a segment rounds its end, and so shades it a little differently. Those shorter than this are never cut.
constexpr double kClipMargin = 256;

// The surface borrows the block's pixels and copies nothing, so they must stay in place while it
// lives. Rows follow each other without padding, four bytes to a pixel.
cairo_surface_t* SurfaceOver(PixelBlock& block) {
  return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(block.pixels.data()), CAIRO_FORMAT_ARGB32,
                                             block.width, block.height, block.width * 4);
}

// Keeps the part of a path where `sign * (point.*axis - edge)` is not negative. Where the path is away, the result runs
// along the edge; that keeps a ring's inside right, and does not show, because the edge lies beyond a symbol's reach.
void ClipToEdge(const std::vector<Point>& path, bool closed, double Point::*axis, double edge, double sign,
                std::vector<Point>& result) {
  // The result is cleared before the path is read, so the two must be different vectors.
  result.clear();
  if (path.empty()) return;
  // A ring starts from its last vertex, so that its closing segment is cut too. An open path
  // starts from its own first vertex and finds no crossing there.
  Point previous = closed ? path.back() : path.front();
  for (const Point& point : path) {
    const bool inside = sign * (point.*axis - edge) >= 0;
    if (inside != (sign * (previous.*axis - edge) >= 0)) {
      // The two ends lie on different sides, so the divisor is never zero. With the edge at x = 0,
      // a segment from (-10, 0) to (30, 20) has a share of 10 / 40 = 0.25 and is cut at (0, 5).
      const double share = (edge - previous.*axis) / (point.*axis - previous.*axis);
      result.push_back({previous.x + (point.x - previous.x) * share, previous.y + (point.y - previous.y) * share});
    }
    if (inside) result.push_back(point);
    previous = point;
  }
}

// Room between a point and its label, and the width of the light halo that keeps a label readable on any map, in
// points.
constexpr double kLabelGap = 3;
constexpr double kHaloPoints = 1.5;

// The pango layout of a text in a symbol's font. Sizes are in points at the canvas's resolution.
PangoLayout* LayoutOf(cairo_t* cairo, const TextSymbol& symbol, std::string_view text, double dpi) {
  // The caller owns the layout and releases it with g_object_unref.
  PangoLayout* layout = pango_cairo_create_layout(cairo);
  pango_cairo_context_set_resolution(pango_layout_get_context(layout), dpi);
  // A layout does not notice by itself that its context has changed; without this call it could
  // keep measures made at the old resolution.
  pango_layout_context_changed(layout);
  const std::string description = symbol.font_family + ", " + symbol.font_style;
  PangoFontDescription* font = pango_font_description_from_string(description.c_str());
  // The parsed text supplies the style words. Family and size are then set outright, whatever the
  // parser made of them.
  pango_font_description_set_family(font, symbol.font_family.c_str());
  pango_font_description_set_size(font, static_cast<int>(symbol.size * PANGO_SCALE));
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  // The length is passed because a string view need not end in a null character.
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  return layout;
}

// Only adds the outline to the path; painting is left to the caller. The path must be empty, or
// cairo would join the marker to the current point with a line. Pixel rows run downwards, so a
// corner at -1 is at the top.
void TraceMarker(cairo_t* cairo, Point centre, MarkerShape shape, double radius) {
  const auto polygon = [&](std::initializer_list<Point> corners) {
    for (const Point& corner : corners)
      cairo_line_to(cairo, centre.x + corner.x * radius, centre.y + corner.y * radius);
    cairo_close_path(cairo);
  };
  switch (shape) {
    case MarkerShape::kCircle:
      cairo_arc(cairo, centre.x, centre.y, radius, 0, 2 * std::numbers::pi);
      return cairo_close_path(cairo);
    case MarkerShape::kSquare:
      return polygon({{-1, -1}, {1, -1}, {1, 1}, {-1, 1}});
    case MarkerShape::kDiamond:
      return polygon({{0, -1}, {1, 0}, {0, 1}, {-1, 0}});
    case MarkerShape::kTriangle:
      return polygon({{0, -1}, {1, 1}, {-1, 1}});
  }
}

}  // namespace

Canvas::Canvas(const DrawRequest& request, PixelBlock& block)
    : extent_(request.extent),
      scale_{block.width / extent_.Width(), block.height / extent_.Height()},
      pixels_per_point_(request.dpi / kPointsPerInch),
      antialiasing_(request.antialiasing) {
  cairo_surface_t* surface = SurfaceOver(block);
  cairo_ = cairo_create(surface);
  // The context holds its own reference to the surface, which therefore lives until the context is
  // destroyed.
  cairo_surface_destroy(surface);
  Prepare();
}

// The scale comes from the request's size, because the surface behind the context may have another
// one. The reference and the save taken here are given back in the destructor.
Canvas::Canvas(const DrawRequest& request, cairo_t* cairo)
    : extent_(request.extent),
      scale_{request.width / extent_.Width(), request.height / extent_.Height()},
      pixels_per_point_(request.dpi / kPointsPerInch),
      antialiasing_(request.antialiasing),
      cairo_(cairo_reference(cairo)),
      borrowed_(true) {
  cairo_save(cairo_);
  Prepare();
}

void Canvas::Prepare() {
  // Sixteen shades of edge: against the finer mode, half the time on dense maps, and tiles a third smaller.
  cairo_set_antialias(cairo_, antialiasing_ ? CAIRO_ANTIALIAS_FAST : CAIRO_ANTIALIAS_NONE);
  // With the even-odd rule a ring inside another makes a hole, whichever way either of them runs.
  cairo_set_fill_rule(cairo_, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_line_join(cairo_, CAIRO_LINE_JOIN_ROUND);
  // Round caps also let a line whose points all coincide show as a dot.
  cairo_set_line_cap(cairo_, CAIRO_LINE_CAP_ROUND);
}

Canvas::~Canvas() {
  if (borrowed_) cairo_restore(cairo_);
  cairo_destroy(cairo_);
}

Envelope Canvas::AreaWithin(double points) const {
  // At 96 dots per inch, 3 points are 4 pixels, and the bleed makes 6. At 0.25 pixels to a map
  // unit that is 24 units.
  const double pixels = points * pixels_per_point_ + kBleed;
  return extent_.Grown(pixels / scale_.x, pixels / scale_.y);
}

void Canvas::DrawShape(const ShapeList& list, const ShapeList::Shape& shape, const Box& area) {
  blank_ = false;
  const Symbol& symbol = *shape.symbol;
  const bool points = shape.type == GeometryType::kPoint || shape.type == GeometryType::kMultipoint;
  // A marker symbol on a line or polygon puts a marker on each of its vertices.
  if (points || symbol.type == SymbolType::kMarker) {
    for (size_t part = shape.first_part; part < shape.end_part; ++part) {
      for (const Point& at : list.Part(part)) {
        if (area.Contains({at.x, at.y, at.x, at.y})) DrawMarker(ToPixels(at), symbol);
      }
    }
    return;
  }

  // Cairo's coordinates overflow at eight million pixels, which one shape can pass at a large scale.
  const Point top_left = ToPixels({area.xmin, area.ymax});
  // Pixel y grows downwards while map y grows upwards, so the area's ymax gives the top of the
  // clip box.
  const Point bottom_right = ToPixels({area.xmax, area.ymin});
  const Box clip{top_left.x - kClipMargin, top_left.y - kClipMargin, bottom_right.x + kClipMargin,
                 bottom_right.y + kClipMargin};
  const bool closed = shape.type != GeometryType::kPolyline;
  // All parts go into one path before anything is painted. Painted one by one, holes would be
  // filled and translucent parts would darken where they overlap.
  for (size_t part = shape.first_part; part < shape.end_part; ++part) {
    TracePart(list.Part(part), closed, area.Contains(shape.bounds) ? nullptr : &clip);
  }
  if (symbol.type == SymbolType::kLine) {
    Stroke(symbol.color, symbol.size);
  } else if (closed) {
    FillAndOutline(symbol);
  } else {
    Stroke(symbol.outline_color, symbol.outline_width);
  }
}

// Vertices are thinned before they are clipped, so that every block keeps the same ones.
void Canvas::TracePart(std::span<const Point> part, bool closed, const Box* clip) {
  // The part must have at least one vertex, which ShapeList ensures by recording no empty parts.
  path_.assign(1, ToPixels(part.front()));
  for (const Point& vertex : part.subspan(1)) {
    const Point point = ToPixels(vertex);
    // Measured from the last vertex kept, so that small steps add up: of x = 0, 0.3 and 0.5, the
    // second is dropped and the third kept. The last vertex stays however near it is, so a path
    // keeps its true end.
    const double distance = std::max(std::abs(point.x - path_.back().x), std::abs(point.y - path_.back().y));
    if (distance >= kVertexTolerance || &vertex == &part.back()) path_.push_back(point);
  }
  if (clip) {
    // Each pass cuts at one side and hands its result to the next through the other vector. The
    // number of passes must stay even for the result to end in `path_`.
    ClipToEdge(path_, closed, &Point::x, clip->xmin, 1, clipped_);
    ClipToEdge(clipped_, closed, &Point::x, clip->xmax, -1, path_);
    ClipToEdge(path_, closed, &Point::y, clip->ymin, 1, clipped_);
    ClipToEdge(clipped_, closed, &Point::y, clip->ymax, -1, path_);
  }
  if (path_.empty()) return;

  // Closing a part leaves a current point behind; without a new sub-path the next part would be
  // joined to it.
  cairo_new_sub_path(cairo_);
  for (const Point& point : path_) cairo_line_to(cairo_, point.x, point.y);
  if (closed) cairo_close_path(cairo_);
}

void Canvas::DrawMarker(Point centre, const Symbol& symbol) {
  // The symbol's size is the full width: 9 points at 96 dots per inch are 12 pixels, a radius of
  // 6.
  TraceMarker(cairo_, centre, symbol.shape, symbol.size * pixels_per_point_ / 2);
  FillAndOutline(symbol);
}

void Canvas::FillAndOutline(const Symbol& symbol) {
  if (symbol.color.alpha != 0) {
    SetColor(symbol.color);
    // The path is kept for the outline, which comes second so that the fill does not cover its
    // inner half.
    cairo_fill_preserve(cairo_);
  }
  Stroke(symbol.outline_color, symbol.outline_width);
}

void Canvas::Stroke(Color color, double points) {
  // The path must go even when nothing is stroked, or it would be painted again with the next
  // shape.
  if (color.alpha == 0 || points <= 0) return cairo_new_path(cairo_);
  SetColor(color);
  // Without antialiasing, a line thinner than a pixel would come out in pieces.
  cairo_set_line_width(cairo_, std::max(points * pixels_per_point_, antialiasing_ ? 0.0 : 1.0));
  cairo_stroke(cairo_);
}

void Canvas::SetColor(Color color) {
  cairo_set_source_rgba(cairo_, color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0);
}

void Canvas::DrawLabel(const ShapeList& list, const ShapeList::Shape& shape, const TextSymbol& symbol,
                       std::string_view text) {
  // Nothing to write, or no part to place it by: the canvas then still counts as blank.
  if (text.empty() || shape.first_part == shape.end_part) return;
  blank_ = false;
  const std::unique_ptr<PangoLayout, void (*)(void*)> layout(
      LayoutOf(cairo_, symbol, text, pixels_per_point_ * kPointsPerInch), g_object_unref);
  PangoRectangle ink, logical;
  // Placing uses the logical rectangle, which has the full height of the line, so labels sit level
  // with or without descenders.
  pango_layout_get_pixel_extents(layout.get(), &ink, &logical);

  Point at;
  const bool points = shape.type == GeometryType::kPoint || shape.type == GeometryType::kMultipoint;
  if (points) {
    const Point centre = ToPixels(list.Part(shape.first_part).front());
    // The gap starts at the marker's edge: for a 6-point marker at 96 dots per inch, (3 + 3) * 4 /
    // 3 = 8 pixels from its centre.
    at = {centre.x + (shape.symbol->size / 2 + kLabelGap) * pixels_per_point_, centre.y - logical.height / 2.0};
  } else if (shape.type == GeometryType::kPolyline) {
    const std::span<const Point> path = list.Part(shape.first_part);
    // The middle segment by count, not by length: four vertices give the one from index 1 to 2.
    // With a single vertex both ends are that vertex.
    const Point& from = path[(path.size() - 1) / 2];
    const Point& to = path[std::min(path.size() - 1, (path.size() - 1) / 2 + 1)];
    const Point middle = ToPixels({(from.x + to.x) / 2, (from.y + to.y) / 2});
    at = {middle.x - logical.width / 2.0, middle.y - logical.height - kLabelGap * pixels_per_point_};
  } else {
    const Point centre =
        ToPixels({(shape.bounds.xmin + shape.bounds.xmax) / 2, (shape.bounds.ymin + shape.bounds.ymax) / 2});
    at = {centre.x - logical.width / 2.0, centre.y - logical.height / 2.0};
  }
  cairo_save(cairo_);
  cairo_new_path(cairo_);
  cairo_move_to(cairo_, at.x, at.y);
  pango_cairo_layout_path(cairo_, layout.get());
  cairo_set_source_rgba(cairo_, 1, 1, 1, symbol.color.alpha / 255.0 * 0.8);
  // A stroke is centred on the outline, so only half its width shows outside the letters; hence
  // twice the halo.
  cairo_set_line_width(cairo_, 2 * kHaloPoints * pixels_per_point_);
  cairo_stroke_preserve(cairo_);
  // The text is filled after the halo is stroked, or the halo's inner half would eat into the
  // letters.
  SetColor(symbol.color);
  cairo_fill(cairo_);
  cairo_restore(cairo_);
}

void Canvas::DrawPicture(PixelBlock& picture) {
  blank_ = false;
  cairo_surface_t* surface = SurfaceOver(picture);
  cairo_save(cairo_);
  cairo_set_source_surface(cairo_, surface, 0, 0);
  cairo_paint(cairo_);
  // Restoring drops the context's hold on the surface, so that it does not outlast the call and
  // the caller may reuse the picture.
  cairo_restore(cairo_);
  cairo_surface_destroy(surface);
}

void Canvas::BeginGroup() { cairo_push_group(cairo_); }

void Canvas::EndGroup(double opacity) {
  // The group becomes one source, painted once. At an opacity of 0.5, two overlapping opaque
  // shapes come out at 0.5 throughout, not at 0.75 where they overlap.
  cairo_pop_group_to_source(cairo_);
  cairo_paint_with_alpha(cairo_, opacity);
}

HRESULT Canvas::Status() const {
  const cairo_status_t status = cairo_status(cairo_);
  return status == CAIRO_STATUS_SUCCESS ? S_OK : Fail(E_FAIL, "Cannot draw: {}.", cairo_status_to_string(status));
}

}  // namespace zandrel
