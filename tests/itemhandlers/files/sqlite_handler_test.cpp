#include "itemhandlers/files/sqlite_handler.h"

#include "platform/client/http/rest_connection.h"
#include "platform/com/error_info.h"
#include "platform/geodatabase/service_items.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

WorkspacePtr WriteMobile(const FileSystemPath& file, const std::vector<ServiceItem>& items) {
  WorkspacePtr workspace;
  TablePtr table;
  EXPECT_OK(file.Parent().CreateDirectories());
  EXPECT_OK(Workspace::Create(WorkspaceKind::kMobileGeodatabase, file, workspace));
  EXPECT_OK(workspace->CreateTable(
      "wells",
      {{"name", FieldType::kString, 20},
       {.name = "Shape", .type = FieldType::kGeometry, .geometry = {GeometryType::kPoint, SpatialReference::Wgs84()}}},
      table));
  EXPECT_OK(workspace->ExecuteSql("INSERT INTO wells (name) VALUES ('North'), ('South')"));
  if (!items.empty()) EXPECT_OK(WriteServiceItems(*workspace, items));
  return workspace;
}

TEST(SqliteHandler, BuildsTheServiceDefinitionFromTheServiceItems) {
  const std::vector<ServiceItem> items{
      {-1, R"({"capabilities": "Query,Sync", "layers": [{"stale": true}]})"},
      {0, R"({"id": 0, "name": "Wells", "type": "Feature Layer"})", "wells"},
      {1, R"({"id": 1, "name": "Roads", "type": "feature layer"})", "roads"},
      {2, R"({"id": 2, "name": "Owners", "type": "Table"})", "owners"},
  };
  const WorkspacePtr workspace = WriteMobile(TestFolder() / "a.geodatabase", items);
  TablePtr table;
  ASSERT_OK(workspace->OpenTable(kServiceItemsTable, table));
  JsonObject definition;
  ASSERT_OK(SqliteHandler::GetZdsDefinition("Field", *workspace, *table, definition));
  ASSERT_EQ(definition["layers"].Elements().Size(), 2u);
  ASSERT_EQ(definition["tables"].Elements().Size(), 1u);
  EXPECT_EQ(definition["layers"].Elements()[1]["adminLayerInfo"]["tableName"].Text(), "roads");
  EXPECT_EQ(definition["adminServiceInfo"]["name"].Text(), "Field");
  EXPECT_THAT(definition["adminServiceInfo"]["database"]["cimConnectionString"].Text(), HasSubstr("a.geodatabase"));

  const struct {
    std::vector<ServiceItem> items;
    const char* name;
  } kBroken[] = {
      {{{-1, "{}"}, {-1, "{}"}}, "two services"},
      {{{0, R"({"name": "Wells", "type": "Table"})", "wells"}}, "no service"},
      {{{-1, "{}"}, {0, R"({"name": "Wells"})", "wells"}}, "a layer without a type"},
  };
  int n = 0;
  for (const auto& broken : kBroken) {
    const WorkspacePtr other = WriteMobile(TestFolder() / fmt::format("b{}.geodatabase", n++), broken.items);
    ASSERT_OK(other->OpenTable(kServiceItemsTable, table));
    EXPECT_EQ(SqliteHandler::GetZdsDefinition("Field", *other, *table, definition), E_FAIL) << broken.name;
  }
}

}  // namespace
}  // namespace zandrel
