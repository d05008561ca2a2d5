/*
 * Checks that the views of a service survive when the service is overwritten.
 * SaveOverwrittenSvcViewInfo first takes the view information out of the old configuration, and
 * SetOverwrittenSvcInfo then merges it into the new definition, matching layers and tables by id.
 * The saved object is the only link between the two steps, so it must not share data with the old
 * configuration. Incomplete input has to fail and not lose views silently.
 */
#include "publishing/mapservice/definition/view_info.h"

#include "support/testing.h"

namespace zandrel::OverwrittenServiceViews {
namespace {

JsonObject Json(std::string_view text) {
  JsonObject value;
  EXPECT_OK(JsonObject::Parse(text, value));
  return value;
}

// Layers 0 and 3 and table 7 have views; the new definition has layers 0 and 1 and table 7, but no layer 3.
const char* const kExisting = R"({"jsonProperties": {
    "hasViews": true, "sourceSchemaChangesAllowed": false,
    "adminServiceInfo": {"serviceViews": [{"name": "TownView"}]},
    "layers": [{"id": 0, "hasViews": true, "adminLayerInfo": {"layerViews": [{"id": 9}]}},
               {"id": 3, "hasViews": true, "adminLayerInfo": {"layerViews": [{"id": 10}]}}],
    "tables": [{"id": 7, "sourceSchemaChangesAllowed": true, "adminLayerInfo": {}}]}})";

TEST(OverwrittenServiceViews, CarriesViewsIntoTheNewDefinitionByLayerId) {
  std::optional<JsonObject> saved;
  ASSERT_OK(SaveOverwrittenSvcViewInfo(Json(kExisting), saved));
  ASSERT_TRUE(saved);
  JsonObject definition = Json(R"({"adminServiceInfo": {"name": "Town"},
      "layers": [{"id": 0, "adminLayerInfo": {"tableName": "a"}}, {"id": 1, "adminLayerInfo": {"tableName": "b"}}],
      "tables": [{"id": 7, "adminLayerInfo": {"tableName": "c"}}]})");
  // Layer 0 and table 7 are found by id and get their saved values beside what they already have.
  // Layer 1 has nothing saved and stays as it was, and the saved layer 3 has no counterpart and is
  // dropped without an error.
  ASSERT_OK(SetOverwrittenSvcInfo(*saved, definition));
  EXPECT_EQ(JsonValue(definition),
            Json(R"({"adminServiceInfo": {"name": "Town", "serviceViews": [{"name": "TownView"}]},
      "layers": [{"id": 0, "adminLayerInfo": {"tableName": "a", "layerViews": [{"id": 9}]}, "hasViews": true},
                 {"id": 1, "adminLayerInfo": {"tableName": "b"}}],
      "tables": [{"id": 7, "adminLayerInfo": {"tableName": "c"}, "sourceSchemaChangesAllowed": true}],
      "hasViews": true, "sourceSchemaChangesAllowed": false})"));

  // The saved views are copies: changing the old configuration changes nothing saved.
  const JsonObject existing = Json(kExisting);
  ASSERT_OK(SaveOverwrittenSvcViewInfo(existing, saved));
  // The object is const, but its elements can still be changed through it. Had the saved views
  // shared this array, the size below would be 2.
  existing["jsonProperties"]["adminServiceInfo"]["serviceViews"].Elements().Add(1);
  EXPECT_EQ((*saved)["serviceViews"].Elements().Size(), 1u);
}

TEST(OverwrittenServiceViews, SavesNothingWithoutViewsAndRefusesIncompleteInformation) {
  std::optional<JsonObject> saved;
  EXPECT_EQ(SaveOverwrittenSvcViewInfo(Json(R"({"jsonProperties": {"hasViews": false}})"), saved), S_FALSE);
  // An absent "hasViews" counts as false.
  EXPECT_EQ(SaveOverwrittenSvcViewInfo(Json(R"({"jsonProperties": {"layers": []}})"), saved), S_FALSE);
  EXPECT_FALSE(saved);
  // In turn these lack the service information, the layers, a layer's admin information and a
  // layer's id.
  for (const char* broken : {
           R"({"jsonProperties": {"hasViews": true, "layers": []}})",
           R"({"jsonProperties": {"hasViews": true, "adminServiceInfo": {"serviceViews": []}}})",
           R"({"jsonProperties": {"hasViews": true, "adminServiceInfo": {"serviceViews": []}, "layers": [{"id": 0}]}})",
           R"({"jsonProperties": {"hasViews": true, "adminServiceInfo": {"serviceViews": []},
               "layers": [{"adminLayerInfo": {}}]}})",
       }) {
    EXPECT_EQ(SaveOverwrittenSvcViewInfo(Json(broken), saved), E_FAIL) << broken;
  }
  // None of the failed calls left a partial result behind.
  EXPECT_FALSE(saved);

  const JsonObject views = Json(R"({"serviceViews": [], "layers": [{"id": 0, "layerViews": []}]})");
  // Layer 0 matches a saved layer but has no place to put its views.
  JsonObject no_admin_layer_info = Json(R"({"adminServiceInfo": {}, "layers": [{"id": 0}]})");
  EXPECT_EQ(SetOverwrittenSvcInfo(views, no_admin_layer_info), E_FAIL);
  JsonObject no_service_info = Json(R"({"layers": [{"id": 0}]})");
  EXPECT_EQ(SetOverwrittenSvcInfo(views, no_service_info), E_FAIL);
}

}  // namespace
}  // namespace zandrel::OverwrittenServiceViews
