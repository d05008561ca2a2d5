/*
 * Copies datasets between workspaces with ExtractData and checks what arrives, what is recorded
 * about it, and what is left after a failure. The fixture adds an empty managed geodatabase to the
 * sample workspace and its Wells table, which serve as target and source in several tests.
 * ExtractData writes the name of the copied table and its field names back into the description,
 * and later steps open the copy by that name. Other tests follow a sync replica from a mobile file
 * into the managed geodatabase, re-key relationship classes, and save connections and descriptions
 * to files.
 */
#include "platform/framework/diagnostics/injected_fault.h"
#include "platform/geodatabase/catalog/attachments.h"
#include "platform/geodatabase/catalog/change_tracking.h"
#include "platform/geodatabase/catalog/replicas.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/copy/extraction.h"
#include "platform/geodatabase/copy/replica_description_file.h"
#include "sample_geodatabase.h"
#include "support/process.h"

// What a copy of published data into the managed geodatabase carries along: the versioning mark, the names of the
// copied fields, the sync replica of a mobile geodatabase, and the files that record it.
namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

class CarriedCopies : public SampleGeodatabase {
 protected:
  // The managed geodatabase is made anew in the test folder for each test, so a test may expect it
  // to start without datasets.
  void SetUp() override {
    SampleGeodatabase::SetUp();
    ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, TestFolder() / "managed.gpkg", managed_));
  }

  WorkspacePtr managed_;
};

TEST_F(CarriedCopies, KeepTheVersioningMarkAndTheSourceNameOfEachField) {
  ASSERT_OK(wells_->RegisterAsVersioned(true));
  ASSERT_OK(Reconnect());
  EXPECT_TRUE(wells_->IsRegisteredAsVersioned());
  ReplicaDescription description{.datasets = {{.name = "Wells", .type = DatasetType::kFeatureClass}}};
  ASSERT_OK(ExtractData(*workspace_, description, *managed_));
  TablePtr copy;
  ASSERT_OK(managed_->OpenTable(description.datasets[0].target_name, copy));
  EXPECT_TRUE(copy->IsRegisteredAsVersioned());
  EXPECT_THAT(description.datasets[0].field_names, ElementsAre(Pair("OBJECTID", "OBJECTID"), Pair("name", "name"),
                                                               Pair("depth", "depth"), Pair("Shape", "Shape")));

  // A text file's column may be called anything; its copy's may not.
  WriteTestFile("text/odd.csv", "my field,select\n1,2\n");
  WorkspacePtr text;
  ASSERT_OK(Workspace::Open(WorkspaceKind::kText, TestFolder() / "text", text));
  ReplicaDescription odd{.datasets = {{.name = "odd.csv", .rows_type = RowsType::kAll}}};
  ASSERT_OK(ExtractData(*text, odd, *managed_));
  ASSERT_OK(managed_->OpenTable(odd.datasets[0].target_name, copy));
  EXPECT_FALSE(copy->IsRegisteredAsVersioned());
  // The pairs run from the published name to the source name. One column has a space in its name
  // and the other is an SQL keyword, so both must be renamed; the object ID is exempt from that
  // check.
  for (const auto& [published, source] : odd.datasets[0].field_names) {
    EXPECT_GE(copy->FindField(published), 0) << published;
    if (copy->GetFields()[copy->FindField(published)].type != FieldType::kOID) EXPECT_NE(published, source);
  }
  EXPECT_EQ(odd.datasets[0].field_names.size(), copy->GetFields().size());
}

TEST_F(CarriedCopies, OfWhichOneFailsLeaveNothingBehind) {
  ASSERT_OK(wells_->AddGlobalId("GlobalID"));
  ASSERT_OK(AddAttachments(*wells_));
  // The missing dataset stands second, so the call fails on a list whose first entry could be
  // copied.
  ReplicaDescription description{
      .datasets = {{.name = "Wells", .type = DatasetType::kFeatureClass}, {.name = "Missing"}}};
  ASSERT_OK(ExpandReplicaDatasets(*workspace_, description));
  EXPECT_EQ(ExtractData(*workspace_, description, *managed_), GDB_E_DATASET_NOT_FOUND);

  std::vector<DatasetName> names;
  std::vector<RelationshipClass> relationships;
  ASSERT_OK(managed_->GetDatasetNames(DatasetType::kAny, names));
  // Relationship classes are checked apart from the dataset names, since the attachments of Wells
  // come with one, Wells__ATTACHREL, that must not stay behind either.
  ASSERT_OK(GetRelationshipClasses(*managed_, relationships));
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(relationships.empty());
}

// A disk that fills at any write of the copy, SQLite's own among them: the copy fails and says so, and the managed
// geodatabase holds no table of it, so that the copy can be made again.
TEST_F(CarriedCopies, ThatAFullDiskStopsLeaveNoTableBehind) {
  const FileSystemPath path = TestFolder() / "managed.gpkg";
  // Lists the tables with the sqlite3 program, independently of the code under test, and sorts
  // them so that two outputs can be compared as plain text. SQLite's and GeoPackage's own tables
  // are left out.
  const auto tables = [&] {
    return RunProgram({"sqlite3", path.Text(),
                       "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' AND name NOT "
                       "LIKE 'gpkg%' ORDER BY 1"})
        .out;
  };
  managed_.reset();
  const std::string before = tables();
  // Round n makes the nth write fail, so the fault moves one write further each time until it lies
  // past the last one and the copy succeeds, which ends the test. Opening the file is part of the
  // faulted stretch too.
  for (int count = 1;; ++count) {
    SCOPED_TRACE(count);
    InjectFaultAt(count);
    WorkspacePtr managed;
    HRESULT hr = Workspace::Open(WorkspaceKind::kEnterprise, path, managed);
    ReplicaDescription description{.datasets = {{.name = "Wells", .type = DatasetType::kFeatureClass}}};
    if (SUCCEEDED(hr)) hr = ExtractData(*workspace_, description, *managed);
    // The fault is turned off before closing and listing, so that just the open and the copy meet
    // it.
    InjectFaultAt(0);
    managed.reset();
    if (SUCCEEDED(hr)) {
      EXPECT_NE(tables(), before);
      // Success in the first round would mean that no fault was ever hit, and the test would have
      // shown nothing.
      EXPECT_GT(count, 1);
      return;
    }
    EXPECT_THAT(GetErrorDescription(), ::testing::HasSubstr("full"));
    // Otherwise the next round could pass on the description left by this one.
    ClearErrorInfo();
    ASSERT_EQ(tables(), before);
  }
}

TEST_F(CarriedCopies, CarryTheSyncReplicaOfAMobileGeodatabaseUnderItsOwnId) {
  ASSERT_OK(wells_->AddGlobalId("GlobalID"));
  WorkspacePtr mobile;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kMobileGeodatabase, TestFolder() / "field.geodatabase", mobile));
  ReplicaDescription description{.datasets = {{.name = "Wells", .type = DatasetType::kFeatureClass}}};
  ASSERT_OK(ExtractData(*workspace_, description, *mobile));
  Replica replica;
  EXPECT_EQ(ReadSyncReplica(*mobile, replica), S_FALSE);
  ASSERT_OK(WriteSyncReplica(*mobile, {.id = "0A1B2C3D-0000-0000-0000-000000000001",
                                       .name = "field",
                                       .owner = "ann",
                                       .service_url = "http://old/rest/services/W/FeatureServer",
                                       .layers = {{.id = 0, .dataset = "Wells", .generation = 5}}}));

  ASSERT_EQ(ReadSyncReplica(*mobile, replica), S_OK);
  ASSERT_EQ(replica.layers.size(), 1U);
  EXPECT_EQ(replica.layers[0].type, DatasetType::kFeatureClass);

  // The copy in the managed geodatabase is what the replica is to hold.
  ReplicaDescription copied{.datasets = {{.name = "Wells", .type = DatasetType::kFeatureClass}}};
  ASSERT_OK(ExtractData(*mobile, copied, *managed_));
  TablePtr copy;
  ASSERT_OK(managed_->OpenTable(copied.datasets[0].target_name, copy));
  // The replica still names the table of the mobile file; from here on it has to name the copy in
  // the managed geodatabase.
  replica.layers[0].dataset = copy->Name();
  EXPECT_EQ(ValidateSyncReplica(*managed_, replica), E_FAIL);  // No replica tracking yet.
  ASSERT_OK(copy->SetArchiving(true));
  ASSERT_OK(copy->SetReplicaTracking(true));
  ASSERT_OK(ValidateSyncReplica(*managed_, replica));

  int64_t generation = 0;
  // The 5 written above came with the replica from the mobile file. It gives way to the managed
  // geodatabase's current generation before registering, and the registered replica keeps that
  // number.
  ASSERT_OK(FixGenerationNumbers(*managed_, replica));
  ASSERT_OK(GetCurrentGeneration(*managed_, generation));
  EXPECT_EQ(replica.layers[0].generation, generation);
  replica.owner = "bob";
  ASSERT_OK(RegisterSyncReplica(*managed_, replica, 10, Duration(10)));
  // An ID can be registered once, so validating the same replica again now reports the clash.
  EXPECT_EQ(ValidateSyncReplica(*managed_, replica), E_ALREADYEXISTS);

  Replica registered;
  // The ID is found in braces and lower case though it was written in upper case without braces.
  ASSERT_OK(OpenReplica(*managed_, "{0a1b2c3d-0000-0000-0000-000000000001}", registered));
  EXPECT_EQ(registered.owner, "bob");
  EXPECT_EQ(registered.layers[0].generation, generation);
  bool replicated = false;
  ASSERT_OK(IsReplicated(*copy, replicated));
  EXPECT_TRUE(replicated);
}

TEST_F(CarriedCopies, AreRecordedInFilesThatKeepNoPasswordInTheClear) {
  const FileSystemPath folder = TestFolder() / "gvxTables";
  ASSERT_OK(folder.CreateDirectory());
  PropertySet connection = managed_->ConnectionProperties();
  connection.Set(ConnectionProperty::kPassword, "s3cret");
  ASSERT_OK(WriteConnectionFile(folder / "targetDatabase.gvx", connection));
  EXPECT_THAT(ReadTestFile(folder / "targetDatabase.gvx"), ::testing::Not(::testing::HasSubstr("s3cret")));
  WorkspacePtr reopened;
  ASSERT_OK(Workspace::Open(folder / "targetDatabase.gvx", reopened));
  std::string password;
  // The password has to survive the trip through the file, although the file's text doesn't show
  // it.
  ASSERT_OK(GetConnectionPassword(reopened->ConnectionProperties(), password));
  EXPECT_EQ(password, "s3cret");

  ASSERT_OK(WriteReplicaDescriptionFile(
      folder / "data.xml",
      {.datasets = {{.name = "Wells", .type = DatasetType::kFeatureClass, .target_name = "S_Wells"},
                    {.name = "Owns", .type = DatasetType::kRelationshipClass}}}));
  ReplicaDescription read;
  ASSERT_EQ(ReadReplicaDescriptionFile(folder / "data.xml", read), S_OK);
  ASSERT_EQ(read.datasets.size(), 2U);
  EXPECT_EQ(read.datasets[0].type, DatasetType::kFeatureClass);
  EXPECT_EQ(read.datasets[0].target_name, "S_Wells");
  EXPECT_EQ(read.datasets[1].type, DatasetType::kRelationshipClass);
  WriteTestFile("gvxTables/other.xml", "<Other/>");
  // Well-formed XML with another root element gives S_FALSE and no failure code, so a caller has
  // to compare with S_OK before using the description.
  EXPECT_EQ(ReadReplicaDescriptionFile(folder / "other.xml", read), S_FALSE);
}

TEST_F(CarriedCopies, OfMobileGeodatabasesAreDeletedWithTheirLocks) {
  const FileSystemPath file = TestFolder() / "x.geodatabase";
  {
    // The inner block lets go of the table and the workspace before the file is deleted. The lock
    // data beside the file outlives them, so the deletion has to remove it as well.
    WorkspacePtr mobile;
    TablePtr table;
    ASSERT_OK(Workspace::Create(WorkspaceKind::kMobileGeodatabase, file, mobile));
    ASSERT_OK(mobile->CreateTable("T", {{"a", FieldType::kInteger}}, table));
  }
  ASSERT_TRUE(FileSystemPath(file.Text() + ".locks").Exists());
  ASSERT_OK(DeleteWorkspace(file));
  EXPECT_FALSE(file.Exists());
  EXPECT_FALSE(FileSystemPath(file.Text() + ".locks").Exists());
  // Deleting what is already gone counts as success, so the call can be repeated.
  EXPECT_OK(DeleteWorkspace(file));
}

// Wells 1 and 3 each own a row of "Owners" through their object IDs, and have attachments keyed on them.
TEST_F(CarriedCopies, ReKeyARelationshipClassFromObjectIdsToGlobalIds) {
  TablePtr owners, attachments;
  ASSERT_OK(AddAttachments(*wells_));
  ASSERT_OK(workspace_->CreateTable("Owners", {{"well", FieldType::kInteger}}, owners));
  ASSERT_OK(CreateRelationshipClass(*workspace_, {.name = "Owns",
                                                  .origin = "Wells",
                                                  .destination = "Owners",
                                                  .origin_primary_key = "OBJECTID",
                                                  .origin_foreign_key = "well"}));
  // Of the four rows, 9 matches no well and NULL points nowhere, so after the change those two
  // hold nulls while 1 and 3 hold the GlobalIDs of their wells.
  ASSERT_OK(workspace_->ExecuteSql("INSERT INTO Owners (well) VALUES (1), (3), (9), (NULL)"));
  ASSERT_OK(workspace_->ExecuteSql("INSERT INTO Wells__ATTACH (REL_OBJECTID, ATT_NAME) VALUES (3, 'c.jpg')"));
  EXPECT_EQ(MigrateRelationshipClassToGlobalIds(*workspace_, "Owns"), E_FAIL);  // Wells has no GlobalIDs.

  ASSERT_OK(wells_->AddGlobalId("GlobalID"));
  ASSERT_OK(MigrateRelationshipClassToGlobalIds(*workspace_, "Owns"));
  ASSERT_OK(MigrateRelationshipClassToGlobalIds(*workspace_, "Wells__ATTACHREL"));
  EXPECT_EQ(MigrateRelationshipClassToGlobalIds(*workspace_, "Owns"), S_FALSE);

  const Values global_ids = ValuesOf(*wells_, "GlobalID");
  // Opened again because the well field has changed from integer to GUID since the earlier handle
  // was made.
  ASSERT_OK(workspace_->OpenTable("Owners", owners));
  EXPECT_EQ(owners->GetFields()[owners->FindField("well")].type, FieldType::kGUID);
  EXPECT_EQ(ValuesOf(*owners, "well"), (Values{global_ids[0], global_ids[2], {}, {}}));
  RelationshipClass owns;
  ASSERT_OK(OpenRelationshipClass(*workspace_, "Owns", owns));
  EXPECT_EQ(owns.origin_primary_key, "GlobalID");

  ASSERT_EQ(OpenAttachmentTable(*wells_, attachments), S_OK);
  EXPECT_EQ(attachments->FindField("REL_OBJECTID"), -1);
  EXPECT_EQ(ValuesOf(*attachments, "REL_GLOBALID"), Values{global_ids[2]});
  std::vector<Index> indexes;
  ASSERT_OK(attachments->GetIndexes(indexes));
  // Without an index on the new key, finding the attachments of a row would mean scanning the
  // table.
  EXPECT_THAT(indexes, testing::Contains(testing::Field(&Index::fields, ElementsAre("REL_GLOBALID"))));
  // Deleting a well still takes its attachments along, now by GlobalID.
  ASSERT_OK(wells_->DeleteRow(3));
  EXPECT_EQ(ValuesOf(*attachments, "ATT_NAME"), Values{});
}

// A layer of shapes of several kinds is refused by every store that holds one kind to a feature class, one without a
// shape by a file geodatabase, which cannot make a feature class of no kind; the managed geodatabase keeps that one, as
// the snapshot of a table whose rows were all deleted.
TEST_F(CarriedCopies, OfALayerOfShapesOfSeveralKindsOrOfNoneAreRefusedSayingSo) {
  constexpr std::string_view kNoKind = "'places' is of no one kind of shape, and holds no shape to take its kind from";
  // The flag marks the cases that the managed geodatabase accepts although the file geodatabase
  // refuses them: a row without a shape, and no rows at all.
  const struct {
    const char* rows;
    std::string_view refusal;
    bool managed_keeps;
  } cases[] = {
      {"1,POINT (0 0)\n2,\"LINESTRING (0 0,1 1)\"\n", "'places' holds points and lines", false},
      {"1,\n", kNoKind, true},
      {"", kNoKind, true},
  };
  WorkspacePtr file_geodatabase;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, TestFolder() / "target.gdb", file_geodatabase));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    const FileSystemPath csv = TestFolder() / "places.csv";
    ASSERT_OK(csv.Write(std::string("id,WKT\n") + c.rows));
    const FileSystemPath gpkg = TestFolder() / "places.gpkg";
    // ogr2ogr won't write over an existing file unless told to, so the last round's is removed. In
    // the first round there is none, and the call must still succeed.
    ASSERT_OK(gpkg.Delete());
    // GEOMETRY as the layer type leaves it open to shapes of any kind, which the cases depend on.
    // The WKT column becomes the shape and isn't kept as a field.
    const ProcessResult made =
        RunProgram({"ogr2ogr", "-f", "GPKG", gpkg.Native(), csv.Native(), "-oo", "GEOM_POSSIBLE_NAMES=WKT", "-oo",
                    "KEEP_GEOM_COLUMNS=NO", "-nlt", "GEOMETRY", "-nln", "places"});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    WorkspacePtr source;
    ASSERT_OK(Workspace::Open(WorkspaceKind::kGeoPackage, gpkg, source, WorkspaceAccess::kReadOnly));
    for (Workspace* target : {file_geodatabase.get(), managed_.get()}) {
      const bool kept = c.managed_keeps && target == managed_.get();
      SCOPED_TRACE(kept ? "kept" : "refused");
      ReplicaDescription description{.datasets = {{.name = "places", .type = DatasetType::kFeatureClass}}};
      const HRESULT hr = ExtractData(*source, description, *target);
      // The names are read whatever the result was, since a refused copy must leave the target
      // empty and a kept one must add exactly one dataset.
      std::vector<DatasetName> names;
      ASSERT_OK(target->GetDatasetNames(DatasetType::kAny, names));
      if (kept) {
        EXPECT_OK(hr);
        EXPECT_EQ(names.size(), 1U);
        TablePtr copy;
        ASSERT_OK(target->OpenTable(description.datasets[0].target_name, copy));
        // Cleared away because the next case shares this target and again expects it to end up
        // with a single dataset.
        ASSERT_OK(copy->Delete());
        continue;
      }
      EXPECT_TRUE(FAILED(hr));
      EXPECT_THAT(GetErrorDescription(), HasSubstr(c.refusal));
      EXPECT_TRUE(names.empty());
    }
  }
}

}  // namespace
}  // namespace zandrel
