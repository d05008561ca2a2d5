#include "platform/mapping/features/feature_server.h"

#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/catalog/attachments.h"
#include "platform/geodatabase/catalog/replicas.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/sample_geodatabase.h"
#include "platform/geodatabase/versions/versions.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

JsonValue Json(std::string_view text) {
  JsonValue value;
  EXPECT_OK(JsonValue::Parse(text, value));
  return value;
}

// The names of the features, as one text.
std::string Names(const JsonValue& features) {
  std::string names;
  for (const JsonValue& feature : features.Elements()) names += feature["attributes"]["name"].Text();
  return names;
}

// Layer 0 is all of the wells. Layer 1 is those deeper than 15, with "secret" hidden and "name" not editable.
class FeatureServerTest : public SampleGeodatabase {
 protected:
  void SetUp() override {
    SampleGeodatabase::SetUp();
    ASSERT_OK(wells_->AddGlobalId("GlobalID"));
    for (const char* name : {"secret", "creator"}) ASSERT_OK(wells_->AddField({name}));
    ASSERT_OK(wells_->SetEditorTracking({.creator_field = "creator"}));
    ASSERT_OK(wells_->SetReplicaTracking(true));
    ASSERT_OK(AddAttachments(*wells_));

    Layer all{.id = 0, .name = "All", .data = {.dataset = "Wells"}};
    Layer deep{.id = 1,
               .name = "Deep",
               .data = {.dataset = "Wells"},
               .definition_query = "depth > 15",
               .fields = {{"name"}, {"depth"}},
               .service_definition = Json(R"({"fields": [{"name": "name", "editable": false}]})").Members()};
    ASSERT_OK(BuildConnectString(EnterpriseConnection(File()), all.data.connection_string));
    ASSERT_OK(BuildConnectString(EnterpriseConnection(File(), "other"), deep.data.connection_string));
    ASSERT_OK(MapDocument{{Map{.layers = {all, deep}}}}.Save(TestFolder() / "wells.msd"));
    ASSERT_OK(map_server_->Construct({{"filePath", (TestFolder() / "wells.msd").Text()},
                                      {"outputDir", (TestFolder() / "out").Text()},
                                      {"virtualOutputDir", "http://localhost/out"}}));
    ActAs("ann");
  }

  void TearDown() override { SetServerEnvironment(std::nullopt); }

  static void ActAs(const char* user, bool is_owner = false) {
    ServerEnvironment environment;
    environment.properties.Set(ServerProperty::kLoggedInUser, user);
    environment.properties.Set(ServerProperty::kIsServiceOwner, is_owner);
    SetServerEnvironment(environment);
  }

  JsonObject Ask(std::string_view operation, std::string_view resource, std::string_view input) {
    FeatureServer server;
    EXPECT_OK(server.Initialize(map_server_, properties_));
    return server.HandleRequest(capabilities_, resource, operation, Json(input).Members());
  }

  JsonObject Do(std::string_view operation, std::string_view resource, std::string_view input) {
    const JsonObject answer = Ask(operation, resource, input);
    EXPECT_FALSE(answer.Has("error")) << answer.ToString();
    return answer;
  }

  JsonObject Sync(const JsonObject& replica, std::string_view more = "") {
    return Do("synchronizeReplica", "", fmt::format(R"({{"replicaID": "{}"{}}})", replica["replicaID"].Text(), more));
  }

  std::string GlobalId(int index) { return std::get<std::string>(ValuesOf(*wells_, "GlobalID").at(index)); }
  FileSystemPath FileAt(const JsonValue& url) { return TestFolder() / "out" / FileSystemPath(url.Text()).FileName(); }

  std::shared_ptr<MapServer> map_server_ = std::make_shared<MapServer>();
  PropertySet properties_;
  std::string capabilities_ = "Query,Create,Update,Delete,Sync,ChangeTracking";
};

TEST_F(FeatureServerTest, ARefusedEditUndoesAllLayersUnlessAskedOtherwise) {
  const std::string edits = R"("edits": [
      {"id": 0, "adds": [{"attributes": {"name": "d", "creator": "forged"}, "geometry": {"x": 4, "y": 4}}], "deletes": [1]},
      {"id": 1, "updates": [{"attributes": {"objectid": 2, "depth": 5}},
                            {"attributes": {"objectid": 3, "name": "c", "depth": 31}}]}])";
  const JsonObject refused = Ask("applyEdits", "", "{" + edits + "}");
  EXPECT_EQ(refused["error"]["details"], Json(R"(["Layer 1, updates[0]: The row would lie outside the layer."])"));
  EXPECT_EQ(ValuesOf(*wells_, "name"), (Values{"a", "b", "c"}));

  const JsonArray results =
      Do("applyEdits", "", R"({"rollbackOnFailure": false, )" + edits + "}")["editResults"].Elements();
  EXPECT_EQ(results[0]["addResults"].Elements()[0]["objectId"], 4);
  EXPECT_EQ(results[1]["updateResults"].Elements()[0]["success"], false);
  EXPECT_EQ(ValuesOf(*wells_, "depth"), (Values{20, 31, {}}));
  EXPECT_EQ(ValuesOf(*wells_, "creator"), (Values{{}, {}, "ann"}));
}

TEST_F(FeatureServerTest, EditsOfABranchVersionLeaveTheDefault) {
  ASSERT_OK(wells_->SetArchiving(true));
  std::shared_ptr<VersionCatalog> catalog;
  VersionPtr fix;
  ASSERT_OK(VersionCatalog::Open(*workspace_, catalog));
  ASSERT_OK(catalog->CreateVersion("ann.fix", VersionAccess::kPublic, "", "", fix));
  const JsonArray results =
      Do("applyEdits", "", R"({"gdbVersion": "ann.fix", "sessionId": "{0BADC0DE-0000-4000-8000-000000000001}",
      "edits": [{"id": 0, "adds": [{"attributes": {"name": "d"}, "geometry": {"x": 4, "y": 4}}],
                 "updates": [{"attributes": {"objectid": 1, "name": "x"}}]}]})")["editResults"]
          .Elements();
  EXPECT_EQ(results[0]["addResults"].Elements()[0]["objectId"], 4);
  EXPECT_EQ(ValuesOf(*wells_, "name"), (Values{"a", "b", "c"}));
  ASSERT_OK(fix->Refresh());
  std::vector<int64_t> updated;
  ASSERT_OK(fix->GetDifferences("Wells", 0, 0, DifferenceType::kUpdate, updated));
  EXPECT_EQ(updated, std::vector<int64_t>{1});
  // A calculation in the version is the version's too.
  EXPECT_EQ(Do("calculate", "0", R"({"gdbVersion": "ann.fix", "where": "objectid = 2",
      "calcExpression": [{"field": "depth", "value": 7}]})")["updatedFeatureCount"],
            1);
  EXPECT_EQ(ValuesOf(*wells_, "depth"), (Values{10, 20, 30}));
  ASSERT_OK(fix->Refresh());
  ASSERT_OK(fix->GetDifferences("Wells", 0, 0, DifferenceType::kUpdate, updated));
  EXPECT_EQ(updated, (std::vector<int64_t>{1, 2}));
  EXPECT_THAT(Ask("applyEdits", "0", R"({"gdbVersion": "ann.none", "deletes": [1]})")["error"].ToString(),
              HasSubstr("ann.none"));

  Do("applyEdits", "0", R"({"gdbVersion": "DEFAULT", "deletes": [3]})");
  EXPECT_EQ(ValuesOf(*wells_, "name"), (Values{"a", "b"}));
}

TEST_F(FeatureServerTest, RefusesWhatTheLayerDoesNotOfferAndChangesNothing) {
  properties_ = {{"allowGeometryUpdates", "false"}};
  const auto calculation = [](std::string_view where, std::string_view expression) {
    const JsonObject assignment{{"field", "depth"}, {"sqlExpression", expression}};
    return JsonObject{{"where", where}, {"calcExpression", JsonArray{assignment}}}.ToString();
  };
  const struct {
    const char* operation;
    std::string input;
    int code;
    const char* reason;
  } cases[] = {
      {"applyEdits", R"({"deletes": [1]})", 404, "no row 1"},
      {"applyEdits", R"({"deletes": ["2 OR 1=1"]})", 400, "deletes[0]"},
      {"applyEdits", R"({"deletes": "2"})", 400, "deletes"},
      {"applyEdits", R"({"adds": [{"attributes": {"depth": 1}}]})", 400, "outside the layer"},
      {"applyEdits", R"({"updates": [{"attributes": {"depth": 50}}]})", 400, "has no"},
      {"applyEdits", R"({"updates": [{"attributes": {"objectid": 2, "name": "x"}}]})", 400, "not editable"},
      {"applyEdits", R"({"updates": [{"attributes": {"objectid": 2, "secret": "x"}}]})", 400, "no field 'secret'"},
      {"applyEdits", R"({"updates": [{"attributes": {"objectid": 2}, "geometry": {"x": 9, "y": 9}}]})", 403,
       "geometry"},
      {"calculate", R"({"calcExpression": [{"field": "GlobalID", "value": null}]})", 400, "cannot be calculated"},
      {"calculate", calculation("", "depth - 10"), 400, "outside the layer"},
      {"calculate", calculation("1=1) OR (1=1", "99"), 400, "')'"},
      {"calculate", calculation("name IN GDB_State", "99"), 400, "'GDB_State'"},
      {"calculate", calculation("", "(SELECT generation FROM GDB_State)"), 400, "'SELECT'"},
      {"calculate", calculation("\"DisableSpatialIndex\" ('Wells', 'Shape')", "99"), 400, "'('"},
      {"calculate", calculation("[SECRET] IS NULL", "99"), 400, "'['"},
      {"calculate", calculation("\"SECRET\" IS NULL", "99"), 400, "no field 'SECRET'"},
      {"calculate", calculation("", "length(Wells.'secret')"), 400, "'.'"},
      {"createReplica", R"j({"layerQueries": {"1": {"where": "EXISTS (SELECT 1)"}}})j", 400, "function EXISTS"},
      {"createReplica", R"({"layers": [7]})", 400, "no layer '7'"},
      {"synchronizeReplica", R"({"replicaID": "x"})", 404, "not found"},
      {"query", "{}", 400, "no operation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const JsonValue error = Ask(c.operation, "1", c.input)["error"];
    EXPECT_EQ(error["code"].AsInt(), c.code);
    EXPECT_THAT(error["details"].ToString(), HasSubstr(c.reason));
  }
  JsonArray replicas;
  ASSERT_OK(ListReplicas(*workspace_, replicas));
  EXPECT_TRUE(replicas.IsEmpty());
  EXPECT_EQ(ValuesOf(*wells_, "depth"), (Values{10, 20, 30}));

  EXPECT_EQ(Do("calculate", "1", calculation("upper(name) IN ('A', 'B')", "abs(depth) * 2"))["updatedFeatureCount"], 1);
  EXPECT_EQ(ValuesOf(*wells_, "depth"), (Values{10, 40, 30}));
  Do("applyEdits", "1", R"({"updates": [{"attributes": {"objectid": 2}, "geometry": {"x": 2, "y": 2}}]})");
}

TEST_F(FeatureServerTest, EachOperationNeedsItsCapability) {
  const struct {
    const char *capability, *operation, *input;
  } cases[] = {
      {"Create", "applyEdits", R"({"adds": [{}]})"},
      {"Update", "applyEdits", R"({"updates": [{"attributes": {"objectid": 1}}]})"},
      {"Delete", "applyEdits", R"({"deletes": [1]})"},
      {"Update", "calculate", R"({"calcExpression": [{"field": "depth", "value": 1}]})"},
      {"Sync", "createReplica", "{}"},
      {"Sync", "synchronizeReplica", "{}"},
      {"ChangeTracking", "extractChanges", R"({"serverGen": 0})"},
  };
  const std::string all = capabilities_;
  for (const auto& c : cases) {
    capabilities_ = ReplaceAll(all, c.capability, "");
    EXPECT_EQ(Ask(c.operation, "0", c.input)["error"]["code"], 403) << c.input;
  }
  properties_ = {{"syncEnabled", "false"}};
  EXPECT_EQ(Ask("createReplica", "", "{}")["error"]["code"], 403);
}

TEST_F(FeatureServerTest, UsersKeepToTheirOwnRowsAndReplicas) {
  properties_ = {{"enableOwnershipBasedAccessControl", "true"}, {"allowOthersToQuery", "true"}};
  Do("applyEdits", "0", R"({"adds": [{"attributes": {"name": "d"}}]})");
  const JsonObject replica = Do("createReplica", "", R"({"layers": [0]})");

  ActAs("o'bob");
  EXPECT_EQ(Ask("applyEdits", "0", R"({"deletes": [4]})")["error"]["code"], 403);
  EXPECT_EQ(Do("calculate", "0", R"({"calcExpression": [{"field": "depth", "value": 1}]})")["updatedFeatureCount"], 0);
  EXPECT_EQ(Ask("synchronizeReplica", "", replica.ToString())["error"]["code"], 401);
  properties_.Set("allowOthersToQuery", "false");
  EXPECT_EQ(Names(Do("createReplica", "", "{}")["layers"].Elements()[0]["features"]), "");

  ActAs("boss", /*is_owner=*/true);
  Do("applyEdits", "0", R"({"deletes": [4]})");
}

TEST_F(FeatureServerTest, AReplicaGetsWhatItHasNotSeenAndMayRepeatARequest) {
  const JsonObject replica = Do("createReplica", "", R"({"layers": [0]})");
  ASSERT_OK(Rename(1, "A"));
  const std::string request = fmt::format(R"(, "replicaServerGen": {}, "edits": [{{"id": 0, "deletes": ["{}"],
        "adds": [{{"attributes": {{"GlobalID": "{{00000000-0000-0000-0000-00000000000D}}", "name": "d"}}}}],
        "updates": [{{"attributes": {{"GlobalID": "{}", "depth": 11}}}}, {{"attributes": {{"GlobalID": "{}", "depth": 21}}}}]}}])",
                                          replica["replicaServerGen"].Text(), GlobalId(2), GlobalId(0), GlobalId(1));

  for (int attempt = 0; attempt < 2; ++attempt) {
    const JsonValue edits = Sync(replica, request)["edits"].Elements()[0];
    EXPECT_EQ(Names(edits["adds"]), "");
    EXPECT_EQ(Names(edits["updates"]), "A");  // Both sides changed it.
    EXPECT_EQ(edits["updates"].Elements()[0]["attributes"]["depth"], 11);
    EXPECT_EQ(ValuesOf(*wells_, "name"), (Values{"A", "b", "d"}));
  }
  EXPECT_EQ(Sync(replica)["edits"], Json(R"([{"id": 0, "adds": [], "updates": [], "deletes": []}])"));

  ASSERT_OK(Rename(2, "B"));
  Sync(replica, R"(, "syncDirection": "upload")");
  EXPECT_EQ(Names(Sync(replica)["edits"].Elements()[0]["updates"]), "B");
}

TEST_F(FeatureServerTest, AReplicaHoldsOnlyTheRowsAndFieldsOfItsLayerAndFilter) {
  const JsonObject replica = Do("createReplica", "", R"({"layers": [1], "dataFormat": "sqlite",
      "geometry": {"xmin": 0, "ymin": 0, "xmax": 2.5, "ymax": 2.5}})");
  TablePtr copy;
  ASSERT_OK(Table::Open(FileAt(replica["URL"]) / "Wells", copy));
  EXPECT_EQ(ValuesOf(*copy, "GlobalID"), (Values{GlobalId(1)}));
  EXPECT_EQ(copy->FindField("secret"), -1);
  Replica record;
  ASSERT_EQ(ReadSyncReplica(copy->GetWorkspace(), record), S_OK);
  EXPECT_EQ(record.id, replica["replicaID"].Text());
  ASSERT_EQ(record.layers.size(), 1U);
  EXPECT_EQ(record.layers[0].id, 1);
  EXPECT_EQ(record.layers[0].dataset, "Wells");
  // The service, and the layer over its table, as a publish of the geodatabase reads them back.
  TablePtr items;
  ASSERT_OK(copy->GetWorkspace().OpenTable("GDB_ServiceItems", items));
  Row row;
  ASSERT_OK(items->FindRow("ItemId", int64_t{-1}, row));
  EXPECT_THAT(std::get<std::string>(row[items->FindField("ItemInfo")]), HasSubstr("Sync"));
  ASSERT_OK(items->FindRow("ItemId", int64_t{1}, row));
  EXPECT_EQ(std::get<std::string>(row[items->FindField("DatasetName")]), "Wells");
  EXPECT_THAT(std::get<std::string>(row[items->FindField("ItemInfo")]), HasSubstr(R"("type":"Feature Layer")"));

  Do("calculate", "0", R"({"where": "name = 'b'", "calcExpression": [{"field": "depth", "value": 1}]})");
  Do("calculate", "0", R"({"where": "name = 'a'", "calcExpression": [{"field": "depth", "value": 99}]})");
  properties_ = {{"syncRowsMovedOutsideFilter", "true"}};
  JsonObject answer;
  ASSERT_OK(JsonObject::ReadFile(FileAt(Sync(replica, R"(, "transportType": "url")")["URL"]), answer));
  const JsonValue edits = answer["edits"].Elements()[0];
  EXPECT_EQ(Names(edits["updates"]), "a");
  EXPECT_FALSE(edits["updates"].Elements()[0]["attributes"].Members().Has("secret"));
  EXPECT_EQ(edits["deletes"], JsonValue(JsonArray{GlobalId(1)}));
}

}  // namespace
}  // namespace zandrel
