/*
 * Renders one symbol alone on a square block: a sample shape of the symbol's type goes into a
 * shape list and is drawn through the canvas.
 */
#include "platform/mapping/drawing/swatch.h"

#include <algorithm>
#include <cmath>

#include "platform/mapping/drawing/internal/canvas.h"

namespace zandrel {
namespace {

constexpr double kSmallestSide = 20;
constexpr double kMargin = 2;
constexpr double kPixelsPerPoint = 96.0 / 72;

Geometry SampleShape(SymbolType type, double side) {
  if (type == SymbolType::kMarker) return Geometry::FromPoint({side / 2, side / 2});
  // A line is a rectangle without height.
  const double inset = type == SymbolType::kLine ? side / 2 : kMargin;
  return Geometry::FromEnvelope({kMargin, inset, side - kMargin, side - inset});
}

}  // namespace

PixelBlock DrawSwatch(const Symbol& symbol) {
  // The symbol's sizes are in points. A size of 18 with an outline of 1 needs 19 * 4 / 3 + 2 =
  // 27.33, which rounds up to 28 pixels.
  const double side =
      std::max(kSmallestSide, std::ceil((symbol.size + symbol.outline_width) * kPixelsPerPoint + kMargin));
  ShapeList shapes;
  shapes.Add(SampleShape(symbol.type, side), 0, symbol);

  PixelBlock block;
  block.Reset(static_cast<int>(side), static_cast<int>(side));
  // The extent measures the same as the block, so one map unit is one pixel.
  const DrawRequest request{.extent = {0, 0, side, side}};
  Canvas(request, block).DrawShape(shapes, shapes.Shapes().front(), Box::Of(request.extent));
  return block;
}

}  // namespace zandrel
