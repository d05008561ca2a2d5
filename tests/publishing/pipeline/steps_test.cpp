/*
 * Runs single steps of a publish, some on bare publishers and some against a TestServer whose
 * answers and folders are read back. The tests on bare publishers set members such as manifest_ or
 * is_tarrowind_ directly and call one step, so nothing that a publish does earlier has run. The
 * tests with a server call Enter() first; those that publish build a PublishRun from a definition,
 * call Publish() and then compare the server's JSON and files with the state of the publisher.
 * Registry settings outlive a publisher, so the tests that change them write a known value at the
 * end.
 */
#include "platform/com/error_info.h"
#include "platform/framework/scope_exit.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/url.h"
#include "platform/geodatabase/connection_string.h"
#include "publishing/pipeline/pipeline_fixture.h"
#include "support/captured_log.h"

// The steps of the pipeline one by one, where a whole publish would not show their edges.
namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The root folder is named "/" or not at all; the mode follows from which databases the definition copies.
TEST(Steps, TheStagedServiceIsReadFromTheManifest) {
  const struct {
    const char* folder;
    // One flag for each database of the manifest. No database at all counts as by reference, since
    // nothing is copied; true and false together give kMixed.
    std::vector<bool> by_reference;
    const char* full_name;
    DataReferenceMode mode;
  } cases[] = {
      {"", {}, "Town", DataReferenceMode::kReference},
      {"/", {true, true}, "Town", DataReferenceMode::kReference},
      {"City", {false}, "City/Town", DataReferenceMode::kValue},
      {"City", {true, false}, "City/Town", DataReferenceMode::kMixed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.full_name);
    ServiceManifest manifest;
    manifest.kind = ManifestKind::kStaged;
    manifest.host_name = "stager";
    manifest.configurations = {
        ServiceConfiguration(c.folder, JsonObject{{"serviceName", "Town"}, {"type", "MapServer"}})};
    for (const bool by_reference : c.by_reference)
      manifest.databases.push_back(DatabaseElement{.by_reference = by_reference});
    StagedService service;
    ASSERT_OK(StagedService::Read(manifest, service));
    EXPECT_EQ(service.name, "Town");
    EXPECT_EQ(service.type, "MapServer");
    EXPECT_EQ(service.full_name, c.full_name);
    EXPECT_EQ(service.data_reference, c.mode);
    EXPECT_EQ(service.manifest_host_name, "stager");
  }
  // Two configurations leave no single service to read, so Read fails, and the name in the fresh
  // result stays empty.
  ServiceManifest two;
  two.kind = ManifestKind::kStaged;
  two.configurations = {ServiceConfiguration("", JsonObject{{"serviceName", "A"}, {"type", "MapServer"}}),
                        ServiceConfiguration("", JsonObject{{"serviceName", "B"}, {"type", "MapServer"}})};
  StagedService service;
  EXPECT_EQ(StagedService::Read(two, service), E_FAIL);
  EXPECT_TRUE(service.name.empty());
}

// A GP service, in any case of its type, and a cached service that keeps its cache are copied into a folder.
TEST(Steps, TheBackupOfAReplacedServiceIsARenameOrAFolder) {
  const struct {
    const char* type;
    bool cached_keeping;
    BackupKind kind;
  } cases[] = {
      {"MapServer", false, BackupKind::kRename},
      {"GPServer", false, BackupKind::kFolder},
      {"gpserver", false, BackupKind::kFolder},
      {"MapServer", true, BackupKind::kFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // No message manager, connection or folder is needed: the question is answered without a
    // server.
    RecordingPublisher publisher(nullptr, ServerConnection(), FileSystemPath());
    publisher.service_.type = c.type;
    // Both flags take the same value, so the cases cover a cached service that keeps its cache and
    // one that is neither, not the mixtures.
    publisher.cached = c.cached_keeping;
    publisher.keeps_cache = c.cached_keeping;
    EXPECT_EQ(publisher.ReplacementBackupKind(), c.kind);
  }
}

// For the first path the folder matches although its case and slashes differ, and the remainder
// b/c.msd comes back with forward slashes. A path on another drive has nothing in common with the
// folder and gives an empty string, not an error.
TEST(Steps, RelativePathsExtentsKeywordsAndRootFolders) {
  EXPECT_EQ(SDPublisher::GetRelativePath("C:\\a\\b\\c.msd", "c:/A"), "b/c.msd");
  EXPECT_EQ(SDPublisher::GetRelativePath("C:\\a\\b\\c.msd", "D:\\x"), "");
  EXPECT_EQ(SDPublisher::BuildServiceFullName("", "Town"), "Town");
  EXPECT_EQ(SDPublisher::BuildServiceFullName("City", "Town"), "City/Town");

  // One null coordinate is enough to have the whole extent replaced by [[1,1],[1,1]]. Zeros are
  // proper numbers and stay, and so does the flat form of four numbers. The expected texts have no
  // spaces because ToString writes the parsed value anew.
  const struct {
    const char* extent;
    const char* sent;
  } extents[] = {
      {"[[null, 0], [10, 10]]", "[[1,1],[1,1]]"},
      {"[[0, 0], [10, 10]]", "[[0,0],[10,10]]"},
      {"[0, 0, 10, 10]", "[0,0,10,10]"},
  };
  for (const auto& c : extents) {
    JsonObject item;
    // The doubled braces are literal ones to fmt, so only the inner pair takes the extent.
    ASSERT_OK(JsonObject::Parse(fmt::format(R"({{"extent": {}}})", c.extent), item));
    SDPublisher::FixItemInfoExtent(item);
    EXPECT_EQ(item["extent"].ToString(), c.sent) << c.extent;
  }

  // Keywords that the definition had stay in their own case; the set orders them without regard to case.
  TypeKeywordSet keywords{"map service", "Zoning"};
  std::string item_type;
  // The two keywords passed in become five. Data, Service and Tolvar Server are new, while Map
  // Service does not turn up a second time beside the map service that was there.
  SDPublisher::GetItemTypeAndKeywords("mapserver", item_type, keywords);
  EXPECT_EQ(item_type, "Map Service");
  EXPECT_THAT(keywords, ElementsAre("Data", "map service", "Service", "Tolvar Server", "Zoning"));
  // item_type still holds Map Service from the call above, so the empty result shows that an
  // unknown type clears it.
  SDPublisher::GetItemTypeAndKeywords("TeaServer", item_type, keywords);
  EXPECT_EQ(item_type, "");

  ServerMsgMgr messages;
  // Nothing has been asked of a server yet, so the two members checked next have the values that
  // construction gives them.
  const SDPublisher publisher(&messages, {}, {});
  EXPECT_FALSE(publisher.quellmere_admin_.has_value());
  EXPECT_FALSE(publisher.is_tarrowind_);
  // The slash and the empty path both count as the root and are refused; a folder below the root
  // passes.
  EXPECT_EQ(publisher.CheckNotRootFolder("/", "test"), E_UNEXPECTED);
  EXPECT_EQ(publisher.CheckNotRootFolder("", "test"), E_UNEXPECTED);
  EXPECT_OK(publisher.CheckNotRootFolder("/tmp/x", "test"));
}

// The definition is Town in the folder City. A usable overwrite takes the place of that
// configuration, folder included, and one that cannot be used leaves it as it was.
TEST(Steps, AConfigurationOverwriteReplacesTheDefinitionsConfigurationOrIsRefused) {
  const struct {
    const char* overwrite;
    HRESULT hr;
    const char* description;
  } cases[] = {
      {"{", E_INVALIDARG, "Unable to parse configuration overwrite json document."},
      {R"({"service": {}})", E_INVALIDARG, "Missing folderName property."},
      {R"({"folderName": "/"})", E_INVALIDARG, "Missing service configuration."},
      {R"({"folderName": "/", "service": {"serviceName": "Village", "type": "MapServer"}})", S_OK, ""},
      {R"({"folderName": "Rural", "service": {"serviceName": "Village", "type": "MapServer"}})", S_OK, ""},
  };
  for (const auto& c : cases) {
    ServerMsgMgr messages;
    SDPublisher publisher(&messages, {}, {});
    // Each case gets a manifest of its own, because a case that succeeds leaves Village in it.
    publisher.manifest_ = std::make_shared<ServiceManifest>(Definition::Map("Town", "City").manifest);
    // The overwrite is kept as plain text, so a document that does not parse is noticed only when
    // the step runs.
    publisher.config_overwrite_ = c.overwrite;
    EXPECT_EQ(publisher.DoPreProcessManifest(), c.hr) << c.overwrite;
    if (FAILED(c.hr)) {
      EXPECT_THAT(GetErrorDescription(), HasSubstr(c.description));
      // The old name is still there, so a refusal comes before the manifest is touched.
      EXPECT_EQ(publisher.manifest_->FirstConfiguration()->ServiceName(), "Town");
      continue;
    }
    // Still one configuration: the overwrite replaces the definition's and is not added to it.
    ASSERT_EQ(publisher.manifest_->configurations.size(), 1U);
    EXPECT_EQ(publisher.manifest_->FirstConfiguration()->ServiceName(), "Village");
    // City is gone in both cases. The folder "/" is stored as the empty string, and Rural is taken
    // as it is.
    EXPECT_EQ(publisher.manifest_->FirstConfiguration()->Folder(),
              std::string(c.overwrite).find("Rural") == std::string::npos ? "" : "Rural");
  }
}

TEST(Steps, AnUnknownOutputDirectoryBecomesTheServersWithAWarning) {
  const TestServer server;
  server.Enter();
  Definition definition = Definition::Map("Town");
  // This must come before the PublishRun is built, which takes the definition as it then stands.
  definition.manifest.configurations.front().SetProperty("outputDir", "/nowhere");
  PublishRun run(server, definition);
  ASSERT_OK(run.Publish());
  EXPECT_TRUE(run.HasMessage(86222));
  const JsonObject configuration = server.Get(server.AdminUrl() + "/services/Town.MapServer");
  // The value is read back from the server's admin resource, so it is what the server stored and
  // not merely what the publisher meant to send.
  EXPECT_EQ(configuration["properties"]["outputDir"].Text(), (server.Root() / "directories/tolvaroutput").Text());
}

// The managed store is reached by its data store, with or without the data store ID connection.
TEST(Steps, ConnectsToTheManagedStore) {
  const TestServer server;
  server.Enter();
  // Either value of the setting must lead to a store that answers. Listing the tables proves that,
  // where a pointer that is set would not.
  for (const int use_dsid : {1, 0}) {
    ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "UseDSIDConnStrings", use_dsid));
    ServerMsgMgr messages;
    SDPublisher publisher(&messages, server.Connection(), {});
    ASSERT_OK(publisher.GetManagedEgdb()) << use_dsid;
    ASSERT_TRUE(publisher.managed_egdb_);
    std::vector<DatasetName> tables;
    EXPECT_OK(publisher.managed_egdb_->GetDatasetNames(DatasetType::kTable, tables));
  }
  // The loop ends with 0, and the value outlives the test, so 1 is written for those that follow.
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "UseDSIDConnStrings", 1));
}

// Beside a containerised server, outside its cluster, the store is reached through the host of the server's URL.
TEST(Steps, ReachesTheManagedStoreOfAContainerisedServerFromBesideIt) {
  const TestServer server;
  server.Enter();
  ServerMsgMgr messages;
  SDPublisher publisher(&messages, server.Connection(), {});
  // A new publisher starts with false. Setting the member by hand sends the steps below down the
  // path for a containerised server although the TestServer is none.
  publisher.is_tarrowind_ = true;
  // Declared before the value is set, so that it also runs when an ASSERT below leaves the
  // function early.
  const ScopeExit reset([] {
    IgnoreFailure(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "TarrowindInWinExtMachine", 0));
  });
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "TarrowindInWinExtMachine", 1));

  // A PostgreSQL store named by a host of the cluster; port 1 answers nobody.
  DataStoreItem cluster{JsonObject{
      {"path", "/enterpriseDatabases/Cluster"},
      {"info", JsonObject{{"connectionString", "DBCLIENT=postgresql;INSTANCE=db.cluster;PORT=1;DATABASE=gis"}}}}};
  // The rewrite works on a clone, because a plain copy would share the JSON, and cluster is needed
  // further down with its own host.
  DataStoreItem altered{cluster.json.Clone()};
  ASSERT_OK(publisher.AlterConnStringForTarrowind(altered));
  PropertySet properties;
  ASSERT_OK(ParseConnectString(altered.ConnectionString(), properties));
  // The host db.cluster has given way to the host of the server's URL, while the database name gis
  // is kept.
  EXPECT_EQ(properties[ConnectionProperty::kInstance].Text(), ParseUrl(server.Connection().Name().url)->host);
  EXPECT_EQ(properties[ConnectionProperty::kDatabase].Text(), "gis");

  CapturedLog log;
  WorkspacePtr workspace;
  // The connection is bound to fail, so the log has to show that the rewrite was tried and which
  // hint a failure leaves.
  EXPECT_TRUE(FAILED(publisher.ConnectToManagedEgdbInternal(cluster, workspace)));
  EXPECT_THAT(log.Text(), HasSubstr("In tarrowind, but on windows-based server process - calling "
                                    "AlterConnStringForTarrowind.\n"));
  EXPECT_THAT(log.Text(), HasSubstr("Failed to connect to relational store from a Windows dev machine. Did you miss "
                                    "doing the port forwarding and set the TarrowindInWinExtMachine reg value?"));
  // Connecting rewrites the host for its own use only; the item that was passed in still names
  // db.cluster.
  EXPECT_THAT(cluster.ConnectionString(), HasSubstr("INSTANCE=db.cluster"));

  // The server's own store, a GeoPackage, names no server to rewrite, and is reached as it is.
  ASSERT_OK(publisher.GetManagedEgdb());
  EXPECT_TRUE(publisher.managed_egdb_);
}

// Through the portal: the items that the options name, and on an overwrite those of the service it replaces.
TEST(Steps, PortalItemsComeFromTheOptionsOrFromTheReplacedService) {
  const TestServer server;
  server.Enter();
  // The 7 in servicesPortalInfo is no JSON object. It is passed over without failing the publish,
  // which is why one portal item is expected below and not two.
  const std::string first_options = R"({"publishedThroughPortal": true, "targetFolder": "", "sdFullPath": "x.sd",
    "servicesPortalInfo": [{"type": "MapServer", "itemId": "a1b2c3d4e5f60718293a4b5c6d7e8f90"}, 7]})";
  PublishRun first(server, Definition::Map("Town"), "town.sd", first_options);
  ASSERT_OK(first.Publish());
  const std::string admin = server.AdminUrl() + "/services/Town.MapServer";
  JsonObject portal = server.Get(admin)["portalProperties"].Members();
  EXPECT_TRUE(portal["isHosted"].AsBool().value_or(false));
  ASSERT_EQ(portal["portalItems"].Elements().Size(), 1U);
  EXPECT_EQ(portal["portalItems"].Elements()[0]["itemID"].Text(), "a1b2c3d4e5f60718293a4b5c6d7e8f90");

  const std::string item_url = server.SharingUrl() + "/content/items/a1b2c3d4e5f60718293a4b5c6d7e8f90";
  // Kept for the comparison after the overwrite: the ID alone could not tell this item from a new
  // one that was given the same ID.
  const JsonObject item = server.Get(item_url);
  ASSERT_TRUE(item["created"].IsNumber()) << item.ToString();
  // These options ask for an overwrite and name the item by serviceItemId, without the
  // servicesPortalInfo list that the first publish had.
  const std::string overwrite_options = R"({"publishedThroughPortal": true, "targetFolder": "", "sdFullPath": "x.sd",
    "overwrite": true, "serviceItemId": "a1b2c3d4e5f60718293a4b5c6d7e8f90"})";
  Definition again = Definition::Map("Town");
  // The first definition has no such file, so finding it in the extracted folder proves that the
  // content of the second one arrived.
  again.edit = [](const FileSystemPath& root) { ASSERT_OK((root / "p30/second.txt").Write("2")); };
  PublishRun second(server, again, "again.sd", overwrite_options);
  ASSERT_OK(second.Publish());
  EXPECT_TRUE((server.Root() / "directories/tolvarinput/Town.MapServer/extracted/p30/second.txt").IsFile());
  portal = server.Get(admin)["portalProperties"].Members();
  ASSERT_EQ(portal["portalItems"].Elements().Size(), 1U);
  EXPECT_EQ(portal["portalItems"].Elements()[0]["itemID"].Text(), "a1b2c3d4e5f60718293a4b5c6d7e8f90");
  EXPECT_EQ(server.Get(item_url)["created"], item["created"]);  // The very item, not a new one of its ID.
  // The recorded hook shows that the publish took the path of a replacement.
  EXPECT_THAT(second.publisher->hooks, ::testing::Contains("DoSaveReplacedServiceInfo"));

  // An overwrite of what is not there is refused.
  PublishRun missing(server, Definition::Map("Nothing"), "nothing.sd", overwrite_options);
  // The item ID in the options belongs to an item that exists, but it does not stand in for the
  // service: nothing called Nothing was published.
  EXPECT_EQ(missing.Publish(), E_FAIL);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("service was not found"));
}

}  // namespace
}  // namespace zandrel

namespace zandrel {
namespace {

// A single publish serves all the checks. Afterwards the manifest step is called once more by hand
// with a further database, and then the step for one file at a time.
TEST(Steps, AStoppedDefinitionStaysStoppedAndTheManifestPointsAtTheServersData) {
  const TestServer server;
  server.Enter();
  Definition definition = Definition::Map("Town");
  JsonObject json = definition.manifest.configurations.front().Json();  // Shares the configuration's content.
  // Because the content is shared, this changes the configuration in the definition too and needs
  // no writing back.
  json.Set("configuredState", "STOPPED");
  definition.manifest.databases.push_back({{.name = "copy", .relative_path = "p30/sample.gpkg"},
                                           /*by_reference=*/false,
                                           "",
                                           "",
                                           "kelmDataSourcesGDB.GeoPackageWorkspaceFactory.1",
                                           "",
                                           "kelmDataSourcesGDB.GeoPackageWorkspaceFactory.1"});
  PublishRun run(server, definition);
  ASSERT_OK(run.Publish());
  // From the extracted folder this path climbs two levels out. Such a database gets no target
  // connection string, yet the step as a whole succeeds.
  DatabaseElement escapes{{.name = "escapes", .relative_path = "../../x.gpkg"}, false};
  run.publisher->manifest_->databases.push_back(escapes);
  // The step runs over the whole manifest again, so the first database must still come out right
  // after it was re-pointed during the publish.
  ASSERT_OK(run.publisher->SwizzleManifestDatabases());
  EXPECT_EQ(server.Get(server.AdminUrl() + "/services/Town.MapServer/status")["realTimeState"].Text(), "STOPPED");

  const FileSystemPath extracted = server.Root() / "directories/tolvarinput/Town.MapServer/extracted";
  const ServiceManifest& manifest = *run.publisher->manifest_;
  EXPECT_EQ(manifest.databases[0].target_connection_string, "DATABASE=" + (extracted / "p30/sample.gpkg").Text());
  EXPECT_EQ(manifest.databases[1].target_connection_string, "");
  // What was uploaded is the manifest as re-pointed.
  std::string uploaded;
  ASSERT_OK(
      server.Rest().GetBytes(server.AdminUrl() + "/services/Town.MapServer/iteminfo/manifest/manifest.json", uploaded));
  EXPECT_THAT(uploaded, HasSubstr((extracted / "p30/sample.gpkg").Text()));

  // A file that the publisher keeps in a folder that the server replicates points at the server's copy.
  RecordingPublisher& publisher = *run.publisher;
  // The files are matched by clientPath, which is the folder as the publisher sees it; path is the
  // same folder as the server sees it.
  publisher.replicated_file_stores_ = {
      {"/srv/data", DataStoreItem{JsonObject{{"info", JsonObject{{"path", "/srv/data"},
                                                                 {"clientPath", "/home/pub/data"},
                                                                 {"dataStoreConnectionType", "replicated"}}}}}}};
  // Below clientPath the remainder, roads/roads.csv, is put behind /srv/data.
  FileElement inside{{.catalog_path = "/home/pub/data/roads/roads.csv"}};
  // The text /home/pub/database begins with /home/pub/data but is another folder, so a comparison
  // of prefixes has to end at a separator. S_FALSE and an empty server path say that nothing was
  // changed.
  FileElement beside{{.catalog_path = "/home/pub/database/roads.csv"}};
  EXPECT_OK(publisher.SwizzleManifestPathItem(inside, extracted));
  EXPECT_EQ(inside.on_server_path, "/srv/data/roads/roads.csv");
  EXPECT_EQ(publisher.SwizzleManifestPathItem(beside, extracted), S_FALSE);
  EXPECT_EQ(beside.on_server_path, "");
}

}  // namespace
}  // namespace zandrel
