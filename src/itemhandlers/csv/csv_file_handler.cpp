/*
 * Turns a CSV or text item into publish parameters with records, into generated features, or into
 * a published service. Each of these picks the data file from the work folder and opens it as a
 * table. Publishing first settles the parameters, analyzing the file again for grid references or
 * for data without a location, then matches column types to the request, stages the data and
 * publishes it. JSON objects are handles on shared members here, so a change made through a copy
 * or a const reference reaches the other holders too, while a clone stands apart.
 */
#include "itemhandlers/csv/csv_file_handler.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "handlers/overwrite_builders.h"
#include "itemhandlers/csv/location_type.h"
#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/message_table.h"
#include "platform/framework/files/file.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/text_files.h"
#include "portal/publishing/json_files.h"
#include "portal/publishing/tool_runner.h"

namespace zandrel {
namespace {

constexpr LogCode kAnalyzeLog{23820};
constexpr LogCode kGenerateLog{23821};
constexpr LogCode kStageLocalPathLog{23859};
// When a grid-reference publish gives no record limit of its own.
constexpr int kGridReferenceRecordLimit = 2000;

// Only a JSON boolean counts: the text "true" or the number 1 gives false.
bool IsTrue(const JsonValue& value) { return value.IsBoolean() && value.AsBool() == true; }
bool IsGridReferenceType(std::string_view type) { return EqualsNoCase(type, "MGRS") || EqualsNoCase(type, "USNG"); }

// Every member of `source` in `target`, which keeps its identity for those who hold it.
void ReplaceMembers(JsonObject target, const JsonObject& source) {
  // The names are copied first, so that nothing is removed while the object is being walked.
  // `source` must be a different object: if it shared the target's members, they would be gone
  // before they could be copied.
  std::vector<std::string> names;
  for (const JsonMember& member : target) names.push_back(member.name);
  for (const std::string& name : names) target.Remove(name);
  for (const JsonMember& member : source) target.Set(member.name, member.value);
}

// The base name of a file: up to its first dot.
std::string BaseName(std::string_view file_name) { return std::string(file_name.substr(0, file_name.find('.'))); }

bool ContainsNoCase(const std::vector<std::string>& names, std::string_view name) {
  return std::ranges::any_of(names, [&](const std::string& each) { return EqualsNoCase(each, name); });
}

// The options of an analysis as the publish parameters keep them: without the geocode token, which would otherwise be
// logged with them and stored in the service item.
JsonObject StorableAnalyzeOptions(const PropertySet& options) {
  JsonObject json = options.ToJson();
  for (const std::string_view secret : {"geocodeServiceToken", "token"}) {
    // The match ignores case, so the names are gathered as they are spelled in the object and then
    // removed by that spelling, once the walk is over.
    std::vector<std::string> found;
    for (const JsonMember& member : json) {
      if (EqualsNoCase(member.name, secret)) found.push_back(member.name);
    }
    for (const std::string& name : found) json.Remove(name);
  }
  return json;
}

// E_FAIL, reported through the handler's messages when it has them, and otherwise to the log and the error info.
HRESULT ReportTo(const ServerMsgMgr* messages, const ServerLogger& log, Message message) {
  const ServerMsgMgr no_messages;
  return (messages ? *messages : no_messages).ReportError(E_FAIL, log, message);
}

}  // namespace

// The keyword must match exactly, case included. For an unknown one the result is empty, which
// CoerceFieldTypes takes as no request to change the column's type.
std::optional<FieldType> FieldTypeFromKeyword(std::string_view keyword) {
  static constexpr std::array<std::pair<std::string_view, FieldType>, 17> kKeywords{{
      {"kelmFieldTypeInteger", FieldType::kInteger},
      {"kelmFieldTypeSmallInteger", FieldType::kSmallInteger},
      {"kelmFieldTypeBigInteger", FieldType::kBigInteger},
      {"kelmFieldTypeDouble", FieldType::kDouble},
      {"kelmFieldTypeSingle", FieldType::kSingle},
      {"kelmFieldTypeString", FieldType::kString},
      {"kelmFieldTypeDate", FieldType::kDate},
      {"kelmFieldTypeDateOnly", FieldType::kDateOnly},
      {"kelmFieldTypeTimeOnly", FieldType::kTimeOnly},
      {"kelmFieldTypeTimestampOffset", FieldType::kTimestampOffset},
      {"kelmFieldTypeGeometry", FieldType::kGeometry},
      {"kelmFieldTypeOID", FieldType::kOID},
      {"kelmFieldTypeBlob", FieldType::kBlob},
      {"kelmFieldTypeRaster", FieldType::kRaster},
      {"kelmFieldTypeGUID", FieldType::kGUID},
      {"kelmFieldTypeGlobalID", FieldType::kGlobalID},
      {"kelmFieldTypeXML", FieldType::kXML},
  }};
  for (const auto& [word, type] : kKeywords) {
    if (word == keyword) return type;
  }
  return std::nullopt;
}

// Adds one column line for schema.ini and moves the counter on: column 2 named POP of type
// kInteger gives Col2="POP" Long, and `column` becomes 3. A type that has no word here fails
// before the text or the counter is touched.
HRESULT AppendSchemaIniColumn(std::string& text, int& column, std::string_view name, FieldType type) {
  std::string_view word;
  switch (type) {
    case FieldType::kSmallInteger:
      word = "Short";
      break;
    case FieldType::kInteger:
    case FieldType::kOID:
      word = "Long";
      break;
    case FieldType::kSingle:
    case FieldType::kDouble:
      word = "Double";
      break;
    case FieldType::kString:
    case FieldType::kGUID:
    case FieldType::kGlobalID:
      word = "Text";
      break;
    case FieldType::kDate:
      word = "Date";
      break;
    default:
      return E_FAIL;
  }
  text += fmt::format("Col{}=\"{}\" {}\r\n", column++, name, word);
  return S_OK;
}

// A .csv file goes before a .txt file whatever their names, so "b.csv" is taken over "a.txt";
// within one extension the first name in sorted order wins. The sort makes the choice independent
// of the folder's listing order, so analysis, generation and staging of the same folder agree on
// the file.
HRESULT CsvFileHandler::FindDataFile(std::string& file_name) const {
  for (const std::string_view extension : {".csv", ".txt"}) {
    std::vector<FileSystemPath> files;
    RETURN_IF_FAILED(work_folder_.List(files));
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.FileName() < b.FileName(); });
    for (const FileSystemPath& file : files) {
      if (file.IsFile() && file.HasExtension(extension)) {
        file_name = file.FileName();
        return S_OK;
      }
    }
  }
  return ReportError(E_INVALIDARG, "No csv or txt found in item.");
}

// Opens the table and checks that it yields a row. If it yields none and the file does not end in
// a line break, one is appended and the file is opened afresh. The second pass takes the table
// without looking for a row, so a file that has just a header line is changed at most once per
// call and still opens.
HRESULT CsvFileHandler::OpenCsvTable(const std::string& file_name, TablePtr& table) {
  table.reset();
  for (int attempt = 0; attempt < 2; ++attempt) {
    TextFileWorkspaceFactory factory;
    RETURN_IF_FAILED(factory.SetOption("ReadAsManyRowsAsNeeded", false));
    factory.SetCancelTracker(messages_ ? messages_->CancelTracker() : nullptr);
    WorkspacePtr workspace;
    RETURN_IF_FAILED(factory.OpenFromFile(work_folder_, workspace));
    TablePtr opened;
    RETURN_IF_FAILED(workspace->OpenTable(file_name, opened));
    if (attempt == 1) {
      table = opened;
      break;
    }
    Cursor cursor;
    Row row;
    RETURN_IF_FAILED(opened->Search({}, cursor));
    // A cursor at its end returns a success code other than S_OK, so S_OK alone means that a row
    // was read.
    const HRESULT first = cursor.Next(row);
    RETURN_IF_FAILED(first);
    if (first == S_OK) {
      table = opened;
      break;
    }
    // No row: the file may lack its final line break, which some writers leave out.
    const FileSystemPath path = work_folder_ / file_name;
    File file;
    RETURN_IF_FAILED(file.Open(path, File::Mode::kUpdate));
    int64_t size = 0;
    RETURN_IF_FAILED(file.Size(size));
    // For "a,b\r\n1,2", which is 8 bytes long, the two bytes read at offset 6 are ",2", so a break
    // is written at offset 8. A file of one byte is not read: `last` keeps its zero bytes and the
    // break is added. An empty file is left as it is.
    std::string last(2, '\0');
    if (size >= 2) RETURN_IF_FAILED(file.ReadAt(size - 2, last.data(), last.size()));
    if (size == 0 || last == "\r\n") {
      table = opened;
      break;
    }
    RETURN_IF_FAILED(file.WriteAt(size, "\r\n"));
    file.Close();
  }
  return table ? S_OK : E_UNEXPECTED;
}

// The form for callers outside a publish: its post-processing drops derived coordinate columns
// from the result and stores the parameters and options of this analysis, from which
// ReanalyzeForPublish can repeat it.
HRESULT CsvFileHandler::Analyze(const JsonObject& analyze_parameters, const std::optional<PropertySet>& geocode_options,
                                JsonObject& result) {
  return Analyze(&analyze_parameters, geocode_options, result, true);
}

// Builds proposed publish parameters from the table's fields, the delimiter found in the file and
// the location analysis, then adds the records. `result` is emptied at the start and filled as the
// last step, so a failure leaves it empty. Null parameters mean no uniform response and no forced
// address.
HRESULT CsvFileHandler::Analyze(const JsonObject* analyze_parameters, const std::optional<PropertySet>& analyze_options,
                                JsonObject& result, bool post_process) {
  static constexpr ServerLogger log("CsvFileHandler.Analyze");
  const ScopedMethodLogger scope(log, ScopedMethodLogger::Line{kAnalyzeLog, "CsvFileHandler.Analyze"},
                                 {kAnalyzeLog, "CSV analyze ending"});
  result = {};
  std::string file_name;
  RETURN_IF_FAILED(FindDataFile(file_name));
  // The name ends at the first dot, not the last: "roads.north.csv" gives "roads".
  const std::string base_name = BaseName(file_name);
  bool uniform = false;
  bool force_address = false;
  if (analyze_parameters) {
    uniform = IsTrue((*analyze_parameters)["useUniformResponse"]);
    force_address = LocationTypeFromText((*analyze_parameters)["locationType"].Text()) == LocationType::kAddress;
  }

  PublishParametersCsv proposed;
  proposed.name = base_name;
  proposed.columnDelimiter = ",";
  if (uniform) proposed.SetDefaultDrawingInfo();

  TablePtr table;
  RETURN_IF_FAILED(OpenCsvTable(file_name, table));
  char delimiter = ',';
  if (FAILED(TextFileWorkspaceFactory::GetDelimiter(work_folder_ / file_name, delimiter))) return E_FAIL;
  proposed.columnDelimiter = std::string(1, delimiter);

  proposed.layer.name = base_name;
  proposed.layer.fields = table->GetFields();
  for (const Field& field : table->GetFields()) {
    if (field.type == FieldType::kGeometry && field.geometry.type != GeometryType::kNull) {
      proposed.layer.geometryType = static_cast<int>(field.geometry.type);
    }
  }
  proposed.layer.BuildTemplates();
  // Must come before WriteJson, which writes the layer and the location that are handed over here.
  // The location is also what post-processing later reads the coordinate field names from.
  RETURN_IF_FAILED(AnalyzeLocation(analyze_parameters, analyze_options, table->GetFields(), true, force_address,
                                   proposed.layer, proposed.location));

  JsonObject publish_parameters;
  RETURN_IF_FAILED(proposed.WriteJson(publish_parameters));
  JsonArray records;
  RETURN_IF_FAILED(SerializeRecordSetToJson(*table, records));
  if (post_process && FAILED(PostProcessAnalyzeResult(analyze_parameters, analyze_options, proposed.location, records,
                                                      publish_parameters))) {
    return E_FAIL;
  }

  JsonObject analysis{{"publishParameters", publish_parameters}, {"records", records}};
  if (verbose_log_) log.Detail("Root JSON (out): {}", analysis.ToString());
  File data;
  // The size is an extra: if the file cannot be opened or measured, the analysis succeeds without
  // "fileSize". Error info left by such an attempt is cleared below, so that it does not accompany
  // a success.
  if (!data_file_path_.IsEmpty() && SUCCEEDED(data.Open(data_file_path_, File::Mode::kRead))) {
    int64_t size = 0;
    if (SUCCEEDED(data.Size(size))) analysis.Set("fileSize", size);
  }
  ClearErrorInfo();
  result = std::move(analysis);
  return S_OK;
}

// Takes coordinate columns that were derived rather than typed by the user out of both the records
// and the layer's fields. They come from two sources: the latitude and longitude fields of a
// grid-reference location, and X and Y pairs recognized by name. Having no such column is no
// error, since the removal then returns S_FALSE.
HRESULT CsvFileHandler::PostProcessAnalyzeResult(const JsonObject* analyze_parameters,
                                                 const std::optional<PropertySet>& analyze_options,
                                                 const LocationInfo& location, JsonArray& records,
                                                 JsonObject& publish_parameters) const {
  std::vector<std::string> names;
  if (IsGridReferenceType(location.coordinateFieldType) && !location.latitudeFieldName.empty() &&
      !location.longitudeFieldName.empty()) {
    names = {location.latitudeFieldName, location.longitudeFieldName};
  }
  // This fails when there are no records. The names gathered so far are then unchanged, and they
  // are still removed from the layer's fields below.
  IgnoreFailure(CollectDerivedCoordinateNames(records, names));
  ClearErrorInfo();
  if (!names.empty()) {
    for (const JsonValue& record : records) {
      // This is a handle on the record's own members, so the removals show in `records` without
      // being written back.
      std::optional<JsonObject> attributes = record.AsObject();
      if (!attributes) return E_FAIL;
      for (const std::string& name : names) {
        if (name.empty()) return E_FAIL;
        attributes->Remove(name);
      }
    }
  }
  if (FAILED(RemoveFieldsFromLayerInfo(publish_parameters, names))) return E_FAIL;
  if (analyze_parameters) publish_parameters.Set("analyzeParameters", *analyze_parameters);
  if (analyze_options) publish_parameters.Set("analyzeOptions", StorableAnalyzeOptions(*analyze_options));
  return S_OK;
}

// Adds the names of derived coordinate columns, judged by the first record alone. A name counts
// when its base and its partner exist too: with LOC, LOC_X and LOC_Y, the last two are added, but
// LOC_X without LOC or without LOC_Y is taken for a column of the user's own. Passing through a
// set leaves the names sorted and without duplicates.
HRESULT CsvFileHandler::CollectDerivedCoordinateNames(const JsonArray& records, std::vector<std::string>& names) {
  if (records.IsEmpty()) return E_FAIL;
  const std::optional<JsonObject> attributes = records[0].AsObject();
  if (!attributes) return E_FAIL;
  std::set<std::string> found(names.begin(), names.end());
  for (const JsonMember& member : *attributes) {
    const std::string& name = member.name;
    if (name.size() < 2) continue;
    const bool x = EndsWithNoCase(name, "_X");
    if (!x && !EndsWithNoCase(name, "_Y")) continue;
    const std::string base = name.substr(0, name.size() - 2);
    if (attributes->Has(base) && attributes->Has(base + (x ? "_Y" : "_X"))) found.insert(name);
  }
  names.assign(found.begin(), found.end());
  return S_OK;
}

// Edits the layer in place although the parameters are const, since the objects taken from them
// share their members. Returns S_FALSE when there is nothing to remove.
HRESULT CsvFileHandler::RemoveFieldsFromLayerInfo(const JsonObject& publish_parameters,
                                                  const std::vector<std::string>& names) {
  if (names.empty()) return S_FALSE;
  if (ContainsNoCase(names, "")) return E_FAIL;
  std::optional<JsonObject> layer_info = publish_parameters["layerInfo"].AsObject();
  const std::optional<JsonArray> fields = layer_info ? (*layer_info)["fields"].AsArray() : std::nullopt;
  if (!fields) return E_FAIL;
  // The remaining fields go into a new list that replaces the old one only after every field has
  // proved to be an object with a name, so a malformed field fails while the layer is still
  // unchanged.
  JsonArray kept;
  for (const JsonValue& field : *fields) {
    const std::string name = field["name"].Text();
    if (!field.AsObject() || name.empty()) return E_FAIL;
    if (!ContainsNoCase(names, name)) kept.Add(field);
  }
  layer_info->Set("fields", kept);
  for (const JsonValue& element : (*layer_info)["templates"].Elements()) {
    if (!element.AsObject()) return E_FAIL;
    std::optional<JsonObject> attributes = element["prototype"]["attributes"].AsObject();
    if (!attributes) continue;
    // The analysis writes the attributes as null: an attribute goes whatever its value.
    for (const std::string& name : names) attributes->Remove(name);
  }
  return S_OK;
}

// Brings the request in line with the file, checks the row count and imports the rows. The
// request's own object is edited on the way, because `parameters` shares its members.
HRESULT CsvFileHandler::Generate(const JsonObject& publish_parameters,
                                 const std::optional<PropertySet>& geocode_options, std::string& result) {
  static constexpr ServerLogger log("CsvFileHandler.Generate");
  const ScopedMethodLogger scope(log, ScopedMethodLogger::Line{kGenerateLog, "CsvFileHandler.Generate"},
                                 {kGenerateLog, "CSV generate ending"});
  result.clear();
  std::string file_name;
  RETURN_IF_FAILED(FindDataFile(file_name));
  // Needed before the merge, which dereferences the request's layer without testing for it.
  if (!publish_parameters["layerInfo"].AsObject()) return ReportTo(messages_, log, Message::kNoLayerInfo);
  TablePtr table;
  RETURN_IF_FAILED(OpenCsvTable(file_name, table));
  JsonObject parameters = publish_parameters;
  // The record limit that the caller asked for: the merge below writes a new layer's default in its place.
  const int64_t limit = GenerateRowLimit(parameters);
  if (FAILED(AddCoordinateFields(parameters))) return E_FAIL;
  MergeFileIntoParameters(*table, parameters);

  int64_t count = 0;
  RETURN_IF_FAILED(table->Count({}, count));
  // A count equal to the limit passes: with a limit of 1000, 1000 rows are imported and 1001 are
  // refused. The check comes before the import, so a file that is too long is not imported in
  // part.
  if (count > limit) return ReportTo(messages_, log, Message::kTooManyRecords);
  return GenerateFeatures(*table, parameters, geocode_options, result);
}

// Starts from the file's fields, reads the request over them and puts the outcome back into the
// request's object. It is a best effort: if a step fails, the parameters stay as they came and the
// error is cleared. The caller must have made sure that "layerInfo" is an object.
void CsvFileHandler::MergeFileIntoParameters(Table& table, const JsonObject& parameters) const {
  static constexpr ServerLogger log("CsvFileHandler.Generate");
  PublishParametersCsv merged;
  merged.columnDelimiter = ",";
  merged.layer.fields = table.GetFields();
  merged.layer.BuildTemplates();
  const std::optional<JsonObject> request_layer = parameters["layerInfo"].AsObject();
  JsonObject merged_json;
  // The comma operator discards the delimiter's result, so a request without one keeps the "," set
  // above instead of stopping the merge. WriteJson must return exactly S_OK: S_FALSE also leaves
  // the request unmerged.
  if (SUCCEEDED(merged.PublishParameters::ReadJson(&parameters)) &&
      (ReadJsonString(parameters, "columnDelimiter", merged.columnDelimiter), true) &&
      SUCCEEDED(merged.location.ReadJson(&parameters)) && SUCCEEDED(merged.layer.ReadJson(&*request_layer)) &&
      merged.WriteJson(merged_json) == S_OK) {
    // The merge writes a column of grid references without its coordinate fields, which the import needs.
    if (SUCCEEDED(AddCoordinateFields(merged_json))) {
      if (verbose_log_) log.Detail("merged pubParams: {}", merged_json.ToString());
      ReplaceMembers(parameters, merged_json);
    }
  }
  ClearErrorInfo();
}

// The location type picks the import: by coordinates, by geocoding, or as a plain table. A type
// that is missing or not text fails at once, and a text that names none of the three reaches the
// error at the end. The counts of accepted and rejected addresses are -1 where nothing was
// geocoded.
HRESULT CsvFileHandler::GenerateFeatures(Table& table, const JsonObject& parameters,
                                         const std::optional<PropertySet>& geocode_options, std::string& result) {
  WorkspacePtr target;
  RETURN_IF_FAILED(OpenScratchWorkspace(target));
  const JsonValue& location_type = parameters["locationType"];
  if (!location_type.IsString()) return E_FAIL;
  const std::optional<LocationType> type = LocationTypeFromText(location_type.Text());
  TablePtr features;
  if (type == LocationType::kCoordinates) {
    RETURN_IF_FAILED(ImportCsvWithCoordinates(table, parameters, parameters, *target, features));
    return BuildGenerateResult(parameters, *features, -1, -1, result);
  }
  if (type == LocationType::kAddress) {
    if (!Geocoding()) return SetErrorInfo(E_NOTIMPL, "Addresses cannot be geocoded on this server.");
    GeocodeCounts counts;
    RETURN_IF_FAILED(Geocoding()->ImportCsvWithAddresses(*this, geocode_options, table, parameters, parameters, *target,
                                                         features, nullptr, counts));
    return BuildGenerateResult(parameters, *features, static_cast<int>(counts.accepted),
                               static_cast<int>(counts.rejected), result);
  }
  if (type == LocationType::kNone) {
    RETURN_IF_FAILED(ImportCsvAsTable(table, parameters, *target, features));
    return BuildGenerateResult(parameters, *features, -1, -1, result);
  }
  return ReportError(E_INVALIDARG, "Unsupported publish parameter location type.");
}

// Repeats the stored analysis to recover the coordinate fields that post-processing took out of
// the published parameters. `reanalyzed` stays empty unless every step succeeds.
HRESULT CsvFileHandler::ReanalyzeForPublish(const JsonObject& publish_parameters,
                                            const std::optional<PropertySet>& geocode_options, JsonObject& reanalyzed) {
  reanalyzed = {};
  const std::optional<JsonObject> stored = publish_parameters["analyzeParameters"].AsObject();
  std::optional<JsonObject> analyze_parameters;
  if (stored) {
    // Cloned, because the removal below would otherwise also change the analysis parameters stored
    // in the request.
    analyze_parameters = stored->Clone();
    // A stored choice of addresses would keep the analysis from finding coordinates.
    if (LocationTypeFromText((*analyze_parameters)["locationType"].Text()) == LocationType::kAddress) {
      analyze_parameters->Remove("locationType");
    }
  }
  std::optional<PropertySet> analyze_options;
  if (const std::optional<JsonObject> options = publish_parameters["analyzeOptions"].AsObject()) {
    analyze_options = PropertySet::FromJson(*options);
  }
  // The stored options hold no token: the run's own geocode options give it.
  if (geocode_options) {
    if (!analyze_options) analyze_options.emplace();
    // Options of the run are laid over the stored ones, so for a name that is in both, the run's
    // value wins.
    for (const JsonMember& option : *geocode_options) analyze_options->Set(option.name, option.value);
  }
  JsonObject result;
  // Post-processing is off, so the derived coordinate columns stay among the layer's fields, where
  // a grid-reference publish needs them.
  RETURN_IF_FAILED(Analyze(analyze_parameters ? &*analyze_parameters : nullptr, analyze_options, result, false));
  JsonObject parameters = result["publishParameters"].Members();
  RETURN_IF_FAILED(AddCoordinateFields(parameters));
  reanalyzed = parameters;
  return S_OK;
}

// Gives a grid-reference request the coordinate fields that the import relies on; any other
// request returns S_FALSE untouched. For a new service the fresh analysis replaces the request
// except for some kept members. For an overwrite the request stays, and just the field lists and
// the coordinate field names are taken from the analysis.
HRESULT CsvFileHandler::UpdateParametersForMGRS(const JsonObject& publish_parameters, const JsonObject* publish_options,
                                                const std::optional<PropertySet>& geocode_options) {
  static constexpr ServerLogger log("CsvFileHandler::UpdateParametersForMGRS");
  if (!IsGridReferenceType(publish_parameters["coordinateFieldType"].Text())) return S_FALSE;
  if (verbose_log_) log.Detail("Input publish parameters: {}", publish_parameters.ToString());
  const bool overwrite = publish_options && IsTrue((*publish_options)["overwrite"]);
  JsonObject reanalyzed;
  RETURN_IF_FAILED(ReanalyzeForPublish(publish_parameters, geocode_options, reanalyzed));
  if (!overwrite) {
    const JsonObject layer_info = publish_parameters["layerInfo"].Members();
    // Both values are read before ReplaceMembers puts the analyzed layer in place of the requested
    // one, and are written into the new layer afterwards. A request with a limit of 500 keeps 500,
    // and one without a limit gets 2000.
    const std::string capabilities = layer_info["capabilities"].Text();
    const int max_record_count = layer_info["maxRecordCount"].AsInt().value_or(kGridReferenceRecordLimit);
    // The request's own choices stay: the service's name, where it lies, its record limit, its time zone, and the
    // column of grid references that places the rows, though the file may also have columns that the analysis takes
    // for coordinates.
    for (const std::string_view kept : {"name", "targetSR", "maxRecordCount", "dateFieldsTimeReference", "locationType",
                                        "coordinateFieldType", "coordinateFieldName"}) {
      // A member that the request lacks is not blanked: the value from the analysis stands.
      if (const JsonValue* value = publish_parameters.Find(kept)) reanalyzed.Set(kept, *value);
    }
    // The members are swapped inside the same object, so the caller, which holds a handle on it,
    // goes on with the new ones.
    ReplaceMembers(publish_parameters, reanalyzed);
    JsonObject new_layer = publish_parameters["layerInfo"].Members();
    if (!capabilities.empty()) new_layer.Set("capabilities", capabilities);
    new_layer.Set("maxRecordCount", max_record_count);
  } else {
    const std::optional<JsonArray> fields = reanalyzed["layerInfo"]["fields"].AsArray();
    if (fields) {
      if (std::optional<JsonObject> layer_info = publish_parameters["layerInfo"].AsObject()) {
        layer_info->Set("fields", *fields);
      }
      if (std::optional<JsonObject> first = publish_parameters["layers"].Elements()[0].AsObject()) {
        first->Set("fields", *fields);
      }
    }
    const std::string latitude = reanalyzed["latitudeFieldName"].Text();
    const std::string longitude = reanalyzed["longitudeFieldName"].Text();
    // The names are taken as a pair or not at all, since one coordinate cannot place a row. They
    // are set through a second handle on the request's own object.
    if (!latitude.empty() && !longitude.empty()) {
      JsonObject parameters = publish_parameters;
      parameters.Set("latitudeFieldName", latitude);
      parameters.Set("longitudeFieldName", longitude);
    }
  }
  // The coordinates are those of the grid references that the request names.
  JsonObject placed = publish_parameters;
  RETURN_IF_FAILED(AddCoordinateFields(placed));
  if (verbose_log_) log.Detail("Output publish parameters: {}", publish_parameters.ToString());
  return S_OK;
}

// Checks the request, settles the column types and hands the open table to the staging itself. The
// types come first because the staging reads its rows from that table. `staged` is emptied at the
// start, so it holds no earlier path after a failure.
HRESULT CsvFileHandler::StageLocalPath(const JsonObject& publish_parameters,
                                       const std::optional<PropertySet>& geocode_options,
                                       const JsonObject* publish_options, FileSystemPath& staged) {
  static constexpr ServerLogger log("CsvFileHandler.StageLocalPath");
  const ScopedMethodLogger scope(log, ScopedMethodLogger::Line{kStageLocalPathLog, "CsvFileHandler.StageLocalPath"},
                                 {kStageLocalPathLog, "CsvFileHandler StageLocalPath End"});
  staged = {};
  std::string file_name;
  RETURN_IF_FAILED(FindDataFile(file_name));
  if (publish_parameters["name"].Text().empty()) {
    return ReportTo(messages_, log, Message::kPublishParametersWithoutName);
  }
  TablePtr table;
  RETURN_IF_FAILED(CoerceFieldTypes(publish_parameters, file_name, table));
  return StageLocalPathImpl(publish_parameters, publish_parameters, geocode_options, publish_options, *table, staged);
}

// Compares the types that the request asks for with those detected in the file and, where at least
// one column is to be widened, writes a schema.ini and opens the table again under it. Each
// requested field must have a name, a type and a column in the file. A narrowing request is no
// error: a column detected as kDouble and requested as kInteger stays kDouble.
HRESULT CsvFileHandler::CoerceFieldTypes(const JsonObject& publish_parameters, const std::string& file_name,
                                         TablePtr& table) {
  static constexpr ServerLogger log("CsvFileHandler.CoerceFieldTypes");
  // The file is scanned again only when its types change.
  RETURN_IF_FAILED(OpenCsvTable(file_name, table));
  const Fields columns = table->GetFields();
  JsonObject layer_info;
  if (const HRESULT hr = GetLayerInfoJson(publish_parameters, layer_info); FAILED(hr)) {
    log.Error("Unable to find layerInfo in publish parameters.");
    return hr;
  }
  const std::optional<JsonArray> fields = layer_info["fields"].AsArray();
  if (!fields) {
    log.Error("publishParameters.layerInfo.fields not found.");
    return SetErrorInfo(E_FAIL, "publishParameters.layerInfo.fields not found.");
  }
  // The text is built up along with the comparison and thrown away if no type changes. Columns
  // that keep their detected type are written too, so that the file describes more than the
  // changed ones.
  std::string text = fmt::format("[{}]\r\nColNameHeader=True\r\n", file_name);
  int column = 1;
  bool changed = false;
  for (const JsonValue& field : *fields) {
    const std::string name = field["name"].Text();
    const std::string type = field["type"].Text();
    if (!field.AsObject() || name.empty() || type.empty()) {
      return SetErrorInfo(E_FAIL, "A field of the publish parameters has no name or no type.");
    }
    const int index = FindField(columns, name);
    if (index < 0) {
      log.Error("Field in pubParams.layerInfo not found in CSV file: {}.", name);
      return SetErrorInfo(E_FAIL, fmt::format("The publish parameters name a field that the file lacks: {}.", name));
    }
    const FieldType detected = columns[index].type;
    const std::optional<FieldType> requested = FieldTypeFromKeyword(type);
    FieldType written = detected;
    // Only a type that holds every value of the detected one is taken.
    if (requested && *requested != detected) {
      // Any type may become text. A 16-bit integer also fits the 24-bit significand of a single,
      // but a 32-bit one does not: 16777217 would turn into 16777216, so kInteger widens to
      // kDouble and not to kSingle.
      const bool widens =
          *requested == FieldType::kString ||
          (detected == FieldType::kSmallInteger &&
           (*requested == FieldType::kInteger || *requested == FieldType::kSingle ||
            *requested == FieldType::kDouble)) ||
          ((detected == FieldType::kInteger || detected == FieldType::kSingle) && *requested == FieldType::kDouble);
      if (widens) {
        written = *requested;
        changed = true;
      }
    }
    IgnoreFailure(AppendSchemaIniColumn(text, column, name, written));
  }
  if (!changed) return S_OK;
  // The table in hand still has the detected types. It is let go first, and the one opened after
  // schema.ini is written takes its place.
  table.reset();
  RETURN_IF_FAILED(PortalUtils::WriteTextFileUtf8(text, work_folder_ / "schema.ini"));
  return OpenCsvTable(file_name, table);
}

// Settles the parameters, stages the data, publishes the staged definition and then updates the
// item's stored parameters. The order matters: staging reads the location and fields settled
// before it, and the publishing call needs the staged path. `results` is set at the end, so a
// failed publish leaves it alone.
HRESULT CsvFileHandler::Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                                JsonObject* publish_options, std::string& results) {
  static constexpr ServerLogger log("UpdateItemPubParamsJson");
  OverwritePubParamsBuilder_CSV builder;
  JsonObject parameters = publish_parameters;
  RETURN_IF_FAILED(PrepareOverwrite(parameters, publish_options, &builder));

  const JsonValue& location_type = parameters["locationType"];
  // Data published without a location is analyzed again in case it has coordinates after all. If
  // both field names are found they are kept in the handler, while the request's location type
  // stays as it is. A failure of this analysis does not stop the publish. A location type that is
  // missing or not text takes the other branch.
  if (location_type.IsString() && LocationTypeFromText(location_type.Text()) == LocationType::kNone) {
    JsonObject reanalyzed;
    if (SUCCEEDED(ReanalyzeForPublish(parameters, geocode_options, reanalyzed))) {
      const std::string latitude = reanalyzed["latitudeFieldName"].Text();
      const std::string longitude = reanalyzed["longitudeFieldName"].Text();
      if (!latitude.empty() && !longitude.empty()) {
        latitude_field_name_ = latitude;
        longitude_field_name_ = longitude;
      }
    }
    ClearErrorInfo();
  } else {
    RETURN_IF_FAILED(UpdateParametersForMGRS(parameters, publish_options, geocode_options));
  }

  FileSystemPath staged;
  RETURN_IF_FAILED(StageLocalPath(parameters, geocode_options, publish_options, staged));
  RETURN_IF_FAILED(ApplyDateFieldsTimeReference(parameters, publish_options));
  // From here on the options are required, since they carry the staged path to the publishing
  // call.
  if (!publish_options) return E_FAIL;
  if (!staged.IsEmpty()) publish_options->Set("sdFullPath", staged.Text());
  std::string text;
  RETURN_IF_FAILED(PortalUtils::PublishServiceDefinition(*publish_options, &text));
  JsonObject published;
  RETURN_IF_FAILED(JsonObject::Parse(text, published));
  // The service is already published at this point, so a failure to update the item is logged as a
  // warning and cleared: returning it would report a running service as failed.
  if (FAILED(UpdateItemPubParamsJson(*publish_options, published))) {
    log.Warning("Failed to update publishParameters.json in the service item.");
    log.LogErrorInfo("UpdateItemPubParamsJson", E_FAIL);
    ClearErrorInfo();
  }
  if (!text.empty()) results = text;
  return S_OK;
}

}  // namespace zandrel
