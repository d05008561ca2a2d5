#include "publishing/cache/cached_service_helper.h"

#include <algorithm>

#include "platform/client/cloud/cloud_cache.h"
#include "platform/framework/data/xml.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"
#include "publishing/cache/image_cache_helper.h"
#include "publishing/cache/map_cache_helper.h"
#include "publishing/sdmapping/sd_mapper.h"
#include "publishing/sdmapping/sd_mapping_objects.h"
#include "support/process.h"
#include "support/s3_server.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The publisher's side, as the pipeline has it for one run against a real server.
class Publish final : public CachedServiceOwner {
 public:
  Publish(const TestServer& server, std::string folder, JsonObject service)
      : server_(server), messages_(NewGPMessages()), message_manager_(messages_.Get(), nullptr) {
    manifest_.configurations.emplace_back(std::move(folder), std::move(service));
  }

  const ServerAdmin& Admin() const override { return server_.Admin(); }
  const ServerMsgMgr& MessageManager() const override { return message_manager_; }
  ServiceManifest& Manifest() override { return manifest_; }
  ServiceConfiguration& Configuration() override { return manifest_.configurations.front(); }
  ISDMapping* Mapping() override { return mapping_.Get(); }
  FileSystemPath ScratchFolder() const override { return TestFolder() / "scratch"; }
  bool IsTarrowind() const override { return server_.Connection().IsTarrowind(); }
  bool ReplacesExistingService() const override { return replaces; }
  bool BuildInitialCache() const override { return build_initial_cache; }
  bool PublishedThroughPortal() const override { return hosted; }

  // A directory that the configuration names is kept when it is a folder or a registered store; else the server's.
  HRESULT CheckServerFolder(std::string_view property, std::string_view, bool& used_default) override {
    const std::string named = Configuration().Property(property);
    std::optional<DataStoreItem> store;
    if (!named.empty() &&
        (FileSystemPath(named).IsDirectory() || (SUCCEEDED(Admin().FindDataStoreItem(named, store)) && store))) {
      used_default = false;
      return S_OK;
    }
    ServerDirectory directory;
    RETURN_IF_FAILED(Admin().GetServerDirectory(ServerDirectoryType::kCache, directory));
    Configuration().SetProperty(property, directory.physical_path);
    used_default = true;
    return S_OK;
  }
  HRESULT AdminUpload(const FileSystemPath& file, std::string_view folder) override {
    uploads.push_back(fmt::format("{}: {}", folder, file.FileName()));
    return S_OK;
  }

  // The definition as the pipeline maps it once it was extracted into `<test folder>/input/extracted`.
  void Extract() {
    const PropertySet connection;
    ASSERT_OK(MakeMappingObject<SDMapper>()->GenerateSDMapping(&manifest_, (TestFolder() / "input/extracted").Text(),
                                                               &connection, false, mapping_));
  }
  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const GPMessage& message : messages_->All()) codes.push_back(message.code);
    return codes;
  }

  bool replaces = false;
  bool build_initial_cache = false;
  bool hosted = false;
  std::vector<std::string> uploads;

 private:
  const TestServer& server_;
  ComPtr<IGPMessages> messages_;
  ServerMsgMgr message_manager_;
  ServiceManifest manifest_;
  ComPtr<ISDMapping> mapping_;
};

// A scheme over the sample data whose first level has it in one tile.
CacheInfo SampleScheme(std::string_view format = "PNG") {
  CacheInfo cache{.tiling = {SpatialReference::WebMercator()}, .image = {std::string(format)}};
  cache.tiling.origin = {0, kSampleSide};
  cache.tiling.SetScales({kSampleSide / 256 * 39.37 * 96, kSampleSide / 512 * 39.37 * 96});
  cache.storage.format = StorageFormat::kCompact;
  return cache;
}

JsonObject MapService(const std::string& name, JsonObject properties) {
  properties.Set("isCached", "true");
  return {{"serviceName", name}, {"type", "MapServer"}, {"properties", properties}};
}

// A cached map definition of the sample map, extracted as staging packs it.
void StageSampleMap(Publish& publish) {
  WriteSampleMap(TestFolder() / "input/extracted/p310");
  publish.Manifest().resources.push_back({.name = "Roads", .in_package_path = "p310/sample.msd"});
  publish.Manifest().tiling_scheme = SampleScheme();
  publish.Manifest().caching_info = CachingInfo{.levels = {0}};
  ASSERT_OK((TestFolder() / "input/extracted/initialcachesettings.json").Write(R"({"levels": [0]})"));
}

std::vector<std::string> Entries(const FileSystemPath& folder) {
  std::vector<FileSystemPath> entries;
  EXPECT_OK(folder.List(entries));
  std::vector<std::string> names;
  for (const FileSystemPath& entry : entries) names.push_back(entry.FileName());
  return names;
}

TEST(CachedServiceHelperMap, LaysOutANewCacheInTheDefaultDirectoryAndMakesItsFirstTiles) {
  const TestServer server({{"instances", 1}});
  Publish publish(server, "City", MapService("Roads", {}));
  StageSampleMap(publish);
  publish.build_initial_cache = true;
  CachedServiceHelperMap helper;
  helper.Init(publish);

  ASSERT_OK(helper.CacheManifestValues());
  EXPECT_THAT(publish.Codes(), ElementsAre(86224));
  publish.Extract();
  ASSERT_OK(helper.ProcessCache());
  const FileSystemPath cache = server.Root() / "directories/tolvarcache/City_Roads/Layers";
  EXPECT_THAT(Entries(cache), ElementsAre("Status.gdb", "_alllayers", "conf.cdi", "conf.properties", "conf.xml"));
  const ProcessResult tables = RunProgram({"sqlite3", (cache / "Status.gdb/status.gpkg").Text(), ".tables"});
  EXPECT_THAT(tables.out, HasSubstr("CacheStatus"));
  CacheInfo written;
  ASSERT_OK(CacheUtils::ReadCacheFolder(cache, written));
  EXPECT_EQ(written.storage.format, StorageFormat::kCompactV2);
  EXPECT_EQ(written.properties["CacheTileContentType"].Text(), "Map");
  EXPECT_EQ(written.extent.xmax, kSampleSide);
  EXPECT_EQ(publish.Configuration().Property("useLocalCacheDir"), "false");

  const std::string url = server.CreateMapService("City/Roads", publish.Configuration().Json(),
                                                  TestFolder() / "input/extracted/p310/sample.msd");
  ASSERT_OK(helper.QuelTriggerDefaultTileCreation());
  // The job makes the first level; the service serves only tiles that its cache holds.
  const FileSystemPath tile = TestFolder() / "t.png";
  ASSERT_TRUE(Eventually([&] {
    return RunProgram({"curl", "-sf", "-o", tile.Text(), url + "/tile/0/0/0"}).exit_status == 0;
  }));
  std::vector<FileSystemPath> bundles;
  ASSERT_OK(CacheUtils::GetLevelFolder(cache, 0).List(bundles, "*.bundle"));
  EXPECT_EQ(bundles.size(), 1u);
  EXPECT_THAT(RunProgram({"gdalinfo", tile.Text()}).out, HasSubstr("Driver: PNG"));
  ASSERT_OK(helper.QuelPushInitialCacheSettings());
  EXPECT_THAT(publish.uploads, ElementsAre("manifest: initialcachesettings.json"));
}

TEST(CachedServiceHelperMap, StagesTheCacheForACloudStoreAndUploadsTheServicesFolder) {
  const TestServer server;
  const S3Server s3;
  const JsonObject item{{"path", "/cloudStores/tiles"},
                        {"type", "cloudStore"},
                        {"info", JsonObject{{"connectionString", s3.ConnectionString().ToString()}}}};
  server.Post(server.AdminUrl() + "/data/registerItem", {{"item", item.ToString()}});
  Publish publish(server, "City", MapService("Roads", {{"cacheDir", "/cloudStores/tiles"}}));
  StageSampleMap(publish);
  CachedServiceHelperMap helper;
  helper.Init(publish);

  ASSERT_OK(helper.CacheManifestValues());
  EXPECT_THAT(publish.Codes(), ElementsAre());
  publish.Extract();
  ASSERT_OK(helper.ProcessCache());
  EXPECT_THAT(
      s3.ListKeys(),
      ElementsAre("tolvarcache/City_Roads/Layers/Status.gdb/status.gpkg", "tolvarcache/City_Roads/Layers/conf.cdi",
                  "tolvarcache/City_Roads/Layers/conf.properties", "tolvarcache/City_Roads/Layers/conf.xml"));
  EXPECT_THAT(Entries(publish.ScratchFolder()), ElementsAre());
  EXPECT_FALSE((server.Root() / "directories/tolvarcache/City_Roads").Exists());
  // Had the service not been made, what went up would go again.
  ASSERT_OK(helper.RemoveNewCache());
  EXPECT_THAT(s3.ListKeys(), ElementsAre());

  // A store whose bucket is not there takes nothing, and the staged files do not stay behind either.
  const JsonObject missing{{"path", "/cloudStores/gone"},
                           {"type", "cloudStore"},
                           {"info", JsonObject{{"connectionString", s3.ConnectionString("gone").ToString()}}}};
  server.Post(server.AdminUrl() + "/data/registerItem", {{"item", missing.ToString()}});
  Publish failing(server, "City", MapService("Streets", {{"cacheDir", "/cloudStores/gone"}}));
  StageSampleMap(failing);
  CachedServiceHelperMap failing_helper;
  failing_helper.Init(failing);
  ASSERT_OK(failing_helper.CacheManifestValues());
  failing.Extract();
  EXPECT_TRUE(FAILED(failing_helper.ProcessCache()));
  EXPECT_THAT(Entries(failing.ScratchFolder()), ElementsAre());
}

// A folder on disk is a folder, whatever its name says; and a service folder that holds a cache already is taken over.
TEST(CachedServiceHelperMap, TellsFoldersFromStoresAndTakesOverAnExistingCache) {
  const TestServer server;
  const FileSystemPath directory = TestFolder() / "mycloudStores";
  ASSERT_OK(directory.CreateDirectories());
  {
    Publish publish(server, "City", MapService("Roads", {{"cacheDir", directory.Text()}}));
    StageSampleMap(publish);
    CachedServiceHelperMap helper;
    helper.Init(publish);
    ASSERT_OK(helper.CacheManifestValues());
    publish.Extract();
    ASSERT_OK(helper.ProcessCache());
    EXPECT_TRUE((directory / "City_Roads/Layers/conf.xml").IsFile());
  }

  // An older cache without a storage description: it is completed, and nothing else is made.
  const FileSystemPath conf_xml = directory / "City_Roads/Layers/conf.xml";
  XmlElement xml;
  ASSERT_OK(XmlElement::ReadFile(conf_xml, xml));
  std::erase_if(xml.children, [](const XmlElement& child) { return child.name == "CacheStorageInfo"; });
  ASSERT_OK(conf_xml.Write(xml.ToString()));
  ASSERT_OK((directory / "City_Roads/Layers/conf.cdi").Delete());
  const auto publish_again = [&](bool hosted, HRESULT manifest_result, HRESULT process_result) {
    Publish publish(server, "City", MapService("Roads", {{"cacheDir", directory.Text()}}));
    StageSampleMap(publish);
    publish.hosted = hosted;
    CachedServiceHelperMap helper;
    helper.Init(publish);
    EXPECT_EQ(helper.CacheManifestValues(), manifest_result) << GetErrorDescription();
    if (FAILED(manifest_result)) return publish.Codes();
    publish.Extract();
    EXPECT_EQ(helper.ProcessCache(), process_result) << GetErrorDescription();
    EXPECT_OK(helper.QuelTriggerDefaultTileCreation());
    return publish.Codes();
  };

  EXPECT_THAT(publish_again(true, E_FAIL, S_OK), ElementsAre(1495));
  ASSERT_OK(conf_xml.Write("<CacheInfo><TileCacheInfo>"));
  EXPECT_THAT(publish_again(false, S_OK, E_INVALIDARG), ElementsAre(86225));
  EXPECT_EQ(ReadTestFile(conf_xml), "<CacheInfo><TileCacheInfo>");

  ASSERT_OK(conf_xml.Write(xml.ToString()));
  EXPECT_THAT(publish_again(false, S_OK, S_OK), ElementsAre(86225));
  CacheInfo completed;
  ASSERT_OK(CacheUtils::ReadCacheConfiguration(conf_xml, completed));
  EXPECT_EQ(completed.storage.format, StorageFormat::kExploded);
  EXPECT_THAT(ReadTestFile(conf_xml), HasSubstr("CacheStorageInfo"));
  EXPECT_FALSE((directory / "City_Roads/Layers/conf.cdi").Exists());
}

TEST(CachedServiceHelperMap, DecidesOnlyForACachedServiceAndKeepsACacheThatIsToStay) {
  const TestServer server;
  for (const char* is_cached : {"1", "", "no"}) {
    Publish publish(
        server, "",
        {{"serviceName", "Roads"}, {"type", "MapServer"}, {"properties", JsonObject{{"isCached", is_cached}}}});
    CachedServiceHelperMap helper;
    helper.Init(publish);
    EXPECT_EQ(helper.CacheManifestValues(), S_FALSE) << is_cached;
    EXPECT_FALSE(helper.IsCached());
    EXPECT_EQ(helper.ProcessCache(), S_OK);
  }

  Publish publish(server, "", MapService("Roads", {}));
  publish.Configuration().SetProperty("isCached", "TRUE");
  publish.replaces = true;
  publish.Manifest().keep_existing_cache = true;
  CachedServiceHelperMap helper;
  helper.Init(publish);
  ASSERT_OK(helper.CacheManifestValues());
  EXPECT_TRUE(helper.IsCached());
  EXPECT_TRUE(helper.KeepsExistingCache());
  EXPECT_FALSE(helper.CacheSchema());
  ASSERT_OK(helper.ProcessCache());
  EXPECT_FALSE((server.Root() / "directories/tolvarcache/Roads").Exists());
  EXPECT_EQ(helper.GetServiceCacheFolderName(), "Roads");
}

TEST(CachedServiceHelperMap, RefusesAMapNameThatLeavesTheServicesFolder) {
  const TestServer server;
  Publish publish(server, "City", MapService("Roads", {}));
  StageSampleMap(publish);
  const FileSystemPath msd = TestFolder() / "input/extracted/p310/sample.msd";
  JsonObject document;
  ASSERT_OK(JsonObject::ReadFile(msd, document));
  document["maps"].Elements()[size_t{0}].Members().Set("name", "../Escaped");
  ASSERT_OK(msd.Write(document.ToString()));
  CachedServiceHelperMap helper;
  helper.Init(publish);
  ASSERT_OK(helper.CacheManifestValues());
  publish.Extract();

  ClearErrorInfo();
  EXPECT_EQ(helper.ProcessCache(), E_UNEXPECTED);
  EXPECT_EQ(GetErrorDescription(), "Unable to create folder for map name.");
  EXPECT_FALSE((server.Root() / "directories/tolvarcache/Escaped").Exists());
  // Nor is the service's folder left, which the next publish of the name would take for its cache.
  EXPECT_FALSE((server.Root() / "directories/tolvarcache/City_Roads").Exists());
}

// A publish whose service cannot be made takes away the cache folder that it made, and only that.
TEST(CachedServiceHelperMap, RemovesTheCacheThatItMadeWhenTheServiceCannotBeMade) {
  const TestServer server;
  const FileSystemPath cache = server.Root() / "directories/tolvarcache/City_Roads";
  {
    Publish publish(server, "City", MapService("Roads", {}));
    StageSampleMap(publish);
    CachedServiceHelperMap helper;
    helper.Init(publish);
    ASSERT_OK(helper.CacheManifestValues());
    EXPECT_EQ(helper.RemoveNewCache(), S_FALSE);
    publish.Extract();
    ASSERT_OK(helper.ProcessCache());
    ASSERT_TRUE((cache / "Layers/conf.xml").IsFile());
    ASSERT_OK(helper.RemoveNewCache());
    EXPECT_FALSE(cache.Exists());
  }

  // A cache that was there already is the old service's.
  ASSERT_OK((cache / "Layers").CreateDirectories());
  ASSERT_OK(CacheUtils::WriteCacheInfo(cache / "Layers/conf.xml", SampleScheme()));
  Publish publish(server, "City", MapService("Roads", {}));
  StageSampleMap(publish);
  publish.replaces = true;
  CachedServiceHelperMap helper;
  helper.Init(publish);
  ASSERT_OK(helper.CacheManifestValues());
  publish.Extract();
  ASSERT_OK(helper.ProcessCache());
  EXPECT_EQ(helper.RemoveNewCache(), S_FALSE);
  EXPECT_TRUE((cache / "Layers/conf.xml").IsFile());
}

TEST(CachedServiceHelperImage, RecordsTheStatisticsOfAnElevationCache) {
  const TestServer server;
  const FileSystemPath raster = WriteSampleRaster(TestFolder() / "input/extracted/p310");
  const std::pair<const char*, const char*> rows[] = {{"LERC", "Elev"}, {"lerc", "Terrain"}, {"PNG", "Photo"}};
  for (const auto& [format, name] : rows) {
    SCOPED_TRACE(format);
    const bool elevation = !EqualsNoCase(format, "PNG");
    Publish publish(server, "City",
                    {{"serviceName", name},
                     {"type", "ImageServer"},
                     {"properties", JsonObject{{"isCached", "true"}, {"path", raster.Text()}}}});
    publish.Manifest().tiling_scheme = SampleScheme(format);
    publish.Manifest().resources.push_back({.name = name, .in_package_path = "p310/sample.tif"});
    CachedServiceHelperImage helper;
    helper.Init(publish);
    ASSERT_OK(helper.CacheManifestValues());
    publish.Extract();
    ASSERT_OK(helper.ProcessCache());
    EXPECT_EQ(helper.IsElevationCache(), elevation);
    EXPECT_EQ(helper.QuelTriggerDefaultTileCreation(), S_FALSE);

    const FileSystemPath cache =
        server.Root() / "directories/tolvarcache/City" / (publish.Configuration().ServiceName() + "_ImageServer");
    EXPECT_THAT(Entries(cache), ElementsAre("Status.gdb", "_alllayers", "conf.cdi", "conf.properties", "conf.xml"));
    PropertySet properties;
    ASSERT_OK(CacheUtils::ReadCacheProperties(cache / "conf.properties", properties));
    EXPECT_EQ(properties["CacheTileContentType"].Text(), elevation ? "Elevation" : "Map");
    EXPECT_EQ(properties.Has("statistics"), elevation);
    EXPECT_EQ(properties.Has("histogram"), elevation);
    EXPECT_EQ(properties["pixelType"].Text(), elevation ? "U8" : "");
  }
}

// One publish of City/Roads through its manifest step and, when that succeeds, its processing step.
struct RoadsPublish {
  RoadsPublish(const TestServer& server, const JsonObject& properties, bool hosted = false)
      : publish(server, "City", MapService("Roads", properties)) {
    StageSampleMap(publish);
    publish.hosted = hosted;
    helper.Init(publish);
    manifest_result = helper.CacheManifestValues();
    if (FAILED(manifest_result)) return;
    publish.Extract();
    EXPECT_OK(helper.ProcessCache());
  }
  std::string Property(std::string_view name) { return publish.Configuration().Property(name); }

  Publish publish;
  CachedServiceHelperMap helper;
  HRESULT manifest_result = E_FAIL;
};

TEST(CachedServiceHelper, OnAContainerisedServerPutsTheCacheIntoAStoreAndSaysWhere) {
  const TestServer server({{"containerised", true}});
  DataStoreItem managed;
  ASSERT_OK(server.Admin().GetManagedObjectStore4Tiles(managed));
  {
    RoadsPublish first(server, {});
    ASSERT_OK(first.manifest_result);
    EXPECT_EQ(first.Property("cacheStoreId"), managed.Id());
    EXPECT_EQ(first.Property("pathInCachedStore"), "/tolvarcache/City_Roads");
    EXPECT_THAT(first.publish.Codes(), ElementsAre());
  }
  std::shared_ptr<CloudStore> store;
  ASSERT_OK(CacheUtils::GetCloudStore(managed, store));
  bool exists = false;
  ASSERT_OK(store->FileExists("City_Roads/Layers/conf.xml", exists));
  EXPECT_TRUE(exists);

  // The next service of that name takes the cache over; a hosted one never does.
  {
    RoadsPublish again(server, {});
    ASSERT_OK(again.manifest_result);
    EXPECT_THAT(again.publish.Codes(), ElementsAre(86225));
    EXPECT_EQ(again.Property("pathInCachedStore"), "/tolvarcache/City_Roads");
    RoadsPublish hosted(server, {}, true);
    ASSERT_OK(hosted.manifest_result);
    EXPECT_THAT(hosted.Property("pathInCachedStore"), ::testing::MatchesRegex("/tolvarcache/a[0-9A-Fa-f]{32}"));
    EXPECT_THAT(hosted.publish.Codes(), ElementsAre());
  }

  // In a file share the cache lies in the service's folder below the share, and the next service of that name takes
  // it over too.
  const FileSystemPath share_folder = TestFolder() / "share";
  const JsonObject share{
      {"path", "/fileShares/tiles"}, {"type", "folder"}, {"info", JsonObject{{"path", share_folder.Text()}}}};
  const JsonObject registered = server.Post(server.AdminUrl() + "/data/registerItem", {{"item", share.ToString()}});
  const JsonObject on_share{{"CacheStoreId", registered["id"].Text()}};
  {
    RoadsPublish first(server, on_share);
    ASSERT_OK(first.manifest_result);
    EXPECT_EQ(first.Property("CacheStoreId"), registered["id"].Text());  // The name as the definition gives it.
    EXPECT_EQ(first.Property("pathInCachedStore"), "City_Roads");
    EXPECT_THAT(first.publish.Codes(), ElementsAre());
  }
  EXPECT_TRUE((share_folder / "City_Roads/Layers/conf.xml").IsFile());
  RoadsPublish again(server, on_share);
  ASSERT_OK(again.manifest_result);
  EXPECT_THAT(again.publish.Codes(), ElementsAre(86225));
  EXPECT_EQ(again.Property("pathInCachedStore"), "City_Roads");
}

// A hosted map service's cache folder gets the service's description, completed for its tiles; the definition's own
// copy serves tiles only, at every depth.
TEST(CachedServiceHelperMap, GivesAHostedCacheItsCompletedServiceDescription) {
  const TestServer server;
  Publish publish(server, "City", MapService("Roads", {}));
  StageSampleMap(publish);
  publish.hosted = true;
  const FileSystemPath source = TestFolder() / "input/extracted/servicedescriptions/mapserver/mapserver.json";
  const JsonObject description{
      {"contents", JsonObject{{"capabilities", "Map,Query"}, {"singleFusedMapCache", false}}},
      {"resources",
       JsonArray{JsonObject{{"contents", JsonObject{{"capabilities", "Query"}}},
                            {"resources", JsonArray{JsonObject{{"contents", JsonObject{{"capabilities", "Data"}}}},
                                                    JsonObject{{"contents", JsonObject{{"name", "legend"}}}}}}}}},
      {"resourceInfo", JsonObject{}}};
  ASSERT_OK(source.Parent().CreateDirectories());
  ASSERT_OK(source.Write(description.ToString()));
  CachedServiceHelperMap helper;
  helper.Init(publish);
  ASSERT_OK(helper.CacheManifestValues());
  publish.Extract();
  ASSERT_OK(helper.ProcessCache());

  JsonObject fixed;
  ASSERT_OK(JsonObject::ReadFile(source, fixed));
  EXPECT_EQ(fixed["contents"]["capabilities"].Text(), "Map,TilesOnly");
  EXPECT_EQ(fixed["resources"].Elements()[size_t{0}]["contents"]["capabilities"].Text(), "Map,TilesOnly");
  const JsonArray nested = fixed["resources"].Elements()[size_t{0}]["resources"].Elements();
  EXPECT_EQ(nested[size_t{0}]["contents"]["capabilities"].Text(), "Map,TilesOnly");
  EXPECT_FALSE(nested[size_t{1}]["contents"].Members().Has("capabilities"));

  JsonObject cached;
  ASSERT_OK(JsonObject::ReadFile(server.Root() / "directories/tolvarcache/City_Roads/mapserver.json", cached));
  EXPECT_EQ(cached["contents"]["singleFusedMapCache"], JsonValue(true));
  EXPECT_EQ(cached["contents"]["tileInfo"]["lods"].Elements().Size(), 2u);
  EXPECT_NEAR(cached["resourceInfo"]["cacheInfo"]["wmtsScaleFactor"].AsDouble().value_or(0), 3571.42, 0.01);
  EXPECT_EQ(cached["resourceInfo"]["cacheInfo"]["storageInfo"]["storageFormat"].Text(), "compactV2");
}

}  // namespace
}  // namespace zandrel
