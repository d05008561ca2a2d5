#include "platform/geodatabase/text_files.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "platform/geodatabase/copy/data_converter.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/xy_event_source.h"
#include "support/child_process.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;

// A file as spreadsheets write them: ";" between the columns, quotes, a line break in a quoted value, text that is
// not ASCII, an empty cell and a column name with a blank.
constexpr std::string_view kSales =
    "Name;Sale Price;Latitude;LONGITUDE;Notes\r\n"
    "\"Müller; Söhne\";12.5;48.1;11.5;\"two\r\nlines\"\r\n"
    "Åsa;;59.3;18.06;\"said \"\"hi\"\"\"\r\n"
    "東京;1200;35.68;139.69;\r\n";

std::vector<std::string> FieldNames(const Table& table) {
  std::vector<std::string> names;
  for (const Field& field : table.GetFields()) names.push_back(field.name);
  return names;
}

std::vector<Row> ReadAll(Table& table) {
  Cursor cursor;
  EXPECT_OK(table.Search({}, cursor));
  std::vector<Row> rows;
  Row row;
  while (cursor.Next(row) == S_OK) rows.push_back(row);
  return rows;
}

TablePtr OpenText(const FileSystemPath& folder, std::string_view name, TextFileWorkspaceFactory factory = {}) {
  WorkspacePtr workspace;
  EXPECT_OK(factory.OpenFromFile(folder, workspace));
  TablePtr table;
  if (workspace) EXPECT_OK(workspace->OpenTable(name, table));
  return table;
}

TEST(TextFiles, ReadQuotedCellsTypesAndTheDelimiter) {
  const FileSystemPath folder = TestFolder();
  ASSERT_OK((folder / "sales.csv").Write(kSales));
  char delimiter = 0;
  ASSERT_OK(TextFileWorkspaceFactory::GetDelimiter(folder / "sales.csv", delimiter));
  EXPECT_EQ(delimiter, ';');

  const TablePtr table = OpenText(folder, "sales.csv");
  ASSERT_TRUE(table);
  EXPECT_THAT(FieldNames(*table), ElementsAre("OBJECTID", "Name", "Sale Price", "Latitude", "LONGITUDE", "Notes"));
  const Fields& fields = table->GetFields();
  EXPECT_EQ(fields[1].type, FieldType::kString);
  EXPECT_EQ(fields[2].type, FieldType::kDouble);
  EXPECT_EQ(fields[3].type, FieldType::kDouble);
  const std::vector<Row> rows = ReadAll(*table);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(std::get<std::string>(rows[0][1]), "Müller; Söhne");
  EXPECT_EQ(std::get<double>(rows[0][2]), 12.5);
  EXPECT_EQ(std::get<std::string>(rows[0][5]), "two\r\nlines");
  EXPECT_TRUE(IsNull(rows[1][2]));
  EXPECT_EQ(std::get<std::string>(rows[1][5]), "said \"hi\"");
  EXPECT_EQ(std::get<std::string>(rows[2][1]), "東京");
  EXPECT_TRUE(IsNull(rows[2][5]));
  int64_t count = 0;
  ASSERT_OK(table->Count({}, count));
  EXPECT_EQ(count, 3);
}

TEST(TextFiles, ListTextFilesAndReadEachAnewWhenOpened) {
  const FileSystemPath folder = TestFolder();
  ASSERT_OK((folder / "notes.txt").Write("a,b\n1,x\n"));
  ASSERT_OK((folder / "other.dat").Write("a,b\n"));
  WorkspacePtr workspace;
  ASSERT_OK(TextFileWorkspaceFactory().OpenFromFile(folder, workspace));
  std::vector<DatasetName> names;
  ASSERT_OK(workspace->GetDatasetNames(DatasetType::kTable, names));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].name, "notes.txt");
  {
    TablePtr table;
    ASSERT_OK(workspace->OpenTable("notes.txt", table));
    EXPECT_EQ(ReadAll(*table).size(), 1u);
  }
  ASSERT_OK((folder / "notes.txt").Write("a,b\n1,x\n2,y\n"));
  TablePtr table;
  ASSERT_OK(workspace->OpenTable("notes.txt", table));
  EXPECT_EQ(ReadAll(*table).size(), 2u);
  Row row{FieldValue(), int64_t{3}, std::string("z")};
  EXPECT_EQ(table->InsertRow(row), E_ACCESSDENIED);
}

TEST(TextFiles, TakeTheTypesOfSchemaIniByColumnName) {
  const FileSystemPath folder = TestFolder();
  ASSERT_OK((folder / "theData.csv").Write("code,count,when\n7,3,2024-01-02\n12,4,2024-02-03\n"));
  TablePtr table = OpenText(folder, "theData.csv");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->GetFields()[1].type, FieldType::kInteger);
  EXPECT_EQ(table->GetFields()[2].type, FieldType::kInteger);
  EXPECT_EQ(table->GetFields()[3].type, FieldType::kDate);
  table.reset();

  // The lines name the columns out of their order; one names no column, and one belongs to another file.
  ASSERT_OK((folder / "schema.ini")
                .Write("[theData.csv]\r\nColNameHeader=True\r\nCol1=\"count\" Double\r\n"
                       "Col2=\"missing\" Text\r\nCol3=\"code\" Text\r\n[other.csv]\r\n"
                       "Col1=\"when\" Text\r\n"));
  table = OpenText(folder, "theData.csv");
  ASSERT_TRUE(table);
  EXPECT_THAT(FieldNames(*table), ElementsAre("OBJECTID", "code", "count", "when"));
  EXPECT_EQ(table->GetFields()[1].type, FieldType::kString);
  EXPECT_EQ(table->GetFields()[2].type, FieldType::kDouble);
  EXPECT_EQ(table->GetFields()[3].type, FieldType::kDate);
  const std::vector<Row> rows = ReadAll(*table);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(std::get<std::string>(rows[0][1]), "7");
  EXPECT_EQ(std::get<double>(rows[1][2]), 4.0);
}

TEST(TextFiles, GiveAColumnOfGridReferencesItsLongitudeAndLatitude) {
  const FileSystemPath folder = TestFolder();
  ASSERT_OK((folder / "grid.csv").Write("id,GridRef,label\n1,18SUJ2348706483,a\n2,,b\n3,18S UJ 23487 06483,c\n"));
  const TablePtr table = OpenText(folder, "grid.csv");
  ASSERT_TRUE(table);
  EXPECT_THAT(FieldNames(*table), ElementsAre("OBJECTID", "id", "GridRef", "GridRef_X", "GridRef_Y", "label"));
  EXPECT_EQ(table->GetFields()[3].type, FieldType::kDouble);
  const std::vector<Row> rows = ReadAll(*table);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NEAR(std::get<double>(rows[0][3]), -77.0352, 1e-3);
  EXPECT_NEAR(std::get<double>(rows[0][4]), 38.8895, 1e-3);
  EXPECT_TRUE(IsNull(rows[1][3]));
  EXPECT_NEAR(std::get<double>(rows[2][4]), 38.8895, 1e-3);
  EXPECT_EQ(std::get<std::string>(rows[2][5]), "c");

  // One value that is no reference makes it a plain text column.
  ASSERT_OK((folder / "mixed.csv").Write("GridRef\n18SUJ2348706483\nnear the river\n"));
  EXPECT_THAT(FieldNames(*OpenText(folder, "mixed.csv")), ElementsAre("OBJECTID", "GridRef"));
}

// ZIP codes, as a public list of them has them: bare numbers, of which some begin with zeros that a number would lose.
TEST(TextFiles, KeepAsTextAColumnInWhichANumberHasALeadingZero) {
  const FileSystemPath folder = TestFolder();
  ASSERT_OK((folder / "zips.csv")
                .Write("Zip,Zero,Fraction,Signed,Plain\n"
                       "10001,0,0.5,-0.5,7\n"
                       "00501,0,1.25,-012,8\n"
                       "08123,,0.0,3,9\n"));
  const TablePtr table = OpenText(folder, "zips.csv");
  ASSERT_TRUE(table);
  const Fields& fields = table->GetFields();
  EXPECT_EQ(fields[1].type, FieldType::kString);
  EXPECT_EQ(fields[2].type, FieldType::kInteger);
  EXPECT_EQ(fields[3].type, FieldType::kDouble);
  EXPECT_EQ(fields[4].type, FieldType::kString);
  EXPECT_EQ(fields[5].type, FieldType::kInteger);
  const std::vector<Row> rows = ReadAll(*table);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(std::get<std::string>(rows[0][1]), "10001");
  EXPECT_EQ(std::get<std::string>(rows[1][1]), "00501");
  EXPECT_EQ(std::get<std::string>(rows[2][1]), "08123");
  EXPECT_EQ(std::get<std::string>(rows[1][4]), "-012");

  // A code late in the file, after the rows from which the type is guessed, still makes its column text.
  std::string text = "Zip\n";
  for (int i = 0; i < 150; ++i) text += std::to_string(10000 + i) + "\n";
  ASSERT_OK((folder / "late.csv").Write(text + "08123\n"));
  TextFileWorkspaceFactory first_rows;
  ASSERT_OK(first_rows.SetOption("ReadAsManyRowsAsNeeded", false));
  const TablePtr late = OpenText(folder, "late.csv", first_rows);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->GetFields()[1].type, FieldType::kString);
  EXPECT_EQ(std::get<std::string>(ReadAll(*late).back()[1]), "08123");
}

TEST(TextFiles, GuessTypesFromTheFirstRowsOnlyWhenAsked) {
  const FileSystemPath folder = TestFolder();
  std::string text = "value\n";
  for (int i = 0; i < 150; ++i) text += std::to_string(i) + "\n";
  text += "n/a\n";
  ASSERT_OK((folder / "late.csv").Write(text));
  EXPECT_EQ(OpenText(folder, "late.csv")->GetFields()[1].type, FieldType::kString);

  TextFileWorkspaceFactory factory;
  ASSERT_OK(factory.SetOption("ReadAsManyRowsAsNeeded", false));
  EXPECT_EQ(factory.SetOption("Other", false), E_INVALIDARG);
  TablePtr table = OpenText(folder, "late.csv", factory);
  // The late value that no number holds widens the column to text, and a copy keeps every row and value.
  EXPECT_EQ(table->GetFields()[1].type, FieldType::kString);
  std::vector<Row> rows = ReadAll(*table);
  ASSERT_EQ(rows.size(), 151u);
  EXPECT_EQ(std::get<std::string>(rows[150][1]), "n/a");
  WorkspacePtr copy;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, folder / "copy.gdb", copy));
  ConversionResult converted;
  ASSERT_OK(ConvertTable(*table, *copy, "late", {.fields = table->GetFields()}, converted));
  EXPECT_TRUE(converted.rejected_rows.empty());
  int64_t count = 0;
  ASSERT_OK(converted.table->Count({}, count));
  EXPECT_EQ(count, 151);

  // Integers first and a fraction later: the column holds doubles.
  ASSERT_OK((folder / "late.csv").Write(text.substr(0, text.size() - 4) + "2.5\n"));
  table = OpenText(folder, "late.csv", factory);
  EXPECT_EQ(table->GetFields()[1].type, FieldType::kDouble);
  rows = ReadAll(*table);
  EXPECT_EQ(std::get<double>(rows[150][1]), 2.5);
}

TEST(TextFiles, ReadAQuoteAndALineBreakThatStraddleTheBlocksInWhichTheFileIsRead) {
  // The file is read in blocks of 1 MiB, never whole: a doubled quote and a quoted line break fall across the ends of
  // the first two, and the last line has no line break.
  constexpr size_t kBlock = size_t{1} << 20;
  std::string text = "name,note\r\n";
  int64_t rows = 0;
  // Filler lines up to `offset`, the last one cut to fit.
  const auto fill_to = [&](size_t offset) {
    while (offset - text.size() > 1004) {
      text += "f," + std::string(500, 'z') + "\r\n";
      ++rows;
    }
    text += "f," + std::string(offset - text.size() - 4, 'z') + "\r\n";
    ++rows;
  };
  fill_to(kBlock - 6);
  text += "q,\"a \"\"b\"\"\"\r\n";
  ASSERT_EQ(text.substr(kBlock - 1, 2), "\"\"");
  fill_to(2 * kBlock - 7);
  text += "r,\"one\r\ntwo\"\r\nend,x";
  ASSERT_EQ(text.substr(2 * kBlock - 1, 2), "\r\n");
  rows += 3;
  const FileSystemPath folder = TestFolder();
  ASSERT_OK((folder / "long.csv").Write(text));

  const TablePtr table = OpenText(folder, "long.csv");
  ASSERT_TRUE(table);
  int64_t count = 0;
  ASSERT_OK(table->Count({}, count));
  EXPECT_EQ(count, rows);
  const std::vector<Row> read = ReadAll(*table);
  ASSERT_EQ(static_cast<int64_t>(read.size()), rows);
  std::vector<std::string> last;
  for (const Row& row : read) {
    if (std::get<std::string>(row[1]) != "f") last.push_back(std::get<std::string>(row[2]));
  }
  EXPECT_THAT(last, ElementsAre("a \"b\"", "one\r\ntwo", "x"));
  EXPECT_EQ(std::get<int64_t>(read.back()[0]), rows);
}

// The bytes of this process's heap and other private memory, as the limit on its data counts them.
size_t DataBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmData:")) return std::stoul(line.substr(7)) * 1024;
  }
  return 0;
}

// A program added as a CSV item, a file in Latin-1 and one cut in the middle of a character are refused; a character
// that straddles the 1 MiB blocks in which the file is read is text.
TEST(TextFiles, RefuseAFileThatIsNotTextInUtf8) {
  const FileSystemPath folder = TestFolder();
  const struct {
    const char* name;
    std::string content;
    const char* message;
  } cases[] = {
      {"program.csv",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0\x03\0>\0",
                   14),
       "The file 'program.csv' is not text: it holds a NUL byte."},
      {"latin.csv", "Name,City\nM\xFCller,K\xF6ln\n",
       "The file 'latin.csv' is not text in UTF-8: it holds bytes that are no UTF-8 characters."},
      {"cut.csv", "Name\nM\xC3", "The file 'cut.csv' is not text in UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_OK((folder / c.name).Write(c.content));
    WorkspacePtr workspace;
    ASSERT_OK(TextFileWorkspaceFactory().OpenFromFile(folder, workspace));
    TablePtr table;
    EXPECT_EQ(workspace->OpenTable(c.name, table), E_INVALIDARG);
    EXPECT_THAT(GetErrorDescription(), ::testing::HasSubstr(c.message));
    ASSERT_OK((folder / c.name).Delete());
  }

  constexpr size_t kBlock = size_t{1} << 20;
  std::string text = "Name\n" + std::string(kBlock - 6, 'a') + "\xC3\xA9\n";
  ASSERT_EQ(text.substr(kBlock - 1, 2), "\xC3\xA9");
  ASSERT_OK((folder / "long.csv").Write(text));
  const TablePtr table = OpenText(folder, "long.csv");
  ASSERT_TRUE(table) << GetErrorDescription();
  const std::vector<Row> rows = ReadAll(*table);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(std::get<std::string>(rows[0][1]).ends_with("a\xC3\xA9"));
}

TEST(TextFiles, ReadAFileOfManyTimesTheMemoryThatTheirReadingMayTake) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "The address sanitizer keeps freed memory, so a bound on the heap says nothing.";
#endif
  const FileSystemPath folder = TestFolder();
  int64_t rows = 0;
  {
    std::string text = "name,x,y\n";
    while (text.size() < (size_t{12} << 20)) {
      text += fmt::format("tree {},{}.25,{}.5\n", rows, rows % 360, rows % 90);
      ++rows;
    }
    ASSERT_OK((folder / "many.csv").Write(text));
  }
  // The scan and a search in a process whose memory may grow by a third of the file's size.
  const pid_t child = InChildProcess([&] {
    const rlimit limit{DataBytes() + (size_t{4} << 20), RLIM_INFINITY};
    if (setrlimit(RLIMIT_DATA, &limit) != 0) return false;
    TextFileWorkspaceFactory factory;
    WorkspacePtr workspace;
    TablePtr table;
    Cursor cursor;
    if (FAILED(factory.OpenFromFile(folder, workspace)) || FAILED(workspace->OpenTable("many.csv", table)) ||
        FAILED(table->Search({}, cursor))) {
      return false;
    }
    int64_t read = 0;
    Row row;
    while (cursor.Next(row) == S_OK) ++read;
    return read == rows && table->GetFields()[2].type == FieldType::kDouble;
  });
  EXPECT_EQ(ExitStatusOf(child), 0);
}

// Each column's name used to be looked up among all before it, again for each number tried after it: a header of
// 2,000 equal names took minutes.
TEST(TextFiles, NameAsManyColumnsAsATableHoldsAtOnceAndRefuseMore) {
  const auto header = [](size_t columns, const std::string& name) {
    std::string line = "OBJECTID";
    for (size_t c = 1; c < columns; ++c) line += "," + name;
    return line + "\n";
  };
  WriteTestFile("wide.csv", header(kMaxTableFields - 1, "x") + "1\n");
  WriteTestFile("wider.csv", header(kMaxTableFields, "x") + "1\n");
  WriteTestFile("widest.csv", header(200'000, "y") + "1\n");
  WorkspacePtr workspace;
  ASSERT_OK(TextFileWorkspaceFactory().OpenFromFile(TestFolder(), workspace));

  const auto start = std::chrono::steady_clock::now();
  TablePtr table;
  ASSERT_OK(workspace->OpenTable("wide.csv", table));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const std::vector<std::string> names = FieldNames(*table);
  ASSERT_EQ(names.size(), kMaxTableFields);
  EXPECT_THAT(std::vector(names.begin(), names.begin() + 4), ElementsAre("OBJECTID", "OBJECTID_1", "x", "x_1"));
  EXPECT_EQ(names.back(), "x_1997");

  EXPECT_EQ(workspace->OpenTable("wider.csv", table), E_INVALIDARG);
  EXPECT_EQ(GetErrorDescription(), "The file 'wider.csv' has 2000 columns, more than a table can hold: 1999 at most.");
  EXPECT_EQ(workspace->OpenTable("widest.csv", table), E_INVALIDARG);
  EXPECT_THAT(GetErrorDescription(), ::testing::HasSubstr("has 200000 columns"));

  const ComPtr<CancelTracker> cancel = MakeComObject<CancelTracker>();
  cancel->Cancel();
  TextFileWorkspaceFactory cancelled;
  cancelled.SetCancelTracker(cancel.Get());
  ASSERT_OK(cancelled.OpenFromFile(TestFolder(), workspace));
  EXPECT_EQ(workspace->OpenTable("wide.csv", table), E_ABORT);
}

// A tracker that lets its first look at the run pass and reports it cancelled from the second on.
class CancelledAtSecondLook final : public ComObject<ITrackCancel> {
 public:
  bool Continue() override { return ++looks_ < 2; }
  void Cancel() override {}

 private:
  std::atomic<int> looks_ = 0;
};

// The cancel was looked for between records alone, so a first line of hundreds of MB was read whole before it. The
// line here ends in a NUL byte, which would refuse the file as no text: only a look inside the line answers E_ABORT.
TEST(TextFiles, SeeACancelInsideALongFirstLine) {
  WriteTestFile("first_line.csv", "\"" + std::string(8 << 20, 'x') + std::string(1, '\0') + "\",notes\n1,2\n");
  TextFileWorkspaceFactory factory;
  factory.SetCancelTracker(MakeComObject<CancelledAtSecondLook>().Get());
  WorkspacePtr workspace;
  ASSERT_OK(factory.OpenFromFile(TestFolder(), workspace));
  TablePtr table;
  EXPECT_EQ(workspace->OpenTable("first_line.csv", table), E_ABORT);
  EXPECT_EQ(GetErrorDescription(), "The reading of the file was cancelled.");
}

// A tracker that reports the run cancelled once the test says so.
class CancelledWhenTold final : public ComObject<ITrackCancel> {
 public:
  bool Continue() override { return !cancelled; }
  void Cancel() override { cancelled = true; }
  std::atomic<bool> cancelled = false;
};

// The rows read after the scan, as a copy of the table reads them, also see a cancel inside a long record.
TEST(TextFiles, SeeACancelInsideALongRecordOfTheRowsReadAfterTheScan) {
  WriteTestFile("long_row.csv", "id,notes\n1,short\n2," + std::string(8 << 20, 'x') + "\n3,short\n");
  TextFileWorkspaceFactory factory;
  const ComPtr<CancelledWhenTold> cancel = MakeComObject<CancelledWhenTold>();
  factory.SetCancelTracker(cancel.Get());
  WorkspacePtr workspace;
  ASSERT_OK(factory.OpenFromFile(TestFolder(), workspace));
  TablePtr table;
  ASSERT_OK(workspace->OpenTable("long_row.csv", table));
  Cursor cursor;
  Row row;
  ASSERT_OK(table->Search({}, cursor));
  ASSERT_OK(cursor.Next(row));
  cancel->Cancel();
  EXPECT_EQ(cursor.Next(row), E_ABORT);
  EXPECT_EQ(GetErrorDescription(), "The reading of the file was cancelled.");
}

TEST(XYEventSource, MakesPointsOfTwoColumnsAndNullShapesWhereTheyAreMissing) {
  const FileSystemPath folder = TestFolder();
  ASSERT_OK((folder / "sales.csv").Write(std::string(kSales) + "Nowhere;3;;;\r\n"));
  const TablePtr table = OpenText(folder, "sales.csv");
  ASSERT_TRUE(table);
  SpatialReference wgs84;
  ASSERT_OK(SpatialReference::FromWkid(4326, wgs84));
  TablePtr events;
  EXPECT_EQ(MakeXYEventSource(*table, "Lon", "Latitude", wgs84, events), GDB_E_FIELD_NOT_FOUND);
  ASSERT_OK(MakeXYEventSource(*table, "longitude", "LATITUDE", wgs84, events));
  ASSERT_TRUE(events->IsFeatureClass());
  EXPECT_EQ(events->GetGeometryDef().type, GeometryType::kPoint);
  EXPECT_THAT(FieldNames(*events),
              ElementsAre("OBJECTID", "Shape", "Name", "Sale Price", "Latitude", "LONGITUDE", "Notes"));
  const std::vector<Row> rows = ReadAll(*events);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(std::get<Geometry>(rows[0][1]).Extent().xmin, 11.5);
  EXPECT_EQ(std::get<Geometry>(rows[0][1]).Extent().ymin, 48.1);
  EXPECT_TRUE(std::get<Geometry>(rows[3][1]).IsNull());
  EXPECT_EQ(std::get<std::string>(rows[3][2]), "Nowhere");

  // It copies into a geodatabase, projected, under names that the geodatabase takes.
  WorkspacePtr target;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, folder / "out.gdb", target));
  Fields wanted = events->GetFields();
  ASSERT_OK(SpatialReference::FromWkid(102100, wanted[1].geometry.spatial_reference));
  ConversionResult result;
  ASSERT_OK(ConvertTable(*events, *target, "sales", {.fields = wanted}, result));
  EXPECT_GE(result.table->FindField("Sale_Price"), 0);
  int64_t count = 0;
  ASSERT_OK(result.table->Count({}, count));
  EXPECT_EQ(count, 4);
  EXPECT_TRUE(result.rejected_rows.empty());
}

}  // namespace
}  // namespace zandrel
