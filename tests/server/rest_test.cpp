/*
 * Drives a running test server over HTTP and checks what its map, image, feature and hosted tile
 * services answer. Each test starts a server of its own, publishes services on it, and then
 * compares the answers with the known sample data, often after changing the cache folder or the
 * database behind the server's back. Where only the JSON matters a test reads it through the
 * server object; where the status, a header or the raw bytes matter it calls the URL directly,
 * with a token where the request needs one. The expected numbers come from the sample: a square
 * with 16 parcels, 3 wells and 2 owners, in Web Mercator metres.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/framework/text/url.h"
#include "platform/geodatabase/catalog/replicas.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geometry/geometry_json.h"
#include "platform/raster/raster_cells.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/cache_schema.h"
#include "platform/tiles/storage/tile_store.h"
#include "server/http_calls.h"
#include "support/sample_data.h"

namespace zandrel {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The sample extent is 2 by 2 tiles at level 0 and 4 by 4 at level 1.
CacheInfo SampleCache(StorageFormat format = StorageFormat::kCompactV2) {
  CacheInfo cache{
      .tiling = {SpatialReference::WebMercator(), {0, kSampleSide}}, .storage = {format}, .extent = SampleExtent()};
  // The side is 512 pixels long at level 0 and 1024 at level 1, so the 2 and 4 tiles along it come
  // to 256 pixels each.
  cache.tiling.SetResolutions({kSampleSide / 512, kSampleSide / 1024});
  return cache;
}

// Makes the folder a cache with a single tile, at level 1. The schema is written first, then the
// tile in the format that the same cache info names, so that schema and storage agree. The
// function returns nothing because a fatal assertion leaves only the function it stands in; the
// calling test goes on after it.
void WriteCacheWithOneTile(const FileSystemPath& folder, const CacheInfo& cache) {
  ASSERT_OK(WriteCacheSchema(folder, cache));
  // The numbers are in the order of the URL /tile/1/2/3. The content is no whole image: it only
  // begins with the four bytes that begin a PNG, and the test below expects the type image/png for
  // it. The hex escape ends before the P, which is no hex digit.
  const Tile tiles[] = {{2, 3, "\x89PNG tile"}};
  ASSERT_OK(TileStore(CacheUtils::GetLevelFolder(folder, 1), cache).Write(tiles));
}

// Keeps the order of the list, which the tests that compare with ElementsAre rely on.
std::vector<std::string> Names(const JsonValue& list) {
  std::vector<std::string> names;
  for (const JsonValue& entry : list.Elements()) names.push_back(entry["name"].Text());
  return names;
}

// Runs four services through the same steps, each with its cache in another place or format. Each
// one is asked before its cache exists and again after, without a restart, so an answer remembered
// from the first request would fail the second round.
TEST(Rest, DescribesServicesAndServesTheirTilesAsTheyAreNow) {
  const TestServer server;
  // The folder in which the caches of the cloud store end up. A service that names only the store
  // gets a folder of its own name with Layers below it. One that gives the path /tolvarcache/x
  // ends at x directly below this folder, so the tolvarcache part is not repeated.
  const std::string objects = (server.Root() / "data/objects/tiles/tolvarcache").Text();
  const auto with = [](const JsonObject& properties) { return JsonObject{{"properties", properties}}; };
  const struct {
    // The initialisers of the table publish the services, so all four exist before the loop asks
    // the first one.
    std::string url;
    FileSystemPath folder;
    StorageFormat format;
  } cases[] = {
      {server.CreateMapService("City/Roads"), server.CacheFolder("City/Roads"), StorageFormat::kCompactV2},
      {server.CreateImageService("City/Photo"), server.CacheFolder("City/Photo", ServiceType::kImageServer),
       StorageFormat::kExploded},
      {server.CreateMapService("Cloud", with({{"cacheDir", "/cloudStores/ManagedTiles"}})), objects + "/Cloud/Layers",
       StorageFormat::kCompact},
      {server.CreateImageService("Store",
                                 with({{"cacheStoreId", "ManagedTiles"}, {"pathInCachedStore", "/tolvarcache/x"}})),
       objects + "/x", StorageFormat::kExploded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Without a cache the service is still described, but as not cached, and a tile of it is not
    // found.
    EXPECT_EQ(server.Get(c.url)["singleFusedMapCache"], JsonValue(false));
    EXPECT_EQ(CallGet(c.url + "/tile/1/2/3").status_code, 404);

    WriteCacheWithOneTile(c.folder, SampleCache(c.format));
    const JsonObject description = server.Get(c.url);
    EXPECT_EQ(description["singleFusedMapCache"], JsonValue(true));
    EXPECT_EQ(description["fullExtent"]["xmax"].AsDouble(), kSampleSide);
    // One entry for each of the two resolutions in the schema.
    EXPECT_EQ(description["tileInfo"]["lods"].Elements().Size(), 2U);
    EXPECT_TRUE(server.Get(c.url + "/layers").Has("tables"));
    EXPECT_TRUE(server.Get(c.url + "/legend").Has("layers"));

    const Response tile = CallGet(c.url + "/tile/1/2/3");
    EXPECT_EQ(tile.data, "\x89PNG tile");
    EXPECT_EQ(tile.Header("Content-Type"), "image/png");
    // The first swaps the row and column of the tile that exists, the second asks for a level
    // beyond the two of the schema, and the third has a negative row. All of them are 404, not an
    // error of another kind.
    for (const char* absent : {"1/3/2", "2/2/3", "1/-2/3"})
      EXPECT_EQ(CallGet(c.url + "/tile/" + absent).status_code, 404);
  }
}

// Publishes a view with one layer over the parcels and compares what clients see with what the
// administrator sees: the field and the table name that the public description leaves out are both
// there in the administrative one.
TEST(Rest, DescribesAHostedViewFromItsTables) {
  const TestServer server;
  const FileSystemPath database = WriteSampleData(TestFolder());
  TablePtr table;
  ASSERT_OK(Table::Open(database / "parcels", table));
  // Stored in the table itself, this is what the layer answers as its metadata until an upload for
  // the layer replaces it.
  ASSERT_OK(table->SetMetadata("<metadata/>"));
  // Lets go of the table before the service is published from the same database.
  table.reset();
  JsonObject extra;
  // The view writes the field as ZONE while the table calls it zone. The expectations below use
  // the lower case name, so hiding must not depend on case.
  ASSERT_OK(JsonObject::Parse(R"({"jsonProperties": {"isView": true, "layers": [
      {"id": 7, "name": "Parks", "definitionQuery": "zone = 'park'", "adminLayerInfo": {"tableName": "parcels"},
       "fields": [{"name": "ZONE", "visible": false}]}]}})",
                              extra));
  const std::string url = server.CreateFeatureService("Hosted/View", extra, database);

  // The layer is reached by the 7 that the view gives it, not by its place in the list, which
  // would be 0.
  const JsonObject layer = server.Get(url + "/7");
  EXPECT_EQ(layer["type"].Text(), "Feature Layer");
  EXPECT_EQ(layer["extent"]["xmax"].AsDouble(), kSampleSide);
  EXPECT_THAT(Names(layer["fields"]), AllOf(Contains("name"), Not(Contains("zone"))));
  // The name of the table behind the layer is for administrators; the same member is expected in
  // the administrative answer below.
  EXPECT_FALSE(layer.Has("adminLayerInfo"));
  EXPECT_EQ(CallGet(url + "/7/metadata", AdministratorToken(server)).data, "<metadata/>");
  // Metadata that publishing took from the layer in the map wins.
  MultipartForm form;
  JsonObject reply;
  // The folder names the layer by its ID in the service, which ties the uploaded file to layer 7.
  form.AddValuePart("folder", "metadata/layers/7");
  form.AddFilePart("file", WriteTestFile("metadata.xml", "<metadata><idAbs>Parks</idAbs></metadata>"));
  ASSERT_OK(server.Rest().PostMultipart(server.AdminUrl() + "/services/Hosted/View.FeatureServer/iteminfo/upload", form,
                                        reply));
  EXPECT_EQ(CallGet(url + "/7/metadata", AdministratorToken(server)).data, "<metadata><idAbs>Parks</idAbs></metadata>");

  const JsonObject admin = server.Post(server.RestUrl() + "/admin/services/Hosted/View/FeatureServer");
  const JsonValue parks = admin["layers"].Elements()[0];
  EXPECT_EQ(admin["isView"], JsonValue(true));
  EXPECT_TRUE(admin["tables"].AsArray());
  // The slash in the service's name turns into an underscore in the name of its data source.
  EXPECT_THAT(admin["adminServiceInfo"]["database"]["datasource"]["name"].Text(), HasSubstr("Hosted_View"));
  EXPECT_EQ(parks["definitionQuery"].Text(), "zone = 'park'");
  EXPECT_EQ(parks["hasMetadata"], JsonValue(true));
  EXPECT_THAT(parks["adminLayerInfo"]["tableName"].Text(), HasSubstr("parcels"));
  // The administrative answer lists the hidden field too and marks it: visible is false for zone
  // and true for the others.
  for (const JsonValue& field : parks["fields"].Elements())
    EXPECT_EQ(field["visible"].AsBool(), field["name"].Text() != "zone");

  // Published without layers of its own, a service offers the tables of its database. The three
  // with shapes are layers and owners is a table, in this order.
  const JsonObject whole = server.Get(server.CreateFeatureService("All"));
  EXPECT_THAT(Names(whole["layers"]), ElementsAre("parcels", "roads", "wells"));
  EXPECT_THAT(Names(whole["tables"]), ElementsAre("owners"));
}

// A hosted layer answers its rows a page at a time, with the fields that it shows and the shapes when asked, and a
// view only those of its definition query.
TEST(Rest, AHostedFeatureServiceAnswersQueriesOfItsLayers) {
  const TestServer server;
  const std::string url = server.CreateFeatureService("All");
  // Looks the IDs up by name, so that the requests below do not depend on how the service numbers
  // its layers. Names are unique here, so four entries mean that none was missing.
  std::map<std::string, std::string> ids;
  const JsonObject service = server.Get(url);
  for (const std::string_view list : {"layers", "tables"}) {
    for (const JsonValue& entry : service[list].Elements()) ids[entry["name"].Text()] = entry["id"].ToString();
  }
  ASSERT_EQ(ids.size(), 4u) << service.ToString();

  JsonObject wells =
      server.Get(url + "/" + ids["wells"] + "/query", {{"where", "1=1"}, {"outFields", "NAME"}, {"f", "json"}});
  // Fatal, because the next line takes the first element.
  ASSERT_EQ(wells["features"].Elements().Size(), 3u) << wells.ToString();
  const JsonValue first = wells["features"].Elements()[0];
  // Exactly one attribute: the object ID is not added when outFields does not ask for it. The
  // request said NAME, and the answer spells the field as the table does.
  EXPECT_EQ(first["attributes"].Members().Size(), 1u);
  EXPECT_TRUE(first["attributes"].Members().Has("name"));
  EXPECT_EQ(first["geometry"]["x"].AsDouble(), 5000);
  EXPECT_EQ(wells["geometryType"].Text(), "kelmGeometryPoint");
  EXPECT_EQ(wells["spatialReference"]["wkid"].AsInt(), 3857) << wells["spatialReference"].ToString();
  // The caller's order comes first; the object IDs order what it leaves equal.
  const JsonObject sorted = server.Get(url + "/" + ids["wells"] + "/query",
                                       {{"outFields", "name"}, {"orderByFields", "name DESC"}, {"f", "json"}});
  std::vector<std::string> names;
  for (const JsonValue& feature : sorted["features"].Elements()) names.push_back(feature["attributes"]["name"].Text());
  ASSERT_EQ(names.size(), 3u) << sorted.ToString();
  // With greater the check accepts equal neighbours but no rising pair, so it holds for any
  // descending list.
  EXPECT_TRUE(std::ranges::is_sorted(names, std::greater<>())) << sorted.ToString();
  // Three equal names would pass the check above in any order; this shows that there was something
  // to sort.
  EXPECT_NE(names.front(), names.back());
  // This time outFields is left out, and the object ID is among the attributes, under the name
  // that the answer itself gives for it.
  wells = server.Get(url + "/" + ids["wells"] + "/query", {{"returnGeometry", "false"}, {"where", "name <> ''"}});
  EXPECT_FALSE(wells["features"].Elements()[0].Members().Has("geometry"));
  EXPECT_TRUE(wells["features"].Elements()[0]["attributes"].Members().Has(wells["objectIdFieldName"].Text()));

  // 16 parcels in pages of 5: the last page has one, and only the earlier ones say that there is more.
  std::vector<int64_t> seen;
  // The offsets are 0, 5, 10 and 15, which give 5, 5, 5 and 1 rows.
  for (int offset = 0; offset < 20; offset += 5) {
    const JsonObject page = server.Get(url + "/" + ids["parcels"] + "/query",
                                       {{"resultOffset", std::to_string(offset)}, {"resultRecordCount", "5"}});
    for (const JsonValue& feature : page["features"].Elements())
      seen.push_back(*feature["attributes"][page["objectIdFieldName"].Text()].AsInt64());
    // The member is left out, not set to false, on the last page: 15 + 5 reaches past the 16 rows,
    // while 10 + 5 does not.
    EXPECT_EQ(page.Has("exceededTransferLimit"), offset < 15) << offset;
  }
  ASSERT_EQ(seen.size(), 16u);
  // No order was asked for, yet the object IDs must rise across the pages. Together with the 16
  // distinct values below this shows that no row is repeated or skipped where one page ends and
  // the next begins.
  EXPECT_TRUE(std::ranges::is_sorted(seen));
  EXPECT_EQ(std::set<int64_t>(seen.begin(), seen.end()).size(), 16u);
  EXPECT_EQ(server.Get(url + "/" + ids["owners"] + "/query")["features"].Elements().Size(), 2u);

  // A view with the ID 4, which shows only the parcels of zone park and hides the field that its
  // own definition query filters by.
  const JsonObject extra{
      {"jsonProperties",
       JsonObject{{"layers",
                   JsonArray{JsonObject{{"id", 4},
                                        {"name", "Parks"},
                                        {"definitionQuery", "zone = 'park'"},
                                        {"adminLayerInfo", JsonObject{{"tableName", "parcels"}}},
                                        {"fields", JsonArray{JsonObject{{"name", "zone"}, {"visible", false}}}}}}}}}};
  const std::string view = server.CreateFeatureService("Parks", extra);
  const JsonObject parks = server.Get(view + "/4/query", {{"outFields", "*"}});
  // Half of the 16 parcels are of zone park. The view's query works although the field is hidden
  // from the caller.
  ASSERT_EQ(parks["features"].Elements().Size(), 8u);
  // Even the star in outFields does not bring the hidden field out.
  EXPECT_FALSE(parks["features"].Elements()[0]["attributes"].Members().Has("zone"));
  // Requests that must be refused as bad: a hidden field may not be listed, filtered or sorted by,
  // since a filter or an order would tell its values just as well. The others are an unknown
  // field, an order that is neither ascending nor descending, a second statement, and values of
  // the wrong kind.
  const struct {
    const char* parameter;
    const char* value;
  } refused[] = {{"outFields", "zone"},
                 {"where", "zone = 'town'"},
                 {"orderByFields", "zone"},
                 {"orderByFields", "nosuch DESC"},
                 {"orderByFields", "name sideways"},
                 {"where", "1=1; DROP TABLE parcels"},
                 {"resultRecordCount", "-1"},
                 {"resultOffset", "x"},
                 {"returnGeometry", "maybe"},
                 {"f", "pbf"}};
  const std::string token = AdministratorToken(server);
  for (const auto& c : refused) {
    // The values hold spaces, quotes and a semicolon, which have to be encoded to arrive as one
    // parameter.
    const std::string query = view + "/4/query?" + c.parameter + "=" + PercentEncode(c.value);
    EXPECT_EQ(CallGet(query, token).status_code, 400) << c.parameter;
  }
  // The view has no layer 9, which is a 404 and not one of the bad requests above.
  EXPECT_EQ(CallGet(view + "/9/query", token).status_code, 404);
}

// A count is the number of rows that the whole answer lists, and a page is its share of that answer, byte for byte,
// whatever filters the rows: a hosted layer, the same table through its view's own query, and a map service's layer.
TEST(Rest, ALayerQueryCountsAndPagesTheRowsOfItsWholeAnswer) {
  const TestServer server;
  const std::string hosted = server.CreateFeatureService("Counted");
  std::string parcels;
  for (const JsonValue& layer : server.Get(hosted)["layers"].Elements()) {
    if (layer["name"].Text() == "parcels") parcels = hosted + "/" + layer["id"].ToString();
  }
  // A view whose only layer has the ID 0 and keeps the parcels of zone town.
  const JsonObject towns{
      {"jsonProperties",
       JsonObject{{"layers", JsonArray{JsonObject{{"id", 0},
                                                  {"definitionQuery", "zone = 'town'"},
                                                  {"adminLayerInfo", JsonObject{{"tableName", "parcels"}}}}}}}}};
  // Three ways to the same table. The 2 is the parcels layer in the sample map.
  const std::string layers[] = {parcels, server.CreateFeatureService("Towns", towns) + "/0",
                                server.CreateMapService("Counted") + "/2"};
  // No filter, a clause alone, a shape alone, both together, and a clause that no row meets, which
  // gives the empty answer.
  const RequestParameters filters[] = {{},
                                       {{"where", "zone = 'park'"}},
                                       {{"geometry", "0,0,15000,40000"}},
                                       {{"where", "name <> 'Parcel 5'"}, {"geometry", "0,0,25000,25000"}},
                                       {{"where", "1=0"}}};
  for (const std::string& layer : layers) {
    for (const RequestParameters& filter : filters) {
      // The answer without paging is the yardstick for the rest. It has at most 16 rows, far below
      // the default limit of 1000, so it is never cut short itself.
      const JsonObject whole = server.Get(layer + "/query", filter);
      const JsonArray& rows = whole["features"].Elements();
      SCOPED_TRACE(layer + " " + whole.ToString());
      RequestParameters counting = filter;
      counting.push_back({"returnCountOnly", "true"});
      // Compared as text, so the answer may hold nothing but the count. The doubled braces are how
      // fmt writes a single one: 16 rows give {"count":16}.
      EXPECT_EQ(server.Get(layer + "/query", counting).ToString(), fmt::format(R"({{"count":{}}})", rows.Size()));

      const size_t size = rows.Size();
      // For 16 rows the offsets are 0, 1, 8, 15, 16 and 19: the start, the middle, the last row,
      // just past the end and well past it. For no rows the set leaves 0, 1 and 3. Taking the
      // maximum with 1 before subtracting keeps the unsigned size from wrapping round at 0.
      for (const size_t offset : std::set<size_t>{0, 1, size / 2, std::max<size_t>(size, 1) - 1, size, size + 3}) {
        RequestParameters paging = filter;
        paging.push_back({"resultOffset", std::to_string(offset)});
        paging.push_back({"resultRecordCount", "3"});
        JsonObject expected = whole.Clone();
        JsonArray page;
        // At an offset at or past the end the loop adds nothing, and the server must answer an
        // empty list, not an error.
        for (size_t i = offset; i < std::min(offset + 3, size); ++i) page.Add(rows[i]);
        expected.Set("features", page);
        // Set only while rows remain after the page. With 16 rows the page at 8 ends at 11 and has
        // it; the page at 15 would end at 18 and has not.
        if (offset + 3 < size) expected.Set("exceededTransferLimit", true);
        // The comparison is of the whole text, so every other member of the answer must be the
        // same on a page as in the full answer, and in the same order.
        EXPECT_EQ(server.Get(layer + "/query", paging).ToString(), expected.ToString()) << offset;
      }
    }
  }
}

// A hosted service and each of its layers say how many rows a query answers at most: the "maxRecordCount" that
// publishing gave as text, or 1000 without one.
TEST(Rest, AHostedFeatureServiceAndItsLayersAnswerTheirRecordLimit) {
  const TestServer server;
  const std::string limited =
      server.CreateFeatureService("Limited", JsonObject{{"properties", JsonObject{{"maxRecordCount", "5"}}}});
  const JsonObject service = server.Get(limited);
  // Published as the text "5", answered as a number.
  EXPECT_EQ(service["maxRecordCount"].AsInt(), 5) << service.ToString();
  for (const std::string_view list : {"layers", "tables"}) {
    for (const JsonValue& entry : service[list].Elements()) {
      const std::string layer = limited + "/" + entry["id"].ToString();
      EXPECT_EQ(server.Get(layer)["maxRecordCount"].AsInt(), 5) << layer;
    }
  }
  // The request names no record count of its own, so the service's limit alone has to bound the
  // page.
  const JsonObject page = server.Get(limited + "/0/query", {{"where", "1=1"}});
  EXPECT_LE(page["features"].Elements().Size(), 5u);

  const std::string plain = server.CreateFeatureService("Plain");
  EXPECT_EQ(server.Get(plain)["maxRecordCount"].AsInt(), 1000);
  EXPECT_EQ(server.Get(plain + "/0")["maxRecordCount"].AsInt(), 1000);
}

// A read of a layer filtered by a shape counts, measures or lists only the rows that meet it, and gives its shapes in
// the reference that it asks for.
// A query that fails for a fault of the server's own, here a database that is no longer one, is a 500 that says only
// that the log says why: the cause names the server's files, which the log keeps.
TEST(Rest, AServiceThatFailsOnItsOwnSaysSoWithoutNamingItsFiles) {
  const TestServer server;
  const FileSystemPath database = WriteSampleData(TestFolder() / "broken");
  const std::string url = server.CreateFeatureService("Broken", {}, database);
  // Overwrites the file after the service was published, because publishing needs a database that
  // can be read.
  ASSERT_OK(database.Write(std::string(4096, 'x')));
  const Response answer = CallGet(url + "/0/query?where=1%3D1", AdministratorToken(server));
  EXPECT_EQ(answer.status_code, 500) << answer.data;
  // The exact sentence, so that no detail can be added to it unnoticed.
  EXPECT_EQ(BodyOf(answer)["error"]["message"].Text(), "The server could not complete the request. Its log says why.");
  // The answer must not hold the path of the test folder, while the log must name the file, which
  // is how an administrator finds the cause.
  EXPECT_THAT(answer.data, Not(HasSubstr(TestFolder().Text())));
  EXPECT_THAT(server.Log(), HasSubstr(database.FileName()));
}

// Sends the wells layer a box, a polygon and a box in degrees, and asks for a count, an extent or
// projected rows. The last part sends values that cannot be read.
TEST(Rest, AFeatureLayerReadIsFilteredByAShapeAndCountsMeasuresOrProjectsItsRows) {
  const TestServer server;
  const std::string url = server.CreateFeatureService("Wells");
  std::string wells;
  for (const JsonValue& layer : server.Get(url)["layers"].Elements()) {
    if (layer["name"].Text() == "wells") wells = url + "/" + layer["id"].ToString() + "/query";
  }
  ASSERT_EQ(server.Get(wells)["features"].Elements().Size(), 3u);

  // Four numbers are a box in the order xmin, ymin, xmax, ymax. This one is the western half of
  // the sample, with two of the three wells in it.
  const RequestParameters west{{"geometry", "0,0,20000,40000"}, {"returnCountOnly", "true"}};
  EXPECT_EQ(server.Get(wells, west).ToString(), R"({"count":2})");
  const JsonObject extent = server.Get(wells, {{"geometry", "0,0,20000,40000"}, {"returnExtentOnly", "true"}});
  Envelope measured;
  ASSERT_OK(FromJson(extent["extent"].Members(), measured));
  // The extent is that of the two wells found, not of the box that was asked with nor of the whole
  // layer.
  EXPECT_EQ(measured, (Envelope{5000, 5000, 15000, 35000, SpatialReference::WebMercator()})) << extent.ToString();
  // A triangle given as JSON in place of four numbers; its first corner is repeated at the end to
  // close the ring. Only the third well meets it.
  const JsonObject shape{{"rings", JsonArray{JsonArray{JsonArray{30000, 20000}, JsonArray{40000, 20000},
                                                       JsonArray{40000, 30000}, JsonArray{30000, 20000}}}}};
  const JsonObject dry = server.Get(wells, {{"geometry", shape.ToString()}, {"outFields", "name"}});
  ASSERT_EQ(dry["features"].Elements().Size(), 1u) << dry.ToString();
  EXPECT_EQ(dry["features"].Elements()[0]["attributes"]["name"].Text(), "Dry");
  // 0.1 degrees is some 11 km from the equator and the prime meridian: only the well at (5000, 5000) lies there.
  const JsonObject old = server.Get(wells, {{"geometry", "0,0,0.1,0.1"}, {"inSR", "4326"}, {"outSR", "4326"}});
  ASSERT_EQ(old["features"].Elements().Size(), 1u) << old.ToString();
  EXPECT_EQ(old["spatialReference"]["wkid"].AsInt(), 4326);
  // Web Mercator takes the earth as a sphere of radius 6378137 m, so x = 5000 divided by the
  // radius is the longitude in radians, some 0.0449 degrees. The answer must be in degrees because
  // outSR asked for it.
  EXPECT_NEAR(*old["features"].Elements()[0]["geometry"]["x"].AsDouble(), 5000 / 6378137.0 * 180 / M_PI, 1e-9);

  const std::string token = AdministratorToken(server);
  // In turn: too few numbers, JSON that breaks off (%7B is an opening brace), a box whose minimum
  // lies above its maximum, two references that do not exist, and two flags that are neither true
  // nor false.
  for (const char* refused : {"geometry=1,2,3", "geometry=%7Bx", "geometry=5,5,1,1", "outSR=north", "inSR=-1",
                              "returnCountOnly=maybe", "returnExtentOnly=2"}) {
    EXPECT_EQ(CallGet(wells + "?" + refused, token).status_code, 400) << refused;
  }
}

// The sample map: Wells (0), Roads (1) through the centre, Parcels (2) of 10 km squares, and the table Owners (3).
// A where clause of 100,000 ORs, as a client writes for the rows that it picked, is answered; one that would nest
// deeper than the database reads is refused with the reason.
TEST(Rest, ALayerQueryAnswersAHundredThousandOrsAndRefusesWhatNestsTooDeep) {
  const TestServer server;
  const std::string url = server.CreateFeatureService("Wells");
  std::string wells;
  for (const JsonValue& layer : server.Get(url)["layers"].Elements()) {
    if (layer["name"].Text() == "wells") wells = url + "/" + layer["id"].ToString() + "/query";
  }
  // The field's name is taken from an answer, since the clauses below are built from it.
  const std::string object_id = server.Get(wells)["objectIdFieldName"].Text();
  // Builds exactly 100,000 comparisons, this one and 99,999 from the loop. All ask for IDs from
  // 1000 up, which no well has, except 1 in the middle and 3 at the very end. A clause that was
  // cut short anywhere would lose at least the last of the two.
  std::string picked = fmt::format("{} = 1000", object_id);
  for (int i = 1; i < 100000; ++i) {
    picked += fmt::format(" OR {} = {}", object_id, i == 50000 ? 1 : i == 99999 ? 3 : 1000 + i);
  }
  const std::string token = AdministratorToken(server);
  // Sent as a POST, because a clause of this length does not fit in a URL.
  const Response answer = CallPost(wells, token, {{"where", picked}, {"outFields", object_id}, {"f", "json"}});
  // The text of a failure is cut to 500 characters so that it stays readable.
  ASSERT_EQ(answer.status_code, 200) << answer.data.substr(0, 500);
  std::vector<int64_t> ids;
  for (const JsonValue& feature : BodyOf(answer)["features"].Elements()) {
    ids.push_back(feature["attributes"][object_id].AsInt64().value_or(-1));
  }
  EXPECT_THAT(ids, ElementsAre(1, 3));

  // Each addition takes the whole sum before it as its left operand, so 100,000 of them nest
  // 100,000 deep. The chain of ORs above is just as long, yet has to be answered; this one has to
  // be refused as a bad request, not end as a failure of the server.
  std::string sum = object_id;
  for (int i = 0; i < 100000; ++i) sum += " + 1";
  const Response deep = CallPost(wells, token, {{"where", sum + " = 1"}, {"returnCountOnly", "true"}, {"f", "json"}});
  EXPECT_EQ(deep.status_code, 400);
  EXPECT_THAT(BodyOf(deep)["error"]["message"].Text(), HasSubstr("it nests deeper than the database can read"));
}

// A query whose client has gone stops, within seconds, where it would have run for minutes: 20,000 rows, each
// compared with 100,000 values.
TEST(Rest, ALayerQueryStopsWhenItsClientGoes) {
  const TestServer server;
  // The database is filled in a block of its own, so that the workspace, the table and the cursor
  // are all let go before the service is published from the file.
  const FileSystemPath database = TestFolder() / "many.gpkg";
  {
    WorkspacePtr workspace;
    TablePtr many;
    ASSERT_OK(Workspace::Create(WorkspaceKind::kGeoPackage, database, workspace));
    ASSERT_OK(workspace->CreateTable("many", {{"name", FieldType::kString}, {"depth", FieldType::kInteger}}, many));
    InsertCursor cursor;
    ASSERT_OK(many->Insert(cursor));
    for (int64_t i = 0; i < 20000; ++i) {
      Row row = many->NewRow();
      // The depths run from 0 to 19,999 and the names are left unset, which matters for the clause
      // below.
      row[many->FindField("depth")] = i;
      ASSERT_OK(cursor.Insert(row));
    }
    ASSERT_OK(cursor.Finish());
  }
  const std::string url = server.CreateFeatureService("Many", {}, database);
  // No row can match: the depths asked for are negative and no row has a name. So no comparison
  // ends a row early, and the whole query comes to 20,000 times 100,000, or two billion,
  // comparisons. The two columns alternate, so the clause is not a plain list of values for one of
  // them.
  std::string clause = "depth = -1";
  for (int i = 1; i < 100000; ++i)
    clause += i % 2 ? fmt::format(" OR name = 'x{}'", i) : fmt::format(" OR depth = {}", -i);
  HttpRequest request{HttpMethod::kPost, url + "/0/query", {{"where", clause}, {"returnCountOnly", "true"}}};
  request.headers.emplace_back("Authorization", "Bearer " + AdministratorToken(server));
  // The client gives up after two seconds, which is how it goes away while the query still runs.
  request.timeout = std::chrono::seconds(2);
  Response response;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SUCCEEDED(SendHttpRequest(request, response)));
  ClearErrorInfo();
  // Waits for the log to say that the request failed, the sign that the query has ended on the
  // server. The limit of 30 seconds only ends the wait if that line never comes; the check after
  // the loop then fails.
  while (server.Log().find("A request to the service Many.FeatureServer failed") == std::string::npos &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Measured from the sending of the request, so the two seconds of the client's timeout are part
  // of the 15.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << server.Log();
}

// Asks a map what lies near a point. The tolerance is in pixels, so what it reaches on the ground
// follows from the map extent divided by the image size.
TEST(Rest, AMapIdentifiesTheFeaturesOfItsLayersNearAPlace) {
  const TestServer server;
  const std::string identify = server.CreateMapService("Town") + "/identify";
  // 100 m a pixel: 3 pixels reach the well at (5000, 5000) from 250 m away, and not the road at 20000.
  const RequestParameters near{
      {"geometry", "5200,5150"}, {"tolerance", "3"}, {"mapExtent", "0,0,40000,40000"}, {"imageDisplay", "400,400,96"}};
  // Runs the request with some parameters changed and gives each result as its layer and its
  // value. A parameter in more replaces the one of the same name, so none is sent twice; an empty
  // layers text leaves that parameter out.
  const auto found = [&](const std::string& layers, RequestParameters more = {}) {
    RequestParameters parameters = near;
    if (!layers.empty()) parameters.push_back({"layers", layers});
    for (auto& parameter : more) {
      std::erase_if(parameters, [&](const auto& given) { return given.first == parameter.first; });
      parameters.push_back(std::move(parameter));
    }
    std::vector<std::string> names;
    for (const JsonValue& result : server.Get(identify, parameters)["results"].Elements()) {
      names.push_back(result["layerName"].Text() + " " + result["value"].Text());
    }
    return names;
  };
  // Without a layers parameter the answer is only from the topmost layer that has something there:
  // the well of layer 0, although the parcel below it is hit too, as the count for "all" shows.
  const JsonObject top = server.Get(identify, near);
  ASSERT_EQ(top["results"].Elements().Size(), 1u) << top.ToString();
  const JsonValue& well = top["results"].Elements()[0];
  EXPECT_EQ(well["layerId"].AsInt(), 0);
  EXPECT_EQ(well["geometryType"].Text(), "kelmGeometryPoint");
  EXPECT_EQ(well["geometry"]["x"].AsDouble(), 5000);
  // The value of a result is its display field as text. An attribute that is no string is compared
  // by its JSON form.
  const JsonValue& named = well["attributes"][well["displayFieldName"].Text()];
  EXPECT_EQ(well["value"].Text(), named.IsString() ? named.Text() : named.ToString()) << well.ToString();
  EXPECT_EQ(found("all").size(), 2u);
  // A list after the colon restricts the search to those layers. The well is left out, and the
  // owners table, which has no shapes, adds nothing.
  EXPECT_THAT(found("all:2,3"), ElementsAre(HasSubstr("Parcels")));
  // One pixel reaches only 100 m, short of the 250 m to the well, so the topmost layer with a hit
  // is now the parcels.
  EXPECT_THAT(found("top", {{"tolerance", "1"}}), ElementsAre(HasSubstr("Parcels")));
  // Beside the road from south to north, on the edge of two parcels.
  EXPECT_THAT(found("all", {{"geometry", "20050,35000"}, {"tolerance", "1"}}),
              ElementsAre(HasSubstr("Roads"), HasSubstr("Parcels"), HasSubstr("Parcels")));
  // In degrees: (0.045, 0.045) is some 5 km from the origin, beside the well.
  const JsonObject geographic = server.Get(identify, {{"geometry", "0.0449,0.0449"},
                                                      {"sr", "4326"},
                                                      {"tolerance", "2"},
                                                      {"mapExtent", "0,0,0.36,0.36"},
                                                      {"imageDisplay", "400,400,96"}});
  // Here a pixel is 0.36 / 400 = 0.0009 degrees and the tolerance reaches 0.0018. The well lies at
  // about 0.04492, well within that of 0.0449.
  ASSERT_EQ(geographic["results"].Elements().Size(), 1u) << geographic.ToString();
  EXPECT_NEAR(*geographic["results"].Elements()[0]["geometry"]["x"].AsDouble(), 5000 / 6378137.0 * 180 / M_PI, 1e-9);

  const std::string token = AdministratorToken(server);
  // In turn: no geometry, an unknown choice of layers, a layer that is no number, a tolerance
  // without the image size that would turn it into a distance, and a negative tolerance.
  for (const char* refused : {"tolerance=3", "geometry=1,2&layers=some", "geometry=1,2&layers=all:x",
                              "geometry=1,2&tolerance=3&mapExtent=0,0,1,1", "geometry=1,2&tolerance=-1"}) {
    EXPECT_EQ(CallGet(identify + "?" + refused, token).status_code, 400) << refused;
  }
}

// An image service gives its cells over an extent at a cell size or an image size, as the raster holds them.
TEST(Rest, AnImageServiceGivesItsCellsOverAnExtentAsAnImage) {
  const TestServer server;
  const std::string url = server.CreateImageService("Photo") + "/exportImage";
  // Fetches an image, writes it to a file and reads it back as cells, so the checks are on decoded
  // values and not on bytes. It uses only checks that go on after a failure, because a fatal one
  // cannot leave a function that returns a value.
  const auto cells_of = [&](const std::string& query, const char* file) {
    const Response image = CallGet(url + "?" + query);
    EXPECT_EQ(image.status_code, 200) << query << ": " << image.data;
    Cells cells;
    EXPECT_OK(ReadCells(WriteTestFile(file, image.data), cells));
    return std::pair(image.Header("Content-Type"), cells);
  };
  // The south-west quarter is blue, the north-east one green.
  const struct {
    // Each query comes with the width that it must give and the three bands of its upper left
    // cell. At a pixel size of 5000, a box 20,000 m wide gives 4 cells and one of 10,000 m gives
    // 2. The empty query gives the whole raster, 256 cells wide, which begins with red.
    std::string query;
    const char* file;
    int width;
    std::vector<double> first_cell;
  } cases[] = {
      {"bbox=0,0,20000,20000&size=2,2&format=png", "a.png", 2, {0, 0, 255}},
      {"bbox=20000,20000,40000,40000&pixelSize=5000&format=tiff", "b.tif", 4, {0, 255, 0}},
      {"bbox=" + PercentEncode(R"({"xmin":0,"ymin":0,"xmax":10000,"ymax":10000})") + "&pixelSize=5000,5000&format=jpg",
       "c.jpg",
       2,
       {0, 0, 255}},
      {"", "whole.tif", 256, {255, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto [type, cells] = cells_of(c.query, c.file);
    // Fatal, because the cells read below must exist.
    ASSERT_EQ(cells.grid.width, c.width);
    ASSERT_EQ(cells.BandCount(), 3);
    // JPEG does not keep values exactly, hence a tolerance of 2 for each band.
    for (int band = 0; band < 3; ++band) EXPECT_NEAR(cells.At(band, 0, 0), c.first_cell[band], 2) << band;
    EXPECT_THAT(type, HasSubstr(std::string(c.file).ends_with("png") ? "png" : "i"));
  }
  const auto [type, projected] = cells_of("bbox=0,0,0.1,0.1&bboxSR=4326&imageSR=4326&size=3,3", "d.tif");
  EXPECT_EQ(type, "image/tiff");
  // A box of 0.1 degrees from the origin is some 11 km wide and lies in the blue quarter. The
  // image has to be in the reference asked for, and its middle cell has to be blue: band 2 counts
  // from 0.
  EXPECT_EQ(projected.grid.extent.spatial_reference.LatestWkid(), 4326);
  EXPECT_NEAR(projected.At(2, 1, 1), 255, 1);
  // Beside the raster a transparent PNG shows nothing, where an opaque one is black.
  const auto [png, transparent] = cells_of("bbox=-20000,0,20000,20000&size=2,1&format=png&transparent=true", "e.png");
  ASSERT_EQ(transparent.BandCount(), 4);
  // The fourth band is the opacity. The image is two cells wide over -20000 to 20000, so the left
  // cell lies beside the raster and is 0, and the right one lies on it and is 255.
  EXPECT_EQ(transparent.bands[3], (std::vector<double>{0, 255}));
  EXPECT_EQ(transparent.At(2, 1, 0), 255);

  // In turn: an unknown format, a side of 0, an image too large, a box of three numbers, a
  // negative pixel size, a size and a pixel size together, an answer form that is not offered, and
  // an unknown reference.
  for (const char* refused : {"format=bmp", "size=0,4", "size=6000,6000", "bbox=1,2,3", "pixelSize=-1",
                              "size=2,2&pixelSize=4", "f=json", "bboxSR=nowhere"}) {
    EXPECT_EQ(CallGet(url + "?" + refused).status_code, 400) << refused;
  }
  // A map service has no such operation, so the URL is not found.
  EXPECT_EQ(CallGet(server.CreateMapService("Town") + "/exportImage").status_code, 404);
}

// A feature service lists the replicas that were made of it, and no others that its database holds.
TEST(Rest, AFeatureServiceListsItsOwnReplicasAndSaysWhetherItSyncs) {
  const TestServer server;
  const FileSystemPath database = TestFolder() / "shared.gpkg";
  {
    WorkspacePtr workspace;
    TablePtr table;
    ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, database, workspace));
    ASSERT_OK(workspace->CreateTable("wells", {{"name", FieldType::kString}}, table));
    // One service is the one asked for, one only begins like it and one only ends like it.
    // Matching by the start or by the end of the name would list two replicas in place of one.
    for (const char* service : {"Field/Wells/FeatureServer", "Field/Wells2/FeatureServer", "Wells/FeatureServer"}) {
      Replica replica{.name = service, .owner = "ann", .service_url = server.RestUrl() + "/services/" + service};
      ASSERT_OK(RegisterReplica(*workspace, replica));
    }
  }
  JsonObject syncing;
  ASSERT_OK(JsonObject::Parse(R"({"capabilities": "Query,Sync"})", syncing));
  // Published after the replicas were registered, so the list has to come from the database and
  // not from what the service itself has done.
  const std::string url = server.CreateFeatureService("Field/Wells", syncing, database);
  const Response replicas = CallGet(url + "/replicas?f=json", AdministratorToken(server));
  ASSERT_EQ(replicas.status_code, 200) << replicas.data;
  JsonArray list;
  ASSERT_OK(JsonArray::Parse(replicas.data, list));
  ASSERT_EQ(list.Size(), 1u);
  EXPECT_EQ(list[0]["replicaName"].Text(), "Field/Wells/FeatureServer");
  // True because Sync is among the capabilities given at publishing; the service below, published
  // without them, says false.
  EXPECT_EQ(server.Get(url)["syncEnabled"], JsonValue(true));

  const std::string plain = server.CreateFeatureService("Plain");
  EXPECT_EQ(server.Get(plain)["syncEnabled"], JsonValue(false));
  // With no replicas the answer is an empty list and not an error.
  EXPECT_EQ(CallGet(plain + "/replicas?f=json", AdministratorToken(server)).data, "[]");
}

// Described again and again at once, a hosted service still shows each change of its database at the next request.
TEST(Rest, ADescriptionFollowsEveryChangeOfItsDatabase) {
  const TestServer server;
  const FileSystemPath plain = WriteSampleData(TestFolder() / "plain");
  const FileSystemPath logged = TestFolder() / "logged.gpkg";
  {
    WorkspacePtr workspace;
    TablePtr table;
    ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, logged, workspace));
    ASSERT_OK(workspace->CreateTable("wells", {{"name", FieldType::kString}, {"shape", FieldType::kGeometry}}, table));
  }
  // Both kinds of workspace go through the same steps, since a change may show itself differently
  // in the files of each.
  for (const auto& [name, database, kind] :
       {std::tuple{"Plain", plain, WorkspaceKind::kGeoPackage}, {"Logged", logged, WorkspaceKind::kEnterprise}}) {
    SCOPED_TRACE(name);
    const std::string url = server.CreateFeatureService(name, {}, database);
    // An extent that is missing counts as 0, which none of the expected values is.
    const auto xmax = [&] { return server.Get(url)["fullExtent"]["xmax"].AsDouble().value_or(0); };
    // The first requests give the server something to keep, so that the changes below would show
    // an answer that has gone stale.
    EXPECT_EQ(server.Get(url).ToString(), server.Get(url).ToString());

    WorkspacePtr workspace;
    TablePtr table;
    // The test changes the database through a workspace of its own, while the service over the
    // same file stays up.
    ASSERT_OK(Workspace::Open(kind, database, workspace));
    for (const int n : {1, 2, 3}) {
      ASSERT_OK(workspace->CreateTable(fmt::format("notes{}", n), {{"text", FieldType::kString}}, table));
      EXPECT_THAT(Names(server.Get(url)["tables"]), Contains(fmt::format("notes{}", n)));
    }
    ASSERT_OK(workspace->OpenTable("wells", table));
    // Each point lies farther east than all before it, and the sample itself ends long before 1e6.
    // So the right edge of the extent must be exactly the x just inserted, and an older extent
    // cannot pass.
    for (const double x : {1e6, 2e6, 3e6}) {
      Row row = table->NewRow();
      row[table->ShapeIndex()] = Geometry::FromPoint({x, 0});
      ASSERT_OK(table->InsertRow(row));
      EXPECT_EQ(xmax(), x);
    }
  }
}

// A hosted service of the managed database over one table of it.
std::string CreateHostedService(const TestServer& server, const std::string& name, const std::string& table) {
  // The single layer has the ID 0, so its queries go to /0/query under the URL that is returned.
  const JsonArray layers{JsonObject{{"id", 0}, {"name", name}, {"adminLayerInfo", JsonObject{{"tableName", table}}}}};
  JsonObject extra = TestServer::Hosted();
  extra.Set("jsonProperties", JsonObject{{"layers", layers}});
  return server.CreateService(name, ServiceType::kFeatureServer, extra);
}

// The rows are left without values, as only their number counts.
void AddRows(Table& table, int count) {
  for (int i = 0; i < count; ++i) {
    Row row = table.NewRow();
    ASSERT_OK(table.InsertRow(row));
  }
}

// The server keeps its connections to the managed database from one query to the next. What another process changes
// shows in the next answer, clients that ask at once each get a true answer, and between queries the server holds no
// lock: neither the table's, which a drop takes, nor a read of the database's log, which would hold its checkpoint
// back.
TEST(Rest, AHostedLayerFollowsEveryChangeOfTheManagedDatabaseAndHoldsNoLockBetweenQueries) {
  const TestServer server;
  const std::string token = AdministratorToken(server);
  // The file of the server's managed database. The test opens it as well, and so stands for the
  // other process.
  const FileSystemPath managed = server.Root() / "data/managed.gpkg";
  WorkspacePtr workspace;
  TablePtr trees;
  ASSERT_OK(Workspace::Open(WorkspaceKind::kEnterprise, managed, workspace));
  ASSERT_OK(workspace->CreateTable("trees", {{"name", FieldType::kString}}, trees));
  AddRows(*trees, 3);
  std::string url = CreateHostedService(server, "Trees", "trees");
  // Gives -1 for any answer but a 200 with a count, so that one comparison can also check that a
  // query fails. It reads the URL by reference and follows when that is set anew below.
  const auto count = [&] {
    const Response answer = CallGet(url + "/0/query?returnCountOnly=true&f=json", token);
    return answer.status_code == 200 ? BodyOf(answer)["count"].AsInt64().value_or(-1) : -1;
  };
  EXPECT_EQ(count(), 3);

  // Eight threads add to it at once, so it has to be atomic.
  std::atomic<int> wrong_answers = 0;
  std::vector<std::thread> clients;
  for (int client = 0; client < 8; ++client) {
    clients.emplace_back([&] {
      // The count starts at 3 and 20 rows are added, so a true answer lies from 3 to 23. Within
      // one client it can never fall, as rows are only added meanwhile; a lower number would be an
      // answer from an older state.
      for (int64_t query = 0, last = 3; query < 15; ++query) {
        const int64_t now = count();
        if (now < last || now > 23) ++wrong_answers;
        last = now;
      }
    });
  }
  // Runs while the clients ask, so that their queries meet the inserts.
  AddRows(*trees, 20);
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(wrong_answers, 0);
  EXPECT_EQ(count(), 23);

  ASSERT_OK(trees->AddField({"height", FieldType::kDouble}));
  const JsonObject page = server.Get(url + "/0/query", {{"outFields", "*"}, {"resultRecordCount", "1"}});
  // The star must bring out a field that was added after the service had already answered queries
  // on the table.
  EXPECT_TRUE(page["features"].Elements()[0]["attributes"].Members().Has("height")) << page.ToString();

  // SQLite answers three numbers: whether it was blocked, the frames in the log and the frames
  // moved to the database. A reader that still held an old state would make the first one 1. After
  // a complete checkpoint that also empties the log, all three are 0.
  EXPECT_EQ(RunProgram({"sqlite3", managed.Text(), "PRAGMA wal_checkpoint(TRUNCATE)"}).out, "0|0|0\n");
  // Dropping the table needs its lock, which the server would still have if it kept it between
  // queries.
  ASSERT_OK(trees->Delete());
  trees.reset();
  EXPECT_EQ(count(), -1);
  // The same name with other fields: the service must read the new table and not use what it knew
  // of the old one.
  ASSERT_OK(workspace->CreateTable("trees", {{"kind", FieldType::kInteger}}, trees));
  AddRows(*trees, 2);
  EXPECT_EQ(count(), 2);

  TablePtr others;
  ASSERT_OK(workspace->CreateTable("others", {{"name", FieldType::kString}}, others));
  AddRows(*others, 5);
  // Both tables are let go here, before the service is deleted, since that drops one of them.
  others.reset();
  trees.reset();
  // The service's table goes with it.
  ASSERT_OK(server.Admin().DeleteConfiguration("Trees", ServiceType::kFeatureServer));
  EXPECT_EQ(count(), -1);
  // The same service name over another table. The 5 shows that nothing is left of the service that
  // had the name before, whose last count was 2.
  url = CreateHostedService(server, "Trees", "others");
  EXPECT_EQ(count(), 5);
}

// Follows the URLs that a listing gives, from a folder to the folder in it and to a file, and
// never builds one itself.
TEST(Rest, ListsDirectoriesWithUrlsThatLeadToTheirEntries) {
  const TestServer server;
  // The names hold a space, a # and a %. In a URL the # would begin a fragment and the % an
  // escape, so the links work only if the listing encodes them.
  WriteTestFile("server/directories/tolvaroutput/report/a b#/50%.txt", "content");
  const JsonObject top = server.Get(server.RestUrl() + "/directories/tolvaroutput/report");
  // The list of files is there even though this folder holds only another folder.
  EXPECT_TRUE(top["files"].AsArray());
  const JsonObject inner = server.Get(top["folders"].Elements()[0]["url"].Text());
  EXPECT_THAT(Names(inner["files"]), ElementsAre("50%.txt"));
  EXPECT_EQ(CallGet(inner["files"].Elements()[0]["url"].Text(), AdministratorToken(server)).data, "content");
}

// Checks what the owner of a hosted tile service sees of its cache, and which requests for tiles
// and jobs are turned down.
TEST(HostedTiles, ReportsItsLevelsAndChecksTileRequests) {
  const TestServer server({{"isPortal", false}});
  const std::string ann = server.CreateUser("ann");
  JsonObject extra = TestServer::Hosted();
  extra.Set("owner", "ann");
  const std::string rest = server.CreateMapService("Tiles", extra);
  WriteCacheWithOneTile(server.CacheFolder("Tiles"), SampleCache());
  const std::string url = server.AdminUrl() + "/services/Tiles.MapServer";

  const JsonObject status = BodyOf(CallGet(url, ann));
  EXPECT_EQ(status["url"].Text(), rest);
  // The owner gets a status and not the configuration of the service.
  EXPECT_FALSE(status.Has("properties"));
  EXPECT_EQ(
      status["lodInfos"].ToString(),
      R"([{"levelID":0,"expectedTileCount":4,"tileCount":0},{"levelID":1,"expectedTileCount":16,"tileCount":1}])");
  // The sizes follow from the tiles that a level has when full, 4 and 16, hence the factor of 4.
  // The tiles that exist, 0 and 1, would not give it.
  const JsonArray sizes = server.Get(url + "/cacheSizes")["levels"].Elements();
  EXPECT_GT(sizes[0]["sizeMB"].AsDouble(), 0);
  EXPECT_DOUBLE_EQ(sizes[1]["sizeMB"].AsDouble().value(), 4 * sizes[0]["sizeMB"].AsDouble().value());

  // An empty list of levels, a level that the cache does not have, and an extent with a letter in
  // it.
  for (const RequestParameters& bad : std::vector<RequestParameters>{
           {{"levels", ""}}, {{"levels", "0,2"}}, {{"levels", "1"}, {"extent", "0,0,x,1"}}}) {
    EXPECT_EQ(CallPost(url + "/deleteTiles", ann, bad).status_code, 400);
  }
  // The job exists, but it was run by another tool and not for this service, so it is not found
  // here.
  EXPECT_EQ(CallGet(url + "/jobs/" + server.RunJob("PublishingTools", "AvailableFonts").id, ann).status_code, 404);
}

// A tiled service given no scale range is configured with -1 for it; it is described, to its clients and its cache
// jobs, as without limit, and a range that it was given stays.
TEST(HostedTiles, AScaleBelowZeroIsNoLimit) {
  const TestServer server({{"isPortal", false}});
  const std::string ann = server.CreateUser("ann");
  const struct {
    const char *name, *min_scale, *max_scale;
    double described_min, described_max;
  } cases[] = {{"Unlimited", "-1", "-1", 0, 0}, {"Limited", "4000000", "1000", 4000000, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsonObject extra = TestServer::Hosted();
    extra.Set("owner", "ann");
    extra.Set("properties", JsonObject{{"isCached", "true"}, {"minScale", c.min_scale}, {"maxScale", c.max_scale}});
    const std::string rest = server.CreateMapService(c.name, extra);
    const JsonObject description = server.Get(rest);
    EXPECT_EQ(description["minScale"].AsDouble(), c.described_min);
    EXPECT_EQ(description["maxScale"].AsDouble(), c.described_max);
    // The same two scales are read a second time from the status of the service, which is a
    // separate answer.
    const JsonObject status = BodyOf(CallGet(server.AdminUrl() + "/services/" + c.name + ".MapServer", ann));
    EXPECT_EQ(status["minScale"].AsDouble(), c.described_min);
    EXPECT_EQ(status["maxScale"].AsDouble(), c.described_max);
  }
}

// With one instance, this also shows that the master does not take the place that its workers need.
TEST(HostedTiles, UpdatesAndDeletesTilesWithTheRealCacheJob) {
  const TestServer server({{"isPortal", false}, {"instances", 1}});
  const std::string ann = server.CreateUser("ann");
  JsonObject extra = TestServer::Hosted();
  extra.Set("owner", "ann");
  const std::string rest = server.CreateMapService("Hosted/Tiles", extra);
  // Only the schema is written, so the tiles counted below were all made by the job.
  ASSERT_OK(WriteCacheSchema(server.CacheFolder("Hosted/Tiles"), SampleCache()));
  const std::string url = server.AdminUrl() + "/services/Hosted/Tiles.MapServer";
  std::string messages;
  // Starts an operation, waits for its job to end and gives the number of tiles of each level,
  // read from the service afterwards. It leaves the messages of the last job in the variable
  // outside, where the test reads them.
  const auto tiles_after = [&](const std::string& operation, const RequestParameters& parameters) {
    const std::string id = BodyOf(CallPost(url + operation, ann, parameters))["jobId"].Text();
    messages = server.WaitForJob(id).messages;
    const JsonObject job = BodyOf(CallGet(url + "/jobs/" + id, ann));
    EXPECT_EQ(job["jobStatus"].Text(), "DONE") << messages << server.Log();
    EXPECT_EQ(job["numDoneTasks"], job["numTasks"]);
    std::vector<int> counts;
    for (const JsonValue& level : server.Get(url)["lodInfos"].Elements()) counts.push_back(*level["tileCount"].AsInt());
    return counts;
  };

  // Both levels are full: 2 by 2 and 4 by 4 tiles.
  EXPECT_THAT(tiles_after("/updateTiles", {{"levels", "0,1"}}), ElementsAre(4, 16));
  EXPECT_THAT(messages, AllOf(HasSubstr("Finished:: "), Not(HasSubstr("Finished:: 0 ")))) << "Progress is replaced.";
  EXPECT_EQ(CallGet(rest + "/tile/1/3/3", ann).Header("Content-Type"), "image/png");
  // The extent covers the whole sample, so level 0 loses all its tiles, while level 1, which the
  // request does not name, keeps its 16.
  EXPECT_THAT(tiles_after("/deleteTiles", {{"levels", "0"}, {"extent", "0,0,40000,40000"}}), ElementsAre(0, 16));
}

}  // namespace
}  // namespace zandrel
