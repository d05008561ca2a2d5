#include "platform/mapping/definitions/definition_files.h"

#include "platform/tiles/packages/item_info_file.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

ServiceManifest MapManifest() {
  ServiceManifest manifest;
  manifest.id = "{1}";
  manifest.configurations.emplace_back("", JsonObject{{"serviceName", "Roads"}, {"type", "MapServer"}});
  return manifest;
}

TEST(DefinitionFiles, WritesTheRootOfADefinition) {
  ServiceManifest manifest = MapManifest();
  const SpatialReference mercator = SpatialReference::WebMercator();
  manifest.tiling_scheme = CacheInfo{.tiling = {mercator}, .image = {"JPEG", 80}};
  manifest.tiling_scheme->tiling.SetScales({50000});
  ASSERT_OK(WriteServiceDefinitionFiles(TestFolder(), manifest));

  ServiceConfiguration configuration;
  ASSERT_OK(ServiceConfiguration::ReadFile(TestFolder() / kServiceConfigurationFile, configuration));
  EXPECT_EQ(configuration.Name(), "Roads");
  ServiceManifest read;
  ASSERT_OK(ReadManifestFile(TestFolder() / kManifestXmlFile, read));
  EXPECT_EQ(read.id, "{1}");
  CacheInfo scheme;
  ASSERT_OK(ReadTilingServiceFile(TestFolder() / kTilingServiceFile, scheme));
  EXPECT_EQ(scheme.tiling, manifest.tiling_scheme->tiling);
  EXPECT_EQ(scheme.image.compression_quality, 80);
  EXPECT_THAT(ReadTestFile(TestFolder() / kTilingServiceFile), HasSubstr("<CacheInfo"));

  ItemInfo item;
  ASSERT_OK(ReadItemInfoFile(TestFolder() / kItemInfoFile, item));
  EXPECT_EQ(item.name, "Roads");
  EXPECT_EQ(item.title, "Roads");
  PackageInfo package;
  ASSERT_OK(ReadPackageInfoFile(TestFolder() / kPackageInfoFile, package));
  EXPECT_EQ(package.name, "Roads");
  EXPECT_EQ(package.id, "1");
}

TEST(DefinitionFiles, TheItemsNameIsThatOfTheService) {
  ServiceManifest manifest = MapManifest();
  manifest.item_info = ItemInfo{.name = "Streets & <lanes>", .title = "All streets"};
  ASSERT_OK(WriteServiceDefinitionFiles(TestFolder(), manifest));
  EXPECT_FALSE((TestFolder() / kTilingServiceFile).Exists());
  EXPECT_THAT(ReadTestFile(TestFolder() / kPackageInfoFile), HasSubstr("<name>Streets &amp; &lt;lanes&gt;</name>"));
  PackageInfo package;
  ASSERT_OK(ReadPackageInfoFile(TestFolder() / kPackageInfoFile, package));
  EXPECT_EQ(package.name, "Streets & <lanes>");
  ItemInfo item;
  ASSERT_OK(ReadItemInfoFile(TestFolder() / kItemInfoFile, item));
  EXPECT_EQ(item.title, "All streets");
}

TEST(DefinitionFiles, ThePackageIsKnownByTheManifestsIdWithoutBraces) {
  const struct {
    const char *manifest_id, *package_id;
  } cases[] = {{"{ABC}", "ABC"}, {"{}", "{}"}, {"ABC", "ABC"}, {"{ABC", "{ABC"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest_id);
    ServiceManifest manifest = MapManifest();
    manifest.id = c.manifest_id;
    ASSERT_OK(WriteServiceDefinitionFiles(TestFolder(), manifest));
    PackageInfo package;
    ASSERT_OK(ReadPackageInfoFile(TestFolder() / kPackageInfoFile, package));
    EXPECT_EQ(package.id, c.package_id);
  }
}

TEST(DefinitionFiles, AManifestWithoutConfigurationWritesNothing) {
  ServiceManifest manifest = MapManifest();
  manifest.configurations.clear();
  EXPECT_EQ(WriteServiceDefinitionFiles(TestFolder(), manifest), E_FAIL);
  std::vector<FileSystemPath> files;
  ASSERT_OK(TestFolder().ListFilesRecursively(files));
  EXPECT_TRUE(files.empty());
}

TEST(DefinitionFiles, TheConfigurationDocumentHasAFolderAndAService) {
  const ServiceConfiguration configuration("City", JsonObject{{"serviceName", "Roads"}});
  EXPECT_EQ(configuration.ToDocument().ToString(), R"({"folderName":"City","service":{"serviceName":"Roads"}})");
  ServiceConfiguration read;
  ASSERT_OK(ServiceConfiguration::FromDocument(JsonObject{{"folderName", "/"}, {"service", JsonObject{}}}, read));
  EXPECT_EQ(read.Folder(), "");
  EXPECT_EQ(ServiceConfiguration::FromDocument(JsonObject{{"folderName", "City"}}, read), E_INVALIDARG);
}

}  // namespace
}  // namespace zandrel
