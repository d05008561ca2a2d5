#include <chrono>
#include <thread>

#include "platform/framework/files/file.h"
#include "publishing/pipeline/pipeline_fixture.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> ServiceNames(const TestServer& server) {
  std::vector<ServiceListEntry> services;
  EXPECT_OK(server.Admin().ListServices(services));
  std::vector<std::string> names;
  for (const ServiceListEntry& service : services) {
    if (!service.name.starts_with("System/")) names.push_back(service.name + "." + service.type);
  }
  return names;
}

TEST(Publish, MakesTheServiceInItsInputFolderRunsTheHooksInOrderAndAnswersItsUrls) {
  const TestServer server;
  server.Enter();
  PublishRun run(server, Definition::Map("Town", "City"));
  ASSERT_OK(run.Publish());

  const FileSystemPath extracted = server.Root() / "directories/tolvarinput/City/Town.MapServer/extracted";
  EXPECT_TRUE((extracted / "p30/sample.msd").IsFile());
  EXPECT_THAT(run.publisher->hooks,
              ElementsAre("DoPreProcessManifest", "DoCacheManifestValues", "DoGetManagedStores", "DoAfterSDExtraction",
                          "DoUpdateConfiguration", "DoAfterCreateConfiguration", "DoUpdateItemInfo",
                          "DoUpdatePortalServiceItem", "DoAfterCreateService"));

  const JsonObject configuration = server.Get(server.AdminUrl() + "/services/City/Town.MapServer");
  EXPECT_EQ(configuration["properties"]["filePath"].Text(), (extracted / "p30/sample.msd").Text());
  EXPECT_EQ(configuration["configuredState"].Text(), "STARTED");
  EXPECT_EQ(run.result["svcUrls"]["RESTUrl"].Text(), server.RestUrl() + "/services/City/Town/MapServer");
  EXPECT_EQ(run.result["svcUrls"]["SOAPUrl"].Text(), server.Connection().Name().url + "/services/City/Town/MapServer");
  EXPECT_EQ(run.result["svcConfigInfo"].ToString(), R"({"name":"Town","type":"MapServer","folder":"City"})");
  EXPECT_EQ(server.Get(run.result["svcUrls"]["RESTUrl"].Text())["mapName"].Text(), "Layers");

  // The item information: its metadata, its type and keywords, and the manifest, pointed at the server's copy.
  const std::string info = server.AdminUrl() + "/services/City/Town.MapServer/iteminfo";
  const JsonObject item = server.Get(info);
  EXPECT_EQ(item["type"].Text(), "Map Service");
  EXPECT_EQ(item["typeKeywords"].ToString(), R"(["Data","map service","Recorded","Service","Tolvar Server"])");
  std::string bytes;
  ASSERT_OK(server.Rest().GetBytes(info + "/metadata/metadata.xml", bytes));
  EXPECT_EQ(bytes, "<metadata/>");
  ASSERT_OK(server.Rest().GetBytes(info + "/manifest/manifest.json", bytes));
  EXPECT_THAT(bytes, HasSubstr("Town"));
}

TEST(Publish, ReplacesAServiceOfTheSameNameAndLeavesNoBackup) {
  const TestServer server;
  server.Enter();
  PublishRun first(server, Definition::Map("Town"));
  ASSERT_OK(first.Publish());

  Definition again = Definition::Map("Town");
  again.manifest.overwrite = true;
  again.edit = [](const FileSystemPath& root) { ASSERT_OK((root / "p30/second.txt").Write("2")); };
  PublishRun second(server, again, "town2.sd");
  ASSERT_OK(second.Publish());
  EXPECT_THAT(ServiceNames(server), ElementsAre("Town.MapServer"));
  const FileSystemPath inputs = server.Root() / "directories/tolvarinput";
  EXPECT_TRUE((inputs / "Town.MapServer/extracted/p30/second.txt").IsFile());
  std::vector<FileSystemPath> left;
  ASSERT_OK(inputs.List(left));
  for (const FileSystemPath& entry : left)
    EXPECT_THAT(entry.FileName(), ::testing::Not(HasSubstr("Town_"))) << entry.Text();
  EXPECT_THAT(second.publisher->hooks, ::testing::Contains("DoSaveReplacedServiceInfo"));

  // Without the replacement flag the existing service is refused, before anything changes.
  PublishRun refused(server, Definition::Map("Town"), "town3.sd");
  EXPECT_EQ(refused.Publish(), E_FAIL);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("isn't an overwrite"));
  EXPECT_TRUE((inputs / "Town.MapServer/extracted/p30/second.txt").IsFile());
}

// The server looks at the name lock that a killed publisher of Town left, at the moment when the next publisher of Town
// opens it: as the server does, under an exclusive lock of the input directory, for a moment, and then deletes it.
// The publisher waits for that look to end, and does not take it for another publisher that holds the name.
TEST(Publish, WaitsOutTheServersLookAtItsNameLock) {
  const TestServer server;
  server.Enter();
  const FileSystemPath inputs = server.Root() / "directories/tolvarinput";
  std::string digits;
  for (const char c : std::string_view("/town.mapserver")) digits += fmt::format("{:02x}", c);
  const FileSystemPath stale = inputs / fmt::format(".publishing-{}.lock", digits);
  File directory;
  File lock;
  ASSERT_OK(directory.Open(inputs, File::Mode::kRead));
  ASSERT_OK(directory.Lock(File::LockKind::kExclusive));
  ASSERT_OK(lock.Open(stale, File::Mode::kOpenOrCreate));
  ASSERT_OK(lock.TryLock(File::LockKind::kExclusive));
  std::thread look([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_OK(stale.Delete());
    lock.Close();
    directory.Close();
  });
  PublishRun run(server, Definition::Map("Town"));
  const HRESULT published = run.Publish();
  look.join();
  EXPECT_OK(published);
  EXPECT_THAT(ServiceNames(server), ElementsAre("Town.MapServer"));
}

}  // namespace
}  // namespace zandrel
