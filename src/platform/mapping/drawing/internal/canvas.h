#pragma once

#include <cairo.h>

#include <span>
#include <string_view>
#include <vector>

#include "platform/mapping/drawing/internal/shape_list.h"
#include "platform/mapping/drawing/map_renderer.h"

namespace zandrel {

// Paints onto a block that shows the extent of a request. The block must outlive it, and keep its size.
class Canvas {
 public:
  Canvas(const DrawRequest& request, PixelBlock& block);
  // Paints in the request's pixels on a context of any surface (a page of a PDF, an SVG), whose present
  // transformation and clip place them. Shapes stay paths.
  Canvas(const DrawRequest& request, cairo_t* cairo);
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  ~Canvas();

  // The extent, and around it the room from which a symbol that reaches so many points can still show.
  Envelope AreaWithin(double points) const;

  // The shape should meet `area`, which comes from `AreaWithin`; what lies outside it is cut off.
  void DrawShape(const ShapeList& list, const ShapeList::Shape& shape, const Box& area);
  // A label of the shape: right of a point, above the middle of a line, or in the middle of a polygon's bounds.
  void DrawLabel(const ShapeList& list, const ShapeList::Shape& shape, const TextSymbol& symbol, std::string_view text);
  // A picture of the canvas's size.
  void DrawPicture(PixelBlock& picture);

  // What is drawn between these two is laid on as one, so that its own overlaps do not show through.
  void BeginGroup();
  void EndGroup(double opacity);

  bool IsBlank() const { return blank_; }
  HRESULT Status() const;

 private:
  void Prepare();
  Point ToPixels(Point point) const {
    return {(point.x - extent_.xmin) * scale_.x, (extent_.ymax - point.y) * scale_.y};
  }
  void TracePart(std::span<const Point> part, bool closed, const Box* clip);
  void DrawMarker(Point centre, const Symbol& symbol);
  void FillAndOutline(const Symbol& symbol);
  void Stroke(Color color, double points);
  void SetColor(Color color);

  Envelope extent_;
  Point scale_;  // Pixels for each unit of the map.
  double pixels_per_point_;
  bool antialiasing_;
  cairo_t* cairo_;
  bool borrowed_ = false;  // The context is the caller's, whose state is given back.
  bool blank_ = true;
  std::vector<Point> path_;
  std::vector<Point> clipped_;
};

}  // namespace zandrel
