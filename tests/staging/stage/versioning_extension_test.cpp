/*
 * Stages map services over small enterprise geodatabases and checks two outcomes: whether
 * VersionManagementServer is enabled in the packed service configuration, and what the staging log
 * says. WriteDatabase returns a connection string; Stage wraps it in a map and a draft, runs the
 * staging tool and reads the configuration back out of the archive. The request for the extension
 * travels through a current-user registry value, not through an argument of Stage, so the test
 * must write that value before it stages.
 */
#include "staging/stage/versioning_extension.h"

#include "platform/framework/settings/registry.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/table.h"
#include "platform/geoprocessing/tool_run.h"
#include "platform/mapping/definitions/definition_files.h"
#include "platform/mapping/definitions/service_draft.h"
#include "portal/archive/archive_reader.h"
#include "staging/stage/stage_service.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

// "parcels" and the table "owners" in an enterprise geodatabase, each registered as versioned when asked.
std::string WriteDatabase(const std::string& name, bool parcels_versioned, bool owners_versioned) {
  const FileSystemPath path = TestFolder() / (name + ".gpkg");
  WorkspacePtr workspace;
  EXPECT_OK(Workspace::Create(WorkspaceKind::kEnterprise, path, workspace));
  const Fields fields = {{"fid", FieldType::kOID}, {"name", FieldType::kString}};
  Fields with_shape = fields;
  // Only parcels gets a geometry column, which makes it a feature class while owners stays a plain
  // table. The staging log names the two kinds differently, so the cases depend on this.
  with_shape.push_back({.name = "geom", .type = FieldType::kGeometry, .geometry = {GeometryType::kPoint, {}}});
  TablePtr table;
  EXPECT_OK(workspace->CreateTable("parcels", with_shape, table));
  EXPECT_OK(table->RegisterAsVersioned(parcels_versioned));
  EXPECT_OK(workspace->CreateTable("owners", fields, table));
  EXPECT_OK(table->RegisterAsVersioned(owners_versioned));
  std::string connection;
  EXPECT_OK(BuildConnectString(EnterpriseConnection(path), connection));
  return connection;
}

struct Staged {
  bool extension_enabled = false;
  std::string log;
};

// A map service with editing over that data, for a server, staged by reference.
Staged Stage(const std::string& name, const std::string& connection, const std::string& capabilities) {
  const FileSystemPath folder = TestFolder() / name;
  EXPECT_OK(folder.CreateDirectories());
  MapDocument document;
  Map& map = document.maps.emplace_back();
  Layer group{.name = "Group", .type = LayerType::kGroup};
  group.layers.push_back({.name = "Parcels", .data = {.dataset = "parcels", .connection_string = connection}});
  // push_back copies the group, so its layer must already be inside. Because parcels is nested, a
  // check that looked at top-level layers alone would miss it.
  map.layers.push_back(group);
  map.tables.push_back(
      {.name = "Owners", .type = LayerType::kTable, .data = {.dataset = "owners", .connection_string = connection}});
  EXPECT_OK(document.Save(folder / "town.msd"));

  ServiceDraft draft = ServiceDraft::Create("Town", "", "MapServer", ServerType::kServer);
  ServiceManifest& manifest = draft.Manifest();
  manifest.by_reference = true;
  manifest.properties.Set("includeDataInSDFile", "false");
  manifest.resources[0].document_path = (folder / "town.msd").Text();
  manifest.resources[0].map_uri = "Layers";
  JsonObject service = manifest.configurations[0].Json();
  service.Set("extensions",
              JsonArray{JsonObject{{"typeName", "FeatureServer"}, {"enabled", true}, {"capabilities", capabilities}},
                        JsonObject{{"typeName", "VersionManagementServer"}, {"enabled", false}}});
  const FileSystemPath draft_path = folder / "town.sddraft";
  EXPECT_OK(draft.Save(draft_path));

  ToolRun run(MakeComObject<GPStageService>(nullptr));
  EXPECT_OK(run.Set("in_service_definition_draft", draft_path.Text()));
  EXPECT_OK(run.Set("out_service_definition", (folder / "town.sd").Text()));
  EXPECT_OK(run.Execute());
  kelmSevenZip::C7ZipReader reader;
  EXPECT_OK(reader.OpenArchive(folder / "town.sd"));
  std::string text;
  EXPECT_OK(reader.ExtractItemToMemory(kServiceConfigurationFile, text));
  ServiceConfiguration configuration;
  JsonObject json;
  EXPECT_OK(JsonObject::Parse(text, json));
  EXPECT_OK(ServiceConfiguration::FromDocument(json, configuration));
  // A configuration without the extension falls back to a default ServiceExtension instead of
  // failing the test. The log member keeps its empty default until the read below.
  Staged staged{configuration.FindExtension("VersionManagementServer").value_or(ServiceExtension{}).enabled};
  // The log lies beside the draft as town.sddraft.log. A failed read is tolerated, so a run that
  // leaves no log file can still pass the cases that expect no message.
  IgnoreFailure(FileSystemPath(draft_path.Text() + ".log").Read(staged.log));
  return staged;
}

TEST(VersioningExtension, IsSwitchedOnOnlyForEditableVersionedDataWhenTheProfileAsks) {
  const std::string versioned = WriteDatabase("versioned", true, true);
  // The first case meets every condition and each later one breaks a single condition. Only
  // unversioned data is expected in the log; a missing request or missing editing is silent. Each
  // WriteDatabase call needs its own name, as the name becomes the file name.
  const struct {
    const char* what;
    bool asked;
    std::string connection;
    const char* capabilities;
    bool enabled;
    const char* logged;  // Empty for nothing.
  } cases[] = {
      {"everything versioned", true, versioned, "Query,Create,Editing", true, ""},
      {"not asked for", false, versioned, "Query,Editing", false, ""},
      {"no editing", true, versioned, "Query,Extract", false, ""},
      {"a table not versioned", true, WriteDatabase("tables", true, false), "Editing", false, "standalone tables"},
      {"a layer in a group not versioned", true, WriteDatabase("layers", false, true), "Editing", false,
       "feature classes"},
  };
  // Gives each case its own folder, run0 to run4, so one case cannot read the draft, archive or
  // log of another.
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The value outlives a case, so it is written on each pass: the second case would otherwise
    // inherit the first one's request.
    ASSERT_OK(SetRegistryString(RegistryRoot::kCurrentUser, std::string(kProfileKey) + "\\Sharing", "TestSOE",
                                c.asked ? "versionmanagementserver" : ""));
    const Staged staged = Stage("run" + std::to_string(run++), c.connection, c.capabilities);
    EXPECT_EQ(staged.extension_enabled, c.enabled);
    if (*c.logged) {
      EXPECT_THAT(staged.log, HasSubstr(std::string("Some or all of the ") + c.logged + " do not meet the criteria"));
    } else {
      EXPECT_THAT(staged.log, ::testing::Not(HasSubstr("do not meet the criteria")));
    }
  }
}

}  // namespace
}  // namespace zandrel
