/*
 * Runs the same operations against the storage formats and checks that they agree, or differ just
 * where a format cannot hold a value. Typically a test creates a workspace, fills a table, lets go
 * of it and opens it again by path, so that what it compares comes from the files and not from
 * memory. RoadsInEachStorage and BesideRoadOne give the filter tests one set of lines in four
 * storages and an area that tells a real shape test from a comparison of envelopes. Some tests
 * also run ogrinfo, ogr2ogr and sqlite3, which must be installed.
 */
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/copy/data_converter.h"
#include "platform/geodatabase/copy/extraction.h"
#include "sample_geodatabase.h"
#include "support/process.h"

namespace zandrel {
namespace {

using namespace std::string_literals;
using ::testing::HasSubstr;

// The 250 milliseconds at the end tell a storage that keeps fractions of a second from one that
// keeps whole seconds.
constexpr int64_t kMoment = 1'700'000'000'250;  // 2023-11-14 22:13:20.250
const char* const kGuid = "{371DD95A-3B31-4BCB-8429-51C0B7D404EE}";

// One storage under test and its known departures: a column in holds is compared with the value
// given there, a column in lacks is not compared, and the rest must come back unchanged.
struct Format {
  const char* label;
  WorkspaceKind kind;
  const char* workspace;
  const char* file;                         // What other programs open.
  std::map<std::string, FieldValue> holds;  // The values that the format changes.
  std::vector<std::string> lacks;
};

// GoogleTest finds this function by the type of its argument and prints the label, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const Format& format, std::ostream* out) { *out << format.label; }

class EveryFormat : public ::testing::TestWithParam<Format> {};

TEST_P(EveryFormat, GivesBackEveryTypeOfValue) {
  const Format& format = GetParam();
  // The values sit where storages tend to lose something: the lowest 16-bit and the highest 32-bit
  // integer, text with a comma, quotes and characters outside ASCII, and a date before 1970. The
  // suffix s on the bytes keeps the zero in the middle, at which a plain C string would end.
  const std::pair<Field, FieldValue> columns[] = {
      {{"small", FieldType::kSmallInteger}, -32768},
      {{"whole", FieldType::kInteger}, 2147483647},
      {{"big", FieldType::kBigInteger}, int64_t{1} << 52},
      {{"single", FieldType::kSingle}, 1.5},
      {{"number", FieldType::kDouble}, -1234.000125},
      {{"text", FieldType::kString, 20}, "Zürich, \"東京\""},
      {{"moment", FieldType::kDate}, kMoment},
      {{"bytes", FieldType::kBlob}, "a\0\xFF"s},
      {{"guid", FieldType::kGUID}, kGuid},
      {{"xml", FieldType::kXML}, "<a/>"},
      {{"day", FieldType::kDateOnly}, "1969-07-20"},
      {{"time", FieldType::kTimeOnly}, "17:14:57"},
      {{"zoned", FieldType::kTimestampOffset}, "2026-12-26T17:14:57+01:00"},
      {ShapeField(GeometryType::kPolyline, true), Shape("MULTILINESTRING ZM ((0 0 1 2,4 4 3 5),(8 8 0 0,9 8 1 1))")},
  };
  Fields fields;
  // The row starts with one null for the object ID, which the table puts before the given fields.
  Row full = {{}};
  for (const auto& [field, value] : columns) {
    fields.push_back(field);
    full.push_back(value);
  }
  WorkspacePtr memory, target;
  TablePtr table;
  // It takes its size from the full row, so it must come after the loop that fills that row.
  Row nulls(full.size());
  ASSERT_OK(Workspace::Create(WorkspaceKind::kMemory, {}, memory));
  ASSERT_OK(memory->CreateTable("source", fields, table));
  ASSERT_OK(table->InsertRow(full));
  ASSERT_OK(table->InsertRow(nulls));

  ConversionResult result;
  ASSERT_OK(Workspace::Create(format.kind, TestFolder() / format.workspace, target));
  ASSERT_OK(ConvertTable(*table, *target, "copy", {}, result));
  EXPECT_THAT(result.rejected_rows, ::testing::IsEmpty());
  ASSERT_OK(result.table->SetMetadata("<m>é</m>"));
  // The result holds the converted table; it is let go before the workspace is opened a second
  // time.
  result = {};
  ASSERT_OK(Workspace::Open(format.kind, TestFolder() / format.workspace, target));
  // The table was written as copy, so this also shows that names are found without regard to case.
  ASSERT_OK(target->OpenTable("COPY", table));

  for (const auto& [field, value] : columns) {
    SCOPED_TRACE(field.name);
    if (std::ranges::count(format.lacks, field.name) > 0) continue;
    const FieldValue expected = format.holds.contains(field.name) ? format.holds.at(field.name) : value;
    // The second value is the row of nulls: a null must come back as a null, not as zero or empty
    // text.
    EXPECT_EQ(ValuesOf(*table, field.name), (Values{expected, {}}));
  }
  // Both conditions hold for the full row; the row of nulls meets neither, so one row is left.
  EXPECT_EQ(ValuesOf(*table, "small", {.where = "whole > 5 AND moment > TIMESTAMP '2023-01-01 00:00:00'"}).size(), 1U);
  std::string metadata;
  ASSERT_OK(table->GetMetadata(metadata));
  EXPECT_EQ(metadata, "<m>é</m>");
  // An independent reader must find the text as well, so an encoding that just this library
  // understands would fail here.
  EXPECT_THAT(RunProgram({"ogrinfo", "-ro", "-al", format.file}).out, HasSubstr("Zürich"));

  std::vector<DatasetName> names;
  // The copy is the one table in the workspace, so nothing may be listed once it is gone.
  ASSERT_OK(table->Delete());
  ASSERT_OK(target->GetDatasetNames(DatasetType::kAny, names));
  EXPECT_TRUE(names.empty());
}

// The file geodatabase drops the 250 milliseconds and the shapefile keeps just the day. In the
// text file the bytes a, 0 and 255 become the hexadecimal 6100FF, and 17:14:57+01:00 becomes the
// milliseconds of 16:14:57 UTC. The label becomes the end of the test's name.
INSTANTIATE_TEST_SUITE_P(
    , EveryFormat,
    ::testing::Values(
        Format{"Enterprise", WorkspaceKind::kEnterprise, "e.gpkg", "e.gpkg"},
        Format{"Mobile", WorkspaceKind::kMobileGeodatabase, "m.geodatabase", "m.geodatabase"},
        Format{"GeoPackage", WorkspaceKind::kGeoPackage, "p.gpkg", "p.gpkg"},
        Format{"FileGeodatabase", WorkspaceKind::kFileGeodatabase, "f.gdb", "f.gdb", {{"moment", kMoment - 250}}},
        Format{"Shapefile", WorkspaceKind::kShapefile, "s", "s/copy.shp", {{"moment", "2023-11-14"}}, {"bytes"}},
        Format{"Text",
               WorkspaceKind::kText,
               "t",
               "t/copy.csv",
               {{"bytes", "6100FF"}, {"zoned", int64_t{1'798'301'697'000}}},
               {"Shape"}}),
    [](const auto& test) { return test.param.label; });

// Four roads in GeoJSON, and copied into a shapefile, a GeoPackage and a file geodatabase.
std::vector<FileSystemPath> RoadsInEachStorage() {
  // Road 1 is a long diagonal with a large envelope, road 2 is short, road 3 runs on to x = 20,
  // and road 4 has no shape.
  const FileSystemPath json = WriteTestFile("roads.geojson", R"({"type":"FeatureCollection","features":[
    {"type":"Feature","properties":{"n":1},"geometry":{"type":"LineString","coordinates":[[0,0],[10,10]]}},
    {"type":"Feature","properties":{"n":2},"geometry":{"type":"LineString","coordinates":[[8,1],[9,1]]}},
    {"type":"Feature","properties":{"n":3},"geometry":{"type":"LineString","coordinates":[[9,1.5],[20,1.5]]}},
    {"type":"Feature","properties":{"n":4},"geometry":null}]})");
  TablePtr table;
  // ASSERT macros need a function that returns void, so failures are recorded here and the
  // function goes on.
  EXPECT_OK(Table::Open(json, table));
  std::vector<FileSystemPath> paths = {json};
  for (const auto& [kind, name] : {std::pair{WorkspaceKind::kShapefile, "s"},
                                   {WorkspaceKind::kGeoPackage, "p.gpkg"},
                                   {WorkspaceKind::kFileGeodatabase, "f.gdb"}}) {
    WorkspacePtr target;
    ConversionResult result;
    EXPECT_OK(Workspace::Create(kind, TestFolder() / name, target));
    EXPECT_OK(ConvertTable(*table, *target, "roads", {.feature_dataset = "net"}, result));
    // A failed conversion adds no path, which is why the callers check for four paths before they
    // loop.
    if (result.table) paths.push_back(result.table->CatalogPath());
  }
  return paths;
}

// About 7..10 by 0..2 degrees: inside the envelope of road 1, but clear of the road.
Geometry BesideRoadOne() {
  // The area is in Web Mercator metres while the roads are in degrees, so a filter has to project
  // it first: 779236 / 111319.49 is 7. Road 1 follows y = x and is already at y = 7 there, far
  // above the area's top at 2.
  return Geometry::FromEnvelope({779236, 0, 1113195, 222684, SpatialReference::WebMercator()});
}

TEST(Formats, FilterByShapeInEachStorageWithCursorsSideBySide) {
  const std::vector<FileSystemPath> paths = RoadsInEachStorage();
  ASSERT_EQ(paths.size(), 4u);
  const Geometry area = BesideRoadOne();
  TablePtr table;
  for (const FileSystemPath& path : paths) {
    SCOPED_TRACE(path.Text());
    ASSERT_OK(Table::Open(path, table));
    Cursor other;
    Row row;
    // This cursor stays open after its first row while other searches run on the same table; below
    // it must go on with row 2.
    ASSERT_OK(table->Search({}, other));
    ASSERT_EQ(other.Next(row), S_OK);
    // Road 1 would be here too if envelopes alone were compared.
    EXPECT_EQ(ValuesOf(*table, "n", {.geometry = area}), (Values{2, 3}));
    EXPECT_EQ(ValuesOf(*table, "n", {.where = "n < 3", .geometry = area}), (Values{2}));
    // Road 3 starts at x = 9 inside the area but leaves it at 10, so it intersects the area
    // without being contained in it.
    EXPECT_EQ(ValuesOf(*table, "n", {.geometry = area, .relation = SpatialRelation::kContains}), (Values{2}));
    ASSERT_EQ(other.Next(row), S_OK);
    EXPECT_EQ(row[table->FindField("n")], FieldValue(2));

    Envelope extent;
    ASSERT_OK(table->GetExtent(extent));
    // The far end of road 3 sets the limit; the row without a shape must not disturb the extent.
    EXPECT_NEAR(extent.xmax, 20, 1e-6);
    EXPECT_EQ(extent.spatial_reference.Wkid(), kWgs84Wkid);
  }
}

// An offset passes over the rows that meet the rest of the filter, in its order, whether the storage skips them or the
// cursor does; and a count leaves them out.
TEST(Formats, PassOverTheFirstRowsThatMeetTheFilter) {
  const std::vector<FileSystemPath> paths = RoadsInEachStorage();
  ASSERT_EQ(paths.size(), 4u);
  for (const FileSystemPath& path : paths) {
    SCOPED_TRACE(path.Text());
    TablePtr table;
    ASSERT_OK(Table::Open(path, table));
    EXPECT_EQ(ValuesOf(*table, "n", {.offset = 1}), (Values{2, 3, 4}));
    EXPECT_EQ(ValuesOf(*table, "n", {.offset = 3}), (Values{4}));
    // An offset equal to the number of rows gives an empty result, not an error.
    EXPECT_EQ(ValuesOf(*table, "n", {.offset = 4}), (Values{}));
    EXPECT_EQ(ValuesOf(*table, "n", {.where = "n <> 2", .offset = 1}), (Values{3, 4}));
    std::vector<int64_t> ids;
    // The IDs are asked of the table and not assumed to equal n, since storages may number their
    // rows differently.
    ASSERT_OK(table->SelectObjectIds({.where = "n <> 2"}, ids));
    EXPECT_EQ(ValuesOf(*table, "n", {.object_ids = ids, .offset = 1}), (Values{3, 4}));
    // The offset must be counted after the exact shape test. The area meets roads 2 and 3, so 3 is
    // left; counted on envelopes, road 1 would use up the offset and 2 would be returned as well.
    EXPECT_EQ(ValuesOf(*table, "n", {.geometry = BesideRoadOne(), .offset = 1}), (Values{3}));
    int64_t count = 0;
    ASSERT_OK(table->Count({.where = "n > 1"}, count));
    EXPECT_EQ(count, 3);
    // Three rows have n above 1, and the offset takes one of them from the count.
    ASSERT_OK(table->Count({.where = "n > 1", .offset = 1}, count));
    EXPECT_EQ(count, 2);
    // Sorting is checked for databases alone. Descending order gives 4, 3, 2, 1, and the offset
    // then removes the 4, not the first row stored.
    if (!table->GetWorkspace().IsDatabase()) continue;
    EXPECT_EQ(ValuesOf(*table, "n", {.order_by = {{"n", false}}, .offset = 1}), (Values{3, 2, 1}));
  }
}

TEST(Formats, KeepMomentsBefore1970) {
  // 1900-01-01, 1969-07-20 20:17:40 and a moment after 1970, all in whole seconds.
  const Values moments = {int64_t{-2'208'988'800'000}, int64_t{-14'183'740'000}, int64_t{1'700'000'000'000}};
  for (const auto& [kind, name] :
       {std::pair{WorkspaceKind::kFileGeodatabase, "f.gdb"}, {WorkspaceKind::kGeoPackage, "p.gpkg"}}) {
    SCOPED_TRACE(name);
    WorkspacePtr workspace;
    TablePtr table;
    ASSERT_OK(Workspace::Create(kind, TestFolder() / name, workspace));
    ASSERT_OK(workspace->CreateTable("t", {{"moment", FieldType::kDate}}, table));
    for (const FieldValue& moment : moments) {
      Row row = table->NewRow();
      row[table->FindField("moment")] = moment;
      ASSERT_OK(table->InsertRow(row));
    }
    // The path has to be taken while the table is still held; the values are then read through a
    // new handle.
    const FileSystemPath path = table->CatalogPath();
    table.reset();
    ASSERT_OK(Table::Open(path, table));
    EXPECT_EQ(ValuesOf(*table, "moment"), moments);
  }
}

TEST(Formats, ChangeRowsAndFieldsOfFiles) {
  for (const auto& [kind, name] :
       {std::pair{WorkspaceKind::kShapefile, "s"}, {WorkspaceKind::kFileGeodatabase, "f.gdb"}}) {
    SCOPED_TRACE(name);
    WorkspacePtr workspace;
    TablePtr table;
    ASSERT_OK(Workspace::Create(kind, TestFolder() / name, workspace));
    ASSERT_OK(workspace->CreateTable(
        "t", {{"n", FieldType::kInteger}, {"old", FieldType::kDouble}, ShapeField(GeometryType::kPoint)}, table));
    for (const int n : {1, 2, 3, 4}) {
      Row row = table->NewRow();
      row[table->FindField("n")] = n;
      // Each point lies at x = n, so the search at (4, 0) further down must find row 4 and no
      // other.
      row[table->ShapeIndex()] = Geometry::FromPoint({1.0 * n, 0});
      ASSERT_OK(table->InsertRow(row));
    }
    int64_t count = 0;
    std::vector<int64_t> doomed;
    // The rows that exist already get the default: row 3 reads new later on, although nothing
    // wrote to it.
    ASSERT_OK(table->AddField({.name = "note", .type = FieldType::kString, .length = 9, .default_value = "new"}));
    ASSERT_OK(table->UpdateRows({.where = "n = 4"}, {{"note", "é"}}, Stamping::kStamp, count));
    // The IDs are collected before the first delete, so no search is running while rows go away.
    ASSERT_OK(table->SelectObjectIds({.where = "n < 3"}, doomed));
    const bool keeps_ids = kind == WorkspaceKind::kFileGeodatabase;
    // The file geodatabase deletes rows 1 and 2; a shapefile answers E_NOTIMPL and must still have
    // its four rows afterwards.
    for (const int64_t object_id : doomed) EXPECT_EQ(table->DeleteRow(object_id), keeps_ids ? S_OK : E_NOTIMPL);
    ASSERT_OK(table->DeleteField("old"));
    ASSERT_OK(table->RenameField("n", "number"));

    const FileSystemPath path = table->CatalogPath();
    table.reset();
    ASSERT_OK(Table::Open(path, table));
    EXPECT_EQ(ValuesOf(*table, "number"), keeps_ids ? (Values{3, 4}) : (Values{1, 2, 3, 4}));
    EXPECT_EQ(ValuesOf(*table, "note", {.where = "number > 2"}), (Values{"new", "é"}));
    // Both hold a text column's width, which a copy of the table keeps.
    EXPECT_EQ(table->GetFields()[table->FindField("note")].length, 9);
    // The spatial search has to work after the changes to rows and fields, not just on a fresh
    // table.
    EXPECT_EQ(ValuesOf(*table, "number", {.geometry = Shape("POINT (4 0)")}), (Values{4}));
    EXPECT_LT(table->FindField("old"), 0);
  }
}

// Readers take a quoted value for text, so only text that looks like a number is quoted.
TEST(Formats, WriteIntegersToTextFilesAsNumbers) {
  WorkspacePtr workspace;
  TablePtr table;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kText, TestFolder() / "t", workspace));
  ASSERT_OK(workspace->CreateTable("t.csv",
                                   {{"small", FieldType::kSmallInteger},
                                    {"whole", FieldType::kInteger},
                                    {"big", FieldType::kBigInteger},
                                    {"code", FieldType::kString, 8},
                                    {"number", FieldType::kDouble}},
                                   table));
  InsertCursor inserts;
  ASSERT_OK(table->Insert(inserts));
  // The values are given without an object ID, so they are copied in behind the first column,
  // which NewRow leaves for it.
  const auto insert = [&](const Row& values) {
    Row row = table->NewRow();
    std::copy(values.begin(), values.end(), row.begin() + 1);
    return inserts.Insert(row);
  };
  ASSERT_OK(insert({-7, 4711, int64_t{1} << 53, "0123"s, 2.5}));
  // 2^53 + 1 is the first whole number that a double cannot hold, so it is refused by name instead
  // of being written one off. The cursor must stay usable, since the next insert goes through it.
  EXPECT_EQ(insert({1, 2, (int64_t{1} << 53) + 1, "b"s, 3.0}), GDB_E_INVALID_VALUE);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("9007199254740993"));
  ASSERT_OK(insert({{}, {}, -(int64_t{1} << 53), "a"s, {}}));
  // Finishing the cursor and letting go of the table come before the file is read, so that no row
  // is still waiting to be written.
  ASSERT_OK(inserts.Finish());
  const FileSystemPath path = table->CatalogPath();
  table.reset();

  // The object ID is not written, the refused row leaves no trace, and nulls are empty between the
  // commas. The code 0123 is quoted to keep its leading zero, while a needs no quotes.
  EXPECT_EQ(ReadTestFile(path),
            "small,whole,big,code,number\n"
            "-7,4711,9007199254740992,\"0123\",2.5\n"
            ",,-9007199254740992,a,\n");
  ASSERT_OK(Table::Open(path, table));
  EXPECT_EQ(ValuesOf(*table, "whole"), (Values{4711, {}}));
  EXPECT_EQ(ValuesOf(*table, "big"), (Values{int64_t{1} << 53, -(int64_t{1} << 53)}));
}

}  // namespace
}  // namespace zandrel

namespace zandrel {
namespace {

// Read as the server reads a registered database: a plain GeoPackage, which a writer would give a catalog.
TEST(Formats, OpenForReadingLeaveEachByteAsItWasAndRefuseChanges) {
  const FileSystemPath database = TestFolder() / "plain.gpkg";
  const FileSystemPath folder = TestFolder() / "shapes";
  // The handles end with each round of the loop, so both stores are closed before their bytes are
  // taken for comparison.
  for (const auto& [kind, path] :
       {std::pair{WorkspaceKind::kGeoPackage, database}, {WorkspaceKind::kShapefile, folder}}) {
    WorkspacePtr workspace;
    TablePtr table;
    ASSERT_OK(Workspace::Create(kind, path, workspace));
    ASSERT_OK(workspace->CreateTable("t", {{"n", FieldType::kInteger}, ShapeField(GeometryType::kPoint)}, table));
    Row row = table->NewRow();
    row[table->FindField("n")] = 7;
    ASSERT_OK(table->InsertRow(row));
  }
  const std::string before = ReadTestFile(database);
  const std::string shapes_before = ReadTestFile(folder / "t.dbf");

  // Used for both storages: reading must work, while a new row, new metadata and a new table must
  // each be refused. An ASSERT that fails in here leaves just the lambda, and the test goes on.
  const auto read = [](WorkspacePtr& workspace) {
    TablePtr table;
    ASSERT_OK(workspace->OpenTable("t", table));
    EXPECT_EQ(ValuesOf(*table, "n"), (Values{7}));
    Row row = table->NewRow();
    EXPECT_EQ(table->InsertRow(row), E_ACCESSDENIED);
    EXPECT_EQ(table->SetMetadata("<a/>"), E_ACCESSDENIED);
    EXPECT_EQ(workspace->CreateTable("u", {{"n", FieldType::kInteger}}, table), E_ACCESSDENIED);
  };
  std::string connection;
  WorkspacePtr workspace;
  ASSERT_OK(BuildConnectString(EnterpriseConnection(database), connection));
  ASSERT_OK(Workspace::OpenFromString(connection, workspace, WorkspaceAccess::kReadOnly));
  EXPECT_FALSE(workspace->IsGeodatabase());
  read(workspace);
  // Raw SQL goes past the table's own methods, so it needs a check of its own.
  EXPECT_EQ(workspace->ExecuteSql("DELETE FROM t"), E_ACCESSDENIED);
  ASSERT_OK(Workspace::Open(folder, workspace, WorkspaceAccess::kReadOnly));
  read(workspace);
  // The workspace is closed first, because closing could still write to the files.
  workspace.reset();

  // Compared inside EXPECT_TRUE so that a failure does not print whole binary files.
  EXPECT_TRUE(ReadTestFile(database) == before);
  EXPECT_TRUE(ReadTestFile(folder / "t.dbf") == shapes_before);
  // Reading must not leave files beside the data either, such as the SQLite log or the metadata of
  // a shapefile.
  EXPECT_FALSE((TestFolder() / "plain.gpkg-wal").Exists());
  EXPECT_FALSE((folder / "t.shp.xml").Exists());
  // Opened to be written, it becomes a geodatabase.
  ASSERT_OK(Workspace::OpenFromString(connection, workspace));
  EXPECT_TRUE(workspace->IsGeodatabase());
}

TEST(Formats, OpenADatabaseByDataStoreIdOnlyWhereTheServerSaysWhatItIs) {
  const FileSystemPath database = TestFolder() / "registered.gpkg";
  WorkspacePtr workspace;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, database, workspace));
  workspace.reset();
  const std::string by_id = DataStoreIdConnectionString("0a1b2c");
  EXPECT_EQ(by_id, "INSTANCE=dsid:0a1b2c");
  EXPECT_EQ(DataStoreIdOf(by_id), "0a1b2c");
  // A connection string that names its database directly has no data store ID, which is told by
  // empty text.
  EXPECT_EQ(DataStoreIdOf("INSTANCE=gvx:geopackage:localhost;DATABASE=a.gpkg"), "");

  // No resolver is set yet, so the ID alone opens nothing.
  EXPECT_EQ(Workspace::OpenFromString(by_id, workspace), E_ACCESSDENIED);
  std::string asked;
  // The resolver turns an ID into a full connection string; asked records which ID it was given,
  // without the INSTANCE and dsid parts.
  SetDataStoreResolver([&](std::string_view id, std::string& connection) {
    asked = id;
    return BuildConnectString(EnterpriseConnection(database), connection);
  });
  // EXPECT and not ASSERT, because the resolver refers to local variables and has to be removed on
  // the next line even when the opening fails.
  EXPECT_OK(Workspace::OpenFromString(by_id, workspace));
  SetDataStoreResolver(nullptr);
  EXPECT_EQ(asked, "0a1b2c");
  ASSERT_TRUE(workspace);
  EXPECT_EQ(workspace->Path(), database.Absolute());
}

// A GeoPackage layer of the generic type whose rows are polygons with Z, their type codes written as most writers write
// them (1003) or with the older flag for Z (0x80000003), which readers take alike.
TEST(Formats, AGeoPackageLayerOfTheGenericTypeTakesTheKindOfItsShapesByEitherCodeForZ) {
  const FileSystemPath csv = TestFolder() / "rings.csv";
  ASSERT_OK(
      csv.Write("id,WKT\n1,\"POLYGON Z((0 0 1,0 1 1,1 1 1,0 0 1))\"\n2,\"POLYGON Z((2 0 2,2 1 2,3 1 2,2 0 2))\"\n"));
  const struct {
    const char* label;
    const char* code;  // The little-endian type code that replaces the written one; none keeps it.
  } cases[] = {{"iso", nullptr}, {"flagged", "03000080"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const FileSystemPath gpkg = TestFolder() / fmt::format("{}.gpkg", c.label);
    // The option -nlt GEOMETRY declares the layer without a kind. The spatial index is left out
    // because its triggers call functions that the sqlite3 program does not have, and the update
    // below would fire them.
    ProcessResult ran =
        RunProgram({"ogr2ogr", "-f", "GPKG", gpkg.Native(), csv.Native(), "-oo", "GEOM_POSSIBLE_NAMES=WKT", "-oo",
                    "KEEP_GEOM_COLUMNS=NO", "-nlt", "GEOMETRY", "-nln", "rings", "-lco", "SPATIAL_INDEX=NO"});
    ASSERT_EQ(ran.exit_status, 0) << ran.err;
    // The first 57 bytes are kept, bytes 58 to 61 are replaced by the new code, and the rest
    // follows from byte 62. The cast is needed because joining with || gives text and not a blob.
    if (c.code) {
      // The shape's header and its envelope of X, Y and Z take 56 bytes; then the byte order and the type code.
      ran = RunProgram({"sqlite3", gpkg.Native(),
                        fmt::format("UPDATE rings SET geom = CAST(substr(geom, 1, 57) || X'{}' || substr(geom, 62) "
                                    "AS BLOB)",
                                    c.code)});
      ASSERT_EQ(ran.exit_status, 0) << ran.err;
    }
    WorkspacePtr source;
    ASSERT_OK(Workspace::Open(WorkspaceKind::kGeoPackage, gpkg, source, WorkspaceAccess::kReadOnly));
    TablePtr table;
    ASSERT_OK(source->OpenTable("rings", table));
    // The declared type says nothing here, so polygon and Z must come from the shapes themselves.
    EXPECT_EQ(table->GetGeometryDef().type, GeometryType::kPolygon);
    EXPECT_TRUE(table->GetGeometryDef().has_z);

    WorkspacePtr target;
    ASSERT_OK(
        Workspace::Create(WorkspaceKind::kFileGeodatabase, TestFolder() / fmt::format("{}.gdb", c.label), target));
    // No target name is given; the extraction fills it in, and the copy is opened by that name.
    ReplicaDescription description{.datasets = {{.name = "rings", .type = DatasetType::kFeatureClass}}};
    ASSERT_OK(ExtractData(*source, description, *target)) << GetErrorDescription();
    TablePtr copy;
    ASSERT_OK(target->OpenTable(description.datasets[0].target_name, copy));
    int64_t count = 0;
    ASSERT_OK(copy->Count({}, count));
    EXPECT_EQ(count, 2);
    // Z has to reach the copy's definition too, whichever of the two codes the source used.
    EXPECT_TRUE(copy->GetGeometryDef().has_z);
  }
}

}  // namespace
}  // namespace zandrel
