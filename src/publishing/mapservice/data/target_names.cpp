/*
 * Makes the names under which the copies of a service's datasets are created, from the service
 * name and the dataset name. GetDatasetRenamingOptions decides from the kind of service and the
 * server properties whether this happens, and PrefixDatasetsWithServiceName then runs through the
 * list and calls RenameDataset for its entries. The set of used names is what ties those calls
 * together: it lives for one run over one list, and a name found in it gets a number.
 */
#include "publishing/mapservice/data/target_names.h"

#include <fmt/format.h>

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "portal/publishing/dataset_support.h"

namespace zandrel {
namespace {

// Applies when the server sets no usable length.
constexpr int kDefaultLimit = 51;
constexpr int kFeatureDatasetLimit = 127;
constexpr int kShortestMaxLength = 35;
constexpr int kMostCollisions = 100;

// Folds feature classes, tables and relationship classes into one key, so that a table and a
// feature class both named "roads" clash. Another type keeps its own key and may reuse the name.
int TypeKey(DatasetType type) {
  const bool shares =
      type == DatasetType::kFeatureClass || type == DatasetType::kTable || type == DatasetType::kRelationshipClass;
  return shares ? static_cast<int>(DatasetType::kTable) : static_cast<int>(type);
}

std::string Key(int type_key, std::string_view name) { return fmt::format("{}:{}", type_key, name); }

// In UTF-8 the bytes after a character's first have the form 10xxxxxx. In "é", C3 A9, the byte A9
// masked with C0 gives 80, while C3 gives C0 and so starts a character.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

HRESULT GetDatasetRenamingOptions(const MapServiceData& data, RenamingOptions& options) {
  options = {};
  // One unmet condition is enough to turn prefixing off, whatever the server properties say.
  if (!data.published_through_portal || !data.is_feature_service || !data.output_is_zds) {
    options.prefix_with_service_name = false;
    return S_OK;
  }
  if (const std::optional<bool> prefix = data.server_properties["prefixDatasetsWithServiceName"].AsBool()) {
    options.prefix_with_service_name = *prefix;
  }
  if (const std::optional<int> length = data.server_properties["datasetMaxNameLength"].AsInt()) {
    // A length below the minimum counts as not set instead of being raised to it: 34 becomes -1,
    // and so later 51, while 35 is kept.
    options.max_length = *length < kShortestMaxLength ? -1 : *length;
  }
  return S_OK;
}

HRESULT ShortenToUtf8Size(std::string_view text, int max_bytes, std::string& shortened) {
  if (std::ssize(text) <= max_bytes) {
    shortened = text;
    return S_OK;
  }
  // text[end] is the first byte to be dropped, and it exists because the text is longer than the
  // limit. If it continues a character, the cut moves back to that character's start: "aéb" cut to
  // 2 bytes gives "a", and "é" cut to 1 byte leaves nothing and fails.
  size_t end = max_bytes < 0 ? 0 : static_cast<size_t>(max_bytes);
  while (end > 0 && IsContinuationByte(text[end])) --end;
  if (end == 0) return Fail(E_FAIL, "Not even the first character of '{}' fits into {} bytes.", text, max_bytes);
  shortened = text.substr(0, end);
  return S_OK;
}

HRESULT RenameDataset(const FieldChecker& checker, UsedNames& used, int max_length, std::string_view service_name,
                      std::string_view dataset_name, DatasetType type, std::string& new_name) {
  constexpr ServerLogger log("SDMapServicePublisher.RenameDataset");
  if (service_name.empty()) return Fail(E_INVALIDARG, "Datasets cannot be prefixed with an empty service name.");
  // Feature datasets have a fixed limit, which the server's setting does not change.
  const int limit = type == DatasetType::kFeatureDataset ? kFeatureDatasetLimit : max_length;
  // About two thirds of the limit go to the service name, with the division rounding down first:
  // 51 gives 34, and 35 gives 22.
  const int service_budget = 2 * (limit / 3);
  const int service_size = static_cast<int>(service_name.size());
  const int dataset_size = static_cast<int>(dataset_name.size());

  std::string service(service_name);
  std::string dataset(dataset_name);
  if (service_size + 1 + dataset_size > limit) {
    if (service_size > service_budget) {
      RETURN_IF_FAILED(ShortenToUtf8Size(service_name, service_budget, service));
      RETURN_IF_FAILED(ShortenToUtf8Size(dataset_name, limit - service_budget, dataset));
    } else {
      RETURN_IF_FAILED(ShortenToUtf8Size(dataset_name, limit - service_size, dataset));
    }
  }
  std::string name = service + "_" + dataset;
  log.Detail("New name for {}: {}.", dataset_name, name);

  const std::string validated = checker.ValidateTableName(name);
  // An empty answer from the checker leaves the composed name in place.
  if (!validated.empty()) {
    if (!EqualsNoCase(validated, name)) log.Detail("fieldChecker.validate changed the name {} to {}.", name, validated);
    name = validated;
  }

  const int type_key = TypeKey(type);
  if (used.contains(Key(type_key, name))) {
    log.Detail("Name collides with a previously changed name. Adding suffix.");
    // Two characters make room for the number; a name cut inside a character would be no UTF-8.
    std::string base = name;
    for (int dropped = 0; dropped < 2 && !base.empty(); ++dropped) {
      base.pop_back();
      while (!base.empty() && IsContinuationByte(base.back())) base.pop_back();
    }
    bool found = false;
    // The numbers 0 to 99 take at most two characters. With "svc_roads" taken, the base is
    // "svc_roa", the next dataset gets "svc_roa0" and the one after it "svc_roa1".
    for (int i = 0; i < kMostCollisions && !found; ++i) {
      const std::string candidate = fmt::format("{}{}", base, i);
      if (!used.contains(Key(type_key, candidate))) {
        name = candidate;
        found = true;
      }
    }
    log.Detail("Name after collision handling: {}.", name);
    if (!found) {
      log.Error("More than 100 dataset name collisions found.");
      return Fail(E_FAIL, "More than 100 dataset name collisions found.");
    }
  }
  // Only a name that is really given is recorded, so a dataset that failed above blocks nothing
  // for those after it.
  used.insert(Key(type_key, name));
  new_name = name;
  return S_OK;
}

HRESULT PrefixDatasetsWithServiceName(const MapServiceData& data, std::vector<ReplicaDataset>& datasets,
                                      int max_length) {
  constexpr ServerLogger log("SDMapServicePublisher.PrefixDatasetsWithServiceName");
  if (!data.managed) return Fail(E_FAIL, "There is no managed geodatabase to name the datasets for.");
  log.Detail("Prefixing datasets with service name.");
  const FieldChecker checker(data.managed->Kind());
  const int limit = max_length == -1 ? kDefaultLimit : max_length;
  // Starts empty on each call, so names given for another database are not known here.
  UsedNames used;
  for (ReplicaDataset& dataset : datasets) {
    std::string name = dataset.name;
    // Takes the table part of a qualified name, because the prefix would otherwise end up in front
    // of the qualifier.
    if (const std::string table = ParseTableName(name).table; !table.empty()) name = table;
    std::string new_name;
    if (FAILED(RenameDataset(checker, used, limit, data.service_name, name, dataset.type, new_name))) {
      // One failed name does not stop the others, and its error information is cleared because the
      // function still returns S_OK. An empty service name fails for each dataset in turn, which
      // leaves the whole list as it was.
      ClearErrorInfo();
      continue;
    }
    if (new_name.empty()) continue;
    log.Detail("{}({}) renamed to {}.", name, PortalUtils::DatasetTypeName(dataset.type), new_name);
    dataset.target_name = new_name;
  }
  return S_OK;
}

}  // namespace zandrel
