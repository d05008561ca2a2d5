/*
 * Checks the portal side of the server through its HTTP interface: items and their data, folders,
 * groups, sharing, and the ties between items and the services behind them. Tests on the fixture
 * make items under the administrator's home, then read them back with the administrator's token or
 * as users with fewer rights. Two tests stand apart: one starts a server with other settings and
 * looks into its object store, and one calls the message rewriting directly, with no server
 * process.
 */
#include "platform/client/cloud/cloud_store.h"
#include "platform/framework/files/zip.h"
#include "server/http_calls.h"
#include "server/portal/publish_service_item.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

// GoogleTest builds a new fixture for each test, so each one has its own server, and items or
// users made in one test are not seen by another.
class Portal : public ::testing::Test {
 protected:
  std::string ItemUrl(const std::string& id) const { return server_.SharingUrl() + "/content/items/" + id; }

  // Goes from a service's URL to the id of its portal item by a search on the field "url". It
  // takes the first result, so the service must already have an item.
  std::string ItemOf(const std::string& service_url) const {
    const JsonObject found = server_.Get(server_.SharingUrl() + "/search", {{"field", "url"}, {"text", service_url}});
    return found["results"].Elements()[0]["id"].Text();
  }

  // Posts a multipart form that carries the token as a part, which is why Call gets an empty one.
  // The prefix "x/" goes with every upload, but it shows just in addResources, where a.json
  // becomes x/a.json. The status is returned unchecked, so callers that depend on success must
  // test it.
  Response Upload(const std::string& url, const std::string& part, const FileSystemPath& file) const {
    HttpRequest request{HttpMethod::kPost, url};
    request.form.AddValuePart("token", token_);
    request.form.AddValuePart("resourcesPrefix", "x/");
    request.form.AddFilePart(part, file);
    return Call(request, "");
  }

  // The order of these members matters: they are initialised as declared, and both token_ and
  // home_ are made from a running server_.
  TestServer server_;
  const std::string token_ = AdministratorToken(server_);
  const std::string home_ = server_.SharingUrl() + "/content/users/admin";
};

TEST_F(Portal, ServesItemDataWholeAndByRange) {
  const std::string id = server_.Post(home_ + "/addItem", {{"title", "t"}, {"type", "CSV"}})["id"].Text();
  // The content is 10 + 3,000,000 + 3 = 3,000,013 bytes long, so its last byte has the index
  // 3,000,012. The distinct head and tail let a short range prove its exact position.
  const std::string content = "0123456789" + std::string(3'000'000, 'x') + "abc";
  ASSERT_EQ(Upload(home_ + "/items/" + id + "/update", "file", WriteTestFile("a b.csv", content)).status_code, 200);

  const Response whole = CallGet(server_.PortalUrl() + "/sharing/content/items/" + id + "/data", token_);
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print megabytes on a failure.
  EXPECT_TRUE(whole.data == content);
  EXPECT_THAT(whole.Header("Content-Disposition"), HasSubstr("filename=\"a b.csv\""));
  // Both ends of a range are inclusive, so "2-4" is three bytes. "-2" counts from the end,
  // "3000011-9000000" is cut at the last byte and gives two, and "3000013-" starts one past the
  // last byte, so nothing can be served. A null in bytes marks a case that is expected to fail.
  const struct {
    const char* range;
    int status;
    const char* bytes;
  } cases[] = {{"2-4", 206, "234"},
               {"-2", 206, "bc"},
               {"3000010-", 206, "abc"},
               {"3000011-9000000", 206, "bc"},
               {"3000013-", 416, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const Response part =
        Call({.url = ItemUrl(id) + "/data", .headers = {{"Range", std::string("bytes=") + c.range}}}, token_);
    EXPECT_EQ(part.status_code, c.status);
    // A refused range answers with a JSON error, so its code is compared instead of the data. Both
    // conditionals test c.bytes, which keeps the null pointer from being turned into a string.
    EXPECT_EQ(c.bytes ? part.data : BodyOf(part)["error"]["code"].Text(), c.bytes ? c.bytes : "416");
  }
}

// Writes the entries in the order given. The default is to store them uncompressed, so that their
// bytes can be found verbatim in the package file; the deflated method makes the package that the
// range table refuses. The checks are EXPECT and not ASSERT because ASSERT needs a function that
// returns void.
FileSystemPath WritePackage(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries,
                            ZipMethod method = ZipMethod::kStored) {
  const FileSystemPath path = TestFolder() / name;
  ZipWriter writer;
  EXPECT_OK(writer.Open(path));
  for (const auto& [entry, content] : entries) EXPECT_OK(writer.Add(entry, content, method));
  EXPECT_OK(writer.Commit());
  return path;
}

// Each line's range in the package file: name, the offset of its bytes, and their number.
std::vector<std::tuple<std::string, int64_t, int64_t>> TableOf(const std::string& text) {
  std::vector<std::tuple<std::string, int64_t, int64_t>> lines;
  for (const std::string& line : Split(text, '\n')) {
    // A newline at the end of the text leaves an empty last piece, which is no entry.
    if (line.empty()) continue;
    const std::vector<std::string> fields = Split(line, '|');
    EXPECT_EQ(fields.size(), 3U) << line;
    lines.emplace_back(fields[0], *ParseInteger(fields[1]), *ParseInteger(fields[2]));
  }
  return lines;
}

// The two kinds of package have different tables. That of a vector tile package lists its entries
// under their full names, with offsets to their ZIP headers; that of a tile package lists just the
// bundle, under a shortened name, with an offset to the content itself. A client that mixed up the
// two would read from the wrong place.
TEST_F(Portal, TellsWhereEachEntryOfAPackageLiesAndKeepsItsInfoFiles) {
  const std::string bundle(5000, 'b');
  const std::vector<std::pair<std::string, std::string>> vector_entries{
      {"p12/root.json", R"({"capabilities": "TilesOnly"})"},
      {"p12/resources/fonts/Sans Regular/0-255.pbf", "glyphs"},
      {"p12/tile/L03/R0000C0000.bundle", bundle}};
  const FileSystemPath vtpk = WritePackage("roads.vtpk", vector_entries);
  const std::vector<std::pair<std::string, std::string>> tile_entries{
      {"kelminfo/tilingservice.xml", "<CacheInfo/>"},
      {"kelminfo/iteminfo.xml", "<ItemInfo/>"},
      {"servicedescriptions/mapserver/mapserver.json", R"({"contents": {"mapName": "Layers"}})"},
      {"v101/Layers/conf.xml", "<CacheInfo/>"},
      {"v101/Layers/_alllayers/L05/R0000C0000.bundle", bundle}};
  const FileSystemPath tpk = WritePackage("Roads.TPK", tile_entries);
  std::string vtpk_bytes;
  std::string tpk_bytes;
  // The bytes are taken now, since a later step writes a compressed package to the same path.
  ASSERT_OK(vtpk.Read(vtpk_bytes));
  ASSERT_OK(tpk.Read(tpk_bytes));

  const std::string vector_id =
      server_.Post(home_ + "/addItem", {{"title", "v"}, {"type", "Vector Tile Package"}})["id"].Text();
  ASSERT_EQ(Upload(home_ + "/items/" + vector_id + "/update", "file", vtpk).status_code, 200);
  const auto vector_table = TableOf(CallGet(ItemUrl(vector_id) + "/info/pkgmetadata.txt", token_).data);
  ASSERT_EQ(vector_table.size(), vector_entries.size());
  // A ZIP local file header has 30 fixed bytes, then the name. For "p12/root.json", 13 characters
  // long, the content thus begins 43 bytes after the listed offset. The table must also keep the
  // order in which the entries were written.
  for (size_t i = 0; i < vector_entries.size(); ++i) {
    const auto& [name, offset, length] = vector_table[i];
    EXPECT_EQ(name, vector_entries[i].first);
    // The bytes begin after the header and the name.
    EXPECT_TRUE(vtpk_bytes.substr(offset + 30 + name.size(), length) == vector_entries[i].second) << name;
  }

  const std::string tile_id = server_.Post(home_ + "/addItem", {{"title", "t"}, {"type", "Tile Package"}})["id"].Text();
  ASSERT_EQ(Upload(home_ + "/items/" + tile_id + "/update", "file", tpk).status_code, 200);
  const auto tile_table = TableOf(CallGet(ItemUrl(tile_id) + "/info/pkgmetadata.txt", token_).data);
  // Of the five entries one is listed: the XML and JSON files are served as info files instead.
  ASSERT_EQ(tile_table.size(), 1U);
  const auto& [name, offset, length] = tile_table[0];
  // The name is cut down to the level folder and the file, without "v101/Layers/_alllayers/".
  EXPECT_EQ(name, "L05/R0000C0000.bundle");
  // A tile package's offset is that of the bundle's first byte.
  EXPECT_TRUE(tpk_bytes.substr(offset, length) == bundle);
  // Files from "kelminfo/" are served without that folder, while those under
  // "servicedescriptions/" keep their whole path.
  EXPECT_EQ(CallGet(ItemUrl(tile_id) + "/info/tilingservice.xml", token_).data, "<CacheInfo/>");
  EXPECT_EQ(CallGet(ItemUrl(tile_id) + "/info/iteminfo.xml", token_).data, "<ItemInfo/>");
  EXPECT_EQ(server_.Get(ItemUrl(tile_id) + "/info/servicedescriptions/mapserver/mapserver.json")["contents"]["mapName"]
                .Text(),
            "Layers");

  // Data that replace a package with one that has a compressed entry leave no table, and say why.
  ASSERT_EQ(Upload(home_ + "/items/" + vector_id + "/update", "file",
                   WritePackage("roads.vtpk", vector_entries, ZipMethod::kDeflated))
                .status_code,
            200);
  // The upload itself was answered with 200, so the reason is kept and given when the table is
  // asked for. This also shows that the table of the earlier package is gone and cannot be used
  // with the new bytes.
  const Response refused = CallGet(ItemUrl(vector_id) + "/info/pkgmetadata.txt", token_);
  EXPECT_EQ(refused.status_code, 400);
  EXPECT_EQ(BodyOf(refused)["error"]["message"].Text(),
            "The package has compressed entries; it can't be read by ranges.");
}

TEST(PortalContainerised, KeepsItemDataInTheManagedObjectStore) {
  const TestServer server({{"containerised", true}});
  const std::string home = server.SharingUrl() + "/content/users/admin";
  const std::string id =
      server.Post(home + "/addItem", {{"title", "t"}, {"type", "CSV"}, {"text", "a,b\n"}})["id"].Text();
  DataStoreItem item;
  // The store is opened from the server's own description of it and read directly, so the test
  // sees where the data lie and not just that the portal can return them.
  ASSERT_OK(server.Admin().GetManagedObjectStore4Tiles(item));
  std::shared_ptr<CloudStore> store;
  ASSERT_OK(CloudStore::Open(item, store));
  std::string content;
  // Text data have no name, and so no object; a file has both.
  EXPECT_EQ(store->Read("content/" + id, content), E_FILENOTFOUND);
  // The request is built by hand because Upload belongs to the other fixture. The object's key is
  // made of the item's id and the file's name: "content/<id>/plots.csv".
  HttpRequest request{HttpMethod::kPost, home + "/items/" + id + "/update"};
  request.form.AddValuePart("token", AdministratorToken(server));
  request.form.AddFilePart("file", WriteTestFile("plots.csv", "x,y\n1,2\n"));
  ASSERT_EQ(Call(request, "").status_code, 200);
  ASSERT_OK(store->Read("content/" + id + "/plots.csv", content));
  EXPECT_EQ(content, "x,y\n1,2\n");
}

TEST_F(Portal, KeepsFoldersInfoFilesAndResources) {
  const std::string id = server_.Post(home_ + "/addItem", {{"title", "t"}, {"type", "CSV"}})["id"].Text();
  const std::string folder = server_.Post(home_ + "/createFolder", {{"title", "Work"}})["folder"]["id"].Text();
  // One unknown id in the list fails the whole move with 404, and the valid item named before it
  // stays where it was, as its null ownerFolder shows.
  EXPECT_EQ(CallPost(home_ + "/moveItems", token_, {{"items", id + ",nothing"}, {"folder", folder}}).status_code, 404);
  EXPECT_TRUE(server_.Get(ItemUrl(id))["ownerFolder"].IsNull());
  server_.Post(home_ + "/moveItems", {{"items", id}, {"folder", folder}});
  EXPECT_EQ(server_.Get(ItemUrl(id))["ownerFolder"].Text(), folder);

  // The item now lies in a folder, so its owner's URL has the folder's id before "items".
  const std::string url = home_ + "/" + folder + "/items/" + id;
  const FileSystemPath file = WriteTestFile("a.json", R"({"a": 1})");
  // The same file goes up twice, as a resource and as an info file. The statuses are not checked
  // here; the reads that follow fail if either upload did.
  Upload(url + "/addResources", "file1", file);
  Upload(url + "/updateInfo", "file1", file);
  EXPECT_EQ(server_.Get(ItemUrl(id) + "/info/a.json")["a"].AsInt(), 1);
  EXPECT_EQ(server_.Get(ItemUrl(id) + "/resources/x/a.json")["a"].AsInt(), 1);
  // A resource is removed by its full name, prefix included.
  server_.Post(url + "/removeResources", {{"resource", "x/a.json"}});
  EXPECT_EQ(CallGet(ItemUrl(id) + "/resources/x/a.json", token_).status_code, 404);
}

TEST_F(Portal, SharedItemsAreFoundButNotPermitted) {
  const std::string ann = server_.CreateUser("ann");
  const std::string id = ItemOf(server_.CreateMapService("Roads"));
  // Runs the search afresh at each call and as ann, so the same query can be compared before and
  // after the item is shared.
  const auto search = [&] {
    return BodyOf(CallGet(server_.SharingUrl() + "/search?field=id&type=Map+Service&text=" + id, ann))["results"]
        .Elements();
  };
  EXPECT_TRUE(search().IsEmpty());
  server_.Post(ItemUrl(id) + "/update", {{"access", "org"}});
  // Access for the organisation puts the item in ann's results, but marks it as not permitted, and
  // it gives her no right to change it.
  EXPECT_EQ(search()[0]["permitted"], JsonValue(false));
  EXPECT_EQ(CallPost(ItemUrl(id) + "/update", ann, {{"title", "mine"}}).status_code, 403);
}

// The three users have fixed parts: ann owns the group and the item, cay is a member, and bob
// stays outside. Reading the item as cay and bob after each change of sharing tells members from
// other users.
TEST_F(Portal, AnItemSharedWithAGroupIsSeenByItsMembersOnly) {
  const std::string ann = server_.CreateUser("ann");
  const std::string bob = server_.CreateUser("bob");
  const std::string cay = server_.CreateUser("cay");
  const std::string sharing = server_.SharingUrl();
  // Posted with ann's token, not the administrator's, so that the group is hers.
  const JsonObject group =
      BodyOf(CallPost(sharing + "/community/createGroup", ann, {{"title", "Surveyors"}}))["group"].Members();
  const std::string group_id = group["id"].Text();
  EXPECT_EQ(CallPost(sharing + "/community/groups/" + group_id + "/addUsers", bob, {{"users", "bob"}}).status_code,
            403);  // Only its owner adds members.
  EXPECT_EQ(CallPost(sharing + "/community/groups/" + group_id + "/addUsers", ann, {{"users", "cay"}}).status_code,
            200);
  EXPECT_EQ(BodyOf(CallGet(sharing + "/community/users/cay", cay))["groups"].Elements()[0]["title"].Text(),
            "Surveyors");

  const std::string ann_items = sharing + "/content/users/ann/items/";
  const std::string id =
      BodyOf(CallPost(sharing + "/content/users/ann/addItem", ann, {{"title", "Plots"}, {"type", "CSV"}}))["id"].Text();
  // Asks for the item anew with the given user's token; 200 means that the user may see it and 403
  // that the user may not.
  const auto status_for = [&](const std::string& token) { return CallGet(ItemUrl(id), token).status_code; };
  EXPECT_EQ(status_for(cay), 403);
  // A group that the sharer is not in does not take the item.
  const JsonObject other = server_.Post(sharing + "/community/createGroup", {{"title", "Admins"}})["group"].Members();
  // The list names ann's group and one made by the administrator. The second is reported in
  // notSharedWith, while the first still takes effect, so a caller must read the answer and not
  // just its status.
  const JsonObject shared =
      BodyOf(CallPost(ann_items + id + "/share", ann, {{"groups", group_id + "," + other["id"].Text()}}));
  EXPECT_EQ(shared["notSharedWith"].Elements().Size(), 1u);
  EXPECT_EQ(status_for(cay), 200);
  EXPECT_EQ(status_for(bob), 403);
  EXPECT_EQ(BodyOf(CallGet(ItemUrl(id), ann))["access"].Text(), "shared");

  // Sharing with everyone opens the item to bob, who is in no group of ann's.
  CallPost(ann_items + id + "/share", ann, {{"everyone", "true"}});
  EXPECT_EQ(status_for(bob), 200);

  // The item's credits and terms of use are updated, and it moves into a folder.
  const JsonObject folder = BodyOf(CallPost(sharing + "/content/users/ann/createFolder", ann, {{"title", "Field"}}));
  // The calls go unchecked one by one; the single read after them shows whether the update and the
  // move both held, and that moving kept the updated texts.
  CallPost(ann_items + id + "/update", ann, {{"accessinformation", "The survey"}, {"licenseinfo", "Free"}});
  CallPost(ann_items + id + "/move", ann, {{"folder", folder["folder"]["id"].Text()}});
  const JsonObject updated = BodyOf(CallGet(ItemUrl(id), ann));
  EXPECT_EQ(updated["accessinformation"].Text(), "The survey");
  EXPECT_EQ(updated["licenseinfo"].Text(), "Free");
  EXPECT_EQ(updated["ownerFolder"].Text(), folder["folder"]["id"].Text());
}

TEST_F(Portal, SaysWhyADefinitionItemIsNotPublishedAndRefusesOtherItems) {
  // The text "x" stands in the place of a definition's data, so publishing gets as far as reading
  // the manifest and fails there. The answer must name both the tool and the reason.
  const std::string id =
      server_.Post(home_ + "/addItem", {{"title", "Town"}, {"type", "Service Definition"}, {"text", "x"}})["id"].Text();
  const Response published = CallPost(home_ + "/items/" + id + "/publish", token_);
  EXPECT_NE(published.status_code, 200);
  EXPECT_THAT(published.data, HasSubstr("Publish Service Definition"));
  EXPECT_THAT(published.data, HasSubstr("manifest cannot be read"));
  // An item of another type is refused with a message that names the type needed.
  const std::string csv = server_.Post(home_ + "/addItem", {{"title", "T"}, {"type", "CSV"}})["id"].Text();
  EXPECT_THAT(CallPost(home_ + "/items/" + csv + "/publish", token_).data, HasSubstr("Service Definition"));
}

TEST_F(Portal, RemembersWhatWasPublishedFromADataStore) {
  const std::string url = server_.CreateFeatureService("Wells");
  // The data store's portal item is found through the administrator's side, where the store is
  // registered under the name "Wells".
  const std::string store =
      server_.Get(server_.AdminUrl() + "/data/item", {{"item", "Wells"}})["portalProperties"]["itemID"].Text();
  const std::string datasets = server_.SharingUrl() + "/portals/self/datastores/allDatasets";
  server_.Post(datasets + "/layerPublished",
               {{"datastoreId", store}, {"layerId", ItemOf(url)}, {"dataset", R"({"name": "wells"})"}});
  // Just the layer's id was posted, yet the answer gives its URL, so the server looks the item up.
  // The dataset was sent as JSON text and comes back as an object.
  const JsonValue entry =
      server_.Post(datasets + "/getLayers", {{"datastoreId", store}})["layerAndDatasets"].Elements()[0];
  EXPECT_EQ(entry["layer"]["url"].Text(), url);
  EXPECT_EQ(entry["dataset"]["name"].Text(), "wells");
}

TEST_F(Portal, ReplacingKeepsTheTargetsItemAndArchivesItsContent) {
  // Both passes share one server, so the names must differ: fmt writes a bool as a word, which
  // makes "Livefalse" and "Livetrue".
  for (const bool new_item : {false, true}) {
    SCOPED_TRACE(new_item);
    const auto named = [&](std::string_view name) { return fmt::format("{}{}", name, new_item); };
    const std::string url = server_.CreateMapService(named("Live"));
    const std::string target = ItemOf(url);
    const std::string update = ItemOf(server_.CreateMapService(named("Next")));
    server_.Post(ItemUrl(update) + "/update", {{"snippet", "newer"}});
    // Each service's cache gets a marker file holding the short name of the service it was written
    // for, so that it can be told afterwards which cache went where.
    for (const char* name : {"Live", "Next"}) {
      WriteTestFile(fmt::format("server/directories/tolvarcache/{}/was", named(name)), name);
    }
    // The archive's name is the one thing that varies between calls. The flags are spelled "-1",
    // "true" and "0" on purpose of covering more than one form: "-1" must count as true, or the
    // snippet would not be copied.
    const auto replace = [&](const std::string& archive) {
      return CallPost(home_ + "/replaceService", token_,
                      {{"toReplaceItemId", target},
                       {"replacementItemId", update},
                       {"replacedServiceName", archive},
                       {"replaceMetadata", "-1"},
                       {"createNewItem", new_item ? "true" : "0"}});
    };
    // The name is already taken by the replacement service, so the call is refused. It must change
    // nothing, since the next call replaces the same two items and has to succeed.
    EXPECT_EQ(replace(named("Next")).status_code, 409);
    const std::string archive = BodyOf(replace(named("Old")))["archiveItemId"].Text();

    // With createNewItem the archive is an item of its own; without it the replacement's item is
    // reused to hold the old content.
    EXPECT_EQ(archive != update, new_item);
    // Links to the target stay good: it keeps its id and its URL, and takes over the newer
    // snippet.
    EXPECT_EQ(server_.Get(ItemUrl(target))["url"].Text(), url);
    EXPECT_EQ(server_.Get(ItemUrl(target))["snippet"].Text(), "newer");
    EXPECT_THAT(server_.Get(ItemUrl(archive))["url"].Text(), HasSubstr(named("Old")));
    // The caches move along with the services: the live name now has the marker of "Next", and the
    // archive has that of "Live".
    EXPECT_EQ(ReadTestFile(server_.CacheFolder(named("Live")).Parent() / "was"), "Next");
    EXPECT_EQ(ReadTestFile(server_.CacheFolder(named("Old")).Parent() / "was"), "Live");
    // The service's own record must point back to the target's item as well, or the two sides
    // would disagree about which item it has.
    const JsonObject live = server_.Get(server_.AdminUrl() + "/services/" + named("Live") + ".MapServer");
    EXPECT_EQ(live["portalProperties"]["portalItems"].Elements()[0]["itemID"].Text(), target);
  }
}

TEST_F(Portal, AnswersFromTheServicesBehindItsItems) {
  const std::string map = server_.CreateMapService("City/Roads");
  const std::string scene = server_.CreateService("Towers", "SceneServer", TestServer::Hosted());
  const std::string self = server_.SharingUrl() + "/portals/self/";
  // Asks for "roads" while the service is "City/Roads", so neither its case nor its folder keeps
  // the name from being taken. Names clash within a type, which leaves it free for a scene
  // service.
  const auto available = [&](const char* type) {
    return server_.Get(self + "isServiceNameAvailable", {{"name", "roads"}, {"type", type}})["available"].AsBool();
  };
  EXPECT_EQ(available("MapService"), false);
  EXPECT_EQ(available("SceneService"), true);
  EXPECT_EQ(server_.Get(self + "checkSceneService", {{"url", scene}})["supported"].AsBool(), true);
  EXPECT_EQ(server_.Get(self + "checkSceneService", {{"url", map}})["supported"].AsBool(), false);

  const std::string item = ItemUrl(ItemOf(map));
  // The refresh copies the extent from the service into the item, where 40000 is the eastern edge.
  server_.Post(item + "/refresh");
  EXPECT_EQ(server_.Get(item)["extent"]["xmax"].AsDouble(), 40000);
  // The item of a published service cannot be deleted by itself.
  EXPECT_EQ(CallPost(item + "/delete", token_).status_code, 400);
}

// What a job says of the server's own files reaches the caller as the caller named them, or by their names alone.
TEST(PortalMessages, NameTheCallersItemAndNoPathOfTheServer) {
  // A context in memory is enough, as the rewriting works on text; the root and the item are what
  // it is given to go by.
  server::ServerContext server;
  server.site.root = FileSystemPath("/srv/site");
  const JsonObject item{{"id", "abc"}, {"name", "roads.sd"}, {"owner", "ann"}};
  const std::string data = server.items.DataFile(item).Text();
  // The item's data file becomes the name that the caller gave, and other paths under the root
  // shrink to their last part. Quotes and a sentence's closing full stop must survive:
  // "/srv/site/spool/3." becomes "3.". The last case begins with the same letters as the root, but
  // "/srv/sites" is another folder, so a match has to end at a separator.
  const struct {
    std::string given, shown;
  } cases[] = {
      {"The item 'x' of the archive '" + data + "' is a link.", "The item 'x' of the archive 'roads.sd' is a link."},
      {"'/srv/site/directories/jobs/j1/scratch.gdb' holds no table 'date'.", "'scratch.gdb' holds no table 'date'."},
      {"Cannot write /srv/site/spool/3. Then\nCannot read \"/srv/site/a/b.csv\"",
       "Cannot write 3. Then\nCannot read \"b.csv\""},
      {"'/srv/sites/x' and '/elsewhere/y' stay.", "'/srv/sites/x' and '/elsewhere/y' stay."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(server::ForTheCaller(server, c.given, &item), c.shown);
  }
}

}  // namespace
}  // namespace zandrel
