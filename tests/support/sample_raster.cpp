/*
 * Defines the sample extent, a tile cache over it and a raster of four coloured quarters that
 * fills it. All three are derived from `kSampleSide`, so they keep covering the same square if it
 * changes. The raster is written through GDAL, and a failure there is turned into an HRESULT that
 * fails the test.
 */
#include <gdal_priv.h>

#include "platform/geometry/gdal_support.h"
#include "support/sample_data.h"
#include "support/testing.h"

namespace zandrel {
namespace {

HRESULT WriteQuarters(const FileSystemPath& path, int side) {
  RETURN_IF_FAILED(path.Parent().CreateDirectories());
  GDALDriver* driver = FindDriverByExtension(path.Extension(), DriverKind::kRaster);
  // The pointer closes the dataset when the function returns, and only then is the file sure to be
  // complete.
  const GDALDatasetUniquePtr raster(driver->Create(path.Native().c_str(), side, side, 3, GDT_Byte, nullptr));
  if (!raster) return FailFromGdal("Cannot create the raster");
  // The origin is the north-west corner and the cell height is negative, so row 0 is the
  // northernmost. With 256 cells a side, a cell measures 156.25 units.
  double to_map[] = {0, kSampleSide / side, 0, kSampleSide, 0, -kSampleSide / side};
  raster->SetGeoTransform(to_map);
  raster->SetSpatialRef(ToOgr(SpatialReference::WebMercator()).get());

  // GDAL enlarges these two by two cells of each band to the whole raster.
  uint8_t bands[3][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 0}};
  for (int band = 0; band < 3; ++band) {
    GDALRasterBand& target = *raster->GetRasterBand(band + 1);
    // The four values of a band run north-west, north-east, south-west, south-east. The last
    // quarter has 255, 255 and 0, which is yellow.
    if (target.RasterIO(GF_Write, 0, 0, side, side, bands[band], 2, 2, GDT_Byte, 0, 0, nullptr) != CE_None) {
      return FailFromGdal("Cannot write the raster");
    }
  }
  return S_OK;
}

}  // namespace

Envelope SampleExtent() { return {0, 0, kSampleSide, kSampleSide, SpatialReference::WebMercator()}; }

// A tile spans 100 pixels times the resolution: 25000, 12500 and 6250 units. The extent of 40000
// thus needs 1.6, 3.2 and 6.4 tiles a side, rounded up to 2, 4 and 7.
CacheInfo SampleCache(int packet_size) {
  return {.tiling = {.spatial_reference = SpatialReference::WebMercator(),
                     .origin = {0, kSampleSide},
                     .tile_width = 100,
                     .tile_height = 100,
                     .lods = {{0, 1000000, 250}, {1, 500000, 125}, {2, 250000, 62.5}}},
          .image = {.format = "PNG32"},
          .storage = {.packet_size = packet_size},
          .extent = SampleExtent()};
}

FileSystemPath WriteSampleRaster(const FileSystemPath& folder, int side) {
  FileSystemPath path = folder / "sample.tif";
  EXPECT_OK(WriteQuarters(path, side));
  return path;
}

}  // namespace zandrel
