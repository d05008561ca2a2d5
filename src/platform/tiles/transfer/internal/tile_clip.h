#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/tiles/scheme/tile_grid.h"

struct _OGRPreparedGeometry;  // NOLINT(bugprone-reserved-identifier): GDAL's own name for a prepared geometry.

namespace zandrel {

// Says which pixels of each tile lie in a polygon, judged by their centres.
class TileClip {
 public:
  enum class Cover { kNone, kPart, kAll };

  // The null shape covers everything.
  TileClip(Geometry polygon, const TileCacheInfo& scheme, const LODInfo& lod);

  HRESULT Locate(int row, int column, Cover& cover);
  // After `kPart`: one byte for each pixel, 0 outside the polygon.
  const std::vector<uint8_t>& Mask() const { return mask_; }

 private:
  HRESULT DrawMask(const Envelope& tile);

  Geometry polygon_;
  std::unique_ptr<_OGRPreparedGeometry, void (*)(_OGRPreparedGeometry*)> prepared_;
  TileGrid grid_;
  int width_;
  int height_;
  std::vector<uint8_t> mask_;
};

}  // namespace zandrel
