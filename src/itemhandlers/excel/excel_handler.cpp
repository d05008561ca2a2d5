/*
 * Turns a workbook into proposed publish parameters, or publishes one of its sheets. Both paths
 * find the workbook in the work folder, open a scratch workspace and have the ExcelAnalyze tool
 * describe the sheets as JSON, which is read into ExcelWorkbookInfo. Analyze then builds a layer
 * for each sheet, while Publish settles an overwrite first and goes through StageLocalPath, which
 * picks the sheet, imports it as a table and fills grid coordinates before the base class stages
 * it. The publish options carry state between the steps: the time reference and the staged path
 * must be in them before PublishServiceDefinition is called.
 */
#include "itemhandlers/excel/excel_handler.h"

#include "handlers/overwrite_builders.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geometry/grid_references.h"
#include "portal/publishing/tool_runner.h"

namespace zandrel {
namespace {

constexpr ServerLogger kAnalyzeLog("ExcelHandler:Analyze(...)");
constexpr ServerLogger kDescribeLog("ExcelHandler::DescribeExcel");
constexpr ServerLogger kMergeLog("ExcelHandler.MergeLayerInfoInfoLayer0");
constexpr ServerLogger kStageLog("ExcelHandler.StageLocalPath");
constexpr ServerLogger kItemLog("UpdateItemPubParamsJson", {.warning = LogCode::kStep});

// Decides both which sheet columns get companion columns in ReadJson and which layers lose them
// again in RemoveDerivedCoordinateFieldsFromLayers, so the two stay in step. "mgrs" passes as well
// as "MGRS".
bool IsGridReferenceType(std::string_view type) { return EqualsNoCase(type, "MGRS") || EqualsNoCase(type, "USNG"); }

// Never fails: a keyword outside the table becomes a text column, so a new type from the tool
// doesn't stop the analysis. "double" gives kDouble, "TIME" gives kString.
FieldType FieldTypeOfKeyword(std::string_view keyword) {
  static constexpr std::pair<std::string_view, FieldType> kTypes[] = {
      {"TEXT", FieldType::kString},        {"FLOAT", FieldType::kSingle},  {"DOUBLE", FieldType::kDouble},
      {"SHORT", FieldType::kSmallInteger}, {"LONG", FieldType::kInteger},  {"DATE", FieldType::kDate},
      {"BLOB", FieldType::kBlob},          {"RASTER", FieldType::kRaster}, {"GUID", FieldType::kGlobalID}};
  for (const auto& [name, type] : kTypes) {
    if (EqualsNoCase(name, keyword)) return type;
  }
  return FieldType::kString;
}

// The layer that a workbook's publish parameters publish: the first of "layers".
HRESULT FirstLayer(const JsonObject& publish_parameters, JsonObject& layer) {
  // Anything but an object in first place is E_FAIL, so callers use the layer without a further
  // test. MergeLayerInfoInfoLayer0 turns that failure into "nothing to merge".
  const std::optional<JsonObject> first = publish_parameters["layers"].Elements()[0].AsObject();
  if (!first) return Fail(E_FAIL, "The publish parameters have no layers.");
  layer = *first;
  return S_OK;
}

// The coordinates that a column of grid references names, into its latitude and longitude columns.
HRESULT FillGridCoordinates(Table& table, const JsonObject& layer) {
  const std::string latitude = layer["latitudeFieldName"].Text();
  const std::string longitude = layer["longitudeFieldName"].Text();
  // Tested before the table is touched: a layer that names just one of the two columns adds none.
  if (latitude.empty() || longitude.empty()) return Fail(E_FAIL, "The layer names no coordinate fields.");
  const std::string grid = layer["coordinateFieldName"].Text();
  // The table holds the sheet's columns alone: a column of the coordinates' name is the sheet's own, whose values the
  // coordinates would take the place of.
  for (const std::string& name : {latitude, longitude}) {
    if (table.FindField(name) >= 0) {
      return Fail(E_FAIL,
                  "The sheet has a column '{}' of its own, where the coordinates of the grid references in '{}' go: "
                  "rename that column.",
                  name, grid);
    }
    RETURN_IF_FAILED(table.AddField({.name = name, .type = FieldType::kDouble, .alias = name}));
  }
  // The indexes are looked up after both columns were added; before that, the coordinate columns
  // would have none.
  const int grid_index = table.FindField(grid);
  const int latitude_index = table.FindField(latitude);
  const int longitude_index = table.FindField(longitude);
  if (grid.empty() || grid_index < 0 || latitude_index < 0 || longitude_index < 0) {
    return Fail(E_FAIL, "The table has no column '{}' of grid references.", grid);
  }
  // The rows are gathered first and written afterwards, so no row changes while the cursor is
  // still walking the table. The whole sheet is in memory meanwhile.
  std::vector<Row> rows;
  Cursor cursor;
  RETURN_IF_FAILED(table.Search({}, cursor));
  RETURN_IF_FAILED(cursor.ForEach([&](const Row& row) {
    rows.push_back(row);
    return S_OK;
  }));
  for (Row& row : rows) {
    // get_if gives null for a cell that holds no string, so an empty cell or a number is passed
    // over instead of throwing as std::get would.
    const auto* text = std::get_if<std::string>(&row[grid_index]);
    double y = 0;
    double x = 0;
    // A row whose reference is missing or names no square keeps empty coordinates.
    if (!text || Trim(*text).empty() || FAILED(GridReferenceToLatLon(Trim(*text), y, x))) continue;
    // The converter gives latitude first, in y. A reference at 48 north and 11 east has y = 48 and
    // x = 11, so 48 goes to the latitude column and 11 to the longitude column.
    row[latitude_index] = y;
    row[longitude_index] = x;
    RETURN_IF_FAILED(table.UpdateRow(row, Stamping::kLeave));
  }
  return S_OK;
}

}  // namespace

// Builds the field list in the sheet's column order, with the companions put in as it goes. The
// columns "Site" (TEXT) and "Grid" (MGRS) give four fields: Site, Grid_X, Grid_Y, Grid.
HRESULT ExcelSheetInfo::ReadJson(const JsonObject& json) {
  RETURN_IF_FAILED(json.Require("id", id));
  RETURN_IF_FAILED(json.Require("name", name));
  JsonArray list;
  RETURN_IF_FAILED(json.Require("fields", list));
  // Reading into the same object again replaces its columns instead of adding to them.
  fields.clear();
  for (const JsonValue& element : list) {
    const std::string field_name = element["name"].Text();
    std::string type = element["type"].Text();
    if (!element.AsObject() || field_name.empty() || type.empty()) {
      return Fail(E_FAIL, "A column of the sheet '{}' has no name or no type.", name);
    }
    if (IsGridReferenceType(type)) {
      // The companions go in before the column itself is pushed, which sets their order. The
      // column then counts as TEXT, since it keeps the reference as written.
      RETURN_IF_FAILED(AddCoordinateCompanionFields(fields, field_name));
      type = "TEXT";
    }
    Field field{field_name, FieldTypeOfKeyword(type)};
    // A missing, zero or negative length leaves the default of Field in place; a length of 50 is
    // taken as it is.
    if (const std::optional<int> length = element["length"].AsInt(); length && *length > 0) field.length = *length;
    fields.push_back(std::move(field));
  }
  return S_OK;
}

// Sheets are appended to those the object already holds, so pass a fresh one, as Analyze and
// StageLocalPath do. One bad sheet fails the whole reading, and the sheets before it stay in the
// list.
HRESULT ExcelWorkbookInfo::ReadJson(std::string_view text) {
  JsonObject json;
  RETURN_IF_FAILED(JsonObject::Parse(text, json));
  const std::optional<JsonArray> list = json["sheets"].AsArray();
  if (!list) return Fail(E_FAIL, "The description of the workbook lists no sheets.");
  for (const JsonValue& element : *list) {
    const std::optional<JsonObject> object = element.AsObject();
    if (!object) return Fail(E_FAIL, "A sheet of the workbook's description is no object.");
    ExcelSheetInfo sheet;
    RETURN_IF_FAILED(sheet.ReadJson(*object));
    sheets.push_back(std::move(sheet));
  }
  return S_OK;
}

HRESULT AddCoordinateCompanionFields(Fields& fields, std::string_view name) {
  // An empty name would make columns called just "_X" and "_Y", which nothing could trace back to
  // their source.
  if (name.empty()) return Fail(E_INVALIDARG, "A grid reference column needs a name.");
  for (const char* suffix : {"_X", "_Y"}) {
    const std::string companion = fmt::format("{}{}", name, suffix);
    fields.push_back({.name = companion, .type = FieldType::kDouble, .alias = companion});
  }
  return S_OK;
}

// Works by name, not by origin: with "Grid" as the coordinate field of type MGRS, the fields
// Grid_X and Grid_Y go, in any case of letters. Only the column that locates the layer counts, so
// the companions of a second grid reference column stay. Layers located in another way are left
// alone.
HRESULT RemoveDerivedCoordinateFieldsFromLayers(const JsonObject& publish_parameters) {
  const std::optional<JsonArray> layers = publish_parameters["layers"].AsArray();
  if (!layers) return Fail(E_FAIL, "The publish parameters have no layers.");
  for (const JsonValue& element : *layers) {
    std::optional<JsonObject> layer = element.AsObject();
    if (!layer) return Fail(E_FAIL, "A layer of the publish parameters is no object.");
    const std::string grid = (*layer)["coordinateFieldName"].Text();
    if (!IsGridReferenceType((*layer)["coordinateFieldType"].Text()) || grid.empty()) continue;
    const std::string x = grid + "_X";
    const std::string y = grid + "_Y";
    JsonArray kept;
    for (const JsonValue& field : (*layer)["fields"].Elements()) {
      const std::string name = field["name"].Text();
      if (!EqualsNoCase(name, x) && !EqualsNoCase(name, y)) kept.Add(field);
    }
    // A layer without "fields" isn't given an empty list.
    if (layer->Has("fields")) layer->Set("fields", kept);
    for (const JsonValue& layer_template : (*layer)["templates"].Elements()) {
      // The prototypes hold attributes by field name, so the two must go here as well, or a
      // template would still name columns that the layer no longer lists.
      JsonObject attributes = layer_template["prototype"]["attributes"].Members();
      attributes.Remove(x);
      attributes.Remove(y);
    }
  }
  return S_OK;
}

HRESULT ExcelHandler::FindWorkbook(FileSystemPath& workbook, std::string& file_name) const {
  // The second search runs only when the first finds nothing, so an .xlsx file wins over an .xls
  // file in the same folder. The error comes only when both fail.
  if (FAILED(FindFirstFileName(work_folder_, "*.xlsx", file_name)) &&
      FAILED(FindFirstFileName(work_folder_, "*.xls", file_name))) {
    return SetErrorInfo(E_INVALIDARG, "No excel file found in item.");
  }
  return work_folder_.Child(file_name, workbook);
}

// The tool takes the path of a geodatabase beside the workbook, so the caller must have opened a
// workspace first, even when, as in Analyze, no table is made in it.
HRESULT ExcelHandler::DescribeExcel(const Workspace& workspace, const FileSystemPath& workbook,
                                    ExcelWorkbookInfo& info) const {
  std::string workspace_path;
  RETURN_IF_FAILED(GetWorkspaceDatabasePath(workspace, workspace_path));
  kDescribeLog.Detail("Invoking ExcelAnalyze(excel={},validationWorkspace={}).", workbook.Text(), workspace_path);
  std::vector<GPData> outputs;
  RETURN_IF_FAILED(PortalUtils::ExecuteTool("ExcelAnalyze", {workbook.Text(), workspace_path}, &outputs));
  // The tool can succeed and still give no output, so this is tested before the first output is
  // read.
  if (outputs.empty() || IsEmpty(outputs[0])) return Fail(E_FAIL, "ExcelAnalyze returned an empty result");
  const std::string text = ToText(outputs[0]);
  kDescribeLog.Detail("Excel workbook info: {}", text);
  // The text is logged with the failure, since the error code alone wouldn't show which
  // description could not be read. The code goes back unchanged.
  if (const HRESULT hr = info.ReadJson(text); FAILED(hr)) {
    kDescribeLog.Error("Failed to load excel info from this json: {}", text);
    return hr;
  }
  return S_OK;
}

// Works from the description of the columns alone and imports no sheet. One sheet whose location
// can't be analyzed fails the whole analysis, and the result is then left as it was.
HRESULT ExcelHandler::Analyze(const JsonObject& analyze_parameters, const std::optional<PropertySet>& geocode_options,
                              JsonObject& result) {
  FileSystemPath workbook;
  std::string file_name;
  RETURN_IF_FAILED(FindWorkbook(workbook, file_name));
  WorkspacePtr validation;
  RETURN_IF_FAILED(OpenScratchWorkspace(validation));
  ExcelWorkbookInfo info;
  RETURN_IF_FAILED(DescribeExcel(*validation, workbook, info));

  // Empty parameters are passed on as null, so AnalyzeLocation gets either no parameters or some
  // with content.
  const JsonObject* parameters = analyze_parameters.IsEmpty() ? nullptr : &analyze_parameters;
  const bool uniform = analyze_parameters["useUniformResponse"].AsBool().value_or(false);
  const bool force_address = EqualsNoCase(analyze_parameters["locationType"].Text(), "address");
  PublishParametersExcelWorkbook proposed;
  // The proposed service name is the file's name without its extension: "Sales.xlsx" gives
  // "Sales".
  proposed.name = FileSystemPath(file_name).BaseName();
  for (const ExcelSheetInfo& sheet : info.sheets) {
    LayerInfoExcelSheet& layer = proposed.sheets.emplace_back();
    layer.id = sheet.id;
    // The sheet's id and name are stored apart from the layer's own, because StageLocalPath later
    // finds the sheet by these two members. A renamed layer still leads to its sheet.
    layer.excelSheetId = sheet.id;
    layer.name = sheet.name;
    layer.excelSheetName = sheet.name;
    layer.fields = sheet.fields;
    layer.BuildTemplates();
    if (uniform) layer.SetDefaultDrawingInfo();
    RETURN_IF_FAILED(
        AnalyzeLocation(parameters, geocode_options, sheet.fields, true, force_address, layer, layer.location));
  }
  JsonObject publish_parameters;
  RETURN_IF_FAILED(proposed.WriteJson(publish_parameters));
  // The analysis goes on without: the columns then show as they are.
  IgnoreFailure(RemoveDerivedCoordinateFieldsFromLayers(publish_parameters));
  result = {{"publishParameters", publish_parameters}, {"records", nullptr}};
  // The size is left out, not set to zero, when there is no data file.
  if (DataFilePath().IsFile()) result.Set("fileSize", DataFilePath().FileSize());
  kAnalyzeLog.Detail("final RootParms: {}", result.ToString());
  return S_OK;
}

HRESULT ExcelHandler::ApplyDateFieldsTimeReference(const JsonObject& publish_parameters, JsonObject* publish_options) {
  // S_FALSE counts as success, so Publish goes on past this call and reports the missing options
  // itself.
  if (!publish_options) return S_FALSE;
  JsonObject layer;
  RETURN_IF_FAILED(FirstLayer(publish_parameters, layer));
  if (const std::optional<JsonObject> reference = layer["dateFieldsTimeReference"].AsObject()) {
    if (const std::string zone = (*reference)["timeZone"].Text(); !zone.empty()) {
      publish_options->Set("dateFieldsTimezoneID", zone);
    }
    // Only a true JSON boolean is passed on, and it is written as the text "true" or "false". With
    // "respectDaylightSaving" missing, the option isn't set at all, which differs from "false".
    if (const JsonValue& daylight = (*reference)["respectDaylightSaving"]; daylight.IsBoolean()) {
      publish_options->Set("dateFieldsRespectsDayLightSavingTime", *daylight.AsBool() ? "true" : "false");
    }
  }
  return S_OK;
}

HRESULT ExcelHandler::MergeLayerInfoInfoLayer0(const JsonObject& publish_parameters) {
  kMergeLog.Detail("Merging pubParams.layerInfo into pubParams.layers[0].");
  const std::optional<JsonObject> layer_info = publish_parameters["layerInfo"].AsObject();
  if (!layer_info) {
    kMergeLog.Detail("No-op: pubParams.layerInfo not found.");
    return S_FALSE;
  }
  JsonObject first;
  if (FAILED(FirstLayer(publish_parameters, first))) {
    // FirstLayer has set error information by now. Since S_FALSE is no failure, it is cleared, or
    // a later reader would take it for an error of its own step.
    ClearErrorInfo();
    kMergeLog.Detail("No-op: pubParams.layers[0] not found.");
    return S_FALSE;
  }
  kMergeLog.Detail(
      "pubParams.layerInfo and pubParams.layers[0] were both found. Doing layers[0].caps = layerInfo.caps.");
  // An empty or missing text keeps the capabilities that the layer already has.
  if (const std::string capabilities = (*layer_info)["capabilities"].Text(); !capabilities.empty()) {
    kMergeLog.Detail("pubParams.layerInfo.caps exists.");
    first.Set("capabilities", capabilities);
  }
  JsonObject parameters = publish_parameters;
  parameters.Remove("layerInfo");
  kMergeLog.Detail("final pubParms: {}", parameters.ToString());
  return S_OK;
}

namespace {

// The sheet that the first layer names: by its "excelSheetId", or else by its "excelSheetName".
HRESULT SheetToPublish(const ExcelWorkbookInfo& info, const JsonObject& layer, int sheet_id, std::string& sheet_name) {
  // An empty name stands for "not found" throughout, so a sheet that matches by id but has no name
  // also falls through to the second search. With id 3 absent and "excelSheetName" set to "Sales",
  // the sheet "Sales" is taken.
  sheet_name.clear();
  for (const ExcelSheetInfo& sheet : info.sheets) {
    if (sheet.id == sheet_id) {
      sheet_name = sheet.name;
      kStageLog.Detail("excelSheetId of {} is the sheet with name {} in the excel file.", sheet_id, sheet_name);
      break;
    }
  }
  if (sheet_name.empty()) {
    kStageLog.Detail(
        "Didn't find sheet name based on sheet id. Trying to use pubParams.layers[0].excelSheetName instead.");
    const std::string named = layer["excelSheetName"].Text();
    for (const ExcelSheetInfo& sheet : info.sheets) {
      // The case must match here, unlike in the comparison of layer names in AddGridCoordinates.
      if (sheet.name == named) sheet_name = named;
    }
  }
  if (sheet_name.empty()) {
    kStageLog.Error("Unable to find sheet to publish in excel file.");
    return Fail(E_FAIL, "The workbook has no sheet {} or '{}' to publish.", sheet_id, layer["excelSheetName"].Text());
  }
  kStageLog.Detail("sheetNameToPublish is {}.", sheet_name);
  return S_OK;
}

// The sheet as a table of the scratch geodatabase, by the platform's tool.
HRESULT ImportSheet(Workspace& scratch, const FileSystemPath& workbook, const std::string& sheet_name,
                    TablePtr& table) {
  // A sheet's name can hold characters that a table's name can't, so the two are kept apart: the
  // tool gets the valid name in the output path and the sheet's own name to find it in the
  // workbook.
  std::string table_name;
  RETURN_IF_FAILED(PortalFileHandler::ValidateTableName(sheet_name, table_name, scratch.Kind()));
  std::string scratch_path;
  RETURN_IF_FAILED(GetWorkspaceDatabasePath(scratch, scratch_path));
  const std::string table_path = (FileSystemPath(scratch_path) / table_name).Text();
  kStageLog.Detail("Invoking ExcelToTableServer(excel={},outTable={},sheetName={}).", workbook.Text(), table_path,
                   sheet_name);
  RETURN_IF_FAILED(PortalUtils::ExecuteTool("ExcelToTableServer", {workbook.Text(), table_path, sheet_name}));
  RETURN_IF_FAILED(scratch.OpenTable(table_name, table));
  kStageLog.Detail("Name of fgdb table created by excelToTable: {}", table->Name());
  return S_OK;
}

// A layer located by grid references gets their coordinates as columns of its own.
HRESULT AddGridCoordinates(const JsonObject& publish_parameters, const JsonObject* publish_options,
                           const std::string& sheet_name, JsonObject& layer, Table& table) {
  if (!EqualsNoCase(publish_parameters["type"].Text(), "excel") || !publish_options) return S_OK;
  bool added = false;
  for (const JsonValue& element : publish_parameters["layers"].Elements()) {
    JsonObject other = element.Members();
    // Only S_OK counts as added; S_FALSE is a success too, but leaves the flag alone. The loop
    // doesn't stop at the first match, so each layer named like the sheet gets its coordinate
    // fields.
    if (EqualsNoCase(other["name"].Text(), sheet_name) && CsvFileHandlerBase::AddCoordinateFields(other) == S_OK)
      added = true;
  }
  if (!added) return S_OK;
  // The result doesn't matter here, because FillGridCoordinates itself refuses a layer that names
  // no coordinate fields.
  IgnoreFailure(CsvFileHandlerBase::AddCoordinateFields(layer));
  return FillGridCoordinates(table, layer);
}

}  // namespace

HRESULT ExcelHandler::StageLocalPath(const JsonObject& publish_parameters,
                                     const std::optional<PropertySet>& geocode_options,
                                     const JsonObject* publish_options, FileSystemPath& staged) {
  // Cleared first, so that no path from an earlier call is left behind when a step below fails.
  staged = {};
  FileSystemPath workbook;
  std::string file_name;
  RETURN_IF_FAILED(FindWorkbook(workbook, file_name));
  // Checked before the tools run, so a request without a name fails early. Without a message
  // manager the error goes out as plain text.
  if (publish_parameters["name"].Text().empty()) {
    return messages_ ? messages_->ReportError(E_FAIL, ServerLogger("Publish"), Message::kPublishParametersWithoutName)
                     : Fail(E_FAIL, "The publish parameters give no name.");
  }
  // Only a JSON boolean true counts as an overwrite; a text or a number in its place doesn't.
  const bool overwrite = publish_options && (*publish_options)["overwrite"].AsBool().value_or(false) &&
                         (*publish_options)["overwrite"].IsBoolean();
  if (!overwrite) IgnoreFailure(MergeLayerInfoInfoLayer0(publish_parameters));

  kStageLog.Detail("Finding the sheet to be published.");
  WorkspacePtr scratch;
  RETURN_IF_FAILED(OpenScratchWorkspace(scratch));
  JsonObject layer;
  RETURN_IF_FAILED(FirstLayer(publish_parameters, layer));
  int sheet_id = -1;
  // The id is required although the sheet can also be found by name: the name helps only when the
  // id given matches no sheet.
  if (FAILED(layer.Require("excelSheetId", sheet_id))) return Fail(E_FAIL, "The first layer names no sheet.");
  kStageLog.Detail("pubParms.layers[0].excelSheetId is {}.", sheet_id);
  ExcelWorkbookInfo info;
  RETURN_IF_FAILED(DescribeExcel(*scratch, workbook, info));
  std::string sheet_name;
  RETURN_IF_FAILED(SheetToPublish(info, layer, sheet_id, sheet_name));
  TablePtr table;
  RETURN_IF_FAILED(ImportSheet(*scratch, workbook, sheet_name, table));
  // This comes before the staging call because that call takes both the table and the layer, and
  // the coordinates must be in them by then.
  RETURN_IF_FAILED(AddGridCoordinates(publish_parameters, publish_options, sheet_name, layer, *table));
  kStageLog.Detail("Staging service.");
  return StageLocalPathImpl(publish_parameters, layer, geocode_options, publish_options, *table, staged);
}

HRESULT ExcelHandler::Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                              JsonObject* publish_options, std::string& results) {
  OverwritePubParamsBuilder_Excel builder(messages_);
  // PrepareOverwrite takes the parameters as something it may change, so it gets an object of its
  // own. All later steps use this one, not the argument.
  JsonObject parameters = publish_parameters;
  RETURN_IF_FAILED(PrepareOverwrite(parameters, publish_options, &builder));
  FileSystemPath staged;
  RETURN_IF_FAILED(StageLocalPath(parameters, geocode_options, publish_options, staged));
  RETURN_IF_FAILED(ApplyDateFieldsTimeReference(parameters, publish_options));
  if (!publish_options) return Fail(E_FAIL, "Publishing needs publish options.");
  // Without a staged file the option is left as the caller set it.
  if (!staged.IsEmpty()) publish_options->Set("sdFullPath", staged.Text());
  std::string text;
  RETURN_IF_FAILED(PortalUtils::PublishServiceDefinition(*publish_options, &text));
  JsonObject published;
  RETURN_IF_FAILED(JsonObject::Parse(text, published));
  // The service is already published at this point, so a failure here is logged and cleared, and
  // the call still succeeds with the service's results.
  if (const HRESULT hr = UpdateItemPubParamsJson(*publish_options, published); FAILED(hr)) {
    kItemLog.Warning("Failed to update publishParameters.json in the service item.");
    kItemLog.LogErrorInfo("Updating the service item", hr);
    ClearErrorInfo();
  }
  if (!text.empty()) results = text;
  return S_OK;
}

}  // namespace zandrel
