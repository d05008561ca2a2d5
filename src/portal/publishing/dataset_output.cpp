#include "portal/publishing/dataset_output.h"

#include "platform/framework/text/text.h"
#include "portal/publishing/dataset_support.h"

namespace zandrel::PortalUtils {
namespace {

constexpr LogCode kDatasetList{23823};

std::string_view RowsTypeName(RowsType type) {
  switch (type) {
    case RowsType::kNone:
      return "kelmRowsTypeNone";
    case RowsType::kAll:
      return "kelmRowsTypeAll";
    case RowsType::kFilter:
      return "kelmRowsTypeFilter";
  }
  return "Unrecognized rows type";
}

std::string DatasetLine(const ReplicaDataset& dataset) {
  return fmt::format("name: {} targetName:{} type:{} rowsType:{} defQuery:{} selIdCount:{}\n", dataset.name,
                     dataset.target_name.empty() ? dataset.name : dataset.target_name, DatasetTypeName(dataset.type),
                     RowsTypeName(dataset.rows_type),
                     dataset.definition_query.empty() ? "no query" : dataset.definition_query,
                     dataset.selection ? dataset.selection->size() : 0);
}

}  // namespace

void LogDatasetsToPublish(const ServerLogger& log, LogLevel level, std::string_view caption,
                          const std::vector<ReplicaDataset>& datasets) {
  if (!ServerLogger::WillLog(level)) return;
  std::vector<std::string> lines;
  lines.reserve(datasets.size());
  for (const ReplicaDataset& dataset : datasets) lines.push_back(DatasetLine(dataset));
  log.Log(level, kDatasetList, "Execute: {} {}", caption, Join(lines, ", "));
}

PropertySet MakeQueryOutputOptions() {
  return {{"SkipSpatialRef", false},  {"SkipFieldAliases", true}, {"ShowFieldsInQueryResponse", false},
          {"returnGeometryZ", false}, {"returnGeometryM", false}, {"SkipDisplayName", true}};
}

HRESULT WriteRecordSetJson(const PropertySet& options, const TextSink& sink, std::string_view name, Table& table,
                           const QueryFilter& filter) {
  const auto is_set = [&](std::string_view option) { return options[option].AsBool().value_or(false); };
  std::string key;
  AppendJsonString(key, name);
  RETURN_IF_FAILED(sink(key + ':'));
  return WriteFeatureSet(table, filter,
                         {.with_spatial_reference = !is_set("SkipSpatialRef"),
                          .with_fields = is_set("ShowFieldsInQueryResponse"),
                          .with_z = is_set("returnGeometryZ"),
                          .with_m = is_set("returnGeometryM"),
                          .max_allowable_offset = options["MaxAllowableOffset"].AsDouble().value_or(0),
                          .digits_after_decimal = options["NumberOfDigitsAfterDecimal"].AsInt().value_or(-1)},
                         sink);
}

}  // namespace zandrel::PortalUtils
