/*
 * Drives whole publishes against a running test server and judges them from outside, by REST and
 * admin answers, log lines and folders on disk. A draft is built in memory, staged into an
 * archive, uploaded for an ID, and published by that ID. Tests that need an archive staging would
 * not write pack or alter one themselves and join the same road at the upload. Refusals are
 * checked for what they leave behind as well as for their message. The log level is an environment
 * variable of the test process, so a test that raises it has to clear it again right after its
 * publish.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "e2e/staged_drafts.h"
#include "platform/client/jobs/gp_server.h"
#include "platform/framework/data/json.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/locator.h"
#include "platform/geoprocessing/toolbox_set.h"
#include "platform/mapping/definitions/definition_files.h"
#include "platform/mapping/definitions/service_draft.h"
#include "platform/mapping/document/map_document.h"
#include "server_publishing.h"
#include "support/process.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

// Service definitions staged as a user stages them, uploaded, and published by the server's publishing task.
namespace zandrel {
namespace {

using ::testing::HasSubstr;

// GoogleTest builds the fixture anew for each test, so server_ starts fresh each time, and service
// names such as "Town" can be reused between tests but not within one without an overwrite. The
// usual order of calls is Draft, StageAndUpload, Publish.
class PublishService : public ::testing::Test {
 protected:
  // Writes the draft, stages it with the staging tool and uploads the definition.
  std::string StageAndUpload(const ServiceDraft& draft) {
    // The draft file takes its name from the service, so two drafts of one test need different
    // service names or the second lands on the first one's path. The draft must already have a
    // configuration, as the pointer is used unchecked.
    const FileSystemPath path =
        TestFolder() / "drafts" / (draft.Manifest().FirstConfiguration()->ServiceName() + ".sddraft");
    return Upload(StageDraft(draft, path));
  }

  // The entry for definitions that are already archives, either packed by hand or altered after
  // staging.
  std::string Upload(const FileSystemPath& sd) { return UploadDefinition(server_, sd); }

  // The options are JSON text, handed on as they are; by default they are empty.
  ToolOutcome Publish(const std::string& id, const std::string& options = {}) {
    return PublishUpload(server_, id, options);
  }

  // Any failed lookup counts as gone, whatever its reason. The result is kept before the error
  // information is cleared, so that the expected failure leaves nothing behind for a later call to
  // report.
  bool UploadIsGone(const std::string& id) {
    UploadItem item;
    const HRESULT hr = server_.Admin().GetUpload(id, item);
    ClearErrorInfo();
    return FAILED(hr);
  }

  // A draft that refers to its data in place. A test that wants the data copied has to change both
  // by_reference and includeDataInSDFile, as the geocode test does. The map_uri is left unset
  // here, and the tests that publish a map service set it themselves.
  static ServiceDraft Draft(std::string_view name, std::string_view type, const FileSystemPath& document) {
    ServiceDraft draft = ServiceDraft::Create(name, "", type, ServerType::kServer);
    ServiceManifest& manifest = draft.Manifest();
    manifest.by_reference = true;
    manifest.properties.Set("CallingContext", 0);
    manifest.properties.Set("includeDataInSDFile", "false");
    manifest.item_info = ItemInfo{.title = std::string(name)};
    manifest.resources[0].document_path = document.Text();
    return draft;
  }

  TestServer server_;
};

// The road of docs/local-server.md: a map staged by the staging tool, uploaded, and published by its upload ID.
TEST_F(PublishService, AStagedMapIsPublishedByItsUploadAndTheUploadGoes) {
  const FileSystemPath map = WriteSampleMap(TestFolder() / "data");
  ServiceDraft draft = Draft("Town", "MapServer", map);
  draft.Manifest().resources[0].map_uri = "Layers";
  const std::string id = StageAndUpload(draft);
  // The staged archive lies beside its draft under the same base name, hence drafts/Town.sd for
  // the service "Town". Listing it shows that the two files describing the service were really
  // packed.
  const ProcessResult listed = RunProgram({"7z", "l", (TestFolder() / "drafts/Town.sd").Text()});
  EXPECT_THAT(listed.out, HasSubstr("manifest.xml"));
  EXPECT_THAT(listed.out, HasSubstr("serviceconfiguration.json"));

  // A successful publish uses its upload up, which is why the last check expects the ID to be
  // unknown afterwards.
  const ToolOutcome published = Publish(id);
  ASSERT_TRUE(published.Succeeded()) << published.Messages();
  EXPECT_EQ(published.Output("out_rest_svc_url"), server_.RestUrl() + "/services/Town/MapServer");
  EXPECT_EQ(published.Output("out_soap_svc_url"), server_.Connection().ServiceSoapUrl("Town", "MapServer"));
  EXPECT_EQ(server_.Get(server_.RestUrl() + "/services/Town/MapServer")["mapName"].Text(), "Layers");
  EXPECT_TRUE(UploadIsGone(id));
}

TEST_F(PublishService, AGPServiceIsPublishedAndItsTaskRunsAsAJob) {
  const FileSystemPath data = TestFolder() / "data";
  ASSERT_OK(data.CreateDirectories());
  // The toolbox has one tool, "ListFonts", that runs the stock tool "AvailableFonts". The service
  // is therefore expected to offer a task by the toolbox's name for it, while the job's result has
  // the stock tool's content, such as "familyName".
  Toolbox toolbox{.name = "Tools", .tools = {{.name = "ListFonts", .stock_tool = "AvailableFonts"}}};
  ASSERT_OK(WriteToolboxFile(data / "tools.tbx", toolbox));
  const std::string id = StageAndUpload(Draft("Fonts", "GPServer", data / "tools.tbx"));

  // At the most detailed level the options are logged, without their secrets.
  setenv("ZANDREL_LOG_LEVEL", "100", 1);
  const ToolOutcome published = Publish(id, R"({"serviceToken": "S3CRET-T0KEN", "allowQuarnelSD": false})");
  // Cleared before the first ASSERT, since a failing ASSERT returns from the test at once and
  // would leave the level raised for the tests that follow in this process.
  unsetenv("ZANDREL_LOG_LEVEL");
  ASSERT_TRUE(published.Succeeded()) << published.Messages() << published.json.ToString();
  // This check gives the next one its meaning: the token's absence proves something only if the
  // options were logged at all.
  EXPECT_THAT(server_.Log(), HasSubstr("options: "));
  EXPECT_THAT(server_.Log(), ::testing::Not(HasSubstr("S3CRET-T0KEN")));
  const std::string rest = published.Output("out_rest_svc_url");
  EXPECT_THAT(rest, HasSubstr("/rest/services/Fonts/GPServer"));
  EXPECT_THAT(published.Output("out_soap_svc_url"), HasSubstr("/services/Fonts/GPServer"));
  // The output parameter is itself JSON text, so it has to be parsed before its members can be
  // read.
  JsonObject results;
  ASSERT_OK(JsonObject::Parse(published.Output("out_results"), results));
  EXPECT_EQ(results["svcConfigInfo"]["name"].Text(), "Fonts");
  EXPECT_TRUE(UploadIsGone(id));

  EXPECT_EQ(server_.Get(rest)["tasks"].Elements()[0].Text(), "ListFonts");
  GPServer service;
  ASSERT_OK(GPServer::Open(server_.Connection(), "Fonts", service));
  std::string job;
  // The submission only yields a job ID; the outcome has to be waited for before its results are
  // read.
  ASSERT_OK(service.SubmitJob("ListFonts", {}, job));
  const JobOutcome outcome = server_.WaitForJob(job);
  ASSERT_EQ(outcome.status, JobStatus::kSucceeded) << outcome.messages;
  EXPECT_THAT(ToText(outcome.results.at(0)), HasSubstr("familyName"));
}

// A definition downloaded from a URL, whose token never reaches the log; the download goes, and no upload is touched.
TEST_F(PublishService, ADefinitionIsDownloadedFromItsSourceUrl) {
  const FileSystemPath gpkg = WriteSampleData(TestFolder() / "data");
  ServiceDraft draft = Draft("Remote", "GeoDataServer", gpkg);
  draft.Manifest().FirstConfiguration()->SetProperty("FilePath", gpkg.Text());
  // This upload serves only as something to download: its ID goes into the source URL and is never
  // given to the publishing task.
  const std::string id = StageAndUpload(draft);
  const std::string token = server_
                                .Post(server_.AdminUrl() + "/generateToken",
                                      {{"username", "admin"}, {"password", server_.AdministratorPassword()}})["token"]
                                .Text();
  // The token travels in the URL's query, so logging the URL unchanged would reveal it. That makes
  // it the text to search the log for.
  const std::string url = server_.AdminUrl() + "/uploads/" + id + "/download?token=" + token;
  setenv("ZANDREL_LOG_LEVEL", "100", 1);
  // "none" takes the place of an upload ID, and the definition comes from the sourceUrl option
  // instead. The real upload must therefore still be there afterwards, unlike in the tests that
  // publish by ID.
  const ToolOutcome published = Publish("none", JsonObject{{"sourceUrl", url}}.ToString());
  unsetenv("ZANDREL_LOG_LEVEL");
  ASSERT_TRUE(published.Succeeded()) << published.Messages();
  EXPECT_THAT(server_.Log(), HasSubstr("Client passed a sourceUrl"));
  EXPECT_THAT(server_.Log(), ::testing::Not(HasSubstr(token)));
  EXPECT_FALSE(UploadIsGone(id));
  const std::string log = server_.Log();
  const size_t at = log.find("downloaded SD: ");
  ASSERT_NE(at, std::string::npos);
  // The marker "downloaded SD: " is 15 characters long, so the path starts at at + 15 and runs to
  // the end of the line. With the marker at 100 and the line break at 140, 25 characters are taken
  // from 115. Should the log end without a line break, the length is huge and substr stops at the
  // end of the text.
  const FileSystemPath downloaded(Trim(log.substr(at + 15, log.find('\n', at) - at - 15)));
  EXPECT_TRUE(downloaded.HasExtension(".sd")) << downloaded.Text();
  EXPECT_FALSE(downloaded.Exists());
}

TEST_F(PublishService, AGeodataServiceListsTheDatasetsOfItsGeodatabase) {
  const FileSystemPath gpkg = WriteSampleData(TestFolder() / "data");
  ServiceDraft draft = Draft("Town", "GeoDataServer", gpkg);
  // The geodatabase is named twice, as the resource's document by Draft and as the configuration's
  // FilePath here.
  draft.Manifest().FirstConfiguration()->SetProperty("FilePath", gpkg.Text());
  const std::string id = StageAndUpload(draft);
  const ToolOutcome published = Publish(id);
  ASSERT_TRUE(published.Succeeded()) << published.Messages() << published.json.ToString();
  std::vector<std::string> names;
  for (const JsonValue& dataset : server_.Get(published.Output("out_rest_svc_url"))["datasets"].Elements()) {
    names.push_back(dataset["name"].Text());
  }
  // Only "wells" is asked for, so the sample data may hold other datasets without breaking the
  // test.
  EXPECT_THAT(names, ::testing::Contains("wells"));
}

TEST_F(PublishService, AGeocodeServiceDescribesItsLocatorWhereverItLies) {
  const FileSystemPath data = TestFolder() / "data";
  WriteSampleData(data);
  // The locator names its data by a relative path and maps the address field "Street" to the
  // column "name". That column is what the service's description has to report below.
  const Locator locator{
      .reference_path = "sample.gpkg", .reference_table = "roads", .address_fields = {{"Street", "name"}}};
  ASSERT_OK(locator.Write(data / "Streets.loc"));
  for (const bool by_value : {false, true}) {
    SCOPED_TRACE(by_value ? "by value" : "by reference");
    // In the by-value round the service is called "Copied" while the expected locatorName stays
    // "Streets", which shows that the name comes from the locator and not from the service. The
    // two names also keep the rounds from colliding on the one server.
    const std::string name = by_value ? "Copied" : "Streets";
    ServiceDraft draft = Draft(name, "GeocodeServer", data / "Streets.loc");
    draft.Manifest().by_reference = !by_value;
    draft.Manifest().properties.Set("includeDataInSDFile", by_value ? "true" : "false");
    draft.Manifest().FirstConfiguration()->SetProperty("Locator", "Streets");
    draft.Manifest().FirstConfiguration()->SetProperty("LocatorWorkspacePath", data.Text());
    const ToolOutcome published = Publish(StageAndUpload(draft));
    ASSERT_TRUE(published.Succeeded()) << published.Messages();
    const JsonObject description = server_.Get(published.Output("out_rest_svc_url"));
    EXPECT_EQ(description["locatorName"].Text(), "Streets");
    EXPECT_EQ(description["addressFields"].Elements()[0]["field"].Text(), "name");
  }
}

// The archive of a folder's content, as staging packs it.
FileSystemPath Pack(const FileSystemPath& root, const FileSystemPath& sd) {
  const ProcessResult packed = RunProgram({"7z", "a", "-t7z", sd.Text(), root.Text() + "/*"});
  EXPECT_EQ(packed.exit_status, 0) << packed.err;
  return sd;
}

// A scene definition in the layout that staging writes, with a building layer and another.
FileSystemPath WriteSceneDefinition(std::string_view layers, const std::string& type = "SceneServer",
                                    bool overwrite = false) {
  // Each service type has its own folder, emptied first, so that files of an earlier call cannot
  // slip into this archive.
  const FileSystemPath root = TestFolder() / "scene" / type;
  EXPECT_OK(root.DeleteTree());
  ServiceDraft draft = ServiceDraft::Create("Buildings", "City", type, ServerType::kServer);
  ServiceManifest manifest = draft.Manifest();
  manifest.kind = ManifestKind::kStaged;
  manifest.by_reference = true;
  manifest.overwrite = overwrite;
  // This path has to agree with where the sample map ends up below: it is written as sample.msd
  // and then renamed to city.msd.
  manifest.resources[0].in_package_path = "p310/city.msd";
  JsonObject service = manifest.FirstConfiguration()->Json();
  service.Set("provider", "Corvane11");
  EXPECT_OK(root.CreateDirectories());
  EXPECT_OK(WriteServiceDefinitionFiles(root, manifest));
  WriteSampleMap(root / "p310");
  EXPECT_OK((root / "p310/sample.msd").MoveTo(root / "p310/city.msd"));
  EXPECT_OK((root / "servicedescriptions/sceneserver").CreateDirectories());
  // The layers go into the JSON as given, so they must be the text of an array. Doubled braces
  // stand for single ones in the format: "[]" gives {"serviceName": "Buildings", "layers": []}.
  EXPECT_OK((root / "servicedescriptions/sceneserver/sceneserver.json")
                .Write(fmt::format(R"({{"serviceName": "Buildings", "layers": {}}})", layers)));
  return Pack(root, TestFolder() / "scene" / (type + ".sd"));
}

TEST_F(PublishService, ASceneServiceWithABuildingLayerGetsItsCacheFolder) {
  // Of the two layers, the building with ID 0 is expected in the top sceneserver.json alone, and
  // the other, with ID 4, in a file of its own under sublayers/4. The REST answers must show the
  // same split.
  const std::string id = Upload(WriteSceneDefinition(
      R"([{"id": 0, "layerType": "Building", "name": "Buildings"}, {"id": 4, "layerType": "3DObject"}])"));
  const ToolOutcome published = Publish(id);
  ASSERT_TRUE(published.Succeeded()) << published.Messages() << published.json.ToString();
  // The path is made of the draft's folder, "City", and its name and type joined by an underscore.
  const FileSystemPath cache = server_.Root() / "directories/tolvarcache/City/Buildings_SceneServer";
  JsonObject top;
  ASSERT_OK(JsonObject::ReadFile(cache / "sceneserver.json", top));
  ASSERT_EQ(top["layers"].Elements().Size(), 1u);
  EXPECT_EQ(top["layers"].Elements()[0]["layerType"].Text(), "Building");
  EXPECT_TRUE((cache / "sublayers/4/sceneserver.json").IsFile());
  const std::string rest = published.Output("out_rest_svc_url");
  EXPECT_EQ(server_.Get(rest)["layers"].Elements()[0]["layerType"].Text(), "Building");
  EXPECT_EQ(server_.Get(rest + "/layers/4")["layers"].Elements()[0]["layerType"].Text(), "3DObject");

  // A replacement that fails once its cache is being made leaves the old service its cache.
  const std::string bad = Upload(WriteSceneDefinition(
      R"([{"id": 0, "layerType": "Building"}, {"id": "../x", "layerType": "3DObject"}])", "SceneServer", true));
  // The ID "../x" is refused though the definition asks to overwrite. Sublayer 4 must then still
  // be both on disk and served.
  EXPECT_FALSE(Publish(bad).Succeeded());
  EXPECT_TRUE((cache / "sublayers/4/sceneserver.json").IsFile());
  EXPECT_EQ(server_.Get(rest + "/layers/4")["layers"].Elements()[0]["layerType"].Text(), "3DObject");
  std::vector<FileSystemPath> beside;
  ASSERT_OK(cache.Parent().List(beside));
  // The one entry is the live cache folder, so neither a half-made cache nor a set-aside copy lies
  // beside it.
  EXPECT_EQ(beside.size(), 1u);

  // One that succeeds replaces it.
  const std::string good = Upload(WriteSceneDefinition(R"([{"id": 2, "layerType": "3DObject"}])", "SceneServer", true));
  const ToolOutcome replaced = Publish(good);
  ASSERT_TRUE(replaced.Succeeded()) << replaced.Messages();
  // The new definition has no building, so its single layer is expected at the top and the old
  // sublayers folder has to go with the rest of the old cache.
  EXPECT_FALSE((cache / "sublayers").Exists());
  EXPECT_EQ(server_.Get(rest)["layers"].Elements()[0]["id"].AsInt(), 2);
  ASSERT_OK(cache.Parent().List(beside));
  EXPECT_EQ(beside.size(), 1u);
}

// A layer's definition query that cannot be used on its data refuses the publish, naming the layer and the reason,
// where the service would have failed every query of the layer; one that can be used filters what the layer answers.
TEST_F(PublishService, ALayersDefinitionQueryIsCheckedWhenItsMapIsPublished) {
  const FileSystemPath map = WriteSampleMap(TestFolder() / "data");
  MapDocument document;
  ASSERT_OK(MapDocument::Load(map, document));
  // Three different ways to be unusable: a subquery where a list of values belongs, a parenthesis
  // that balances only if the query is pasted between another pair, and a field the layer lacks.
  const struct {
    const char* query;
    const char* reason;
  } refused[] = {
      {"name IN (SELECT name FROM parcels)", "a list of numbers, texts and dates"},
      {"1=1) OR (1=1", "')'"},
      {"secret = 1", "has no field 'secret'"},
  };
  // Counts attempts, not successes, so each one gets its own service name and draft file: Town1 to
  // Town3 for the refused queries and Town4 for the good one.
  int published_maps = 0;
  // Each call puts its query into the first layer of the same loaded document and saves it over
  // the same map file, so a query lasts only until the next call.
  const auto publish = [&](std::string_view query) {
    document.maps[0].layers[0].definition_query = query;
    EXPECT_OK(document.Save(map));
    ServiceDraft draft = Draft(fmt::format("Town{}", ++published_maps), "MapServer", map);
    draft.Manifest().resources[0].map_uri = "Layers";
    return Publish(StageAndUpload(draft));
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.query);
    const ToolOutcome published = publish(c.query);
    EXPECT_FALSE(published.Succeeded());
    EXPECT_THAT(published.Messages("error"), HasSubstr("The definition query of the layer 'Wells' cannot be used"));
    EXPECT_THAT(published.Messages("error"), HasSubstr(c.reason));
  }
  // The bare "Town" matches each numbered name, so one search shows that none of the refused maps
  // became a service.
  const JsonObject services = server_.Get(server_.AdminUrl() + "/services");
  EXPECT_THAT(services.ToString(), ::testing::Not(HasSubstr("Town")));

  // A valid query that is false for every row. A count of 0 therefore shows that the layer applies
  // it, where an ignored query would count the sample's wells.
  const ToolOutcome published = publish("name IS NOT NULL AND 1 = 0");
  ASSERT_TRUE(published.Succeeded()) << published.Messages();
  const std::string layer = server_.RestUrl() + fmt::format("/services/Town{}/MapServer/0", published_maps);
  EXPECT_EQ(server_.Get(layer + "/query", {{"returnCountOnly", "true"}})["count"].AsInt(), 0);
}

TEST_F(PublishService, BadDefinitionsAreRefusedAndNothingIsLeft) {
  const FileSystemPath input = server_.Root() / "directories/tolvarinput";
  std::vector<FileSystemPath> before;
  // The state before any upload or publish, against which the input folder and the service list
  // are compared once all cases have been refused.
  ASSERT_OK(input.ListFilesRecursively(before));
  const JsonObject services_before = server_.Get(server_.AdminUrl() + "/services");

  const FileSystemPath data = TestFolder() / "data";
  ASSERT_OK(data.CreateDirectories());
  Toolbox toolbox{.name = "Tools", .tools = {{.name = "ListFonts", .stock_tool = "AvailableFonts"}}};
  ASSERT_OK(WriteToolboxFile(data / "tools.tbx", toolbox));
  ServiceDraft retired = Draft("Retired", "GPServer", data / "tools.tbx");
  JsonObject retired_service = retired.Manifest().FirstConfiguration()->Json();
  retired_service.Set("provider", "Corvane");
  // All the definitions are staged and uploaded while this array is being filled, before the first
  // publish. The two layouts made by type alone use different types and so get separate archives.
  const struct {
    const char* what;
    std::string id;
    const char* message;
  } cases[] = {
      {"a globe service", Upload(WriteSceneDefinition("[]", "GlobeServer")), "Globe services are no longer supported."},
      {"a QX service", Upload(WriteSceneDefinition("[]", "QXServer")), "cannot be created on this server"},
      {"a retired runtime", StageAndUpload(retired), "runtime that is no longer supported"},
      {"a layer id that leaves its folder",
       Upload(WriteSceneDefinition(R"([{"id": 0, "layerType": "Building"}, {"id": "../../../x", "layerType": "a"}])")),
       "not a plain name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolOutcome published = Publish(c.id);
    EXPECT_FALSE(published.Succeeded());
    EXPECT_THAT(published.Messages("error"), HasSubstr(c.message));
    // A refusal uses the upload up just as a success does, so a definition has to be uploaded
    // again before another attempt.
    EXPECT_TRUE(UploadIsGone(c.id));
  }
  std::vector<FileSystemPath> after;
  ASSERT_OK(input.ListFilesRecursively(after));
  EXPECT_EQ(after, before);
  EXPECT_EQ(server_.Get(server_.AdminUrl() + "/services")["services"].ToString(),
            services_before["services"].ToString());
  EXPECT_FALSE((server_.Root() / "directories/x").Exists());
  // Nor a cache folder for a scene service that was not made.
  EXPECT_FALSE((server_.Root() / "directories/tolvarcache/City").Exists());
}

TEST_F(PublishService, ADefinitionWithoutItsConfigurationIsRefused) {
  const FileSystemPath root = TestFolder() / "broken";
  ASSERT_OK(root.CreateDirectories());
  // Only the manifest is written, marked as staged. The archive is packed by hand because staging
  // would add the configuration whose absence is tested.
  ASSERT_OK((root / "manifest.xml").Write(ManifestToXml(ServiceManifest{.kind = ManifestKind::kStaged})));
  const std::string id = Upload(Pack(root, TestFolder() / "broken.sd"));
  const ToolOutcome published = Publish(id);
  EXPECT_FALSE(published.Succeeded());
  EXPECT_THAT(published.Messages("error"), HasSubstr("missing serviceconfiguration.json"));
  EXPECT_TRUE(UploadIsGone(id));
}

}  // namespace
}  // namespace zandrel

namespace zandrel {
namespace {

// What the server unpacks of a definition is the server's alone, whatever modes the archive gives. A link in it would
// come out as a plain file that holds where it leads, so that a layer read through it is broken: it is refused by name.
TEST_F(PublishService, ADefinitionIsUnpackedPrivatelyAndOneWithALinkIsRefused) {
  const FileSystemPath map = WriteSampleMap(TestFolder() / "data");
  const auto stage_with = [&](const std::string& name, const std::string& entry) {
    ServiceDraft draft = Draft(name, "MapServer", map);
    draft.Manifest().resources[0].map_uri = "Layers";
    const FileSystemPath sd = StageDraft(draft, TestFolder() / "drafts" / (name + ".sddraft"));
    // The command changes into the extras folder first, so that the entry is stored as
    // "tools/run.sh" and not under its full path. The switch -snl stores a symbolic link as a
    // link; without it the archive would get what the link leads to, and the refusal would not be
    // tested.
    const ProcessResult added =
        RunProgram({"sh", "-c",
                    fmt::format("cd '{}' && 7z u -snl '{}' '{}'", (TestFolder() / "extras").Text(), sd.Text(), entry)});
    EXPECT_EQ(added.exit_status, 0) << added.out << added.err;
    return sd;
  };
  const FileSystemPath script = WriteTestFile("extras/tools/run.sh", "#!/bin/sh\n");
  // The script goes into the archive as executable by everyone, so finding it at 0600 later shows
  // that the archive's mode was not taken over.
  ASSERT_EQ(chmod(script.Text().c_str(), 0755), 0);
  // A relative link is resolved from its own folder: from extras/tools, "../../data" leads to the
  // test's data folder, where the map was written. The link is thus a working one, and is refused
  // for being a link.
  ASSERT_EQ(symlink("../../data", (TestFolder() / "extras/tools/data").Text().c_str()), 0);

  ASSERT_TRUE(Publish(Upload(stage_with("Town", "tools/run.sh"))).Succeeded());
  // The configured path points somewhere below the folder "extracted", so the loop climbs until it
  // meets that name. If it never does, the path runs empty and the check for run.sh fails.
  FileSystemPath folder(server_.Get(server_.AdminUrl() + "/services/Town.MapServer")["properties"]["filePath"].Text());
  while (!folder.IsEmpty() && folder.FileName() != "extracted") folder = folder.Parent();
  const std::filesystem::path extracted = folder.Native();
  // Makes sure the script is among the entries, as the loop below would pass without it.
  ASSERT_TRUE(std::filesystem::is_regular_file(extracted / "tools/run.sh")) << extracted;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(extracted)) {
    // symlink_status looks at the entry itself and does not follow it, so the mode belongs to what
    // was unpacked.
    const auto mode = static_cast<unsigned>(std::filesystem::symlink_status(entry.path()).permissions());
    EXPECT_EQ(mode, entry.is_directory() ? 0700U : 0600U) << entry.path();
  }

  const ToolOutcome linked = Publish(Upload(stage_with("Linked", "tools/data")));
  EXPECT_FALSE(linked.Succeeded());
  EXPECT_THAT(linked.Messages(), HasSubstr("The item 'tools/data' of the archive")) << linked.Messages();
  // Starts as true, so the final check can only pass if the call has set it to false.
  bool exists = true;
  ASSERT_OK(server_.Admin().ServiceExists("Linked", "MapServer", exists));
  EXPECT_FALSE(exists);
}

// On a containerised server the toolbox travels in the zipped input folder, and the configuration names it there.
TEST(PublishServiceContainerised, AGPServiceNamesItsToolboxInItsInputFolder) {
  // A plain TEST with its own server, because the fixture's server is built without settings and
  // this one must be containerised from the start.
  const TestServer server({{"containerised", true}});
  const FileSystemPath data = TestFolder() / "data";
  ASSERT_OK(data.CreateDirectories());
  Toolbox toolbox{.name = "Tools", .tools = {{.name = "ListFonts", .stock_tool = "AvailableFonts"}}};
  ASSERT_OK(WriteToolboxFile(data / "tools.tbx", toolbox));
  ServiceDraft draft = ServiceDraft::Create("Fonts", "", "GPServer", ServerType::kServer);
  draft.Manifest().by_reference = true;
  draft.Manifest().properties.Set("CallingContext", 0);
  draft.Manifest().properties.Set("includeDataInSDFile", "false");
  draft.Manifest().resources[0].document_path = (data / "tools.tbx").Text();
  ASSERT_OK(draft.Save(TestFolder() / "fonts.sddraft"));
  const ProcessResult staged = RunProgram({BuiltProgram("zandrel"), "run", "StageService",
                                           "in_service_definition_draft=" + (TestFolder() / "fonts.sddraft").Text(),
                                           "out_service_definition=" + (TestFolder() / "fonts.sd").Text()});
  ASSERT_EQ(staged.exit_status, 0) << staged.out << staged.err;
  std::string id;
  ASSERT_OK(server.Admin().Upload(TestFolder() / "fonts.sd", id));

  const ToolOutcome published = server.RunInside("PublishServiceDefinition", {"in_sdp_id=" + id});
  ASSERT_TRUE(published.Succeeded()) << published.Messages();
  const JsonObject configuration = server.Get(server.AdminUrl() + "/services/Fonts.GPServer");
  // The property's name is matched without regard to case. If there is no such property the text
  // stays empty, and the prefix check below fails.
  std::string toolbox_property;
  for (const JsonMember& member : configuration["properties"].Members()) {
    if (EqualsNoCase(member.name, "toolbox")) toolbox_property = member.value.Text();
  }
  // The variable has to stand unexpanded in the stored configuration. That the service still lists
  // its task afterwards shows that the server finds the toolbox through it.
  EXPECT_THAT(toolbox_property, ::testing::StartsWith("${tolvarinput}/"));
  EXPECT_EQ(server.Get(published.Output("out_rest_svc_url"))["tasks"].Elements()[0].Text(), "ListFonts");
}

}  // namespace
}  // namespace zandrel
