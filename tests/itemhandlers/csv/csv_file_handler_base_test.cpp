/*
 * Checks how the base handler for delimited text turns columns into a publish proposal: which
 * columns give a location, which fields a grid reference adds, and how names that a geodatabase
 * changes are carried into the publish parameters. TabularHandler stands in for a real handler,
 * and the calls work on field lists and JSON in memory, apart from one test that needs a
 * geodatabase to validate names. S_FALSE is the answer where nothing was found or changed, and is
 * kept apart from the error codes.
 */
#include "itemhandlers/csv/csv_file_handler_base.h"

#include "support/testing.h"

namespace zandrel {
namespace {

class TabularHandler : public CsvFileHandlerBase {
 public:
  // The base is constructed before messages_, so its constructor may keep this pointer but must
  // not use what it points to. The connection is left empty.
  TabularHandler() : CsvFileHandlerBase(&messages_, TestFolder(), {}) {}

 private:
  ServerMsgMgr messages_;
};

// Only the name and type are set; the other members of each field keep their defaults.
Fields Columns(std::initializer_list<std::pair<const char*, FieldType>> columns) {
  Fields fields;
  for (const auto& [name, type] : columns) fields.push_back({.name = name, .type = type});
  return fields;
}

TEST(CsvFileHandlerBase, KnowsLocationColumnsByTheirWholeNameInAnyCase) {
  const TabularHandler handler;
  EXPECT_EQ(handler.CategoryOfColumn("Latitude"), LocationCategory::kLatitude);
  EXPECT_EQ(handler.CategoryOfColumn("LAT"), LocationCategory::kLatitude);
  EXPECT_EQ(handler.CategoryOfColumn("LONGITUDE"), LocationCategory::kLongitude);
  EXPECT_EQ(handler.CategoryOfColumn("Point-X"), LocationCategory::kLongitude);
  EXPECT_EQ(handler.CategoryOfColumn("ZipCode"), LocationCategory::kPostal);
  // Nothing is trimmed before the comparison: a trailing dot or a leading space is enough to lose
  // the match that "LAT" gets.
  EXPECT_EQ(handler.CategoryOfColumn("Lat."), LocationCategory::kNone);
  EXPECT_EQ(handler.CategoryOfColumn(" lat"), LocationCategory::kNone);
}

TEST(CsvFileHandlerBase, FindsCoordinatesFromKnownNamesOrFromTheColumnsOfGridReferences) {
  const TabularHandler handler;
  // The cases that expect S_FALSE leave out the four names, which then are empty and are not read.
  struct Case {
    Fields fields;
    HRESULT found;
    std::string latitude, longitude, grid, grid_type;
  };
  // X gives the longitude and Y the latitude, and names come back in the case of the columns. The
  // grid type hangs on exact case: the column USNG gives "USNG", while usng gives "MGRS", as GRID
  // does.
  const Case cases[] = {
      {Columns({{"Name", FieldType::kString}, {"Latitude", FieldType::kDouble}, {"LONGITUDE", FieldType::kDouble}}),
       S_OK, "Latitude", "LONGITUDE", "", ""},
      {Columns({{"Grid_X", FieldType::kDouble}, {"grid_y", FieldType::kDouble}, {"GRID", FieldType::kString}}), S_OK,
       "grid_y", "Grid_X", "GRID", "MGRS"},
      {Columns({{"USNG_X", FieldType::kDouble}, {"USNG_Y", FieldType::kDouble}, {"USNG", FieldType::kString}}), S_OK,
       "USNG_Y", "USNG_X", "USNG", "USNG"},
      {Columns({{"usng_x", FieldType::kDouble}, {"usng_y", FieldType::kDouble}, {"usng", FieldType::kString}}), S_OK,
       "usng_y", "usng_x", "usng", "MGRS"},
      // Texts do not count, nor names of other lengths, nor a pair without its column.
      {Columns({{"Grid_X", FieldType::kString}, {"Grid_Y", FieldType::kString}, {"Grid", FieldType::kString}}),
       S_FALSE},
      {Columns({{"Grid_X", FieldType::kDouble}, {"Grd_Y", FieldType::kDouble}, {"Grid", FieldType::kString}}), S_FALSE},
      {Columns({{"Grid_X", FieldType::kDouble}, {"Grid_Y", FieldType::kDouble}}), S_FALSE},
      {Columns({{"lat", FieldType::kDouble}}), S_FALSE},
  };
  for (const Case& c : cases) {
    LayerInfo layer;
    LocationInfo location;
    EXPECT_EQ(handler.AnalyzeCoordinates(c.fields, layer, location), c.found) << c.fields[0].name;
    if (c.found != S_OK) {
      EXPECT_EQ(location.locationType, "none");
      // Without a find, only the location type "none" is checked.
      continue;
    }
    EXPECT_EQ(layer.type, "Feature Layer");
    EXPECT_EQ(location.locationType, "coordinates");
    EXPECT_EQ(location.latitudeFieldName, c.latitude);
    EXPECT_EQ(location.longitudeFieldName, c.longitude);
    EXPECT_EQ(location.coordinateFieldName, c.grid);
    EXPECT_EQ(location.coordinateFieldType, c.grid_type);
  }
}

// With no known column the proposal is still "coordinates", with empty field names, unlike the
// "none" that AnalyzeCoordinates leaves when it finds nothing.
TEST(CsvFileHandlerBase, ProposesCoordinatesWithoutColumnsWhenNoGeocoderIsNamed) {
  TabularHandler handler;
  LayerInfo layer;
  LocationInfo location;
  const JsonObject parameters{{"geocodeServiceUrl", ""}};
  ASSERT_OK(handler.AnalyzeLocation(&parameters, std::nullopt, Columns({{"Street", FieldType::kString}}), true, false,
                                    layer, location));
  EXPECT_EQ(location.locationType, "coordinates");
  EXPECT_EQ(location.latitudeFieldName, "");
  EXPECT_EQ(layer.type, "Feature Layer");

  // An address publish asked for, with a service to ask, needs the geocoding.
  const JsonObject with_service{{"geocodeServiceUrl", "http://127.0.0.1:1/GeocodeServer"}};
  // E_NOTIMPL comes back even though there is a Latitude column. The layer and location still come
  // from the first call, and only the returned code counts here.
  EXPECT_EQ(handler.AnalyzeLocation(&with_service, std::nullopt, Columns({{"Latitude", FieldType::kDouble}}), true,
                                    true, layer, location),
            E_NOTIMPL);
}

TEST(CsvFileHandlerBase, AddsTheCoordinateFieldsOfGridReferencesOnce) {
  JsonObject parameters;
  // The type is matched in any case, the latitude name "old" is replaced, and the template without
  // a prototype has to be passed over without an error.
  ASSERT_OK(JsonObject::Parse(R"({"coordinateFieldType": "Usng", "coordinateFieldName": "GridRef",
      "latitudeFieldName": "old", "layerInfo": {"fields": [{"name": "GridRef"}, {"name": "gridref_y"}],
      "templates": [{"prototype": {"attributes": {"GridRef": null}}}, {"name": "no prototype"}]}})",
                              parameters));
  ASSERT_OK(CsvFileHandlerBase::AddCoordinateFields(parameters));
  // The second call must find both fields present and add nothing, so the step can be repeated on
  // the same parameters.
  ASSERT_OK(CsvFileHandlerBase::AddCoordinateFields(parameters));
  EXPECT_EQ(parameters["latitudeFieldName"].Text(), "GridRef_Y");
  EXPECT_EQ(parameters["longitudeFieldName"].Text(), "GridRef_X");
  // The Y field was there in another case; the X field is appended once, as a double.
  EXPECT_EQ(
      parameters["layerInfo"]["fields"].ToString(),
      R"([{"name":"GridRef"},{"name":"gridref_y"},{"name":"GridRef_X","type":"kelmFieldTypeDouble","alias":"GridRef_X"}])");
  // The attributes get the names made from the grid column, so GridRef_Y appears here although the
  // existing field is spelt gridref_y.
  EXPECT_EQ(parameters["layerInfo"]["templates"].Elements()[0]["prototype"]["attributes"].ToString(),
            R"({"GridRef":null,"GridRef_Y":null,"GridRef_X":null})");

  // UTM gets no coordinate fields, and the parameters stay untouched. An MGRS column without a
  // field list to extend is an error instead.
  JsonObject utm{{"coordinateFieldType", "UTM"}, {"coordinateFieldName", "Zone"}};
  EXPECT_EQ(CsvFileHandlerBase::AddCoordinateFields(utm), S_FALSE);
  EXPECT_FALSE(utm.Has("latitudeFieldName"));
  JsonObject without_fields{{"coordinateFieldType", "MGRS"}, {"coordinateFieldName", "Grid"}};
  EXPECT_EQ(CsvFileHandlerBase::AddCoordinateFields(without_fields), E_FAIL);
}

TEST(CsvFileHandlerBase, OverwritesWithItsOnlyDatasetWhateverTheServiceCallsIt) {
  const TabularHandler handler;
  HandlerDatasetName found;
  // An empty set is an error, since there is nothing to overwrite.
  EXPECT_EQ(handler.FindDatasetName({}, "sales", DatasetType::kFeatureClass, found), E_UNEXPECTED);
  const DatasetNameSet names{{{"theData", DatasetType::kTable}}};
  // The single dataset is returned although both its name and its type differ from what was asked:
  // theData is a table, the request is for a feature class called Sales.
  ASSERT_OK(handler.FindDatasetName(names, "Sales", DatasetType::kFeatureClass, found));
  EXPECT_EQ(found.name.name, "theData");
}

TEST(CsvFileHandlerBase, CarriesTheNamesThatTheGeodatabaseGivesIntoThePublishParameters) {
  WorkspacePtr target;
  // A real geodatabase is created because the target workspace takes part in the validation.
  ASSERT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, TestFolder() / "t.gdb", target));
  const Fields source = Columns({{"Sale Price", FieldType::kDouble}, {"name", FieldType::kString}});
  std::string table_name;
  Fields valid;
  ASSERT_OK(CsvFileHandlerBase::ValidateTableNameAndFields("2023 sales", source, *target, table_name, valid));
  // The exact new table name is left open; it only has to differ, as a name with a space that
  // starts with a digit is not taken as it is.
  EXPECT_NE(table_name, "2023 sales");
  ASSERT_EQ(valid.size(), 2u);
  EXPECT_EQ(valid[0].name, "Sale_Price");
  CsvFileHandlerBase::FieldRenameMap renames;
  CsvFileHandlerBase::BuildFieldRenameMap(source, valid, renames);

  JsonObject parameters;
  // The names differ in case from the source column "Sale Price" on purpose: both "SALE PRICE" and
  // "sale price" must be found and become Sale_Price, with the attribute keeping its value 2 and
  // its place.
  ASSERT_OK(JsonObject::Parse(R"({"layerInfo": {"fields": [{"name": "SALE PRICE", "alias": "Sale Price"},
      {"name": "name"}], "templates": [{"prototype": {"attributes": {"name": 1, "sale price": 2}}}]}})",
                              parameters));
  const TabularHandler handler;
  ASSERT_OK(handler.UpdatePubParamsWithFcFields(parameters, renames));
  EXPECT_EQ(parameters["layerInfo"]["fields"].Elements()[0]["name"].Text(), "Sale_Price");
  EXPECT_EQ(parameters["layerInfo"]["templates"].Elements()[0]["prototype"]["attributes"].ToString(),
            R"({"name":1,"Sale_Price":2})");

  std::vector<int> index_map;
  // Sale_Price is found for "Sale Price" only by way of the renames. Both lists keep the same
  // order, so the map is 0, 1.
  CsvFileHandlerBase::BuildFieldIndexMap(source, renames, valid, index_map);
  EXPECT_THAT(index_map, ::testing::ElementsAre(0, 1));

  // Names that differ only in case change nothing.
  EXPECT_EQ(handler.UpdatePubParamsWithFcFields(parameters, {{"NAME", "name"}}), S_FALSE);
}

TEST(CsvFileHandlerBase, ProposesATableNameOfAtMostTwentyCharacters) {
  const TabularHandler handler;
  std::string name;
  // The name has 25 letters and is cut after the twentieth, t.
  ASSERT_OK(
      handler.GetProposedTableName(JsonObject{{"layerInfo", JsonObject{{"name", "abcdefghijklmnopqrstuvwxy"}}}}, name));
  EXPECT_EQ(name, "abcdefghijklmnopqrst");
  // The layer has no name of its own, so the name of the service is used.
  ASSERT_OK(handler.GetProposedTableName(JsonObject{{"name", "svc"}, {"layers", JsonArray{JsonObject{}}}}, name));
  EXPECT_EQ(name, "svc");
  // A layer without any name gets a generated one of full length that starts with a letter. Only
  // parameters with neither a layer nor a name fail, as the last check shows.
  ASSERT_OK(handler.GetProposedTableName(JsonObject{{"layerInfo", JsonObject{}}}, name));
  EXPECT_EQ(name.size(), 20u);
  EXPECT_EQ(name[0], 'a');
  EXPECT_EQ(handler.GetProposedTableName(JsonObject{}, name), E_FAIL);
}

}  // namespace
}  // namespace zandrel
