/*
 * Writes real shapefiles to disk and checks how the handler finds them, analyzes them and turns
 * them into feature JSON. `WriteShapefile` makes the data for the tests; the archive tests put it
 * under `archive`, and `Fetched` then zips that folder and has a new handler unpack it into
 * `work`. `Analyze` and `Generate` run on the unpacked files, so the archive folder has to be
 * filled before `Fetched` is called. The last test passes over archives and handler objects and
 * calls the static parameter builder on an opened table.
 */
#include "itemhandlers/files/shapefile_handler.h"

#include "platform/com/error_info.h"
#include "platform/framework/files/zip.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geometry/projection.h"
#include "support/process.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

// A shapefile of points at (x, 1) for each x, in `reference`.
void WriteShapefile(const FileSystemPath& folder, const std::string& name, GeometryType type,
                    const std::vector<double>& xs, const SpatialReference& reference) {
  WorkspacePtr workspace;
  TablePtr table;
  ASSERT_OK(folder.CreateDirectories());
  ASSERT_OK(Workspace::Create(WorkspaceKind::kShapefile, folder, workspace));
  ASSERT_OK(workspace->CreateTable(
      name,
      {{"label", FieldType::kString, 10},
       {.name = "Shape", .type = FieldType::kGeometry, .geometry = {.type = type, .spatial_reference = reference}}},
      table));
  for (const double x : xs) {
    Row row = table->NewRow();
    // The cast drops the fraction, so 222638.98 is labelled "at 222638". That is nine characters,
    // and the field holds ten.
    row[table->FindField("label")] = "at " + std::to_string(static_cast<int>(x));
    // Any type but point gets a triangle: x = 1 gives (1, 0), (1, 1), (2, 1). The ring runs
    // clockwise, as shapefiles expect of an outer ring.
    row[table->ShapeIndex()] = type == GeometryType::kPoint
                                   ? Geometry::FromPoint({x, 1}, reference)
                                   : Geometry::FromRing({{x, 0}, {x, 1}, {x + 1, 1}}, reference);
    ASSERT_OK(table->InsertRow(row));
  }
}

TEST(ShapefileFolders, AreFoundInSubFoldersButNotInMacFoldersOrGeodatabases) {
  const FileSystemPath root = TestFolder() / "unzipped";
  // "b" is written before "A" and one folder deeper, yet "A" is expected first, so the order of
  // the result is not the order of writing.
  WriteShapefile(root / "data/b", "b", GeometryType::kPolygon, {1}, SpatialReference::Wgs84());
  WriteShapefile(root / "data", "A", GeometryType::kPolygon, {1}, SpatialReference::Wgs84());
  WriteShapefile(root / "__MACOSX/data", "hidden", GeometryType::kPoint, {1}, SpatialReference::Wgs84());
  WriteShapefile(root / "town.gdb", "inside", GeometryType::kPoint, {1}, SpatialReference::Wgs84());
  DatasetNameSet names;
  ASSERT_OK(ShapefileHandler::CollectShapefileNames(root, names));
  std::vector<std::string> found;
  for (const HandlerDatasetName& name : names) found.push_back(name.name.name);
  EXPECT_THAT(found, ::testing::ElementsAre("A", "b"));

  // By name "z" would come last. The polygons "A" and "b" are still on disk, so it has to pass
  // both of them to stand at the beginning.
  WriteShapefile(root / "data/c", "z", GeometryType::kPoint, {1}, SpatialReference::Wgs84());
  names.clear();
  ASSERT_OK(ShapefileHandler::CollectShapefileNames(root, names));
  EXPECT_EQ(names.begin()->name.name, "z");  // Points come first.
}

// Where the data file lies is set by `Init`, which the tests pass by.
class FetchedShapefiles : public ShapefileHandler {
 public:
  using ShapefileHandler::ShapefileHandler;
  // With no path set, `Analyze` leaves `fileSize` out; with one set, it reports the size of the
  // file at that path.
  void SetDataFile(const FileSystemPath& path) { data_file_path_ = path; }
};

// The item as an archive that the base fetched into the work folder, unpacked by the handler's own step.
class ShapefileArchive : public ::testing::Test {
 protected:
  // Zips what `archive` holds at the moment of the call, so a test can add files and call again.
  // The checks are EXPECTs because a fatal assertion cannot leave a function that returns a value.
  // The reference is good until the next call, which replaces the handler.
  FetchedShapefiles& Fetched() {
    ZipWriter writer;
    EXPECT_OK(work_.CreateDirectories());
    EXPECT_OK(writer.Open(work_ / "item.zip"));
    EXPECT_OK(writer.AddFolder(TestFolder() / "archive"));
    EXPECT_OK(writer.Commit());
    // `emplace` destroys the handler of an earlier call before it builds the new one, so nothing
    // that handler remembered carries over. The files in `work_` do stay.
    handler_.emplace(&messages_, work_, ServerConnection());
    EXPECT_OK(handler_->ExtractZip(work_ / "item.zip", work_));
    return *handler_;
  }

  const FileSystemPath work_ = TestFolder() / "work";
  // Declared before `handler_`, which is given its address: members are destroyed in reverse
  // order, so the handler goes first and its pointer never outlives the messages.
  ServerMsgMgr messages_;
  std::optional<FetchedShapefiles> handler_;
};

TEST_F(ShapefileArchive, AShapefileInAnotherReferenceComesBackInTheTargetReference) {
  // Web Mercator coordinates beside a folder that a Mac archiver adds.
  WriteShapefile(TestFolder() / "archive/parcels", "wells", GeometryType::kPoint, {111319.49079327357, 222638.98},
                 SpatialReference::WebMercator());
  ASSERT_OK((TestFolder() / "archive/__MACOSX/parcels").CreateDirectories());
  // The name ends in .shp though the content is no shapefile, so a search by extension alone would
  // pick it up and the analysis would not come down to "wells".
  ASSERT_OK((TestFolder() / "archive/__MACOSX/parcels/._wells.shp").Write("mac"));
  FetchedShapefiles& handler = Fetched();

  JsonObject analysis;
  ASSERT_OK(handler.Analyze(JsonObject{{"useUniformResponse", true}}, std::nullopt, analysis));
  EXPECT_EQ(analysis["publishParameters"]["name"].Text(), "wells");
  EXPECT_EQ(analysis["records"].Elements().Size(), 2u);
  EXPECT_FALSE(analysis.Has("fileSize"));  // No downloaded file is recorded.
  // An archive of 3 GiB, which a 32-bit size cannot tell.
  const FileSystemPath big = TestFolder() / "big.zip";
  // `truncate` sets the length without writing 3 GiB of data. The content is no zip archive, and
  // the `Analyze` below still succeeds: it needs the size of this file, not what is in it.
  ASSERT_EQ(RunProgram({"truncate", "-s", "3G", big.Native()}).exit_status, 0);
  handler.SetDataFile(big);
  ASSERT_OK(handler.Analyze({}, std::nullopt, analysis));
  // 3 << 30 is 3,221,225,472, above the 2,147,483,647 that a signed 32-bit number can hold. The
  // shift starts from an `int64_t` for the same reason.
  EXPECT_EQ(analysis["fileSize"].AsInt64(), int64_t{3} << 30);

  std::string text;
  ASSERT_OK(handler.Generate(JsonObject{{"targetSR", JsonObject{{"wkid", 4326}}}}, std::nullopt, text))
      << GetErrorDescription();
  JsonObject result;
  ASSERT_OK(JsonObject::Parse(text, result));
  const JsonArray features = result["featureCollection"]["layers"].Elements()[0]["featureSet"]["features"].Elements();
  ASSERT_EQ(features.Size(), 2u);
  // One degree of longitude is about 111319.49 metres in Web Mercator, so the two points come back
  // at x = 1 and x = 2. A missing number would count as 0 and fail. The second input is rounded to
  // centimetres, which shifts it by about 1e-8 degrees, well inside the tolerance.
  EXPECT_NEAR(features[0]["geometry"]["x"].AsDouble().value_or(0), 1, 1e-6);
  EXPECT_NEAR(features[1]["geometry"]["x"].AsDouble().value_or(0), 2, 1e-6);
  // Projection moves the geometry but leaves the attributes, so the label still tells the
  // coordinate in metres.
  EXPECT_EQ(features[1]["attributes"]["label"].Text(), "at 222638");
  // The projected copy took the shapefile's name, and the original is gone.
  std::vector<FileSystemPath> files;
  ASSERT_OK((work_ / "parcels").List(files, "*.shp"));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].FileName(), "wells.shp");
}

TEST_F(ShapefileArchive, RefusesAnArchiveWithoutAShapefileAndTooManyRecords) {
  ASSERT_OK((TestFolder() / "archive").CreateDirectories());
  ASSERT_OK((TestFolder() / "archive/readme.txt").Write("no shapes here"));
  FetchedShapefiles& empty = Fetched();
  JsonObject analysis;
  EXPECT_EQ(empty.Analyze({}, std::nullopt, analysis), E_INVALIDARG);
  EXPECT_EQ(GetErrorDescription(), "No shape file found.");
  std::string text;
  EXPECT_EQ(empty.Generate({}, std::nullopt, text), E_INVALIDARG);
  JsonObject options{{"overwrite", false}};
  EXPECT_EQ(empty.Publish(JsonObject{{"name", "x"}}, std::nullopt, &options, text), E_INVALIDARG);

  WriteShapefile(TestFolder() / "archive", "a", GeometryType::kPoint, {1, 2}, SpatialReference::Wgs84());
  WriteShapefile(TestFolder() / "archive/more", "b", GeometryType::kPoint, {1, 2}, SpatialReference::Wgs84());
  // This call ends the handler that `empty` refers to, so `empty` must not be used from here on.
  FetchedShapefiles& two = Fetched();
  // Each shapefile has two records, fewer than the limit of 3. Only their sum, 2 + 2 = 4, goes
  // over it, so the limit holds for the whole result and not for one layer.
  const JsonObject parameters{{"maxRecordCount", 3}, {"targetSR", JsonObject{{"wkid", 4326}}}};
  EXPECT_EQ(two.Generate(parameters, std::nullopt, text), E_FAIL);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("more records than can be generated"));
  // The same handler succeeds once the limit is gone: the refusal above did not use up the
  // unpacked files. Each shapefile becomes a layer of its own.
  ASSERT_OK(two.Generate(JsonObject{{"targetSR", JsonObject{{"wkid", 4326}}}}, std::nullopt, text));
  JsonObject result;
  ASSERT_OK(JsonObject::Parse(text, result));
  EXPECT_EQ(result["featureCollection"]["layers"].Elements().Size(), 2u);
}

TEST(ShapefileGenerate, TakesTheSixOptionsWithTheirDefaults) {
  WriteShapefile(TestFolder() / "s", "a", GeometryType::kPoint, {1}, SpatialReference::Wgs84());
  WorkspacePtr workspace;
  TablePtr table;
  ASSERT_OK(Workspace::Open(TestFolder() / "s", workspace));
  ASSERT_OK(workspace->OpenTable("a", table));
  JsonObject parameters;
  // Null input asks for the defaults alone. The table is in WGS 84 and the target still comes out
  // as 102100, so the default does not follow the table's own reference.
  ASSERT_OK(ShapefileHandler::BuildGeneratePublishParameters(*table, nullptr, parameters));
  EXPECT_EQ(parameters["targetSR"]["wkid"].AsInt(), 102100);
  EXPECT_EQ(parameters["generalize"], JsonValue(false));
  EXPECT_EQ(parameters["maxAllowableOffset"].AsDouble(), 0);
  EXPECT_EQ(parameters["numberOfDigitsAfterDecimal"].AsInt(), -2);
  const JsonObject input{{"name", "renamed"}, {"generalize", true}, {"maxAllowableOffset", 2.5}};
  // `parameters` still holds the defaults of the first call, so the checks below also show that
  // given options replace what was there. The new name applies to the service parameters, while
  // `layerInfo` keeps the table's name.
  ASSERT_OK(ShapefileHandler::BuildGeneratePublishParameters(*table, &input, parameters));
  EXPECT_EQ(parameters["name"].Text(), "renamed");
  EXPECT_EQ(parameters["generalize"], JsonValue(true));
  EXPECT_EQ(parameters["maxAllowableOffset"].AsDouble(), 2.5);
  EXPECT_EQ(parameters["layerInfo"]["name"].Text(), "a");
}

}  // namespace
}  // namespace zandrel
