/*
 * Checks how a dataset copied for a service gets its name, which server properties steer that
 * naming, when a service may be replaced, and how the extracted tables folder is read and deleted.
 * The naming tests pass a checker, a record of used names and a byte limit to RenameDataset, and
 * compare whole names. The record carries state from call to call, so the order of calls decides
 * which number a clashing name gets. Success codes are compared exactly where S_FALSE has a
 * meaning of its own.
 */
#include "publishing/mapservice/data/target_names.h"

#include "publishing/mapservice/data/gvx_tables.h"
#include "support/testing.h"

namespace zandrel {
namespace {

TEST(TargetNames, AreTheServiceNameAndTheDatasetsWithinTheLimitInBytes) {
  const std::string forty(40, 's');
  const std::string thirty(30, 's');
  // With a limit of 51 the service keeps at most 34 bytes. A service of 30 is under that and stays
  // whole, which leaves 51 - 30 = 21 for the table. The feature dataset is not shortened at all:
  // 40 + 1 + 20 = 61 bytes pass the same limit.
  const struct {
    std::string service, dataset;
    DatasetType type;
    int limit;
    std::string expected;
  } cases[] = {
      {"Parcels", "Owners", DatasetType::kTable, 51, "Parcels_Owners"},
      // 2/3 of the limit for the service, the rest for the dataset: one byte over, for the underscore.
      {forty, std::string(20, 't'), DatasetType::kTable, 51, std::string(34, 's') + "_" + std::string(17, 't')},
      {thirty, std::string(30, 't'), DatasetType::kTable, 51, thirty + "_" + std::string(21, 't')},
      {forty, std::string(20, 't'), DatasetType::kFeatureDataset, 51, forty + "_" + std::string(20, 't')},
      // "é" is two bytes, and is never cut in half: 7 bytes are left for the table, and 6 used.
      {"Town", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", DatasetType::kTable, 11, "Town_\xC3\xA9\xC3\xA9\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // A fresh record for each case, so that no name is numbered because of an earlier case.
    UsedNames used;
    std::string name;
    ASSERT_OK(RenameDataset(FieldChecker(WorkspaceKind::kMobileGeodatabase), used, c.limit, c.service, c.dataset,
                            c.type, name));
    EXPECT_EQ(name, c.expected);
  }
}

TEST(TargetNames, ThatClashGetANumberInPlaceOfTwoCharacters) {
  const FieldChecker checker(WorkspaceKind::kEnterprise);
  // Shared by the calls below: each one sees the names that the earlier ones took.
  UsedNames used;
  std::string name;
  const auto rename = [&](std::string_view dataset, DatasetType type) {
    name.clear();
    EXPECT_OK(RenameDataset(checker, used, 51, "S", dataset, type, name));
    return name;
  };
  EXPECT_EQ(rename("Roads", DatasetType::kTable), "S_Roads");
  EXPECT_EQ(rename("Roads", DatasetType::kFeatureClass), "S_Roa0");  // Tables and feature classes share names.
  EXPECT_EQ(rename("Roads", DatasetType::kFeatureDataset), "S_Roads");
  EXPECT_EQ(rename("roads", DatasetType::kTable), "S_roads");  // Names differ in case.
  // "S_Roads" is taken and so is "S_Roa0", so the number goes up to 1.
  EXPECT_EQ(rename("Roads", DatasetType::kTable), "S_Roa1");
  EXPECT_EQ(RenameDataset(checker, used, 51, "", "Roads", DatasetType::kTable, name), E_INVALIDARG);

  std::string shortened;
  // The one character needs two bytes, so nothing fits into one: that is a failure, not an empty
  // name.
  EXPECT_EQ(ShortenToUtf8Size("\xC3\xA9", 1, shortened), E_FAIL);
}

TEST(TargetNames, FollowTheServersProperties) {
  MapServiceData data{.is_feature_service = true, .published_through_portal = true, .output_is_zds = true};
  const struct {
    const char* prefix;
    const char* length;
    bool expected_prefix;
    int expected_length;
  } cases[] = {{nullptr, nullptr, true, -1}, {"false", "30", false, -1}, {"true", "35", true, 35}};
  for (const auto& c : cases) {
    data.server_properties = {};
    if (c.prefix) data.server_properties.Set("prefixDatasetsWithServiceName", c.prefix);
    if (c.length) data.server_properties.Set("datasetMaxNameLength", c.length);
    RenamingOptions options;
    ASSERT_OK(GetDatasetRenamingOptions(data, options));
    EXPECT_EQ(options.prefix_with_service_name, c.expected_prefix);
    EXPECT_EQ(options.max_length, c.expected_length);
  }
  // The last case left the prefix property at "true", yet without relational output there is no
  // prefix.
  data.output_is_zds = false;
  RenamingOptions options;
  ASSERT_OK(GetDatasetRenamingOptions(data, options));
  EXPECT_FALSE(options.prefix_with_service_name);
}

TEST(ReplacedService, IsRefusedOnlyFromTheNewerRuntimeToAnOlderDefinition) {
  const auto provider = [](const char* name) { return ServiceConfiguration("", JsonObject{{"provider", name}}); };
  const ServiceConfiguration newer = provider("CORVANE11");
  const ServiceConfiguration other = provider("ZDS");
  const ServiceConfiguration none = provider("");
  // With the first flag false no configuration is needed. With the first true and the second
  // false, only the provider "ZDS" passes; an empty provider or a null configuration is refused.
  EXPECT_EQ(CheckReplacedServiceProvider(false, false, nullptr), S_OK);
  EXPECT_EQ(CheckReplacedServiceProvider(true, true, &newer), S_OK);
  EXPECT_EQ(CheckReplacedServiceProvider(true, false, &other), S_OK);
  EXPECT_EQ(CheckReplacedServiceProvider(true, false, &none), E_FAIL);
  EXPECT_EQ(CheckReplacedServiceProvider(true, false, nullptr), E_FAIL);
  EXPECT_EQ(CheckReplacedServiceProvider(true, false, &newer), E_FAIL);
  EXPECT_EQ(DescribeFailure(E_FAIL),
            "Service being overwritten was published by Lunstead, but overwriting service was published by Quarnel.");
}

TEST(GvxTablesFolder, NeedsItsConnectionFileAndGoesOnlyForARelationalService) {
  const FileSystemPath folder = TestFolder() / "extracted/gvxTables";
  // The folder exists but is empty, so the failure below comes from its contents and not from a
  // missing path.
  ASSERT_OK(folder.CreateDirectories());
  ReplicaDescription description;
  WorkspacePtr workspace;
  EXPECT_EQ(ReadGvxTablesFolder(folder, description, workspace), E_FAIL);
  EXPECT_FALSE(workspace);

  MapServiceData data{.is_feature_service = true, .gvx_tables_folder = folder};
  EXPECT_EQ(DeleteGvxTablesFolder(data), S_FALSE);
  EXPECT_TRUE(folder.Exists());
  data.output_is_zds = true;
  EXPECT_EQ(DeleteGvxTablesFolder(data), S_OK);
  EXPECT_FALSE(folder.Exists());
}

}  // namespace
}  // namespace zandrel
