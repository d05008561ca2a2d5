/*
 * Tests how a table's dependents, change record and replicas follow what happens to the table, and
 * how its rows are copied and written as JSON. The tests start from the Wells table of the sample
 * fixture, with rows 1 to 3; RelatedTables adds attachments, owners and links to it. Expected
 * values are the object IDs and names of that sample, so a change to it, or to the order of the
 * inserts in SetUp, changes what the tests must expect.
 */
#include "platform/framework/scope_exit.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/geodatabase/catalog/attachments.h"
#include "platform/geodatabase/catalog/change_tracking.h"
#include "platform/geodatabase/catalog/replicas.h"
#include "platform/geodatabase/copy/data_converter.h"
#include "platform/geodatabase/copy/extraction.h"
#include "platform/geodatabase/json/row_json.h"
#include "sample_geodatabase.h"

namespace zandrel {
namespace {

using Rows = std::vector<ChangedRow>;

// Each well gets an attachment of its name and an owner, who is also linked to it many-to-many.
class RelatedTables : public SampleGeodatabase {
 protected:
  // The order matters: the attachments take the global IDs added at the start, and the rows of
  // Uses are selected from Owners, which must be filled by then.
  void SetUp() override {
    SampleGeodatabase::SetUp();
    ASSERT_OK(wells_->AddGlobalId("GlobalID"));
    ASSERT_OK(AddAttachments(*wells_));
    ASSERT_OK(UpgradeAttachments(*wells_));
    ASSERT_OK(workspace_->CreateTable("Owners", {{"well", FieldType::kInteger}}, owners_));
    RelationshipClass owns{.name = "Owns",
                           .origin = "Wells",
                           .destination = "Owners",
                           .origin_primary_key = "OBJECTID",
                           .origin_foreign_key = "well"};
    ASSERT_OK(CreateRelationshipClass(*workspace_, owns));
    // The same description is used again, so Uses keeps the tables and the origin keys of Owns.
    // Being many-to-many, it gets a table of its own name, whose columns well and owner hold the
    // pairs.
    owns.name = "Uses";
    owns.cardinality = Cardinality::kManyToMany;
    owns.destination_primary_key = "OBJECTID";
    owns.destination_foreign_key = "owner";
    ASSERT_OK(CreateRelationshipClass(*workspace_, owns));
    // Sorting by object ID gives well n the owner n, so the tests can write one number for both.
    ASSERT_OK(workspace_->ExecuteSql("INSERT INTO Owners (well) SELECT OBJECTID FROM Wells ORDER BY 1"));
    ASSERT_OK(workspace_->ExecuteSql("INSERT INTO Uses (well, owner) SELECT well, OBJECTID FROM Owners"));
    ASSERT_OK(workspace_->ExecuteSql(
        "INSERT INTO Wells__ATTACH (GLOBALID, REL_GLOBALID, ATT_NAME) SELECT GlobalID, GlobalID, name FROM Wells"));
  }

  static Values Read(Workspace& workspace, std::string_view name, std::string_view field) {
    TablePtr table;
    EXPECT_OK(workspace.OpenTable(name, table));
    return table ? ValuesOf(*table, field) : Values();
  }

  TablePtr owners_;
};

TEST_F(RelatedTables, FollowADeletedRowAndADeletedTable) {
  // One delete has three effects: the attachment goes, the owner stays with a null key, and the
  // link row goes.
  ASSERT_OK(wells_->DeleteRow(2));
  EXPECT_EQ(Read(*workspace_, "Wells__ATTACH", "ATT_NAME"), (Values{"a", "c"}));
  EXPECT_EQ(Read(*workspace_, "Owners", "well"), (Values{1, {}, 3}));
  EXPECT_EQ(Read(*workspace_, "Uses", "owner"), (Values{1, 3}));
  // The column is the foreign key of Owns, so it cannot be dropped while that relationship class
  // exists.
  EXPECT_EQ(owners_->DeleteField("well"), E_FAIL);

  // The attachment table and Uses go with the wells; Owners is a table in its own right and stays.
  ASSERT_OK(wells_->Delete());
  std::vector<DatasetName> names;
  ASSERT_OK(workspace_->GetDatasetNames(DatasetType::kAny, names));
  EXPECT_THAT(names, ::testing::ElementsAre(::testing::Field(&DatasetName::name, "data.gvx.Owners")));
}

TEST_F(RelatedTables, AreExtractedOnlyForTheRowsThatAreCopied) {
  // The wells must meet both the definition query and, through use_geometry, the envelope, which
  // leaves out well 3 at (3, 3). The envelope is read in the degrees of the wells, not in the
  // metres of the output. The two target names collide once the space is replaced and case is
  // ignored.
  ReplicaDescription description{.datasets = {{.name = wells_->Name(),
                                               .type = DatasetType::kFeatureClass,
                                               .target_name = "My wells",
                                               .definition_query = "depth > 10",
                                               .use_geometry = true,
                                               .excluded_fields = {"depth"}},
                                              {.name = "Owners", .target_name = "my_wells"}},
                                 .geometry = Geometry::FromEnvelope({0, 0, 2.5, 2.5}),
                                 .spatial_reference = SpatialReference::WebMercator()};
  WorkspacePtr target;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, TestFolder() / "out.gdb", target));
  // Expansion comes before extraction, and both work on one description, which is changed in
  // place: the name made unique is read from it at the end.
  ASSERT_OK(ExpandReplicaDatasets(*workspace_, description));
  ASSERT_OK(ExtractData(*workspace_, description, *target));

  TablePtr copy, attachments;
  ASSERT_OK(target->OpenTable("My_wells", copy));
  EXPECT_EQ(ValuesOf(*copy, "OBJECTID"), Values{2});
  EXPECT_EQ(copy->FindField("depth"), -1);
  // Two degrees of longitude at about 111319.49 metres each give 222638.98, so the shape was
  // projected and not just relabelled.
  EXPECT_NEAR(std::get<Geometry>(ValuesOf(*copy, "Shape").at(0)).Extent().xmin, 222638.98, 0.01);
  ASSERT_EQ(OpenAttachmentTable(*copy, attachments), S_OK);
  EXPECT_EQ(ValuesOf(*attachments, "REL_GLOBALID"), ValuesOf(*copy, "GlobalID"));
  EXPECT_EQ(Read(*target, "Uses", "owner"), Values{2});
  EXPECT_EQ(description.datasets[1].target_name, "my_wells_1");
}

using Catalog = SampleGeodatabase;

TEST_F(Catalog, GivesTheNetChangesSinceAGeneration) {
  int64_t start = 0;
  ASSERT_OK(wells_->SetReplicaTracking(true));
  ASSERT_OK(GetCurrentGeneration(*workspace_, start));
  ASSERT_OK(Reconnect());
  // Row 4 is added and renamed, which counts as one insert; row 5 is added and deleted, which
  // counts as nothing. The update of row 1 goes through plain SQL and must be recorded too.
  ASSERT_OK(AddWell("d", 4));
  ASSERT_OK(Rename(4, "e"));
  ASSERT_OK(AddWell("gone", 5));
  ASSERT_OK(wells_->DeleteRow(5));
  ASSERT_OK(workspace_->ExecuteSql("UPDATE Wells SET depth = 0 WHERE name = 'a'"));
  int64_t middle = 0;
  ASSERT_OK(GetCurrentGeneration(*workspace_, middle));
  EditSession upload;
  ASSERT_OK(upload.Start(*workspace_));
  // The origin is set inside the session and before the delete, so that the delete is recorded as
  // coming from r1.
  ASSERT_OK(SetEditOrigin(*workspace_, "r1"));
  ASSERT_OK(wells_->DeleteRow(2));
  ASSERT_OK(upload.Save());

  using ::testing::FieldsAre;
  TableChanges changes;
  // The lists are inserts, updates and deletes. An empty origin holds nothing back, while r1
  // further down does not get its own delete again.
  ASSERT_OK(GetChanges(*wells_, start, "", changes));
  EXPECT_THAT(changes, FieldsAre(Rows{{4}}, Rows{{1}}, Rows{{2}}));
  ASSERT_OK(GetChanges(*wells_, middle, "r2", changes));
  EXPECT_THAT(changes, FieldsAre(Rows{}, Rows{}, Rows{{2}}));
  ASSERT_OK(GetChanges(*wells_, middle, "r1", changes));
  EXPECT_THAT(changes, FieldsAre(Rows{}, Rows{}, Rows{}));
}

TEST_F(Catalog, ShowsAReplicaToItsOwnerAndToTheServicesOwner) {
  // The environment outlives the test, so it is reset even when an ASSERT returns early.
  const ScopeExit leave_server([] { SetServerEnvironment(std::nullopt); });
  const auto act_as = [](const char* user, const char* url, const char* owns_service) {
    ServerEnvironment environment;
    environment.properties.Set(ServerProperty::kLoggedInUser, user);
    environment.properties.Set(ServerProperty::kServiceUrl, url);
    environment.properties.Set(ServerProperty::kIsServiceOwner, owns_service);
    SetServerEnvironment(environment);
  };
  act_as("ann", "http://a/rest/services/W", "false");
  Replica replica{.name = "field", .layers = {{0, "Wells"}}};
  ASSERT_OK(wells_->SetReplicaTracking(true));
  ASSERT_OK(RegisterReplica(*workspace_, replica));
  EXPECT_EQ(wells_->Delete(), E_FAIL);

  // The first case differs in scheme, host and leading path and still matches, because the service
  // counts and not the address. The last has the right user and the owner's flag but another
  // service, and gets not found instead of denied.
  const struct {
    const char *user, *url, *owns_service;
    HRESULT expected;
  } cases[] = {{"ann", "https://b/x/rest/services/W", "false", S_OK},
               {"bob", "http://a/rest/services/W", "true", S_OK},
               {"bob", "http://a/rest/services/W", "false", GDB_E_REPLICA_ACCESS_DENIED},
               {"", "http://a/rest/services/W", "false", GDB_E_REPLICA_ACCESS_DENIED},
               {"ann", "http://a/rest/services/Other", "true", GDB_E_REPLICA_NOT_FOUND}};
  for (const auto& c : cases) {
    act_as(c.user, c.url, c.owns_service);
    JsonObject description;
    JsonArray list;
    EXPECT_EQ(DescribeReplica(*workspace_, "{" + replica.id + "}", description), c.expected);
    ASSERT_OK(ListReplicas(*workspace_, list));
    EXPECT_EQ(list.Size(), c.expected == S_OK ? 1U : 0U);
    // Removal is tried just where it must fail, so that the replica is still there for the cases
    // that follow.
    if (FAILED(c.expected)) {
      EXPECT_EQ(UnregisterReplica(*workspace_, replica.id), c.expected);
    }
  }
}

using Export = SampleGeodatabase;

TEST_F(Export, KeepsARetypedObjectIdAndListsRejectedRows) {
  ASSERT_OK(Rename(2, "long"));
  // The filter names one column, so depth is not copied although it is among the fields, while the
  // object ID comes along unasked. At a length of 1 the names a and c fit; row 2 is rejected and
  // reported by its source ID.
  Conversion conversion{.filter = {.sub_fields = {"name"}}, .fields = wells_->GetFields()};
  // As a plain integer the column keeps the source values 1 and 3, where numbering the copied rows
  // anew would give 1 and 2.
  conversion.fields[kId].type = FieldType::kInteger;
  conversion.fields[kName].length = 1;
  WorkspacePtr target;
  ConversionResult result;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kGeoPackage, TestFolder() / "out.gpkg", target));
  ASSERT_OK(ConvertTable(*wells_, *target, "w", conversion, result));
  EXPECT_EQ(ValuesOf(*result.table, "OBJECTID"), (Values{1, 3}));
  EXPECT_EQ(result.rejected_rows, std::vector<int64_t>{2});
  EXPECT_EQ(result.table->FindField("depth"), -1);
}

TEST_F(Export, WritesFeatureSetsAndGeoJson) {
  Row row = wells_->NewRow();
  row[kName] = "\"d";
  row[kShape] = Geometry::FromPoint({0.1, -4});
  // The insert writes the new object ID, 4, back into the row, and the GeoJSON below relies on it.
  ASSERT_OK(wells_->InsertRow(row));

  std::string text;
  ASSERT_OK(WriteFeatureSet(*wells_, {.where = "OBJECTID > 2", .sub_fields = {"name", "Shape"}},
                            {.with_spatial_reference = false, .with_fields = false}, [&](std::string_view piece) {
                              text += piece;
                              return S_OK;
                            }));
  EXPECT_EQ(text, R"({"objectIdFieldName":"OBJECTID","geometryType":"kelmGeometryPoint","features":[)"
                  R"({"attributes":{"name":"c"},"geometry":{"x":3,"y":3}},)"
                  R"({"attributes":{"name":"\"d"},"geometry":{"x":0.1,"y":-4}}]})");
  text.clear();
  // An empty filter writes all the fields, the null depth included, unlike the feature set above,
  // which has just the name.
  RowSerializer(*wells_, {}, {RowFormat::kGeoJson}).Append(row, text);
  EXPECT_EQ(text, R"({"type":"Feature","id":4,"properties":{"OBJECTID":4,"name":"\"d","depth":null},)"
                  R"("geometry":{"type":"Point","coordinates":[0.1,-4]}})");
}

}  // namespace
}  // namespace zandrel
