#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "platform/geodatabase/catalog/domains.h"
#include "sample_geodatabase.h"
#include "support/fake_clock.h"
#include "support/process.h"

namespace zandrel {
namespace {

using namespace std::chrono_literals;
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

}  // namespace
}  // namespace zandrel
