/*
 * Drives a running server through its administration address over HTTP and checks what each
 * request leaves behind. Each test starts its own TestServer, so no state passes from one test to
 * the next, and makes the services that it needs there. A test then changes or refuses something
 * and looks for the effect elsewhere: in the configuration read back, in the service's REST
 * address, in the portal items or in the files under the server's root. The order within a test
 * matters, as later steps build on the identifiers, names and limits that earlier ones set.
 */
#include <sys/resource.h>

#include <csignal>

#include "platform/mapping/document/map_document.h"
#include "server/http_calls.h"
#include "support/process.h"
#include "support/sample_data.h"

namespace zandrel {
namespace {

// The service is made as "City/Roads" but addressed as "city/ROADS.mapserver", so the
// administration has to find it whatever the case of the letters. The output directory keeps the
// spelling given at creation.
TEST(Administration, EditsKeepTheStateAndTheCacheDirectoriesInStep) {
  const TestServer server;
  const std::string rest = server.CreateMapService("City/Roads");
  const std::string url = server.AdminUrl() + "/services/city/ROADS.mapserver";
  JsonObject configuration = server.Get(url);
  for (const char* name : {"status", "jobStatus", "url"}) EXPECT_FALSE(configuration.Has(name));
  EXPECT_EQ(configuration["provider"], configuration["properties"]["provider"]);
  EXPECT_TRUE((server.Root() / "directories/tolvaroutput/City/Roads_MapServer").IsDirectory());

  // The service stays stopped through the three edits below, so the status read after them shows
  // that an edit does not start a service again.
  server.Post(url + "/stop");
  EXPECT_EQ(CallGet(rest).status_code, 503);
  // Sends the whole configuration with one property changed and takes the server's reply as the
  // new starting point, so the edits build on one another.
  const auto edit = [&](std::string_view name, const JsonValue& value) {
    configuration["properties"].Members().Set(name, value);
    configuration = server.Post(url + "/edit", {{"service", configuration.ToString()}});
    return configuration["properties"].Members();
  };
  EXPECT_EQ(edit("SOMCacheDir", "/a")["cacheDir"].Text(), "/a");
  // The property edited above goes back along with this one, so the server has to see which of the
  // pair changed: cacheDir goes from "/a" to "/b", and SOMCacheDir must follow it rather than win
  // with its old value.
  EXPECT_EQ(edit("cacheDir", "/b")["SOMCacheDir"].Text(), "/b");
  // The name is sent in capitals and the value as a number; it is read back under minLOD as the
  // text "3".
  EXPECT_EQ(edit("MINLOD", 3)["minLOD"], JsonValue("3"));
  EXPECT_EQ(server.Get(url + "/status")["realTimeState"].Text(), "STOPPED");
  server.Post(url + "/start");
  EXPECT_EQ(CallGet(rest).status_code, 200);
}

// A refused name is repeated in the error, but with control characters written as \x and two
// hexadecimal digits, and cut to 120 characters followed by dots.
TEST(Administration, RefusesABadServiceNameShowingOnlyWhatCanBeSeenOfItsStart) {
  const TestServer server;
  const struct {
    // The length 6 in the first case keeps the zero byte and the "x" after it in the name; made
    // from the literal alone, the string would end after "Town".
    std::string name, shown;
  } cases[] = {{std::string("Town\0x", 6), "'Town\\x00x' is not a valid name for a service."},
               {std::string("Town\x1b[31m"), "'Town\\x1B[31m' is not a valid name for a service."},
               {std::string(100'000, 'n'), "'" + std::string(120, 'n') + "...' is not a valid name for a service."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    JsonObject reply;
    EXPECT_TRUE(FAILED(server.Rest().Post(
        server.AdminUrl() + "/services/createService",
        {{"service", JsonObject{{"serviceName", c.name}, {"type", "MapServer"}}.ToString()}}, reply)));
    // The description belongs to the call that has just failed, so it is read before anything else
    // is sent.
    EXPECT_THAT(GetErrorDescription(), ::testing::HasSubstr(c.shown));
    // The third name has 100,000 characters, so a bound of 1000 fails if any part of the
    // description repeats it in full.
    EXPECT_LT(GetErrorDescription().size(), 1000u);
  }
}

// A new service gets the properties that the tools look for; an edit takes them away if it says so.
TEST(Administration, AnEditKeepsThePropertiesThatItSends) {
  const TestServer server;
  server.CreateMapService("Roads");
  const std::string url = server.AdminUrl() + "/services/Roads.MapServer";
  JsonObject configuration = server.Get(url);
  JsonObject properties = configuration["properties"].Members();
  EXPECT_EQ(properties["useLocalCacheDir"].Text(), "true");
  EXPECT_TRUE(properties.Has("provider"));
  // Kept to compare with at the end, as the property is removed from the request below.
  const std::string id = properties["serviceId"].Text();

  // Replaces the properties as a whole, so one removed from the argument is truly absent from the
  // request. The result comes from a new GET and not from the reply to the edit, so it shows what
  // the server has kept.
  const auto edit = [&](const JsonObject& changed) {
    configuration.Set("properties", changed);
    server.Post(url + "/edit", {{"service", configuration.ToString()}});
    return server.Get(url)["properties"].Members();
  };
  // First a changed value has to stay; only then is the property left out altogether.
  properties.Set("useLocalCacheDir", "false");
  EXPECT_EQ(edit(properties)["useLocalCacheDir"].Text(), "false");
  properties.Remove("useLocalCacheDir");
  properties.Remove("provider");
  // Unlike the two properties above, this one does not go away when an edit leaves it out: the
  // server puts the same identifier back.
  properties.Remove("serviceId");
  const JsonObject edited = edit(properties);
  EXPECT_FALSE(edited.Has("useLocalCacheDir")) << edited.ToString();
  EXPECT_FALSE(edited.Has("provider")) << edited.ToString();
  EXPECT_EQ(edited["serviceId"].Text(), id);
  EXPECT_EQ(edited["filePath"], properties["filePath"]);
}

// A new service that exports no tiles gets no limit to them; a vector tile service always has one.
TEST(Administration, ANewServiceHasALimitOfTilesToExportOnlyWhenItExportsThem) {
  const TestServer server;
  // The flag may be text or a boolean, and the case of the text does not count: "TRUE" and true
  // both lead to 100000, "false" and false to no limit. The vector tile service sends "false" and
  // has the limit all the same.
  const struct {
    const char* name;
    std::string_view type;
    JsonValue allowed;  // Null: not given.
    const char* limit;  // Empty: none.
  } cases[] = {
      {"Given", ServiceType::kMapServer, JsonValue(), ""},
      {"Off", ServiceType::kMapServer, JsonValue("false"), ""},
      {"OffImage", ServiceType::kImageServer, JsonValue(false), ""},
      {"On", ServiceType::kMapServer, JsonValue("TRUE"), "100000"},
      {"OnImage", ServiceType::kImageServer, JsonValue(true), "100000"},
      {"Vector", ServiceType::kVectorTileServer, JsonValue("false"), "100000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsonObject properties;
    // A null case leaves the property out of the request rather than sending a null, which is what
    // a client that knows nothing of the flag would do.
    if (!c.allowed.IsNull()) properties.Set("exportTilesAllowed", c.allowed);
    const JsonObject extra{{"properties", properties}};
    if (c.type == ServiceType::kMapServer) {
      server.CreateMapService(c.name, extra);
    } else if (c.type == ServiceType::kImageServer) {
      server.CreateImageService(c.name, extra);
    } else {
      server.CreateService(c.name, c.type, extra);
    }
    // The type is part of the service's address, so the right configuration is found for map,
    // image and vector tile services alike.
    const JsonObject configuration = server.Get(fmt::format("{}/services/{}.{}", server.AdminUrl(), c.name, c.type));
    EXPECT_EQ(configuration["properties"]["maxExportTilesCount"].Text(), c.limit) << configuration.ToString();
  }
}

// The map service runtimes that publishing names stay as given, and so do the properties of an OGC extension.
TEST(Administration, AMapServiceKeepsItsProviderAndTheSettingsOfItsWebExtensions) {
  const TestServer server;
  for (const char* provider : {"Plexa", "Corvane", "Tiles", "Corvane11"}) {
    SCOPED_TRACE(provider);
    // The order of the two extensions matters: the checks below find them again by their index,
    // WFSServer at 0 and WMSServer at 1.
    const JsonArray extensions{
        JsonObject{{"typeName", "WFSServer"},
                   {"enabled", true},
                   {"properties", JsonObject{{"name", "Town"}, {"onlineResource", "https://portal/wfs"}}},
                   {"info", JsonObject{{"capabilities", "Query"}}}},
        JsonObject{{"typeName", "WMSServer"}, {"enabled", true}, {"properties", JsonObject{{"title", "Town"}}}}};
    // The services share one server, so the provider is part of the name: "TownPlexa",
    // "TownCorvane" and so on. With one name for all, the second creation would meet a name
    // already taken.
    const std::string name = std::string("Town") + provider;
    // w1 belongs to a capability that is among the extensions above, k1 to one that is not. That
    // difference alone decides which link is kept.
    const JsonArray items{JsonObject{{"itemID", "w1"}, {"type", "WFSServer"}},
                          JsonObject{{"itemID", "k1"}, {"type", "KmlServer"}}};
    // The provider is given twice, beside the properties and within them, and is checked in both
    // places below.
    const std::string rest = server.CreateMapService(name, {{"provider", provider},
                                                            {"properties", JsonObject{{"provider", provider}}},
                                                            {"extensions", extensions},
                                                            {"portalProperties", JsonObject{{"portalItems", items}}}});
    const JsonObject configuration = server.Get(server.AdminUrl() + "/services/" + name + ".MapServer");
    EXPECT_EQ(configuration["provider"].Text(), provider);
    EXPECT_EQ(configuration["properties"]["provider"].Text(), provider);
    const JsonValue& kept = configuration["extensions"];
    // An assertion and not an expectation, since the lines below index both elements.
    ASSERT_EQ(kept.Elements().Size(), 2u) << configuration.ToString();
    EXPECT_EQ(kept.Elements()[0]["properties"]["onlineResource"].Text(), "https://portal/wfs");
    EXPECT_EQ(kept.Elements()[0]["info"]["capabilities"].Text(), "Query");
    EXPECT_EQ(kept.Elements()[1]["properties"]["title"].Text(), "Town");
    // The portal's item of the capability stays; one of a capability that the service lacks does not.
    const std::string links = configuration["portalProperties"]["portalItems"].ToString();
    EXPECT_THAT(links, ::testing::HasSubstr(R"({"itemID":"w1","type":"WFSServer"})"));
    EXPECT_THAT(links, ::testing::Not(::testing::HasSubstr("k1")));
    // Keeping the name is not enough: with each of these providers the service also has to answer.
    EXPECT_EQ(CallGet(rest).status_code, 200);
  }
}

// The administrator's items, but for the portal items of the server's managed stores.
size_t ItemsBesideTheManagedStores(const TestServer& server) {
  size_t count = 0;
  // The items of the managed stores belong to the same user, so a plain count would include them.
  // They are told apart by their type alone, which means that an item of the type "Data Store" is
  // left out whoever made it.
  for (const JsonValue& item : server.Get(server.SharingUrl() + "/content/users/admin")["items"].Elements()) {
    if (item["type"].Text() != "Data Store") ++count;
  }
  return count;
}

// A site whose managed stores were made before they had portal items gets them when the server starts.
TEST(Administration, GivesTheManagedStoresOfAnOlderSiteTheirPortalItems) {
  // Not const, unlike the server in the other tests, because it is stopped and started again.
  TestServer server;
  // The server has to be down before its database is changed from outside; the missing items are
  // then made by the start below and not by a process that still has the old records in memory.
  server.Stop(SIGTERM);
  // Takes the portal properties out of the stored records, which leaves them as an older site has
  // them. This needs the sqlite3 program on the machine that runs the test.
  const ProcessResult changed =
      RunProgram({"sqlite3", (server.Root() / "state.sqlite").Text(),
                  "UPDATE records SET json = json_remove(json, '$.portalProperties') WHERE kind = 'data store item'"});
  ASSERT_EQ(changed.exit_status, 0) << changed.err;
  server.Start();
  for (const char* path : {"/enterpriseDatabases/Managed", "/cloudStores/ManagedTiles"}) {
    SCOPED_TRACE(path);
    std::optional<DataStoreItem> store;
    // The call can succeed and still leave the optional empty, so both the result and the optional
    // are checked before the store is used.
    ASSERT_OK(server.Admin().FindDataStoreItem(path, store));
    ASSERT_TRUE(store);
    // An empty identifier would make the address below that of the items in general, and the
    // failure would be harder to read.
    ASSERT_FALSE(store->PortalItemId().empty());
    const JsonObject item = server.Get(server.SharingUrl() + "/content/items/" + store->PortalItemId());
    EXPECT_EQ(item["type"].Text(), "Data Store");
    EXPECT_EQ(item["owner"].Text(), "admin");
  }
}

TEST(Administration, RefusedServicesLeaveNothingBehind) {
  const TestServer server;
  // The one service that is there from the start: it takes the name for the conflict below and is
  // the 1 in both counts at the end.
  server.CreateMapService("Roads");
  const std::string token = AdministratorToken(server);
  const std::string create = server.AdminUrl() + "/services/createService";
  // In order: text that is not JSON, a name with a path in it, an unknown type, a map service
  // without a map, properties that are an array, a path that climbs out of the input directory,
  // and a portal item identifier with a path in it. The last differs from "Roads" only in its
  // case, so it is a conflict, 409, and not a bad request.
  const struct {
    const char* service;
    int status;
  } cases[] = {
      {"{", 400},
      {R"({"serviceName": "../x", "type": "SceneServer"})", 400},
      {R"({"serviceName": "x", "type": "TeaServer"})", 400},
      {R"({"serviceName": "x", "type": "MapServer"})", 400},
      {R"({"serviceName": "x", "type": "SceneServer", "properties": []})", 400},
      {R"({"serviceName": "x", "type": "MapServer", "properties": {"filePath": "${tolvarinput}/../a.msd"}})", 400},
      {R"({"serviceName": "x", "type": "SceneServer",
           "portalProperties": {"portalItems": [{"type": "SceneServer", "itemID": "../x"}]}})",
       400},
      {R"({"serviceName": "ROADS", "type": "MapServer", "properties": {"filePath": "a.msd"}})", 409},
  };
  for (const auto& c : cases) {
    // The code is read from the error in the body, not from the status of the HTTP response.
    EXPECT_EQ(BodyOf(CallPost(create, token, {{"service", c.service}}))["error"]["code"].AsInt(), c.status)
        << c.service;
  }
  // Deleting takes a POST. The count that follows would be 0 if this GET had deleted the service.
  EXPECT_EQ(CallGet(server.AdminUrl() + "/services/Roads.MapServer/delete", token).status_code, 405);
  EXPECT_EQ(server.Get(server.AdminUrl() + "/services")["services"].Elements().Size(), 1U);
  EXPECT_EQ(ItemsBesideTheManagedStores(server), 1U);
}

// A map whose layer has a definition query that cannot be used on its data is refused when the service is created or
// edited to serve it, naming the layer and the reason, where every query and identify of the layer would have failed.
TEST(Administration, AMapWhoseDefinitionQueryCannotBeUsedIsRefused) {
  const TestServer server;
  const std::string token = AdministratorToken(server);
  // Two copies of the same map, so that the good one stays as it is while the bad one is saved
  // again with each query.
  const FileSystemPath good = WriteSampleMap(TestFolder() / "good");
  const FileSystemPath bad = WriteSampleMap(TestFolder() / "bad");
  MapDocument document;
  ASSERT_OK(MapDocument::Load(bad, document));
  // Both maps are offered under the name "Town", so the edit at the end changes only the file that
  // the service serves.
  const auto configuration = [](const FileSystemPath& map) {
    return JsonObject{
        {"serviceName", "Town"}, {"type", "MapServer"}, {"properties", JsonObject{{"filePath", map.Text()}}}}
        .ToString();
  };
  // The first query is not valid by itself, but put in parentheses it would read "(1=1) OR (1=1)"
  // and pass; it has to be judged before it is joined to anything. The others name a field and use
  // a subquery.
  for (const char* query : {"1=1) OR (1=1", "secret = 1", "name IN (SELECT name FROM parcels)"}) {
    SCOPED_TRACE(query);
    document.maps[0].layers[0].definition_query = query;
    ASSERT_OK(document.Save(bad));
    const Response refused =
        CallPost(server.AdminUrl() + "/services/createService", token, {{"service", configuration(bad)}});
    EXPECT_EQ(refused.status_code, 400) << refused.data;
    EXPECT_THAT(refused.data, ::testing::HasSubstr("The definition query of the layer 'Wells' cannot be used"));
    // An answer without a boolean counts as true here, so it fails the test instead of passing for
    // "does not exist".
    EXPECT_FALSE(
        server.Get(server.AdminUrl() + "/services/exists", {{"serviceName", "Town"}, {"type", "MapServer"}})["exists"]
            .AsBool()
            .value_or(true));
  }
  // The name refused three times above is free for the good map.
  server.Post(server.AdminUrl() + "/services/createService", {{"service", configuration(good)}});
  const Response edited =
      CallPost(server.AdminUrl() + "/services/Town.MapServer/edit", token, {{"service", configuration(bad)}});
  EXPECT_EQ(edited.status_code, 400) << edited.data;
  // A refused edit must leave the service on its old map and running, so the path is compared and
  // the layer is queried.
  EXPECT_EQ(server.Get(server.AdminUrl() + "/services/Town.MapServer")["properties"]["filePath"].Text(), good.Text());
  EXPECT_EQ(CallGet(server.RestUrl() + "/services/Town/MapServer/0/query?where=1%3D1&f=json", token).status_code, 200);
}

// A server whose disk is full, made so by the most that the process may write to a file, answers what it cannot
// record with 507, leaves nothing of a refused upload, and goes on once there is room again.
TEST(Administration, AFullDiskAnswers507AndARefusedUploadLeavesNothing) {
  const TestServer server;
  const std::string token = AdministratorToken(server);
  const std::string admin = server.AdminUrl();
  const FileSystemPath uploads = server.Root() / "uploads";
  // The folder has to exist before the limit is set, as it is listed below even if the server has
  // put nothing in it.
  ASSERT_OK(uploads.CreateDirectories());
  // The present limits are read first, so that the same values can be put back at the end.
  rlimit before{};
  ASSERT_EQ(prlimit(server.ProcessId(), RLIMIT_FSIZE, nullptr, &before), 0);
  rlimit full = before;
  // Only the soft limit goes to 0. The hard limit stays, so the soft one can be raised again
  // without special rights. A write beyond the limit also sends SIGXFSZ, which ends a process that
  // neither ignores nor handles it, so the answers below show as well that the server outlives the
  // signal.
  full.rlim_cur = 0;
  ASSERT_EQ(prlimit(server.ProcessId(), RLIMIT_FSIZE, &full, nullptr), 0);

  HttpRequest upload{HttpMethod::kPost, admin + "/uploads/upload"};
  // The limit holds for the server's process alone; the test can still write its own files.
  upload.form.AddFilePart("itemFile", WriteTestFile("a.sd", "definition"));
  // The requests are sent while this array is being built, in the order written, so they all run
  // under the limit. The loop below only looks at the answers.
  const struct {
    const char* what;
    Response answer;
  } refused[] = {
      {"a registered upload", CallPost(admin + "/uploads/register", token, {{"itemName", "a.sd"}})},
      {"an upload", Call(upload, token)},
      {"an item",
       CallPost(server.SharingUrl() + "/content/users/admin/addItem", token, {{"title", "t"}, {"type", "CSV"}})},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.answer.status_code, 507) << c.answer.data;
    EXPECT_EQ(BodyOf(c.answer)["error"]["code"].AsInt(), 507);
    // The error must not tell the client where the server keeps its files.
    EXPECT_EQ(c.answer.data.find(server.Root().Text()), std::string::npos) << c.answer.data;
  }
  std::vector<FileSystemPath> left;
  ASSERT_OK(uploads.List(left));
  // The message is built only when the expectation fails, that is when the list has an element, so
  // front() is not called on an empty list.
  EXPECT_TRUE(left.empty()) << left.front().Text();

  ASSERT_EQ(prlimit(server.ProcessId(), RLIMIT_FSIZE, &before, nullptr), 0);
  EXPECT_EQ(CallPost(admin + "/uploads/register", token, {{"itemName", "a.sd"}}).status_code, 200);
  // The same request that was refused before, so the room on the disk is all that has changed.
  EXPECT_EQ(Call(upload, token).status_code, 200);
}

TEST(Administration, PortalItemsFollowTheirService) {
  const TestServer server;
  // Nothing has made an item "abc" before: the server makes it under the given identifier when it
  // creates the service, as the GET after the renaming shows.
  const JsonArray given{JsonObject{{"itemID", "abc"}, {"type", "MapServer"}}};
  server.CreateMapService("Roads",
                          {{"portalProperties", JsonObject{{"portalItems", given}}},
                           {"extensions", JsonArray{JsonObject{{"typeName", "FeatureServer"}, {"enabled", true}}}}});
  const std::string services = server.AdminUrl() + "/services/";
  const std::string items = server.SharingUrl() + "/content/items/";
  // The first link is the given one for the map service; the second is the one that the server
  // adds for the enabled FeatureServer extension.
  const JsonArray links = server.Get(services + "Roads.MapServer")["portalProperties"]["portalItems"].Elements();
  ASSERT_EQ(links.Size(), 2U);

  // Renaming has to reach both items: the addresses change from Roads to Streets for the map and
  // the feature capability alike.
  server.Post(services + "Roads.MapServer/rename", {{"serviceNewName", "Streets"}});
  EXPECT_EQ(server.Get(items + "abc")["url"].Text(), server.RestUrl() + "/services/Streets/MapServer");
  const std::string features = server.Get(items + links[1]["itemID"].Text())["url"].Text();
  EXPECT_EQ(features, server.RestUrl() + "/services/Streets/FeatureServer");
  EXPECT_EQ(server.Get(features)["layers"].Elements().Size(), 3U);

  server.Post(services + "Streets.MapServer/delete");
  // Both items go with the service, the one with the given identifier too. It holds no data of its
  // own, unlike the package in the next test.
  EXPECT_EQ(ItemsBesideTheManagedStores(server), 0U);
}

// An item that holds data and was named as a service's item, as a package that the service was deployed from may be,
// outlives the service with its data: the service lets go of it.
TEST(Administration, AnItemThatHoldsDataOutlivesTheServiceThatTookItOver) {
  const TestServer server;
  const std::string items = server.SharingUrl() + "/content/items/";
  // The text becomes the data of the item, and it is what makes the item worth keeping when the
  // service is deleted.
  const std::string package =
      server
          .Post(server.SharingUrl() + "/content/users/admin/addItem",
                {{"title", "Layers"}, {"type", "Compact Tile Package"}, {"text", "tiles"}})["id"]
          .Text();
  const JsonArray given{JsonObject{{"itemID", package}, {"type", "MapServer"}}};
  server.CreateMapService("Roads", {{"portalProperties", JsonObject{{"portalItems", given}}}});
  // While the service exists, the item carries its address; this is what deletion has to take
  // back.
  EXPECT_EQ(server.Get(items + package)["url"].Text(), server.RestUrl() + "/services/Roads/MapServer");

  server.Post(server.AdminUrl() + "/services/Roads.MapServer/delete");
  const JsonObject kept = server.Get(items + package);
  EXPECT_EQ(kept["type"].Text(), "Compact Tile Package");
  EXPECT_TRUE(kept["url"].IsNull()) << kept.ToString();
  EXPECT_EQ(CallGet(items + package + "/data", AdministratorToken(server)).data, "tiles");
  // The service's name can be used again, with the same item.
  server.CreateMapService("Roads", {{"portalProperties", JsonObject{{"portalItems", given}}}});
}

// A publisher writes the definition's item information to the server; the service's portal items show it, but keep what
// their owner wrote.
TEST(Administration, PortalItemsTakeTheTextsThatTheyLackFromTheServicesItemInformation) {
  const TestServer server;
  server.CreateMapService("Roads",
                          {{"extensions", JsonArray{JsonObject{{"typeName", "FeatureServer"}, {"enabled", true}}}}});
  const std::string service = server.AdminUrl() + "/services/Roads.MapServer";
  // As the feature extension is enabled there are two links, the map's item first and the feature
  // layer's second.
  const JsonArray links = server.Get(service)["portalProperties"]["portalItems"].Elements();
  ASSERT_EQ(links.Size(), 2U);
  const std::string items = server.SharingUrl() + "/content/items/";
  const std::string features = links[1]["itemID"].Text();
  // The owner writes only the snippet, and does so before the service has any item information. So
  // of the feature item's texts just this one is protected: it ends with the snippet "Mine" but
  // with the title "Town roads".
  server.Post(server.SharingUrl() + "/content/users/admin/items/" + features + "/update", {{"snippet", "Mine"}});

  server.Post(service + "/iteminfo/edit",
              {{"serviceItemInfo",
                R"({"title": "Town roads", "snippet": "Roads of the town", "description": "All of them",
                    "tags": ["roads", "town"], "licenseInfo": "Free"})"}});
  const JsonObject map = server.Get(items + links[0]["itemID"].Text());
  EXPECT_EQ(map["title"].Text(), "Town roads");
  EXPECT_EQ(map["snippet"].Text(), "Roads of the town");
  EXPECT_EQ(map["description"].Text(), "All of them");
  EXPECT_EQ(map["licenseInfo"].Text(), "Free");
  EXPECT_EQ(map["tags"].ToString(), R"(["roads","town"])");
  const JsonObject feature = server.Get(items + features);
  EXPECT_EQ(feature["snippet"].Text(), "Mine");
  EXPECT_EQ(feature["title"].Text(), "Town roads");

  // A title that the owner chose stays.
  server.Post(server.SharingUrl() + "/content/users/admin/items/" + features + "/update", {{"title", "Streets"}});
  // The item's title was "Town roads", taken from the service, until the owner changed it to
  // "Streets". Having a title is therefore not what protects it; that the owner set it is.
  server.Post(service + "/iteminfo/edit", {{"serviceItemInfo", R"({"title": "Roads again"})"}});
  EXPECT_EQ(server.Get(items + features)["title"].Text(), "Streets");
}

TEST(Administration, UnpacksAndKeepsTheInputOfAContainerisedService) {
  const TestServer server({{"containerised", true}});
  server.CreateMapService("Roads");
  const std::string url = server.AdminUrl() + "/services/Roads.MapServer";
  const JsonObject configuration = server.Get(url);
  // The input is unpacked into a folder named after the service's identifier, and the path of the
  // map is rewritten to point there.
  EXPECT_EQ(configuration["properties"]["filePath"].Text(),
            (server.Root() / "directories/tolvarinput" / configuration["properties"]["serviceId"].Text() / "sample.msd")
                .Text());
  // The extent comes from the map itself, so it shows that the unpacked file could be read.
  EXPECT_EQ(configuration["fullExtent"]["xmax"].AsDouble(), 40000);

  // The input is listed by the identifier of its upload, which serves both the uploads address and
  // the download below.
  const std::string id = server.Get(url + "/input")["inputs"].Elements()[0].Text();
  const JsonObject upload = server.Get(server.AdminUrl() + "/uploads/" + id);
  std::string bytes;
  ASSERT_OK(server.Rest().GetBytes(url + "/input/" + id + "/download", bytes));
  EXPECT_EQ(upload["itemName"].Text(), "input.zip");
  // The bytes are compared inside EXPECT_TRUE so that a failure does not print a whole archive.
  EXPECT_TRUE(bytes == ReadTestFile(FileSystemPath(upload["pathOnServer"].Text()) / upload["itemName"].Text()));
}

// The administration takes the input folder out and puts a changed one back, with the configuration, in one request;
// an upload that is not there, or a GET, leaves the service as it was.
TEST(Administration, ReplacesTheInputOfAContainerisedServiceWithAnUploadOrLeavesIt) {
  const TestServer server({{"containerised", true}});
  server.CreateMapService("City/Roads");
  const ServerAdmin& admin = server.Admin();
  const std::string url = server.AdminUrl() + "/services/City/Roads.MapServer";
  ServiceConfiguration configuration;
  ASSERT_OK(admin.GetConfiguration("City/Roads", "MapServer", configuration));
  // The folder is named after the service's identifier and not after "City/Roads", so it is worked
  // out once and has to stay valid through the replacement.
  const FileSystemPath on_server = server.Root() / "directories/tolvarinput" / configuration.Property("serviceId");

  const FileSystemPath local = TestFolder() / "input";
  ASSERT_OK(admin.GetServiceInput("City/Roads", "MapServer", local));
  EXPECT_TRUE(ReadTestFile(local / "sample.msd") == ReadTestFile(on_server / "sample.msd"));

  const std::string first = server.Get(url + "/input")["inputs"].Elements()[0].Text();
  JsonObject reply;
  // The identifier is a real one, so the refusal can only be due to the method.
  EXPECT_TRUE(FAILED(server.Rest().Get(url + "/input", reply, {{"uploadId", first}})));
  EXPECT_EQ(server.Rest().Post(url + "/input", {{"uploadId", "nope"}}), E_FILENOTFOUND);
  EXPECT_TRUE((on_server / "sample.msd").IsFile());

  // One file goes and another comes, which tells a replacement from a merge: after a merge
  // sample.msd would still be on the server.
  ASSERT_OK((local / "sample.msd").Delete());
  ASSERT_OK((local / "data").CreateDirectories());
  ASSERT_OK((local / "data/roads.txt").Write("roads"));
  // Travels with the input in the one call below; reading it back shows that the configuration was
  // stored too.
  configuration.SetProperty("note", "replaced");
  ASSERT_OK(admin.SetServiceInput(configuration, local));
  EXPECT_FALSE((on_server / "sample.msd").Exists());
  EXPECT_EQ(ReadTestFile(on_server / "data/roads.txt"), "roads");
  // No folder with this ending may stay beside the input once the new one is in place.
  EXPECT_FALSE(FileSystemPath(on_server.Text() + ".incoming").Exists());
  // The replacement is a new upload, so the service now lists another identifier.
  EXPECT_NE(server.Get(url + "/input")["inputs"].Elements()[0].Text(), first);
  ASSERT_OK(admin.GetConfiguration("City/Roads", "MapServer", configuration));
  EXPECT_EQ(configuration.Property("note"), "replaced");
  // The service keeps its identifier, and with it the folder, although its contents have changed.
  EXPECT_EQ(configuration.Property("serviceId"), on_server.FileName());

  const FileSystemPath again = TestFolder() / "again";
  ASSERT_OK(admin.GetServiceInput("City/Roads", "MapServer", again));
  EXPECT_EQ(ReadTestFile(again / "data/roads.txt"), "roads");
  EXPECT_EQ(admin.SetServiceInput(configuration, TestFolder() / "missing"), E_FILENOTFOUND);
  // A service that has no input folder gives the same error as a local folder that is missing.
  server.CreateFeatureService("Parcels");
  EXPECT_EQ(admin.GetServiceInput("Parcels", "FeatureServer", TestFolder() / "none"), E_FILENOTFOUND);
}

TEST(Administration, JoinsAnUploadInPartsInTheOrderOfTheirNumbersAndRefusesAGap) {
  const TestServer server;
  const ServerAdmin& admin = server.Admin();
  std::vector<std::string> clusters;
  ASSERT_OK(admin.GetClusterNames(clusters));
  EXPECT_THAT(clusters, ::testing::ElementsAre("default"));

  std::string content;
  // Four digits for each number make 4000 bytes in which no stretch repeats, so parts that are
  // lost or joined in the wrong order change the content. With parts of 1500 bytes they are 1500,
  // 1500 and 1000 long.
  for (int i = 0; i < 1000; ++i) content += fmt::format("{:04}", i);
  const FileSystemPath file = WriteTestFile("big.sd", content);
  std::string id;
  ASSERT_OK(admin.Upload(file, id, /*part_size=*/1500));  // Three parts, the last one short.
  EXPECT_TRUE(ReadTestFile(FileSystemPath(server.Get(server.AdminUrl() + "/uploads/" + id)["pathOnServer"].Text()) /
                           "big.sd") == content);

  const std::string uploads = server.AdminUrl() + "/uploads/";
  const std::string gapped = server.Post(uploads + "register", {{"itemName", "gap.sd"}})["itemID"].Text();
  // Parts 3 and 1 are sent in that order, and both are accepted. That part 2 is missing can only
  // be known at the commit, which has to name it.
  for (const char* number : {"3", "1"}) {
    MultipartForm form;
    form.AddValuePart("partNumber", number);
    form.AddFilePart("partFile", WriteTestFile(fmt::format("part{}", number), number));
    JsonObject reply;
    ASSERT_OK(server.Rest().PostMultipart(uploads + gapped + "/uploadPart", std::move(form), reply));
  }
  JsonObject reply;
  EXPECT_TRUE(FAILED(server.Rest().Post(uploads + gapped + "/commit", {}, reply)));
  EXPECT_THAT(GetErrorDescription(), ::testing::HasSubstr("Part 2"));
  EXPECT_TRUE(FAILED(server.Rest().Get(uploads + gapped, reply)));  // Not committed, so not seen.
}

TEST(Administration, KeepsItemInformationAcrossARenaming) {
  const TestServer server;
  server.CreateMapService("Roads");
  const std::string services = server.AdminUrl() + "/services/";
  // A service without item information answers with an empty object and not with an error.
  EXPECT_TRUE(server.Get(services + "Roads.MapServer/iteminfo").IsEmpty());
  server.Post(services + "Roads.MapServer/iteminfo/edit", {{"serviceItemInfo", R"({"tags":["a"]})"}});
  MultipartForm form;
  JsonObject reply;
  form.AddValuePart("folder", "metadata");
  // The folder and the name of the file make up its later address, iteminfo/metadata/m.xml.
  form.AddFilePart("file", WriteTestFile("m.xml", "<m/>"));
  ASSERT_OK(server.Rest().PostMultipart(services + "Roads.MapServer/iteminfo/upload", form, reply));

  // Both kinds of information have to move: the JSON that was edited and the file that was
  // uploaded.
  server.Post(services + "Roads.MapServer/rename", {{"serviceNewName", "Streets"}});
  EXPECT_EQ(server.Get(services + "Streets.MapServer/iteminfo").ToString(), R"({"tags":["a"]})");
  EXPECT_EQ(CallGet(services + "Streets.MapServer/iteminfo/metadata/m.xml", AdministratorToken(server)).data, "<m/>");
}

TEST(Administration, PreparesTheDocumentStoreThroughItsPrimaryMachine) {
  const TestServer server;
  DataStoreItem item;
  // The relational store is there from the start, but the document store is not found until it has
  // been prepared.
  EXPECT_EQ(server.Admin().GetManagedNoSqlDataStoreItem(item), E_FILENOTFOUND);
  ASSERT_OK(server.Admin().GetManagedEgdbDataStoreItem(item));
  // The address ends with a slash, as the names of the operations are put straight after it.
  const std::string machine = item.Info()["machines"].Elements()[0]["adminURL"].Text();
  // Preparing comes first: it makes the store whose list of replicated databases the next call
  // adds to.
  server.Post(machine + "prepareNoSQLDB");
  server.Post(machine + "configNosqlDBRepl", {{"database", "d"}});
  ASSERT_OK(server.Admin().GetManagedNoSqlDataStoreItem(item));
  EXPECT_EQ(item.Info()["replicatedDatabases"].ToString(), R"(["d"])");
}

}  // namespace
}  // namespace zandrel
