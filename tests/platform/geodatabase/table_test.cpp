#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <latch>
#include <thread>
#include <vector>

#include "platform/framework/diagnostics/injected_fault.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/catalog/domains.h"
#include "sample_geodatabase.h"
#include "support/fake_clock.h"
#include "support/process.h"

namespace zandrel {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Tables = SampleGeodatabase;

TEST_F(Tables, RefuseARowThatBreaksARuleAndProjectTheOthers) {
  ASSERT_OK(AddDomain(
      *workspace_,
      {.name = "Deep", .field_type = FieldType::kInteger, .type = DomainType::kRange, .minimum = 20, .maximum = 50}));
  ASSERT_OK(wells_->SetFieldDomain("depth", "deep"));
  ASSERT_OK(Reconnect());

  InsertCursor cursor;
  ASSERT_OK(wells_->Insert(cursor));
  for (Row bad : {Row{{}, "toolong", 20, {}}, Row{{}, "d", 51, {}}, Row{{}, "d", 20.5, {}},
                  Row{{}, "d", 20, Shape("LINESTRING (0 0,1 1)")}}) {
    EXPECT_EQ(cursor.Insert(bad), GDB_E_INVALID_VALUE);
  }
  Row good = {{}, "ééééé", "50", Shape("POINT Z (1113194.908 0 7)", SpatialReference::WebMercator())};
  ASSERT_OK(cursor.Insert(good));
  ASSERT_OK(cursor.Finish());
  Envelope extent;
  ASSERT_OK(wells_->GetExtent(extent));
  EXPECT_EQ(good[kId], FieldValue(4));
  EXPECT_NEAR(extent.xmax, 10, 1e-6);

  EXPECT_OK(Rename(1, "old"));  // Its depth is older than the domain.
  int64_t count = 0;
  EXPECT_EQ(wells_->UpdateRows({}, {{"depth", {}, "depth + 15"}}, Stamping::kStamp, count), GDB_E_INVALID_VALUE);
  EXPECT_EQ(ValuesOf(*wells_, "depth", {.order_by = {{"depth", false}}}), (Values{50, 30, 20, 10}));

  DomainUsage usage;
  ASSERT_OK(GetCountOfObjectClassesUsingDomain(*workspace_, "Deep", {"data.gvx.wells"}, usage));
  EXPECT_THAT(usage, ::testing::FieldsAre(1, false));
  EXPECT_EQ(DeleteDomain(*workspace_, "Deep"), E_FAIL);
}

// The hook hears of a table before it is made, and its refusal makes none. A table that another connection makes
// meanwhile is not this creation's: the second hook hears that it made none.
TEST_F(Tables, ATableIsNamedToItsHookBeforeItIsMade) {
  std::vector<std::string> heard;
  std::vector<std::string> not_made;
  workspace_->SetBeforeCreateTable(
      [&](std::string_view name) {
        DatasetName found;
        EXPECT_EQ(workspace_->FindDataset(name, DatasetType::kAny, found), S_FALSE);
        heard.emplace_back(name);
        if (name == "Taken") {
          WorkspacePtr other;
          TablePtr theirs;
          EXPECT_OK(Workspace::Open(File(), other));
          EXPECT_OK(other->CreateTable("Taken", {{"theirs", FieldType::kString, 5}}, theirs));
        }
        return name == "Refused" ? Fail(E_ACCESSDENIED, "Not that one.") : S_OK;
      },
      [&](std::string_view name) { not_made.emplace_back(name); });
  TablePtr table;
  ASSERT_OK(workspace_->CreateTable("Roads", {{"name", FieldType::kString, 5}}, table));
  EXPECT_EQ(workspace_->CreateTable("Refused", {{"name", FieldType::kString, 5}}, table), E_ACCESSDENIED);
  EXPECT_EQ(workspace_->CreateTable("Wells", {{"name", FieldType::kString, 5}}, table), E_ALREADYEXISTS);
  EXPECT_TRUE(FAILED(workspace_->CreateTable("Taken", {{"name", FieldType::kString, 5}}, table)));
  EXPECT_EQ(heard, (std::vector<std::string>{"Roads", "Refused", "Taken"}));
  EXPECT_EQ(not_made, std::vector<std::string>{"Taken"});
  DatasetName found;
  EXPECT_EQ(workspace_->FindDataset("Refused", DatasetType::kAny, found), S_FALSE);
  ASSERT_OK(workspace_->OpenTable("Taken", table));
  EXPECT_GE(table->FindField("theirs"), 0);
  workspace_->SetBeforeCreateTable(nullptr);
}

TEST_F(Tables, StampWhoEditedAndWhen) {
  FakeClock clock;
  ASSERT_OK(wells_->AddField({"creator", FieldType::kString}));
  ASSERT_OK(wells_->AddField({"editor", FieldType::kString}));
  ASSERT_OK(wells_->AddField({"edited", FieldType::kDate}));
  ASSERT_OK(wells_->SetEditorTracking({"creator", "", "editor", "edited"}));
  ASSERT_OK(Reconnect());
  ASSERT_OK(workspace_->ExecuteSql("UPDATE Wells SET edited = TIMESTAMP '1970-01-01 00:00:02' WHERE name = ?", {"a"}));
  EXPECT_EQ(workspace_->ExecuteSql("SELECT 1; DELETE FROM Wells"), GDB_E_INVALID_SQL);
  workspace_->SetEditor("o'neil");
  ASSERT_OK(AddWell("d", 4));
  workspace_->SetEditor("bob");
  Sleep(5ms);
  ASSERT_OK(Rename(4, "e"));

  EXPECT_EQ(ValuesOf(*wells_, "creator"), (Values{{}, {}, {}, "o'neil"}));
  EXPECT_EQ(ValuesOf(*wells_, "editor").back(), FieldValue("bob"));
  EXPECT_EQ(ValuesOf(*wells_, "edited"), (Values{2000, {}, {}, FakeClock::kStart + 5}));
  EXPECT_EQ(wells_->DeleteField("edited"), E_FAIL);
  EXPECT_TRUE(wells_->Definition().editor_tracking.dates_in_utc);

  // Data made elsewhere may keep its dates in the database's own time, and the catalog says so.
  ASSERT_OK(wells_->SetEditorTracking({"creator", "", "editor", "edited", /*dates_in_utc=*/false}));
  ASSERT_OK(Reconnect());
  EXPECT_TRUE(wells_->Definition().editor_tracking.IsEnabled());
  EXPECT_FALSE(wells_->Definition().editor_tracking.dates_in_utc);
}

TEST_F(Tables, ChangeFieldsAndIndexesWhileArchiving) {
  ASSERT_OK(wells_->SetArchiving(true));
  ASSERT_OK(wells_->AddGlobalId("GlobalID"));
  ASSERT_OK(wells_->AddField({.name = "kind", .nullable = false, .default_value = "dry"}));
  ASSERT_OK(wells_->AddIndex({"by_depth", {"DEPTH", "kind"}, false}));
  ASSERT_OK(wells_->AddIndex({.name = "by_name", .fields = {"name"}, .unique = true}));
  EXPECT_EQ(AddWell("a", 9), GDB_E_INVALID_VALUE);
  ASSERT_OK(wells_->DeleteField("depth"));
  ASSERT_OK(wells_->RenameField("kind", "state"));
  ASSERT_OK(wells_->RebuildSpatialIndex());
  ASSERT_OK(Reconnect());
  ASSERT_OK(Rename(2, "z"));
  const Values ids = ValuesOf(*wells_, "GlobalID");
  ASSERT_OK(wells_->DeleteRow(3));

  EXPECT_TRUE(!IsNull(ids[0]) && ids[0] != ids[1]);
  EXPECT_EQ(ValuesOf(*wells_, "state", {.geometry = Shape("POINT (2 2)")}), Values{"dry"});
  std::vector<Index> indexes;
  ASSERT_OK(wells_->GetIndexes(indexes));
  using ::testing::Field;
  EXPECT_THAT(indexes, ::testing::ElementsAre(Field(&Index::name, "Shape_INDEX"), Field(&Index::name, "GDB_GlobalID"),
                                              Field(&Index::name, "by_name")));
  // The old state of the renamed row and the whole of the deleted one stay, with the generation they ended in.
  const std::string history =
      RunProgram({"ogrinfo", "-ro", "data.gpkg", "-sql",
                  "SELECT group_concat(name, '+') AS ended, count(DISTINCT GDB_TO_DATE) AS generations"
                  " FROM GDB_History_Wells WHERE GlobalID IS NOT NULL"})
          .out;
  EXPECT_THAT(history, ::testing::HasSubstr("ended (String) = b+c"));
  EXPECT_THAT(history, ::testing::HasSubstr("generations (Integer) = 2"));
}

// Thousands of points make an index three levels deep, which is built in one pass: SQLite finds it sound, a search
// through it finds the rows that lie in the window, and the triggers that keep it go on working as rows change.
TEST_F(Tables, ASpatialIndexBuiltInOnePassFindsTheRowsInAWindow) {
  TablePtr trees;
  ASSERT_OK(workspace_->CreateTable("Trees", {{"n", FieldType::kInteger}, ShapeField(GeometryType::kPoint)}, trees,
                                    {.spatial_index = false}));
  std::vector<std::pair<double, double>> points;
  uint32_t state = 7;
  const auto next = [&] { return (state = state * 1'103'515'245 + 12'345) % 1'000'000 / 10'000.0; };
  InsertCursor cursor;
  ASSERT_OK(trees->Insert(cursor));
  for (int n = 0; n < 6'000; ++n) {
    Row row = trees->NewRow();
    row[1] = n;
    if (n == 10) row[2] = Shape("POINT EMPTY");  // And row 11 has none at all.
    if (n != 10 && n != 11) {
      const double x = next();
      const double y = next();
      points.emplace_back(x, y);
      row[2] = Geometry::FromPoint({x, y});
    }
    ASSERT_OK(cursor.Insert(row));
  }
  ASSERT_OK(cursor.Finish());
  ASSERT_OK(trees->RebuildSpatialIndex());

  const auto check = [](std::string_view sql) {
    return RunProgram({"ogrinfo", "-ro", "-q", "data.gpkg", "-sql", std::string(sql)}).out;
  };
  EXPECT_THAT(check("SELECT rtreecheck('rtree_Trees_Shape') AS verdict"), HasSubstr("verdict (String) = ok"));
  EXPECT_THAT(check("SELECT count(*) AS indexed FROM rtree_Trees_Shape"), HasSubstr("indexed (Integer) = 5998"));
  const auto in_window = [&](double x, double y) {
    return ValuesOf(*trees, "n",
                    {.geometry = Shape(
                         fmt::format("POLYGON (({0} {1},{2} {1},{2} {3},{0} {3},{0} {1}))", x, y, x + 10, y + 10))})
        .size();
  };
  for (const auto& [x, y] : {std::pair{0.0, 0.0}, {45.5, 12.25}, {90.0, 90.0}}) {
    SCOPED_TRACE(fmt::format("{} {}", x, y));
    const auto inside = std::ranges::count_if(points, [&](const std::pair<double, double>& point) {
      return point.first >= x && point.first <= x + 10 && point.second >= y && point.second <= y + 10;
    });
    EXPECT_EQ(in_window(x, y), static_cast<size_t>(inside));
  }

  const size_t before = in_window(200, 200);
  Row far = trees->NewRow();
  far[1] = 6'000;
  far[2] = Geometry::FromPoint({205, 205});
  ASSERT_OK(trees->InsertRow(far));
  EXPECT_EQ(in_window(200, 200), before + 1);
  ASSERT_OK(trees->DeleteRow(std::get<int64_t>(far[0])));
  EXPECT_EQ(in_window(200, 200), before);
  EXPECT_THAT(check("SELECT rtreecheck('rtree_Trees_Shape') AS verdict"), HasSubstr("verdict (String) = ok"));
}

// The numbers of the rows that each of a few windows finds: near the origin, where the float boxes of the index round
// coordinates of ten to the minus forty, beyond floats' 24 bits, at the edge of what a float can hold and beyond it.
std::vector<Values> FoundInWindows(Table& table) {
  std::vector<Values> found;
  for (const std::string_view window : {"0 0,60 60", "0 0,1e-35 1e-35", "16777216 16777216,16777217.5 16777217.5",
                                        "3.4e38 -1,3.5e38 1", "1e299 -1,1e301 1", "-1e301 -1e301,1e301 1e301"}) {
    const auto corners = Split(window, ',');
    const auto low = Split(corners[0], ' ');
    const auto high = Split(corners[1], ' ');
    found.push_back(ValuesOf(table, "n",
                             {.geometry = Shape(fmt::format("POLYGON (({0} {1},{2} {1},{2} {3},{0} {3},{0} {1}))",
                                                            low[0], low[1], high[0], high[1]))}));
  }
  return found;
}

// A shape of the kind for row n: most lie in a square of 100, some far out or very small, one empty, one missing.
FieldValue ShapeOfRow(GeometryType kind, int n) {
  if (n == 3) return FieldValue{};
  const auto [x, y] = std::array<std::pair<double, double>, 6>{std::pair{n * 37 % 100 + 0.5, n * 53 % 100 + 0.25},
                                                               {16777216.25 + n % 3 * 0.5, 16777216.75},
                                                               {1e-40 * n, 1e-40},
                                                               {3.4e38, 0},
                                                               {1e300, 0},
                                                               {n * 37 % 100 + 0.5, n * 53 % 100 + 0.25}}[n % 6];
  const double size = x < 1 ? 1e-41 : x > 1e7 ? x / 1e7 : 2;
  switch (kind) {
    case GeometryType::kPoint:
      return n == 5 ? Shape("POINT EMPTY") : Geometry::FromPoint({x, y});
    case GeometryType::kPolyline:
      return Shape(n == 5 ? "LINESTRING EMPTY" : fmt::format("LINESTRING ({} {},{} {})", x, y, x + size, y + size));
    default:
      // And one polygon so wide that its box has no centre a float can hold.
      if (n == 7) return Shape("POLYGON ((-1e300 -1e300,1e300 -1e300,1e300 1e300,-1e300 -1e300))");
      return Shape(n == 5 ? "POLYGON EMPTY"
                          : fmt::format("POLYGON (({0} {1},{2} {1},{2} {3},{0} {1}))", x, y, x + size, y + size));
  }
}

// Tables of points, lines and polygons of none, one, a node's count (51), one more and many rows: each window finds
// what a scan of the rows finds, through the index built in one pass, built again, and kept by its triggers as
// rows are added, moved and deleted.
TEST_F(Tables, ASpatialIndexBuiltInOnePassFindsWhatAScanOfTheRowsFinds) {
  for (const GeometryType kind : {GeometryType::kPoint, GeometryType::kPolyline, GeometryType::kPolygon}) {
    for (const int rows : {0, 1, 51, 52, 700}) {
      SCOPED_TRACE(fmt::format("kind {} rows {}", static_cast<int>(kind), rows));
      const std::string name = fmt::format("Shapes{}_{}", static_cast<int>(kind), rows);
      TablePtr table;
      ASSERT_OK(workspace_->CreateTable(name, {{"n", FieldType::kInteger}, ShapeField(kind)}, table,
                                        {.spatial_index = false}));
      InsertCursor cursor;
      ASSERT_OK(table->Insert(cursor));
      for (int n = 0; n < rows; ++n) {
        Row row = table->NewRow();
        row[1] = n;
        row[2] = ShapeOfRow(kind, n);
        ASSERT_OK(cursor.Insert(row));
      }
      ASSERT_OK(cursor.Finish());
      const std::vector<Values> scanned = FoundInWindows(*table);
      ASSERT_OK(table->RebuildSpatialIndex());
      EXPECT_EQ(FoundInWindows(*table), scanned);
      ASSERT_OK(table->RebuildSpatialIndex());
      EXPECT_EQ(FoundInWindows(*table), scanned);

      // SQLite's own rounding, which the triggers use, stores a coordinate beyond a float's range as infinite.
      for (const int like : {1, 2}) {
        Row added = table->NewRow();
        added[1] = rows + like;
        added[2] = ShapeOfRow(kind, like);
        ASSERT_OK(table->InsertRow(added));
      }
      if (rows > 0) ASSERT_OK(table->DeleteRow(1));
      if (rows > 2) {
        Row moved;
        ASSERT_OK(table->GetRow(3, moved));
        moved[2] = ShapeOfRow(kind, 0);
        ASSERT_OK(table->UpdateRow(moved));
      }
      const std::vector<Values> edited = FoundInWindows(*table);
      ASSERT_OK(table->DeleteIndex("Shape_INDEX"));
      EXPECT_EQ(FoundInWindows(*table), edited);
    }
  }
}

// A rebuild that fails at any of its writes says so, and leaves the table with an index that finds what a scan finds
// or with none.
TEST_F(Tables, ASpatialIndexWhoseBuildFailsIsSoundOrGone) {
  TablePtr table;
  ASSERT_OK(workspace_->CreateTable("Faulty", {{"n", FieldType::kInteger}, ShapeField(GeometryType::kPoint)}, table,
                                    {.spatial_index = false}));
  InsertCursor cursor;
  ASSERT_OK(table->Insert(cursor));
  for (int n = 0; n < 300; ++n) {
    Row row = table->NewRow();
    row[1] = n;
    row[2] = Geometry::FromPoint({n % 20 * 3 + 0.5, n / 20 * 3 + 0.5});
    ASSERT_OK(cursor.Insert(row));
  }
  ASSERT_OK(cursor.Finish());
  const std::vector<Values> scanned = FoundInWindows(*table);
  int failures = 0;
  for (int64_t fault = 1; fault < 2'000; ++fault) {
    InjectFaultAt(fault);
    const HRESULT hr = table->RebuildSpatialIndex();
    InjectFaultAt(0);
    EXPECT_EQ(FoundInWindows(*table), scanned) << "write " << fault;
    if (SUCCEEDED(hr)) break;
    ++failures;
  }
  EXPECT_GT(failures, 0);
}

TEST_F(Tables, RollBackASessionOrOneOperationOfIt) {
  {
    EditSession unsaved;
    ASSERT_OK(unsaved.Start(*workspace_));
    ASSERT_OK(wells_->DeleteRow(1));
  }
  EditSession session, operation;
  ASSERT_OK(session.Start(*workspace_));
  ASSERT_OK(AddWell("d", 4));
  ASSERT_OK(operation.Start(*workspace_));
  ASSERT_OK(AddWell("e", 5));
  operation.Abort();
  ASSERT_OK(session.Save());
  EXPECT_EQ(ValuesOf(*wells_, "name"), (Values{"a", "b", "c", "d"}));
}

// Renamed aside, the table keeps its rows, history, changes and indexes, and its old name is free for a new table with
// the same indexes.
// A table is found by its name as it is listed, and with its ASCII letters in another case, with its shape.
TEST_F(Tables, AreOpenedByTheirNameInAnyCase) {
  TablePtr made;
  ASSERT_OK(workspace_->CreateTable("Bäche", {ShapeField(GeometryType::kPoint)}, made));
  made.reset();
  wells_.reset();
  for (const auto& [asked, stored] : {std::pair{"Wells", "Wells"}, std::pair{"wELLS", "Wells"},
                                      std::pair{"Bäche", "Bäche"}, std::pair{"bäCHE", "Bäche"}}) {
    TablePtr table;
    ASSERT_OK(workspace_->OpenTable(asked, table)) << asked;
    EXPECT_EQ(table->StoredName(), stored);
    EXPECT_GE(FindField(table->GetFields(), FieldType::kGeometry), 0) << asked;
  }
  TablePtr none;
  EXPECT_EQ(workspace_->OpenTable("Well", none), GDB_E_DATASET_NOT_FOUND);
}

TEST_F(Tables, AreRenamedWithWhatCarriesTheirName) {
  ASSERT_OK(wells_->SetArchiving(true));
  ASSERT_OK(wells_->SetReplicaTracking(true));
  ASSERT_OK(wells_->AddIndex({"by_depth", {"depth"}, false}));
  ASSERT_OK(Rename(1, "z"));
  ASSERT_OK(wells_->Rename("Wells_aside"));
  wells_.reset();
  TablePtr aside;
  ASSERT_OK(workspace_->OpenTable("Wells_aside", aside));
  EXPECT_EQ(ValuesOf(*aside, "name", {.geometry = Shape("POINT (2 2)")}), Values{"b"});
  EXPECT_EQ(ValuesOf(*aside, "name"), (Values{"z", "b", "c"}));
  std::vector<Index> indexes;
  ASSERT_OK(aside->GetIndexes(indexes));
  EXPECT_THAT(indexes, ::testing::Contains(::testing::Field(&Index::name, "by_depth")));
  int64_t count = 0;
  ASSERT_OK(aside->UpdateRows({.object_ids = std::vector<int64_t>{3}}, {{"name", "y"}}, Stamping::kStamp, count));
  const std::string kept = RunProgram({"ogrinfo", "-ro", "-q", File().Text(), "-sql",
                                       "SELECT (SELECT count(*) FROM GDB_History_Wells_aside) AS history,"
                                       " (SELECT count(*) FROM GDB_Changes WHERE dataset = 'Wells_aside') AS changes,"
                                       " (SELECT count(*) FROM GDB_Changes WHERE dataset = 'Wells') AS stale"})
                               .out;
  EXPECT_THAT(kept, ::testing::HasSubstr("history (Integer) = 2"));
  EXPECT_THAT(kept, ::testing::HasSubstr("changes (Integer) = 2"));
  EXPECT_THAT(kept, ::testing::HasSubstr("stale (Integer) = 0"));

  TablePtr again;
  ASSERT_OK(
      workspace_->CreateTable("Wells", {{"name", FieldType::kString, 5}, ShapeField(GeometryType::kPoint)}, again));
  ASSERT_OK(again->AddIndex({"by_depth", {"name"}, false}));
  EXPECT_EQ(aside->Rename("Wells"), E_ALREADYEXISTS);
  ASSERT_OK(Reconnect());
  EXPECT_EQ(ValuesOf(*wells_, "name"), Values{});
}

// A table's lock files go with it, so that names once tried leave nothing behind in the lock folder.
TEST_F(Tables, TakeTheirLockFilesAlongWhenDeletedOrWhenTheirMakingFails) {
  const FileSystemPath locks(File().Text() + ".locks");
  TablePtr roads;
  ASSERT_OK(workspace_->CreateTable("Roads", {{"name", FieldType::kString, 5}}, roads));
  ASSERT_TRUE((locks / "roads.lock").Exists());
  ASSERT_OK(roads->Delete());
  EXPECT_FALSE((locks / "roads.lock").Exists());
  EXPECT_FALSE((locks / "roads.turn.lock").Exists());
  EXPECT_TRUE((locks / "wells.lock").Exists());

  int failures = 0;
  for (int64_t fault = 1;; ++fault) {
    InjectFaultAt(fault);
    TablePtr tried;
    const HRESULT hr = workspace_->CreateTable("Tried", {{"name", FieldType::kString, 5}}, tried);
    InjectFaultAt(0);
    if (SUCCEEDED(hr)) break;
    ++failures;
    EXPECT_FALSE((locks / "tried.lock").Exists()) << "write " << fault;
  }
  EXPECT_GT(failures, 0);
}

TEST_F(Tables, AnotherProcessBlocksTheSchemaLockAndLosesItsEditWhenKilled) {
  wells_.reset();
  workspace_.reset();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    EditSession session;
    bool editing = SUCCEEDED(Reconnect()) && SUCCEEDED(session.Start(*workspace_)) && SUCCEEDED(wells_->DeleteRow(1));
    for (int i = 0; i < 500; ++i) editing = editing && SUCCEEDED(AddWell("x", i));
    if (write(ready[1], &editing, 1) == 1) sleep(60);
    _exit(1);
  }
  bool editing = false;
  close(ready[1]);
  EXPECT_EQ(read(ready[0], &editing, 1), 1);
  close(ready[0]);
  EXPECT_TRUE(editing);
  EXPECT_OK(Reconnect());
  EXPECT_EQ(wells_->ChangeSchemaLock(SchemaLock::kExclusive), GDB_E_SCHEMA_LOCK_CONFLICT);
  EXPECT_EQ(wells_->AddField({"more"}), GDB_E_SCHEMA_LOCK_CONFLICT);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);

  ASSERT_OK(Reconnect());
  EXPECT_EQ(ValuesOf(*wells_, "name"), (Values{"a", "b", "c"}));
  WorkspacePtr second;
  TablePtr again;
  ASSERT_OK(wells_->ChangeSchemaLock(SchemaLock::kExclusive));
  ASSERT_OK(wells_->ChangeSchemaLock(SchemaLock::kExclusive));
  ASSERT_OK(Workspace::Open(WorkspaceKind::kEnterprise, File(), second));
  EXPECT_EQ(second->OpenTable("wells", again), GDB_E_SCHEMA_LOCK_CONFLICT);
  ASSERT_OK(workspace_->OpenTable("data.gvx.WELLS", again));
  EXPECT_EQ(again, wells_);
}

// GDAL makes its own tables of a geodatabase when they are first needed: for spatial indexes, field aliases and each
// spatial reference. Two connections that make the first tables of a new geodatabase at once both need them, and
// neither may fail for the other. The race is short, so it is run many times.
TEST(SharedGeodatabase, TwoConnectionsMakeItsFirstTablesAtOnce) {
  const Fields fields{{.name = "Price", .type = FieldType::kDouble, .alias = "Sale price"},
                      {.name = "Shape",
                       .type = FieldType::kGeometry,
                       .geometry = {GeometryType::kPoint, SpatialReference::WebMercator()}}};
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    const FileSystemPath path = TestFolder() / fmt::format("shared{}.gpkg", round);
    WorkspacePtr created;
    ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, path, created));
    std::array<HRESULT, 2> results{E_FAIL, E_FAIL};
    std::array<std::string, 2> errors;
    std::vector<std::thread> connections;
    std::latch ready(results.size());
    for (size_t i = 0; i < results.size(); ++i) {
      connections.emplace_back([&, i] {
        WorkspacePtr workspace;
        TablePtr table;
        results[i] = Workspace::Open(WorkspaceKind::kEnterprise, path, workspace);
        ready.arrive_and_wait();
        // As a bulk load does it: the index after the rows.
        if (SUCCEEDED(results[i])) {
          results[i] = workspace->CreateTable(fmt::format("sales{}", i), fields, table, {.spatial_index = false});
        }
        if (SUCCEEDED(results[i])) results[i] = table->RebuildSpatialIndex();
        errors[i] = GetErrorDescription();
      });
    }
    for (std::thread& connection : connections) connection.join();
    for (size_t i = 0; i < results.size(); ++i) ASSERT_OK(results[i]) << "round " << round << ": " << errors[i];
  }
}

}  // namespace
}  // namespace zandrel
