#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "itemhandlers/csv/csv_file_handler_base.h"

namespace zandrel {

// One sheet of a workbook as the tool "ExcelAnalyze" describes it.
struct ExcelSheetInfo {
  int id = 0;
  std::string name;
  Fields fields;  // A column of grid references comes after its "<name>_X" and "<name>_Y" double columns.

  // {"id", "name", "fields": [{"name", "type", "length"}]}; E_FAIL for a field without a name or a type.
  HRESULT ReadJson(const JsonObject& json);
};

// The sheets of a workbook, in the workbook's order.
struct ExcelWorkbookInfo {
  std::vector<ExcelSheetInfo> sheets;

  // {"sheets": [...]}, as "ExcelAnalyze" answers.
  HRESULT ReadJson(std::string_view text);
};

// The handler of workbook items (".xlsx", else ".xls"): the analysis proposes one layer for each sheet, each with its
// own location, and publishing makes a hosted feature service of the sheet that the first layer names.
class ExcelHandler final : public CsvFileHandlerBase {
 public:
  using CsvFileHandlerBase::CsvFileHandlerBase;

  // {"publishParameters": {... "layers": [one for each sheet]}, "records": null, "fileSize"}. No rows are sampled.
  HRESULT Analyze(const JsonObject& analyze_parameters, const std::optional<PropertySet>& geocode_options,
                  JsonObject& result) override;
  HRESULT Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                  JsonObject* publish_options, std::string& results) override;
  // From the first layer's "dateFieldsTimeReference", where the analysis put it. E_FAIL without a first layer.
  HRESULT ApplyDateFieldsTimeReference(const JsonObject& publish_parameters, JsonObject* publish_options) override;

  // Runs "ExcelAnalyze" on the workbook.
  HRESULT DescribeExcel(const Workspace& workspace, const FileSystemPath& workbook, ExcelWorkbookInfo& info) const;
  // Copies the sheet that the first layer names by "excelSheetId" (else by "excelSheetName") into the scratch
  // geodatabase, fills the coordinates of a column of grid references when the layer is located by one, and stages it.
  HRESULT StageLocalPath(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                         const JsonObject* publish_options, FileSystemPath& staged);
  // A new service's "layerInfo" gives its capabilities to the first layer, and goes. S_FALSE when there was nothing to
  // merge.
  static HRESULT MergeLayerInfoInfoLayer0(const JsonObject& publish_parameters);

 private:
  HRESULT FindWorkbook(FileSystemPath& workbook, std::string& file_name) const;
};

// The double columns "<name>_X" and "<name>_Y", in that order, that the text reader adds beside a grid reference.
HRESULT AddCoordinateCompanionFields(Fields& fields, std::string_view name);
// Takes the "_X" and "_Y" columns of a layer's grid reference column out of its fields and templates: they are made
// when the layer is published.
HRESULT RemoveDerivedCoordinateFieldsFromLayers(const JsonObject& publish_parameters);

}  // namespace zandrel
