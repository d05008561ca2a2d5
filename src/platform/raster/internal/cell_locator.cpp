/*
 * Maps pixel positions to raster cells in up to three stages: from the block to its map extent,
 * from there to the raster's spatial reference if that differs, and by the affine transformation
 * to cells. SetBlock prepares the first two and must come before Locate, which works in place on
 * both coordinate arrays.
 */
#include "platform/raster/internal/cell_locator.h"

#include <gdal.h>
#include <ogr_spatialref.h>

#include <cmath>

#include "platform/geometry/gdal_support.h"

namespace zandrel {

CellLocator::CellLocator(const std::array<double, 6>& to_cells, SpatialReference reference)
    : to_cells_(to_cells), reference_(std::move(reference)) {}

CellLocator::~CellLocator() = default;

HRESULT CellLocator::SetBlock(const Envelope& extent, int width, int height) {
  const SpatialReference& shown = extent.spatial_reference;
  if (shown.IsUnknown() || reference_.IsUnknown() || shown == reference_) {
    // An unknown reference on either side is taken to match the other, so the coordinates pass
    // unprojected.
    transformation_.reset();
  } else if (!transformation_ || shown != extent_.spatial_reference) {
    transformation_.reset(OGRCreateCoordinateTransformation(ToOgr(shown).get(), ToOgr(reference_).get()));
    if (!transformation_) return FailFromGdal("Cannot project the raster to '" + shown.Name() + "'");
  }
  extent_ = extent;
  resolution_ = {extent.Width() / width, extent.Height() / height};
  return S_OK;
}

bool CellLocator::IsAligned() const {
  const auto& to = to_cells_;
  return !transformation_ && to[1] > 0 && to[2] == 0 && to[4] == 0 && to[5] < 0;
}

void CellLocator::Locate(std::span<double> x, std::span<double> y) {
  found_.assign(x.size(), TRUE);
  for (size_t i = 0; i < x.size(); ++i) {
    // Rows count downwards from ymax. With xmin at 100 and 2 map units to a pixel, x = 10 becomes
    // 120.
    x[i] = extent_.xmin + x[i] * resolution_.x;
    y[i] = extent_.ymax - y[i] * resolution_.y;
  }
  if (transformation_) {
    transformation_->Transform(static_cast<int>(x.size()), x.data(), y.data(), nullptr, found_.data());
    // Points that cannot be projected are an expected outcome, marked in found_, so the error they
    // leave behind is cleared.
    CPLErrorReset();
  }
  for (size_t i = 0; i < x.size(); ++i) {
    // The sum is finite only if both coordinates are, so one test covers the two. NaN then passes
    // through the affine transformation into both results.
    const Point at = found_[i] && std::isfinite(x[i] + y[i]) ? Point{x[i], y[i]} : Point{NAN, NAN};
    GDALApplyGeoTransform(to_cells_.data(), at.x, at.y, &x[i], &y[i]);
  }
}

}  // namespace zandrel
