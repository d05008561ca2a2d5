/*
 * Colours a block of pixels from a raster in patches of at most 512 by 512. Each patch gets a mesh
 * of nodes in block pixels, which the locator turns in place into cell positions. The bounds and
 * the closest spacing of those nodes decide what is loaded, and then each mesh square is coloured
 * from its four corners. The order matters: the locator needs its block first, and the mesh must
 * be laid before anything is loaded or painted.
 */
#include "platform/raster/internal/resampler.h"

#include <algorithm>
#include <cmath>

#include "platform/com/error_info.h"
#include "platform/geometry/projection.h"

namespace zandrel {
namespace {

// In pixels. Tiles are multiples of the mesh's step, so that the meshes of adjoining blocks meet at the same nodes.
constexpr int kPatchSide = 512;
constexpr int kMeshStep = 8;

Point Between(Point a, Point b, double share) { return {a.x + (b.x - a.x) * share, a.y + (b.y - a.y) * share}; }

double SquaredDistance(Point a, Point b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }

Envelope BoundsOf(const std::vector<Point>& points) {
  // Starts inside out, so the first usable number sets each side; with none, the bounds stay
  // inside out.
  Envelope bounds{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  // With the new value second, `min` and `max` pass over NaN.
  for (const Point& point : points) {
    bounds.xmin = std::min(bounds.xmin, point.x);
    bounds.ymin = std::min(bounds.ymin, point.y);
    bounds.xmax = std::max(bounds.xmax, point.x);
    bounds.ymax = std::max(bounds.ymax, point.y);
  }
  return bounds;
}

}  // namespace

Resampler::Resampler(ColorReader& reader, const RasterInfo& info, const std::array<double, 6>& to_cells)
    : info_(info), locator_(to_cells, info.extent.spatial_reference), source_(reader, info.width, info.height) {}

HRESULT Resampler::Paint(const Envelope& extent, ITrackCancel* cancel, PixelBlock& block) {
  RETURN_IF_FAILED(locator_.SetBlock(extent, block.width, block.height));
  const PixelRange covered = CoveredPixels(extent, block);
  HRESULT result = S_FALSE;
  for (int top = covered.top; top < covered.bottom; top += kPatchSide) {
    for (int left = covered.left; left < covered.right; left += kPatchSide) {
      if (IsCancelled(cancel)) return Fail(E_ABORT, "Drawing was cancelled.");
      const HRESULT hr = PaintPatch(
          {left, top, std::min(left + kPatchSide, covered.right), std::min(top + kPatchSide, covered.bottom)}, block);
      RETURN_IF_FAILED(hr);
      // One painted patch is enough for S_OK, whatever later patches return short of a failure.
      if (hr == S_OK) result = S_OK;
    }
  }
  return result;
}

// The part of the block that the raster may reach. It starts on a node of the mesh.
Resampler::PixelRange Resampler::CoveredPixels(const Envelope& extent, const PixelBlock& block) const {
  // Projected bounds come from a sample of the outline, and can fall a little short.
  constexpr double kSpare = 1.02;
  Envelope bounds;
  // Without projected bounds nothing can be ruled out, so the whole block is tried.
  if (FAILED(Project(info_.extent, extent.spatial_reference, bounds))) bounds = extent;
  // Cutting back to the extent keeps the columns and rows below from being negative or past the
  // block.
  bounds = (locator_.IsProjecting() ? bounds.Scaled(kSpare) : bounds).Intersection(extent);
  if (bounds.IsEmpty()) return {};

  const auto column = [&](double x) { return (x - extent.xmin) / extent.Width() * block.width; };
  // Rows count down from the top while y grows upwards.
  const auto row = [&](double y) { return (extent.ymax - y) / extent.Height() * block.height; };
  // The near sides go down to a node: column 61.7 becomes 61, then 56. The far sides round to the
  // nearest pixel, so a pixel counts only if its centre is covered: 100.4 ends before pixel 100,
  // 100.6 includes it.
  return {static_cast<int>(column(bounds.xmin)) / kMeshStep * kMeshStep,
          static_cast<int>(row(bounds.ymax)) / kMeshStep * kMeshStep,
          std::min(static_cast<int>(std::lround(column(bounds.xmax))), block.width),
          std::min(static_cast<int>(std::lround(row(bounds.ymin))), block.height)};
}

HRESULT Resampler::PaintPatch(const PixelRange& patch, PixelBlock& block) {
  LayMesh(patch);
  // S_FALSE also ends the patch here, and Paint then moves on to the next one.
  if (const HRESULT hr = source_.Load(BoundsOf(mesh_), CellsPerPixel()); hr != S_OK) return hr;

  const Point* row = mesh_.data();
  for (int top = patch.top; top < patch.bottom; top += kMeshStep, row += mesh_width_) {
    const Point* node = row;
    for (int left = patch.left; left < patch.right; left += kMeshStep, ++node) {
      PaintSquare({left, top, std::min(left + kMeshStep, patch.right), std::min(top + kMeshStep, patch.bottom)}, node,
                  block);
    }
  }
  return S_OK;
}

void Resampler::LayMesh(const PixelRange& patch) {
  mesh_.clear();
  // Runs on to a node at or past the far edge, so that a cut square still has four corners: rows 0
  // to 20 get nodes at 0, 8, 16 and 24.
  for (int y = patch.top; y < patch.bottom + kMeshStep; y += kMeshStep) {
    for (int x = patch.left; x < patch.right + kMeshStep; x += kMeshStep) {
      mesh_.push_back({static_cast<double>(x), static_cast<double>(y)});
    }
    if (y == patch.top) mesh_width_ = mesh_.size();
  }
  locator_.Locate(mesh_);
}

// Where the patch shows the raster at its finest.
double Resampler::CellsPerPixel() const {
  double shortest = HUGE_VAL;
  for (size_t i = 0; i + mesh_width_ < mesh_.size(); ++i) {
    shortest = std::min(shortest, SquaredDistance(mesh_[i], mesh_[i + mesh_width_]));
    // The last node of a row has no neighbour to its right; the next element starts the row below.
    if ((i + 1) % mesh_width_ != 0) shortest = std::min(shortest, SquaredDistance(mesh_[i], mesh_[i + 1]));
  }
  // Neighbouring nodes lie 8 pixels apart, so a shortest gap of 16 cells means 2 cells per pixel.
  return std::sqrt(shortest) / kMeshStep;
}

void Resampler::PaintSquare(const PixelRange& square, const Point* top_left, PixelBlock& block) {
  const Point* bottom_left = top_left + mesh_width_;
  if (locator_.IsProjecting()) {
    // A corner off the earth, or a leap across the date line, leaves nothing to interpolate.
    const double across = SquaredDistance(top_left[0], bottom_left[1]) + SquaredDistance(top_left[1], bottom_left[0]);
    // The test is negated so that NaN, which fails every comparison, also takes the exact path.
    if (!(std::sqrt(across) < info_.width / 2.0)) return PaintExactly(square, block);
  }

  for (int y = square.top; y < square.bottom; ++y) {
    // Divides by the full step even in a cut square, because its nodes are still 8 pixels apart.
    const double down = (y - square.top + 0.5) / kMeshStep;
    const Point start = Between(top_left[0], bottom_left[0], down);
    const Point end = Between(top_left[1], bottom_left[1], down);
    const Point step{(end.x - start.x) / kMeshStep, (end.y - start.y) / kMeshStep};
    // Half a step in is the first pixel's centre: between nodes at cells 80 and 96 the step is 2,
    // and the pixels take 81, 83 and so on to 95.
    Point cell{start.x + step.x / 2, start.y + step.y / 2};
    uint32_t* row = block.Row(y);
    for (int x = square.left; x < square.right; ++x, cell.x += step.x, cell.y += step.y) row[x] = source_.ColorAt(cell);
  }
}

void Resampler::PaintExactly(const PixelRange& square, PixelBlock& block) {
  positions_.clear();
  for (int y = square.top; y < square.bottom; ++y) {
    for (int x = square.left; x < square.right; ++x) positions_.push_back({x + 0.5, y + 0.5});
  }
  locator_.Locate(positions_);
  // Reads the positions back in the order they were pushed, so both pairs of loops must run alike.
  const Point* cell = positions_.data();
  for (int y = square.top; y < square.bottom; ++y) {
    for (int x = square.left; x < square.right; ++x) block.Row(y)[x] = source_.ColorAt(*cell++);
  }
}

}  // namespace zandrel
