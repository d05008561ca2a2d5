#include <unistd.h>

#include <filesystem>

#include "platform/client/portal/sharing_admin.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/toolbox_set.h"
#include "platform/mapping/document/map_document.h"
#include "server_publishing.h"
#include "support/hosted_town.h"
#include "support/portal_publishing.h"
#include "support/process.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

// Who may have a published service read what: a user who is not an administrator serves only data of the data stores
// that an administrator registered, and what the definition brings; the service is that user's.
namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A map service of the document's map "Layers", by reference, for the portal's hosting server. `properties` go into
// its configuration.
std::string Draft(const std::string& name, const FileSystemPath& document, const std::string& properties = "{}") {
  return fmt::format(R"({{"manifest": {{
  "kind": 1, "serverType": 1, "byReference": true,
  "properties": {{"CallingContext": 0, "includeDataInSDFile": "false"}},
  "itemInfo": {{"title": "{0}"}},
  "resources": [{{"name": "{0}", "documentPath": "{1}", "mapUri": "Layers"}}],
  "configurations": [{{"folderName": "", "service": {{
    "serviceName": "{0}", "type": "MapServer", "clusterName": "default", "configuredState": "STARTED",
    "properties": {2}}}}}]}}}})",
                     name, document.Text(), properties);
}

// A staged definition of an image service, and its files unpacked.
struct StagedImage {
  FileSystemPath sd;
  FileSystemPath unpacked;
  std::string brought;  // The raster's entry in the definition.
};

// The definition with the raster that it brings made `text`, as a hostile client can send it.
void ReplaceEntry(const StagedImage& staged, const std::string& text) {
  ASSERT_OK((staged.unpacked / staged.brought).Write(text));
  const ProcessResult done = RunProgram(
      {"sh", "-c", fmt::format("cd '{}' && 7z u '{}' '{}'", staged.unpacked.Text(), staged.sd.Text(), staged.brought)});
  ASSERT_EQ(done.exit_status, 0) << done.out << done.err;
}

class PublishAccess : public ::testing::Test {
 protected:
  FileSystemPath Stage(const std::string& name, const FileSystemPath& document, const std::string& properties = "{}") {
    const FileSystemPath draft = WriteTestFile("drafts/" + name + ".sddraft", Draft(name, document, properties));
    const FileSystemPath sd = draft.WithExtension(".sd");
    const ToolOutcome staged = server_.Run(
        "StageService", {"in_service_definition_draft=" + draft.Text(), "out_service_definition=" + sd.Text()});
    EXPECT_TRUE(staged.Succeeded()) << staged.Messages();
    return sd;
  }

  // The definition with its document changed, as a hostile client can send it: each layer made to read `data`.
  static void Rewire(const FileSystemPath& sd, const FileSystemPath& data, const std::string& dataset = {}) {
    const FileSystemPath unpacked = TestFolder() / "unpacked" / sd.BaseName();
    ProcessResult done = RunProgram({"7z", "x", "-y", "-o" + unpacked.Text(), sd.Text()});
    ASSERT_EQ(done.exit_status, 0) << done.err;
    const std::string name = "p102/sample.msd";
    MapDocument document;
    ASSERT_OK(MapDocument::Load(unpacked / name, document));
    for (Layer& layer : document.maps[0].layers) {
      layer.data.path = data;
      if (!dataset.empty()) layer.data.dataset = dataset;
    }
    ASSERT_OK(document.Save(unpacked / name));
    done = RunProgram({"sh", "-c", fmt::format("cd '{}' && 7z u '{}' '{}'", unpacked.Text(), sd.Text(), name)});
    ASSERT_EQ(done.exit_status, 0) << done.out << done.err;
  }

  // The definition with `from` made `to` in its manifests, as a hostile client can send it.
  static void RewriteManifests(const FileSystemPath& sd, const std::string& from, const std::string& to) {
    const FileSystemPath unpacked = TestFolder() / "manifests" / sd.BaseName();
    ASSERT_EQ(RunProgram({"7z", "x", "-y", "-o" + unpacked.Text(), sd.Text(), "manifest.*"}).exit_status, 0);
    for (const std::string name : {"manifest.json", "manifest.xml"}) {
      std::string text = ReadTestFile(unpacked / name);
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
      }
      ASSERT_OK((unpacked / name).Write(text));
    }
    const ProcessResult done = RunProgram(
        {"sh", "-c", fmt::format("cd '{}' && 7z u '{}' manifest.json manifest.xml", unpacked.Text(), sd.Text())});
    ASSERT_EQ(done.exit_status, 0) << done.out << done.err;
  }

  // As ann, through the portal's hosting server.
  ToolOutcome UploadAsAnn(const FileSystemPath& sd) {
    server_.SignInAs("ann");
    const ToolOutcome outcome =
        server_.Run("UploadServiceDefinition", {"in_sd_file=" + sd.Text(), "in_server=" + server_.PortalUrl()});
    server_.SignInAs("admin");
    return outcome;
  }

  // The user's "Service Definition" item of the file, published by the portal; the failure's description.
  std::string PublishItemAs(const std::string& user, const std::string& token, const FileSystemPath& sd) {
    const SharingAdmin portal(server_.PortalUrl(), server_.WithToken(token));
    std::string item;
    EXPECT_OK(portal.AddItem(user, sd.BaseName(), "Service Definition", sd, item));
    JsonObject reply;
    last_publish_ = portal.PublishItem(user, item, reply);
    const std::string why = FAILED(last_publish_) ? GetErrorDescription() : "";
    ClearErrorInfo();
    return why;
  }
  std::string PublishItemAsAnn(const FileSystemPath& sd) { return PublishItemAs("ann", ann_, sd); }

  // Ann's CSV of two points as the hosted feature service "Spots", whose data the managed database holds; its tables.
  std::vector<std::string> PublishAnnsSpots() {
    JsonObject published;
    EXPECT_OK(PublishCsvItem(server_.WithToken(ann_), server_.SharingUrl(), "ann", "Spots", "x,y,name\n1,2,a\n3,4,b\n",
                             published));
    return DefinitionTables(
        server_.Get(server_.AdminUrl() + "/services/Hosted/Spots.FeatureServer")["jsonProperties"].Members());
  }

  // The image service `name` of the raster, by reference, staged and unpacked.
  StagedImage StageImage(const std::string& name, const FileSystemPath& raster) {
    const FileSystemPath draft = WriteTestFile("drafts/" + name + ".sddraft", fmt::format(R"({{"manifest": {{
    "kind": 1, "serverType": 0, "byReference": true, "properties": {{"CallingContext": 0}},
    "itemInfo": {{"title": "{0}"}}, "resources": [{{"name": "{0}", "documentPath": "{1}"}}],
    "configurations": [{{"folderName": "", "service": {{"serviceName": "{0}", "type": "ImageServer",
      "properties": {{"Path": "{1}"}}}}}}]}}}})",
                                                                                          name, raster.Text()));
    StagedImage staged{.sd = draft.WithExtension(".sd"), .unpacked = TestFolder() / "unpacked" / name};
    const ToolOutcome done = server_.Run(
        "StageService", {"in_service_definition_draft=" + draft.Text(), "out_service_definition=" + staged.sd.Text()});
    EXPECT_TRUE(done.Succeeded()) << done.Messages();
    EXPECT_EQ(RunProgram({"7z", "x", "-y", "-o" + staged.unpacked.Text(), staged.sd.Text()}).exit_status, 0);
    std::vector<FileSystemPath> files;
    EXPECT_OK(staged.unpacked.ListFilesRecursively(files));
    const auto brought =
        std::ranges::find_if(files, [&](const FileSystemPath& f) { return f.FileName() == raster.FileName(); });
    if (brought != files.end()) staged.brought = brought->Text().substr(staged.unpacked.Text().size() + 1);
    return staged;
  }

  bool ImageServiceExists(const std::string& name) const {
    bool exists = true;
    EXPECT_OK(server_.Admin().ServiceExists(name, "ImageServer", exists));
    return exists;
  }

  bool ServiceExists(const std::string& name) const {
    bool exists = true;
    EXPECT_OK(server_.Admin().ServiceExists(name, "MapServer", exists));
    return exists;
  }

  void RegisterFolder(const std::string& name, const FileSystemPath& folder) const {
    const JsonObject item{
        {"path", "/fileShares/" + name}, {"type", "folder"}, {"info", JsonObject{{"path", folder.Text()}}}};
    server_.Post(server_.AdminUrl() + "/data/registerItem", {{"item", item.ToString()}});
  }

  TestServer server_;
  HRESULT last_publish_ = S_OK;  // Of `PublishItemAs`.
  const std::string ann_ = server_.CreateUser("ann");
  const std::string bob_ = server_.CreateUser("bob");
};

// The road of a user who uploads a definition to the portal, which has its hosting server publish the item.
TEST_F(PublishAccess, AUsersServiceReadsOnlyARegisteredStoreAndIsThatUsers) {
  const FileSystemPath hidden = TestFolder() / "bob";
  WriteSampleData(hidden);
  const FileSystemPath hostile = Stage("Hidden", WriteSampleMap(TestFolder() / "ann"));
  Rewire(hostile, hidden / "sample.gpkg");
  const ToolOutcome refused = UploadAsAnn(hostile);
  EXPECT_FALSE(refused.Succeeded());
  EXPECT_THAT(refused.Messages(), HasSubstr((hidden / "sample.gpkg").Text()));
  EXPECT_THAT(refused.Messages(), HasSubstr("Register its data store with the server, or publish the data by value"));
  EXPECT_FALSE(ServiceExists("Hidden"));

  // Data of a registered store stays where it is, and the service reads it there.
  const FileSystemPath shared = TestFolder() / "shared";
  const FileSystemPath document = WriteSampleMap(shared);
  RegisterFolder("shared", shared);
  const ToolOutcome published = UploadAsAnn(Stage("Wells", document));
  ASSERT_TRUE(published.Succeeded()) << published.Messages();
  const std::string item = published.Output("out_mapServiceItemID");
  ASSERT_FALSE(item.empty()) << published.json.ToString();
  EXPECT_EQ(server_.Get(server_.SharingUrl() + "/content/items/" + item)["owner"].Text(), "ann");
  const std::string query = server_.RestUrl() + "/services/Wells/MapServer/0/query";
  JsonObject rows;
  EXPECT_OK(server_.WithToken(ann_).Get(query, rows, {{"where", "1=1"}}));
  EXPECT_EQ(rows["features"].Elements().Size(), 3u);
  EXPECT_EQ(server_.WithToken(bob_).Get(query, rows, {{"where", "1=1"}}), E_ACCESSDENIED);
  ClearErrorInfo();

  // A link in a registered folder leads no further than the folder.
  ASSERT_EQ(RunProgram({"ln", "-s", (hidden / "sample.gpkg").Text(), (shared / "peek.gpkg").Text()}).exit_status, 0);
  Rewire(hostile, shared / "peek.gpkg");
  const ToolOutcome linked = UploadAsAnn(hostile);
  EXPECT_FALSE(linked.Succeeded());
  EXPECT_THAT(linked.Messages(), HasSubstr((shared / "peek.gpkg").Text()));
  EXPECT_FALSE(ServiceExists("Hidden"));
}

// A definition that copies a database by value brings the copy, which its layers read; one whose manifest claims to
// have copied the database that its layers read in place is held to the same rule as any other.
TEST_F(PublishAccess, AClaimToHaveCopiedADatabaseOpensNothingOfIt) {
  const FileSystemPath hidden = TestFolder() / "bob";
  WriteSampleData(hidden);
  const FileSystemPath own = TestFolder() / "ann";
  const FileSystemPath sd = Stage("Claimed", WriteSampleMap(own));
  RewriteManifests(sd, own.Text(), hidden.Text());
  Rewire(sd, hidden / "sample.gpkg");
  const std::string refused = PublishItemAsAnn(sd);
  EXPECT_THAT(refused, HasSubstr((hidden / "sample.gpkg").Text())) << refused;
  EXPECT_FALSE(ServiceExists("Claimed"));
}

// A raster that a definition brings may be a VRT, which reads the rasters that it names: they are held to the rule too.
TEST_F(PublishAccess, ABroughtVrtReadsNoRasterOutsideARegisteredStore) {
  const FileSystemPath hidden = WriteSampleRaster(TestFolder() / "bob", 64);
  const FileSystemPath own = WriteSampleRaster(TestFolder() / "ann");
  const FileSystemPath vrt = TestFolder() / "ann/view.vrt";
  ASSERT_EQ(RunProgram({"gdalbuildvrt", "-q", vrt.Text(), own.Text()}).exit_status, 0);
  const StagedImage staged = StageImage("View", vrt);
  ASSERT_FALSE(staged.brought.empty());

  // A relative name that the VRT does not call relative to itself GDAL takes from the working folder of the server,
  // which its workers share; below it lies a raster of bob's.
  const std::string below = fmt::format("publish-access-{}", getpid());
  const FileSystemPath working = FileSystemPath(std::filesystem::current_path().string()) / below;
  const FileSystemPath beside = WriteSampleRaster(working, 64);
  const struct {
    const char* name;
    std::string source;
    const char* relative;
    std::string shown;
  } cases[] = {
      {"a path", hidden.Text(), "0", hidden.Text()},
      {"a connection that GDAL opens", "vrt://" + hidden.Text(), "0", hidden.Text()},
      {"a name from the working folder", below + "/" + beside.FileName(), "0", below},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = ReadTestFile(staged.unpacked / staged.brought);
    const size_t start = text.find("<SourceFilename");
    const size_t end = text.find("</SourceFilename>", start);
    ASSERT_NE(end, std::string::npos);
    text.replace(start, end - start, fmt::format("<SourceFilename relativeToVRT=\"{}\">{}", c.relative, c.source));
    ReplaceEntry(staged, text);
    const std::string refused = PublishItemAsAnn(staged.sd);
    EXPECT_THAT(refused, HasSubstr(c.shown)) << refused;
    EXPECT_FALSE(ImageServiceExists("View"));
  }
  ASSERT_OK(working.DeleteTree());
}

// GDAL opens a raster by what its file holds, whatever its name: of a user's definition, only a format that holds its
// own data opens. One that names a data file elsewhere, a tile service or other data reads what nobody checked.
TEST_F(PublishAccess, ABroughtRasterOfAFormatThatNamesOtherDataIsRefused) {
  const FileSystemPath bob = TestFolder() / "bob";
  const FileSystemPath hidden = WriteSampleRaster(bob, 64);
  WriteSampleData(bob);
  const FileSystemPath mrf = bob / "secret.mrf";
  ASSERT_EQ(RunProgram({"gdal_translate", "-q", "-of", "MRF", hidden.Text(), mrf.Text()}).exit_status, 0);
  std::string meta = ReadTestFile(mrf);
  std::vector<FileSystemPath> files;
  ASSERT_OK(bob.ListFilesRecursively(files));
  const auto data = std::ranges::find_if(files, [&](const FileSystemPath& f) {
    return f.FileName().starts_with("secret.") && !f.HasExtension(".mrf") && !f.HasExtension(".idx") &&
           !f.HasExtension(".xml");
  });
  ASSERT_NE(data, files.end());
  const size_t raster_end = meta.find("</Raster>");
  ASSERT_NE(raster_end, std::string::npos) << meta;
  meta.insert(raster_end, fmt::format("<DataFile>{}</DataFile><IndexFile>{}</IndexFile>", data->Text(),
                                      mrf.WithExtension(".idx").Text()));
  const StagedImage staged = StageImage("Plain", WriteSampleRaster(TestFolder() / "ann"));
  ASSERT_FALSE(staged.brought.empty());
  const FileSystemPath plain = staged.sd.WithExtension(".plain.sd");
  ASSERT_EQ(RunProgram({"cp", staged.sd.Text(), plain.Text()}).exit_status, 0);

  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"a raster whose data file lies elsewhere", meta, "MRF"},
      {"a tile service",
       fmt::format(R"(<GDAL_WMS><Service name="TMS"><ServerUrl>file://{}/${{z}}/${{x}}/${{y}}.png</ServerUrl>
</Service><DataWindow><UpperLeftX>0</UpperLeftX><UpperLeftY>64</UpperLeftY><LowerRightX>64</LowerRightX>
<LowerRightY>0</LowerRightY><TileLevel>0</TileLevel><TileCountX>1</TileCountX><TileCountY>1</TileCountY></DataWindow>
<BlockSizeX>64</BlockSizeX><BlockSizeY>64</BlockSizeY><BandsCount>1</BandsCount></GDAL_WMS>)",
                   bob.Text()),
       "WMS"},
      {"a VRT of features",
       fmt::format(R"(<OGRVRTDataSource><OGRVRTLayer name="wells"><SrcDataSource>{}</SrcDataSource>
</OGRVRTLayer></OGRVRTDataSource>)",
                   (bob / "sample.gpkg").Text()),
       (bob / "sample.gpkg").Text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReplaceEntry(staged, c.text);
    const std::string refused = PublishItemAsAnn(staged.sd);
    EXPECT_THAT(refused, HasSubstr(c.shown)) << refused;
    EXPECT_FALSE(ImageServiceExists("Plain"));
  }
  // A raster that holds its own data is the user's to serve.
  EXPECT_EQ(PublishItemAsAnn(plain), "");
  EXPECT_TRUE(ImageServiceExists("Plain"));
}

// A user's hosted tables lie in the managed database, which another user does not reach by reference, though the
// owner does; nor may a definition place the cache or the output of its service outside the server's directories.
TEST_F(PublishAccess, OnlyTheOwnerServesAHostedTableAndNoCacheLiesOutsideTheServer) {
  const std::vector<std::string> tables = PublishAnnsSpots();
  ASSERT_FALSE(tables.empty());
  const FileSystemPath sample = WriteSampleMap(TestFolder() / "data");
  const FileSystemPath stolen = Stage("Stolen", sample);
  Rewire(stolen, server_.Root() / "data/managed.gpkg", tables[0]);
  const std::string refused = PublishItemAs("bob", bob_, stolen);
  EXPECT_THAT(refused, HasSubstr("of the managed database")) << refused;
  EXPECT_THAT(refused, HasSubstr(tables[0]));
  EXPECT_FALSE(ServiceExists("Stolen"));
  EXPECT_EQ(PublishItemAsAnn(stolen), "");
  EXPECT_TRUE(ServiceExists("Stolen"));

  // Nor is the folder put in place of the server's own without a word.
  const struct {
    const char* property;
    const char* named;
    const char* service;
  } placed_dirs[] = {{"cacheDir", "cacheDir", "PlacedCache"},
                     {"outputDir", "outputDir", "PlacedOutput"},
                     {"OUTPUTDIR", "outputDir", "PlacedOutputInCapitals"}};
  for (const auto& [property, named, service] : placed_dirs) {
    SCOPED_TRACE(property);
    const std::string name = service;
    const std::string placed = PublishItemAsAnn(Stage(name, sample, fmt::format(R"({{"{}": "/etc"}})", property)));
    EXPECT_THAT(placed, HasSubstr(fmt::format("'/etc' as its {}, which is not a directory of the server", named)))
        << placed;
    // A refusal of what the user gave is the user's to mend, and names none of the server's own files.
    EXPECT_EQ(last_publish_, E_INVALIDARG);
    EXPECT_THAT(placed, Not(HasSubstr(server_.Root().Text())));
    EXPECT_FALSE(ServiceExists(name));
  }
  // A definition with a link in it is refused by its item's name.
  const FileSystemPath linked = Stage("Linked", sample);
  ASSERT_EQ(symlink("../data", (TestFolder() / "extras-data").Text().c_str()), 0);
  ASSERT_EQ(
      RunProgram({"sh", "-c", fmt::format("cd '{}' && 7z u -snl '{}' extras-data", TestFolder().Text(), linked.Text())})
          .exit_status,
      0);
  const std::string link_refused = PublishItemAsAnn(linked);
  EXPECT_EQ(last_publish_, E_INVALIDARG);
  EXPECT_THAT(link_refused, HasSubstr("The item 'extras-data' of the archive 'Linked.sd'")) << link_refused;
  EXPECT_THAT(link_refused, Not(HasSubstr(server_.Root().Text())));
  // What the definition brings is the publisher's own.
  EXPECT_EQ(PublishItemAs("bob", bob_, Stage("Brought", sample)), "");
  EXPECT_TRUE(ServiceExists("Brought"));
}

// The portal's own publish of a user's definition item takes the same check; the roads that only administrators take
// (the server's uploads and its publishing tools, which the data store tools are among) stay closed to a user.
TEST_F(PublishAccess, ThePortalsPublishChecksTooAndTheAdministratorsRoadsStayClosed) {
  const FileSystemPath hidden = TestFolder() / "bob";
  WriteSampleData(hidden);
  const FileSystemPath hostile = Stage("Hidden", WriteSampleMap(TestFolder() / "ann"));
  Rewire(hostile, hidden / "sample.gpkg");
  const SharingAdmin portal(server_.PortalUrl(), server_.WithToken(ann_));
  std::string item;
  ASSERT_OK(portal.AddItem("ann", "Hidden", "Service Definition", hostile, item));
  JsonObject published;
  EXPECT_EQ(PublishAndWait(server_.WithToken(ann_), server_.SharingUrl() + "/content/users/ann/publish",
                           {{"itemId", item},
                            {"filetype", "serviceDefinition"},
                            {"publishParameters", JsonObject{{"name", "Hidden"}}.ToString()}},
                           published),
            E_FAIL);
  EXPECT_THAT(GetErrorDescription(), HasSubstr((hidden / "sample.gpkg").Text()));
  ClearErrorInfo();
  EXPECT_FALSE(ServiceExists("Hidden"));

  // A connection without an account of its own reaches the server as whoever is signed in.
  JsonObject connection;
  ASSERT_OK(JsonObject::Parse(ReadTestFile(server_.Root() / "connection.json"), connection));
  connection.Remove("username");
  connection.Remove("password");
  WriteTestFile("ann-server/connection.json", connection.ToString());
  server_.SignInAs("ann");
  const ToolOutcome uploaded = server_.Run(
      "UploadServiceDefinition", {"in_sd_file=" + hostile.Text(), "in_server=" + (TestFolder() / "ann-server").Text()});
  server_.SignInAs("admin");
  EXPECT_FALSE(uploaded.Succeeded());
  EXPECT_FALSE(ServiceExists("Hidden"));
  const std::string tools = server_.RestUrl() + "/services/System/PublishingTools/GPServer/";
  for (const std::string task : {"PublishServiceDefinition", "PublishDatasetsInDataStore", "PublishPortalService"}) {
    SCOPED_TRACE(task);
    EXPECT_EQ(server_.WithToken(ann_).Post(tools + task + "/submitJob", {{"inputs", "[]"}}), E_ACCESSDENIED);
    ClearErrorInfo();
  }
}

// A geoprocessing service "Fonts" of a toolbox of ann's, staged for the portal's hosting server.
FileSystemPath StageFonts(const TestServer& server, Toolbox& toolbox) {
  const FileSystemPath folder = TestFolder() / "ann";
  EXPECT_OK(folder.CreateDirectories());
  toolbox = {.name = "Tools", .tools = {{.name = "ListFonts", .stock_tool = "AvailableFonts"}}};
  EXPECT_OK(WriteToolboxFile(folder / "tools.tbx", toolbox));
  const FileSystemPath draft = WriteTestFile("drafts/Fonts.sddraft", fmt::format(R"({{"manifest": {{
    "kind": 1, "serverType": 1, "byReference": true, "properties": {{"CallingContext": 0}},
    "itemInfo": {{"title": "Fonts"}}, "resources": [{{"name": "Fonts", "documentPath": "{}"}}],
    "configurations": [{{"folderName": "", "service": {{"serviceName": "Fonts", "type": "GPServer",
      "properties": {{}}}}}}]}}}})",
                                                                                 (folder / "tools.tbx").Text()));
  const FileSystemPath sd = draft.WithExtension(".sd");
  StageOnServer(server, draft, sd);
  return sd;
}

// A task's default that names a file is read when the task runs, so a toolbox's defaults are held to the same rule.
TEST_F(PublishAccess, AToolboxOfAUserNamesNoDataOutsideARegisteredStore) {
  const FileSystemPath hidden = TestFolder() / "bob";
  WriteSampleData(hidden);
  Toolbox toolbox;
  const FileSystemPath sd = StageFonts(server_, toolbox);
  ASSERT_FALSE(HasFatalFailure());

  const FileSystemPath unpacked = TestFolder() / "unpacked/Fonts";
  ASSERT_EQ(RunProgram({"7z", "x", "-y", "-o" + unpacked.Text(), sd.Text()}).exit_status, 0);
  std::vector<FileSystemPath> files;
  ASSERT_OK(unpacked.ListFilesRecursively(files));
  const auto found = std::ranges::find_if(files, [](const FileSystemPath& f) { return f.HasExtension(".tbx"); });
  ASSERT_NE(found, files.end());
  toolbox.tools[0].defaults.Set("in_data", (hidden / "sample.gpkg").Text());
  ASSERT_OK(WriteToolboxFile(*found, toolbox));
  const std::string relative = found->Text().substr(unpacked.Text().size() + 1);
  ASSERT_EQ(RunProgram({"sh", "-c", fmt::format("cd '{}' && 7z u '{}' '{}'", unpacked.Text(), sd.Text(), relative)})
                .exit_status,
            0);
  const std::string refused = PublishItemAsAnn(sd);
  EXPECT_THAT(refused, HasSubstr((hidden / "sample.gpkg").Text())) << refused;
  bool exists = true;
  EXPECT_OK(server_.Admin().ServiceExists("Fonts", "GPServer", exists));
  EXPECT_FALSE(exists);
}

// The portal's publish of a definition of a kind that it lists no layers of: the service stands with its owner's item,
// which the answer names.
TEST_F(PublishAccess, AGeoprocessingServiceFromThePortalHasItsOwnersItem) {
  Toolbox toolbox;
  const FileSystemPath sd = StageFonts(server_, toolbox);
  ASSERT_FALSE(HasFatalFailure());
  const SharingAdmin portal(server_.PortalUrl(), server_.WithToken(ann_));
  std::string item;
  ASSERT_OK(portal.AddItem("ann", "Fonts", "Service Definition", sd, item));
  JsonObject reply;
  ASSERT_OK(portal.PublishItem("ann", item, reply)) << GetErrorDescription();
  const JsonArray services = reply["services"].Elements();
  ASSERT_EQ(services.Size(), 1U) << reply.ToString();
  EXPECT_THAT(services[0]["serviceurl"].Text(), HasSubstr("/services/Fonts/GPServer"));
  JsonObject made;
  ASSERT_OK(server_.WithToken(ann_).Get(server_.SharingUrl() + "/content/items/" + services[0]["serviceItemId"].Text(),
                                        made));
  EXPECT_EQ(made["owner"].Text(), "ann");
  EXPECT_EQ(made["type"].Text(), "Geoprocessing Service");
}

}  // namespace
}  // namespace zandrel
