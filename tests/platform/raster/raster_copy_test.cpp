/*
 * Checks copying a raster, listing the sources of a GDAL virtual mosaic and rewriting its source
 * paths. A case writes its own input below the test folder, runs the operation, then reads the
 * result back through RasterDataset or GetVrtSources, so what counts is the file on disk.
 */
#include "platform/raster/raster_copy.h"

#include "platform/raster/raster_dataset.h"
#include "support/sample_data.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;

// A mosaic of the sample raster, named twice, once by a relative path and once by an absolute one.
FileSystemPath WriteMosaic() {
  // The raster and the mosaic both lie in data, so the relative name resolves there and the two
  // sources, bands 1 and 2, lead to one file.
  const FileSystemPath raster = WriteSampleRaster(TestFolder() / "data");
  return WriteTestFile("data/mosaic.vrt",
                       fmt::format("<VRTDataset rasterXSize='256' rasterYSize='256'><VRTRasterBand dataType='Byte'>"
                                   "<SimpleSource><SourceFilename relativeToVRT='1'>sample.tif</SourceFilename>"
                                   "<SourceBand>1</SourceBand></SimpleSource>"
                                   "<SimpleSource><SourceFilename relativeToVRT='0'>{}</SourceFilename>"
                                   "<SourceBand>2</SourceBand></SimpleSource></VRTRasterBand></VRTDataset>",
                                   raster.Text()));
}

TEST(RasterCopy, ACopyHasTheCellsOfItsSource) {
  const FileSystemPath source = WriteSampleRaster(TestFolder() / "data");
  ASSERT_OK((TestFolder() / "copy").CreateDirectories());
  ASSERT_OK(CopyRaster(source, TestFolder() / "copy/sample.tif"));
  RasterDataset original, copy;
  ASSERT_OK(original.Open(source));
  ASSERT_OK(copy.Open(TestFolder() / "copy/sample.tif"));
  EXPECT_EQ(copy.Info().width, original.Info().width);
  EXPECT_EQ(copy.Info().band_count, original.Info().band_count);
  RasterStatistics a, b;
  ASSERT_OK(original.ComputeStatistics(0, a));
  ASSERT_OK(copy.ComputeStatistics(0, b));
  EXPECT_EQ(b.mean, a.mean);
  // A target that is already there is refused with a code of its own.
  EXPECT_EQ(CopyRaster(source, TestFolder() / "copy/sample.tif"), E_ALREADYEXISTS);
}

TEST(RasterCopy, AMosaicIsCopiedWithItsSourcesAndPointsAtThem) {
  const FileSystemPath mosaic = WriteMosaic();
  ASSERT_OK((TestFolder() / "copy").CreateDirectories());
  ASSERT_OK(CopyRaster(mosaic, TestFolder() / "copy/mosaic.vrt"));
  std::vector<FileSystemPath> sources;
  // Sources go to a folder beside the new mosaic, named after it without the extension.
  ASSERT_OK(GetVrtSources(TestFolder() / "copy/mosaic.vrt", sources));
  // The source that the mosaic names twice is copied once.
  EXPECT_THAT(sources, ElementsAre(TestFolder() / "copy/mosaic/sample.tif"));
  // With the originals gone, opening the copy and reading its cells can succeed only through the
  // copied source.
  ASSERT_OK((TestFolder() / "data").DeleteTree());
  RasterDataset copy;
  ASSERT_OK(copy.Open(TestFolder() / "copy/mosaic.vrt"));
  RasterStatistics statistics;
  EXPECT_OK(copy.ComputeStatistics(0, statistics));
}

TEST(RasterCopy, RepairingPathsMovesOnlyTheSourcesBelowTheOldFolder) {
  const FileSystemPath mosaic = WriteMosaic();
  WriteTestFile("data/extra.vrt",
                "<VRTDataset><VRTRasterBand><SimpleSource><SourceFilename relativeToVRT='0'>"
                "/elsewhere/other.tif</SourceFilename></SimpleSource></VRTRasterBand></VRTDataset>");
  // The new folder takes the place of the old one, so data/sample.tif becomes
  // /server/rasters/sample.tif. The mosaic is changed where it lies, and both its entries then
  // give one path.
  ASSERT_OK(RepairDatasetPaths(mosaic, TestFolder() / "data", "/server/rasters"));
  std::vector<FileSystemPath> sources;
  ASSERT_OK(GetVrtSources(mosaic, sources));
  EXPECT_THAT(sources, ElementsAre(FileSystemPath("/server/rasters/sample.tif")));
  // The only source here lies outside data, so there is nothing to change. S_FALSE is a success
  // code, which is why the exact value is compared.
  EXPECT_EQ(RepairDatasetPaths(TestFolder() / "data/extra.vrt", TestFolder() / "data", "/server"), S_FALSE);
}

}  // namespace
}  // namespace zandrel
