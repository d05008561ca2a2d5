/*
 * Runs the copying of a service's databases into a managed geodatabase on real databases that are
 * built on disk for each test. The fixture writes the sources and a manifest that describes them;
 * Map() turns the manifest into a mapping, and ProcessDatabases or a single step such as
 * EnableEditorTracking then works on that mapping through the shared data_. Changes to the
 * manifest therefore come before Map(), and changes to the options before the step that reads
 * them. The tests then look at the managed tables, the sources, the mapping and the record in the
 * gvxTables folder. Wrappers around a real mapping and a real database make their lists fail on
 * demand.
 */
#include "publishing/mapservice/data/database_processing.h"

#include <functional>

#include "featureservices/hosteddata/ds_editor_track.h"
#include "featureservices/hosteddata/managed_tables_deleter.h"
#include "module/com/object.h"
#include "platform/com/error_info.h"
#include "platform/framework/scope_exit.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/catalog/attachments.h"
#include "platform/geodatabase/catalog/relationships.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/dates.h"
#include "platform/geodatabase/workspace_factory.h"
#include "platform/mapping/document/map_document.h"
#include "platform/mapping/features/feature_server.h"
#include "publishing/mapservice/data/change_tracking_setup.h"
#include "publishing/mapservice/data/editor_tracking.h"
#include "publishing/sdmapping/sd_mapper.h"
#include "publishing/sdmapping/sd_mapping_objects.h"
#include "support/captured_log.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using Values = std::vector<FieldValue>;

// Written into the mobile geodatabase and looked up again in the managed one, so the replica has
// to keep its ID when it is registered for the new service.
constexpr const char* kReplicaId = "5E1C0A11-0000-4000-8000-00000000000F";
// The replica starts out with another URL, so finding this one in it later proves that the URL was
// replaced.
constexpr const char* kServiceUrl = "https://host/server/rest/services/Town/FeatureServer";

// Gives one field of every row, in the order of an unfiltered search, which the tests compare by
// position. The field must exist, since FindField gives -1 for an absent one.
Values ValuesOf(Table& table, std::string_view field) {
  Values values;
  Cursor cursor;
  EXPECT_OK(table.Search({}, cursor));
  EXPECT_OK(cursor.ForEach([&](const Row& row) {
    values.push_back(row.at(table.FindField(field)));
    return S_OK;
  }));
  return values;
}

// A definition of the feature service "Town", extracted on the server. Its first database is a mobile geodatabase
// that a service handed out, with the replica "field" of its wells: 2 wells with attachments, and their owners, tied to
// them by object ID. Its second is a file geodatabase with 1 road.
class ByValueData : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerEnvironment environment;
    // Editor tracking that is filled in or reset by the processing puts this name into the rows,
    // so the tests expect "publisher" there.
    environment.user_name = "publisher";
    SetServerEnvironment(environment);
    ASSERT_OK((extracted_ / "p310").CreateDirectories());
    ASSERT_OK((TestFolder() / "site/data").CreateDirectories());
    MakeMobileGeodatabase();
    MakeFileGeodatabase();
    MakeManifest();
    // The managed geodatabase starts empty, which lets the tests compare the full list of its
    // tables and expect none after a clean-up.
    ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, TestFolder() / "site/data/managed.gpkg", managed_));

    // Filled in last, because it takes the manifest's first configuration and a plain pointer to
    // the managed geodatabase. The mapping is still unset here and comes with Map(). Tests start
    // from a by-value, sync-enabled service published through the portal and change single
    // options.
    data_ = {.managed = managed_.get(),
             .data_mode = DataReferenceMode::kValue,
             .is_feature_service = true,
             .is_sync_enabled = true,
             .published_through_portal = true,
             .output_is_zds = true,
             .service_name = "Town",
             .configuration = manifest_.FirstConfiguration(),
             .hosted_data_format = 8,
             .services_portal_info = JsonArray{JsonObject{{"type", "FeatureServer"}, {"serviceUrl", kServiceUrl}}}};
  }

  // The environment is set outside the fixture, so it has to be cleared here or it would reach the
  // next test.
  void TearDown() override { SetServerEnvironment(std::nullopt); }

  // The GlobalID field is added before the attachments, because an attachment row points at its
  // well through REL_GLOBALID. The rows go in once both tables and the relationship exist.
  void MakeMobileGeodatabase() {
    WorkspacePtr mobile;
    TablePtr wells, owners;
    ASSERT_OK(Workspace::Create(WorkspaceKind::kMobileGeodatabase, extracted_ / "p310/town.geodatabase", mobile));
    ASSERT_OK(mobile->CreateTable("wells",
                                  {{"name", FieldType::kString, 10},
                                   {.name = "Shape",
                                    .type = FieldType::kGeometry,
                                    .geometry = {GeometryType::kPoint, SpatialReference::Wgs84()}}},
                                  wells));
    ASSERT_OK(mobile->CreateTable("owners", {{"well", FieldType::kInteger}}, owners));
    ASSERT_OK(wells->AddGlobalId("GlobalID"));
    ASSERT_OK(AddAttachments(*wells));
    ASSERT_OK(CreateRelationshipClass(*mobile, {.name = "Owns",
                                                .origin = "wells",
                                                .destination = "owners",
                                                .origin_primary_key = "OBJECTID",
                                                .origin_foreign_key = "well"}));
    ASSERT_OK(mobile->ExecuteSql("INSERT INTO wells (name) VALUES ('a'), ('b')"));
    // The only owner belongs to object ID 2, the well "b". After the copy the same field has to
    // hold the GlobalID of that second well.
    ASSERT_OK(mobile->ExecuteSql("INSERT INTO owners (well) VALUES (2)"));
    // Gives each well one attachment, named after it, and uses the well's GlobalID both as the
    // attachment's own ID and as its link to the well.
    ASSERT_OK(mobile->ExecuteSql(
        "INSERT INTO wells__ATTACH (GLOBALID, REL_GLOBALID, ATT_NAME) SELECT GlobalID, GlobalID, name FROM wells"));
    // Owner, service URL and layer number all differ from what the published service should end up
    // with, so each of them can be seen to change: "surveyor" becomes "publisher", the old URL
    // becomes kServiceUrl and layer 0 becomes layer 3.
    ASSERT_OK(WriteSyncReplica(*mobile, {.id = kReplicaId,
                                         .name = "field",
                                         .owner = "surveyor",
                                         .service_url = "https://old/rest/services/Wells/FeatureServer",
                                         .layers = {{.id = 0, .dataset = "wells"}}}));
  }

  void MakeFileGeodatabase() {
    WorkspacePtr gdb;
    TablePtr roads;
    ASSERT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, extracted_ / "p310/extra.gdb", gdb));
    // The roads get no GlobalID here, so the one that the tests find on their copy was added by
    // the processing.
    ASSERT_OK(gdb->CreateTable("roads", {{"name", FieldType::kString, 10}}, roads));
    Row road = roads->NewRow();
    // The name is the only field declared, but it sits at index 1 because the table brings a field
    // of its own before it.
    road[1] = "main";
    ASSERT_OK(roads->InsertRow(road));
  }

  static DatasetElement Dataset(std::string name, std::string path, int type) {
    DatasetElement dataset;
    dataset.name = std::move(name);
    dataset.relative_path = std::move(path);
    dataset.type = type;
    return dataset;
  }

  // The paths are relative to the extracted folder and must match what the two functions above
  // create there.
  void MakeManifest() {
    manifest_.configurations.emplace_back("", JsonObject{{"serviceName", "Town"}, {"type", "MapServer"}});
    manifest_.resources.push_back({.name = "Town", .in_package_path = "p310/town.msd"});
    DatabaseElement mobile;
    mobile.name = "town.geodatabase";
    mobile.by_reference = false;
    mobile.relative_path = "p310/town.geodatabase";
    mobile.staged_factory = WorkspaceFactoryProgID(WorkspaceKind::kMobileGeodatabase);
    // The attachment table and the relationship class "Owns" are not listed, yet they are copied
    // along with the datasets they belong to.
    mobile.datasets = {Dataset("wells", "p310/town.geodatabase/wells", 5),
                       Dataset("owners", "p310/town.geodatabase/owners", 10)};
    DatabaseElement gdb;
    gdb.name = "extra.gdb";
    gdb.by_reference = false;
    gdb.relative_path = "p310/extra.gdb";
    gdb.staged_factory = WorkspaceFactoryProgID(WorkspaceKind::kFileGeodatabase);
    gdb.datasets = {Dataset("roads", "p310/extra.gdb/roads", 10)};
    // The order counts: tests reach the mobile geodatabase as databases[0] and the file
    // geodatabase as databases[1], and the mapping lists them in the same order.
    manifest_.databases = {mobile, gdb};
  }

  // The mapping gets the address of manifest_, and the processing writes its results back into
  // that same object. data_ only borrows the mapping, which mapping_ keeps alive.
  HRESULT Map() {
    const ComPtr<SDMapper> mapper = MakeMappingObject<SDMapper>();
    RETURN_IF_FAILED(mapper->GenerateSDMapping(&manifest_, extracted_.Text(), &connection_, false, mapping_));
    data_.mapping = mapping_.Get();
    return S_OK;
  }

  // For tests that need nothing done between the two steps. Those that change a source after
  // mapping, or replace the mapping, call Map() themselves.
  HRESULT Process() {
    RETURN_IF_FAILED(Map());
    return ProcessDatabases(data_);
  }

  // A failed open is reported without ending the test and gives a null pointer, so a caller that
  // may go on after a failure has to check it.
  TablePtr Copy(std::string_view name) {
    TablePtr table;
    EXPECT_OK(managed_->OpenTable(name, table));
    return table;
  }

  // Asks for datasets of any type, so relationship classes are in the list as well as tables.
  // Qualifiers are cut off the names. The expected lists are sorted without regard to case, as in
  // "owners", "Owns", "wells".
  std::vector<std::string> ManagedTables() {
    std::vector<DatasetName> names;
    EXPECT_OK(managed_->GetDatasetNames(DatasetType::kAny, names));
    std::vector<std::string> tables;
    for (const DatasetName& name : names) tables.push_back(ParseTableName(name.name).table);
    return tables;
  }

  // Members are destroyed from the last to the first, so data_ goes before the mapping and the
  // geodatabase it points at, and the mapping goes before the manifest it was made from.
  FileSystemPath extracted_ = TestFolder() / "Town.FeatureServer/extracted";
  PropertySet connection_;
  ServiceManifest manifest_;
  WorkspacePtr managed_;
  ComPtr<ISDMapping> mapping_;
  MapServiceData data_;
};

// What a hosted, sync-enabled feature service needs of its copied data, and what the publisher later reads.
TEST_F(ByValueData, IsCopiedPreparedForSyncAndRecordedForTheService) {
  {
    // A GeoPackage comes along too, though it cannot have editor tracking.
    WorkspacePtr package;
    TablePtr parks;
    // The file and its manifest entry both have to be there before Process(), which maps the
    // manifest first.
    ASSERT_OK(Workspace::Create(WorkspaceKind::kGeoPackage, extracted_ / "p310/more.gpkg", package));
    ASSERT_OK(package->CreateTable("parks", {{"name", FieldType::kString, 10}}, parks));
    DatabaseElement database;
    database.name = "more.gpkg";
    database.by_reference = false;
    database.relative_path = "p310/more.gpkg";
    database.staged_factory = WorkspaceFactoryProgID(WorkspaceKind::kGeoPackage);
    database.datasets = {Dataset("parks", "p310/more.gpkg/parks", 10)};
    manifest_.databases.push_back(database);
  }
  // The service's map shows the wells as its layer 3, which the replica called 0.
  Layer extracted_wells{
      .id = 3, .name = "Wells", .data = {.path = extracted_ / "p310/town.geodatabase", .dataset = "wells"}};
  // Saved under the path that the manifest gives for the resource "Town". The layer and the
  // replica name the same dataset, "wells", which is what ties layer 3 to the replica's layer 0.
  ASSERT_OK(MapDocument{{zandrel::Map{.layers = {extracted_wells}}}}.Save(extracted_ / "p310/town.msd"));
  data_.enable_editor_tracking = true;
  ASSERT_OK(Process());

  // Publishing through the portal puts "Town_" before every name, so "owners" becomes
  // "Town_owners". Seven names come from four listed datasets: the attachment table, its
  // relationship class and "Owns" are the other three.
  EXPECT_THAT(ManagedTables(), ElementsAre("Town_owners", "Town_Owns", "Town_parks", "Town_roads", "Town_wells",
                                           "Town_wells__ATTACH", "Town_wells__ATTACHREL"));
  // The parks are in this list on purpose: having no editor tracking does not spare them the
  // GlobalID, archiving and replica tracking that sync needs. The two relationship classes are
  // left out.
  for (const char* name : {"Town_wells", "Town_owners", "Town_roads", "Town_parks", "Town_wells__ATTACH"}) {
    SCOPED_TRACE(name);
    const TablePtr copy = Copy(name);
    ASSERT_TRUE(copy);
    EXPECT_GE(copy->GlobalIdIndex(), 0);
    EXPECT_TRUE(copy->Definition().archiving);
    EXPECT_TRUE(copy->Definition().replica_tracking);
  }
  // Editor tracking came with the extracted data, put down to the publisher.
  TablePtr wells = Copy("Town_wells");
  EXPECT_EQ(wells->Definition().editor_tracking.creator_field, "Creator");
  // The parentheses keep the macro from splitting the list at its comma. A list of one value, as
  // in the next check, does without them.
  EXPECT_EQ(ValuesOf(*wells, "Editor"), (Values{"publisher", "publisher"}));
  EXPECT_EQ(ValuesOf(*Copy("Town_owners"), "Creator"), Values{"publisher"});
  // The owners follow their well by GlobalID now.
  RelationshipClass owns;
  ASSERT_OK(OpenRelationshipClass(*managed_, "Town_Owns", owns));
  EXPECT_EQ(owns.origin_primary_key, "GlobalID");
  // The owner held 2, the second well, so it must now hold the GlobalID at index 1.
  EXPECT_EQ(ValuesOf(*Copy("Town_owners"), "well"), Values{ValuesOf(*wells, "GlobalID")[1]});

  // The mapping points at the copies, and the extracted databases are to go.
  ComPtr<IEnumSDDatabaseMapping> databases;
  ComPtr<ISDDatabaseMapping> database;
  ComPtr<ISDDatasetMapping> dataset;
  ASSERT_OK(mapping_->EnumDatabaseMappings(databases));
  // The first database listed is town.geodatabase, the same one as databases[0] in the manifest
  // checks below.
  ASSERT_EQ(databases->Next(database), S_OK);
  ASSERT_EQ(database->FindDatasetMapping("wells", dataset), S_OK);
  std::optional<WorkspaceDatasetName> on_server;
  ASSERT_OK(dataset->get_OnServerDSN(on_server));
  ASSERT_TRUE(on_server);
  EXPECT_EQ(on_server->dataset.name, wells->Name());
  std::vector<FieldNamePair> fields;
  ASSERT_OK(dataset->get_FieldNameMap(fields));
  EXPECT_TRUE(std::ranges::any_of(fields, [](const FieldNamePair& f) { return f.published == "name"; }));
  bool delete_by_value = false;
  ASSERT_OK(database->get_DeleteByValue(delete_by_value));
  EXPECT_TRUE(delete_by_value);
  // The manifest is checked as well as the mapping, because the names and paths on the server are
  // written to both.
  EXPECT_EQ(manifest_.databases[0].datasets[0].on_server_name, "Town_wells");
  EXPECT_EQ(manifest_.databases[0].on_server_path, managed_->Path().Text());

  // The replica goes on, against the new service and its copies, as the publisher's.
  ASSERT_TRUE(data_.sync_replica_registered);
  // This replaces the whole environment from SetUp, including its user name. It stays in force for
  // the synchronization below and is cleared before the deletion.
  ServerEnvironment caller;
  caller.properties.Set(ServerProperty::kLoggedInUser, "publisher");
  caller.properties.Set(ServerProperty::kServiceUrl, kServiceUrl);
  SetServerEnvironment(caller);
  Replica replica;
  ASSERT_OK(OpenReplica(*managed_, kReplicaId, replica));
  EXPECT_EQ(replica.owner, "publisher");
  EXPECT_EQ(replica.service_url, kServiceUrl);
  ASSERT_EQ(replica.layers.size(), 1U);
  EXPECT_EQ(replica.layers[0].dataset, wells->Name());
  // The layer was 0 in the extracted replica, and the map document saved above has the wells as 3.
  EXPECT_EQ(replica.layers[0].id, 3);

  // ... and the mobile geodatabase synchronizes with a service on them.
  {
    Layer layer{.id = 3, .name = "Wells", .data = {.dataset = "Town_wells"}};
    // The layer reaches the copy through the managed geodatabase's own connection properties, as a
    // service on that data would, and not through the extracted files.
    ASSERT_OK(BuildConnectString(managed_->ConnectionProperties(), layer.data.connection_string));
    ASSERT_OK(MapDocument{{zandrel::Map{.layers = {layer}}}}.Save(TestFolder() / "town.msd"));
    const auto map_server = std::make_shared<MapServer>();
    ASSERT_OK(map_server->Construct({{"filePath", (TestFolder() / "town.msd").Text()}}));
    FeatureServer server;
    ASSERT_OK(server.Initialize(map_server, {}));
    // The request carries the ID that the mobile geodatabase knows, and the name in the answer,
    // "field", is the one its replica was written with.
    const JsonObject answer =
        server.HandleRequest("Query,Sync", "", "synchronizeReplica",
                             JsonObject{{"replicaID", kReplicaId}, {"syncDirection", "bidirectional"}});
    EXPECT_FALSE(answer.Has("error")) << answer.ToString();
    EXPECT_EQ(answer["replicaName"], "field");
  }
  // Lets go of the test's own hold on the wells before their table is deleted below.
  wells.reset();

  // Everything that the service owns there is listed beside the connection file.
  EXPECT_EQ(data_.gvx_tables_folder, extracted_ / "gvxTables");
  EXPECT_TRUE((extracted_ / "gvxTables/targetDatabase.gvx").IsFile());
  EXPECT_TRUE((extracted_ / "gvxTables/town.xml").IsFile());
  EXPECT_TRUE((extracted_ / "gvxTables/extra.xml").IsFile());
  EXPECT_TRUE((extracted_ / "gvxTables/more.xml").IsFile());
  FeatureServiceHelpers::ManagedTablesDeleter deleter;
  SetServerEnvironment(std::nullopt);
  ASSERT_OK(deleter.Init(extracted_ / "gvxTables"));
  // The registered replica holds the wells, so they cannot go while it lasts.
  ASSERT_OK(UnregisterReplica(*managed_, kReplicaId));
  ASSERT_OK(deleter.ForceDeleteDatasets());
  // Nothing may remain, so the records must cover the attachment table and the relationship
  // classes too, not just the datasets of the manifest.
  EXPECT_THAT(ManagedTables(), ElementsAre());
}

// Tracking is asked for by the options, or by a dataset that has it already; the values of those that have it stay
// when the options say so.
TEST_F(ByValueData, GetsEditorTrackingWhenAskedForOrWhereSomeDatasetHasIt) {
  // Only the mapping is made here. The step under test changes the extracted tables themselves, so
  // no managed copy is involved.
  ASSERT_OK(Map());
  // Opens the table anew at each call, so a check reads what the step has stored and not a
  // definition loaded before it.
  const auto extracted = [&](const char* name) {
    TablePtr table;
    EXPECT_OK(Table::Open(extracted_ / "p310/town.geodatabase" / name, table));
    return table;
  };
  // Nothing asks for tracking yet. Format 2 then gives S_OK and format 8 gives S_FALSE. Both are
  // success codes, so the exact values are compared, and the check of the wells afterwards covers
  // both calls.
  data_.hosted_data_format = 2;
  EXPECT_EQ(EnableEditorTracking(data_), S_OK);
  data_.hosted_data_format = 8;
  EXPECT_EQ(EnableEditorTracking(data_), S_FALSE);
  EXPECT_FALSE(extracted("wells")->Definition().editor_tracking.IsEnabled());

  {
    // The block ends the life of this object, and with it its hold on the table, before the step
    // opens the same data.
    DSEditorTrack owners(extracted("owners"));
    ASSERT_OK(owners.EnableWithDefaultFields());
    ASSERT_OK(owners.StampAllRows("surveyor"));
  }
  // Owners now have tracking, which is enough to turn it on for the wells too. Preserving applies
  // to values that exist: the owner stays the surveyor's, while the wells had none and get the
  // publisher.
  data_.preserve_edit_users_and_timestamps = true;
  EXPECT_EQ(EnableEditorTracking(data_), S_OK);
  EXPECT_EQ(ValuesOf(*extracted("owners"), "Creator"), Values{"surveyor"});
  EXPECT_EQ(ValuesOf(*extracted("wells"), "Creator"), (Values{"publisher", "publisher"}));
  // Tracking is for the datasets; their attachment table stays without it.
  EXPECT_FALSE(extracted("wells__ATTACH")->Definition().editor_tracking.IsEnabled());
}

// The owners were tracked elsewhere in the database's own time, on 15 January at noon.
TEST_F(ByValueData, BringsEditorTrackingInTheDatabasesTimeToUtc) {
  ASSERT_OK(Map());
  const auto owners = [&] {
    TablePtr table;
    EXPECT_OK(Table::Open(extracted_ / "p310/town.geodatabase/owners", table));
    return table;
  };
  // Puts the owners back into the state of the comment above and is run twice. On the second run
  // tracking is already on, so only the enabling is skipped.
  const auto track_in_database_time = [&] {
    TablePtr table = owners();
    DSEditorTrack track(table);
    if (!table->Definition().editor_tracking.IsEnabled()) ASSERT_OK(track.EnableWithDefaultFields());
    ASSERT_OK(track.StampAllRows("surveyor"));
    int64_t count = 0;
    // Stamping sets the dates as well, so noon has to be written after it, and this update must
    // not be stamped in turn.
    ASSERT_OK(table->UpdateRows({}, {{"CreationDate", "2026-01-15T12:00:00"}, {"EditDate", "2026-01-15T12:00:00"}},
                                Stamping::kLeave, count));
    // Changes one flag in a copy of the tracking definition and stores it, so the field names stay
    // as they are.
    EditorTracking tracking = table->Definition().editor_tracking;
    tracking.dates_in_utc = false;
    ASSERT_OK(table->SetEditorTracking(tracking));
  };
  const FieldValue noon = *ParseIsoDate("2026-01-15T12:00:00");

  // Values that are kept cannot be converted without the definition's time zone.
  track_in_database_time();
  data_.preserve_edit_users_and_timestamps = true;
  // The failure must come before anything is changed: the checks below find the flag still off and
  // the dates still at noon.
  EXPECT_EQ(EnableEditorTracking(data_), E_FAIL);
  // The message is compared in full, so a change to its wording has to be made here as well.
  EXPECT_EQ(GetErrorDescription(),
            "Unable to convert editor tracking dates to UTC. Dataset being published has editor tracking enabled using "
            "DB time, but there is no source time zone set in the service definition.");
  EXPECT_FALSE(owners()->Definition().editor_tracking.dates_in_utc);
  EXPECT_EQ(ValuesOf(*owners(), "CreationDate"), Values{noon});

  // With it, they are, and stay the surveyor's.
  data_.date_fields_time_reference = TimeReference{"Pacific Standard Time"};
  ASSERT_OK(EnableEditorTracking(data_));
  EXPECT_TRUE(owners()->Definition().editor_tracking.dates_in_utc);
  // In January Pacific time is eight hours behind UTC, so 12:00 becomes 20:00 on the same day.
  EXPECT_EQ(ValuesOf(*owners(), "CreationDate"), Values{*ParseIsoDate("2026-01-15T20:00:00")});
  EXPECT_EQ(ValuesOf(*owners(), "EditDate"), Values{*ParseIsoDate("2026-01-15T20:00:00")});
  EXPECT_EQ(ValuesOf(*owners(), "Creator"), Values{"surveyor"});

  // Values that are reset are the publisher's, in UTC.
  track_in_database_time();
  // With the values reset there is nothing to convert, so the step succeeds although the time zone
  // is taken away again.
  data_.preserve_edit_users_and_timestamps = false;
  data_.date_fields_time_reference.reset();
  ASSERT_OK(EnableEditorTracking(data_));
  EXPECT_TRUE(owners()->Definition().editor_tracking.dates_in_utc);
  EXPECT_EQ(ValuesOf(*owners(), "Creator"), Values{"publisher"});
  // The new date depends on when the test runs, so all that can be checked is that noon is gone.
  EXPECT_NE(ValuesOf(*owners(), "CreationDate"), Values{noon});
}

// Either condition alone makes the processing succeed without doing anything. The checks for the
// folder and the tables follow both calls and so cover both.
TEST_F(ByValueData, IsLeftAloneByReferenceOrWithoutAManagedGeodatabase) {
  ASSERT_OK(Map());
  data_.data_mode = DataReferenceMode::kReference;
  EXPECT_EQ(ProcessDatabases(data_), S_OK);
  data_.data_mode = DataReferenceMode::kValue;
  data_.managed = nullptr;
  EXPECT_EQ(ProcessDatabases(data_), S_OK);
  EXPECT_FALSE((extracted_ / "gvxTables").Exists());
  EXPECT_THAT(ManagedTables(), ElementsAre());

  // A folder that is there already may be another service's.
  data_.managed = managed_.get();
  // A folder made beforehand has to stop the processing, because the records in it could belong to
  // other data.
  ASSERT_OK((extracted_ / "gvxTables").CreateDirectory());
  EXPECT_EQ(ProcessDatabases(data_), E_UNEXPECTED);
  EXPECT_EQ(DescribeFailure(E_UNEXPECTED), "unable to create gvx tables folder.");
}

// Without the portal the datasets keep their names, and mixed data is registered as versioned where its source was.
TEST_F(ByValueData, OfAMixedDefinitionIsRegisteredAsVersionedWhereItsSourceWas) {
  TablePtr roads;
  ASSERT_OK(Table::Open(extracted_ / "p310/extra.gdb/roads", roads));
  // The source must be registered before Process(), since the copies take their versioning from
  // it. Only the roads, in the second database, are registered here.
  ASSERT_OK(roads->RegisterAsVersioned(true));
  roads.reset();
  data_.data_mode = DataReferenceMode::kMixed;
  data_.published_through_portal = false;
  ASSERT_OK(Process());

  EXPECT_TRUE(Copy("roads")->IsRegisteredAsVersioned());
  EXPECT_TRUE(Copy("wells")->IsRegisteredAsVersioned());  // All copies are, when one database asks for it.
  // Versioned copies go without archiving, unlike those made ready for sync.
  EXPECT_FALSE(Copy("wells")->Definition().archiving);
  // FindField gives -1 for a field that is not there: no option and no dataset asked for editor
  // tracking.
  EXPECT_EQ(Copy("wells")->FindField("Creator"), -1);
  // No replica is taken over here, although is_sync_enabled is still set.
  EXPECT_FALSE(data_.sync_replica);
}

// Only the first database asks for versioning; the answer of the last must not override it.
TEST_F(ByValueData, IsRegisteredAsVersionedWhenAnyDatabaseAsksForIt) {
  TablePtr wells;
  ASSERT_OK(Table::Open(extracted_ / "p310/town.geodatabase/wells", wells));
  // The wells are in the first database and nothing in the second is versioned, so a flag
  // overwritten for each database would end up false.
  ASSERT_OK(wells->RegisterAsVersioned(true));
  wells.reset();
  data_.published_through_portal = false;
  ASSERT_OK(Process());

  // The owners share a database with the wells and the roads do not, so the loop shows the answer
  // reaching across both.
  for (const char* name : {"wells", "owners", "roads"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Copy(name)->IsRegisteredAsVersioned());
    EXPECT_FALSE(Copy(name)->Definition().archiving);
  }
}

// A failed copy leaves no table of its own, and the databases copied before it are recorded, so that the clean-up of
// the failed publish finds them.
TEST_F(ByValueData, ThatFailsToCopyLeavesOnlyRecordedTables) {
  WorkspacePtr gdb;
  TablePtr lanes;
  ASSERT_OK(Workspace::Open(extracted_ / "p310/extra.gdb", gdb));
  ASSERT_OK(gdb->CreateTable("lanes", {{"name", FieldType::kString, 10}}, lanes));
  // Index 1 is extra.gdb. The lanes are added behind the roads, so the roads are copied first and
  // the failure strikes in the middle of a database.
  manifest_.databases[1].datasets.push_back(Dataset("lanes", "p310/extra.gdb/lanes", 10));
  data_.published_through_portal = false;
  // The lanes still exist while the mapping is made and are deleted just after it, so that the
  // failure comes from the copying.
  ASSERT_OK(Map());
  ASSERT_OK(lanes->Delete());  // Roads is copied, and then lanes cannot be.

  EXPECT_EQ(ProcessDatabases(data_), GDB_E_DATASET_NOT_FOUND);
  // The roads are missing although their copy had succeeded: a failure takes back what was copied
  // from its own database, while the tables of the database before it stay.
  EXPECT_THAT(ManagedTables(), ElementsAre("owners", "Owns", "wells", "wells__ATTACH", "wells__ATTACHREL"));
  FeatureServiceHelpers::ManagedTablesDeleter deleter;
  // Reads the records that the failed run left behind; they alone must be enough to remove the
  // five remaining names.
  ASSERT_OK(deleter.Init(extracted_ / "gvxTables"));
  ASSERT_OK(deleter.ForceDeleteDatasets());
  EXPECT_THAT(ManagedTables(), ElementsAre());
}

// Two databases of one file name each keep a record of their copies, so that neither's tables are forgotten.
TEST_F(ByValueData, OfTwoDatabasesOfOneNameIsRecordedWhole) {
  WorkspacePtr gdb;
  TablePtr lanes;
  // The file is town.gdb beside town.geodatabase. Both would be recorded as town.xml if the
  // extension were simply dropped.
  ASSERT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, extracted_ / "p310/town.gdb", gdb));
  ASSERT_OK(gdb->CreateTable("lanes", {{"name", FieldType::kString, 10}}, lanes));
  DatabaseElement database;
  database.name = "town.gdb";
  database.by_reference = false;
  database.relative_path = "p310/town.gdb";
  database.staged_factory = WorkspaceFactoryProgID(WorkspaceKind::kFileGeodatabase);
  database.datasets = {Dataset("lanes", "p310/town.gdb/lanes", 10)};
  manifest_.databases.push_back(database);
  data_.published_through_portal = false;
  ASSERT_OK(Process());
  // The table names do not clash, so all the copies are made and only the records could get in
  // each other's way.
  EXPECT_THAT(ManagedTables(),
              ElementsAre("lanes", "owners", "Owns", "roads", "wells", "wells__ATTACH", "wells__ATTACHREL"));

  FeatureServiceHelpers::ManagedTablesDeleter deleter;
  ASSERT_OK(deleter.Init(extracted_ / "gvxTables"));
  ASSERT_OK(deleter.ForceDeleteDatasets());
  // Tables of a database whose record had been overwritten would still be listed here.
  EXPECT_THAT(ManagedTables(), ElementsAre());
}

// A mapping whose list of databases breaks after the first.
class BrokenDatabaseList final : public kelm::Object<IEnumSDDatabaseMapping> {
 public:
  static constexpr ClassInfo kClass{"BrokenDatabaseList", GUID{}};
  explicit BrokenDatabaseList(ComPtr<ISDDatabaseMapping> first) : Object(nullptr, kClass), first_(std::move(first)) {}

  HRESULT Next(ComPtr<ISDDatabaseMapping>& mapping) override {
    // The first call hands over the database and the second one fails. The list breaks with an
    // error and never reports its end.
    if (!first_) return Fail(E_OUTOFMEMORY, "The list of databases broke.");
    // Emptying first_ is what makes the next call fail.
    mapping = std::exchange(first_, nullptr);
    return S_OK;
  }
  HRESULT Reset() override { return E_NOTIMPL; }

 private:
  ComPtr<ISDDatabaseMapping> first_;
};

// A mapping whose list of databases is the broken one, and that lends the rest of a real mapping.
struct Wrapper final : kelm::Object<ISDMapping> {
  static constexpr ClassInfo kClass{"WrappedMapping", GUID{}};
  // Both pointers are borrowed without a reference of their own, so the caller must keep the real
  // mapping and the database alive while the wrapper is in use.
  Wrapper(ISDMapping* inner, ISDDatabaseMapping* first) : Object(nullptr, kClass), inner_(inner), first_(first) {}
  HRESULT get_ExtractedFolder(std::string& folder) override { return inner_->get_ExtractedFolder(folder); }
  HRESULT get_Manifest(ServiceManifest*& manifest) override { return inner_->get_Manifest(manifest); }
  HRESULT get_ConnectionProperties(PropertySet& properties) override {
    return inner_->get_ConnectionProperties(properties);
  }
  HRESULT EnumDatabaseMappings(ComPtr<IEnumSDDatabaseMapping>& mappings) override {
    // Each enumeration gets a new list, so every step that asks for one sees the database once and
    // then the failure.
    mappings = ComPtr<IEnumSDDatabaseMapping>::Adopt(new BrokenDatabaseList(ComPtr<ISDDatabaseMapping>(first_)));
    return S_OK;
  }
  HRESULT get_ResourceMapping(ComPtr<ISDResourceMapping>& mapping) override {
    return inner_->get_ResourceMapping(mapping);
  }
  HRESULT get_ConfigurationMapping(ComPtr<ISDConfigurationMapping>& mapping) override {
    return inner_->get_ConfigurationMapping(mapping);
  }
  HRESULT FindDatabaseMapping(std::string_view name, ComPtr<ISDDatabaseMapping>& mapping) override {
    return inner_->FindDatabaseMapping(name, mapping);
  }
  HRESULT FindDatasetMapping(const Table* dataset, ComPtr<ISDDatasetMapping>& mapping) override {
    return inner_->FindDatasetMapping(dataset, mapping);
  }
  ISDMapping* inner_;
  ISDDatabaseMapping* first_;
};

TEST_F(ByValueData, WhoseListOfDatabasesBreaksFailsTheCopy) {
  ASSERT_OK(Map());
  ComPtr<IEnumSDDatabaseMapping> list;
  ComPtr<ISDDatabaseMapping> first;
  ASSERT_OK(mapping_->EnumDatabaseMappings(list));
  ASSERT_OK(list->Next(first));
  // The second call replaces the mobile geodatabase in the same pointer, which leaves a database
  // with a single table and no attachments or relationships.
  ASSERT_OK(list->Next(first));  // The file geodatabase comes first now.

  const auto wrapper = ComPtr<Wrapper>::Adopt(new Wrapper(mapping_.Get(), first.Get()));
  // Replaces the pointer that Map() set. The wrapper is held by the test itself, so it lasts
  // through the call below.
  data_.mapping = wrapper.Get();
  data_.published_through_portal = false;
  // The error code of the broken list must come through unchanged.
  EXPECT_EQ(ProcessDatabases(data_), E_OUTOFMEMORY);
  // The roads stay because their own database was finished before the list broke, unlike in the
  // test where a dataset of that database fails.
  EXPECT_THAT(ManagedTables(), ElementsAre("roads"));  // Copied, and recorded.
  EXPECT_TRUE((extracted_ / "gvxTables/extra.xml").IsFile());
}

// A database whose datasets cannot be listed.
struct UnlistableDatabase final : kelm::Object<ISDDatabaseMapping> {
  static constexpr ClassInfo kClass{"UnlistableDatabase", GUID{}};
  // Borrows the real database, which the test has to keep alive. Everything but the list of
  // datasets is passed on to it.
  explicit UnlistableDatabase(ISDDatabaseMapping* inner) : Object(nullptr, kClass), inner_(inner) {}
  HRESULT get_Parent(ISDMapping*& parent) override { return inner_->get_Parent(parent); }
  HRESULT get_OnServerWorkspace(std::optional<WorkspaceName>& workspace) override {
    return inner_->get_OnServerWorkspace(workspace);
  }
  HRESULT get_ExtractedWorkspace(WorkspacePtr& workspace) override { return inner_->get_ExtractedWorkspace(workspace); }
  HRESULT get_SVCDatabase(DatabaseElement*& database) override { return inner_->get_SVCDatabase(database); }
  // Fails without touching the output, so a caller has no list to work with.
  HRESULT EnumDatasetMappings(ComPtr<IEnumSDDatasetMapping>&) override {
    return Fail(E_OUTOFMEMORY, "The list of datasets broke.");
  }
  HRESULT get_OnServerPhysicalName(std::string& name) override { return inner_->get_OnServerPhysicalName(name); }
  HRESULT FindDatasetMapping(std::string_view dataset, ComPtr<ISDDatasetMapping>& mapping) override {
    return inner_->FindDatasetMapping(dataset, mapping);
  }
  HRESULT get_DeleteByValue(bool& delete_by_value) override { return inner_->get_DeleteByValue(delete_by_value); }
  ISDDatabaseMapping* inner_;
};

// Editor tracking names the database whose datasets cannot be listed; the attachment upgrade only fails.
TEST_F(ByValueData, WhoseDatasetsCannotBeListedFailsEachStepWithItsOwnLines) {
  ASSERT_OK(Map());
  ComPtr<IEnumSDDatabaseMapping> list;
  ComPtr<ISDDatabaseMapping> first;
  ASSERT_OK(mapping_->EnumDatabaseMappings(list));
  ASSERT_OK(list->Next(first));
  const auto database = ComPtr<UnlistableDatabase>::Adopt(new UnlistableDatabase(first.Get()));
  // The wrapper's list gives this database first, so each step gets as far as asking it for its
  // datasets.
  const auto wrapper = ComPtr<Wrapper>::Adopt(new Wrapper(mapping_.Get(), database.Get()));
  data_.mapping = wrapper.Get();

  constexpr std::string_view kLine = "ipDBMapping->get_Datasets failed.";
  // Each case states whether the line is expected, so a step that starts or stops logging it fails
  // the test.
  const struct {
    const char* step;
    std::function<HRESULT()> run;
    bool logs_line;
  } cases[] = {
      {"editor tracking", [&] { return EnableEditorTracking(data_); }, true},
      {"attachment upgrade", [&] { return UpgradeAttachmentsSchema(data_); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    // A new capture for each case keeps the line logged by editor tracking out of the text checked
    // for the attachment upgrade.
    const CapturedLog log;
    EXPECT_EQ(c.run(), E_OUTOFMEMORY);
    EXPECT_EQ(log.Text().find(kLine) != std::string::npos, c.logs_line) << log.Text();
  }
}

}  // namespace
}  // namespace zandrel
