/*
 * Builds a utility network over one line class through the tool and looks at its owner and at the
 * nodes of its topology. The class and its single line must exist before the run, since the
 * definition refers to the class by name. Later runs check a repeated definition, one with an
 * unknown class and one that lacks its parts.
 */
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/utilitynetwork/utility_network.h"
#include "run_tool.h"
#include "support/testing.h"

namespace zandrel {
namespace {

TEST(CreateUtilityNetwork, MakesTheNetworkAndEnablesItsTopology) {
  WorkspacePtr workspace;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, TestFolder() / "db.gpkg", workspace));
  TablePtr mains;
  ASSERT_OK(workspace->CreateTable(
      "mains", {{.name = "Shape", .type = FieldType::kGeometry, .geometry = {GeometryType::kPolyline}}}, mains));
  Row row = mains->NewRow();
  Geometry line;
  // The middle vertex lies on the line without ending it, so the topology counted below has two
  // nodes, one at each end, and not three.
  ASSERT_OK(Geometry::FromWkt("LINESTRING (0 0,1 0,2 0)", {}, line));
  row[mains->ShapeIndex()] = line;
  ASSERT_OK(mains->InsertRow(row));
  mains.reset();  // The tool adds the network's fields.
  const std::string connection = "DATABASE=" + (TestFolder() / "db.gpkg").Text() + ";USER=gvx";
  const auto run = [&](const std::string& definition) {
    return RunTool("CreateUtilityNetwork", {connection, definition, "true"});
  };
  const std::string definition = R"({"name": "Net", "owner": "ann", "edges": [{"class": "mains"}],
      "domainNetworks": [{"name": "Water", "tiers": [{"name": "Pressure"}]}]})";
  ASSERT_OK(run(definition));
  UtilityNetworkPtr network;
  ASSERT_OK(UtilityNetwork::Open(*workspace, "", "Net", network));
  EXPECT_EQ(network->Owner(), "ann");
  FieldValue nodes;
  // The nodes are counted in the network's own table by SQL; they are there only if the run also
  // built the topology.
  ASSERT_OK(workspace->Storage().Sql()->QueryValue("SELECT count(*) FROM GDB_UN_Net_Nodes", {}, nodes));
  EXPECT_EQ(nodes, FieldValue(int64_t{2}));

  EXPECT_EQ(run(definition), E_ALREADYEXISTS);
  // All but the edge class is as in the good definition, so the error can come only from "pipes".
  EXPECT_EQ(run(R"({"name": "Other", "owner": "ann", "edges": [{"class": "pipes"}],
      "domainNetworks": [{"name": "Water", "tiers": [{"name": "Pressure"}]}]})"),
            GDB_E_DATASET_NOT_FOUND);
  EXPECT_EQ(run(R"({"name": "Other"})"), E_INVALIDARG);
}

}  // namespace
}  // namespace zandrel
