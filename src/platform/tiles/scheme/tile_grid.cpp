/*
 * Works out which tiles of a level lie under an extent or a polygon, and where tiles lie on the
 * ground. Shapes are measured in pixels from the scheme's origin with y pointing down, so the same
 * margins serve every level and block size. RangeOf handles rectangles. For polygons,
 * ForEachCoveredRange turns the rings into edges sorted by their upper end, lets a RowScanner
 * sweep them row by row, and merges and clips the resulting spans. The shape functions go the
 * other way, through ExtentOf.
 */
#include "platform/tiles/scheme/tile_grid.h"

#include <ogr_geometry.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace zandrel {
namespace {

// How far, in pixels, a shape must reach into a cell to take it. The first only absorbs rounding.
constexpr double kLeadingMargin = 1e-3;
constexpr double kTrailingMargin = 0.5;

using Span = std::pair<int, int>;  // First and last cell.

// The cells under a stretch of pixels; it may be empty when the stretch lies along an edge.
Span CellsUnder(double from, double to, double cell_size) {
  const auto cell = [&](double pixel) {
    // Clamped before the cast, since converting a double that an int cannot hold is undefined. -1
    // and kMaxIndex + 1 lie just outside the valid numbers, and a later intersection cuts them
    // off.
    return static_cast<int>(std::clamp(std::floor(pixel / cell_size), -1.0, TileRange::kMaxIndex + 1.0));
  };
  // With cells of 256 pixels, 0 to 256 gives cell 0 alone, while 0 to 256.6 gives 0 and 1. A
  // stretch from 256 to 256 gives first 1 and last 0, which is empty.
  return {cell(from + kLeadingMargin), cell(to - kTrailingMargin)};
}

// In pixels from the origin, with `top.y <= bottom.y`.
struct Edge {
  Point top;
  Point bottom;

  // Divides by the edge's height. Scan asks only for edges that touch the row's band and also
  // stick out of it, which a horizontal edge cannot do.
  double XAt(double y) const { return top.x + (bottom.x - top.x) * (y - top.y) / (bottom.y - top.y); }
};

std::vector<Edge> EdgesFromTheTop(const OGRGeometry& shape, Point origin, double resolution) {
  struct Collector : OGRDefaultConstGeometryVisitor {
    using OGRDefaultConstGeometryVisitor::visit;
    // Outer rings and holes go into one list; Scan tells inside from outside by pairing crossings.
    void visit(const OGRLinearRing* ring) override { rings.push_back(ring); }
    std::vector<const OGRLinearRing*> rings;
  } collector;
  shape.accept(&collector);

  std::vector<Edge> edges;
  for (const OGRLinearRing* ring : collector.rings) {
    const auto pixel = [&](int i) {
      return Point{(ring->getX(i) - origin.x) / resolution, (origin.y - ring->getY(i)) / resolution};
    };
    for (int i = 0, count = ring->getNumPoints(); i < count; ++i) {
      const Point a = pixel(i);
      // Wraps round to close the ring. If the last point repeats the first, this adds an edge of
      // no length, which never counts as a crossing.
      const Point b = pixel((i + 1) % count);
      if (std::isfinite(a.x + a.y + b.x + b.y)) edges.push_back(a.y <= b.y ? Edge{a, b} : Edge{b, a});
    }
  }
  // Lets the scanner take up edges with one index that only moves forward.
  std::ranges::sort(edges, {}, [](const Edge& edge) { return edge.top.y; });
  return edges;
}

// Finds the columns that a polygon covers in each row, moving down. In a row it covers what its outline passes through
// and what lies inside it along the row's middle.
class RowScanner {
 public:
  RowScanner(std::vector<Edge> edges, double cell_width, double cell_height)
      : edges_(std::move(edges)), cell_width_(cell_width), cell_height_(cell_height) {}

  // Sorted by their first column; they may overlap.
  const std::vector<Span>& Scan(int row) {
    // Rows must be asked for in increasing order, because edges that end above this band are
    // dropped for good; rows may be skipped. For row 1 with cells of 256 pixels the band runs from
    // 256.5 to 511.999, which applies the margins of CellsUnder to rows.
    const double top = row * cell_height_ + kTrailingMargin;
    const double bottom = (row + 1) * cell_height_ - kLeadingMargin;
    const double middle = (top + bottom) / 2;
    while (next_ < edges_.size() && edges_[next_].top.y <= bottom) active_.push_back(edges_[next_++]);
    std::erase_if(active_, [&](const Edge& edge) { return edge.bottom.y < top; });

    spans_.clear();
    crossings_.clear();
    for (const Edge& edge : active_) {
      Add(edge.top.y < top ? edge.XAt(top) : edge.top.x, edge.bottom.y > bottom ? edge.XAt(bottom) : edge.bottom.x);
      // Half open, so a corner on the middle line counts once where the outline passes through,
      // and twice or not at all where it turns back. This keeps the crossings of closed rings even
      // in number.
      if (edge.top.y <= middle && middle < edge.bottom.y) crossings_.push_back(edge.XAt(middle));
    }
    std::ranges::sort(crossings_);
    // The inside lies between the two of each pair. Crossings at 100, 300, 700 and 900 fill 100 to
    // 300 and 700 to 900 and leave the gap open.
    for (size_t i = 0; i + 1 < crossings_.size(); i += 2) Add(crossings_[i], crossings_[i + 1]);
    std::ranges::sort(spans_);
    return spans_;
  }

 private:
  void Add(double a, double b) {
    const Span span = CellsUnder(std::min(a, b), std::max(a, b), cell_width_);
    if (span.first <= span.second) spans_.push_back(span);
  }

  std::vector<Edge> edges_;
  double cell_width_;
  double cell_height_;
  size_t next_ = 0;
  std::vector<Edge> active_;
  std::vector<double> crossings_;
  std::vector<Span> spans_;
};

}  // namespace

TileGrid::TileGrid(const TileCacheInfo& scheme, const LODInfo& lod)
    : spatial_reference_(scheme.spatial_reference),
      origin_(scheme.origin),
      resolution_(lod.resolution),
      cell_width_(scheme.tile_width),
      cell_height_(scheme.tile_height) {}

TileGrid TileGrid::InBlocks(int size) const {
  TileGrid blocks = *this;
  // The resolution stays as it is, so the margins remain pixels of the level however large the
  // block.
  blocks.cell_width_ *= size;
  blocks.cell_height_ *= size;
  return blocks;
}

Envelope TileGrid::ExtentOf(const TileRange& range) const {
  if (range.IsEmpty()) return {.spatial_reference = spatial_reference_};
  const auto x = [&](double column) { return origin_.x + column * cell_width_ * resolution_; };
  const auto y = [&](double row) { return origin_.y - row * cell_height_ * resolution_; };
  // Adding 1.0 does the sum in double, where it cannot overflow. With tiles of 256 pixels,
  // resolution 1 and origin (0, 0), row 1 and column 2 span x from 512 to 768 and y from -512 to
  // -256.
  return {x(range.first_column), y(range.last_row + 1.0), x(range.last_column + 1.0), y(range.first_row),
          spatial_reference_};
}

TileRange TileGrid::RangeOf(const Envelope& extent) const {
  if (extent.IsEmpty() || !(resolution_ > 0 && cell_width_ > 0 && cell_height_ > 0)) return {};
  const auto [left, right] =
      CellsUnder((extent.xmin - origin_.x) / resolution_, (extent.xmax - origin_.x) / resolution_, cell_width_);
  const auto [top, bottom] =
      CellsUnder((origin_.y - extent.ymax) / resolution_, (origin_.y - extent.ymin) / resolution_, cell_height_);
  // An extent smaller than half a pixel still lies in a tile.
  const TileRange range =
      TileRange{top, left, std::max(top, bottom), std::max(left, right)}.Intersection(TileRange::All());
  return range.IsEmpty() ? TileRange{} : range;
}

void TileGrid::ForEachCoveredRange(const Geometry& area, const TileRange& within,
                                   const std::function<void(const TileRange&)>& visit) const {
  const TileRange bounds = area.IsNull() ? within : within.Intersection(RangeOf(area.Extent()));
  if (bounds.IsEmpty()) return;
  // A polygon within one tile is settled here, as the scanner could miss it: one from 256.1 to
  // 256.3 pixels down belongs to row 1 for RangeOf but ends above that row's band, which starts at
  // 256.5.
  if (area.Type() != GeometryType::kPolygon || RangeOf(area.Extent()).Count() == 1) return visit(bounds);

  RowScanner scanner(EdgesFromTheTop(*area.Native(), origin_, resolution_), cell_width_, cell_height_);
  for (int row = bounds.first_row; row <= bounds.last_row; ++row) {
    const std::vector<Span>& spans = scanner.Scan(row);
    for (size_t i = 0; i < spans.size();) {
      auto [first, last] = spans[i];
      // Joins spans that overlap or adjoin, so no tile is visited twice and CountCovered can
      // simply add. 0-2, 2-5, 6-6 and 9-9 become 0-6 and 9-9.
      for (++i; i < spans.size() && spans[i].first <= last + 1; ++i) last = std::max(last, spans[i].second);
      if (const TileRange run = bounds.Intersection({row, first, row, last}); !run.IsEmpty()) visit(run);
    }
  }
}

int64_t TileGrid::CountCovered(const Geometry& area, const TileRange& within) const {
  int64_t count = 0;
  ForEachCoveredRange(area, within, [&](const TileRange& range) { count += range.Count(); });
  return count;
}

HRESULT CacheUtils::GetTileShape(const TileCacheInfo& scheme, int level, int row, int column, Geometry& shape) {
  return GetSuperTileShape(scheme, level, row, column, 1, shape);
}

HRESULT CacheUtils::GetSuperTileShape(const TileCacheInfo& scheme, int level, int row, int column, int size,
                                      Geometry& shape) {
  LODInfo lod;
  RETURN_IF_FAILED(GetLOD(scheme, level, lod));
  const Envelope box = TileGrid(scheme, lod).ExtentOf({row, column, row + size - 1, column + size - 1});
  // Corners run clockwise from the lower left. The shape is assigned only after the level was
  // found, so a failed lookup leaves it alone.
  shape = Geometry::FromRing({{box.xmin, box.ymin}, {box.xmin, box.ymax}, {box.xmax, box.ymax}, {box.xmax, box.ymin}},
                             scheme.spatial_reference);
  return S_OK;
}

}  // namespace zandrel
