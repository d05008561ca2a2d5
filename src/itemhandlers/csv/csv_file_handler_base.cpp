#include "itemhandlers/csv/csv_file_handler_base.h"

#include <array>
#include <utility>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/field_checker.h"
#include "portal/names.h"

namespace zandrel {
namespace {

struct KnownColumn {
  std::string_view name;
  LocationCategory category;
};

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

// Longer layer names are cut to this many characters for the table.
constexpr size_t kLongestTableName = 20;

bool IsGridReferenceType(std::string_view type) { return EqualsNoCase(type, "MGRS") || EqualsNoCase(type, "USNG"); }

bool HasFieldNamed(const JsonArray& fields, std::string_view name) {
  for (const JsonValue& field : fields) {
    if (EqualsNoCase(field["name"].Text(), name)) return true;
  }
  return false;
}

}  // namespace

CsvFileHandlerBase::CsvFileHandlerBase(const ServerMsgMgr* messages, FileSystemPath work_folder,
                                       ServerConnection server)
    : PortalFileHandler(messages, std::move(work_folder), std::move(server)) {
  BuildLocationFieldTable();
}

CsvFileHandlerBase::~CsvFileHandlerBase() = default;

void CsvFileHandlerBase::BuildLocationFieldTable() {
  for (const KnownColumn& column : kKnownColumns) m_locationFields[std::string(column.name)] = column.category;
}

LocationCategory CsvFileHandlerBase::CategoryOfColumn(std::string_view column_name) const {
  const auto found = m_locationFields.find(ToLower(column_name));
  return found == m_locationFields.end() ? LocationCategory::kNone : found->second;
}

HRESULT CsvFileHandlerBase::FindDatasetName(const DatasetNameSet& names, std::string_view, DatasetType,
                                            HandlerDatasetName& found) const {
  if (names.empty()) return SetErrorInfo(E_UNEXPECTED, "There is no dataset to overwrite the service's layer with.");
  found = *names.begin();
  return S_OK;
}

HRESULT CsvFileHandlerBase::AnalyzeCoordinates(const Fields& fields, LayerInfo& layer, LocationInfo& location) const {
  std::string latitude;
  std::string longitude;
  std::string grid_column;
  for (const Field& field : fields) {
    const LocationCategory category = CategoryOfColumn(field.name);
    if (category == LocationCategory::kLatitude && latitude.empty()) latitude = field.name;
    if (category == LocationCategory::kLongitude && longitude.empty()) longitude = field.name;
  }
  if (latitude.empty() || longitude.empty()) {
    // Columns <P>_X and <P>_Y of doubles beside a column <P>: the coordinates of grid references.
    latitude.clear();
    longitude.clear();
    std::string x_column;
    std::string y_column;
    for (const Field& field : fields) {
      if (field.type != FieldType::kDouble) continue;
      if (x_column.empty() && EndsWithNoCase(field.name, "_X")) x_column = field.name;
      if (y_column.empty() && EndsWithNoCase(field.name, "_Y")) y_column = field.name;
    }
    if (x_column.empty() || y_column.empty() || x_column.size() != y_column.size()) return S_FALSE;
    const std::string_view prefix = std::string_view(x_column).substr(0, x_column.size() - 2);
    if (!EqualsNoCase(prefix, std::string_view(y_column).substr(0, y_column.size() - 2))) return S_FALSE;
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
    location.coordinateFieldType = Contains(grid_column, "USNG") ? "USNG" : "MGRS";
  }
  return S_OK;
}

HRESULT CsvFileHandlerBase::AnalyzeLocation(const JsonObject* analyze_parameters,
                                            const std::optional<PropertySet>& geocode_options, const Fields& fields,
                                            bool geocode_fields, bool force_address, LayerInfo& layer,
                                            LocationInfo& location) {
  if (!force_address) {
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
  if (!m_geocoding) return SetErrorInfo(E_NOTIMPL, "Addresses cannot be geocoded on this server.");
  return m_geocoding->AnalyzeAddresses(*this, analyze_parameters, geocode_options, fields, geocode_fields,
                                       force_address, layer, location);
}

HRESULT CsvFileHandlerBase::AddCoordinateFields(JsonObject& json) {
  if (!IsGridReferenceType(json["coordinateFieldType"].Text())) return S_FALSE;
  const std::string column = json["coordinateFieldName"].Text();
  if (column.empty()) return E_FAIL;
  const std::string y_name = column + "_Y";
  const std::string x_name = column + "_X";
  json.Remove("latitudeFieldName");
  json.Set("latitudeFieldName", y_name);
  json.Remove("longitudeFieldName");
  json.Set("longitudeFieldName", x_name);

  JsonObject holder = json;
  if (!json["fields"].AsArray()) {
    const std::optional<JsonObject> layer_info = json["layerInfo"].AsObject();
    if (!layer_info || !(*layer_info)["fields"].AsArray()) return E_FAIL;
    holder = *layer_info;
  }
  JsonArray fields = holder["fields"].Elements();
  for (const std::string& name : {y_name, x_name}) {
    if (!HasFieldNamed(fields, name)) {
      fields.Add(JsonObject{{"name", name}, {"type", "kelmFieldTypeDouble"}, {"alias", name}});
    }
  }
  for (const JsonValue& element : holder["templates"].Elements()) {
    std::optional<JsonObject> attributes = element["prototype"]["attributes"].AsObject();
    if (!attributes) continue;
    for (const std::string& name : {y_name, x_name}) {
      if (!attributes->Has(name)) attributes->Set(name, nullptr);
    }
  }
  return S_OK;
}

HRESULT CsvFileHandlerBase::GetProposedTableName(const JsonObject& publish_parameters, std::string& name) const {
  static constexpr ServerLogger log("CsvFileHandlerBase.GetProposedTableName");
  JsonObject layer_info;
  RETURN_IF_FAILED(GetLayerInfoJson(publish_parameters, layer_info));
  std::string proposed = layer_info["name"].Text();
  if (proposed.empty()) proposed = publish_parameters["name"].Text();
  if (proposed.empty()) proposed = PortalUtils::MakeUniqueName();
  if (CountCharacters(proposed) >= kLongestTableName) proposed = FirstCharacters(proposed, kLongestTableName);
  log.Detail("Proposed table name: {}", proposed);
  name = std::move(proposed);
  return S_OK;
}

HRESULT CsvFileHandlerBase::ValidateTableNameAndFields(std::string_view proposed_name, const Fields& source_fields,
                                                       const Workspace& target, std::string& valid_name,
                                                       Fields& valid_fields) {
  const FieldChecker checker(target.Kind());
  valid_name = checker.ValidateTableName(proposed_name);
  if (valid_name.empty()) valid_name = std::string(proposed_name);
  valid_fields = checker.Validate(source_fields);
  return valid_fields.size() == source_fields.size() ? S_OK : E_FAIL;
}

void CsvFileHandlerBase::BuildFieldRenameMap(const Fields& source_fields, const Fields& output_fields,
                                             FieldRenameMap& renames) {
  for (size_t i = 0; i < source_fields.size() && i < output_fields.size(); ++i) {
    renames[output_fields[i].name] = source_fields[i].name;
  }
}

HRESULT CsvFileHandlerBase::UpdatePubParamsWithFcFields(const JsonObject& publish_parameters,
                                                        const FieldRenameMap& renames) const {
  static constexpr ServerLogger log("CsvFileHandlerBase.UpdatePubParamsWithFcFields");
  log.Detail("See if any csv fields were invalid.");
  // Lower-case source name to the name that the field has now.
  std::unordered_map<std::string, std::string> changed;
  for (const auto& [output, source] : renames) {
    if (!EqualsNoCase(output, source)) changed[ToLower(source)] = output;
  }
  if (changed.empty()) {
    log.Detail("No csv fields were invalid. No-op.");
    return S_FALSE;
  }
  log.Detail("Some csv fields were invalid.");
  if (m_verboseLog) log.Detail("original pubParams: {}", publish_parameters.ToString());
  JsonObject layer_info;
  if (FAILED(GetLayerInfoJson(publish_parameters, layer_info))) return E_FAIL;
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
    JsonObject renamed_attributes;
    for (const JsonMember& member : *attributes) {
      const std::string renamed = new_name(member.name);
      if (!renamed.empty()) log.Detail("Changing template[i].prototype.attribute[i].{} to {}.", member.name, renamed);
      renamed_attributes.Set(renamed.empty() ? member.name : renamed, member.value);
    }
    prototype->Remove("attributes");
    prototype->Set("attributes", renamed_attributes);
  }
  if (m_verboseLog) log.Detail("updated pubParams: {}", publish_parameters.ToString());
  return S_OK;
}

void CsvFileHandlerBase::BuildFieldIndexMap(const Fields& source_fields, const FieldRenameMap& renames,
                                            const Fields& output_fields, std::vector<int>& index_map) {
  index_map.assign(output_fields.size(), -1);
  for (size_t i = 0; i < output_fields.size(); ++i) {
    const auto found =
        renames.find(ParseTableName(output_fields[i].name).table.empty() ? output_fields[i].name
                                                                         : ParseTableName(output_fields[i].name).table);
    if (found != renames.end()) index_map[i] = FindField(source_fields, found->second);
  }
}

HRESULT CsvFileHandlerBase::OpenScratchWorkspace(WorkspacePtr& workspace) const {
  const FileSystemPath path = m_workFolder / "scratch.gdb";
  if (path.Exists()) return Workspace::Open(WorkspaceKind::kFileGeodatabase, path, workspace);
  return Workspace::Create(WorkspaceKind::kFileGeodatabase, path, workspace);
}

HRESULT GetWorkspaceDatabasePath(const Workspace& workspace, std::string& path) {
  const Variant database = workspace.ConnectionProperties()[ConnectionProperty::kDatabase];
  if (!database.IsString()) return E_FAIL;
  path = database.Text();
  return S_OK;
}

}  // namespace zandrel
