/*
 * Provides a test fixture with a small water network whose nodes and edges are known in advance,
 * so tests can compare results with exact counts. Setup creates the feature tables, then the
 * network over them, then the features, and remembers their object IDs. The topology is not built
 * by setup; a test calls Enable when it needs it, and may edit features before that.
 */
#pragma once

#include "platform/geodatabase/utilitynetwork/utility_network.h"
#include "sample_geodatabase.h"

namespace zandrel {

// A water network, worked out by hand:
//
//   source S (0 0), zone "Zone1"
//   main 1  (0 0)-(5 0)-(10 0)    the service line meets its vertex (5 0): two edges
//   valve V (10 0)
//   main 2  (10 0)-(20 0)
//   main 3  (20 0)-(20 10)
//   service (5 0)-(5 5)
//   main 4  (30 30)-(40 30)       cut off
//
// 8 nodes: (0 0) (5 0) (10 0) (20 0) (20 10) (5 5) (30 30) (40 30); 6 edges.
class WaterNetwork : public ::testing::Test {
 public:
  // Static and public, so the definition can be had without a fixture object. The class names must
  // match the tables that SetUp creates.
  static JsonObject Definition() {
    JsonObject json;
    EXPECT_OK(JsonObject::Parse(R"({"name": "Water_Net", "owner": "admin", "xyTolerance": 0.001,
        "domainNetworks": [{"name": "Water", "tiers": [{"name": "Pressure"}]}],
        "edges": [{"class": "mains"}, {"class": "services"}],
        "junctions": [{"class": "sources"}, {"class": "valves", "terminals": ["in", "out"]}],
        "controllers": [{"class": "sources", "domainNetwork": "Water", "tier": "Pressure"}]})",
                                json));
    return json;
  }

 protected:
  void SetUp() override {
    ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, TestFolder() / "water.gpkg", workspace_));
    ASSERT_OK(workspace_->CreateTable("mains", {{"label", FieldType::kString, 10}, ShapeField(GeometryType::kPolyline)},
                                      mains_));
    ASSERT_OK(workspace_->CreateTable("services", {ShapeField(GeometryType::kPolyline)}, services_));
    ASSERT_OK(workspace_->CreateTable("sources", {ShapeField(GeometryType::kPoint)}, sources_));
    ASSERT_OK(workspace_->CreateTable("valves", {{"STATUS", FieldType::kString, 10}, ShapeField(GeometryType::kPoint)},
                                      valves_));
    ASSERT_OK(UtilityNetworkDefinitionFromJson(Definition(), definition_));
    ASSERT_OK(UtilityNetwork::Create(*workspace_, definition_));
    ASSERT_OK(UtilityNetwork::Open(*workspace_, "", "Water_Net", network_));
    // A braced list is evaluated from left to right, so main_ids_[0] is main 1 and main_ids_[3] is
    // main 4, the one cut off from the source.
    main_ids_ = {Add(*mains_, "LINESTRING (0 0,5 0,10 0)"), Add(*mains_, "LINESTRING (10 0,20 0)"),
                 Add(*mains_, "LINESTRING (20 0,20 10)"), Add(*mains_, "LINESTRING (30 30,40 30)")};
    service_ = Add(*services_, "LINESTRING (5 0,5 5)");
    source_ = Add(*sources_, "POINT (0 0)", "SUBNETWORKNAME", "Zone1");
    valve_ = Add(*valves_, "POINT (10 0)", "STATUS", "open");
  }

  // InsertRow writes the new object ID back into the row, where it is read for the return value. A
  // field that is named must exist in the table and hold text; with no name, only the shape is
  // set.
  int64_t Add(Table& table, std::string_view wkt, std::string_view field = {}, std::string_view value = {}) {
    Row row = table.NewRow();
    row[table.ShapeIndex()] = Shape(wkt);
    if (!field.empty()) row[table.FindField(field)] = std::string(value);
    EXPECT_OK(table.InsertRow(row));
    return std::get<int64_t>(row[table.ObjectIdIndex()]);
  }

  std::string GlobalId(Table& table, int64_t object_id) {
    Row row;
    EXPECT_OK(table.GetRow(object_id, row));
    return std::get<std::string>(row[table.GlobalIdIndex()]);
  }

  int64_t Count(std::string_view part) {
    FieldValue value;
    // The prefix contains the network's name from Definition, so renaming the network there means
    // changing it here too. The part completes the table name and goes into the SQL unquoted.
    EXPECT_OK(workspace_->Storage().Sql()->QueryValue(
        std::string("SELECT count(*) FROM GDB_UN_Water_Net_") + std::string(part), {}, value));
    return std::get<int64_t>(value);
  }

  HRESULT Enable() {
    // The error flag is dropped, so a caller learns only whether the call succeeded. A test about
    // topology errors has to call EnableTopology itself.
    bool has_errors = false;
    return network_->EnableTopology(100, false, has_errors);
  }

  WorkspacePtr workspace_;
  TablePtr mains_, services_, sources_, valves_;
  UtilityNetworkDefinition definition_;
  UtilityNetworkPtr network_;
  std::vector<int64_t> main_ids_;
  int64_t service_ = 0, source_ = 0, valve_ = 0;
};

}  // namespace zandrel
