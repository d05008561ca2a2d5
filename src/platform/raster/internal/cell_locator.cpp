#include "platform/raster/internal/cell_locator.h"

#include <ogr_spatialref.h>

#include <cmath>

#include "platform/geometry/internal/gdal_support.h"

namespace zandrel {

CellLocator::CellLocator(const std::array<double, 6>& to_cells, SpatialReference reference)
    : to_cells_(to_cells), reference_(std::move(reference)) {}

CellLocator::~CellLocator() = default;

HRESULT CellLocator::SetBlock(const Envelope& extent, int width, int height) {
  const SpatialReference& shown = extent.spatial_reference;
  if (shown.IsUnknown() || reference_.IsUnknown() || shown == reference_) {
    transformation_.reset();
  } else if (!transformation_ || shown != extent_.spatial_reference) {
    transformation_.reset(OGRCreateCoordinateTransformation(ToOgr(shown).get(), ToOgr(reference_).get()));
    if (!transformation_) return FailFromGdal("Cannot project the raster to '" + shown.Name() + "'");
  }
  extent_ = extent;
  resolution_ = {extent.Width() / width, extent.Height() / height};
  return S_OK;
}

void CellLocator::Locate(std::vector<Point>& positions) {
  const size_t count = positions.size();
  x_.resize(count);
  y_.resize(count);
  found_.assign(count, TRUE);
  for (size_t i = 0; i < count; ++i) {
    x_[i] = extent_.xmin + positions[i].x * resolution_.x;
    y_[i] = extent_.ymax - positions[i].y * resolution_.y;
  }
  if (transformation_) {
    transformation_->Transform(static_cast<int>(count), x_.data(), y_.data(), nullptr, found_.data());
    CPLErrorReset();
  }
  for (size_t i = 0; i < count; ++i) {
    const auto& to = to_cells_;
    positions[i] = found_[i] && std::isfinite(x_[i] + y_[i])
                       ? Point{to[0] + to[1] * x_[i] + to[2] * y_[i], to[3] + to[4] * x_[i] + to[5] * y_[i]}
                       : Point{NAN, NAN};
  }
}

}  // namespace zandrel
