/*
 * Takes a CSV table from analysis to a published service. AnalyzeLocation decides how rows are
 * placed, trying coordinate columns first and geocoding second. StageLocalPathImpl then imports
 * the rows into the scratch geodatabase by location type; its coordinate and plain table imports
 * end in ImportRows, which makes names valid for the target and carries renames back into the
 * publish parameters. The imported dataset goes into a temporary map document as id 0, and a draft
 * made from that is staged. After publishing, UpdateItemPubParamsJson reads layer 0 back and saves
 * an alias-to-name map, which works because ImportRows kept source names as aliases.
 */
#include "itemhandlers/csv/csv_file_handler_base.h"

#include <array>
#include <utility>

#include "itemhandlers/csv/location_type.h"
#include "module/scoped_method_logger.h"
#include "platform/client/admin/registered_database.h"
#include "platform/client/http/rest_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/diagnostics/message_table.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/copy/data_converter.h"
#include "platform/geodatabase/field_checker.h"
#include "platform/geodatabase/xy_event_source.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"
#include "platform/geoprocessing/scratch_geodatabase.h"
#include "platform/mapping/document/map_document.h"
#include "platform/mapping/document/symbol.h"
#include "portal/names.h"
#include "portal/publishing/json_files.h"
#include "portal/publishing/published_services.h"

namespace zandrel {
namespace {

// One row of the lookup table: a column name and the part of a location that such a column holds.
struct KnownColumn {
  std::string_view name;
  LocationCategory category;
};

// Names must be written in lower case here, because CategoryOfColumn lowers the column name before
// an exact lookup: "Long_DD" becomes "long_dd" and is found as a longitude, while an entry with a
// capital letter could not match. Several names may share a category; AnalyzeCoordinates then
// takes the first matching column in the file's order, not in this table's order.
constexpr std::array kKnownColumns{
    KnownColumn{"longitude", LocationCategory::kLongitude},
    KnownColumn{"long", LocationCategory::kLongitude},
    KnownColumn{"long_", LocationCategory::kLongitude},
    KnownColumn{"lon", LocationCategory::kLongitude},
    KnownColumn{"lng", LocationCategory::kLongitude},
    KnownColumn{"long_dd", LocationCategory::kLongitude},
    KnownColumn{"longitude83", LocationCategory::kLongitude},
    KnownColumn{"longdecdeg", LocationCategory::kLongitude},
    KnownColumn{"x", LocationCategory::kLongitude},
    KnownColumn{"xcenter", LocationCategory::kLongitude},
    KnownColumn{"point-x", LocationCategory::kLongitude},
    KnownColumn{"latitude", LocationCategory::kLatitude},
    KnownColumn{"lat", LocationCategory::kLatitude},
    KnownColumn{"latitude83", LocationCategory::kLatitude},
    KnownColumn{"latdecdeg", LocationCategory::kLatitude},
    KnownColumn{"lat_dd", LocationCategory::kLatitude},
    KnownColumn{"y", LocationCategory::kLatitude},
    KnownColumn{"ycenter", LocationCategory::kLatitude},
    KnownColumn{"point-y", LocationCategory::kLatitude},
    KnownColumn{"address", LocationCategory::kAddress},
    KnownColumn{"street", LocationCategory::kAddress},
    KnownColumn{"city", LocationCategory::kCity},
    KnownColumn{"state", LocationCategory::kRegion},
    KnownColumn{"st", LocationCategory::kRegion},
    KnownColumn{"zip", LocationCategory::kPostal},
    KnownColumn{"zipcode", LocationCategory::kPostal},
    KnownColumn{"postalcode", LocationCategory::kPostal},
    KnownColumn{"country", LocationCategory::kCountry},
    KnownColumn{"countryname", LocationCategory::kCountry},
    KnownColumn{"countrycode", LocationCategory::kCountry},
    KnownColumn{"place", LocationCategory::kPlace},
    KnownColumn{"placefips", LocationCategory::kPlace},
};

constexpr LogCode kImportCoordinatesLog{23860};
constexpr LogCode kImportTableLog{23863};
constexpr LogCode kStageLog{23865};
// The well-known id of the spatial reference that coordinates are read in when the publish
// parameters give no "sourceSR" object.
constexpr int kWgs84 = 4326;
// A service that has just been published may not answer at once.
constexpr Duration kLayerRetryWait = std::chrono::seconds(60);

// Longer layer names are cut to this many characters for the table.
constexpr size_t kLongestTableName = 20;

// Both kinds of grid reference are handled alike; any other text, including an empty one, makes
// AddCoordinateFields a no-op.
bool IsGridReferenceType(std::string_view type) { return EqualsNoCase(type, "MGRS") || EqualsNoCase(type, "USNG"); }

// Compares without regard to case, so "grid_x" counts as present when "Grid_X" is about to be
// added.
bool HasFieldNamed(const JsonArray& fields, std::string_view name) {
  for (const JsonValue& field : fields) {
    if (EqualsNoCase(field["name"].Text(), name)) return true;
  }
  return false;
}

constexpr ServerLogger kPubParamsLog("CsvFileHandlerBase::UpdateItemPubParamsJson");

// The JSON of the service's only layer, asked for a second time after a pause: a service just published may not
// answer yet.
HRESULT ReadLayerZero(const std::string& service_url, JsonObject& layer) {
  const ServerLogger& log = kPubParamsLog;
  log.Detail("Get the json for the only layer in the service.");
  const std::string layer_url = fmt::format("{}/0", service_url);
  log.Detail("The layer 0 url is {}.", UrlWithoutSecrets(layer_url));
  const RestConnection rest;
  if (SUCCEEDED(rest.Get(layer_url, layer))) return S_OK;
  log.Detail("Failed to get the layer0 rest resource. Sleep and then retry.");
  // The first failure is expected for a new service, so its error information is dropped before
  // the second try and cannot linger after a success. The caller's thread is blocked for the whole
  // wait.
  ClearErrorInfo();
  Sleep(kLayerRetryWait);
  if (const HRESULT hr = rest.Get(layer_url, layer); FAILED(hr)) {
    log.Detail("Failed to get the layer0 rest resource.");
    log.LogErrorInfo("CsvFileHandlerBase::UpdateItemPubParamsJson", hr);
    return hr;
  }
  return S_OK;
}

// Input csv field name (the layer's alias) to the name that it was published as.
HRESULT BuildPublishFieldMap(const JsonObject& layer, JsonObject& field_map) {
  kPubParamsLog.Detail("Build the field map: input csv field name --> as published field name (alias to name).");
  const std::optional<JsonArray> fields = layer["fields"].AsArray();
  if (!fields) return E_UNEXPECTED;
  for (const JsonValue& field : *fields) {
    const std::string name = field["name"].Text();
    const std::string alias = field["alias"].Text();
    // One field without a name or an alias fails the whole map, and UpdateItemPubParamsJson then
    // stops before it touches the item. For a column "Zip Code" published as "Zip_Code" the map
    // holds "Zip Code" as the key and "Zip_Code" as the value.
    if (name.empty() || alias.empty()) return E_UNEXPECTED;
    field_map.Set(alias, name);
  }
  return S_OK;
}

// The service's item: the one overwritten, or the new feature service among the portal items of the publish.
HRESULT FindServiceItemId(const JsonObject& publish_options, std::string& item_id) {
  kPubParamsLog.Detail("get <svcItem>/publishParameters.json.");
  // Only a JSON boolean true counts as an overwrite. The options must then name the service's item
  // themselves; without an overwrite the item is searched for by type in "servicesPortalInfo".
  if (publish_options["overwrite"].AsBool() == true && publish_options["overwrite"].IsBoolean()) {
    item_id = publish_options["serviceItemId"].Text();
    return item_id.empty() ? E_FAIL : S_OK;
  }
  const std::optional<JsonArray> services = publish_options["servicesPortalInfo"].AsArray();
  if (!services) return E_FAIL;
  return PortalUtils::FindItemIdByType(*services, "FeatureServer", item_id);
}

// The item's file is replaced through a file on disk, so the parameters are first written to a
// temporary folder. That folder stays in scope until the upload has returned, since the upload
// reads from it.
HRESULT UploadPublishParameters(PortalClient& portal, const std::string& item_id, const JsonObject& parameters) {
  const ServerLogger& log = kPubParamsLog;
  log.Detail("Saving updated publishParameters.json to disk.");
  TempFolder folder;
  RETURN_IF_FAILED(folder.Create());
  const FileSystemPath file = folder.Path() / "publishParameters.json";
  RETURN_IF_FAILED(PortalUtils::JsonToFile(parameters, file));

  log.Detail("Uploading updated publishParameters.json file to update the service portal item.");
  // The item's url is built from the folder that holds it, so the folder has to be asked for
  // before the upload.
  std::string owner_folder;
  if (const HRESULT hr = portal.GetPortalItemFolder(item_id, owner_folder); FAILED(hr)) {
    log.Detail("portalClient.GetItemFolder failed.");
    return hr;
  }
  const std::string item_url = portal.BuildUserItemUrl(owner_folder, item_id);
  log.Detail("portalClient.GetItemUserUrl returned {}.", item_url);
  if (const HRESULT hr = portal.UpdateItemInfoFile(item_url, file, "application/octet-stream"); FAILED(hr)) {
    log.Detail("portalClient.ItemUploadInfoFile failed.");
    return hr;
  }
  return S_OK;
}

}  // namespace

// The lookup table is filled on construction, so CategoryOfColumn can be used as soon as the
// handler exists.
CsvFileHandlerBase::CsvFileHandlerBase(const ServerMsgMgr* messages, FileSystemPath work_folder,
                                       ServerConnection server)
    : PortalFileHandler(messages, std::move(work_folder), std::move(server)) {
  BuildLocationFieldTable();
}

CsvFileHandlerBase::~CsvFileHandlerBase() = default;

void CsvFileHandlerBase::BuildLocationFieldTable() {
  for (const KnownColumn& column : kKnownColumns) location_fields_[std::string(column.name)] = column.category;
}

// A name that is not in the table gives kNone. The match is on the whole name: "lat" is a
// latitude, but "lat_old" is nothing.
LocationCategory CsvFileHandlerBase::CategoryOfColumn(std::string_view column_name) const {
  const auto found = location_fields_.find(ToLower(column_name));
  return found == location_fields_.end() ? LocationCategory::kNone : found->second;
}

// The wanted name and type play no part: the first name of the set is the answer.
// StageLocalPathImpl fills the set from the single feature class that it imported, so there is
// nothing to choose between. An empty set is an error.
HRESULT CsvFileHandlerBase::FindDatasetName(const DatasetNameSet& names, std::string_view, DatasetType,
                                            HandlerDatasetName& found) const {
  if (names.empty()) return SetErrorInfo(E_UNEXPECTED, "There is no dataset to overwrite the service's layer with.");
  found = *names.begin();
  return S_OK;
}

// Finds the coordinate columns by name in two passes: known latitude and longitude names first,
// then a pair of columns derived from grid references. S_FALSE means that neither was found, and
// `layer` and `location` are then untouched, so AnalyzeLocation can go on to addresses.
HRESULT CsvFileHandlerBase::AnalyzeCoordinates(const Fields& fields, LayerInfo& layer, LocationInfo& location) const {
  std::string latitude;
  std::string longitude;
  std::string grid_column;
  for (const Field& field : fields) {
    const LocationCategory category = CategoryOfColumn(field.name);
    // The first column of each category wins, whatever its type; later ones are ignored. With
    // "lat", "y" and "lon" in that order, "lat" and "lon" are used.
    if (category == LocationCategory::kLatitude && latitude.empty()) latitude = field.name;
    if (category == LocationCategory::kLongitude && longitude.empty()) longitude = field.name;
  }
  if (latitude.empty() || longitude.empty()) {
    // Columns <P>_X and <P>_Y of doubles beside a column <P>: the coordinates of grid references.
    latitude.clear();
    // A known column without its partner is dropped here, so that a pair never mixes a known name
    // with a derived one.
    longitude.clear();
    std::string x_column;
    std::string y_column;
    for (const Field& field : fields) {
      // Only the first double column ending in _X and the first ending in _Y are considered. With
      // "A_X", "B_X" and "B_Y" the pair is "A_X" and "B_Y", whose prefixes differ, so the result
      // is S_FALSE.
      if (field.type != FieldType::kDouble) continue;
      if (x_column.empty() && EndsWithNoCase(field.name, "_X")) x_column = field.name;
      if (y_column.empty() && EndsWithNoCase(field.name, "_Y")) y_column = field.name;
    }
    if (x_column.empty() || y_column.empty() || x_column.size() != y_column.size()) return S_FALSE;
    // A view into x_column, so x_column must not change while the prefix is in use. For "Grid_X"
    // it is "Grid", the last two characters being the suffix.
    const std::string_view prefix = std::string_view(x_column).substr(0, x_column.size() - 2);
    if (!EqualsNoCase(prefix, std::string_view(y_column).substr(0, y_column.size() - 2))) return S_FALSE;
    // The pair counts only when the column of references itself is there too. Its own spelling is
    // kept, since it may differ in case from the prefix.
    for (const Field& field : fields) {
      if (EqualsNoCase(field.name, prefix)) {
        grid_column = field.name;
        break;
      }
    }
    if (grid_column.empty()) return S_FALSE;
    latitude = y_column;
    longitude = x_column;
  }
  layer.type = "Feature Layer";
  location.locationType = "coordinates";
  location.latitudeFieldName = latitude;
  location.longitudeFieldName = longitude;
  if (!grid_column.empty()) {
    location.coordinateFieldName = grid_column;
    // The kind of reference is taken from the column's name alone, not from its values: a name
    // containing "USNG" gives that type and any other gives "MGRS". So "Grid", "Grid_X" and
    // "Grid_Y" yield longitude "Grid_X", latitude "Grid_Y" and type "MGRS".
    location.coordinateFieldType = Contains(grid_column, "USNG") ? "USNG" : "MGRS";
  }
  return S_OK;
}

// Coordinates are preferred because they need no geocoding; `force_address` skips them altogether.
// Without a geocode service the result is still "coordinates" with S_OK, but with no field names
// set here.
HRESULT CsvFileHandlerBase::AnalyzeLocation(const JsonObject* analyze_parameters,
                                            const std::optional<PropertySet>& geocode_options, const Fields& fields,
                                            bool geocode_fields, bool force_address, LayerInfo& layer,
                                            LocationInfo& location) {
  if (!force_address) {
    // S_FALSE alone leads on to addresses. Both a success and a failure end the analysis here.
    const HRESULT found = AnalyzeCoordinates(fields, layer, location);
    if (found != S_FALSE) return found;
  }
  const std::string service_url = analyze_parameters ? (*analyze_parameters)["geocodeServiceUrl"].Text() : "";
  if (service_url.empty()) {
    static constexpr ServerLogger log("Analyze");
    if (analyze_parameters) log.Warning("Empty geocode service passed in  (analyzeParameters.geocodeServiceUrl).");
    // Nothing to geocode with: the user is to name the coordinate columns.
    layer.type = "Feature Layer";
    location.locationType = "coordinates";
    return S_OK;
  }
  // Address support is a separate helper that a handler may lack. It is needed only once a service
  // url was given, so files with coordinates are analysed without it.
  if (!geocoding_) return SetErrorInfo(E_NOTIMPL, "Addresses cannot be geocoded on this server.");
  return geocoding_->AnalyzeAddresses(*this, analyze_parameters, geocode_options, fields, geocode_fields, force_address,
                                      layer, location);
}

// Points the latitude and longitude at the columns derived from a grid reference column and
// declares those columns. `json` either holds "fields" itself or has them in "layerInfo". S_FALSE
// means another coordinate type and leaves `json` alone; E_FAIL means that the column name or the
// field list is missing.
HRESULT CsvFileHandlerBase::AddCoordinateFields(JsonObject& json) {
  if (!IsGridReferenceType(json["coordinateFieldType"].Text())) return S_FALSE;
  const std::string column = json["coordinateFieldName"].Text();
  if (column.empty()) return E_FAIL;
  // For "Grid" the names are "Grid_Y" and "Grid_X", the same pattern that AnalyzeCoordinates
  // recognises, so the two must change together.
  const std::string y_name = column + "_Y";
  const std::string x_name = column + "_X";
  json.Remove("latitudeFieldName");
  json.Set("latitudeFieldName", y_name);
  json.Remove("longitudeFieldName");
  json.Set("longitudeFieldName", x_name);

  // The object whose fields and templates are extended: `json` when it has a "fields" array, else
  // its "layerInfo". The latitude and longitude names are set on `json` in both cases, and before
  // a missing field list is noticed.
  JsonObject holder = json;
  if (!json["fields"].AsArray()) {
    const std::optional<JsonObject> layer_info = json["layerInfo"].AsObject();
    if (!layer_info || !(*layer_info)["fields"].AsArray()) return E_FAIL;
    holder = *layer_info;
  }
  JsonArray fields = holder["fields"].Elements();
  // A field already listed is not added again, so a second call with the same parameters leaves
  // one of each.
  for (const std::string& name : {y_name, x_name}) {
    if (!HasFieldNamed(fields, name)) {
      fields.Add(JsonObject{{"name", name}, {"type", "kelmFieldTypeDouble"}, {"alias", name}});
    }
  }
  // New features are created from the templates, so each one with attributes also gets the two
  // columns, as null. A value already present is kept.
  for (const JsonValue& element : holder["templates"].Elements()) {
    std::optional<JsonObject> attributes = element["prototype"]["attributes"].AsObject();
    if (!attributes) continue;
    for (const std::string& name : {y_name, x_name}) {
      if (!attributes->Has(name)) attributes->Set(name, nullptr);
    }
  }
  return S_OK;
}

// Chooses the layer's name, then the service's name, then a generated one, so the result does not
// depend on the user having named anything. The name is not yet valid for a geodatabase;
// ImportRows sees to that.
HRESULT CsvFileHandlerBase::GetProposedTableName(const JsonObject& publish_parameters, std::string& name) const {
  static constexpr ServerLogger log("CsvFileHandlerBase.GetProposedTableName");
  JsonObject layer_info;
  RETURN_IF_FAILED(GetLayerInfoJson(publish_parameters, layer_info));
  std::string proposed = layer_info["name"].Text();
  if (proposed.empty()) proposed = publish_parameters["name"].Text();
  if (proposed.empty()) proposed = PortalUtils::MakeUniqueName();
  // The length is counted in characters, not bytes, so text outside ASCII is cut between
  // characters. A name of 25 characters keeps its first 20; one of exactly 20 comes out the same.
  if (CountCharacters(proposed) >= kLongestTableName) proposed = FirstCharacters(proposed, kLongestTableName);
  log.Detail("Proposed table name: {}", proposed);
  name = std::move(proposed);
  return S_OK;
}

// Asks the target's own kind of geodatabase which names it accepts. Success also promises that the
// valid fields are as many as the source fields, which BuildFieldRenameMap and ImportRows need
// because they pair the two lists by position.
HRESULT CsvFileHandlerBase::ValidateTableNameAndFields(std::string_view proposed_name, const Fields& source_fields,
                                                       const Workspace& target, std::string& valid_name,
                                                       Fields& valid_fields) {
  const FieldChecker checker(target.Kind());
  valid_name = checker.ValidateTableName(proposed_name);
  // When the checker has no name to offer, the proposed one is used as it stands.
  if (valid_name.empty()) valid_name = std::string(proposed_name);
  valid_fields = checker.Validate(source_fields);
  return valid_fields.size() == source_fields.size() ? S_OK : E_FAIL;
}

// The key is the output name and the value is the source name. If "Zip Code" became "Zip_Code",
// the entry "Zip_Code" holds "Zip Code". Unchanged fields are entered too, because
// BuildFieldIndexMap looks up every output field here.
void CsvFileHandlerBase::BuildFieldRenameMap(const Fields& source_fields, const Fields& output_fields,
                                             FieldRenameMap& renames) {
  for (size_t i = 0; i < source_fields.size() && i < output_fields.size(); ++i) {
    renames[output_fields[i].name] = source_fields[i].name;
  }
}

// Brings "layerInfo" into line with the names that the geodatabase accepted. S_FALSE means that
// there was nothing to rename. The edits go through the objects read out of the parameters and are
// not set back into them here; a malformed entry ends the work with E_FAIL after earlier entries
// were already changed.
HRESULT CsvFileHandlerBase::UpdatePubParamsWithFcFields(const JsonObject& publish_parameters,
                                                        const FieldRenameMap& renames) const {
  static constexpr ServerLogger log("CsvFileHandlerBase.UpdatePubParamsWithFcFields");
  log.Detail("See if any csv fields were invalid.");
  // Lower-case source name to the name that the field has now.
  std::unordered_map<std::string, std::string> changed;
  // Turns the map round, from source to output, and keeps only real renames. A change of case
  // alone is left out, so "ZIP" to "zip" does not count.
  for (const auto& [output, source] : renames) {
    if (!EqualsNoCase(output, source)) changed[ToLower(source)] = output;
  }
  if (changed.empty()) {
    log.Detail("No csv fields were invalid. No-op.");
    return S_FALSE;
  }
  log.Detail("Some csv fields were invalid.");
  if (verbose_log_) log.Detail("original pubParams: {}", publish_parameters.ToString());
  JsonObject layer_info;
  if (FAILED(GetLayerInfoJson(publish_parameters, layer_info))) return E_FAIL;
  // An empty result means that the name stays as it is; the callers below test for that.
  const auto new_name = [&](std::string_view name) -> std::string {
    const auto found = changed.find(ToLower(name));
    return found == changed.end() ? std::string() : found->second;
  };

  log.Detail("Fixing layerInfo.fields.");
  for (const JsonValue& element : layer_info["fields"].Elements()) {
    std::optional<JsonObject> field = element.AsObject();
    if (!field || (*field)["name"].Text().empty()) return E_FAIL;
    const std::string old_name = (*field)["name"].Text();
    if (const std::string renamed = new_name(old_name); !renamed.empty()) {
      log.Detail("Changing field {} to {}.", old_name, renamed);
      field->Remove("name");
      field->Set("name", renamed);
    }
  }
  log.Detail("Fixing layerInfo.templates.");
  for (const JsonValue& element : layer_info["templates"].Elements()) {
    if (!element.AsObject()) return E_FAIL;
    std::optional<JsonObject> prototype = element["prototype"].AsObject();
    const std::optional<JsonObject> attributes = prototype ? (*prototype)["attributes"].AsObject() : std::nullopt;
    if (!attributes) continue;
    // The attributes are rebuilt instead of edited, so that members are not renamed while the loop
    // runs over them. Every member is carried over with its value, under its new name if it has
    // one.
    JsonObject renamed_attributes;
    for (const JsonMember& member : *attributes) {
      const std::string renamed = new_name(member.name);
      if (!renamed.empty()) log.Detail("Changing template[i].prototype.attribute[i].{} to {}.", member.name, renamed);
      renamed_attributes.Set(renamed.empty() ? member.name : renamed, member.value);
    }
    prototype->Remove("attributes");
    prototype->Set("attributes", renamed_attributes);
  }
  if (verbose_log_) log.Detail("updated pubParams: {}", publish_parameters.ToString());
  return S_OK;
}

// For each output field, gives the position of the source field that feeds it, and -1 for an
// output field that `renames` does not know. The result is as long as `output_fields` even when
// nothing matches.
void CsvFileHandlerBase::BuildFieldIndexMap(const Fields& source_fields, const FieldRenameMap& renames,
                                            const Fields& output_fields, std::vector<int>& index_map) {
  index_map.assign(output_fields.size(), -1);
  for (size_t i = 0; i < output_fields.size(); ++i) {
    // An output name may be qualified, as in a joined table, while the keys of `renames` are
    // plain. The part that parses as the table is looked up when there is one, else the whole
    // name.
    const auto found =
        renames.find(ParseTableName(output_fields[i].name).table.empty() ? output_fields[i].name
                                                                         : ParseTableName(output_fields[i].name).table);
    if (found != renames.end()) index_map[i] = FindField(source_fields, found->second);
  }
}

HRESULT CsvFileHandlerBase::OpenScratchWorkspace(WorkspacePtr& workspace) const {
  // The work folder is the run's scratch folder.
  return OpenScratchGeodatabase(work_folder_, workspace);
}

// Fails when there is no connection to the server's administration, unlike RequireManagedEgdb,
// which lets that case pass.
HRESULT CsvFileHandlerBase::OpenManagedEgdb(WorkspacePtr& workspace) const {
  if (!server_object_admin_) return Fail(E_FAIL, "The handler has no connection to the server's managed geodatabase.");
  DataStoreItem item;
  RETURN_IF_FAILED(server_object_admin_->GetManagedEgdbDataStoreItem(item));
  return GetEgdbWithDSID(item, workspace);
}

// Opens the managed geodatabase only to learn whether it can be opened, and lets go of it at once.
// The imports call this first, so a server that cannot reach its geodatabase fails before any rows
// are converted.
HRESULT CsvFileHandlerBase::RequireManagedEgdb() const {
  if (!server_object_admin_) return S_OK;
  WorkspacePtr managed;
  return OpenManagedEgdb(managed);
}

// The import for files without locations: the rows go in as they are, and the null spatial
// reference tells ImportRows that no geometry is to be set up.
HRESULT CsvFileHandlerBase::ImportCsvAsTable(Table& source, const JsonObject& publish_parameters, Workspace& target,
                                             TablePtr& table) {
  static constexpr ServerLogger log("CsvFileHandlerBase::ImportCsvAsTable");
  const ScopedMethodLogger scope(log, ScopedMethodLogger::Line{kImportTableLog, "CsvFileHandlerBase::ImportCsvAsTable"},
                                 {kImportTableLog, "CsvFileHandlerBase::ImportCsvAsTable End"});
  RETURN_IF_FAILED(RequireManagedEgdb());
  std::string name;
  RETURN_IF_FAILED(GetProposedTableName(publish_parameters, name));
  return ImportRows(source, source.GetFields(), name, publish_parameters, target, nullptr, table);
}

// Makes points from two columns and imports them as a feature class. Two spatial references are
// involved: the one that the numbers are written in, and the one that the published layer is to
// have.
HRESULT CsvFileHandlerBase::ImportCsvWithCoordinates(Table& source, const JsonObject& publish_parameters,
                                                     const JsonObject& location_settings, Workspace& target,
                                                     TablePtr& feature_class) {
  static constexpr ServerLogger log("CsvFileHandlerBase::ImportCsvWithCoordinates");
  const ScopedMethodLogger scope(
      log, ScopedMethodLogger::Line{kImportCoordinatesLog, "CsvFileHandlerBase::ImportCsvWithCoordinates"},
      {kImportCoordinatesLog, "CsvFileHandlerBase::ImportCsvWithCoordinates End"});
  RETURN_IF_FAILED(RequireManagedEgdb());
  // Both column names are required here. This is where a publish stops if the analysis proposed
  // "coordinates" without names and nobody supplied them.
  const std::string longitude = location_settings["longitudeFieldName"].Text();
  if (longitude.empty()) return SetErrorInfo(E_INVALIDARG, "Missing publish parameter: longitudeFieldName.");
  const std::string latitude = location_settings["latitudeFieldName"].Text();
  if (latitude.empty()) return SetErrorInfo(E_INVALIDARG, "Missing publish parameter: latitudeFieldName.");

  SpatialReference source_sr;
  RETURN_IF_FAILED(SpatialReference::FromWkid(kWgs84, source_sr));
  // A "sourceSR" that is absent or not an object leaves the default in place. One that is an
  // object but cannot be read, or reads as unknown, is an error, since guessing would put the
  // points in the wrong place.
  if (const std::optional<JsonObject> given = publish_parameters["sourceSR"].AsObject()) {
    SpatialReference read;
    if (FAILED(FromJson(*given, read)) || read.IsUnknown()) {
      return SetErrorInfo(E_INVALIDARG, "Invalid publish parameter: sourceSR.");
    }
    source_sr = read;
  }
  SpatialReference target_sr;
  RETURN_IF_FAILED(GetTargetSpatialReference(publish_parameters, target_sr));

  TablePtr events;
  RETURN_IF_FAILED(MakeXYEventSource(source, longitude, latitude, source_sr, events));
  std::string name;
  RETURN_IF_FAILED(GetProposedTableName(publish_parameters, name));
  // The fields come from the event table and not from `source`, because it is the event table's
  // rows that are converted.
  return ImportRows(*events, events->GetFields(), name, publish_parameters, target, &target_sr, feature_class);
}

// The common end of the imports. `source_fields` must be in the order of the fields that are
// converted, since names, aliases and renames are matched by position. `target_sr` may be null,
// and a geometry field then keeps the spatial reference it has.
HRESULT CsvFileHandlerBase::ImportRows(Table& source, const Fields& source_fields, const std::string& proposed_name,
                                       const JsonObject& publish_parameters, Workspace& target,
                                       const SpatialReference* target_sr, TablePtr& imported) {
  static constexpr ServerLogger log("CsvFileHandlerBase.ImportRows");
  std::string valid_name;
  Fields valid_fields;
  RETURN_IF_FAILED(ValidateTableNameAndFields(proposed_name, source_fields, target, valid_name, valid_fields));
  FieldRenameMap renames;
  BuildFieldRenameMap(source_fields, valid_fields, renames);
  // The parameters are corrected before the import, so that what is staged later names the fields
  // as the table has them. The import itself does not need the outcome, so a failure does not stop
  // it.
  IgnoreFailure(UpdatePubParamsWithFcFields(publish_parameters, renames));

  // A source column keeps its own name as the published field's alias, which the service item's field map reads.
  for (size_t i = 0; i < valid_fields.size(); ++i) {
    if (valid_fields[i].alias.empty() && valid_fields[i].type != FieldType::kOID) {
      valid_fields[i].alias = source_fields[i].AliasName();
    }
    if (valid_fields[i].type == FieldType::kGeometry && target_sr) {
      valid_fields[i].geometry.spatial_reference = *target_sr;
    }
  }
  // A name that an earlier import of the run took gets the next free one.
  std::string free_name = valid_name;
  // Counts up from the valid name and not from the last try: with "Parcels" and "Parcels1" taken
  // the result is "Parcels2". S_FALSE means that the name is free; a failed search ends the import
  // instead of looping. The number may take the name past the length that GetProposedTableName cut
  // it to.
  for (int n = 1;; ++n) {
    DatasetName existing;
    const HRESULT found = target.FindDataset(free_name, DatasetType::kAny, existing);
    RETURN_IF_FAILED(found);
    if (found == S_FALSE) break;
    free_name = valid_name + std::to_string(n);
  }

  ConversionResult result;
  RETURN_IF_FAILED(ConvertTable(source, target, free_name, {.fields = valid_fields}, result));
  if (!result.table) return E_FAIL;
  if (!result.rejected_rows.empty()) {
    // The rows are gone from what is published: say how many, so that the user can mend the file.
    log.Warning("{} rows of {} could not be imported.", result.rejected_rows.size(), source.Name());
    if (messages_) messages_->AddWarning(Message::kRowsNotImported, result.rejected_rows.size());
  }
  imported = result.table;
  return S_OK;
}

// Runs one import for each location type and stages its result. An unknown or missing type is an
// error, never treated as a plain table, since the caller would otherwise publish a layer without
// its points.
HRESULT CsvFileHandlerBase::StageLocalPathImpl(const JsonObject& publish_parameters,
                                               const JsonObject& location_settings,
                                               const std::optional<PropertySet>& geocode_options,
                                               const JsonObject* publish_options, Table& source,
                                               FileSystemPath& staged) {
  static constexpr ServerLogger log("CsvFileHandlerBase::StageLocalPathImpl");
  const ScopedMethodLogger scope(log, ScopedMethodLogger::Line{kStageLog, "CsvFileHandlerBase::StageLocalPathImpl"},
                                 {kStageLog, "CsvFileHandlerBase::StageLocalPathImpl End"});
  WorkspacePtr scratch;
  RETURN_IF_FAILED(OpenScratchWorkspace(scratch));
  const JsonValue& location_type = location_settings["locationType"];
  if (!location_type.IsString()) return E_FAIL;
  // Only a JSON boolean true counts, and only the coordinates branch below acts on it; the other
  // types go through a new map document either way.
  const bool overwrite = publish_options && (*publish_options)["overwrite"].IsBoolean() &&
                         (*publish_options)["overwrite"].AsBool() == true;
  const std::optional<LocationType> type = LocationTypeFromText(location_type.Text());

  if (type == LocationType::kCoordinates) {
    TablePtr feature_class;
    RETURN_IF_FAILED(ImportCsvWithCoordinates(source, publish_parameters, location_settings, *scratch, feature_class));
    if (!overwrite) return StageWithTempMapDocument(publish_parameters, *feature_class, nullptr, staged);
    // An overwrite needs no map document: the imported feature class is handed over by name.
    // Exactly what was imported must be in the set, because FindDatasetName takes its first entry.
    DatasetNameSet names;
    if (FAILED(AddDatasetName(*feature_class, names)) || names.empty()) return E_FAIL;
    JsonObject parameters = publish_parameters;
    return StageFSDatasetsOverwrite(parameters, names, staged);
  }
  if (type == LocationType::kNone) {
    TablePtr table;
    // The columns are removed after the import, so the source file is left as it was. An empty
    // member name or a column that is not in the table is skipped.
    RETURN_IF_FAILED(ImportCsvAsTable(source, publish_parameters, *scratch, table));
    for (const std::string* name : {&latitude_field_name_, &longitude_field_name_}) {
      // The coordinates have no place in a table without locations; a column that cannot go stays.
      if (!name->empty() && table->FindField(*name) >= 0 && FAILED(table->DeleteField(*name))) ClearErrorInfo();
    }
    return StageWithTempMapDocument(publish_parameters, *table, nullptr, staged);
  }
  if (type == LocationType::kAddress) {
    if (!geocoding_) return SetErrorInfo(E_NOTIMPL, "Addresses cannot be geocoded on this server.");
    TablePtr geocoded;
    TablePtr review;
    GeocodeCounts counts;
    // Besides the geocoded features this can yield a review table, which is published beside them
    // when there is one.
    RETURN_IF_FAILED(geocoding_->ImportCsvWithAddresses(*this, geocode_options, source, publish_parameters,
                                                        location_settings, *scratch, geocoded, &review, counts));
    return StageWithTempMapDocument(publish_parameters, *geocoded, review.get(), staged);
  }
  return ReportError(E_INVALIDARG, "Unsupported publish parameter location type.");
}

// Wraps the dataset in a map document, makes a service draft from it and stages that. The order is
// fixed: the draft is made from the saved document, and the staging needs both the draft and the
// names of the datasets it refers to. `extra_table` may be null.
HRESULT CsvFileHandlerBase::StageWithTempMapDocument(const JsonObject& publish_parameters, Table& dataset,
                                                     Table* extra_table, FileSystemPath& staged) {
  const FileSystemPath path = PortalUtils::MakeUniqueFilePath(work_folder_, ".msd");
  if (path.IsEmpty()) return ReportError(E_FAIL, "Failed to create a unique file name for temp map document.");
  SpatialReference target;
  RETURN_IF_FAILED(GetTargetSpatialReference(publish_parameters, target));

  // The data's layer keeps id 0 whatever else the map holds, so that the service's layer 0 is the data.
  Map map{.name = "Map", .spatial_reference = target};
  // Numbering starts at 1 because 0 is reserved for the data; a review table therefore becomes
  // table 1.
  int next_id = 1;
  if (extra_table) {
    map.tables.push_back({.id = next_id++,
                          .name = extra_table->Name(),
                          .type = LayerType::kTable,
                          .data = {.path = extra_table->GetWorkspace().Path(), .dataset = extra_table->Name()}});
  }
  Layer layer{
      .id = 0, .name = dataset.Name(), .data = {.path = dataset.GetWorkspace().Path(), .dataset = dataset.Name()}};
  if (!dataset.IsFeatureClass()) {
    layer.type = LayerType::kTable;
    // The extra table may already be in the list, so the data is inserted ahead of it and stands
    // first as well as having id 0. ReadLayerZero depends on that id.
    map.tables.insert(map.tables.begin(), std::move(layer));
  } else {
    JsonObject layer_info;
    RETURN_IF_FAILED(GetLayerInfoJson(publish_parameters, layer_info));
    if (const std::optional<JsonObject> renderer = layer_info["drawingInfo"]["renderer"].AsObject()) {
      FeatureRenderer drawing;
      if (SUCCEEDED(FromJson(*renderer, drawing))) {
        layer.renderer = std::move(drawing);
      } else {
        ClearErrorInfo();  // The service draws the layer with the default symbol.
      }
    }
    Envelope extent;
    Envelope projected;
    // The extent is an extra: if it cannot be read, is empty or cannot be projected into the map's
    // spatial reference, the map is saved without one. Any error left by these attempts is cleared
    // afterwards so that it is not reported for a staging that succeeds.
    if (SUCCEEDED(dataset.GetExtent(extent)) && !extent.IsEmpty() && SUCCEEDED(Project(extent, target, projected))) {
      map.full_extent = projected;
    }
    ClearErrorInfo();
    map.layers.push_back(std::move(layer));
  }
  RETURN_IF_FAILED(MapDocument{{std::move(map)}}.Save(path));

  DatasetNameSet names;
  // The draft is made with copied data, so each dataset that the map refers to is listed here, the
  // review table included.
  RETURN_IF_FAILED(AddDatasetName(dataset, names));
  if (extra_table) RETURN_IF_FAILED(AddDatasetName(*extra_table, names));
  FileSystemPath draft;
  RETURN_IF_FAILED(CreateServiceDraft(publish_parameters["name"].Text(), path, DraftData::kCopied, draft));
  return StageFSInternal(publish_parameters, draft, names, staged);
}

// To be called once the service is published, as it reads the names that the service really gave
// its fields. Everything is gathered first and the item is written last, so a failure on the way
// leaves the item's file as it was. S_FALSE means that the item's parameters have no "layerInfo"
// to hold the map.
HRESULT CsvFileHandlerBase::UpdateItemPubParamsJson(const JsonObject& publish_options,
                                                    const JsonObject& publish_result) {
  const ServerLogger& log = kPubParamsLog;
  log.Detail("Init portal client.");
  // The connection is made on first use and kept. The second test covers a call that succeeds
  // without yielding a client.
  if (!portal_client_) RETURN_IF_FAILED(CreatePortalConnection());
  if (!portal_client_) return SetErrorInfo(E_FAIL, "The server belongs to no portal.");
  log.Detail("Get the rest connection to the portal.");
  log.Detail("Get the restUrl for the service we just published.");
  const std::string service_url = publish_result["svcUrls"]["RESTUrl"].Text();
  if (service_url.empty()) return E_UNEXPECTED;
  log.Detail("The service url is {}.", UrlWithoutSecrets(service_url));

  JsonObject layer;
  RETURN_IF_FAILED(ReadLayerZero(service_url, layer));
  JsonObject field_map;
  RETURN_IF_FAILED(BuildPublishFieldMap(layer, field_map));
  std::string item_id;
  RETURN_IF_FAILED(FindServiceItemId(publish_options, item_id));
  JsonObject parameters;
  RETURN_IF_FAILED(portal_client_->GetItemInfoFile(item_id, "publishParameters.json", parameters));

  log.Detail("add the field map.");
  JsonObject layer_info;
  if (FAILED(GetLayerInfoJson(parameters, layer_info))) {
    ClearErrorInfo();
    log.Detail("layerInfo property not found - not adding the publish field map and not failing.");
    return S_FALSE;
  }
  // A map left by an earlier publish is removed first, so after an overwrite the item describes
  // only the fields of the current service.
  layer_info.Remove("publishFieldMap");
  layer_info.Set("publishFieldMap", field_map);
  return UploadPublishParameters(*portal_client_, item_id, parameters);
}

// Gives the database part of the workspace's connection. When that property is not a string the
// result is E_FAIL and `path` is unchanged.
HRESULT GetWorkspaceDatabasePath(const Workspace& workspace, std::string& path) {
  const Variant database = workspace.ConnectionProperties()[ConnectionProperty::kDatabase];
  if (!database.IsString()) return E_FAIL;
  path = database.Text();
  return S_OK;
}

}  // namespace zandrel
