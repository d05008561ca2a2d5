#include "platform/geodatabase/utilitynetwork/utility_network.h"

#include "platform/com/error_info.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/versions/versions.h"
#include "water_network.h"

namespace zandrel {
namespace {

class UtilityNetworkTest : public WaterNetwork {
 protected:
  TraceLocation At(Table& table, int64_t object_id, TraceLocationKind type = TraceLocationKind::kStartingPoint,
                   double percent = 0) {
    const bool junction = table.GetGeometryDef().type == GeometryType::kPoint;
    return {.type = type,
            .global_id = ReadGuidText(GlobalId(table, object_id)),
            .terminal_id = junction ? 1 : 0,
            .percent_along = percent};
  }

  // The traced features, as "<class><object ID>".
  std::set<std::string> Traced(TraceType type, const std::vector<TraceLocation>& locations,
                               const std::optional<TraceConfiguration>& configuration = std::nullopt,
                               const TraceOptions& options = {}) {
    TraceResult result;
    EXPECT_OK(network_->Trace(type, locations, configuration, result, options));
    std::set<std::string> names;
    for (const NetworkElement& e : result.elements) {
      names.insert(definition_.sources[e.source_id - 1].table + std::to_string(e.object_id));
    }
    return names;
  }

  Values Zones(Table& table) { return ValuesOf(table, "SUBNETWORKNAME"); }

  void Move(int64_t main_id, std::string_view wkt) {
    Row main;
    ASSERT_OK(mains_->GetRow(main_id, main));
    main[mains_->ShapeIndex()] = Shape(wkt);
    ASSERT_OK(mains_->UpdateRow(main));
  }

  // The network's classes archived, its topology enabled with Zone1 updated, and the version "admin.fix".
  void Branch() {
    for (Table* table : {mains_.get(), services_.get(), sources_.get(), valves_.get()}) {
      ASSERT_OK(table->SetArchiving(true));
    }
    ASSERT_OK(Enable());
    ASSERT_OK(network_->UpdateSubnetwork("Water", "Pressure", "Zone1", std::nullopt));
    ASSERT_OK(VersionCatalog::Open(*workspace_, catalog_));
    ASSERT_OK(catalog_->CreateVersion("admin.fix", VersionAccess::kPublic, "", "", fix_));
  }

  void ValidateIn(const VersionPtr& version, ValidationOutcome& outcome) {
    VersionEditScope scope(workspace_);
    ASSERT_OK(scope.Begin(version, {}));
    ASSERT_OK(network_->Validate({}, outcome));
    ASSERT_OK(scope.Commit());
  }

  std::shared_ptr<VersionCatalog> catalog_;
  VersionPtr fix_;
};

TEST_F(UtilityNetworkTest, EnableBuildsTheTopologyAndDisableDropsIt) {
  bool has_errors = true;
  TraceResult before_enabling;
  EXPECT_EQ(network_->Trace(TraceType::kConnected, {At(*sources_, source_)}, std::nullopt, before_enabling),
            GDB_E_TOPOLOGY_NOT_ENABLED);
  ASSERT_OK(network_->EnableTopology(100, false, has_errors));
  EXPECT_FALSE(has_errors);
  EXPECT_EQ(Count("Nodes"), 8);
  EXPECT_EQ(Count("Edges"), 6);
  EXPECT_EQ(Count("Subnetworks"), 1);
  ASSERT_OK(network_->DisableTopology());
  EXPECT_EQ(Count("Nodes"), 0);
  EXPECT_EQ(Count("Edges"), 0);

  // A zero-length main is an error; with only errors, no nodes are written.
  Add(*mains_, "LINESTRING (50 50,50 50)");
  ASSERT_OK(network_->EnableTopology(100, true, has_errors));
  EXPECT_TRUE(has_errors);
  EXPECT_EQ(Count("Errors"), 1);
  EXPECT_EQ(Count("Nodes"), 0);
  ASSERT_OK(network_->EnableTopology(0, false, has_errors));
  EXPECT_EQ(Count("Errors"), 0);  // At most none written.
  EXPECT_EQ(Count("Nodes"), 8);
}

TEST_F(UtilityNetworkTest, Traces) {
  ASSERT_OK(Enable());
  const std::set<std::string> all = {"sources1", "mains1", "valves1", "mains2", "mains3", "services1"};
  EXPECT_EQ(Traced(TraceType::kConnected, {At(*sources_, source_)}), all);
  // Behind the valve, the mains drop out; the valve itself is no part of the result.
  EXPECT_EQ(Traced(TraceType::kConnected, {At(*sources_, source_), At(*valves_, valve_, TraceLocationKind::kBarrier)}),
            (std::set<std::string>{"sources1", "mains1", "services1"}));
  // So they do for a filter barrier that the closed valve meets.
  int64_t count = 0;
  ASSERT_OK(valves_->UpdateRows({}, {{"STATUS", std::string("closed")}}, Stamping::kLeave, count));
  TraceConfiguration closed;
  ASSERT_OK(TraceConfigurationFromJson(
      JsonObject{{"filterBarriers", JsonArray{JsonObject{{"field", "STATUS"}, {"value", "closed"}}}}}, closed));
  EXPECT_EQ(Traced(TraceType::kConnected, {At(*sources_, source_)}, closed),
            (std::set<std::string>{"sources1", "mains1", "services1"}));
  // A stopping point is reached, but not passed.
  EXPECT_EQ(
      Traced(TraceType::kConnected, {At(*sources_, source_), At(*valves_, valve_, TraceLocationKind::kStoppingPoint)}),
      (std::set<std::string>{"sources1", "mains1", "services1", "valves1"}));
  // Upstream from main 3 goes back to the source, not into the service line; downstream from main 1's second half
  // goes on to the end.
  EXPECT_EQ(Traced(TraceType::kUpstream, {At(*mains_, main_ids_[2], TraceLocationKind::kStartingPoint, 0.5)}),
            (std::set<std::string>{"sources1", "mains1", "valves1", "mains2", "mains3"}));
  EXPECT_EQ(Traced(TraceType::kDownstream, {At(*mains_, main_ids_[1], TraceLocationKind::kStartingPoint, 0.5)}),
            (std::set<std::string>{"valves1", "mains2", "mains3"}));
  EXPECT_EQ(Traced(TraceType::kShortestPath,
                   {At(*services_, service_, TraceLocationKind::kStartingPoint, 1.0), At(*valves_, valve_)}),
            (std::set<std::string>{"services1", "mains1", "valves1"}));
  EXPECT_EQ(Traced(TraceType::kSubnetwork, {At(*mains_, main_ids_[2], TraceLocationKind::kStartingPoint, 0.5)}), all);
  EXPECT_EQ(Traced(TraceType::kConnected, {At(*mains_, main_ids_[3], TraceLocationKind::kStartingPoint, 0.5)}),
            std::set<std::string>{"mains4"});

  TraceResult result;
  ASSERT_OK(network_->Trace(TraceType::kConnected, {At(*sources_, source_)}, std::nullopt, result));
  const JsonObject json = SerializeUNTraceResponseToJSON(result, {TraceResultType::kAggregatedGeometry});
  EXPECT_FALSE(json["traceResults"].Members().Has("elements"));
  EXPECT_EQ(json["traceResults"]["aggregatedGeometry"]["multipoint"]["points"].Elements().Size(), 2u);
  EXPECT_DOUBLE_EQ(result.lines.Length(), 10 + 10 + 10 + 5);
}

// Over the topology that the validation stored, a trace answers as over the features: the same failures, elements and
// geometry, with filter barriers, stopping points, associations and features that take no part in the topology.
TEST_F(UtilityNetworkTest, TracesOverTheStoredTopologyAsOverTheFeatures) {
  const int64_t broken = Add(*mains_, "LINESTRING (50 50,50 50)");
  const int64_t far_valve = Add(*valves_, "POINT (40 30)", "STATUS", "open");
  ASSERT_OK(Enable());
  ASSERT_OK(network_->AddAssociation(
      {AssociationKind::kConnectivity, GlobalId(*valves_, valve_), GlobalId(*mains_, main_ids_[3])}));
  int64_t count = 0;
  QueryFilter first_valve;
  first_valve.object_ids = std::vector<int64_t>{valve_};
  ASSERT_OK(valves_->UpdateRows(first_valve, {{"STATUS", std::string("closed")}}, Stamping::kLeave, count));
  TraceConfiguration closed, labelled;
  ASSERT_OK(TraceConfigurationFromJson(
      JsonObject{{"filterBarriers", JsonArray{JsonObject{{"field", "STATUS"}, {"value", "CLOSED"}}}}}, closed));
  ASSERT_OK(TraceConfigurationFromJson(
      JsonObject{
          {"filterBarriers", JsonArray{JsonObject{{"field", "label"}, {"operator", "notEqual"}, {"value", nullptr}}}}},
      labelled));
  struct Case {
    TraceType type;
    std::vector<TraceLocation> locations;
    std::optional<TraceConfiguration> configuration;
  };
  const Case cases[] = {
      {TraceType::kConnected, {At(*sources_, source_)}, std::nullopt},
      {TraceType::kConnected, {At(*sources_, source_)}, closed},
      {TraceType::kConnected, {At(*sources_, source_)}, labelled},
      {TraceType::kConnected,
       {At(*sources_, source_), At(*valves_, valve_, TraceLocationKind::kStoppingPoint)},
       std::nullopt},
      {TraceType::kConnected,
       {At(*sources_, source_), At(*mains_, main_ids_[1], TraceLocationKind::kBarrier, 0.5)},
       std::nullopt},
      {TraceType::kConnected, {At(*valves_, far_valve)}, std::nullopt},
      {TraceType::kUpstream, {At(*mains_, main_ids_[2], TraceLocationKind::kStartingPoint, 0.5)}, std::nullopt},
      {TraceType::kDownstream, {At(*mains_, main_ids_[0], TraceLocationKind::kStartingPoint, 0.75)}, std::nullopt},
      {TraceType::kDownstream, {At(*mains_, main_ids_[0], TraceLocationKind::kStartingPoint, 0.75)}, closed},
      {TraceType::kShortestPath,
       {At(*services_, service_, TraceLocationKind::kStartingPoint, 1.0), At(*valves_, far_valve)},
       std::nullopt},
      {TraceType::kSubnetwork, {At(*mains_, main_ids_[2], TraceLocationKind::kStartingPoint, 0.5)}, std::nullopt},
      {TraceType::kSubnetwork, {At(*mains_, main_ids_[3], TraceLocationKind::kStartingPoint, 0.5)}, closed},
      {TraceType::kConnected, {At(*mains_, broken, TraceLocationKind::kStartingPoint, 0.5)}, std::nullopt},
      {TraceType::kConnected, {{.global_id = NewGuid()}}, std::nullopt},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    TraceResult features, stored;
    const HRESULT hr = network_->Trace(c.type, c.locations, c.configuration, features);
    const std::string failure = FAILED(hr) ? DescribeFailure(hr) : "";
    EXPECT_EQ(network_->Trace(c.type, c.locations, c.configuration, stored, {.stored_topology = true}), hr) << i;
    if (FAILED(hr)) EXPECT_EQ(DescribeFailure(hr), failure) << i;
    EXPECT_EQ(stored.elements, features.elements) << i;
    EXPECT_EQ(stored.lines.ToWkt(), features.lines.ToWkt()) << i;
    EXPECT_EQ(stored.points.ToWkt(), features.points.ToWkt()) << i;
  }
  EXPECT_TRUE(Traced(TraceType::kConnected, {At(*sources_, source_)}, std::nullopt, {.stored_topology = true})
                  .contains("mains4"));
  // Without geometry the answer holds the same elements, and no lines or points.
  TraceResult bare;
  ASSERT_OK(network_->Trace(TraceType::kConnected, {At(*sources_, source_)}, std::nullopt, bare,
                            {.stored_topology = true, .geometry = false}));
  EXPECT_EQ(bare.elements.size(), 8u);
  EXPECT_TRUE(bare.lines.IsEmpty());
  EXPECT_TRUE(bare.points.IsEmpty());
}

// The trace reads the stored topology only while no dirty area is left: an edit is seen by the next trace.
TEST_F(UtilityNetworkTest, AnEditThatLeavesADirtyAreaIsSeenByTheNextTrace) {
  ASSERT_OK(Enable());
  const TraceOptions stored{.stored_topology = true};
  auto traced = [&] { return Traced(TraceType::kConnected, {At(*sources_, source_)}, std::nullopt, stored); };
  // While it is clean, the stored topology is what is traced: here it is made to join main 3 to main 4.
  ASSERT_OK(workspace_->Storage().Sql()->Execute(
      "UPDATE GDB_UN_Water_Net_Edges SET to_node = (SELECT from_node FROM GDB_UN_Water_Net_Edges WHERE source_id = 1"
      " AND object_id = ?) WHERE source_id = 1 AND object_id = ?",
      {main_ids_[3], main_ids_[2]}));
  EXPECT_TRUE(traced().contains("mains4"));

  // Main 3 moved off the network leaves a dirty area, and the next trace goes by the features.
  Move(main_ids_[2], "LINESTRING (25 0,25 10)");
  ASSERT_EQ(Count("DirtyAreas"), 1);
  const std::set<std::string> without_main3 = {"sources1", "mains1", "valves1", "mains2", "services1"};
  EXPECT_EQ(traced(), without_main3);
  ValidationOutcome outcome;
  ASSERT_OK(network_->Validate({}, outcome));
  EXPECT_EQ(traced(), without_main3);
  EXPECT_EQ(Traced(TraceType::kConnected, {At(*mains_, main_ids_[2], TraceLocationKind::kStartingPoint, 0.5)},
                   std::nullopt, stored),
            std::set<std::string>{"mains3"});

  // Enabling only the errors builds no topology, so it leaves the dirty areas that tell what the topology lacks.
  Move(main_ids_[2], "LINESTRING (20 0,20 10)");
  bool has_errors = true;
  ASSERT_OK(network_->EnableTopology(100, true, has_errors));
  EXPECT_EQ(Count("DirtyAreas"), 1);
  EXPECT_TRUE(traced().contains("mains3"));
}

// An edit that a version validated and posted reaches the default's trace, though the post leaves no dirty area.
TEST_F(UtilityNetworkTest, AValidatedEditPostedFromAVersionIsSeenByTheNextTrace) {
  ASSERT_NO_FATAL_FAILURE(Branch());
  {
    VersionEditScope scope(workspace_);
    ASSERT_OK(scope.Begin(fix_, {}));
    Move(main_ids_[2], "LINESTRING (25 0,25 10)");
    ASSERT_OK(scope.Commit());
  }
  ValidationOutcome outcome;
  ASSERT_NO_FATAL_FAILURE(ValidateIn(fix_, outcome));
  bool conflicts = true;
  ASSERT_OK(fix_->Reconcile({}, conflicts));
  ASSERT_OK(fix_->Post());
  const std::vector<TraceLocation> start = {At(*sources_, source_)};
  const std::set<std::string> features = Traced(TraceType::kConnected, start);
  EXPECT_FALSE(features.contains("mains3"));
  EXPECT_EQ(Traced(TraceType::kConnected, start, std::nullopt, {.stored_topology = true}), features);
  // A validation in the version builds the nodes and edges for its own run only.
  ASSERT_NO_FATAL_FAILURE(ValidateIn(fix_, outcome));
  EXPECT_EQ(Traced(TraceType::kConnected, start, std::nullopt, {.stored_topology = true}), features);
  // Once the default is validated, the stored topology is its own again.
  EXPECT_EQ(Count("Changed"), 1);
  ASSERT_OK(network_->Validate({}, outcome));
  EXPECT_EQ(Count("Changed"), 0);
  EXPECT_EQ(Traced(TraceType::kConnected, start, std::nullopt, {.stored_topology = true}), features);
}

TEST_F(UtilityNetworkTest, UpdateSubnetworkAndIsConnected) {
  ASSERT_OK(Enable());
  ASSERT_OK(network_->UpdateSubnetwork("Water", "Pressure", "Zone1", std::nullopt));
  EXPECT_EQ(Zones(*mains_), (Values{"Zone1", "Zone1", "Zone1", {}}));
  EXPECT_EQ(Zones(*services_), Values{"Zone1"});
  EXPECT_EQ(Zones(*valves_), Values{"Zone1"});
  SubnetworkStatus status;
  GUID guid;
  ASSERT_OK(network_->GetSubnetworkStatus("Water", "Pressure", "Zone1", status, guid));
  EXPECT_EQ(status, SubnetworkStatus::kClean);
  EXPECT_NE(guid, GUID{});
  EXPECT_EQ(network_->UpdateSubnetwork("Water", "Pressure", "Zone1", std::nullopt), GDB_E_SUBNETWORK_NO_LONGER_DIRTY);
  EXPECT_EQ(network_->GetSubnetworkStatus("Water", "Tank", "Zone1", status, guid), E_INVALIDARG);

  ASSERT_OK(network_->UpdateIsConnected());
  EXPECT_EQ(ValuesOf(*mains_, "ISCONNECTED"), (Values{int64_t{1}, int64_t{1}, int64_t{1}, int64_t{0}}));

  // Without its source, the zone is gone from every feature, and so is its row.
  ASSERT_OK(sources_->DeleteRow(source_));
  ValidationOutcome outcome;
  ASSERT_OK(network_->Validate({}, outcome));
  ASSERT_EQ(outcome.subnetworks.size(), 1u);
  EXPECT_EQ(network_->UpdateSubnetwork("Water", "Pressure", "Zone1", std::nullopt), GDB_E_NO_SUBNETWORK_CONTROLLER);
  EXPECT_TRUE(IsSaveEditRequiredOnUpdateSubnetworkFailure(GDB_E_NO_SUBNETWORK_CONTROLLER));
  EXPECT_EQ(Zones(*mains_), (Values{{}, {}, {}, {}}));
  EXPECT_EQ(Count("Subnetworks"), 0);
}

// An update that fails leaves nothing of what it wrote: here the valves' field holds no name, after the mains took it.
TEST(UtilityNetworkUpdate, AFailedUpdateWritesNothing) {
  WorkspacePtr workspace;
  TablePtr mains, sources, valves;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, TestFolder() / "short.gpkg", workspace));
  ASSERT_OK(workspace->CreateTable("mains", {ShapeField(GeometryType::kPolyline)}, mains));
  ASSERT_OK(workspace->CreateTable(
      "sources", {{"SUBNETWORKNAME", FieldType::kString, 10}, ShapeField(GeometryType::kPoint)}, sources));
  ASSERT_OK(workspace->CreateTable(
      "valves", {{"SUBNETWORKNAME", FieldType::kInteger}, ShapeField(GeometryType::kPoint)}, valves));
  JsonObject json;
  ASSERT_OK(JsonObject::Parse(R"({"name": "Short_Net", "owner": "admin",
      "domainNetworks": [{"name": "Water", "tiers": [{"name": "Pressure"}]}],
      "edges": [{"class": "mains"}], "junctions": [{"class": "sources"}, {"class": "valves"}],
      "controllers": [{"class": "sources", "domainNetwork": "Water", "tier": "Pressure"}]})",
                              json));
  UtilityNetworkDefinition definition;
  ASSERT_OK(UtilityNetworkDefinitionFromJson(json, definition));
  ASSERT_OK(UtilityNetwork::Create(*workspace, definition));
  for (const auto& [table, wkt] : {std::pair{mains, "LINESTRING (0 0,10 0)"}, std::pair{sources, "POINT (0 0)"},
                                   std::pair{valves, "POINT (10 0)"}}) {
    Row row = table->NewRow();
    row[table->ShapeIndex()] = Shape(wkt);
    if (table == sources) row[table->FindField("SUBNETWORKNAME")] = std::string("Zone1");
    ASSERT_OK(table->InsertRow(row));
  }
  UtilityNetworkPtr network;
  ASSERT_OK(UtilityNetwork::Open(*workspace, "", "Short_Net", network));
  bool has_errors = false;
  ASSERT_OK(network->EnableTopology(100, false, has_errors));

  EXPECT_EQ(network->UpdateSubnetwork("Water", "Pressure", "Zone1", std::nullopt), GDB_E_INVALID_VALUE);
  EXPECT_EQ(ValuesOf(*mains, "SUBNETWORKNAME"), Values{FieldValue()});
  SubnetworkStatus status;
  GUID guid;
  ASSERT_OK(network->GetSubnetworkStatus("Water", "Pressure", "Zone1", status, guid));
  EXPECT_EQ(status, SubnetworkStatus::kDirty);
}

TEST_F(UtilityNetworkTest, EditsMakeDirtyAreasThatValidateClears) {
  ASSERT_OK(Enable());
  ASSERT_OK(network_->UpdateSubnetwork("Water", "Pressure", "Zone1", std::nullopt));
  EXPECT_EQ(Count("DirtyAreas"), 0);  // Attributes are no edit of the network.
  Row main;
  ASSERT_OK(mains_->GetRow(main_ids_[2], main));
  main[mains_->ShapeIndex()] = Shape("LINESTRING (20 0,25 10)");
  ASSERT_OK(mains_->UpdateRow(main));
  EXPECT_EQ(Count("DirtyAreas"), 1);

  // An area elsewhere leaves it.
  ValidationOutcome outcome;
  ASSERT_OK(network_->Validate(Geometry::FromEnvelope({100, 100, 110, 110}), outcome));
  EXPECT_EQ(outcome.dirty_area_count, 1);
  EXPECT_FALSE(outcome.full_update);
  EXPECT_TRUE(outcome.subnetworks.empty());
  ASSERT_OK(network_->Validate({}, outcome));
  EXPECT_EQ(outcome.dirty_area_count, 0);
  EXPECT_TRUE(outcome.full_update);
  ASSERT_EQ(outcome.subnetworks.size(), 1u);
  EXPECT_EQ(outcome.subnetworks[0].subnetwork, "Zone1");
  std::vector<std::pair<std::string, GUID>> dirty;
  ASSERT_OK(network_->GetDistinctSubnetworkNameAndGUIDs("Water", "Pressure", dirty));
  ASSERT_EQ(dirty.size(), 1u);
  EXPECT_FALSE(outcome.errors_created);

  // A main that loses its length is an error of the validation, and no longer one once it is mended.
  main[mains_->ShapeIndex()] = Shape("LINESTRING (20 0,20 0)");
  ASSERT_OK(mains_->UpdateRow(main));
  ASSERT_OK(network_->Validate({}, outcome));
  EXPECT_TRUE(outcome.errors_created);
  EXPECT_EQ(Count("Errors"), 1);
  main[mains_->ShapeIndex()] = Shape("LINESTRING (20 0,20 10)");
  ASSERT_OK(mains_->UpdateRow(main));
  ASSERT_OK(network_->Validate({}, outcome));
  EXPECT_FALSE(outcome.errors_created);
  EXPECT_EQ(Count("Errors"), 0);
}

// A branch version keeps the dirty areas of its edits and what its validation makes of them, and its post brings them
// into the default.
TEST_F(UtilityNetworkTest, ABranchVersionKeepsItsDirtyAreasUntilItIsPosted) {
  ASSERT_NO_FATAL_FAILURE(Branch());
  VersionPtr fix = fix_;
  auto in_version = [&](auto read) {
    VersionReadScope scope;
    EXPECT_OK(scope.Begin(*fix));
    return read();
  };
  auto zone1 = [&] {
    SubnetworkStatus status;
    GUID guid;
    EXPECT_OK(network_->GetSubnetworkStatus("Water", "Pressure", "Zone1", status, guid));
    return status;
  };
  auto dirty_areas = [&] { return Count("DirtyAreas"); };

  // The default's edit after the version was made stays the default's, also while the version's view is laid out.
  Move(main_ids_[3], "LINESTRING (30 30,40 31)");
  EXPECT_EQ(dirty_areas(), 1);
  EXPECT_EQ(in_version(dirty_areas), 0);
  {
    VersionEditScope scope(workspace_);
    ASSERT_OK(scope.Begin(fix, {}));
    Move(main_ids_[2], "LINESTRING (20 0,25 10)");
    ASSERT_OK(scope.Commit());
  }
  EXPECT_EQ(dirty_areas(), 1);
  EXPECT_EQ(in_version(dirty_areas), 1);

  // The version's validation clears its own dirty area and marks its own subnetwork.
  ValidationOutcome outcome;
  ValidateIn(fix, outcome);
  EXPECT_EQ(outcome.dirty_area_count, 0);
  ASSERT_EQ(outcome.subnetworks.size(), 1u);
  EXPECT_EQ(outcome.subnetworks[0].subnetwork, "Zone1");
  EXPECT_EQ(in_version(dirty_areas), 0);
  EXPECT_EQ(in_version(zone1), SubnetworkStatus::kDirty);
  EXPECT_EQ(dirty_areas(), 1);
  EXPECT_EQ(zone1(), SubnetworkStatus::kClean);

  // A reconcile shows the default's dirty area in the version, and the post brings the version's state over.
  bool conflicts = true;
  ASSERT_OK(fix->Reconcile({}, conflicts));
  EXPECT_FALSE(conflicts);
  EXPECT_EQ(in_version(dirty_areas), 1);
  ASSERT_OK(fix->Post());
  EXPECT_EQ(dirty_areas(), 1);
  EXPECT_EQ(zone1(), SubnetworkStatus::kDirty);
  ASSERT_OK(network_->Validate({}, outcome));
  EXPECT_EQ(dirty_areas(), 0);

  // A partial post leaves the version's dirty areas in the version, and the default marks the main that it gets.
  ASSERT_OK(fix->Reconcile({}, conflicts));
  {
    VersionEditScope scope(workspace_);
    ASSERT_OK(scope.Begin(fix, {}));
    Move(main_ids_[0], "LINESTRING (0 0,5 0,10 1)");
    ASSERT_OK(scope.Commit());
  }
  ASSERT_OK(fix->PostSelected({{mains_->StoredName(), {main_ids_[0]}}}));
  EXPECT_EQ(dirty_areas(), 1);
}

// A dirty area that the version and the default both validated, and the subnetwork that both marked, agree.
TEST_F(UtilityNetworkTest, ValidationsOnBothSidesAreNoConflict) {
  ASSERT_NO_FATAL_FAILURE(Branch());
  Move(main_ids_[2], "LINESTRING (20 0,25 10)");
  bool conflicts = true;
  ASSERT_OK(fix_->Reconcile({}, conflicts));
  ValidationOutcome outcome;
  ValidateIn(fix_, outcome);
  ASSERT_EQ(outcome.subnetworks.size(), 1u);
  ASSERT_OK(network_->Validate({}, outcome));
  ASSERT_EQ(outcome.subnetworks.size(), 1u);
  ASSERT_OK(fix_->Reconcile({.abort_if_conflicts = true}, conflicts));
  EXPECT_FALSE(conflicts);

  // An update in the version cleans the version's subnetwork only.
  {
    VersionEditScope scope(workspace_);
    ASSERT_OK(scope.Begin(fix_, {}));
    ASSERT_OK(network_->UpdateSubnetwork("Water", "Pressure", "Zone1", std::nullopt));
    ASSERT_OK(scope.Commit());
  }
  auto zone1 = [&] {
    SubnetworkStatus status;
    GUID guid;
    EXPECT_OK(network_->GetSubnetworkStatus("Water", "Pressure", "Zone1", status, guid));
    return status;
  };
  EXPECT_EQ(zone1(), SubnetworkStatus::kDirty);
  VersionReadScope scope;
  ASSERT_OK(scope.Begin(*fix_));
  EXPECT_EQ(zone1(), SubnetworkStatus::kClean);
}

TEST_F(UtilityNetworkTest, ExportAndQueryLocations) {
  ASSERT_OK(Enable());
  const FileSystemPath file = TestFolder() / "out" / "_tvxzone.json";
  ASSERT_OK(file.Parent().CreateDirectories());
  SubnetworkExport exported;
  ASSERT_OK(network_->ExportSubnetwork("Water", "Pressure", "Zone1", file, std::nullopt, {TraceResultType::kElements},
                                       nullptr, 0, exported));
  ASSERT_OK(network_->AcknowledgeSubnetworkExport("Water", "Pressure", "Zone1", exported.moment));
  EXPECT_FALSE(exported.subnetwork_deleted);
  JsonObject json;
  ASSERT_OK(JsonObject::ReadFile(file, json));
  EXPECT_EQ(json["traceResults"]["elements"].Elements().Size(), 6u);
  EXPECT_EQ(json["features"].Elements().Size(), 6u);
  FieldValue exported_at;
  ASSERT_OK(
      workspace_->Storage().Sql()->QueryValue("SELECT last_export FROM GDB_UN_Water_Net_Subnetworks", {}, exported_at));
  EXPECT_EQ(exported_at, FieldValue(exported.moment));
  EXPECT_EQ(json["moment"].AsInt64(), exported.moment);

  ASSERT_OK(network_->AddAssociation(
      {AssociationKind::kConnectivity, GlobalId(*valves_, valve_), GlobalId(*mains_, main_ids_[3])}));
  LocatedFeatures located;
  ASSERT_OK(network_->QueryLocations({{"mains", {GlobalId(*mains_, main_ids_[3]), ToString(NewGuid())}}},
                                     {.with_geometry = true, .max_geometries = 1, .connectivity = true}, located));
  const std::vector<LocatedFeature>& features = located.features;
  const std::vector<NetworkAssociation>& associations = located.associations;
  ASSERT_EQ(features.size(), 2u);
  EXPECT_TRUE(features[0].is_locatable);
  EXPECT_DOUBLE_EQ(features[0].geometry.Length(), 10);
  EXPECT_FALSE(features[1].is_locatable);
  ASSERT_EQ(associations.size(), 1u);
  EXPECT_EQ(associations[0].ToJson()["associationType"].Text(), "connectivity");
  // The association joins the cut-off main to the valve.
  EXPECT_TRUE(Traced(TraceType::kConnected, {At(*sources_, source_)}).contains("mains4"));
}

TEST(UtilityNetworkWords, ParseAndLockGuids) {
  EXPECT_EQ(ToString(SubnetworkLockGuid("abc")), "{CF7314CE-C680-FDB3-A8E3-DFC006ADC315}");
  TraceType type;
  EXPECT_OK(TraceTypeFromJSON("shortestPath", type));
  EXPECT_EQ(type, TraceType::kShortestPath);
  EXPECT_EQ(TraceTypeFromJSON("sideways", type), GDB_E_INVALID_REQUEST_VALUE);
  NetworkValidationType validation;
  EXPECT_EQ(NetworkValidationTypeFromJSON("sometimes", validation), GDB_E_INVALID_REQUEST_VALUE);
  TraceLocation location;
  EXPECT_EQ(TraceLocationFromJson(JsonObject{{"traceLocationType", "start"}, {"globalId", "x"}}, location),
            GDB_E_INVALID_REQUEST_VALUE);
  // A configuration that cannot be read as given is refused, never traced without the client's tier or barriers.
  const std::pair<std::string_view, HRESULT> kConfigurations[] = {
      {R"({"filterBarriers": {"field": "label", "value": "V1"}})", GDB_E_INVALID_REQUEST},
      {R"({"filterBarriers": ["label"]})", GDB_E_INVALID_REQUEST},
      {R"({"tierName": 2})", GDB_E_INVALID_REQUEST},
      {R"({"filterBarriers": [{"field": "label", "value": [1]}]})", GDB_E_INVALID_REQUEST_VALUE},
      {R"({"tierName": null, "filterBarriers": [{"field": "label", "value": null}]})", S_OK},
  };
  for (const auto& [text, hr] : kConfigurations) {
    JsonObject json;
    ASSERT_OK(JsonObject::Parse(text, json));
    TraceConfiguration configuration;
    EXPECT_EQ(TraceConfigurationFromJson(json, configuration), hr) << text;
  }
  UtilityNetworkDefinition definition;
  JsonObject json = WaterNetwork::Definition();
  json.Set("controllers", JsonArray{JsonObject{{"class", "mains"}, {"domainNetwork", "Water"}, {"tier", "Pressure"}}});
  EXPECT_EQ(UtilityNetworkDefinitionFromJson(json, definition), E_INVALIDARG);  // Lines control nothing.
}

}  // namespace
}  // namespace zandrel
