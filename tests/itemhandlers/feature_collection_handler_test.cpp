/*
 * Publishes feature collections, JSON documents whose layers bring both their definition and their
 * features, and queries the services that result. A collection arrives either as the text of a
 * portal item, published by the item's id, or inline in the options of a tool run inside the
 * server. The documents hold awkward cases: layers that share a name, a definition that follows
 * its features, and field names that do not survive as they are. The tests therefore check layer
 * counts, row counts, names, aliases and values on the published side.
 */
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

// Two layers of one name, the first with its features before its definition.
constexpr std::string_view kCollection = R"({"layers": [
  {"featureSet": {"geometryType": "kelmGeometryPoint", "spatialReference": {"wkid": 4326},
                  "features": [{"attributes": {"OBJECTID": 1, "Kind": "well"}, "geometry": {"x": 10, "y": 60}},
                               {"attributes": {"OBJECTID": 2, "Kind": "spring"}, "geometry": {"x": 11, "y": 61}}]},
   "layerDefinition": {"name": "Sites", "type": "Table", "geometryType": "kelmGeometryPoint",
                       "fields": [{"name": "OBJECTID", "type": "kelmFieldTypeInteger"},
                                  {"name": "Kind", "type": "kelmFieldTypeString", "length": 20}],
                       "templates": [{"name": "x"}]}},
  {"layerDefinition": {"name": "Sites", "geometryType": "kelmGeometryPoint",
                       "fields": [{"name": "OBJECTID", "type": "kelmFieldTypeOID"},
                                  {"name": "Depth", "type": "kelmFieldTypeDouble"}]},
   "featureSet": {"geometryType": "kelmGeometryPoint", "spatialReference": {"wkid": 4326},
                  "features": [{"attributes": {"Depth": 3.5}, "geometry": {"x": 12, "y": 62}}]}}
]})";

// The address is that of one layer, such as the service's with "/0" added. The condition 1=1 holds
// for every row, so nothing is filtered out.
size_t RowCount(const TestServer& server, const std::string& url) {
  return server.Get(url + "/query", {{"where", "1=1"}, {"outFields", "*"}})["features"].Elements().Size();
}

TEST(FeatureCollectionHandler, PublishesACollectionInlineAndAsAFile) {
  const TestServer server;
  // As a file: an item whose data is the collection.
  const std::string item =
      server
          .Post(server.SharingUrl() + "/content/users/admin/addItem",
                {{"title", "Sites"}, {"type", "Feature Collection"}, {"text", std::string(kCollection)}})["id"]
          .Text();
  const JsonObject published = server.Publish(
      {{"itemId", item}, {"filetype", "featureCollection"}, {"publishParameters", R"({"name": "Sites"})"}});
  const std::string url = published["services"].Elements()[0]["serviceurl"].Text();
  const JsonObject description = server.Get(url);
  // Both layers are called "Sites", and neither may replace the other or be merged with it.
  ASSERT_EQ(description["layers"].Elements().Size(), 2U) << description.ToString();
  // The counts differ, 2 and 1, so they also show that the layers keep the order of the
  // collection.
  EXPECT_EQ(RowCount(server, url + "/0"), 2U);
  EXPECT_EQ(RowCount(server, url + "/1"), 1U);
  const JsonObject first = server.Get(url + "/0");
  // The first definition calls itself a "Table" but has point geometry, and the geometry has to
  // win.
  EXPECT_EQ(first["type"].Text(), "Feature Layer");
  EXPECT_THAT(first["fields"].ToString(), HasSubstr("Kind"));

  // Inline in the options, as the hosting server is given it.
  const std::string options =
      JsonObject{{"featureCollection",
                  [] {
                    // Parse fills an object passed to it, while the initializer needs a value,
                    // hence the lambda. The collection goes in as a JSON object here, where the
                    // item above held it as text.
                    JsonObject collection;
                    EXPECT_OK(JsonObject::Parse(kCollection, collection));
                    return collection;
                  }()},
                 {"publishedThroughPortal", true},
                 {"targetFolder", ""},
                 {"servicesPortalInfo", JsonArray{JsonObject{{"type", "FeatureServer"}, {"itemId", "inlineitem1"}}}}}
          .ToString();
  // The collection reaches the tool through hostedServerPubOptions and the service's name through
  // portalPubParameters. Each argument is one "name=value" text, with the JSON following the
  // equals sign as it is.
  const ToolOutcome inline_run = server.RunInside(
      "PublishPortalService", {"uploadItemId=-1", "fileType=FEATURECOLLECTION",
                               R"(portalPubParameters={"name": "InlineSites"})", "hostedServerPubOptions=" + options});
  ASSERT_TRUE(inline_run.Succeeded()) << inline_run.Messages();
  JsonObject results;
  ASSERT_OK(JsonObject::Parse(inline_run.Output("publishResults"), results));
  // The service's address comes from the tool's "publishResults" output, which is JSON text. Layer
  // 1 is the last of the collection, so its one row shows that the run got through both.
  EXPECT_EQ(RowCount(server, results["svcUrls"]["RESTUrl"].Text() + "/1"), 1U);

  // A collection without layers is refused with a reason.
  const ToolOutcome refused = server.RunInside(
      "PublishPortalService", {"uploadItemId=-1", "fileType=FEATURECOLLECTION", R"(portalPubParameters={"name": "No"})",
                               R"(hostedServerPubOptions={"featureCollection": {"layer": []}})"});
  // The options above have the key "layer" where "layers" is looked for, so the collection counts
  // as having none. The reason must be among the messages of the error kind.
  EXPECT_THAT(refused.Messages("error"), HasSubstr("missing layers array"));
}

// A field that the scratch geodatabase holds under another name is in the layer under that name, with its values.
TEST(FeatureCollectionHandler, PublishesFieldsThatTheGeodatabaseRenamesWithTheirValues) {
  const TestServer server;
  // The literal needs its own delimiter, because the alias "Price (EUR)" contains a closing
  // parenthesis followed by a quote, which would end a plain raw string there.
  const std::string collection = R"json({"layers": [{
    "layerDefinition": {"name": "date", "geometryType": "kelmGeometryPoint",
                        "fields": [{"name": "OBJECTID", "type": "kelmFieldTypeOID"},
                                   {"name": "date", "type": "kelmFieldTypeString", "length": 20},
                                   {"name": "Sale Price", "type": "kelmFieldTypeDouble", "alias": "Price (EUR)"},
                                   {"name": "Shape", "type": "kelmFieldTypeString", "length": 20}]},
    "featureSet": {"geometryType": "kelmGeometryPoint", "spatialReference": {"wkid": 4326},
                   "features": [{"attributes": {"date": "spring", "Sale Price": 3.5, "Shape": "round"},
                                 "geometry": {"x": 12, "y": 62}}]}}]})json";
  const std::string item = server
                               .Post(server.SharingUrl() + "/content/users/admin/addItem",
                                     {{"title", "Dates"}, {"type", "Feature Collection"}, {"text", collection}})["id"]
                               .Text();
  const JsonObject published = server.Publish(
      {{"itemId", item}, {"filetype", "featureCollection"}, {"publishParameters", R"({"name": "Dates"})"}});
  const std::string url = published["services"].Elements()[0]["serviceurl"].Text() + "/0";
  std::vector<std::string> fields;
  for (const JsonValue& field : server.Get(url)["fields"].Elements()) {
    // Name and alias are joined so that one list checks both, in the order of the fields.
    fields.push_back(field["name"].Text() + ":" + field["alias"].Text());
  }
  // "date" and "Sale Price" change their names, and "Shape" keeps its own although the layer has a
  // geometry. A renamed field without an alias gets its old name as one, as in "date_:date", while
  // a given alias such as "Price (EUR)" stays.
  EXPECT_THAT(fields,
              ::testing::ElementsAre("OBJECTID:OBJECTID", "date_:date", "Sale_Price:Price (EUR)", "Shape:Shape"));
  const JsonArray features = server.Get(url + "/query", {{"where", "1=1"}, {"outFields", "*"}})["features"].Elements();
  ASSERT_EQ(features.Size(), 1U);
  // The feature came with no OBJECTID and is given 1. The values have moved to the new names, and
  // "Shape" holds the text "round", not the point.
  EXPECT_EQ(features[0]["attributes"].ToString(),
            R"({"OBJECTID":1,"date_":"spring","Sale_Price":3.5,"Shape":"round"})");
}

}  // namespace
}  // namespace zandrel
