#include "asynctools/network_tools.h"

#include "platform/framework/settings/server_environment.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/water_network.h"
#include "platform/geoprocessing/tool_run.h"
#include "request_values.h"
#include "support/captured_log.h"

namespace zandrel {
namespace {

class NetworkToolsTest : public WaterNetwork {
 protected:
  void SetUp() override {
    SetServerEnvironment(ServerEnvironment{});
    WaterNetwork::SetUp();
    ASSERT_OK((TestFolder() / "out").CreateDirectories());
  }
  void TearDown() override { SetServerEnvironment(std::nullopt); }

  struct Outcome {
    HRESULT hr;
    JsonObject results;
    int32_t error = 0;  // The error response's extended code.
  };

  template <class T>
  Outcome Run(std::string client_request, std::string user = "admin", bool privileges = true) {
    JsonObject context{{"serverLoggedInUser", user},
                       {"outputDir", (TestFolder() / "out").Text() + "/"},
                       {"virtualOutputDir", "http://127.0.0.1/rest/directories/out/"}};
    if (privileges) context.Set("portalPrivileges", JsonArray{"features:user:fullEdit"});
    const auto tool = MakeComObject<T>(nullptr);
    ToolRun run(ComPtr<IGPFunction>(tool.Get()));
    JsonObject properties = ServiceProperties(TestFolder() / "water.gpkg");
    properties.Set("utilityNetworkName", "Water_Net");
    SetRequest(run, properties, client_request, context);
    Outcome outcome{run.Execute(), {}};
    const std::string text = ToText(run.Outputs().at(0));
    if (!text.empty()) EXPECT_OK(JsonObject::Parse(text, outcome.results)) << text;
    outcome.error = static_cast<int32_t>(outcome.results["error"]["extendedCode"].AsInt64().value_or(0));
    return outcome;
  }

  std::string SourceStart() {
    return fmt::format(R"({{"traceLocationType": "startingPoint", "globalId": "{}", "terminalId": 1}})",
                       GlobalId(*sources_, source_));
  }

  static int32_t Code(HRESULT hr) { return static_cast<int32_t>(hr.code); }
  // The error response's own description of the failure, the first of its details.
  static std::string FirstDetail(const Outcome& outcome) {
    const JsonArray details = outcome.results["error"]["details"].Elements();
    return details.IsEmpty() ? std::string() : details[0].Text();
  }
};

TEST_F(NetworkToolsTest, EnableAndDisableTopologyByTheOwnerOnly) {
  // The owner's refusal has the code of a version that was not found, and tells the user what it is.
  const Outcome refusals[] = {Run<GPEnableTopologyAsync>("{}", "bob"), Run<GPDisableTopologyAsync>("{}", "bob"),
                              Run<GPUpdateIsConnectedAsync>("{}", "")};
  for (const Outcome& refused : refusals) {
    EXPECT_EQ(refused.error, Code(GDB_E_NOT_NETWORK_OWNER));
    EXPECT_EQ(refused.results["error"]["code"].AsInt(), 403);
    EXPECT_EQ(refused.results["error"]["message"].Text(), "Only the owner of the utility network may change it.");
  }
  EXPECT_EQ(Count("Nodes"), 0);

  Outcome enabled = Run<GPEnableTopologyAsync>("{}", "ADMIN");  // The owner, in another case.
  EXPECT_TRUE(enabled.results["success"].AsBool().value_or(false)) << enabled.results.ToString();
  EXPECT_FALSE(enabled.results["hasErrors"].AsBool().value_or(true));
  EXPECT_TRUE(enabled.results["moment"].IsNumber());
  EXPECT_EQ(Count("Nodes"), 8);
  EXPECT_EQ(Count("Edges"), 6);

  const Outcome missing = Run<GPDisableTopologyAsync>(R"({"gdbVersion": "nobody.none"})");
  EXPECT_EQ(missing.error, Code(GDB_E_VERSION_NOT_FOUND));
  EXPECT_EQ(missing.results["error"]["code"].AsInt(), 404);
  EXPECT_EQ(missing.results["error"]["message"].Text(), "The version was not found.");
  Outcome disabled = Run<GPDisableTopologyAsync>(R"({"gdbVersion": ""})");  // The default.
  EXPECT_TRUE(disabled.results["success"].AsBool().value_or(false)) << disabled.results.ToString();
  EXPECT_EQ(Count("Nodes"), 0);

  // From a branch version too: the topology is the network's, and stays disabled.
  ASSERT_OK(Enable());
  std::shared_ptr<VersionCatalog> catalog;
  VersionPtr fix;
  ASSERT_OK(VersionCatalog::Open(*workspace_, catalog));
  ASSERT_OK(catalog->CreateVersion("admin.fix", VersionAccess::kPublic, "", "", fix));
  disabled = Run<GPDisableTopologyAsync>(R"({"gdbVersion": "admin.fix"})");
  EXPECT_TRUE(disabled.results["success"].AsBool().value_or(false)) << disabled.results.ToString();
  EXPECT_EQ(Count("Nodes"), 0);
}

TEST_F(NetworkToolsTest, TraceAndItsRequests) {
  ASSERT_OK(Enable());
  const std::string valve = fmt::format(R"({{"traceLocationType": "barrier", "globalId": "{}", "terminalId": 1}})",
                                        GlobalId(*valves_, valve_));
  Outcome traced = Run<GPTraceAsync>(fmt::format(
      R"({{"traceType": "connected", "traceLocations": [{}, {}], "resultTypes": [{{"type": "elements"}}]}})",
      SourceStart(), valve));
  ASSERT_TRUE(traced.results["success"].AsBool().value_or(false)) << traced.results.ToString();
  EXPECT_EQ(traced.results["traceResults"]["elements"].Elements().Size(), 3u);  // Source, main 1, service line.

  const std::pair<std::string, HRESULT> kRefused[] = {
      {R"({"traceType": "connected"})", GDB_E_INVALID_REQUEST},
      {R"({"traceLocations": []})", GDB_E_INVALID_REQUEST},
      {R"({"traceType": "sideways", "traceLocations": []})", GDB_E_INVALID_REQUEST_VALUE},
      {R"({"traceType": "connected", "traceLocations": [], "traceConfiguration": "all"})", GDB_E_INVALID_REQUEST},
      {R"({"traceType": "connected", "traceLocations": [], "resultTypes": "elements"})", GDB_E_INVALID_REQUEST_VALUE},
      {R"({"traceType": "connected", "traceLocations": [], "resultTypes": [1]})", GDB_E_INVALID_REQUEST},
  };
  for (const auto& [request, hr] : kRefused) EXPECT_EQ(Run<GPTraceAsync>(request).error, Code(hr)) << request;
  // Without locations the trace reaches nothing, and says so.
  const Outcome nowhere = Run<GPTraceAsync>(R"({"traceType": "connected", "traceLocations": []})");
  EXPECT_TRUE(nowhere.results["success"].AsBool().value_or(false)) << nowhere.results.ToString();
  EXPECT_TRUE(nowhere.results["traceResults"]["elements"].Elements().IsEmpty()) << nowhere.results.ToString();

  // A configuration that names what the network lacks is refused, not traced without.
  const std::pair<std::string, HRESULT> kUnknown[] = {
      {R"({"domainNetworkName": "Gas"})", E_INVALIDARG},
      {R"({"tierName": "Tank"})", E_INVALIDARG},
      {R"({"filterBarriers": [{"field": "STATSU", "value": "open"}]})", GDB_E_FIELD_NOT_FOUND},
  };
  for (const auto& [configuration, hr] : kUnknown) {
    SCOPED_TRACE(configuration);
    EXPECT_EQ(Run<GPTraceAsync>(fmt::format(R"({{"traceType": "connected", "traceLocations": [{}],
        "traceConfiguration": {}}})",
                                            SourceStart(), configuration))
                  .error,
              Code(hr));
    const std::string zone = R"("domainNetworkName": "Water", "tierName": "Pressure", "subnetworkName": "Zone1")";
    EXPECT_EQ(
        Run<GPExportSubnetworkAsync>(fmt::format(R"({{{}, "traceConfiguration": {}}})", zone, configuration)).error,
        Code(hr));
    EXPECT_EQ(
        Run<GPUpdateSubnetworkAsync>(fmt::format(R"({{{}, "traceConfiguration": {}}})", zone, configuration)).error,
        Code(hr));
  }
  EXPECT_EQ(ValuesOf(*mains_, "SUBNETWORKNAME"), (Values{FieldValue(), FieldValue(), FieldValue(), FieldValue()}));
  std::vector<FileSystemPath> files;
  ASSERT_OK((TestFolder() / "out").List(files));
  EXPECT_TRUE(files.empty());  // No export was written.
}

// The tracer takes the locations by group: the junctions' starting points, stopping points and barriers, then the
// edges', then the filter barriers. A group that it refuses ends the run with its own line, before the configuration's
// refusal, which the trace answers with once it runs.
TEST_F(NetworkToolsTest, TheTracerTakesTheLocationsByGroup) {
  ASSERT_OK(Enable());
  const auto at = [](std::string_view type, std::string_view global_id, int terminal, bool filter = false) {
    return fmt::format(R"({{"traceLocationType": "{}", "globalId": "{}", "terminalId": {}, "isFilterBarrier": {}}})",
                       type, global_id, terminal, filter);
  };
  const std::string nobody = "{6A3C1C24-2F0B-4E55-9D43-3A0D7A4C5E61}";
  const std::string source = SourceStart();
  const struct {
    std::string locations;
    std::string configuration;
    HRESULT expected;
    const char* logged;
    std::string members;  // More members of the request.
  } cases[] = {
      {at("stoppingPoint", nobody, 0) + ", " + at("startingPoint", nobody, 1), "{}", E_INVALIDARG,
       "Unable to add starting point trace locations"},
      {at("startingPoint", nobody, 0) + ", " + at("stoppingPoint", nobody, 2), "{}", E_INVALIDARG,
       "Unable to add stopping point trace locations"},
      {source + ", " + at("barrier", nobody, 0, true), "{}", E_INVALIDARG,
       "Unable to add barrier point trace locations"},
      {at("startingPoint", nobody, 1), R"({"filterBarriers": [{"field": "STATSU", "value": "open"}]})", E_INVALIDARG,
       "Unable to add starting point trace locations"},
      {source, R"({"filterBarriers": [{"field": "STATSU", "value": "open"}]})", GDB_E_FIELD_NOT_FOUND,
       "No class of the utility network 'Water_Net' has the field 'STATSU' of a filter barrier."},
      {at("startingPoint", nobody, 1), "{}", E_INVALIDARG, "Unable to add starting point trace locations",
       R"(, "traceConfigurationGlobalId": ")" + nobody + R"(")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locations);
    CapturedLog log;
    const Outcome traced = Run<GPTraceAsync>(
        fmt::format(R"({{"traceType": "connected", "traceLocations": [{}], "traceConfiguration": {}}})", c.locations,
                    c.configuration));
    EXPECT_EQ(traced.error, Code(c.expected)) << traced.results.ToString();
    EXPECT_TRUE(std::ranges::any_of(log.Records(), [&](const LogRecord& r) {
      return r.text == c.logged && r.tag == "GPTraceAsync::Execute" && r.code == LogCode{17000};
    })) << log.Text();
  }

  // A configuration named by its GlobalID is set on the tracer, which has none stored and says so when it runs; one
  // whose GlobalID does not parse is none, and the trace runs with its type.
  CapturedLog log;
  const Outcome stored = Run<GPTraceAsync>(
      fmt::format(R"({{"traceLocations": [{}], "traceConfigurationGlobalId": "{}"}})", source, nobody));
  EXPECT_EQ(stored.error, Code(E_INVALIDARG));
  EXPECT_NE(log.Text().find("There is no stored trace configuration " + nobody), std::string::npos) << log.Text();
  const Outcome unparsed =
      Run<GPTraceAsync>(fmt::format(R"({{"traceLocations": [{}], "traceConfigurationGlobalId": "none"}})", source));
  EXPECT_EQ(unparsed.results["traceResults"]["elements"].Elements().Size(), 6u) << unparsed.results.ToString();

  // A network that cannot be read for the trace is answered with the code that the trace's clients know.
  ASSERT_OK(workspace_->Storage().Sql()->Execute("ALTER TABLE GDB_UN_Water_Net_Edges RENAME TO gone"));
  CapturedLog unread;
  EXPECT_EQ(Run<GPTraceAsync>(fmt::format(R"({{"traceType": "connected", "traceLocations": [{}]}})", source)).error,
            Code(GDB_E_SESSION_NOT_STARTED));
  EXPECT_NE(unread.Text().find("CreateQuery failure\n"), std::string::npos) << unread.Text();
}

TEST_F(NetworkToolsTest, UpdateSubnetworkAndItsRequests) {
  ASSERT_OK(Enable());
  const std::pair<std::string, HRESULT> kRefused[] = {
      {R"({"tierName": "Pressure", "subnetworkName": "Zone1"})", GDB_E_INVALID_REQUEST},
      {R"({"domainNetworkName": "Water", "tierName": "Pressure"})", GDB_E_NO_SUBNETWORK_NAME},
      {R"({"domainNetworkName": "Water", "tierName": "Pressure", "subnetworkName": ""})",
       GDB_E_INVALID_SUBNETWORK_REQUEST},
      {R"({"domainNetworkName": "Water", "tierName": "Pressure", "subnetworkName": "Zone1",
           "allSubnetworksInTier": true})",
       GDB_E_INVALID_SUBNETWORK_REQUEST},
      {R"({"domainNetworkName": "Water", "tierName": "Pressure", "subnetworkName": "Zone1",
           "continueOnFailure": true})",
       GDB_E_INVALID_SUBNETWORK_REQUEST},
      {R"({"domainNetworkName": "Water", "tierName": "Tank", "subnetworkName": "Zone1"})", E_INVALIDARG},
  };
  for (const auto& [request, hr] : kRefused)
    EXPECT_EQ(Run<GPUpdateSubnetworkAsync>(request).error, Code(hr)) << request;
  EXPECT_EQ(Run<GPUpdateSubnetworkAsync>(R"({"domainNetworkName": "Water", "tierName": "Pressure",
      "subnetworkName": "Zone1"})",
                                         "admin", false)
                .error,
            Code(GDB_E_NO_PORTAL_PRIVILEGES));

  const std::string one = R"({"domainNetworkName": "Water", "tierName": "Pressure", "subnetworkName": "Zone1"})";
  Outcome updated = Run<GPUpdateSubnetworkAsync>(one);
  ASSERT_TRUE(updated.results["success"].AsBool().value_or(false)) << updated.results.ToString();
  EXPECT_EQ(ValuesOf(*mains_, "SUBNETWORKNAME"),
            (Values{FieldValue("Zone1"), FieldValue("Zone1"), FieldValue("Zone1"), FieldValue()}));
  EXPECT_EQ(Run<GPUpdateSubnetworkAsync>(one).error, Code(GDB_E_SUBNETWORK_NOT_DIRTY));
  // A tier without dirty subnetworks is done at once.
  Outcome tier = Run<GPUpdateSubnetworkAsync>(
      R"({"domainNetworkName": "Water", "tierName": "Pressure", "allSubnetworksInTier": true, "continueOnFailure": true})");
  EXPECT_TRUE(tier.results["success"].AsBool().value_or(false)) << tier.results.ToString();
  EXPECT_FALSE(tier.results.Has("failures"));
  EXPECT_EQ(tier.results["moment"].AsDouble(), 0.0);  // Nothing was updated.
}

// What a run could not keep is refused before it edits, not answered as done.
TEST_F(NetworkToolsTest, RequestsWhoseEffectWouldBeLostAreRefused) {
  ASSERT_OK(Enable());
  std::shared_ptr<VersionCatalog> catalog;
  VersionPtr fix;
  ASSERT_OK(VersionCatalog::Open(*workspace_, catalog));
  ASSERT_OK(catalog->CreateVersion("admin.fix", VersionAccess::kPublic, "", "", fix));
  bool has_conflicts = false;
  // The network's classes are not archived: a branch version would drop the subnetwork names unseen.
  EXPECT_EQ(Run<GPUpdateSubnetworkAsync>(R"({"gdbVersion": "admin.fix", "domainNetworkName": "Water",
      "tierName": "Pressure", "subnetworkName": "Zone1"})")
                .error,
            Code(E_INVALIDARG));
  EXPECT_EQ(ValuesOf(*mains_, "SUBNETWORKNAME"), (Values{FieldValue(), FieldValue(), FieldValue(), FieldValue()}));
  // The default takes no sessions.
  const std::string session = R"("sessionId": "{6A3C1C24-2F0B-4E55-9D43-3A0D7A4C5E61}")";
  EXPECT_EQ(Run<GPUpdateSubnetworkAsync>(R"({"domainNetworkName": "Water", "tierName": "Pressure",
      "subnetworkName": "Zone1", )" + session +
                                         "}")
                .error,
            Code(GDB_E_NO_SERVICE_SESSION));
  EXPECT_EQ(Run<GPValidateNetworkTopologyAsync>("{" + session + "}").error, Code(GDB_E_NO_SERVICE_SESSION));

  // A validation set of which no feature is found validates nothing, and leaves the dirty area of a moved main.
  Row main;
  ASSERT_OK(mains_->GetRow(main_ids_[3], main));
  main[mains_->ShapeIndex()] = Shape("LINESTRING (30 30,40 31)");
  ASSERT_OK(mains_->UpdateRow(main));
  ASSERT_EQ(Count("DirtyAreas"), 1);
  // A branch version validates what it shows: the main was moved in the default after the version was made.
  Outcome in_version = Run<GPValidateNetworkTopologyAsync>(R"({"gdbVersion": "admin.fix"})");
  ASSERT_TRUE(in_version.results["success"].AsBool().value_or(false)) << in_version.results.ToString();
  EXPECT_EQ(in_version.results["dirtyAreaCount"].AsInt(), 0);
  EXPECT_EQ(Count("DirtyAreas"), 1);
  // An acknowledged export from a branch version is recorded in the version, and the default's record stays.
  ASSERT_OK(network_->UpdateSubnetwork("Water", "Pressure", "Zone1", std::nullopt));
  ASSERT_OK(fix->Reconcile({}, has_conflicts));
  Outcome exported = Run<GPExportSubnetworkAsync>(R"({"gdbVersion": "admin.fix", "domainNetworkName": "Water",
      "tierName": "Pressure", "subnetworkName": "Zone1", "exportAcknowledgement": true})");
  ASSERT_TRUE(exported.results["success"].AsBool().value_or(false)) << exported.results.ToString();
  const std::string last_export = "SELECT last_export FROM GDB_UN_Water_Net_Subnetworks";
  FieldValue exported_at;
  ASSERT_OK(workspace_->Storage().Sql()->QueryValue(last_export, {}, exported_at));
  EXPECT_TRUE(IsNull(exported_at));
  {
    VersionReadScope scope;
    ASSERT_OK(scope.Begin(*fix));
    ASSERT_OK(workspace_->Storage().Sql()->QueryValue(last_export, {}, exported_at));
    EXPECT_FALSE(IsNull(exported_at));
  }
  // In a network made before its state took part in versions, a branch version's validation would be lost.
  ASSERT_OK(workspace_->Storage().Sql()->Execute("DROP TABLE GDB_History_GDB_UN_Water_Net_DirtyAreas"));
  EXPECT_EQ(Run<GPValidateNetworkTopologyAsync>(R"({"gdbVersion": "admin.fix"})").error, Code(E_INVALIDARG));
  ASSERT_OK(workspace_->Storage().Sql()->Execute(
      "CREATE TABLE GDB_History_GDB_UN_Water_Net_DirtyAreas AS SELECT 0 AS GDB_TO_DATE, * FROM "
      "GDB_UN_Water_Net_DirtyAreas WHERE 0"));
  Outcome validated = Run<GPValidateNetworkTopologyAsync>(
      R"({"validationSet": [{"networkSourceId": 1, "globalIds": ["{00000000-0000-0000-0000-00000000000A}"]}]})");
  ASSERT_TRUE(validated.results["success"].AsBool().value_or(false)) << validated.results.ToString();
  EXPECT_EQ(validated.results["dirtyAreaCount"].AsInt(), 1);
  EXPECT_FALSE(validated.results["fullUpdate"].AsBool().value_or(true));
  EXPECT_EQ(Count("DirtyAreas"), 1);
  // With an area beside it, the area is validated.
  validated = Run<GPValidateNetworkTopologyAsync>(R"({"validateArea": {"xmin": 25, "ymin": 25, "xmax": 45, "ymax": 35},
      "validationSet": [{"networkSourceId": 1, "globalIds": ["{00000000-0000-0000-0000-00000000000A}"]}]})");
  EXPECT_EQ(validated.results["dirtyAreaCount"].AsInt(), 0) << validated.results.ToString();
  EXPECT_EQ(Count("DirtyAreas"), 0);
}

TEST_F(NetworkToolsTest, ValidateIsConnectedExportAndLocations) {
  ASSERT_OK(Enable());
  ASSERT_OK(network_->UpdateSubnetwork("Water", "Pressure", "Zone1", std::nullopt));
  Row main;
  ASSERT_OK(mains_->GetRow(main_ids_[1], main));
  main[mains_->ShapeIndex()] = Shape("LINESTRING (10 0,20 0.5)");
  ASSERT_OK(mains_->UpdateRow(main));
  Outcome validated = Run<GPValidateNetworkTopologyAsync>(R"({"gdbVersion": "DEFAULT"})");
  ASSERT_TRUE(validated.results["success"].AsBool().value_or(false)) << validated.results.ToString();
  EXPECT_EQ(validated.results["dirtyAreaCount"].AsInt(), 0);
  EXPECT_TRUE(validated.results["fullUpdate"].AsBool().value_or(false));
  ASSERT_EQ(validated.results["discoveredSubnetworks"].Elements().Size(), 1u);
  EXPECT_EQ(validated.results["discoveredSubnetworks"].Elements()[0]["subnetwork"].Text(), "Zone1");

  // The moved main no longer meets main 3, which is cut off with main 4.
  ASSERT_TRUE(Run<GPUpdateIsConnectedAsync>("not even JSON").results["success"].AsBool().value_or(false));
  EXPECT_EQ(ValuesOf(*mains_, "ISCONNECTED"), (Values{int64_t{1}, int64_t{1}, int64_t{0}, int64_t{0}}));

  Outcome exported = Run<GPExportSubnetworkAsync>(
      R"({"domainNetworkName": "Water", "tierName": "Pressure", "subnetworkName": "Zone1"})");
  ASSERT_TRUE(exported.results["success"].AsBool().value_or(false)) << exported.results.ToString();
  const std::string url = exported.results["url"].Text();
  ASSERT_EQ(url.size(), std::string("http://127.0.0.1/rest/directories/out/_tvx.json").size() + 36);
  JsonObject file;
  ASSERT_OK(JsonObject::ReadFile(TestFolder() / "out" / url.substr(url.rfind('/') + 1), file));
  EXPECT_EQ(file["features"].Elements().Size(), 5u);  // Source, main 1, service, valve, main 2.
  // The client's configuration holds: an open valve bars the way.
  exported = Run<GPExportSubnetworkAsync>(R"({"domainNetworkName": "Water", "tierName": "Pressure",
      "subnetworkName": "Zone1", "traceConfiguration": {"filterBarriers": [{"field": "STATUS", "value": "open"}]}})");
  ASSERT_TRUE(exported.results["success"].AsBool().value_or(false)) << exported.results.ToString();
  const std::string barred = exported.results["url"].Text();
  ASSERT_OK(JsonObject::ReadFile(TestFolder() / "out" / barred.substr(barred.rfind('/') + 1), file));
  EXPECT_EQ(file["features"].Elements().Size(), 3u);  // Source, main 1, service.
  EXPECT_EQ(Run<GPExportSubnetworkAsync>(R"({"domainNetworkName": "Water", "tierName": "Pressure",
      "subnetworkName": "Zone1"})",
                                         "admin", false)
                .error,
            Code(GDB_E_NO_PORTAL_PRIVILEGES));

  Outcome located = Run<GPQueryLocationsAsync>(fmt::format(
      R"({{"maxGeometryCount": 5, "locations": true, "objects": [{{"networkSourceId": 1, "globalIds": ["{}"]}}]}})",
      GlobalId(*mains_, main_ids_[3])));
  EXPECT_FALSE(located.results.Has("success"));
  ASSERT_EQ(located.results["objects"].Elements().Size(), 1u) << located.results.ToString();
  EXPECT_TRUE(located.results["objects"].Elements()[0]["isLocatable"].AsBool().value_or(false));
  EXPECT_EQ(located.results["objects"].Elements()[0]["geometry"]["paths"].Elements()[0].Elements().Size(), 2u);
  EXPECT_EQ(Run<GPQueryLocationsAsync>(R"({"objects": []})").error, Code(GDB_E_INVALID_REQUEST));
  // A spatial reference that cannot be made is the converter's failure: in the answer of a location query, and as the
  // run's failure, without an answer, of an export.
  const std::string zone = R"("domainNetworkName": "Water", "tierName": "Pressure", "subnetworkName": "Zone1")";
  EXPECT_EQ(Run<GPQueryLocationsAsync>(R"({"maxGeometryCount": 1, "objects": [], "outSR": {"wkt": "no"}})").error,
            Code(E_INVALIDARG));
  EXPECT_EQ(Run<GPQueryLocationsAsync>(R"({"maxGeometryCount": 1, "objects": [], "outSR": 3857})").error,
            Code(GDB_E_INVALID_REQUEST));
  Outcome unmade = Run<GPExportSubnetworkAsync>("{" + zone + R"(, "outSR": {"wkid": 1}})");
  EXPECT_EQ(unmade.hr, E_INVALIDARG);
  EXPECT_TRUE(unmade.results.IsEmpty()) << unmade.results.ToString();
  EXPECT_EQ(Run<GPExportSubnetworkAsync>("{" + zone + R"(, "outSR": "3857"})").error, Code(GDB_E_INVALID_REQUEST));
  // A read moment that cannot be set is answered, not passed over: the data of another moment would be. One too large
  // for any generation is refused as such before it is set.
  const std::pair<std::string_view, std::string_view> kMoments[] = {
      {"-5", "A moment cannot be negative."},
      {"1e300", "The moment 1e+300 names no generation of the geodatabase."},
      {"-1e300", "The moment -1e+300 names no generation of the geodatabase."},
  };
  for (const auto& [moment, why] : kMoments) {
    SCOPED_TRACE(moment);
    const Outcome refusals[] = {
        Run<GPQueryLocationsAsync>(fmt::format(R"({{"maxGeometryCount": 1, "objects": [], "moment": {}}})", moment)),
        Run<GPExportSubnetworkAsync>(fmt::format(R"({{{}, "moment": {}}})", zone, moment)),
    };
    for (const Outcome& refused : refusals) {
      EXPECT_EQ(refused.error, Code(GDB_E_INVALID_REQUEST_VALUE));
      EXPECT_EQ(FirstDetail(refused), why);
    }
  }
  // A trace sets none below 1.
  const auto trace_at = [&](std::string_view moment) {
    return Run<GPTraceAsync>(
        fmt::format(R"({{"traceType": "connected", "moment": {}, "traceLocations": [{}]}})", moment, SourceStart()));
  };
  EXPECT_EQ(trace_at("-5").error, 0);
  EXPECT_EQ(trace_at("-1e300").error, 0);
  CapturedLog log;
  const Outcome huge = trace_at("1e300");
  EXPECT_EQ(huge.error, Code(GDB_E_INVALID_REQUEST_VALUE));
  EXPECT_EQ(FirstDetail(huge), kMoments[1].second);
  EXPECT_NE(log.Text().find("Set read moment failure\n"), std::string::npos) << log.Text();
}

// A run that takes the client's session and then cannot read the version gives the session back: here the version is
// private to another user, which only its reading refuses.
TEST_F(NetworkToolsTest, ARunThatCannotReadTheVersionGivesTheSessionBack) {
  ASSERT_OK(Enable());
  std::shared_ptr<VersionCatalog> catalog;
  VersionPtr own;
  ASSERT_OK(VersionCatalog::Open(*workspace_, catalog));
  ASSERT_OK(catalog->CreateVersion("bob.own", VersionAccess::kPrivate, "", "", own));
  const std::string in_session = fmt::format(R"("gdbVersion": "bob.own", "sessionId": "{}")", ToString(NewGuid()));
  const Outcome traced = Run<GPTraceAsync>(
      fmt::format(R"({{"traceType": "connected", "traceLocations": [{}], {}}})", SourceStart(), in_session));
  EXPECT_EQ(traced.error, Code(E_ACCESSDENIED)) << traced.results.ToString();
  EXPECT_OK(own->AcquireServiceSession(NewGuid()));
  own->ReleaseServiceSession();
  const Outcome located = Run<GPQueryLocationsAsync>(fmt::format(
      R"({{"maxGeometryCount": 10, "objects": [{{"networkSourceId": 1, "globalIds": []}}], {}}})", in_session));
  EXPECT_EQ(located.error, Code(E_ACCESSDENIED)) << located.results.ToString();
  EXPECT_OK(own->AcquireServiceSession(NewGuid()));
}

// Who may not reach a version takes no session on it: while ann holds her session on her private version, the
// requests of others in a session of their own hear that they may not reach the version, not that another session
// holds it.
TEST_F(NetworkToolsTest, AStrangersSessionIsNotTakenOnAVersionThatHeMayNotReach) {
  ASSERT_OK(Enable());
  ASSERT_OK(network_->UpdateSubnetwork("Water", "Pressure", "Zone1", std::nullopt));
  std::shared_ptr<VersionCatalog> catalog;
  VersionPtr secret;
  ASSERT_OK(VersionCatalog::Open(*workspace_, catalog));
  ASSERT_OK(catalog->CreateVersion("ann.secret", VersionAccess::kPrivate, "", "", secret));
  ASSERT_OK(secret->AcquireServiceSession(NewGuid()));
  const std::string bobs = fmt::format(R"("gdbVersion": "ann.secret", "sessionId": "{}")", ToString(NewGuid()));
  const struct {
    const char* tool;
    Outcome outcome;
  } cases[] = {
      {"Trace",
       Run<GPTraceAsync>(
           fmt::format(R"({{"traceType": "connected", "traceLocations": [{}], {}}})", SourceStart(), bobs), "bob")},
      {"QueryLocations",
       Run<GPQueryLocationsAsync>(
           fmt::format(R"({{"maxGeometryCount": 10, "objects": [{{"networkSourceId": 1, "globalIds": []}}], {}}})",
                       bobs),
           "bob")},
      {"ExportSubnetwork",
       Run<GPExportSubnetworkAsync>(
           fmt::format(R"({{"domainNetworkName": "Water", "tierName": "Pressure", "subnetworkName": "Zone1", {}}})",
                       bobs),
           "bob")},
      // The network's owner, who may disable its topology, but not in a version that he may not reach.
      {"DisableTopology", Run<GPDisableTopologyAsync>(fmt::format("{{{}}}", bobs))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    EXPECT_EQ(c.outcome.error, Code(E_ACCESSDENIED)) << c.outcome.results.ToString();
  }
  secret->ReleaseServiceSession();
  // A protected version may be read by all, but edited by its owner only: the same for an edit of the topology.
  VersionPtr shared;
  ASSERT_OK(catalog->CreateVersion("ann.shared", VersionAccess::kProtected, "", "", shared));
  ASSERT_OK(shared->AcquireServiceSession(NewGuid()));
  const Outcome disabled = Run<GPDisableTopologyAsync>(
      fmt::format(R"({{"gdbVersion": "ann.shared", "sessionId": "{}"}})", ToString(NewGuid())));
  EXPECT_EQ(disabled.error, Code(E_ACCESSDENIED)) << disabled.results.ToString();
  shared->ReleaseServiceSession();
}

// A session that another request of the client holds at the moment is refused by the requests that edit beside the
// version's scope: the topology's disabling with its own failure, the export as a session that cannot start.
TEST_F(NetworkToolsTest, EditsRefuseASessionThatAnotherRequestHolds) {
  ASSERT_OK(Enable());
  ASSERT_OK(network_->UpdateSubnetwork("Water", "Pressure", "Zone1", std::nullopt));
  std::shared_ptr<VersionCatalog> catalog;
  VersionPtr fix;
  ASSERT_OK(VersionCatalog::Open(*workspace_, catalog));
  ASSERT_OK(catalog->CreateVersion("admin.fix", VersionAccess::kPublic, "", "", fix));
  const GUID held = NewGuid();
  ASSERT_OK(fix->AcquireServiceSession(held));
  const auto in_session = [](const GUID& session, std::string_view members) {
    return fmt::format(R"({{"gdbVersion": "admin.fix", "sessionId": "{}"{}}})", ToString(session), members);
  };
  const std::string zone = R"(, "domainNetworkName": "Water", "tierName": "Pressure", "subnetworkName": "Zone1")";
  EXPECT_EQ(Run<GPExportSubnetworkAsync>(in_session(held, zone)).error, Code(GDB_E_SESSION_NOT_STARTED));
  EXPECT_EQ(Run<GPDisableTopologyAsync>(in_session(held, "")).error, Code(GDB_E_SESSION_ALREADY_HELD));
  EXPECT_EQ(Count("Nodes"), 8);
  fix->ReleaseServiceSession();
  const Outcome exported = Run<GPExportSubnetworkAsync>(in_session(held, zone));
  EXPECT_TRUE(exported.results["success"].AsBool().value_or(false)) << exported.results.ToString();
  const Outcome disabled = Run<GPDisableTopologyAsync>(in_session(held, ""));
  EXPECT_TRUE(disabled.results["success"].AsBool().value_or(false)) << disabled.results.ToString();
  EXPECT_EQ(Count("Nodes"), 0);
}

// An export's version that is no text is the default, as an empty one is.
TEST_F(NetworkToolsTest, AnExportsVersionOfAnotherKindIsTheDefault) {
  ASSERT_OK(Enable());
  ASSERT_OK(network_->UpdateSubnetwork("Water", "Pressure", "Zone1", std::nullopt));
  for (const char* version : {"\"\"", "5", "{}"}) {
    SCOPED_TRACE(version);
    const Outcome exported = Run<GPExportSubnetworkAsync>(fmt::format(
        R"({{"gdbVersion": {}, "domainNetworkName": "Water", "tierName": "Pressure", "subnetworkName": "Zone1"}})",
        version));
    EXPECT_TRUE(exported.results["success"].AsBool().value_or(false)) << exported.results.ToString();
  }
}

// An export at a moment shows the subnetwork as it was then, and an acknowledgement records that moment.
TEST_F(NetworkToolsTest, AnExportAtAMomentShowsThatMoment) {
  ASSERT_OK(Enable());
  ASSERT_OK(network_->UpdateSubnetwork("Water", "Pressure", "Zone1", std::nullopt));
  ASSERT_OK(mains_->SetArchiving(true));
  std::shared_ptr<VersionCatalog> catalog;
  ASSERT_OK(VersionCatalog::Open(*workspace_, catalog));
  int64_t before = 0;
  ASSERT_OK(catalog->GetDefaultMoment(before));
  ASSERT_NE(before, 0);
  // Main 2 moves off main 3, which is cut off.
  Row main;
  ASSERT_OK(mains_->GetRow(main_ids_[1], main));
  main[mains_->ShapeIndex()] = Shape("LINESTRING (10 0,20 0.5)");
  ASSERT_OK(mains_->UpdateRow(main));

  for (const bool acknowledge : {false, true}) {
    SCOPED_TRACE(acknowledge);
    Outcome exported = Run<GPExportSubnetworkAsync>(
        fmt::format(R"({{"domainNetworkName": "Water", "tierName": "Pressure", "subnetworkName": "Zone1",
            "moment": {}, "exportAcknowledgement": {}}})",
                    before, acknowledge));
    ASSERT_TRUE(exported.results["success"].AsBool().value_or(false)) << exported.results.ToString();
    const std::string url = exported.results["url"].Text();
    JsonObject file;
    ASSERT_OK(JsonObject::ReadFile(TestFolder() / "out" / url.substr(url.rfind('/') + 1), file));
    EXPECT_EQ(file["features"].Elements().Size(), 6u);  // Source, main 1, service, valve, mains 2 and 3.
    EXPECT_EQ(file["moment"].AsInt64(), before);
  }
  FieldValue exported_at;
  ASSERT_OK(
      workspace_->Storage().Sql()->QueryValue("SELECT last_export FROM GDB_UN_Water_Net_Subnetworks", {}, exported_at));
  EXPECT_EQ(exported_at, FieldValue(before));
}

// The lock plan follows the version's name: only "" and the default's whole name, in any case, take the default's (a
// lock per subnetwork), and any other name a named version's (one exclusive lock on the version), "DEFAULT" too.
TEST_F(NetworkToolsTest, UpdateSubnetworkLocksByTheVersionName) {
  ASSERT_OK(Enable());
  ASSERT_OK(network_->DisableTopology());  // Zone1 stays dirty, so every run takes its locks.
  const struct {
    const char* version;  // Null: the member is absent.
    bool named;
  } kCases[] = {{"gvx.DEFAULT", false}, {"GVX.default", false}, {"", false},
                {"DEFAULT", true},      {"dEfAuLt", true},      {nullptr, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.version ? c.version : "(absent)");
    JsonObject request{{"domainNetworkName", "Water"}, {"tierName", "Pressure"}, {"subnetworkName", "Zone1"}};
    if (c.version) request.Set("gdbVersion", c.version);
    CapturedLog log;
    Run<GPUpdateSubnetworkAsync>(request.ToString());
    auto logged = [&](std::string_view start) {
      return std::ranges::any_of(log.Records(), [&](const LogRecord& r) { return r.text.starts_with(start); });
    };
    EXPECT_EQ(logged("StartApplockOnVersion (Session, Exclusive) on named version"), c.named);
    EXPECT_EQ(logged("StartApplock (Session, Exclusive) - "), !c.named);
  }
}

// A validation's clients learn of its failures from the answer alone: it writes no log line of its own.
TEST_F(NetworkToolsTest, AValidationLogsNothingOfItsFailures) {
  ASSERT_OK(Enable());
  CapturedLog log;
  EXPECT_EQ(Run<GPValidateNetworkTopologyAsync>(R"({"gdbVersion": "nobody.none"})").error,
            Code(GDB_E_VERSION_NOT_FOUND));
  EXPECT_TRUE(std::ranges::none_of(log.Records(), [](const LogRecord& r) {
    return r.tag == "GPValidateNetworkTopologyAsync::Execute";
  })) << log.Text();
}

// The lines that the clients' administrators look for come under the tool's tag and the request tools' codes.
TEST_F(NetworkToolsTest, LogLinesCarryTheRequestCodes) {
  ASSERT_OK(Enable());
  ASSERT_OK(network_->DisableTopology());  // Zone1 stays dirty, and its update fails.
  CapturedLog log;
  Run<GPEnableTopologyAsync>("{}", "bob");
  Run<GPUpdateSubnetworkAsync>(R"({"domainNetworkName": "Water", "tierName": "Pressure", "subnetworkName": "Zone1"})");
  auto find = [&](std::string_view start) {
    const auto& records = log.Records();
    const auto found = std::ranges::find_if(records, [&](const LogRecord& r) { return r.text.starts_with(start); });
    return found == records.end() ? LogRecord{} : *found;
  };
  const LogRecord owner = find("User must be portal identity owner");
  EXPECT_EQ(owner.tag, "GPEnableTopologyAsync::Execute");
  EXPECT_EQ(owner.level, LogLevel::kError);
  EXPECT_EQ(owner.code, LogCode{17000});
  const LogRecord warning = find("Warning on subnetwork \"Zone1\" - ");
  EXPECT_EQ(warning.tag, "GPUpdateSubnetworkAsync::Execute");
  EXPECT_EQ(warning.level, LogLevel::kWarning);
  EXPECT_EQ(warning.code, LogCode{17001});
}

}  // namespace
}  // namespace zandrel
