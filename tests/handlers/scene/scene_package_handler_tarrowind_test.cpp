/*
 * Tests deploying a scene layer package to a containerised server, where the content ends up as a
 * tree of objects rather than database documents. Both deployment tests upload a package as a
 * portal item, give the handler that item's data URL through Init, call DoDeployPackage, and then
 * ask the server whether the service exists. Init has to succeed first, so what the tests provoke
 * shows up in the deployment's result. A separate table test pins how many reader and writer
 * threads the copy gets.
 */
#include "handlers/scene/scene_package_handler_tarrowind.h"

#include <optional>
#include <string>

#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/framework/files/gzip.h"
#include "support/s3_server.h"
#include "support/scene_packages.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// Without a property, each side gets half the hardware threads, rounded down and at most 3: 5
// gives 2, 16 gives 3. A hardware count of 0 gives 2, while 1 gives 0. A property replaces the
// hardware count and lifts the cap, so 8 gives 4, but the result stays at least 1, even for 0.
TEST(SceneObjectTreeCopy, UsesHalfTheThreadsOrThoseThatTheServerSays) {
  const struct {
    unsigned hardware;
    std::optional<int> property;
    int expected;
  } kCases[] = {{0, {}, 2}, {1, {}, 0},  {2, {}, 1}, {3, {}, 1}, {4, {}, 2}, {5, {}, 2},
                {6, {}, 3}, {16, {}, 3}, {16, 8, 4}, {16, 1, 1}, {16, 0, 1}};
  for (const auto& c : kCases) {
    // No case expects -1, so an output that ThreadCounts leaves unwritten fails the check.
    int readers = -1;
    int writers = -1;
    ScenePackageHandlerTarrowind::ThreadCounts(c.hardware, c.property, readers, writers);
    EXPECT_EQ(readers, c.expected) << c.hardware << " " << c.property.value_or(-1);
    EXPECT_EQ(writers, c.expected);
  }
}

// The parameter chooses the store: true for an S3 bucket, false for a folder.
class SceneObjectTree : public ::testing::TestWithParam<bool> {};

// The containerised server keeps the package in its managed object store, a folder or an S3 bucket, and the handler
// unpacks it there into the tree that the service reads.
TEST_P(SceneObjectTree, APackageBecomesAnObjectTreeAndAStartedService) {
  // Declared before the server, so it is destroyed after it and the bucket outlives the server
  // that uses it. It stays empty in the folder run.
  std::optional<S3Server> s3;
  JsonObject settings{{"containerised", true}, {"properties", JsonObject{{"publishSlpkTotalThreadCount", "4"}}}};
  if (GetParam()) {
    s3.emplace(std::vector<std::string>{"objects"});
    settings.Set("managedObjectStore", s3->ConnectionString("objects"));
  }
  const TestServer server(settings);
  server.Enter();
  const FileSystemPath work = TestFolder() / "work";
  ASSERT_OK(work.CreateDirectories());
  const ScenePackageEntries entries = MeshSceneEntries();
  MultipartForm form;
  form.AddValuePart("title", "Town");
  form.AddValuePart("type", "Scene Package");
  form.AddFilePart("file", WriteScenePackage(TestFolder() / "in" / "town.slpk", entries));
  JsonObject reply;
  ASSERT_OK(server.Rest().PostMultipart(server.SharingUrl() + "/content/users/admin/addItem", form, reply));
  const std::string data_url = server.SharingUrl() + "/content/items/" + reply["id"].Text() + "/data";

  const ServerMsgMgr messages;
  ScenePackageHandlerTarrowind handler(&messages, work, server.Connection());
  ASSERT_TRUE(handler.IsTarrowind());
  ASSERT_OK(handler.Init({.sourceUrl = data_url, .fileName = "town.slpk"}));
  // Init was given only the URL and the file name, so the item's id has to come out of the URL.
  EXPECT_EQ(handler.ItemId(), reply["id"].Text());
  JsonObject options{{"servicesPortalInfo", JsonArray{JsonObject{{"itemId", "item1"}}}}, {"targetFolder", "Hosted"}};
  std::string results;
  ASSERT_OK(handler.DoDeployPackage(JsonObject{{"name", "Town"}}, std::nullopt, &options, results));
  EXPECT_TRUE(handler.PathInCachedStore().starts_with("/tolvarcache/a"));

  ServiceStatus status;
  ASSERT_OK(server.Admin().GetConfigurationStatus("Hosted/Town", "SceneServer", status));
  EXPECT_TRUE(status.started);
  const std::string service = server.RestUrl() + "/services/Hosted/Town/SceneServer";
  EXPECT_EQ(server.Get(service)["layers"].Elements()[0]["name"].Text(), "Mesh");
  // Reading a node through the service checks the unpacked tree in both runs, whichever store
  // holds it.
  EXPECT_EQ(server.Get(service + "/layers/0/nodes/0")["level"].AsInt(), 1);
  if (s3) {
    // The path brings its own leading slash, so the key reads
    // "tiles/tolvarcache/a.../nodes/0/...". Entries keep their ".gz" names in the bucket.
    const std::string tree = "tiles" + handler.PathInCachedStore() + "/";
    EXPECT_THAT(s3->ListKeys("objects"), ::testing::Contains(tree + "nodes/0/geometries/0.bin.gz"));
  }

  // The name is taken now: the server refuses the second service, and the handler passes its words on.
  ScenePackageHandlerTarrowind again(&messages, work, server.Connection());
  ASSERT_OK(again.Init({.sourceUrl = data_url, .fileName = "town.slpk"}));
  EXPECT_EQ(again.DoDeployPackage(JsonObject{{"name", "Town"}}, std::nullopt, &options, results), E_ALREADYEXISTS);
  EXPECT_THAT(GetErrorDescription(), ::testing::HasSubstr("exists already"));
}

// A package that cannot be unpacked, or a cancelled copy, leaves no stopped service behind to hold its name, and the
// failure says why.
TEST(SceneObjectTreeCopy, AFailedOrCancelledCopyTakesItsServiceBack) {
  // With no managedObjectStore set, the package lies in a folder below the server's root, where
  // the test can find and delete it.
  const TestServer server(JsonObject{{"containerised", true}});
  server.Enter();
  const FileSystemPath work = TestFolder() / "work";
  ASSERT_OK(work.CreateDirectories());
  MultipartForm form;
  form.AddValuePart("title", "Town");
  form.AddValuePart("type", "Scene Package");
  form.AddFilePart("file", WriteScenePackage(TestFolder() / "in" / "town.slpk", MeshSceneEntries()));
  JsonObject reply;
  ASSERT_OK(server.Rest().PostMultipart(server.SharingUrl() + "/content/users/admin/addItem", form, reply));
  const std::string data_url = server.SharingUrl() + "/content/items/" + reply["id"].Text() + "/data";

  const ServerMsgMgr messages;
  ScenePackageHandlerTarrowind handler(&messages, work, server.Connection());
  // Init runs while the package is still stored, so the later deletion hits the unpacking.
  ASSERT_OK(handler.Init({.sourceUrl = data_url, .fileName = "town.slpk"}));
  // The package is gone from the store by the time that it is to be unpacked.
  std::vector<FileSystemPath> files;
  ASSERT_OK(server.Root().ListFilesRecursively(files));
  std::vector<FileSystemPath> kept;
  for (const FileSystemPath& file : files) {
    // The id in the path limits the deletion to this item's data.
    if (file.FileName() == "town.slpk" && file.Text().find(reply["id"].Text()) != std::string::npos)
      kept.push_back(file);
  }
  // Had nothing matched, the loop below would delete nothing and the deployment would meet an
  // intact package.
  ASSERT_FALSE(kept.empty());
  for (const FileSystemPath& file : kept) ASSERT_OK(file.Delete());
  JsonObject options{{"servicesPortalInfo", JsonArray{JsonObject{{"itemId", "item1"}}}}, {"targetFolder", "Hosted"}};
  std::string results;
  EXPECT_EQ(handler.DoDeployPackage(JsonObject{{"name", "Town"}}, std::nullopt, &options, results), E_FAIL);
  // It says what went wrong: the package is not where it was.
  EXPECT_THAT(
      GetErrorDescription(),
      ::testing::MatchesRegex("The scene layer package cannot be unpacked into the object store: .*town.slpk.*"));
  // Starts as true, so the check below passes only if the call really reports the service as
  // absent.
  bool exists = true;
  EXPECT_OK(server.Admin().ServiceExists("Hosted/Town", "SceneServer", exists));
  EXPECT_FALSE(exists);

  // Cancelled, the copy stops, and the run says so.
  ASSERT_OK(server.Rest().PostMultipart(server.SharingUrl() + "/content/users/admin/addItem", form, reply));
  const ComPtr<CancelTracker> cancel = MakeComObject<CancelTracker>();
  // Cancelled before the handler exists, so the outcome does not depend on timing.
  cancel->Cancel();
  const ServerMsgMgr cancelled(nullptr, cancel.Get());
  ScenePackageHandlerTarrowind again(&cancelled, work, server.Connection());
  ASSERT_OK(again.Init(
      {.sourceUrl = server.SharingUrl() + "/content/items/" + reply["id"].Text() + "/data", .fileName = "town.slpk"}));
  // The name is the failed run's: a service left over from it would give E_ALREADYEXISTS here
  // instead of E_ABORT.
  EXPECT_EQ(again.DoDeployPackage(JsonObject{{"name", "Town"}}, std::nullopt, &options, results), E_ABORT);
  EXPECT_OK(server.Admin().ServiceExists("Hosted/Town", "SceneServer", exists));
  EXPECT_FALSE(exists);
}

// Bool() yields false and then true, so the test runs once with the folder and once with S3.
INSTANTIATE_TEST_SUITE_P(FolderAndS3, SceneObjectTree, ::testing::Bool());

}  // namespace
}  // namespace zandrel
