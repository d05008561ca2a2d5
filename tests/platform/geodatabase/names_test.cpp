#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/field_checker.h"
#include "platform/geodatabase/workspace_factory.h"
#include "sample_geodatabase.h"

namespace zandrel {
namespace {

TEST(ConnectionString, KeepsThePasswordOnlyEncrypted) {
  PropertySet properties = EnterpriseConnection(TestFolder() / "a;\"b.gpkg", "ann");
  properties.Set("password", "s3cret");
  std::string text, password;
  ASSERT_OK(BuildConnectString(properties, text));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("s3cret")));

  WorkspacePtr workspace;
  EXPECT_EQ(Workspace::OpenFromString(text, workspace), E_FILENOTFOUND);
  ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, TestFolder() / "a;\"b.gpkg", workspace));
  ASSERT_OK(Workspace::Open(WriteTestFile("c.gvx", text), workspace));
  ASSERT_OK(GetConnectionPassword(workspace->ConnectionProperties(), password));
  EXPECT_EQ(password, "s3cret");
  EXPECT_EQ(ParseTableName(workspace->QualifyName("Wells")).owner, "ann");
}

TEST(FieldChecker, MakesNamesValidAndDistinct) {
  const Fields fields = FieldChecker(WorkspaceKind::kShapefile)
                            .Validate({{"population 1990"}, {"population"}, {"2nd"}, {"select"}, {"ääääää"}});
  std::vector<std::string> names;
  for (const Field& field : fields) names.push_back(field.name);
  EXPECT_THAT(names, ::testing::ElementsAre("populati_1", "population", "F2nd", "select_", "äääää"));
  EXPECT_EQ(fields[0].alias, "population 1990");
  EXPECT_EQ(FieldChecker(WorkspaceKind::kText).ValidateTableName("../a b"), "T.._a b");
  EXPECT_EQ(FieldChecker(WorkspaceKind::kGeoPackage).ValidateTableName("gpkg contents"), "T_gpkg_contents");
}

}  // namespace
}  // namespace zandrel

namespace zandrel {
namespace {

TEST(WorkspaceFactory, EachKindHasAProgIdThatGivesItBack) {
  for (const WorkspaceKind kind :
       {WorkspaceKind::kEnterprise, WorkspaceKind::kFileGeodatabase, WorkspaceKind::kMobileGeodatabase,
        WorkspaceKind::kGeoPackage, WorkspaceKind::kShapefile, WorkspaceKind::kText, WorkspaceKind::kGeoJson,
        WorkspaceKind::kMemory}) {
    const std::string prog_id(WorkspaceFactoryProgID(kind));
    SCOPED_TRACE(prog_id);
    EXPECT_TRUE(prog_id.ends_with(".1"));
    EXPECT_EQ(WorkspaceKindFromProgID(prog_id), kind);
    EXPECT_EQ(WorkspaceKindFromProgID(ToUpper(prog_id.substr(0, prog_id.size() - 2))), kind);
  }
  EXPECT_EQ(WorkspaceKindFromProgID("kelmDataSourcesGDB.GvxWorkspaceFactory.1"), WorkspaceKind::kEnterprise);
  EXPECT_EQ(WorkspaceKindFromProgID("kelmDataSourcesRaster.RasterWorkspaceFactory.1"), std::nullopt);
  EXPECT_EQ(WorkspaceKindFromProgID(""), std::nullopt);
}

}  // namespace
}  // namespace zandrel
