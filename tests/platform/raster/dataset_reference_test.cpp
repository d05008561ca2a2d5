/*
 * Follows a dataset from the text that names it to its description. MakeDatasetReference splits
 * the text into a location and a token, and OpenDataset takes both to open a raster or a feature
 * class; MaskTokens and ChainError deal with tokens in texts and error messages. Most rasters are
 * made on the spot by GDAL's command line programs, which must therefore be present. The last test
 * converts cell sizes between spatial references and opens no dataset.
 */
#include "platform/raster/dataset_reference.h"

#include "platform/com/error_info.h"
#include "platform/raster/raster_errors.h"
#include "support/process.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// A raster of 1,000 by 1,000 cells of 30 m, made by GDAL.
FileSystemPath MakeRaster(std::string_view name, int bands) {
  // The corners span 30,000 m each way, which 1,000 cells divide into 30 m. The program gets the
  // bare name while the path returned lies in TestFolder(), so this relies on programs running in
  // that folder. EXPECT is used because ASSERT needs a function that returns void.
  EXPECT_EQ(RunProgram({"gdal_create", "-of", "GTiff", "-outsize", "1000", "1000", "-bands", std::to_string(bands),
                        "-a_srs", "EPSG:32633", "-a_ullr", "500000", "30000", "530000", "0", std::string(name)})
                .exit_status,
            0);
  return TestFolder() / name;
}

TEST(DatasetReference, NamesPathsAndUrlsAndKeepsNoToken) {
  // Backslashes of a Windows path become slashes. In a url the token parameter is found whatever
  // its case, percent-decoded ("x%2By" gives "x+y") and cut out, with the other parameters left in
  // their order. In JSON, "url" or "uri" gives the location and "serviceToken" the token.
  const struct {
    const char *text, *location, *token;
    bool url;
  } cases[] = {
      {"/data/dem.tif", "/data/dem.tif", "", false},
      {"C:\\data\\dem.tif", "C:/data/dem.tif", "", false},
      {"https://h/server/rest/services/Dem/ImageServer?token=abc", "https://h/server/rest/services/Dem/ImageServer",
       "abc", true},
      {"http://h/s/rest/services/Dem/ImageServer?f=json&Token=x%2By&a=1",
       "http://h/s/rest/services/Dem/ImageServer?f=json&a=1", "x+y", true},
      {R"({"url": "https://h/s/rest/services/Dem/ImageServer", "serviceToken": "secret"})",
       "https://h/s/rest/services/Dem/ImageServer", "secret", true},
      {R"({"uri": "/data/roads.gpkg/roads"})", "/data/roads.gpkg/roads", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DatasetReference reference;
    std::string token;
    ASSERT_OK(MakeDatasetReference(c.text, reference, token));
    EXPECT_EQ(reference.Location(), c.location);
    EXPECT_EQ(token, c.token);
    EXPECT_EQ(reference.IsUrl(), c.url);
  }
  DatasetReference reference;
  std::string token;
  // Blank text is refused, and so is an object that has neither "url" nor "uri".
  EXPECT_EQ(MakeDatasetReference("  ", reference, token), E_INVALIDARG);
  EXPECT_EQ(MakeDatasetReference(R"({"name": "x"})", reference, token), E_INVALIDARG);
}

TEST(DatasetReference, KnowsServiceDatasetUrls) {
  EXPECT_TRUE(IsDatasetURL("https://h/s/rest/services/Dem/ImageServer"));
  EXPECT_TRUE(IsDatasetURL("http://h/s/rest/services/Roads/FeatureServer/0"));
  // A url that stops at the services folder names no service.
  EXPECT_FALSE(IsDatasetURL("http://h/s/rest/services"));
  // The last part matches, but a file path is not a url.
  EXPECT_FALSE(IsDatasetURL("/data/ImageServer"));
}

TEST(MaskTokens, HidesQueryTokensAndServiceTokenMembers) {
  // Only the value is replaced, so the case of the name and the spaces around a colon stay. An
  // escaped quote belongs to a serviceToken value; in JSON held inside a string, where the quotes
  // are escaped themselves, the same holds one level deeper. A token in a url ends at "&", a
  // quote, a backslash or "<". Names must match in full, and a JSON member must be quoted:
  // "mytoken", "serviceTokens" and a bare serviceToken are left alone.
  const struct {
    const char *text, *masked;
  } cases[] = {
      {"http://h/x?token=abc&f=json", "http://h/x?token=***&f=json"},
      {"http://h/x?f=json&TOKEN=abc", "http://h/x?f=json&TOKEN=***"},
      {R"({"url": "u", "serviceToken" : "a\"b", "x": 1})", R"({"url": "u", "serviceToken" : "***", "x": 1})"},
      {R"({"serviceToken":"t","url":"http://h/x?token=q"})", R"({"serviceToken":"***","url":"http://h/x?token=***"})"},
      {"mytoken=abc stays", "mytoken=abc stays"},
      // A dataset given as the JSON text of an object, inside the JSON of a task.
      {R"({"inRasters": "{\"url\": \"u\", \"serviceToken\": \"s\\\"t\", \"x\": 1}"})",
       R"({"inRasters": "{\"url\": \"u\", \"serviceToken\": \"***\", \"x\": 1}"})"},
      {R"({"url": "http://h/x?token=abc\"}")", R"({"url": "http://h/x?token=***\"}")"},
      {"<Text>http://h/x?token=abc</Text>", "<Text>http://h/x?token=***</Text>"},
      {R"("serviceTokens": "kept", serviceToken: "kept")", R"("serviceTokens": "kept", serviceToken: "kept")"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskTokens(c.text), c.masked) << c.text;
}

TEST(ChainError, AddsSentencesAfterTheCauseAndMasksTokens) {
  // Error information outlives the call that set it, so what earlier code left is cleared before
  // the cause is recorded.
  ClearErrorInfo();
  IgnoreFailure(Fail(E_FAIL, "The raster '/x.tif' does not exist."));
  // The code handed in comes back, not the E_FAIL of the cause, so a caller can return this call's
  // result directly.
  EXPECT_EQ(RasterUtil::ChainError(E_INVALIDARG, "Failed to open input dataset", "http://h/x?token=abc"), E_INVALIDARG);
  EXPECT_EQ(RasterUtil::LoadErrorString(E_INVALIDARG),
            "The raster '/x.tif' does not exist.\nFailed to open input dataset: http://h/x?token=***");
  ClearErrorInfo();
  // With nothing recorded, the code alone still yields some text.
  EXPECT_FALSE(RasterUtil::LoadErrorString(E_INVALIDARG).empty());
}

TEST(OpenDataset, DescribesRastersWithoutReadingCells) {
  const struct { int bands; } cases[] = {{3}, {5}};
  for (const auto& c : cases) {
    DatasetReference reference;
    std::string token;
    ASSERT_OK(MakeDatasetReference(MakeRaster(fmt::format("r{}.tif", c.bands), c.bands).Text(), reference, token));
    Dataset dataset;
    ASSERT_OK(OpenDataset(reference, token, dataset));
    EXPECT_EQ(dataset.kind, DatasetKind::kRaster);
    EXPECT_EQ(dataset.raster.band_count, c.bands);
    EXPECT_DOUBLE_EQ(dataset.raster.MeanCellSize().x, 30);
    EXPECT_DOUBLE_EQ(dataset.raster.extent.Width(), 30000);
    EXPECT_FALSE(dataset.raster.IsMultidimensional());
    // A raster without dimensions counts as one slice, whether it has 3 bands or 5.
    EXPECT_EQ(dataset.raster.CountSlices({}), 1);
  }
}

TEST(OpenDataset, CountsTheSlicesOfTheVariablesOfAMultidimensionalRaster) {
  MakeRaster("ten.tif", 10);
  // Turns the ten bands into ten steps of a time dimension, the values 0 to 9.
  ASSERT_EQ(RunProgram({"gdal_translate", "-q", "-of", "netCDF", "-mo", "NETCDF_DIM_EXTRA={time}", "-mo",
                        "NETCDF_DIM_time_DEF={10,6}", "-mo", "NETCDF_DIM_time_VALUES={0,1,2,3,4,5,6,7,8,9}", "ten.tif",
                        "ten.nc"})
                .exit_status,
            0);
  DatasetReference reference;
  std::string token;
  ASSERT_OK(MakeDatasetReference((TestFolder() / "ten.nc").Text(), reference, token));
  Dataset dataset;
  ASSERT_OK(OpenDataset(reference, token, dataset));
  ASSERT_TRUE(dataset.raster.IsMultidimensional());
  // The former bands are now slices, each with a single band.
  EXPECT_EQ(dataset.raster.band_count, 1);
  // An empty list stands for all variables, while a name that the raster lacks, as below, adds 0
  // and is no error.
  EXPECT_EQ(dataset.raster.CountSlices({}), 10);
  EXPECT_EQ(dataset.raster.CountSlices({"Band1"}), 10);
  EXPECT_EQ(dataset.raster.CountSlices({"salinity"}), 0);
}

TEST(OpenDataset, ReadsTheCountsOfAnAttributeTable) {
  // The cells are 1, 1, 2 and 1: three of value 1 and one of value 2, which the attribute table
  // below repeats as its counts.
  WriteTestFile("zones.asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 1\n2 1\n");
  ASSERT_EQ(RunProgram({"gdal_translate", "-q", "-ot", "Byte", "zones.asc", "zones.tif"}).exit_status, 0);
  // GDAL finds this side file by its name, the raster's own plus ".aux.xml".
  WriteTestFile("zones.tif.aux.xml",
                "<PAMDataset><PAMRasterBand band='1'><GDALRasterAttributeTable>"
                "<FieldDefn index='0'><Name>Value</Name><Type>0</Type><Usage>5</Usage></FieldDefn>"
                "<FieldDefn index='1'><Name>Count</Name><Type>0</Type><Usage>1</Usage></FieldDefn>"
                "<Row index='0'><F>1</F><F>3</F></Row><Row index='1'><F>2</F><F>1</F></Row>"
                "</GDALRasterAttributeTable></PAMRasterBand></PAMDataset>");
  DatasetReference reference;
  std::string token;
  ASSERT_OK(MakeDatasetReference((TestFolder() / "zones.tif").Text(), reference, token));
  Dataset dataset;
  ASSERT_OK(OpenDataset(reference, token, dataset));
  // The counts are optional, so their presence is asserted before they are dereferenced.
  ASSERT_TRUE(dataset.raster.attribute_counts);
  EXPECT_EQ(*dataset.raster.attribute_counts, (std::vector<double>{3, 1}));
}

TEST(OpenDataset, OpensFeatureClassesAndRefusesWhatIsNeither) {
  WriteTestFile("points.geojson", R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},)"
                                  R"("geometry":{"type":"Point","coordinates":[1,2]}}]})");
  DatasetReference reference;
  std::string token;
  ASSERT_OK(MakeDatasetReference((TestFolder() / "points.geojson").Text(), reference, token));
  Dataset dataset;
  ASSERT_OK(OpenDataset(reference, token, dataset));
  EXPECT_EQ(dataset.kind, DatasetKind::kFeatureClass);
  ASSERT_TRUE(dataset.feature_class);
  EXPECT_EQ(dataset.feature_class->GetGeometryDef().type, GeometryType::kPoint);

  // Making a reference works on the text alone and succeeds for a file that does not exist; only
  // opening it fails.
  ASSERT_OK(MakeDatasetReference((TestFolder() / "missing.tif").Text(), reference, token));
  EXPECT_TRUE(FAILED(OpenDataset(reference, token, dataset)));
}

TEST(OpenDataset, RefusesServiceUrlsOfTheMetadataAddress) {
  DatasetReference reference;
  std::string token;
  // The host is the link-local address where cloud platforms serve instance metadata. The url is
  // well formed, so a reference is made, and the refusal comes from OpenDataset.
  ASSERT_OK(MakeDatasetReference("http://169.254.169.254/s/rest/services/X/ImageServer", reference, token));
  Dataset dataset;
  EXPECT_EQ(OpenDataset(reference, token, dataset), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "Invalid url: blocked host.");
}

TEST(ProjectCellSize, ConvertsBetweenReferencesAtTheExtentsCentre) {
  double x = 30, y = 30;
  // The extent carries an empty spatial reference; the one its coordinates are in is passed
  // separately.
  const Envelope extent{500000, 0, 530000, 30000, SpatialReference()};
  SpatialReference utm;
  ASSERT_OK(SpatialReference::FromWkid(32633, utm));
  // The sizes are converted in place. Between equal references they stay exactly 30, which the
  // next conversion starts from.
  ASSERT_OK(ProjectCellSize(x, y, utm, utm, extent));
  EXPECT_EQ(x, 30);
  ASSERT_OK(ProjectCellSize(x, y, utm, SpatialReference::Wgs84(), extent));
  // The centre, (515000, 15000), lies about 15 km north of the equator, where a degree is some
  // 111,320 m of longitude or 110,574 m of latitude. Thus 30 m is about 0.00027 degrees, and the
  // tolerance is some 7 percent of that.
  EXPECT_NEAR(x, 30 / 111320.0, 2e-5);
  EXPECT_NEAR(y, 30 / 110574.0, 2e-5);
}

}  // namespace
}  // namespace zandrel
