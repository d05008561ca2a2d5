/*
 * Checks the code that rewrites data paths and connections when a service definition is published
 * to a server, and the opposite rewrite for a document that leaves it. The fixture writes sample
 * data under server/ and registers that folder with a test server as the publisher's client/. A
 * typical test saves a map, toolbox or locator that names the client's path, wraps it in an
 * ExtractedDefinition, runs the swizzler for that service type, then reopens the file or
 * configuration to see what it names now. The last two tests call plain functions and need no
 * server.
 */
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/locator.h"
#include "platform/geoprocessing/toolbox_set.h"
#include "platform/mapping/document/map_document.h"
#include "staging/swizzlers/geo_service_swizzlers.h"
#include "staging/swizzlers/image_service_swizzler.h"
#include "staging/swizzlers/map_service_swizzler.h"
#include "staging/swizzlers/reverse_swizzler.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// A service definition extracted into a folder, as a publisher maps it, with no database of its own. It lives on the
// test's stack, so it counts no references.
class ExtractedDefinition final : public ISDMapping {
 public:
  ExtractedDefinition(FileSystemPath folder, ServiceManifest manifest)
      : folder_(std::move(folder)), manifest_(std::move(manifest)) {}

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    return OfferInterface<ISDMapping>(this, iid, object) ? S_OK : E_NOINTERFACE;
  }
  // A constant count lets a ComPtr take and release the object without destroying it. In return,
  // nothing may hold on to it past the scope that declares it.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }

  HRESULT get_ExtractedFolder(std::string& folder) override {
    folder = folder_.Text();
    return S_OK;
  }
  // Hands out the member itself, not a copy, so what a swizzler writes through the pointer changes
  // this object's manifest. The pointer is good only while this object lives.
  HRESULT get_Manifest(ServiceManifest*& manifest) override {
    manifest = &manifest_;
    return S_OK;
  }
  HRESULT get_ConnectionProperties(PropertySet& properties) override {
    properties = {};
    return S_OK;
  }
  HRESULT EnumDatabaseMappings(ComPtr<IEnumSDDatabaseMapping>&) override { return E_NOTIMPL; }
  HRESULT get_ResourceMapping(ComPtr<ISDResourceMapping>& mapping) override {
    mapping = nullptr;
    return S_OK;
  }
  HRESULT get_ConfigurationMapping(ComPtr<ISDConfigurationMapping>& mapping) override {
    mapping = nullptr;
    return S_OK;
  }
  // S_FALSE passes SUCCEEDED, so a caller learns that nothing was found from the exact code or
  // from the null pointer, not from a failure check.
  HRESULT FindDatabaseMapping(std::string_view, ComPtr<ISDDatabaseMapping>& mapping) override {
    mapping = nullptr;
    return S_FALSE;
  }
  HRESULT FindDatasetMapping(const Table*, ComPtr<ISDDatasetMapping>& mapping) override {
    mapping = nullptr;
    return S_FALSE;
  }

 private:
  FileSystemPath folder_;
  ServiceManifest manifest_;
};

// Builds a staged manifest with one configuration for a service named Town. The type should fit
// the swizzler under test, and the properties carry the path it starts from: filePath for a map,
// Toolbox for a geoprocessing service, Locator with LocatorWorkspacePath for a geocoder.
ServiceManifest ManifestFor(std::string_view type, JsonObject properties) {
  ServiceManifest manifest;
  manifest.kind = ManifestKind::kStaged;
  manifest.configurations.push_back(
      ServiceConfiguration("", JsonObject{{"serviceName", "Town"}, {"type", type}, {"properties", properties}}));
  return manifest;
}

// The data lies in "server/", and the publisher sees the same folder as "client/".
class Swizzlers : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteSampleData(TestFolder() / "server");
    // path is where the server finds the data; clientPath is the prefix the publisher's files
    // carry. Swizzling trades the second for the first, so client/sample.gpkg becomes
    // server/sample.gpkg.
    const JsonObject folder{{"path", "/folders/Data"},
                            {"type", "folder"},
                            {"info", JsonObject{{"path", (TestFolder() / "server").Text()},
                                                {"clientPath", (TestFolder() / "client").Text()}}}};
    folder_id_ = Register(folder);
  }
  std::string Register(const JsonObject& item) {
    return server_.Post(server_.AdminUrl() + "/data/registerItem", {{"item", item.ToString()}})["id"].Text();
  }

  TestServer server_;
  std::string folder_id_;
};

// A group inside a group, a layer at the top and a table, all reading the client's copy of the sample data.
FileSystemPath WriteNestedMap(const FileSystemPath& folder) {
  const FileSystemPath data = TestFolder() / "client/sample.gpkg";
  MapDocument document;
  Map& map = document.maps.emplace_back();
  map.layers.push_back({.name = "Wells", .data = {.path = data, .dataset = "wells"}});
  // The groups are built from the inside out because push_back copies: a layer added to inner
  // after it went into outer would not reach the map. Wells sits at the top, parcels one group
  // down and roads two.
  Layer inner{.name = "Inner", .type = LayerType::kGroup};
  inner.layers.push_back({.name = "Roads", .data = {.path = data, .dataset = "roads"}});
  Layer outer{.name = "Outer", .type = LayerType::kGroup};
  outer.layers.push_back(inner);
  outer.layers.push_back({.name = "Parcels", .data = {.path = data, .dataset = "parcels"}});
  map.layers.push_back(outer);
  map.tables.push_back({.name = "Owners", .data = {.path = data, .dataset = "owners"}});
  EXPECT_OK(folder.CreateDirectories());
  EXPECT_OK(document.Save(folder / "town.msd"));
  return folder / "town.msd";
}

// Lists the source of each layer that is not a group, depth first, with the tables after the
// layers. For WriteNestedMap's document the order is wells, roads, parcels, owners. Path and
// connection string are simply joined: the sources read here set one of the two, so the result is
// whichever is present.
std::vector<std::string> PathsOf(const FileSystemPath& msd) {
  MapDocument document;
  EXPECT_OK(MapDocument::Load(msd, document));
  std::vector<std::string> paths;
  const std::function<void(const std::vector<Layer>&)> walk = [&](const std::vector<Layer>& layers) {
    for (const Layer& layer : layers) {
      if (layer.type == LayerType::kGroup) {
        walk(layer.layers);
      } else {
        paths.push_back(layer.data.path.Text() + layer.data.connection_string);
      }
    }
  };
  walk(document.maps[0].layers);
  walk(document.maps[0].tables);
  return paths;
}

TEST_F(Swizzlers, RePointEveryLayerOfAMapAtAnyDepthToTheServersFolder) {
  const FileSystemPath msd = WriteNestedMap(TestFolder() / "extracted/p310");
  ExtractedDefinition mapping(TestFolder() / "extracted", ManifestFor("MapServer", {{"filePath", msd.Text()}}));
  MapServiceSwizzler swizzler(server_.Admin());
  ASSERT_OK(swizzler.Swizzle(mapping, true));
  const std::string server_copy = (TestFolder() / "server/sample.gpkg").Text();
  // Four entries for three layers and one table. Comparing the whole vector also fails if a layer
  // was dropped, not just if a path was left behind.
  EXPECT_EQ(PathsOf(msd), std::vector<std::string>(4, server_copy));
  // The run's settings are forgotten.
  EXPECT_FALSE(DataStoreHelper::Get().FindDataStore({.path = TestFolder() / "client/sample.gpkg"}).found);
}

// A layer over two tables and a raster function over two rasters: each source goes to the server's folder.
TEST_F(Swizzlers, RePointEachSourceOfALayerOverSeveral) {
  WriteSampleRaster(TestFolder() / "server");
  const FileSystemPath client = TestFolder() / "client";
  MapDocument document;
  Map& map = document.maps.emplace_back();
  Layer group{.name = "Group", .type = LayerType::kGroup};
  group.layers.push_back({.name = "Joined",
                          .sources = {{.path = client / "sample.gpkg", .dataset = "wells"},
                                      {.path = client / "sample.gpkg", .dataset = "owners"}}});
  map.layers.push_back(group);
  map.layers.push_back({.name = "Ratio",
                        .type = LayerType::kRaster,
                        .sources = {{.path = client / "sample.tif"}, {.path = client / "sample.tif"}},
                        .raster_function = "BandArithmetic"});
  const FileSystemPath msd = TestFolder() / "extracted/town.msd";
  ASSERT_OK(msd.Parent().CreateDirectories());
  ASSERT_OK(document.Save(msd));
  ExtractedDefinition mapping(TestFolder() / "extracted", ManifestFor("MapServer", {{"filePath", msd.Text()}}));
  ASSERT_OK(MapServiceSwizzler(server_.Admin()).Swizzle(mapping, true));

  MapDocument swizzled;
  // Swizzle rewrites the map file in place, so the result has to be loaded from disk; document
  // still holds the client's paths.
  ASSERT_OK(MapDocument::Load(msd, swizzled));
  const Layer& joined = swizzled.maps[0].layers[0].layers[0];
  ASSERT_EQ(joined.sources.size(), 2u);
  EXPECT_EQ(joined.sources[0].path, TestFolder() / "server/sample.gpkg");
  EXPECT_EQ(joined.sources[1].path, TestFolder() / "server/sample.gpkg");
  // Only the path may change: the second source must still name its own table and not take over
  // that of the first.
  EXPECT_EQ(joined.sources[1].dataset, "owners");
  const Layer& ratio = swizzled.maps[0].layers[1];
  ASSERT_EQ(ratio.sources.size(), 2u);
  EXPECT_EQ(ratio.sources[0].path, TestFolder() / "server/sample.tif");
  EXPECT_EQ(ratio.sources[1].path, TestFolder() / "server/sample.tif");
}

TEST_F(Swizzlers, ShowAFailedConnectionWithoutItsPassword) {
  // A store may hold its password in the clear; the database is not there.
  const std::string server_connection =
      "INSTANCE=gvx:geopackage:localhost;DATABASE=" + (TestFolder() / "gone.gpkg").Text() + ";USER=gvx;PASSWORD=s3cret";
  std::string client_connection;
  ASSERT_OK(BuildConnectString(EnterpriseConnection(TestFolder() / "client/town.gpkg"), client_connection));
  Register(
      {{"path", "/enterpriseDatabases/Town"},
       {"type", "egdb"},
       {"info", JsonObject{{"connectionString", server_connection}, {"clientConnectionString", client_connection}}}});

  // One database reached by two routes: a layer's own data and the sources of a raster function.
  // Each route words its failure differently but has to mask the password alike.
  const struct {
    const char* name;
    Layer layer;
    const char* message;
  } cases[] = {
      {"a layer",
       {.name = "Lots", .data = {.dataset = "lots", .connection_string = client_connection}},
       "Updating the server connection string for layer Lots failed"},
      {"a raster function",
       {.name = "Lots",
        .type = LayerType::kRaster,
        .sources = {{.dataset = "lots", .connection_string = client_connection}},
        .raster_function = "Slope"},
       "Updating the server data path for layer Lots failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MapDocument document;
    document.maps.emplace_back().layers.push_back(c.layer);
    ASSERT_OK((TestFolder() / "extracted").CreateDirectories());
    ASSERT_OK(document.Save(TestFolder() / "extracted/town.msd"));
    // Taken before the run so that the last check of the loop can show that a failed swizzle
    // leaves the document as it was.
    const std::string before = ReadTestFile(TestFolder() / "extracted/town.msd");
    ExtractedDefinition mapping(TestFolder() / "extracted",
                                ManifestFor("MapServer", {{"filePath", (TestFolder() / "extracted/town.msd").Text()}}));
    MapServiceSwizzler swizzler(server_.Admin());
    // False asks for the real server connection instead of a data-store ID, so the password
    // becomes part of what may be reported.
    EXPECT_TRUE(FAILED(swizzler.Swizzle(mapping, false)));
    EXPECT_THAT(GetErrorDescription(),
                AllOf(HasSubstr(c.message), HasSubstr("PASSWORD=********"), Not(HasSubstr("s3cret"))));
    EXPECT_EQ(ReadTestFile(TestFolder() / "extracted/town.msd"), before);
  }
}

// The tasks' data: a publisher's folder goes to the server's, a database to its data store's ID, and what the
// definition holds beside the toolbox stays.
TEST_F(Swizzlers, RePointTheDataOfAToolboxsTasks) {
  std::string client_connection;
  ASSERT_OK(BuildConnectString(EnterpriseConnection(TestFolder() / "client/town.gpkg"), client_connection));
  const std::string store =
      Register({{"path", "/enterpriseDatabases/Town"},
                {"type", "egdb"},
                {"info", JsonObject{{"connectionString", "INSTANCE=gvx:geopackage:localhost;DATABASE=/srv/town.gpkg"},
                                    {"clientConnectionString", client_connection}}}});
  const FileSystemPath toolbox = TestFolder() / "extracted/p310/town.tbx";
  // Puts a sample.gpkg beside the toolbox, so the relative default "sample.gpkg" names something
  // the definition itself holds and must be left alone.
  WriteSampleData(toolbox.Parent());
  ToolboxTool tool{.name = "CountWells", .stock_tool = "GetCount"};
  tool.defaults.Set("in_rows", (TestFolder() / "client/sample.gpkg").Text());
  tool.defaults.Set("copy", "sample.gpkg");
  tool.defaults.Set("database", client_connection);
  // Plain text that happens to contain /client. It has to survive, so the rewrite cannot be a
  // substring replacement over the defaults.
  tool.defaults.Set("where", "name = '/client'");
  ASSERT_OK(WriteToolboxFile(toolbox, {.name = "Town", .tools = {tool}}));

  ExtractedDefinition mapping(TestFolder() / "extracted", ManifestFor("GPServer", {{"Toolbox", toolbox.Text()}}));
  // Whatever the caller asks, data-store IDs are used.
  ASSERT_OK(GPServiceSwizzler(server_.Admin()).Swizzle(mapping, false));
  Toolbox swizzled;
  ASSERT_OK(ReadToolboxFile(toolbox, swizzled));
  const JsonObject& defaults = swizzled.tools[0].defaults;
  // Of the four defaults two change: in_rows moves from client/ to server/, and database becomes a
  // connection string made from the store's ID. The relative file name and the where clause come
  // back untouched.
  EXPECT_EQ(defaults["in_rows"].Text(), (TestFolder() / "server/sample.gpkg").Text());
  EXPECT_EQ(defaults["copy"].Text(), "sample.gpkg");
  EXPECT_EQ(defaults["database"].Text(), DataStoreIdConnectionString(store));
  EXPECT_EQ(defaults["where"].Text(), "name = '/client'");

  ExtractedDefinition without(TestFolder() / "extracted", ManifestFor("GPServer", {}));
  EXPECT_EQ(GPServiceSwizzler(server_.Admin()).Swizzle(without, true), E_FAIL);
}

TEST_F(Swizzlers, RebaseAnImageServicesPackedFilesOnlyByPlainFileNames) {
  const FileSystemPath aux = TestFolder() / "extracted/auxconfigfiles";
  // Writes an index that maps the staged name /staged/ortho.xml to packed, then runs the
  // publishing swizzle. For packed = ortho.xml, RasterTypes goes from /staged/ortho.xml to
  // extracted/auxconfigfiles/ortho.xml.
  const auto publish = [&](std::string_view packed, ServiceConfiguration& configuration) {
    WriteTestFile("extracted/auxconfigfiles/auxfilesinfo.xml",
                  fmt::format("<AuxFilesInfo><Property><Key>/staged/ortho.xml</Key><Value>{}</Value></Property>"
                              "</AuxFilesInfo>",
                              packed));
    const FileSystemPath raster = WriteSampleRaster(TestFolder() / "server");
    ExtractedDefinition mapping(
        TestFolder() / "extracted",
        ManifestFor("ImageServer", {{"Path", raster.Text()}, {"RasterTypes", "/staged/ortho.xml"}}));
    configuration = *mapping.Manifest().FirstConfiguration();
    ImageServiceSwizzler swizzler(server_.Admin());
    return swizzler.SwizzleForPublishing(mapping, configuration);
  };
  ServiceConfiguration configuration;
  ASSERT_OK(publish("ortho.xml", configuration));
  EXPECT_EQ(configuration.Property("RasterTypes"), (aux / "ortho.xml").Text());
  // Joined to the auxconfigfiles folder, ../../etc/passwd would climb to etc/passwd under the test
  // folder. sub/ortho.xml would stay inside and is refused all the same: the rule is a bare file
  // name, not merely a path that stays within.
  for (const char* bad : {"../../etc/passwd", "sub/ortho.xml", ".."}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(publish(bad, configuration), E_FAIL);
    EXPECT_THAT(GetErrorDescription(), HasSubstr("not a plain file name"));
  }
}

// The publisher's locators lie in the registered folder. The server opens one in its own folder, under its name with or
// without ".loc"; one that reads the client's copy of the data is published as a new locator that reads the server's,
// and the publisher's stays as it was.
TEST_F(Swizzlers, RePointALocatorAndItsReferenceDataToTheServersFolder) {
  const FileSystemPath server = TestFolder() / "server";
  const FileSystemPath extracted = TestFolder() / "extracted";
  const FileSystemPath data = server / "sample.gpkg";
  ASSERT_OK((server / "locators").CreateDirectories());
  // Lies in the server's folder, but its content still names the client's copy of the data, so it
  // cannot be served as it is. Beside, written next, already reads the server's copy.
  const Locator by_client{.reference_path = TestFolder() / "client/sample.gpkg", .reference_table = "wells"};
  ASSERT_OK(by_client.Write(server / "locators/Streets.loc"));
  ASSERT_OK(Locator{.reference_path = data, .reference_table = "wells"}.Write(server / "Beside.loc"));
  const std::string publishers = ReadTestFile(server / "locators/Streets.loc");
  // workspace is where the published locator is expected. Streets must be rewritten and so ends up
  // in extracted; Beside needs no change and is opened where it lies, in server. The first two
  // rows differ only in the .loc suffix, and both must give the name Streets.
  const struct {
    const char *locator, *folder, *name;
    FileSystemPath workspace;
  } cases[] = {
      {"Streets.loc", "client/locators", "Streets", extracted},
      {"Streets", "client/locators", "Streets", extracted},
      {"Beside", "client", "Beside", server},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locator);
    ExtractedDefinition mapping(
        extracted, ManifestFor("GeocodeServer",
                               {{"Locator", c.locator}, {"LocatorWorkspacePath", (TestFolder() / c.folder).Text()}}));
    ASSERT_OK(GeocodeServiceSwizzler(server_.Admin()).Swizzle(mapping, true));
    const ServiceConfiguration& configuration = *mapping.Manifest().FirstConfiguration();
    EXPECT_EQ(configuration.Property("Locator"), c.name);
    EXPECT_EQ(configuration.Property("LocatorWorkspacePath"), c.workspace.Text());
    Locator published;
    ASSERT_OK(Locator::Read(c.workspace / (std::string(c.name) + ".loc"), published));
    EXPECT_TRUE(published.reference_path == data) << published.reference_path.Text();
  }
  EXPECT_EQ(ReadTestFile(server / "locators/Streets.loc"), publishers);

  ExtractedDefinition missing(
      extracted, ManifestFor("GeocodeServer",
                             {{"Locator", "Nowhere"}, {"LocatorWorkspacePath", (TestFolder() / "client").Text()}}));
  EXPECT_EQ(GeocodeServiceSwizzler(server_.Admin()).Swizzle(missing, true), E_FAIL);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("'Nowhere' is not found"));
}

TEST_F(Swizzlers, RefuseToCopyByValueWhatTheDefinitionHasNoDatabaseFor) {
  // decltype takes the type from the field, so this follows Layer if that type changes. The path
  // is the server's own sample data, so the refusal comes from the definition lacking a database,
  // not from missing data.
  const decltype(Layer::data) source{.path = TestFolder() / "server/sample.gpkg", .dataset = "owners"};
  ASSERT_OK((TestFolder() / "extracted").CreateDirectories());
  for (const bool table : {false, true}) {
    SCOPED_TRACE(table);
    MapDocument document;
    Map& map = document.maps.emplace_back();
    if (table) {
      map.tables.push_back({.name = "Owners", .data = source});
    } else {
      map.layers.push_back({.name = "Owners", .data = source});
    }
    ASSERT_OK(document.Save(TestFolder() / "extracted/owners.msd"));
    ExtractedDefinition mapping(
        TestFolder() / "extracted",
        ManifestFor("MapServer", {{"filePath", (TestFolder() / "extracted/owners.msd").Text()}}));
    EXPECT_EQ(MapServiceSwizzler(server_.Admin()).SwizzleWithByValueStore(mapping, "DATABASE=/managed.gpkg"),
              E_UNEXPECTED);
    EXPECT_EQ(GetErrorDescription(), "Unable to find database for layer.");
  }
}

TEST_F(Swizzlers, GiveADocumentLeavingTheServerItsDatabasesRealConnections) {
  std::string connection;
  ASSERT_OK(BuildConnectString(EnterpriseConnection(TestFolder() / "server/sample.gpkg"), connection));
  const std::string id = Register({{"path", "/enterpriseDatabases/Town"},
                                   {"type", "egdb"},
                                   {"info", JsonObject{{"connectionString", connection}}}});
  MapDocument document;
  Map& map = document.maps.emplace_back();
  Layer group{.name = "Group", .type = LayerType::kGroup};
  // This source names its database by data-store ID, the table below by a file path. Only the
  // first needs translating: the ID has to become the registered connection string, while the path
  // comes back as written.
  group.layers.push_back(
      {.name = "Wells", .data = {.dataset = "wells", .connection_string = DataStoreIdConnectionString(id)}});
  map.layers.push_back(group);
  map.tables.push_back({.name = "Owners", .data = {.path = TestFolder() / "server/sample.gpkg", .dataset = "owners"}});
  ASSERT_OK(document.Save(TestFolder() / "exported.msd"));

  ASSERT_OK(ReverseSwizzler(server_.Admin()).ReverseSwizzleMsd(TestFolder() / "exported.msd"));
  EXPECT_EQ(PathsOf(TestFolder() / "exported.msd"),
            (std::vector<std::string>{connection, (TestFolder() / "server/sample.gpkg").Text()}));
}

TEST(MaskPasswords, HidesAPasswordAlsoWhereTheConnectionCannotBeTakenApart) {
  // When the string splits into key=value parts, only the password's value is hidden. A part with
  // no equals sign or an unclosed quote prevents that, and the whole string is then replaced if it
  // holds a password, under PASSWORD or PWD. Without one it is shown unchanged, even when it
  // cannot be split, as in the last row.
  const struct {
    const char* connection;
    const char* shown;
  } cases[] = {
      {"SERVER=db;USER=gvx;PASSWORD=s3cret", "SERVER=db;USER=gvx;PASSWORD=********"},
      {"SERVER=db;PASSWORD=s3cret;dangling", "********"},
      {"SERVER=db;PWD=\"s3cret", "********"},
      {"/data/town.gpkg", "/data/town.gpkg"},
      {"SERVER=db;dangling", "SERVER=db;dangling"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connection);
    const std::string shown = MaskPasswords(c.connection);
    EXPECT_THAT(shown, Not(HasSubstr("s3cret")));
    EXPECT_THAT(shown, HasSubstr(c.shown));
  }
}

TEST(ExternalizeResult, NamesEachOutcomeAndNothingUnlessAsked) {
  // Codes 0 to 2 each have a name, and 3 stands for a code without one: the object is still
  // produced, with an empty result. A null json marks the case where nothing was requested and no
  // object may come back.
  const struct {
    bool requested;
    int code;
    const char* json;
  } cases[] = {
      {true, 0, R"({"result":"egdbConnsExternalized"})"},
      {true, 1, R"({"result":"noEgdbConnsUpdated"})"},
      {true, 2, R"({"result":"noOpForServiceType"})"},
      {true, 3, R"({"result":""})"},
      {false, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Starts out filled so that the last case shows the function clears an old result, rather than
    // just not setting one.
    std::optional<JsonObject> result = JsonObject{{"stale", true}};
    MakeExternalizeResultJSON({.requested = c.requested, .code = c.code}, &result);
    if (c.json) {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->ToString(), c.json);
    } else {
      EXPECT_FALSE(result);
    }
  }
}

}  // namespace
}  // namespace zandrel
