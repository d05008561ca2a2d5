#include "platform/mapping/definitions/manifest.h"

#include "platform/framework/data/xml.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

// Something in every member, so that a member that one form drops shows.
ServiceManifest FullManifest() {
  ServiceManifest manifest;
  manifest.kind = ManifestKind::kStaged;
  manifest.server_type = ServerType::kHostingServer;
  manifest.id = "{0E4F2B1C-0000-4000-8000-000000000001}";
  manifest.host_name = "builder";
  manifest.by_reference = true;
  manifest.overwrite = true;
  manifest.keep_existing_cache = true;
  manifest.swizzle = false;
  manifest.properties.Set("serverRunTimeVersion", 310);
  manifest.properties.Set("hasMultipatches", "true");
  manifest.properties.Set("price", 2.5);
  manifest.properties.Set("draft", false);
  manifest.properties.Set("odd name & <more>", "text with <tags> & \"quotes\"");
  manifest.item_info = ItemInfo{.name = "Roads", .title = "Roads", .type_keywords = {"Data"}, .tags = {"a", "b"}};
  const SpatialReference mercator = SpatialReference::WebMercator();
  manifest.tiling_scheme = CacheInfo{.tiling = {mercator}, .image = {"PNG"}, .extent = {0, -1024, 1024, 0, mercator}};
  manifest.tiling_scheme->tiling.SetScales({100000, 50000});
  manifest.caching_info = CachingInfo{.levels = {0, 1}, .extent = {0, -512, 512, 0, mercator}};
  manifest.resources.push_back({.name = "Roads",
                                .document_id = "0",
                                .document_path = "/data/roads.msd",
                                .map_uri = "Layers",
                                .in_package_path = "p310/roads.msd",
                                .dataset_ids = {"{d1}"},
                                .item = "{\"title\":\"Roads\"}"});
  manifest.configurations.emplace_back("City", JsonObject{{"serviceName", "Roads"},
                                                          {"type", "MapServer"},
                                                          {"properties", JsonObject{{"filePath", "p310/roads.msd"}}},
                                                          {"extensions", JsonArray{}}});
  DatabaseElement database;
  database.id = "{db}";
  database.name = "town.gpkg";
  database.catalog_path = "/data/town.gpkg";
  database.relative_path = "p310/town.gpkg";
  database.in_package_name = "town.gpkg";
  database.by_reference = false;
  database.source_factory = "kelmDataSourcesGDB.SqlWorkspaceFactory.1";
  database.source_connection_string = "DATABASE=/data/town.gpkg";
  database.target_factory = "kelmDataSourcesGDB.SqlWorkspaceFactory.1";
  database.target_connection_string = "DATABASE=p310/town.gpkg";
  database.staged_factory = "kelmDataSourcesGDB.SqlWorkspaceFactory.1";
  database.on_server_path = "/site/data/managed.gpkg";
  database.on_server_name = "managed.gpkg";
  DatasetElement dataset;
  dataset.id = "{d1}";
  dataset.name = "roads";
  dataset.catalog_path = "/data/town.gpkg/roads";
  dataset.in_package_name = "roads_1";
  dataset.type = 5;
  dataset.on_server_name = "Town_roads";
  database.datasets.push_back(dataset);
  manifest.databases.push_back(database);
  FileElement folder;
  folder.name = "rasters";
  folder.catalog_path = "/data/rasters";
  manifest.folders.push_back(folder);
  FileElement file;
  file.name = "photo.tif";
  file.relative_path = "p310/photo.tif";
  file.not_staged = false;
  manifest.files.push_back(file);
  return manifest;
}

TEST(Manifest, BothFilesReadBackTheWholeManifest) {
  const ServiceManifest manifest = FullManifest();
  const JsonObject json = ToJson(manifest);
  ASSERT_OK(WriteManifestFiles(TestFolder(), manifest));
  for (const char* file : {kManifestJsonFile, kManifestXmlFile}) {
    SCOPED_TRACE(file);
    ServiceManifest read;
    ASSERT_OK(ReadManifestFile(TestFolder() / file, read));
    EXPECT_EQ(JsonValue(ToJson(read)), JsonValue(json));
    EXPECT_EQ(read.databases[0].datasets[0].in_package_name, "roads_1");
    EXPECT_EQ(read.databases[0].on_server_path, "/site/data/managed.gpkg");
    EXPECT_EQ(read.databases[0].datasets[0].on_server_name, "Town_roads");
    EXPECT_TRUE(read.properties["serverRunTimeVersion"].IsNumber());
    EXPECT_EQ(read.tiling_scheme->extent.xmax, 1024);
    EXPECT_EQ(read.caching_info->levels, (std::vector<int>{0, 1}));
    EXPECT_EQ(read.caching_info->extent.ymin, -512);
  }
}

TEST(Manifest, TheXmlFormIsInTheCurrentNamespaceAndSaysWhatIsNotText) {
  const std::string xml = ManifestToXml(FullManifest());
  XmlElement root;
  ASSERT_OK(XmlElement::Parse(xml, root));
  EXPECT_EQ(root.name, "SVCManifest");
  EXPECT_EQ(root.Attribute("xmlns"), "urn:zandrel:sd:11.0");
  EXPECT_EQ(root.TextAt("kind"), "3");
  EXPECT_EQ(root.Find("kind")->Attribute("type"), "integer");
  EXPECT_EQ(root.Find("hostName")->Attribute("type"), "");
  EXPECT_EQ(root.Find("databases")->children.at(0).name, "item");
  EXPECT_THAT(xml, HasSubstr(R"(<member name="odd name &amp; &lt;more)"));
}

TEST(Manifest, AbsentMembersTakeTheirDefaults) {
  ServiceManifest manifest;
  ASSERT_OK(FromJson(JsonObject{{"kind", 5}}, manifest));
  EXPECT_EQ(manifest.kind, ManifestKind::kServiceDraft);
  EXPECT_EQ(manifest.server_type, ServerType::kServer);
  EXPECT_TRUE(manifest.swizzle);
  EXPECT_FALSE(manifest.item_info);
  EXPECT_FALSE(manifest.tiling_scheme);
  EXPECT_EQ(manifest.FirstResource(), nullptr);
  EXPECT_EQ(manifest.FirstConfiguration(), nullptr);
}

TEST(Manifest, RefusesMembersOfTheWrongKind) {
  const char* cases[] = {
      R"({"kind": "draft"})",
      R"({"byReference": [true]})",
      R"({"resources": [3]})",
      R"({"resources": [{"datasetIds": [1]}]})",
      R"({"configurations": [{"folderName": "City"}]})",
      R"({"databases": [{"datasets": [{"type": "table"}]}]})",
      R"({"tilingScheme": {"storageInfo": {}}})",
      R"({"itemInfo": {"extent": [["west", 0], [1, 1]]}})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    JsonObject json;
    ASSERT_OK(JsonObject::Parse(text, json));
    ServiceManifest manifest;
    manifest.id = "kept";
    EXPECT_EQ(FromJson(json, manifest), E_INVALIDARG);
    EXPECT_EQ(manifest.id, "kept");
  }
}

TEST(Manifest, RefusesXmlThatIsNoManifest) {
  ServiceManifest manifest;
  EXPECT_EQ(ManifestFromXml("<ItemInfo/>", manifest), E_INVALIDARG);
  EXPECT_EQ(ManifestFromXml(R"(<SVCManifest><kind type="integer">three</kind></SVCManifest>)", manifest), E_INVALIDARG);
  EXPECT_EQ(ManifestFromXml(R"(<SVCManifest><kind type="date">3</kind></SVCManifest>)", manifest), E_INVALIDARG);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("date"));
}

TEST(Manifest, ADatabaseKnowsItsDatasetsInAnyCase) {
  const DatabaseElement database = FullManifest().databases[0];
  EXPECT_TRUE(database.HasDataset("/DATA/Town.gpkg/Roads"));
  EXPECT_FALSE(database.HasDataset("/data/town.gpkg/rivers"));
  EXPECT_NE(NewElementId(), NewElementId());
  EXPECT_EQ(NewElementId().size(), 38u);
}

}  // namespace
}  // namespace zandrel
