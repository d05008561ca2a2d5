/*
 * Tests the staging tool on a map service and, in one test, a locator, from the draft on disk to
 * the contents of the finished archive. TownDraft gives a draft that stages without errors, each
 * test changes what it is about, WriteDraft saves it, and Stage runs the tool and returns its
 * result and messages. StagedManifest and the archive reader then look inside the definition,
 * while NamesIn checks that the drafts folder holds nothing unexpected, which matters as much for
 * failed runs as for good ones. Some tests change registry settings or an environment variable
 * that the tool reads during the run, so these are set before staging.
 */
#include "staging/stage/stage_service.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/framework/data/metadata_xml.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/framework/settings/environment.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/tool_run.h"
#include "platform/mapping/definitions/definition_files.h"
#include "platform/mapping/definitions/service_draft.h"
#include "platform/mapping/document/map_document.h"
#include "platform/tiles/images/tile_codec.h"
#include "platform/tiles/packages/item_info_file.h"
#include "platform/tiles/scheme/cache_info.h"
#include "portal/archive/archive_reader.h"
#include "support/fake_clock.h"
#include "support/process.h"
#include "support/sample_data.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// A map service "Town" of the sample map, staged by reference for a server.
ServiceDraft TownDraft(const FileSystemPath& document) {
  // Calling context 0 is the server case that most tests build on; tests of a publishing call set
  // it to 2. The map's name has to match a map in the document, here "Layers", or staging fails.
  ServiceDraft draft = ServiceDraft::Create("Town", "City", "MapServer", ServerType::kServer);
  ServiceManifest& manifest = draft.Manifest();
  manifest.by_reference = true;
  manifest.properties.Set("CallingContext", 0);
  manifest.properties.Set("includeDataInSDFile", "false");
  manifest.item_info = ItemInfo{.title = "The town", .snippet = "Wells and roads", .tags = {"town"}};
  manifest.resources[0].document_path = document.Text();
  manifest.resources[0].map_uri = "Layers";
  return draft;
}

// The log appears beside the draft as the draft's name with ".log" added, so the name given here
// also decides the log's name. Drafts of the same name replace each other.
FileSystemPath WriteDraft(const ServiceDraft& draft, std::string_view name = "town.sddraft") {
  const FileSystemPath path = TestFolder() / "drafts" / name;
  EXPECT_OK(path.Parent().CreateDirectories());
  EXPECT_OK(draft.Save(path));
  return path;
}

// The output is not deleted here, so a caller that stages to one path repeatedly has to delete the
// file between runs. The caller also passes the tool, which decides whether two runs share its
// state.
HRESULT Stage(const ComPtr<IGPFunction>& tool, const FileSystemPath& draft, const FileSystemPath& output,
              std::optional<int> version = std::nullopt, std::string* messages = nullptr) {
  ToolRun run(tool);
  EXPECT_OK(run.Set("in_service_definition_draft", draft.Text()));
  EXPECT_OK(run.Set("out_service_definition", output.Text()));
  // Without a version the parameter is left unset, which is how a test reaches the tool's default
  // format.
  if (version) {
    EXPECT_OK(run.Set("staging_version", *version));
  }
  const HRESULT hr = run.Execute();
  if (messages) {
    for (const GPMessage& message : run.Messages().All())
      *messages += std::to_string(message.code) + " " + message.text + "\n";
  }
  return hr;
}

// For tests that need no state to pass from one run to the next.
ComPtr<IGPFunction> NewTool() { return MakeComObject<GPStageService>(nullptr); }

// Folders are listed along with files, so a staging folder left behind shows up here. The order is
// not promised, and callers compare without regard to it.
std::vector<std::string> NamesIn(const FileSystemPath& folder) {
  std::vector<FileSystemPath> entries;
  EXPECT_OK(folder.List(entries));
  std::vector<std::string> names;
  for (const FileSystemPath& entry : entries) names.push_back(entry.FileName());
  return names;
}

// Unpacks just the manifest, into a folder that calls share, so use the returned value and not the
// file, which the next call replaces. The JSON manifest is the default; pass the XML one's name to
// check that form.
ServiceManifest StagedManifest(const FileSystemPath& sd, std::string_view file = kManifestJsonFile) {
  kelmSevenZip::C7ZipReader reader;
  EXPECT_OK(reader.OpenArchive(sd));
  const FileSystemPath out = TestFolder() / "extracted";
  EXPECT_OK(reader.ExtractItem(file, out));
  ServiceManifest manifest;
  EXPECT_OK(ReadManifestFile(out / file, manifest));
  return manifest;
}

TEST(StageService, StagesAMapServiceByReference) {
  const FileSystemPath document = WriteSampleMap(TestFolder() / "data");
  const FileSystemPath draft = WriteDraft(TownDraft(document));
  // A JPEG under a PNG's name, as some clients write it.
  std::string jpeg;
  // The size of 40 by 30 marks this picture, so that the test can tell it in the package from one
  // that staging would draw itself.
  const TileImage red(40, 30, MakePixel(220, 30, 30));
  ASSERT_OK(TileEncoder({.format = TileEncoding::Format::kJpeg}).Encode(red.View(), jpeg));
  ASSERT_OK(WriteTestFile("drafts/Thumbnail.png", jpeg).CopyTo(draft.Parent() / "Thumbnail.png"));
  const FileSystemPath sd = TestFolder() / "drafts/town.sd";
  ASSERT_OK(Stage(NewTool(), draft, sd));

  kelmSevenZip::C7ZipReader reader;
  ASSERT_OK(reader.OpenArchive(sd));
  // The list is exact: an extra item fails as well as a missing one. By reference the map document
  // travels and no data does, and the thumbnail gets its lower-case name and its place under
  // kelminfo.
  EXPECT_THAT(reader.ListItems(),
              UnorderedElementsAre("manifest.xml", "manifest.json", "serviceconfiguration.json",
                                   "kelminfo/iteminfo.xml", "kelminfo/item.pkinfo", "kelminfo/metadata/metadata.xml",
                                   "kelminfo/thumbnail/thumbnail.png", "p310/sample.msd"));
  // Beside the definition a run leaves only its log; the folder in which the package was put
  // together must be gone.
  EXPECT_THAT(NamesIn(draft.Parent()),
              UnorderedElementsAre("town.sddraft", "town.sddraft.log", "town.sd", "Thumbnail.png"));

  // Read from the XML manifest, while StagedManifest takes the JSON one unless told otherwise, so
  // this test covers both the presence and the content of the XML form.
  const ServiceManifest staged = StagedManifest(sd, kManifestXmlFile);
  EXPECT_EQ(staged.kind, ManifestKind::kStaged);
  EXPECT_EQ(staged.host_name, MachineName());
  EXPECT_EQ(staged.FirstResource()->in_package_path, "p310/sample.msd");
  ASSERT_EQ(staged.databases.size(), 1u);
  EXPECT_TRUE(staged.databases[0].by_reference);
  EXPECT_EQ(staged.databases[0].catalog_path, (TestFolder() / "data/sample.gpkg").Text());
  // The resource refers to its datasets by id, so it should list as many ids as the database has
  // datasets.
  EXPECT_EQ(staged.databases[0].datasets.size(), 4u);
  EXPECT_EQ(staged.FirstResource()->dataset_ids.size(), 4u);

  const FileSystemPath out = TestFolder() / "extracted";
  ASSERT_OK(reader.ExtractItem("p310/sample.msd", out));
  ASSERT_OK(reader.ExtractItem("kelminfo/iteminfo.xml", out));
  ASSERT_OK(reader.ExtractItem("serviceconfiguration.json", out));
  ASSERT_OK(reader.ExtractItem(kThumbnailFile, out));
  std::string thumbnail;
  ASSERT_OK((out / kThumbnailFile).Read(thumbnail));
  TileImage picture;
  ASSERT_OK(DecodeTile(thumbnail, picture));
  // The picture was converted, not just renamed: the content is no longer JPEG, and the width of
  // 40 shows that it is still the draft's picture.
  EXPECT_FALSE(IsJpeg(thumbnail));
  EXPECT_EQ(picture.width, 40);
  MapDocument staged_document;
  ASSERT_OK(MapDocument::Load(out / "p310/sample.msd", staged_document));
  // By reference the staged document keeps pointing at the original data outside the package.
  EXPECT_EQ(staged_document.maps[0].layers[0].data.path, TestFolder() / "data/sample.gpkg");
  ItemInfo item;
  ASSERT_OK(ReadItemInfoFile(out / kItemInfoFile, item));
  EXPECT_EQ(item.title, "The town");
  EXPECT_EQ(item.thumbnail, "thumbnail/thumbnail.png");
  ServiceConfiguration configuration;
  ASSERT_OK(ServiceConfiguration::ReadFile(out / kServiceConfigurationFile, configuration));
  EXPECT_EQ(configuration.Name(), "City/Town");
}

// The map's metadata goes with the item's description, secured, and, for a publishing call, with the thumbnail that
// was drawn of the map in the run's own folder.
TEST(StageService, DrawsAThumbnailAndMergesTheItemIntoTheMapsMetadata) {
  const FileSystemPath document = WriteSampleMap(TestFolder() / "data");
  MapDocument map;
  ASSERT_OK(MapDocument::Load(document, map));
  // Each element tests a different rule of the merge: the title and description against the
  // draft's, the old keyword against new tags, and a local path that must not travel.
  map.maps[0].metadata =
      "<metadata><dataIdInfo><idCitation><resTitle>Town of the metadata</resTitle></idCitation>"
      "<idAbs>From the metadata</idAbs><searchKeys><keyword>old</keyword></searchKeys></dataIdInfo>"
      "<distInfo><path>/home/ann/town.gpkg</path></distInfo></metadata>";
  ASSERT_OK(map.Save(document));
  ServiceDraft town = TownDraft(document);
  town.Manifest().item_info->tags = {"wells", "roads"};
  // Makes this a publishing call, for which a thumbnail is drawn when the draft has none. With 0
  // none is drawn, as the next test shows.
  town.Manifest().properties.Set("CallingContext", 2);
  const FileSystemPath draft = WriteDraft(town);
  const FileSystemPath sd = TestFolder() / "drafts/town.sd";
  ASSERT_OK(Stage(NewTool(), draft, sd));
  // The picture is drawn and no Thumbnail.png is left beside the draft, where it would be taken
  // for the user's own choice in a later run.
  EXPECT_THAT(NamesIn(draft.Parent()), UnorderedElementsAre("town.sddraft", "town.sddraft.log", "town.sd"));

  kelmSevenZip::C7ZipReader reader;
  ASSERT_OK(reader.OpenArchive(sd));
  const FileSystemPath out = TestFolder() / "extracted";
  for (const char* file : {kThumbnailFile, kMetadataFile, kItemInfoFile}) ASSERT_OK(reader.ExtractItem(file, out));
  std::string png;
  ASSERT_OK((out / kThumbnailFile).Read(png));
  TileImage picture;
  ASSERT_OK(DecodeTile(png, picture));
  EXPECT_EQ(picture.width, 200);
  EXPECT_EQ(picture.height, 133);
  // Something of the map was drawn on the white.
  EXPECT_TRUE(std::ranges::any_of(picture.pixels, [](Pixel pixel) { return pixel != kWhitePixel; }));

  MetadataXml metadata;
  ASSERT_OK(MetadataXml::ReadFile(out / kMetadataFile, metadata));
  // The draft left the description empty, which the metadata filled.
  EXPECT_EQ(metadata.Text("dataIdInfo/idAbs"), "From the metadata");
  // The draft's snippet goes into the purpose element. Its tags replace the keywords already
  // there, so "old" is gone and is not merged with "wells" and "roads".
  EXPECT_EQ(metadata.Text("dataIdInfo/idPurp"), "Wells and roads");
  EXPECT_THAT(metadata.Texts("dataIdInfo/searchKeys/keyword"), ElementsAre("wells", "roads"));
  // The element held a path in somebody's home folder, which must not reach those who receive the
  // definition.
  EXPECT_FALSE(metadata.Has("distInfo/path"));
  std::string embedded;
  ASSERT_OK(metadata.Binary("Binary/Thumbnail/Data", embedded));
  // The copy of the thumbnail inside the metadata is a JPEG, although the package's thumbnail file
  // is a PNG.
  EXPECT_TRUE(IsJpeg(embedded));

  ItemInfo item;
  ASSERT_OK(ReadItemInfoFile(out / kItemInfoFile, item));
  // The metadata's title wins over the draft's "The town", while its description fills a field
  // that the draft left empty. The item is thus written from the merged metadata and not straight
  // from the draft.
  EXPECT_EQ(item.title, "Town of the metadata");
  EXPECT_EQ(item.description, "From the metadata");
}

// For a server, a draft that chooses no thumbnail has none drawn. A map renamed by "OverWriteMapName" is the map that
// the definition names; an empty name renames nothing.
TEST(StageService, DrawsNoThumbnailForAServerAndNamesTheMapAsItIsStaged) {
  const FileSystemPath document = WriteSampleMap(TestFolder() / "data");
  for (const char* name : {"", "Village"}) {
    SCOPED_TRACE(name);
    ServiceDraft town = TownDraft(document);
    town.Manifest().properties.Set("OverWriteMapName", name);
    const FileSystemPath sd = TestFolder() / "drafts/town.sd";
    // Both passes write to the same path, and the Stage of this file does not clear it.
    IgnoreFailure(sd.Delete());
    ASSERT_OK(Stage(NewTool(), WriteDraft(town), sd));
    kelmSevenZip::C7ZipReader reader;
    ASSERT_OK(reader.OpenArchive(sd));
    // Extracting an item that the archive does not hold fails, and that is how the missing
    // thumbnail is seen.
    EXPECT_FALSE(SUCCEEDED(reader.ExtractItem(kThumbnailFile, TestFolder() / "extracted")));
    // An empty name falls back to the map's own. The manifest and the document are both compared
    // with this value, since the manifest finds the map by its name and a rename in one alone
    // would break the link.
    const std::string expected = *name ? name : "Layers";
    EXPECT_EQ(StagedManifest(sd).FirstResource()->map_uri, expected);
    MapDocument staged;
    ASSERT_OK(reader.ExtractItem("p310/sample.msd", TestFolder() / "extracted"));
    ASSERT_OK(MapDocument::Load(TestFolder() / "extracted/p310/sample.msd", staged));
    EXPECT_EQ(staged.maps[0].name, expected);
  }
}

// A cached map is staged in the spatial reference of its tiles, and so is the extent of its first tiles; a tiling
// scheme in another system changes neither.
TEST(StageService, StagesACachedMapAndItsFirstTilesInTheTilingSpatialReference) {
  const FileSystemPath document = WriteSampleMap(TestFolder() / "data");
  MapDocument sample;
  ASSERT_OK(MapDocument::Load(document, sample));
  const int sample_wkid = sample.maps[0].spatial_reference.LatestWkid();
  // Guards the first case: if the sample were already in 4326, it would pass without any
  // projecting.
  ASSERT_NE(sample_wkid, 4326);
  // The first number is the tiles' reference and the second what the staged map should have. Tiles
  // in 4326 move the map to 4326, while tiles in 2193 leave it in the sample's own reference.
  for (const auto& [wkid, staged_wkid] : {std::pair{4326, 4326}, {2193, sample_wkid}}) {
    SCOPED_TRACE(wkid);
    ServiceDraft town = TownDraft(document);
    town.Manifest().FirstConfiguration()->SetProperty("isCached", "true");
    CacheInfo cache;
    ASSERT_OK(SpatialReference::FromWkid(wkid, cache.tiling.spatial_reference));
    cache.tiling.origin = {0, 10000};
    cache.tiling.SetScales({96000, 48000});
    town.Manifest().tiling_scheme = cache;
    // The extent starts in the map's reference and not in that of the tiles, so in the first case
    // it has to be projected together with the map. Left as it was, it would describe the wrong
    // area in the new system.
    town.Manifest().caching_info =
        CachingInfo{.levels = {0}, .extent = {1000, 1000, 2000, 2000, sample.maps[0].spatial_reference}};
    const FileSystemPath sd = TestFolder() / "drafts/town.sd";
    IgnoreFailure(sd.Delete());
    std::string messages;
    ASSERT_OK(Stage(NewTool(), WriteDraft(town), sd, std::nullopt, &messages)) << messages;
    const ServiceManifest staged = StagedManifest(sd);
    ASSERT_TRUE(staged.caching_info);
    EXPECT_EQ(staged.caching_info->extent.spatial_reference.LatestWkid(), staged_wkid);
    kelmSevenZip::C7ZipReader reader;
    ASSERT_OK(reader.OpenArchive(sd));
    // A folder for each case, so that the second pass cannot read the document that the first one
    // unpacked.
    const FileSystemPath out = TestFolder() / fmt::format("cached{}", wkid);
    ASSERT_OK(reader.ExtractItem("p310/sample.msd", out));
    MapDocument map;
    ASSERT_OK(MapDocument::Load(out / "p310/sample.msd", map));
    EXPECT_EQ(map.maps[0].spatial_reference.LatestWkid(), staged_wkid);
  }
}

TEST(StageService, AnOlderVersionHasItsFolderAndNamespacesAndDoesNotLast) {
  const FileSystemPath document = WriteSampleMap(TestFolder() / "data");
  const FileSystemPath draft = WriteDraft(TownDraft(document));
  // Shared by both runs on purpose: the first asks for 203 and the second for nothing, and a
  // version remembered by the tool would show as p203 in the second definition.
  const ComPtr<IGPFunction> tool = NewTool();
  ASSERT_OK(Stage(tool, draft, TestFolder() / "drafts/old.sd", 203));
  EXPECT_EQ(StagedManifest(TestFolder() / "drafts/old.sd").FirstResource()->in_package_path, "p203/sample.msd");
  kelmSevenZip::C7ZipReader reader;
  ASSERT_OK(reader.OpenArchive(TestFolder() / "drafts/old.sd"));
  ASSERT_OK(reader.ExtractItem("manifest.xml", TestFolder() / "old"));
  // The version decides more than the folder's name: 203 gives p203 and the namespace that ends in
  // 10.7.
  EXPECT_THAT(ReadTestFile(TestFolder() / "old/manifest.xml"), HasSubstr(R"(xmlns="urn:zandrel:sd:10.7")"));

  // The same tool object, without a version: the next run writes the current one.
  ASSERT_OK(Stage(tool, draft, TestFolder() / "drafts/new.sd"));
  EXPECT_EQ(StagedManifest(TestFolder() / "drafts/new.sd").FirstResource()->in_package_path, "p310/sample.msd");
}

TEST(StageService, KeepsTheStagingFolderOnlyWhenAsked) {
  const FileSystemPath draft = WriteDraft(TownDraft(WriteSampleMap(TestFolder() / "data")));
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "KeepStagedFolder", 1));
  ASSERT_OK(Stage(NewTool(), draft, TestFolder() / "drafts/town.sd"));
  // The kept folder is named after the process and lies beside the output. The tool runs inside
  // the test's process, so the test can work out the name with its own process id.
  const FileSystemPath kept = TestFolder() / "drafts" / std::to_string(getpid());
  EXPECT_TRUE((kept / "manifest.xml").IsFile());
  EXPECT_TRUE((kept / "p310/sample.msd").IsFile());
}

TEST(StageService, LeavesASourceDocumentInTheTemporaryFolderAlone) {
  MapDocument sample;
  ASSERT_OK(MapDocument::Load(WriteSampleMap(TestFolder() / "data"), sample));
  // The process id keeps test processes that run at the same time from sharing this file, since
  // the system's temporary folder belongs to all of them.
  const FileSystemPath document = SystemTempFolder() / ("stage-source-" + std::to_string(getpid()) + ".msd");
  ASSERT_OK(sample.Save(document));
  const std::string before = ReadTestFile(document);
  const HRESULT hr = Stage(NewTool(), WriteDraft(TownDraft(document)), TestFolder() / "drafts/town.sd");
  // If staging removed the document, the empty text differs from the old content and the
  // comparison below fails, with no attempt to read a missing file.
  const std::string after = document.IsFile() ? ReadTestFile(document) : "";
  // Deleted before the assertion on the result, because a failing assertion ends the test and
  // would leave the file in the temporary folder.
  IgnoreFailure(document.Delete());
  ASSERT_OK(hr);
  EXPECT_EQ(after, before);
}

TEST(StageService, RefusesBadDraftsAndLeavesNoFile) {
  const FileSystemPath document = WriteSampleMap(TestFolder() / "data");
  // Stands where the third case wants to write its file. It stays for the whole loop, which is why
  // each listing below expects it.
  ASSERT_OK((TestFolder() / "drafts/folder.sd").CreateDirectories());
  ServiceDraft lower_case = TownDraft(document);
  JsonObject service = lower_case.Manifest().FirstConfiguration()->Json();
  service.Set("type", "mapserver");
  ServiceDraft bad_list = TownDraft(document);
  // Layer 0 exists and 9 does not, so the list is partly right, and the message has to name the
  // entry that is wrong.
  bad_list.Manifest().properties.Set("layerList", "0,9");
  ServiceDraft no_map = TownDraft(document);
  no_map.Manifest().resources[0].map_uri = "Other";
  MapDocument gone_data;
  ASSERT_OK(MapDocument::Load(document, gone_data));
  // The layer has a path and a dataset but no file behind them. The run has to fail on opening the
  // workspace, and the message has to say which one it was.
  gone_data.maps[0].layers.push_back({.name = "Gone", .data = {.path = TestFolder() / "gone.gpkg", .dataset = "x"}});
  ASSERT_OK(gone_data.Save(TestFolder() / "data/gone.msd"));

  const struct {
    const char* name;
    ServiceDraft draft;
    FileSystemPath output;
    HRESULT hr;
    // Part of the messages that Stage collects. Codes are given with the blank that follows them
    // there, so that "732 " does not match the beginning of a longer number.
    const char* message;
  } cases[] = {
      {"a type in lower case", lower_case, TestFolder() / "drafts/town.sd", E_FAIL, "1271 "},
      {"a missing folder", TownDraft(document), TestFolder() / "missing/town.sd", E_FAIL, "732 "},
      {"a folder as output", TownDraft(document), TestFolder() / "drafts/folder.sd", E_FAIL, "is a folder"},
      {"a layer list that names no layer", bad_list, TestFolder() / "drafts/town.sd", E_INVALIDARG, "names 9"},
      {"a map that is not there", no_map, TestFolder() / "drafts/town.sd", E_FAIL, "no map 'Other'"},
      {"a workspace that cannot be opened", TownDraft(TestFolder() / "data/gone.msd"), TestFolder() / "drafts/town.sd",
       E_FAIL, "gone.gpkg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileSystemPath draft = WriteDraft(c.draft);
    std::string messages;
    EXPECT_EQ(Stage(NewTool(), draft, c.output, std::nullopt, &messages), c.hr);
    EXPECT_THAT(messages, HasSubstr(c.message));
    // The log may be there after a refusal, so it is removed first and the listing can be exact:
    // no definition, no half-made file and no staging folder.
    IgnoreFailure((TestFolder() / "drafts/town.sddraft.log").Delete());
    EXPECT_THAT(NamesIn(TestFolder() / "drafts"), UnorderedElementsAre("town.sddraft", "folder.sd"));
    // A missing output folder is reported and must not be created on the way.
    EXPECT_FALSE((TestFolder() / "missing").Exists());
  }
}

TEST(StageService, APublishingCallNeedsAServerOfTenSixUnlessTheProfileSaysToSkipTheCheck) {
  const FileSystemPath document = WriteSampleMap(TestFolder() / "data");
  const struct {
    const char *server_version, *skip;
    HRESULT hr;
  } cases[] = {{"10.5", "false", E_FAIL}, {"10.6", "false", S_OK}, {"10.5", "TRUE", S_OK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server_version) + " " + c.skip);
    // Written in each pass, since the value of the pass before would otherwise still hold. "TRUE"
    // in capitals has to count as true: with it a server of 10.5 is accepted, and with "false" the
    // same server is refused.
    ASSERT_OK(SetRegistryString(RegistryRoot::kCurrentUser, R"(Software\Kelm\Sorvik\Profile\Sharing)",
                                "SkipConfigurationValidation", c.skip));
    ServiceDraft draft = TownDraft(document);
    draft.Manifest().properties.Set("CallingContext", 2);
    draft.Manifest().properties.Set("tvxServerVersion", c.server_version);
    std::string messages;
    const FileSystemPath sd = TestFolder() / "drafts/town.sd";
    IgnoreFailure(sd.Delete());
    EXPECT_EQ(Stage(NewTool(), WriteDraft(draft), sd, std::nullopt, &messages), c.hr);
    // A definition must exist exactly when the run succeeded. The old one was deleted above, so
    // the file of an earlier pass cannot answer for this one.
    EXPECT_EQ(sd.IsFile(), c.hr == S_OK);
    // This takes two texts and gives a truth value, unlike the matcher of the same name, which
    // this file does not bring in. Code 2901 must appear on failure and must be absent on success.
    EXPECT_EQ(Contains(messages, "2901 "), FAILED(c.hr));
  }
}

TEST(StageService, APublishingCallStopsAtTheAnalyzersErrorsAndRepairsTheRetiredProvider) {
  const FileSystemPath document = WriteSampleMap(TestFolder() / "data");
  // Starts from the unchanged sample each time and saves the result under another name, so extra
  // layers do not pile up over the cases. The layers are taken by value because they are moved
  // into the map.
  const auto publishing = [&](std::vector<Layer> extra, bool retired, std::string_view road) {
    MapDocument map;
    EXPECT_OK(MapDocument::Load(document, map));
    for (Layer& layer : extra) map.maps[0].layers.push_back(std::move(layer));
    EXPECT_OK(map.Save(TestFolder() / "data/published.msd"));
    ServiceDraft draft = TownDraft(TestFolder() / "data/published.msd");
    draft.Manifest().properties.Set("CallingContext", 2);
    if (retired) draft.Manifest().FirstConfiguration()->SetProperty("provider", "Corvane");
    // The roads that make no definition are judged too.
    if (road == "tiles") draft.Manifest().properties.Set("cookTilesLocally", "TRUE");
    if (road == "drop") draft.Manifest().properties.Set("stagingDropElementsOnly", "True");
    return WriteDraft(draft);
  };
  const FileSystemPath sd = TestFolder() / "drafts/town.sd";
  const struct {
    const char* name;
    std::vector<Layer> extra;
    bool retired;
    int64_t dont_run;
    HRESULT hr;
    const char* message;
    // Has a default so that only the last two cases need to name a road.
    const char* road = "";
  } cases[] = {
      {"a layer without data",
       {{.name = "Nothing"}},
       false,
       0,
       E_FAIL,
       "1272 The draft has errors that stop staging: 00100"},
      {"two errors, one of them repaired",
       {{.name = "Nothing"}},
       true,
       0,
       E_FAIL,
       "00100 The layer 'Nothing' has no data, or its data cannot be opened. Fix them"},
      {"the analyzers switched off", {{.name = "Nothing"}}, false, 1, S_OK, ""},
      {"only the retired provider", {}, true, 0, S_OK, ""},
      {"tiles cooked locally", {{.name = "Nothing"}}, false, 0, E_FAIL, "1272 The draft has errors", "tiles"},
      {"only dropping elements", {{.name = "Nothing"}}, false, 0, E_FAIL, "1272 The draft has errors", "drop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set in each pass and not only where it is 1. Otherwise the case with the analyzers switched
    // off would leave them off for the cases after it, and those would pass or fail for the wrong
    // reason.
    ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "DontRunAnalyzers", c.dont_run));
    std::string messages;
    EXPECT_EQ(Stage(NewTool(), publishing(c.extra, c.retired, c.road), sd, std::nullopt, &messages), c.hr);
    // In the case with two errors the expected text runs from the layer's error straight into "Fix
    // them", so the provider's error, which was repaired, is not listed behind it. An empty text
    // matches anything and checks nothing.
    EXPECT_THAT(messages, HasSubstr(c.message));
    EXPECT_EQ(sd.IsFile(), SUCCEEDED(c.hr));
    if (SUCCEEDED(c.hr) && c.retired) {
      // The repair has to reach the definition and not just silence the error: the retired
      // provider's name is replaced in the staged configuration.
      EXPECT_EQ(StagedManifest(sd).FirstConfiguration()->Property("provider"), "Corvane11");
    }
    IgnoreFailure(sd.Delete());
    // The log is removed as well, so that the listing can demand the draft alone, after good and
    // failed runs alike.
    IgnoreFailure((TestFolder() / "drafts/town.sddraft.log").Delete());
    EXPECT_THAT(NamesIn(TestFolder() / "drafts"), UnorderedElementsAre("town.sddraft"));
  }
}

TEST(StageService, ALocatorIsCopiedByValueAndByReferenceStaysUnlessARegisteredFolderHoldsIt) {
  WriteSampleData(TestFolder() / "data");
  const FileSystemPath data = TestFolder() / "data";
  // The locator names its reference data relative to itself, so both must lie in the same folder.
  // That also lets the by-value case show whether the path was rewritten for the copy.
  WriteTestFile(
      "data/Town.loc",
      R"({"referenceData": {"path": "sample.gpkg", "dataset": "owners"}, "addressFields": {"Name": "name"}})");
  // Registers the data folder under the path it has on the server, /srv/locators. The doubled
  // braces are single ones in the result, because the text is a format string.
  WriteTestFile("stores.json", fmt::format(R"({{"items": [{{"path": "/fileShares/L", "type": "folder",
      "info": {{"path": "/srv/locators", "clientPath": "{}"}}}}]}})",
                                           data.Text()));
  const auto geocode = [&](bool by_reference, std::string_view include, std::string_view server) {
    ServiceDraft draft = ServiceDraft::Create("Town", "City", "GeocodeServer", ServerType::kServer);
    ServiceManifest& manifest = draft.Manifest();
    manifest.by_reference = by_reference;
    manifest.properties.Set("CallingContext", 0);
    // Empty arguments leave their property out of the draft altogether, which lets the third case
    // say nothing about including data and the first two name no server.
    if (!include.empty()) manifest.properties.Set("includeDataInSDFile", std::string(include));
    if (!server.empty()) manifest.properties.Set("serverConnectionString", std::string(server));
    // The blanks and the capitals are meant to be there. By value the file Town.loc must be found
    // all the same and the name tidied to "Town"; by reference the text must come through
    // untouched.
    manifest.FirstConfiguration()->SetProperty("Locator", " Town.LOC ");
    manifest.FirstConfiguration()->SetProperty("LocatorWorkspacePath", data.Text());
    return WriteDraft(draft);
  };
  const struct {
    const char* name;
    bool by_reference;
    const char* include;
    const char* server;
    const char* locator;
    std::string workspace_path;
    bool copied;
  } cases[] = {
      {"by value", false, "true", "", "Town", "", true},
      {"by reference", true, "false", "", " Town.LOC ", data.Text(), false},
      {"in a registered folder", true, "", "stand-in", " Town.LOC ", "/srv/locators", false},
  };
  // Applies to all three cases, but only the third draft names a server. The second one lies in
  // the same registered folder and keeps its own path, so the registration alone changes nothing.
  ASSERT_OK(SetRegistryString(RegistryRoot::kCurrentUser, kSettingsKey, "TestDataStore",
                              (TestFolder() / "stores.json").Text()));
  const FileSystemPath sd = TestFolder() / "drafts/town.sd";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string messages;
    ASSERT_OK(Stage(NewTool(), geocode(c.by_reference, c.include, c.server), sd, std::nullopt, &messages)) << messages;
    const ServiceManifest manifest = StagedManifest(sd);
    const ServiceConfiguration& staged = *manifest.FirstConfiguration();
    EXPECT_EQ(staged.Property("Locator"), c.locator);
    // By value the path is emptied, since the locator travels with the definition. By reference it
    // stays, and in a registered folder it becomes the server's path, as <test folder>/data turns
    // into /srv/locators.
    EXPECT_EQ(staged.Property("LocatorWorkspacePath"), c.workspace_path);
    EXPECT_FALSE(staged.Json()["properties"].Members().Has("LocatorWorkspaceConnectionString"));
    // The publisher takes the locator from the definition only when it travels.
    EXPECT_EQ(manifest.FirstResource()->in_package_path, c.copied ? "v101" : "");
    kelmSevenZip::C7ZipReader reader;
    ASSERT_OK(reader.OpenArchive(sd));
    const std::vector<std::string> items = reader.ListItems();
    EXPECT_EQ(std::ranges::count(items, "v101/Town.loc"), c.copied ? 1 : 0);
    if (c.copied) {
      ASSERT_OK(reader.ExtractItem("v101/Town.loc", TestFolder() / "loc"));
      // The copy must name its data by the new place: sample.gpkg was copied into a geodatabase
      // named after the locator, which lies beside it in the package.
      EXPECT_THAT(ReadTestFile(TestFolder() / "loc/v101/Town.loc"), HasSubstr(R"("path":"Town.gdb")"));
      EXPECT_TRUE(std::ranges::any_of(items, [](const std::string& i) { return i.starts_with("v101/Town.gdb/"); }));
    }
    // A definition left here would still be in place when the next case stages to the same path.
    ASSERT_OK(sd.Delete());
  }
}

// Servers behind portals before 4.2 do not re-point a definition's connections themselves: staging points each layer
// whose data lies in a registered folder at the server's own place for it. Later ones are left to the server.
TEST(StageService, ByReferenceForAnOlderPortalPointsTheDocumentAtTheServersFolder) {
  const FileSystemPath document = WriteSampleMap(TestFolder() / "data");
  WriteTestFile("stores.json", fmt::format(R"({{"items": [{{"path": "/fileShares/D", "type": "folder",
      "info": {{"path": "/srv/data", "clientPath": "{}"}}}}]}})",
                                           (TestFolder() / "data").Text()));
  ASSERT_OK(SetRegistryString(RegistryRoot::kCurrentUser, kSettingsKey, "TestDataStore",
                              (TestFolder() / "stores.json").Text()));
  // A server that answers nothing: the registered stores stand in for its own.
  const FileSystemPath server = WriteTestFile("server.json", R"({"adminUrl": "http://127.0.0.1:9/zandrel/admin"})");
  const struct {
    const char* portal_version;
    // The path that the staged document should name. For 4.1 the registered folder's part is
    // exchanged, so <test folder>/data/sample.gpkg becomes /srv/data/sample.gpkg; for 11.1 the
    // local path stays.
    FileSystemPath data;
  } cases[] = {
      {"4.1", FileSystemPath("/srv/data/sample.gpkg")},
      {"11.1", TestFolder() / "data/sample.gpkg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.portal_version);
    ServiceDraft draft = TownDraft(document);
    draft.Manifest().properties.Set("serverConnectionString", server.Text());
    draft.Manifest().properties.Set("PortalVersion", c.portal_version);
    draft.Manifest().properties.Set("IsPortal", "true");
    const FileSystemPath sd = TestFolder() / "drafts/town.sd";
    std::string messages;
    ASSERT_OK(Stage(NewTool(), WriteDraft(draft), sd, std::nullopt, &messages)) << messages;
    kelmSevenZip::C7ZipReader reader;
    ASSERT_OK(reader.OpenArchive(sd));
    const FileSystemPath out = TestFolder() / fmt::format("extracted-{}", c.portal_version);
    ASSERT_OK(reader.ExtractItem("p310/sample.msd", out));
    MapDocument staged;
    ASSERT_OK(MapDocument::Load(out / "p310/sample.msd", staged));
    for (const Layer& layer : staged.maps[0].layers) {
      // A layer without a path has no data to point anywhere, so it is passed over. Tables are
      // kept in a list of their own and are checked as well, since they must be re-pointed along
      // with the layers.
      if (!layer.data.path.IsEmpty()) EXPECT_EQ(layer.data.path, c.data) << layer.name;
    }
    for (const Layer& table : staged.maps[0].tables) EXPECT_EQ(table.data.path, c.data) << table.name;
    ASSERT_OK(sd.Delete());
  }
}

// The portal's publishing of an item unpacks its definition at once, in the same job, so that one is packed with the
// codec's least effort: the same kind of archive, a little larger.
TEST(StageService, PacksTheDefinitionThatThePortalStagesForItsHostingServerFastest) {
  const FileSystemPath document = WriteSampleMap(TestFolder() / "data");
  std::map<int, int64_t> sizes;
  for (const int context : {0, 1}) {
    SCOPED_TRACE(context);
    ServiceDraft draft = TownDraft(document);
    draft.Manifest().properties.Set("CallingContext", context);
    // Each context has its own draft and output, so that both archives are there and neither run
    // can be affected by the other's files.
    const FileSystemPath sd = TestFolder() / fmt::format("drafts/town{}.sd", context);
    ASSERT_OK(Stage(NewTool(), WriteDraft(draft, fmt::format("town{}.sddraft", context)), sd));
    sizes[context] = sd.FileSize();

    kelmSevenZip::C7ZipReader reader;
    ASSERT_OK(reader.OpenArchive(sd));
    // Unpacking the whole archive shows that the faster packing still gives one that the ordinary
    // reader can open.
    ASSERT_OK(reader.ExtractAll(TestFolder() / fmt::format("unpacked{}", context)));
    // Needs the 7z program on the machine. The -slt switch prints the technical details, among
    // them the method and whether the archive is solid; both must be the same for the two
    // contexts.
    const std::string listing = RunProgram({"7z", "l", "-slt", sd.Text()}).out;
    EXPECT_THAT(listing, HasSubstr("Method = LZMA:"));
    EXPECT_THAT(listing, HasSubstr("Solid = -"));
  }
  // The same draft goes into both, so the size shows the effort: context 1 must come out larger.
  // Equal sizes would mean that the faster setting was not applied.
  EXPECT_GT(sizes[1], sizes[0]);
}

TEST(StageService, ACompressionThatFailsTwiceLeavesNoDefinition) {
  const FileSystemPath draft = WriteDraft(TownDraft(WriteSampleMap(TestFolder() / "data")));
  // Must be in place before the run: the tool waits before it gives up, and with this clock the
  // test does not have to sit through it.
  const FakeClock clock;
  // Remembers whether the variable was set at all, since putting back an empty value is not the
  // same as removing it.
  const std::optional<std::string> codec = GetEnvironmentVariable("ZANDREL_ARCHIVE_CODEC");
  // Points the codec at a text file, which cannot be loaded as a library, so the run gets as far
  // as compressing and fails there.
  setenv("ZANDREL_ARCHIVE_CODEC", WriteTestFile("7z.so", "no library").Text().c_str(), 1);
  std::string messages;
  const HRESULT hr = Stage(NewTool(), draft, TestFolder() / "drafts/town.sd", std::nullopt, &messages);
  // Restored right after the run and before the checks, so that later tests in this process find
  // the real codec again whatever happens below.
  codec ? setenv("ZANDREL_ARCHIVE_CODEC", codec->c_str(), 1) : unsetenv("ZANDREL_ARCHIVE_CODEC");
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_THAT(messages, HasSubstr("1269 "));
  // The log has to name both the message and the method that failed. The raw strings use a
  // delimiter of their own because the text holds a closing parenthesis followed by a quote, which
  // would end a plain one too early.
  EXPECT_THAT(ReadTestFile(TestFolder() / "drafts/town.sddraft.log"),
              HasSubstr(R"x("message":"The service definition could not be compressed.",)x"
                        R"x("source":"GPStageService::CompressExplodedServicePackage()")x"));
  // The clock must have moved by at least this much during the run, which shows that the tool
  // waited and did not fail at once.
  EXPECT_GE(clock.Elapsed(), Duration(10000));
  EXPECT_THAT(NamesIn(TestFolder() / "drafts"), UnorderedElementsAre("town.sddraft", "town.sddraft.log"));
}

TEST(StageService, RefusesAVersionBelowThree) {
  const FileSystemPath draft = WriteDraft(TownDraft(WriteSampleMap(TestFolder() / "data")));
  // A bad version is an invalid argument, with a result of its own, and not a failure of staging
  // like the E_FAIL of most refused drafts.
  EXPECT_EQ(Stage(NewTool(), draft, TestFolder() / "drafts/town.sd", 2), E_INVALIDARG);
  EXPECT_FALSE((TestFolder() / "drafts/town.sd").Exists());
}

TEST(StageService, ACachedMapInWebMercatorTilesIsStagedInWebMercator) {
  MapDocument source;
  ASSERT_OK(MapDocument::Load(WriteSampleMap(TestFolder() / "data"), source));
  // Puts the map in another reference than the tiles have, so that a change to 3857 can be seen.
  // This sets the reference only and projects nothing.
  source.maps[0].spatial_reference = SpatialReference::Wgs84();
  const FileSystemPath document = TestFolder() / "data/sample.msd";
  ASSERT_OK(source.Save(document));
  for (const bool cached : {true, false}) {
    SCOPED_TRACE(cached);
    ServiceDraft draft = TownDraft(document);
    // The tiling scheme is there in both passes, so it is the "isCached" property alone that
    // decides: with it the map follows the tiles to 3857, and without it the map stays in WGS
    // 1984.
    draft.Manifest().tiling_scheme.emplace().tiling.spatial_reference = SpatialReference::WebMercator();
    if (cached) ASSERT_OK(draft.SetProperty("isCached", DraftPropertyGroup::kServiceProperties, "true"));
    const FileSystemPath sd = TestFolder() / "drafts/town.sd";
    IgnoreFailure(sd.Delete());
    ASSERT_OK(Stage(NewTool(), WriteDraft(draft), sd));
    kelmSevenZip::C7ZipReader reader;
    ASSERT_OK(reader.OpenArchive(sd));
    const FileSystemPath out = TestFolder() / "cached";
    ASSERT_OK(reader.ExtractItem("p310/sample.msd", out));
    MapDocument staged;
    ASSERT_OK(MapDocument::Load(out / "p310/sample.msd", staged));
    EXPECT_EQ(staged.maps[0].spatial_reference.LatestWkid(), cached ? 3857 : kWgs84Wkid);
  }
}

TEST(StageService, SaysOnTheProgressorWhatItMakes) {
  // Plays both roles that the tool may ask of the object it is given, the cancel check and the
  // progress display, and keeps the message texts in the order they come.
  class Tracker final : public ComObject<ITrackCancel, IStepProgressor> {
   public:
    // Never asks to cancel, so the run goes through to its end.
    bool Continue() override { return true; }
    void Cancel() override {}
    void Show(int, int) override {}
    void SetPosition(int) override {}
    void SetMessage(std::string_view text) override { messages.emplace_back(text); }
    std::vector<std::string> messages;
  };
  const FileSystemPath draft = WriteDraft(TownDraft(WriteSampleMap(TestFolder() / "data")));
  const ComPtr<Tracker> tracker = MakeComObject<Tracker>();
  // Runs the tool directly because the Stage helper has no way to pass a tracker.
  ToolRun run(NewTool());
  ASSERT_OK(run.Set("in_service_definition_draft", draft.Text()));
  ASSERT_OK(run.Set("out_service_definition", (TestFolder() / "drafts/town.sd").Text()));
  ASSERT_OK(run.Execute(tracker.Get()));
  // Exactly one message, so a second text or a repeated one would fail too.
  EXPECT_THAT(tracker->messages, ElementsAre("Creating service definition ..."));
}

TEST(StageService, NamesTheOutputAfterTheDraft) {
  const ComPtr<IGPFunction> tool = NewTool();
  for (const auto& [server_type, extension] : {std::pair{ServerType::kServer, ".sd"}, {ServerType::kZds, ".zds"}}) {
    // The document is never written: the parameters are only updated here and nothing is staged,
    // so naming the output must not depend on opening the map.
    ServiceDraft draft = TownDraft(TestFolder() / "town.msd");
    draft.Manifest().server_type = server_type;
    const FileSystemPath path = WriteDraft(draft);
    ToolRun run(tool);
    ASSERT_OK(run.Set("in_service_definition_draft", path.Text()));
    // Does the step that comes before a run, when a user has filled in the draft and not yet the
    // output. The tool has to read the draft for it, since the extension depends on the server
    // type inside.
    ASSERT_OK(QueryAs<IGPFunction2>(tool.Get())->UpdateParameters(run.Values(), run.Environment()));
    // The output lies beside the draft with only the extension exchanged: drafts/town.sddraft
    // gives drafts/town.sd for a server and drafts/town.zds for the other type.
    EXPECT_EQ(ToText(run.FindParameter("out_service_definition")->Value().Data()),
              path.WithExtension(extension).Text());
  }
}

}  // namespace
}  // namespace zandrel
