/*
 * Checks how a cloud store's contents are described as JSON, running one set of expectations
 * against a store on disk and a bucket served over S3. Each fixture test first calls UseStore,
 * which fills in the item and writes the sample tree. Describe then builds a catalog from that
 * same item and parses its answer. The messages gathered along the way show why a request was
 * refused. Further tests cover a server that stops answering and the splitting of paths, which
 * needs no store.
 */
#include "datastores/catalog/cloud_catalog.h"

#include <signal.h>

#include <chrono>
#include <future>

#include "platform/com/error_info.h"
#include "support/s3_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

// The same tree in a store on disk and in a bucket below a prefix. A folder of an object store is there only as the
// prefix of its objects.
void WriteTree(const CloudStore& store) {
  // The expectations depend on the length of these contents: "vector tiles" gives a fileSize of
  // 12, "definition" 10 and "tiles" 5. The entries are not in name order, so the sorted listing
  // expected later cannot come from the order of writing.
  for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
           {"roads.tpkx", "tiles"},
           {"basemap.vtpk", "vector tiles"},
           {"notes.txt", "not listed"},
           {"terrain.tiles/root.json", R"({"cacheType": "elevation"})"},
           {"terrain.tiles/tile/L00/R0000C0000.bundle", "bundle"},
           {"streets.tiles/root.json", "{}"},
           {"city.vtiles/root.json", "{}"},
           {"town.i3srest/3dSceneLayer.json.gz", "scene"},
           {"more/inner.sd", "definition"},
           {"more/deeper/x.tpk", "tiles"},
       }) {
    ASSERT_OK(store.Write(name, content));
  }
}

class CloudCatalogTest : public ::testing::Test {
 protected:
  void UseStore(const JsonObject& connection, const std::string& prefix) {
    // The item must be complete before CloudStore::Open reads it, and Describe later passes the
    // same item to the catalog, so both work on one store and prefix.
    item_.json = JsonObject{{"id", "ds1"},
                            {"path", "/cloudStores/tree"},
                            {"type", "cloudStore"},
                            {"info", JsonObject{{"connectionString", connection.ToString()}, {"objectStore", prefix}}},
                            {"portalProperties", JsonObject{{"itemID", "p1"}}}};
    std::shared_ptr<CloudStore> store;
    ASSERT_OK(CloudStore::Open(item_, store));
    WriteTree(*store);
  }

  HRESULT Describe(std::string_view path, std::string_view type, JsonObject& json) {
    const ServerMsgMgr manager(messages_.Get(), nullptr);
    // Each call gets a new catalog, so only the item, the store and the collected messages carry
    // over between calls.
    CloudCatalog catalog(manager, TestFolder() / "scratch", ServerAdmin(), item_, id_);
    std::string text;
    RETURN_IF_FAILED(catalog.Describe(path, type, nullptr, text));
    return JsonObject::Parse(text, json);
  }

  // Messages pile up in messages_ over all calls of a test, so only the last one can belong to the
  // latest Describe.
  std::string LastMessage() const { return messages_->All().empty() ? "" : messages_->All().back().text; }

  // What the root, a folder and the items say, and what is refused, alike in both stores.
  void DescribesTheTree() {
    JsonObject root;
    ASSERT_OK(Describe("/", "datastore", root));
    EXPECT_EQ(root["name"].Text(), "tree");
    EXPECT_EQ(root["datastoreId"].Text(), "ds1");
    std::vector<std::string> listed;
    for (const JsonValue& child : root["children"].Elements()) {
      listed.push_back(child["name"].Text() + " " + child["type"].Text() + " " + child["path"].Text());
    }
    // Children come in name order with folders and files mixed. notes.txt is left out, and a cache
    // folder such as terrain.tiles appears as one dataset, not as a folder.
    EXPECT_EQ(listed, (std::vector<std::string>{
                          "basemap.vtpk vectorTilePackage /basemap.vtpk",
                          "city.vtiles vectorCacheDataset /city.vtiles",
                          "more folder /more",
                          "roads.tpkx tilePackageX /roads.tpkx",
                          "streets.tiles cacheDataset /streets.tiles",
                          "terrain.tiles cacheDataset /terrain.tiles",
                          "town.i3srest i3sRestCache /town.i3srest",
                      }));
    EXPECT_EQ(root["children"].Elements()[0]["fileSize"].AsInt64(), 12);
    // Element 1 is city.vtiles, a dataset made of a folder, so it has no size of its own.
    EXPECT_FALSE(root["children"].Elements()[1].Members().Has("fileSize"));

    JsonObject folder;
    ASSERT_OK(Describe("/more", "folder", folder));
    // The count is asserted first because the next lines index both elements.
    ASSERT_EQ(folder["children"].Elements().Size(), 2U);
    const JsonValue& deeper = folder["children"].Elements()[0];
    const JsonValue& inner = folder["children"].Elements()[1];
    EXPECT_EQ(deeper["path"].Text() + " " + deeper["type"].Text(), "/more/deeper folder");
    EXPECT_FALSE(deeper.Members().Has("fileSize"));
    EXPECT_EQ(inner["path"].Text() + " " + inner["type"].Text(), "/more/inner.sd serviceDefinition");
    EXPECT_EQ(inner["fileSize"].AsInt64(), 10);
    EXPECT_GT(inner["lastModified"].AsInt64().value_or(0), 0);

    JsonObject terrain;
    ASSERT_OK(Describe("/terrain.tiles", "cacheDataset", terrain));
    // Comparing the whole text also fixes the order of the keys and rules out extra ones. The
    // "elevation" in root.json comes back as "Elevation".
    EXPECT_EQ(terrain.ToString(), R"({"name":"terrain.tiles","type":"cacheDataset","path":"/terrain.tiles",)"
                                  R"("datastoreId":"ds1","cacheType":"Elevation"})");
    JsonObject streets;
    ASSERT_OK(Describe("/streets.tiles", "cacheDataset", streets));
    // The root.json of streets.tiles is "{}", so the key is left out instead of being given empty.
    EXPECT_FALSE(streets.Has("cacheType"));
    JsonObject package;
    ASSERT_OK(Describe("/more/deeper/x.tpk", "tilePackage", package));
    EXPECT_EQ(package["fileSize"].AsInt64(), 5);
    EXPECT_GT(package["lastModified"].AsInt64().value_or(0), 0);

    struct Case {
      std::string path;
      std::string type;
      std::string message;
    };
    // Each row gives a path, a type and part of the expected message. A dot anywhere makes a
    // folder path invalid, as in "/a.b/c", and a type must fit the extension, so "/roads.tpkx" is
    // no tilePackage. serviceDefinition is refused here although listings show it. A missing file
    // in the root reads "file not found", while a missing parent, as in "/nowhere/x.tpkx", has its
    // own message.
    const std::vector<Case> cases = {
        {"", "folder", "path - parameter is empty."},
        {"more", "folder", "path - parameter doesn't start with '/'"},
        {"/more", "", "type - parameter is empty."},
        {"/", "folder", "type - Path is root, then type must be datastore"},
        {"/more", "Folder", "type - unrecognized"},
        {"/more/inner.sd", "serviceDefinition", "type - unrecognized"},
        {"/a.b/c", "folder", "Invalid type."},
        {"/streets.tiles/", "cacheDataset", "Invalid type."},
        {"/roads.tpkx", "tilePackage", "Invalid type."},
        {"/missing", "folder", "path - invalid path to folder"},
        {"/more/../..", "folder", "Invalid type."},  // ".." has a dot.
        {"/gone.tiles", "cacheDataset", "path - file not found"},
        {"/gone.tpkx", "tilePackageX", "path - file not found"},
        {"/nowhere/x.tpkx", "tilePackageX", "path - path to file not valid."},
        {"/more/../../x.tpk", "tilePackage", "path - file not found"},
    };
    for (const Case& each : cases) {
      JsonObject json;
      EXPECT_EQ(Describe(each.path, each.type, json), E_FAIL) << each.path;
      EXPECT_THAT(LastMessage(), HasSubstr(each.message)) << each.path;
    }
  }

  DataStoreItem item_;
  std::string id_ = "ds1";
  ComPtr<IGPMessages> messages_ = NewGPMessages();
};

TEST_F(CloudCatalogTest, DescribesAStoreOnDisk) {
  ASSERT_OK((TestFolder() / "store").CreateDirectories());
  // This prefix and the bucket's "data/tree" both end in "tree", as does the item's path, so the
  // shared checks can expect one root name.
  UseStore({{"path", (TestFolder() / "store").Text()}}, "tree");
  DescribesTheTree();
}

TEST_F(CloudCatalogTest, DescribesABucketBelowAPrefix) {
  const S3Server s3;
  UseStore(s3.ConnectionString(), "data/tree");
  DescribesTheTree();
  // Nothing lies outside the prefix, and a store that cannot be reached is no answer.
  EXPECT_EQ(s3.ListKeys().front(), "data/tree/basemap.vtpk");
}

// A bucket whose server stops answering, but keeps its connections, fails the describe within seconds, and says so.
// The server goes on when the test ends, whatever it found.
TEST_F(CloudCatalogTest, ABucketThatStopsAnsweringFailsTheDescribeWithinSeconds) {
  const S3Server s3;
  UseStore(s3.ConnectionString(), "data/tree");
  // SIGSTOP suspends the process without closing its sockets, so the client sees no error and only
  // a time limit of its own can end the wait.
  ASSERT_EQ(kill(s3.ProcessId(), SIGSTOP), 0);
  const auto started = std::chrono::steady_clock::now();
  auto described = std::async(std::launch::async, [&] {
    JsonObject json;
    const HRESULT hr = Describe("/", "datastore", json);
    // COM error information belongs to a thread, so the text is fetched on the thread that made
    // the call.
    return std::make_pair(hr, GetErrorDescription());
  });
  // The 120 seconds only keep the test from hanging; the real limit is the 30 seconds checked
  // below. A describe that takes 50 seconds is still collected and fails with its measured time.
  const bool ended = described.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  const auto waited = std::chrono::steady_clock::now() - started;
  // The server must resume before any assertion on the result can leave the test. The future from
  // std::async blocks in its destructor until the call ends, which might never happen with a
  // stopped server.
  ASSERT_EQ(kill(s3.ProcessId(), SIGCONT), 0);
  ASSERT_TRUE(ended) << "The describe still waited after 120 s.";
  const auto [hr, text] = described.get();
  EXPECT_TRUE(FAILED(hr));
  EXPECT_LT(waited, std::chrono::seconds(30))
      << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
  EXPECT_THAT(text, HasSubstr("cloud store")) << text;
}

TEST(CloudPathTest, SplitsAPathIntoItsParentAndName) {
  // The trailing slash is dropped from the name and kept only as a flag, while the parent keeps
  // its own closing slash.
  const CloudPath path = CloudPath::Parse("/a/b/c.tiles/", "cacheDataset");
  EXPECT_EQ(path.parent, "/a/b/");
  EXPECT_EQ(path.name, "c.tiles");
  EXPECT_TRUE(path.ends_with_slash);
  EXPECT_FALSE(path.is_root);
  EXPECT_EQ(CloudPath::Parse("/x.tpk", "").parent, "/");
  // Unlike the parsed name, the extension keeps a trailing slash.
  EXPECT_EQ(CloudExtension("a/b.tiles/"), ".tiles/");
  EXPECT_TRUE(IsCacheFolderName("b.tiles/"));
  EXPECT_FALSE(IsCacheFolderName("b.eslpk"));
}

}  // namespace
}  // namespace zandrel
