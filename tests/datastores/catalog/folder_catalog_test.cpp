/*
 * Checks that a shared folder can be browsed as a catalog: listing a folder, describing a single
 * file, cache or dataset, and refusing paths that are missing, asked for under the wrong type or
 * outside the share. The fixture builds the share on disk and describes it in a data store item;
 * its Describe makes a new catalog for each call and parses the JSON text that comes back. The
 * reason for a refusal is read from the messages gathered in the fixture, or from the error
 * description where the share item is read directly. Two tests at the end need no share: they
 * cover how a tree of objects becomes JSON and how type keywords map to codes.
 */
#include "datastores/catalog/folder_catalog.h"

#include <unistd.h>

#include "datastores/catalog/dataset_type_keywords.h"
#include "platform/geodatabase/table.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

// The geometry field sets the result apart from a plain table: its entry in a listing carries a
// geometryType, while "owners", made without such a field, is listed as a table. The table handle
// is let go on return, as the tests need only the dataset in the workspace.
HRESULT AddFeatureClass(Workspace& workspace, std::string_view name) {
  TablePtr table;
  return workspace.CreateTable(
      name,
      {{.name = "Shape", .type = FieldType::kGeometry, .geometry = {GeometryType::kPolygon, SpatialReference::Wgs84()}},
       {.name = "label"}},
      table);
}

class FolderCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    share_ = TestFolder() / "share";
    WriteTestFile("share/streets.tpkx", "tiles");
    // The length of this text matters: its 12 characters are the fileSize that the root listing
    // must report.
    WriteTestFile("share/basemap.vtpk", "vector tiles");
    WriteTestFile("share/notes.txt", "not listed");
    WriteTestFile("share/.hidden/inside.tpk", "not listed");
    // The cache says "elevation" in lower case, while its description answers "Elevation".
    WriteTestFile("share/terrain.tiles/root.json", R"({"cacheType": "elevation"})");
    WriteTestFile("share/city.vtiles/p12/root.json", "{}");
    WriteTestFile("share/town.eslpk/3dSceneLayer.json.gz", "scene");
    WriteTestFile("share/more/inner.sd", "definition");
    // Lies beside the share, so that a path with ".." or a link has a real file to reach. Without
    // it, a refusal could simply mean that nothing was there.
    WriteTestFile("outside/secret.tpk", "outside the share");
    WorkspacePtr gdb;
    ASSERT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, share_ / "city.gdb", gdb));
    ASSERT_OK(AddFeatureClass(*gdb, "parcels"));
    TablePtr owners;
    ASSERT_OK(gdb->CreateTable("owners", {{.name = "who"}}, owners));
    WorkspacePtr shapes;
    // A shapefile workspace is an ordinary folder, so the root lists "shapes" as a folder and the
    // shapefile appears one level down.
    ASSERT_OK(Workspace::Create(WorkspaceKind::kShapefile, share_ / "shapes", shapes));
    ASSERT_OK(AddFeatureClass(*shapes, "roads"));
    item_.json = JsonObject{{"id", "ds1"},
                            {"path", "/fileShares/share"},
                            {"type", "folder"},
                            {"info", JsonObject{{"path", share_.Text()}, {"dataStoreConnectionType", "shared"}}},
                            {"portalProperties", JsonObject{{"itemID", "p1"}}}};
  }

  // Returns the catalog's own failure before anything is parsed, so json stays as the caller
  // passed it when a description is refused. Without options the catalog gets a null pointer.
  HRESULT Describe(std::string_view path, std::string_view type, JsonObject& json,
                   const JsonObject* options = nullptr) {
    // The catalog keeps a reference to the manager, which must outlive it.
    const ServerMsgMgr manager(messages_.Get(), nullptr);
    FolderCatalog catalog(manager, TestFolder() / "scratch", ServerAdmin(), item_, id_);
    std::string text;
    RETURN_IF_FAILED(catalog.Describe(path, type, options, text));
    return JsonObject::Parse(text, json);
  }

  // Messages pile up over all the calls of a test, so the last is that of the latest Describe if
  // that call added one. With no message at all the text is empty, and the check that follows
  // fails instead of reading past the end.
  std::string LastMessage() const { return messages_->All().empty() ? "" : messages_->All().back().text; }

  FileSystemPath share_;
  DataStoreItem item_;
  std::string id_ = "ds1";
  ComPtr<IGPMessages> messages_ = NewGPMessages();
};

// Keeps the order of the children, so comparing the result with a list checks the order as well as
// the names and types.
std::vector<std::pair<std::string, std::string>> NamesAndTypes(const JsonObject& json) {
  std::vector<std::pair<std::string, std::string>> listed;
  for (const JsonValue& child : json["children"].Elements())
    listed.emplace_back(child["name"].Text(), child["type"].Text());
  return listed;
}

// The expected entries stand in order of name. Caches and the geodatabase are single entries with
// types of their own, although each is a folder on disk; only "more" and "shapes" are listed as
// folders.
TEST_F(FolderCatalogTest, TheRootListsPackagesCachesAndWorkspacesButNotTextFilesOrDotFolders) {
  JsonObject root;
  ASSERT_OK(Describe("/", "datastore", root));
  EXPECT_EQ(root["name"].Text(), "share");
  EXPECT_EQ(root["datastoreId"].Text(), "ds1");
  EXPECT_FALSE(root.Has("fileSize"));
  EXPECT_EQ(NamesAndTypes(root), (std::vector<std::pair<std::string, std::string>>{
                                     {"basemap.vtpk", "vectorTilePackage"},
                                     {"city.gdb", "fileGeodatabase"},
                                     {"city.vtiles", "vectorCacheDataset"},
                                     {"more", "folder"},
                                     {"shapes", "folder"},
                                     {"streets.tpkx", "tilePackageX"},
                                     {"terrain.tiles", "cacheDataset"},
                                     {"town.eslpk", "extractedScenePackage"},
                                 }));
  // By the order just checked, element 0 is basemap.vtpk and element 6, used below, is
  // terrain.tiles.
  const JsonValue& package = root["children"].Elements()[0];
  EXPECT_EQ(package["path"].Text(), "/basemap.vtpk");
  EXPECT_EQ(package["fileSize"].AsInt64(), 12);
  // A missing time counts as 0 here and so fails the check.
  EXPECT_GT(package["lastModified"].AsInt64().value_or(0), 0);
  EXPECT_FALSE(root["children"].Elements()[6].Members().Has("fileSize"));  // A cache folder has none.

  JsonObject folder;
  ASSERT_OK(Describe("/shapes", "folder", folder));
  EXPECT_EQ(NamesAndTypes(folder), (std::vector<std::pair<std::string, std::string>>{{"roads.shp", "shapefile"}}));
  // The path of a child starts at the root of the share, not at the folder that was described.
  EXPECT_EQ(folder["children"].Elements()[0]["path"].Text(), "/shapes/roads.shp");
}

TEST_F(FolderCatalogTest, AFileOrCacheIsDescribedAloneWithItsElevation) {
  JsonObject cache;
  ASSERT_OK(Describe("/terrain.tiles", "cacheDataset", cache));
  // The whole text is compared, so an additional member such as a file size would fail too.
  EXPECT_EQ(
      cache.ToString(),
      (JsonObject{
           {"name", "terrain.tiles"}, {"type", "cacheDataset"}, {"path", "/terrain.tiles"}, {"cacheType", "Elevation"}})
          .ToString());
  JsonObject package;
  ASSERT_OK(Describe("/streets.tpkx", "tilePackageX", package));
  // Size and time belong to listings: described by itself, the package has size 0 and no time,
  // though the file holds the 5 characters of "tiles".
  EXPECT_EQ(package["fileSize"].AsInt64(), 0);
  EXPECT_FALSE(package.Has("lastModified"));
}

TEST_F(FolderCatalogTest, RefusesWhatIsMissingMismatchedOrOutsideTheShare) {
  struct Case {
    std::string path;
    std::string type;
    std::string message;
  };
  // The last three paths climb out of the share. From share/terrain.tiles, "../../outside" is the
  // real folder beside the share, yet the answer is the same "not found" as for /gone.tiles, which
  // doesn't exist. Type names are matched by case, so "Folder" is unrecognized.
  const std::vector<Case> cases = {
      {"/", "folder", "- describe path is at root. Input type should be datastore."},
      {"/more", "datastore", "- describe path is not at root, but requested describe item type is datastore."},
      {"/more", "Folder", "type - unrecognized"},
      {"more", "folder", "path - parameter doesn't start with '/'"},
      {"/gone.tiles", "cacheDataset", "path - file not found"},
      {"/streets.tpkx", "vectorTilePackage", "type - type is invalid for file"},
      {"/terrain.tiles/../../outside", "folder", "path - folder not found"},
      {"/more/../../outside/secret.tpk", "tilePackage", "path - file not found"},
      {"/../outside/x.gdb", "fileGeodatabase", "path - file not found"},
  };
  for (const Case& each : cases) {
    JsonObject json;
    EXPECT_EQ(Describe(each.path, each.type, json), E_FAIL) << each.path;
    EXPECT_THAT(LastMessage(), HasSubstr(each.message)) << each.path;
  }
}

// A symbolic link in the share reaches only what lies in it: one to a folder or file outside is neither listed nor
// described, whatever the type asked for; one to a folder inside is an ordinary folder.
TEST_F(FolderCatalogTest, ALinkOutOfTheShareLeadsNowhere) {
  // A geodatabase that could really be opened, so that its refusal below comes from where it lies.
  WorkspacePtr outside;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, TestFolder() / "outside/private.gdb", outside));
  ASSERT_OK(AddFeatureClass(*outside, "secrets"));
  // A failed ASSERT leaves only this lambda; the test itself would go on.
  const auto link = [&](const FileSystemPath& target, const char* name) {
    ASSERT_EQ(symlink(target.Text().c_str(), (share_ / name).Text().c_str()), 0) << name;
  };
  link(TestFolder() / "outside", "out");
  link(TestFolder() / "outside/secret.tpk", "leak.tpk");
  link(TestFolder() / "outside/private.gdb", "linked.gdb");
  // A relative target is resolved from the folder that holds the link, so this one leads to
  // share/more.
  link("more", "alias");
  JsonObject root;
  ASSERT_OK(Describe("/", "datastore", root));
  std::vector<std::string> names;
  for (const auto& [name, type] : NamesAndTypes(root)) names.push_back(name);
  EXPECT_THAT(names, ::testing::Contains("alias"));
  for (const char* outside_name : {"out", "leak.tpk", "linked.gdb"}) {
    EXPECT_THAT(names, ::testing::Not(::testing::Contains(outside_name)));
  }
  // The paths cover a link itself and what lies behind one, down to a dataset in a geodatabase.
  // The message depends on the type asked for: "folder not found" for a folder, "file not found"
  // for the others.
  const struct {
    const char *path, *type, *message;
  } refused[] = {{"/out", "folder", "path - folder not found"},
                 {"/out/secret.tpk", "tilePackage", "path - file not found"},
                 {"/leak.tpk", "tilePackage", "path - file not found"},
                 {"/linked.gdb", "fileGeodatabase", "path - file not found"},
                 {"/out/private.gdb/secrets", "featureClass", "path - file not found"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    JsonObject json;
    EXPECT_EQ(Describe(c.path, c.type, json), E_FAIL);
    EXPECT_THAT(LastMessage(), HasSubstr(c.message));
  }
  JsonObject alias;
  ASSERT_OK(Describe("/alias", "folder", alias));
  EXPECT_EQ(NamesAndTypes(alias),
            (std::vector<std::pair<std::string, std::string>>{{"inner.sd", "serviceDefinition"}}));
}

TEST_F(FolderCatalogTest, AGeodatabaseListsItsDatasetsAndAShapefileTakesTheRequestedType) {
  JsonObject gdb;
  ASSERT_OK(Describe("/city.gdb", "fileGeodatabase", gdb));
  EXPECT_EQ(gdb["name"].Text(), "city.gdb");
  EXPECT_EQ(gdb["path"].Text(), "/city.gdb");
  // The data store's id stands in each child, as in "owners" below, and not in the geodatabase
  // that holds them.
  EXPECT_FALSE(gdb.Has("datastoreId"));
  ASSERT_EQ(gdb["children"].Elements().Size(), 2U);
  EXPECT_EQ(gdb["children"].Elements()[0].ToString(), (JsonObject{{"name", "owners"},
                                                                  {"displayName", "owners"},
                                                                  {"type", "table"},
                                                                  {"datastoreId", "ds1"},
                                                                  {"path", "/city.gdb/owners"}})
                                                          .ToString());
  EXPECT_EQ(gdb["children"].Elements()[1]["geometryType"].Text(), "kelmGeometryPolygon");

  JsonObject parcels;
  ASSERT_OK(Describe("/city.gdb/parcels", "featureClass", parcels));
  EXPECT_EQ(parcels["path"].Text(), "/city.gdb/parcels");

  JsonObject roads;
  ASSERT_OK(Describe("/shapes/roads.shp", "shapefile", roads));
  EXPECT_EQ(roads["type"].Text(), "shapefile");
  // The name loses its extension here, while the listing of the folder calls the same dataset
  // "roads.shp".
  EXPECT_EQ(roads["name"].Text(), "roads");

  const JsonObject recursive{{"recursive", true}};
  JsonObject refused;
  EXPECT_EQ(Describe("/city.gdb", "fileGeodatabase", refused, &recursive), E_FAIL);
}

TEST_F(FolderCatalogTest, ReadsTheShareItemOrSaysWhatIsWrongWithIt) {
  FileShareItemInfo info;
  ASSERT_OK(FolderCatalog::ReadFileShareItem(item_, info));
  EXPECT_EQ(info.name, "share");
  EXPECT_EQ(info.portal_item_id, "p1");

  // Each text needs only to occur in the error description. The empty one in the last case occurs
  // in any, so that case checks the failure alone.
  const std::vector<std::pair<JsonObject, std::string>> broken = {
      {{{"dataStoreConnectionType", "sideways"}, {"path", share_.Text()}}, "not recognized: sideways."},
      {{{"dataStoreConnectionType", "shared"}}, "doesn't have a file system path."},
      {{{"dataStoreConnectionType", "shared"}, {"path", (share_ / "nowhere").Text()}}, "can't be found"},
      {{{"dataStoreConnectionType", "replicated"}, {"path", share_.Text()}}, ""},
  };
  for (const auto& [details, reason] : broken) {
    DataStoreItem item = item_;
    item.json.Set("info", details);
    // Clears what the case before left, so that the description read below can only come from this
    // call.
    ClearErrorInfo();
    EXPECT_EQ(FolderCatalog::ReadFileShareItem(item, info), E_FAIL) << reason;
    EXPECT_THAT(GetErrorDescription(), HasSubstr(reason));
  }
}

TEST(DatastoreCatalogItemTest, WritesOnlyTheMembersThatApply) {
  // The time 0 is written, as it was set, while the unset one of "m" is left out. The size 9 is
  // not written for the type "folder", but the 3 of "Folder" is: the types are compared by case.
  DatastoreObject tree{.name = "top", .type = "folder", .path = "/top", .last_modified = 0, .file_size = 9};
  DatastoreObject middle{.name = "m", .type = "Folder", .path = "/top/m", .file_size = 3};
  middle.children.push_back({.name = "leaf", .type = "cacheDataset", .path = "/top/m/leaf", .is_elevation = true});
  // The child is copied in, so its own leaf has to be added before this line.
  tree.children.push_back(middle);
  EXPECT_EQ(tree.ToJson().ToString(),
            R"({"name":"top","type":"folder","path":"/top","lastModified":0,"children":[{"name":"m","type":"Folder",)"
            R"("path":"/top/m","fileSize":3,"children":[{"name":"leaf","type":"cacheDataset","path":"/top/m/leaf",)"
            R"("cacheType":"Elevation"}]}]})");
}

TEST(DatasetTypeKeywordsTest, TranslatesBothWaysExactly) {
  const DatasetTypeKeywords keywords;
  int code = 0;
  ASSERT_OK(keywords.ToCode("featureClass", code));
  EXPECT_EQ(code, 5);
  std::string keyword;
  ASSERT_OK(keywords.ToKeyword(42, keyword));
  EXPECT_EQ(keyword, "locationReferencingDataset");
  // The numbers agree with the row count below: of the codes 1 to 42, 25 and 32 have no keyword,
  // which leaves 40.
  for (const int missing : {0, 25, 32, 43}) EXPECT_EQ(keywords.ToKeyword(missing, keyword), E_FAIL) << missing;
  EXPECT_EQ(keywords.ToCode("FeatureClass", code), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "Invalid value for type parameter.");
  EXPECT_EQ(DatasetTypeKeywordRows.size(), 40U);
}

}  // namespace
}  // namespace zandrel
