#include "platform/framework/diagnostics/message_table.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/table.h"
#include "platform/mapping/document/map_document.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kManaged = R"({"useManaged": true})";
constexpr const char* kServiceUrl = "http://localhost/tolvar/rest/services/Wells/FeatureServer";
constexpr const char* kCapabilities = "Query,Create,Update,Delete,Sync,ChangeTracking";

JsonValue Json(std::string_view text) {
  JsonValue value;
  EXPECT_OK(JsonValue::Parse(text, value));
  return value;
}

std::string Context(std::string_view user) { return JsonObject{{"serverLoggedInUser", user}}.ToString(); }

JsonValue ResultOf(const ToolOutcome& outcome) {
  EXPECT_TRUE(outcome.Succeeded()) << outcome.Messages();
  return Json(outcome.Output("out_result"));
}

// The layer "wells" in the server's managed database, and the map service "Wells" with feature access to it.
class FeatureService : public ::testing::Test {
 protected:
  explicit FeatureService(const JsonObject& settings = {}) : server_(settings) {}

  void SetUp() override {
    const ToolOutcome created = Manage("createFeatureClass", R"("dataset": "wells", "datasetsInScope": ["wells"],
      "geometryField": "Shape", "geometryType": "kelmGeometryPoint", "spatialReference": {"wkid": 4326},
      "fieldDefinitions": [{"name": "name", "type": "kelmFieldTypeString"},
        {"name": "kind", "type": "kelmFieldTypeInteger", "domain": {"type": "codedValue", "name": "kinds",
         "codedValues": [{"name": "Dug", "code": 1}, {"name": "Drilled", "code": 2}]}}],
      "enableSync": true, "enableAttachments": true, "editorTrackingFields": {"creatorField": "Creator",
        "creationDateField": "CreationDate", "editorField": "Editor", "editDateField": "EditDate"})");
    ASSERT_TRUE(created.Succeeded()) << created.Messages();

    Layer wells{.name = "Wells", .data = {.dataset = "wells"}};
    const FileSystemPath document = TestFolder() / "map/wells.msd";
    ASSERT_OK(BuildConnectString(EnterpriseConnection(Database()), wells.data.connection_string));
    ASSERT_OK(document.Parent().CreateDirectories());
    ASSERT_OK(MapDocument{{Map{.layers = {wells}}}}.Save(document));
    server_.CreateMapService(
        "Wells", Json(R"({"extensions": [{"typeName": "FeatureServer", "enabled": true}]})").Members(), document);
    running_ = {{"serviceName", "Wells"},
                {"serviceUrl", kServiceUrl},
                {"capabilities", kCapabilities},
                {"msdPath", document.Text()}};
  }

  FileSystemPath Database() const { return server_.Root() / "data/managed.gpkg"; }
  std::string Rows() const { return RunProgram({"ogrinfo", "-ro", "-q", Database().Text(), "wells"}).out; }

  ToolOutcome Manage(const std::string& operation, std::string_view members) const {
    return server_.RunInside(
        "ManageFeatureService",
        {"operation=" + operation, fmt::format(R"(request={{"databaseConnectionInfo": {}, {}}})", kManaged, members)});
  }

  ToolOutcome Edit(std::string_view user, const std::string& edits) const { return EditAs(Context(user), edits); }
  ToolOutcome EditAs(const std::string& context, const std::string& edits, std::string operation = "applyEdits") const {
    return server_.RunInside("ApplyFeatureServiceEdits",
                             {"in_Operation_Name=" + operation, "in_Feature_Service_Properties=" + running_.ToString(),
                              "in_Request_Context=" + context, "in_Client_Req=" + edits, "in_Resource_Name=0"});
  }

  static std::string Described(std::string_view database = kManaged) {
    return fmt::format(R"({{"serviceUrl": "{}", "databaseConnectionInfo": {}, "fsRoot": {{"capabilities": "{}",
        "adminServiceInfo": {{"name": "Wells", "database": {{}}}},
        "layers": [{{"id": 0, "name": "Wells", "adminLayerInfo": {{"tableName": "wells"}}}}]}}}})",
                       kServiceUrl, database, kCapabilities);
  }

  ToolOutcome Request(const std::string& tool, const JsonObject& input, std::string properties = Described()) const {
    return RequestAs(tool, Context("ann"), input.ToString(), std::move(properties));
  }
  ToolOutcome RequestAs(const std::string& tool, const std::string& context, const std::string& input,
                        std::string properties = Described()) const {
    return server_.RunInside(tool, {"in_Caller_Type=JavaZDS", "in_Feature_Service_Properties=" + properties,
                                    "in_Request_Context=" + context, "in_Client_Req=" + input});
  }

  ToolOutcome Replicas(const std::string& tool, std::string_view user, const std::string& id = {}) const {
    return ReplicasAs(tool, Context(user), id);
  }
  ToolOutcome ReplicasAs(const std::string& tool, const std::string& context, const std::string& id = {}) const {
    std::vector arguments{fmt::format("in_Connection_Info={}", kManaged), "in_Request_Context=" + context,
                          fmt::format("in_Service_Url={}", kServiceUrl)};
    if (!id.empty()) arguments.push_back("in_Replica_ID=" + id);
    return server_.RunInside(tool, arguments);
  }

  TestServer server_;
  JsonObject running_;
};

TEST_F(FeatureService, EditsReachAReplicaAndItsEditsReachTheDatabase) {
  const JsonArray added = ResultOf(Edit("ann", R"({"adds": [
      {"attributes": {"name": "North", "kind": 1}, "geometry": {"x": 1, "y": 2}},
      {"attributes": {"name": "South", "kind": 1}}, {"attributes": {"name": "West", "kind": 2}}]})"))["addResults"]
                              .Elements();
  const JsonValue replica = ResultOf(Request("CreateFeatureServiceReplica", {{"replicaName", "tablet"}}));
  const std::string id = replica["replicaID"].Text();
  EXPECT_EQ(replica["layers"].Elements()[0]["features"].Elements().Size(), 3);

  ResultOf(Edit("bob", R"({"adds": [{"attributes": {"name": "East"}}],
                           "updates": [{"attributes": {"OBJECTID": 1, "kind": 2}}], "deletes": [2]})"));
  const JsonValue changes =
      ResultOf(Request("ExtractFeatureServiceChanges", {{"serverGen", replica["replicaServerGen"]}}))["edits"];
  const JsonValue& wells = changes.Elements()[0];
  ASSERT_EQ(wells["adds"].Elements().Size(), 1);
  ASSERT_EQ(wells["updates"].Elements().Size(), 1);
  EXPECT_EQ(wells["adds"].Elements()[0]["attributes"]["name"], "East");
  EXPECT_THAT(wells["updates"].ToString(),
              AllOf(HasSubstr(R"("kind":2)"), HasSubstr(R"("Creator":"ann")"), HasSubstr(R"("Editor":"bob")")));
  EXPECT_EQ(wells["deletes"], JsonValue(JsonArray{added[1]["globalId"]}));

  const JsonValue upload = Json(R"([{"id": 0, "adds": [{"attributes": {"name": "Offline"}}]}])");
  EXPECT_EQ(ResultOf(Request("SyncFeatureServiceReplica", {{"replicaID", id}, {"edits", upload}}))["edits"], changes);
  EXPECT_THAT(Rows(), AllOf(HasSubstr("= North"), HasSubstr("POINT (1 2)"), Not(HasSubstr("= South")),
                            HasSubstr("= East"), HasSubstr("= Offline")));

  RunProgram({"ogrinfo", Database().Text(), "-sql", "UPDATE wells SET name = 'Outside' WHERE name = 'West'"});
  EXPECT_THAT(ResultOf(Request("SyncFeatureServiceReplica", {{"replicaID", id}}))["edits"].ToString(),
              HasSubstr("Outside"));

  EXPECT_EQ(ResultOf(Replicas("ReplicaList", "ann")).Elements()[0]["replicaID"], id);
  EXPECT_EQ(ResultOf(Replicas("ReplicaInfo", "ann", id))["replicaName"], "tablet");
  EXPECT_EQ(Replicas("ReplicaList", "bob").Output("out_result"), "[]");
  EXPECT_THAT(Replicas("UnregisterReplica", "bob", id).Messages("error"), HasSubstr(R"({"errorCode":401,)"));
  EXPECT_TRUE(Replicas("UnregisterReplica", "ann", id).Succeeded());
  EXPECT_THAT(Replicas("ReplicaInfo", "ann", id).Messages("error"), HasSubstr(R"({"errorCode":404,)"));
}

TEST_F(FeatureService, ARefusedEditOrSchemaChangeLeavesEverythingAsItWas) {
  ResultOf(Edit("ann", R"({"adds": [{"attributes": {"name": "North", "kind": 1}}]})"));
  const std::string before = Rows();

  const ToolOutcome edit = Edit("ann", R"({"adds": [{"attributes": {"kind": 2}}, {"attributes": {"kind": 3}}]})");
  EXPECT_FALSE(edit.Succeeded());
  EXPECT_THAT(edit.Messages("error"),
              HasSubstr(R"(ErrorMsg@SyncGPService:{"code":400,"description":"Layer 0, adds[1]: )"
                        R"(The value of the field 'kind' is not in the domain 'kinds'."})"));
  EXPECT_THAT(edit.Messages(), AllOf(HasSubstr("SubmittedTime@"), HasSubstr("LastUpdatedTime@")));

  const char* deletion = R"("dataset": "wells", "fieldNames": ["name"])";
  {
    WorkspacePtr workspace;
    TablePtr held;
    ASSERT_OK(Workspace::Open(WorkspaceKind::kEnterprise, Database(), workspace));
    ASSERT_OK(workspace->OpenTable("wells", held));
    EXPECT_FALSE(Manage("deleteFields", deletion).Succeeded());
  }
  EXPECT_EQ(Rows(), before);
  EXPECT_TRUE(Manage("deleteFields", deletion).Succeeded());
}

TEST_F(FeatureService, AJobServesItsResultAndNotTheConnection) {
  ResultOf(Edit("ann", R"({"adds": [{"attributes": {"name": "North"}}]})"));
  const JobOutcome calculation =
      server_.RunJob("SyncTools", "CalculateFeatureService",
                     {std::string("CVFS"), running_.ToString(), Context("ann"),
                      std::string(R"({"calcExpression": [{"field": "kind", "value": 2}]})"), std::string("0")});
  EXPECT_EQ(calculation.status, JobStatus::kSucceeded) << calculation.messages;

  const JobOutcome job =
      server_.RunJob("SyncTools", "CreateFeatureServiceReplica",
                     {std::string("JavaZDS"), Described(), Context("ann"), std::string(R"({"transportType": "url"})")});
  ASSERT_EQ(job.status, JobStatus::kSucceeded) << job.messages;
  const std::string url = Json(std::get<std::string>(job.results.at(1)))["resultUrl"].Text();
  const std::string name = std::get<std::string>(job.results.at(0));
  EXPECT_EQ(server_.Get(url)["layers"].Elements()[0]["features"].Elements()[0]["attributes"]["kind"], 2);
  EXPECT_EQ(server_.Get(ReplaceAll(url, "/" + name, ""))["files"].Elements().Size(), 1);
}

TEST_F(FeatureService, TheResultOfADirectRunIsServedLikeThatOfAJob) {
  const JsonValue result = ResultOf(Request("CreateFeatureServiceReplica", {{"transportType", "url"}}));
  EXPECT_EQ(server_.Get(result["resultUrl"].Text())["layers"].Elements().Size(), 1);

  std::vector<FileSystemPath> left;
  ASSERT_TRUE(server_.RunInside("AvailableFonts").Succeeded());
  ASSERT_OK((server_.Root() / "directories/tolvarjobs/availablefonts_gpserver").List(left));
  EXPECT_THAT(left, ::testing::IsEmpty());
}

TEST_F(FeatureService, FindsATenantsDatabaseAndSaysWhatIsWrongWithADescription) {
  std::string connection;
  ASSERT_OK(BuildConnectString(EnterpriseConnection(Database()), connection));
  ASSERT_OK((server_.Root() / "tenants").CreateDirectories());
  ASSERT_OK((server_.Root() / "tenants/t_main.gvx").Write(connection));
  ResultOf(Request("CreateFeatureServiceReplica", {}, Described(R"({"tenantId": "t", "dataSourceName": "main"})")));

  const std::pair<std::string, const char*> cases[] = {
      {"{", "ERROR: Feature service properties json is not valid."},
      {"{}", "ERROR: The fsRoot element is not found."},
      {R"({"fsRoot": 1})", "Failed to initialize feature service root object."},
      {Described("{}"), "ERROR: Wrong Database Connection Info format."},
      {Described(R"({"tenantId": "../tenants/t", "dataSourceName": "main", "useManaged": true})"),
       "ERROR: connection file for tenant not found: "},
      {R"({"fsRoot": {}, "databaseConnectionInfo": {"useManaged": false}})", "ERROR: Error in getting Msd file path."},
      {ReplaceAll(Described(), R"("capabilities")", R"("syncEnabled": false, "capabilities")"), "Sync is not enabled"},
  };
  for (const auto& [properties, error] : cases) {
    EXPECT_THAT(Request("CreateFeatureServiceReplica", {}, properties).Messages("error"), HasSubstr(error));
  }
  running_.Set("msdPath", "absent.msd");
  EXPECT_THAT(Edit("ann", "{}").Messages("error"), HasSubstr("Failed to initialize mapserver object."));
}

// A request that cannot be read is no request of lesser right: it does nothing, whatever it would have done.
TEST_F(FeatureService, RefusesARequestThatCannotBeRead) {
  ResultOf(Edit("ann", R"({"adds": [{"attributes": {"name": "North", "kind": 1}}]})"));
  ResultOf(RequestAs("CreateFeatureServiceReplica", Context(""), R"({"replicaName": "unowned"})"));
  const std::string id =
      ResultOf(Request("CreateFeatureServiceReplica", {{"replicaName", "tablet"}}))["replicaID"].Text();
  const std::string rows = Rows();
  const auto expect_refused = [&](const ToolOutcome& outcome) {
    EXPECT_FALSE(outcome.Succeeded());
    EXPECT_TRUE(outcome.HasMessage(static_cast<int>(Message::kCannotReadParameter))) << outcome.Messages();
    EXPECT_EQ(outcome.Output("out_result"), "");
  };

  const std::string edit = R"({"adds": [{"attributes": {"name": "Sneaked"}}]})";
  const std::string calculation = R"({"calcExpression": [{"field": "kind", "value": 2}]})";
  for (const std::string context : {R"({"a": [1, 2,)", "null", "[]", R"("admin")"}) {
    SCOPED_TRACE(context);
    expect_refused(EditAs(context, edit));
    expect_refused(
        server_.RunInside("CalculateFeatureService",
                          {"in_Caller_Type=CVFS", "in_Feature_Service_Properties=" + running_.ToString(),
                           "in_Request_Context=" + context, "in_Client_Req=" + calculation, "in_Resource_Name=0"}));
    for (const std::string tool : {"CreateFeatureServiceReplica", "ExtractFeatureServiceChanges"}) {
      expect_refused(RequestAs(tool, context, R"({"serverGen": 0})"));
    }
    expect_refused(RequestAs("SyncFeatureServiceReplica", context, JsonObject{{"replicaID", id}}.ToString()));
    expect_refused(ReplicasAs("ReplicaList", context));
    expect_refused(ReplicasAs("ReplicaInfo", context, id));
    expect_refused(ReplicasAs("UnregisterReplica", context, id));
  }
  for (const std::string input : {R"({"replicaName": )", "null", "[1]", R"("tablet")"}) {
    SCOPED_TRACE(input);
    expect_refused(RequestAs("CreateFeatureServiceReplica", Context("ann"), input));
  }
  EXPECT_EQ(Rows(), rows);
  EXPECT_EQ(ResultOf(Replicas("ReplicaList", "ann")).Elements().Size(), 1);
  EXPECT_EQ(ResultOf(ReplicasAs("ReplicaList", JsonObject{{"isServiceOwner", true}}.ToString())).Elements().Size(), 2);
}

// The operation's name is read and not used: whatever it holds, the edits are applied.
TEST_F(FeatureService, AppliesTheEditsWhateverTheOperationIsNamed) {
  for (const std::string operation : {"deleteFeatures", "calculate", "applyEdits;"}) {
    SCOPED_TRACE(operation);
    const JsonObject edit{{"adds", JsonArray{JsonObject{{"attributes", JsonObject{{"name", operation}}}}}}};
    const JsonArray added = ResultOf(EditAs(Context("ann"), edit.ToString(), operation))["addResults"].Elements();
    ASSERT_EQ(added.Size(), 1U);
    EXPECT_EQ(added[0]["success"].AsBool(), true);
    EXPECT_THAT(Rows(), HasSubstr("name (String) = " + operation));
  }
}

// The data layer's own words name the server's files; the client learns only the refusal that the tool gives.
TEST_F(FeatureService, ARefusalTellsTheClientNoMoreThanItsOwnError) {
  const auto expect_only = [&](const std::string& messages, const std::string& errors) {
    EXPECT_EQ(messages, errors);
    EXPECT_THAT(messages, Not(HasSubstr(server_.Root().Text())));
  };
  expect_only(Manage("disableReplicaTracking", R"("datasets": ["Nope"])").Messages("error"),
              "Dataset Nope not found.\nAdmin Disable operation has failed\n");
  expect_only(Replicas("UnregisterReplica", "ann", "{00000000-0000-0000-0000-000000000000}").Messages("error"),
              "{\"errorCode\":404,\"description\":\"The replica '{00000000-0000-0000-0000-000000000000}' was not "
              "found.\"}\n");
  expect_only(
      Request("CreateFeatureServiceReplica", {}, ReplaceAll(Described(), R"("wells")", R"("Nope")")).Messages("error"),
      "ErrorMsg@SyncGPService:{\"code\":500,\"description\":\"The server could not complete the request. "
      "Its log says why.\"}\n");
  EXPECT_THAT(server_.Log(), HasSubstr("The table 'Nope' was not found"));
  running_.Set("msdPath", (server_.Root() / "absent.msd").Text());
  expect_only(Edit("ann", "{}").Messages("error"), "Failed to initialize mapserver object.\n");
  const JobOutcome job =
      server_.RunJob("SyncTools", "CalculateFeatureService",
                     {std::string("CVFS"), running_.ToString(), Context("ann"), std::string("{}"), std::string("0")});
  EXPECT_EQ(job.status, JobStatus::kFailed);
  EXPECT_THAT(job.messages, HasSubstr("Failed to initialize mapserver object."));
  EXPECT_THAT(job.messages, Not(HasSubstr("absent.msd")));
}

class ContainerisedFeatureService : public FeatureService {
 protected:
  ContainerisedFeatureService() : FeatureService({{"containerised", true}}) {}
};

TEST_F(ContainerisedFeatureService, DownloadsTheMapDocument) {
  running_.Set("serviceId", "a17");
  running_.Set("msdPath", "/elsewhere/a17/wells.msd");
  ResultOf(Edit("ann", R"({"adds": [{"attributes": {"name": "North"}}]})"));
  EXPECT_THAT(Rows(), HasSubstr("= North"));

  const JobOutcome job = server_.RunJob("SyncTools", "CreateFeatureServiceReplica",
                                        {std::string("CVFS"), running_.ToString(), Context("ann"), std::string("{}")});
  ASSERT_EQ(job.status, JobStatus::kSucceeded) << job.messages;
  EXPECT_EQ(RunProgram({"find", server_.Root().Text(), "-name", "*_Msd"}).out, "");

  running_.Set("msdPath", "/elsewhere/a17/../../map/wells.msd");
  EXPECT_THAT(Edit("ann", "{}").Messages("error"), HasSubstr("ERROR: Failed to find msd file in: "));
  running_.Set("serviceName", "Absent");
  EXPECT_THAT(Edit("ann", "{}").Messages("error"), HasSubstr("Failed to access url: "));
}

}  // namespace
}  // namespace zandrel
