/*
 * Decides for a tile whether none, some or all of its pixel centres lie in a polygon. Locate first
 * tries two cheap tests on a prepared geometry and has DrawMask rasterise the polygon only for
 * tiles that these leave open. The mask is one buffer that the next drawing overwrites, so it must
 * be read before another tile is located.
 */
#include "platform/tiles/transfer/internal/tile_clip.h"

#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>

#include <algorithm>

#include "platform/framework/scope_exit.h"
#include "platform/geometry/gdal_support.h"

namespace zandrel {
namespace {

// GDAL's C interface takes the shapes that it only reads without `const`.
OGRGeometryH HandleOf(const Geometry& shape) {
  return reinterpret_cast<OGRGeometryH>(const_cast<OGRGeometry*>(shape.Native()));
}

}  // namespace

// The prepared geometry is built from the member, since the parameter has been moved from by then.
// `polygon_` is declared before `prepared_`, so it also outlives it.
TileClip::TileClip(Geometry polygon, const TileCacheInfo& scheme, const LODInfo& lod)
    : polygon_(std::move(polygon)),
      prepared_(polygon_.IsEmpty() ? nullptr : OGRCreatePreparedGeometry(HandleOf(polygon_)),
                OGRDestroyPreparedGeometry),
      grid_(scheme, lod),
      width_(scheme.tile_width),
      height_(scheme.tile_height) {}

HRESULT TileClip::Locate(int row, int column, Cover& cover) {
  cover = polygon_.IsNull() ? Cover::kAll : Cover::kNone;
  if (polygon_.IsEmpty()) return S_OK;
  if (!prepared_) return FailFromGdal("Cannot clip tiles to the polygon");

  const Envelope tile = grid_.ExtentOf(row, column);
  // Half a pixel off each side leaves the rectangle through the outermost pixel centres: at
  // resolution 10, a tile from 0 to 2560 becomes 5 to 2555.
  const Geometry centres = Geometry::FromEnvelope(tile.Grown(-grid_.Resolution() / 2, -grid_.Resolution() / 2));
  if (!OGRPreparedGeometryIntersects(prepared_.get(), HandleOf(centres))) return S_OK;
  if (OGRPreparedGeometryContains(prepared_.get(), HandleOf(centres))) {
    cover = Cover::kAll;
    return S_OK;
  }

  RETURN_IF_FAILED(DrawMask(tile));
  const size_t outside = std::ranges::count(mask_, 0);
  // With 65,536 pixels, 65,536 zeros leave `kNone`, no zeros give `kAll`, and any count between
  // gives `kPart`.
  if (outside < mask_.size()) cover = outside == 0 ? Cover::kAll : Cover::kPart;
  return S_OK;
}

HRESULT TileClip::DrawMask(const Envelope& tile) {
  InitializeGdal();
  GDALDatasetH canvas = GDALCreate(GDALGetDriverByName("MEM"), "", width_, height_, 1, GDT_Byte, nullptr);
  if (!canvas) return FailFromGdal("Cannot clip a tile");
  const ScopeExit close([canvas] { GDALClose(canvas); });

  // The origin is the top left corner, so the row step is negative.
  double transform[] = {tile.xmin, grid_.Resolution(), 0, tile.ymax, 0, -grid_.Resolution()};
  OGRGeometryH shape = HandleOf(polygon_);
  int band = 1;
  double inside = 1;
  mask_.resize(static_cast<size_t>(width_) * height_);
  const bool drawn = GDALSetGeoTransform(canvas, transform) == CE_None &&
                     GDALRasterizeGeometries(canvas, 1, &band, 1, &shape, nullptr, nullptr, &inside, nullptr, nullptr,
                                             nullptr) == CE_None &&
                     GDALRasterIO(GDALGetRasterBand(canvas, band), GF_Read, 0, 0, width_, height_, mask_.data(), width_,
                                  height_, GDT_Byte, 0, 0) == CE_None;
  return drawn ? S_OK : FailFromGdal("Cannot clip a tile");
}

}  // namespace zandrel
