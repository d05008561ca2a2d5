/*
 * Runs the staging tool in this process on drafts written to disk and checks its result, its log
 * and the files it leaves. Each case saves a draft, sets the two parameters of a ToolRun, executes
 * it, and then opens the archive or the definition. Cases of a test share a folder, so old output
 * is deleted before each run. The active portal comes from an environment variable and other
 * settings from the registry, and both must be in place before Execute.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/framework/diagnostics/sharing_strings.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geoprocessing/tool_run.h"
#include "platform/mapping/definitions/service_draft.h"
#include "platform/mapping/document/map_document.h"
#include "portal/archive/archive_reader.h"
#include "staging/stage/stage_service.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// A client's publishing call stages for the portal that the client is signed in to; a call made as a service names
// its portal itself.
TEST(StageService, APublishingCallStagesForThePortalThatIsActive) {
  const FileSystemPath document = WriteSampleMap(TestFolder() / "data");
  // No server is started for this address, so the draft itself has to state the portal's version
  // and kind.
  const std::string draft_portal = "http://localhost:9/portal/";
  // Addresses are compared without regard to letter case or a closing slash. Context 2 has to
  // match the active portal, and having none counts as a mismatch; context 3 is let through
  // although the active portal is another one.
  const struct {
    const char* name;
    int context;
    const char* active;
    HRESULT hr;
  } cases[] = {
      {"the same portal, in other letters and without the slash", 2, "HTTP://Localhost:9/Portal", S_OK},
      {"another portal", 2, "http://localhost:9/other/", E_FAIL},
      {"no portal signed in to", 2, "", E_FAIL},
      {"a call made as a service", 3, "http://localhost:9/other/", S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceDraft draft = ServiceDraft::Create("Town", "City", "MapServer", ServerType::kServer);
    ServiceManifest& manifest = draft.Manifest();
    manifest.by_reference = true;
    manifest.properties.Set("CallingContext", c.context);
    manifest.properties.Set("includeDataInSDFile", "false");
    manifest.properties.Set("portalURL", draft_portal);
    manifest.properties.Set("PortalVersion", "11.3");
    // Given as text, like the version above it: a JSON boolean here would leave the portal
    // unknown.
    manifest.properties.Set("IsPortal", "true");
    manifest.resources[0].document_path = document.Text();
    manifest.resources[0].map_uri = "Layers";
    manifest.item_info = ItemInfo{.description = "Wells and roads", .access_information = "The town"};
    const FileSystemPath path = TestFolder() / "drafts/town.sddraft";
    ASSERT_OK(path.Parent().CreateDirectories());
    ASSERT_OK(draft.Save(path));
    const FileSystemPath sd = TestFolder() / "drafts/town.sd";
    IgnoreFailure(sd.Delete());
    // A log from an earlier case could hold the very message that the next case must not find.
    IgnoreFailure((TestFolder() / "drafts/town.sddraft.log").Delete());

    setenv("ZANDREL_PORTAL", c.active, 1);
    ToolRun run(MakeComObject<GPStageService>(nullptr));
    ASSERT_OK(run.Set("in_service_definition_draft", path.Text()));
    ASSERT_OK(run.Set("out_service_definition", sd.Text()));
    // The result is kept and judged later, so that the variable is unset before any check on the
    // outcome can end the test.
    const HRESULT hr = run.Execute();
    unsetenv("ZANDREL_PORTAL");
    EXPECT_EQ(hr, c.hr);
    // A refused draft must leave no output behind, not even a partial file.
    EXPECT_EQ(sd.IsFile(), SUCCEEDED(c.hr));
    const std::string log = ReadTestFile(TestFolder() / "drafts/town.sddraft.log");
    const std::string differs(GetSharingString(SharingString::kPortalDiffers));
    EXPECT_EQ(Contains(log, differs), FAILED(c.hr));
    // A refused case has no archive to open.
    if (FAILED(c.hr)) continue;
    // The map says what the item says.
    kelmSevenZip::C7ZipReader reader;
    ASSERT_OK(reader.OpenArchive(sd));
    ASSERT_OK(reader.ExtractItem("p310/sample.msd", TestFolder() / "out"));
    MapDocument staged;
    ASSERT_OK(MapDocument::Load(TestFolder() / "out/p310/sample.msd", staged));
    EXPECT_EQ(staged.maps[0].description, "Wells and roads");
    EXPECT_EQ(staged.maps[0].copyright, "The town");
  }
}

// A draft that does not say what its portal is asks the portal: the online service below 5.2 takes the old format.
TEST(StageService, AsksTheDraftsPortalWhatItIs) {
  const FileSystemPath document = WriteSampleMap(TestFolder() / "data");
  // Both portals report version 5.1, so only isPortal separates the old format from the current
  // one.
  const struct {
    bool is_portal;
    const char* folder;
  } cases[] = {{false, "p102"}, {true, "p310"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.is_portal);
    const TestServer server({{"portalVersion", "5.1"}, {"isPortal", c.is_portal}});
    ServiceDraft draft = ServiceDraft::Create("Town", "", "FeatureServer", ServerType::kHostingServer);
    draft.Manifest().properties.Set("CallingContext", 0);
    // PortalVersion and IsPortal are left out on purpose: the address is all the draft gives, and
    // the answers must come from the server.
    draft.Manifest().properties.Set("portalURL", server.PortalUrl());
    draft.Manifest().resources[0].document_path = document.Text();
    draft.Manifest().resources[0].map_uri = "Layers";
    const FileSystemPath path = TestFolder() / "asks/town.sddraft";
    ASSERT_OK(path.Parent().CreateDirectories());
    ASSERT_OK(draft.Save(path));
    const FileSystemPath sd = TestFolder() / "asks/town.sd";
    IgnoreFailure(sd.Delete());
    ToolRun run(MakeComObject<GPStageService>(nullptr));
    ASSERT_OK(run.Set("in_service_definition_draft", path.Text()));
    ASSERT_OK(run.Set("out_service_definition", sd.Text()));
    ASSERT_OK(run.Execute());
    kelmSevenZip::C7ZipReader reader;
    ASSERT_OK(reader.OpenArchive(sd));
    // The folder in the archive shows the chosen version, 102 for the online service and 310 for a
    // portal.
    EXPECT_THAT(reader.ListItems(), ::testing::Contains(std::string(c.folder) + "/sample.msd"));
  }
}

// A feature draft for a relational store becomes its ".zds" file, in place of the draft, and leaves no staging folder.
TEST(StageService, AFeatureServiceForARelationalStoreBecomesItsDefinition) {
  const FileSystemPath document = WriteSampleMap(TestFolder() / "data");
  MapDocument map;
  ASSERT_OK(MapDocument::Load(document, map));
  // The roads by an enterprise connection whose password must not be written as it is.
  PropertySet connection = EnterpriseConnection(TestFolder() / "data/sample.gpkg");
  connection.Set("PASSWORD", "s3cret");
  ASSERT_OK(BuildConnectString(connection, map.maps[0].layers[1].data.connection_string));
  // With the path cleared, the connection string is the only thing left that says where the roads
  // are.
  map.maps[0].layers[1].data.path = {};
  ASSERT_OK(map.Save(TestFolder() / "data/town.msd"));
  // The layer without data is added after town.msd is saved, so only broken.msd contains it.
  map.maps[0].layers.push_back({.name = "Nothing"});
  ASSERT_OK(map.Save(TestFolder() / "data/broken.msd"));
  // This setting asks for staged folders to be kept; the listings below show that none remains
  // here even so.
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "KeepStagedFolder", 1));

  for (const char* name : {"town", "broken"}) {
    SCOPED_TRACE(name);
    const bool broken = std::string_view(name) == "broken";
    // The draft is built and saved anew for each name, because the successful first run takes the
    // saved one away.
    ServiceDraft draft = ServiceDraft::Create("Town", "", "FeatureServer", ServerType::kZds);
    draft.Manifest().properties.Set("CallingContext", 0);
    draft.Manifest().resources[0].document_path = (TestFolder() / "data" / (std::string(name) + ".msd")).Text();
    draft.Manifest().resources[0].map_uri = "Layers";
    const FileSystemPath path = TestFolder() / "zds/town.sddraft";
    IgnoreFailure((TestFolder() / "zds/town.zds").Delete());
    ASSERT_OK(path.Parent().CreateDirectories());
    ASSERT_OK(draft.Save(path));
    ToolRun run(MakeComObject<GPStageService>(nullptr));
    ASSERT_OK(run.Set("in_service_definition_draft", path.Text()));
    ASSERT_OK(run.Set("out_service_definition", (TestFolder() / "zds/town.zds").Text()));
    const HRESULT hr = run.Execute();
    std::string messages;
    // Code and text are joined so that one search can match both, as in "1272 The draft has
    // errors".
    for (const GPMessage& message : run.Messages().All()) messages += std::to_string(message.code) + " " + message.text;

    std::vector<FileSystemPath> entries;
    ASSERT_OK((TestFolder() / "zds").List(entries));
    std::vector<std::string> names;
    for (const FileSystemPath& entry : entries) names.push_back(entry.FileName());
    if (broken) {
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_THAT(messages, HasSubstr("1272 The draft has errors that stop staging: 00100."));
      // After a failure the draft is still there and no definition has been written, so the user
      // can correct the draft and stage again.
      EXPECT_THAT(names, UnorderedElementsAre("town.sddraft", "town.sddraft.log"));
      continue;
    }
    ASSERT_OK(hr) << messages;
    // After success the definition stands in the draft's place, and only the log remains beside
    // it.
    EXPECT_THAT(names, UnorderedElementsAre("town.zds", "town.sddraft.log"));
    JsonObject definition;
    ASSERT_OK(JsonObject::ReadFile(TestFolder() / "zds/town.zds", definition));
    std::vector<std::string> layers;
    for (const JsonValue& layer : definition["layers"].Elements()) layers.push_back(layer["name"].Text());
    EXPECT_THAT(layers, ElementsAre("Wells", "Roads", "Parcels"));
    // The size is asserted first, since the next line reads element 0.
    ASSERT_EQ(definition["tables"].Elements().Size(), 1u);
    EXPECT_EQ(definition["tables"].Elements()[0]["name"].Text(), "Owners");
    EXPECT_EQ(definition["adminServiceInfo"]["name"].Text(), "Town");
    // The whole file is searched, so the password may not appear in plain form in any part of it.
    EXPECT_THAT(ReadTestFile(TestFolder() / "zds/town.zds"), Not(HasSubstr("s3cret")));
  }
}

}  // namespace
}  // namespace zandrel
