/*
 * Tests two ways of looking at a workspace's schema: comparing field lists, and caching dataset
 * names for the length of a scope. The comparison runs from a table of cases against one fixed
 * list. The cache test uses two connections to one file, so that a change can come from the
 * caching workspace or from outside it.
 */
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "support/testing.h"

namespace zandrel {
namespace {

TEST(CompareFields, TellsWhetherTwoListsDifferAndWhichFields) {
  const Fields table{
      {.name = "id", .type = FieldType::kOID}, {.name = "name"}, {.name = "depth", .type = FieldType::kDouble}};
  // By default order and case are ignored and types are compared. With order counted, moving depth
  // to the front shifts all three fields, so all three are listed. With case counted, id and ID
  // are two different fields, and each list reports its own. In the case with default options,
  // only depth differs, because its type is not kDouble.
  const struct {
    Fields other;
    FieldComparison comparison;
    int result;
    std::vector<std::string> differences;
  } cases[] = {
      {{{.name = "ID"}, {.name = "Name"}, {.name = "depth"}}, {.names_only = true}, 0, {}},
      {{{.name = "depth"}, {.name = "id"}, {.name = "name"}}, {.names_only = true}, 0, {}},
      {{{.name = "depth"}, {.name = "id"}, {.name = "name"}},
       {.ignore_order = false, .names_only = true},
       1,
       {"id", "name", "depth"}},
      {{{.name = "id"}, {.name = "name"}}, {.names_only = true}, 1, {"depth"}},
      {{{.name = "id"}, {.name = "name"}, {.name = "depth"}, {.name = "added"}}, {.names_only = true}, 1, {"added"}},
      {{{.name = "id", .type = FieldType::kOID}, {.name = "name"}, {.name = "depth"}}, {}, 1, {"depth"}},
      {{{.name = "id"}, {.name = "name"}, {.name = "depth"}}, {.ignore_case = false, .names_only = true}, 0, {}},
      {{{.name = "ID"}, {.name = "name"}, {.name = "depth"}},
       {.ignore_case = false, .names_only = true},
       1,
       {"id", "ID"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::vector<std::string> differences;
    EXPECT_EQ(CompareFields(table, cases[i].other, cases[i].comparison, &differences), cases[i].result) << i;
    EXPECT_EQ(differences, cases[i].differences) << i;
  }
}

TEST(WorkspaceSchemaCache, KeepsTheNamesReadInItsScopeUntilTheWorkspaceChangesThem) {
  const FileSystemPath path = TestFolder() / "cached.gpkg";
  WorkspacePtr cached;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kGeoPackage, path, cached));
  TablePtr table;
  ASSERT_OK(cached->CreateTable("first", {{.name = "v"}}, table));
  WorkspacePtr other;
  ASSERT_OK(Workspace::Open(path, other));
  const auto count = [](Workspace& workspace) {
    std::vector<DatasetName> names;
    EXPECT_OK(workspace.GetDatasetNames(DatasetType::kAny, names));
    return names.size();
  };

  {
    WorkspaceSchemaCache scope;
    ASSERT_OK(scope.Activate(cached, "test"));
    // This first read fills the cache. Without it the next count would read the names afresh and
    // find two.
    EXPECT_EQ(count(*cached), 1u);
    ASSERT_OK(other->CreateTable("second", {{.name = "v"}}, table));
    EXPECT_EQ(count(*cached), 1u);  // What another connection made is seen after the scope.
    ASSERT_OK(cached->CreateTable("third", {{.name = "v"}}, table));
    // The workspace's own change makes it read the names again, so second, made by the other
    // connection, now shows up too: first, second and third.
    EXPECT_EQ(count(*cached), 3u);  // What the workspace makes itself is seen at once.
  }
  ASSERT_OK(other->CreateTable("fourth", {{.name = "v"}}, table));
  EXPECT_EQ(count(*cached), 4u);
  WorkspaceSchemaCache none;
  EXPECT_EQ(none.Activate(nullptr, "test"), E_POINTER);
}

}  // namespace
}  // namespace zandrel
