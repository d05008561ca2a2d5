/*
 * Checks the names and strings by which geodatabase things are found: connection strings that hide
 * a password and still give it back, field and table names made valid for a kind of workspace, and
 * the ProgIDs of workspace factories. Where a string alone proves little, the result is used on a
 * real workspace in the test folder: a connection string is opened from a file, and the checker's
 * names go into tables that are opened again.
 */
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
  // The string is tried before the database exists, so the error must be about the missing file
  // and not about the string. The open after Create then shows that the path came through with its
  // semicolon and quote.
  EXPECT_EQ(Workspace::OpenFromString(text, workspace), E_FILENOTFOUND);
  ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, TestFolder() / "a;\"b.gpkg", workspace));
  ASSERT_OK(Workspace::Open(WriteTestFile("c.gvx", text), workspace));
  ASSERT_OK(GetConnectionPassword(workspace->ConnectionProperties(), password));
  EXPECT_EQ(password, "s3cret");
  EXPECT_EQ(ParseTableName(workspace->QualifyName("Wells")).owner, "ann");
}

TEST(FieldChecker, MakesNamesValidAndDistinct) {
  // Names are cut to 10 bytes: "population 1990" would become "population", which the second field
  // already has, so it ends as "populati" plus "_1". Six "ä" take 12 bytes in UTF-8, so five
  // remain and no letter is split.
  const Fields fields = FieldChecker(WorkspaceKind::kShapefile)
                            .Validate({{"population 1990"}, {"population"}, {"2nd"}, {"select"}, {"ääääää"}});
  std::vector<std::string> names;
  for (const Field& field : fields) names.push_back(field.name);
  EXPECT_THAT(names, ::testing::ElementsAre("populati_1", "population", "F2nd", "select_", "äääää"));
  EXPECT_EQ(fields[0].alias, "population 1990");
  EXPECT_EQ(FieldChecker(WorkspaceKind::kText).ValidateTableName("../a b"), "T.._a b");
  // The space becomes an underscore first, which gives the name of GeoPackage's own table
  // gpkg_contents; the prefix keeps clear of it.
  EXPECT_EQ(FieldChecker(WorkspaceKind::kGeoPackage).ValidateTableName("gpkg contents"), "T_gpkg_contents");
}

// The file geodatabase's writer renames some names on its own and only warns; the checker's names are kept as given.
TEST(FieldChecker, GivesNamesThatAFileGeodatabaseKeeps) {
  // Names are compared without regard to case, and with the whole list: "date" cannot become
  // "date_" because "Date_" is given below, so it takes "date__1" and "DATE" takes "date__2" in
  // its own case. Characters beyond U+FFFF become an underscore, while "名前" stays.
  const struct {
    const char *name, *valid;
  } fields[] = {{"date", "date__1"},
                {"Date_", "Date_"},
                {"DATE", "DATE__2"},
                {"time", "time"},
                {"order", "order_"},
                {"null", "null_"},
                {"OBJECTID", "OBJECTID_"},
                {"objectid", "objectid__1"},
                {"FID", "FID"},
                {"Shape", "Shape"},
                {"Sale Price", "Sale_Price"},
                {"1st", "F1st"},
                {"Name", "Name"},
                {"NAME", "NAME_1"},
                {"Größe", "Größe"},
                {"名前", "名前"},
                {"Mood😀", "Mood_"},
                {"😀", "F_"},
                {"x𝔸y", "x_y"}};
  // The object ID field comes first and keeps its name, so the text field "OBJECTID" has to give
  // way. It also shifts the results: entry i of the list is valid[i + 1].
  Fields source{{.name = "OBJECTID", .type = FieldType::kOID}};
  for (const auto& c : fields) source.push_back({.name = c.name, .type = FieldType::kString, .length = 10});
  const FieldChecker checker(WorkspaceKind::kFileGeodatabase);
  const Fields valid = checker.Validate(source);
  EXPECT_EQ(valid[0].name, "OBJECTID");
  for (size_t i = 0; i < std::size(fields); ++i) {
    EXPECT_EQ(valid[i + 1].name, fields[i].valid) << fields[i].name;
    if (valid[i + 1].name != fields[i].name) EXPECT_EQ(valid[i + 1].alias, fields[i].name);
  }

  WorkspacePtr workspace;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, TestFolder() / "names.gdb", workspace));
  for (const char* name : {"date", "objectid", "sde_points", "delta_x", "gdb_x", "Select"}) {
    const std::string table_name = checker.ValidateTableName(name);
    SCOPED_TRACE(table_name);
    EXPECT_NE(table_name, name);
    TablePtr table;
    ASSERT_OK(workspace->CreateTable(table_name, valid, table));
    TablePtr opened;
    ASSERT_OK(workspace->OpenTable(table_name, opened));
    for (const Field& field : valid) EXPECT_GE(opened->FindField(field.name), 0) << field.name;
  }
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
    // Without its last two characters, ".1", and in upper case, the ProgID must still be
    // recognised.
    EXPECT_EQ(WorkspaceKindFromProgID(ToUpper(prog_id.substr(0, prog_id.size() - 2))), kind);
  }
  EXPECT_EQ(WorkspaceKindFromProgID("kelmDataSourcesGDB.GvxWorkspaceFactory.1"), WorkspaceKind::kEnterprise);
  EXPECT_EQ(WorkspaceKindFromProgID("kelmDataSourcesRaster.RasterWorkspaceFactory.1"), std::nullopt);
  EXPECT_EQ(WorkspaceKindFromProgID(""), std::nullopt);
}

}  // namespace
}  // namespace zandrel
