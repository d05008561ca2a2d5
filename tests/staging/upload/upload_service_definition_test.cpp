#include "staging/upload/upload_service_definition.h"

#include "platform/client/portal/portal_connection.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/tool_run.h"
#include "platform/mapping/definitions/definition_files.h"
#include "portal/archive/archive_reader.h"
#include "portal/archive/archive_writer.h"
#include "staging/stage/stage_service.h"
#include "staging/upload/portal_road.h"
#include "staging/upload/server_road.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

// A staged definition of the map service "City/Town" for a server, with what staging writes of its manifest.
ServiceManifest TownManifest() {
  ServiceManifest manifest = ServiceDraft::Create("Town", "City", "MapServer", ServerType::kServer).Manifest();
  manifest.kind = ManifestKind::kStaged;
  manifest.id = "{0B0C7E52-0D6F-4E2A-9E5D-3A8D2F9F1A11}";
  manifest.item_info = ItemInfo{.name = "Town", .title = "The town", .tags = {"town"}};
  manifest.properties.Set("PortalFolderName", "");
  return manifest;
}

FileSystemPath WriteDefinition(const ServiceManifest& manifest, std::string_view name = "town.sd",
                               std::vector<std::string> leave_out = {}) {
  const FileSystemPath root = TestFolder() / "staged" / name;
  EXPECT_OK(root.CreateDirectories());
  EXPECT_OK(WriteServiceDefinitionFiles(root, manifest));
  std::vector<FileSystemPath> files;
  EXPECT_OK(root.ListFilesRecursively(files));
  std::erase_if(files, [&](const FileSystemPath& file) {
    return std::ranges::find(leave_out, file.FileName()) != leave_out.end();
  });
  const FileSystemPath sd = TestFolder() / "user" / name;
  EXPECT_OK(sd.Parent().CreateDirectories());
  kelmSevenZip::C7ZipWriter writer;
  EXPECT_OK(writer.CreateArchive(sd));
  EXPECT_OK(writer.CompressFiles(files, root, kelmSevenZip::ArchiveFormat::k7z));
  return sd;
}

// What a refusal must leave as it was: the user's folder, byte for byte, and the server's services and uploads.
struct Snapshot {
  std::vector<std::pair<std::string, std::string>> user_files;
  std::vector<std::string> services;
  std::vector<std::string> folders;
  std::vector<std::string> uploads;

  static Snapshot Take(const TestServer& server) {
    Snapshot snapshot;
    std::vector<FileSystemPath> files;
    EXPECT_OK((TestFolder() / "user").ListFilesRecursively(files));
    for (const FileSystemPath& file : files) snapshot.user_files.emplace_back(file.Text(), ReadTestFile(file));
    std::vector<ServiceListEntry> services;
    EXPECT_OK(server.Admin().ListServices(services));
    for (const ServiceListEntry& service : services) snapshot.services.push_back(service.name);
    EXPECT_OK(server.Admin().GetFolderNames(snapshot.folders));
    std::vector<FileSystemPath> uploads;
    IgnoreFailure((server.Root() / "uploads").List(uploads));
    for (const FileSystemPath& upload : uploads) snapshot.uploads.push_back(upload.FileName());
    return snapshot;
  }
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct Outcome {
  HRESULT hr = S_OK;
  std::string messages;  // "code text", one to a line.
  bool Has(int code) const { return messages.find(std::to_string(code) + " ") != std::string::npos; }
};

// A host's progressor, which keeps the steps that it was shown.
class Progressor final : public ComObject<ITrackCancel, IStepProgressor> {
 public:
  bool Continue() override { return true; }
  void Cancel() override {}
  void Show(int, int maximum) override { this->maximum = maximum; }
  void SetPosition(int position) override { positions.push_back(position); }
  void SetMessage(std::string_view text) override { steps.emplace_back(text); }

  std::vector<std::string> steps;
  std::vector<int> positions;
  int maximum = 0;
};

Outcome Upload(const TestServer& server, const FileSystemPath& sd,
               std::vector<std::pair<std::string, GPData>> more = {}, ITrackCancel* cancel = nullptr) {
  ToolRun run(MakeComObject<GPUploadServiceDefinition>(nullptr));
  EXPECT_OK(run.Set("in_sd_file", sd.Text()));
  EXPECT_OK(run.Set("in_server", server.Root().Text()));
  for (const auto& [name, value] : more) EXPECT_OK(run.Set(name, value));
  Outcome outcome{run.Execute(cancel)};
  for (const GPMessage& message : run.Messages().All()) {
    outcome.messages += std::to_string(message.code) + " " + message.text + "\n";
  }
  return outcome;
}

// The draft "lots.sddraft" of the user, with the definition "lots.sd" staged beside it.
FileSystemPath WriteDraftBesideDefinition() {
  ServiceManifest manifest = TownManifest();
  manifest.configurations.front() =
      ServiceDraft::Create("Lots", "", "MapServer", ServerType::kServer).Manifest().configurations.front();
  WriteDefinition(manifest, "lots.sd");
  const FileSystemPath draft = TestFolder() / "user/lots.sddraft";
  EXPECT_OK(ServiceDraft::Create("Lots", "", "MapServer", ServerType::kServer).Save(draft));
  return draft;
}

// The entries of the sharing log beside a definition, "type message" one to a line.
std::string SharingLog(const FileSystemPath& sd) {
  std::string entries;
  for (const std::string& line : DelimitedList(ReadTestFile(FileSystemPath(sd.Text() + ".log")), '\n')) {
    JsonObject entry;
    if (line.empty() || FAILED(JsonObject::Parse(line, entry))) continue;
    entries += entry["type"].ToString() + " " + entry["message"].Text() + "\n";
  }
  return entries;
}

TEST(UploadServiceDefinition, RefusesBeforeTouchingAnythingOnTheServerOrOnDisk) {
  const TestServer server;
  server.CreateMapService("City/Town");
  const FileSystemPath town = WriteDefinition(TownManifest());
  ServiceManifest bare = TownManifest();
  bare.configurations.front() =
      ServiceDraft::Create("Bare", "Other", "MapServer", ServerType::kServer).Manifest().configurations.front();
  const FileSystemPath without_configuration = WriteDefinition(bare, "bare.sd", {kServiceConfigurationFile});
  const FileSystemPath draft = WriteDraftBesideDefinition();
  const struct {
    const char* what;
    FileSystemPath sd;
    std::vector<std::pair<std::string, GPData>> values;
    int code;  // 0 for none.
    const char* description;
  } cases[] = {
      {"a name with a slash", town, {{"in_service_name", "New/Town"}}, 1397, "(/)"},
      {"a name with a bracket", town, {{"in_service_name", "a<b>"}}, 1397, "(<>)"},
      {"a name with a character that cannot be seen",
       town,
       {{"in_service_name", std::string("Town\0x", 6)}},
       1397,
       "The name 'Town\\x00x' holds characters that the server refuses (\\x00)."},
      {"a name of 100 KB",
       town,
       {{"in_service_name", std::string(100'000, 'n')}},
       1399,
       "The name 'nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn...' has 100000 characters, more than the 120"},
      {"a new folder with a space", town, {{"in_folder_type", "NEW"}, {"in_folder", "New Folder"}}, 1397, "( )"},
      {"an existing service", town, {}, 1398, "City/Town"},
      {"an existing service on a server named by its URL",
       town,
       {{"in_server", server.RestUrl() + "/services"}},
       1398,
       "City/Town"},
      {"no serviceconfiguration.json",
       without_configuration,
       {{"in_service_name", "Other"}},
       0,
       "holds no serviceconfiguration.json"},
      {"a new name for a package", draft, {{"in_service_name", "Village"}}, 0, "is a package"},
      {"a new folder for a package", draft, {{"in_folder_type", "NEW"}, {"in_folder", "Fresh"}}, 0, "is a package"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Snapshot before = Snapshot::Take(server);
    const Outcome outcome = Upload(server, c.sd, c.values);
    EXPECT_TRUE(FAILED(outcome.hr));
    if (c.code) {
      EXPECT_TRUE(outcome.Has(c.code)) << outcome.messages;
    }
    EXPECT_THAT(outcome.messages, HasSubstr(c.description));
    EXPECT_LT(outcome.messages.size(), 5000u) << "A name is shown whole.";
    EXPECT_TRUE(Snapshot::Take(server) == before);
  }
}

// The sharing log names its job after the service only for a request that publishes a service under its name.
TEST(UploadServiceDefinition, NamesTheJobOfTheSharingLogForRequestsThatPublishUnderTheServicesName) {
  const TestServer server;
  const struct {
    int kind;
    const char* job;
  } cases[] = {{11, "Lots"}, {12, "Lots"}, {18, ""}, {5, ""}, {SharingInfo::kNoKind, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const FileSystemPath draft = TestFolder() / "user/lots.sddraft";
    ASSERT_OK(draft.Parent().CreateDirectories());
    IgnoreFailure(FileSystemPath(draft.Text() + ".log").Delete());
    ServiceDraft written = ServiceDraft::Create("Lots", "", "MapServer", ServerType::kServer);
    written.SetRequest(SharingRequest{.kind = c.kind, .service_name = "Lots"});
    ASSERT_OK(written.Save(draft));
    EXPECT_EQ(Upload(server, draft).hr, E_FAIL);
    const std::string log = ReadTestFile(FileSystemPath(draft.Text() + ".log"));
    ASSERT_FALSE(log.empty());
    for (const std::string& line : DelimitedList(log, '\n')) {
      JsonObject entry;
      if (line.empty()) continue;
      ASSERT_OK(JsonObject::Parse(line, entry));
      EXPECT_EQ(entry["job"].Text(), c.job) << line;
    }
  }
}

// The draft of a package that was never staged: the run fails, and the sharing log ends the job with the last path
// tried.
TEST(UploadServiceDefinition, LogsThatThereIsNoFileToUpload) {
  const TestServer server;
  const FileSystemPath draft = TestFolder() / "user/lots.sddraft";
  ASSERT_OK(draft.Parent().CreateDirectories());
  ASSERT_OK(ServiceDraft::Create("Lots", "", "MapServer", ServerType::kServer).Save(draft));
  const Outcome outcome = Upload(server, draft);
  EXPECT_EQ(outcome.hr, E_FAIL);
  const std::string missing = (TestFolder() / "user/lots.tpk").Text();
  EXPECT_THAT(outcome.messages, HasSubstr("There is no file to upload at '" + missing + "'."));
  const std::vector<std::string> lines = DelimitedList(ReadTestFile(FileSystemPath(draft.Text() + ".log")), '\n');
  ASSERT_FALSE(lines.empty());
  JsonObject last;
  ASSERT_OK(JsonObject::Parse(lines.back().empty() ? lines[lines.size() - 2] : lines.back(), last));
  EXPECT_EQ(last["type"], JsonValue(4));
  EXPECT_EQ(last["status"], JsonValue(6));
  EXPECT_EQ(last["message"].Text(), "There is no file to upload at '" + missing + "'.");
  EXPECT_EQ(last["source"].Text(), "GPUploadServiceDefinition::Execute()");
}

// A publishing call from a client is made for the portal that it is signed in to, not for a server of another one.
TEST(UploadServiceDefinition, RefusesAPublishingCallForAServerOfAnotherPortal) {
  const TestServer server;
  ServiceManifest manifest = TownManifest();
  manifest.properties.Set("CallingContext", 2);
  const FileSystemPath sd = WriteDefinition(manifest);
  const Snapshot before = Snapshot::Take(server);
  setenv("ZANDREL_PORTAL", "http://127.0.0.1:9/portal/", 1);
  const Outcome elsewhere = Upload(server, sd, {{"in_service_name", "Village"}});
  unsetenv("ZANDREL_PORTAL");
  EXPECT_TRUE(FAILED(elsewhere.hr));
  EXPECT_THAT(elsewhere.messages, HasSubstr("2901 The draft was made for another portal")) << elsewhere.messages;
  EXPECT_TRUE(Snapshot::Take(server) == before);
  // Signed in to the server's own portal, it goes on to the publishing job.
  const Outcome same = Upload(server, sd, {{"in_service_name", "Village"}});
  EXPECT_THAT(same.messages, ::testing::Not(HasSubstr("another portal"))) << same.messages;
}

TEST(UploadServiceDefinition, SendsACopyWithTheOverridesAndLeavesTheUsersFileAsItWas) {
  const TestServer server;
  const FileSystemPath sd = WriteDefinition(TownManifest());
  const std::string original = ReadTestFile(sd);
  ASSERT_OK(SetRegistryString(RegistryRoot::kCurrentUser, std::string(kProfileKey) + "\\Sharing",
                              "DeleteSDFileAfterUploading", "true"));
  const auto progressor = MakeComObject<Progressor>();
  const Outcome outcome = Upload(server, sd,
                                 {{"in_service_name", "Village"},
                                  {"in_folder_type", "NEW"},
                                  {"in_folder", "Hamlets"},
                                  {"in_override", true},
                                  {"in_public", true}},
                                 progressor.Get());
  EXPECT_THAT(
      progressor->steps,
      ::testing::ElementsAre("Publishing service definition...", "Sending data to the server - please wait.",
                             "Sending data to the server - please wait.", "Processing data on server - please wait."));
  EXPECT_THAT(progressor->positions, ::testing::ElementsAre(1, 2, 3, 4, 5));
  EXPECT_EQ(progressor->maximum, upload::UploadProgress::kSteps);
  // The server has no publishing job yet: the upload is taken and then dropped, and the run says why.
  EXPECT_TRUE(FAILED(outcome.hr));
  EXPECT_THAT(outcome.messages, HasSubstr("PublishServiceDefinition")) << outcome.messages;
  // After the job's own errors the run ends with its own line.
  EXPECT_THAT(outcome.messages, HasSubstr("ERROR: the server's publishing job didn't succeed.")) << outcome.messages;
  EXPECT_TRUE(ReadTestFile(sd) == original);  // Not deleted either: the upload did not succeed.
  const std::string log = SharingLog(sd);
  EXPECT_THAT(log,
              HasSubstr("1 Uploading the service definition.\n1 Publishing the service on the server of the portal."));
  EXPECT_THAT(log, HasSubstr("4 The server's publishing job failed."));
  EXPECT_THAT(log, HasSubstr("4 The service definition could not be published.\n"));
  std::vector<std::string> folders;
  ASSERT_OK(server.Admin().GetFolderNames(folders));
  EXPECT_THAT(folders, ::testing::Contains("Hamlets"));
  std::vector<FileSystemPath> uploads;
  IgnoreFailure((server.Root() / "uploads").List(uploads));
  EXPECT_TRUE(uploads.empty());
}

// The server's own connection file without its account: the server is reached as whoever is signed in to its portal.
FileSystemPath ConnectionThroughPortal(const TestServer& server) {
  JsonObject connection;
  EXPECT_OK(JsonObject::ReadFile(server.Root() / "connection.json", connection));
  connection.Remove("username");
  connection.Remove("password");
  return WriteTestFile("through portal/connection.json", connection.ToString()).Parent();
}

// A definition of `type` named `name`, staged for a server.
FileSystemPath WriteDefinitionOf(std::string_view name, std::string_view type) {
  ServiceManifest manifest = TownManifest();
  manifest.configurations.front() = ServiceDraft::Create(std::string(name), "", std::string(type), ServerType::kServer)
                                        .Manifest()
                                        .configurations.front();
  return WriteDefinition(manifest, fmt::format("{}.sd", name));
}

// The sharing log's entries, each as "type message [source]".
std::vector<std::string> SharingEntries(const FileSystemPath& sd) {
  std::vector<std::string> entries;
  for (const std::string& line : DelimitedList(ReadTestFile(FileSystemPath(sd.Text() + ".log")), '\n')) {
    JsonObject entry;
    if (line.empty() || FAILED(JsonObject::Parse(line, entry))) continue;
    entries.push_back(
        fmt::format("{} {} [{}]", entry["type"].ToString(), entry["message"].Text(), entry["source"].Text()));
  }
  return entries;
}

// A geoprocessing service runs its publisher's code on the server: the portal's privileges decide who may publish one,
// and a user without them is refused before anything is sent.
TEST(ServerRoad, PublishesAGeoprocessingServiceOnlyForAPortalUserWhoMayShareOne) {
  const TestServer server;
  server.CreateUser("ann");
  const FileSystemPath through_portal = ConnectionThroughPortal(server);
  const FileSystemPath tools = WriteDefinitionOf("Tools", "GPServer");
  upload::DefinitionCopy definition;
  ASSERT_OK(definition.Inspect(tools));
  const std::string by_url = server.RestUrl() + "/services";
  const struct {
    const char* user;
    std::string server;
    bool may;
  } cases[] = {{"ann", through_portal.Text(), false},
               {"ann", by_url, false},
               {"admin", through_portal.Text(), true},
               {"admin", by_url, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} at {}", c.user, c.server));
    server.SignInAs(c.user);
    const Snapshot before = Snapshot::Take(server);
    const ComPtr<IGPMessages> messages = NewGPMessages();
    upload::ServerRoad road(definition, *messages, nullptr);
    ASSERT_OK(road.Connect(c.server));
    upload::PublishedUrls urls;
    const HRESULT hr = road.Publish(tools, urls);
    const std::vector<GPMessage> told = messages->All();
    const bool refused = std::ranges::any_of(told, [](const GPMessage& message) { return message.code == 1983; });
    EXPECT_EQ(refused, !c.may);
    if (!c.may) {
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_TRUE(Snapshot::Take(server) == before);
    }
  }
}

// A user who may not administer the server is not told that its services cannot be looked up: a geoprocessing service
// is refused for want of the portal's privilege (1983), a map at the server's uploads, and a folder where it would be
// made. Nothing is sent to the server or made there.
TEST(UploadServiceDefinition, RefusesAPlainUserAtTheStepThatTheUserMayNotTake) {
  const TestServer server;
  server.CreateUser("ann");
  server.SignInAs("ann");
  const std::string by_url = server.RestUrl() + "/services";
  const struct {
    const char* name;
    const char* type;
    const char* folder;
    int code;
    const char* logged;  // The last entry of the sharing log, when one is written.
  } cases[] = {
      {"Tools", "GPServer", "", 1983, nullptr},
      {"Plain", "MapServer", "", 0, "4 The server's uploads cannot be reached."},
      {"Filed", "MapServer", "Annex", 2901, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceManifest manifest = TownManifest();
    manifest.configurations.front() =
        ServiceDraft::Create(c.name, c.folder, c.type, ServerType::kServer).Manifest().configurations.front();
    const FileSystemPath sd = WriteDefinition(manifest, fmt::format("{}.sd", c.name));
    const Snapshot before = Snapshot::Take(server);
    const Outcome outcome = Upload(server, sd, {{"in_server", by_url}});
    EXPECT_TRUE(FAILED(outcome.hr));
    const Snapshot after = Snapshot::Take(server);
    EXPECT_EQ(after.services, before.services);
    EXPECT_EQ(after.folders, before.folders);
    EXPECT_EQ(after.uploads, before.uploads);
    EXPECT_THAT(outcome.messages, ::testing::Not(HasSubstr("whether the service exists"))) << outcome.messages;
    if (c.code != 0) EXPECT_TRUE(outcome.Has(c.code)) << outcome.messages;
    if (c.code == 2901) EXPECT_THAT(outcome.messages, HasSubstr("Annex")) << outcome.messages;
    if (c.logged) EXPECT_THAT(SharingLog(sd), HasSubstr(c.logged));
  }
}

// The start of the publish on the server is logged by the service's type; a geocode service's entry names no source.
TEST(UploadServiceDefinition, LogsTheStartOfThePublishByTheServicesType) {
  const TestServer server;
  const struct {
    const char* type;
    const char* entry;
  } cases[] = {
      {"GeocodeServer", "1 Publishing the geocode service on the server. []"},
      {"MapServer",
       "1 Publishing the service on the server of the portal. "
       "[GPUploadServiceDefinition::PublishToQuellmere()]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const FileSystemPath sd = WriteDefinitionOf(fmt::format("Start{}", c.type), c.type);
    IgnoreFailure(Upload(server, sd).hr);
    EXPECT_THAT(SharingEntries(sd), ::testing::Contains(c.entry));
  }
}

// Asks the progressor to cancel once the server holds `parts` parts of an upload.
class CancelAfterParts final : public ComObject<ITrackCancel> {
 public:
  CancelAfterParts(FileSystemPath uploads, size_t parts) : uploads_(std::move(uploads)), parts_(parts) {}
  bool Continue() override {
    std::vector<FileSystemPath> uploads;
    IgnoreFailure(uploads_.List(uploads));
    for (const FileSystemPath& upload : uploads) {
      std::vector<FileSystemPath> parts;
      IgnoreFailure((upload / "parts").List(parts));
      if (parts.size() >= parts_) return false;
    }
    return true;
  }
  void Cancel() override {}

 private:
  const FileSystemPath uploads_;
  const size_t parts_;
};

// A cancel during a long upload stops it between two parts, and what was sent is taken back.
TEST(UploadServiceDefinition, ACancelStopsAnUploadInPartsBetweenTwoPartsAndLeavesNothingOnTheServer) {
  const TestServer server;
  const FileSystemPath sd = WriteDefinition(TownManifest());
  ASSERT_GT(sd.FileSize(), 4 * 256);
  constexpr std::string_view kPublishing = R"(Software\Kelm\Quarnel\Publishing)";
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kPublishing, "UploadPartSizeInBytes", 256));
  const auto cancel = MakeComObject<CancelAfterParts>(server.Root() / "uploads", 2);
  const Outcome outcome = Upload(server, sd, {{"in_service_name", "Village"}}, cancel.Get());
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kPublishing, "UploadPartSizeInBytes", -1));
  EXPECT_EQ(outcome.hr, E_ABORT);
  EXPECT_THAT(outcome.messages, HasSubstr("was cancelled after 2 of its parts")) << outcome.messages;
  EXPECT_THAT(SharingLog(sd), HasSubstr("4 The service definition could not be sent to the server."));
  std::vector<FileSystemPath> uploads;
  IgnoreFailure((server.Root() / "uploads").List(uploads));
  EXPECT_TRUE(uploads.empty());
}

TEST(UploadServiceDefinition, OffersTheClustersAndFoldersOfTheServerChosen) {
  const TestServer server;
  server.CreateMapService("City/Roads");
  const FileSystemPath sd = WriteDefinition(TownManifest());
  ToolRun run(MakeComObject<GPUploadServiceDefinition>(nullptr));
  ASSERT_OK(run.Set("in_sd_file", sd.Text()));
  ASSERT_OK(run.Set("in_server", server.Root().Text()));
  ASSERT_OK(run.Set("in_folder_type", "EXISTING"));
  ASSERT_OK(run.Set("in_folder", "Nowhere"));
  ASSERT_OK(run.Set("in_public", true));
  IgnoreFailure(run.Validate());
  const auto choices = [&](const char* name) {
    std::vector<std::string> texts;
    for (const GPData& choice : run.FindParameter(name)->Info().domain.choices) texts.push_back(ToText(choice));
    return texts;
  };
  EXPECT_THAT(choices("in_cluster"), ::testing::ElementsAre("default"));
  EXPECT_THAT(choices("in_folder"), ::testing::ElementsAre("(root)", "City"));  // Not System.
  EXPECT_EQ(GetTextValue(run.Values(), 5), "");  // A folder that is not there is no existing folder.
  // Without the sharing override the sharing choices are off, and sharing with everyone puts the item in the content.
  EXPECT_FALSE(run.FindParameter("in_public")->Info().enabled);
  EXPECT_EQ(GetBooleanValue(run.Values(), 8), true);
}

TEST(UploadServiceDefinition, OffersAPortalsUsersGroupsByTitleAndNoCluster) {
  const TestServer server;
  const std::string group_id =
      server.Post(server.SharingUrl() + "/community/createGroup", {{"title", "Town"}})["group"]["id"].Text();
  const FileSystemPath sd = WriteDefinition(TownManifest());
  ToolRun run(MakeComObject<GPUploadServiceDefinition>(nullptr));
  ASSERT_OK(run.Set("in_sd_file", sd.Text()));
  ASSERT_OK(run.Set("in_server", server.PortalUrl()));
  ASSERT_OK(run.Set("in_override", true));
  ASSERT_OK(run.Set("in_groups", std::vector<std::string>{group_id, "Elsewhere"}));
  ASSERT_OK(run.Set("in_startupType", false));
  IgnoreFailure(run.Validate());

  // A group's ID becomes its title; what names no group stays as it was typed.
  EXPECT_THAT(GetStringList(run.Values(), 11), ::testing::ElementsAre("Town", "Elsewhere"));
  IGPParameter* groups = run.FindParameter("in_groups");
  ASSERT_EQ(groups->Info().domain.choices.size(), 1U);
  EXPECT_EQ(ToText(groups->Info().domain.choices[0]), "Town");
  EXPECT_TRUE(groups->Info().enabled);
  EXPECT_EQ(run.FindParameter("in_organization")->Info().display_name, "Share With Zandrel local portal");
  EXPECT_EQ(GetBooleanValue(run.Values(), 8), true);
  // A portal's hosting server takes no cluster and starts what it publishes.
  EXPECT_FALSE(run.FindParameter("in_cluster")->Info().enabled);
  EXPECT_FALSE(run.FindParameter("in_startupType")->Info().enabled);
  // The portal is not one of the servers that it federates, and is still a target.
  for (const GPMessage& message : run.Messages().All()) EXPECT_NE(message.parameter, 1) << message.text;
}

TEST(UploadServiceDefinition, WarnsThatNothingIsSharedWithoutASignIn) {
  const TestServer server;
  const FileSystemPath sd = WriteDefinition(TownManifest());
  ASSERT_OK(PortalConnection(server.PortalUrl()).SignOut());
  ToolRun run(MakeComObject<GPUploadServiceDefinition>(nullptr));
  ASSERT_OK(run.Set("in_sd_file", sd.Text()));
  ASSERT_OK(run.Set("in_server", server.Root().Text()));
  ASSERT_OK(run.Set("in_override", true));
  IgnoreFailure(run.Validate());
  const std::vector<GPMessage> messages = run.Messages().All();
  EXPECT_TRUE(std::ranges::any_of(messages, [](const GPMessage& m) { return m.code == 1404 && m.parameter == 7; }));
}

TEST(ShareServiceItems, SharesAPublishedServicesItemsWithAGroupThatOnlyItsMembersSee) {
  const TestServer server;
  const std::string url = server.CreateMapService("City/Town");
  const RestConnection bob = server.WithToken(server.CreateUser("bob"));
  const RestConnection cay = server.WithToken(server.CreateUser("cay"));
  const JsonObject found = server.Get(server.SharingUrl() + "/search", {{"field", "url"}, {"text", url}});
  const std::string item_url = server.SharingUrl() + "/content/items/" + found["results"].Elements()[0]["id"].Text();
  const std::string group_id =
      server.Post(server.SharingUrl() + "/community/createGroup", {{"title", "Town"}})["group"]["id"].Text();
  server.Post(server.SharingUrl() + "/community/groups/" + group_id + "/addUsers", {{"users", "cay"}});
  const ComPtr<IGPMessages> messages = NewGPMessages();

  ASSERT_OK(upload::ShareServiceItems(server.Admin(), "City/Town", "MapServer", {.group_ids = {group_id}}, *messages));
  JsonObject reply;
  EXPECT_OK(cay.Get(item_url, reply));
  EXPECT_TRUE(FAILED(bob.Get(item_url, reply)));
  ASSERT_OK(upload::ShareServiceItems(server.Admin(), "City/Town", "MapServer", {.share_public = true}, *messages));
  EXPECT_OK(bob.Get(item_url, reply));
  EXPECT_EQ(messages->Count(), 0);
}

TEST(DefinitionCopy, WritesTheOverridesIntoACopyAndRootMeansNoFolder) {
  const FileSystemPath sd = WriteDefinition(TownManifest());
  const std::string original = ReadTestFile(sd);
  upload::DefinitionCopy definition;
  ASSERT_OK(definition.Inspect(sd));
  upload::Overrides overrides{.service_name = "Village",
                              .folder_type = "EXISTING",
                              .folder = "(root)",
                              .startup_state = "STOPPED",
                              .override_sharing = true,
                              .share_online = true,
                              .group_ids = {"g1", "g2"}};
  ASSERT_OK(definition.Apply(overrides));
  FileSystemPath copy;
  ASSERT_OK(definition.Repack(copy));
  EXPECT_FALSE(copy == sd);
  EXPECT_TRUE(ReadTestFile(sd) == original);

  kelmSevenZip::C7ZipReader reader;
  ASSERT_OK(reader.OpenArchive(copy));
  std::string text;
  ASSERT_OK(reader.ExtractItemToMemory(kServiceConfigurationFile, text));
  JsonObject configuration;
  ASSERT_OK(JsonObject::Parse(text, configuration));
  EXPECT_EQ(configuration["folderName"].Text(), "");
  EXPECT_EQ(configuration["service"]["serviceName"].Text(), "Village");
  EXPECT_EQ(configuration["service"]["configuredState"].Text(), "STOPPED");
  ASSERT_OK(reader.ExtractItemToMemory(kManifestJsonFile, text));
  JsonObject manifest;
  ASSERT_OK(JsonObject::Parse(text, manifest));
  EXPECT_THAT(manifest.ToString(), HasSubstr(R"("PackageGroupIDs":"g1,g2")"));
  ASSERT_OK(reader.ExtractItemToMemory(kPackageInfoFile, text));
  EXPECT_THAT(text, HasSubstr("<name>Village</name>"));

  // Nothing differs the second time: the user's own file goes, untouched.
  upload::DefinitionCopy again;
  ASSERT_OK(again.Inspect(copy));
  ASSERT_OK(again.Apply(overrides));
  EXPECT_FALSE(again.HasChanges());
  FileSystemPath same;
  ASSERT_OK(again.Repack(same));
  EXPECT_TRUE(same == copy);
}

// A package is sent as it was staged: only sharing may be asked of it, and the deletion asked after its upload takes
// the package, never the draft that was given.
TEST(DefinitionCopy, SendsAPackageAsItIsAndDeletesThePackageNotTheDraft) {
  const FileSystemPath draft = WriteDraftBesideDefinition();
  upload::DefinitionCopy definition;
  ASSERT_OK(definition.Inspect(draft));
  EXPECT_OK(definition.Apply(
      {.startup_state = "STARTED", .override_sharing = true, .share_public = true, .group_ids = {"g1"}}));
  EXPECT_FALSE(definition.HasChanges());
  FileSystemPath file;
  ASSERT_OK(definition.Repack(file));
  EXPECT_TRUE(file == draft);

  const FileSystemPath sd = TestFolder() / "user/lots.sd";
  ASSERT_OK(definition.DeleteUploaded(sd));
  EXPECT_FALSE(sd.IsFile());
  EXPECT_TRUE(draft.IsFile());
}

// The hosting server cannot publish this definition: the portal takes the definition as an item, says why it was not
// published, and the item goes again.
TEST(UploadServiceDefinition, SendsADefinitionForTheHostingServerThroughThePortal) {
  const TestServer server;
  ServiceManifest manifest = TownManifest();
  manifest.server_type = ServerType::kHostingServer;
  const FileSystemPath sd = WriteDefinition(manifest);
  const std::string original = ReadTestFile(sd);
  const auto content = [&] { return server.Get(server.SharingUrl() + "/content/users/admin")["items"].ToString(); };
  const std::string before = content();

  const Outcome outcome = Upload(server, sd, {{"in_server", server.PortalUrl()}});
  EXPECT_TRUE(FAILED(outcome.hr));
  EXPECT_THAT(outcome.messages, HasSubstr("The portal did not publish the service definition")) << outcome.messages;
  EXPECT_EQ(content(), before);
  EXPECT_TRUE(ReadTestFile(sd) == original);

  // A service of that name on the portal's server is not replaced by a definition that does not say so.
  server.CreateMapService("Town");
  const Outcome refused = Upload(server, sd, {{"in_server", server.PortalUrl()}});
  EXPECT_TRUE(refused.Has(1398)) << refused.messages;
}

// The sample map as a feature service for the portal's hosting server, staged.
FileSystemPath StageHostedWells() {
  ServiceDraft draft = ServiceDraft::Create("Wells", "", "FeatureServer", ServerType::kHostingServer);
  draft.Manifest().properties.Set("IsPortal", "true");
  draft.Manifest().item_info = ItemInfo{.title = "Wells of the town", .tags = {"wells"}};
  draft.Manifest().resources[0].document_path = WriteSampleMap(TestFolder() / "hosted").Text();
  draft.Manifest().resources[0].map_uri = "Layers";
  const FileSystemPath path = TestFolder() / "hosted/wells.sddraft";
  EXPECT_OK((TestFolder() / "user").CreateDirectories());
  EXPECT_OK(draft.Save(path));
  ToolRun stage(MakeComObject<GPStageService>(nullptr));
  EXPECT_OK(stage.Set("in_service_definition_draft", path.Text()));
  EXPECT_OK(stage.Set("out_service_definition", (TestFolder() / "user/wells.sd").Text()));
  EXPECT_OK(stage.Execute());
  return TestFolder() / "user/wells.sd";
}

// Also through the online service, which is a portal that does not say it is one.
TEST(UploadServiceDefinition, PublishesThroughThePortalAndPrintsTheHostedItems) {
  const FileSystemPath sd = StageHostedWells();
  const std::string original = ReadTestFile(sd);
  for (const bool is_portal : {true, false}) {
    SCOPED_TRACE(is_portal);
    const TestServer server({{"isPortal", is_portal}});
    ToolRun run(MakeComObject<GPUploadServiceDefinition>(nullptr));
    ASSERT_OK(run.Set("in_sd_file", sd.Text()));
    ASSERT_OK(run.Set("in_server", server.PortalUrl()));
    ASSERT_OK(run.Set("in_override", true));
    ASSERT_OK(run.Set("in_organization", true));
    ASSERT_OK(run.Set("in_folder_type", "NEW"));
    ASSERT_OK(run.Set("in_folder", "Towns"));  // On the hosting server, and in the user's content.
    const auto progressor = MakeComObject<Progressor>();
    ASSERT_OK(run.Execute(progressor.Get()));
    // The road steps on from the run's step, and ends at the end.
    EXPECT_THAT(progressor->steps, ::testing::ElementsAre("Publishing service definition..."));
    EXPECT_THAT(progressor->positions, ::testing::ElementsAre(1, 2, upload::UploadProgress::kSteps));

    const std::string id = ToText(run.FindParameter("out_featServiceItemID")->Value().Data());
    const std::string url = ToText(run.FindParameter("out_featureServiceURL")->Value().Data());
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(url, server.RestUrl() + "/services/Towns/Wells/FeatureServer");
    EXPECT_THAT(ToText(run.FindParameter("out_LayerIDMap")->Value().Data()), HasSubstr(R"({"id":0,"name":"Wells"})"));
    const JsonObject item = server.Get(server.SharingUrl() + "/content/items/" + id);
    EXPECT_EQ(item["access"].Text(), "org");
    EXPECT_EQ(item["title"].Text(), "Wells of the town");  // The definition's title, not the service's name.
    const JsonObject content = server.Get(server.SharingUrl() + "/content/users/admin");
    ASSERT_EQ(content["folders"].Elements().Size(), 1U);
    EXPECT_EQ(item["ownerFolder"], content["folders"].Elements()[0]["id"]);
    // The publisher found the item that the portal made for the service, and did its item steps on it.
    EXPECT_THAT(item["typeKeywords"].ToString(), HasSubstr("providerZDS"));
    EXPECT_THAT(server.Get(server.SharingUrl() + "/content/items/" + id + "/info/publishResults.json").ToString(),
                HasSubstr("Wells"));
    bool exists = false;
    ASSERT_OK(server.Admin().ServiceExists("Towns/Wells", "FeatureServer", exists));
    EXPECT_TRUE(exists);
    EXPECT_TRUE(ReadTestFile(sd) == original);
    EXPECT_THAT(SharingLog(sd), HasSubstr("1 Uploading the service definition.\n"
                                          "1 Publishing the service definition through the portal.\n"
                                          "1 Sharing the published items.\n"
                                          "1 The upload of the service definition has ended.\n"));
    ASSERT_OK(FileSystemPath(sd.Text() + ".log").Delete());
  }
}

class PortalItems : public ::testing::Test {
 protected:
  std::string ItemOf(const std::string& url) const {
    return server_.Get(server_.SharingUrl() + "/search", {{"field", "url"}, {"text", url}})["results"]
        .Elements()[0]["id"]
        .Text();
  }
  JsonObject Item(const std::string& id) const { return server_.Get(server_.SharingUrl() + "/content/items/" + id); }

  TestServer server_;
};

TEST_F(PortalItems, APublishingCallGivesTheItemsTheItemInformationAndMovesThemIntoTheFolder) {
  const std::string url = server_.CreateMapService("City/Town");
  const std::string folder_id =
      server_.Post(server_.SharingUrl() + "/content/users/admin/createFolder", {{"title", "Town maps"}})["folder"]["id"]
          .Text();
  ServiceManifest manifest = TownManifest();
  manifest.item_info->description = "Wells & roads";
  manifest.item_info->license_info = "Free";
  manifest.properties.Set("PortalFolderName", "Town maps");
  const struct {
    int calling_context;
    bool overwrite;
    bool updated, moved;
  } cases[] = {{0, false, false, false}, {3, true, true, false}, {2, false, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.calling_context);
    manifest.properties.Set("CallingContext", c.calling_context);
    manifest.overwrite = c.overwrite;
    upload::DefinitionCopy definition;
    ASSERT_OK(definition.Inspect(WriteDefinition(manifest, "town" + std::to_string(c.calling_context) + ".sd")));
    std::vector<std::string> ids;
    upload::UpdatePortalServiceItems(server_.Admin(), "City/Town", "MapServer", definition, ids);
    const JsonObject item = Item(ItemOf(url));
    EXPECT_EQ(ids.size(), c.updated ? 1U : 0U);
    EXPECT_EQ(item["title"].Text() == "The town" && item["licenseinfo"].Text() == "Free", c.updated);
    EXPECT_EQ(item["ownerFolder"].Text() == folder_id, c.moved);
  }
}

TEST_F(PortalItems, SharingHostedItemsStopsAtTheFirstThatCannotBeShared) {
  const std::string map = ItemOf(server_.CreateMapService("Town"));
  const std::string roads = ItemOf(server_.CreateMapService("Roads"));
  const RestConnection bob = server_.WithToken(server_.CreateUser("bob"));
  upload::DefinitionCopy definition;
  ASSERT_OK(definition.Inspect(WriteDefinition(TownManifest())));
  const ComPtr<IGPMessages> messages = NewGPMessages();
  upload::PortalRoad road(definition, *messages, nullptr);
  ASSERT_OK(road.Connect(server_.PortalUrl()));

  JsonObject reply;
  ASSERT_OK(road.Share({.map_service_id = map, .feature_service_id = roads}, {.share_public = true}));
  EXPECT_OK(bob.Get(server_.SharingUrl() + "/content/items/" + roads, reply));
  EXPECT_EQ(Item(map)["access"].Text(), "public");

  const std::string lots = ItemOf(server_.CreateMapService("Lots"));
  ASSERT_OK(road.Share({.map_service_id = "nothing", .feature_service_id = lots}, {.share_organization = true}));
  EXPECT_EQ(Item(lots)["access"].Text(), "private");
  EXPECT_THAT(messages->All().back().text, HasSubstr("nothing"));
}

}  // namespace
}  // namespace zandrel
