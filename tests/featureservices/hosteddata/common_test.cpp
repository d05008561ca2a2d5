/*
 * Covers the code behind hosted feature services that works on a database: finding a tenant's
 * connection file, turning connection properties into JSON and a service document, tracking
 * editors, and deleting managed tables. SetUp builds a new workspace for each test, and two of the
 * tests lead the code back to it by writing connection_string_ to .gvx files. Some calls depend on
 * earlier ones, such as enabling editor tracking before stamping rows, or locking tables before
 * deleting them, and the tests try the early call too.
 */
#include "featureservices/hosteddata/database_connection.h"
#include "featureservices/hosteddata/ds_editor_track.h"
#include "featureservices/hosteddata/managed_tables_deleter.h"
#include "platform/framework/scope_exit.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/geodatabase/catalog/attachments.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/dates.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

// A database with the table "a", which has attachments, and "b".
class HostedDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, TestFolder() / "db.gpkg", workspace_));
    TablePtr table;
    ASSERT_OK(workspace_->CreateTable("b", {}, table));
    ASSERT_OK(workspace_->CreateTable("a", {{"Editor", FieldType::kString}}, table));
    ASSERT_OK(AddAttachments(*table));
    ASSERT_OK(BuildConnectString(EnterpriseConnection(workspace_->Path()), connection_string_));
  }

  WorkspacePtr workspace_;
  std::string connection_string_;
};

TEST_F(HostedDatabase, ATenantReachesOnlyAFileInTheServersFolder) {
  WriteTestFile("tenants/t1_ds.gvx", connection_string_);
  WriteTestFile("t2_ds.gvx", connection_string_);
  const auto open = [](const char* tenant, const char* source) {
    WorkspacePtr opened;
    return OpenWorkspaceFromConnectionInfo({{"tenantId", tenant}, {"dataSourceName", source}}, *NewGPMessages(),
                                           opened);
  };
  // tenants/t1_ds.gvx exists already, but without a server environment there is no folder to look
  // in.
  EXPECT_EQ(open("t1", "ds"), E_UNEXPECTED);

  ServerEnvironment environment;
  environment.properties.Set(ServerProperty::kConnectionFileLocation, (TestFolder() / "tenants").Text());
  SetServerEnvironment(environment);
  // The environment outlives the test, so it is cleared on every way out, a failed assertion
  // included.
  const ScopeExit leave([] { SetServerEnvironment(std::nullopt); });
  EXPECT_OK(open("t1", "ds"));
  EXPECT_EQ(open("t2", "ds"), E_UNEXPECTED);
  EXPECT_EQ(open("", "ds"), E_UNEXPECTED);
  EXPECT_EQ(open("t1", ""), E_INVALIDARG);
  // Joined to the folder, this would name tenants/../t2_ds.gvx, which exists, so the error must
  // come from a check of the text and not from a missing file.
  EXPECT_EQ(open("../t2", "ds"), E_INVALIDARG);
  EXPECT_EQ(open("t1", "x\\ds"), E_INVALIDARG);
}

TEST_F(HostedDatabase, APasswordIsDecryptedForTheDefinitionAndEncryptedInItsDocument) {
  PropertySet connection = EnterpriseConnection(workspace_->Path());
  connection.Set(ConnectionProperty::kPassword, "hunter2");
  std::string text;
  PropertySet stored;
  ASSERT_OK(BuildConnectString(connection, text));
  ASSERT_OK(ParseConnectString(text, stored));
  std::string json;
  ASSERT_OK(GetConnectionJsonFromProperties(stored, json));
  EXPECT_THAT(json, ::testing::AllOf(HasSubstr(R"("serverName":"localhost")"), HasSubstr(R"("password":"hunter2")")));

  FileSystemPath document;
  EXPECT_EQ(CreateMsdFromServiceProperties(TestFolder(), json, "{}", document), E_INVALIDARG);
  ASSERT_OK(CreateMsdFromServiceProperties(
      TestFolder(), json, R"({"adminServiceInfo": {"database": {}}, "tables": [{"id": 4, "name": "a"}]})", document));
  // The document must lead to the database, but the password may not be readable in it as it is in
  // the JSON.
  EXPECT_THAT(ReadTestFile(document), ::testing::AllOf(HasSubstr("db.gpkg"), ::testing::Not(HasSubstr("hunter2"))));

  stored.Remove(ConnectionProperty::kUser);
  EXPECT_EQ(GetConnectionJsonFromProperties(stored, json), E_FAIL);
}

TEST_F(HostedDatabase, EditorTrackingIsSetUpFilledAndConverted) {
  TablePtr table;
  bool supported = true;
  ASSERT_OK(workspace_->OpenTable("a__ATTACH", table));
  ASSERT_OK(DSEditorTrack(table).SupportsEditorTracking(supported));
  EXPECT_FALSE(supported);

  ASSERT_OK(workspace_->OpenTable("a", table));
  Row row = table->NewRow();
  ASSERT_OK(table->InsertRow(row));
  DSEditorTrack track(table);
  EXPECT_EQ(track.StampAllRows("ann"), E_FAIL);
  ASSERT_OK(track.EnableWithDefaultFields());
  ASSERT_OK(track.StampAllRows("o'neil"));
  // The table came with a field called Editor, so the tracking field for the editor is named
  // Editor_1.
  const EditorTracking names{"Creator", "CreationDate", "Editor_1", "EditDate"};
  int64_t count = 0;
  // Known local times replace the stamped ones, one in winter and one in summer, without the
  // update being stamped as an edit itself.
  ASSERT_OK(table->UpdateRows({}, {{"CreationDate", "2026-01-15T12:00:00"}, {"EditDate", "2026-07-15T12:00:00"}},
                              Stamping::kLeave, count));

  EXPECT_TRUE(FAILED(track.ConvertDatesToUtc({"Nowhere"})));
  EXPECT_EQ(table->Definition().editor_tracking, names);
  ASSERT_OK(track.ConvertDatesToUtc({"Pacific Standard Time"}));
  EXPECT_EQ(table->Definition().editor_tracking, names);
  EXPECT_EQ(table->CurrentSchemaLock(), SchemaLock::kShared);
  ASSERT_OK(table->GetRow(1, row));
  // Pacific time is 8 hours behind UTC in January, so 12:00 becomes 20:00, and 7 hours behind in
  // July, so 12:00 becomes 19:00.
  EXPECT_EQ(row[table->FindField("CreationDate")], FieldValue(*ParseIsoDate("2026-01-15T20:00:00")));
  EXPECT_EQ(row[table->FindField("EditDate")], FieldValue(*ParseIsoDate("2026-07-15T19:00:00")));
  EXPECT_EQ(row[table->FindField("Editor_1")], FieldValue("o'neil"));
}

TEST_F(HostedDatabase, ManagedTablesGoTogetherOrByForce) {
  WriteTestFile("gvxTables/targetDatabase.gvx", connection_string_);
  // The first dataset is found in the database by its TargetName, a, and not as source; b has no
  // TargetName and goes by its Name.
  WriteTestFile("gvxTables/1.xml",
                "<ReplicaDescription><Dataset><Name>source</Name><TargetName>a</TargetName></Dataset>"
                "<Dataset><Name>b</Name></Dataset><Dataset><Name>a__ATTACH</Name></Dataset></ReplicaDescription>");
  const auto count_datasets = [&] {
    std::vector<DatasetName> names;
    EXPECT_OK(workspace_->GetDatasetNames(DatasetType::kAny, names));
    return names.size();
  };
  // While this table is open, b can't be locked exclusively.
  TablePtr held;
  ASSERT_OK(workspace_->OpenTable("b", held));
  {
    FeatureServiceHelpers::ManagedTablesDeleter deleter;
    ASSERT_OK(deleter.Init(TestFolder() / "gvxTables"));
    EXPECT_EQ(deleter.AcquireExclusiveLocks(), GDB_E_SCHEMA_LOCK_CONFLICT);
    EXPECT_EQ(deleter.DeleteDatasets(), E_FAIL);
    EXPECT_EQ(count_datasets(), 4);
    // By force, everything but one dataset goes, and the conflict over b is still reported.
    EXPECT_EQ(deleter.ForceDeleteDatasets(), GDB_E_SCHEMA_LOCK_CONFLICT);
    EXPECT_EQ(count_datasets(), 1);
  }
  held.reset();
  // The list still names a and a__ATTACH, which are gone by now, and locking and deleting must put
  // up with that.
  FeatureServiceHelpers::ManagedTablesDeleter deleter;
  ASSERT_OK(deleter.Init(TestFolder() / "gvxTables"));
  ASSERT_OK(deleter.AcquireExclusiveLocks());
  EXPECT_OK(deleter.DeleteDatasets());
  EXPECT_EQ(count_datasets(), 0);
}

}  // namespace
}  // namespace zandrel
