#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "platform/client/cloud/cloud_cache.h"
#include "platform/client/cloud/cloud_storage_helper.h"
#include "platform/com/error_info.h"
#include "support/s3_server.h"
#include "support/scripted_server.h"
#include "support/testing.h"

namespace zandrel::CacheUtils {
namespace {

constexpr ServerLogger kLog("test");

DataStoreItem StoreItem(const std::string& connection) {
  return {{{"path", "/cloudStores/s"},
           {"type", "cloudStore"},
           {"info", JsonObject{{"connectionString", connection}, {"objectStore", "bucket"}}}}};
}

std::shared_ptr<CloudStore> FolderStore() {
  std::shared_ptr<CloudStore> store;
  EXPECT_OK(GetCloudStore(StoreItem(TestFolder().Text()), store));
  return store;
}

TEST(CloudStore, NoNameLeadsOutOfTheStore) {
  const FileSystemPath outside = WriteTestFile("outside.txt", "private");
  const std::shared_ptr<CloudStore> store = FolderStore();
  std::string content;
  for (const char* name : {"../../outside.txt", "/../outside.txt", "a\\..\\..\\..\\outside.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(store->Read(name, content), E_INVALIDARG);
    EXPECT_EQ(store->Upload(outside, name), E_INVALIDARG);
    EXPECT_EQ(store->Delete(name), E_INVALIDARG);
  }
  EXPECT_EQ(store->DeleteDirectory("/"), E_INVALIDARG);

  CloudStorageHelper cloud;
  cloud.PutCloudStore(store);
  EXPECT_EQ(cloud.DeleteDirectory(""), E_INVALIDARG);
}

// A store on disk reaches no further than its folder: a link in it to a folder or file outside is neither read,
// written nor deleted through, while one to a place inside the store serves as the place itself.
TEST(CloudStore, ALinkInAFolderStoreLeadsNowhereOutside) {
  const FileSystemPath outside = WriteTestFile("outside/secret.txt", "private");
  WriteTestFile("bucket/tolvarcache/tiles/root.json", "{}");
  const FileSystemPath bucket = TestFolder() / "bucket/tolvarcache";  // Where the store's names begin.
  ASSERT_EQ(symlink(outside.Parent().Text().c_str(), (bucket / "out").Text().c_str()), 0);
  ASSERT_EQ(symlink(outside.Text().c_str(), (bucket / "secret.txt").Text().c_str()), 0);
  ASSERT_EQ(symlink("tiles", (bucket / "alias").Text().c_str()), 0);
  const std::shared_ptr<CloudStore> store = FolderStore();
  std::string content;
  for (const char* name : {"out/secret.txt", "secret.txt", "out/planted.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(store->Read(name, content), E_ACCESSDENIED);
    EXPECT_EQ(store->Upload(outside, name), E_ACCESSDENIED);
    EXPECT_EQ(store->Delete(name), E_ACCESSDENIED);
  }
  EXPECT_EQ(ReadTestFile(outside), "private");
  EXPECT_FALSE((outside.Parent() / "planted.txt").Exists());
  ASSERT_OK(store->Read("alias/root.json", content));
  EXPECT_EQ(content, "{}");
}

TEST(CloudStore, AnAbsentObjectIsToldFromAStoreThatRefuses) {
  ScriptedServer s3;
  // Should the keys below not reach GDAL, its search for others stays on loopback.
  setenv("CPL_AWS_EC2_API_ROOT_URL", s3.Url().c_str(), 1);
  const JsonObject connection{
      {"path", "/vsis3/b"},          {"AWS_S3_ENDPOINT", s3.Url().substr(std::string_view("http://").size())},
      {"AWS_HTTPS", "NO"},           {"AWS_VIRTUAL_HOSTING", "FALSE"},
      {"AWS_ACCESS_KEY_ID", "test"}, {"AWS_SECRET_ACCESS_KEY", "test"}};
  std::shared_ptr<CloudStore> store;
  ASSERT_OK(GetCloudStore(StoreItem(connection.ToString()), store));
  const FileSystemPath file = TestFolder() / "fetched";

  for (const int status : {403, 500}) {
    const auto refuse = [=](const ScriptedServer::Request&) { return ScriptedServer::Answer{"", status}; };
    s3.On("/b/", refuse);
    s3.On("/b/bucket/tolvarcache/locked", refuse);
    EXPECT_EQ(store->FetchObject("locked", file), E_FAIL) << status;
  }
  s3.On("/b/", R"(<?xml version="1.0"?><ListBucketResult><Prefix></Prefix></ListBucketResult>)");
  EXPECT_EQ(store->FetchObject("late", file), S_FALSE) << GetErrorDescription();
  EXPECT_FALSE(file.Exists());

  s3.On("/b/", R"(<?xml version="1.0"?><ListBucketResult><Prefix>bucket/tolvarcache/</Prefix><Contents>
      <Key>bucket/tolvarcache/late</Key><Size>6</Size></Contents></ListBucketResult>)");
  s3.On("/b/bucket/tolvarcache/late", "bundle");
  ASSERT_EQ(store->FetchObject("late", file), S_OK) << GetErrorDescription();
  EXPECT_EQ(ReadTestFile(file), "bundle");
  EXPECT_TRUE(s3.Requests("/latest/api/token").empty());
}

TEST(CloudStorageHelper, CarriesACacheUpAndItsDescriptionDown) {
  for (const char* file :
       {"conf.xml", "Status.gdb/status.gpkg", "_alllayers/L02/a.bundle", "_alllayers/L10/b.bundle"}) {
    WriteTestFile(std::string("staged/Layers/") + file, file);
  }
  CloudStorageHelper creator;
  creator.PutCloudStore(FolderStore());
  creator.SetWorkingLocation(TestFolder() / "staged");
  ASSERT_OK(creator.SetupDefaultCloudStorePath("/tolvarcache/Roads"));
  ASSERT_OK(creator.UploadFilesAndDeleteLocalFiles(kLog));
  EXPECT_FALSE((TestFolder() / "staged/Layers/conf.xml").Exists());
  EXPECT_EQ(ReadTestFile(TestFolder() / "bucket/tolvarcache/Roads/Layers/conf.xml"), "conf.xml");

  CloudStorageHelper cloud;
  cloud.PutCloudStore(FolderStore());
  ASSERT_OK(cloud.CreateTempLocation());
  std::string map;
  ASSERT_OK(cloud.DeduceDataFrameName("Roads", map));
  ASSERT_OK(cloud.EnterCache("Roads", map));
  ASSERT_EQ(cloud.DownloadFiles(CloudStorageHelper::WithStatus::kYes), S_OK);
  const FileSystemPath local = cloud.GetDefaultLocation() / "Roads/Layers";
  EXPECT_TRUE((local / "conf.xml").IsFile());
  EXPECT_TRUE((local / "Status.gdb/status.gpkg").IsFile());
  EXPECT_FALSE((local / "_alllayers").Exists());

  {
    const AutoRestoreCloudStoragePath restore(cloud);
    ASSERT_OK(cloud.EnterCache("Other", ""));
    EXPECT_EQ(cloud.DownloadFiles(CloudStorageHelper::WithStatus::kNo), S_FALSE);
  }
  EXPECT_EQ(cloud.GetWorkingLocation(), local);
  EXPECT_TRUE(cloud.CloudFileExists("_alllayers/L02/a.bundle"));
  EXPECT_FALSE(cloud.CloudDirectoryExists("_alllayers/L02/a.bundle"));

  int lowest = 0;
  int highest = 0;
  ASSERT_OK(cloud.QueryMinMaxLOD("_alllayers", lowest, highest));
  EXPECT_EQ(std::pair(lowest, highest), std::pair(2, 10));
  ASSERT_OK(cloud.Store()->Delete("_alllayers/L02/a.bundle"));
  ASSERT_OK(cloud.DeleteDirectory("_alllayers/L10"));
  ASSERT_OK(cloud.QueryMinMaxLOD("_alllayers", lowest, highest));
  EXPECT_EQ(std::pair(lowest, highest), std::pair(-1, -1));
}

// The files go up in the order of their names. The one that cannot go up stops the upload and is kept, as are those
// after it; those before it are in the store, and no longer on the local disk.
TEST(CloudStorageHelper, KeepsAFileThatDidNotArrive) {
  WriteTestFile("bucket/tolvarcache/Roads", "a file where the folder should be");
  const FileSystemPath arrived = WriteTestFile("staged/Lanes/a.bundle", "lanes");
  const FileSystemPath refused = WriteTestFile("staged/Roads/a.bundle", "roads");
  const FileSystemPath waiting = WriteTestFile("staged/Streets/a.bundle", "streets");
  CloudStorageHelper cloud;
  cloud.PutCloudStore(FolderStore());
  cloud.SetWorkingLocation(TestFolder() / "staged");

  ClearErrorInfo();
  const HRESULT hr = cloud.UploadFilesAndDeleteLocalFiles(kLog);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_THAT(GetErrorDescription(), ::testing::HasSubstr("Roads"));
  EXPECT_FALSE(arrived.Exists());
  EXPECT_EQ(ReadTestFile(TestFolder() / "bucket/tolvarcache/Lanes/a.bundle"), "lanes");
  EXPECT_EQ(ReadTestFile(refused), "roads");
  EXPECT_EQ(ReadTestFile(waiting), "streets");
  EXPECT_FALSE(cloud.CloudFileExists("Roads/a.bundle"));
  EXPECT_FALSE(cloud.CloudFileExists("Streets/a.bundle"));
}

TEST(CloudStore, AReferenceToAStoreBeginsWithItsFolder) {
  const std::pair<const char*, bool> cases[] = {
      {"/cloudStores/tiles", true},      {"/CLOUDSTORES/tiles", true}, {"/srv/cloudStores/tiles", false},
      {"/srv/mycloudStorecache", false}, {"cloudStores/tiles", false}, {"/cloudStoresX", false},
  };
  for (const auto& [directory, is_reference] : cases)
    EXPECT_EQ(IsCloudStoreReference(directory), is_reference) << directory;
}

// On a real S3 server: a folder goes up under its own name, and a service's cache is found by its folder's name.
TEST(CloudStorageHelper, UploadsAFolderByNameAndFindsACacheInAnS3Store) {
  const S3Server s3;
  std::shared_ptr<CloudStore> store;
  ASSERT_OK(GetCloudStore(StoreItem(s3.ConnectionString().ToString()), store));
  WriteTestFile("staging/a17/City_Roads/Layers/conf.xml", "<CacheInfo/>");
  WriteTestFile("staging/a17/City_Roads/Layers/_alllayers/L00/R0000C0000.bundle", "tiles");
  CloudStorageHelper cloud;
  cloud.PutCloudStore(store);

  bool exists = true;
  std::string path = "left";
  ASSERT_OK(cloud.CacheExistsForService("City_Roads", exists, path));
  EXPECT_FALSE(exists);
  EXPECT_EQ(path, "");

  ASSERT_OK(cloud.UploadFolderWithName(TestFolder() / "staging/a17/City_Roads", kLog));
  EXPECT_THAT(s3.ListKeys(),
              ::testing::ElementsAre("bucket/tolvarcache/City_Roads/Layers/_alllayers/L00/R0000C0000.bundle",
                                     "bucket/tolvarcache/City_Roads/Layers/conf.xml"));
  EXPECT_TRUE((TestFolder() / "staging/a17/City_Roads/Layers/conf.xml").IsFile());
  ASSERT_OK(cloud.CacheExistsForService("City_Roads", exists, path));
  EXPECT_TRUE(exists);
  EXPECT_EQ(path, "/tolvarcache/City_Roads");
  ASSERT_OK(cloud.CacheExistsForService("City_Streets", exists, path));
  EXPECT_FALSE(exists);

  EXPECT_EQ(cloud.CacheExistsForService("../City_Roads", exists, path), E_INVALIDARG);
  EXPECT_EQ(cloud.UploadFolderWithName(TestFolder() / "staging/none", kLog), E_FILENOTFOUND);
}

// Bytes from memory become an object, on disk and on a real S3 server alike; the current folder moves by "/" and "..",
// but never above the top of the store.
TEST(CloudStore, WritesFromMemoryAndMovesBetweenItsFoldersInside) {
  const S3Server s3;
  std::shared_ptr<CloudStore> on_s3;
  ASSERT_OK(GetCloudStore(StoreItem(s3.ConnectionString().ToString()), on_s3));
  for (const std::shared_ptr<CloudStore>& top : {FolderStore(), on_s3}) {
    SCOPED_TRACE(top == on_s3 ? "s3" : "folder");
    std::shared_ptr<CloudStore> place;
    ASSERT_OK(top->ChangeDirectory("/", place));
    ASSERT_OK(place->MakeDirectory("cache"));
    ASSERT_OK(place->ChangeDirectory("cache/tile", place));
    EXPECT_EQ(place->CurrentPath(), "/cache/tile");
    ASSERT_OK(place->Write("L05/R0000C0000.bundle", std::string("b\0u", 3)));
    ASSERT_OK(place->ChangeDirectory("..", place));
    EXPECT_EQ(place->CurrentPath(), "/cache");
    ASSERT_OK(place->Write("root.json", ""));

    std::string content;
    ASSERT_OK(top->Read("/cache/tile/L05/R0000C0000.bundle", content));
    EXPECT_EQ(content, std::string("b\0u", 3));
    ASSERT_OK(top->Read("/cache/root.json", content));
    EXPECT_EQ(content, "");

    ASSERT_OK(place->ChangeDirectory("/", place));
    EXPECT_EQ(place->CurrentPath(), "");
    EXPECT_EQ(place->ChangeDirectory("..", place), E_INVALIDARG);
    EXPECT_EQ(place->ChangeDirectory("cache/../../x", place), E_INVALIDARG);
    EXPECT_EQ(place->Write("../outside", "x"), E_INVALIDARG);
    EXPECT_EQ(place->Write("", "x"), E_INVALIDARG);
  }
  EXPECT_FALSE((TestFolder() / "outside").Exists());
  EXPECT_THAT(s3.ListKeys(),
              ::testing::ElementsAre("bucket/cache/root.json", "bucket/cache/tile/L05/R0000C0000.bundle"));
}

// A folder whose objects all lie two levels or more below it is there, and its delete takes them all, on disk and on a
// real S3 server alike; a folder with nothing under it is not there, and its delete does nothing.
TEST(CloudStore, FindsAndDeletesAFolderWhoseObjectsAllLieDeeper) {
  const S3Server s3;
  std::shared_ptr<CloudStore> on_s3;
  ASSERT_OK(GetCloudStore(StoreItem(s3.ConnectionString().ToString()), on_s3));
  for (const std::shared_ptr<CloudStore>& store : {FolderStore(), on_s3}) {
    SCOPED_TRACE(store == on_s3 ? "s3" : "folder");
    ASSERT_OK(store->Write("tree/nodes/0/geometries/0.bin", "g"));
    ASSERT_OK(store->Write("tree/nodes/1/index.json", "{}"));
    ASSERT_OK(store->Write("treetop.json", "{}"));
    for (const char* folder : {"tree", "tree/nodes"}) {
      bool exists = false;
      ASSERT_OK(store->DirectoryExists(folder, exists));
      EXPECT_TRUE(exists) << folder;
    }
    bool exists = true;
    ASSERT_OK(store->DirectoryExists("tree/leaves", exists));
    EXPECT_FALSE(exists);
    ASSERT_OK(store->DeleteDirectory("tree/leaves"));

    ASSERT_OK(store->DeleteDirectory("tree"));
    ASSERT_OK(store->DirectoryExists("tree", exists));
    EXPECT_FALSE(exists);
    ASSERT_OK(store->FileExists("treetop.json", exists));
    EXPECT_TRUE(exists);
  }
  EXPECT_FALSE((TestFolder() / "bucket/tolvarcache/tree").Exists());
  EXPECT_TRUE((TestFolder() / "bucket/tolvarcache/treetop.json").IsFile());
  EXPECT_THAT(s3.ListKeys(), ::testing::ElementsAre("bucket/tolvarcache/treetop.json"));
}

// GDAL reads how many objects a request of a recursive delete names only from its configuration, never for one bucket;
// a store whose connection string says so deletes in requests of that many (here 1, as s3rver needs).
TEST(CloudStore, DeletesAFolderInRequestsOfAsManyObjectsAsItsConnectionStringSays) {
  const S3Server s3;
  std::shared_ptr<CloudStore> store;
  ASSERT_OK(GetCloudStore(StoreItem(s3.ConnectionString().ToString()), store));
  for (int i = 0; i < 6; ++i) ASSERT_OK(store->Write(fmt::format("tree/{}.json", i), "{}"));
  ASSERT_OK(store->DeleteDirectory("tree"));
  EXPECT_THAT(s3.ListKeys(), ::testing::IsEmpty());
  const std::string log = s3.Log();
  int requests = 0;
  for (size_t at = log.find("?delete "); at != std::string::npos; at = log.find("?delete ", at + 1)) ++requests;
  EXPECT_GE(requests, 6) << log;
}

// An S3 server that stops answering but keeps its connections: a write and a look fail within seconds, where they
// waited for good. The server goes on when the test ends, whatever it found.
TEST(CloudStore, AServerThatStopsAnsweringFailsWithinSeconds) {
  const S3Server s3;
  std::shared_ptr<CloudStore> store;
  ASSERT_OK(GetCloudStore(StoreItem(s3.ConnectionString().ToString()), store));
  ASSERT_OK(store->Write("before.json", "{}"));
  ASSERT_EQ(kill(s3.ProcessId(), SIGSTOP), 0);
  const auto started = std::chrono::steady_clock::now();
  auto tried = std::async(std::launch::async, [&] {
    const HRESULT written = store->Write("tile/L00/R0000C0000.bundle", "bundle");
    bool exists = false;
    const HRESULT looked = store->FileExists("before.json", exists);
    return std::make_tuple(written, looked, GetErrorDescription());
  });
  const bool ended = tried.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(kill(s3.ProcessId(), SIGCONT), 0);
  ASSERT_TRUE(ended) << "The store still waited after 120 s.";
  const auto [written, looked, text] = tried.get();
  EXPECT_TRUE(FAILED(written));
  EXPECT_TRUE(FAILED(looked)) << text;
  EXPECT_LT(waited, std::chrono::seconds(35));
  EXPECT_THAT(text, ::testing::HasSubstr("before.json")) << text;
}

}  // namespace
}  // namespace zandrel::CacheUtils
