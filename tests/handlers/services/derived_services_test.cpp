/*
 * Checks the handlers that derive a new service from a feature service on a test server: vector
 * tiles, map and WFS services, cached tiles, scenes and a spatiotemporal map. A shared helper
 * makes a handler and publishes with parameters and options. The tests then read the outcome back
 * through the server's admin and REST addresses and through the map document that the new
 * configuration names. Several take rows, managed tables or file lists before and after a run, to
 * show that a derived service reads the source's tables without copying them and that a refused
 * run leaves the server as it was.
 */
#include "handlers/services/bds_map_handler.h"
#include "handlers/services/dynamic_map_handler.h"
#include "handlers/services/scene_handler.h"
#include "handlers/services/tiles_handler.h"
#include "handlers/services/vector_tiles_handler.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/mapping/document/map_document.h"
#include "platform/tiles/storage/cache_layout.h"
#include "source_service.h"
#include "support/captured_log.h"
#include "support/process.h"
#include "support/sample_data.h"

namespace zandrel {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// The portal's map document of the source's three layers and its table, which point at them by their ids.
JsonObject CimMap() {
  // The dataset of each connection is just an id as text, such as "2" for Lots and "3" for Owners.
  // Publishing has to put the managed table in its place, so the saved document ends in names such
  // as Town_lots. Only Wells gives the type of its connection; the others do without.
  JsonObject map;
  EXPECT_OK(JsonObject::Parse(R"({"type": "CIMMapDocument",
    "mapDefinition": {"name": "Town", "spatialReference": {"wkid": 102100},
      "layers": ["CIMPATH=town/wells.json", "CIMPATH=town/roads.json", "CIMPATH=town/lots.json"],
      "standaloneTables": ["CIMPATH=town/owners.json"]},
    "layerDefinitions": [
      {"type": "CIMFeatureLayer", "name": "Wells", "uRI": "CIMPATH=town/wells.json", "serviceLayerID": 0,
       "featureTable": {"dataConnection": {"type": "CIMFeatureDatasetDataConnection", "dataset": "0"}}},
      {"type": "CIMFeatureLayer", "name": "Roads", "uRI": "CIMPATH=town/roads.json", "serviceLayerID": 1,
       "featureTable": {"dataConnection": {"dataset": "1"}}},
      {"type": "CIMFeatureLayer", "name": "Lots", "uRI": "CIMPATH=town/lots.json", "serviceLayerID": 2,
       "featureTable": {"dataConnection": {"dataset": "2"}, "definitionExpression": "name <> ''"}}],
    "tableDefinitions": [
      {"type": "CIMStandaloneTable", "name": "Owners", "uRI": "CIMPATH=town/owners.json", "serviceTableID": 3,
       "dataConnection": {"dataset": "3"}, "timeFields": {}}]})",
                              map));
  return map;
}

// The name "old" must not survive, since the service is expected to answer with its own. The
// levels fit the tile size: 512 pixels of 78271.516964 make 40075016.69, twice the 20037508.34 of
// the origin, so one tile covers the world at level 0, and level 1 halves the resolution.
JsonObject VectorTileProperties() {
  JsonObject properties;
  EXPECT_OK(JsonObject::Parse(R"({"currentVersion": 1, "name": "old", "type": "indexedVector",
    "tiles": ["tile/{z}/{y}/{x}.pbf"], "defaultStyles": "resources/styles",
    "tileInfo": {"rows": 512, "cols": 512, "dpi": 96, "format": "pbf",
      "origin": {"x": -20037508.342787, "y": 20037508.342787}, "spatialReference": {"wkid": 102100},
      "lods": [{"level": 0, "resolution": 78271.516964, "scale": 295828763.7957775},
               {"level": 1, "resolution": 39135.758482, "scale": 147914381.8978885}]}})",
                              properties));
  return properties;
}

// A tile of level 0 is 256 times 19.10925707 wide, about 4891.97 meters, and the origin lies 4096
// such tiles west and north of the zero point. The test of the cached tiles picks its tile by
// this.
JsonObject TilingSchema() {
  JsonObject schema;
  EXPECT_OK(JsonObject::Parse(R"({"tileCacheInfo": {"rows": 256, "cols": 256, "dpi": 96,
      "origin": {"x": -20037508.342787, "y": 20037508.342787}, "spatialReference": {"wkid": 102100},
      "lods": [{"level": 0, "resolution": 19.10925707129425, "scale": 72223.819286},
               {"level": 1, "resolution": 9.554628535647125, "scale": 36111.909643}]},
    "tileImageInfo": {"format": "PNG32", "compressionQuality": 0, "antialiasing": false},
    "cacheStorageInfo": {"storageFormat": "kelmMapCacheStorageModeCompactV2", "packetSize": 128}})",
                              schema));
  return schema;
}

// The datasets of a map document's first map, layers and tables, as they end in the managed database.
std::vector<std::string> Datasets(const FileSystemPath& document) {
  MapDocument map;
  EXPECT_OK(MapDocument::Load(document, map));
  std::vector<std::string> datasets;
  // Layers come before tables, so the lists that the tests compare in order end with the owners
  // table.
  for (const auto* list : {&map.maps.at(0).layers, &map.maps.at(0).tables}) {
    for (const Layer& layer : *list) datasets.push_back(layer.data.dataset);
  }
  return datasets;
}

// The server's connection file for a tenant's data source, which reaches a GeoPackage.
void WriteTenantConnection(const std::string& tenant, const std::string& source, const FileSystemPath& database) {
  // The tenant and the data source together make the file name, so "t1" and "Managed" give
  // t1_Managed.gvx in the folder that the server's property names.
  const FileSystemPath folder = GetServerProperty(ServerProperty::kConnectionFileLocation).Text();
  ASSERT_OK(folder.CreateDirectories());
  ASSERT_OK(WriteConnectionFile(folder / (tenant + "_" + source + ".gvx"), EnterpriseConnection(database)));
}

// Every file below the server's folders and the work folder, for what a refused run must not have written.
std::vector<std::string> FilesBelow(const std::vector<FileSystemPath>& folders) {
  std::vector<std::string> names;
  for (const FileSystemPath& folder : folders) {
    std::vector<FileSystemPath> files;
    // A folder that cannot be listed adds no names and does not fail the test. The error
    // information is cleared at the end for the same reason. Tests that check the description of a
    // refused run must therefore read it before they call this.
    IgnoreFailure(folder.ListFilesRecursively(files));
    for (const FileSystemPath& file : files) {
      // Logs and lock files can come and go while a server runs, so they would make two lists
      // differ without any publishing. Names alone are compared here; where contents matter, the
      // tests read the files themselves.
      if (!file.Text().ends_with(".log") && !file.Text().ends_with(".lock")) names.push_back(file.Text());
    }
  }
  ClearErrorInfo();
  return names;
}

class DerivedServices : public SourceService {
 protected:
  template <class Handler>
  HRESULT Publish(const JsonObject& parameters, JsonObject options, std::string* results = nullptr) {
    // Each call makes a handler of its own, so nothing that one run keeps in its handler reaches
    // the next.
    OnServer<Handler> handler(server_, work_);
    std::string text;
    const HRESULT hr = handler.Publish(parameters, {}, &options, text);
    // The text is handed over whether or not the run succeeded.
    if (results) *results = text;
    return hr;
  }

  std::vector<std::string> ServerFiles() const {
    return FilesBelow({server_.Root() / "directories", work_, server_.Root() / "data"});
  }
};

TEST_F(DerivedServices, VectorTilesGiveAStartedServiceOverTheSourceTablesAndRefuseAnotherOfItsName) {
  const std::string before = ExportedRows("before");
  const std::string managed = ManagedTables();
  // The settings carry a name other than the one in the parameters on purpose, so the checks below
  // can tell which of the two the service and its folders take.
  const JsonObject service{{"serviceName", "Other"}, {"properties", JsonObject{{"minScale", 0}}}};
  const JsonObject parameters{{"name", "TownTiles"},
                              {"mapdocument", CimMap()},
                              {"vectorTileProperties", VectorTileProperties()},
                              {"settings", JsonObject{{"service", service}}}};
  std::string results;
  // The output type is in lower case here and in mixed case in the later calls. Both must reach
  // the same publishing, so the case of the letters does not count.
  ASSERT_OK(Publish<FeatureServiceToVectorHandler>(
      parameters, DerivedOptions("vectortiles", "VectorTileServer", "TownTiles"), &results))
      << GetErrorDescription();

  JsonObject answer;
  ASSERT_OK(JsonObject::Parse(results, answer));
  EXPECT_EQ(answer["svcConfigInfo"]["name"].Text(), "TownTiles");
  EXPECT_EQ(answer["svcConfigInfo"]["folder"].Text(), "Hosted");
  const JsonObject configuration = AdminConfiguration("TownTiles.VectorTileServer");
  EXPECT_EQ(
      server_.Get(server_.AdminUrl() + "/services/Hosted/TownTiles.VectorTileServer/status")["realTimeState"].Text(),
      "STARTED");
  EXPECT_EQ(configuration["portalProperties"]["portalItems"].Elements()[0]["type"].Text(), "VectorTileServer");
  const FileSystemPath document(configuration["properties"]["filePath"].Text());
  EXPECT_THAT(Datasets(document), ElementsAre(EndsWith("Town_wells"), EndsWith("Town_roads"), EndsWith("Town_lots"),
                                              EndsWith("Town_owners")));
  // The semicolon in the second pattern is needed: "ENCRYPTED_PASSWORD=" itself contains
  // "PASSWORD=", and only the separator in front tells a plain password from the encrypted one.
  EXPECT_THAT(ReadTestFile(document), AllOf(HasSubstr("ENCRYPTED_PASSWORD="), Not(HasSubstr(";PASSWORD="))));
  const JsonObject root = server_.Get(server_.RestUrl() + "/services/Hosted/TownTiles/VectorTileServer");
  EXPECT_EQ(root["name"].Text(), "TownTiles");
  EXPECT_EQ(root["capabilities"].Text(), "TilesOnly,Tilemap");
  // The name in the settings names nothing: no folder of the other name is made or replaced.
  EXPECT_FALSE((server_.Root() / "directories/tolvarcache/VectorCache/Hosted/Other").Exists());
  EXPECT_FALSE((server_.Root() / "directories/tolvarinput/Hosted/Other.VectorTileServer").Exists());

  // Under the same name the running service keeps its map and its cache.
  const FileSystemPath cache_root =
      server_.Root() / "directories/tolvarcache/VectorCache/Hosted/TownTiles/VectorTileServer/root.json";
  // Both files are read before the second run, since a run that replaced them and failed
  // afterwards would also return an error.
  const std::string kept_root = ReadTestFile(cache_root);
  const std::string kept_document = ReadTestFile(document);
  EXPECT_EQ(Publish<FeatureServiceToVectorHandler>(parameters,
                                                   DerivedOptions("VectorTiles", "VectorTileServer", "TownTiles")),
            E_ALREADYEXISTS);
  EXPECT_EQ(ReadTestFile(cache_root), kept_root);
  EXPECT_EQ(ReadTestFile(document), kept_document);

  // Names that would lead out of the server's folders are refused before anything is written.
  const std::vector<std::string> files = ServerFiles();
  for (const char* name : {"../Escaped", "a/b", ".."}) {
    // The bad name goes into a copy of its own, as the good parameters are used again below with a
    // bad target folder.
    JsonObject bad = parameters.Clone();
    bad.Set("name", name);
    EXPECT_EQ(Publish<FeatureServiceToVectorHandler>(bad, DerivedOptions("VectorTiles", "VectorTileServer", "x")),
              E_INVALIDARG)
        << name;
  }
  // The target folder in the options becomes part of the paths just as the name does, so it is
  // refused in the same way even though the name is good.
  JsonObject options = DerivedOptions("VectorTiles", "VectorTileServer", "x");
  options.Set("targetFolder", "../outside");
  EXPECT_EQ(Publish<FeatureServiceToVectorHandler>(parameters, options), E_INVALIDARG);
  EXPECT_EQ(ServerFiles(), files);

  // No new managed table and the same rows as at the start: the service reads the source's tables
  // and neither copies nor changes them.
  EXPECT_EQ(ManagedTables(), managed);
  EXPECT_EQ(ExportedRows("after"), before);
}

// The server's log follows the steps of a vector tile service, also over a map without tables.
TEST_F(DerivedServices, VectorTilesLogTheirSteps) {
  JsonObject map = CimMap();
  // The definitions and the list that refers to them go together, or the map would name a table
  // that it does not define.
  map.Remove("tableDefinitions");
  map["mapDefinition"].Members().Remove("standaloneTables");
  const JsonObject parameters{{"name", "Logged"},
                              {"mapdocument", map},
                              {"vectorTileProperties", VectorTileProperties()},
                              {"settings", JsonObject{{"service", JsonObject{{"properties", JsonObject()}}}}}};
  CapturedLog log;
  ASSERT_OK(
      Publish<FeatureServiceToVectorHandler>(parameters, DerivedOptions("VectorTiles", "VectorTileServer", "Logged")))
      << GetErrorDescription();
  for (const char* line :
       {"Reading target folder and output itemId.",
        "Reading the information from the pubParameters (mapdocument, vectorTileProperties, service).",
        "Setting the portal properties on the vector tile configuration (isHosted, itemId, type).",
        "Updating the map.layer[n].dataConn to point to the sourceFS.layer[n].featureClass for all layers.",
        "Working on layer Wells.", "Done updating all the layers.",
        "Updating the map.table[n].dataConn to point to the sourceFS.table[n].table for all tables.",
        "Map has no tableDefinitions. No-op."}) {
    // The line break belongs to the pattern, so a longer message that merely begins with the same
    // words does not pass. The order of the lines is not checked.
    EXPECT_THAT(log.Text(), HasSubstr(std::string(line) + "\n")) << line;
  }
}

TEST_F(DerivedServices, MapAndWfsServicesNameTheSourceTablesAndCopyNoData) {
  const std::string before = ExportedRows("before");
  const std::string managed = ManagedTables();
  std::string results;
  ASSERT_OK(Publish<FeatureServiceToDynMSHandler>({{"name", "TownMap"}, {"mapdocument", CimMap()}},
                                                  DerivedOptions("HostedMapService", "MapServer", "TownMap"), &results))
      << GetErrorDescription();
  JsonObject map = AdminConfiguration("TownMap.MapServer");
  EXPECT_EQ(map["provider"].Text(), "Plexa") << map.ToString();
  EXPECT_THAT(
      Datasets(FileSystemPath(map["properties"]["filePath"].Text())),
      ElementsAre(EndsWith("Town_wells"), EndsWith("Town_roads"), EndsWith("Town_lots"), EndsWith("Town_owners")));
  const std::string rest = server_.RestUrl() + "/services/Hosted/TownMap/MapServer";
  // The request gives no filter, so the two features are what the service itself lets out of layer
  // 2, Lots, whose definition in the map carries an expression on the name.
  EXPECT_EQ(server_.Get(rest + "/2/query")["features"].Elements().Size(), 2u);
  // Under a name in use the running service keeps its document.
  const FileSystemPath map_document(map["properties"]["filePath"].Text());
  const std::string kept = ReadTestFile(map_document);
  // Any failure will do here. What counts is that the document on disk and the path in the
  // configuration are still those of the first run.
  EXPECT_TRUE(FAILED(Publish<FeatureServiceToDynMSHandler>(
      {{"name", "TownMap"}}, DerivedOptions("HostedMapService", "MapServer", "TownMap"))));
  EXPECT_EQ(ReadTestFile(map_document), kept);
  EXPECT_EQ(AdminConfiguration("TownMap.MapServer")["properties"]["filePath"].Text(), map_document.Text());

  // No map document is given this time. The saved document is still expected to name Town_lots, so
  // the layers have to come from the source service.
  const JsonObject wfs_parameters{{"name", "TownWfs"}, {"wfsProperties", JsonObject{{"title", "Town"}}}};
  ASSERT_OK(Publish<FeatureServiceToDynMSHandler>(wfs_parameters, DerivedOptions("WFS", "WFSServer", "TownWfs")))
      << GetErrorDescription();
  // A WFS service is a map service with an extension: it is asked for as WFSServer but
  // administered as TownWfs.MapServer. The address that it announces is nevertheless the one
  // ending in WFSServer.
  const JsonObject wfs = AdminConfiguration("TownWfs.MapServer");
  const std::string portal_url = server_.RestUrl() + "/services/Hosted/TownWfs/WFSServer";
  bool found = false;
  for (const JsonValue& extension : wfs["extensions"].Elements()) {
    if (extension["typeName"].Text() != "WFSServer") {
      // Every extension but the WFS one must be present as switched off, if it is present at all.
      // The flag makes sure that the loop did not pass just because the WFS extension was missing.
      EXPECT_EQ(extension["enabled"], JsonValue(false)) << extension.ToString();
      continue;
    }
    found = true;
    EXPECT_EQ(extension["enabled"], JsonValue(true));
    EXPECT_EQ(extension["properties"]["onlineResource"].Text(), portal_url);
    EXPECT_EQ(extension["properties"]["name"].Text(), "TownWfs");
    EXPECT_EQ(extension["properties"]["title"].Text(), "Town");
  }
  EXPECT_TRUE(found) << wfs.ToString();
  EXPECT_THAT(Datasets(FileSystemPath(wfs["properties"]["filePath"].Text())), Contains(EndsWith("Town_lots")));
  EXPECT_EQ(ManagedTables(), managed);
  EXPECT_EQ(ExportedRows("after"), before);
}

TEST_F(DerivedServices, TilesGiveACachedTilesOnlyServiceThatTheCacheToolsCook) {
  const JsonObject parameters{{"name", "TownCache"}, {"tilingSchema", TilingSchema()}};
  ASSERT_OK(Publish<FeatureServiceToTilesHandler>(parameters, DerivedOptions("Tiles", "MapServer", "TownCache")))
      << GetErrorDescription();
  const JsonObject configuration = AdminConfiguration("TownCache.MapServer");
  EXPECT_EQ(configuration["properties"]["isCached"].Text(), "true");
  EXPECT_EQ(configuration["capabilities"].Text(), "TilesOnly");
  // Without a scale range given, the service has none: -1 for either scale, and every level is cooked.
  EXPECT_EQ(configuration["properties"]["minScale"].Text(), "-1");
  EXPECT_EQ(configuration["properties"]["maxScale"].Text(), "-1");
  EXPECT_THAT(Datasets(FileSystemPath(configuration["properties"]["filePath"].Text())),
              Contains(EndsWith("Town_wells")));
  // The feature server is the one kind of extension that may be listed; a configuration without
  // extensions passes too.
  for (const JsonValue& extension : configuration["extensions"].Elements()) {
    EXPECT_EQ(extension["typeName"].Text(), "FeatureServer");
  }

  const std::string url = server_.RestUrl() + "/services/Hosted/TownCache/MapServer";
  // The tool is given the address of the service and nothing else, so which tiles it cooks follows
  // from the service's own settings.
  const ToolOutcome cooked = server_.Run("ManageMapServerCacheTiles", {"input_service=" + url});
  ASSERT_TRUE(cooked.Succeeded()) << cooked.Messages();
  std::string tile;
  // Level 0, row 4095, column 4096. With 4096 tiles from the origin to the zero point either way,
  // this is the tile that touches that point from the north and east.
  ASSERT_OK(server_.Rest().GetBytes(url + "/tile/0/4095/4096", tile)) << GetErrorDescription();
  const FileSystemPath file = WriteTestFile("tile.png", tile);
  // The test needs the gdalinfo program. It opens the file as an image and prints the size, which
  // must be the 256 rows and columns of the tiling schema; an error page saved as a tile would
  // fail here.
  const ProcessResult info = RunProgram({"gdalinfo", file.Text()});
  EXPECT_EQ(info.exit_status, 0) << info.err;
  EXPECT_THAT(info.out, HasSubstr("256, 256"));

  // Under a name in use the running service keeps its configuration, its map and its cooked tiles.
  const std::string kept = AdminConfiguration("TownCache.MapServer").ToString();
  const std::vector<std::string> files = FilesBelow({server_.Root() / "directories"});
  EXPECT_TRUE(
      FAILED(Publish<FeatureServiceToTilesHandler>(parameters, DerivedOptions("Tiles", "MapServer", "TownCache"))));
  EXPECT_THAT(GetErrorDescription(), HasSubstr("Service already exists"));
  EXPECT_EQ(AdminConfiguration("TownCache.MapServer").ToString(), kept);
  EXPECT_EQ(FilesBelow({server_.Root() / "directories"}), files);
  std::string again;
  ASSERT_OK(server_.Rest().GetBytes(url + "/tile/0/4095/4096", again));
  EXPECT_EQ(again, tile);
}

TEST_F(DerivedServices, ASceneServiceAnswersItsLayersInTheOutServiceFolder) {
  JsonObject options = DerivedOptions("SceneService", "SceneServer", "TownScene");
  // The options otherwise describe a hosted service. This folder takes the place of "Hosted" in
  // the address of the new service, and it is created on the server before the run.
  options.Set("outService", JsonObject{{"folder", "Scenes"}});
  ASSERT_OK(server_.Admin().CreateFolder("Scenes"));
  {
    // The log is captured in a block of its own, so it holds the first run and not the refused one
    // further down.
    CapturedLog log;
    ASSERT_OK(Publish<FeatureServiceToSceneHandler>({{"name", "TownScene"}}, options)) << GetErrorDescription();
    // Without a description of its own the service is given one, which the staging notes.
    EXPECT_TRUE(std::ranges::any_of(log.Records(), [](const LogRecord& record) {
      return record.tag == "FeatureServiceToSceneHandler::StageSceneService" &&
             record.text.starts_with("No scene service description found in publish parameters.");
    }));
  }
  const std::string url = server_.RestUrl() + "/services/Scenes/TownScene/SceneServer";
  const JsonObject layer = server_.Get(url + "/layers/0");
  // No map document is given, so the layer is "wells" in small letters and not "Wells" as in the
  // portal's document above.
  EXPECT_EQ(layer["name"].Text(), "wells") << layer.ToString();
  EXPECT_EQ(layer["layerType"].Text(), "Point");
  EXPECT_EQ(server_.Get(url + "/layers/1")["layerType"].Text(), "3DObject");

  // Under a name in use the running service keeps its configuration and its files.
  const std::string kept = server_.Get(server_.AdminUrl() + "/services/Scenes/TownScene.SceneServer").ToString();
  const std::vector<std::string> files = FilesBelow({server_.Root() / "directories"});
  EXPECT_TRUE(FAILED(Publish<FeatureServiceToSceneHandler>({{"name", "TownScene"}}, options)));
  EXPECT_THAT(GetErrorDescription(), HasSubstr("Service already exists"));
  EXPECT_EQ(server_.Get(server_.AdminUrl() + "/services/Scenes/TownScene.SceneServer").ToString(), kept);
  EXPECT_EQ(FilesBelow({server_.Root() / "directories"}), files);
  EXPECT_EQ(server_.Get(url + "/layers/0")["name"].Text(), "wells");

  // A name that would name files elsewhere is refused before the definition's folder is made.
  ASSERT_OK((work_ / "sdFolder").DeleteTree());
  for (const char* name : {"../TownScene", "a\\b"}) {
    EXPECT_EQ(
        Publish<FeatureServiceToSceneHandler>({{"name", name}}, DerivedOptions("SceneService", "SceneServer", "x")),
        E_INVALIDARG);
  }
  EXPECT_FALSE((work_ / "sdFolder").Exists());
}

TEST_F(DerivedServices, ASpatiotemporalMapServiceIsAddedAndNotStarted) {
  // The parameters describe the service themselves, with the document of the source service as the
  // file path. Nothing here asks for a map to be converted.
  const JsonObject parameters{
      {"name", "TownBds"},
      {"type", "MapServer"},
      {"provider", "BDS"},
      {"extensions", JsonArray{JsonObject{{"typeName", "WMSServer"}, {"enabled", true}}}},
      {"properties", JsonObject{{"filePath", AdminConfiguration("Town.FeatureServer")["properties"]["filePath"]}}},
      {"jsonProperties", JsonObject{{"layers", JsonArray()}}}};
  ASSERT_OK(Publish<FeatureServiceToBdsMSHandler>(parameters, DerivedOptions("BDSMapService", "MapServer", "TownBds")))
      << GetErrorDescription();
  const JsonObject configuration = AdminConfiguration("TownBds.MapServer");
  // The WMSServer extension was given as enabled in the parameters, yet the service must end up
  // with none.
  EXPECT_TRUE(configuration["extensions"].Elements().IsEmpty());
  EXPECT_EQ(configuration["portalProperties"]["portalItems"].Elements()[0]["type"].Text(), "MapServer");
  // Unlike the vector tile service, which is expected to be running after its publishing, this one
  // is only added.
  EXPECT_EQ(server_.Get(server_.AdminUrl() + "/services/Hosted/TownBds.MapServer/status")["realTimeState"].Text(),
            "STOPPED");
}

// The portal publishing tool reaches the handler by the item's type and the output type.
TEST_F(DerivedServices, ThePortalPublishingToolDerivesAServiceAndRefusesOptionsWithoutItsItems) {
  // The parameters name the same service in both runs; only the options differ. They are passed to
  // the tool as JSON text.
  const auto run = [&](const JsonObject& options) {
    return server_.RunInside("PublishPortalService", {"uploadItemId=-1", "fileType=FEATURESERVICE",
                                                      R"(portalPubParameters={"name": "TownWfs"})",
                                                      "hostedServerPubOptions=" + options.ToString()});
  };
  JsonObject options = DerivedOptions("WFS", "WFSServer", "TownWfs");
  options.Remove("servicesPortalInfo");
  const ToolOutcome refused = run(options);
  EXPECT_FALSE(refused.Succeeded());
  // The WFS settings need the portal's URL of the new service, which is not there.
  EXPECT_EQ(refused.json["hresult"].Text(), "0x80004005") << refused.json.ToString();
  EXPECT_THAT(refused.Messages(), HasSubstr("The publish options have no servicesPortalInfo."));
  // The start value is the opposite of what is expected, so a call that succeeds without setting
  // it fails the test.
  bool exists = true;
  ASSERT_OK(server_.Admin().ServiceExists("Hosted/TownWfs", "MapServer", exists));
  EXPECT_FALSE(exists);
  // The same options with the portal's items left in now succeed under the same name, so the
  // refused run left nothing in the way.
  const ToolOutcome published = run(DerivedOptions("WFS", "WFSServer", "TownWfs"));
  ASSERT_TRUE(published.Succeeded()) << published.Messages();
  EXPECT_EQ(AdminConfiguration("TownWfs.MapServer")["provider"].Text(), "Plexa");
}

// Each kind of source says where the data of its layers and tables lies, by their ids.
TEST_F(DerivedServices, TheSourcesDataIsFoundByLayerId) {
  const ServiceConfiguration source("Hosted", AdminConfiguration("Town.FeatureServer"));
  // Declared before the source objects that receive its address, so it is destroyed after them.
  const ServerMsgMgr messages;
  const std::unique_ptr<FSInfo> zds = MakeFSInfo(source, &messages, work_, server_.Connection());
  ASSERT_OK(zds->Init(source, url_));
  JsonObject connection;
  ASSERT_OK(zds->GetDataConn(3, connection));
  EXPECT_THAT(connection["dataset"].Text(), EndsWith("Town_owners"));
  EXPECT_EQ(connection["workspaceFactory"].Text(), "Gvx");
  // The map has layers 0 to 2 and table 3. An unknown id is an error, not an empty connection.
  EXPECT_EQ(zds->GetDataConn(9, connection), E_FAIL);

  const FileSystemPath document = WriteSampleMap(TestFolder() / "cv");
  const ServiceConfiguration map_service(
      "", JsonObject{{"type", "MapServer"}, {"properties", JsonObject{{"filePath", document.Text()}}}});
  const std::unique_ptr<FSInfo> cv = MakeFSInfo(map_service, &messages, work_, server_.Connection());
  // This kind of source finds its data through the document in "filePath", so the address can be
  // any text.
  ASSERT_OK(cv->Init(map_service, "unused"));
  ASSERT_OK(cv->GetDataConn(3, connection));
  EXPECT_EQ(connection["dataset"].Text(), "owners");
  EXPECT_THAT(connection["workspaceConnectionString"].Text(), HasSubstr("sample.gpkg"));
  EXPECT_EQ(cv->GetDataConn(4, connection), E_FAIL);
  // Without a "filePath" there is no document to read. The object is still made, and it is Init
  // that reports the failure.
  const ServiceConfiguration without("", JsonObject{{"type", "MapServer"}, {"properties", JsonObject()}});
  EXPECT_EQ(MakeFSInfo(without, &messages, work_, server_.Connection())->Init(without, "unused"), E_FAIL);
}

// A tenant's scene service is published over the source's tables, into the folder of "outService", which must be a
// plain name.
TEST_F(DerivedServices, ATenantsSceneServiceAnswersInTheOutServiceFolderAndRefusesAFolderElsewhere) {
  JsonObject options = DerivedOptions("SceneService", "SceneServer", "TenantScene");
  WriteTenantConnection("t1", "Managed", server_.Root() / "data/managed.gpkg");
  options.Set("tenantInfo", JsonObject{{"tenantId", "t1"}, {"datasourceName", "Managed"}});
  // The source is given by its address together with an administrator's token, which the run gets
  // inside "inputService".
  const JsonObject token = server_.Post(server_.AdminUrl() + "/generateToken",
                                        {{"username", "admin"}, {"password", server_.AdministratorPassword()}});
  options.Set("inputService", JsonObject{{"url", url_}, {"token", token["token"].Text()}});
  // Taken after the connection file is written, so a difference later on can come only from the
  // refused runs.
  const std::vector<std::string> files = ServerFiles();
  for (const char* folder : {"../Escaped", "a/b", ".."}) {
    JsonObject bad = options.Clone();
    bad.Set("outService", JsonObject{{"folder", folder}});
    EXPECT_EQ(Publish<FeatureServiceToSceneVanuHandler>({{"name", "TenantScene"}}, bad), E_INVALIDARG) << folder;
  }
  EXPECT_EQ(ServerFiles(), files);

  options.Set("outService", JsonObject{{"folder", "Scenes"}});
  ASSERT_OK(server_.Admin().CreateFolder("Scenes"));
  ASSERT_OK(Publish<FeatureServiceToSceneVanuHandler>({{"name", "TenantScene"}}, options)) << GetErrorDescription();
  const JsonObject layer = server_.Get(server_.RestUrl() + "/services/Scenes/TenantScene/SceneServer/layers/0");
  EXPECT_EQ(layer["name"].Text(), "wells") << layer.ToString();
}

// A tenant's scene reads the tables that its source's description names, in the database of that tenant's data
// source: two tenants with a data source of the same name have databases of their own.
TEST_F(DerivedServices, ATenantsSceneDocumentReadsTheSourceTablesInTheTenantsDatabase) {
  const FileSystemPath other = TestFolder() / "other.gpkg";
  // The copy holds the same tables as the managed database. Table names therefore say nothing
  // about which database was used, and the path in the connection has to tell the two tenants
  // apart.
  ASSERT_OK((server_.Root() / "data/managed.gpkg").CopyTo(other));
  WriteTenantConnection("t1", "Managed", server_.Root() / "data/managed.gpkg");
  WriteTenantConnection("t2", "Managed", other);
  const FileSystemPath sd_folder = work_ / "sdFolder";
  for (const char* tenant : {"t1", "t2"}) {
    SCOPED_TRACE(tenant);
    // The description is fetched again for each tenant, since ApplyTenantDatabase changes it in
    // place.
    JsonObject admin_info = server_.Post(server_.RestUrl() + "/admin/services/Hosted/Town/FeatureServer");
    // The description is given a data source called "gone", which has no connection file here. The
    // result must rest on the tenant's data source from the options and not on this one.
    admin_info["adminServiceInfo"].Members().Set("database", JsonObject{{"datasource", JsonObject{{"name", "gone"}}}});
    const JsonObject options{{"tenantInfo", JsonObject{{"tenantId", tenant}, {"datasourceName", "Managed"}}}};
    PropertySet connection;
    // The three steps depend on each other: the options lead to the tenant's connection, the
    // connection goes into the description, and the document is made from the description so
    // changed.
    ASSERT_OK(FeatureServiceToSceneVanuHandler::GetTenantConnectionProperties(options, connection));
    ASSERT_OK(FeatureServiceToSceneVanuHandler::ApplyTenantDatabase(connection, admin_info));
    FileSystemPath document;
    ASSERT_OK(FeatureServiceToSceneVanuHandler::CreateMsdFromAdminInfo(admin_info, sd_folder, "TownScene", document));
    EXPECT_EQ(document, sd_folder / "v101/TownScene.msd");
    EXPECT_THAT(Datasets(document), ElementsAre(EndsWith("Town_wells"), EndsWith("Town_roads"), EndsWith("Town_lots"),
                                                EndsWith("Town_owners")));
    MapDocument map;
    ASSERT_OK(MapDocument::Load(document, map));
    PropertySet read;
    // The connection is read back from the saved document, from its first layer. Both paths are
    // made absolute for the comparison, as the test's own folder may be given relative to the
    // current one.
    ASSERT_OK(ParseConnectString(map.maps.at(0).layers.at(0).data.connection_string, read));
    EXPECT_EQ(FileSystemPath(read[ConnectionProperty::kDatabase].Text()),
              tenant == std::string("t1") ? (server_.Root() / "data/managed.gpkg").Absolute() : other.Absolute());
    EXPECT_THAT(ReadTestFile(document), Not(HasSubstr(";PASSWORD=")));
  }

  PropertySet connection;
  const auto tenant_info = [](const char* tenant, const char* source) {
    return JsonObject{{"tenantInfo", JsonObject{{"tenantId", tenant}, {"datasourceName", source}}}};
  };
  // Missing tenant information and an empty tenant are both invalid arguments, because without the
  // tenant there is no file name to look for.
  EXPECT_EQ(FeatureServiceToSceneVanuHandler::GetTenantConnectionProperties({}, connection), E_INVALIDARG);
  EXPECT_EQ(FeatureServiceToSceneVanuHandler::GetTenantConnectionProperties(tenant_info("", "Managed"), connection),
            E_INVALIDARG);
  // The data source becomes part of the connection file's name, so it is held to the same rule as
  // the names of services and folders.
  for (const char* source : {"../Managed", "a/Managed", ".."}) {
    EXPECT_EQ(FeatureServiceToSceneVanuHandler::GetTenantConnectionProperties(tenant_info("t1", source), connection),
              E_INVALIDARG)
        << source;
  }
  // The tenant "t3" is well formed but no connection file was written for it, which gives another
  // error than a malformed name.
  EXPECT_EQ(FeatureServiceToSceneVanuHandler::GetTenantConnectionProperties(tenant_info("t3", "Managed"), connection),
            E_UNEXPECTED);
  JsonObject no_database{{"adminServiceInfo", JsonObject{}}};
  EXPECT_EQ(FeatureServiceToSceneVanuHandler::ApplyTenantDatabase(connection, no_database), E_FAIL);
  FileSystemPath document;
  // The description is empty as well, but the bad name must be what decides the error.
  EXPECT_EQ(FeatureServiceToSceneVanuHandler::CreateMsdFromAdminInfo({}, sd_folder, "../x", document), E_INVALIDARG);
}

// A map document that cannot be converted leaves no empty document to publish.
TEST(WriteMapDocumentMsd, FailsWithTheConversionAndWritesNothing) {
  const FileSystemPath folder = TestFolder() / "maps";
  ASSERT_OK(folder.CreateDirectories());
  JsonObject raster;
  // The layer is of a kind that the conversion does not take, and it is the only one, so the call
  // has to fail as a whole. The output path must stay empty too, so that a caller cannot go on
  // with a document that was not made.
  ASSERT_OK(JsonObject::Parse(R"({"layerDefinitions": [{"type": "CIMRasterLayer", "name": "Photo"}]})", raster));
  FileSystemPath document;
  EXPECT_EQ(FeatureServiceHandler::WriteMapDocumentMsd(raster, folder, document), E_INVALIDARG);
  EXPECT_TRUE(document.IsEmpty());
  std::vector<FileSystemPath> files;
  ASSERT_OK(folder.List(files));
  EXPECT_TRUE(files.empty());
}

// What every derived service refuses before it looks at the source; options without the portal's items are left to
// the publishing of the staged definition, which refuses them before it makes the service.
TEST_F(DerivedServices, RefuseOptionsWithoutTheirPortalItemsOrTypeAndInitCalls) {
  // One handler serves all the calls below, and each must be refused by itself whatever came
  // before.
  OnServer<FeatureServiceToTilesHandler> tiles(server_, work_);
  std::string results;
  JsonObject options = DerivedOptions("Tiles", "MapServer", "T");
  // Everything else in this call is good, down to the tiling schema, so the run gets past the
  // early checks and is stopped for the missing items alone.
  options.Remove("servicesPortalInfo");
  EXPECT_EQ(tiles.Publish({{"name", "T"}, {"tilingSchema", TilingSchema()}}, {}, &options, results), E_INVALIDARG);
  EXPECT_THAT(GetErrorDescription(),
              HasSubstr("Publish options' servicesPortalInfo missing (required if publishedThroughPortal is true)."));
  bool exists = true;
  ASSERT_OK(server_.Admin().ServiceExists("Hosted/T", "MapServer", exists));
  EXPECT_FALSE(exists);
  options = DerivedOptions("Scene", "MapServer", "T");
  // The tiling schema is missing here too, but the message is about the output type, so the type
  // is checked first.
  EXPECT_EQ(tiles.Publish({{"name", "T"}}, {}, &options, results), E_INVALIDARG);
  EXPECT_EQ(GetErrorDescription(), "Invalid arguments. Empty input service url or invalid output type.");
  // This handler starts from a source service through Publish. A call of Init is answered with an
  // error that names the class.
  EXPECT_EQ(tiles.Init({}), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "Invalid code path: FeatureServiceToTilesHandler.Init called.");
  options = DerivedOptions("Tiles", "MapServer", "T");
  // With a proper output type the same parameters now get as far as the missing schema.
  EXPECT_EQ(tiles.Publish({{"name", "T"}}, {}, &options, results), E_INVALIDARG);
  EXPECT_EQ(GetErrorDescription(), "publishParameters.tilingSchema missing or invalid");
}

}  // namespace
}  // namespace zandrel
