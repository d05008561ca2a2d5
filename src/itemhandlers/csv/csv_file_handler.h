#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "itemhandlers/csv/csv_file_handler_base.h"

namespace zandrel {

// The handler of CSV and text items. It reads the item's first ".csv" (else ".txt") file in the work folder, proposes
// publish parameters for it, turns it into features, and publishes it as a hosted feature service.
class CsvFileHandler : public CsvFileHandlerBase {
 public:
  using CsvFileHandlerBase::CsvFileHandlerBase;

  // {"publishParameters", "records" (the first ten rows), "fileSize"}. The publish parameters carry the analyze
  // parameters and options that a publish analyses again with, but never a geocode token.
  HRESULT Analyze(const JsonObject& analyze_parameters, const std::optional<PropertySet>& geocode_options,
                  JsonObject& result) override;
  // A feature collection of the file's rows, by the location type: points, geocoded points or the table itself. The
  // caller's publish parameters become the merged ones.
  HRESULT Generate(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                   std::string& result) override;
  // Publishes the file as a hosted feature service, new or over the one that the options name, and records in the
  // service item how each column was published.
  HRESULT Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                  JsonObject* publish_options, std::string& results) override;

  // The analysis itself; without `post_process` the result keeps the columns derived from grid references and has
  // no analyze parameters or options.
  HRESULT Analyze(const JsonObject* analyze_parameters, const std::optional<PropertySet>& analyze_options,
                  JsonObject& result, bool post_process);
  // The file of the work folder as a table. A file whose last line has no line break gets one.
  HRESULT OpenCsvTable(const std::string& file_name, TablePtr& table);
  // The publish parameters of a fresh analysis, with the coordinate fields of grid references.
  HRESULT ReanalyzeForPublish(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                              JsonObject& reanalyzed);
  // For a publish by grid references: the fields and coordinate names of a fresh analysis. S_FALSE for any other
  // coordinate type.
  HRESULT UpdateParametersForMGRS(const JsonObject& publish_parameters, const JsonObject* publish_options,
                                  const std::optional<PropertySet>& geocode_options);
  // Coerces the types, imports the file and stages it.
  HRESULT StageLocalPath(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                         const JsonObject* publish_options, FileSystemPath& staged);
  // Writes a schema.ini beside the file when the publish parameters widen the type of some column. `table` is the file
  // as it reads then: read once for its columns, and again only when a schema.ini changed them.
  HRESULT CoerceFieldTypes(const JsonObject& publish_parameters, const std::string& file_name, TablePtr& table);

  // Keeps the columns derived from a column of grid references out of the analysis.
  HRESULT PostProcessAnalyzeResult(const JsonObject* analyze_parameters,
                                   const std::optional<PropertySet>& analyze_options, const LocationInfo& location,
                                   JsonArray& records, JsonObject& publish_parameters) const;
  // Adds to `names` each attribute <P>_X or <P>_Y of the first record that has its partner and a column <P>.
  static HRESULT CollectDerivedCoordinateNames(const JsonArray& records, std::vector<std::string>& names);
  // Removes the named fields, in any case, from "layerInfo" and from its templates' attributes.
  static HRESULT RemoveFieldsFromLayerInfo(const JsonObject& publish_parameters, const std::vector<std::string>& names);

 private:
  HRESULT FindDataFile(std::string& file_name) const;
  // The request's parameters merged over what the file holds, its fields and the "New Feature" template, in place.
  // A merge that fails leaves them as they were.
  void MergeFileIntoParameters(Table& table, const JsonObject& parameters) const;
  // The rows of the file as a feature collection, placed by the parameters' location type.
  HRESULT GenerateFeatures(Table& table, const JsonObject& parameters,
                           const std::optional<PropertySet>& geocode_options, std::string& result);
};

// The field type that a publish parameters' type keyword names, exactly as written; none for another.
std::optional<FieldType> FieldTypeFromKeyword(std::string_view keyword);
// Appends `ColN="name" Type` and counts the line; E_FAIL, with nothing written, for a type that schema.ini has no
// word for.
HRESULT AppendSchemaIniColumn(std::string& text, int& column, std::string_view name, FieldType type);

}  // namespace zandrel
