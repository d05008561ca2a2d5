/*
 * Creates a version through the tool and finds it again in the workspace's version catalog by the
 * GUID that the tool gives. The later runs check that a taken name and bad definitions are
 * refused.
 */
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/versions/versions.h"
#include "run_tool.h"
#include "support/testing.h"

namespace zandrel {
namespace {

TEST(CreateVersion, GivesTheNewVersionsGuid) {
  WorkspacePtr workspace;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, TestFolder() / "db.gpkg", workspace));
  const std::string connection = "DATABASE=" + (TestFolder() / "db.gpkg").Text() + ";USER=gvx";
  const auto run = [&](const std::string& definition, std::string& guid) {
    std::vector<GPData> outputs;
    RETURN_IF_FAILED(RunTool("CreateVersion", {connection, definition}, &outputs));
    // Set only after a run that succeeded; a failed one leaves the caller's text as it was.
    guid = ToText(outputs.at(0));
    return S_OK;
  };
  std::string guid;
  ASSERT_OK(run(R"({"name": "ann.fix", "access": "protected"})", guid));
  std::shared_ptr<VersionCatalog> catalog;
  VersionPtr version;
  ASSERT_OK(VersionCatalog::Open(*workspace, catalog));
  ASSERT_OK(catalog->FindVersionByGuid(ReadGuidText(guid), version));
  ASSERT_TRUE(version);
  EXPECT_EQ(version->Name(), "ann.fix");
  // The owner comes from the part of the name before the dot, not from the connection's user, gvx.
  EXPECT_EQ(version->Owner(), "ann");
  EXPECT_EQ(version->Access(), VersionAccess::kProtected);

  // A name already taken, an access word that is not known, and a list in place of an object.
  EXPECT_EQ(run(R"({"name": "ann.fix"})", guid), E_ALREADYEXISTS);
  EXPECT_EQ(run(R"({"name": "ann.b", "access": "open"})", guid), E_INVALIDARG);
  EXPECT_EQ(run(R"(["ann.b"])", guid), E_INVALIDARG);
}

}  // namespace
}  // namespace zandrel
