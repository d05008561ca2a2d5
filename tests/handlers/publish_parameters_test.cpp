/*
 * Checks how layers and the publish parameters around them are read from JSON, filled from a
 * feature class and written back as JSON. ReadJson lays a document over the values already held,
 * so tests that read twice see what is replaced, kept or added. WriteJson is checked both for its
 * members and for leaving the output alone when it fails, which happens while a layer has no
 * fields. The CSV, shapefile and workbook parameters are each tested for what they add to this.
 */
#include "handlers/publish_parameters.h"

#include "platform/com/error_info.h"
#include "platform/geodatabase/workspace.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;

// Returns a value, so it can only report a failed parse and not end the test, as a fatal
// GoogleTest assertion needs a function returning void.
JsonObject Parse(std::string_view text) {
  JsonObject object;
  EXPECT_OK(JsonObject::Parse(text, object));
  return object;
}

// Keeps the members in their written order, so comparisons of the result check the order as well
// as the presence of each key.
std::vector<std::string> Keys(const JsonObject& json) {
  std::vector<std::string> keys;
  for (const JsonMember& member : json) keys.push_back(member.name);
  return keys;
}

const Fields kParcelFields{
    {.name = "OBJECTID", .type = FieldType::kOID},
    {.name = "owner", .type = FieldType::kString, .length = 20},
    {.name = "Shape", .type = FieldType::kGeometry, .geometry = {GeometryType::kPolygon, SpatialReference::Wgs84()}}};

TEST(LayerInfo, ANewLayerWritesAValidEditableLayerOnceItHasFields) {
  LayerInfo layer;
  JsonObject json{{"untouched", true}};
  // Fields that were never set are an error, found before anything is written to the output. An
  // empty list does count as set, which later tests make use of.
  EXPECT_EQ(layer.WriteJson(json), E_FAIL);
  EXPECT_EQ(json.ToString(), R"({"untouched":true})");

  layer.fields = kParcelFields;
  ASSERT_OK(layer.WriteJson(json));
  EXPECT_TRUE(json["currentVersion"].IsNumber());
  EXPECT_TRUE(json.Has("editFieldsInfo"));
  // This member is written as null when there is nothing to say, unlike the ones listed below,
  // which are left out altogether.
  EXPECT_TRUE(json["editFieldsInfo"].IsNull());
  EXPECT_EQ(json["supportedQueryFormats"].Text(), "JSON");
  EXPECT_EQ(json["capabilities"].Text(), "Create,Delete,Query,Update,Editing");
  EXPECT_EQ(json["maxRecordCount"].AsInt(), 1000);
  EXPECT_EQ(json["geometryType"].Text(), "kelmGeometryPoint");
  EXPECT_EQ(json["drawingInfo"]["renderer"]["symbol"]["type"].Text(), "kelmSMS");
  EXPECT_EQ(json["htmlPopupType"].Text(), "kelmServerHTMLPopupTypeNone");
  for (const char* absent : {"timeInfo", "dateFieldsTimeReference", "minScale", "maxScale", "extent"}) {
    EXPECT_FALSE(json.Has(absent)) << absent;
  }
  std::vector<std::string> field_names;
  for (const JsonValue& field : json["fields"].Elements()) field_names.push_back(field["name"].Text());
  // The "Shape" field is not written among the fields.
  EXPECT_THAT(field_names, ElementsAre("OBJECTID", "owner"));

  layer.geometryType = 8;  // No name of its own.
  ASSERT_OK(layer.WriteJson(json));
  EXPECT_EQ(json["geometryType"].Text(), "kelmGeometryPoint");
}

TEST(LayerInfo, ReadsLenientlyAndBuildsTheTemplateOfItsFields) {
  LayerInfo layer;
  layer.name = "kept";
  // A missing document leaves the layer as it is and gives S_FALSE. The publish parameters further
  // down treat the same case as E_INVALIDARG.
  EXPECT_EQ(layer.ReadJson(nullptr), S_FALSE);
  JsonObject json =
      Parse(R"({"name": "", "geometryType": "KELMGEOMETRYPOLYGON", "maxRecordCount": "9", "hasZ": 1, "zDefault": 2,
      "htmlPopupType": "kelmServerHTMLPopupTypeAsURL",
      "fields": [{"name": "OBJECTID", "type": "kelmFieldTypeOID"}, {"name": "owner", "type": "kelmFieldTypeString"},
                 {"name": "Shape", "type": "kelmFieldTypeGeometry"}]})");
  ASSERT_OK(layer.ReadJson(&json));
  // An empty name does not replace the one held. Values of the wrong type are skipped in the same
  // way: the text "9" leaves the count at 1000 and the number 1 leaves hasZ false, while the
  // number for zDefault is taken.
  EXPECT_EQ(layer.name, "kept");
  EXPECT_EQ(layer.maxRecordCount, 1000);
  EXPECT_FALSE(layer.hasZ);
  EXPECT_EQ(layer.zDefault, 2);
  EXPECT_EQ(layer.geometryType, 4);
  EXPECT_EQ(layer.htmlPopupType, 1);
  // The document gives no drawing info, so the default for its geometry type, a polygon, is filled
  // in.
  EXPECT_EQ((*layer.drawingInfo)["renderer"]["symbol"]["type"].Text(), "kelmSFS");
  ASSERT_EQ(layer.templates.Size(), 1u);
  // The prototype has a null for each field a user can fill in: OBJECTID and Shape are left out
  // and only "owner" remains.
  EXPECT_EQ(layer.templates[0].ToString(),
            R"({"name":"New Feature","description":"","drawingTool":"kelmFeatureEditToolPolygon",)"
            R"("prototype":{"attributes":{"owner":null}}})");

  // Read again, the fields add their template after the first; given templates replace them all.
  ASSERT_OK(layer.ReadJson(&json));
  EXPECT_EQ(layer.templates.Size(), 2u);
  // An empty template list still counts as given: it clears the two templates held and keeps the
  // field from adding one. The given drawing info likewise stands in place of a default.
  json = Parse(R"({"geometryType": "kelmGeometryPolyline", "drawingInfo": {"mine": 1}, "templates": [],
      "fields": [{"name": "a", "type": "kelmFieldTypeInteger"}]})");
  ASSERT_OK(layer.ReadJson(&json));
  EXPECT_EQ(layer.geometryType, 3);
  EXPECT_EQ(layer.drawingInfo->ToString(), R"({"mine":1})");
  EXPECT_TRUE(layer.templates.IsEmpty());

  // Unknown names are not skipped like values of the wrong type: they reset the geometry type from
  // 3 to 1 and the popup type from 1 to 0.
  json = Parse(R"({"geometryType": "kelmGeometryUnheardOf", "htmlPopupType": "other"})");
  ASSERT_OK(layer.ReadJson(&json));
  EXPECT_EQ(layer.geometryType, 1);
  EXPECT_EQ(layer.htmlPopupType, 0);
}

TEST(LayerInfo, MultipointsGetNoDrawingToolButThePointLookAndCopiesShareTemplates) {
  LayerInfo layer;
  layer.geometryType = 2;
  layer.fields = Fields{{.name = "name", .type = FieldType::kString}};
  layer.BuildTemplates();
  EXPECT_EQ(layer.templates[0]["drawingTool"].Text(), "");
  layer.SetDefaultDrawingInfo();
  EXPECT_EQ((*layer.drawingInfo)["renderer"]["symbol"]["color"].ToString(), "[255,85,0,255]");
  layer.geometryType = 4;
  layer.SetDefaultDrawingInfo();
  // A second call replaces the drawing info made for the earlier geometry type.
  EXPECT_EQ((*layer.drawingInfo)["renderer"]["symbol"]["color"].ToString(), "[62,119,253,200]");

  const LayerInfo copy = layer;
  layer.BuildTemplates();
  // The copy was made with one template, yet sees the one added to the original afterwards.
  // Copying a LayerInfo does not separate the templates, so a change through one copy shows in the
  // other.
  EXPECT_EQ(copy.templates.Size(), 2u);
}

TEST(LayerInfo, AShapefileLayerFromAFeatureClassHasItsExtentInTheTargetReference) {
  WorkspacePtr workspace;
  TablePtr lots;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, TestFolder() / "lots.gdb", workspace));
  ASSERT_OK(workspace->CreateTable("lots", kParcelFields, lots));
  Row row = lots->NewRow();
  // One degree on each side, since the shape field of these parcels is in WGS 84.
  row[lots->ShapeIndex()] = Geometry::FromEnvelope({.xmin = 1, .ymin = 1, .xmax = 2, .ymax = 2});
  ASSERT_OK(lots->InsertRow(row));

  PublishParametersShp parameters;
  EXPECT_EQ(parameters.SetLayerInfoFromFeatureClass(nullptr), E_FAIL);
  ASSERT_OK(parameters.SetLayerInfoFromFeatureClass(lots.get()));
  EXPECT_EQ(parameters.name, "lots");
  EXPECT_EQ(parameters.layer.type, "Feature Layer");
  EXPECT_EQ(parameters.layer.geometryType, 4);
  EXPECT_EQ(parameters.layer.objectIdField, "OBJECTID");
  EXPECT_EQ(parameters.layer.templates.Size(), 1u);
  JsonObject json;
  ASSERT_OK(parameters.WriteJson(json));
  EXPECT_EQ(json["type"].Text(), "shape");
  EXPECT_EQ(json["maxRecordCount"].AsInt(), -1);
  // The layer carries the -1 of the parameters here and not the 1000 that a new layer starts with.
  EXPECT_EQ(json["layerInfo"]["maxRecordCount"].AsInt(), -1);
  EXPECT_EQ(json["layerInfo"]["extent"]["spatialReference"]["wkid"].AsInt(), 102100);
  // Proves that the coordinates were projected and not just relabelled: one degree of longitude is
  // about 111,319 metres in this reference, while an unprojected extent would still say 1.
  EXPECT_GT(json["layerInfo"]["extent"]["xmin"].AsDouble().value_or(0), 100000);
  EXPECT_TRUE(json["layerInfo"].AsObject()->Has("minScale"));
}

TEST(PublishParameters, ReadsAndWritesTheLocationsOfACsvItem) {
  PublishParametersCsv parameters;
  JsonObject json = Parse(R"({"name": "Wells", "locationType": "coordinates", "coordinateFieldType": "mgrs",
      "coordinateFieldName": "grid", "latitudeFieldName": "lat", "columnDelimiter": ";",
      "layerInfo": {"fields": [{"name": "grid", "type": "kelmFieldTypeString"}]}})");
  ASSERT_OK(parameters.ReadJson(&json));
  EXPECT_EQ(parameters.location.coordinateFieldName, "grid");
  EXPECT_EQ(parameters.location.coordinateFieldType, "mgrs");
  // With the type "mgrs" a single field holds the whole coordinate, so the latitude name in the
  // document is not taken over.
  EXPECT_EQ(parameters.location.latitudeFieldName, "");
  EXPECT_EQ(parameters.targetSR.Wkid(), 102100);
  JsonObject written;
  ASSERT_OK(parameters.WriteJson(written));
  EXPECT_THAT(Keys(written), ElementsAre("type", "name", "sourceUrl", "maxRecordCount", "targetSR",
                                         "editorTrackingInfo", "locationType", "coordinateFieldType",
                                         "coordinateFieldName", "sourceSR", "columnDelimiter", "layerInfo"));
  EXPECT_EQ(written["type"].Text(), "csv");
  // The document names no source reference; 4326 is the default that gets written.
  EXPECT_EQ(written["sourceSR"]["wkid"].AsInt(), 4326);
  EXPECT_EQ(written["editorTrackingInfo"].ToString(),
            R"({"enableEditorTracking":false,"enableOwnershipAccessControl":false,"allowOthersToUpdate":true,)"
            R"("allowOthersToDelete":false})");

  // A template in use is written alone. Without one, the three members for an address spread over
  // several fields appear together, even if only the country was given.
  const struct {
    const char* document;
    std::vector<std::string> address_keys;
  } cases[] = {
      {R"({"locationType": "address", "addressTemplate": "{street}, {city}"})", {"addressTemplate"}},
      {R"({"locationType": "Address", "addressTemplate": ""})", {}},
      {R"({"locationType": "address", "sourceCountry": "CH"})",
       {"sourceCountry", "addressFields", "standardizedFieldNames"}},
      {R"({"locationType": "none", "addressTemplate": "x"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    PublishParametersCsv csv;
    // Set, though empty, because WriteJson fails on a layer whose fields were never given.
    csv.layer.fields = Fields{};
    json = Parse(c.document);
    ASSERT_OK(csv.ReadJson(&json));
    // The object still holds the members of the previous write; the exact key lists only match
    // because WriteJson replaces them all.
    ASSERT_OK(csv.WriteJson(written));
    std::vector<std::string> keys = Keys(written);
    // In the first case ten keys are written; taking seven from the front and two from the end
    // leaves "addressTemplate". A "sourceSR" would show up here, so address items must not write
    // one.
    keys.erase(keys.begin(), keys.begin() + 7);  // The base members and "locationType".
    keys.resize(keys.size() - 2);                // "columnDelimiter" and "layerInfo".
    EXPECT_EQ(keys, c.address_keys);
  }
  PublishParametersCsv address;
  address.location.locationType = "address";
  address.layer.fields = Fields{};
  ASSERT_OK(address.WriteJson(written));
  EXPECT_TRUE(written.Has("addressFields"));
  EXPECT_TRUE(written["addressFields"].IsNull());
}

TEST(PublishParameters, AnUnreadableTargetFailsTheReadingAtOnce) {
  PublishParametersCsv parameters;
  JsonObject json = Parse(R"({"targetSR": {"wkid": -7}, "editorTrackingInfo": {"enableEditorTracking": true}})");
  EXPECT_TRUE(FAILED(parameters.ReadJson(&json)));
  // The reference ends up unknown and does not fall back to the default of 102100.
  EXPECT_TRUE(parameters.targetSR.IsUnknown());
  // The document asks for true, but reading stopped at the target reference, so the default is
  // still in place.
  EXPECT_EQ((*parameters.editorTrackingInfo)["enableEditorTracking"].AsBool(), false);
  EXPECT_EQ(parameters.ReadJson(nullptr), E_INVALIDARG);
  JsonObject written{{"untouched", true}};
  parameters.layer.fields = Fields{};
  // The fields are set by now, so it is the unknown target that makes this fail, again without
  // touching the output.
  EXPECT_TRUE(FAILED(parameters.WriteJson(written)));
  EXPECT_EQ(written.ToString(), R"({"untouched":true})");

  json = Parse(R"({"targetSR": {"wkid": 4326}, "maxRecordCount": 50})");
  // The same object can be used again: a later document with a readable target repairs it.
  ASSERT_OK(parameters.ReadJson(&json));
  EXPECT_EQ(parameters.targetSR.Wkid(), 4326);
  EXPECT_EQ(parameters.maxRecordCount, 50);
}

TEST(PublishParameters, AWorkbookHasASheetForEachObjectOfItsLayers) {
  PublishParametersExcelWorkbook workbook;
  JsonObject json = Parse(R"({"layers": [3, {"name": "North", "excelSheetName": "N", "locationType": "address",
      "addressTemplate": "{a}", "fields": []}, {"name": "South", "excelSheetId": 2, "fields": []}]})");
  ASSERT_OK(workbook.ReadJson(&json));
  // The array has three elements, but the number 3 is not an object and is skipped without an
  // error.
  ASSERT_EQ(workbook.sheets.size(), 2u);
  // The value of a sheet whose document gives no id.
  EXPECT_EQ(workbook.sheets[0].excelSheetId, -1);
  EXPECT_EQ(workbook.sheets[0].location.addressTemplate, "{a}");
  EXPECT_FALSE(workbook.sheets[0].location.multiFieldAddress);
  EXPECT_EQ(workbook.sheets[1].excelSheetId, 2);
  ASSERT_OK(workbook.ReadJson(&json));
  // Each reading adds its sheets to those already there, 2 + 2 = 4, so a fresh workbook is needed
  // to replace them.
  EXPECT_EQ(workbook.sheets.size(), 4u);

  workbook.SetDefaultDrawingInfo();
  JsonObject written;
  ASSERT_OK(workbook.WriteJson(written));
  EXPECT_EQ(written["type"].Text(), "excel");
  ASSERT_EQ(written["layers"].Elements().Size(), 4u);
  const JsonValue north = written["layers"].Elements()[0];
  EXPECT_EQ(north["excelSheetName"].Text(), "N");
  EXPECT_EQ(north["addressTemplate"].Text(), "{a}");
  // The sheet names no geometry type and gets the look of a point layer.
  EXPECT_EQ(north["drawingInfo"]["renderer"]["symbol"]["color"].ToString(), "[255,85,0,255]");

  PublishParametersExcelWorkbook empty;
  // A workbook without sheets has no layer whose fields could be missing, so it can be written,
  // with an empty array in place of its layers.
  ASSERT_OK(empty.WriteJson(written));
  EXPECT_EQ(written["layers"].ToString(), "[]");
}

}  // namespace
}  // namespace zandrel
