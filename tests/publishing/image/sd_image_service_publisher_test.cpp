#include "publishing/image/sd_image_service_publisher.h"

#include "platform/client/cloud/cloud_cache.h"
#include "platform/client/cloud/cloud_store.h"
#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/geodatabase/workspace.h"
#include "platform/mapping/definitions/definition_files.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "portal/archive/archive_writer.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

constexpr char kPublishersRaster[] = "/publisher/data/sample.tif";

// An image service definition as staging writes it: the raster in the package, and the tiling scheme of its cache.
struct ImageDefinition {
  ServiceManifest manifest;
  bool with_table = false;  // A file geodatabase with a table travels with it, by value.

  ImageDefinition(const std::string& name, const std::string& folder, std::string_view tile_format,
                  const std::string& capabilities = "Image,Metadata") {
    manifest.kind = ManifestKind::kStaged;
    manifest.host_name = "publisher-machine";
    JsonObject properties{{"path", kPublishersRaster}};
    if (!tile_format.empty()) {
      properties.Set("isCached", "true");
      CacheInfo cache{.tiling = {SpatialReference::WebMercator()}, .image = {std::string(tile_format)}};
      cache.tiling.origin = {0, kSampleSide};
      cache.tiling.SetScales({kSampleSide / 256 * 39.37 * 96});
      manifest.tiling_scheme = cache;
    }
    manifest.configurations.emplace_back(folder, JsonObject{{"serviceName", name},
                                                            {"type", "ImageServer"},
                                                            {"capabilities", capabilities},
                                                            {"properties", properties}});
    manifest.resources.push_back(
        {.name = name, .document_path = kPublishersRaster, .in_package_path = "p310/sample.tif"});
    FileElement raster;
    raster.name = "sample.tif";
    raster.catalog_path = kPublishersRaster;
    raster.relative_path = "p310/sample.tif";
    raster.not_staged = false;
    manifest.files.push_back(raster);
    manifest.item_info = ItemInfo{.name = name, .title = name, .type = "Service Definition", .tags = {"town"}};
  }

  void AddTable() {
    with_table = true;
    DatabaseElement database;
    database.name = "footprints.gdb";
    database.catalog_path = "/publisher/data/footprints.gdb";
    database.relative_path = "p310/footprints.gdb";
    database.in_package_name = "footprints.gdb";
    database.by_reference = false;
    database.staged_factory = "kelmDataSourcesGDB.FileGDBWorkspaceFactory.1";
    DatasetElement dataset;
    dataset.name = "owners";
    dataset.in_package_name = "owners";
    dataset.type = 10;
    database.datasets.push_back(dataset);
    manifest.databases.push_back(database);
  }

  FileSystemPath Write() const {
    const FileSystemPath root = TestFolder() / "staged";
    EXPECT_OK(root.DeleteTree());
    EXPECT_OK(root.CreateDirectories());
    EXPECT_OK(WriteServiceDefinitionFiles(root, manifest));
    WriteSampleRaster(root / "p310");
    if (with_table) CopySampleTableIntoGeodatabase(root / "p310/footprints.gdb");
    std::vector<FileSystemPath> files;
    EXPECT_OK(root.ListFilesRecursively(files));
    const FileSystemPath sd = TestFolder() / "uploads/elevation.sd";
    EXPECT_OK(sd.Parent().CreateDirectories());
    kelmSevenZip::C7ZipWriter writer;
    EXPECT_OK(writer.CreateArchive(sd));
    EXPECT_OK(writer.CompressFiles(files, root, kelmSevenZip::ArchiveFormat::k7z));
    return sd;
  }

  static void CopySampleTableIntoGeodatabase(const FileSystemPath& gdb) {
    WorkspacePtr sample;
    WorkspacePtr target;
    ASSERT_OK(Workspace::Open(WriteSampleData(TestFolder() / "sample"), sample));
    ASSERT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, gdb, target));
    ReplicaDescription description{.datasets = {{.name = "owners", .type = DatasetType::kTable}}};
    ASSERT_OK(ExtractData(*sample, description, *target));
  }
};

// One publish through the pipeline, as the publishing tool makes it.
struct ImagePublish {
  ComPtr<IGPMessages> messages = NewGPMessages();
  ComPtr<CancelTracker> cancel = MakeComObject<CancelTracker>();
  ServerMsgMgr msg_mgr{messages.Get(), cancel.Get()};
  PublishOptions options;
  std::unique_ptr<SDImageServicePublisher> publisher;
  JsonObject result;

  ImagePublish(const TestServer& server, const ImageDefinition& definition) {
    publisher = std::make_unique<SDImageServicePublisher>(&msg_mgr, server.Connection(), TestFolder() / "work");
    publisher->sd_full_path_ = definition.Write();
    publisher->manifest_ = std::make_shared<ServiceManifest>(definition.manifest);
    publisher->options_ = &options;
  }
  HRESULT Publish() { return publisher->Publish(result); }
};

std::vector<std::string> UserServices(const TestServer& server) {
  std::vector<ServiceListEntry> services;
  EXPECT_OK(server.Admin().ListServices(services));
  std::vector<std::string> names;
  for (const ServiceListEntry& service : services) {
    if (!service.name.starts_with("System/")) names.push_back(service.name);
  }
  return names;
}

TEST(SDImageServicePublisher, PublishesAnElevationCacheWithItsStatisticsAndKeyword) {
  const TestServer server;
  server.Enter();
  ImagePublish run(server, ImageDefinition("Elev", "City", "LERC"));
  ASSERT_OK(run.Publish());

  const FileSystemPath extracted = server.Root() / "directories/tolvarinput/City/Elev.ImageServer/extracted";
  ServiceConfiguration configuration;
  ASSERT_OK(server.Admin().GetConfiguration("City/Elev", "ImageServer", configuration));
  EXPECT_EQ(configuration.Property("path"), (extracted / "p310/sample.tif").Text());
  EXPECT_EQ(configuration.Property("useLocalCacheDir"), "false");

  const FileSystemPath cache = server.Root() / "directories/tolvarcache/City/Elev_ImageServer";
  PropertySet properties;
  ASSERT_OK(CacheUtils::ReadCacheProperties(cache / "conf.properties", properties));
  EXPECT_EQ(properties["CacheTileContentType"].Text(), "Elevation");
  EXPECT_TRUE(properties.Has("statistics"));
  EXPECT_EQ(properties["pixelType"].Text(), "U8");
  EXPECT_TRUE((cache / "Status.gdb/status.gpkg").IsFile());

  const JsonObject item = server.Get(server.AdminUrl() + "/services/City/Elev.ImageServer/iteminfo");
  EXPECT_THAT(item["typeKeywords"].ToString(), HasSubstr("\"Elevation 3D Layer\""));
  EXPECT_TRUE(server.Get(run.result["svcUrls"]["RESTUrl"].Text()).Has("extent"));
}

// A table that travels with the raster is copied into the managed database, and listed for the service's deletion.
TEST(SDImageServicePublisher, CopiesTheTablesOfAGeodatabaseThatTravelsWithTheRaster) {
  const TestServer server;
  server.Enter();
  ImageDefinition definition("Photo", "", "", "Image,Metadata,Edit");
  definition.AddTable();
  ImagePublish run(server, definition);
  ASSERT_OK(run.Publish());

  const FileSystemPath tables = server.Root() / "directories/tolvarinput/Photo.ImageServer/extracted/gvxTables";
  EXPECT_TRUE((tables / "targetDatabase.gvx").IsFile());
  EXPECT_TRUE((tables / "footprints.xml").IsFile());
  WorkspacePtr managed;
  ASSERT_OK(Workspace::Open(server.Root() / "data/managed.gpkg", managed, WorkspaceAccess::kReadOnly));
  DatasetName copied;
  EXPECT_EQ(managed->FindDataset("owners", DatasetType::kTable, copied), S_OK);
  EXPECT_FALSE(run.publisher->CacheHelper().IsCached());

  // Deleting the service's input folder data drops the copy.
  ASSERT_OK(run.publisher->DoDeleteInputFolderData(tables.Parent().Parent()));
  WorkspacePtr after;
  ASSERT_OK(Workspace::Open(server.Root() / "data/managed.gpkg", after, WorkspaceAccess::kReadOnly));
  EXPECT_EQ(after->FindDataset("owners", DatasetType::kTable, copied), S_FALSE);
}

TEST(SDImageServicePublisher, RefusesMosaicDatasetsAndRastersOfGeodatabasesBeforeMakingAnything) {
  const TestServer server;
  server.Enter();
  ImageDefinition mosaic("Mosaic", "", "");
  mosaic.AddTable();
  mosaic.manifest.databases.front().datasets.front() = {{.name = "Imagery", .in_package_name = "Imagery"}, 29};
  ImageDefinition inside("Inside", "", "");
  inside.manifest.configurations.front().SetProperty("path", "/publisher/data/rasters.gdb/Elevation");
  for (const ImageDefinition* definition : {&mosaic, &inside}) {
    ImagePublish run(server, *definition);
    ClearErrorInfo();
    EXPECT_EQ(run.Publish(), E_NOTIMPL);
    EXPECT_THAT(GetErrorDescription(), HasSubstr("cannot be published"));
  }
  EXPECT_TRUE(UserServices(server).empty());
  EXPECT_FALSE((server.Root() / "directories/tolvarinput/Mosaic.ImageServer").Exists());
}

// On a containerised server the extracted definition goes to the managed object store, and "path" points at its
// raster there; a publish whose upload fails makes no service.
TEST(SDImageServicePublisher, OnAContainerisedServerPutsTheDataIntoTheObjectStoreOrFails) {
  const TestServer server({{"containerised", true}});
  server.Enter();
  DataStoreItem managed;
  ASSERT_OK(server.Admin().GetManagedObjectStore4Tiles(managed));
  ImageDefinition definition("Photo", "City", "");
  definition.AddTable();
  {
    ImagePublish run(server, definition);
    ASSERT_OK(run.Publish());
    ServiceConfiguration configuration;
    ASSERT_OK(server.Admin().GetConfiguration("City/Photo", "ImageServer", configuration));
    EXPECT_EQ(configuration.Property("path"),
              managed.Path() + "/tolvarcache/City/Photo_ImageServer/extracted/p310/sample.tif");
    EXPECT_EQ(configuration.Property("isManaged"), "true");
    std::shared_ptr<CloudStore> store;
    ASSERT_OK(CacheUtils::GetCloudStore(managed, store));
    bool exists = false;
    ASSERT_OK(store->FileExists("City/Photo_ImageServer/extracted/p310/sample.tif", exists));
    EXPECT_TRUE(exists);
  }

  // The store's folder is gone: the upload cannot be made, and neither is the service.
  const FileSystemPath store_folder(JsonObject(managed.Info())["connectionString"].Text());
  ASSERT_OK(store_folder.MoveTo(TestFolder() / "moved-store"));
  ImageDefinition second("Second", "City", "");
  second.AddTable();
  ImagePublish failing(server, second);
  ClearErrorInfo();
  EXPECT_EQ(failing.Publish(), E_CANNOTCONNECT);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("cloud store"));
  bool exists = true;
  ASSERT_OK(server.Admin().ServiceExists("City/Second", "ImageServer", exists));
  EXPECT_FALSE(exists);
}

}  // namespace
}  // namespace zandrel
