#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <ctime>
#include <limits>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/field_checker.h"
#include "platform/geodatabase/table.h"
#include "platform/geometry/gdal_support.h"
#include "platform/geometry/grid_references.h"
#include "platform/geoprocessing/parameter_values.h"
#include "platform/stocktools/stock_tool.h"

// The tools that read workbooks: the description of their sheets, and one sheet copied into a table. The first row of
// a sheet names its columns, and the types come from the cells.
namespace zandrel {
namespace {

// Both workbook drivers take the first row as the names, also where it looks like the rows below it, as in a sheet of
// text, and each has settings of its own. A driver reads them when it first reads a sheet, so they hold for as long as
// a tool reads the workbook, on the thread that reads it.
class WorkbookSettings {
 private:
  const ThreadConfigOption xls_headers_{"OGR_XLS_HEADERS", "FORCE"};
  const ThreadConfigOption xls_types_{"OGR_XLS_FIELD_TYPES", "AUTO"};
  const ThreadConfigOption xlsx_headers_{"OGR_XLSX_HEADERS", "FORCE"};
  const ThreadConfigOption xlsx_types_{"OGR_XLSX_FIELD_TYPES", "AUTO"};
};

HRESULT OpenWorkbook(const std::string& path, GDALDatasetUniquePtr& dataset) {
  InitializeGdal();
  // Only the two workbook drivers: a file's content cannot pick another.
  const char* const drivers[] = {"XLSX", "XLS", nullptr};
  // Drivers that take the settings as options of the open take them here.
  const char* const options[] = {"HEADERS=FORCE", "FIELD_TYPES=AUTO", nullptr};
  dataset.reset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, options));
  if (!dataset) return FailFromGdal(fmt::format("The workbook '{}' cannot be read", path));
  return S_OK;
}

// What the cells of one column hold.
struct ColumnSurvey {
  std::string name;
  OGRFieldType type = OFTString;
  int length = 0;        // The longest text, in characters.
  bool all_grid = true;  // Every text that is not empty is a grid reference.
  bool any_text = false;
  bool fits_integer = true;  // Every 64-bit integer fits into 32 bits.
};

size_t CharacterCount(std::string_view text) {
  return std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// The texts of the first row of a sheet of an older workbook, whose driver names a column by its place where the first
// row holds a number or a date; none for a newer one, whose driver names each column by its first cell's text.
std::vector<std::string> FirstRowTexts(const std::string& path, GDALDataset& workbook, OGRLayer& sheet) {
  if (!EqualsNoCase(workbook.GetDriver()->GetDescription(), "XLS")) return {};
  const char* const drivers[] = {"XLS", nullptr};
  const ThreadConfigOption headers("OGR_XLS_HEADERS", "DISABLE");
  const ThreadConfigOption types("OGR_XLS_FIELD_TYPES", "STRING");
  const GDALDatasetUniquePtr rows(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers));
  OGRLayer* layer = rows ? rows->GetLayerByName(sheet.GetName()) : nullptr;
  if (!layer) return {};
  layer->GetLayerDefn();
  layer->ResetReading();
  const OGRFeatureUniquePtr first(layer->GetNextFeature());
  std::vector<std::string> texts;
  for (int i = 0; first && i < first->GetFieldCount(); ++i) {
    texts.push_back(first->IsFieldSetAndNotNull(i) ? Trim(first->GetFieldAsString(i)) : std::string());
  }
  return texts;
}

// Each column named by its first cell; a column whose first cell is empty keeps the name of its place, "Field3".
std::vector<ColumnSurvey> SurveyColumns(const std::string& path, GDALDataset& workbook, OGRLayer& layer) {
  OGRFeatureDefn& definition = *layer.GetLayerDefn();
  std::vector<ColumnSurvey> columns(definition.GetFieldCount());
  std::vector<size_t> named_by_place;
  for (int i = 0; i < definition.GetFieldCount(); ++i) {
    columns[i].name = definition.GetFieldDefn(i)->GetNameRef();
    columns[i].type = definition.GetFieldDefn(i)->GetType();
    if (columns[i].name == fmt::format("Field{}", i + 1)) named_by_place.push_back(i);
  }
  if (!named_by_place.empty()) {
    const std::vector<std::string> first_row = FirstRowTexts(path, workbook, layer);
    for (const size_t i : named_by_place) {
      if (i < first_row.size() && !first_row[i].empty()) columns[i].name = first_row[i];
    }
  }
  layer.ResetReading();
  for (const auto& feature : layer) {
    for (int i = 0; i < definition.GetFieldCount(); ++i) {
      if (!feature->IsFieldSetAndNotNull(i)) continue;
      ColumnSurvey& column = columns[i];
      if (column.type == OFTString) {
        const std::string text = Trim(feature->GetFieldAsString(i));
        column.length = std::max<int>(column.length, static_cast<int>(CharacterCount(text)));
        if (text.empty()) continue;
        column.any_text = true;
        column.all_grid = column.all_grid && LooksLikeGridReference(text);
      } else if (column.type == OFTInteger64) {
        const GIntBig value = feature->GetFieldAsInteger64(i);
        column.fits_integer = column.fits_integer && value >= std::numeric_limits<int32_t>::min() &&
                              value <= std::numeric_limits<int32_t>::max();
      }
    }
  }
  layer.ResetReading();
  return columns;
}

// "TEXT", "LONG", "DOUBLE", "DATE", "MGRS" or "USNG".
std::string_view TypeKeyword(const ColumnSurvey& column) {
  switch (column.type) {
    case OFTInteger:
      return "LONG";
    case OFTInteger64:
      return column.fits_integer ? "LONG" : "DOUBLE";
    case OFTReal:
      return "DOUBLE";
    case OFTDate:
    case OFTDateTime:
      return "DATE";
    default:
      break;
  }
  if (column.any_text && column.all_grid) return Contains(ToLower(column.name), "usng") ? "USNG" : "MGRS";
  return "TEXT";
}

FieldType FieldTypeOf(const ColumnSurvey& column) {
  const std::string_view keyword = TypeKeyword(column);
  if (keyword == "LONG") return FieldType::kInteger;
  if (keyword == "DOUBLE") return FieldType::kDouble;
  if (keyword == "DATE") return FieldType::kDate;
  return FieldType::kString;
}

int64_t MillisecondsOf(OGRFeature& feature, int index) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, zone = 0;
  float second = 0;
  feature.GetFieldAsDateTime(index, &year, &month, &day, &hour, &minute, &second, &zone);
  std::tm time{};
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  // A cell's time has no zone: it is taken as UTC.
  return static_cast<int64_t>(timegm(&time)) * 1000 + static_cast<int64_t>(second * 1000);
}

FieldValue CellValue(OGRFeature& feature, int index, FieldType type) {
  if (!feature.IsFieldSetAndNotNull(index)) return {};
  switch (type) {
    case FieldType::kInteger:
      return static_cast<int64_t>(feature.GetFieldAsInteger64(index));
    case FieldType::kDouble:
      return feature.GetFieldAsDouble(index);
    case FieldType::kDate:
      return MillisecondsOf(feature, index);
    default:
      return std::string(feature.GetFieldAsString(index));
  }
}

// Where each column's values go in the new table's rows. A column whose field the table lacks fails the copy, naming
// the column: no value of the sheet is left out without a word, nor written outside a row.
HRESULT FindColumnFields(const Table& table, const std::vector<ColumnSurvey>& columns, const Fields& fields,
                         std::vector<int>& positions) {
  positions.clear();
  for (size_t i = 0; i < fields.size(); ++i) {
    const int position = table.FindField(fields[i].name);
    if (position < 0 || table.GetFields()[position].type == FieldType::kOID) {
      return Fail(E_FAIL, "The column '{}' has no field '{}' in the table '{}'.", columns[i].name, fields[i].name,
                  table.Name());
    }
    positions.push_back(position);
  }
  return S_OK;
}

OGRLayer* FindSheet(GDALDataset& workbook, std::string_view name) {
  for (OGRLayer* layer : workbook.GetLayers()) {
    if (layer->GetName() == name) return layer;
  }
  for (OGRLayer* layer : workbook.GetLayers()) {
    if (EqualsNoCase(layer->GetName(), name)) return layer;
  }
  return nullptr;
}

// Describes the sheets of a workbook (".xlsx" or ".xls"):
// {"sheets": [{"id", "name", "fields": [{"name", "type", "length"}]}]}, the ids counting from 0 in the workbook's
// order. A text column whose every value is a grid reference is "MGRS", or "USNG" when its name says so.
class ExcelAnalyze final : public StockTool {
 public:
  static constexpr std::string_view kName = "ExcelAnalyze";

  ExcelAnalyze() : StockTool(kName, "Describe the sheets of a workbook") {}

 private:
  HRESULT Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages&) override { return Describe(values); }

  static constexpr ParameterPosition kWorkbook{0, "in_excel"};
  static constexpr ParameterPosition kValidationWorkspace{1, "validation_workspace"};
  static constexpr ParameterPosition kDescription{2, "out_json"};

  std::vector<Parameter> Parameters() const override {
    return {
        {kWorkbook, {.display_name = "Workbook"}, GPDataType::kFile},
        {kValidationWorkspace, {.display_name = "Workspace", .kind = GPParameterKind::kOptional}},
        {kDescription,
         {.display_name = "Description of the sheets",
          .direction = GPDirection::kOutput,
          .kind = GPParameterKind::kDerived}},
    };
  }

  static HRESULT Describe(IArray& values) {
    const std::string path = GetTextValue(values, kWorkbook);
    const WorkbookSettings settings;
    GDALDatasetUniquePtr workbook;
    RETURN_IF_FAILED(OpenWorkbook(path, workbook));
    JsonArray sheets;
    int id = 0;
    for (OGRLayer* layer : workbook->GetLayers()) {
      JsonArray fields;
      for (const ColumnSurvey& column : SurveyColumns(path, *workbook, *layer)) {
        JsonObject field{{"name", column.name}, {"type", TypeKeyword(column)}};
        if (column.type == OFTString && column.length > 0) field.Set("length", column.length);
        fields.Add(field);
      }
      sheets.Add(JsonObject{{"id", id++}, {"name", layer->GetName()}, {"fields", fields}});
    }
    SetValue(values, kDescription, JsonObject{{"sheets", sheets}}.ToString());
    return S_OK;
  }
};

// Copies one sheet of a workbook into a new table "<workspace>/<name>", which replaces one of that name. The first row
// gives the field names, made valid for the workspace; a name that changed lives on as the alias.
class ExcelToTableServer final : public StockTool {
 public:
  static constexpr std::string_view kName = "ExcelToTableServer";

  ExcelToTableServer() : StockTool(kName, "Copy a sheet of a workbook into a table") {}

 private:
  HRESULT Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages&) override { return Copy(values); }

  static constexpr ParameterPosition kWorkbook{0, "in_excel"};
  static constexpr ParameterPosition kTable{1, "out_table"};
  static constexpr ParameterPosition kSheet{2, "sheet"};

  std::vector<Parameter> Parameters() const override {
    return {
        {kWorkbook, {.display_name = "Workbook"}, GPDataType::kFile},
        {kTable, {.display_name = "Table"}},
        {kSheet, {.display_name = "Sheet", .kind = GPParameterKind::kOptional}},
    };
  }

  static HRESULT Copy(IArray& values) {
    const std::string path = GetTextValue(values, kWorkbook);
    const WorkbookSettings settings;
    GDALDatasetUniquePtr workbook;
    RETURN_IF_FAILED(OpenWorkbook(path, workbook));
    const std::string sheet_name = GetTextValue(values, kSheet);
    OGRLayer* sheet = sheet_name.empty() ? workbook->GetLayer(0) : FindSheet(*workbook, sheet_name);
    if (!sheet) return Fail(E_INVALIDARG, "The workbook has no sheet '{}'.", sheet_name);

    const FileSystemPath target(GetTextValue(values, kTable));
    WorkspacePtr workspace;
    RETURN_IF_FAILED(Workspace::Open(target.Parent(), workspace));
    const std::vector<ColumnSurvey> columns = SurveyColumns(path, *workbook, *sheet);
    Fields fields;
    for (const ColumnSurvey& column : columns) fields.push_back({column.name, FieldTypeOf(column)});
    const FieldChecker checker(workspace->Kind());
    fields = checker.Validate(fields);
    const std::string name = checker.ValidateTableName(target.FileName());
    DatasetName existing;
    if (workspace->FindDataset(name, DatasetType::kAny, existing) == S_OK) {
      TablePtr old;
      RETURN_IF_FAILED(workspace->OpenTable(existing.name, old));
      RETURN_IF_FAILED(old->Delete());
    }
    TablePtr table;
    RETURN_IF_FAILED(workspace->CreateTable(name, fields, table));
    std::vector<int> positions;
    RETURN_IF_FAILED(FindColumnFields(*table, columns, fields, positions));

    InsertCursor cursor;
    RETURN_IF_FAILED(table->Insert(cursor));
    for (const auto& feature : *sheet) {
      Row row = table->NewRow();
      for (size_t i = 0; i < columns.size(); ++i) {
        row[positions[i]] = CellValue(*feature, static_cast<int>(i), fields[i].type);
      }
      RETURN_IF_FAILED(cursor.Insert(row));
    }
    return cursor.Finish();
  }
};

const StockToolRegistration<ExcelAnalyze> kAnalyzeRegistration;
const StockToolRegistration<ExcelToTableServer> kToTableRegistration;

}  // namespace
}  // namespace zandrel
